/*
 * Runs the folder mover: it stacks the landing and result pages, owns a shared DirMoveEngine whose
 * page hooks read the result page's entries and mark its rows moved, and drives the size scan, the
 * listing cache, the move histories and the moves themselves. A load first tries the cached
 * listing in CDataManager and scans on a worker thread only when none is found; the scan's
 * snapshots are posted through m_progress, and its final entries are cached and handed to both the
 * page and the engine. Moves and restores run in a modal dialog through runTask. The flags
 * m_scanning, m_moving and m_restoring keep this work apart; a scan or load that arrives during a
 * task is held in m_rescanAfterTask or m_loadAfterTask and run once the task ends.
 */
#include "dirmovewidget.h"

#include "kit/ui/messagebox.h"

#include "kit/ui/basehomewidget.h"
#include "kit/ui/cleandialogs.h"
#include "movers/moverhelpers.h"
#include "movers/ui/dirmoverunwidget.h"
#include "server/httpmanager.h"
#include "store/cachetables.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

namespace {

const char kTitle[] = "目录迁移";
const char kTargetFolderName[] = "目录迁移文件夹";

// One title for every warning about lack of room, both from the default target pick and from the
// check before a move.
void warnNoSpace(QWidget* parent, const QString& text)
{
    showWarning(parent, QStringLiteral("空间不足"), text);
}

} // namespace

DirMoveWidget::DirMoveWidget(QWidget* parent)
    : QWidget(parent)
    // A QObject of the GUI thread, handed back there for deletion by whoever
    // drops it last (a task may still hold it).
    , m_engine(new DirMoveEngine, [](DirMoveEngine* e) { e->deleteLater(); })
{
    // Registered so DirMoveScanProgress can travel in the worker's queued progress signal.
    qRegisterMetaType<DirMoveScanProgress>("DirMoveScanProgress");
    m_home = new DirMoveHomeWidget;
    m_run = new DirMoveRunWidget;
    m_stack = createFeatureStack(this, m_home, m_run);

    DirMoveEngine::PageHooks hooks;
    // The hooks keep only a guarded pointer: once the page is gone they return an empty list and
    // do nothing, since the engine may outlive it.
    QPointer<DirMoveRunWidget> run(m_run);
    hooks.entries = [run] { return run ? run->entries() : QList<DirMoveEntry>(); };
    hooks.setItemMoved = [run](const QString& key, bool moved) {
        if (run)
            run->setItemMoved(key, moved);
    };
    m_engine->setPageHooks(hooks);

    connect(m_home, &BaseHomeWidget::sigStartScan, this, &DirMoveWidget::startScan);
    connect(m_run, &DirMoveRunWidget::reScanClicked, this, &DirMoveWidget::onReScanClicked);
    connect(m_run, &DirMoveRunWidget::cleanNowClicked, this, &DirMoveWidget::onCleanNowClicked);
    connect(m_run, &DirMoveRunWidget::selectTargetPathClicked, this, &DirMoveWidget::onSelectTargetPathClicked);
    connect(m_run, &DirMoveRunWidget::moveItemClicked, this, &DirMoveWidget::onMoveItemClicked);
    // The histories decide what the page may offer: read from the start.
    m_histories.refresh();
}

// The scan is stopped and the hooks cleared first, because a task may still hold the engine after
// this widget is gone.
DirMoveWidget::~DirMoveWidget()
{
    stopScanThread();
    m_engine->setPageHooks(DirMoveEngine::PageHooks());
}

// ---- hooks and loading -------------------------------------------------------

void DirMoveWidget::preScan()
{
    loadOrStartScan();
}

// Loads the cache synchronously; false when no cached listing exists, with the page left as it
// was.
bool DirMoveWidget::showCachedResult()
{
    if (m_scanning || m_moving) {
        // The result page shows the running scan (or the folders being
        // moved): a snapshot from the cache must not replace it.
        m_stack->setCurrentWidget(m_run);
        return true;
    }
    if (!CDataManager::instance()->loadDirMoveCache())
        return false;
    showCachedList(false);
    m_stack->setCurrentWidget(m_run);
    return true;
}

