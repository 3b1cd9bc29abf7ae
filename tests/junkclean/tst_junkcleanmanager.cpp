// The junk-clean manager end to end: scans on a worker thread with throttled
// progress, one stored result and the usage event at the test server, the
// cached result read off the GUI thread and shown without a scan, a scan
// asked for while the cache is read, the page torn down mid-read, mid-scan
// and mid-clean, and the clean behind the progress
// ring with its bookkeeping whatever the follow-up dialogs answer (a fake
// engine where timing matters, the real one on a fixture machine where the
// results matter).

#include "app/window/pagefactory.h"
#include "junkclean/cleanworkers.h"
#include "junkclean/junkselection.h"
#include "junkclean/ui/ccleanhomewidget.h"
#include "junkclean/ui/ccleanmanagerwidget.h"
#include "junkclean/ui/ccleanrunwidget.h"
#include "junkclean/ui/junkcleandialogs.h"
#include "platform/files.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tests/support/cacheloads.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"
#include "junkfixture.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>

using junkfixture::bytesOnDisk;
using junkfixture::chosenFiles;
using junkfixture::findMutable;

namespace {

constexpr double kGiB = 1073741824.0;

QString u(const char* s)
{
    return QString::fromUtf8(s);
}



// A result of one selected item.
CCleanScanResult oneItemResult(const QString& name, qint64 size)
{
    CCleanScanResult r;
    CCleanItem it;
    it.name = name;
    it.size = size;
    r.softwareItems << it;
    r.totalBytes = r.selectedBytes = size;
    return r;
}

bool storedResult(CCleanScanResult* out)
{
    CDataManager::instance()->flushBackgroundWrites();
    QDateTime t;
    return loadCleanScanResultRows(out, &t);
}

// A scan that reports a snapshot every few milliseconds.
struct FakeScan {
    std::atomic<int> calls{0};
    std::atomic<bool> blockUntilReleased{false};
    std::atomic<bool> released{false};
    std::atomic<bool> sawInterruption{false};
    int snapshots = 0;
    int intervalMs = 2;

    JunkCleanEngine engine()
    {
        JunkCleanEngine e;
        e.scan = [this](const std::function<void(const CCleanScanResult&, const QString&)>& progress) {
            ++calls;
            CCleanScanResult r;
            CCleanItem it;
            it.name = QStringLiteral("fake");
            it.source = QStringLiteral("cleanup_catalog/fake");
            r.softwareItems << it;
            for (int i = 1; i <= snapshots || blockUntilReleased; ++i) {
                if (QThread::currentThread()->isInterruptionRequested()) {
                    sawInterruption = true;
                    return r;
                }
                if (blockUntilReleased && released)
                    break;
                r.softwareItems[0].size = i;
                r.totalBytes = r.selectedBytes = i;
                if (progress)
                    progress(r, QStringLiteral("/fake/%1").arg(i));
                QThread::msleep(quint32(intervalMs));
            }
            r.softwareItems[0].size = r.totalBytes = r.selectedBytes = 1000000;
            return r;
        };
        return e;
    }
};

struct Answers {
    QString done;        // "accept", "close" or "escape"
    QString remaining;   // "accept", "reject" or "close"
};

// Answers the clean's dialogs as they come and notes what it saw.
class DialogDriver : public QObject {
public:
    explicit DialogDriver(const Answers& a) : m_answers(a)
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { poll(); });
        m_timer.start(10);
    }

    bool ringSeen = false;
    bool ringSurvivedEscape = false;
    bool doneSeen = false;
    bool remainingSeen = false;
    QString doneText;
    QString messageText;

