#include "cleandb.h"

#include "platform/environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QFileInfo>
#include <QReadWriteLock>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

const char* const kDriver = "QSQLITE";
// A statement that meets another connection's lock waits this long before it
// fails; writes are short, so this only covers a commit in progress.
const char* const kConnectOptions = "QSQLITE_BUSY_TIMEOUT=3000";
constexpr int kBusyTimeoutMs = 3000;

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
// so a later thread can never meet the connection of an earlier one.
std::atomic<quint64> g_connectionCounter{0};
std::atomic<int> g_appThreadOpens{0};

// Connections are taken away under one lock, and none once the application
// object has gone (endThreadCleanDbConnections): a thread that leaves its
// connection to its own end may end while the process takes Qt down, when
// Qt SQL's registry may no longer be there. Such a connection is left to the
// process's end.
struct ConnectionRemoval {
    std::mutex mutex;
    bool ended = false;
};

ConnectionRemoval& connectionRemoval()
{
    static ConnectionRemoval* r = new ConnectionRemoval;   // outlives every thread
    return *r;
}

void removeConnection(const QString& name)
{
    ConnectionRemoval& r = connectionRemoval();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.ended || !QSqlDatabase::contains(name))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The pools' tasks and the background writer release theirs before they end
// (releaseThreadCleanDb); this holder covers any other thread.
struct ThreadConnection {
    QString name;
    ~ThreadConnection()
    {
        if (!name.isEmpty())
            removeConnection(name);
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

// ---- turns

struct WriteTurnState {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    int urgentWaiting = 0;
};

WriteTurnState& turnState()
{
    static WriteTurnState* s = new WriteTurnState;   // outlives every thread
    return *s;
}

thread_local int t_turnDepth = 0;
std::atomic<int> g_urgentWaiting{0};
std::atomic<int> g_urgentDeadlineMs{10000};

QReadWriteLock* moduleLock(const QString& moduleKey)
{
    static QReadWriteLock* locks = new QReadWriteLock[std::size(kModules)];
    for (size_t i = 0; i < std::size(kModules); ++i) {
        if (moduleKey == QLatin1String(kModules[i].key))
            return &locks[i];
    }
    return nullptr;
}

void setBusyTimeout(QSqlDatabase db, int ms)
{
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(ms));
}

// ---- a damaged file
// Per database path: whether its pages were found sound, or damaged with
// SQLite's words. A damaged file is opened for nothing after that, so that
// no write of ours can make it worse or drop what may still be saved.
struct FileVerdicts {
    QMutex mutex;
    QHash<QString, QString> damaged;   // path -> SQLite's text
    QSet<QString> sound;
};

FileVerdicts& verdicts()
{
    static FileVerdicts* v = new FileVerdicts;   // outlives every thread
    return *v;
}

QString damageOf(const QString& path)
{
    FileVerdicts& v = verdicts();
    QMutexLocker lock(&v.mutex);
    return v.damaged.value(path);
}

bool isDamageCode(const QSqlError& error)
{
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 11 /* CORRUPT */ || code == 26 /* NOTADB */);
}

void noteDamage(const QString& path, const QString& text)
{
    FileVerdicts& v = verdicts();
    QMutexLocker lock(&v.mutex);
    v.sound.remove(path);
    if (!v.damaged.contains(path))
        v.damaged.insert(path, text.trimmed().isEmpty() ? QStringLiteral("database disk image is malformed")
                                                        : text.trimmed());
}

// Checks the pages of the file once per path, before anything of ours is
// written to it. A file another program holds is checked at a later open;
// the check never waits for it.
void checkFileOnce(QSqlDatabase db, const QString& path)
{
    {
        FileVerdicts& v = verdicts();
        QMutexLocker lock(&v.mutex);
        if (v.sound.contains(path) || v.damaged.contains(path))
            return;
    }
    setBusyTimeout(db, 0);
    QSqlQuery q(db);
    QString verdict;
    bool decided = false;
    if (q.exec(QStringLiteral("PRAGMA quick_check(4)"))) {
        QStringList lines;
        while (q.next())
            lines << q.value(0).toString();
        decided = true;
        if (!(lines.size() == 1 && lines.first() == QLatin1String("ok")))
            verdict = lines.isEmpty() ? QStringLiteral("database disk image is malformed") : lines.join(QLatin1Char('\n'));
    } else if (isDamageCode(q.lastError())) {
        decided = true;
        verdict = q.lastError().databaseText();
    }
    q.finish();
    setBusyTimeout(db, kBusyTimeoutMs);
    if (!decided)
        return;   // busy: another program holds the file; checked next time
    if (!verdict.isEmpty()) {
        noteDamage(path, verdict);
        return;
    }
    FileVerdicts& v = verdicts();
    QMutexLocker lock(&v.mutex);
    v.sound.insert(path);
}

} // namespace

