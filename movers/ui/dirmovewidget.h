#pragma once
// The folder mover's page ("目录迁移", navigation row 4): the landing page and
// the result page in a stack. Sizes the five standard folders on a scan
// thread (shown at most every 200 ms), keeps the result in the data manager's
// "dir_move" cache, proposes a target on another drive, and moves or restores
// folders through DirMoveEngine behind the working dialog, which cannot be
// closed while a move runs. The engine records every move itself.
//
// What the main window relies on: construction with a parent (or none);
// preScan() from the start-up queue (no page switch); restoreCachedResult()
// on entering the row (showCachedResult() is the same, reading clean.db on
// the GUI thread and answering at once); isMoving() for the quit path, which
// waits while a move or restore runs; the badge from the "dir_move" cache.

#include "movers/dirmoveengine.h"
#include "movers/dirmoverecords.h"
#include "movers/ui/moverdialogs.h"
#include "movers/ui/moverscanthread.h"
#include "movers/ui/pagehistories.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>

class DirMoveHomeWidget;
class DirMoveRunWidget;
class QStackedWidget;
class QThread;
class QTimer;

class DirMoveWidget : public QWidget {
    Q_OBJECT
public:
    explicit DirMoveWidget(QWidget* parent = nullptr);
    ~DirMoveWidget() override;

    // Main-window hooks.
    void preScan();
    bool showCachedResult();
    void restoreCachedResult();
    void stopScan();

    // A fresh cached result is shown, else a scan starts (nothing while one
    // runs). While a move runs this waits until it has ended.
    void loadOrStartScan();
    // Stops a running scan (by interruption; it ends within moments).
    void stopScanThread();

    bool isScanning() const { return m_scanning; }
    // A cache read of loadOrStartScan or restoreCachedResult is under way.
    bool isRestoring() const { return m_restoring; }
    // A move or restore runs (its dialog is open).
    bool isMoving() const { return m_moving; }
    // The histories have been read at least once (with or without success).
    bool isHistoryKnown() const { return m_histories.isKnown(); }

    DirMoveEngine* engine() const { return m_engine.get(); }
    QStackedWidget* stack() const { return m_stack; }
    DirMoveHomeWidget* homePage() const { return m_home; }
    DirMoveRunWidget* runPage() const { return m_run; }

signals:
    void reScanClicked();
    void cleanNowClicked();
    void selectTargetPathClicked();

public slots:
    void startScan();
    void onReScanClicked();
    void onCleanNowClicked();
    void onSelectTargetPathClicked();
    void onMoveItemClicked(QString itemKey);
    void onScanProgress(DirMoveScanProgress progress);
    void showScanProgress(const DirMoveScanProgress& progress);

private:
    void startScanThread();
    void showCachedList(bool warnWithoutTarget);
    void applyDefaultTarget(const QList<DirMoveEntry>& entries, bool warnWithoutTarget);
    void onScanCompleted();
    void onScanThreadFinished(bool current);
    // Runs a move or restore behind the working dialog; the page's loads
    // wait until it has ended.
    bool runTask(qint64 totalBytes, bool restoring, const DirMoveTask& task);
    bool hasRoomFor(qint64 bytes);

    QStackedWidget* m_stack = nullptr;
    DirMoveHomeWidget* m_home = nullptr;
    DirMoveRunWidget* m_run = nullptr;
    MoverScanThread m_scan{this};
    bool m_scanning = false;
    bool m_restoring = false;
    bool m_moving = false;
    bool m_loadAfterTask = false;
    // The open records as last read off the GUI thread, or why they could
    // not be read (then no move or restore is offered).
    void applyHistories(const MoveHistories& histories);
    PageHistories m_histories{this, [this](const MoveHistories& h) { applyHistories(h); }};
    bool m_rescanAfterTask = false;
    ScanProgressThrottle<DirMoveScanProgress> m_progress{this, 200, [this](const DirMoveScanProgress& p) { showScanProgress(p); }};
    // Shared with a running task, which may outlive the page.
    std::shared_ptr<DirMoveEngine> m_engine;
};
