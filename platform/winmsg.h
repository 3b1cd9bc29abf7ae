#pragma once
// Top-level windows and the messages the suite's programs exchange: the
// WM_COPYDATA hand-over ("tip-nid=" and a row number), WM_CLOSE to a running
// program, the WM_SETTINGCHANGE broadcast after a tweak, and bringing a window
// to the front. Backend: arrives with the hand-over of the main program; the
// emulation registers each program's windows in the machine's state folder and
// delivers messages over a local socket.

#include <QList>
#include <QObject>
#include <QString>

namespace kplat {

using WindowId = quint64;

struct WindowInfo {
    WindowId id = 0;
    qint64 pid = 0;
    bool visible = false;
    bool owned = false;     // has an owner window
    QString title;
};

// Top-level windows of a process, in z-order.
QList<WindowInfo> topLevelWindows(qint64 pid);
// Restore when minimised, show, raise and make foreground.
bool activateWindow(WindowId w);
bool postCloseMessage(WindowId w);

enum class SendStatus { Accepted, NotHandled, NoWindow, AccessDenied, TimedOut };
// WM_COPYDATA with dwData and a UTF-16 text (the terminating NUL included).
SendStatus sendCopyData(WindowId w, quint64 dwData, const QString& text, int timeoutMs);

// WM_SETTINGCHANGE to all top-level windows with the changed area, and the
// shell's association-change notification. The emulation has no other
// program's windows to reach: it records each call for tests.
void broadcastSettingChange(const QString& area);
void notifyShellAssociationsChanged();

namespace winmsgtest {
struct Notification {
    enum Kind { SettingChange, AssociationsChanged };
    Kind kind = SettingChange;
    QString area;   // the WM_SETTINGCHANGE area; empty for AssociationsChanged
};
// Every broadcast and notification since the last reset, in order.
QList<Notification> notifications();
void reset();
} // namespace winmsgtest

// Receiving side: a program registers its main window; each WM_COPYDATA
// arrives as copyDataReceived on the GUI thread; the handler's answer (0 or 1)
// is the message result.
class CopyDataReceiver : public QObject {
    Q_OBJECT
public:
    explicit CopyDataReceiver(QObject* parent = nullptr);
    ~CopyDataReceiver() override;
    bool registerWindow(const QString& title, bool visible);
    void setHandler(std::function<int(quint64 dwData, const QString& text)> handler);
signals:
    void closeRequested();
};

} // namespace kplat