private:
    void poll()
    {
        auto* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messageText = box->text();
            m_timer.stop();
            QTimer::singleShot(0, this, [this, b = QPointer<QMessageBox>(box)] {
                m_timer.start();
                if (b)
                    b->accept();
            });
            return;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (JunkCleanRing::of(dialog)) {
            if (!ringSeen) {
                ringSeen = true;
                QTest::keyClick(dialog, Qt::Key_Escape);   // ignored: the ring closes itself
                ringSurvivedEscape = dialog->isVisible();
            }
            return;
        }
        if (dialog->findChild<QPushButton*>(QStringLiteral("rejectButton"))) {
            remainingSeen = true;
            press(dialog, m_answers.remaining);
            return;
        }
        for (QLabel* l : dialog->findChildren<QLabel*>())
            if (l->text().startsWith(u("本次清理")))
                doneText = l->text();
        doneSeen = true;
        press(dialog, m_answers.done);
    }

    // Answers once this poll has returned: an answer that opens the next
    // dialog runs its event loop, and this timer cannot fire inside itself.
    void press(QDialog* dialog, const QString& how)
    {
        m_timer.stop();
        QTimer::singleShot(0, this, [this, d = QPointer<QDialog>(dialog), how] {
            m_timer.start();
            if (d)
                answer(d, how);
        });
    }

    static void answer(QDialog* dialog, const QString& how)
    {
        if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == QLatin1String("close"))
            dialog->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
        else if (how == QLatin1String("reject"))
            dialog->findChild<QPushButton*>(QStringLiteral("rejectButton"))->click();
        else
            dialog->findChild<QPushButton*>(QStringLiteral("acceptButton"))->click();
    }

    Answers m_answers;
    QTimer m_timer;
};

// Every junk cache load asked for so far has answered and the page acted on it.
bool cacheLoadsSettled()
{
    return ktest::waitForCacheLoads(&CDataManager::loadCleanScanResultAsync);
}

// The main window's entry to the row: a fresh cached result reaches the run
// page once it has been read.
bool restoredOnThePage(CCleanManagerWidget* page)
{
    // The hook answers from what is known now; the stored row and the
    // table are read off the GUI thread.
    page->restoreCachedResult();
    return cacheLoadsSettled() && page->pageStack()->currentWidget() == page->runPageWidget();
}

struct Window {
    QWidget window;
    CCleanManagerWidget* page;
    Window()
    {
        window.resize(900, 600);
        page = new CCleanManagerWidget(&window);
        page->resize(700, 536);
        window.show();
    }
};

// Presses clean on the run page and waits until the clean and its dialogs
// are over.
bool cleanThroughThePage(CCleanManagerWidget* page)
{
    CCleanRunWidget* run = page->runPageWidget();
    run->findChild<QPushButton*>(QStringLiteral("cleanButton"))->click();
    if (!QTest::qWaitFor([&] { return !run->isEnabled(); }, 5000))
        return false;
    return QTest::qWaitFor([&] { return run->isEnabled() && !page->isBusy(); }, 30000);
}

} // namespace

class TestJunkCleanManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Every scan reports its usage event; it goes to the test server.
        QString error;
        QVERIFY2(m_server.start(&error), qPrintable(error));
        QVERIFY(ktest::trustTestCertificateAuthority());
        qputenv("KESTRUNE_SERVER_BASE", m_server.baseUrl().toUtf8());
        qunsetenv("KESTRUNE_PAYLOAD_KEY");
    }
    void init()
    {
        CDataManager::instance()->forgetHeldResults();
        m_server.clearRecords();
    }
    void cleanup()
    {
        cleanworkertest::resetEngine();
        kplat::faults::reset();
        kplat::Registry::allowAllWrites();
        CDataManager::instance()->forgetHeldResults();
    }

    void progressThrottledAndOneStoredResult();
    void freshCacheShownWithoutAScan();
    void scanAskedWhileTheCacheIsRead();
    void destroyedWhileTheCacheIsRead();
    void scanAskedAgainWhileScanningAndRescan();
    void destroyedMidScan();
    void destroyedMidClean();
    void bookkeepingWhateverTheDialogsAnswer_data();
    void bookkeepingWhateverTheDialogsAnswer();
    void failedCleanRecordsWhatWasDeleted();
    void cleanOfRestoredResult();
    void messageFilter_data();
    void messageFilter();
    void mainWindowRow();

