// The task tool's emulation: tasks created, switched off and on, queried and
// deleted by path (ignoring case), kept in the machine's state folder.

#include "platform/commands.h"
#include "platform/sysinfo.h"
#include "tests/support/pipes.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using kplat::runSystemTool;

namespace {

// Task path shared by most cases. It starts with a separator and has a space in its last
// component, and its folders become nested folders under the system task folder.
const QString kTask = QStringLiteral("\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update");

// Queries one task in LIST format and returns the trimmed text after "Status:". A nonzero exit
// code becomes "missing", and a listing with no Status line gives an empty string. mid(7) skips
// the seven characters of "Status:".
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

// Returns the tool's exit code, or -100 when it did not start, so a failure to start can never
// pass as exit code 0 or 1.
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
    void definitions();
};

// Walks one task through create (Ready), disable (Disabled), enable (Ready) and delete (missing),
// checking the status after each step.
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
    // The task is its definition file in the system's task folder.
    QVERIFY(QFile::exists(m.path(QStringLiteral("C:\\Windows\\System32\\Tasks\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update"))));
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), kTask, QStringLiteral("/enable")}), 0);
    QCOMPARE(status(kTask), QStringLiteral("Ready"));
    // /f deletes without asking for confirmation, and afterwards the query exits nonzero.
    QCOMPARE(run({QStringLiteral("/delete"), QStringLiteral("/tn"), kTask, QStringLiteral("/f")}), 0);
    QCOMPARE(status(kTask), QStringLiteral("missing"));
    // The runner used the tool of the system folder.
    QVERIFY(kplat::tooltest::calls().first().program.endsWith(QStringLiteral("/Windows/System32/schtasks.exe")));
}

void TestScheduledTasks::errors()
{
    ktest::TestMachine m;
    // A task that does not exist cannot be changed.
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), kTask, QStringLiteral("/disable")}), 1);
    // /tn with no name after it is refused.
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn")}), 1);
    QCOMPARE(run({QStringLiteral("/frobnicate"), QStringLiteral("/tn"), kTask}), 1);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask}), 1);   // no action
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("a.exe")}), 0);
    // Creating a task that already exists fails unless /f is given, in which case the definition
    // is replaced.
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("b.exe")}), 1);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("b.exe"),
                  QStringLiteral("/f")}),
             0);
    // A damaged definition cannot be queried or changed; it can be replaced.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Windows\\System32\\Tasks\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update"),
                        "<Task><not xml"));
    // status reports "missing" because the query exits nonzero on the damaged file.
    QCOMPARE(status(kTask), QStringLiteral("missing"));
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), kTask, QStringLiteral("/disable")}), 1);
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), kTask, QStringLiteral("/tr"), QStringLiteral("c.exe"),
                  QStringLiteral("/f")}),
             0);
    QCOMPARE(status(kTask), QStringLiteral("Ready"));
    // Names that would leave the task folder are refused.
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), QStringLiteral("\\..\\..\\evil"), QStringLiteral("/tr"),
                  QStringLiteral("a.exe")}),
             1);
    QVERIFY(!QFile::exists(m.path(QStringLiteral("C:\\Windows\\evil"))));

    // A pipe planted as a definition is no definition: the listing names it
    // as broken at once, never waiting for a writer.
    const QString pipe = m.path(QStringLiteral("C:\\Windows\\System32\\Tasks\\Planted"));
    QVERIFY(ktest::makePipe(pipe));
    QString listed;
    QVERIFY(ktest::endsWithoutWriter(pipe, [&] {
        listed = QString::fromUtf8(runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/fo"),
                                                                              QStringLiteral("csv"), QStringLiteral("/nh")})
                                       .stdOut);
    }));
    // In CSV each task is one row of quoted fields. The planted pipe is listed by its name with
    // "N/A" and the status "Could not start".
    QVERIFY2(listed.contains(QStringLiteral("\"\\Planted\",\"N/A\",\"Could not start\"")), qPrintable(listed));
}

namespace {

// Builds UTF-16 little-endian bytes: the two-byte order mark, then each QChar as its low byte
// followed by its high byte. For example 'A' (0x0041) becomes 0x41, 0x00. Characters outside the
// BMP are already two surrogate QChars and are written as such.
QByteArray utf16WithBom(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

// Fills a minimal task XML with the encoding name declared in its header and the given command as
// the Exec command. Lines end in CRLF.
QString definition(const QString& encoding, const QString& command)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\r\n<Task version=\"1.2\" "
                          "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
                          "  <Actions Context=\"Author\"><Exec><Command>%2</Command></Exec></Actions>\r\n</Task>\r\n")
        .arg(encoding, command);
}

} // namespace

