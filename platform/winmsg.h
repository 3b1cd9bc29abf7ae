#pragma once
// Top-level windows and the messages the suite's programs exchange: the
// WM_COPYDATA hand-over ("tip-nid=" and a row number), WM_CLOSE to a running
// program, the WM_SETTINGCHANGE broadcast after a tweak, and bringing a window
// to the front. The emulation (winmsg.cpp) registers each program's windows
// in the machine's state folder ("windows", only the user may enter it) and
// gives each window a local socket, named from the program's lock-file key
// (programPathKey, environment.h), in a folder of the user's own below the
// host's temp folder. A message travels over that socket; the receiving side
// refuses peers of another user and messages above 64 KiB, and the sender
// waits for the answer at most its time limit.

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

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
    // Makes the window known to other processes (topLevelWindows). False
    // when its socket cannot be set up; messages then cannot reach it.
    bool registerWindow(const QString& title, bool visible);
    void setVisible(bool visible);
    WindowId windowId() const;
    // Called on the GUI thread for each WM_COPYDATA with the text as sent
    // (a terminating NUL included); its answer goes back to the sender.
    // Without a handler the answer is 0. A process with
    // KESTRUNE_TEST_ELEVATED_RECEIVER=1 in its environment stands for an
    // elevated program: it refuses every WM_COPYDATA (AccessDenied).
    void setHandler(std::function<int(quint64 dwData, const QString& text)> handler);
    // The window of a program running at a higher level than its senders
    // (an elevated program): every WM_COPYDATA is refused with access denied
    // before the handler sees it.
    void setDeniesCopyData(bool denies);
signals:
    void closeRequested();      // WM_CLOSE
    void activateRequested();   // activateWindow from another process

private:
    struct Private;
    Private* d;
};

} // namespace kplat
