// Starting a program in the console user's session, and the machine's
// connection and sign-in state that every process of the machine sees.

#include "platform/machine.h"
#include "platform/sessions.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using namespace kplat;

class TestSessions : public QObject {
    Q_OBJECT
private slots:
    void stateDefaultsAndPersists();
    void startRunsAsTheUserWithoutTheServiceVariables();
    void nobodySignedInStartsNothing();
};

void TestSessions::stateDefaultsAndPersists()
{
    ktest::TestMachine m;
    // Both flags begin true on a new machine.
    QVERIFY(isNetworkConnected());
    QVERIFY(isConsoleUserSignedIn());
    QVERIFY(sessionstate::setNetworkConnected(false));
    QVERIFY(!isNetworkConnected());
    // Each setter changes only its own flag.
    QVERIFY(isConsoleUserSignedIn());   // each flag on its own
    QVERIFY(sessionstate::setConsoleUserSignedIn(false));
    QVERIFY(!isConsoleUserSignedIn());
    QVERIFY(sessionstate::setNetworkConnected(true));
    QVERIFY(isNetworkConnected());
    QVERIFY(!isConsoleUserSignedIn());
    // The state is the machine's: another machine starts connected.
    ktest::TestMachine other;
    QVERIFY(isNetworkConnected());
    QVERIFY(isConsoleUserSignedIn());
}

void TestSessions::startRunsAsTheUserWithoutTheServiceVariables()
{
    ktest::TestMachine m;
    const QString folder = m.root() + QStringLiteral("/Program Files/Kestrune");
    QVERIFY(ktest::installStubProgram(folder, QStringLiteral("Tamsel.exe")));
    // As a service would call it.
    qputenv("KESTRUNE_SERVICE_NAME", "KestruneMainService");
    qint64 pid = 0;
    const bool started = startInActiveUserSession(folder + QStringLiteral("/Tamsel.exe"), folder, &pid);
    qunsetenv("KESTRUNE_SERVICE_NAME");
    QVERIFY(started);
    QVERIFY(pid > 0);
    QElapsedTimer t;
    t.start();
    // The stub writes its log after it starts, so the log is polled for up to 10 seconds.
    while (ktest::stubLog(folder, QStringLiteral("started.log")).isEmpty() && t.elapsed() < 10000)
        QThread::msleep(20);
    QCOMPARE(ktest::stubLog(folder, QStringLiteral("started.log")), QStringList{QStringLiteral("Tamsel.exe")});
    const QStringList env = ktest::stubLog(folder, QStringLiteral("Tamsel.exe.env"));
    // The started program sees the machine root, but the service name and app folder variables
    // arrive empty.
    QCOMPARE(env, (QStringList{QStringLiteral("KESTRUNE_MACHINE_ROOT=") + Machine::current()->root(),
                               QStringLiteral("KESTRUNE_SERVICE_NAME="), QStringLiteral("KESTRUNE_APP_DIR=")}));
}

void TestSessions::nobodySignedInStartsNothing()
{
    ktest::TestMachine m;
    const QString folder = m.root() + QStringLiteral("/app");
    QVERIFY(ktest::installStubProgram(folder, QStringLiteral("Tamsel.exe")));
    QVERIFY(sessionstate::setConsoleUserSignedIn(false));
    // Set to a nonzero value first, so the check below proves that a refused start writes 0.
    qint64 pid = 5;
    QVERIFY(!startInActiveUserSession(folder + QStringLiteral("/Tamsel.exe"), folder, &pid));
    QCOMPARE(pid, qint64(0));
    QVERIFY(sessionstate::setConsoleUserSignedIn(true));
    // A program that does not exist fails even while a user is signed in.
    QVERIFY(!startInActiveUserSession(folder + QStringLiteral("/Missing.exe"), folder, &pid));
    // Gives any late start time to write its log before the check that nothing ran.
    QTest::qWait(300);
    QVERIFY(ktest::stubLog(folder, QStringLiteral("started.log")).isEmpty());
}

QTEST_GUILESS_MAIN(TestSessions)
#include "tst_sessions.moc"
