#include "backgroundwriter.h"

#include "cleandb.h"
#include "storethreads.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct Task {
    QString key;   // empty: never replaced
    std::function<void()> run;
};

// Lives until the process ends; never destroyed, so a late caller during the
// process's shutdown cannot meet a destroyed queue. Its thread runs from the
// first task until the application object goes (or, without one, until the
// process ends), and starts again for a task queued after that.
class Writer {
public:
    static Writer& instance()
    {
        static Writer* w = new Writer;
        return *w;
    }

    void post(const QString& key, std::function<void()> task)
    {
        endStoreThreadsWithTheApplication();
        hookApplication();
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_exited)
            return;   // queued during the process's own end: nothing runs it
        if (!key.isEmpty()) {
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                if (it->key == key)
                    it = m_queue.erase(it);
                else
                    ++it;
            }
        }
        m_queue.push_back(Task{key, std::move(task)});
        if (m_running) {
            m_wake.notify_one();
            return;
        }
        startThread(lock);
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_threadId)
            return;   // a task waiting for itself would never return
        m_idle.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

    bool flushFor(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_threadId)
            return false;
        return m_idle.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)),
                               [this] { return m_queue.empty() && !m_busy; });
    }

    // Runs what is queued, then ends the thread, which has closed its
    // connection by then. A task queued meanwhile is run first.
    void stop()
    {
        std::thread thread;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (std::this_thread::get_id() == m_threadId)
                return;
            m_stopping = true;
            m_wake.notify_one();
            thread = std::move(m_thread);
        }
        if (thread.joinable())
            thread.join();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }

private:
    // What is queued lands before the application's event loop is left: its
    // aboutToQuit waits for the queue. Its destructor stops the writer
    // (endStoreThreadsWithTheApplication).
    void hookApplication()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (m_hookedApp == app)
            return;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); }, Qt::DirectConnection);
        m_hookedApp = app;
    }

    Writer()
    {
        // Qt SQL's connection registry, driver loader and shared empty query
        // must outlive a writer stopped at exit (a program without an
        // application object): touching them before the exit handler is
        // registered makes them be destroyed after it has stopped the thread.
        QSqlDatabase::contains(QStringLiteral("kestrune_writer_probe"));
        QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
        { QSqlQuery probe; }
        std::atexit([] {
            Writer& w = Writer::instance();
            w.stop();
            std::lock_guard<std::mutex> lock(w.m_mutex);
            w.m_exited = true;
        });
    }

    // With m_mutex held through lock.
    void startThread(std::unique_lock<std::mutex>& lock)
    {
        // A thread that was told to stop may still be ending (closing its
        // connection, nothing more); it is joined before another starts.
        if (m_thread.joinable()) {
            std::thread old = std::move(m_thread);
            lock.unlock();
            old.join();
            lock.lock();
            if (m_running)
                return;   // another caller started one meanwhile
        }
        m_running = true;
        m_thread = std::thread([this] { loop(); });
        m_threadId = m_thread.get_id();
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopping; });
            if (m_queue.empty()) {
                // Stopped and drained. The connection goes now, while the
                // caller of stop waits: nothing is left to the thread's own
                // end. A task queued meanwhile still runs on this thread.
                lock.unlock();
                releaseThreadCleanDb();
                lock.lock();
                if (m_queue.empty())
                    break;
                continue;
            }
            Task task = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            lock.unlock();
            task.run();
            task.run = nullptr;
            lock.lock();
            m_busy = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
        m_running = false;
        m_threadId = std::thread::id();
        m_idle.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_queue;
    bool m_busy = false;
    bool m_running = false;    // a thread runs the queue
    bool m_stopping = false;
    bool m_exited = false;     // the process's exit handlers have run
    std::thread m_thread;
    std::thread::id m_threadId;
    std::mutex m_hookMutex;
    QPointer<QCoreApplication> m_hookedApp;   // guarded by m_hookMutex
};

} // namespace

void runInBackground(std::function<void()> task)
{
    Writer::instance().post(QString(), std::move(task));
}

void runInBackground(const QString& replaceKey, std::function<void()> task)
{
    Writer::instance().post(replaceKey, std::move(task));
}

void flushBackgroundWrites()
{
    Writer::instance().flush();
}

bool flushBackgroundWrites(int timeoutMs)
{
    return Writer::instance().flushFor(timeoutMs);
}

void stopBackgroundWriter()
{
    Writer::instance().stop();
}
