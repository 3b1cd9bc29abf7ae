// The built programs end by themselves whenever a user quits them, again and
// again: the main program on a demo machine (the home page's figures, the
// caches and move histories its pages read through the store's pools, the
// start-up request to the server), quit while that work runs or after it,
// and the tray program. Every run must end normally with exit code 0 within
// a generous limit, leave no crash dump and leave clean.db whole, with the
// move histories as they were.
//
// CI runs a few rounds per program; KESTRUNE_EXIT_LOOP_RUNS=<n> runs n per
// program (the long loop, e.g. 200 on a machine kept busy).

#include "tests/support/kestruneprocess.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include "platform/winmsg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

namespace {

// From the close request to the process's end. The quit itself is short
// (the watchdog ends the process 120 ms after it, once the settling of moves
// has stopped and queued writes have landed, each bounded by seconds); the
// rest is room for a very busy machine.
constexpr int kEndLimitMs = 90000;
constexpr int kWindowLimitMs = 90000;

const QString kMainInfo = QStringLiteral("/v1/appar/main");
const QStringList kHistories = {QStringLiteral("FileMoveHis"), QStringLiteral("DirMoveHis"),
                                QStringLiteral("SoftwareMoveHis")};

int loopRuns(int inCi)
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KESTRUNE_EXIT_LOOP_RUNS", &ok);
    return ok && n > 0 ? n : inCi;
}

// Runs body on a connection of the test's own to the database file, closed
// and removed afterwards (no program runs meanwhile).
template <typename Body>
void withDatabase(const QString& path, Body body)
{
    const QString name = QStringLiteral("programexit");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        body(db.open() ? &db : nullptr);
    }
    QSqlDatabase::removeDatabase(name);
}

// "ok" when SQLite finds the file whole, else what it found.
QString checkDatabase(const QString& path, const char* pragma)
{
    QString out = QStringLiteral("cannot open");
    withDatabase(path, [&](QSqlDatabase* db) {
        if (!db)
            return;
        QSqlQuery q(*db);
        if (!q.exec(QStringLiteral("PRAGMA %1").arg(QLatin1String(pragma)))) {
            out = q.lastError().text();
            return;
        }
        QStringList lines;
        while (q.next())
            lines << q.value(0).toString();
        out = lines.join(QLatin1Char('\n'));
    });
    return out;
}

// Every row of the move histories, as text.
QStringList historyRows(const QString& path)
{
    QStringList rows;
    withDatabase(path, [&](QSqlDatabase* db) {
        if (!db) {
            rows << QStringLiteral("cannot open");
            return;
        }
        for (const QString& table : kHistories) {
            QSqlQuery q(*db);
            if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table))) {
                rows << table + QStringLiteral(": ") + q.lastError().text();
                continue;
            }
            while (q.next()) {
                QStringList values;
                for (int i = 0; i < q.record().count(); ++i)
                    values << q.value(i).toString();
                rows << table + QStringLiteral(": ") + values.join(QLatin1Char('|'));
            }
        }
    });
    return rows;
}

// Lines a program writes only when its end went wrong: a thread or a lock
// destroyed while in use, a connection still in use when it is removed, a
// sanitizer's report.
QStringList troubleLines(const QString& errorOutput)
{
    static const QStringList marks = {
        QStringLiteral("QThread: Destroyed while thread"), QStringLiteral("QWaitCondition"),
        QStringLiteral("QMutex: destroying locked mutex"), QStringLiteral("still in use"),
        QStringLiteral("ASSERT"), QStringLiteral("Sanitizer"), QStringLiteral("runtime error:"),
        QStringLiteral("terminate called"), QStringLiteral("pure virtual method called"),
        QStringLiteral("QObject::~QObject: Timers cannot be stopped from another thread"),
        QStringLiteral("QSocketNotifier: Socket notifiers cannot be enabled or disabled from another thread"),
    };
    QStringList out;
    for (const QString& line : errorOutput.split(QLatin1Char('\n'))) {
        for (const QString& mark : marks) {
            if (line.contains(mark)) {
                out << line;
                break;
            }
        }
    }
    return out;
}

QStringList dumpFiles(const QString& folder)
{
    return QDir(QDir(folder).filePath(QStringLiteral("dump"))).entryList(QDir::Files);
}