private:
    ktest::TestServer m_server;
};

void TestJunkCleanManager::progressThrottledAndOneStoredResult()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.snapshots = 400;   // about a second of snapshots, 2 ms apart
    cleanworkertest::setEngine(fake.engine());
    Window w;
    QSignalSpy finished(w.page, &CCleanManagerWidget::scanFinished);
    QSignalSpy busy(w.page, &CCleanManagerWidget::busyChanged);

    CDataManager* dm = CDataManager::instance();
    QList<qint64> shownAt;     // ms of each new snapshot the data manager got
    bool storedMidScan = true;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!finished.isEmpty())
            return;
        const qint64 now = dm->cleanScanResult().totalBytes;
        if (now != last) {
            last = now;
            shownAt << clock.elapsed();
            if (shownAt.size() == 2) {
                CCleanScanResult stored;
                storedMidScan = storedResult(&stored);
            }
        }
    });
    clock.start();
    poll.start(2);
    emit w.page->landingPage()->sigStartScan();
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->runPageWidget());
    QVERIFY(w.page->runPageWidget()->isScanning());
    QTRY_VERIFY_WITH_TIMEOUT(!busy.isEmpty() && !w.page->isBusy(), 20000);
    poll.stop();
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(fake.calls.load(), 1);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toDouble(), 1000000 / kGiB);
    // At most one snapshot per 200 ms reached the data manager and the page.
    QVERIFY2(shownAt.size() >= 2, qPrintable(QString::number(shownAt.size())));
    QVERIFY2(shownAt.size() <= elapsed / 200 + 2, qPrintable(QStringLiteral("%1 in %2 ms").arg(shownAt.size()).arg(elapsed)));
    // Snapshots are held, never stored; the one stored result is the final one.
    QVERIFY(!storedMidScan);
    CCleanScanResult stored;
    QVERIFY(storedResult(&stored));
    QCOMPARE(stored.totalBytes, qint64(1000000));
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(1000000));
    QVERIFY(!w.page->runPageWidget()->isScanning());
    QCOMPARE(busy.count(), 2);

    // The scan's usage event, with the junk it found.
    const QString point = QStringLiteral("/v1/appar/point");
    QVERIFY(m_server.waitForRequests(point, 1));
    const QJsonObject event = m_server.requests(point).first().json;
    QCOMPARE(event.value(QStringLiteral("module")).toString(), QStringLiteral("c_disk_slim"));
    QCOMPARE(event.value(QStringLiteral("eventCode")).toString(), QStringLiteral("scan_result"));
    QCOMPARE(event.value(QStringLiteral("page")).toString(), QStringLiteral("main"));
    QCOMPARE(event.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QCOMPARE(qint64(event.value(QStringLiteral("scanSizeBytes")).toDouble()), qint64(1000000));
    QCOMPARE(event.value(QStringLiteral("scanItemCount")).toInt(), 0);
    QCOMPARE(event.value(QStringLiteral("cleanSizeBytes")).toInt(), 0);
    QTest::qWait(50);
    QCOMPARE(m_server.requests(point).size(), 1);
}