CleanDbWriteTurn::CleanDbWriteTurn(Kind kind)
{
    if (t_turnDepth++ > 0)
        return;   // this thread has the turn already
    m_owner = true;
    WriteTurnState& s = turnState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (kind == Urgent) {
        ++s.urgentWaiting;
        ++g_urgentWaiting;
        s.changed.wait(lock, [&s] { return !s.held; });
        --s.urgentWaiting;
        --g_urgentWaiting;
    } else {
        s.changed.wait(lock, [&s] { return !s.held && s.urgentWaiting == 0; });
    }
    s.held = true;
}

CleanDbWriteTurn::~CleanDbWriteTurn()
{
    --t_turnDepth;
    if (!m_owner)
        return;
    WriteTurnState& s = turnState();
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.held = false;
    }
    s.changed.notify_all();
}

bool CleanDbWriteTurn::urgentWaiting()
{
    return g_urgentWaiting.load(std::memory_order_relaxed) > 0;
}

CacheTableAccess::CacheTableAccess(const QString& moduleKey, Mode mode)
{
    QReadWriteLock* lock = moduleLock(moduleKey);
    if (!lock)
        return;
    if (mode == Read)
        lock->lockForRead();
    else
        lock->lockForWrite();
    m_lock = lock;
}

CacheTableAccess::~CacheTableAccess()
{
    if (m_lock)
        static_cast<QReadWriteLock*>(m_lock)->unlock();
}

bool isBusyError(const QSqlError& error)
{
    // SQLITE_BUSY and SQLITE_LOCKED, with their extended codes.
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && ((code & 0xff) == 5 || (code & 0xff) == 6);
}

int urgentWriteDeadlineMs()
{
    return g_urgentDeadlineMs.load();
}

void setUrgentWriteDeadlineMs(int ms)
{
    g_urgentDeadlineMs = ms;
}

bool runUrgentWrite(const std::function<bool(QSqlDatabase db, QSqlError* error)>& statement, QSqlError* lastError)
{
    QElapsedTimer clock;
    clock.start();
    const int deadline = urgentWriteDeadlineMs();
    int otherFailures = 0;
    for (;;) {
        QSqlError error;
        {
            CleanDbWriteTurn turn(CleanDbWriteTurn::Urgent);
            QSqlDatabase db;
            if (openThreadCleanDb(&db)) {
                // SQLite's own wait may not outlast what is left of ours.
                const int left = int(qBound<qint64>(1, deadline - clock.elapsed(), kBusyTimeoutMs));
                if (left != kBusyTimeoutMs)
                    setBusyTimeout(db, left);
                const bool landed = statement(db, &error);
                if (left != kBusyTimeoutMs)
                    setBusyTimeout(db, kBusyTimeoutMs);
                if (landed)
                    return true;
            } else {
                error = db.lastError();
            }
        }
        noteCleanDbError(error);
        const QString damage = cleanDbDamage();
        if (!damage.isEmpty()) {
            // Nothing is ever written into a damaged file.
            if (lastError)
                *lastError = QSqlError(QString(), damage, QSqlError::StatementError, QStringLiteral("11"));
            return false;
        }
        const bool busy = isBusyError(error);
        // A file the system could not read or open may recover; a refused
        // statement (constraint, read-only, full, damaged file) will not.
        bool ok = false;
        const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
        const bool transient = busy || !ok || code == 10 /* IOERR */ || code == 14 /* CANTOPEN */;
        if (!busy)
            ++otherFailures;
        if (!transient || clock.elapsed() >= deadline || otherFailures >= 3) {
            if (lastError)
                *lastError = error;
            return false;
        }
        // A database another process keeps busy: wait a little, then again.
        QThread::msleep(busy ? 20 : 100);
    }
}

namespace {

// The folder that holds Data: the program's folder (taken once the application
// object exists, and kept while the process ends), or the current folder when
// there is none yet. Only a test's KESTRUNE_APP_DIR moves it.
QString dataDirOf()
{
    QString base = kplat::applicationDirPath();
    if (base.isEmpty())
        base = QDir::currentPath();
    return QDir(base).filePath(QStringLiteral("Data"));
}

} // namespace

