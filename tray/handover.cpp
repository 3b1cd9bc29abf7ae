#include "handover.h"

#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/winmsg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace tray {

namespace {

// The first visible unowned window, else the first hidden one; 0 when none.
kplat::WindowId mainWindowOf(qint64 pid)
{
    kplat::WindowId hidden = 0;
    for (const kplat::WindowInfo& w : kplat::topLevelWindows(pid)) {
        if (w.owned)
            continue;
        if (w.visible)
            return w.id;
        if (hidden == 0)
            hidden = w.id;
    }
    return hidden;
}

bool waitUntilGone(qint64 pid, int ms)
{
    return kplat::waitForProcessExit(pid, ms) || !kplat::isProcessRunning(pid);
}

} // namespace

QString mainProgramPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Kestrune.exe"));
}

qint64 findMainProgram()
{
    const QList<qint64> pids = kplat::findProcessesByImage(mainProgramPath());
    return pids.isEmpty() ? 0 : pids.first();
}

bool activateMainWindow(int nid, const HandOverLimits& limits)
{
    const qint64 pid = findMainProgram();
    if (pid == 0)
        return false;
    kplat::WindowId window = 0;
    for (int round = 0; round < limits.windowRounds; ++round) {
        window = mainWindowOf(pid);
        if (window != 0 || !kplat::isProcessRunning(pid))
            break;
        QThread::msleep(ulong(limits.windowRoundPauseMs));
    }
    if (window == 0)
        return false;
    kplat::activateWindow(window);
    if (nid <= 0)
        return true;
    // A row the main program did not take (refused, denied, no answer in
    // time) is no hand-over: the caller then restarts it with the row.
    const QString text = QStringLiteral("tip-nid=%1").arg(nid) + QChar(0);
    return kplat::sendCopyData(window, 1, text, limits.sendTimeoutMs) == kplat::SendStatus::Accepted;
}

bool closeMainProgram(const HandOverLimits& limits)
{
    const qint64 pid = findMainProgram();
    if (pid == 0)
        return true;
    const kplat::WindowId window = mainWindowOf(pid);
    if (window != 0 && kplat::postCloseMessage(window)) {
        // It took the close: its quit may wait for a clean or a move to
        // finish, which must never be cut off.
        if (waitUntilGone(pid, limits.closeAnsweredWaitMs))
            return true;
        return false;
    }
    if (!kplat::isProcessRunning(pid))
        return true;
    kplat::terminateProcess(pid);
    return waitUntilGone(pid, limits.terminateWaitMs);
}

bool startMainProgram(int nid, qint64* pid)
{
    QStringList args;
    if (nid > 0)
        args << QStringLiteral("--tip-nid=%1").arg(nid);
    const QString program = mainProgramPath();
    return kplat::startDetached(program, args, QDir(kplat::applicationDirPath()).path(), pid);
}

} // namespace tray
