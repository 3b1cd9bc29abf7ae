// The main window towards the world: the start-up data (user name, customer
// service, automatic update through Update.exe), and closing, which waits
// for a page's file work and for the queued cache writes.

#include "app/window/apptitlebarwidget.h"
#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "app/window/quitcontrol.h"
#include "resources/resources.h"
#include "server/httpmanager.h"
#include "store/backgroundwriter.h"
#include "store/datamanager.h"
#include "tests/support/stubprogram.h"
#include "tests/support/modalhand.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include "platform/shell.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScopeGuard>
#include <QMessageBox>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString kMain = QStringLiteral("/v1/appar/main");
const QString kPoint = QStringLiteral("/v1/appar/point");

class BusyPage : public QWidget {
    Q_OBJECT
public:
    explicit BusyPage(QWidget* parent = nullptr)
        : QWidget(parent)
    {
    }
    bool isBusy() const { return busy.load(); }
    static inline std::atomic<bool> busy{false};
};

MainWindowOptions quiet()
{
    MainWindowOptions o;
    o.startBackgroundWork = false;
    return o;
}

// Row 3 holds a page whose file work the test switches on and off.
void busyPageOnRow3()
{
    pages::setPageEntryForTesting(3, [] {
        return pages::featurePage<BusyPage, nullptr, nullptr, &BusyPage::isBusy>();
    });
}

struct Ended {
    std::atomic<int> count{0};
    std::atomic<qint64> atMs{-1};
    QElapsedTimer clock;
    // A flag of the running test read at the end: 1 set, 0 not, -1 no flag.
    std::atomic<std::atomic<bool>*> watched{nullptr};
    std::atomic<int> watchedAtEnd{-1};
};
Ended* g_ended = nullptr;

} // namespace

class TestWindowLife : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startUpDataNamesTheUserAndHidesTheServiceButton();
    void customerServiceOpensOnlyWebAddresses();
    void customerServiceThatCannotOpenSaysSo();
    void automaticUpdate_data();
    void automaticUpdate();
    void updateWaitsForPageWork();
    void closeWhileIdleHidesAndEndsAfterTheWatchdog();
    void closeDuringTheHomeScanEndsAtOnce();
    void closeWaitsForPageWorkAndQueuedWrites();

private:
    void replyMain(const QJsonObject& o);
    std::unique_ptr<MainWindow> startedWindow();
    void installManifest(const QString& version);

    ktest::TestServer m_server{ktest::TestServer::Options{false, QByteArray(), QHostAddress::LocalHost, 0}};
    std::unique_ptr<ktest::TestMachine> m_machine;
    Ended m_ended;
};

void TestWindowLife::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    g_ended = &m_ended;
}

void TestWindowLife::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    qputenv("KESTRUNE_SERVER_BASE", m_server.baseUrl().toUtf8());
    CHttpManager::instance()->resetForTesting();
    m_server.clearScript();
    m_server.clearRecords();
    m_ended.count = 0;
    m_ended.atMs = -1;
    m_ended.clock.start();
    m_ended.watched = nullptr;
    m_ended.watchedAtEnd = -1;
    quitcontrol::setTerminatorForTesting([](quint32) {
        g_ended->atMs = g_ended->clock.elapsed();
        if (std::atomic<bool>* flag = g_ended->watched.load())
            g_ended->watchedAtEnd = flag->load() ? 1 : 0;
        ++g_ended->count;
    });
    BusyPage::busy = false;
}

void TestWindowLife::cleanup()
{
    pages::setPageEntryForTesting(3, nullptr);
    // A watchdog of this test that outlived it would be counted by the next
    // one, or, once the terminator is gone, end this program for real.
    QTRY_COMPARE_WITH_TIMEOUT(quitcontrol::runningQuitWatchdogs(), 0, 120000);
    quitcontrol::setTerminatorForTesting(nullptr);
    CDataManager::instance()->flushBackgroundWrites();
    m_machine.reset();
}

void TestWindowLife::replyMain(const QJsonObject& o)
{
    m_server.setReply(kMain, ktest::ServerReply::ok(o));
}

std::unique_ptr<MainWindow> TestWindowLife::startedWindow()
{
    auto w = std::make_unique<MainWindow>();
    w->show();
    return w;
}

