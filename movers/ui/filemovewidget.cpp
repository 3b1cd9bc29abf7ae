/*
 * Runs the large-file mover from its landing page and result page: it shows cached scan results or
 * starts a scan on a worker thread, moves the checked files into a target folder, and restores
 * moved files from the history dialog. The flags m_scanning, m_restoring and m_moving are shared
 * by every entry point, so a load, a scan and a move or restore never overlap. Scan progress is
 * buffered in m_progress and flushed when the scan completes. After each move or restore, the
 * result page's categories are written back to the cache, so the next load shows the same list.
 */
#include "filemovewidget.h"

#include "kit/pathtext.h"
#include "kit/ui/messagebox.h"

#include "kit/ui/basehomewidget.h"
#include "kit/ui/cleandialogs.h"
#include "kit/ui/overlaydialog.h"
#include "movers/moverhelpers.h"
#include "movers/ui/filemoverestorewidget.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/moverdialogs.h"
#include "movers/ui/moverresultframe.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "server/httpmanager.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "store/movehistory.h"

#include <QFileInfo>
#include <QHash>
#include <QMessageBox>
#include <QSet>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// The title of every message box here, and of the permission check before a move.
const char kTitle[] = "大文件搬家";
const char kTargetFolderName[] = "大文件搬家目录";
// Moves and restores that end within this show no working dialog.
const int kWorkDialogDelayMs = 300;

// Every folder the scan walks: moved files must come from one of them.
QStringList scanRoots()
{
    // Keeps the first appearance of each non-empty root, in order: rules with roots {A, B} and {B,
    // C} give A, B, C.
    QStringList roots;
    for (const LargeFileRule& rule : buildLargeFileRules())
        for (const QString& r : rule.roots)
            if (!r.isEmpty() && !roots.contains(r))
                roots.append(r);
    return roots;
}

} // namespace

FileMoveWidget::FileMoveWidget(QWidget* parent)
    : QWidget(parent)
{
    // Registering the type by name lets progress values travel through queued, cross-thread signal
    // connections.
    qRegisterMetaType<LargeFileScanProgress>("LargeFileScanProgress");
    m_home = new FileMoveHomeWidget;
    m_run = new FileMoveRunWidget;
    m_stack = createFeatureStack(this, m_home, m_run);

    connect(m_home, &BaseHomeWidget::sigStartScan, this, &FileMoveWidget::startScan);
    connect(m_run, &FileMoveRunWidget::reScanClicked, this, &FileMoveWidget::onReScanClicked);
    connect(m_run, &FileMoveRunWidget::cleanNowClicked, this, &FileMoveWidget::onCleanNowClicked);
    connect(m_run, &FileMoveRunWidget::selectTargetPathClicked, this, &FileMoveWidget::onSelectTargetPathClicked);
    connect(m_run, &FileMoveRunWidget::historyClicked, this, &FileMoveWidget::onHistoryClicked);
    // The first lambda returns true only when no target drive was found and the cached groups hold
    // bytes. The second lambda reports whether a scan or a move is running.
    m_noRoom = new NoRoomWarning(
        this, this, QStringLiteral("未找到空间充足的非C盘目标目录，请手动选择搬家位置。"),
        [this] {
            const qint64 total = totalSize(CDataManager::instance()->fileMoveGroups());
            const QString target = pickTargetDrive(total, QString::fromUtf8(kTargetFolderName));
            if (!target.isEmpty())
                m_run->setTargetPath(target);
            return target.isEmpty() && total > 0;
        },
        [this] { return m_scanning || m_moving; });
    // The histories decide what the page may offer: read from the start.
    m_histories.refresh();
}

FileMoveWidget::~FileMoveWidget()
{
    // The scan's callbacks capture this, so the scan must be stopped before the members go away.
    stopScanThread();
}

// ---- hooks and loading -------------------------------------------------------

void FileMoveWidget::startScan()
{
    m_stack->setCurrentWidget(m_run);
    loadOrStartScan();
}

void FileMoveWidget::onReScanClicked()
{
    // With the cache cleared, loadOrStartScan's load should find no groups and start a fresh scan.
    emit reScanClicked();
    CDataManager::instance()->clearFileMoveCache();
    m_stack->setCurrentWidget(m_run);
    loadOrStartScan();
}

void FileMoveWidget::onSelectTargetPathClicked()
{
    emit selectTargetPathClicked();
}

