/*
 * Keeps the latest result of each of nine features in memory with the time it was made, and
 * mirrors it into the cache database through a queue of background writes and clears. Each feature
 * is reached through an Access bundle, which holds a pointer to its held time, the mutex that
 * guards it and functions to read, apply and empty its result. That bundle lets one set rule, one
 * clear rule and one load rule serve every feature. Per-feature state is shared across threads:
 * the atomic "nothing stored" marks, and the ModuleFigures under m_figuresMutex, whose heldChanges
 * counter tells a background read that it came too late. Asynchronous loads read on a two-thread
 * pool and then hop back to the application thread, where m_pendingLoads lets overlapping loads
 * share one read. cacheSummary answers only from remembered figures and asks a reader thread for
 * the stored summary row.
 */
#include "datamanager.h"

#include "backgroundwriter.h"
#include "cachetables.h"
#include "cleandb.h"
#include "moveddata.h"
#include "storethreads.h"
#include "platform/keptfolders.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThreadPool>

#include <memory>
#include <type_traits>

namespace {

// A time is fresh while it is less than this many seconds old (12 hours). The comparison is
// strict: a cache made at 08:00:00 is fresh at 19:59:59 (43199 s) and stale at 20:00:00 (43200 s).
constexpr qint64 kFreshSeconds = 43200;
// How soon the stored figures are asked for again after clean.db did not answer.
constexpr int kFigureRetryMs = 1000;

// The "nothing stored" mark and the queue must change together, also when the
// installed-program list is saved from a worker while the GUI thread clears.
QBasicMutex g_queueMutex;

// The threads that read caches for the asynchronous loads. Two are enough:
// the pages restore one after another, and a read mostly waits for nothing.
QThreadPool* cacheReaders()
{
    // A function-local static is initialised once even when several threads call at once, so only
    // one pool is ever made.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;   // lives until the process ends
        // Two threads let a summary read for the badges run beside a page's table read instead of
        // waiting behind it.
        p->setMaxThreadCount(2);
        drainBeforeTheApplicationEnds(p);
        return p;
    }();
    return pool;
}

// Runs f on the thread of context (or of the application) later.
void later(QObject* context, std::function<void()> f)
{
    // With no context and no application instance there is no event loop to run f, so f is dropped
    // without running.
    QObject* target = context ? context : QCoreApplication::instance();
    // A queued invocation runs f from the target's event loop, on the thread the target lives on,
    // and never inside this call.
    if (target)
        QMetaObject::invokeMethod(target, std::move(f), Qt::QueuedConnection);
}

} // namespace

CDataManager* CDataManager::instance()
{
    // Never destroyed: the manager lives until the process ends.
    static CDataManager* manager = new CDataManager;
    return manager;
}

// Every mark starts false, so the first load of each feature always consults the database.
CDataManager::CDataManager()
{
    for (std::atomic_bool& b : m_nothingStored)
        b = false;
    // No folder removal of the layer may take what the movers keep.
    kplat::setMovedDataSource(&movedDataFolders);
}

bool CDataManager::isCacheFresh(const QDateTime& cacheTime)
{
    return isCacheFresh(cacheTime, QDateTime::currentDateTime());
}

bool CDataManager::isCacheFresh(const QDateTime& cacheTime, const QDateTime& now)
{
    // A null or invalid time, which is what clear and empty leave behind, is never fresh.
    if (!cacheTime.isValid())
        return false;
    // secsTo is negative for a time in the future, so such a time counts as fresh.
    return cacheTime.secsTo(now) < kFreshSeconds;
}

// The returned key names both the feature's summary row and its queue key in the background
// writer. cacheSummary maps a key back to its module by comparing it with each of these strings.
QString CDataManager::moduleKey(Module m)
{
    switch (m) {
    case ModCClean: return QStringLiteral("cclean");
    case ModWeChat: return QStringLiteral("wechat_clean");
    case ModFileMove: return QStringLiteral("file_move");
    case ModDirMove: return QStringLiteral("dir_move");
    case ModSoftwareMove: return QStringLiteral("software_move");
    case ModReFile: return QStringLiteral("refile");
    case ModStartup: return QStringLiteral("startup");
    case ModOptimize: return QStringLiteral("optimize");
    case ModInstalledApps: return QStringLiteral("installed_apps");
    // ModCount, or any value outside the enum, gives an empty key.
    case ModCount: break;
    }
    return QString();
}

