// The emulated service manager: configuration in the registry's Services
// keys, the state machine with real service processes, error codes, and two
// processes using it at once.

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QtConcurrent>
#include <QtTest>

using namespace kplat;
namespace svc = kplat::services;

namespace {

// Service name shared by most tests; cleanup also looks it up to end any process left running
// under it.
const QString kName = QStringLiteral("KestruneMainService");

// Polls the manager's recorded state every 20 ms until it equals wanted or ms runs out, so the
// default allows about 500 polls. For an unknown service, state gives an empty optional that never
// matches, so the full timeout passes and the result is false.
bool waitForState(const QString& name, ServiceState wanted, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(ms)) {
        if (svc::state(name) == wanted)
            return true;
        QThread::msleep(20);
    }
    // One last check after the deadline, so a state reached during the final sleep still counts.
    return svc::state(name) == wanted;
}

} // namespace

// init builds a fresh emulated machine before each slot and cleanup drops it afterwards, so
// services created by one test are not seen by the next.
class TestServices : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void configurationLivesInTheRegistry();
    void errorCodes();
    void refusedRegistryLeavesNoHalfService();
    void ownProcessLifecycle();
    void programThatIsNoService();
    void deadServiceIsStopped();
    void sharedProcessService();
    void runAsServiceOutsideTheManager();
    void concurrentStartsFromThreadsAndProcesses();
    void systemStartStartsAutomaticOwnProcessServices();
    void splitCommandLine_data();
    void splitCommandLine();

private:
    // Builds the configuration for the stub that init installs: the quoted Windows path of the app
    // folder's Pellorin.exe, then --service, then extra. Extra must bring its own leading blank,
    // so " --ignore-stop" gives ..."Pellorin.exe" --service --ignore-stop.
    ServiceConfig pellorin(const QString& extra = QString()) const
    {
        ServiceConfig c;
        c.name = kName;
        c.displayName = kName;
        c.commandLine = QStringLiteral("\"%1\" --service%2")
                            .arg(windowsPath(m_machine->appDir() + QStringLiteral("/Pellorin.exe")), extra);
        c.startType = ServiceStartType::Auto;
        c.description = QStringLiteral("Kestrune.exe 后台守护服务");
        return c;
    }

    // Held by pointer so cleanup can reset it only after the service processes are gone.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestServices::init()
{
    m_machine = std::make_unique<ktest::TestMachine>();
    // Every test that starts the service needs this stub in the app folder.
    QVERIFY(ktest::installStubProgram(m_machine->appDir(), QStringLiteral("Pellorin.exe")));
}

void TestServices::cleanup()
{
    // No service process outlives its test.
    for (const QString& n : {kName, QStringLiteral("Other")})
        if (const qint64 pid = svc::processId(n)) {
            // Ends any process a test left behind, StopPending ones included. A processId of 0
            // means there is no process to wait for.
            terminateProcess(pid);
            waitForProcessExit(pid, 5000);
        }
    // Reset last, so the machine outlives the processes that run on it.
    m_machine.reset();
}

