#pragma once
// The page of the navigation row "C盘瘦身": the landing page and the run page
// in a stack, the junk scan on a worker thread with its progress forwarded at
// most every 200 ms, and the clean of the user's selection on another worker
// thread behind the progress ring, followed by the completion and
// remaining-space dialogs or a failure message. After each scan it reports
// the usage event "c_disk_slim" / "scan_result" with the junk found through
// the server client.
//
// A clean cannot be interrupted: isCleanRunning() is true from the moment it
// starts until its thread has ended, and busyChanged tells when that (or a
// scan) starts and ends. Whoever closes the program waits for a running clean
// (busyChanged(false)); a running scan is stopped by destroying the page.
// The page never blocks the GUI thread on a worker, and its destructor stops a
// scan and waits for a clean without terminating any thread.

#include "junkclean/ccleanscanresult.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class CCleanHomeWidget;
class CCleanRunWidget;
class CCleanScanWorker;
class QDialog;
class QStackedWidget;
class QThread;
class QTimer;

class CCleanManagerWidget : public QWidget {
    Q_OBJECT
public:
    explicit CCleanManagerWidget(QWidget* parent = nullptr);
    ~CCleanManagerWidget() override;

    // Shows a fresh cached junk result on the run page (made current). The
    // result is read from clean.db on a worker thread, so the page fills a
    // moment later; the answer says at once whether a fresh result is known
    // (held in memory, or by a summary row already read; false while that
    // row is still being read), never waiting for clean.db. With
    // none, nothing changes. A scan started meanwhile wins over the late
    // result.
    bool restoreCachedResult();

    bool isScanRunning() const { return scanning; }
    bool isCleanRunning() const { return cleanThreadRunning; }
    bool isBusy() const { return scanning || cleanThreadRunning; }

    CCleanHomeWidget* landingPage() const { return homePage; }
    CCleanRunWidget* runPageWidget() const { return runPage; }
    QStackedWidget* pageStack() const { return stack; }

signals:
    // Once per completed scan: the result's size in gigabytes.
    void scanFinished(double totalSize);
    // Once per clean, when its result has been stored: the bytes it freed on
    // the system drive in gigabytes (the completion dialog's figure).
    void cleanFinished(double cleanedSize);
    // A scan or a clean thread started (true) or the last one ended (false).
    void busyChanged(bool busy);

public slots:
    void startScan();
    void startClean();
    void onScanProgress(CCleanScanResult result, QString filePath);
    void onScanCompleted(CCleanScanResult result);
    void onScanThreadFinished();
    void flushScanProgress();

private:
    void onRescan();
    void beginScan();
    // Runs done(loaded) once the junk cache is known, unless a scan, a
    // rescan or a clean started meanwhile made the answer stale.
    void whenCacheKnown(std::function<void(bool loaded)> done);
    void stopScanThread();
    void setBusy(bool scanFlag, bool cleanFlag);
    void onCleanResult(const CCleanScanResult& remaining, qint64 freedBytes);
    void onCleanWorkerFinished(bool success, const QStringList& messages);
    void onCleanThreadFinished();
    void onCleanDialogClosed();
    void finishClean();

    QStackedWidget* stack = nullptr;
    CCleanHomeWidget* homePage = nullptr;
    CCleanRunWidget* runPage = nullptr;
    QThread* scanThread = nullptr;
    CCleanScanWorker* scanWorker = nullptr;
    QTimer* flushTimer = nullptr;
    CCleanScanResult latestResult;
    QString latestPath;
    bool progressPending = false;
    bool scanning = false;
    bool cleaning = false;   // from startClean until its dialogs are done
    // Moves on whenever a scan or a clean starts or the cache is dropped: a
    // cache load asked for before then is stale when it answers.
    quint64 loadEpoch = 0;

    QThread* cleanThread = nullptr;
    bool cleanThreadRunning = false;
    QPointer<QDialog> cleanDialog;
    bool cleanSuccess = false;
    QStringList cleanMessages;
    qint64 cleanFreedBytes = 0;
};

// The clean's messages as the failure box shows them: trimmed, without the
// in-use marker, texts decoded with the wrong code page and duplicates; with
// errorsOnly, only those that speak of a failure or an error.
QStringList filterCleanMessages(const QStringList& messages, bool errorsOnly);