void CDataManager::queueWrite(Module m, const CacheFigures& figures, const QDateTime& time,
                              std::function<void()> write)
{
    // Setting the mark and queuing the write happen under one lock. Without it, a clear running on
    // another thread could set the mark between the two steps, leaving the mark saying nothing is
    // stored while a write is still queued.
    QMutexLocker lock(&g_queueMutex);
    m_nothingStored[m] = false;
    // The figures are recorded as stored before the write runs, so cacheSummary already reports
    // what the queued write will store.
    noteStored(m, true, figures, time);
    runInBackground(moduleKey(m), std::move(write));
}

void CDataManager::queueClear(Module m)
{
    QMutexLocker lock(&g_queueMutex);
    // The mark is set before the clear is queued. Loads made from now on answer false without
    // reading the database, even while the clear is still waiting behind earlier writes.
    m_nothingStored[m] = true;
    noteStored(m, false, CacheFigures(), QDateTime());
    const QString key = moduleKey(m);
    // The key is captured by value because the task runs after this call has returned.
    runInBackground(key, [key] { clearCacheTable(key); });
}

void CDataManager::noteHeld(Module m, const CacheFigures& figures, const QDateTime& time)
{
    QMutexLocker lock(&m_figuresMutex);
    ModuleFigures& f = m_figures[m];
    // Every change of the held result bumps this counter. loadAsync and keepSoftwareMoveItemsAsync
    // compare the counter before and after their background step to learn whether their read is
    // out of date.
    ++f.heldChanges;
    f.held = figures;
    f.heldTime = time;
}

void CDataManager::noteEmptied(Module m)
{
    QMutexLocker lock(&m_figuresMutex);
    ModuleFigures& f = m_figures[m];
    ++f.heldChanges;
    f.held = CacheFigures();
    f.heldTime = QDateTime();
}

void CDataManager::noteStored(Module m, bool present, const CacheFigures& figures, const QDateTime& time)
{
    QMutexLocker lock(&m_figuresMutex);
    ModuleFigures& f = m_figures[m];
    // Once storedKnown is set, readStoredFiguresLater no longer reads the row and discards a read
    // that was already under way.
    f.storedKnown = true;
    // A summary row that exists but has rowCount 0 counts as absent.
    f.storedPresent = present && figures.rowCount > 0;
    f.stored = figures;
    f.storedTime = time;
}

// Builds the Access for a feature whose result is one field. field and time are captured by
// reference; they are members of the singleton, which is never destroyed.
template <class T>
CDataManager::Access CDataManager::heldAccess(T& field, QDateTime& time, bool (*read)(T*, QDateTime*))
{
    // What the read found waits here for apply.
    auto found = std::make_shared<std::pair<T, QDateTime>>();
    // found is shared between read, which fills it on a worker, and apply, which moves it into the
    // held field later. Until apply runs, the held result is untouched.
    Access a;
    a.heldTime = &time;
    a.read = [found, read](QDateTime* storedTime) {
        const bool ok = read(&found->first, &found->second);
        *storedTime = found->second;
        return ok;
    };
    a.apply = [found, &field, &time] {
        field = std::move(found->first);
        // After apply the held time is the table's own time, so load and loadAsync then pass it to
        // noteHeld.
        time = found->second;
    };
    // Only the result is reset here; each caller nulls the held time itself.
    a.emptyHeld = [&field] { field = T(); };
    return a;
}

// mutex is checked first; at most one of the two is set by access. The returned locker holds the
// lock until the pointer is destroyed or reset, and a null pointer means no lock, for the features
// owned by the GUI thread.
std::unique_ptr<QMutexLocker> CDataManager::Access::guard() const
{
    if (mutex)
        return std::make_unique<QMutexLocker>(mutex);
    if (recursiveMutex)
        return std::make_unique<QMutexLocker>(recursiveMutex);
    return nullptr;
}

