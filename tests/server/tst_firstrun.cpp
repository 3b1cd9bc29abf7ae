// The first-run device report: the installation identifier, the
// "device_register" event, the keep-alive service (created, or stopped and
// started again) and the tray start, and the report itself.

#include "servertest.h"

#include "platform/paths.h"
#include "platform/processes.h"
#include "server/serviceinstall.h"
#include "server/systeminfo.h"
#include "store/cleandb.h"
#include "tests/support/logcapture.h"
#include "tests/support/stubprogram.h"

#include <QDir>
#include <QtTest>

using namespace servertest;
using ktest::ServerReply;
namespace svc = kplat::services;

namespace {

const qint64 kGiB = qint64(1) << 30;

} // namespace

class TestFirstRun : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportWithoutService();
    void installerNameAndStoredIdentifier();
    void newServiceIsCreatedNotStarted();
    void runningServiceIsStoppedAndStartedAgain();
    void stoppedServiceIsStartedWithoutStop();
    void serviceThatWillNotStop();
    void failuresAreLoggedAndTheReportGoesOn();
    void refusedReportKeepsTheServiceWork();
    void identifierThatCannotBeStoredEndsTheReport();

private:
    // The installation folder of the fresh test machine, which init checks contains a blank; the
    // stub programs and their logs live there.
    QString appDir() const { return f.machine->appDir(); }
    // Each tray start the stub records in started.log becomes one entry; an empty list means
    // Tamsel.exe was never started.
    QStringList trayStarts() const { return ktest::stubLog(appDir(), QStringLiteral("started.log")); }
    // The service stub logs one line per event as "running <pid>" or "stopped <pid>". The tests
    // compare these lines to tell a fresh start from a stop followed by a start.
    QStringList serviceLog() const { return ktest::stubLog(appDir(), QStringLiteral("Pellorin.exe.log")); }
    // Pellorin.exe is always installed; Tamsel.exe only when tray is true, so a test can check
    // that no tray start happens without it.
    void installStubs(bool tray = true)
    {
        QVERIFY(ktest::installStubProgram(appDir(), QStringLiteral("Pellorin.exe")));
        if (tray)
            QVERIFY(ktest::installStubProgram(appDir(), QStringLiteral("Tamsel.exe")));
    }
    Fixture f;
};

// Starts the shared HTTPS test server once for all tests; error carries the reason into the
// failure message.
void TestFirstRun::initTestCase()
{
    QString error;
    QVERIFY2(f.startServer(&error), qPrintable(error));
}

// Runs before every test. It builds a fresh machine whose values the report must echo. With the
// screen at 2560x1440 the resolution is "2560 x 1440". Drive C has 120 GiB in all and 20 GiB free,
// so usize is 120 - 20 = 100 GiB.
void TestFirstRun::init()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        d.screenWidth = 2560;
        d.screenHeight = 1440;
        d.drives[0] = ktest::fixedDrive(QLatin1Char('C'), 120 * kGiB, 20 * kGiB);
    };
    f.fresh(o);
    // The installation folder has a blank in its path on purpose.
    QVERIFY(appDir().contains(QLatin1Char(' ')));
    // Reset on every test because serviceThatWillNotStop lowers it to 600 ms on the shared client.
    Fixture::client()->setServiceStopWait(15000);
    // Both endpoints accept by default, so a test only sets a reply when it wants a refusal.
    f.server.setReply(kConfig, ServerReply::ok({{"ok", 1}}));
    f.server.setReply(kPoint, ServerReply::ok({}));
}

void TestFirstRun::cleanup()
{
    // A nonzero pid means a service process from this test still runs. It is ended and awaited for
    // up to 5 s so it cannot outlive the test.
    if (const qint64 pid = svc::processId(keepAliveServiceName())) {
        kplat::terminateProcess(pid);
        kplat::waitForProcessExit(pid, 5000);
    }
}

