// The main program as a process: one copy per installation, the lock after a
// killed run, switches in any case, hand-over messages and crash dumps.

#include "app/startup.h"
#include "kit/installfolder.h"
#include "tests/support/kestruneprocess.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/winmsg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

// Nothing listens there: the program's server requests fail at once.
const QString kNoServer = QStringLiteral("http://127.0.0.1:9");

// Lists the plain files in the installation's "dump" subfolder. A folder that does not exist gives
// an empty list, so "no dump" and "no dump folder" read the same.
QStringList dumpFiles(const QString& folder)
{
    return QDir(QDir(folder).filePath(QStringLiteral("dump"))).entryList(QDir::Files);
}

// The first column of the first row sql gives on the database file, on a
// connection of the test's own ("error: …" when it fails).
QVariant firstValue(const QString& dbPath, const QString& sql)
{
    QVariant first;
    {
        // The connection has its own name, "settle", so the test never uses the default
        // connection. It sits in an inner scope so that db and q are destroyed before
        // removeDatabase drops the connection by name.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("settle"));
        db.setDatabaseName(dbPath);
        // If the open fails, first stays an invalid QVariant, and a caller's toInt() on it gives
        // 0.
        if (db.open()) {
            QSqlQuery q(db);
            // Statements that return no rows, such as CREATE or INSERT, leave first invalid with
            // no error text. The setup calls ignore that result.
            if (q.exec(sql) && q.next())
                first = q.value(0);
            else if (q.lastError().isValid())
                first = QStringLiteral("error: ") + q.lastError().text();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("settle"));
    return first;
}

// The hand-over lines the program wrote since `from`.
QStringList handOverLines(const QString& errorOutput)
{
    // Keeps, in order, only the lines that start with "hand-over:". Other lines the program writes
    // to its error output are dropped, so tests can compare the whole list or just its size.
    QStringList out;
    for (const QString& line : errorOutput.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("hand-over:")))
            out << line;
    return out;
}

} // namespace

// Each slot runs the built program as a separate process against a fresh TestMachine. The one
// m_server is shared by all slots.
class TestKestrune : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void secondStartEndsAtOnceAndLeavesTheFirst();
    void startAfterAKilledRunTakesTheLock();
    void switchesInAnyCase();
    void installIniGoesOnlyAfterASuccessfulReport();
    void installIniOfAnotherStays();
    void handOverMessages();
    void crashLeavesOneDump_data();
    void crashLeavesOneDump();
    void startSettlesAnInterruptedMove();
    void quitDuringASettleStopsBetweenFiles();

private:
    // Created anew in init and reset in cleanup, so every test starts with its own machine folders
    // and none carries over.
    std::unique_ptr<ktest::TestMachine> m_machine;
    ktest::TestServer m_server{ktest::TestServer::Options{false, QByteArray(), QHostAddress::LocalHost, 0}};
};

void TestKestrune::initTestCase()
{
    QString error;
    // A server that cannot start fails initTestCase, and QtTest then runs none of the slots.
    QVERIFY2(m_server.start(&error), qPrintable(error));
}

void TestKestrune::init()
{
    m_machine = std::make_unique<ktest::TestMachine>();
    // Checked before every test, so a missing executable fails here instead of as a failed process
    // start later on.
    QVERIFY(QFileInfo::exists(ktest::KestruneProcess::builtProgram()));
}

void TestKestrune::cleanup()
{
    m_machine.reset();
}

