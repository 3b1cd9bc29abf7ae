// clean.db scan caches under load: writes and reads back 200,000 rows of the
// large-file, duplicate and WeChat caches with the store's own writers and
// readers, and has the sqlite3 shell insert (in one transaction) and select
// the same rows of the same table. Each figure is the best of five runs.
// Also measures how long a move-history insert waits while a large cache write
// is under way. Ends with "ratio: X": the worse of our writes over the shell's
// and, per cache, our read over the shell's SELECT.

#include "store/cachetables.h"
#include "store/cleandb.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

constexpr int kRows = 200000;
constexpr int kRuns = 5;

QString filePath(int i)
{
    return QStringLiteral("/c/Users/tester/Downloads/folder%1/大文件_%2.bin").arg(i % 97).arg(i);
}

QList<FileMoveGroup> makeFileGroups(int rows)
{
    QList<FileMoveGroup> groups;
    for (const QString& c : largeFileCategoryOrder()) {
        FileMoveGroup g;
        g.category = c;
        groups << g;
    }
    const QDateTime base(QDate(2024, 5, 1), QTime(8, 30, 0));
    const int per = (rows + groups.size() - 1) / groups.size();
    for (int i = 0; i < rows; ++i) {
        FileItem f;
        f.path = filePath(i);
        f.name = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
        f.size = 20971520 + qint64(i) * 4096;
        f.modified = base.addSecs(i);
        f.checked = (i % 3) == 0;
        FileMoveGroup& g = groups[i / per];
        g.files << f;
        g.totalSize += f.size;
    }
    return groups;
}

QList<ReFileGroup> makeDuplicateGroups(int rows)
{
    QList<ReFileGroup> groups;
    const QDateTime base(QDate(2024, 5, 1), QTime(8, 30, 0));
    for (int i = 0; i < rows; i += 4) {
        ReFileGroup g;
        g.hash = QStringLiteral("%1").arg(quint64(i) * 2654435761ULL, 64, 16, QLatin1Char('0'));
        g.category = QStringLiteral("image");
        for (int k = i; k < std::min(rows, i + 4); ++k) {
            ReFileEntry e;
            e.absoluteFilePath = filePath(k);
            e.size = 1048576 + k;
            e.lastModified = base.addSecs(k);
            g.files << e;
            g.reclaimableBytes += e.size;
        }
        groups << g;
    }
    return groups;
}

WeChatCleanScanResult makeWeChatResult(int rows)
{
    WeChatCleanScanResult r;
    const QStringList labels = {QStringLiteral("聊天图片"), QStringLiteral("视频文件"), QStringLiteral("朋友圈隐私"),
                                QStringLiteral("缓存文件"), QStringLiteral("接收文件"), QStringLiteral("日志文件")};
    const int per = (rows + labels.size() - 1) / labels.size();
    for (const QString& l : labels) {
        WeChatCategory c;
        c.label = l;
        r.categories << c;
    }
    for (int i = 0; i < rows; ++i) {
        WeChatFileEntry f;
        f.absolutePath = QStringLiteral("/c/Users/tester/Documents/WeChat Files/wxid_%1/FileStorage/%2.dat")
                             .arg(i % 13)
                             .arg(i);
        f.size = 40960 + i;
        f.selected = i % 2 == 0;
        WeChatCategory& c = r.categories[i / per];
        c.files << f;
        c.totalBytes += f.size;
        r.totalBytes += f.size;
    }
    return r;
}

