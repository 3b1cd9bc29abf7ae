/*
 * Drives the program mover, with a stack that holds the landing page and the result page. Starting
 * from the landing page or refreshing leads to loadOrStartScan, which reads the cached list
 * asynchronously and starts the scan thread only when that read brings back no list. The worker's
 * snapshots pass through a throttle to the data manager's cache and the result page, and its
 * finish stores the final list as the fresh cache. Every shown list passes through
 * mergeMoveHistory, so moved programs from the history rows stay listed. A move or restore runs
 * inside the progress dialog with m_busy set; afterwards the held history copy, the cache and the
 * rows are brought in line.
 */
#include "softwaremovewidget.h"

#include "kit/ui/cleandialogs.h"
#include "kit/ui/homepageconfigs.h"
#include "movers/moverhelpers.h"
#include "movers/softwaremove.h"
#include "movers/ui/softwaremovedialogs.h"
#include "movers/ui/softwaremoverunwidget.h"
#include "server/httpmanager.h"
#include "server/usageevent.h"
#include "store/cachetables.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// Passed to pickTargetDrive as the folder for the default target, both by applyDefaultTarget and
// by the no-room check.
const char kTargetFolderName[] = "软件搬家文件夹";

// A scan asked to stop ends at its next file; this long the page waits for it.
constexpr int kStopWaitMs = 200;

// Shared through a shared_ptr by the GUI side and the work lambda, so it lives as long as either
// holds it. The lambda fills it, and the GUI reads it after runMoveWithProgressDialog returns.
struct WorkOutcome {
    bool recorded = false;   // a failed move left a history row
    QString error;
    QString newPath;
    QString warning;
};

// Turns the path into one comparable form: after normalizePath, every '/' becomes '\'. Callers
// then compare case-insensitively, so history paths and item paths match whichever separators each
// was stored with.
QString nativeText(const QString& path)
{
    return QString(normalizePath(path)).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

} // namespace

SoftwareMoveScanWorker::SoftwareMoveScanWorker(QObject* parent)
    : QObject(parent)
{
    // The progress signal crosses threads through a queued connection, and that connection can
    // carry only a registered type.
    qRegisterMetaType<SoftwareMoveScanProgress>("SoftwareMoveScanProgress");
}

SoftwareMoveScanWorker::~SoftwareMoveScanWorker() = default;

void SoftwareMoveScanWorker::run()
{
    // The callback runs on the scan thread; each emitted snapshot reaches the page through the
    // queued connection made in startScanThread.
    m_items = CDataManager::instance()->listMovableSoftware(
        [this](const SoftwareMoveScanProgress& snapshot) { emit progress(snapshot); });
    // The page reads the result after this thread has ended: the worker
    // lives on the page's thread from here, so that it is deleted there, after
    // the page has taken its result, never under it.
    moveToThread(QCoreApplication::instance()->thread());
    // Emitted on the scan thread. The direct connection calls quit at once, and the queued one
    // lets onScanCompleted read m_items before the posted deleteLater removes the worker.
    emit finished();
}

SoftwareMoveHomeWidget::SoftwareMoveHomeWidget(QWidget* parent)
    : BaseHomeWidget(softwareMoveHomeConfig(), parent)
{
}

SoftwareMoveWidget::SoftwareMoveWidget(QWidget* parent)
    : QWidget(parent)
{
    m_stack = new QStackedWidget(this);
    m_homePage = new SoftwareMoveHomeWidget(this);
    m_runPage = new SoftwareMoveRunWidget(this);
    m_stack->addWidget(m_homePage);
    m_stack->addWidget(m_runPage);
    m_stack->setCurrentWidget(m_homePage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);
    // The landing page's start switches to the result page first; preScan takes the same load path
    // without switching.
    connect(m_homePage, &BaseHomeWidget::sigStartScan, this, &SoftwareMoveWidget::startScan);
    connect(m_runPage, &SoftwareMoveRunWidget::reScanClicked, this, &SoftwareMoveWidget::onReScanClicked);
    connect(m_runPage, &SoftwareMoveRunWidget::selectTargetPathClicked, this, &SoftwareMoveWidget::onSelectTargetPathClicked);
    connect(m_runPage, &SoftwareMoveRunWidget::moveItemClicked, this, &SoftwareMoveWidget::onMoveItemClicked);
    // Said to a user who looks at the list, never from the start-up
    // pre-scan behind another page or this page's landing page: then when
    // the list is shown.
    m_noRoom = new NoRoomWarning(
        this, m_runPage, QStringLiteral("未找到空间充足的非C盘目标目录，请手动选择搬家位置。"),
        [this] {
            // Recomputed from the cache when the warning is due. A drive with room sets the target
            // and suppresses the warning, which is wanted only when no drive fits and there is
            // something to move.
            const qint64 total = totalSize(CDataManager::instance()->softwareMoveItems());
            const QString target = pickTargetDrive(total, QString::fromUtf8(kTargetFolderName));
            if (!target.isEmpty())
                m_runPage->setTargetPath(target);
            return target.isEmpty() && total > 0;
        },
        [this] { return m_scanning || m_loading || m_busy.load(); });
    // The histories decide what the page may offer: read from the start.
    m_histories.refresh();
}