void TestKestrune::secondStartEndsAtOnceAndLeavesTheFirst()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    ktest::KestruneProcess first(folder, kNoServer);
    QVERIFY(first.start());
    QVERIFY(first.waitForWindow());
    const kplat::WindowId window = first.window();

    // The lock is the installation's: named after the program's path.
    const QString lock = kplat::programLockFilePath(QStringLiteral("Kestrune"), first.programPath());
    // Checked before the second start, so the file is known to be the first run's.
    QVERIFY(QFileInfo::exists(lock));

    // The second start ends by itself, before it has any window: its main
    // returns right after the lock (a busy machine may delay even that, so
    // the limit is generous and no time is measured).
    ktest::KestruneProcess second(folder, kNoServer);
    // The second start carries a tip-nid switch. Had that been handed to the first run, the first
    // run would print a hand-over line, which the check below rules out.
    QVERIFY(second.start({QStringLiteral("--tip-nid=3")}));
    bool sawWindow = false;
    QElapsedTimer clock;
    clock.start();
    // Polls every 10 ms for up to 30 s and samples the second process's top-level windows on each
    // step, so even a window shown briefly sets sawWindow.
    while (second.isRunning() && clock.elapsed() < 30000) {
        sawWindow = sawWindow || !kplat::topLevelWindows(second.pid()).isEmpty();
        second.waitForFinished(10);
    }
    // Still running after the loop fails the test; no time is compared.
    QVERIFY(second.waitForFinished(1));
    QVERIFY(!sawWindow);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(kplat::topLevelWindows(second.pid()).isEmpty());
    // Nothing reached the first one.
    QVERIFY(first.isRunning());
    QCOMPARE(first.window(), window);
    // Exactly one top-level window: the second start added none to the first run either.
    QCOMPARE(kplat::topLevelWindows(first.pid()).size(), 1);
    QVERIFY(handOverLines(first.errorOutput()).isEmpty());

    // Another installation has its own lock and runs beside it.
    ktest::KestruneProcess other(m_machine->path(QStringLiteral("D:\\Orvelle")), kNoServer);
    QVERIFY(other.start());
    QVERIFY(other.waitForWindow());
    QVERIFY(first.isRunning());

    QVERIFY(other.close());
    QCOMPARE(other.exitCode(), 0);
    QVERIFY(first.close());
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
    QVERIFY(kplat::topLevelWindows(first.pid()).isEmpty());
}

void TestKestrune::startAfterAKilledRunTakesTheLock()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    ktest::KestruneProcess run(folder, kNoServer);
    QVERIFY(run.start());
    QVERIFY(run.waitForWindow());
    const qint64 oldPid = run.pid();
    ::kill(pid_t(oldPid), SIGKILL);
    QVERIFY(run.waitForFinished(30000));
    const QString lock = kplat::programLockFilePath(QStringLiteral("Kestrune"), run.programPath());
    QVERIFY(QFileInfo::exists(lock));   // left behind

    // Same folder, so same lock path. Reaching a window shows the new run took over the lock a
    // dead process left behind.
    ktest::KestruneProcess next(folder, kNoServer);
    QVERIFY(next.start());
    QVERIFY(next.waitForWindow());
    QVERIFY(next.close());
    QCOMPARE(next.exitCode(), 0);
}

void TestKestrune::switchesInAnyCase()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Orvelle"));
    ktest::KestruneProcess run(folder, kNoServer);
    // The switch name matches in any case and " 4 " counts as 4. Only one hand-over line is
    // expected, "row 4", so the later "--tip-nid=6" gives none.
    QVERIFY(run.start({QStringLiteral("--TIP-NID= 4 "), QStringLiteral("--tip-nid=6")}));
    QVERIFY(run.waitForWindow());
    QTRY_COMPARE_WITH_TIMEOUT(handOverLines(run.errorOutput()), QStringList({"hand-over: row 4"}), 30000);
    QVERIFY(run.close());

    // A value that is not a number is ignored: after waiting 200 ms no hand-over line may have
    // appeared.
    QVERIFY(run.start({QStringLiteral("--Tip-Nid=abc")}));
    QVERIFY(run.waitForWindow());
    QTest::qWait(200);
    QVERIFY(handOverLines(run.errorOutput()).isEmpty());
    QVERIFY(run.close());
}

