/*
 * Runs the junk scan and the clean on worker threads through an engine of two swappable functions.
 * currentEngine starts from the data manager's functions and replaces each one with the test
 * engine's when that one is set. The test engine is static state shared under a mutex, so
 * setEngine and the workers may run on different threads. Both workers check the current thread's
 * interruption request between steps, and both register the result type so it can travel in queued
 * signals.
 */
#include "cleanworkers.h"

#include "cleanaccounting.h"

#include "store/datamanager.h"

#include <QMutex>
#include <QThread>

namespace {

QMutex& engineMutex()
{
    static QMutex m;
    return m;
}

JunkCleanEngine& testEngine()
{
    static JunkCleanEngine e;
    return e;
}

JunkCleanEngine currentEngine()
{
    JunkCleanEngine e = JunkCleanEngine::dataManager();
    QMutexLocker l(&engineMutex());
    // Each function is overridden separately, so a test can replace only the scan or only the
    // clean.
    if (testEngine().scan)
        e.scan = testEngine().scan;
    if (testEngine().clean)
        e.clean = testEngine().clean;
    return e;
}

bool stopRequested()
{
    return QThread::currentThread()->isInterruptionRequested();
}

void registerResultType()
{
    // Needed before CCleanScanResult can travel through queued connections between threads.
    qRegisterMetaType<CCleanScanResult>("CCleanScanResult");
}

} // namespace

JunkCleanEngine JunkCleanEngine::dataManager()
{
    JunkCleanEngine e;
    e.scan = [](const std::function<void(const CCleanScanResult&, const QString&)>& progress) {
        return CDataManager::instance()->scanJunk(progress);
    };
    e.clean = [](const CCleanScanResult& r, QStringList* messages, qint64* freed) {
        return CDataManager::instance()->cleanJunk(r, messages, freed);
    };
    return e;
}

namespace cleanworkertest {
void setEngine(const JunkCleanEngine& engine)
{
    QMutexLocker l(&engineMutex());
    testEngine() = engine;
}

void resetEngine()
{
    // An engine of empty functions makes currentEngine fall back to the data manager for both
    // functions.
    setEngine(JunkCleanEngine());
}
} // namespace cleanworkertest

// ---------------------------------------------------------------- scan

CCleanScanWorker::CCleanScanWorker()
{
    registerResultType();
}

CCleanScanWorker::~CCleanScanWorker() = default;

void CCleanScanWorker::run()
{
    const JunkCleanEngine engine = currentEngine();
    const CCleanScanResult result = engine.scan([this](const CCleanScanResult& snapshot, const QString& path) {
        // Progress stops as soon as a stop is requested, even while the engine keeps scanning.
        if (!stopRequested())
            emit progress(snapshot, path);
    });
    if (stopRequested())
        return;   // stopped half-way: what was found so far is not a result
    // The final result is also sent as progress, so the last snapshot shown matches it.
    emit progress(result, result.currentPath);
    emit finished(result);
}

// ---------------------------------------------------------------- clean

CCleanCleanWorker::CCleanCleanWorker(const CCleanScanResult& result)
    : m_result(result)
{
    registerResultType();
}

CCleanCleanWorker::~CCleanCleanWorker() = default;

void CCleanCleanWorker::run()
{
    const JunkCleanEngine engine = currentEngine();
    // Measured before cleaning, while the selected files still exist.
    const JunkCleanLedger ledger = measureCleanSelection(m_result);
    QStringList messages;
    qint64 freed = 0;
    const bool ok = engine.clean(m_result, &messages, &freed);

    // What is left: restored items can only be measured by a scan.
    CCleanScanResult scanned;
    const bool rescan = cleanNeedsRescan(m_result) && !stopRequested();
    if (rescan)
        scanned = engine.scan({});
    // A rescan that was stopped part way is not used, and accountForClean then receives null.
    const bool measured = rescan && !stopRequested();
    const CCleanScanResult remaining =
        accountForClean(m_result, ledger, JunkProbes::measure(), measured ? &scanned : nullptr);
    // cleaned is emitted before finished, so the remaining result is in place when the manager
    // sees completion.
    emit cleaned(remaining, freed);
    emit finished(ok, messages);
}
