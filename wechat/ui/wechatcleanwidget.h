#pragma once
// The WeChat cleaner's page ("微信专清", navigation row 2): its landing page and
// the result view in a stack, the data scan on a thread of its own (progress
// passed on at most every 200 ms), the result kept by the data manager and in
// clean.db, and the clean of the selected files.

#include "kit/ui/basehomewidget.h"
#include "wechat/wechatcleanscanresult.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;
class QThread;
class QTimer;
class WeChatCleanResultWidget;
class WeChatScanWorker;

class WeChatCleanWidget : public QWidget {
    Q_OBJECT
public:
    explicit WeChatCleanWidget(QWidget* parent = nullptr);
    ~WeChatCleanWidget() override;

    // The main window's hooks, both returning at once: clean.db is read on a
    // worker. preScan: a fresh cached result is enough, otherwise the scan
    // starts (the landing page stays). restoreCachedResult (on entering the
    // row): a fresh cached result, when there is one, is shown in the view.
    void preScan();
    void restoreCachedResult();
    // The same as restoreCachedResult, reading clean.db on this thread;
    // answers whether there was a fresh result.
    bool showCachedResult();
    // Stops a running scan; immediate does not wait for its thread.
    void stopScan(bool immediate);

    bool isScanning() const { return m_scanning; }
    // A cache restore of preScan or the scan button is under way.
    bool isRestoring() const { return m_restoring; }
    // True while a clean's deletions run (also after the user closed its
    // progress dialog).
    bool isCleaning() const { return m_cleaning; }
    QStackedWidget* stack() const { return m_stack; }
    BaseHomeWidget* homePage() const { return m_home; }
    WeChatCleanResultWidget* resultView() const { return m_view; }

public slots:
    void onStartScan();
    void onReScan();
    void onClean();
    void onScanProgress(WeChatCleanScanProgress progress);
    void onScanCompleted(WeChatCleanScanResult result);
    void onScanThreadFinished();
    void flushScanProgress();

private:
    void buildUi();
    void startScanThread();
    // The cached result if fresh, else a scan; showView brings up the view.
    void restoreOrScan(bool showView);
    void showResultView(const WeChatCleanScanResult& result);
    void stopScanThread(bool immediate);
    // After a clean's task ended: the deleted files leave the shown result,
    // the data manager and clean.db; failures are reported, a full success
    // shows the space freed (unless the user closed the progress first).
    void finishClean(bool ok, const QStringList& messages, const QStringList& deletedPaths, qint64 bytes,
                     bool dialogOpen);

    QStackedWidget* m_stack = nullptr;
    BaseHomeWidget* m_home = nullptr;
    WeChatCleanResultWidget* m_view = nullptr;
    QPointer<QThread> m_thread;
    QPointer<WeChatScanWorker> m_worker;
    QList<QMetaObject::Connection> m_workerConnections;
    QTimer* m_flushTimer = nullptr;
    WeChatCleanScanProgress m_pending;
    bool m_pendingSet = false;
    bool m_scanning = false;
    bool m_cleaning = false;
    bool m_restoring = false;
    bool m_showViewWhenRestored = false;
};
