#pragma once
// The 64-pixel bar above the main window's pages: the user's avatar and name
// (a click asks for the user centre), the title menu ("联系客服", "检查更新"),
// and the minimise and close buttons. Dragging the bar moves the window.

#include "kit/ui/windowdrag.h"
#include "server/serverrecords.h"

#include <QFrame>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;

class AppTitleBarWidget : public QWidget {
    Q_OBJECT
public:
    explicit AppTitleBarWidget(QWidget* parent = nullptr);
    ~AppTitleBarWidget() override;

    // Shows the trimmed name; a blank name keeps the text shown.
    void setUserName(const QString& name);
    QString userName() const;

    // Toggles the title menu, built on first use under the menu button.
    void showTitleMenu();
    // Runs a menu entry: "service" or "update"; any other key does nothing.
    void onTitleMenuAction(const QString& key);

    QFrame* titleMenuPopup() const { return m_menuPopup; }

signals:
    void signMenu();
    void signMin();
    void signClose();
    void signUserCenter();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildTitleMenu();

    QLabel* m_userIcon = nullptr;
    QLabel* m_userName = nullptr;
    QPushButton* m_btnMenu = nullptr;
    QPushButton* m_btnMin = nullptr;
    QPushButton* m_btnClose = nullptr;
    QFrame* m_menuPopup = nullptr;
    WindowDrag m_drag;
};

// The updater's arguments from the title menu: "-start=0", then as
// updaterArguments (app/updatecheck.h) with the frame of the widget's window,
// or of the application's active window when there is no widget.
QStringList buildMenuUpdaterArguments(const MainInfo& info, QWidget* widget);