void TestWindowLife::installManifest(const QString& version)
{
    QFile f(QDir(m_machine->appDir()).filePath(QStringLiteral("filelists.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("<filelist><file name=\"Kestrune.exe\" version=\"%1\"/></filelist>").arg(version).toUtf8());
}

void TestWindowLife::startUpDataNamesTheUserAndHidesTheServiceButton()
{
    replyMain({{"deviceName", "DESKTOP-7Q"}, {"nickname", "  "}, {"leftBottomSwitch", "1"},
               {"customerUrl", "https://kf.example/chat"}});
    auto w = startedWindow();
    QCOMPARE(w->titleBar()->userName(), QStringLiteral("SM-38472"));
    QTRY_COMPARE_WITH_TIMEOUT(w->titleBar()->userName(), QStringLiteral("DESKTOP-7Q"), 10000);
    QVERIFY(!w->customerServiceButton()->isHidden());
    // The window's show reports the start. The pre-scanned pages report
    // their own events meanwhile, which a busy machine may send first.
    auto eventOf = [](const QJsonObject& o) {
        return o.value("eventCode").toString().isEmpty() ? o.value("event").toString() : o.value("eventCode").toString();
    };
    QJsonObject open;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const auto& r : m_server.requests(kPoint)) {
                if (eventOf(r.json) == QLatin1String("app_open")) {
                    open = r.json;
                    return true;
                }
            }
            return false;
        }(),
        30000);
    QCOMPARE(open.value("module").toString(), QStringLiteral("lifecycle"));

    // A later refresh (after a sign-in) brings the nickname; switch 0 hides
    // the button for good.
    replyMain({{"deviceName", "DESKTOP-7Q"}, {"nickname", " 小明 "}, {"leftBottomSwitch", "0"}});
    w->startMainInfoRequest();
    QTRY_COMPARE_WITH_TIMEOUT(w->titleBar()->userName(), QStringLiteral("小明"), 10000);
    QVERIFY(w->customerServiceButton()->isHidden());
    replyMain({{"nickname", "小明"}, {"leftBottomSwitch", "1"}});
    const int before = m_server.count(kMain);
    w->startMainInfoRequest();
    QVERIFY(m_server.waitForRequests(kMain, before + 1));
    QTest::qWait(100);
    QVERIFY(w->customerServiceButton()->isHidden());
    QVERIFY(!w->updateLaunched());
}

void TestWindowLife::customerServiceOpensOnlyWebAddresses()
{
    MainWindow w(nullptr, quiet());
    struct Case {
        QString url;
        QString opened;   // empty: nothing, and the user is told
    };
    const QList<Case> cases = {
        {QStringLiteral(" https://kf.example/chat?id=1 "), QStringLiteral("https://kf.example/chat?id=1")},
        {QStringLiteral("http://kf.example/"), QStringLiteral("http://kf.example/")},
        {QStringLiteral("HTTPS://KF.example/x"), QStringLiteral("https://kf.example/x")},
        {QStringLiteral("file:///etc/passwd"), QString()},
        {QStringLiteral("javascript:alert(1)"), QString()},
        {QStringLiteral("C:\\Windows\\System32\\cmd.exe"), QString()},
        {QStringLiteral("https:///nohost"), QString()},
        {QString(), QString()},
    };
    QStringList told;
    ktest::ModalHand hand([&told](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    QStringList expected;
    QStringList expectedTold;
    for (const Case& c : cases) {
        QJsonObject o;
        o.insert(QStringLiteral("customerUrl"), c.url);
        QVERIFY(CHttpManager::instance()->parseMainResponse(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"success", true},
                                                        {"data", QString::fromLatin1(m_server.seal(o))}})
                                  .toJson(QJsonDocument::Compact)),
            m_server.payloadKey()));
        w.customerServiceButton()->click();
        w.titleBar()->onTitleMenuAction(QStringLiteral("service"));
        if (!c.opened.isEmpty())
            expected << c.opened << c.opened;
        else
            expectedTold << QStringLiteral("无法打开链接：%1").arg(c.url.trimmed()) << QStringLiteral("无法打开链接：%1").arg(c.url.trimmed());
        QCOMPARE(kplat::openedUrls(), expected);
        QCOMPARE(told, expectedTold);
    }
    // Without a desktop the emulated Explorer took each address, as it takes a folder.
    QFile log(kplat::revealLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

// When nothing takes the address (the Explorer's log cannot be written
// here), the user is told which address could not be opened.
void TestWindowLife::customerServiceThatCannotOpenSaysSo()
{
    MainWindow w(nullptr, quiet());
    QVERIFY(QDir().mkpath(kplat::revealLogPath()));   // a folder where the log should be
    QJsonObject o;
    o.insert(QStringLiteral("customerUrl"), QStringLiteral("https://kf.example/chat?id=7"));
    QVERIFY(CHttpManager::instance()->parseMainResponse(
        QString::fromUtf8(QJsonDocument(QJsonObject{{"success", true}, {"data", QString::fromLatin1(m_server.seal(o))}})
                              .toJson(QJsonDocument::Compact)),
        m_server.payloadKey()));
    QStringList told;
    QList<bool> suiteLook;
    ktest::ModalHand hand([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told << box->text();
            suiteLook << (box->objectName() == QLatin1String("suiteMessageBox"));
            box->button(QMessageBox::Ok)->click();
        }
    });
    w.customerServiceButton()->click();
    w.titleBar()->onTitleMenuAction(QStringLiteral("service"));
    QCOMPARE(told, QStringList({QStringLiteral("无法打开链接：https://kf.example/chat?id=7"),
                                QStringLiteral("无法打开链接：https://kf.example/chat?id=7")}));
    QCOMPARE(suiteLook, QList<bool>({true, true}));
    QDir(kplat::revealLogPath()).removeRecursively();
}

