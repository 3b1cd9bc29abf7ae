/*
 * Tests how short tool names such as "reg" and "powercfg" are run through runSystemTool against a
 * ktest::TestMachine, which every test creates before anything else. Each run returns a ToolResult
 * whose started and exitCode fields are checked, and what the tool did is read back through
 * Registry or the test machine's files. The tooltest helpers keep a log of the calls and can
 * replace a tool with a lambda. The system information queries read the same test machine.
 */
#include "platform/commands.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QtTest>

using namespace kplat;

class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void toolsRunByFullSystemPath();
    void regAddAndDelete();
    void regRefusedGivesNonZeroExit();
    void powercfgSwitchesHibernationOff();
    void unknownToolIsNotStarted();
    void systemInformation();
    void callLogOnlyWhenATestAsks();
};

// Three calls made with recording off leave the log empty. After reset() exactly one call is
// logged, so from then on the log counts calls from empty.
void TestCommands::callLogOnlyWhenATestAsks()
{
    ktest::TestMachine tm;
    // A program that never asks keeps no log, however many tools it runs.
    tooltest::setRecording(false);
    for (int i = 0; i < 3; ++i)
        runSystemTool(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE")});
    QVERIFY(tooltest::calls().isEmpty());
    tooltest::reset();
    runSystemTool(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE")});
    QCOMPARE(tooltest::calls().size(), 1);
}

void TestCommands::toolsRunByFullSystemPath()
{
    ktest::TestMachine tm;
    // tm.path maps the Windows path into the test machine's root, so the expected full path lies
    // inside the test folder and not on the real system.
    QCOMPARE(systemToolPath(QStringLiteral("reg")), tm.path(QStringLiteral("C:\\Windows\\System32\\reg.exe")));
    // A program of the same name planted in the working folder is not run.
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Users\\tester\\reg.exe"), "evil"));
    runSystemTool(QStringLiteral("reg"), {QStringLiteral("query"), QStringLiteral("HKLM\\SOFTWARE")});
    const auto calls = tooltest::calls();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, tm.path(QStringLiteral("C:\\Windows\\System32\\reg.exe")));
    // A path outside the system folder is refused.
    const ToolResult r = runSystemTool(tm.path(QStringLiteral("C:\\Users\\tester\\reg.exe")), {});
    QVERIFY(!r.started);
}

void TestCommands::regAddAndDelete()
{
    ktest::TestMachine tm;
    const QString mm = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    // REG_MULTI_SZ with a single /d string gives a one-element list, and the spaces inside it stay
    // part of that one element.
    ToolResult r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("add"), mm, QStringLiteral("/v"), QStringLiteral("PagingFiles"),
                                                         QStringLiteral("/t"), QStringLiteral("REG_MULTI_SZ"), QStringLiteral("/d"),
                                                         QStringLiteral("D:\\pagefile.sys 2048 4096"), QStringLiteral("/f")});
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, 0);
    const auto v = Registry::value(mm, QStringLiteral("PagingFiles"));
    QVERIFY(v);
    QCOMPARE(v->type, RegType::MultiSz);
    QCOMPARE(v->toStringList(), QStringList{QStringLiteral("D:\\pagefile.sys 2048 4096")});

    // A REG_DWORD given as "0x10" is read as hex, so the stored value is 16.
    r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("add"), mm, QStringLiteral("/v"), QStringLiteral("N"),
                                              QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"), QStringLiteral("0x10"), QStringLiteral("/f")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(Registry::value(mm, QStringLiteral("N"))->toUInt64(), 16u);
    r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("delete"), mm, QStringLiteral("/v"), QStringLiteral("N"), QStringLiteral("/f")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!Registry::value(mm, QStringLiteral("N")));
    // Deleting a value that is already gone fails with 1, and so does an add with no key. Both
    // runs still started.
    r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("delete"), mm, QStringLiteral("/v"), QStringLiteral("N"), QStringLiteral("/f")});
    QCOMPARE(r.exitCode, 1);
    r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("add")});
    QCOMPARE(r.exitCode, 1);
}