// Maps each feature to its held fields and table reader. For ModCount it returns an Access with no
// time and no functions.
CDataManager::Access CDataManager::access(Module m)
{
    switch (m) {
    case ModCClean: return heldAccess(m_cleanScanResult, m_cleanScanTime, &loadCleanScanResultRows);
    case ModWeChat: return heldAccess(m_weChatCleanResult, m_weChatCleanTime, &readCacheWeChatCleanTable);
    case ModFileMove: return heldAccess(m_fileMoveGroups, m_fileMoveTime, &readCacheFileMoveTable);
    case ModDirMove: return heldAccess(m_dirMoveItems, m_dirMoveTime, &readCacheDirMoveTable);
    case ModSoftwareMove: return heldAccess(m_softwareMoveItems, m_softwareMoveTime, &readCacheSoftwareMoveTable);
    case ModReFile: return heldAccess(m_reFileGroups, m_reFileTime, &readCacheReFileTable);
    case ModOptimize: return heldAccess(m_optimizeStates, m_optimizeTime, &readCacheOptimizeTable);
    case ModInstalledApps: {
        Access a = heldAccess(m_installedApps, m_installedAppsTime, &readCacheInstalledAppsTable);
        // The installed-program list is also changed from workers, so every shared rule takes
        // m_installedAppsMutex for it.
        a.mutex = &m_installedAppsMutex;
        return a;
    }
    case ModStartup: {
        // Startup holds three lists in one table, so it needs its own read buffer and apply
        // instead of heldAccess.
        struct Lists {
            QList<StartupItem> current, all, invalid;
            QDateTime time;
        };
        auto found = std::make_shared<Lists>();
        Access a;
        a.heldTime = &m_startupTime;
        // The mutex is recursive because setStartupItems calls saveStartupSnapshot while already
        // holding it.
        a.recursiveMutex = &m_startupMutex;
        a.read = [found](QDateTime* storedTime) {
            const bool ok = readCacheStartupTable(&found->current, &found->all, &found->invalid, &found->time);
            *storedTime = found->time;
            return ok;
        };
        a.apply = [this, found] {
            m_currentUserStartupItems = std::move(found->current);
            m_allUsersStartupItems = std::move(found->all);
            m_invalidStartupItems = std::move(found->invalid);
            m_startupTime = found->time;
        };
        // The lists are cleared here; the caller nulls m_startupTime.
        a.emptyHeld = [this] {
            m_currentUserStartupItems.clear();
            m_allUsersStartupItems.clear();
            m_invalidStartupItems.clear();
        };
        return a;
    }
    case ModCount: break;
    }
    return Access();
}

template <class T, class Write>
void CDataManager::setHeld(Module m, T& field, QDateTime& time, const T& value, bool persist, Write write,
                           const QDateTime& stamp)
{
    field = value;
    // A valid stamp keeps an older time. keepSoftwareMoveItemsAsync uses this so a shortened list
    // is no fresher than before.
    time = stamp.isValid() ? stamp : QDateTime::currentDateTime();
    // The figures are computed once from the held value, and the same numbers go to noteHeld, to
    // the queued summary and, for a three-argument writer, to the table write.
    const CacheFigures figures = cacheFigures(field);
    noteHeld(m, figures, time);
    if (!persist)
        return;
    // The value and the time are copied into the task, so later sets of the held field cannot
    // change what this write stores.
    const T copy = field;
    const QDateTime at = time;
    queueWrite(m, figures, at, [copy, at, figures, write] {
        // The writer's signature is chosen at compile time. setFileMoveCache passes a
        // three-argument lambda so its writer gets the figures; the other features pass a
        // two-argument function.
        if constexpr (std::is_invocable_v<Write, const T&, const QDateTime&, const CacheFigures&>)
            write(copy, at, figures);
        else
            write(copy, at);
    });
}

void CDataManager::clearHeld(Module m)
{
    const Access a = access(m);
    // The guard is held through every step, so a worker thread never sees an emptied result that
    // still has its old time.
    std::unique_ptr<QMutexLocker> lock = a.guard();
    a.emptyHeld();
    *a.heldTime = QDateTime();
    // Bumping the change counter makes an asynchronous load still reading keep the emptied result
    // instead of applying its read.
    noteEmptied(m);
    // This sets the "nothing stored" mark, so later loads answer false without reading the
    // database.
    queueClear(m);
}