void TestKestrune::installIniGoesOnlyAfterASuccessfulReport()
{
    // m_server counts requests per path, so each count check tells how many reports the program
    // has made so far.
    const QString config = QStringLiteral("/v1/appar/config");
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    ktest::KestruneProcess run(folder, m_server.baseUrl());
    const QString ini = QDir(folder).filePath(QStringLiteral("Install.ini"));
    // A QVERIFY inside this lambda returns only from the lambda, not from the test.
    auto writeIni = [&] {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[Install]\r\nfilename=Orvelle_setup_1.0.5.exe\r\n");
    };

    // The server refuses: the file stays for the next start.
    m_server.setReply(config, ktest::ServerReply::httpError(500));
    // With a 500 reply the run still reaches its window. The count rising to 1 while the file
    // remains shows a failed report keeps Install.ini for the next start.
    writeIni();
    QVERIFY(run.start());
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), 1);
    QVERIFY(QFileInfo::exists(ini));
    QVERIFY(run.close());

    // Accepted: the report carries the installer's name, and the file goes.
    m_server.setReply(config, ktest::ServerReply::ok({{"ok", 1}}));
    // Upper-case "--FRIST=1". With Install.ini present, the reported filename is the one read from
    // the file.
    QVERIFY(run.start({QStringLiteral("--FRIST=1")}));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), 2);
    QCOMPARE(m_server.requests(config).last().json.value(QStringLiteral("filename")).toString(),
             QStringLiteral("Orvelle_setup_1.0.5.exe"));
    QVERIFY(!QFileInfo::exists(ini));
    QVERIFY(run.close());

    // Without a flag and without Install.ini no report is made; the flag
    // alone makes one with the name given.
    QVERIFY(run.start({QStringLiteral("--filename=ignored.exe")}));
    QVERIFY(run.waitForWindow());
    QVERIFY(run.close());
    QCOMPARE(m_server.count(config), 2);
    // With both switches the filename comes from the switch: the count goes to 3 and the JSON
    // carries given.exe.
    QVERIFY(run.start({QStringLiteral("--Frist=1"), QStringLiteral("--FILENAME=given.exe")}));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), 3);
    QCOMPARE(m_server.requests(config).last().json.value(QStringLiteral("filename")).toString(),
             QStringLiteral("given.exe"));
    QVERIFY(run.close());
    const QString log = run.errorOutput();
    QVERIFY2(log.contains(QLatin1String("\n9\n")) || log.startsWith(QLatin1String("1\n")), qPrintable(log.left(200)));
}

// Only the installer's hand-over goes after the first report: an
// Install.ini of another content (the user's, there before the suite came)
// stays as it is, and so does a link under the name and what it names.
namespace {

// Returns a file's whole content, or an empty array when it cannot be opened, so a missing file
// never equals the expected bytes.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestKestrune::installIniOfAnotherStays()
{
    const QString config = QStringLiteral("/v1/appar/config");
    m_server.setReply(config, ktest::ServerReply::ok({{"ok", 1}}));
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    ktest::KestruneProcess run(folder, m_server.baseUrl());
    const QString ini = QDir(folder).filePath(QStringLiteral("Install.ini"));
    // Counts are taken relative to this starting value, since m_server and its counts last across
    // tests.
    const int reports = m_server.count(config);
    // This file carries a theme line besides the filename, so it is not shaped as the installer
    // writes it. It must keep every byte after a successful report.
    const QByteArray mine = "[Install]\r\nfilename=my-own-tool.exe\r\ntheme=dark\r\n";
    QVERIFY(m_machine->writeFile(ini, mine));
    const QStringList firstStart = {QStringLiteral("--frist=1"), QStringLiteral("--filename=setup.exe")};
    QVERIFY(run.start(firstStart));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), reports + 1);
    QVERIFY(run.close());
    QCOMPARE(bytesOf(ini), mine);

    const QString elsewhere = m_machine->path(QStringLiteral("D:\\Precious\\handover.ini"));
    // Hand-over shaped, with "\r\r\n" line ends, but kept outside the folder. Install.ini becomes
    // a link to it, and after the report both the link and its target must be unchanged.
    const QByteArray handOver = "[Install]\r\r\nfilename=setup.exe\r\r\n";
    QVERIFY(m_machine->writeFile(elsewhere, handOver));
    QVERIFY(QFile::remove(ini));
    QVERIFY(QFile::link(elsewhere, ini));
    QVERIFY(run.start(firstStart));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), reports + 2);
    QVERIFY(run.close());
    // isSymLink looks at the link itself, so this shows the link was neither deleted nor replaced
    // by a file.
    QVERIFY(QFileInfo(ini).isSymLink());
    QCOMPARE(bytesOf(elsewhere), handOver);

    // Shaped as a hand-over, but there before the suite came by the
    // installer's record: the user's.
    QVERIFY(QFile::remove(ini));
    QVERIFY(m_machine->writeFile(ini, handOver));
    // A record that lists Install.ini makes the file count as there before the installer came.
    // Even in hand-over shape it is the user's, so it stays.
    kinstall::InstallRecord record;
    record.add(QStringLiteral("Install.ini"));
    QVERIFY(kinstall::writeInstallRecord(folder, record));
    QVERIFY(run.start(firstStart));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), reports + 3);
    QVERIFY(run.close());
    QCOMPARE(bytesOf(ini), handOver);

    // The installer's own, as it writes it: gone after the report.
    QVERIFY(kinstall::writeInstallRecord(folder, kinstall::InstallRecord()));
    QVERIFY(run.start(firstStart));
    QVERIFY(run.waitForWindow());
    QCOMPARE(m_server.count(config), reports + 4);
    QVERIFY(run.close());
    QVERIFY(!QFileInfo::exists(ini));
}

