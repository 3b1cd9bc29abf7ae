#pragma once
// The duplicate finder page (navigation row 6 "重复文件"): landing page and
// result page in a stack. Shows a fresh cached result or runs the scan on a
// thread of its own, keeps the result in the data manager's "refile" cache,
// and deletes the selected copies behind the progress dialog.
//
// What the main window relies on: construction with a parent (or none),
// preScan() from the start-up queue, showCachedResult() on entering the row,
// and the badge read from CDataManager::loadReFileCache / reFileGroups. The
// scan thread is stopped (by interruption, never terminated) when the page
// goes.

#include "dupes/refiledelete.h"
#include "dupes/refilegroup.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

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

    // Main-window hooks.
    void preScan();
    bool showCachedResult();
    void stopScan();

    ReFileHomeWidget* homePage() const { return m_home; }
    ReFileRunWidget* runPage() const { return m_run; }
    QStackedWidget* stack() const { return m_stack; }
    bool isScanning() const { return m_scanning; }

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
    void stopScanThread();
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
};