SoftwareMoveWidget::~SoftwareMoveWidget()
{
    // Leaves no scan signal able to reach a destroyed page. A thread still running after the short
    // wait is detached and deletes itself when it ends.
    stopScanThread();
}

bool SoftwareMoveWidget::showsResultPage() const
{
    return m_stack->currentWidget() == m_runPage;
}

void SoftwareMoveWidget::preScan()
{
    loadOrStartScan();
}

void SoftwareMoveWidget::stopScan()
{
    stopScanThread();
}

bool SoftwareMoveWidget::showCachedResult()
{
    // Read off the GUI thread, without the programs uninstalled since; the
    // page shows the result when it is there.
    CDataManager* dm = CDataManager::instance();
    m_histories.refresh();
    // Unlike loadOrStartScan, this read carries no generation, so stopScanThread does not cancel
    // it; only a running scan keeps its list off the page.
    dm->dropUninstalledSoftwareAsync(this, [this](bool loaded) {
        if (!loaded || m_scanning)
            return;
        const QList<SoftwareMoveItem> items = CDataManager::instance()->softwareMoveItems();
        showItems(items);
        // With warnWhenNone false, selecting the row never raises the no-room warning from here.
        applyDefaultTarget(items, false);
        m_stack->setCurrentWidget(m_runPage);
    });
    // Answers at once, before the callback runs: it tells only whether the cached summary is
    // fresh.
    return dm->cacheSummary(QStringLiteral("software_move")).fresh;
}

void SoftwareMoveWidget::startScan()
{
    m_stack->setCurrentWidget(m_runPage);
    loadOrStartScan();
}

void SoftwareMoveWidget::onReScanClicked()
{
    // Outside listeners hear of the refresh before the cache is cleared.
    emit reScanClicked();
    // Cleared first, so the cache read in loadOrStartScan does not bring the old list back in
    // place of a scan.
    CDataManager::instance()->clearSoftwareMoveCache();
    m_stack->setCurrentWidget(m_runPage);
    loadOrStartScan();
}

void SoftwareMoveWidget::onSelectTargetPathClicked()
{
    emit selectTargetPathClicked();
}

void SoftwareMoveWidget::loadOrStartScan()
{
    // A second call while a scan or cache read is under way does nothing, so a pre-scan and a
    // later row selection share one run.
    if (m_scanning || m_loading)
        return;
    m_histories.refresh();
    m_loading = true;
    // Each read takes a new generation, and stopScanThread bumps it too. A callback from read 3
    // that arrives after a stop raised the counter to 4 returns without touching m_loading.
    const quint64 generation = ++m_loadGeneration;
    CDataManager::instance()->dropUninstalledSoftwareAsync(this, [this, generation](bool loaded) {
        if (generation != m_loadGeneration)
            return;   // stopped meanwhile
        m_loading = false;
        if (m_scanning)
            return;
        if (loaded) {
            const QList<SoftwareMoveItem> items = CDataManager::instance()->softwareMoveItems();
            showItems(items);
            applyDefaultTarget(items, true);
            return;
        }
        // Nothing usable was cached: the real listing starts.
        startScanThread();
    });
}

void SoftwareMoveWidget::applyHistories(const MoveHistories& h)
{
    m_runPage->setHistoryError(m_histories.errorText());
    // The moved programs join the list as the records say.
    if (!m_busy.load() && !m_scanning && !m_loading && (!h.programs.isEmpty() || !m_runPage->items().isEmpty()))
        showItems(CDataManager::instance()->softwareMoveItems());
}

