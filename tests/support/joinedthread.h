#pragma once
// A thread of a test that the test always waits for: whatever way the test
// function is left (a failed check returns at once), the thread has ended
// before the locals it works on go. Declare it after those locals.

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
    ~JoinedThread() { m_thread->wait(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

    // False when the thread still runs after ms; it is waited for again,
    // without limit, when this object goes.
    bool wait(unsigned long ms) { return m_thread->wait(ms); }
    bool isFinished() const { return m_thread->isFinished(); }

private:
    std::unique_ptr<QThread> m_thread;
};

} // namespace ktest
