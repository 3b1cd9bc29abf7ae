#pragma once
// Server calls made from a dialog: the blocking call runs on a short-lived
// thread, and its result comes back to the GUI thread by a queued call that is
// dropped when the dialog is gone by then.

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include <functional>

template <typename Result>
void runServerCall(QObject* owner, std::function<Result()> work, std::function<void(const Result&)> done)
{
    QPointer<QObject> guard(owner);
    QThread* thread = QThread::create([guard, work, done] {
        const Result result = work();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, done, result] {
            if (guard)
                done(result);
        }, Qt::QueuedConnection);
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}
