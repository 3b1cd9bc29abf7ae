// The home page: its states around a one-click scan with a fake engine, what
// reaches the data manager and the server, the figures of its cards and
// header from a clean.db fixture, and the capacity row.

#include "app/window/homepage.h"
#include "resources/resources.h"
#include "server/httpmanager.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QGraphicsOpacityEffect>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTextDocumentFragment>
#include <QScreen>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

constexpr qint64 GiB = 1073741824;
// The server path that receives the page's usage events; the tests count requests to it.
const QString kPoint = QStringLiteral("/v1/appar/point");

// A scan result with one system item holding the whole total. The selection defaults to 0, so only
// FakeEngine's final result has a selection.
CCleanScanResult junk(qint64 total, qint64 selected = 0)
{
    CCleanScanResult r;
    CCleanItem item;
    item.name = QStringLiteral("系统缓存");
    item.size = total;
    r.systemItems.append(item);
    r.totalBytes = total;
    r.selectedBytes = selected;
    return r;
}

// A scan engine the test steps through: one snapshot, then it waits for the
// gate and returns the result (or stops when interrupted).
struct FakeEngine {
    // The test sets gate to true to let a waiting scan return its final result. runs counts how
    // often the scan function was called.
    std::atomic<bool> gate{false};
    std::atomic<int> runs{0};
    // Set when the scan saw its thread asked to stop before the gate opened.
    std::atomic<bool> sawInterruption{false};
    qint64 snapshotBytes = 0;
    qint64 finalBytes = 0;

    // The lambda captures this, so the engine must outlive every scan it starts. Each test
    // declares the engine before the page, so the engine is destroyed after the page.
    HomePage::ScanFunction function()
    {
        return [this](const CDataManager::JunkScanProgress& progress) {
            ++runs;
            // Reports one snapshot of snapshotBytes before waiting, which lets tests see a running
            // scan's figures in the data manager.
            progress(junk(snapshotBytes), QStringLiteral("C:/Windows/Temp/a.tmp"));
            while (!gate.load()) {
                // Polls every 2 ms. An interruption request on the scan's thread ends the wait
                // early and returns the snapshot result instead of the final one.
                if (QThread::currentThread()->isInterruptionRequested()) {
                    sawInterruption = true;
                    return junk(snapshotBytes);
                }
                QThread::msleep(2);
            }
            // The final result selects half of its total; for example, a 5 GiB total has 2.5 GiB
            // selected.
            return junk(finalBytes, finalBytes / 2);
        };
    }
};

bool opacityIs(QWidget* w, qreal value)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    // qFuzzyCompare fails for values at zero, so both sides are shifted by 1. A widget without an
    // opacity effect never matches.
    return effect && qFuzzyCompare(effect->opacity() + 1, value + 1);
}

} // namespace

class TestHomePage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void shortSizeTextTable_data();
    void shortSizeTextTable();
    void movieForRatio();
    void scanRunsThroughItsStates();
    void emptyScanEndsIdle();
    void foundStateNavigates();
    void destroyedPageStopsTheScanByInterruption();
    void figuresComeFromCleanDb();
    void headerCoversAllFeatures();
    void capacityRow();
    void cardShadowsStayAsDrawnAfterChanges();

private:
    // A test server on the local host whose base URL reaches the page through the environment set
    // in init.
    ktest::TestServer m_server{ktest::TestServer::Options{false, QByteArray(), QHostAddress::LocalHost, 0}};
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestHomePage::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestHomePage::init()
{
    // Results held from an earlier test are dropped before the new machine is built and once more
    // after it, so each test starts with an empty data manager.
    CDataManager::instance()->forgetHeldResults();
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        // Drive C has 100 GiB with 30 GiB as its third figure. capacityRow reads this as 70.00 GB
        // used of 100.00 GB.
        d.drives = {ktest::fixedDrive('C', 100 * GiB, 30 * GiB), ktest::fixedDrive('D', 200 * GiB, 150 * GiB)};
    };
    m_machine = std::make_unique<ktest::TestMachine>(o);
    CDataManager::instance()->forgetHeldResults();
    // The base is set before resetForTesting and the server's records are cleared, so each test
    // counts only its own events.
    qputenv("KESTRUNE_SERVER_BASE", m_server.baseUrl().toUtf8());
    CHttpManager::instance()->resetForTesting();
    m_server.clearRecords();
}

void TestHomePage::cleanup()
{
    // Events of this test go out before the next test counts its own.
    QTest::qWait(150);
    // Writes still queued go out while this test's machine exists, before it is reset.
    CDataManager::instance()->flushBackgroundWrites();
    m_machine.reset();
}