// The threads of a process that did not end, for the failure's text.
QString stacksOf(qint64 pid)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
    if (!gdb.waitForStarted(10000))
        return QStringLiteral("(no gdb for the stacks)");
    if (!gdb.waitForFinished(120000))
        gdb.kill();
    return QString::fromLocal8Bit(gdb.readAllStandardOutput()).right(12000);
}

// How a run's end went: empty when it was clean.
QString endFault(ktest::KestruneProcess& program, bool ended, const QString& folder, const QStringList& dumpsBefore)
{
    QString fault;
    if (!ended) {
        fault = QStringLiteral("did not end within %1 s of the close request; stacks:\n%2")
                    .arg(kEndLimitMs / 1000)
                    .arg(stacksOf(program.pid()));
        program.kill();
    } else if (program.exitStatus() != QProcess::NormalExit) {
        fault = QStringLiteral("crashed (signal %1)").arg(program.exitCode());
    } else if (program.exitCode() != 0) {
        fault = QStringLiteral("ended with exit code %1").arg(program.exitCode());
    }
    const QStringList dumps = dumpFiles(folder);
    if (dumps != dumpsBefore)
        fault += QStringLiteral(" left a dump (%1)").arg(dumps.join(QLatin1Char(' ')));
    const QStringList trouble = troubleLines(program.errorOutput());
    if (!trouble.isEmpty())
        fault += QStringLiteral(" wrote: ") + trouble.join(QStringLiteral(" / "));
    if (!fault.isEmpty() && ended)
        fault += QStringLiteral("\n  its error output ends: ") + program.errorOutput().right(1500);
    return fault.trimmed();
}

} // namespace

class TestProgramExit : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void mainProgramEndsCleanlyEveryTime();
    void trayProgramEndsCleanlyEveryTime();

private:
    QString database() const { return QDir(m_machine->appDir()).filePath(QStringLiteral("Data/clean.db")); }
    void report(const char* program, int runs, const QStringList& faults, qint64 longestEndMs);

    std::unique_ptr<ktest::TestMachine> m_machine;
    std::unique_ptr<ktest::TestServer> m_server;
    QStringList m_histories;
};

void TestProgramExit::initTestCase()
{
    ktest::TestServer::Options options;
    options.https = false;
    m_server = std::make_unique<ktest::TestServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({{QStringLiteral("ok"), 1}}));

    // The demo machine with the suite installed, the junk cleaner's first
    // scan stored and move histories in clean.db.
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_APP_DIR"), m_machine->appDir());
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("make-demo-machine")),
               {m_machine->root(), QStringLiteral("--reset"), QStringLiteral("--scan-junk")});
    QVERIFY(tool.waitForFinished(240000));
    QVERIFY2(tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0, tool.readAll().constData());
    m_machine->reload();
    // Not a first start: no report before the window, no service set up and
    // no tray program started by the main program.
    QFile::remove(QDir(m_machine->appDir()).filePath(QStringLiteral("Install.ini")));
    for (const QString& exe : {QStringLiteral("Kestrune.exe"), QStringLiteral("Tamsel.exe")})
        QVERIFY(QFileInfo(QDir(m_machine->appDir()).filePath(exe)).isExecutable());

    QCOMPARE(checkDatabase(database(), "integrity_check"), QStringLiteral("ok"));
    m_histories = historyRows(database());
    QVERIFY2(!m_histories.isEmpty() && !m_histories.first().contains(QLatin1String("cannot")),
             qPrintable(m_histories.join(QLatin1Char('\n'))));
}

void TestProgramExit::cleanupTestCase()
{
    m_machine.reset();
    m_server.reset();
}

void TestProgramExit::report(const char* program, int runs, const QStringList& faults, qint64 longestEndMs)
{
    qInfo("%s: %d runs, %lld ended cleanly, longest end after the close request %lld ms", program, runs,
          qlonglong(runs - faults.size()), qlonglong(longestEndMs));
    if (!faults.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 of %2 runs of %3 did not end cleanly:\n%4")
                             .arg(faults.size())
                             .arg(runs)
                             .arg(QLatin1String(program), faults.join(QLatin1Char('\n')))));
}