void SoftwareMoveWidget::startScanThread()
{
    // Keeps one scan thread at a time and cancels any pending cache read.
    stopScanThread();
    m_scanning = true;
    m_noRoom->clear();
    m_runPage->startScanning();
    // Drops a snapshot still pending from an earlier scan.
    m_progress.clear();
    m_scanThread = new QThread(this);
    // Created without a parent, because moveToThread refuses an object that has one.
    m_scanWorker = new SoftwareMoveScanWorker(nullptr);
    m_scanWorker->moveToThread(m_scanThread);
    // Queued, so run executes on the scan thread once its event loop starts.
    connect(m_scanThread, &QThread::started, m_scanWorker, &SoftwareMoveScanWorker::run, Qt::QueuedConnection);
    connect(m_scanWorker, &SoftwareMoveScanWorker::progress, this, &SoftwareMoveWidget::onScanProgress,
            Qt::QueuedConnection);
    connect(m_scanWorker, &SoftwareMoveScanWorker::finished, this, &SoftwareMoveWidget::onScanCompleted,
            Qt::QueuedConnection);
    // Direct, because finished is emitted on the scan thread; quit can be called from any thread
    // and ends that thread's loop once run returns.
    connect(m_scanWorker, &SoftwareMoveScanWorker::finished, m_scanThread, &QThread::quit, Qt::DirectConnection);
    connect(m_scanThread, &QThread::finished, this, &SoftwareMoveWidget::onScanThreadFinished);
    // The worker has moved to the GUI thread by then, so its deletion is posted after the queued
    // completion that reads its items.
    connect(m_scanThread, &QThread::finished, m_scanWorker, &QObject::deleteLater);
    m_scanThread->start(QThread::InheritPriority);
}

void SoftwareMoveWidget::stopScanThread()
{
    // A cache read under way no longer starts anything.
    m_loading = false;
    // Makes any cache read still pending return without acting.
    ++m_loadGeneration;
    if (!m_scanThread)
        return;
    // The members are cleared before waiting, so a completion or progress delivered meanwhile
    // fails its sender check and is ignored.
    QThread* thread = m_scanThread;
    SoftwareMoveScanWorker* worker = m_scanWorker;
    m_scanThread = nullptr;
    m_scanWorker = nullptr;
    m_scanning = false;
    m_progress.clear();
    if (thread->isRunning()) {
        // The listing checks for this request; quit ends the event loop after run returns.
        thread->requestInterruption();
        thread->quit();
        if (!thread->wait(kStopWaitMs)) {
            // The listing stops at its next file; its thread is never
            // terminated. It ends on its own and takes itself away, and
            // nothing it still sends reaches this page.
            disconnect(worker, nullptr, this, nullptr);
            disconnect(thread, nullptr, this, nullptr);
            // Unparented, so destroying the page does not destroy a QThread that is still running.
            thread->setParent(nullptr);
            connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            return;
        }
    }
    // Finished in time. An end that was already queued is ignored by onScanThreadFinished, because
    // m_scanThread no longer names this thread.
    disconnect(thread, nullptr, this, nullptr);
    thread->deleteLater();
}

void SoftwareMoveWidget::onScanProgress(SoftwareMoveScanProgress progress)
{
    // Drops snapshots that a stopped worker queued before it was disconnected.
    if (!m_scanning || sender() != m_scanWorker)
        return;
    m_progress.post(progress);
}

void SoftwareMoveWidget::showScanProgress(const SoftwareMoveScanProgress& progress)
{
    if (!m_scanning)
        return;
    // The latest snapshot stands as the fresh result in memory, so that the
    // row shows it when selected before the scan ends.
    CDataManager::instance()->setSoftwareMoveCache(progress.items, false);
    SoftwareMoveScanProgress shown = progress;
    // The history rows are merged only for display; the cache keeps the raw listing.
    shown.items = mergeMoveHistory(shown.items);
    m_runPage->updateScanProgress(shown);
}

void SoftwareMoveWidget::onScanCompleted()
{
    if (!m_scanWorker || sender() != m_scanWorker)
        return;
    m_scanning = false;
    // Shows the last throttled snapshot while the run page is still scanning, since it ignores
    // snapshots once setItems runs.
    if (const std::optional<SoftwareMoveScanProgress> last = m_progress.finish())
        m_runPage->updateScanProgress(*last);
    const QList<SoftwareMoveItem> items = m_scanWorker->items();
    // The finished list is stored as fresh, so a later cache read can spare a new scan.
    CDataManager::instance()->setSoftwareMoveCache(items, true);
    showItems(items);
    applyDefaultTarget(items, true);
}

