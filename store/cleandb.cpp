#include "cleandb.h"

#include "platform/environment.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

const char* const kDriver = "QSQLITE";
// A statement that meets another connection's lock waits this long before it
// fails; writes are short, so this only covers a commit in progress.
const char* const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=3000";

struct ModuleInfo {
    const char* key;
    const char* displayName;
    const char* table;
};

const ModuleInfo kModules[] = {
    {"cclean", "C盘瘦身", "CacheCClean"},
    {"wechat_clean", "微信专清", "CacheWeChatClean"},
    {"file_move", "大文件搬家", "CacheFileMove"},
    {"dir_move", "目录迁移", "CacheDirMove"},
    {"software_move", "软件搬家", "CacheSoftwareMove"},
    {"refile", "重复文件", "CacheReFile"},
    {"startup", "电脑加速", "CacheStartup"},
    {"optimize", "电脑优化", "CacheOptimize"},
    {"installed_apps", "卸载应用", "CacheInstalledApps"},
};

struct TableSchema {
    const char* table;
    const char* create;
};

// These statements are read back by other programs through sqlite_master;
// they are kept exactly as written here.
const TableSchema kVersionedTables[] = {
    {"ScanCacheSummary",
     "CREATE TABLE ScanCacheSummary (type TEXT PRIMARY KEY,totalsize INTEGER NOT NULL DEFAULT 0,"
     "checksize INTEGER NOT NULL DEFAULT 0,rowcount INTEGER NOT NULL DEFAULT 0,time TEXT NOT NULL DEFAULT '')"},
    {"CacheCClean",
     "CREATE TABLE CacheCClean (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "name TEXT NOT NULL DEFAULT '',subname TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',"
     "canextern INTEGER NOT NULL DEFAULT 0,childname TEXT NOT NULL DEFAULT '',risk INTEGER NOT NULL DEFAULT 0,"
     "ischeck INTEGER NOT NULL DEFAULT 0,size INTEGER NOT NULL DEFAULT 0,source TEXT NOT NULL DEFAULT '')"},
    {"CacheWeChatClean",
     "CREATE TABLE CacheWeChatClean (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "file TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 0)"},
    {"CacheFileMove",
     "CREATE TABLE CacheFileMove (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "file TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,time TEXT NOT NULL DEFAULT '',"
     "ischeck INTEGER NOT NULL DEFAULT 0)"},
    {"CacheDirMove",
     "CREATE TABLE CacheDirMove (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "key TEXT NOT NULL DEFAULT '',path TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,"
     "ischeck INTEGER NOT NULL DEFAULT 1)"},
    {"CacheSoftwareMove",
     "CREATE TABLE CacheSoftwareMove (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL DEFAULT '',"
     "path TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,icon TEXT NOT NULL DEFAULT '',"
     "ischeck INTEGER NOT NULL DEFAULT 1,registryRootPath TEXT NOT NULL DEFAULT '',"
     "registrySubKey TEXT NOT NULL DEFAULT '',isWindowsInstaller INTEGER NOT NULL DEFAULT 0)"},
    {"CacheReFile",
     "CREATE TABLE CacheReFile (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "md5 TEXT NOT NULL DEFAULT '',file TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '',"
     "size INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 1)"},
    {"CacheStartup",
     "CREATE TABLE CacheStartup (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "name TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',second INTEGER NOT NULL DEFAULT 0,"
     "path TEXT NOT NULL DEFAULT '',enabled INTEGER NOT NULL DEFAULT 0)"},
    {"CacheOptimize",
     "CREATE TABLE CacheOptimize (id INTEGER PRIMARY KEY AUTOINCREMENT,itemid TEXT NOT NULL DEFAULT '',"
     "name TEXT NOT NULL DEFAULT '',desc TEXT NOT NULL DEFAULT '',iconText TEXT NOT NULL DEFAULT '',"
     "iconColor TEXT NOT NULL DEFAULT '',bcheck INTEGER NOT NULL DEFAULT 0)"},
    {"CacheInstalledApps",
     "CREATE TABLE CacheInstalledApps (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',"
     "name TEXT NOT NULL DEFAULT '',path TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '',"
     "size TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',uninstallString TEXT NOT NULL DEFAULT '',"
     "productCode TEXT NOT NULL DEFAULT '',packagePath TEXT NOT NULL DEFAULT '',"
     "isInstallerPackage INTEGER NOT NULL DEFAULT 0)"},
};