void TestHomePage::shortSizeTextTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Unlike the badge text, zero and negative sizes show as 0GB rather than an empty string.
    QTest::newRow("0") << qint64(0) << "0GB";
    QTest::newRow("-5") << qint64(-5) << "0GB";
    QTest::newRow("1023") << qint64(1023) << "1023B";
    QTest::newRow("1024") << qint64(1024) << "1.00KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.00MB";
    QTest::newRow("1 GiB") << qint64(GiB) << "1.00GB";
    QTest::newRow("2.5 GiB") << qint64(5 * GiB / 2) << "2.50GB";
}

void TestHomePage::shortSizeTextTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(HomePage::shortSizeText(bytes), text);
}

void TestHomePage::movieForRatio()
{
    // A ratio of 1.0 picks the 1x movie, 1.5 and 2.0 pick the 2x one, and 2.5 picks the 3x one.
    QCOMPARE(HomePage::scanMoviePathForRatio(1.0), QStringLiteral(":/images/render.gif"));
    QCOMPARE(HomePage::scanMoviePathForRatio(1.5), QStringLiteral(":/images/render_2x.gif"));
    QCOMPARE(HomePage::scanMoviePathForRatio(2.0), QStringLiteral(":/images/render_2x.gif"));
    QCOMPARE(HomePage::scanMoviePathForRatio(2.5), QStringLiteral(":/images/render_3x.gif"));
    // Kinds 0 to 5 map to rows 1 to 6; kinds outside that range map to row 0.
    for (int kind = 0; kind < 6; ++kind)
        QCOMPARE(HomePage::rowForKind(kind), kind + 1);
    QCOMPARE(HomePage::rowForKind(6), 0);
    QCOMPARE(HomePage::rowForKind(-1), 0);
}

void TestHomePage::scanRunsThroughItsStates()
{
    FakeEngine engine;
    // 3 MiB makes the running header show "3.00MB". The final 5 GiB is what gets stored and
    // reported.
    engine.snapshotBytes = 3 * 1048576;
    engine.finalBytes = 5 * GiB;
    HomePage page;
    page.setScanFunction(engine.function());
    page.show();
    QSignalSpy running(&page, &HomePage::scanRunningChanged);

    QCOMPARE(page.scanState(), int(HomePage::Idle));
    QCOMPARE(page.scanButton()->text(), QStringLiteral("一键扫描"));
    QVERIFY(!page.rescanButton()->isEnabled());
    QVERIFY(opacityIs(page.rescanButton(), 0.0));
    QCOMPARE(page.headerLabel()->text(), QStringLiteral("全面扫描，深度清理C盘垃圾"));

    page.scanButton()->click();
    QCOMPARE(page.scanState(), int(HomePage::Scanning));
    // Starting emits scanRunningChanged once, with true.
    QCOMPARE(running.count(), 1);
    QCOMPARE(running.at(0).at(0).toBool(), true);
    QVERIFY(page.isScanRunning());
    QCOMPARE(page.scanButton()->text(), QStringLiteral("正在扫描..."));
    QCOMPARE(page.scanButton()->layoutDirection(), Qt::RightToLeft);
    for (QPushButton* b : page.cardButtons()) {
        QCOMPARE(b->text(), QStringLiteral("扫描中..."));
        QVERIFY(!b->isEnabled());
    }
    // Pressing again while it runs starts nothing.
    page.scanButton()->click();
    // Both the second click and this direct call are ignored, which is why runs is still 1 after
    // the scan ends.
    page.startOneClickScan();

    // A snapshot reaches the data manager, in memory only.
    QTRY_COMPARE_WITH_TIMEOUT(CDataManager::instance()->cleanScanResult().totalBytes, engine.snapshotBytes, 5000);
    page.refreshSummary();
    QVERIFY(page.headerLabel()->text().contains(QStringLiteral("正在扫描，发现")));
    QVERIFY(page.headerLabel()->text().contains(QStringLiteral("3.00MB")));
    CDataManager::instance()->flushBackgroundWrites();
    CCleanScanResult stored;
    QDateTime storedTime;
    // Even after flushing, nothing can be loaded: a snapshot stays in memory and is never written
    // to the clean-scan rows.
    QVERIFY(!loadCleanScanResultRows(&stored, &storedTime));

    // Opening the gate lets the scan return its 5 GiB result and the page move to Found.
    engine.gate = true;
    QTRY_COMPARE_WITH_TIMEOUT(page.scanState(), int(HomePage::Found), 5000);
    QTRY_VERIFY(!page.isScanRunning());
    QCOMPARE(engine.runs.load(), 1);
    // Exactly two running signals in total: true at the start and false at the end.
    QCOMPARE(running.count(), 2);
    QCOMPARE(running.at(1).at(0).toBool(), false);
    QCOMPARE(page.scanButton()->text(), QStringLiteral("立即清理"));
    QVERIFY(page.rescanButton()->isEnabled());
    QVERIFY(opacityIs(page.rescanButton(), 1.0));
    for (QPushButton* b : page.cardButtons())
        QCOMPARE(b->text(), QStringLiteral("去清理>"));

    // The final result is stored, and one event tells the server.
    CDataManager::instance()->flushBackgroundWrites();
    QVERIFY(loadCleanScanResultRows(&stored, &storedTime));
    QCOMPARE(stored.totalBytes, 5 * GiB);
    QVERIFY(m_server.waitForRequests(kPoint, 1));
    // The extra 100 ms gives a duplicate event time to arrive, so a count of 1 means only one
    // event was sent.
    QTest::qWait(100);
    QCOMPARE(m_server.count(kPoint), 1);
    const QJsonObject event = m_server.requests(kPoint).first().json;
    QCOMPARE(event.value("module").toString(), QStringLiteral("one_click_scan"));
    // JSON numbers arrive as doubles. 5 GiB is exactly representable, so the cast back to qint64
    // compares exactly.
    QCOMPARE(qint64(event.value("scanSizeBytes").toDouble()), 5 * GiB);

    // The rescan starts the next scan.
    engine.gate = false;
    page.rescanButton()->click();
    QCOMPARE(page.scanState(), int(HomePage::Scanning));
    engine.gate = true;
    QTRY_COMPARE_WITH_TIMEOUT(page.scanState(), int(HomePage::Found), 5000);
    QCOMPARE(engine.runs.load(), 2);
}

