#include "storethreads.h"

#include "backgroundwriter.h"
#include "cleandb.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

namespace {

struct StoreThreads {
    std::mutex mutex;
    QList<QThreadPool*> pools;
    QPointer<QCoreApplication> hooked;   // the application whose end is arranged
    bool ending = false;                 // its end has begun (or it is gone)
};

StoreThreads& storeThreads()
{
    static StoreThreads* s = new StoreThreads;   // outlives every thread
    return *s;
}

// Runs in the application object's destructor, before Qt's own parts go.
void endWithTheApplication()
{
    StoreThreads& s = storeThreads();
    QList<QThreadPool*> pools;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.ending = true;
        pools = s.pools;
    }
    // Readers first: what they queue for the writer is then queued.
    for (QThreadPool* p : pools) {
        p->clear();
        p->waitForDone();
    }
    stopBackgroundWriter();
    endThreadCleanDbConnections();
}

} // namespace

void endStoreThreadsWithTheApplication()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    StoreThreads& s = storeThreads();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.hooked == app)
        return;
    // A process may make another application object after the first went.
    s.hooked = app;
    s.ending = false;
    resumeThreadCleanDbConnections();
    qAddPostRoutine(endWithTheApplication);
}

void drainBeforeTheApplicationEnds(QThreadPool* pool)
{
    StoreThreads& s = storeThreads();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.pools.contains(pool))
            s.pools.append(pool);
    }
    endStoreThreadsWithTheApplication();
}

void startStoreTask(QThreadPool* pool, std::function<void()> task)
{
    endStoreThreadsWithTheApplication();
    StoreThreads& s = storeThreads();
    // Started under the lock: a task is either drained with its pool or
    // dropped, never started after the pool was waited for.
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.ending)
        return;
    pool->start([task = std::move(task)] {
        // However the task returns, its thread keeps no connection: the
        // thread lives on in the pool, and its end is not waited for.
        struct Release {
            ~Release() { releaseThreadCleanDb(); }
        } release;
        task();
    });
}