void TestJunkCleanManager::freshCacheShownWithoutAScan()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.snapshots = 3;
    cleanworkertest::setEngine(fake.engine());
    {
        Window w;
        QVERIFY(!w.page->restoreCachedResult());
        QVERIFY(cacheLoadsSettled());
        QCOMPARE(w.page->pageStack()->currentWidget(), w.page->landingPage());
    }
    CDataManager* dm = CDataManager::instance();
    dm->setCleanScanResult(oneItemResult(QStringLiteral("cached"), 4096), true);
    dm->forgetHeldResults();   // as after a restart: only clean.db has it

    Window w;
    QSignalSpy busy(w.page, &CCleanManagerWidget::busyChanged);
    // The summary row and the table are read on worker threads, so nothing
    // of it is on the page before the event loop runs.
    w.page->restoreCachedResult();
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->landingPage());
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(0));
    QCOMPARE(dm->cleanScanResult().totalBytes, qint64(0));
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->runPageWidget());
    QVERIFY(!w.page->runPageWidget()->isScanning());
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(4096));
    w.page->startScan();
    QVERIFY(cacheLoadsSettled());
    QTest::qWait(50);
    QCOMPARE(fake.calls.load(), 0);
    QVERIFY(busy.isEmpty());
    QVERIFY(!w.page->runPageWidget()->isScanning());
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(4096));

    // The start button before the read has answered shows the stored result
    // too, and scans nothing.
    dm->forgetHeldResults();
    Window again;
    emit again.page->landingPage()->sigStartScan();
    QCOMPARE(again.page->pageStack()->currentWidget(), again.page->runPageWidget());
    QVERIFY(!again.page->isScanRunning());
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(again.page->runPageWidget()->result().totalBytes, qint64(4096));
    QVERIFY(!again.page->runPageWidget()->isScanning());
    QCOMPARE(fake.calls.load(), 0);
}

void TestJunkCleanManager::scanAskedWhileTheCacheIsRead()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.snapshots = 3;
    cleanworkertest::setEngine(fake.engine());
    CDataManager* dm = CDataManager::instance();

    // Nothing cached: the entry hook, then two presses of the start button
    // before the cache is known, start one scan.
    {
        Window w;
        QSignalSpy busy(w.page, &CCleanManagerWidget::busyChanged);
        QVERIFY(!w.page->restoreCachedResult());
        w.page->startScan();
        w.page->startScan();
        QVERIFY(!w.page->isScanRunning());
        QVERIFY(cacheLoadsSettled());
        QTRY_VERIFY(busy.size() == 2 && !w.page->isBusy());
        QTest::qWait(50);
        QCOMPARE(busy.size(), 2);
        QCOMPARE(fake.calls.load(), 1);
        QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(1000000));
    }

    // A stored result still being read when the user asks for a new scan:
    // the scan wins, the late result never reaches the page.
    dm->setCleanScanResult(oneItemResult(QStringLiteral("cached"), 4096), true);
    dm->forgetHeldResults();
    fake.calls = 0;
    fake.blockUntilReleased = true;
    Window w;
    QVERIFY(restoredOnThePage(w.page));
    emit w.page->runPageWidget()->reScanClicked();
    QVERIFY(w.page->isScanRunning());
    QVERIFY(cacheLoadsSettled());
    QTest::qWait(250);   // snapshots reach the data manager meanwhile
    QVERIFY(w.page->runPageWidget()->isScanning());
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->runPageWidget());
    fake.released = true;
    QTRY_VERIFY(!w.page->isBusy());
    QCOMPARE(fake.calls.load(), 1);
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, qint64(1000000));
    QCOMPARE(dm->cleanScanResult().totalBytes, qint64(1000000));
}

void TestJunkCleanManager::destroyedWhileTheCacheIsRead()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.snapshots = 3;
    cleanworkertest::setEngine(fake.engine());
    CDataManager* dm = CDataManager::instance();

    // Nothing cached: the scan the start button asked for never starts for
    // a page that is gone.
    auto* page = new CCleanManagerWidget;
    page->startScan();
    delete page;
    QVERIFY(cacheLoadsSettled());
    QTest::qWait(50);
    QCOMPARE(fake.calls.load(), 0);

    // A stored result: the read goes on and the data manager holds it.
    dm->setCleanScanResult(oneItemResult(QStringLiteral("cached"), 4096), true);
    dm->forgetHeldResults();
    page = new CCleanManagerWidget;
    page->restoreCachedResult();   // the read starts off the GUI thread
    page->startScan();
    delete page;
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(dm->cleanScanResult().totalBytes, qint64(4096));
    QCOMPARE(fake.calls.load(), 0);
}