QString dataDirPath()
{
    const QString dir = dataDirOf();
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
    // The window's thread must never be the one that meets a held file.
    if (const QCoreApplication* app = QCoreApplication::instance()) {
        if (QThread::currentThread() == app->thread())
            ++g_appThreadOpens;
    }
    const QString path = QDir(dataDirOf()).filePath(QStringLiteral("clean.db"));
    QSqlDatabase conn;
    if (QSqlDatabase::contains(connectionName)) {
        conn = QSqlDatabase::database(connectionName, false);
    } else {
        conn = QSqlDatabase::addDatabase(QLatin1String(kDriver), connectionName);
        conn.setConnectOptions(QLatin1String(kConnectOptions));
    }
    if (!conn.isValid())
        return false;
    // The path only changes when a test gives the program another folder.
    if (conn.databaseName() != path) {
        if (conn.isOpen())
            conn.close();
        conn.setDatabaseName(path);
    }
    if (!damageOf(path).isEmpty()) {
        if (conn.isOpen())
            conn.close();
        *db = conn;
        return false;
    }
    bool opened = false;
    if (!conn.isOpen()) {
        QDir().mkpath(QFileInfo(path).path());
        if (!conn.open())
            return false;
        opened = true;
    }
    checkFileOnce(conn, path);
    if (!damageOf(path).isEmpty()) {
        conn.close();
        *db = conn;
        return false;
    }
    if (opened)
        keepRollbackJournal(conn);
    *db = conn;
    return true;
}

int cleanDbOpensOnAppThread()
{
    return g_appThreadOpens.load();
}

bool openThreadCleanDb(QSqlDatabase* db)
{
    return openCleanDb(threadConnectionName(), db);
}

void releaseThreadCleanDb()
{
    if (t_connection.name.isEmpty())
        return;
    const QString name = t_connection.name;
    t_connection.name.clear();
    removeConnection(name);
}

void endThreadCleanDbConnections()
{
    releaseThreadCleanDb();
    ConnectionRemoval& r = connectionRemoval();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ended = true;
}

void resumeThreadCleanDbConnections()
{
    ConnectionRemoval& r = connectionRemoval();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.ended = false;
}

QString cleanDbDamage()
{
    return damageOf(QDir(dataDirOf()).filePath(QStringLiteral("clean.db")));
}

void noteCleanDbError(const QSqlError& error)
{
    if (isDamageCode(error))
        noteDamage(QDir(dataDirOf()).filePath(QStringLiteral("clean.db")), error.databaseText());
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
    CleanDbWriteTurn turn(CleanDbWriteTurn::Bulk);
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

namespace {

// The module's summary row on db; a statement SQLite refused leaves its error
// in *execError.
SummaryRead selectSummaryRow(QSqlDatabase db, const QString& moduleKey, qint64* totalSize, qint64* checkedSize,
                             QDateTime* cacheTime, int* rowCount, QSqlError* execError)
{
    if (!totalSize || !checkedSize || !cacheTime)
        return SummaryRead::Failed;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT totalsize, checksize, rowcount, time FROM ScanCacheSummary WHERE type = :type")))
        return SummaryRead::Failed;
    q.bindValue(QStringLiteral(":type"), moduleDisplayName(moduleKey));
    if (!q.exec()) {
        if (execError)
            *execError = q.lastError();
        return SummaryRead::Failed;
    }
    if (!q.next())
        return q.lastError().isValid() ? SummaryRead::Failed : SummaryRead::Missing;
    *totalSize = q.value(0).toLongLong();
    *checkedSize = q.value(1).toLongLong();
    if (rowCount)
        *rowCount = q.value(2).toInt();
    *cacheTime = fromIsoText(q.value(3).toString());
    return cacheTime->isValid() ? SummaryRead::Found : SummaryRead::Missing;
}

} // namespace

bool selectScanCacheSummary(QSqlDatabase db, const QString& moduleKey, qint64* totalSize,
                            qint64* checkedSize, QDateTime* cacheTime, int* rowCount)
{
    return selectSummaryRow(db, moduleKey, totalSize, checkedSize, cacheTime, rowCount, nullptr)
        == SummaryRead::Found;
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
    return readScanCacheSummaryRow(moduleKey, totalSize, checkedSize, rowCount, cacheTime) == SummaryRead::Found;
}

SummaryRead readScanCacheSummaryRow(const QString& moduleKey, qint64* totalSize, qint64* checkedSize,
                                    int* rowCount, QDateTime* cacheTime)
{
    if (!totalSize || !checkedSize || !cacheTime)
        return SummaryRead::Failed;
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return SummaryRead::Failed;
    QSqlError error;
    const SummaryRead read = selectSummaryRow(db, moduleKey, totalSize, checkedSize, cacheTime, rowCount, &error);
    noteCleanDbError(error);
    return read;
}

void clearCacheTable(const QString& moduleKey)
{
    const QString table = moduleCacheTable(moduleKey);
    if (table.isEmpty())
        return;
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return;
    CacheTableAccess access(moduleKey, CacheTableAccess::Write);
    CleanDbWriteTurn turn(CleanDbWriteTurn::Bulk);
    // The summary row and the rows go together; inside a transaction the
    // caller already holds, they simply join it.
    const bool own = beginWriteTransaction(db);
    bool ok = deleteScanCacheSummary(db, moduleKey);
    {
        QSqlQuery q(db);
        ok = q.exec(QStringLiteral("DELETE FROM %1").arg(table)) && ok;
    }
    if (own && !(ok && db.commit()))
        db.rollback();
}
