#include "ccleanmanagerwidget.h"

#include "ccleanhomewidget.h"
#include "ccleanrunwidget.h"
#include "junkcleandialogs.h"

#include "kit/ui/overlaydialog.h"
#include "junkclean/cleanworkers.h"
#include "server/httpmanager.h"
#include "store/datamanager.h"

#include <QDialog>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QVBoxLayout>

namespace {

constexpr double kGiB = 1073741824.0;

} // namespace

QStringList filterCleanMessages(const QStringList& messages, bool errorsOnly)
{
    QStringList out;
    for (const QString& m : messages) {
        const QString t = m.trimmed();
        if (t.isEmpty() || t == QLatin1String("__SYSTEM_IN_USE__"))
            continue;
        if (t.contains(QChar(0x951F)) || t.contains(QChar(0xF0FD)) || t.contains(QChar(0xFFFD)))
            continue;   // decoded with the wrong code page
        if (errorsOnly && !t.contains(QStringLiteral("失败")) && !t.contains(QStringLiteral("错误")))
            continue;
        out.append(t);
    }
    out.removeDuplicates();
    return out;
}

CCleanManagerWidget::CCleanManagerWidget(QWidget* parent)
    : QWidget(parent)
{
    qRegisterMetaType<CCleanScanResult>("CCleanScanResult");

    stack = new QStackedWidget(this);
    homePage = new CCleanHomeWidget(this);
    runPage = new CCleanRunWidget(this);
    flushTimer = new QTimer(this);
    flushTimer->setSingleShot(false);
    flushTimer->setInterval(200);
    stack->addWidget(homePage);
    stack->addWidget(runPage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(stack);
    stack->setCurrentWidget(homePage);

    connect(homePage, &BaseHomeWidget::sigStartScan, this, &CCleanManagerWidget::startScan);
    connect(runPage, &CCleanRunWidget::reScanClicked, this, &CCleanManagerWidget::onRescan);
    connect(runPage, &CCleanRunWidget::cleanNowClicked, this, &CCleanManagerWidget::startClean, Qt::QueuedConnection);
    connect(flushTimer, &QTimer::timeout, this, &CCleanManagerWidget::flushScanProgress);
}

CCleanManagerWidget::~CCleanManagerWidget()
{
    stopScanThread();
    if (cleanThread) {
        // A clean is never cut off half-way through a file: the worker is
        // asked to stop and the thread is waited for.
        cleanThread->requestInterruption();
        cleanThread->wait();
    }
    delete cleanDialog.data();
}

bool CCleanManagerWidget::restoreCachedResult()
{
    if (scanning) {
        // The data manager holds the scan's latest snapshot, not a result.
        stack->setCurrentWidget(runPage);
        return true;
    }
    whenCacheKnown([this](bool loaded) {
        if (!loaded)
            return;
        runPage->setScanResult(CDataManager::instance()->cleanScanResult());
        stack->setCurrentWidget(runPage);
    });
    return CDataManager::instance()->cacheSummary(QStringLiteral("cclean")).fresh;
}

void CCleanManagerWidget::whenCacheKnown(std::function<void(bool loaded)> done)
{
    // The table is read on a worker thread; the page is the context, so a
    // page destroyed meanwhile is never called back.
    const quint64 epoch = loadEpoch;
    CDataManager::instance()->loadCleanScanResultAsync(this, [this, epoch, done](bool loaded) {
        if (epoch == loadEpoch)
            done(loaded);
    });
}

void CCleanManagerWidget::setBusy(bool scanFlag, bool cleanFlag)
{
    const bool before = isBusy();
    scanning = scanFlag;
    cleanThreadRunning = cleanFlag;
    if (before != isBusy())
        emit busyChanged(isBusy());
}

// ---------------------------------------------------------------- scan

void CCleanManagerWidget::startScan()
{
    stack->setCurrentWidget(runPage);
    if (scanning)
        return;
    // Pressed twice before the cache is known: the scan the first answer
    // starts makes the second answer stale.
    whenCacheKnown([this](bool loaded) {
        stack->setCurrentWidget(runPage);
        if (loaded)
            runPage->setScanResult(CDataManager::instance()->cleanScanResult());
        else
            beginScan();
    });
}

void CCleanManagerWidget::onRescan()
{
    if (cleaning)
        return;
    ++loadEpoch;   // a restore still reading must not bring the dropped result back
    CDataManager::instance()->clearCleanScanResult();
    stack->setCurrentWidget(runPage);
    beginScan();
}

void CCleanManagerWidget::beginScan()
{
    // The summary tells whether a fresh result exists without reading the
    // table on this thread.
    if (scanning || cleaning || CDataManager::instance()->cacheSummary(QStringLiteral("cclean")).fresh)
        return;
    ++loadEpoch;
    setBusy(true, cleanThreadRunning);
    progressPending = false;
    runPage->startScanning();
    if (!flushTimer->isActive())
        flushTimer->start();

    scanThread = new QThread(this);
    scanWorker = new CCleanScanWorker;
    scanWorker->moveToThread(scanThread);
    connect(scanThread, &QThread::started, scanWorker, &CCleanScanWorker::run, Qt::QueuedConnection);
    connect(scanWorker, &CCleanScanWorker::progress, this, &CCleanManagerWidget::onScanProgress, Qt::QueuedConnection);
    connect(scanWorker, &CCleanScanWorker::finished, this, &CCleanManagerWidget::onScanCompleted, Qt::QueuedConnection);
    connect(scanWorker, &CCleanScanWorker::finished, scanThread, &QThread::quit, Qt::DirectConnection);
    connect(scanThread, &QThread::finished, this, &CCleanManagerWidget::onScanThreadFinished);
    connect(scanThread, &QThread::finished, scanWorker, &QObject::deleteLater);
    scanThread->start(QThread::InheritPriority);
}

void CCleanManagerWidget::onScanProgress(CCleanScanResult result, QString filePath)
{
    latestResult = result;
    latestPath = filePath;
    progressPending = true;
}

void CCleanManagerWidget::flushScanProgress()
{
    if (!progressPending)
        return;
    progressPending = false;
    CDataManager::instance()->setCleanScanResult(latestResult, false);
    runPage->updateScanProgress(latestResult, latestPath);
}

void CCleanManagerWidget::onScanCompleted(CCleanScanResult result)
{
    if (flushTimer->isActive())
        flushTimer->stop();
    if (progressPending)
        flushScanProgress();
    latestResult = CCleanScanResult();
    CDataManager::instance()->setCleanScanResult(result, true);
    runPage->setScanResult(result);
    emit scanFinished(result.totalBytes / kGiB);
}

void CCleanManagerWidget::onScanThreadFinished()
{
    if (scanThread) {
        scanThread->deleteLater();
        scanThread = nullptr;
    }
    scanWorker = nullptr;
    flushTimer->stop();
    progressPending = false;
    setBusy(false, cleanThreadRunning);
    CHttpManager::instance()->reportEvent(UsageEvent::scanResult(
        QStringLiteral("c_disk_slim"), CDataManager::instance()->cleanScanResult().totalBytes));
}

void CCleanManagerWidget::stopScanThread()
{
    if (!scanThread)
        return;
    // The scan looks at the request between files and returns at once; its
    // partial result is dropped by the worker.
    scanThread->requestInterruption();
    scanThread->quit();
    scanThread->wait();
}

// ---------------------------------------------------------------- clean

void CCleanManagerWidget::startClean()
{
    if (cleaning || scanning)
        return;
    cleaning = true;
    ++loadEpoch;
    runPage->setEnabled(false);
    cleanSuccess = false;
    cleanMessages.clear();
    cleanFreedBytes = 0;

    const CCleanScanResult selection = runPage->result();
    cleanThread = new QThread(this);
    auto* worker = new CCleanCleanWorker(selection);
    worker->moveToThread(cleanThread);
    connect(cleanThread, &QThread::started, worker, &CCleanCleanWorker::run, Qt::QueuedConnection);
    connect(worker, &CCleanCleanWorker::cleaned, this, &CCleanManagerWidget::onCleanResult, Qt::QueuedConnection);
    connect(worker, &CCleanCleanWorker::finished, this, &CCleanManagerWidget::onCleanWorkerFinished, Qt::QueuedConnection);
    // The thread ends as soon as the worker is done, whatever the GUI thread does.
    connect(worker, &CCleanCleanWorker::finished, cleanThread, &QThread::quit, Qt::DirectConnection);
    connect(cleanThread, &QThread::finished, worker, &QObject::deleteLater);
    connect(cleanThread, &QThread::finished, this, &CCleanManagerWidget::onCleanThreadFinished);

    cleanDialog = createJunkCleanDialog(this);
    connect(worker, &CCleanCleanWorker::finished, cleanDialog.data(),
            [d = cleanDialog.data()] { d->setProperty("cleanupFinished", QVariant(true)); }, Qt::QueuedConnection);
    connect(cleanDialog.data(), &QDialog::finished, this, &CCleanManagerWidget::onCleanDialogClosed);
    openWithDimMask(cleanDialog, this);
    JunkCleanRing::of(cleanDialog)->start();

    setBusy(scanning, true);
    cleanThread->start(QThread::InheritPriority);
}

void CCleanManagerWidget::onCleanResult(const CCleanScanResult& remaining, qint64 freedBytes)
{
    // What the clean removed is gone whatever the user answers afterwards:
    // the result, its cache and the page lose it now.
    cleanFreedBytes = freedBytes;
    CDataManager::instance()->setCleanScanResult(remaining, true);
    runPage->setScanResult(remaining);
    emit cleanFinished(freedBytes / kGiB);
}

void CCleanManagerWidget::onCleanWorkerFinished(bool success, const QStringList& messages)
{
    cleanSuccess = success;
    cleanMessages = messages;
}

void CCleanManagerWidget::onCleanThreadFinished()
{
    if (cleanThread) {
        cleanThread->deleteLater();
        cleanThread = nullptr;
    }
    setBusy(scanning, false);
}

void CCleanManagerWidget::onCleanDialogClosed()
{
    // Once per clean: the dialog may report its end twice (closed by hand
    // once the clean is done, then its own timer).
    QDialog* dialog = cleanDialog.data();
    if (!dialog)
        return;
    cleanDialog = nullptr;
    disconnect(dialog, &QDialog::finished, this, nullptr);
    dialog->deleteLater();
    // The dialog closes itself only after the worker's outcome was delivered
    // (both reach this thread in order), so the outcome is known here.
    QPointer<CCleanManagerWidget> self(this);
    if (!cleanSuccess) {
        const QStringList errors = filterCleanMessages(cleanMessages, true);
        const QString text = errors.isEmpty() ? QStringLiteral("清理执行失败，请检查管理员权限和目标磁盘后重试。")
                                              : errors.join(QLatin1Char('\n'));
        showCleanMessageBox(this, QMessageBox::Warning, text);
        if (self)
            finishClean();
        return;
    }
    const int done = showJunkCleanDoneDialog(this, cleanFreedBytes / kGiB);
    if (!self)
        return;
    // The follow-up speaks of the junk still found on drive C: and not yet
    // cleaned; with nothing left it has nothing to say.
    const qint64 left = runPage->result().totalBytes;
    if (done == QDialog::Accepted && left > 0) {
        showRemainingSpaceDialog(this, left / kGiB);
        if (!self)
            return;
    }
    finishClean();
}

void CCleanManagerWidget::finishClean()
{
    stack->setCurrentWidget(runPage);
    cleaning = false;
    runPage->setEnabled(true);
}
