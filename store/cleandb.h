#pragma once
// The clean.db storage layer: where the file lives, one Qt SQL connection per
// thread, the versioned scan-cache schema, the module keys and the
// ScanCacheSummary rows. The tray program and the setup front-end read the
// same file, so table and column names, display names and value formats are
// shared with them and must not change.

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Version of the scan-cache tables in SQLite's user_version field.
constexpr int kCacheSchemaVersion = 3;

// The Data folder beside the program (created when missing), and clean.db in it.
QString dataDirPath();
QString cleanDbPath();

// Name of the calling thread's connection. Unique for the life of the process;
// the connection is closed and removed when its thread ends.
QString threadConnectionName();
// Registers (when needed) and opens the named connection on clean.db. True when
// the handle is valid and open. A connection whose file is no longer the
// current clean.db (another program folder) is pointed at the current one.
bool openCleanDb(const QString& connectionName, QSqlDatabase* db);
// openCleanDb with the calling thread's connection.
bool openThreadCleanDb(QSqlDatabase* db);

// Starts a write transaction that holds the write lock from its start
// (BEGIN IMMEDIATE): two connections that each read before writing would
// otherwise deadlock, and SQLite would fail one of them at once instead of
// waiting. False when it could not start (also when one is already open);
// end it with db.commit() or db.rollback().
bool beginWriteTransaction(QSqlDatabase db);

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