void TestJunkCleanManager::scanAskedAgainWhileScanningAndRescan()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.blockUntilReleased = true;
    cleanworkertest::setEngine(fake.engine());
    Window w;
    w.page->startScan();
    QTRY_COMPARE(fake.calls.load(), 1);
    QTest::qWait(250);   // a snapshot reaches the data manager
    w.page->pageStack()->setCurrentWidget(w.page->landingPage());
    w.page->startScan();
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->runPageWidget());
    // The data manager holds a snapshot now; it is no result to restore.
    QVERIFY(w.page->restoreCachedResult());
    QVERIFY(w.page->runPageWidget()->isScanning());
    fake.released = true;
    QTRY_VERIFY(!w.page->isBusy());
    QCOMPARE(fake.calls.load(), 1);

    // The rescan button forgets the stored result and scans again.
    fake.blockUntilReleased = false;
    fake.snapshots = 2;
    w.page->runPageWidget()->findChild<QPushButton*>(QStringLiteral("rescanButton"))->click();
    QVERIFY(w.page->isScanRunning());
    QTRY_VERIFY(!w.page->isBusy());
    QCOMPARE(fake.calls.load(), 2);
}

void TestJunkCleanManager::destroyedMidScan()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    FakeScan fake;
    fake.blockUntilReleased = true;   // runs until it is asked to stop
    cleanworkertest::setEngine(fake.engine());
    auto* page = new CCleanManagerWidget;
    page->show();
    page->startScan();
    QTRY_COMPARE(fake.calls.load(), 1);
    QTest::qWait(50);
    delete page;   // asks the thread to stop and waits: no termination, no abort
    QVERIFY(fake.sawInterruption);
    QTest::qWait(50);   // queued signals of the stopped scan would land now
    CCleanScanResult stored;
    QVERIFY(!storedResult(&stored));
}

void TestJunkCleanManager::destroyedMidClean()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    JunkCleanEngine e;
    e.clean = [&](const CCleanScanResult&, QStringList* messages, qint64* freed) {
        started = true;
        QThread::msleep(300);
        messages->append(QStringLiteral("已清理软件缓存：x"));
        *freed = 1;
        ended = true;
        return true;
    };
    cleanworkertest::setEngine(e);
    CDataManager::instance()->setCleanScanResult(oneItemResult(QStringLiteral("x"), 10), false);

    QPointer<QWidget> window = new QWidget;
    window->resize(900, 600);
    auto* page = new CCleanManagerWidget(window);
    window->show();
    QVERIFY(restoredOnThePage(page));
    page->startClean();
    QVERIFY(page->isCleanRunning());
    QTRY_VERIFY(started);
    QVERIFY(QApplication::activeModalWidget());
    delete window.data();   // waits for the clean; the ring goes with the page
    QVERIFY(ended);
    QTest::qWait(50);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestJunkCleanManager::bookkeepingWhateverTheDialogsAnswer_data()
{
    QTest::addColumn<QString>("done");
    QTest::addColumn<QString>("remaining");
    QTest::newRow("completion closed with x") << "close" << "";
    QTest::newRow("completion escaped") << "escape" << "";
    QTest::newRow("give up cleaning") << "accept" << "reject";
    QTest::newRow("follow-up closed with x") << "accept" << "close";
    QTest::newRow("go on cleaning") << "accept" << "accept";
}

