#pragma once
// Helpers of the store tests: a temporary machine whose program folder holds
// the Data folder, a connection of the test's own to look into clean.db, and
// the data manager brought back to its start-up state.

#include "store/cleandb.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace storetest {

// A connection of the test itself, separate from the store's own, removed
// when it goes out of scope.
class Inspect {
public:
    explicit Inspect(const QString& path = cleanDbPath())
        : m_name(QStringLiteral("inspect_%1").arg(++counter()))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Inspect()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    bool exec(const QString& sql) const
    {
        QSqlQuery q(db());
        return q.exec(sql);
    }
    // First column of the first row; an invalid QVariant when there is none.
    QVariant value(const QString& sql) const
    {
        QSqlQuery q(db());
        if (q.exec(sql) && q.next())
            return q.value(0);
        return QVariant();
    }
    // All rows, each as its columns.
    QList<QVariantList> rows(const QString& sql) const
    {
        QList<QVariantList> out;
        QSqlQuery q(db());
        if (!q.exec(sql))
            return out;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            out << row;
        }
        return out;
    }
    int count(const QString& table) const
    {
        return value(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }
    QString schema(const QString& table) const
    {
        return value(QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name='%1'").arg(table))
            .toString();
    }

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }
    QString m_name;
};

// Each test starts from a fresh machine and a data manager without held
// results; what the writer still has queued lands before the switch.
inline std::unique_ptr<ktest::TestMachine> freshMachine()
{
    CDataManager::instance()->forgetHeldResults();
    auto tm = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    return tm;
}

// Makes clean.db unreadable: an operation that looks at it now fails.
inline bool breakCleanDb()
{
    QFile f(cleanDbPath());
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(4096, 'x')) == 4096;
}

// One large-file group of n files of one byte each.
inline QList<FileMoveGroup> manyLargeFiles(int n)
{
    QList<FileMoveGroup> groups{FileMoveGroup()};
    groups[0].category = QStringLiteral("下载目录");
    for (int i = 0; i < n; ++i)
        groups[0].files << FileItem{QStringLiteral("f"), QStringLiteral("/c/big/f%1").arg(i), 1, {}, false};
    return groups;
}

// A clean.db as an earlier run of the program left it, built apart from the
// store: the three histories with a row each and a large cache table behind
// them, so that the file has many pages. kind: "sound", "foreign" (tables of
// those names with another program's columns).
inline bool buildEarlierCleanDb(const QString& path, const QString& kind)
{
    Inspect in(path);
    const QStringList ours = {
        QStringLiteral("CREATE TABLE FileMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,file_name TEXT NOT NULL,"
                       "move_date TEXT NOT NULL,source_dir TEXT NOT NULL,target_dir TEXT NOT NULL,source_path TEXT NOT NULL,"
                       "target_path TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,"
                       "restore_date TEXT)"),
        QStringLiteral("INSERT INTO FileMoveHis (file_name, move_date, source_dir, target_dir, source_path, target_path, "
                       "size_bytes) VALUES ('a.mp4', '2026-01-02', '/c/v', '/d/m', '/c/v/a.mp4', '/d/m/a.mp4', 7)"),
        QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,"
                       "item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,"
                       "size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)"),
        QStringLiteral("INSERT INTO DirMoveHis (item_key, item_name, time, sourcepath, TargetPath) VALUES "
                       "('downloads', '下载', '2026-01-02 10:00:00', '/c/dl', '/d/目录迁移文件夹/Downloads')"),
        QStringLiteral("CREATE TABLE SoftwareMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,"
                       "move_date TEXT NOT NULL,source_path TEXT NOT NULL,target_path TEXT NOT NULL,icon_path TEXT NOT NULL "
                       "DEFAULT '',size_bytes INTEGER NOT NULL DEFAULT 0,registry_root_path TEXT NOT NULL DEFAULT '',"
                       "registry_sub_key TEXT NOT NULL DEFAULT '',is_windows_installer INTEGER NOT NULL DEFAULT 0,"
                       "restored INTEGER NOT NULL DEFAULT 0,restore_date TEXT)"),
        QStringLiteral("INSERT INTO SoftwareMoveHis (name, move_date, source_path, target_path) VALUES "
                       "('Foo', '2026-01-02 10:00:00', 'C:\\Program Files\\Foo', 'D:\\软件搬家文件夹\\Foo')"),
    };
    const QStringList foreign = {
        QStringLiteral("CREATE TABLE FileMoveHis (path TEXT, moved INTEGER)"),
        QStringLiteral("INSERT INTO FileMoveHis VALUES ('/d/m/a.mp4', 1)"),
        QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY, src TEXT, dst TEXT)"),
        QStringLiteral("INSERT INTO DirMoveHis VALUES (3, '/c/dl', '/d/dl')"),
        QStringLiteral("CREATE TABLE SoftwareMoveHis (name TEXT)"),
        QStringLiteral("INSERT INTO SoftwareMoveHis VALUES ('Foo')"),
    };
    for (const QString& sql : kind == QLatin1String("foreign") ? foreign : ours)
        if (!in.exec(sql))
            return false;
    if (!in.exec(QStringLiteral("CREATE TABLE Filler (id INTEGER PRIMARY KEY, text TEXT)")) || !in.exec(QStringLiteral("BEGIN")))
        return false;
    for (int i = 0; i < 400; ++i)
        if (!in.exec(QStringLiteral("INSERT INTO Filler (text) VALUES ('%1')").arg(QString(200, QLatin1Char('a' + i % 26)))))
            return false;
    return in.exec(QStringLiteral("COMMIT"));
}


// Writes clean.db of the current machine as an earlier run left it (see
// buildEarlierCleanDb) and damaged since: "truncated" (cut at 60 %),
// "garbled" (four pages overwritten), "header" (the first 100 bytes
// overwritten: no database), "foreign" (history tables of another
// program), "sound". Gives the bytes written; empty on failure.
inline QByteArray writeEarlierCleanDb(const QString& damage)
{
    QTemporaryDir scratch;
    const QString built = scratch.filePath(QStringLiteral("clean.db"));
    if (!buildEarlierCleanDb(built, damage == QLatin1String("foreign") ? damage : QStringLiteral("sound")))
        return QByteArray();
    QByteArray bytes;
    {
        QFile f(built);
        if (!f.open(QIODevice::ReadOnly))
            return QByteArray();
        bytes = f.readAll();
    }
    if (bytes.size() <= 20 * 4096)
        return QByteArray();
    if (damage == QLatin1String("truncated")) {
        bytes.truncate(bytes.size() * 6 / 10);
    } else if (damage == QLatin1String("garbled")) {
        for (int i = 5 * 4096; i < 9 * 4096; ++i)
            bytes[i] = char((i * 131 + 7) & 0xff);
    } else if (damage == QLatin1String("header")) {
        for (int i = 0; i < 100; ++i)
            bytes[i] = char((i * 37 + 11) & 0xff);
    }
    QFile f(cleanDbPath());
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QByteArray();
    return bytes;
}

inline QDateTime secondsAgo(qint64 s)
{
    // Stored times carry whole seconds.
    QDateTime t = QDateTime::currentDateTime().addSecs(-s);
    return t.addMSecs(-t.time().msec());
}

} // namespace storetest