// The flags are checked again in the callback, since a scan or a task may have started while the
// cache was loading.
void DirMoveWidget::restoreCachedResult()
{
    if (m_scanning || m_moving) {
        m_stack->setCurrentWidget(m_run);
        return;
    }
    CDataManager::instance()->loadDirMoveCacheAsync(this, [this](bool loaded) {
        if (!loaded || m_scanning || m_moving)
            return;
        showCachedList(false);
        m_stack->setCurrentWidget(m_run);
    });
}

void DirMoveWidget::stopScan()
{
    stopScanThread();
}

void DirMoveWidget::startScan()
{
    m_stack->setCurrentWidget(m_run);
    loadOrStartScan();
}

// The cache is cleared first, so the load that follows finds nothing and starts a new scan.
void DirMoveWidget::onReScanClicked()
{
    emit reScanClicked();
    CDataManager::instance()->clearDirMoveCache();
    m_stack->setCurrentWidget(m_run);
    loadOrStartScan();
}

void DirMoveWidget::onSelectTargetPathClicked()
{
    emit selectTargetPathClicked();
}

// m_restoring stops a second load from starting while one is pending; a running scan already owns
// the page.
void DirMoveWidget::loadOrStartScan()
{
    if (m_scanning || m_restoring)
        return;
    if (m_moving) {
        // The move's engine state must not be rebuilt under it.
        m_loadAfterTask = true;
        return;
    }
    m_histories.refresh();
    m_restoring = true;
    CDataManager::instance()->loadDirMoveCacheAsync(this, [this](bool loaded) {
        m_restoring = false;
        if (m_moving) {
            m_loadAfterTask = true;
            return;
        }
        if (m_scanning)
            return;
        // The lack-of-room warning is shown only when the widget is visible, so a load done in the
        // background never raises a dialog.
        if (loaded)
            showCachedList(isVisible());
        else
            startScanThread();
    });
}

// setEntries rebuilds every row as unmoved, so the engine's moved targets are applied after it;
// reversing the order would lose the moved marks.
void DirMoveWidget::showCachedList(bool warnWithoutTarget)
{
    const QList<DirMoveEntry> list = CDataManager::instance()->dirMoveItems();
    m_run->setEntries(list);
    applyDefaultTarget(list, warnWithoutTarget);
    m_engine->setSourcePaths(list);
    const QHash<QString, QString> moved = m_engine->movedTargets();
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        m_run->setItemMoved(it.key(), true);
}

// An empty target means no drive has room; the page keeps its earlier target, and with nothing to
// move (0 bytes) no warning is shown.
void DirMoveWidget::applyDefaultTarget(const QList<DirMoveEntry>& entries, bool warnWithoutTarget)
{
    const qint64 total = totalSize(entries);
    const QString target = pickTargetDrive(total, QString::fromUtf8(kTargetFolderName));
    if (!target.isEmpty())
        m_run->setTargetPath(target);
    else if (warnWithoutTarget && total > 0)
        warnNoSpace(this, QStringLiteral("未找到空间充足的目标目录，请手动选择迁移位置。"));
}

// ---- the scan ----------------------------------------------------------------

void DirMoveWidget::startScanThread()
{
    // The fresh entries feed both the page's empty rows and the worker, so snapshot row i matches
    // tree row i. Pending snapshots of an earlier scan are dropped.
    stopScanThread();
    m_scanning = true;
    const QList<DirMoveEntry> entries = buildDirMoveEntries();
    m_run->startScanning(entries);
    m_progress.clear();

    auto* worker = new DirMoveScanWorker;
    worker->setEntries(entries);
    m_scan.start(worker, &DirMoveScanWorker::progress,
                 std::function<void(DirMoveScanProgress)>([this](DirMoveScanProgress p) { onScanProgress(p); }),
                 [this] { onScanCompleted(); }, [this](bool current) { onScanThreadFinished(current); });
}

void DirMoveWidget::onScanProgress(DirMoveScanProgress progress)
{
    if (!m_scanning)
        return;
    m_progress.post(progress);
}