void FileMoveWidget::loadOrStartScan()
{
    // m_restoring covers the wait for the asynchronous load, so a second click in that window
    // starts no second load.
    if (m_scanning || m_restoring || m_moving)
        return;
    m_histories.refresh();
    m_restoring = true;
    CDataManager::instance()->loadFileMoveCacheAsync(this, [this](bool loaded) {
        m_restoring = false;
        // A scan or move that began while the load was pending takes precedence, and the loaded
        // groups are dropped.
        if (m_scanning || m_moving)
            return;
        const QList<FileMoveGroup> groups = CDataManager::instance()->fileMoveGroups();
        // Only a successful, non-empty load is shown; a failed or empty load falls through to a
        // scan.
        if (loaded && !groups.isEmpty())
            showGroups(groups);
        else
            startScanThread();
    });
}

void FileMoveWidget::applyHistories(const MoveHistories& h)
{
    // The run page always gets the current error text. The dialog gets records or an error only
    // while it is still waiting for them.
    m_run->setHistoryError(m_histories.errorText());
    // The history dialog waiting for the records gets them (or the error).
    if (m_history && m_history->isReading()) {
        if (h.ok)
            m_history->setRecords(h.files);
        else
            m_history->setHistoryError(h.errorText);
    }
}

bool FileMoveWidget::showCachedResult()
{
    if (m_scanning || m_moving) {
        // The result page shows the running scan: the running totals the
        // cache holds meanwhile must not replace it as if it were a result.
        m_stack->setCurrentWidget(m_run);
        return true;
    }
    CDataManager* dm = CDataManager::instance();
    // Unlike restoreCachedResult, this loads synchronously and returns false when nothing is
    // there, leaving the page to the caller.
    if (!dm->loadFileMoveCache() || dm->fileMoveGroups().isEmpty())
        return false;
    showGroups(dm->fileMoveGroups());
    m_stack->setCurrentWidget(m_run);
    return true;
}

void FileMoveWidget::restoreCachedResult()
{
    if (m_scanning || m_moving) {
        m_stack->setCurrentWidget(m_run);
        return;
    }
    CDataManager::instance()->loadFileMoveCacheAsync(this, [this](bool loaded) {
        const QList<FileMoveGroup> groups = CDataManager::instance()->fileMoveGroups();
        // The flags are checked again after the load, because a scan or move may have started
        // meanwhile.
        if (!loaded || groups.isEmpty() || m_scanning || m_moving)
            return;
        showGroups(groups);
        m_stack->setCurrentWidget(m_run);
    });
}

void FileMoveWidget::showGroups(const QList<FileMoveGroup>& groups)
{
    m_run->setScanResult(groups);
    const QString target = pickTargetDrive(totalSize(groups), QString::fromUtf8(kTargetFolderName));
    // An empty target keeps whatever path the page already had.
    if (!target.isEmpty())
        m_run->setTargetPath(target);
}

void FileMoveWidget::stopScan()
{
    stopScanThread();
}

// ---- the scan ----------------------------------------------------------------

void FileMoveWidget::startScanThread()
{
    // Stopping first leaves at most one worker running. Clearing m_noRoom drops a warning left
    // over from the previous result.
    stopScanThread();
    m_scanning = true;
    m_noRoom->clear();
    const QList<LargeFileRule> rules = buildLargeFileRules();
    m_run->startScanning(rules);
    m_progress.clear();

    auto* worker = new FileMoveScanWorker;
    // The worker gets the same rules as the page, so its categories line up with the rows the page
    // prepared.
    worker->setRules(rules);
    m_scan.start(worker, &FileMoveScanWorker::progress,
                 std::function<void(LargeFileScanProgress)>([this](LargeFileScanProgress p) { onScanProgress(p); }),
                 [this] { onScanCompleted(); }, [this](bool current) { onScanThreadFinished(current); });
}

void FileMoveWidget::onScanProgress(LargeFileScanProgress progress)
{
    // Progress that arrives after a stop or after completion is dropped.
    if (!m_scanning)
        return;
    m_progress.post(progress);
}

void FileMoveWidget::showScanProgress(const LargeFileScanProgress& progress)
{
    if (!m_scanning)
        return;
    // The running totals, for the badge (in memory only).
    QList<FileMoveGroup> totals;
    for (const LargeFileCategoryProgress& c : progress.categories) {
        FileMoveGroup g;
        g.category = c.category;
        g.totalSize = c.totalBytes;
        totals.append(g);
    }
    CDataManager::instance()->setFileMoveRunningTotals(totals, progress.totalBytes);
    m_run->updateScanProgress(progress);
}