void TestKestrune::handOverMessages()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Orvelle"));
    ktest::KestruneProcess run(folder, kNoServer);
    QVERIFY(run.start());
    QVERIFY(run.waitForWindow());
    const kplat::WindowId w = run.window();

    // One copy-data message sent with id 1: the text, the status the window must answer, and the
    // hand-over line it must print.
    struct Case {
        QString text;
        kplat::SendStatus status;
        QString line;   // empty: no navigation
    };
    // Some texts end in a NUL, as a C string would. The others check that unterminated text is
    // read the same.
    const QChar nul(0);
    // Going by the table, 3 gives "row 3", 10 gives "to the front" and 15 gives "row 0". Zero,
    // negative values, trailing letters, 80 trailing spaces and a 40000-digit value are refused
    // with NotHandled and no line.
    const QList<Case> cases = {
        {QStringLiteral("tip-nid=3") + nul, kplat::SendStatus::Accepted, QStringLiteral("hand-over: row 3")},
        {QStringLiteral("TIP-NID= 3 "), kplat::SendStatus::Accepted, QStringLiteral("hand-over: row 3")},
        {QStringLiteral("foo") + nul, kplat::SendStatus::NotHandled, QString()},
        {QStringLiteral("tip-nid=10") + nul, kplat::SendStatus::Accepted, QStringLiteral("hand-over: to the front")},
        {QStringLiteral("tip-nid=15") + nul, kplat::SendStatus::Accepted, QStringLiteral("hand-over: row 0")},
        {QStringLiteral("tip-nid=0"), kplat::SendStatus::NotHandled, QString()},
        {QStringLiteral("tip-nid=-2"), kplat::SendStatus::NotHandled, QString()},
        {QStringLiteral("tip-nid=3x"), kplat::SendStatus::NotHandled, QString()},
        {QStringLiteral("tip-nid=3") + QString(80, QLatin1Char(' ')), kplat::SendStatus::NotHandled, QString()},
        {QStringLiteral("tip-nid=") + QString(40000, QLatin1Char('7')), kplat::SendStatus::NotHandled, QString()},
    };
    int seen = 0;
    for (const Case& c : cases) {
        // Waits up to 30 s for the window's answer. A mismatch reports the first 20 characters of
        // the text.
        const kplat::SendStatus status = kplat::sendCopyData(w, 1, c.text, 30000);
        QVERIFY2(status == c.status, qPrintable(c.text.left(20)));
        if (!c.line.isEmpty()) {
            ++seen;
            // seen counts the lines expected so far. Waiting for the size to reach it, then
            // comparing the last line, shows each accepted message adds exactly one line of its
            // own.
            QTRY_COMPARE_WITH_TIMEOUT(handOverLines(run.errorOutput()).size(), seen, 30000);
            QCOMPARE(handOverLines(run.errorOutput()).last(), c.line);
        }
    }
    // A short wait after the last message gives any late line time to show up before the final
    // count.
    QTest::qWait(100);
    QCOMPARE(handOverLines(run.errorOutput()).size(), seen);
    QVERIFY(run.isRunning());
    QVERIFY(run.close());
}

