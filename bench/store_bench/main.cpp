// store_bench: the clean.db large-file cache (CacheFileMove) read and written
// by the store against the sqlite3 shell and a floor in C on SQLite's own
// interface (store_floor), on the same rows.
//
// The rows (100,000 unless an argument says otherwise; 1,000,000 is the large
// case) are made once per size in the build's bench cache: a clean.db the
// store's writer filled, an empty clean.db with the same tables (the start of
// every write), and the shell's script of one INSERT per row in one
// transaction. Every side runs as a process of its own, started the same way
// (ours is this program with --read or --write), in interleaved pairs; a
// writer starts each run from a fresh copy of the empty file. The medians of
// the paired ratios, the CPU times and the peak memory of both sides are
// printed; after the writes the three tables are compared row by row. The
// last lines are "ratio:" per target: read / shell (<= 1.0), write / shell
// (<= 0.6) as whole processes and also without the time our process takes
// to make the records it writes (which the shell spends parsing its script
// instead), the reader call alone (no process start, no first check of the
// file) for comparison, the making of the records per row in CPU time (the
// reader call less the same rows stepped through SQLite alone on the same
// thread) over that stepping per row, and both against the C floor for
// comparison; each wall ratio has its CPU ratio beside it. The files are
// read or copied just before every run, so all runs are on a warm page cache.
//
// Also measures how long a move-history insert waits while a large cache write
// is under way (in this process).
//
// Usage: store_bench [rows] [pairs]

#include "bench/benchsupport.h"
#include "store/cachetables.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "store/storedtimes.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Row i of n: the same values as benchRow in store_floor.c.
QList<FileMoveGroup> makeFileGroups(int rows)
{
    QList<FileMoveGroup> groups;
    for (const QString& c : largeFileCategoryOrder()) {
        FileMoveGroup g;
        g.category = c;
        groups << g;
    }
    const int per = (rows + groups.size() - 1) / groups.size();
    for (auto& g : groups)
        g.files.reserve(per);
    // The times as the C floor makes them (local clock text of a moment), read
    // back as the store reads them: one exact conversion per day, not per row.
    StoredTimeReader times;
    char when[32];
    for (int i = 0; i < rows; ++i) {
        FileItem f;
        f.path = QStringLiteral("/c/Users/tester/Downloads/folder%1/大文件_%2.bin").arg(i % 97).arg(i);
        f.name = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
        f.size = 20971520 + qint64(i) * 4096;
        const time_t t = time_t(1704067200LL + (qint64(i) * 7919LL) % (400LL * 86400LL));
        struct tm local;
        localtime_r(&t, &local);
        const int n = int(std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local));
        f.modified = times.read(Utf8View{when, n});
        f.checked = (i % 3) == 0;
        FileMoveGroup& g = groups[i / per];
        g.files << f;
        g.totalSize += f.size;
    }
    return groups;
}

