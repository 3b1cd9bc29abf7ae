#pragma once
// A signal spy for signals emitted on another thread. QSignalSpy records on
// the emitting thread while the test reads it (and waits on it) on its own:
// two threads on one list and one event loop. This one takes each emission
// by a queued connection, so the list is only touched on the thread that
// made the spy, in its event loop. The argument types must be known to the
// meta-type system, as for any queued connection.
//
// Declare the thread the sender runs on after the spy: the thread then ends
// before the spy goes, and emissions still pending go with the spy. Wait for
// a count with QTRY_COMPARE_WITH_TIMEOUT: that runs the event loop.

#include <QList>
#include <QObject>
#include <QVariant>

#include <type_traits>

namespace ktest {

class QueuedSpy : public QObject {
public:
    template <typename Sender, typename... Args>
    QueuedSpy(const Sender* sender, void (Sender::*signal)(Args...))
    {
        m_valid = bool(connect(
            sender, signal, this,
            [this](Args... args) {
                m_calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
            },
            Qt::QueuedConnection));
    }

    bool isValid() const { return m_valid; }
    int count() const { return m_calls.size(); }
    const QList<QVariantList>& calls() const { return m_calls; }
    QVariantList last() const { return m_calls.isEmpty() ? QVariantList() : m_calls.last(); }

private:
    QList<QVariantList> m_calls;
    bool m_valid = false;
};

} // namespace ktest
