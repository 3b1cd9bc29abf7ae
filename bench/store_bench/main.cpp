// Writes and reads back the large-file scan cache of clean.db with 10,000 and
// 100,000 rows, and has the sqlite3 shell insert (and select) the same rows in
// one transaction into the same table. Ends with "ratio: X", our write time
// over the shell's.

#include "store/cachetables.h"
#include "store/cleandb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

QList<FileMoveGroup> makeGroups(int rows)
{
    const QStringList categories = largeFileCategoryOrder();
    QList<FileMoveGroup> groups;
    for (const QString& c : categories) {
        FileMoveGroup g;
        g.category = c;
        groups << g;
    }
    const QDateTime base(QDate(2024, 5, 1), QTime(8, 30, 0));
    for (int i = 0; i < rows; ++i) {
        FileItem f;
        f.path = QStringLiteral("/c/Users/tester/Downloads/folder%1/大文件_%2.bin").arg(i % 97).arg(i);
        f.name = QFileInfo(f.path).fileName();
        f.size = 20971520 + qint64(i) * 4096;
        f.modified = base.addSecs(i);
        f.checked = (i % 3) == 0;
        FileMoveGroup& g = groups[i % groups.size()];
        g.files << f;
        g.totalSize += f.size;
    }
    return groups;
}

QString quoted(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + t + QLatin1Char('\'');
}

// Runs the shell on a database with a script on its standard input and
// returns the elapsed milliseconds, or -1 on failure.
double runShell(const QString& shell, const QString& db, const QString& scriptFile)
{
    QProcess p;
    p.setStandardInputFile(scriptFile);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(shell, {QStringLiteral("-batch"), db});
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed: %s\n", p.readAllStandardError().constData());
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

    double oursTotal = 0;
    double shellTotal = 0;
    for (const int rows : {10000, 100000}) {
        const QList<FileMoveGroup> groups = makeGroups(rows);
        const QDateTime now = QDateTime::currentDateTime();

        // Ours: the store's writer and reader on a fresh file whose schema
        // exists. The store keeps clean.db in Data beside the program.
        const QString appDir = dir.filePath(QStringLiteral("app_%1").arg(rows));
        QDir().mkpath(appDir);
        qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
        {
            QSqlDatabase db;
            if (!openThreadCleanDb(&db) || !ensureCacheSchema(db)) {
                std::fprintf(stderr, "cannot open clean.db\n");
                return 1;
            }
        }
        QElapsedTimer t;
        t.start();
        if (!writeCacheFileMoveTable(groups, now)) {
            std::fprintf(stderr, "write failed\n");
            return 1;
        }
        const double oursWrite = double(t.nsecsElapsed()) / 1e6;
        t.restart();
        QList<FileMoveGroup> back;
        QDateTime time;
        if (!readCacheFileMoveTable(&back, &time)) {
            std::fprintf(stderr, "read failed\n");
            return 1;
        }
        const double oursRead = double(t.nsecsElapsed()) / 1e6;
        int readRows = 0;
        for (const FileMoveGroup& g : back)
            readRows += g.files.size();
        if (readRows != rows) {
            std::fprintf(stderr, "read back %d rows of %d\n", readRows, rows);
            return 1;
        }

        // Reference: the shell inserts the same rows in one transaction into
        // a fresh file with the same table.
        const QString refDb = dir.filePath(QStringLiteral("ref_%1.db").arg(rows));
        QFile::remove(refDb);
        const QString createFile = dir.filePath(QStringLiteral("create.sql"));
        if (!writeText(createFile, cacheTableCreateStatement(QStringLiteral("CacheFileMove")) + QStringLiteral(";\n"))
            || runShell(shell, refDb, createFile) < 0)
            return 1;
        QString script;
        script.reserve(rows * 160);
        script += QStringLiteral("BEGIN;\n");
        for (const FileMoveGroup& g : groups) {
            for (const FileItem& f : g.files) {
                script += QStringLiteral("INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES (%1, %2, %3, %4, %5);\n")
                              .arg(quoted(g.category), quoted(f.path))
                              .arg(f.size)
                              .arg(quoted(f.modified.toString(Qt::ISODate)))
                              .arg(f.checked ? 1 : 0);
            }
        }
        script += QStringLiteral("COMMIT;\n");
        const QString insertFile = dir.filePath(QStringLiteral("insert.sql"));
        const QString selectFile = dir.filePath(QStringLiteral("select.sql"));
        if (!writeText(insertFile, script)
            || !writeText(selectFile, QStringLiteral("SELECT type, file, size, time, ischeck FROM CacheFileMove ORDER BY id;\n")))
            return 1;
        const double shellWrite = runShell(shell, refDb, insertFile);
        const double shellRead = runShell(shell, refDb, selectFile);
        if (shellWrite < 0 || shellRead < 0)
            return 1;

        oursTotal += oursWrite;
        shellTotal += shellWrite;
        std::printf("%d rows: ours write %.0f rows/s (%.1f ms), read %.0f rows/s (%.1f ms); "
                    "sqlite3 write %.0f rows/s (%.1f ms), read %.0f rows/s (%.1f ms)\n",
                    rows, rows / (oursWrite / 1000), oursWrite, rows / (oursRead / 1000), oursRead,
                    rows / (shellWrite / 1000), shellWrite, rows / (shellRead / 1000), shellRead);
    }
    std::printf("ratio: %.2f\n", oursTotal / shellTotal);
    return 0;
}