const ModuleInfo* findModule(const QString& key)
{
    for (const ModuleInfo& m : kModules) {
        if (key == QLatin1String(m.key))
            return &m;
    }
    return nullptr;
}

// The calling thread's connection. The name comes from a process-wide counter,
// so a later thread can never meet the connection of an earlier one; the
// holder's destructor runs when the thread ends and takes the connection away.
std::atomic<quint64> g_connectionCounter{0};

struct ThreadConnection {
    QString name;
    ~ThreadConnection()
    {
        if (name.isEmpty() || !QSqlDatabase::contains(name))
            return;
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

thread_local ThreadConnection t_connection;

int readUserVersion(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next())
        return q.value(0).toInt();
    return 0;
}

// The setup front-end reads the main file only: a file left in WAL mode by
// some other tool is put back to the rollback journal.
void keepRollbackJournal(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next()
        && q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0) {
        q.finish();
        q.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
    }
}

} // namespace

QString dataDirPath()
{
    QString base = kplat::applicationDirPath();
    if (base.isEmpty())
        base = QDir::currentPath();
    const QString dir = QDir(base).filePath(QStringLiteral("Data"));
    QDir().mkpath(dir);
    return dir;
}

QString cleanDbPath()
{
    return QDir(dataDirPath()).filePath(QStringLiteral("clean.db"));
}

QString threadConnectionName()
{
    if (t_connection.name.isEmpty())
        t_connection.name = QStringLiteral("clean_conn_thread_%1").arg(++g_connectionCounter);
    return t_connection.name;
}

bool openCleanDb(const QString& connectionName, QSqlDatabase* db)
{
    if (!db)
        return false;
    const QString path = cleanDbPath();
    QSqlDatabase conn;
    if (QSqlDatabase::contains(connectionName)) {
        conn = QSqlDatabase::database(connectionName, false);
    } else {
        conn = QSqlDatabase::addDatabase(QLatin1String(kDriver), connectionName);
        conn.setDatabaseName(path);
        conn.setConnectOptions(QLatin1String(kConnectOptions));
    }
    if (!conn.isValid())
        return false;
    if (conn.databaseName() != path) {
        if (conn.isOpen())
            conn.close();
        conn.setDatabaseName(path);
    }
    if (!conn.isOpen()) {
        if (!conn.open())
            return false;
        keepRollbackJournal(conn);
    }
    *db = conn;
    return true;
}

bool openThreadCleanDb(QSqlDatabase* db)
{
    return openCleanDb(threadConnectionName(), db);
}

QStringList versionedCacheTables()
{
    QStringList out;
    for (const TableSchema& t : kVersionedTables)
        out << QString::fromUtf8(t.table);
    return out;
}

QString cacheTableCreateStatement(const QString& table)
{
    for (const TableSchema& t : kVersionedTables) {
        if (table == QLatin1String(t.table))
            return QString::fromUtf8(t.create);
    }
    return QString();
}

