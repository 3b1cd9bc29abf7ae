#include "wechatcleanwidget.h"

#include "kit/ui/cleandialogs.h"
#include "kit/ui/homepageconfigs.h"
#include "server/httpmanager.h"
#include "server/usageevent.h"
#include "store/datamanager.h"
#include "wechat/wechatscan.h"
#include "wechatcleanresultwidget.h"

#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace {

const QString kTitle = QStringLiteral("微信专清");
const QString kInUseMarker = QStringLiteral("__SYSTEM_IN_USE__");

} // namespace

WeChatCleanWidget::WeChatCleanWidget(QWidget* parent)
    : QWidget(parent)
{
    buildUi();
}

WeChatCleanWidget::~WeChatCleanWidget()
{
    stopScanThread(false);
}

void WeChatCleanWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background:#ffffff;"));
    setWindowTitle(kTitle);
    m_stack = new QStackedWidget(this);
    m_home = new BaseHomeWidget(weChatHomeConfig());
    m_view = new WeChatCleanResultWidget;
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(200);
    m_stack->addWidget(m_home);
    m_stack->addWidget(m_view);
    m_stack->setCurrentWidget(m_home);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);

    connect(m_home, &BaseHomeWidget::sigStartScan, this, &WeChatCleanWidget::onStartScan);
    connect(m_view, &WeChatCleanResultWidget::reScanClicked, this, &WeChatCleanWidget::onReScan);
    connect(m_view, &WeChatCleanResultWidget::cleanClicked, this, &WeChatCleanWidget::onClean);
    connect(m_flushTimer, &QTimer::timeout, this, &WeChatCleanWidget::flushScanProgress);
}

void WeChatCleanWidget::startScanThread()
{
    m_pendingSet = false;
    m_pending = WeChatCleanScanProgress();
    m_scanning = true;
    m_view->beginScan();

    auto* thread = new QThread(this);
    auto* worker = new WeChatScanWorker;
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &WeChatScanWorker::startScan, Qt::QueuedConnection);
    // The worker is deleted on its thread as that thread ends, and the
    // thread's loop is told to end only here on the GUI thread: m_worker is
    // cleared before each quit, so while it is set the worker is alive. The
    // page's connections are kept to be undone without the worker.
    m_workerConnections = {
        connect(worker, &WeChatScanWorker::progress, this, &WeChatCleanWidget::onScanProgress, Qt::QueuedConnection),
        connect(worker, &WeChatScanWorker::finished, this, &WeChatCleanWidget::onScanCompleted, Qt::QueuedConnection),
        connect(worker, &WeChatScanWorker::finished, this,
                [this, thread] {
                    if (m_thread == thread)
                        m_worker = nullptr;
                    thread->quit();
                },
                Qt::QueuedConnection),
    };
    connect(thread, &QThread::finished, this, &WeChatCleanWidget::onScanThreadFinished);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    m_thread = thread;
    m_worker = worker;
    thread->start(QThread::InheritPriority);
}

void WeChatCleanWidget::preScan()
{
    if (m_scanning)
        return;
    restoreOrScan(false);
}

void WeChatCleanWidget::restoreOrScan(bool showView)
{
    m_showViewWhenRestored = m_showViewWhenRestored || showView;
    if (m_restoring)
        return;
    m_restoring = true;
    CDataManager::instance()->loadWeChatCleanCacheAsync(this, [this](bool loaded) {
        m_restoring = false;
        const bool show = m_showViewWhenRestored;
        m_showViewWhenRestored = false;
        if (!m_scanning) {
            if (loaded) {
                if (show)
                    showResultView(CDataManager::instance()->weChatCleanResult());
                return;
            }
            startScanThread();
        }
        if (show)
            m_stack->setCurrentWidget(m_view);
    });
}

void WeChatCleanWidget::showResultView(const WeChatCleanScanResult& result)
{
    // clean.db keeps only the categories that have files.
    m_view->showResult(withAllWeChatCategories(result));
    m_stack->setCurrentWidget(m_view);
}

void WeChatCleanWidget::restoreCachedResult()
{
    CDataManager::instance()->loadWeChatCleanCacheAsync(this, [this](bool loaded) {
        if (loaded)
            showResultView(CDataManager::instance()->weChatCleanResult());
    });
}

bool WeChatCleanWidget::showCachedResult()
{
    CDataManager* dm = CDataManager::instance();
    if (!dm->loadWeChatCleanCache())
        return false;
    showResultView(dm->weChatCleanResult());
    return true;
}

void WeChatCleanWidget::onStartScan()
{
    if (m_scanning) {
        m_stack->setCurrentWidget(m_view);
        return;
    }
    restoreOrScan(true);
}

void WeChatCleanWidget::onReScan()
{
    CDataManager::instance()->clearWeChatCleanCache();
    onStartScan();
}

void WeChatCleanWidget::onScanProgress(WeChatCleanScanProgress progress)
{
    m_pending = progress;
    m_pendingSet = true;
    if (!m_flushTimer->isActive())
        m_flushTimer->start();
}

