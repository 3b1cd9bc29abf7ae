#pragma once
// The scan thread of the folder and large-file pages: one worker at a time on
// a thread of its own. Each start takes a new generation and every connection
// carries its own, so the progress and finish of a stopped or replaced scan
// never reach the page (a stale finish never clears a newer scan). stop()
// asks the walk to end (it checks between entries) and waits: no thread is
// ever terminated.
//
// A worker is a QObject with a slot run() and the signals progress(P) and
// finished(); it is moved to the thread and deleted with it.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <optional>

class MoverScanThread {
public:
    explicit MoverScanThread(QObject* owner)
        : m_owner(owner)
    {
    }
    MoverScanThread(const MoverScanThread&) = delete;
    MoverScanThread& operator=(const MoverScanThread&) = delete;

    // Stops a running scan, then runs worker->run() on a new thread.
    // onProgress and onFinished run on the owner's thread, for this scan only;
    // onThreadFinished(current) once its thread has ended, current while no
    // later scan was started nor stop() called (the worker is then let go).
    template <class Worker, class Progress>
    void start(Worker* worker, void (Worker::*progress)(Progress), std::function<void(Progress)> onProgress,
               std::function<void()> onFinished, std::function<void(bool current)> onThreadFinished)
    {
        stop();
        auto* thread = new QThread(m_owner);
        worker->moveToThread(thread);
        const int generation = ++m_generation;
        m_thread = thread;
        m_worker = worker;
        QObject::connect(thread, &QThread::started, worker, &Worker::run);
        QObject::connect(
            worker, progress, m_owner,
            [this, generation, onProgress](Progress p) {
                if (generation == m_generation)
                    onProgress(p);
            },
            Qt::QueuedConnection);
        QObject::connect(
            worker, &Worker::finished, m_owner,
            [this, generation, onFinished] {
                if (generation == m_generation && m_worker)
                    onFinished();
            },
            Qt::QueuedConnection);
        QObject::connect(worker, &Worker::finished, thread, &QThread::quit);
        QObject::connect(thread, &QThread::finished, m_owner, [this, generation, onThreadFinished] {
            const bool current = generation == m_generation;
            if (current)
                release();
            onThreadFinished(current);
        });
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        thread->start(QThread::InheritPriority);
    }

    // Asks the running scan to end and waits for its thread; its later
    // signals are dropped. Nothing when no scan runs.
    void stop()
    {
        QThread* thread = m_thread.data();
        if (!thread)
            return;
        ++m_generation;
        if (thread->isRunning()) {
            thread->requestInterruption();
            thread->quit();
            thread->wait();
        }
        release();
    }

    bool isRunning() const { return !m_thread.isNull(); }
    // The running scan's worker (null without one); read it in onFinished.
    template <class Worker>
    Worker* worker() const
    {
        return qobject_cast<Worker*>(m_worker.data());
    }

private:
    void release()
    {
        if (m_thread)
            m_thread->deleteLater();
        m_thread = nullptr;
        m_worker = nullptr;
    }

    QObject* m_owner;
    QPointer<QThread> m_thread;
    QPointer<QObject> m_worker;
    int m_generation = 0;
};

// The newest progress of a scan, handed to the page at most once per
// interval: a walk reports far more often than a page can redraw. The timer
// belongs to the owner, so nothing fires once the page is gone.
template <class Progress>
class ScanProgressThrottle {
public:
    ScanProgressThrottle(QObject* owner, int intervalMs, std::function<void(const Progress&)> show)
        : m_timer(new QTimer(owner))
    {
        m_timer->setInterval(intervalMs);
        QObject::connect(m_timer, &QTimer::timeout, owner, [this, show] {
            if (std::optional<Progress> p = takePending())
                show(*p);
        });
    }
    ScanProgressThrottle(const ScanProgressThrottle&) = delete;
    ScanProgressThrottle& operator=(const ScanProgressThrottle&) = delete;

    // Keeps the progress for the next tick (a newer one replaces it).
    void post(Progress progress)
    {
        m_pending = std::move(progress);
        if (!m_timer->isActive())
            m_timer->start();
    }
    // Ends the pacing and hands back what was not shown yet.
    std::optional<Progress> finish()
    {
        m_timer->stop();
        return takePending();
    }
    void clear() { finish(); }

private:
    std::optional<Progress> takePending()
    {
        std::optional<Progress> p = std::move(m_pending);
        m_pending.reset();
        return p;
    }

    QTimer* m_timer;
    std::optional<Progress> m_pending;
};