QString quoted(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// Runs the shell on a database with a script on its standard input and
// returns the elapsed milliseconds, or -1 on failure. Started without fork():
// a forked copy of this large process would leave every page of ours
// copy-on-write, and our next run would pay a fault for each page it touches.
double runShell(const QString& shell, const QString& db, const QString& scriptFile)
{
    const QByteArray shellPath = QFile::encodeName(shell);
    const QByteArray dbPath = QFile::encodeName(db);
    const QByteArray script = QFile::encodeName(scriptFile);
    char batch[] = "-batch";
    char* args[] = {const_cast<char*>(shellPath.constData()), batch, const_cast<char*>(dbPath.constData()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, script.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, shellPath.constData(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "sqlite3 failed on %s\n", script.constData());
        return -1;
    }
    return double(t.nsecsElapsed()) / 1e6;
}

bool writeText(const QString& path, const QString& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text.toUtf8()) >= 0;
}

double timed(const std::function<bool()>& run)
{
    QElapsedTimer t;
    t.start();
    if (!run())
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

struct Figures {
    double oursWrite = 1e300, oursRead = 1e300, shellWrite = 1e300, shellRead = 1e300, firstRead = -1;
};

// One cache: its rows are made, written and read back kRuns times by ours and
// by the shell, then freed, so that every cache meets the same heap.
template <class Data>
bool measure(const QString& shell, const QString& folder, const Figures& none, Figures* best,
             const QString& table, const QString& columns, const std::function<Data()>& make,
             const std::function<bool(const Data&, const QDateTime&)>& write,
             const std::function<bool(Data*)>& read, const std::function<int(const Data&)>& count,
             const std::function<QString(const Data&)>& script)
{
    *best = none;
    const QString insertFile = QDir(folder).filePath(QStringLiteral("insert.sql"));
    const QString selectFile = QDir(folder).filePath(QStringLiteral("select.sql"));
    const QString createFile = QDir(folder).filePath(QStringLiteral("create.sql"));
    const Data data = make();
    if (!writeText(insertFile, QStringLiteral("BEGIN;\n") + script(data) + QStringLiteral("COMMIT;\n"))
        || !writeText(selectFile, QStringLiteral("SELECT %1 FROM %2 ORDER BY id;\n").arg(columns, table))
        || !writeText(createFile, cacheTableCreateStatement(table) + QStringLiteral(";\n")))
        return false;
    for (int i = 0; i < kRuns; ++i) {
        const double w = timed([&] { return write(data, QDateTime::currentDateTime()); });
        Data back;
        const double r = timed([&] { return read(&back); });
        const int rows = count(back);
        back = Data();
        if (w < 0 || r < 0 || rows != kRows) {
            std::fprintf(stderr, "%s: write or read failed (%d rows back)\n", qPrintable(table), rows);
            return false;
        }
        // The shell writes into a fresh file with the same table.
        const QString refDb = QDir(folder).filePath(QStringLiteral("ref.db"));
        QFile::remove(refDb);
        if (runShell(shell, refDb, createFile) < 0)
            return false;
        const double sw = runShell(shell, refDb, insertFile);
        const double sr = runShell(shell, refDb, selectFile);
        QFile::remove(refDb);
        if (sw < 0 || sr < 0)
            return false;
        best->oursWrite = std::min(best->oursWrite, w);
        best->oursRead = std::min(best->oursRead, r);
        if (i == 0)
            best->firstRead = r;
        best->shellWrite = std::min(best->shellWrite, sw);
        best->shellRead = std::min(best->shellRead, sr);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString shell = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (shell.isEmpty()) {
        std::fprintf(stderr, "the sqlite3 shell is needed as the reference\n");
        return 1;
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The store keeps clean.db in Data beside the program.
    const QString appDir = dir.filePath(QStringLiteral("app"));
    QDir().mkpath(appDir);
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    {
        QSqlDatabase db;
        if (!openThreadCleanDb(&db) || !ensureCacheSchema(db)) {
            std::fprintf(stderr, "cannot open clean.db\n");
            return 1;
        }
    }

    struct Result {
        const char* name;
        Figures f;
    };
    QList<Result> results;
    const Figures none;
    Figures f;
    if (!measure<QList<FileMoveGroup>>(
            shell, dir.path(), none, &f, QStringLiteral("CacheFileMove"), QStringLiteral("type, file, size, time, ischeck"),
            [] { return makeFileGroups(kRows); },
            [](const QList<FileMoveGroup>& d, const QDateTime& t) { return writeCacheFileMoveTable(d, t); },
            [](QList<FileMoveGroup>* back) {
                QDateTime t;
                return readCacheFileMoveTable(back, &t);
            },
            [](const QList<FileMoveGroup>& d) {
                int n = 0;
                for (const FileMoveGroup& g : d)
                    n += g.files.size();
                return n;
            },
            [](const QList<FileMoveGroup>& d) {
                QString out;
                for (const FileMoveGroup& g : d)
                    for (const FileItem& i : g.files)
                        out += QStringLiteral("INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES (%1, %2, %3, %4, %5);\n")
                                   .arg(quoted(g.category), quoted(i.path))
                                   .arg(i.size)
                                   .arg(quoted(i.modified.toString(Qt::ISODate)))
                                   .arg(i.checked ? 1 : 0);
                return out;
            }))
        return 1;
    results << Result{"large files", f};
    if (!measure<QList<ReFileGroup>>(
            shell, dir.path(), none, &f, QStringLiteral("CacheReFile"), QStringLiteral("type, md5, file, time, size"),
            [] { return makeDuplicateGroups(kRows); },
            [](const QList<ReFileGroup>& d, const QDateTime& t) { return writeCacheReFileTable(d, t); },
            [](QList<ReFileGroup>* back) {
                QDateTime t;
                return readCacheReFileTable(back, &t);
            },
            [](const QList<ReFileGroup>& d) {
                int n = 0;
                for (const ReFileGroup& g : d)
                    n += g.files.size();
                return n;
            },
            [](const QList<ReFileGroup>& d) {
                QString out;
                for (const ReFileGroup& g : d)
                    for (const ReFileEntry& e : g.files)
                        out += QStringLiteral("INSERT INTO CacheReFile (type, md5, file, time, size, ischeck) VALUES (%1, %2, %3, %4, %5, 1);\n")
                                   .arg(quoted(g.category), quoted(g.hash), quoted(e.absoluteFilePath),
                                        quoted(e.lastModified.toString(Qt::ISODate)))
                                   .arg(e.size);
                return out;
            }))
        return 1;
    results << Result{"duplicates", f};
    if (!measure<WeChatCleanScanResult>(
            shell, dir.path(), none, &f, QStringLiteral("CacheWeChatClean"), QStringLiteral("type, file, size, ischeck"),
            [] { return makeWeChatResult(kRows); },
            [](const WeChatCleanScanResult& d, const QDateTime& t) { return writeCacheWeChatCleanTable(d, t); },
            [](WeChatCleanScanResult* back) {
                QDateTime t;
                return readCacheWeChatCleanTable(back, &t);
            },
            [](const WeChatCleanScanResult& d) {
                int n = 0;
                for (const WeChatCategory& c : d.categories)
                    n += c.files.size();
                return n;
            },
            [](const WeChatCleanScanResult& d) {
                QString out;
                for (const WeChatCategory& c : d.categories)
                    for (const WeChatFileEntry& e : c.files)
                        out += QStringLiteral("INSERT INTO CacheWeChatClean (type, file, size, ischeck) VALUES (%1, %2, %3, %4);\n")
                                   .arg(quoted(c.label), quoted(e.absolutePath))
                                   .arg(e.size)
                                   .arg(e.selected ? 1 : 0);
                return out;
            }))
        return 1;
    results << Result{"WeChat files", f};

    double oursWrites = 0;
    double shellWrites = 0;
    double worstRead = 0;
    for (const Result& r : results) {
        const Figures& b = r.f;
        oursWrites += b.oursWrite;
        shellWrites += b.shellWrite;
        worstRead = std::max(worstRead, b.oursRead / b.shellRead);
        std::printf("%s, %d rows: write ours %.1f ms, sqlite3 %.1f ms (%.2f); read ours %.1f ms (first %.1f ms), "
                    "sqlite3 %.1f ms (%.2f)\n",
                    r.name, kRows, b.oursWrite, b.shellWrite, b.oursWrite / b.shellWrite, b.oursRead, b.firstRead,
                    b.shellRead, b.oursRead / b.shellRead);
    }

    // A move-history insert while the data manager's writer stores 500,000
    // large-file rows.
    {
        CDataManager* dm = CDataManager::instance();
        const QList<FileMoveGroup> big = makeFileGroups(500000);
        QElapsedTimer all;
        all.start();
        dm->setFileMoveCache(big, true);
        QThread::msleep(100);   // the write is under way
        QElapsedTimer t;
        t.start();
        const bool landed = dm->addFileMoveRecord(QStringLiteral("/c/a.bin"), QStringLiteral("/d/大文件搬家/a.bin"), 1);
        const double wait = double(t.nsecsElapsed()) / 1e6;
        dm->flushBackgroundWrites();
        std::printf("history insert during a 500000-row cache write: %s after %.1f ms (the write took %.0f ms)\n",
                    landed ? "landed" : "FAILED", wait, double(all.nsecsElapsed()) / 1e6);
        if (!landed)
            return 1;
    }

    const double writeRatio = oursWrites / shellWrites;
    std::printf("writes: %.2f, worst read: %.2f\n", writeRatio, worstRead);
    std::printf("ratio: %.2f\n", std::max(writeRatio, worstRead));
    return 0;
}