bool beginWriteTransaction(QSqlDatabase db)
{
    if (!db.isOpen())
        return false;
    QSqlQuery q(db);
    return q.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool ensureCacheSchema(QSqlDatabase db)
{
    if (!db.isOpen())
        return false;
    if (readUserVersion(db) == kCacheSchemaVersion)
        return true;
    // All in one transaction that holds the write lock: a rebuild that fails
    // half-way leaves the file as it was, and a second connection that met
    // the unversioned file at the same time finds it rebuilt once it gets the
    // lock, instead of dropping what the first one has already filled.
    if (!beginWriteTransaction(db))
        return false;
    if (readUserVersion(db) == kCacheSchemaVersion)
        return db.commit();
    bool ok = true;
    for (const TableSchema& t : kVersionedTables) {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(t.table)))
            || !q.exec(QString::fromUtf8(t.create))) {
            ok = false;
            break;
        }
    }
    if (ok) {
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("PRAGMA user_version=%1").arg(kCacheSchemaVersion));
    }
    if (ok)
        return db.commit();
    db.rollback();
    return false;
}

QStringList moduleKeys()
{
    QStringList out;
    for (const ModuleInfo& m : kModules)
        out << QString::fromUtf8(m.key);
    return out;
}

QString moduleDisplayName(const QString& moduleKey)
{
    const ModuleInfo* m = findModule(moduleKey);
    return m ? QString::fromUtf8(m->displayName) : moduleKey;
}

QString moduleCacheTable(const QString& moduleKey)
{
    const ModuleInfo* m = findModule(moduleKey);
    return m ? QString::fromUtf8(m->table) : QString();
}

QString isoText(const QDateTime& t)
{
    return t.toString(Qt::ISODate);
}

QDateTime fromIsoText(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODate);
}

bool writeScanCacheSummary(QSqlDatabase db, const QString& moduleKey, qint64 totalSize,
                           qint64 checkedSize, int rowCount, const QDateTime& cacheTime)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("INSERT OR REPLACE INTO ScanCacheSummary (type, totalsize, checksize, rowcount, time) "
                                  "VALUES (:type, :totalsize, :checksize, :rowcount, :time)")))
        return false;
    q.bindValue(QStringLiteral(":type"), moduleDisplayName(moduleKey));
    q.bindValue(QStringLiteral(":totalsize"), totalSize);
    q.bindValue(QStringLiteral(":checksize"), checkedSize);
    q.bindValue(QStringLiteral(":rowcount"), rowCount);
    q.bindValue(QStringLiteral(":time"), sqlText(isoText(cacheTime)));
    return q.exec();
}

bool selectScanCacheSummary(QSqlDatabase db, const QString& moduleKey, qint64* totalSize,
                            qint64* checkedSize, QDateTime* cacheTime, int* rowCount)
{
    if (!totalSize || !checkedSize || !cacheTime)
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT totalsize, checksize, rowcount, time FROM ScanCacheSummary WHERE type = :type")))
        return false;
    q.bindValue(QStringLiteral(":type"), moduleDisplayName(moduleKey));
    if (!q.exec() || !q.next())
        return false;
    *totalSize = q.value(0).toLongLong();
    *checkedSize = q.value(1).toLongLong();
    if (rowCount)
        *rowCount = q.value(2).toInt();
    *cacheTime = fromIsoText(q.value(3).toString());
    return cacheTime->isValid();
}

bool deleteScanCacheSummary(QSqlDatabase db, const QString& moduleKey)
{
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("DELETE FROM ScanCacheSummary WHERE type = :type")))
        return false;
    q.bindValue(QStringLiteral(":type"), moduleDisplayName(moduleKey));
    return q.exec();
}

bool readScanCacheSummary(const QString& moduleKey, qint64* totalSize, qint64* checkedSize,
                          int* rowCount, QDateTime* cacheTime)
{
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return false;
    return selectScanCacheSummary(db, moduleKey, totalSize, checkedSize, cacheTime, rowCount);
}

void clearCacheTable(const QString& moduleKey)
{
    const QString table = moduleCacheTable(moduleKey);
    if (table.isEmpty())
        return;
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return;
    deleteScanCacheSummary(db, moduleKey);
    QSqlQuery q(db);
    q.exec(QStringLiteral("DELETE FROM %1").arg(table));
}