void FileMoveWidget::onScanCompleted()
{
    m_scanning = false;
    // The last buffered progress is shown before the result replaces it, so the final numbers are
    // seen.
    if (const std::optional<LargeFileScanProgress> last = m_progress.finish())
        m_run->updateScanProgress(*last);
    const QList<FileMoveGroup> groups = m_scan.worker<FileMoveScanWorker>()->groups();
    CDataManager::instance()->setFileMoveCache(groups, true);
    m_run->setScanResult(groups);
    const qint64 total = totalSize(groups);
    const QString target = pickTargetDrive(total, QString::fromUtf8(kTargetFolderName));
    if (!target.isEmpty())
        m_run->setTargetPath(target);
    else if (total > 0)
        m_noRoom->found();   // behind another page (the start-up pre-scan): when this one opens
}

void FileMoveWidget::onScanThreadFinished(bool current)
{
    // Only the current scan clears the flag: a superseded thread finishing late must not mark the
    // new scan as done. The report is sent either way, using whatever groups the cache holds.
    if (current)
        m_scanning = false;
    // Each file once, though two categories may list it.
    const FileMoveFigures figures = fileMoveFigures(CDataManager::instance()->fileMoveGroups());
    CHttpManager::instance()->reportEvent(
        UsageEvent::scanResult(QStringLiteral("large_file_move"), figures.totalBytes, figures.fileCount));
}

void FileMoveWidget::stopScanThread()
{
    if (!m_scan.isRunning())
        return;
    // The walk checks the request between entries: the thread ends within
    // moments.
    m_scan.stop();
    // After a stop, onScanProgress ignores any late progress, and nothing already buffered is
    // shown.
    m_scanning = false;
    m_progress.clear();
}

// ---- the move ----------------------------------------------------------------

void FileMoveWidget::showFailures(const QString& intro, const QList<LargeFileFailure>& failures)
{
    if (failures.isEmpty())
        return;
    QStringList lines;
    for (const LargeFileFailure& f : failures) {
        lines << QStringLiteral("%1（%2）").arg(shownPath(f.path), f.reason);
    }
    // While the history dialog is open, the warning appears over it rather than behind it.
    QWidget* parent = m_history ? static_cast<QWidget*>(m_history.data()) : this;
    showPlainTextMessage(parent, QMessageBox::Warning, QString::fromUtf8(kTitle),
                         intro + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));
}

void FileMoveWidget::onCleanNowClicked()
{
    if (m_moving || m_scanning)
        return;
    const QStringList paths = m_run->checkedFilePaths();
    if (paths.isEmpty() || !m_histories.allowsMoves(this, QString::fromUtf8(kTitle)))
        return;
    // The sizes as they are now; a file listed in two categories once.
    qint64 needed = 0;
    QSet<QString> counted;
    for (const QString& p : paths) {
        // The key ignores letter case and separator form, so one 2 GB file listed in two
        // categories adds 2 GB, not 4 GB. Paths that are no longer regular files add nothing.
        const QString key = normalizePath(p).toLower();
        if (counted.contains(key) || !kplat::isRegularFile(p))
            continue;
        counted.insert(key);
        needed += QFileInfo(p).size();
    }
    const QString target = m_run->targetPath();
    const qint64 free = availableBytes(target);
    // A negative free-space value is taken as unknown and does not block the move.
    if (free >= 0 && free < needed) {
        showWarning(this, QStringLiteral("空间不足"), QStringLiteral("目标磁盘剩余空间不足，无法完成当前搬家。"));
        return;
    }
    // Files moved into a system folder or a drive's root could never be
    // restored from the history.
    if (target.isEmpty() || !isRestorableMovedFile(target + QStringLiteral("/x"))) {
        showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                             QStringLiteral("不能搬家到该位置：%1\n请选择其他磁盘上的普通文件夹。").arg(shownPath(target)));
        return;
    }
    if (!kplat::isDirectory(target) && !kplat::makeDirsUnder(target)) {
        showPlainTextMessage(this, QMessageBox::Warning, QString::fromUtf8(kTitle),
                             QStringLiteral("无法创建搬家目标文件夹：%1").arg(shownPath(target)));
        return;
    }
    // Only the dialog's result 1 goes on to the move.
    if (runFileMoveDialog(this) != 1)
        return;

    const QStringList roots = scanRoots();
    // The job writes the outcome through its own copy of this shared pointer, so the result can be
    // read here once runMoverWorkDialog returns. The work total is at least 1, even when every
    // file is empty.
    auto outcome = std::make_shared<LargeFileMoveOutcome>();
    m_moving = true;
    runMoverWorkDialog(
        this, QStringLiteral("正在搬家中，请稍后"), qMax<qint64>(needed, 1),
        [paths, target, roots, outcome](const MoveProgressCallback& progress) {
            *outcome = moveLargeFiles(paths, target, roots, progress);
            return !outcome->movedPaths.isEmpty();
        },
        false, kWorkDialogDelayMs);
    m_moving = false;

    const bool moved = !outcome->movedPaths.isEmpty();
    if (moved) {
        // Only paths that really moved leave the page. The page's reduced categories then become
        // the cache.
        m_run->removeMovedFiles(outcome->movedPaths);
        CDataManager::instance()->setFileMoveCache(m_run->groups(), true);
        showFileMoveDoneDialog(this, outcome->movedBytes);
    }
    // Emitted after every attempted move, whether or not anything moved.
    emit cleanNowClicked();
    showFailures(QStringLiteral("以下文件未能搬家："), outcome->failures);
}