void TestCommands::regRefusedGivesNonZeroExit()
{
    ktest::TestMachine tm;
    // The key is written here with the short HKLM root, while regAddAndDelete uses
    // HKEY_LOCAL_MACHINE. After denyWrites the tool starts but exits with 1 and stores nothing.
    const QString mm = QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
    Registry::denyWrites(mm);
    const ToolResult r = runSystemTool(QStringLiteral("reg"), {QStringLiteral("add"), mm, QStringLiteral("/v"), QStringLiteral("PagingFiles"),
                                                               QStringLiteral("/t"), QStringLiteral("REG_MULTI_SZ"), QStringLiteral("/d"),
                                                               QStringLiteral("x"), QStringLiteral("/f")});
    QVERIFY(r.started);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!Registry::value(mm, QStringLiteral("PagingFiles")));
}

void TestCommands::powercfgSwitchesHibernationOff()
{
    ktest::TestMachine tm;
    // The 4096-byte file stands in for the hibernation file, which switching hibernation off must
    // remove.
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\hiberfil.sys"), 4096));
    ToolResult r = runSystemTool(QStringLiteral("powercfg"), {QStringLiteral("-h"), QStringLiteral("off")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFile::exists(tm.path(QStringLiteral("C:\\hiberfil.sys"))));
    QCOMPARE(Registry::value(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power"), QStringLiteral("HibernateEnabled"))->toUInt64(), 0u);

    // Without the right to change the setting, the file stays and the tool fails.
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\hiberfil.sys"), 4096));
    // With the Power key refused, the run exits with 1 and the file is left in place.
    Registry::denyWrites(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power"));
    r = runSystemTool(QStringLiteral("powercfg"), {QStringLiteral("-h"), QStringLiteral("off")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(QFile::exists(tm.path(QStringLiteral("C:\\hiberfil.sys"))));
    // "-h" without "on" or "off" is rejected with exit code 1.
    r = runSystemTool(QStringLiteral("powercfg"), {QStringLiteral("-h")});
    QCOMPARE(r.exitCode, 1);
}

void TestCommands::unknownToolIsNotStarted()
{
    ktest::TestMachine tm;
    const ToolResult r = runSystemTool(QStringLiteral("nosuchtool"), {});
    QVERIFY(!r.started);
    // The override takes effect even though the call below spells the tool "POWERCFG", so tool
    // names match regardless of case. Exit code 5 can only come from the lambda.
    tooltest::override(QStringLiteral("powercfg"), [](const QStringList&) {
        ToolResult t;
        t.started = true;
        t.exitCode = 5;
        return t;
    });
    QCOMPARE(runSystemTool(QStringLiteral("POWERCFG"), {QStringLiteral("-h"), QStringLiteral("off")}).exitCode, 5);
}

void TestCommands::systemInformation()
{
    ktest::TestMachine tm;
    // The test machine gives drive C a fixed serial number and has no drive Q, so Q yields an
    // empty optional.
    QCOMPARE(volumeSerialNumber(QLatin1Char('C')).value_or(0), 0x1a2b3c4du);
    QVERIFY(!volumeSerialNumber(QLatin1Char('Q')));
    // osVersion stays empty until the three CurrentVersion values below are set.
    QVERIFY(!osVersion());
    const QString cv = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    QVERIFY(tm.setReg(cv, QStringLiteral("CurrentMajorVersionNumber"), RegValue::dword(10)));
    QVERIFY(tm.setReg(cv, QStringLiteral("CurrentMinorVersionNumber"), RegValue::dword(0)));
    QVERIFY(tm.setReg(cv, QStringLiteral("CurrentBuildNumber"), RegValue::sz(QStringLiteral("19045"))));
    const auto v = osVersion();
    QVERIFY(v);
    QCOMPARE(v->major, 10);
    QCOMPARE(v->build, 19045);
    // On the test machine the screen reports 96 DPI and performanceInfo is empty.
    QCOMPARE(screenDpi(), 96);
    QVERIFY(!performanceInfo());
}

QTEST_GUILESS_MAIN(TestCommands)
#include "tst_commands.moc"
