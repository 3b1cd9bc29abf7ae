// The task tool's emulation: tasks created, switched off and on, queried and
// deleted by path (ignoring case), kept in the machine's state folder.

#include "platform/commands.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using kplat::runSystemTool;

namespace {

const QString kTask = QStringLiteral("\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update");

QString status(const QString& task)
{
    const kplat::ToolResult r = runSystemTool(QStringLiteral("schtasks"),
                                              {QStringLiteral("/query"), QStringLiteral("/tn"), task,
                                               QStringLiteral("/fo"), QStringLiteral("LIST")});
    if (r.exitCode != 0)
        return QStringLiteral("missing");
    for (const QByteArray& line : r.stdOut.split('\n'))
        if (line.startsWith("Status:"))
            return QString::fromUtf8(line.mid(7)).trimmed();
    return QString();
}

int run(const QStringList& args)
{
    const kplat::ToolResult r = runSystemTool(QStringLiteral("schtasks"), args);
    return r.started ? r.exitCode : -100;
}

} // namespace

class TestScheduledTasks : public QObject {
    Q_OBJECT
private slots:
    void lifecycle();
    void errors();
};

void TestScheduledTasks::lifecycle()
{
    ktest::TestMachine m;
    QCOMPARE(status(kTask), QStringLiteral("missing"));
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"),
                  QStringLiteral("C:\\Windows\\System32\\usoclient.exe StartScan"), QStringLiteral("/sc"),
                  QStringLiteral("daily")}),
             0);
    QCOMPARE(status(kTask), QStringLiteral("Ready"));
    // Names compare ignoring case, with or without the leading separator.
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"),
                  QStringLiteral("microsoft\\windows\\windowsupdate\\automatic app update"), QStringLiteral("/disable")}),
             0);
    QCOMPARE(status(kTask), QStringLiteral("Disabled"));
    QVERIFY(QFile::exists(m.root() + QStringLiteral("/state/scheduledtasks.json")));
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), kTask, QStringLiteral("/enable")}), 0);
    QCOMPARE(status(kTask), QStringLiteral("Ready"));
    QCOMPARE(run({QStringLiteral("/delete"), QStringLiteral("/tn"), kTask, QStringLiteral("/f")}), 0);
    QCOMPARE(status(kTask), QStringLiteral("missing"));
    // The runner used the tool of the system folder.
    QVERIFY(kplat::tooltest::calls().first().program.endsWith(QStringLiteral("/Windows/System32/schtasks.exe")));
}

void TestScheduledTasks::errors()
{
    ktest::TestMachine m;
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), kTask, QStringLiteral("/disable")}), 1);
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn")}), 1);
    QCOMPARE(run({QStringLiteral("/frobnicate"), QStringLiteral("/tn"), kTask}), 1);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask}), 1);   // no action
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("a.exe")}), 0);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("b.exe")}), 1);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("b.exe"),
                  QStringLiteral("/f")}),
             0);
    // A broken table file reads as no tasks rather than failing the tool.
    QFile f(m.root() + QStringLiteral("/state/scheduledtasks.json"));
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("{not json") > 0);
    f.close();
    QCOMPARE(status(kTask), QStringLiteral("missing"));
}

QTEST_GUILESS_MAIN(TestScheduledTasks)
#include "tst_scheduledtasks.moc"
