// The service control tool's emulation over the service manager: query,
// start, stop and config with the tool's option syntax and exit codes.

#include "platform/commands.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using namespace kplat;

namespace {

// Runs the emulated sc tool and returns its exit code and output.
ToolResult sc(const QStringList& args)
{
    return runSystemTool(QStringLiteral("sc"), args);
}

// Reads Start directly from the registry. A missing value gives 99, which differs from every start
// value the tests expect.
quint64 startValue(const QString& name)
{
    const auto v = Registry::value(services::registryKey(name), QStringLiteral("Start"));
    return v ? v->toUInt64() : 99;
}

// Creates a Demand-start shared-process service and returns true only on kSuccess.
bool createShared(const QString& name)
{
    ServiceConfig c;
    c.name = name;
    c.displayName = QStringLiteral("Windows Update");
    c.commandLine = QStringLiteral("%systemroot%\\system32\\svchost.exe -k netsvcs -p");
    c.startType = ServiceStartType::Demand;
    c.ownProcess = false;
    return services::create(c) == services::kSuccess;
}

} // namespace

class TestServiceTool : public QObject {
    Q_OBJECT
private slots:
    void stopConfigStart();
    void errors();
};

void TestServiceTool::stopConfigStart()
{
    ktest::TestMachine m;
    const QString wu = QStringLiteral("wuauserv");
    QVERIFY(createShared(wu));
    ToolResult r = sc({QStringLiteral("start"), wu});
    QCOMPARE(r.exitCode, 0);
    // The output names the state with its number: 4 for RUNNING, and 1 for STOPPED in the query
    // below.
    QVERIFY(r.stdOut.contains("4  RUNNING"));
    QCOMPARE(services::state(wu), std::optional<ServiceState>(ServiceState::Running));

    QCOMPARE(sc({QStringLiteral("stop"), wu}).exitCode, 0);
    QCOMPARE(services::state(wu), std::optional<ServiceState>(ServiceState::Stopped));
    r = sc({QStringLiteral("query"), wu});
    QVERIFY(r.stdOut.contains("1  STOPPED"));
    QVERIFY(r.stdOut.contains("WIN32_SHARE_PROCESS"));

    r = sc({QStringLiteral("config"), wu, QStringLiteral("start="), QStringLiteral("disabled")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.stdOut.contains("ChangeServiceConfig SUCCESS"));
    QCOMPARE(startValue(wu), quint64(4));
    r = sc({QStringLiteral("start"), wu});
    // The exit code is the manager's error code, and the output begins with the failure message.
    QCOMPARE(r.exitCode, services::kServiceDisabled);
    QVERIFY(r.stdOut.startsWith("[SC] StartService FAILED 1058:"));

    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start=demand")}).exitCode, 0);
    QCOMPARE(startValue(wu), quint64(3));
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start="), QStringLiteral("AUTO")}).exitCode, 0);
    QCOMPARE(startValue(wu), quint64(2));
    // The rest of the configuration is kept.
    QCOMPARE(services::config(wu)->displayName, QStringLiteral("Windows Update"));
    // Always the tool of the system folder.
    for (const tooltest::Call& c : tooltest::calls())
        QVERIFY(c.program.endsWith(QStringLiteral("/Windows/System32/sc.exe")));
}

void TestServiceTool::errors()
{
    ktest::TestMachine m;
    const QString wu = QStringLiteral("wuauserv");
    ToolResult r = sc({QStringLiteral("stop"), wu});
    // Before the service exists, stop, config and query each exit with kDoesNotExist.
    QCOMPARE(r.exitCode, services::kDoesNotExist);
    QVERIFY(r.stdOut.contains("does not exist as an installed service"));
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start="), QStringLiteral("disabled")}).exitCode,
             services::kDoesNotExist);
    QCOMPARE(sc({QStringLiteral("query"), wu}).exitCode, services::kDoesNotExist);
    QVERIFY(createShared(wu));
    QCOMPARE(sc({QStringLiteral("stop"), wu}).exitCode, services::kNotActive);
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start="), QStringLiteral("sometimes")}).exitCode, 1639);
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start=")}).exitCode, 1639);
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("colour="), QStringLiteral("red")}).exitCode, 1639);
    QCOMPARE(sc({QStringLiteral("frobnicate"), wu}).exitCode, 1639);
    QCOMPARE(sc({QStringLiteral("query")}).exitCode, 1639);
    QCOMPARE(startValue(wu), quint64(3));

    // A refused registry write becomes kAccessDenied, and Start stays 3.
    Registry::denyWrites(services::registryKey(wu));
    QCOMPARE(sc({QStringLiteral("config"), wu, QStringLiteral("start="), QStringLiteral("disabled")}).exitCode,
             services::kAccessDenied);
    QCOMPARE(startValue(wu), quint64(3));
}

QTEST_GUILESS_MAIN(TestServiceTool)
#include "tst_servicetool.moc"
