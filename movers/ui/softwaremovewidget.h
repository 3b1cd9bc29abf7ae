#pragma once
// Row 5 of the main window, the program mover: a landing page and a result
// page in a stack. The page runs the listing on a scan thread (its progress
// shown at most every 200 ms), keeps the "software_move" cache (a cached list
// is shown without the programs uninstalled since), adds the
// moved programs from the move history to every list it shows, and runs a
// move or a restore behind the modal working dialog.
//
// The main window's hooks: preScan (the start-up queue), showCachedResult
// (the row is selected) and isBusy (the quit waits while it is true).

#include "kit/ui/basehomewidget.h"
#include "movers/softwaremoveitem.h"
#include "store/moverecords.h"
#include "movers/ui/moverscanthread.h"
#include "movers/ui/noroomwarning.h"
#include "movers/ui/pagehistories.h"

#include <QList>
#include <QObject>
#include <QWidget>

#include <atomic>

class QStackedWidget;
class QThread;
class QTimer;
class SoftwareMoveRunWidget;

// Runs the listing on the scan thread; a requested interruption of that
// thread ends it early.
class SoftwareMoveScanWorker : public QObject {
    Q_OBJECT
public:
    explicit SoftwareMoveScanWorker(QObject* parent = nullptr);
    ~SoftwareMoveScanWorker() override;
    QList<SoftwareMoveItem> items() const { return m_items; }

public slots:
    void run();

signals:
    void progress(SoftwareMoveScanProgress progress);
    void finished();

private:
    QList<SoftwareMoveItem> m_items;
};

class SoftwareMoveHomeWidget : public BaseHomeWidget {
    Q_OBJECT
public:
    explicit SoftwareMoveHomeWidget(QWidget* parent = nullptr);
};

class SoftwareMoveWidget : public QWidget {
    Q_OBJECT
public:
    explicit SoftwareMoveWidget(QWidget* parent = nullptr);
    ~SoftwareMoveWidget() override;

    // Loads a fresh cached list or starts a scan, without switching pages.
    void preScan();
    // Shows a fresh cached list on the result page; false (nothing changed)
    // without one.
    bool showCachedResult();
    void stopScan();
    // True while a move or restore runs: the program must not quit then.
    bool isBusy() const { return m_busy.load(); }

    // For tests and the gallery.
    SoftwareMoveRunWidget* runPage() const { return m_runPage; }
    SoftwareMoveHomeWidget* homePage() const { return m_homePage; }
    // A scan runs, or the cache read that may spare it is under way.
    bool isScanning() const { return m_scanning || m_loading; }
    // The cache read of a pre-scan or scan start is under way.
    bool isLoading() const { return m_loading; }
    // The histories have been read at least once (with or without success).
    bool isHistoryKnown() const { return m_histories.isKnown(); }
    bool showsResultPage() const;

signals:
    void reScanClicked();
    void selectTargetPathClicked();

public slots:
    void startScan();

private slots:
    void onReScanClicked();
    void onSelectTargetPathClicked();
    void onMoveItemClicked(int row);
    void onScanProgress(SoftwareMoveScanProgress progress);
    void onScanCompleted();
    void onScanThreadFinished();
    void showScanProgress(const SoftwareMoveScanProgress& progress);

private:
    void loadOrStartScan();
    void startScanThread();
    // The open program records, read off the GUI thread; while they cannot
    // be read no move or restore is offered.
    void applyHistories(const MoveHistories& histories);
    void stopScanThread();
    QList<SoftwareMoveItem> mergeMoveHistory(const QList<SoftwareMoveItem>& items) const;
    void showItems(const QList<SoftwareMoveItem>& items);
    void updateCachedItem(const SoftwareMoveItem& item);
    void applyDefaultTarget(const QList<SoftwareMoveItem>& items, bool warnWhenNone);
    void moveItem(const SoftwareMoveItem& item);
    void restoreItem(const SoftwareMoveItem& item);
    void warn(const QString& title, const QString& text);

    QStackedWidget* m_stack = nullptr;
    SoftwareMoveHomeWidget* m_homePage = nullptr;
    SoftwareMoveRunWidget* m_runPage = nullptr;
    QThread* m_scanThread = nullptr;
    SoftwareMoveScanWorker* m_scanWorker = nullptr;
    bool m_scanning = false;
    bool m_loading = false;
    quint64 m_loadGeneration = 0;
    ScanProgressThrottle<SoftwareMoveScanProgress> m_progress{
        this, 200, [this](const SoftwareMoveScanProgress& p) { showScanProgress(p); }};
    std::atomic_bool m_busy{false};
    NoRoomWarning* m_noRoom = nullptr;
    PageHistories m_histories{this, [this](const MoveHistories& h) { applyHistories(h); }};
};
