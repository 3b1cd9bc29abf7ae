#pragma once
// The duplicate finder page (navigation row 6 "重复文件"): landing page and
// result page in a stack. Shows a fresh cached result or runs the scan on a
// thread of its own, keeps the result in the data manager's "refile" cache,
// and deletes the selected copies behind the progress dialog.
//
// What the main window relies on: construction with a parent (or none),
// preScan() from the start-up queue, showCachedResult() on entering the row,
// and the badge read from CDataManager::cacheSummary("refile"). The cache is
// read on a worker thread (the data manager's asynchronous load): both hooks
// return at once and the page fills when the read is done; a scan, rescan or
// clean started meanwhile wins over the late answer. The scan thread is
// stopped (by interruption, never terminated) when the page goes.

#include "dupes/refiledelete.h"
#include "dupes/refilegroup.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QThread;
class ReFileHomeWidget;
class ReFileRunWidget;
class ReFileScanWorker;

class ReFileWidget : public QWidget {
    Q_OBJECT
public:
    explicit ReFileWidget(QWidget* parent = nullptr);
    ~ReFileWidget() override;

    // Main-window hooks. showCachedResult answers at once whether a fresh
    // result is known (held, or by a summary row already read; false while
    // that row is still being read) without waiting for clean.db; the result
    // itself reaches the run page a moment later.
    void preScan();
    bool showCachedResult();
    void stopScan();

    ReFileHomeWidget* homePage() const { return m_home; }
    ReFileRunWidget* runPage() const { return m_run; }
    QStackedWidget* stack() const { return m_stack; }
    bool isScanning() const { return m_scanning; }
    // A delete of the page (all selected, or one row) still runs, also after
    // its progress dialog was closed. The quit path waits for it, and no
    // second delete starts over the same groups meanwhile.
    bool isCleaning() const;

signals:
    void reScanClicked();
    void cleanNowClicked();

public slots:
    void startScan();
    void onReScanClicked();
    void onCleanNowClicked();
    void onScanProgress(QString path);
    void onPartialScanResult(QList<ReFileGroup> groups);
    void onScanCompleted();
    void onScanThreadFinished();

private:
    void loadOrStartScan();
    void beginScan();
    void stopScanThread();
    // Runs done(loaded) once the "refile" cache is known, unless the page
    // changed the result or started a scan meanwhile.
    void whenCacheKnown(std::function<void(bool loaded)> done);
    // Shows what a batch clean did: prunes the deleted files from the page
    // and the cache, then the done dialog (when asked) and the failures.
    void applyCleanOutcome(const ReFileDeleteOutcome& outcome, bool showDone);

    QStackedWidget* m_stack = nullptr;
    ReFileHomeWidget* m_home = nullptr;
    ReFileRunWidget* m_run = nullptr;
    QThread* m_thread = nullptr;
    ReFileScanWorker* m_worker = nullptr;
    bool m_scanning = false;
    QSet<QString> m_deletedDuringScan;
    // Moves on whenever the page starts a scan or changes the result: a
    // cache load asked for before then is stale when it answers.
    quint64 m_loadEpoch = 0;
};
