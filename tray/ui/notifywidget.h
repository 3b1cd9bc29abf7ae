#pragma once
// The tray program's 400 x 234 tip popup in the bottom-right corner of the
// primary screen: the tips of clean.db in turn with their numbers filled in,
// else the headline of the fresh junk total. Its green button hands the user
// over to the main program through the tray daemon's callback.

#include "tray/tips.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

class BottomRightNotifyWidget : public QWidget {
public:
    // Tips are read once, from dbPath (default: the program's clean.db).
    BottomRightNotifyWidget(std::function<void()> onClean, std::function<void()> onClose, QWidget* parent = nullptr,
                            const QString& dbPath = QString());
    ~BottomRightNotifyWidget() override;

    // Shows the next content, or hides the popup when there is none.
    void reopen();
    int intervalMs() const;
    int currentNid() const;
    // One line above the button saying why the button could not bring the
    // user to the main program; empty text takes it away. A new content
    // (reopen) takes it away as well.
    void showNotice(const QString& text);

    QLabel* headlineLabel() const { return m_headline; }
    QLabel* descriptionLabel() const { return m_description; }
    QPushButton* cleanButton() const { return m_cleanButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    QLabel* noticeLabel() const { return m_notice; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void placeBottomRight();

    std::function<void()> m_onClean;
    std::function<void()> m_onClose;
    tray::TipRotation m_rotation;
    QLabel* m_headline = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_notice = nullptr;
    QPushButton* m_cleanButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};

// ":/<scale>/<name>" with the scale 1, 2 or 3 for the ratio.
QString scaledResourcePath(const QString& fileName, qreal ratio);
QPixmap loadScaledPixmap(const QString& fileName, const QSize& logicalSize, qreal ratio);
