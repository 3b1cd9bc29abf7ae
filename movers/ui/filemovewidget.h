#pragma once
// The large-file mover's page ("大文件搬家", navigation row 3): the landing page
// and the result page in a stack. Runs the large-file scan on a thread of its
// own (shown at most every 200 ms), keeps the result in the data manager's
// "file_move" cache, proposes a target folder on another drive, moves the
// checked files after a short animation (on a task thread, behind a working
// dialog when it takes longer than a moment) with a history row for each,
// and restores files from the history dialog.
//
// What the main window relies on: construction with a parent (or none);
// loadOrStartScan() from the start-up queue (no page switch);
// restoreCachedResult() on entering the row (showCachedResult() is the same,
// reading clean.db on the GUI thread and answering at once); isMoving() for
// the quit path, which waits while files are moved or restored; the badge
// from the "file_move" cache.

#include "movers/filemover.h"
#include "movers/largefilescan.h"
#include "movers/ui/moverscanthread.h"
#include "movers/ui/noroomwarning.h"
#include "movers/ui/pagehistories.h"
#include "store/moverecords.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class FileMoveHomeWidget;
class FileMoveRestoreWidget;
class FileMoveRunWidget;
class QStackedWidget;
class QThread;
class QTimer;

class FileMoveWidget : public QWidget {
    Q_OBJECT
public:
    explicit FileMoveWidget(QWidget* parent = nullptr);
    ~FileMoveWidget() override;

    // Main-window hooks.
    void loadOrStartScan();
    bool showCachedResult();
    void restoreCachedResult();
    void stopScan();
    void stopScanThread();

    bool isScanning() const { return m_scanning; }
    bool isRestoring() const { return m_restoring; }
    // The histories have been read at least once (with or without success).
    bool isHistoryKnown() const { return m_histories.isKnown(); }
    // Files are being moved or restored.
    bool isMoving() const { return m_moving; }

    QStackedWidget* stack() const { return m_stack; }
    FileMoveHomeWidget* homePage() const { return m_home; }
    FileMoveRunWidget* runPage() const { return m_run; }
    // The history dialog while it is open (null otherwise).
    FileMoveRestoreWidget* historyDialog() const;

    // Restores the records of the ids (the history dialog's request), puts
    // the files back into the result and the cache, and fills the dialog
    // again with what is left.
    void restoreFileMoveRecords(FileMoveRestoreWidget* dialog, const QList<qint64>& ids);

signals:
    void reScanClicked();
    void cleanNowClicked();
    void selectTargetPathClicked();

public slots:
    void startScan();
    void onReScanClicked();
    void onCleanNowClicked();
    void onSelectTargetPathClicked();
    void onHistoryClicked();
    void onScanProgress(LargeFileScanProgress progress);
    void showScanProgress(const LargeFileScanProgress& progress);

private:
    void startScanThread();
    void showGroups(const QList<FileMoveGroup>& groups);
    void onScanCompleted();
    void onScanThreadFinished(bool current);
    void showFailures(const QString& intro, const QList<LargeFileFailure>& failures);
    // The histories are read off the GUI thread; while they cannot be read
    // no move or restore is offered.
    void applyHistories(const MoveHistories& histories);
    void fillHistoryDialog(FileMoveRestoreWidget* dialog);

    QStackedWidget* m_stack = nullptr;
    FileMoveHomeWidget* m_home = nullptr;
    FileMoveRunWidget* m_run = nullptr;
    MoverScanThread m_scan{this};
    bool m_scanning = false;
    bool m_restoring = false;
    bool m_moving = false;
    NoRoomWarning* m_noRoom = nullptr;
    ScanProgressThrottle<LargeFileScanProgress> m_progress{this, 200, [this](const LargeFileScanProgress& p) { showScanProgress(p); }};
    QPointer<FileMoveRestoreWidget> m_history;
    PageHistories m_histories{this, [this](const MoveHistories& h) { applyHistories(h); }};
};