void TestKestrune::crashLeavesOneDump_data()
{
    // kind goes into "--test-crash=" to pick the fault, and exitCode is the code the process must
    // end with.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("access violation on a worker") << "worker" << 5;
    QTest::newRow("four threads at once") << "threads" << 5;
    QTest::newRow("abort") << "abort" << 21;
    QTest::newRow("uncaught exception") << "terminate" << 21;
}

void TestKestrune::crashLeavesOneDump()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    const QString folder = m_machine->path(QStringLiteral("C:\\Orvelle"));
    ktest::KestruneProcess run(folder, kNoServer);
    // The test hooks are turned on for this run, which the "--test-crash" switch relies on.
    run.setEnv(QStringLiteral("KESTRUNE_TEST_HOOKS"), QStringLiteral("1"));
    // In an AddressSanitizer build the program's own crash handler must meet
    // the fault, not the sanitizer's.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    // Added only when ASAN_OPTIONS is already set, and appended to the existing options, so a
    // plain build's environment is left as it is.
    if (!asan.isEmpty())
        run.setEnv(QStringLiteral("ASAN_OPTIONS"),
                   QString::fromLocal8Bit(asan) + QStringLiteral(":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0"));
    QVERIFY(run.start({QStringLiteral("--test-crash=") + kind}));
    QVERIFY(run.waitForFinished(60000));
    // A crash exit's code is the signal that ended it.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("ended by signal %1; stderr: %2").arg(run.exitCode()).arg(run.errorOutput().left(400))));
    QCOMPARE(run.exitCode(), exitCode);
    const QStringList dumps = dumpFiles(folder);
    // Exactly one file, including the case where four threads fault at once.
    QCOMPARE(dumps.size(), 1);
    // The name ends in the crashed process's own pid. For example, pid 4321 must give a name
    // ending "_4321.dmp" after three groups of 8, 6 and 3 digits.
    const QRegularExpression name(QStringLiteral("^Kestrune_\\d{8}_\\d{6}_\\d{3}_%1\\.dmp$").arg(run.pid()));
    QVERIFY2(name.match(dumps.first()).hasMatch(), qPrintable(dumps.first()));
    QFile dump(QDir(folder).filePath(QStringLiteral("dump/") + dumps.first()));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    // No group or other read or write bits: only the file's owner may read the dump.
    QCOMPARE(int(dump.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther)), 0);
    const QByteArray content = dump.readAll();
    // The dump is text: a header line, backtrace and memory map sections, and a closing "[end]"
    // line, which shows the writing finished.
    QVERIFY(content.startsWith("KESTRUNE-DUMP 1\n"));
    QVERIFY(content.contains("[backtrace]"));
    QVERIFY(content.contains("[memory map]"));
    QVERIFY(content.endsWith("[end]\n"));
    // The cause the dump must name depends on kind: SIGSEGV for worker and threads, SIGABRT for
    // abort, "uncaught exception" for terminate.
    QVERIFY(content.contains(kind == QLatin1String("worker") || kind == QLatin1String("threads") ? "SIGSEGV"
             : kind == QLatin1String("abort")                                                    ? "SIGABRT"
                                                                                                 : "uncaught exception"));
    QVERIFY(!run.errorOutput().contains(QLatin1String("Segmentation")));
}