void TestFirstRun::reportWithoutService()
{
    CHttpManager* c = Fixture::client();
    QVERIFY(c->requestAppConfig());
    // A new installation identifier, stored.
    const QString id = c->installId();
    QVERIFY(id.startsWith(QLatin1String("ins_")));
    // The part after "ins_" is read as milliseconds since the epoch. It must lie within 600000 ms,
    // ten minutes, of now. For example "ins_1700000000000" gives 1700000000000.
    const qint64 ms = id.mid(4).toLongLong();
    QVERIFY(qAbs(ms - QDateTime::currentMSecsSinceEpoch()) < 600000);
    QCOMPARE(CDataManager::instance()->installId(), id);

    QVERIFY(f.server.waitForRequests(kPoint, 1));
    const QJsonObject event = f.server.requests(kPoint).first().json;
    QCOMPARE(event.value("module").toString(), QStringLiteral("lifecycle"));
    QCOMPARE(event.value("eventCode").toString(), QStringLiteral("device_register"));
    QCOMPARE(event.value("installId").toString(), id);

    const QList<ktest::RecordedRequest> reports = f.server.requests(kConfig);
    QCOMPARE(reports.size(), 1);
    const QJsonObject r = reports.first().json;
    // Exactly the six keys compared below, and no others.
    QCOMPARE(r.size(), 6);
    QCOMPARE(r.value("deviceCode").toString(), deviceCode(deviceCodeHolder()));
    QCOMPARE(r.value("channel").toString(), QStringLiteral("galemark"));
    QCOMPARE(r.value("filename").toString(), QStringLiteral("fix_zw@12346e3@.exe"));
    QCOMPARE(r.value("resolution").toString(), QStringLiteral("2560 x 1440"));
    QVERIFY(r.value("dsize").isDouble() && r.value("usize").isDouble());
    // JSON numbers arrive as doubles. 120 GiB is 128849018880, exact in a double, so casting back
    // to qint64 loses nothing.
    QCOMPARE(qint64(r.value("dsize").toDouble()), 120 * kGiB);
    QCOMPARE(qint64(r.value("usize").toDouble()), 100 * kGiB);
    QCOMPARE(reports.first().header("User-Agent"), CHttpManager::userAgent().toUtf8());

    // Without Pellorin.exe there is no service work and no tray start.
    QVERIFY(!svc::exists(keepAliveServiceName()));
    QVERIFY(trayStarts().isEmpty());
}

void TestFirstRun::installerNameAndStoredIdentifier()
{
    // The stored identifier must be reused as it is, not replaced by a new one.
    QVERIFY(CDataManager::instance()->saveInstallId(QStringLiteral("ins_1700000000000")));
    CHttpManager* c = Fixture::client();
    // The surrounding blanks and tab must be trimmed before the name is sent as filename.
    c->setInstallerFileName(QStringLiteral("  Orvelle_setup_1.0.5.exe \t"));
    QVERIFY(c->requestAppConfig());
    QCOMPARE(c->installId(), QStringLiteral("ins_1700000000000"));
    QCOMPARE(CDataManager::instance()->installId(), QStringLiteral("ins_1700000000000"));
    QCOMPARE(f.server.requests(kConfig).first().json.value("filename").toString(),
             QStringLiteral("Orvelle_setup_1.0.5.exe"));
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    QCOMPARE(f.server.requests(kPoint).first().json.value("installId").toString(), QStringLiteral("ins_1700000000000"));
}

void TestFirstRun::newServiceIsCreatedNotStarted()
{
    installStubs();
    QVERIFY(Fixture::client()->requestAppConfig());
    const auto cfg = svc::config(keepAliveServiceName());
    QVERIFY(cfg);
    QCOMPARE(cfg->displayName, QStringLiteral("KestruneMainService"));
    // The path is quoted because it contains a blank; the installation folder appears here in its
    // Windows form.
    QCOMPARE(cfg->commandLine, QStringLiteral("\"C:\\Program Files\\Kestrune\\Pellorin.exe\" --service"));
    QCOMPARE(cfg->startType, kplat::ServiceStartType::Auto);
    QVERIFY(cfg->ownProcess);
    QCOMPARE(cfg->description, QStringLiteral("Kestrune.exe 后台守护服务，负责周期检测并弹出清理提示。"));
    // It first runs at the next start of the system; the tray program runs now.
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Stopped);
    // QTRY_COMPARE keeps polling for up to five seconds, since the tray start can be logged after
    // requestAppConfig returns.
    QTRY_COMPARE(trayStarts(), QStringList{QStringLiteral("Tamsel.exe")});
}