void TestHomePage::emptyScanEndsIdle()
{
    FakeEngine engine;
    // With the gate already open and both byte counts at 0, the scan finds nothing, returns to
    // Idle, and still sends one event.
    engine.gate = true;
    HomePage page;
    page.setScanFunction(engine.function());
    page.startOneClickScan();
    QTRY_VERIFY_WITH_TIMEOUT(!page.isScanRunning(), 5000);
    QCOMPARE(page.scanState(), int(HomePage::Idle));
    QCOMPARE(page.scanButton()->text(), QStringLiteral("一键扫描"));
    QVERIFY(m_server.waitForRequests(kPoint, 1));
    QTest::qWait(100);
    QCOMPARE(m_server.count(kPoint), 1);
}

void TestHomePage::foundStateNavigates()
{
    FakeEngine engine;
    HomePage page;
    page.setScanFunction(engine.function());
    QSignalSpy navigate(&page, &HomePage::requestNavigateToPage);
    // A junk total above zero puts the page in Found without running a scan.
    page.applyJunkTotal(GiB);
    QCOMPARE(page.scanState(), int(HomePage::Found));
    page.scanButton()->click();
    // In Found, the scan button asks for page 1 and the fifth card (index 4) asks for page 5, with
    // no scan run.
    QCOMPARE(navigate.count(), 1);
    QCOMPARE(navigate.at(0).at(0).toInt(), 1);
    page.cardButtons().at(4)->click();
    QCOMPARE(navigate.count(), 2);
    QCOMPARE(navigate.at(1).at(0).toInt(), 5);
    QCOMPARE(engine.runs.load(), 0);

    // Idle: every card starts the same junk scan.
    page.applyJunkTotal(0);
    QCOMPARE(page.scanState(), int(HomePage::Idle));
    engine.gate = true;
    // In Idle, a card click starts a scan instead of navigating, so the navigate count stays at 2.
    page.cardButtons().at(3)->click();
    QCOMPARE(page.scanState(), int(HomePage::Scanning));
    QTRY_VERIFY_WITH_TIMEOUT(!page.isScanRunning(), 5000);
    QCOMPARE(engine.runs.load(), 1);
    QCOMPARE(navigate.count(), 2);
    // The periodic refresh never leaves the scanning state.
    engine.gate = false;
    page.startOneClickScan();
    // A junk total that arrives while scanning leaves the state at Scanning.
    page.applyJunkTotal(GiB);
    QCOMPARE(page.scanState(), int(HomePage::Scanning));
    engine.gate = true;
    // The scan must end before the page and then the engine go out of scope.
    QTRY_VERIFY_WITH_TIMEOUT(!page.isScanRunning(), 5000);
}