int rowCount(const QList<FileMoveGroup>& groups)
{
    int n = 0;
    for (const FileMoveGroup& g : groups)
        n += g.files.size();
    return n;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// What a side prints is all it leaves: the process ends without tearing its
// records down (neither does the shell).
[[noreturn]] void finish(int code)
{
    std::fflush(stdout);
    ::_exit(code);
}

// Steps every row of the large-file cache through SQLite's own interface,
// taking each column as text (as store_floor does); the rows stepped, -1 on
// failure.
qint64 stepRowsAlone(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* st = nullptr;
    qint64 rows = 0, bytes = 0;
    int rc = SQLITE_ERROR;
    if (sqlite3_prepare_v2(db, "SELECT id, type, file, size, time, ischeck FROM CacheFileMove ORDER BY id", -1, &st,
                           nullptr) == SQLITE_OK) {
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (int c = 0; c < 6; ++c) {
                if (sqlite3_column_text(st, c))
                    bytes += sqlite3_column_bytes(st, c);
            }
            ++rows;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rc == SQLITE_DONE && bytes > 0 ? rows : -1;
}

// CPU time of the calling thread, in milliseconds.
double threadCpuMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// --read APPDIR: the store's reader on APPDIR/Data/clean.db.
void runRead(const QString& appDir)
{
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    QElapsedTimer t;
    t.start();
    {
        // The first open checks the file (as the program's first use of it
        // does); timed apart so that the read's own share shows.
        QSqlDatabase db;
        if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
            finish(1);
    }
    const double opened = msSince(t);
    QList<FileMoveGroup> groups;
    QDateTime time;
    const double readCpu0 = threadCpuMs();
    if (!readCacheFileMoveTable(&groups, &time))
        finish(1);
    const double read = msSince(t) - opened;
    const double readCpu = threadCpuMs() - readCpu0;
    // The same rows stepped through SQLite alone on this thread, every
    // column taken as text: what is left of the read is the making of the
    // records (decoding, the name, the list's node per row). Both in CPU
    // time of the thread, which a busy machine leaves as it is.
    QElapsedTimer s;
    s.start();
    const double stepCpu0 = threadCpuMs();
    const qint64 stepped = stepRowsAlone(appDir + QStringLiteral("/Data/clean.db"));
    const double stepCpu = threadCpuMs() - stepCpu0;
    std::printf("rows: %d open: %.1f ms read: %.1f ms read-cpu: %.1f ms rows-alone: %.1f ms rows-alone-cpu: %.1f ms "
                "(%lld rows)\n",
                rowCount(groups), opened, read, readCpu, msSince(s), stepCpu, static_cast<long long>(stepped));
    finish(0);
}

// --write APPDIR ROWS: the store's writer into APPDIR/Data/clean.db.
void runWrite(const QString& appDir, int rows)
{
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    QElapsedTimer t;
    t.start();
    const QList<FileMoveGroup> groups = makeFileGroups(rows);
    const double made = msSince(t);
    if (!writeCacheFileMoveTable(groups, QDateTime::currentDateTime()))
        finish(1);
    std::printf("rows: %d made: %.1f ms write: %.1f ms\n", rowCount(groups), made, msSince(t) - made);
    finish(0);
}

QString quoted(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// The shell's script: the same rows, one INSERT each, in one transaction.
bool writeInsertScript(const QString& path, int rows)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray out("BEGIN;\n");
    for (const FileMoveGroup& g : makeFileGroups(rows)) {
        for (const FileItem& i : g.files) {
            out += QStringLiteral("INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES (%1, %2, %3, %4, %5);\n")
                       .arg(quoted(g.category), quoted(i.path))
                       .arg(i.size)
                       .arg(quoted(isoText(i.modified)))
                       .arg(i.checked ? 1 : 0)
                       .toUtf8();
            if (out.size() > (1 << 22)) {
                if (f.write(out) != out.size())
                    return false;
                out.clear();
            }
        }
    }
    out += "COMMIT;\n";
    return f.write(out) == out.size();
}

bool copyFresh(const QString& from, const QString& to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-journal"));
    return QFile::copy(from, to);
}

// The files of one size, made once: read/app/Data/clean.db (written by the
// store), empty.db (the tables, no rows) and insert.sql.
bool makeCache(const QString& dir, int rows, QTextStream& out)
{
    const QString marker = dir + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return true;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    QElapsedTimer t;
    t.start();
    const QString self = QCoreApplication::applicationFilePath();
    // The empty file: the store's own schema on a fresh file.
    const RunStats empty = runMeasured(self, {QStringLiteral("--write"), dir + QStringLiteral("/empty/app"), QStringLiteral("0")});
    const RunStats full = runMeasured(self, {QStringLiteral("--write"), dir + QStringLiteral("/read/app"), QString::number(rows)});
    if (empty.exitCode != 0 || full.exitCode != 0) {
        out << "cannot make the bench files in " << dir << "\n";
        return false;
    }
    // The writer leaves its summary row at 0 rows for an empty result: the
    // empty file keeps it (every write replaces it).
    if (!QFile::rename(dir + QStringLiteral("/empty/app/Data/clean.db"), dir + QStringLiteral("/empty.db"))
        || !writeInsertScript(dir + QStringLiteral("/insert.sql"), rows)) {
        out << "cannot make the bench files in " << dir << "\n";
        return false;
    }
    QDir(dir + QStringLiteral("/empty")).removeRecursively();
    out << "made " << rows << " rows in " << t.elapsed() << " ms\n";
    QFile m(marker);
    return m.open(QIODevice::WriteOnly);
}

// A digest of the rows of CacheFileMove (values only, in id order), and
// their count.
QByteArray tableDigest(const QString& path, int* rows)
{
    QByteArray digest;
    *rows = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("digest"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            QCryptographicHash h(QCryptographicHash::Sha256);
            if (q.exec(QStringLiteral("SELECT type, file, size, time, ischeck FROM CacheFileMove ORDER BY id"))) {
                *rows = 0;
                while (q.next()) {
                    for (int c = 0; c < 5; ++c) {
                        h.addData(q.value(c).toString().toUtf8());
                        h.addData("\x1f", 1);
                    }
                    ++*rows;
                }
                digest = h.result().toHex();
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("digest"));
    return digest;
}

int rowsOf(const QByteArray& output)
{
    const int at = output.indexOf("rows: ");
    return at < 0 ? -1 : output.mid(at + 6).split(' ').value(0).trimmed().toInt();
}

// "open: 12.3 ms" and the like from a side's output; -1 when absent.
double figureOf(const QByteArray& output, const char* name)
{
    const int at = output.indexOf(QByteArray(name) + ": ");
    return at < 0 ? -1 : output.mid(at + int(qstrlen(name)) + 2).split(' ').value(0).toDouble();
}

// A move-history insert while the data manager's writer stores 500,000
// large-file rows; false when it never landed.
bool historyWaitDuringLargeWrite(const QString& dir, QTextStream& out)
{
    qputenv("KESTRUNE_APP_DIR", (dir + QStringLiteral("/history/app")).toUtf8());
    CDataManager* dm = CDataManager::instance();
    const QList<FileMoveGroup> big = makeFileGroups(500000);
    QElapsedTimer all;
    all.start();
    dm->setFileMoveCache(big, true);
    QThread::msleep(100);   // the write is under way
    QElapsedTimer t;
    t.start();
    const bool landed = dm->addFileMoveRecord(QStringLiteral("/c/a.bin"), QStringLiteral("/d/大文件搬家/a.bin"), 1);
    const double wait = msSince(t);
    dm->flushBackgroundWrites();
    out << "history insert during a 500000-row cache write: " << (landed ? "landed" : "FAILED") << " after "
        << QString::number(wait, 'f', 1) << " ms (the write took " << QString::number(msSince(all), 'f', 0) << " ms)\n";
    QDir(dir + QStringLiteral("/history")).removeRecursively();
    return landed;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--read"))
        runRead(args.at(2));
    if (args.size() == 4 && args.at(1) == QLatin1String("--write"))
        runWrite(args.at(2), args.at(3).toInt());

    QTextStream out(stdout);
    const int rows = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int pairs = args.size() > 2 ? args.at(2).toInt() : 5;
    if (rows <= 0 || pairs <= 0) {
        out << "usage: store_bench [rows] [pairs]\n";
        return 2;
    }
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QString floorExe = QCoreApplication::applicationDirPath() + QStringLiteral("/store_floor");
    if (shell.isEmpty() || !QFile::exists(floorExe)) {
        out << "needs the sqlite3 shell and store_floor\n";
        return 1;
    }
    const QString dir = benchCacheDir(QStringLiteral("store-%1").arg(rows));
    if (!makeCache(dir, rows, out))
        return 1;
    const QString readDb = dir + QStringLiteral("/read/app/Data/clean.db");
    const QString emptyDb = dir + QStringLiteral("/empty.db");
    const QString work = dir + QStringLiteral("/work");
    out << "rows: " << rows << " in " << readDb << " (" << QFileInfo(readDb).size() / 1048576 << " MB)\n";
    out.flush();

    const QString self = QCoreApplication::applicationFilePath();
    const BenchSide oursRead{QStringLiteral("read"), self, {QStringLiteral("--read"), dir + QStringLiteral("/read/app")}, {}};
    const BenchSide shellRead{QStringLiteral("sqlite3 SELECT"), shell,
                              {readDb, QStringLiteral(".output /dev/null"), QStringLiteral("SELECT * FROM CacheFileMove")}, {}};
    const BenchSide floorRead{QStringLiteral("C floor read"), floorExe, {QStringLiteral("read"), readDb}, {}};

    const QString oursDb = work + QStringLiteral("/ours/app/Data/clean.db");
    const QString shellDb = work + QStringLiteral("/shell.db");
    const QString floorDb = work + QStringLiteral("/floor.db");
    const BenchSide oursWrite{QStringLiteral("write"), self,
                              {QStringLiteral("--write"), work + QStringLiteral("/ours/app"), QString::number(rows)}, {}};
    const BenchSide shellWrite{QStringLiteral("sqlite3 INSERTs"), shell,
                               {shellDb, QStringLiteral(".read ") + dir + QStringLiteral("/insert.sql")}, {}};
    const BenchSide floorWrite{QStringLiteral("C floor write"), floorExe,
                               {QStringLiteral("write"), floorDb, QString::number(rows)}, {}};
    // Every writer starts from its own fresh copy of the same empty file.
    const auto freshStart = [&](const BenchSide& s) {
        if (s.name == oursWrite.name)
            return copyFresh(emptyDb, oursDb);
        return copyFresh(emptyDb, s.name == shellWrite.name ? shellDb : floorDb);
    };

    printCacheState(out, QStringLiteral("the files are read or copied just before every run"));
    printLoad(out, "before the pairs");
    const PairedResult readVsShell = runPaired(oursRead, shellRead, pairs, out);
    const PairedResult readVsFloor = runPaired(oursRead, floorRead, pairs, out);
    const PairedResult writeVsShell = runPaired(oursWrite, shellWrite, pairs, out, freshStart);
    const PairedResult writeVsFloor = runPaired(oursWrite, floorWrite, pairs, out, freshStart);
    if (readVsShell.failed || readVsFloor.failed || writeVsShell.failed || writeVsFloor.failed)
        return 1;

    // Our side's own split of its time (last run).
    out << "read: " << rowsOf(readVsShell.oursLast.output) << " rows; in the process: first open and check "
        << figureOf(readVsShell.oursLast.output, "open") << " ms, read " << figureOf(readVsShell.oursLast.output, "read")
        << " ms; C floor read " << rowsOf(readVsFloor.refLast.output) << " rows\n";
    out << "write: in the process: rows made " << figureOf(writeVsShell.oursLast.output, "made") << " ms, written "
        << figureOf(writeVsShell.oursLast.output, "write") << " ms\n";
    // The three writers stored the same rows.
    int oursRows = 0, shellRows = 0, floorRows = 0;
    const QByteArray oursDigest = tableDigest(oursDb, &oursRows);
    const QByteArray shellDigest = tableDigest(shellDb, &shellRows);
    const QByteArray floorDigest = tableDigest(floorDb, &floorRows);
    const bool same = oursRows == rows && shellRows == rows && floorRows == rows && oursDigest == shellDigest
        && oursDigest == floorDigest;
    out << "written tables: ours " << oursRows << ", shell " << shellRows << ", floor " << floorRows << " rows, "
        << (same ? "the same rows" : "DIFFERENT rows") << "\n";
    if (!same)
        return 1;
    QDir(work).removeRecursively();
    if (!historyWaitDuringLargeWrite(dir, out))
        return 1;

    // Our writer's own share: each run of ours less the time it took to make
    // the records it writes (the shell's share of that is parsing its script).
    printLoad(out, "after the pairs");
    std::vector<double> writerAlone, readAlone;
    for (const auto& run : writeVsShell.runs)
        writerAlone.push_back((run.first.wallMs - figureOf(run.first.output, "made")) / std::max(run.second.wallMs, 1e-3));
    std::vector<double> makingPerRow, steppingPerRow;
    for (const auto& run : readVsShell.runs) {
        readAlone.push_back(figureOf(run.first.output, "read") / std::max(run.second.wallMs, 1e-3));
        const double stepped = figureOf(run.first.output, "rows-alone-cpu");
        makingPerRow.push_back((figureOf(run.first.output, "read-cpu") - stepped) * 1e6 / rows);
        steppingPerRow.push_back(stepped * 1e6 / rows);
    }
    const double making = medianOf(makingPerRow);
    const double stepping = medianOf(steppingPerRow);
    out << "making the records: " << QString::number(making, 'f', 0) << " ns CPU per row (the reader call less the "
        << "same rows stepped through SQLite alone on the same thread, " << QString::number(stepping, 'f', 0)
        << " ns CPU per row; medians of the pairs)\n";

    printRatio(out, readVsShell.ratio, QStringLiteral("read/shell"), 1.0);
    printRatio(out, readVsShell.cpuRatio, QStringLiteral("read-cpu/shell-cpu"));
    printRatio(out, medianOf(readAlone), QStringLiteral("reader-call-alone/shell"));
    printRatio(out, making / std::max(stepping, 1e-3), QStringLiteral("making-records-per-row/stepping-rows-per-row"));
    printRatio(out, writeVsShell.ratio, QStringLiteral("write/shell (whole processes)"), 0.6);
    printRatio(out, writeVsShell.cpuRatio, QStringLiteral("write-cpu/shell-cpu (whole processes)"));
    printRatio(out, medianOf(writerAlone), QStringLiteral("write-less-making-records/shell"), 0.6);
    printRatio(out, readVsFloor.ratio, QStringLiteral("read/C-floor"));
    printRatio(out, readVsFloor.cpuRatio, QStringLiteral("read-cpu/C-floor-cpu"));
    printRatio(out, writeVsFloor.ratio, QStringLiteral("write/C-floor"));
    printRatio(out, writeVsFloor.cpuRatio, QStringLiteral("write-cpu/C-floor-cpu"));
    return 0;
}