void TestServices::configurationLivesInTheRegistry()
{
    QVERIFY(!svc::exists(kName));
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    const QString key = svc::registryKey(kName);
    QCOMPARE(key, QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\KestruneMainService"));
    // Start and Type hold the service manager's encoding: 2 is automatic start and 0x10 is a
    // service in its own process.
    QCOMPARE(Registry::value(key, "Start")->toUInt64(), 2u);
    QCOMPARE(Registry::value(key, "Type")->toUInt64(), 0x10u);
    // Stored as an expandable string, so any variables in the command line stay unexpanded in the
    // registry.
    QCOMPARE(Registry::value(key, "ImagePath")->type, RegType::ExpandSz);
    QCOMPARE(Registry::value(key, "ImagePath")->toString(), pellorin().commandLine);
    // windowsPath maps the emulated app folder to the Windows program folder, so the stored
    // command line names it in quotes.
    QVERIFY(pellorin().commandLine.startsWith(QLatin1String("\"C:\\Program Files\\Kestrune\\Pellorin.exe\"")));
    QCOMPARE(Registry::value(key, "DisplayName")->toString(), kName);
    QCOMPARE(Registry::value(key, "Description")->toString(), pellorin().description);
    QCOMPARE(svc::state(kName), ServiceState::Stopped);

    // Changes through the manager and through the registry are one and the same.
    QCOMPARE(svc::changeConfig(kName, ServiceStartType::Demand, QString(), QString()), svc::kSuccess);
    // Demand is stored as 3.
    QCOMPARE(Registry::value(key, "Start")->toUInt64(), 3u);
    // An empty command line leaves the stored one as it was.
    QCOMPARE(svc::config(kName)->commandLine, pellorin().commandLine);
    // std::nullopt keeps the start type while the command line and display name change.
    QCOMPARE(svc::changeConfig(kName, std::nullopt, QStringLiteral("\"C:\\x.exe\" -k"), QStringLiteral("Shown")), svc::kSuccess);
    QCOMPARE(svc::config(kName)->startType, ServiceStartType::Demand);
    QCOMPARE(svc::config(kName)->commandLine, QStringLiteral("\"C:\\x.exe\" -k"));
    QCOMPARE(svc::config(kName)->displayName, QStringLiteral("Shown"));
    QCOMPARE(svc::setDescription(kName, QStringLiteral("d")), svc::kSuccess);
    QCOMPARE(svc::config(kName)->description, QStringLiteral("d"));
    // Writes the registry directly, bypassing the manager. The value 4 reads back as Disabled, and
    // start then refuses with kServiceDisabled.
    m_machine->setReg(key, QStringLiteral("Start"), RegValue::dword(4));
    QCOMPARE(svc::config(kName)->startType, ServiceStartType::Disabled);
    QCOMPARE(svc::start(kName), svc::kServiceDisabled);
    // Names compare ignoring case, as the registry's.
    QVERIFY(svc::exists(QStringLiteral("kestrunemainservice")));
    QCOMPARE(svc::remove(kName), svc::kSuccess);
    // remove deletes the whole key.
    QVERIFY(!Registry::keyExists(key));
}

void TestServices::errorCodes()
{
    // Every operation on a service that does not exist reports kDoesNotExist, and the queries on
    // the next lines return empty optionals.
    QCOMPARE(svc::start(kName), svc::kDoesNotExist);
    QCOMPARE(svc::stop(kName), svc::kDoesNotExist);
    QCOMPARE(svc::changeConfig(kName, ServiceStartType::Auto, QString(), QString()), svc::kDoesNotExist);
    QCOMPARE(svc::setDescription(kName, QStringLiteral("x")), svc::kDoesNotExist);
    QVERIFY(!svc::state(kName));
    QVERIFY(!svc::config(kName));
    ServiceConfig bad = pellorin();
    bad.name = QStringLiteral("a\\b");
    // A name containing a backslash is refused with kInvalidName.
    QCOMPARE(svc::create(bad), svc::kInvalidName);
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    QCOMPARE(svc::create(pellorin()), svc::kServiceExists);
    // The service exists but is not running, so stop gives kNotActive rather than kDoesNotExist.
    QCOMPARE(svc::stop(kName), svc::kNotActive);
    // A program that is not there.
    QCOMPARE(svc::changeConfig(kName, std::nullopt, QStringLiteral("\"C:\\missing\\Pellorin.exe\" --service"), QString()),
             svc::kSuccess);
    // changeConfig accepts a program that is not there. The failure shows only at start, as
    // kFileNotFound, and the state stays Stopped.
    QCOMPARE(svc::start(kName), svc::kFileNotFound);
    QCOMPARE(svc::state(kName), ServiceState::Stopped);
}

void TestServices::refusedRegistryLeavesNoHalfService()
{
    // The manager without the right to write the services' keys.
    Registry::denyWrites(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services"));
    // With writes under the Services key denied, create fails, and the next checks show that no
    // part of the service remains.
    QCOMPARE(svc::create(pellorin()), svc::kAccessDenied);
    Registry::allowAllWrites();
    QVERIFY(!svc::exists(kName));
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    // Denying only this service's key blocks both kinds of change to it.
    Registry::denyWrites(svc::registryKey(kName));
    QCOMPARE(svc::changeConfig(kName, ServiceStartType::Disabled, QString(), QString()), svc::kAccessDenied);
    QCOMPARE(svc::setDescription(kName, QStringLiteral("x")), svc::kAccessDenied);
    Registry::allowAllWrites();
    // The refused changes left the start type as it was created.
    QCOMPARE(svc::config(kName)->startType, ServiceStartType::Auto);
}

void TestServices::ownProcessLifecycle()
{
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    // start returns only after the stub has connected, so the state is already Running without
    // polling.
    QCOMPARE(svc::start(kName), svc::kSuccess);
    // start returns once the program has connected.
    QCOMPARE(svc::state(kName), ServiceState::Running);
    const qint64 pid = svc::processId(kName);
    QVERIFY(pid > 0);
    // The process found is the stub in this machine's app folder.
    QCOMPARE(processInfo(pid)->imagePath, m_machine->appDir() + QStringLiteral("/Pellorin.exe"));
    QCOMPARE(svc::start(kName), svc::kAlreadyRunning);

    QCOMPARE(svc::stop(kName), svc::kSuccess);
    // stop only sends the request, so the state is polled until the stub reports Stopped.
    QVERIFY(waitForState(kName, ServiceState::Stopped));
    QVERIFY(waitForProcessExit(pid, 5000));
    const QStringList log = ktest::stubLog(m_machine->appDir(), QStringLiteral("Pellorin.exe.log"));
    // The stub logs one line per state change, tagged with its pid. Exactly these two lines show
    // the process ran once and stopped cleanly.
    QCOMPARE(log, (QStringList{QStringLiteral("running %1").arg(pid), QStringLiteral("stopped %1").arg(pid)}));
    QCOMPARE(svc::stop(kName), svc::kNotActive);

    // Started again: a new process.
    QCOMPARE(svc::start(kName), svc::kSuccess);
    // Each start launches a new process.
    QVERIFY(svc::processId(kName) != pid);

    // A service that ignores the stop stays in StopPending and refuses controls.
    QCOMPARE(svc::stop(kName), svc::kSuccess);
    // The running instance is stopped first, so the next start launches the stub with
    // --ignore-stop.
    QVERIFY(waitForState(kName, ServiceState::Stopped));
    QCOMPARE(svc::changeConfig(kName, std::nullopt, pellorin(QStringLiteral(" --ignore-stop")).commandLine, QString()),
             svc::kSuccess);
    QCOMPARE(svc::start(kName), svc::kSuccess);
    QCOMPARE(svc::stop(kName), svc::kSuccess);
    // Gives the stub time to receive the stop request and ignore it.
    QTest::qWait(300);
    QCOMPARE(svc::state(kName), ServiceState::StopPending);
    // While StopPending, a second stop gives kCannotAcceptControl and start gives kAlreadyRunning.
    // cleanup then kills this process.
    QCOMPARE(svc::stop(kName), svc::kCannotAcceptControl);
    QCOMPARE(svc::start(kName), svc::kAlreadyRunning);
}

void TestServices::programThatIsNoService()
{
    // A program that never connects as a service: started, then refused.
    QVERIFY(ktest::installStubProgram(m_machine->appDir(), QStringLiteral("Plain.exe")));
    ServiceConfig c = pellorin();
    c.commandLine = QStringLiteral("\"%1\" --other").arg(windowsPath(m_machine->appDir() + QStringLiteral("/Plain.exe")));
    QCOMPARE(svc::create(c), svc::kSuccess);
    // Plain.exe is launched but never connects as a service. start therefore fails with
    // kRequestTimeout, and the state falls back to Stopped.
    QCOMPARE(svc::start(kName), svc::kRequestTimeout);
    QCOMPARE(svc::state(kName), ServiceState::Stopped);
    // started.log proves the program did run with its arguments, so the timeout comes from the
    // missing connection and not from a failed launch.
    QCOMPARE(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")),
             QStringList{QStringLiteral("Plain.exe --other")});
}

void TestServices::deadServiceIsStopped()
{
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    QCOMPARE(svc::start(kName), svc::kSuccess);
    const qint64 pid = svc::processId(kName);
    // The process is killed outside the manager. The manager notices the exit and records Stopped
    // with pid 0, and start then works again.
    QVERIFY(terminateProcess(pid));
    QVERIFY(waitForProcessExit(pid, 5000));
    QCOMPARE(svc::state(kName), ServiceState::Stopped);
    QCOMPARE(svc::processId(kName), 0);
    QCOMPARE(svc::start(kName), svc::kSuccess);
}

void TestServices::sharedProcessService()
{
    // A system service in a shared host process: its state is only recorded.
    ServiceConfig wu;
    wu.name = QStringLiteral("wuauserv");
    wu.displayName = QStringLiteral("Windows Update");
    wu.commandLine = QStringLiteral("%systemroot%\\system32\\svchost.exe -k netsvcs -p");
    wu.startType = ServiceStartType::Demand;
    wu.ownProcess = false;
    QCOMPARE(svc::create(wu), svc::kSuccess);
    // ownProcess false is stored as Type 0x20, the shared-process value.
    QCOMPARE(Registry::value(svc::registryKey(wu.name), "Type")->toUInt64(), 0x20u);
    // No process is launched for a shared-process service: start only records Running, and
    // processId stays 0.
    QCOMPARE(svc::start(wu.name), svc::kSuccess);
    QCOMPARE(svc::state(wu.name), ServiceState::Running);
    QCOMPARE(svc::processId(wu.name), 0);
    QCOMPARE(svc::stop(wu.name), svc::kSuccess);
    QCOMPARE(svc::state(wu.name), ServiceState::Stopped);
    QCOMPARE(svc::changeConfig(wu.name, ServiceStartType::Disabled, QString(), QString()), svc::kSuccess);
    QCOMPARE(Registry::value(svc::registryKey(wu.name), "Start")->toUInt64(), 4u);
    QCOMPARE(svc::start(wu.name), svc::kServiceDisabled);
}

void TestServices::runAsServiceOutsideTheManager()
{
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    bool ran = false;
    // The test process was not launched by the manager, so runAsService fails with
    // kFailedControllerConnect without calling the body.
    QCOMPARE(svc::runAsService(kName, [&ran](const std::function<bool(int)>&) { ran = true; }),
             svc::kFailedControllerConnect);
    QVERIFY(!ran);
    // Even with the name in its environment, a process the manager did not start is refused.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Putting the service name in the environment is not enough for the helper to be accepted.
    env.insert(QStringLiteral("KESTRUNE_SERVICE_NAME"), kName);
    p.setProcessEnvironment(env);
    p.start(ktest::serviceHelperPath(), {QStringLiteral("--try-run-as=") + kName});
    QVERIFY(p.waitForFinished(10000));
    // The helper prints the result code it got on standard output.
    QCOMPARE(p.readAllStandardOutput().trimmed().toInt(), svc::kFailedControllerConnect);
    QCOMPARE(svc::state(kName), ServiceState::Stopped);
}

void TestServices::concurrentStartsFromThreadsAndProcesses()
{
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    QList<QProcess*> others;
    // Three helper processes and three threads call start at the same time.
    for (int i = 0; i < 3; ++i) {
        auto* p = new QProcess(this);
        p->start(ktest::serviceHelperPath(), {QStringLiteral("--try-start=") + kName});
        others << p;
    }
    QList<QFuture<int>> mine;
    for (int i = 0; i < 3; ++i)
        mine << QtConcurrent::run([] { return svc::start(kName); });
    QList<int> codes;
    for (auto& f : mine)
        codes << f.result();
    for (QProcess* p : others) {
        QVERIFY(p->waitForFinished(20000));
        codes << p->readAllStandardOutput().trimmed().toInt();
        delete p;
    }
    // Exactly one of the six calls starts the service, whether it came from a thread or a process.
    // The other five see kAlreadyRunning.
    QCOMPARE(codes.count(svc::kSuccess), 1);
    QCOMPARE(codes.count(svc::kAlreadyRunning), 5);
    // Other tests may run service programs of the same name: count this machine's.
    int running = 0;
    for (const ProcessInfo& p : listProcesses())
        running += p.imagePath == m_machine->appDir() + QStringLiteral("/Pellorin.exe");
    QCOMPARE(running, 1);
    QCOMPARE(svc::state(kName), ServiceState::Running);
}

void TestServices::systemStartStartsAutomaticOwnProcessServices()
{
    QCOMPARE(svc::create(pellorin()), svc::kSuccess);
    // Started by hand only, a system service of a shared process, a disabled one.
    ServiceConfig demand = pellorin(QStringLiteral(" --service-name=Other"));
    demand.name = demand.displayName = QStringLiteral("Other");
    // Demand start, so startAutomaticServices leaves it stopped.
    demand.startType = ServiceStartType::Demand;
    QCOMPARE(svc::create(demand), svc::kSuccess);
    ServiceConfig shared;
    shared.name = shared.displayName = QStringLiteral("SharedAuto");
    shared.commandLine = QStringLiteral("%SystemRoot%\\system32\\svchost.exe -k netsvcs");
    shared.ownProcess = false;
    QCOMPARE(svc::create(shared), svc::kSuccess);
    ServiceConfig missing = pellorin();
    missing.name = missing.displayName = QStringLiteral("Missing");
    // Automatic start with a program that does not exist, so it is the one failure expected.
    missing.commandLine = QStringLiteral("\"C:\\Nowhere\\Gone.exe\" --service");
    QCOMPARE(svc::create(missing), svc::kSuccess);

    // startAutomaticServices returns one "name: code" entry per service that failed. Here that is
    // only "Missing: " followed by kFileNotFound.
    const QStringList failed = svc::startAutomaticServices();
    QCOMPARE(failed, QStringList{QStringLiteral("Missing: %1").arg(svc::kFileNotFound)});
    QCOMPARE(svc::state(kName), ServiceState::Running);
    QVERIFY(svc::processId(kName) > 0);
    QCOMPARE(svc::state(QStringLiteral("Other")), ServiceState::Stopped);
    QCOMPARE(svc::state(QStringLiteral("SharedAuto")), ServiceState::Stopped);
    // A second start of the system leaves a running service as it is.
    const qint64 pid = svc::processId(kName);
    // A second run reports the same failures and keeps the running service's process.
    QCOMPARE(svc::startAutomaticServices(), failed);
    QCOMPARE(svc::processId(kName), pid);
}

void TestServices::splitCommandLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("parts");
    QTest::newRow("quoted program with blanks") << "\"C:\\Program Files\\K\\Pellorin.exe\" --service"
                                                << QStringList{"C:\\Program Files\\K\\Pellorin.exe", "--service"};
    QTest::newRow("bare program") << "C:\\Windows\\system32\\svchost.exe -k netsvcs -p"
                                  << QStringList{"C:\\Windows\\system32\\svchost.exe", "-k", "netsvcs", "-p"};
    // In the program part, backslashes before the closing quote stay as written: the path keeps
    // both trailing backslashes.
    QTest::newRow("backslashes in the program stay") << "\"C:\\dir\\\\\" x" << QStringList{"C:\\dir\\\\", "x"};
    QTest::newRow("quoted argument") << "p \"a b\" c" << QStringList{"p", "a b", "c"};
    // In arguments, a backslash before a quote yields a literal quote.
    QTest::newRow("escaped quote") << "p a\\\"b" << QStringList{"p", "a\"b"};
    // Two backslashes before a quote halve to one, and the quote then closes the argument.
    QTest::newRow("even backslashes before a quote") << "p \"a\\\\\" b" << QStringList{"p", "a\\", "b"};
    // Backslashes not followed by a quote stay as they are.
    QTest::newRow("backslashes alone") << "p a\\\\b" << QStringList{"p", "a\\\\b"};
    // A doubled quote inside quotes yields one literal quote.
    QTest::newRow("doubled quote inside quotes") << "p \"a\"\"b\"" << QStringList{"p", "a\"b"};
    // An empty pair of quotes gives an empty argument rather than nothing.
    QTest::newRow("empty argument") << "p \"\" x" << QStringList{"p", "", "x"};
    // A line of blanks yields no parts at all.
    QTest::newRow("blank") << "   " << QStringList{};
}

void TestServices::splitCommandLine()
{
    QFETCH(QString, line);
    QFETCH(QStringList, parts);
    // Qualified because this slot has the same name as the function.
    QCOMPARE(kplat::splitCommandLine(line), parts);
}

QTEST_GUILESS_MAIN(TestServices)
#include "tst_services.moc"