bool CDataManager::load(Module m)
{
    const Access a = access(m);
    std::unique_ptr<QMutexLocker> lock = a.guard();
    QDateTime& held = *a.heldTime;
    // A fresh held result answers at once without reading the database.
    if (isCacheFresh(held))
        return true;
    // The mark is set by a clear, or by an earlier load that found nothing, so there is nothing
    // stored to read.
    if (m_nothingStored[m]) {
        a.emptyHeld();
        held = QDateTime();
        noteEmptied(m);
        return false;
    }
    CacheFigures stored;
    QDateTime storedTime;
    const SummaryRead read = readScanCacheSummaryRow(moduleKey(m), &stored.totalBytes, &stored.checkedBytes,
                                                     &stored.rowCount, &storedTime);
    // The mark is left unset and no clear is queued, so the next load reads again.
    if (read == SummaryRead::Failed) {
        // Busy or damaged: nothing is known of what the file stores, and
        // nothing of it is dropped.
        a.emptyHeld();
        held = QDateTime();
        noteEmptied(m);
        return false;
    }
    // Any read result other than Found or Failed counts as no row.
    const bool present = read == SummaryRead::Found;
    noteStored(m, present, stored, storedTime);
    QDateTime readTime;
    // Every condition must hold before the table counts. For example, a row written 13 hours ago
    // fails isCacheFresh(storedTime), the table is never read, and the stored cache is cleared
    // below.
    if (present && isCacheFresh(storedTime) && stored.rowCount > 0 && a.read(&readTime) && isCacheFresh(readTime)) {
        a.apply();
        // The held figures are the summary row's figures, with the time apply just set.
        noteHeld(m, stored, held);
        return true;
    }
    a.emptyHeld();
    held = QDateTime();
    noteEmptied(m);
    // A stale, empty or unreadable stored cache is cleared and marked as nothing stored.
    queueClear(m);
    return false;
}

void CDataManager::loadAsync(Module m, QObject* context, CacheLoadDone done)
{
    const Access a = access(m);
    {
        std::unique_ptr<QMutexLocker> lock = a.guard();
        QDateTime& held = *a.heldTime;
        bool answered = false;
        bool answer = false;
        if (isCacheFresh(held)) {
            // Both branches answer without reading the database, as in load.
            answered = answer = true;
        } else if (m_nothingStored[m]) {
            a.emptyHeld();
            held = QDateTime();
            answered = true;
        }
        if (answered) {
            // The lock is released before noteEmptied and before queuing done, so no guard is held
            // while m_figuresMutex is taken.
            lock.reset();
            if (!answer)
                noteEmptied(m);
            // A QPointer turns null when its object is destroyed. hasContext tells a null context,
            // for which done always runs, from a context that was destroyed, for which done is
            // dropped.
            QPointer<QObject> guard(context);
            const bool hasContext = context != nullptr;
            // Even an immediate answer goes through the event loop, so done never runs before
            // loadAsync returns.
            later(context, [guard, hasContext, done, answer] {
                if (!hasContext || guard)
                    done(answer);
            });
            return;
        }
    }

    // m_pendingLoads is used without a lock; this relies on loadAsync and its completion both
    // running on the GUI thread.
    PendingLoad& pending = m_pendingLoads[m];
    pending.waiters.append(LoadWaiter{QPointer<QObject>(context), context != nullptr, std::move(done)});
    // A read for this feature is already running; this waiter gets its answer.
    if (pending.running)
        return;
    pending.running = true;
    {
        QMutexLocker lock(&m_figuresMutex);
        // This is the counter the completion compares against; any noteHeld or noteEmptied during
        // the read makes the read out of date.
        pending.heldChangesAtStart = m_figures[m].heldChanges;
    }

    struct Outcome {
        bool failed = false;    // the file did not answer: nothing is known of it
        bool present = false;
        bool usable = false;
        CacheFigures stored;
        QDateTime storedTime;
    };
    auto outcome = std::make_shared<Outcome>();
    const QString key = moduleKey(m);
    // The worker only fills outcome and the Access's own buffer through a.read. It never touches
    // the held result, which is changed only on the GUI thread.
    startStoreTask(cacheReaders(), [this, m, key, a, outcome] {
        Outcome& o = *outcome;
        const SummaryRead read = readScanCacheSummaryRow(key, &o.stored.totalBytes, &o.stored.checkedBytes,
                                                         &o.stored.rowCount, &o.storedTime);
        // A failed read leaves present false, so usable is also false.
        o.failed = read == SummaryRead::Failed;
        o.present = read == SummaryRead::Found;
        QDateTime readTime;
        // The same conditions as load: a present row, a fresh summary time, at least one row, a
        // table read that succeeds and a fresh table time.
        o.usable = o.present && isCacheFresh(o.storedTime) && o.stored.rowCount > 0 && a.read(&readTime)
            && isCacheFresh(readTime);
        // Back to the GUI thread, where the held results live.
        later(nullptr, [this, m, a, outcome] {
            const Outcome& o = *outcome;
            PendingLoad& p = m_pendingLoads[m];
            // The waiters are taken and running is cleared before any done runs. A done that
            // starts a new load then begins a new read instead of joining this finished one.
            const QList<LoadWaiter> waiters = p.waiters;
            p.waiters.clear();
            p.running = false;
            bool changed;
            {
                QMutexLocker lock(&m_figuresMutex);
                // For example, setFileMoveCache called on the GUI thread while the table was being
                // read bumps heldChanges, so the read is discarded below.
                changed = m_figures[m].heldChanges != p.heldChangesAtStart;
            }
            bool loaded;
            {
                std::unique_ptr<QMutexLocker> lock = a.guard();
                QDateTime& held = *a.heldTime;
                if (changed || isCacheFresh(held)) {
                    // A set, clear or load of the feature came while the
                    // read ran: what it left is the answer.
                    loaded = isCacheFresh(held);
                } else if (o.failed) {
                    // A busy or damaged file is no reason to drop what it
                    // stores: the page scans, and the next load asks again.
                    loaded = false;
                } else if (o.usable) {
                    // apply moves the worker's buffer into the held result; this is safe only
                    // here, on the held result's thread and under its guard.
                    a.apply();
                    noteStored(m, o.present, o.stored, o.storedTime);
                    noteHeld(m, o.stored, held);
                    loaded = true;
                } else {
                    a.emptyHeld();
                    held = QDateTime();
                    noteStored(m, o.present, o.stored, o.storedTime);
                    noteEmptied(m);
                    // As in load, a stale or empty stored cache is cleared and marked as nothing
                    // stored.
                    queueClear(m);
                    loaded = false;
                }
            }
            for (const LoadWaiter& w : waiters) {
                // Waiters whose context was destroyed are skipped; waiters with no context always
                // run.
                if (!w.hasContext || w.context)
                    w.done(loaded);
            }
        });
    });
}