// The partial listing is cached with false here; onScanCompleted writes the full one with true.
void DirMoveWidget::showScanProgress(const DirMoveScanProgress& progress)
{
    if (!m_scanning)
        return;
    CDataManager::instance()->setDirMoveCache(progress.items, false);
    m_run->updateScanProgress(progress);
}

// finish returns the last snapshot still pending, if any; it is shown before the final entries
// replace the rows.
void DirMoveWidget::onScanCompleted()
{
    if (m_moving) {
        // Sizes measured while folders moved are stale, and the move's state
        // must not be rebuilt under it: the scan runs again afterwards.
        m_scanning = false;
        m_progress.clear();
        m_rescanAfterTask = true;
        return;
    }
    m_scanning = false;
    if (const std::optional<DirMoveScanProgress> last = m_progress.finish())
        m_run->updateScanProgress(*last);
    const QList<DirMoveEntry> list = m_scan.worker<DirMoveScanWorker>()->entries();
    CDataManager::instance()->setDirMoveCache(list, true);
    m_run->setEntries(list);
    applyDefaultTarget(list, false);
    m_engine->setSourcePaths(list);
    // The moved state known so far stays on the rows until the history is
    // read again.
    const QHash<QString, QString> moved = m_engine->movedTargets();
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        m_run->setItemMoved(it.key(), true);
    m_histories.refresh();
}

// ---- the histories -------------------------------------------------------------

void DirMoveWidget::applyHistories(const MoveHistories& h)
{
    if (m_moving) {
        // The running task keeps the move state; read again after it.
        m_loadAfterTask = true;
        return;
    }
    m_run->setHistoryError(m_histories.errorText());
    if (h.ok)
        m_engine->applyDirMoveHistory(h.folders);
}

// m_scanning is cleared only for the current thread. The usage event reports whatever the cache
// holds, a partial listing too when the scan was stopped.
void DirMoveWidget::onScanThreadFinished(bool current)
{
    if (current)
        m_scanning = false;
    const QList<DirMoveEntry> list = CDataManager::instance()->dirMoveItems();
    CHttpManager::instance()->reportEvent(
        UsageEvent::scanResult(QStringLiteral("dir_migrate"), totalSize(list), list.size()));
}

void DirMoveWidget::stopScanThread()
{
    if (!m_scan.isRunning())
        return;
    // The size walk checks the request between entries, so the thread ends
    // within moments.
    m_scan.stop();
    m_scanning = false;
    m_progress.clear();
}

// ---- moves and restores ------------------------------------------------------

bool DirMoveWidget::hasRoomFor(qint64 bytes)
{
    const qint64 free = availableBytes(m_run->targetPath());
    if (free >= 0 && bytes > free) {
        warnNoSpace(this, QStringLiteral("目标磁盘剩余空间不足，无法完成当前迁移。"));
        return false;
    }
    return true;
}

// The total passed to the dialog is at least 1, so a move of empty folders (0 bytes) still gives
// it a non-zero total.
bool DirMoveWidget::runTask(qint64 totalBytes, bool restoring, const DirMoveTask& task)
{
    m_moving = true;
    const bool ok = runDirMoveDialog(this, qMax<qint64>(totalBytes, 1), restoring, task);
    // What the task's engine calls queued for the page is applied before the
    // outcome is shown.
    QCoreApplication::sendPostedEvents(m_engine.get(), QEvent::MetaCall);
    m_moving = false;
    // A pending rescan takes precedence over a pending load and clears both. The single-shot timer
    // runs it after the current handler returns, and the flags are checked again then.
    if (m_rescanAfterTask) {
        m_rescanAfterTask = false;
        m_loadAfterTask = false;
        QTimer::singleShot(0, this, [this] {
            if (!m_scanning && !m_moving)
                startScanThread();
        });
    } else if (m_loadAfterTask) {
        m_loadAfterTask = false;
        QTimer::singleShot(0, this, &DirMoveWidget::loadOrStartScan);
    } else {
        // The records (restore sizes) follow what the task wrote.
        m_histories.refresh();
    }
    return ok;
}

