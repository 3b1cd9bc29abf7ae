#pragma once
// Counts the calls of a layer hook by the thread they come from: the
// application's (window) thread or any other, for tests of work that must
// never run on the window thread.

#include <QCoreApplication>
#include <QThread>

#include <atomic>

namespace ktest {

struct ThreadCounts {
    std::atomic<int> window{0};
    std::atomic<int> other{0};
    void count()
    {
        const QCoreApplication* app = QCoreApplication::instance();
        (app && QThread::currentThread() == app->thread() ? window : other)++;
    }
};

} // namespace ktest
