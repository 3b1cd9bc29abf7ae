#include "quitcontrol.h"

#include "platform/processes.h"
#include "store/datamanager.h"
#include "store/movehistory.h"

#include <QMutex>

#include <atomic>
#include <chrono>
#include <thread>

namespace quitcontrol {

namespace {

QMutex g_mutex;
std::function<void(quint32)> g_terminator;
std::atomic<int> g_runningWatchdogs{0};

} // namespace

void terminateProcess(quint32 exitCode)
{
    if (!stopMoveSettling(kSettleStopMs))
        qWarning("quit: the settling of unfinished moves did not stop in time; the next start finishes it");
    if (CDataManager* dm = CDataManager::instance())
        dm->flushBackgroundWrites(kWriterFlushMs);
    // The terminator is copied under the lock and called outside it, so a terminator that blocks,
    // or one that calls setTerminatorForTesting, does not deadlock on the mutex.
    std::function<void(quint32)> terminator;
    {
        QMutexLocker lock(&g_mutex);
        terminator = g_terminator;
    }
    if (terminator) {
        terminator(exitCode);
        return;
    }
    kplat::terminateCurrentProcess(exitCode);
}

void startQuitWatchdog(int delayMs)
{
    // Counted before the thread exists, so a check right after this call
    // already sees it.
    ++g_runningWatchdogs;
    std::thread([delayMs] {
        // A negative delay becomes 0, so the process ends at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(qMax(0, delayMs)));
        terminateProcess(0);
        // This line is reached only when terminateProcess returns, which happens only with a test
        // terminator set.
        --g_runningWatchdogs;
    }).detach();
}

int runningQuitWatchdogs()
{
    return g_runningWatchdogs.load();
}

void setTerminatorForTesting(std::function<void(quint32)> terminator)
{
    QMutexLocker lock(&g_mutex);
    g_terminator = std::move(terminator);
}

} // namespace quitcontrol