void TestHomePage::destroyedPageStopsTheScanByInterruption()
{
    FakeEngine engine;
    engine.snapshotBytes = 4096;
    // Held in a unique_ptr so the page can be destroyed in the middle of a scan.
    auto page = std::make_unique<HomePage>();
    page->setScanFunction(engine.function());
    page->startOneClickScan();
    // Seeing the snapshot means the engine has reached its wait loop, where it watches for the
    // interruption.
    QTRY_COMPARE_WITH_TIMEOUT(CDataManager::instance()->cleanScanResult().totalBytes, qint64(4096), 5000);
    page.reset();   // waits for the thread, which stops at the request
    QVERIFY(engine.sawInterruption.load());
    // Lets any queued results from the stopped scan be handled before the test checks that nothing
    // was stored.
    QCoreApplication::processEvents();
    CDataManager::instance()->flushBackgroundWrites();
    CCleanScanResult stored;
    QDateTime time;
    QVERIFY(!loadCleanScanResultRows(&stored, &time));
    // No event for this scan (a late one of an earlier test may arrive).
    QTest::qWait(100);
    // Only an event carrying 4096 bytes could come from this scan, so each recorded event is
    // checked against that figure.
    for (const ktest::RecordedRequest& r : m_server.requests(kPoint))
        QVERIFY(r.json.value(QStringLiteral("scanSizeBytes")).toDouble() != 4096);
}

void TestHomePage::figuresComeFromCleanDb()
{
    const QDateTime now = QDateTime::currentDateTime();
    // Clean rows with 3 MiB total and 1 MiB selected; they feed kind 0 and the header's selection.
    QVERIFY(saveCleanScanResultRows(junk(3 * 1048576, 1048576), now));
    FileMoveGroup g;
    g.category = QStringLiteral("压缩包");
    FileItem f;
    f.name = QStringLiteral("a.zip");
    f.path = QStringLiteral("C:/Users/tester/Downloads/a.zip");
    f.size = 2 * GiB;
    g.files = {f};
    g.totalSize = 2 * GiB;
    // One file-move group of 2 GiB, which kind 2 shows.
    QVERIFY(writeCacheFileMoveTable({g}, now));
    ReFileGroup r;
    r.title = QStringLiteral("x");
    r.hash = QStringLiteral("ab");
    r.category = QStringLiteral("doc");
    // The kind 5 figure is this group's 1536 reclaimable bytes, shown as 1.50KB, not the sum of
    // its two files.
    r.reclaimableBytes = 1536;
    r.files = {ReFileEntry{QStringLiteral("a"), QStringLiteral("C:/a"), 1536, now},
               ReFileEntry{QStringLiteral("b"), QStringLiteral("C:/b"), 1536, now}};
    QVERIFY(writeCacheReFileTable({r}, now));
    // Older than 12 hours: no figure.
    DirMoveEntry d{QStringLiteral("downloads"), QStringLiteral("下载"), QStringLiteral("C:/Users/tester/Downloads"), GiB};
    // 43201 seconds is 12 hours and 1 second, just past the limit, so the 1 GiB dir-move row
    // leaves kind 3 at 0.
    QVERIFY(writeCacheDirMoveTable({d}, now.addSecs(-43201)));

    HomePage page;
    // The stored rows are read off the GUI thread; the page then shows them.
    CDataManager* dm = CDataManager::instance();
    // QTRY_VERIFY evaluates the lambda again on each retry, waiting until all six cache summaries
    // are known, since they are read on another thread.
    QTRY_VERIFY([dm] {
        bool known = true;
        for (const char* key : {"cclean", "wechat_clean", "file_move", "dir_move", "software_move", "refile"})
            known = dm->cacheSummary(QLatin1String(key)).known && known;
        return known;
    }());
    page.refreshSummary();
    QCOMPARE(page.cachedBytesForKind(0), 3 * 1048576);
    QCOMPARE(page.cachedBytesForKind(1), qint64(0));
    QCOMPARE(page.cachedBytesForKind(2), 2 * GiB);
    QCOMPARE(page.cachedBytesForKind(3), qint64(0));
    QCOMPARE(page.cachedBytesForKind(5), qint64(1536));
    QCOMPARE(page.cachedBytesForKind(6), qint64(0));
    QCOMPARE(page.selectedCleanBytes(), qint64(1048576));
    const QStringList figures = [&] {
        QStringList out;
        // Figures are rich text, so each is reduced to plain text before comparing. Zero figures
        // read "0GB".
        for (QLabel* l : page.cardFigureLabels())
            out << QTextDocumentFragment::fromHtml(l->text()).toPlainText();
        return out;
    }();
    QCOMPARE(figures, QStringList({"可清理3.00MB", "可清理0GB", "可清理2.00GB", "可清理0GB", "可清理0GB",
                                   "可清理1.50KB"}));
    page.refreshSummary();
    // 2.00GB agrees with 2147483648 + 3145728 + 1536 = 2150630912 bytes, about 2.003 GiB at two
    // decimals. The selection is the clean rows' 1 MiB.
    QCOMPARE(QTextDocumentFragment::fromHtml(page.headerLabel()->text()).toPlainText(),
             QStringLiteral("发现2.00GB可释放，已选择1.00MB"));
}

