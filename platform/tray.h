#pragma once
// The notification-area icon of the tray program (library kplatformtray, on
// Qt Widgets). The backend is the desktop's system tray through Qt's
// QSystemTrayIcon: without a tray (no desktop, the offscreen platform, a
// display without a tray host) add() fails and the program goes on without an
// icon. Tests replace the shell with a switch (traytest) that makes add()
// succeed or fail and records what was added and removed.

#include "platform/sessions.h"   // isNetworkConnected

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class QSystemTrayIcon;

namespace kplat {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    bool add(const QString& iconResource, const QString& tip);   // false when the shell refused it
    void remove();
    bool isAdded() const;
    // Screen position of the icon, or the cursor when the shell does not say.
    QPoint anchor() const;
signals:
    void contextMenuRequested();
    void activated();           // left click or double click

private:
    QSystemTrayIcon* m_icon = nullptr;
    bool m_added = false;
};

namespace traytest {
// Tests: with a value, the shell accepts (true) or refuses (false) every
// add() without a desktop; nullopt gives the real tray back.
void setShellAccepts(std::optional<bool> accepts);
// "add <tip>" and "remove" in order, while the switch is set.
QStringList events();
void reset();
} // namespace traytest

} // namespace kplat