CacheSummary CDataManager::cacheSummary(const QString& moduleKey)
{
    Module m = ModCount;
    // The loop scans all keys; an unknown key leaves m at ModCount, and an empty summary is
    // returned.
    for (int i = 0; i < ModCount; ++i) {
        if (CDataManager::moduleKey(Module(i)) == moduleKey)
            m = Module(i);
    }
    CacheSummary out;
    if (m == ModCount)
        return out;
    // fill is called only with figures whose time is fresh, so fresh is set together with them.
    auto fill = [&out](const CacheFigures& f, const QDateTime& time) {
        out.fresh = true;
        out.totalBytes = f.totalBytes;
        out.checkedBytes = f.checkedBytes;
        out.rowCount = f.rowCount;
        out.time = time;
    };

    // The held result, while fresh.
    if (m == ModInstalledApps) {
        // The list also changes in the programs' own code (scan, uninstall):
        // its figures are made again whenever its time moved.
        QMutexLocker apps(&m_installedAppsMutex);
        // The lock order here is m_installedAppsMutex first and then m_figuresMutex.
        if (isCacheFresh(m_installedAppsTime)) {
            QMutexLocker lock(&m_figuresMutex);
            ModuleFigures& f = m_figures[m];
            // If the list's time moved since the figures were made, they are recomputed from the
            // list itself.
            if (f.heldTime != m_installedAppsTime) {
                f.held = cacheFigures(m_installedApps);
                f.heldTime = m_installedAppsTime;
            }
            fill(f.held, f.heldTime);
            out.held = true;
            return out;
        }
    } else {
        QMutexLocker lock(&m_figuresMutex);
        const ModuleFigures& f = m_figures[m];
        if (isCacheFresh(f.heldTime)) {
            fill(f.held, f.heldTime);
            out.held = true;
            return out;
        }
    }

    // Else what is stored: its summary row, read once.
    if (m_nothingStored[m])
        return out;
    bool known;
    {
        QMutexLocker lock(&m_figuresMutex);
        known = m_figures[m].storedKnown;
    }
    if (!known) {
        // The row is read on a reader thread, never here: a file another
        // program holds would stop the caller (the window) for seconds.
        readStoredFiguresLater(m);
        out.known = false;
        return out;
    }
    QMutexLocker lock(&m_figuresMutex);
    const ModuleFigures& f = m_figures[m];
    // A row that is absent, empty or older than 12 hours gives a summary without figures.
    if (f.storedPresent && isCacheFresh(f.storedTime))
        fill(f.stored, f.storedTime);
    return out;
}