void TestHomePage::headerCoversAllFeatures()
{
    // With zero junk but a 2 GiB file-move cache, the header still counts the file-move bytes,
    // while the scan button stays as it is for an idle page.
    CDataManager::instance()->setCleanScanResult(junk(0), false);
    FileMoveGroup g;
    g.totalSize = 2 * GiB;
    CDataManager::instance()->setFileMoveCache({g}, false);
    HomePage page;
    page.applyJunkTotal(0);
    QCOMPARE(QTextDocumentFragment::fromHtml(page.headerLabel()->text()).toPlainText(),
             QStringLiteral("发现2.00GB可释放，已选择0GB"));
    QCOMPARE(page.scanButton()->text(), QStringLiteral("一键扫描"));
}

void TestHomePage::capacityRow()
{
    HomePage page;
    page.show();
    // From drive C in init, 100 − 30 = 70 GiB is used, so the bar with maximum 100 stands at 70.
    QCOMPARE(page.diskUsedLabel()->text(), QStringLiteral("70.00 GB"));
    QCOMPARE(page.diskTotalLabel()->text(), QStringLiteral(" / 100.00 GB"));
    QCOMPARE(page.diskBar()->maximum(), 100);
    QCOMPARE(page.diskBar()->value(), 70);
    QVERIFY(page.diskUsedLabel()->styleSheet().contains(QLatin1String("#FF6767")));
}

// What the display holds around a card after its figures changed many times
// is what a fresh paint gives: a shadow is never painted over an older one.
void TestHomePage::cardShadowsStayAsDrawnAfterChanges()
{
    QWidget window;
    window.setAttribute(Qt::WA_StyledBackground);
    window.setStyleSheet(QStringLiteral("background:#F1F8F4;"));
    window.resize(760, 560);
    auto* page = new HomePage(&window);
    page->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(50);
    QLabel* figure = page->cardFigureLabels().first();
    QWidget* card = figure->parentWidget();
    while (card && card->objectName() != QLatin1String("homeCardItem"))
        card = card->parentWidget();
    QVERIFY(card);
    // The card's area plus 20 px on each side and 24 px below, where its shadow falls.
    const QRect around = QRect(card->mapTo(&window, QPoint(0, 0)), card->size()).adjusted(-20, -20, 20, 24);
    auto shown = [&] {
        QApplication::processEvents();
        // Grabs what the screen holds for the window instead of rendering the widgets again, so
        // stale shadow pixels would show up.
        return QGuiApplication::primaryScreen()->grabWindow(window.winId()).toImage()
            .convertToFormat(QImage::Format_RGB32).copy(around);
    };
    const QImage before = shown();
    QVERIFY(!before.isNull());
    for (int i = 0; i < 12; ++i) {
        figure->setText(i % 2 ? QStringLiteral("可清理 1.20GB") : QStringLiteral("可清理 12.4MB"));
        // Every third pass switches to Found, so the card's state changes as well as its text.
        page->setScanState(i % 3 == 0 ? HomePage::Found : HomePage::Idle);
        figure->repaint();
        QApplication::processEvents();
    }
    page->setScanState(HomePage::Idle);
    QApplication::processEvents();
    // What the display holds now, without a full repaint of the window.
    const QImage settled = shown();
    // Compare the shadow's ring only (the card's own text may differ).
    const QRect inner(20, 20, card->width(), card->height());
    int darker = 0;
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x) {
            if (inner.contains(x, y))
                continue;
            // A ring pixel counts as darker only when it lost more than 2 gray levels compared
            // with the first grab.
            if (qGray(settled.pixel(x, y)) + 2 < qGray(before.pixel(x, y)))
                ++darker;
        }
    QCOMPARE(darker, 0);
}

QTEST_MAIN(TestHomePage)
#include "tst_homepage.moc"