// The main program quit the way a user quits it (the window's close, which
// the title bar's button and the tray program's "退出" both send), at several
// moments of its work: before its event loop answers, as soon as it answers
// (the pre-scans of the pages and the start-up request just begun), and
// after pages that read caches and the move histories were opened. The
// server answers the start-up request in half of the runs and never in the
// other half, so the request is still under way at the quit.
void TestProgramExit::mainProgramEndsCleanlyEveryTime()
{
    enum Moment { BeforeTheLoop, AtTheFirstAnswer, AfterEveryPage, AfterTheMovers, kMoments };
    const int runs = loopRuns(2 * kMoments);
    const QString folder = m_machine->appDir();
    ktest::KestruneProcess program(folder, m_server->baseUrl());
    const QStringList dumpsBefore = dumpFiles(folder);
    QStringList faults;
    qint64 longestEnd = 0;
    for (int run = 0; run < runs; ++run) {
        const Moment moment = Moment(run % kMoments);
        m_server->setReply(kMainInfo, (run / kMoments) % 2 == 0
                                          ? ktest::ServerReply::ok({{QStringLiteral("nickname"), QStringLiteral("演示")}})
                                          : ktest::ServerReply::stall());
        QVERIFY(program.start());
        QString fault;
        QList<int> rows;
        if (moment == AfterEveryPage)
            rows = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        else if (moment == AfterTheMovers)
            rows = {3, 4, 5, 9, 3};
        if (moment != BeforeTheLoop && !program.waitForWindow(kWindowLimitMs)) {
            fault = QStringLiteral("no answer from its window");
        } else {
            for (int row : rows) {
                const kplat::SendStatus s = kplat::sendCopyData(
                    program.window(), 0, QStringLiteral("tip-nid=%1").arg(row), kWindowLimitMs);
                if (s != kplat::SendStatus::Accepted && s != kplat::SendStatus::NotHandled) {
                    fault = QStringLiteral("hand-over to row %1 not answered (%2)").arg(row).arg(int(s));
                    break;
                }
            }
        }
        // The pages were opened: the program said so for each hand-over.
        if (fault.isEmpty() && !rows.isEmpty()
            && !program.errorOutput().contains(QStringLiteral("hand-over: row %1\n").arg(rows.last())))
            fault = QStringLiteral("no hand-over line for row %1").arg(rows.last());
        QElapsedTimer end;
        end.start();
        const bool ended = program.close(kEndLimitMs);
        longestEnd = qMax(longestEnd, end.elapsed());
        fault = (fault + QLatin1Char(' ') + endFault(program, ended, folder, dumpsBefore)).trimmed();
        if (fault.isEmpty()) {
            const QString check = checkDatabase(database(), "quick_check");
            if (check != QLatin1String("ok"))
                fault = QStringLiteral("clean.db damaged: ") + check;
            else if (historyRows(database()) != m_histories)
                fault = QStringLiteral("the move histories changed");
        }
        if (!fault.isEmpty())
            faults << QStringLiteral("run %1 (moment %2): %3").arg(run + 1).arg(int(moment)).arg(fault);
    }
    QCOMPARE(checkDatabase(database(), "integrity_check"), QStringLiteral("ok"));
    report("Kestrune.exe", runs, faults, longestEnd);
}

// The tray program, closed by the main window's close message as the suite's
// programs close it, before its event loop answers and after it did.
void TestProgramExit::trayProgramEndsCleanlyEveryTime()
{
    const int runs = loopRuns(10);
    const QString folder = m_machine->appDir();
    ktest::KestruneProcess program(folder, m_server->baseUrl(), QStringLiteral("Tamsel.exe"));
    const QStringList dumpsBefore = dumpFiles(folder);
    QStringList faults;
    qint64 longestEnd = 0;
    for (int run = 0; run < runs; ++run) {
        QVERIFY(program.start());
        QString fault;
        if (run % 2 == 1 && !program.waitForWindow(kWindowLimitMs))
            fault = QStringLiteral("no answer from its window");
        QElapsedTimer end;
        end.start();
        const bool ended = program.close(kEndLimitMs);
        longestEnd = qMax(longestEnd, end.elapsed());
        fault = (fault + QLatin1Char(' ') + endFault(program, ended, folder, dumpsBefore)).trimmed();
        if (!fault.isEmpty())
            faults << QStringLiteral("run %1: %2").arg(run + 1).arg(fault);
    }
    QCOMPARE(checkDatabase(database(), "integrity_check"), QStringLiteral("ok"));
    report("Tamsel.exe", runs, faults, longestEnd);
}

QTEST_MAIN(TestProgramExit)
#include "tst_programexit.moc"