// Generates a main() that runs every private slot of TestKestrune without a GUI application,
// including the two slots defined below it.
QTEST_GUILESS_MAIN(TestKestrune)
// A large file's move that a kill interrupted once its copy was complete: the
// file is on both drives and the journal says it was moving. The next start
// settles it on its own, before any list is asked for: the copy it came from
// goes, the open row stays.
void TestKestrune::startSettlesAnInterruptedMove()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    const QString source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\movie.mp4"));
    const QString moved = m_machine->path(QStringLiteral("D:\\大文件搬家目录\\movie.mp4"));
    // The same 300000 bytes on both sides, like a copy that finished before its source was
    // deleted.
    QVERIFY(m_machine->writeFile(source, QByteArray(300000, 'm')));
    QVERIFY(m_machine->writeFile(moved, QByteArray(300000, 'm')));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Data")));
    const QString dbPath = folder + QStringLiteral("/Data/clean.db");
    // Each call opens and closes its own connection, so the test holds no connection to the file
    // while the program runs.
    auto query = [&](const QString& sql) { return firstValue(dbPath, sql); };
    query(QStringLiteral("CREATE TABLE FileMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,file_name TEXT NOT NULL,"
                         "move_date TEXT NOT NULL,source_dir TEXT NOT NULL,target_dir TEXT NOT NULL,source_path TEXT "
                         "NOT NULL,target_path TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT "
                         "NULL DEFAULT 0,restore_date TEXT)"));
    // This is the first row, so AUTOINCREMENT gives it id 1, the row_id the journal entry points
    // at.
    query(QStringLiteral("INSERT INTO FileMoveHis (file_name, move_date, source_dir, target_dir, source_path, "
                         "target_path, size_bytes) VALUES ('movie.mp4', date('now'), '%1', '%2', '%3', '%4', 300000)")
              .arg(QFileInfo(source).path(), QFileInfo(moved).path(), source, moved));
    query(QStringLiteral("CREATE TABLE MoveJournal (id INTEGER PRIMARY KEY AUTOINCREMENT,history TEXT NOT NULL,"
                         "row_id INTEGER NOT NULL,state TEXT NOT NULL,path TEXT NOT NULL DEFAULT '',time TEXT NOT NULL "
                         "DEFAULT '')"));
    // A journal entry in state "moving" that names the history table and row is what marks the
    // move as unfinished.
    query(QStringLiteral("INSERT INTO MoveJournal (history, row_id, state) VALUES ('FileMoveHis', 1, 'moving')"));
    // The setup statements report nothing on success, so this count is the only check that they
    // took effect.
    QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM MoveJournal")).toInt(), 1);

    ktest::KestruneProcess run(folder, kNoServer);
    QVERIFY(run.start());
    QVERIFY(run.waitForWindow());
    // Settling keeps the complete target and deletes the source. Both waits allow 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(source), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("SELECT COUNT(*) FROM MoveJournal")).toInt(), 0, 60000);
    QVERIFY(run.close());
    QCOMPARE(QFileInfo(moved).size(), qint64(300000));
    // restored stays 0: settling finishes the move rather than undoing it.
    QCOMPARE(query(QStringLiteral("SELECT restored FROM FileMoveHis WHERE id = 1")).toInt(), 0);
}