void WeChatCleanWidget::flushScanProgress()
{
    if (!m_pendingSet || !m_view || !m_scanning)
        return;
    m_pendingSet = false;
    CDataManager::instance()->setWeChatCleanResult(progressToResult(m_pending), false);
    m_view->setScanningProgress(m_pending);
}

void WeChatCleanWidget::onScanCompleted(WeChatCleanScanResult result)
{
    if (m_flushTimer->isActive())
        m_flushTimer->stop();
    if (m_pendingSet)
        flushScanProgress();
    CDataManager::instance()->setWeChatCleanResult(result, true);
    m_view->showResult(result);
}

void WeChatCleanWidget::onScanThreadFinished()
{
    if (m_thread)
        m_thread->deleteLater();
    m_thread = nullptr;
    m_worker = nullptr;
    m_workerConnections.clear();
    m_scanning = false;
    const qint64 found = CDataManager::instance()->weChatCleanResult().totalBytes;
    CHttpManager::instance()->reportEvent(UsageEvent::scanResult(QStringLiteral("wechat_clean"), found, 0));
}

void WeChatCleanWidget::stopScan(bool immediate)
{
    stopScanThread(immediate);
}

void WeChatCleanWidget::stopScanThread(bool immediate)
{
    if (m_flushTimer && m_flushTimer->isActive())
        m_flushTimer->stop();
    QThread* thread = m_thread.data();
    if (!thread)
        return;
    // The data manager holds the scan's last snapshot, which has no files:
    // an unfinished scan leaves no result that a later restore could take
    // for a fresh one. (A scan only runs when nothing fresh was stored.)
    CDataManager::instance()->clearWeChatCleanCache();
    if (WeChatScanWorker* worker = m_worker.data())
        QMetaObject::invokeMethod(worker, "cancel", Qt::QueuedConnection);
    // From the quit on, the ending thread may delete the worker at any moment.
    m_worker = nullptr;
    // The worker looks for the interruption between folders of the root
    // search and between batches, and the event loop ends after the batch
    // it is in: the thread ends on its own, soon. It is never terminated.
    thread->requestInterruption();
    thread->quit();
    if (!immediate && thread->wait(200))
        return;
    // Still busy (a slow disk): let the thread finish by itself and delete
    // itself then; nothing of it reaches this page any more.
    disconnect(thread, nullptr, this, nullptr);
    for (const QMetaObject::Connection& c : qAsConst(m_workerConnections))
        disconnect(c);
    m_workerConnections.clear();
    thread->setParent(nullptr);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // It may have ended since the wait, before the connection was made.
    if (thread->isFinished())
        thread->deleteLater();
    m_thread = nullptr;
    m_worker = nullptr;
    m_scanning = false;
    m_pendingSet = false;
}

void WeChatCleanWidget::onClean()
{
    if (m_cleaning)
        return;
    if (!askYesNo(this, kTitle, QStringLiteral("是否确定要清理微信垃圾")))
        return;
    const WeChatCleanScanResult toClean = m_view->result();
    const qint64 bytes = toClean.selectedBytes;

    // Owned by the task as much as by this call: the user may close the
    // progress dialog while the deletions go on.
    struct Outcome {
        QStringList messages;
        QStringList deleted;
        std::atomic<qint64> freed{0};   // bytes really removed (a file gone since the scan frees none)
    };
    auto out = std::make_shared<Outcome>();
    m_cleaning = true;
    QPointer<WeChatCleanWidget> self(this);
    CleanRunOptions options;
    options.finishedAfterClose = [self, out](bool ok) {
        if (self)
            self->finishClean(ok, out->messages, out->deleted, out->freed, false);
    };
    bool ended = false;
    const bool ok = runCleanWithProgressDialog(
        this, QStringLiteral("微信垃圾正在清理中，请稍后"), qMax<qint64>(bytes, 1),
        [toClean, out](const CleanProgressReporter& report) {
            auto counted = [out, &report](qint64 freed) {
                out->freed = freed;
                report(freed);
            };
            return CDataManager::instance()->deleteWeChatFiles(toClean, &out->messages, counted, &out->deleted);
        },
        options, &ended);
    if (ended)
        finishClean(ok, out->messages, out->deleted, out->freed, true);
}

void WeChatCleanWidget::finishClean(bool ok, const QStringList& messages, const QStringList& deletedPaths,
                                    qint64 bytes, bool dialogOpen)
{
    m_cleaning = false;
    // What is gone leaves the view and the cache, whatever else failed; a
    // scan started meanwhile brings its own result.
    if (!m_scanning) {
        const WeChatCleanScanResult pruned = pruneWeChatResult(m_view->result(), deletedPaths);
        CDataManager::instance()->setWeChatCleanResult(pruned, true);
        m_view->showResult(pruned);
        m_stack->setCurrentWidget(m_view);
    }
    if (!ok) {
        QStringList shown;
        for (const QString& m : messages)
            if (m != kInUseMarker)
                shown << m;
        if (!shown.isEmpty())
            showPlainTextMessage(this, QMessageBox::Warning, kTitle, shown.join(QLatin1Char('\n')));
        return;
    }
    if (dialogOpen)
        showCleanDoneDialog(this, bytes);
}
