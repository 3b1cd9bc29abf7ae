#pragma once
// The notification-area icon of the tray program (library kplatformtray, on
// Qt Widgets). The backend is the desktop's system tray through Qt's
// QSystemTrayIcon: without a tray (no desktop, the offscreen platform, a
// display whose tray host has not started yet) add() fails and the program
// goes on without an icon, while the icon waits for a tray: it is added the
// moment one appears (addedLater()), until remove(). Tests replace the shell
// with a switch (traytest) that makes add() succeed or fail and records what
// was added and removed.

#include "platform/sessions.h"   // isNetworkConnected

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <optional>

class QSystemTrayIcon;
class QTimer;

namespace kplat {

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    // false when the shell refused it; the icon then waits for a tray.
    bool add(const QString& iconResource, const QString& tip);
    // The icon goes, or stops waiting for a tray.
    void remove();
    bool isAdded() const;
    // Not added, and added the moment a tray appears.
    bool isWaitingForTray() const { return m_waiting; }
    // Screen position of the icon, or the cursor when the shell does not say.
    QPoint anchor() const;
signals:
    void contextMenuRequested();
    void activated();           // left click or double click
    void addedLater();          // a tray appeared and took the icon that waited

private:
    bool tryAdd();
    void watchForTray();

    QSystemTrayIcon* m_icon = nullptr;
    QTimer* m_trayWatch = nullptr;
    QString m_iconResource;
    QString m_tip;
    bool m_added = false;
    bool m_waiting = false;
};

namespace traytest {
// Tests: with a value, the shell accepts (true) or refuses (false) every
// add() without a desktop; nullopt gives the real tray back.
void setShellAccepts(std::optional<bool> accepts);
// "add <tip>" and "remove" in order, while the switch is set: "add <tip>"
// for each add() and for an icon that waited, once the switch accepts it.
QStringList events();
void reset();
} // namespace traytest

} // namespace kplat