// A folder's move that a kill interrupted, carried on by the next start over
// a slow device, and the user quits meanwhile: the settling stops between
// two files (no file half copied, none on both sides), the program ends
// normally, and the start after it finishes the move with every file in the
// target folder.
void TestKestrune::quitDuringASettleStopsBetweenFiles()
{
    const QString folder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    const QString source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    const QString target = m_machine->path(QStringLiteral("D:\\目录迁移文件夹\\Downloads"));
    // On a shared file system a move needs no copying, so there would be no copy for the quit to
    // fall between.
    if (kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    const int kFiles = 40;
    // Two digits, zero-padded: name(7) is "part07.bin", so names sort in index order.
    auto name = [](int i) { return QStringLiteral("part%1.bin").arg(i, 2, 10, QLatin1Char('0')); };
    // Each file differs in size and fill letter. File 27 is 65563 bytes of 'b', so a mixed-up or
    // cut-short file fails the content check.
    auto content = [](int i) { return QByteArray(65536 + i, char('a' + i % 26)); };
    QVERIFY(QDir().mkpath(source) && QDir().mkpath(target));
    for (int i = 0; i < kFiles; ++i) {
        // The first five went over before the kill; the sixth was copied whole
        // while its source stayed.
        if (i >= 5)
            QVERIFY(m_machine->writeFile(source + QLatin1Char('/') + name(i), content(i)));
        // Files 0 to 4 are only in the target, file 5 is in both, and files 6 to 39 are only in
        // the source.
        if (i <= 5)
            QVERIFY(m_machine->writeFile(target + QLatin1Char('/') + name(i), content(i)));
    }
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/Data")));
    const QString dbPath = folder + QStringLiteral("/Data/clean.db");
    auto query = [&](const QString& sql) { return firstValue(dbPath, sql); };
    query(QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,"
                         "item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,"
                         "size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)"));
    query(QStringLiteral("INSERT INTO DirMoveHis (item_key, item_name, time, sourcepath, TargetPath) VALUES "
                         "('downloads', '下载', '2026-01-02 10:00:00', '%1', '%2')")
              .arg(source, target));
    query(QStringLiteral("CREATE TABLE MoveJournal (id INTEGER PRIMARY KEY AUTOINCREMENT,history TEXT NOT NULL,"
                         "row_id INTEGER NOT NULL,state TEXT NOT NULL,path TEXT NOT NULL DEFAULT '',time TEXT NOT NULL "
                         "DEFAULT '')"));
    query(QStringLiteral("INSERT INTO MoveJournal (history, row_id, state) VALUES ('DirMoveHis', 1, 'moving')"));
    QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM MoveJournal")).toInt(), 1);

    // Hidden and system files are listed too, so a temporary or stray file is counted.
    auto namesIn = [](const QString& dir) {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    };
    // Each file whole in exactly one of the two folders; nothing else there.
    auto checkOnePlace = [&](const QString& context) {
        const QStringList from = namesIn(source);
        const QStringList to = namesIn(target);
        for (const QString& n : from + to)
            QVERIFY2(!kplat::isTemporaryCopyName(n), qPrintable(context + QStringLiteral(": half copied ") + n));
        for (int i = 0; i < kFiles; ++i) {
            const bool here = from.contains(name(i));
            const bool there = to.contains(name(i));
            QVERIFY2(here != there, qPrintable(context + QLatin1Char(' ') + name(i)));
            QFile f((here ? source : target) + QLatin1Char('/') + name(i));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(f.readAll() == content(i), qPrintable(context + QLatin1Char(' ') + name(i)));
        }
        QCOMPARE(from.size() + to.size(), kFiles);
    };

    ktest::KestruneProcess run(folder, kNoServer);
    run.setEnv(QStringLiteral("KESTRUNE_TEST_HOOKS"), QStringLiteral("1"));
    // The test hooks make "--test-slow-copy" slow each copy, so the quit falls in the middle of
    // settling.
    QVERIFY(run.start({QStringLiteral("--test-slow-copy=400")}));
    QVERIFY(run.waitForWindow());
    // The settling is under way: files arrive one by one.
    QTRY_VERIFY_WITH_TIMEOUT(namesIn(target).size() >= 9, 30000);
    QVERIFY2(namesIn(source).size() > 10, "the settling ended before the quit");
    // Exit code 0 with a normal exit, and no dump, show the quit was handled rather than cut
    // short.
    QVERIFY(run.close(20000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    QVERIFY(dumpFiles(folder).isEmpty());
    checkOnePlace(QStringLiteral("after the quit"));
    // Stops here if checkOnePlace failed, since its QVERIFYs did not end the test.
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(run.errorOutput().contains(QLatin1String("settle: stopped")), qPrintable(run.errorOutput()));
    // The journal still tells what is left.
    QCOMPARE(query(QStringLiteral("SELECT COUNT(*) FROM MoveJournal")).toInt(), 1);
    QVERIFY(!namesIn(source).isEmpty());

    ktest::KestruneProcess next(folder, kNoServer);
    QVERIFY(next.start());
    QVERIFY(next.waitForWindow());
    // The next start has no slow-copy switch and finishes the move. The journal empties, and all
    // 40 files end in the target with their contents intact.
    QTRY_COMPARE_WITH_TIMEOUT(query(QStringLiteral("SELECT COUNT(*) FROM MoveJournal")).toInt(), 0, 30000);
    QVERIFY(next.close());
    QCOMPARE(next.exitCode(), 0);
    checkOnePlace(QStringLiteral("after the next start"));
    QCOMPARE(namesIn(target).size(), kFiles);
    // restored stays 0: the move was completed, not undone.
    QCOMPARE(query(QStringLiteral("SELECT restored FROM DirMoveHis WHERE id = 1")).toInt(), 0);
}

#include "tst_kestrune.moc"
