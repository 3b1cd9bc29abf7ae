#pragma once
// A thread of a test that the test always waits for: whatever way the test
// function is left (a failed check returns at once), the thread has ended
// before the locals it works on go. Declare it after those locals.
//
// Two kinds: one that runs a function once, started at once; and one that
// runs an event loop for objects moved to it (connect to thread(), then
// start()). When the object goes, a thread still running is asked to stop
// (an interruption request, and the end of its event loop) and then waited
// for without limit, so a failed test does not sit out a long scan.

#include <QThread>

#include <functional>
#include <memory>

namespace ktest {

class JoinedThread {
public:
    explicit JoinedThread(std::function<void()> work)
        : m_thread(QThread::create(std::move(work)))
    {
        m_thread->start();
    }
    // A thread with an event loop, not yet started.
    JoinedThread()
        : m_thread(std::make_unique<QThread>())
        , m_eventLoop(true)
    {
    }
    ~JoinedThread()
    {
        m_thread->requestInterruption();
        // Only a thread that runs our event loop is told to leave it: a
        // function's own nested loops would end early and change what it
        // does, and the function is waited for anyway.
        if (m_eventLoop)
            m_thread->quit();
        m_thread->wait();
    }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

    QThread* thread() const { return m_thread.get(); }
    void start() { m_thread->start(); }
    void quit() { m_thread->quit(); }
    void requestInterruption() { m_thread->requestInterruption(); }

    // False when the thread still runs after ms; it is waited for again,
    // without limit, when this object goes.
    bool wait(unsigned long ms) { return m_thread->wait(ms); }
    bool isFinished() const { return m_thread->isFinished(); }

private:
    std::unique_ptr<QThread> m_thread;
    bool m_eventLoop = false;
};

} // namespace ktest
