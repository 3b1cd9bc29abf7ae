#include "drivefigures.h"

#include "files.h"
#include "machine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

namespace kplat {

namespace {

constexpr qint64 kMeasureLifeMs = 2000;
// A burst of confined calls (a clean removes thousands of files) is told
// once, this long after its first call: the pages then show the figures
// again without asking them at every file.
constexpr int kCountAnnounceMs = 250;

// Changes of drive files under way, and how many have begun.
std::atomic<int> g_changesUnderWay{0};
std::atomic<quint64> g_changesBegun{0};

struct Measure {
    qint64 bytes = -1;
    qint64 takenMs = 0;
    quint64 changeCount = 0;   // confinedChangeCount() when the walk began
    qint64 countAt = 0;        // the drive's running count when the walk began
};

struct State {
    QMutex mutex;
    QHash<QString, Measure> measures;   // by drive folder
    QHash<QString, qint64> counts;      // running counts, by drive folder
    QHash<QString, qint64> answered;    // what the window thread was last told
    QSet<QString> measuring;            // background walks under way
    std::atomic_bool stop{false};
    std::atomic_bool announcing{false}; // a change of the running counts is about to be told
};

State& state()
{
    // Never destroyed: a walk still running at exit must not meet it gone.
    static State* s = new State;
    return *s;
}

qint64 nowMs()
{
    static QElapsedTimer clock;
    static QMutex clockMutex;
    QMutexLocker l(&clockMutex);
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

bool onWindowThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication") && QThread::currentThread() == app->thread();
}

// The layer's own thread for background walks, stopped and waited for when
// the application object goes.
QThreadPool* measurers()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(5000);
        qAddPostRoutine([] {
            state().stop = true;
            measurers()->waitForDone();
        });
        return p;
    }();
    return pool;
}

// Walks the drive and keeps the result unless a confined call changed the
// drive meanwhile (the walk may or may not have seen it). Gives the walk's
// bytes counted to now, or -1 when stopped.
qint64 measure(const QString& root)
{
    State& s = state();
    Measure m;
    bool changing = false;
    quint64 begun = 0;
    {
        QMutexLocker l(&s.mutex);
        m.changeCount = confinedChangeCount();
        m.countAt = s.counts.value(root);
        begun = g_changesBegun.load();
        changing = g_changesUnderWay.load() > 0;
    }
    detail::runDriveWalkHook(root);
    m.bytes = treeSize(root, &s.stop);
    if (s.stop)
        return -1;
    m.takenMs = nowMs();
    QMutexLocker l(&s.mutex);
    const qint64 count = s.counts.value(root);
    if (count == m.countAt && !changing && g_changesBegun.load() == begun)
        s.measures.insert(root, m);
    return m.bytes + (count - m.countAt);
}

void measureInBackground(const QString& root)
{
    State& s = state();
    {
        QMutexLocker l(&s.mutex);
        if (s.stop || s.measuring.contains(root))
            return;
        s.measuring.insert(root);
    }
    measurers()->start([root] {
        State& s = state();
        const qint64 bytes = measure(root);
        bool changed = false;
        {
            QMutexLocker l(&s.mutex);
            s.measuring.remove(root);
            const auto it = s.answered.constFind(root);
            changed = bytes >= 0 && (it == s.answered.cend() || it.value() != bytes);
        }
        if (changed)
            emit DriveFigures::instance()->changed();
    });
}

// The running counts changed: changed() follows on the application's
// thread, once for every burst of confined calls. Without an application
// object there is nobody to tell.
void announceCountChange()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || state().announcing.exchange(true))
        return;
    QMetaObject::invokeMethod(app, [] {
        // Made on the application's thread, the first time it is needed.
        static QPointer<QTimer> timer;
        if (!timer) {
            timer = new QTimer(QCoreApplication::instance());
            timer->setSingleShot(true);
            timer->setInterval(kCountAnnounceMs);
            QObject::connect(timer, &QTimer::timeout, [] {
                state().announcing = false;
                emit DriveFigures::instance()->changed();
            });
        }
        if (!timer->isActive())
            timer->start();
    }, Qt::QueuedConnection);
}

} // namespace

DriveChange::DriveChange()
{
    ++g_changesUnderWay;
    ++g_changesBegun;
}

DriveChange::~DriveChange()
{
    --g_changesUnderWay;
}

DriveFigures* DriveFigures::instance()
{
    static DriveFigures* notifier = new DriveFigures;   // lives until the process ends
    return notifier;
}

void noteDriveBytes(const QString& hostPath, qint64 delta)
{
    if (delta == 0)
        return;
    // A process that never asked for its machine has no figures to follow
    // (and a plain file call must not make the default machine).
    const auto machine = Machine::currentIfLoaded();
    if (!machine)
        return;
    const auto d = machine->driveOf(hostPath);
    if (!d || d->fixedFreeBytes < 0 || d->figuresUsedBytes < 0)
        return;   // no figures follow this drive
    State& s = state();
    {
        QMutexLocker l(&s.mutex);
        s.counts[d->hostRoot] += delta;
    }
    // The figures shown change now, not with the next measurement (which
    // finds what the count already holds and so tells nothing).
    announceCountChange();
}

namespace detail {

qint64 driveUsedBytes(const QString& root, qint64 figuresUsedBytes)
{
    State& s = state();
    const qint64 now = nowMs();
    if (!onWindowThread()) {
        {
            QMutexLocker l(&s.mutex);
            const auto it = s.measures.constFind(root);
            if (it != s.measures.cend() && it->bytes >= 0 && it->changeCount == confinedChangeCount()
                && now - it->takenMs < kMeasureLifeMs)
                return it->bytes + (s.counts.value(root) - it->countAt);
        }
        return measure(root);
    }
    // The window thread never walks: the last measurement (or the recorded
    // figure) with what the confined calls did since, and a new measurement
    // in the background when that one is old or missing (the running count
    // already holds the confined calls, so they need none).
    QMutexLocker l(&s.mutex);
    const qint64 count = s.counts.value(root);
    const auto it = s.measures.constFind(root);
    const bool known = it != s.measures.cend() && it->bytes >= 0;
    const qint64 used = known ? it->bytes + (count - it->countAt) : figuresUsedBytes + count;
    s.answered.insert(root, used);
    const bool stale = !known || now - it->takenMs >= kMeasureLifeMs;
    l.unlock();
    if (stale)
        measureInBackground(root);
    return used;
}

void forgetDriveMeasures()
{
    State& s = state();
    QMutexLocker l(&s.mutex);
    s.measures.clear();
    s.counts.clear();
    s.answered.clear();
}

} // namespace detail

} // namespace kplat