void CDataManager::readStoredFiguresLater(Module m)
{
    {
        QMutexLocker lock(&m_figuresMutex);
        ModuleFigures& f = m_figures[m];
        // A read is already under way; its result serves this call too.
        if (f.storedReading)
            return;
        // A file that did not answer is asked again, not in a tight loop.
        if (f.lastFailedRead.isValid() && f.lastFailedRead.elapsed() < kFigureRetryMs)
            return;
        f.storedReading = true;
    }
    const QString key = moduleKey(m);
    startStoreTask(cacheReaders(), [this, m, key] {
        CacheFigures stored;
        QDateTime time;
        SummaryRead read = readScanCacheSummaryRow(key, &stored.totalBytes, &stored.checkedBytes,
                                                   &stored.rowCount, &time);
        // A damaged file will not answer later either: it stores nothing
        // this process can use.
        if (read == SummaryRead::Failed && !cleanDbDamage().isEmpty())
            read = SummaryRead::Missing;
        {
            QMutexLocker lock(&m_figuresMutex);
            ModuleFigures& f = m_figures[m];
            f.storedReading = false;
            if (read == SummaryRead::Failed)
                f.lastFailedRead.start();
            else
                f.lastFailedRead.invalidate();
            // A write or clear queued meanwhile has said what is stored.
            if (f.storedKnown || read == SummaryRead::Failed)
                return;
        }
        // This runs outside the lock because noteStored takes m_figuresMutex itself, and QMutex is
        // not recursive.
        noteStored(m, read == SummaryRead::Found, stored, time);
    });
}

void CDataManager::flushBackgroundWrites()
{
    ::flushBackgroundWrites();
}

bool CDataManager::flushBackgroundWrites(int timeoutMs)
{
    return ::flushBackgroundWrites(timeoutMs);
}

void CDataManager::forgetHeldResults()
{
    ::flushBackgroundWrites();
    {
        QMutexLocker lock(&m_startupMutex);
        m_currentUserStartupItems.clear();
        m_allUsersStartupItems.clear();
        m_invalidStartupItems.clear();
        m_startupTime = QDateTime();
    }
    {
        QMutexLocker lock(&m_installedAppsMutex);
        m_installedApps.clear();
        m_installedAppsTime = QDateTime();
    }
    m_cleanScanResult = CCleanScanResult();
    m_cleanScanTime = QDateTime();
    m_weChatCleanResult = WeChatCleanScanResult();
    m_weChatCleanTime = QDateTime();
    m_fileMoveGroups.clear();
    m_fileMoveTime = QDateTime();
    m_dirMoveItems.clear();
    m_dirMoveTime = QDateTime();
    m_softwareMoveItems.clear();
    m_softwareMoveTime = QDateTime();
    m_reFileGroups.clear();
    m_reFileTime = QDateTime();
    m_optimizeStates.clear();
    m_optimizeTime = QDateTime();
    // With every mark cleared, the next load of each feature consults the database again.
    for (std::atomic_bool& b : m_nothingStored)
        b = false;
    QMutexLocker lock(&m_figuresMutex);
    for (ModuleFigures& f : m_figures) {
        // heldChanges survives the reset, raised by one, so an asynchronous load still reading
        // sees a change and keeps the emptied result. storedKnown returns to false, so
        // cacheSummary reads the rows again.
        const quint64 changes = f.heldChanges + 1;   // a read under way comes too late
        f = ModuleFigures();
        f.heldChanges = changes;
    }
}

void CDataManager::clearAllCaches()
{
    // Each clear empties a held result and queues its table's clear, so all nine features end with
    // their "nothing stored" mark set.
    clearStartupCache();
    clearInstalledAppsCache();
    clearCleanScanResult();
    clearWeChatCleanCache();
    clearFileMoveCache();
    clearDirMoveCache();
    clearSoftwareMoveCache();
    clearReFileCache();
    clearOptimizeCache();
}

// ---------------------------------------------------------------- the features

void CDataManager::setCleanScanResult(const CCleanScanResult& result, bool persist)
{
    // saveCleanScanResultRows is the writer; it takes the copy and the time.
    setHeld(ModCClean, m_cleanScanResult, m_cleanScanTime, result, persist, &saveCleanScanResultRows);
}

void CDataManager::clearCleanScanResult() { clearHeld(ModCClean); }
bool CDataManager::loadCleanScanResult() { return load(ModCClean); }
void CDataManager::loadCleanScanResultAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModCClean, context, std::move(done));
}

void CDataManager::setWeChatCleanResult(const WeChatCleanScanResult& result, bool persist)
{
    setHeld(ModWeChat, m_weChatCleanResult, m_weChatCleanTime, result, persist, &writeCacheWeChatCleanTable);
}

void CDataManager::clearWeChatCleanCache() { clearHeld(ModWeChat); }
bool CDataManager::loadWeChatCleanCache() { return load(ModWeChat); }
void CDataManager::loadWeChatCleanCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModWeChat, context, std::move(done));
}