void SoftwareMoveWidget::onScanThreadFinished()
{
    // The end of a thread that was stopped may still be on its way after a
    // new scan has started: it must not touch the new thread.
    if (sender() != m_scanThread)
        return;
    if (m_scanThread) {
        m_scanThread->deleteLater();
        m_scanThread = nullptr;
    }
    m_scanWorker = nullptr;
    m_scanning = false;
    // Reports the total size and the item count of the cached list.
    const QList<SoftwareMoveItem>& items = CDataManager::instance()->softwareMoveItems();
    CHttpManager::instance()->reportEvent(
        UsageEvent::scanResult(QStringLiteral("software_move"), totalSize(items), items.size()));
}

void SoftwareMoveWidget::applyDefaultTarget(const QList<SoftwareMoveItem>& items, bool warnWhenNone)
{
    // The whole list's total decides the drive. Total 0 with no drive found raises no warning, as
    // nothing needs moving.
    const qint64 total = totalSize(items);
    const QString target = pickTargetDrive(total, QString::fromUtf8(kTargetFolderName));
    if (!target.isEmpty()) {
        m_runPage->setTargetPath(target);
        m_noRoom->clear();
        return;
    }
    if (total > 0 && warnWhenNone)
        m_noRoom->found();
}

void SoftwareMoveWidget::showItems(const QList<SoftwareMoveItem>& items)
{
    m_runPage->setItems(mergeMoveHistory(items));
}

// Each history record whose name and target path (case-insensitive, normalized) match no listed
// item is appended as an item built from the record. For example, a record targeting D:/Moved/Foo
// is not duplicated when the scan already lists Foo there. The result is then sorted by
// softwareItemDisplayOrder.
QList<SoftwareMoveItem> SoftwareMoveWidget::mergeMoveHistory(const QList<SoftwareMoveItem>& items) const
{
    QList<SoftwareMoveItem> result = items;
    for (const SoftwareMoveRecord& record : m_histories.held().programs) {
        const QString target = normalizePath(record.targetPath);
        const bool present = std::any_of(result.begin(), result.end(), [&](const SoftwareMoveItem& e) {
            return e.name.compare(record.name, Qt::CaseInsensitive) == 0
                && normalizePath(e.path).compare(target, Qt::CaseInsensitive) == 0;
        });
        if (!present)
            result.append(softwareItemFromRecord(record));
    }
    std::sort(result.begin(), result.end(), softwareItemDisplayOrder);
    return result;
}

