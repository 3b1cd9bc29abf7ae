#include "refilewidget.h"

#include "kit/ui/cleandialogs.h"
#include "dupes/refilescan.h"
#include "dupes/refilescanworker.h"
#include "dupes/ui/refilehomewidget.h"
#include "dupes/ui/refilerunwidget.h"
#include "kit/pathtext.h"
#include "server/httpmanager.h"
#include "store/datamanager.h"

#include <QDir>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QThread>

#include <memory>

namespace {

const char kTitle[] = "重复文件";
const char kCleaningText[] = "重复文件正在清理中，请稍后";

QString cleanPath(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

} // namespace

ReFileWidget::ReFileWidget(QWidget* parent)
    : QWidget(parent)
{
    m_home = new ReFileHomeWidget;
    m_run = new ReFileRunWidget;
    m_stack = createFeatureStack(this, m_home, m_run);

    connect(m_home, &ReFileHomeWidget::sigStartScan, this, &ReFileWidget::startScan);
    connect(m_run, &ReFileRunWidget::reScanClicked, this, &ReFileWidget::onReScanClicked);
    connect(m_run, &ReFileRunWidget::cleanNowClicked, this, &ReFileWidget::onCleanNowClicked);
    // A file deleted from its row leaves the cache as well, so the badge and
    // a later visit never offer it again.
    connect(m_run, &ReFileRunWidget::singleFileDeleted, this, [this](const QString& path) {
        ++m_loadEpoch;
        if (m_scanning)
            m_deletedDuringScan.insert(path);
        else
            CDataManager::instance()->setReFileCache(m_run->groups(), true);
    });
}

ReFileWidget::~ReFileWidget()
{
    stopScanThread();
}

void ReFileWidget::preScan()
{
    loadOrStartScan();
}

bool ReFileWidget::showCachedResult()
{
    CDataManager* dm = CDataManager::instance();
    const bool fresh = dm->cacheSummary(QStringLiteral("refile")).fresh;
    if (m_scanning) {
        // What the running scan found so far is held in memory: shown as a
        // result, which the scan's final one replaces.
        if (fresh) {
            m_run->setGroups(dm->reFileGroups());
            m_stack->setCurrentWidget(m_run);
        }
        return fresh;
    }
    whenCacheKnown([this](bool loaded) {
        if (!loaded)
            return;
        m_run->setGroups(CDataManager::instance()->reFileGroups());
        m_stack->setCurrentWidget(m_run);
    });
    return fresh;
}

void ReFileWidget::whenCacheKnown(std::function<void(bool loaded)> done)
{
    // The page is the context: a page destroyed while the read runs is
    // never called back.
    const quint64 epoch = m_loadEpoch;
    CDataManager::instance()->loadReFileCacheAsync(this, [this, epoch, done](bool loaded) {
        if (epoch == m_loadEpoch)
            done(loaded);
    });
}

void ReFileWidget::stopScan()
{
    stopScanThread();
}

void ReFileWidget::startScan()
{
    m_stack->setCurrentWidget(m_run);
    loadOrStartScan();
}

void ReFileWidget::onReScanClicked()
{
    emit reScanClicked();
    CDataManager::instance()->clearReFileCache();
    m_stack->setCurrentWidget(m_run);
    // The cache is gone: no need to ask for it.
    beginScan();
}

void ReFileWidget::loadOrStartScan()
{
    if (m_scanning)
        return;
    // Asked twice before the cache is known (the pre-scan and the start
    // button), the scan the first answer starts makes the second one stale.
    whenCacheKnown([this](bool loaded) {
        if (loaded)
            m_run->setGroups(CDataManager::instance()->reFileGroups());
        else
            beginScan();
    });
}

void ReFileWidget::beginScan()
{
    if (m_scanning)
        return;
    stopScanThread();
    ++m_loadEpoch;
    m_scanning = true;
    m_deletedDuringScan.clear();
    m_run->resetForScan();
    m_thread = new QThread(this);
    m_worker = new ReFileScanWorker;
    m_worker->setRoots(defaultScanRoots());
    m_worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, m_worker, &ReFileScanWorker::run);
    connect(m_worker, &ReFileScanWorker::progress, this, &ReFileWidget::onScanProgress, Qt::QueuedConnection);
    connect(m_worker, &ReFileScanWorker::progressGroups, this, &ReFileWidget::onPartialScanResult,
            Qt::QueuedConnection);
    connect(m_worker, &ReFileScanWorker::finished, this, &ReFileWidget::onScanCompleted, Qt::QueuedConnection);
    connect(m_worker, &ReFileScanWorker::finished, m_thread, &QThread::quit);
    connect(m_thread, &QThread::finished, this, &ReFileWidget::onScanThreadFinished);
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::InheritPriority);
}

void ReFileWidget::onScanProgress(QString path)
{
    if (m_scanning)
        m_run->setScanPath(path);
}