void TestFirstRun::runningServiceIsStoppedAndStartedAgain()
{
    installStubs();
    // An older installation elsewhere left its service running.
    QVERIFY(ktest::installStubProgram(f.machine->path(QStringLiteral("D:\\Old Place")), QStringLiteral("Pellorin.exe")));
    kplat::ServiceConfig old;
    old.name = keepAliveServiceName();
    old.displayName = QStringLiteral("old");
    old.commandLine = QStringLiteral("\"D:\\Old Place\\Pellorin.exe\" --service");
    // A Demand start and a foreign path, so the checks below can show that the configuration was
    // rewritten.
    old.startType = kplat::ServiceStartType::Demand;
    QCOMPARE(svc::create(old), svc::kSuccess);
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    // Taken before the report, because afterwards processId names the new process.
    const qint64 oldPid = svc::processId(keepAliveServiceName());

    ktest::LogCapture log;
    QVERIFY(Fixture::client()->requestAppConfig());
    QVERIFY(ktest::LogCapture::saw(QStringLiteral("服务启动成功！")));
    QVERIFY(kplat::waitForProcessExit(oldPid, 5000));
    // The old stub's own log shows it received a stop before the new one started.
    QCOMPARE(ktest::stubLog(f.machine->path(QStringLiteral("D:\\Old Place")), QStringLiteral("Pellorin.exe.log")),
             (QStringList{QStringLiteral("running %1").arg(oldPid), QStringLiteral("stopped %1").arg(oldPid)}));
    // Started again from the new place, with the new configuration.
    const qint64 newPid = svc::processId(keepAliveServiceName());
    QVERIFY(newPid > 0 && newPid != oldPid);
    // The new process runs the program in the installation folder, not the one in D:\Old Place.
    QCOMPARE(kplat::processInfo(newPid)->imagePath, appDir() + QStringLiteral("/Pellorin.exe"));
    QCOMPARE(serviceLog(), QStringList{QStringLiteral("running %1").arg(newPid)});
    const auto cfg = svc::config(keepAliveServiceName());
    QCOMPARE(cfg->startType, kplat::ServiceStartType::Auto);
    QCOMPARE(cfg->displayName, QStringLiteral("KestruneMainService"));
    QCOMPARE(cfg->commandLine, QStringLiteral("\"C:\\Program Files\\Kestrune\\Pellorin.exe\" --service"));
    QTRY_COMPARE(trayStarts(), QStringList{QStringLiteral("Tamsel.exe")});
}

void TestFirstRun::stoppedServiceIsStartedWithoutStop()
{
    // Without the tray stub, so the empty trayStarts below comes from the missing program.
    installStubs(false);
    kplat::ServiceConfig c;
    c.name = keepAliveServiceName();
    c.commandLine = QStringLiteral("\"C:\\elsewhere\\Pellorin.exe\" --service");
    QCOMPARE(svc::create(c), svc::kSuccess);
    QVERIFY(Fixture::client()->requestAppConfig());
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Running);
    const QStringList log = serviceLog();
    // A single running line in the installation folder's log, and no stopped line, means no stop
    // was sent to the stopped service.
    QCOMPARE(log.size(), 1);
    QVERIFY(log.first().startsWith(QLatin1String("running ")));
    // No Tamsel.exe: no tray start.
    QVERIFY(trayStarts().isEmpty());
}

void TestFirstRun::serviceThatWillNotStop()
{
    installStubs();
    kplat::ServiceConfig c;
    c.name = keepAliveServiceName();
    // The --ignore-stop flag keeps the stub running after a stop request. windowsPath gives the
    // folder in the backslash form a service command line uses.
    c.commandLine = QStringLiteral("\"%1\" --service --ignore-stop")
                        .arg(kplat::windowsPath(appDir() + QStringLiteral("/Pellorin.exe")));
    QCOMPARE(svc::create(c), svc::kSuccess);
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    const qint64 pid = svc::processId(keepAliveServiceName());
    // The report waits only 600 ms for the stop instead of 15 s, then goes on.
    Fixture::client()->setServiceStopWait(600);
    ktest::LogCapture log;
    QVERIFY(Fixture::client()->requestAppConfig());
    // The start after the wait finds it still there: no line for that.
    QVERIFY(!ktest::LogCapture::saw(QStringLiteral("启动服务失败")));
    QVERIFY(!ktest::LogCapture::saw(QStringLiteral("服务启动成功")));
    // The pid is the same and the state is StopPending: the old process is left as it was, and the
    // tray still starts.
    QCOMPARE(svc::processId(keepAliveServiceName()), pid);
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::StopPending);
    QTRY_COMPARE(trayStarts(), QStringList{QStringLiteral("Tamsel.exe")});
}

