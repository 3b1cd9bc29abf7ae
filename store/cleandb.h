#pragma once
// The clean.db storage layer: where the file lives, one Qt SQL connection per
// thread, the versioned scan-cache schema, the module keys and the
// ScanCacheSummary rows. The tray program and the setup front-end read the
// same file, so table and column names, display names and value formats are
// shared with them and must not change.

#include <QDateTime>
#include <QSqlError>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

// Version of the scan-cache tables in SQLite's user_version field.
constexpr int kCacheSchemaVersion = 3;

// The Data folder beside the program (created when missing), and clean.db in it.
// The program's folder is taken when the application object is created and
// kept until the process ends, so writes drained at exit land in the same
// file; before the application object exists it is the current folder.
QString dataDirPath();
QString cleanDbPath();

// Name of the calling thread's connection. Unique for the life of the process;
// the connection is closed and removed by releaseThreadCleanDb, or else when
// its thread ends.
QString threadConnectionName();
// Registers (when needed) and opens the named connection on clean.db. True when
// the handle is valid and open. A connection whose file is no longer the
// current clean.db is pointed at the current one: that only happens when a
// test gives the program another folder (KESTRUNE_APP_DIR).
bool openCleanDb(const QString& connectionName, QSqlDatabase* db);
// How often clean.db was opened for use on the application object's thread.
// A window that did so would freeze while another program holds the file.
int cleanDbOpensOnAppThread();
// openCleanDb with the calling thread's connection.
bool openThreadCleanDb(QSqlDatabase* db);
// Closes and removes the calling thread's connection now; its next use opens
// a new one. A pooled task and the background writer end with it: a pool's
// thread outlives its task, and what a thread leaves to its own end may run
// after the pool was waited for, while the process takes Qt down.
void releaseThreadCleanDb();
// When the application object goes, after the store's threads have stopped:
// releases the calling thread's connection, and from then on a connection
// still left to the end of its thread is not touched (the process is ending,
// Qt SQL may be gone). resume... undoes it for a later application object.
void endThreadCleanDbConnections();
void resumeThreadCleanDbConnections();

// SQLite's words when clean.db was found damaged: its pages fail SQLite's own
// check (run once per file, before anything of ours is written to it, never
// waiting for another program's lock), or a statement was answered with
// "malformed" or "not a database". Empty while it is sound or not yet
// checked. A damaged file is not opened again by this process: every
// operation fails, and its bytes stay as they are.
QString cleanDbDamage();
// Notes a failed statement: SQLite's "damaged" answers mark the file.
void noteCleanDbError(const QSqlError& error);

// Starts a write transaction that holds the write lock from its start
// (BEGIN IMMEDIATE): two connections that each read before writing would
// otherwise deadlock, and SQLite would fail one of them at once instead of
// waiting. False when it could not start (also when one is already open);
// end it with db.commit() or db.rollback().
bool beginWriteTransaction(QSqlDatabase db);

// ---- taking turns ---------------------------------------------------------
// Every write of this process to clean.db takes a turn, so that our own
// connections never meet each other's file lock inside SQLite. A cache write
// holds its turn for one bounded chunk at a time and steps aside at the next
// row whenever an urgent write (move histories, identifiers, tips) waits, so a
// history row never queues behind a large cache write. A thread that already
// has the turn may take it again (nested operations).
class CleanDbWriteTurn {
public:
    enum Kind { Bulk, Urgent };
    explicit CleanDbWriteTurn(Kind kind);
    ~CleanDbWriteTurn();
    CleanDbWriteTurn(const CleanDbWriteTurn&) = delete;
    CleanDbWriteTurn& operator=(const CleanDbWriteTurn&) = delete;

    // True while an urgent write waits for the turn: a bulk holder commits
    // what it has and lets it go first.
    static bool urgentWaiting();

private:
    bool m_owner = false;
};

// A module's cache table is written (or cleared) and read whole: one write or
// clear excludes reads of the same module in this process, so a reader that
// reads its rows in several statements never mixes two writes. Nothing else
// writes the cache tables (the program runs once per installation).
class CacheTableAccess {
public:
    enum Mode { Read, Write };
    CacheTableAccess(const QString& moduleKey, Mode mode);
    ~CacheTableAccess();
    CacheTableAccess(const CacheTableAccess&) = delete;
    CacheTableAccess& operator=(const CacheTableAccess&) = delete;

private:
    void* m_lock = nullptr;
};

// Runs one write statement (or a short group of them in a transaction) of an
// urgent kind until it lands: statement gives true once it has run, or false
// with the failing query's error in *error. A busy or locked database is
// retried until the deadline, other failures a few times. False when it never
// landed (lastError, when given, holds the last failure); nothing of a failed
// attempt stays.
bool runUrgentWrite(const std::function<bool(QSqlDatabase db, QSqlError* error)>& statement,
                    QSqlError* lastError = nullptr);
// True for SQLite's "busy" and "locked" answers.
bool isBusyError(const QSqlError& error);
// How long runUrgentWrite keeps retrying a busy database (ms). Tests shorten it.
int urgentWriteDeadlineMs();
void setUrgentWriteDeadlineMs(int ms);

// Makes sure the ten versioned tables exist at kCacheSchemaVersion; at any
// other version they are dropped and created anew (cached results are lost,
// every other table is kept).
bool ensureCacheSchema(QSqlDatabase db);

// The ten versioned tables in creation order, and their CREATE statements.
QStringList versionedCacheTables();
QString cacheTableCreateStatement(const QString& table);

// The nine module keys, in the order of their tables.
QStringList moduleKeys();
// "cclean" -> "C盘瘦身" ...; any other key comes back unchanged.
QString moduleDisplayName(const QString& moduleKey);
// "cclean" -> "CacheCClean" ...; empty for any other key.
QString moduleCacheTable(const QString& moduleKey);

bool writeScanCacheSummary(QSqlDatabase db, const QString& moduleKey, qint64 totalSize,
                           qint64 checkedSize, int rowCount, const QDateTime& cacheTime);
// True when the module's row exists and its time is a valid date-time; the
// sizes are filled in whenever a row was found. rowCount may be null.
bool selectScanCacheSummary(QSqlDatabase db, const QString& moduleKey, qint64* totalSize,
                            qint64* checkedSize, QDateTime* cacheTime, int* rowCount);
bool deleteScanCacheSummary(QSqlDatabase db, const QString& moduleKey);
// selectScanCacheSummary on the calling thread's own connection.
// readScanCacheSummaryRow tells a row that is not there (or whose time does
// not parse) from a file that did not answer (busy, damaged, unreadable).
enum class SummaryRead { Found, Missing, Failed };
SummaryRead readScanCacheSummaryRow(const QString& moduleKey, qint64* totalSize, qint64* checkedSize,
                                    int* rowCount, QDateTime* cacheTime);
bool readScanCacheSummary(const QString& moduleKey, qint64* totalSize, qint64* checkedSize,
                          int* rowCount, QDateTime* cacheTime);
// Deletes the module's summary row, then every row of its table, on the
// calling thread. A key without a table touches nothing.
void clearCacheTable(const QString& moduleKey);

// Text columns are NOT NULL: a null QString is bound as the empty text.
inline QString sqlText(const QString& s)
{
    return s.isNull() ? QString(QLatin1String("")) : s;
}

// Local times in clean.db are ISO 8601 text without a zone.
QString isoText(const QDateTime& t);
QDateTime fromIsoText(const QString& text);