void SoftwareMoveWidget::updateCachedItem(const SoftwareMoveItem& item)
{
    CDataManager* dm = CDataManager::instance();
    QList<SoftwareMoveItem> list = dm->softwareMoveItems();
    bool replaced = false;
    for (SoftwareMoveItem& e : list) {
        // An item with a registry root matches by root and subkey; otherwise it matches by an
        // exact name and path. Only the first match is replaced, and an unmatched item is
        // appended, as happens for a restored program that came only from history.
        const bool sameEntry = !e.registryRootPath.isEmpty() && e.registryRootPath == item.registryRootPath
                            && e.registrySubKey == item.registrySubKey;
        const bool sameNameAndPlace = !e.name.isEmpty() && e.name == item.name && e.path == item.path;
        if (sameEntry || sameNameAndPlace) {
            e = item;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        list.append(item);
    dm->setSoftwareMoveCache(list, true);
    showItems(list);
}

void SoftwareMoveWidget::onMoveItemClicked(int row)
{
    const SoftwareMoveItem item = m_runPage->itemAt(row);
    // itemAt returns a nameless item for a row outside the list. allowsMoves is consulted last,
    // only for a real row while idle.
    if (item.name.isEmpty() || m_busy.load() || !m_histories.allowsMoves(this, QStringLiteral("软件搬家")))
        return;
    if (item.moved)
        restoreItem(item);
    else
        moveItem(item);
}

void SoftwareMoveWidget::moveItem(const SoftwareMoveItem& item)
{
    const QString target = m_runPage->targetPath();
    const qint64 free = availableBytes(target);
    // A negative figure means the free space is unknown and skips the check. With 5 GB free, a 6
    // GB item is refused.
    if (free >= 0 && item.size > free) {
        warn(QStringLiteral("空间不足"), QStringLiteral("目标磁盘剩余空间不足，无法完成当前搬家。"));
        return;
    }
    // The work owns what it writes, and records the move itself.
    auto outcome = std::make_shared<WorkOutcome>();
    // Read by isBusy while the dialog runs, so the program does not quit during the work.
    m_busy = true;
    const bool ok = runMoveWithProgressDialog(this, item.size, false, [item, target, outcome] {
        const bool moved = CDataManager::instance()->moveSoftware(item, target, &outcome->error, &outcome->newPath,
                                                                  &outcome->warning);
        // A move that could not be confirmed may have left the program at
        // the target, with its history row: the list follows the history
        // then too. Read here, off the GUI thread.
        if (!moved) {
            const QList<SoftwareMoveRecord> records = CDataManager::instance()->softwareMoveRecords();
            const QString source = nativeText(item.path);
            // A failed move counts as recorded when a history row's source path equals the item's
            // path.
            outcome->recorded = std::any_of(records.begin(), records.end(), [&](const SoftwareMoveRecord& r) {
                return nativeText(r.sourcePath).compare(source, Qt::CaseInsensitive) == 0;
            });
        }
        return moved;
    });
    m_busy = false;
    CDataManager* dm = CDataManager::instance();
    if (ok) {
        // The history row the move wrote, held at once; the read below
        // confirms it.
        SoftwareMoveRecord r;
        r.name = item.name;
        r.sourcePath = nativeText(item.path);
        r.targetPath = nativeText(outcome->newPath);
        r.iconPath = item.icon;
        r.sizeBytes = item.size;
        r.registryRootPath = item.registryRootPath;
        r.registrySubKey = item.registrySubKey;
        r.isWindowsInstaller = item.isWindowsInstaller;
        r.moveDate = QDateTime::currentDateTime();
        // Held at once so that rows shown before the history read completes already list the
        // program as moved.
        m_histories.held().programs.prepend(r);
    }
    m_histories.refresh();
    if (ok || outcome->recorded) {
        // The item leaves the cached list, and mergeMoveHistory adds it back from the history as a
        // moved row.
        const QList<SoftwareMoveItem> list = softwareItemsWithout(dm->softwareMoveItems(), {item});
        dm->setSoftwareMoveCache(list, true);
        showItems(list);
    }
    if (ok)
        showFinishDialog(this, item.size, false);
    else
        warn(QStringLiteral("软件搬家"), outcome->error.isEmpty() ? QStringLiteral("软件搬家失败") : outcome->error);
    // A warning can accompany success or failure and is shown after the main message.
    if (!outcome->warning.isEmpty())
        warn(QStringLiteral("软件搬家"), outcome->warning);
}

void SoftwareMoveWidget::restoreItem(const SoftwareMoveItem& item)
{
    auto outcome = std::make_shared<WorkOutcome>();
    m_busy = true;
    const bool ok = runMoveWithProgressDialog(this, item.size, true, [item, outcome] {
        return CDataManager::instance()->restoreSoftware(item, &outcome->error, &outcome->warning);
    });
    m_busy = false;
    if (ok) {
        // Its record is closed: the page's copy follows at once.
        const QString moved = nativeText(item.path);
        QList<SoftwareMoveRecord>& records = m_histories.held().programs;
        records.erase(std::remove_if(records.begin(), records.end(),
                                     [&](const SoftwareMoveRecord& r) {
                                         return nativeText(r.targetPath).compare(moved, Qt::CaseInsensitive) == 0;
                                     }),
                      records.end());
    }
    m_histories.refresh();
    if (ok) {
        // Back at its original path and no longer moved, then replaced in the cache by
        // updateCachedItem.
        SoftwareMoveItem back = item;
        back.path = item.originalPath;
        back.originalPath.clear();
        back.moved = false;
        updateCachedItem(back);
        showFinishDialog(this, item.size, true);
    } else {
        warn(QStringLiteral("软件还原"), outcome->error.isEmpty() ? QStringLiteral("软件还原失败") : outcome->error);
    }
    if (!outcome->warning.isEmpty())
        warn(QStringLiteral("软件还原"), outcome->warning);
}

void SoftwareMoveWidget::warn(const QString& title, const QString& text)
{
    // Every failure and warning in this page is shown with the plain-text warning box.
    showPlainTextMessage(this, QMessageBox::Warning, title, text);
}