// Definitions in files: kept in the encoding they declare, printed as UTF-8,
// refused when their bytes are not in the declared encoding; the listing in
// CSV names every task by its full path.
void TestScheduledTasks::definitions()
{
    ktest::TestMachine m;
    // The task path mixes non-ASCII text with a space, and it is created from a UTF-16 file with
    // an order mark.
    const QString task = QStringLiteral("\\Vendor\\更新 检查");
    const QString xml = definition(QStringLiteral("UTF-16"), QStringLiteral("C:\\Program Files\\Foo\\更新.exe"));
    const QString file = m.path(QStringLiteral("C:\\Users\\tester\\def.xml"));
    QVERIFY(m.writeFile(file, utf16WithBom(xml)));
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), task, QStringLiteral("/xml"),
                  QStringLiteral("C:\\Users\\tester\\def.xml")}),
             0);
    // The task path maps to nested folders under System32\\Tasks, with the last component as the
    // file name.
    QFile stored(m.path(QStringLiteral("C:\\Windows\\System32\\Tasks\\Vendor\\更新 检查")));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    // The stored file must be byte for byte the input, order mark included.
    QCOMPARE(stored.readAll(), utf16WithBom(xml));
    stored.close();

    const kplat::ToolResult q = runSystemTool(QStringLiteral("schtasks"),
                                              {QStringLiteral("/query"), QStringLiteral("/tn"), task, QStringLiteral("/xml")});
    QCOMPARE(q.exitCode, 0);
    // /query /xml prints the same definition decoded and written out as UTF-8.
    QCOMPARE(QString::fromUtf8(q.stdOut), xml);

    // UTF-8 bytes under a UTF-16 declaration are not a definition; UTF-8
    // declared as UTF-8 is.
    QVERIFY(m.writeFile(file, xml.toUtf8()));
    // The same text as UTF-8 bytes still declares UTF-16, so /create fails with 1 even with /f.
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), task, QStringLiteral("/xml"), file, QStringLiteral("/f")}), 1);
    const QByteArray utf8 = definition(QStringLiteral("UTF-8"), QStringLiteral("D:\\Foo\\x.exe")).toUtf8();
    QVERIFY(m.writeFile(file, utf8));
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), task, QStringLiteral("/xml"), file, QStringLiteral("/f")}), 0);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), utf8);
    stored.close();
    // /change rewrites the stored definition, and the rewritten file must keep its UTF-8
    // declaration rather than switch encoding.
    QCOMPARE(run({QStringLiteral("/change"), QStringLiteral("/tn"), task, QStringLiteral("/disable")}), 0);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QVERIFY(stored.readAll().startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    stored.close();

    // The quoted program in /tr is split from what follows: it becomes Command without quotes, and
    // "-x" becomes Arguments.
    QCOMPARE(run({QStringLiteral("/create"), QStringLiteral("/tn"), QStringLiteral("Other"), QStringLiteral("/tr"),
                  QStringLiteral("\"C:\\Tools\\a.exe\" -x")}),
             0);
    const kplat::ToolResult list = runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/fo"),
                                                                              QStringLiteral("csv"), QStringLiteral("/nh")});
    QCOMPARE(list.exitCode, 0);
    // The listing is decoded with the ANSI code page helper. Each name carries a leading
    // separator, each row ends in CRLF, and "\\Other" is expected before "\\Vendor…".
    QCOMPARE(kplat::fromAnsiCodePage(list.stdOut),
             QStringLiteral("\"\\Other\",\"N/A\",\"Ready\"\r\n\"\\Vendor\\更新 检查\",\"N/A\",\"Disabled\"\r\n"));
    // The lowercase name "other" finds the task created as "Other".
    const kplat::ToolResult other = runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/tn"),
                                                                               QStringLiteral("other"), QStringLiteral("/xml")});
    QVERIFY(QString::fromUtf8(other.stdOut).contains(QStringLiteral("<Command>C:\\Tools\\a.exe</Command>")));
    QVERIFY(QString::fromUtf8(other.stdOut).contains(QStringLiteral("<Arguments>-x</Arguments>")));
}

QTEST_GUILESS_MAIN(TestScheduledTasks)
#include "tst_scheduledtasks.moc"