// ---- the history -------------------------------------------------------------

FileMoveRestoreWidget* FileMoveWidget::historyDialog() const
{
    return m_history.data();
}

void FileMoveWidget::onHistoryClicked()
{
    // On the heap: the window, and the dialog with it, may go while it runs.
    auto* dialog = new FileMoveRestoreWidget(this);
    // Kept so that applyHistories and showFailures can reach the open dialog.
    m_history = dialog;
    fillHistoryDialog(dialog);
    if (QWidget* top = window())
        dialog->move(top->geometry().center() - dialog->rect().center());
    // With the dialog as the context object, this connection ends when the dialog is destroyed.
    connect(dialog, &FileMoveRestoreWidget::restoreClicked, dialog,
            [this, dialog](QList<qint64> ids) { restoreFileMoveRecords(dialog, ids); });
    execOverlayDialog(dialog, this);
}

void FileMoveWidget::fillHistoryDialog(FileMoveRestoreWidget* dialog)
{
    // Read off the GUI thread; the dialog offers nothing until it is there.
    dialog->setReading();
    // The records reach the dialog later, through applyHistories, while the dialog reports it is
    // reading.
    m_histories.refresh();
}

void FileMoveWidget::restoreFileMoveRecords(FileMoveRestoreWidget* historyDialog, const QList<qint64>& ids)
{
    // The dialog may be destroyed while the work dialog runs; the guarded pointer turns null
    // instead of dangling.
    const QPointer<FileMoveRestoreWidget> dialog(historyDialog);
    if (m_moving || ids.isEmpty())
        return;
    CDataManager* dm = CDataManager::instance();
    // Every open record the dialog shows, however old: each moved file stays
    // restorable. The restore itself finds each record again by its id.
    QHash<qint64, FileMoveRecord> records;
    qint64 bytes = 0;
    // Every held record goes into the map, but only the requested ids add to the work total: ids
    // {3, 5} at 1 GB and 2 GB give 3 GB.
    for (const FileMoveRecord& r : qAsConst(m_histories.held().files)) {
        records.insert(r.id, r);
        if (ids.contains(r.id))
            bytes += r.sizeBytes;
    }

    auto outcome = std::make_shared<LargeFileRestoreOutcome>();
    QWidget* host = dialog ? static_cast<QWidget*>(dialog.data()) : this;
    m_moving = true;
    runMoverWorkDialog(
        host, QStringLiteral("正在还原中，请稍后"), qMax<qint64>(bytes, 1),
        [ids, records, outcome](const MoveProgressCallback& progress) {
            *outcome = restoreLargeFiles(ids, records, progress);
            return !outcome->restored.isEmpty();
        },
        false, kWorkDialogDelayMs);
    m_moving = false;

    // A running scan will list the restored files itself, so the cache is only patched when no
    // scan is running.
    if (!outcome->restored.isEmpty() && !m_scanning) {
        // A running scan lists what it finds itself.
        QList<FileMoveGroup> groups = m_run->groups();
        for (const LargeFileRestoreOutcome::Restored& r : outcome->restored) {
            const FileMoveRecord record = records.value(r.id);
            // A restored file returns with its recorded size. Outcomes without a path, or without
            // a recorded source, are skipped.
            if (!r.path.isEmpty() && !record.sourcePath.isEmpty())
                groups = insertRestoredFile(groups, r.path, record.sizeBytes);
        }
        dm->setFileMoveCache(groups, true);
        // The page shows the groups as the cache now holds them.
        m_run->setScanResult(dm->fileMoveGroups());
    }
    if (dialog)
        fillHistoryDialog(dialog);
    else
        m_histories.refresh();
    showFailures(QStringLiteral("以下文件未能还原："), outcome->failures);
}
