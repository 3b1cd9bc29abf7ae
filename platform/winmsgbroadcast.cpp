// The settings-change broadcast and the shell's association notification of
// winmsg.h. Explorer and the other programs that would react are not part of
// the emulated machine, so a call is only recorded.

#include "winmsg.h"

#include <QMutex>

namespace kplat {

namespace {

struct NotificationLog {
    QMutex mutex;
    QList<winmsgtest::Notification> entries;
};

NotificationLog& notificationLog()
{
    static NotificationLog log;
    return log;
}

void record(winmsgtest::Notification::Kind kind, const QString& area)
{
    winmsgtest::Notification n;
    n.kind = kind;
    n.area = area;
    QMutexLocker lock(&notificationLog().mutex);
    notificationLog().entries.append(n);
}

} // namespace

void broadcastSettingChange(const QString& area)
{
    record(winmsgtest::Notification::SettingChange, area);
}

void notifyShellAssociationsChanged()
{
    record(winmsgtest::Notification::AssociationsChanged, QString());
}

namespace winmsgtest {

QList<Notification> notifications()
{
    QMutexLocker lock(&notificationLog().mutex);
    return notificationLog().entries;
}

void reset()
{
    QMutexLocker lock(&notificationLog().mutex);
    notificationLog().entries.clear();
}

} // namespace winmsgtest

} // namespace kplat