void ReFileWidget::onPartialScanResult(QList<ReFileGroup> groups)
{
    if (!m_scanning || sender() != m_worker)
        return;
    if (!m_deletedDuringScan.isEmpty())
        groups = pruneReFileGroups(groups, m_deletedDuringScan);
    CDataManager::instance()->setReFileCache(groups, false);
    m_run->setPartialGroups(groups);
}

void ReFileWidget::onScanCompleted()
{
    if (!m_worker || sender() != m_worker)
        return;
    m_scanning = false;
    // Copies deleted from the partial result while the scan went on may have
    // been read before they went.
    const QList<ReFileGroup> groups = pruneReFileGroups(m_worker->result(), m_deletedDuringScan);
    m_deletedDuringScan.clear();
    CDataManager::instance()->setReFileCache(groups, true);
    m_run->setGroups(groups);
}

void ReFileWidget::onScanThreadFinished()
{
    QObject* thread = sender();
    if (thread != m_thread) {
        // A scan that was stopped: its thread is already scheduled for
        // deletion, and its partial result is not reported.
        return;
    }
    m_thread->deleteLater();
    m_thread = nullptr;
    m_worker = nullptr;
    m_scanning = false;

    qint64 bytes = 0;
    qint64 files = 0;
    for (const ReFileGroup& g : CDataManager::instance()->reFileGroups()) {
        bytes += g.reclaimableBytes;
        files += g.files.size();
    }
    CHttpManager::instance()->reportEvent(UsageEvent::scanResult(QStringLiteral("duplicate_file"), bytes, files));
}

void ReFileWidget::stopScanThread()
{
    if (m_thread) {
        if (m_thread->isRunning()) {
            // The scan checks the request between files and between blocks
            // of a file, so it ends within moments; it is never terminated.
            m_thread->requestInterruption();
            m_thread->quit();
            m_thread->wait();
        }
        m_thread->deleteLater();
    }
    m_thread = nullptr;
    m_worker = nullptr;
    m_scanning = false;
}

bool ReFileWidget::isCleaning() const
{
    return cleanTaskRunningWithin(this);
}

void ReFileWidget::onCleanNowClicked()
{
    if (isCleaning()) {
        showPlainTextMessage(this, QMessageBox::Information, QString::fromUtf8(kTitle),
                             QString::fromUtf8(kCleaningText));
        return;
    }
    if (!askYesNo(this, QString::fromUtf8(kTitle), QStringLiteral("是否确定要清理重复文件")))
        return;
    const QStringList paths = m_run->selectedFilePaths();
    if (paths.isEmpty())
        return;
    QSet<QString> chosen;
    for (const QString& p : paths)
        chosen.insert(cleanPath(p));
    const QList<ReFileGroup> groups = m_run->groups();
    qint64 selectedBytes = 0;
    for (const ReFileGroup& g : groups)
        for (const ReFileEntry& f : g.files)
            if (chosen.contains(cleanPath(f.absoluteFilePath)))
                selectedBytes += f.size;

    // The task owns its outcome: the user may close the dialog while it runs.
    auto outcome = std::make_shared<ReFileDeleteOutcome>();
    QPointer<ReFileWidget> self(this);
    CleanRunOptions options;
    options.finishedAfterClose = [self, outcome](bool) {
        if (self)
            self->applyCleanOutcome(*outcome, false);
    };
    bool ended = false;
    runCleanWithProgressDialog(this, QString::fromUtf8(kCleaningText), qMax<qint64>(selectedBytes, 1),
                               [groups, paths, outcome](const CleanProgressReporter& report) {
                                   return deleteDuplicateFiles(groups, paths, outcome.get(), report);
                               },
                               options, &ended);
    if (ended)
        applyCleanOutcome(*outcome, true);
}

void ReFileWidget::applyCleanOutcome(const ReFileDeleteOutcome& outcome, bool showDone)
{
    const QSet<QString> gone = outcome.deleted + outcome.vanished;
    if (!gone.isEmpty()) {
        ++m_loadEpoch;   // a cache read still under way knows nothing of this
        if (m_scanning) {
            // The page shows what the running scan found so far; its final
            // result, which may have read these files already, is pruned.
            m_deletedDuringScan += gone;
            if (!m_run->isScanning())
                m_run->removeFiles(gone);
        } else {
            m_run->removeFiles(gone);
            CDataManager::instance()->setReFileCache(m_run->groups(), true);
        }
    }
    if (!outcome.deleted.isEmpty()) {
        if (showDone)
            showCleanDoneDialog(this, outcome.freedBytes);
        emit cleanNowClicked();
    }
    if (!outcome.failures.isEmpty()) {
        QStringList lines;
        for (const ReFileDeleteFailure& f : outcome.failures) {
            const QString path = shownPath(f.path);
            lines << (f.reason.isEmpty() ? path : QStringLiteral("%1（%2）").arg(path, f.reason));
        }
        showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                             QStringLiteral("以下文件清理失败：\n") + lines.join(QLatin1Char('\n')));
    }
}
