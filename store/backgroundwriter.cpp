#include "backgroundwriter.h"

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
// process's shutdown cannot meet a destroyed queue.
class Writer {
public:
    static Writer& instance()
    {
        static Writer* w = new Writer;
        return *w;
    }

    void post(const QString& key, std::function<void()> task)
    {
        drainWhenApplicationQuits();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopped)
            return;
        if (!key.isEmpty()) {
            for (auto it = m_queue.begin(); it != m_queue.end();) {
                if (it->key == key)
                    it = m_queue.erase(it);
                else
                    ++it;
            }
        }
        m_queue.push_back(Task{key, std::move(task)});
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_threadId)
            return;   // a task waiting for itself would never return
        m_idle.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_finished; });
    }

    bool flushFor(int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() == m_threadId)
            return false;
        return m_idle.wait_for(lock, std::chrono::milliseconds(qMax(0, timeoutMs)),
                               [this] { return (m_queue.empty() && !m_busy) || m_finished; });
    }

private:
    // What is queued lands while the application object still exists: its
    // aboutToQuit waits for the queue, and so does its destructor (for a
    // program that never ran an event loop). The drain at exit stays as the
    // last resort for writes queued after that.
    void drainWhenApplicationQuits()
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        std::lock_guard<std::mutex> lock(m_hookMutex);
        if (m_hookedApp == app)
            return;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [this] { flush(); }, Qt::DirectConnection);
        qAddPostRoutine([] { Writer::instance().flush(); });
        m_hookedApp = app;
    }

    Writer()
    {
        // Qt SQL's connection registry, driver loader and shared empty query
        // must outlive the writer: touching them before the exit handler is
        // registered makes them be destroyed after it has stopped the thread.
        QSqlDatabase::contains(QStringLiteral("kestrune_writer_probe"));
        QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"));
        { QSqlQuery probe; }
        m_thread = std::thread([this] { loop(); });
        m_threadId = m_thread.get_id();
        std::atexit([] { Writer::instance().stop(); });
    }

    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty() || m_stopped; });
            if (m_queue.empty())
                break;   // stopped and drained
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
        m_finished = true;
        m_idle.notify_all();
    }

    // At process exit: run what is queued, then end the thread, so that its
    // connection is closed while Qt SQL still exists.
    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopped = true;
            m_wake.notify_one();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Task> m_queue;
    bool m_busy = false;
    bool m_stopped = false;
    bool m_finished = false;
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