// The error text lives in a shared pointer because the task is copied into the dialog and writes
// it there.
void DirMoveWidget::onMoveItemClicked(QString itemKey)
{
    if (m_moving || m_scanning || !m_histories.allowsMoves(this, QString::fromUtf8(kTitle)))
        return;
    const DirMoveEntry entry = m_engine->findDirMoveEntry(itemKey);
    qint64 size = m_run->sizeForKey(itemKey);
    std::shared_ptr<DirMoveEngine> engine = m_engine;
    auto error = std::make_shared<QString>();

    if (m_engine->isMoved(itemKey)) {
        // A folder scanned while moved measured nothing: what comes back is
        // what the move took away.
        if (size <= 0) {
            // Only the history record with the same key and the same normalised target supplies
            // the size; with no match the restore goes ahead with the size it has.
            const QString target = m_engine->movedTarget(itemKey);
            for (const DirMoveRecord& r : qAsConst(m_histories.held().folders))
                if (r.itemKey == itemKey && normalizePath(r.targetPath) == target) {
                    size = r.sizeBytes;
                    break;
                }
        }
        const bool ok = runTask(size, true, [engine, itemKey, error](const MoveProgressCallback& progress) {
            return engine->restoreDirEntry(itemKey, error.get(), progress);
        });
        if (!ok) {
            showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                                 QStringLiteral("“%1”还原失败：%2").arg(entry.title, *error));
            return;
        }
        showDirMoveDoneDialog(this, size, true);
        // A folder moved more than once comes back one move per restore, so it can still be marked
        // moved after a restore succeeds.
        if (m_engine->isMoved(itemKey))
            showPlainTextMessage(this, QMessageBox::Information, QString::fromUtf8(kTitle),
                                 QStringLiteral("“%1”还有一次更早的迁移未还原，可再次点击“还原”。").arg(entry.title));
        return;
    }

    // An empty key means findDirMoveEntry found no entry for the clicked row.
    if (entry.key.isEmpty() || !hasRoomFor(entry.size))
        return;
    const QString target = m_run->targetPath();
    const bool ok = runTask(entry.size, false, [engine, entry, target, error](const MoveProgressCallback& progress) {
        return engine->moveDirEntry(entry, target, error.get(), progress);
    });
    if (!ok) {
        showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                             QStringLiteral("“%1”迁移失败：%2").arg(entry.title, *error));
        return;
    }
    showDirMoveDoneDialog(this, size, false);
}

// Each selected folder is moved on its own: a failure is recorded and the rest still go. The task
// succeeds when at least one folder moved. Example: 3 folders chosen and 1 fails gives a done
// dialog with the bytes of the other 2, then a warning naming the failed one.
void DirMoveWidget::onCleanNowClicked()
{
    if (m_moving || m_scanning || !m_histories.allowsMoves(this, QString::fromUtf8(kTitle)))
        return;
    const QList<DirMoveEntry> list = m_run->selectedEntries();
    if (list.isEmpty())
        return;
    if (!hasRoomFor(totalSize(list)))
        return;

    struct Outcome {
        int movedFolders = 0;   // an empty folder moves too, with 0 bytes
        qint64 movedBytes = 0;
        QStringList failures;
    };
    auto outcome = std::make_shared<Outcome>();
    std::shared_ptr<DirMoveEngine> engine = m_engine;
    const QString target = m_run->targetPath();
    runTask(totalSize(list), false, [engine, list, target, outcome](const MoveProgressCallback& progress) {
        for (const DirMoveEntry& entry : list) {
            QString error;
            if (engine->moveDirEntry(entry, target, &error, progress)) {
                ++outcome->movedFolders;
                outcome->movedBytes += entry.size;
            } else {
                outcome->failures << QStringLiteral("%1：%2").arg(entry.title, error);
            }
        }
        return outcome->movedFolders > 0;
    });
    // Bytes are those of the folders that moved, and the signal is emitted only when at least one
    // did.
    if (outcome->movedFolders > 0) {
        showDirMoveDoneDialog(this, outcome->movedBytes, false);
        emit cleanNowClicked();
    }
    if (!outcome->failures.isEmpty())
        showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                             QStringLiteral("以下目录迁移失败：\n") + outcome->failures.join(QLatin1Char('\n')));
}
