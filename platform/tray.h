#pragma once
// The notification-area icon and the connection-state query of the tray program.
// Backend: arrives with the tray notifier.

#include <QObject>
#include <QPoint>
#include <QString>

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
};

// Whether the system reports a network connection.
bool isNetworkConnected();

} // namespace kplat