void TestJunkCleanManager::bookkeepingWhateverTheDialogsAnswer()
{
    QFETCH(QString, done);
    QFETCH(QString, remaining);
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const junkfixture::Expected& e = fx.e;
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    dm->setCleanScanResult(r, true);
    const QStringList chosen = chosenFiles(r);
    // Freed on C; D's recycle bin is emptied too and leaves the result.
    const qint64 freed = bytesOnDisk(chosen) + e.recycleBinOnC + e.hibernation + e.memoryDump;
    const qint64 freedOnD = e.recycleBin - e.recycleBinOnC;

    Window w;
    QVERIFY(restoredOnThePage(w.page));
    QSignalSpy cleaned(w.page, &CCleanManagerWidget::cleanFinished);
    DialogDriver driver({done, remaining});
    QVERIFY(cleanThroughThePage(w.page));

    QVERIFY(driver.ringSeen);
    QVERIFY(driver.ringSurvivedEscape);
    QVERIFY(driver.doneSeen);
    QCOMPARE(driver.remainingSeen, done == QLatin1String("accept"));
    QVERIFY(driver.messageText.isEmpty());
    for (const QString& p : chosen)
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));

    // Whatever was answered: the cleaned bytes are gone from the shown, the
    // held and the stored result, and the clean was announced once.
    QCOMPARE(cleaned.count(), 1);
    QCOMPARE(qRound64(cleaned.first().first().toDouble() * kGiB), freed);
    const qint64 left = r.totalBytes - freed - freedOnD - e.pageFile;
    QCOMPARE(dm->cleanScanResult().totalBytes, left);
    QCOMPARE(dm->cleanScanResult().selectedBytes, qint64(0));
    QCOMPARE(w.page->runPageWidget()->result().totalBytes, left);
    QCOMPARE(w.page->runPageWidget()->result().selectedBytes, qint64(0));
    CCleanScanResult stored;
    QVERIFY(storedResult(&stored));
    QCOMPARE(stored.totalBytes, left);
    QCOMPARE(stored.selectedBytes, qint64(0));
    QCOMPARE(w.page->pageStack()->currentWidget(), w.page->runPageWidget());
}

void TestJunkCleanManager::failedCleanRecordsWhatWasDeleted()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const ktest::TestMachine& m = fx.m;
    const junkfixture::Expected& e = fx.e;
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    dm->setCleanScanResult(r, false);
    const QString busy = m.path(QString::fromLatin1(junkfixture::local()) + "D3DSCache\\shader.bin");
    kplat::faults::markInUse(busy);
    const QStringList chosen = chosenFiles(r);
    const qint64 freed = bytesOnDisk(chosen) - 700 + e.recycleBinOnC + e.hibernation + e.memoryDump;
    const qint64 freedOnD = e.recycleBin - e.recycleBinOnC;

    Window w;
    QVERIFY(restoredOnThePage(w.page));
    QSignalSpy cleaned(w.page, &CCleanManagerWidget::cleanFinished);
    DialogDriver driver({QStringLiteral("accept"), QStringLiteral("accept")});
    QVERIFY(cleanThroughThePage(w.page));

    // Only files in use failed: the plain failure text, no completion.
    QCOMPARE(driver.messageText, u("清理执行失败，请检查管理员权限和目标磁盘后重试。"));
    QVERIFY(!driver.doneSeen);
    QVERIFY(QFileInfo::exists(busy));
    QCOMPARE(cleaned.count(), 1);
    QCOMPARE(qRound64(cleaned.first().first().toDouble() * kGiB), freed);
    // What was deleted before the failure is gone from the result; the file
    // in use is still there and still chosen.
    QCOMPARE(dm->cleanScanResult().totalBytes, r.totalBytes - freed - freedOnD - e.pageFile);
    QCOMPARE(dm->cleanScanResult().selectedBytes, qint64(700));
    QCOMPARE(w.page->runPageWidget()->result().selectedBytes, qint64(700));
    CCleanScanResult stored;
    QVERIFY(storedResult(&stored));
    QCOMPARE(stored.selectedBytes, qint64(700));
}