void TestWindowLife::automaticUpdate_data()
{
    QTest::addColumn<QString>("latest");
    QTest::addColumn<QString>("installed");
    QTest::addColumn<bool>("updater");
    QTest::addColumn<bool>("launched");
    QTest::addColumn<QString>("remote");
    const QString web = QStringLiteral("https://dl.example/orvelle");
    QTest::newRow("v1.0.10 over 1.0.9") << "v1.0.10" << "1.0.9" << true << true << web;
    QTest::newRow("v1.0.5 over 1.0.5") << "v1.0.5" << "1.0.5" << true << false << web;
    QTest::newRow("1.1 over 1.0.9") << "1.1" << "1.0.9" << true << true << web;
    QTest::newRow("no latest version") << "" << "1.0.9" << true << false << web;
    QTest::newRow("no Update.exe") << "2.0" << "1.0.9" << false << false << web;
    // The updater downloads from this base: only a web address is handed on.
    QTest::newRow("file base") << "2.0" << "1.0.9" << true << false << "file:///C:/Windows/System32";
    QTest::newRow("share base") << "2.0" << "1.0.9" << true << false << "\\\\host\\share";
    QTest::newRow("switch as base") << "2.0" << "1.0.9" << true << false << "-start=1";
}

void TestWindowLife::automaticUpdate()
{
    QFETCH(QString, latest);
    QFETCH(QString, installed);
    QFETCH(bool, updater);
    QFETCH(bool, launched);
    QFETCH(QString, remote);
    installManifest(installed);
    if (updater)
        QVERIFY(ktest::installStubProgram(m_machine->appDir(), QStringLiteral("Update.exe")));
    replyMain({{"latestVersionNo", latest}, {"remoteUrl", remote}, {"deviceName", "PC"}});
    auto w = startedWindow();
    QTRY_COMPARE_WITH_TIMEOUT(w->titleBar()->userName(), QStringLiteral("PC"), 10000);
    if (!launched) {
        QTest::qWait(300);
        QVERIFY(!w->isQuitting());
        QVERIFY(!w->updateLaunched());
        QVERIFY(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty());
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty(), 10000);
    const QRect frame = w->frameGeometry();
    const QStringList expected = {
        QStringLiteral("Update.exe"), QStringLiteral("-start=1"),
        QStringLiteral("--base-url=https://dl.example/orvelle"), QStringLiteral("--latest-version=%1").arg(latest),
        QStringLiteral("--current-version=v%1").arg(installed),
        QStringLiteral("--host-x=%1").arg(frame.x()), QStringLiteral("--host-y=%1").arg(frame.y()),
        QStringLiteral("--host-width=%1").arg(frame.width()), QStringLiteral("--host-height=%1").arg(frame.height()),
        QStringLiteral("--host-center-x=%1").arg(frame.center().x()),
        QStringLiteral("--host-center-y=%1").arg(frame.center().y())};
    QCOMPARE(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")), QStringList({expected.join(' ')}));
    // The program then quits: hidden at once, ended by the watchdog.
    QTRY_VERIFY(w->isQuitting());
    QVERIFY(w->isHidden());
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.count.load(), 1, 3000);
    // A later refresh starts nothing more.
    w->onMainInfoUpdated();
    QTest::qWait(200);
    QCOMPARE(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).size(), 1);
}

