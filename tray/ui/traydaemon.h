#pragma once
// The tray program's hidden daemon: the notification-area icon with its menu
// ("显示主界面", "退出"), the tip popup on its timer, the hand-over to the main
// program, and a registered hidden window so that the updater and the
// uninstaller can ask it to close.

#include "tray/handover.h"

#include <QWidget>

#include <functional>

class BottomRightNotifyWidget;
class QMenu;
class QTimer;

namespace kplat {
class CopyDataReceiver;
class TrayIcon;
} // namespace kplat

class TrayDaemon : public QWidget {
public:
    enum MenuCommand { ShowMainWindow = 1001, ExitAll = 1002 };

    explicit TrayDaemon(QWidget* parent = nullptr, const tray::HandOverLimits& limits = tray::HandOverLimits());
    ~TrayDaemon() override;

    // Icon gone, popup hidden, timer stopped; runs once.
    void shutdown();
    // "退出": shutdown, close the main program, stop the keep-alive service, quit.
    void exitAll();
    // Brings the user to the main program at the tip's row, or to the main
    // program as it is when it took the close but is still finishing its
    // work; false when neither happened (no network, no start), and then
    // failureText() says why in one line (empty when a dialog said it).
    bool openMainProgram(int nid);
    QString failureText() const { return m_failure; }
    void runMenuCommand(int command);

    kplat::TrayIcon* trayIcon() const { return m_icon; }
    BottomRightNotifyWidget* popup() const { return m_popup; }
    QTimer* popupTimer() const { return m_popupTimer; }
    QMenu* trayMenu() const { return m_menu; }
    kplat::CopyDataReceiver* windowReceiver() const { return m_receiver; }
    bool isShutDown() const { return m_shutDown; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createTrayIcon();
    void removeTrayIcon();
    void showTrayMenu();
    void onPopupTimer();
    void onCloseRequested();

    tray::HandOverLimits m_limits;
    kplat::TrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    BottomRightNotifyWidget* m_popup = nullptr;
    QTimer* m_popupTimer = nullptr;
    kplat::CopyDataReceiver* m_receiver = nullptr;
    bool m_iconAdded = false;
    bool m_shutDown = false;
    bool m_opening = false;
    QString m_failure;
};