void TestJunkCleanManager::cleanOfRestoredResult()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const junkfixture::Expected& e = fx.e;
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    const QStringList chosen = chosenFiles(r);
    const qint64 freed = bytesOnDisk(chosen) + e.recycleBinOnC + e.hibernation + e.memoryDump;
    const qint64 freedOnD = e.recycleBin - e.recycleBinOnC;
    dm->setCleanScanResult(r, true);
    dm->forgetHeldResults();   // the next start: the result comes from clean.db, without file lists

    Window w;
    QVERIFY(restoredOnThePage(w.page));
    for (const CCleanItem& i : w.page->runPageWidget()->result().softwareItems)
        QVERIFY(i.paths.isEmpty());
    const qint64 restoredTotal = w.page->runPageWidget()->result().totalBytes;
    QSignalSpy cleaned(w.page, &CCleanManagerWidget::cleanFinished);
    DialogDriver driver({QStringLiteral("accept"), QStringLiteral("reject")});
    QVERIFY(cleanThroughThePage(w.page));

    QVERIFY(driver.ringSeen);
    QVERIFY(driver.doneSeen);
    for (const QString& p : chosen)
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
    // The bytes really removed, not the figures the cache remembered.
    QCOMPARE(qRound64(cleaned.first().first().toDouble() * kGiB), freed);
    QCOMPARE(dm->cleanScanResult().totalBytes, restoredTotal - freed - freedOnD - e.pageFile);
    QCOMPARE(dm->cleanScanResult().selectedBytes, qint64(0));
}

void TestJunkCleanManager::messageFilter_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("errorsOnly");
    QTest::addColumn<QStringList>("shown");
    const QStringList mixed = {u("  回收站已清空 "), u("__SYSTEM_IN_USE__"), u("文件删除失败：C:/a.tmp"),
                               u("文件删除失败：C:/a.tmp"), u("清理锟斤拷失败"), u("坏\uFFFD字错误"),
                               u("未找到可用的非 C 盘固定磁盘。"), u("回收站清理失败，错误码：0x80004005"),
                               QStringLiteral("   ")};
    QTest::newRow("errors only") << mixed << true
                                 << QStringList{u("文件删除失败：C:/a.tmp"), u("回收站清理失败，错误码：0x80004005")};
    QTest::newRow("all texts") << mixed << false
                               << QStringList{u("回收站已清空"), u("文件删除失败：C:/a.tmp"), u("未找到可用的非 C 盘固定磁盘。"),
                                              u("回收站清理失败，错误码：0x80004005")};
    QTest::newRow("only files in use") << QStringList{u("__SYSTEM_IN_USE__"), u("已清理软件缓存：Chrome")} << true
                                       << QStringList();
    QTest::newRow("private-use garble") << QStringList{QString(QChar(0xF0FD)) + u("失败")} << false << QStringList();
}

void TestJunkCleanManager::messageFilter()
{
    QFETCH(QStringList, messages);
    QFETCH(bool, errorsOnly);
    QFETCH(QStringList, shown);
    QCOMPARE(filterCleanMessages(messages, errorsOnly), shown);
}

void TestJunkCleanManager::mainWindowRow()
{
    // Row 1 of the main window is this page: its entry shows a fresh cached
    // result, and the quit waits while it cleans.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const pages::PageEntry e = pages::pageEntry(1);
    QVERIFY(!e.plain);
    QVERIFY(!e.preScan);
    QVERIFY(e.enter && e.busy);
    QScopedPointer<QWidget> w(e.create());
    auto* page = qobject_cast<CCleanManagerWidget*>(w.data());
    QVERIFY(page);
    CDataManager::instance()->setCleanScanResult(oneItemResult(QStringLiteral("cached"), 4096), false);
    e.enter(page);
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(page->pageStack()->currentWidget(), page->runPageWidget());
    QCOMPARE(page->runPageWidget()->result().totalBytes, qint64(4096));
    QVERIFY(!e.busy(page));
}

QTEST_MAIN(TestJunkCleanManager)
#include "tst_junkcleanmanager.moc"