void CDataManager::setFileMoveCache(const QList<FileMoveGroup>& groups, bool persist)
{
    // The figures of a large result take a pass over every listed file:
    // the writer takes them from here.
    setHeld(ModFileMove, m_fileMoveGroups, m_fileMoveTime, groups, persist,
            [](const QList<FileMoveGroup>& g, const QDateTime& t, const CacheFigures& f) {
                // The three-argument form makes setHeld hand the writer the figures it has already
                // computed.
                return writeCacheFileMoveTable(g, t, f);
            });
}

void CDataManager::setFileMoveRunningTotals(const QList<FileMoveGroup>& totals, qint64 totalBytes)
{
    // The totals are held only, never written. setHeld has already noted figures from
    // cacheFigures.
    setFileMoveCache(totals, false);
    CacheFigures figures = cacheFigures(m_fileMoveGroups);
    // The caller's totalBytes replaces the total cacheFigures found, and noteHeld is called a
    // second time with the corrected figures.
    figures.totalBytes = totalBytes;
    noteHeld(ModFileMove, figures, m_fileMoveTime);
}

void CDataManager::clearFileMoveCache() { clearHeld(ModFileMove); }
bool CDataManager::loadFileMoveCache() { return load(ModFileMove); }
void CDataManager::loadFileMoveCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModFileMove, context, std::move(done));
}

void CDataManager::setDirMoveCache(const QList<DirMoveEntry>& entries, bool persist)
{
    setHeld(ModDirMove, m_dirMoveItems, m_dirMoveTime, entries, persist, &writeCacheDirMoveTable);
}

void CDataManager::clearDirMoveCache() { clearHeld(ModDirMove); }
bool CDataManager::loadDirMoveCache() { return load(ModDirMove); }
void CDataManager::loadDirMoveCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModDirMove, context, std::move(done));
}

void CDataManager::setSoftwareMoveCache(const QList<SoftwareMoveItem>& items, bool persist)
{
    setHeld(ModSoftwareMove, m_softwareMoveItems, m_softwareMoveTime, items, persist, &writeCacheSoftwareMoveTable);
}

quint64 CDataManager::heldChanges(Module m)
{
    QMutexLocker lock(&m_figuresMutex);
    // The counter is read under the lock because noteHeld and noteEmptied change it from any
    // thread.
    return m_figures[m].heldChanges;
}

void CDataManager::keepSoftwareMoveItemsAsync(QObject* context, SoftwareMoveKeep keep, CacheLoadDone done)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // answer wraps done: an empty done, or a destroyed context, means nothing runs.
    auto answer = [guard, hasContext, done](bool loaded) {
        if (done && (!hasContext || guard))
            done(loaded);
    };
    // The load is given a null context so that the keep step runs even if the page is gone; only
    // the final answer checks the page's context.
    loadAsync(ModSoftwareMove, nullptr, [this, keep, answer](bool loaded) {
        if (!loaded) {
            answer(false);
            return;
        }
        // The check reads the registry and the disk: never on this thread.
        const quint64 changes = heldChanges(ModSoftwareMove);
        // The list and its time are copied on the GUI thread, and only the copy goes to the reader
        // thread.
        const QList<SoftwareMoveItem> items = m_softwareMoveItems;
        const QDateTime time = m_softwareMoveTime;
        startStoreTask(cacheReaders(), [this, keep, answer, changes, items, time] {
            const QList<SoftwareMoveItem> kept = keep(items);
            later(nullptr, [this, answer, changes, listed = items.size(), time, kept] {
                // The result is kept only when nothing changed the list meanwhile and at least one
                // item was dropped. For example, 10 items with 8 kept are written with the old
                // time; 10 kept write nothing.
                if (heldChanges(ModSoftwareMove) == changes && kept.size() < listed)
                    setHeld(ModSoftwareMove, m_softwareMoveItems, m_softwareMoveTime, kept, true,
                            &writeCacheSoftwareMoveTable, time);
                // The answer is whether the held list is fresh now, so a clear made meanwhile
                // gives false.
                answer(isCacheFresh(m_softwareMoveTime));
            });
        });
    });
}

void CDataManager::clearSoftwareMoveCache() { clearHeld(ModSoftwareMove); }
bool CDataManager::loadSoftwareMoveCache() { return load(ModSoftwareMove); }
void CDataManager::loadSoftwareMoveCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModSoftwareMove, context, std::move(done));
}

