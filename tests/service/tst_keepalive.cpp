// The keep-alive service: the real Pellorin.exe under the service manager,
// with a stand-in Tamsel.exe that records each start.

#include "server/serviceinstall.h"
#include "service/keepalive.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sessions.h"
#include "platform/winmsg.h"

#include <QProcess>
#include <QtTest>

#include <memory>
#include <unistd.h>

namespace svc = kplat::services;

namespace {

constexpr int kInterval = 300;

// Installs Pellorin.exe and the stand-in Tamsel.exe into the program folder
// and creates the service (with a short interval unless intervalMs is 0).
bool installService(const ktest::TestMachine& m, int intervalMs)
{
    if (!ktest::placeBuiltProgram(QStringLiteral("Pellorin.exe"), m.appDir())
        || !ktest::installStubProgram(m.appDir(), QStringLiteral("Tamsel.exe")))
        return false;
    kplat::ServiceConfig c;
    c.name = keepAliveServiceName();
    c.displayName = c.name;
    c.commandLine = QStringLiteral("\"%1\" --service").arg(kplat::windowsPath(m.appDir() + QStringLiteral("/Pellorin.exe")));
    if (intervalMs > 0)
        c.commandLine += QStringLiteral(" --test-interval-ms=%1").arg(intervalMs);
    return svc::create(c) == svc::kSuccess;
}

int starts(const ktest::TestMachine& m)
{
    return ktest::stubLog(m.appDir(), QStringLiteral("started.log")).size();
}

bool waitForStarts(const ktest::TestMachine& m, int n, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (starts(m) >= n)
            return true;
        QThread::msleep(20);
    }
    return false;
}

// A long-running stand-in Tamsel.exe (window mode) in folder.
struct RunningTray {
    QProcess process;
    bool start(const QString& folder)
    {
        if (!ktest::installStubProgram(folder, QStringLiteral("Tamsel.exe")))
            return false;
        process.start(QDir(folder).filePath(QStringLiteral("Tamsel.exe")), {QStringLiteral("--window=accept")});
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 10000) {
            if (!kplat::topLevelWindows(process.processId()).isEmpty())
                return true;
            QThread::msleep(20);
        }
        return false;
    }
    ~RunningTray()
    {
        process.kill();
        process.waitForFinished(3000);
    }
};

// Stops the service before its machine goes.
struct StopAtEnd {
    ~StopAtEnd()
    {
        const qint64 pid = svc::processId(keepAliveServiceName());
        if (svc::state(keepAliveServiceName()) == kplat::ServiceState::Running)
            svc::stop(keepAliveServiceName());
        if (pid > 0 && !kplat::waitForProcessExit(pid, 5000))
            kplat::terminateProcess(pid);
    }
};

} // namespace

class KeepAliveTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsTheTrayProgramAtEachCheck();
    void itsOwnRunningTrayProgramStartsNothing();
    void aTrayProgramOfAnotherFolderDoesNotCount();
    void noConsoleUserStartsNothingAndTheLoopGoesOn();
    void stopEndsWithinOneWait();
    void outsideTheManager();
    void intervalOnlyShortenedUnderTestHooks();
};

void KeepAliveTest::init()
{
    qputenv("KESTRUNE_TEST_HOOKS", "1");
}

void KeepAliveTest::cleanup()
{
    qunsetenv("KESTRUNE_TEST_HOOKS");
}

void KeepAliveTest::startsTheTrayProgramAtEachCheck()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, kInterval));
    QElapsedTimer t;
    t.start();
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Running);
    // The stand-in records its start and ends at once, so every check finds
    // no tray program and starts one: never more than one per check.
    QVERIFY(waitForStarts(m, 3));
    const int n = starts(m);
    QVERIFY2(n <= t.elapsed() / kInterval + 1, qPrintable(QStringLiteral("%1 starts in %2 ms").arg(n).arg(t.elapsed())));
    for (const QString& line : ktest::stubLog(m.appDir(), QStringLiteral("started.log")))
        QCOMPARE(line, QStringLiteral("Tamsel.exe"));   // no arguments
}

void KeepAliveTest::itsOwnRunningTrayProgramStartsNothing()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, kInterval));
    auto tray = std::make_unique<RunningTray>();
    QVERIFY(tray->start(m.appDir()));
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    QTest::qWait(6 * kInterval);
    QCOMPARE(starts(m), 0);
    // Once it is gone, the next check starts one.
    tray.reset();
    QVERIFY(waitForStarts(m, 1));
}

void KeepAliveTest::aTrayProgramOfAnotherFolderDoesNotCount()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, kInterval));
    RunningTray other;
    QVERIFY(other.start(m.root() + QStringLiteral("/elsewhere")));
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    QVERIFY(waitForStarts(m, 1));
    QCOMPARE(other.process.state(), QProcess::Running);
}

void KeepAliveTest::noConsoleUserStartsNothingAndTheLoopGoesOn()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, kInterval));
    QVERIFY(kplat::sessionstate::setConsoleUserSignedIn(false));
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    QTest::qWait(6 * kInterval);
    QCOMPARE(starts(m), 0);
    QCOMPARE(svc::state(keepAliveServiceName()), kplat::ServiceState::Running);
    QVERIFY(kplat::sessionstate::setConsoleUserSignedIn(true));
    QVERIFY(waitForStarts(m, 1));
}

void KeepAliveTest::stopEndsWithinOneWait()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, 0));   // the real 30 s interval
    QCOMPARE(svc::start(keepAliveServiceName()), svc::kSuccess);
    const qint64 pid = svc::processId(keepAliveServiceName());
    QVERIFY(pid > 0);
    QTest::qWait(200);
    QCOMPARE(svc::stop(keepAliveServiceName()), svc::kSuccess);
    QVERIFY(waitForServiceState(keepAliveServiceName(), kplat::ServiceState::Stopped, 20000));
    QVERIFY(kplat::waitForProcessExit(pid, 30000));
    // The stop cut its 30 s wait short: a service that had waited it out
    // would have made its first check and started the tray program.
    QCOMPARE(starts(m), 0);
}

void KeepAliveTest::outsideTheManager()
{
    ktest::TestMachine m;
    StopAtEnd stop;
    QVERIFY(installService(m, kInterval));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_SERVICE_NAME"));
    p.setProcessEnvironment(env);
    p.start(QDir(m.appDir()).filePath(QStringLiteral("Pellorin.exe")), {QStringLiteral("--service")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 1063, of which this platform carries the low 8 bits.
    QCOMPARE(p.exitCode(), svc::kFailedControllerConnect & 0xff);
    QCOMPARE(starts(m), 0);
}

void KeepAliveTest::intervalOnlyShortenedUnderTestHooks()
{
    const QStringList args{QStringLiteral("--service"), QStringLiteral("--test-interval-ms=250")};
    QCOMPARE(keepalive::checkIntervalMs(args), 250);
    QCOMPARE(keepalive::checkIntervalMs({QStringLiteral("--test-interval-ms=-4")}), 30000);
    qunsetenv("KESTRUNE_TEST_HOOKS");
    QCOMPARE(keepalive::checkIntervalMs(args), 30000);
}

QTEST_MAIN(KeepAliveTest)
#include "tst_keepalive.moc"