void TestWindowLife::updateWaitsForPageWork()
{
    busyPageOnRow3();
    installManifest(QStringLiteral("1.0.9"));
    QVERIFY(ktest::installStubProgram(m_machine->appDir(), QStringLiteral("Update.exe")));
    replyMain({{"latestVersionNo", "1.0.10"}, {"remoteUrl", "https://dl.example/o"}, {"deviceName", "PC"}});
    MainWindow w(nullptr, quiet());
    w.show();
    w.pageForRow(3);
    BusyPage::busy = true;
    // The start-up data arrives as the window's own request brings it.
    std::atomic<int> fetched{-1};
    {
        // Waited for however the wait below ends: the thread writes a local.
        std::unique_ptr<QThread> fetch(
            QThread::create([&fetched] { fetched = CHttpManager::instance()->requestMain() ? 1 : 0; }));
        const auto joined = qScopeGuard([&fetch] { fetch->wait(); });
        fetch->start();
        QTRY_VERIFY_WITH_TIMEOUT(fetched.load() >= 0, 180000);
    }
    QCOMPARE(fetched.load(), 1);
    w.onMainInfoUpdated();
    QVERIFY(w.updateLaunched());
    QTest::qWait(400);
    QVERIFY(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty());
    QVERIFY(!w.isQuitting());
    BusyPage::busy = false;
    QTRY_VERIFY_WITH_TIMEOUT(!ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty(), 5000);
    QTRY_VERIFY(w.isQuitting());
}

void TestWindowLife::closeWhileIdleHidesAndEndsAfterTheWatchdog()
{
    MainWindow w(nullptr, quiet());
    w.show();
    w.badgeTimer()->start();
    m_ended.clock.restart();
    QVERIFY(w.close());
    QVERIFY(w.isQuitting());
    QVERIFY(w.isHidden());
    QVERIFY(!w.badgeTimer()->isActive());
    QCOMPARE(m_ended.count.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.count.load(), 1, 3000);
    QVERIFY2(m_ended.atMs >= 115, qPrintable(QString::number(m_ended.atMs)));
    // Once quitting, a close is accepted and starts nothing further.
    QTRY_COMPARE_WITH_TIMEOUT(quitcontrol::runningQuitWatchdogs(), 0, 30000);
    w.show();
    QVERIFY(w.close());
    QCOMPARE(quitcontrol::runningQuitWatchdogs(), 0);
    QCOMPARE(m_ended.count.load(), 1);
}

void TestWindowLife::closeDuringTheHomeScanEndsAtOnce()
{
    // Made before the window, so the scan that reads it has been stopped
    // (by the window going) before it goes.
    std::atomic<bool> release{false};
    MainWindow w(nullptr, quiet());
    w.homePage()->setScanFunction([&release](const CDataManager::JunkScanProgress&) {
        while (!release.load() && !QThread::currentThread()->isInterruptionRequested())
            QThread::msleep(5);
        return CCleanScanResult();
    });
    w.show();
    w.homePage()->startOneClickScan();
    QVERIFY(w.homePage()->isScanRunning());
    m_ended.clock.restart();
    QVERIFY(w.close());
    // Ended from within the close, without waiting for the scan or a watchdog.
    QVERIFY(m_ended.count.load() >= 1);
    QVERIFY(w.homePage()->isScanRunning());
    release = true;
}

void TestWindowLife::closeWaitsForPageWorkAndQueuedWrites()
{
    busyPageOnRow3();
    MainWindow w(nullptr, quiet());
    w.show();
    w.selectRow(3);
    BusyPage::busy = true;
    QVERIFY(!w.close());   // the window stays while the work runs
    QVERIFY(w.isQuitting());
    QVERIFY(w.isFinishingWork());
    QVERIFY(w.isVisible());
    QTest::qWait(400);
    QCOMPARE(m_ended.count.load(), 0);

    // The page's work ends while a cache write is still queued: the end
    // comes only after the write.
    std::atomic<bool> written{false};
    // The queued write runs on the writer's thread: it has ended, and the
    // flag is no longer watched, before the flag goes, even when a check
    // below fails.
    const auto drained = qScopeGuard([this] {
        m_ended.watched = nullptr;
        CDataManager::instance()->flushBackgroundWrites();
    });
    m_ended.watched = &written;
    runInBackground([&written] {
        QThread::msleep(600);
        written = true;
    });
    BusyPage::busy = false;
    QTRY_VERIFY_WITH_TIMEOUT(w.isHidden(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_ended.count.load(), 1, 30000);
    // The write had landed when the end came.
    QCOMPARE(m_ended.watchedAtEnd.load(), 1);
}

QTEST_MAIN(TestWindowLife)
#include "tst_windowlife.moc"