void CDataManager::setReFileCache(const QList<ReFileGroup>& groups, bool persist)
{
    setHeld(ModReFile, m_reFileGroups, m_reFileTime, groups, persist, &writeCacheReFileTable);
}

void CDataManager::clearReFileCache() { clearHeld(ModReFile); }
bool CDataManager::loadReFileCache() { return load(ModReFile); }
void CDataManager::loadReFileCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModReFile, context, std::move(done));
}

void CDataManager::setOptimizeCache(const QHash<QString, bool>& states)
{
    // The optimize states are always persisted; there is no persist argument.
    setHeld(ModOptimize, m_optimizeStates, m_optimizeTime, states, true, &writeCacheOptimizeTable);
}

void CDataManager::clearOptimizeCache() { clearHeld(ModOptimize); }
bool CDataManager::loadOptimizeCache() { return load(ModOptimize); }
void CDataManager::loadOptimizeCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModOptimize, context, std::move(done));
}

// ---------------------------------------------------------------- startup

void CDataManager::setStartupItems(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                                   const QList<StartupItem>& invalid, bool persist)
{
    QMutexLocker lock(&m_startupMutex);
    m_currentUserStartupItems = currentUser;
    m_allUsersStartupItems = allUsers;
    m_invalidStartupItems = invalid;
    // All three lists share one time, stamped under the same lock as the lists.
    m_startupTime = QDateTime::currentDateTime();
    noteHeld(ModStartup, cacheFigures(m_currentUserStartupItems, m_allUsersStartupItems, m_invalidStartupItems),
             m_startupTime);
    if (persist)
        saveStartupSnapshot();
}

void CDataManager::saveStartupSnapshot()
{
    QMutexLocker lock(&m_startupMutex);
    // A null time means the lists were cleared or never set, so there is nothing worth storing.
    if (!m_startupTime.isValid())
        return;
    // The copies are made under the lock, so the queued task stores one consistent snapshot.
    const QList<StartupItem> cur = m_currentUserStartupItems;
    const QList<StartupItem> all = m_allUsersStartupItems;
    const QList<StartupItem> bad = m_invalidStartupItems;
    const QDateTime time = m_startupTime;
    const CacheFigures figures = cacheFigures(cur, all, bad);
    // The lists may have changed since their time was set.
    noteHeld(ModStartup, figures, time);
    // Queued under the lock, so snapshots reach the writer in the order of
    // the changes they carry and the latest one wins.
    queueWrite(ModStartup, figures, time, [cur, all, bad, time] { writeCacheStartupTable(cur, all, bad, time); });
}

void CDataManager::clearStartupCache() { clearHeld(ModStartup); }
bool CDataManager::loadStartupCache() { return load(ModStartup); }
void CDataManager::loadStartupCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModStartup, context, std::move(done));
}

QList<StartupItem> CDataManager::currentUserStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    // The list is returned as a copy under the lock, because a scan may replace it from a worker.
    return m_currentUserStartupItems;
}

QList<StartupItem> CDataManager::allUsersStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    return m_allUsersStartupItems;
}

QList<StartupItem> CDataManager::invalidStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    return m_invalidStartupItems;
}

// ---------------------------------------------------------------- installed_apps

QList<InstalledApp> CDataManager::installedApps()
{
    QMutexLocker lock(&m_installedAppsMutex);
    // The list is returned as a copy under the lock, because scans and uninstalls may change it
    // from other threads.
    return m_installedApps;
}

// The load holds m_installedAppsMutex throughout (access gives the lock).
bool CDataManager::loadInstalledAppsCache() { return load(ModInstalledApps); }
void CDataManager::loadInstalledAppsCacheAsync(QObject* context, CacheLoadDone done)
{
    loadAsync(ModInstalledApps, context, std::move(done));
}

void CDataManager::clearInstalledAppsCache() { clearHeld(ModInstalledApps); }

void CDataManager::saveInstalledAppsInBackground(const QList<InstalledApp>& apps, const QDateTime& time)
{
    // With an empty list or a null time, only the stored copy is cleared; the held figures are
    // left as they are.
    if (apps.isEmpty() || !time.isValid()) {
        queueClear(ModInstalledApps);
        return;
    }
    const CacheFigures figures = cacheFigures(apps);
    noteHeld(ModInstalledApps, figures, time);
    // apps and time are captured by value, so the write stores this call's list even if the held
    // list changes before it runs.
    queueWrite(ModInstalledApps, figures, time, [apps, time] { writeCacheInstalledAppsTable(apps, time); });
}
