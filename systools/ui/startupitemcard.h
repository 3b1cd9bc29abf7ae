#pragma once
// One startup entry on the startup page: its program's picture with a check
// box in the corner, its name and its start-up cost. A click outside the
// check box opens the entry's details.

#include "systools/startupitem.h"

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QWidget>

class QCheckBox;
class QDialog;
class QLabel;

class StartupItemCard : public QWidget {
    Q_OBJECT
public:
    explicit StartupItemCard(const StartupItem& item, QWidget* parent = nullptr);
    ~StartupItemCard() override;

    const StartupItem& item() const { return m_item; }
    bool isChecked() const;
    QCheckBox* checkBox() const { return m_checkBox; }
    QLabel* pictureLabel() const { return m_picture; }

    // The details dialog, modal. It belongs to the card's section, which
    // outlives the card: a scan that ends while the dialog is open may
    // replace every card.
    void showDetails();

signals:
    void checkedChanged();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void loadPicture();
    void showPicture(const QString& source, const QIcon& icon);

    StartupItem m_item;
    QLabel* m_picture = nullptr;
    QCheckBox* m_checkBox = nullptr;
};

// The details dialog of an entry ("启动项详情"), not yet shown.
QDialog* createStartupDetailsDialog(const StartupItem& item, QWidget* parent);

// "当前用户启动项", "所有用户启动项" or "无效启动项" for the three types (any
// case); any other text unchanged.
QString startupTypeText(const QString& type);
// "1.2秒": the delay in seconds with one decimal.
QString startupDelayText(int delayMs);

// A picture cut to its visible pixels and scaled (aspect kept, expanding)
// into the middle of a transparent canvas of size × ratio device pixels,
// which carries the ratio. Null for a null picture.
QPixmap fitIconPixmap(const QPixmap& pixmap, const QSize& size, qreal ratio);