void TestFirstRun::failuresAreLoggedAndTheReportGoesOn()
{
    // A service program that is no service: the start fails with its code.
    QVERIFY(f.machine->writeFile(appDir() + QStringLiteral("/Pellorin.exe"), "#!/bin/sh\nexit 0\n"));
    // Owner-only read, write and execute, so the script can run but never acts as a service. Its
    // start therefore times out.
    QFile::setPermissions(appDir() + QStringLiteral("/Pellorin.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    kplat::ServiceConfig c;
    c.name = keepAliveServiceName();
    c.commandLine = QStringLiteral("\"C:\\x\\Pellorin.exe\" --service");
    QCOMPARE(svc::create(c), svc::kSuccess);
    {
        ktest::LogCapture log;
        QVERIFY(Fixture::client()->requestAppConfig());
        QVERIFY(ktest::LogCapture::saw(QStringLiteral("启动服务失败，错误码：%1").arg(svc::kRequestTimeout)));
    }
    // The service manager refuses to create it: logged, no tray start, the report is still sent.
    QCOMPARE(svc::remove(keepAliveServiceName()), svc::kSuccess);
    installStubs();
    // Denying writes under the Services key makes the service manager refuse creation with
    // kAccessDenied.
    kplat::Registry::denyWrites(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"));
    // Waiting for the first round's event before clearing the records keeps a late event out of
    // the counts below. count(kConfig) then covers only the second report.
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    f.server.clearRecords();
    {
        ktest::LogCapture log;
        QVERIFY(Fixture::client()->requestAppConfig());
        QVERIFY(ktest::LogCapture::saw(QStringLiteral("创建服务失败，错误码：%1").arg(svc::kAccessDenied)));
    }
    // Restored right after the report, before the checks.
    kplat::Registry::allowAllWrites();
    QCOMPARE(f.server.count(kConfig), 1);
    // The pause gives a late tray start time to show up before the list is checked for empty.
    QTest::qWait(200);
    QVERIFY(trayStarts().isEmpty());
}

void TestFirstRun::refusedReportKeepsTheServiceWork()
{
    installStubs();
    // The server refuses the report, so requestAppConfig returns false. The service work and the
    // tray start must still happen.
    f.server.setReply(kConfig, ServerReply::withSuccess(false, {}));
    QVERIFY(!Fixture::client()->requestAppConfig());
    QVERIFY(svc::exists(keepAliveServiceName()));
    QTRY_COMPARE(trayStarts(), QStringList{QStringLiteral("Tamsel.exe")});
    // Without TLS the event and the report are refused unsent; the service work still runs.
    QVERIFY(svc::remove(keepAliveServiceName()) == svc::kSuccess);
    // As before, the first event is awaited so clearRecords leaves nothing from the first round.
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    f.server.clearRecords();
    CHttpManager::setTlsUnavailableForTesting(true);
    const bool ok = Fixture::client()->requestAppConfig();
    // Restored at once so no later check or test runs without TLS.
    CHttpManager::setTlsUnavailableForTesting(false);
    QVERIFY(!ok);
    QVERIFY(svc::exists(keepAliveServiceName()));
    // Gives any queued request time to arrive, so zero records means nothing was sent.
    QTest::qWait(100);
    QCOMPARE(f.server.requests().size(), 0);
}

void TestFirstRun::identifierThatCannotBeStoredEndsTheReport()
{
    installStubs();
    // clean.db cannot be created: a folder stands in its place.
    QVERIFY(QDir().mkpath(cleanDbPath()));
    QVERIFY(!Fixture::client()->requestAppConfig());
    QTest::qWait(200);
    QCOMPARE(f.server.requests().size(), 0);
    QVERIFY(!svc::exists(keepAliveServiceName()));
    QVERIFY(trayStarts().isEmpty());
}

// Builds a main on QCoreApplication, with no GUI. The included .moc file is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
