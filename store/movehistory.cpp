#include "movehistory.h"

#include "cleandb.h"
#include "datamanager.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QFileInfo>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

const char* const kFileMoveHisCreate =
    "CREATE TABLE IF NOT EXISTS FileMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,file_name TEXT NOT NULL,"
    "move_date TEXT NOT NULL,source_dir TEXT NOT NULL,target_dir TEXT NOT NULL,source_path TEXT NOT NULL,"
    "target_path TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,"
    "restore_date TEXT)";
const char* const kDirMoveHisCreate =
    "CREATE TABLE IF NOT EXISTS DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,"
    "item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,"
    "size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)";
const char* const kSoftwareMoveHisCreate =
    "CREATE TABLE IF NOT EXISTS SoftwareMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,"
    "move_date TEXT NOT NULL,source_path TEXT NOT NULL,target_path TEXT NOT NULL,icon_path TEXT NOT NULL DEFAULT '',"
    "size_bytes INTEGER NOT NULL DEFAULT 0,registry_root_path TEXT NOT NULL DEFAULT '',"
    "registry_sub_key TEXT NOT NULL DEFAULT '',is_windows_installer INTEGER NOT NULL DEFAULT 0,"
    "restored INTEGER NOT NULL DEFAULT 0,restore_date TEXT)";

QString nowText()
{
    return QDateTime::currentDateTime().toString(kTimeFormat);
}

QString native(const QString& path)
{
    return sqlText(QDir::toNativeSeparators(path));
}

// Runs a statement on db; on failure its error goes to *error.
bool run(QSqlDatabase db, const QString& sql, QSqlError* error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = q.lastError();
    return false;
}

// Named values of one statement (":name", value), bound as they are.
using Values = std::vector<std::pair<const char*, QVariant>>;

// Prepares sql on q, binds the values and runs it; on failure the error goes
// to *error.
bool execWith(QSqlQuery& q, const QString& sql, const Values& values, QSqlError* error)
{
    if (!q.prepare(sql)) {
        *error = q.lastError();
        return false;
    }
    for (const auto& v : values)
        q.bindValue(QLatin1String(v.first), v.second);
    if (q.exec())
        return true;
    *error = q.lastError();
    return false;
}

// "a = :a AND b = :b" of the values' names.
QString matching(const Values& values)
{
    QStringList terms;
    for (const auto& v : values)
        terms << QStringLiteral("%1 = %2").arg(QLatin1String(v.first + 1), QLatin1String(v.first));
    return terms.join(QLatin1String(" AND "));
}

bool createFileMoveHis(QSqlDatabase db, QSqlError* error)
{
    return run(db, QString::fromUtf8(kFileMoveHisCreate), error);
}

bool createSoftwareMoveHis(QSqlDatabase db, QSqlError* error)
{
    return run(db, QString::fromUtf8(kSoftwareMoveHisCreate), error);
}

// Lower-cased column names of a table; empty when it cannot be read.
QSet<QString> columnsOf(QSqlDatabase db, const QString& table)
{
    QSet<QString> names;
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        while (q.next())
            names.insert(q.value(1).toString().toLower());
    }
    return names;
}

// Moves the rows of a DirMoveHis of an older layout into the current one:
// rename, create, copy the columns both have. The rows hold what the user needs
// to move folders back, so nothing is dropped unless the copy succeeded.
bool migrateDirMoveHis(QSqlDatabase db, const QString& oldName, const QSet<QString>& oldColumns)
{
    struct Column {
        const char* name;
        const char* fallback;   // for a NOT NULL column the old table lacks or holds NULL in
    };
    static const Column columns[] = {
        {"id", nullptr},          {"item_key", "''"},     {"item_name", "''"},
        {"time", "''"},           {"sourcepath", "''"},   {"TargetPath", "''"},
        {"size_bytes", "0"},      {"restored", "0"},      {"restore_time", nullptr},
    };
    QString backup = QStringLiteral("DirMoveHis_old");
    const QStringList existing = db.tables(QSql::Tables);
    for (int n = 2; existing.contains(backup, Qt::CaseInsensitive); ++n)
        backup = QStringLiteral("DirMoveHis_old%1").arg(n);

    QStringList targets;
    QStringList sources;
    for (const Column& c : columns) {
        const QString name = QString::fromUtf8(c.name);
        const bool has = oldColumns.contains(name.toLower());
        if (has) {
            targets << name;
            sources << (c.fallback ? QStringLiteral("COALESCE(\"%1\", %2)").arg(name, QLatin1String(c.fallback))
                                   : QStringLiteral("\"%1\"").arg(name));
        } else if (c.fallback && QLatin1String(c.fallback) == QLatin1String("''")) {
            targets << name;
            sources << QStringLiteral("''");
        }
    }

    if (!beginWriteTransaction(db))
        return false;
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("ALTER TABLE \"%1\" RENAME TO \"%2\"").arg(oldName, backup))
        && q.exec(QString::fromUtf8(kDirMoveHisCreate))
        && q.exec(QStringLiteral("INSERT INTO DirMoveHis (%1) SELECT %2 FROM \"%3\"")
                      .arg(targets.join(QLatin1Char(',')), sources.join(QLatin1Char(',')), backup))
        && q.exec(QStringLiteral("DROP TABLE \"%1\"").arg(backup));
    q.finish();
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}

// Whether a DirMoveHis has every column of the current layout.
bool isCurrentDirMoveHis(const QSet<QString>& columns)
{
    for (const char* c : {"item_key", "item_name", "time", "sourcepath", "targetpath", "size_bytes", "restored",
                          "restore_time"})
        if (!columns.contains(QLatin1String(c)))
            return false;
    return true;
}

// An older DirMoveHis is carried over only when it says which folder went
// from where to where, and whether it came back; anything else is another
// program's table, never rewritten.
bool isMigratableDirMoveHis(const QSet<QString>& columns)
{
    for (const char* c : {"item_key", "sourcepath", "targetpath", "restored"})
        if (!columns.contains(QLatin1String(c)))
            return false;
    return true;
}

QString foreignLayoutText(const QString& table)
{
    return QStringLiteral("%1 表的结构无法识别").arg(table);
}

bool somethingAt(const QString& path)
{
    return kplat::isSymLink(path) || QFileInfo::exists(path);
}

// Moves one file to a path where nothing is, each end reached from its drive's
// folder without following a link (a folder swapped for a link meanwhile makes
// the move fail instead of going through it), and leaving exactly one copy
// after any failure.
bool moveFileBack(const QString& from, const QString& to)
{
    return kplat::moveUnder(from, to) == kplat::MoveStatus::Moved;
}

bool createDirMoveHis(QSqlDatabase db, QSqlError* error)
{
    QString oldName;
    for (const QString& t : db.tables(QSql::Tables)) {
        if (t.compare(QLatin1String("DirMoveHis"), Qt::CaseInsensitive) == 0)
            oldName = t;
    }
    if (!oldName.isEmpty()) {
        const QSet<QString> have = columnsOf(db, oldName);
        if (have.isEmpty()) {
            *error = db.lastError();
            return false;   // unreadable: leave it alone rather than lose it
        }
        if (!isCurrentDirMoveHis(have)) {
            if (!isMigratableDirMoveHis(have)) {
                // Not a layout of ours: its rows are kept as they are.
                *error = QSqlError(QString(), foreignLayoutText(oldName), QSqlError::StatementError);
                return false;
            }
            if (migrateDirMoveHis(db, oldName, have))
                return true;
            *error = db.lastError();
            return false;
        }
    }
    return run(db, QString::fromUtf8(kDirMoveHisCreate), error);
}

using CreateTable = bool (*)(QSqlDatabase, QSqlError*);

// A table made when missing, as an urgent write of its own.
bool ensureTable(CreateTable create)
{
    return runUrgentWrite([create](QSqlDatabase db, QSqlError* error) { return create(db, error); });
}

QString historyTable(MoveHistory h)
{
    switch (h) {
    case MoveHistory::Files: return QStringLiteral("FileMoveHis");
    case MoveHistory::Folders: return QStringLiteral("DirMoveHis");
    case MoveHistory::Programs: return QStringLiteral("SoftwareMoveHis");
    }
    return QString();
}

QString restoreTimeColumn(MoveHistory h)
{
    return h == MoveHistory::Folders ? QStringLiteral("restore_time") : QStringLiteral("restore_date");
}

CreateTable historyCreator(MoveHistory h)
{
    switch (h) {
    case MoveHistory::Files: return createFileMoveHis;
    case MoveHistory::Folders: return createDirMoveHis;
    case MoveHistory::Programs: return createSoftwareMoveHis;
    }
    return createFileMoveHis;
}

// The text a mover shows when a history row could not be written.
QString historyWriteError(const QSqlError& error)
{
    if (isBusyError(error))
        return QStringLiteral("搬家记录写入失败：数据库被其他程序占用。");
    const QString detail = error.text().trimmed();
    return detail.isEmpty() ? QStringLiteral("搬家记录写入失败。") : QStringLiteral("搬家记录写入失败：%1").arg(detail);
}

// One history write: the table is made when missing, then the prepared
// statement runs with its values; retried until it lands (runUrgentWrite).
bool writeHistory(CreateTable create, const QString& sql, const Values& values, QString* errorText)
{
    QSqlError last;
    const bool landed = runUrgentWrite(
        [&](QSqlDatabase db, QSqlError* error) {
            QSqlQuery q(db);
            return create(db, error) && execWith(q, sql, values, error);
        },
        &last);
    if (!landed && errorText)
        *errorText = historyWriteError(last);
    return landed;
}

// Closes the open rows of a history that match the values (columns named
// by them), stamping the time they came back.
bool markRestored(MoveHistory h, const Values& match, QString* errorText)
{
    Values values = match;
    values.push_back({":restore_time", nowText()});
    return writeHistory(historyCreator(h),
                        QStringLiteral("UPDATE %1 SET restored = 1, %2 = :restore_time WHERE restored = 0 AND %3")
                            .arg(historyTable(h), restoreTimeColumn(h), matching(match)),
                        values, errorText);
}

// One history row's INSERT and its values.
struct RowInsert {
    QString sql;
    Values values;
};

// The INSERT of an open row of table: the values' names are its columns.
RowInsert rowInsert(const char* table, Values values)
{
    QStringList columns;
    QStringList names;
    for (const auto& v : values) {
        columns << QLatin1String(v.first + 1);
        names << QLatin1String(v.first);
    }
    return {QStringLiteral("INSERT INTO %1 (%2, restored) VALUES (%3, 0)")
                .arg(QLatin1String(table), columns.join(QLatin1String(", ")), names.join(QLatin1String(", "))),
            std::move(values)};
}

RowInsert fileRowInsert(const QString& sourcePath, const QString& movedPath, qint64 sizeBytes)
{
    return rowInsert("FileMoveHis", {{":file_name", sqlText(QFileInfo(sourcePath).fileName())},
                                     {":move_date", QDate::currentDate().toString(kDateFormat)},
                                     {":source_dir", native(QFileInfo(sourcePath).absolutePath())},
                                     {":target_dir", native(QFileInfo(movedPath).absolutePath())},
                                     {":source_path", native(sourcePath)},
                                     {":target_path", native(movedPath)},
                                     {":size_bytes", sizeBytes}});
}

RowInsert dirRowInsert(const DirMoveEntry& entry, const QString& sourcePath, const QString& newPath)
{
    return rowInsert("DirMoveHis", {{":item_key", sqlText(entry.key)},
                                    {":item_name", sqlText(entry.title)},
                                    {":time", nowText()},
                                    {":sourcepath", native(sourcePath)},
                                    {":TargetPath", native(newPath)},
                                    {":size_bytes", entry.size}});
}

RowInsert softwareRowInsert(const SoftwareMoveItem& item, const QString& sourcePath, const QString& newPath)
{
    return rowInsert("SoftwareMoveHis", {{":name", sqlText(item.name)},
                                         {":move_date", nowText()},
                                         {":source_path", native(sourcePath)},
                                         {":target_path", native(newPath)},
                                         {":icon_path", sqlText(item.icon)},
                                         {":size_bytes", item.size},
                                         {":registry_root_path", sqlText(item.registryRootPath)},
                                         {":registry_sub_key", sqlText(item.registrySubKey)},
                                         {":is_windows_installer", item.isWindowsInstaller ? 1 : 0}});
}

// The columns each record is read from, in the order the readers take them.
const char* const kFileColumns =
    "id, file_name, move_date, source_dir, target_dir, source_path, target_path, size_bytes";
const char* const kDirColumns = "id, item_key, item_name, sourcepath, TargetPath, size_bytes, time";
const char* const kSoftwareColumns = "id, name, source_path, target_path, icon_path, size_bytes, registry_root_path, "
                                     "registry_sub_key, is_windows_installer, move_date";
const int kFileColumnCount = 8;
const int kDirColumnCount = 7;
const int kSoftwareColumnCount = 10;

FileMoveRecord fileRecordAt(const QSqlQuery& q)
{
    FileMoveRecord r;
    r.id = q.value(0).toLongLong();
    r.fileName = q.value(1).toString();
    r.moveDate = q.value(2).toString();
    r.sourceDir = q.value(3).toString();
    r.targetDir = q.value(4).toString();
    r.sourcePath = q.value(5).toString();
    r.targetPath = q.value(6).toString();
    r.sizeBytes = q.value(7).toLongLong();
    r.moveTime = QDateTime::fromString(r.moveDate + QStringLiteral(" 00:00:00"), kTimeFormat);
    return r;
}

DirMoveRecord dirRecordAt(const QSqlQuery& q)
{
    DirMoveRecord r;
    r.id = q.value(0).toLongLong();
    r.itemKey = q.value(1).toString();
    r.itemName = q.value(2).toString();
    r.sourcePath = q.value(3).toString();
    r.targetPath = q.value(4).toString();
    r.sizeBytes = q.value(5).toLongLong();
    r.time = QDateTime::fromString(q.value(6).toString(), kTimeFormat);
    return r;
}

SoftwareMoveRecord softwareRecordAt(const QSqlQuery& q)
{
    SoftwareMoveRecord r;
    r.id = q.value(0).toLongLong();
    r.name = q.value(1).toString();
    r.sourcePath = q.value(2).toString();
    r.targetPath = q.value(3).toString();
    r.iconPath = q.value(4).toString();
    r.sizeBytes = q.value(5).toLongLong();
    r.registryRootPath = q.value(6).toString();
    r.registrySubKey = q.value(7).toString();
    r.isWindowsInstaller = q.value(8).toLongLong() != 0;
    r.moveDate = QDateTime::fromString(q.value(9).toString(), kTimeFormat);
    return r;
}

} // namespace

bool ensureFileMoveHisTable()
{
    return ensureTable(createFileMoveHis);
}

bool ensureSoftwareMoveHisTable()
{
    return ensureTable(createSoftwareMoveHis);
}

bool ensureDirMoveHisTable()
{
    return ensureTable(createDirMoveHis);
}

QString timestampedPath(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    const QString name = suffix.isEmpty() ? QStringLiteral("%1_%2").arg(fi.completeBaseName(), stamp)
                                          : QStringLiteral("%1_%2.%3").arg(fi.completeBaseName(), stamp, suffix);
    return QDir(fi.absolutePath()).filePath(name);
}

bool isProtectedFolder(const QString& path)
{
    if (path.isEmpty())
        return false;
    return QDir::cleanPath(path) == QLatin1String("/") || kplat::isSystemRootFolder(path);
}

bool isRestorableMovedFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    return isOnDriveWithoutLinks(p) && !isProtectedFolder(QFileInfo(p).path());
}

bool isOnDriveWithoutLinks(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    const auto drive = kplat::Machine::current()->driveOf(p);
    return drive && !kplat::hasLinkBelow(drive->hostRoot, p);
}

// ---------------------------------------------------------------- reading

namespace {

// The text a mover shows when a history could not be read.
QString historyReadError(const QSqlError& error)
{
    if (isBusyError(error))
        return QStringLiteral("搬家记录读取失败：数据库被其他程序占用。");
    const QString detail = error.text().trimmed();
    return detail.isEmpty() ? QStringLiteral("搬家记录读取失败。") : QStringLiteral("搬家记录读取失败：%1").arg(detail);
}

QSqlError damageError(const QString& damage)
{
    return QSqlError(QString(), damage, QSqlError::StatementError, QStringLiteral("11"));
}

// Runs a history SELECT on the calling thread's connection. A missing table
// has no rows (nothing was moved yet) and is not created here: a read never
// needs the write lock. A DirMoveHis of an older layout of ours is migrated
// first. Another program's lock is waited for up to urgentWriteDeadlineMs();
// every other failure is reported at once, with SQLite's words.
template <class R>
bool readHistoryRows(const QString& table, const QString& sql, const std::function<void(QSqlQuery&)>& bind,
                     const std::function<R(const QSqlQuery&)>& make, QList<R>* out, QString* errorText)
{
    // A move interrupted last time is settled before anything lists it.
    waitForMoveSettling();
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QSqlError error;
        QList<R> rows;
        bool done = false;
        {
            QSqlDatabase db;
            if (!openThreadCleanDb(&db)) {
                const QString damage = cleanDbDamage();
                error = damage.isEmpty() ? db.lastError() : damageError(damage);
            } else {
                QSqlQuery t(db);
                if (!t.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = :name "
                                              "COLLATE NOCASE"))) {
                    error = t.lastError();
                } else {
                    t.bindValue(QStringLiteral(":name"), table);
                    if (!t.exec()) {
                        error = t.lastError();
                    } else if (!t.next()) {
                        done = !t.lastError().isValid();
                        if (!done)
                            error = t.lastError();
                    } else {
                        const QString stored = t.value(0).toString();
                        t.finish();
                        bool ready = true;
                        if (table == QLatin1String("DirMoveHis")) {
                            const QSet<QString> have = columnsOf(db, stored);
                            if (have.isEmpty() || !isCurrentDirMoveHis(have)) {
                                if (!have.isEmpty() && !isMigratableDirMoveHis(have)) {
                                    error = QSqlError(QString(), foreignLayoutText(stored), QSqlError::StatementError);
                                    ready = false;
                                } else if (!ensureDirMoveHisTable()) {
                                    error = QSqlError(QString(), QStringLiteral("DirMoveHis 表无法升级"),
                                                      QSqlError::StatementError);
                                    ready = false;
                                }
                            }
                        }
                        if (ready) {
                            QSqlQuery q(db);
                            q.setForwardOnly(true);
                            if (!q.prepare(sql)) {
                                error = q.lastError();
                            } else {
                                if (bind)
                                    bind(q);
                                if (!q.exec()) {
                                    error = q.lastError();
                                } else {
                                    while (q.next())
                                        rows.append(make(q));
                                    if (q.lastError().isValid())
                                        error = q.lastError();
                                    else
                                        done = true;
                                }
                            }
                        }
                    }
                }
            }
        }
        if (done) {
            *out = rows;
            return true;
        }
        noteCleanDbError(error);
        const QString damage = cleanDbDamage();
        if (!damage.isEmpty())
            error = damageError(damage);
        else if (isBusyError(error) && clock.elapsed() < urgentWriteDeadlineMs()) {
            QThread::msleep(20);
            continue;
        }
        if (errorText)
            *errorText = historyReadError(error);
        return false;
    }
}

// Open FileMoveHis rows, newest date first, then highest id first; with days
// above 0 only those moved on or after the date that many days back. A date
// that does not parse sorts last.
bool readOpenFileMoveRows(int days, QList<FileMoveRecord>* out, QString* errorText)
{
    const QString window = days > 0 ? QStringLiteral("AND date(move_date) >= date('now', 'localtime', :window) ")
                                    : QString();
    return readHistoryRows<FileMoveRecord>(
        QStringLiteral("FileMoveHis"),
        QStringLiteral("SELECT %1 FROM FileMoveHis WHERE restored = 0 %2"
                       "ORDER BY date(move_date) DESC, id DESC").arg(QLatin1String(kFileColumns), window),
        [days](QSqlQuery& q) {
            if (days > 0)
                q.bindValue(QStringLiteral(":window"), QStringLiteral("-%1 day").arg(days));
        },
        fileRecordAt,
        out, errorText);
}

// The open rows of a history, the last moved first.
template <class R>
bool readOpenRows(MoveHistory h, const char* columns, R (*make)(const QSqlQuery&), QList<R>* out,
                  QString* errorText)
{
    const QString table = historyTable(h);
    return readHistoryRows<R>(
        table,
        QStringLiteral("SELECT %1 FROM %2 WHERE restored = 0 ORDER BY id DESC").arg(QLatin1String(columns), table), {},
        make, out, errorText);
}

// The readers of the asynchronous history loads: apart from the cache
// readers, so a history never waits behind a large cache read.
QThreadPool* historyReaders()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;   // lives until the process ends
        p->setMaxThreadCount(2);
        drainBeforeTheApplicationEnds(p);
        return p;
    }();
    return pool;
}

std::mutex& historyReadHookMutex()
{
    static std::mutex m;
    return m;
}

std::function<void()>& historyReadHook()
{
    static std::function<void()> hook;
    return hook;
}

} // namespace

bool CDataManager::readOpenFileMoveRecords(QList<FileMoveRecord>* out, QString* errorText)
{
    return readOpenFileMoveRows(0, out, errorText);
}

bool CDataManager::readDirMoveRecords(QList<DirMoveRecord>* out, QString* errorText)
{
    return readOpenRows(MoveHistory::Folders, kDirColumns, dirRecordAt, out, errorText);
}

bool CDataManager::readSoftwareMoveRecords(QList<SoftwareMoveRecord>* out, QString* errorText)
{
    return readOpenRows(MoveHistory::Programs, kSoftwareColumns, softwareRecordAt, out, errorText);
}

MoveHistories CDataManager::readMoveHistories()
{
    MoveHistories h;
    QString error;
    h.ok = readOpenFileMoveRecords(&h.files, &error) && readDirMoveRecords(&h.folders, &error)
        && readSoftwareMoveRecords(&h.programs, &error);
    if (!h.ok) {
        h.errorText = error;
        h.busy = error == historyReadError(QSqlError(QString(), QString(), QSqlError::StatementError, QStringLiteral("5")));
        h.files.clear();
        h.folders.clear();
        h.programs.clear();
    }
    return h;
}

void CDataManager::setHistoryReadHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(historyReadHookMutex());
    historyReadHook() = std::move(hook);
}

void CDataManager::loadMoveHistoriesAsync(QObject* context, MoveHistoriesDone done)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    startStoreTask(historyReaders(), [this, guard, hasContext, done = std::move(done)] {
        // A page closed while its read waited for a reader wants nothing:
        // clean.db is not read for it.
        if (hasContext && !guard)
            return;
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(historyReadHookMutex());
            hook = historyReadHook();
        }
        if (hook)
            hook();
        auto h = std::make_shared<MoveHistories>(readMoveHistories());
        // The answer goes by way of the application object, which outlives
        // every page: a page may go between a check here and the post, and
        // whether it is still there is asked on its own thread.
        QObject* target = QCoreApplication::instance();
        if ((hasContext && !guard) || !target)
            return;
        QMetaObject::invokeMethod(
            target,
            [guard, hasContext, done, h] {
                if (!hasContext || guard)
                    done(*h);
            },
            Qt::QueuedConnection);
    });
}

// ---------------------------------------------------------------- large files

bool CDataManager::addFileMoveRecord(const QString& sourcePath, const QString& movedPath, qint64 sizeBytes,
                                     QString* errorText)
{
    const RowInsert ins = fileRowInsert(sourcePath, movedPath, sizeBytes);
    return writeHistory(createFileMoveHis, ins.sql, ins.values, errorText);
}

QList<FileMoveRecord> CDataManager::fileMoveRecords(int days)
{
    QList<FileMoveRecord> out;
    if (days > 0)
        readOpenFileMoveRows(days, &out, nullptr);
    return out;
}

QList<FileMoveRecord> CDataManager::openFileMoveRecords()
{
    QList<FileMoveRecord> out;
    readOpenFileMoveRows(0, &out, nullptr);
    return out;
}

bool CDataManager::restoreFileMoveRecord(qint64 id, QString* errorText, QString* restoredPath)
{
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    if (id <= 0)
        return fail(QStringLiteral("记录ID无效。"));
    if (!ensureFileMoveHisTable())
        return fail(QStringLiteral("初始化搬家记录表失败。"));
    QSqlDatabase db;
    if (!openThreadCleanDb(&db))
        return fail(QStringLiteral("打开数据库失败。"));

    QString source;
    QString moved;
    {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("SELECT source_path, target_path FROM FileMoveHis WHERE id = :id AND restored = 0")))
            return fail(QStringLiteral("未找到可还原记录。"));
        q.bindValue(QStringLiteral(":id"), id);
        if (!q.exec() || !q.next())
            return fail(QStringLiteral("未找到可还原记录。"));
        source = QDir::cleanPath(QDir::fromNativeSeparators(q.value(0).toString()));
        moved = QDir::cleanPath(QDir::fromNativeSeparators(q.value(1).toString()));
    }

    // The paths come from the database file: a file is moved back from any
    // folder a move may have used, never out of a system folder or a drive's
    // root, and never through a link.
    if (!isRestorableMovedFile(moved) || !isOnDriveWithoutLinks(source))
        return fail(QStringLiteral("文件还原失败。"));

    if (!kplat::isRegularFile(moved))
        return fail(QStringLiteral("搬家目录中的源文件不存在。"));

    const QString sourceDir = QFileInfo(source).absolutePath();
    if (!kplat::isDirectory(sourceDir) && !kplat::makeDirsUnder(sourceDir))
        return fail(QStringLiteral("无法创建原始目录。"));

    QString destination = source;
    if (somethingAt(destination))
        destination = timestampedPath(source);
    // Nothing that exists is ever replaced.
    if (somethingAt(destination))
        return fail(QStringLiteral("文件还原失败。"));

    // Journalled first: a run killed while the file travels leaves a record
    // of both places, and the next start settles it.
    if (!beginMoveRestore(MoveHistory::Files, id, QDir::toNativeSeparators(destination)))
        return fail(QStringLiteral("记录状态更新失败。"));
    if (!moveFileBack(moved, destination)) {
        endMoveJournal(MoveHistory::Files, id);
        return fail(QStringLiteral("文件还原失败。"));
    }

    // The record must follow the file: when closing it never lands, the file
    // goes back to where the record says it is, so that the history and the
    // disk agree (the user can restore it again).
    if (!closeMoveRow(MoveHistory::Files, id)) {
        if (moveFileBack(destination, moved))
            endMoveJournal(MoveHistory::Files, id);
        return fail(QStringLiteral("记录状态更新失败。"));
    }
    if (restoredPath)
        *restoredPath = destination;
    return true;
}

// ---------------------------------------------------------------- folders

bool CDataManager::addDirMoveRecord(const DirMoveEntry& entry, const QString& sourcePath, const QString& newPath,
                                    QString* errorText)
{
    const RowInsert ins = dirRowInsert(entry, sourcePath, newPath);
    return writeHistory(createDirMoveHis, ins.sql, ins.values, errorText);
}

QList<DirMoveRecord> CDataManager::dirMoveRecords()
{
    QList<DirMoveRecord> out;
    readDirMoveRecords(&out, nullptr);
    return out;
}

bool CDataManager::markDirMoveRestored(const QString& itemKey, const QString& newPath, QString* errorText)
{
    return markRestored(MoveHistory::Folders, {{":item_key", sqlText(itemKey)}, {":TargetPath", native(newPath)}},
                        errorText);
}

// ---------------------------------------------------------------- programs

bool CDataManager::addSoftwareMoveRecord(const SoftwareMoveItem& item, const QString& sourcePath,
                                         const QString& newPath, QString* errorText)
{
    const RowInsert ins = softwareRowInsert(item, sourcePath, newPath);
    return writeHistory(createSoftwareMoveHis, ins.sql, ins.values, errorText);
}

QList<SoftwareMoveRecord> CDataManager::softwareMoveRecords()
{
    QList<SoftwareMoveRecord> out;
    readSoftwareMoveRecords(&out, nullptr);
    return out;
}

bool CDataManager::markSoftwareMoveRestored(const QString& sourcePath, const QString& newPath, QString* errorText)
{
    return markRestored(MoveHistory::Programs,
                        {{":source_path", native(sourcePath)}, {":target_path", native(newPath)}}, errorText);
}

// ---------------------------------------------------------------- moves under way

namespace {

const char* const kMoveJournalCreate =
    "CREATE TABLE IF NOT EXISTS MoveJournal (id INTEGER PRIMARY KEY AUTOINCREMENT,history TEXT NOT NULL,"
    "row_id INTEGER NOT NULL,state TEXT NOT NULL,path TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '')";

bool createMoveJournal(QSqlDatabase db, QSqlError* error)
{
    return run(db, QString::fromUtf8(kMoveJournalCreate), error);
}

bool insertJournal(QSqlDatabase db, MoveHistory h, qint64 rowId, const QString& state, const QString& path,
                   QSqlError* error)
{
    QSqlQuery q(db);
    return execWith(q,
                    QStringLiteral("INSERT INTO MoveJournal (history, row_id, state, path, time) "
                                   "VALUES (:history, :row_id, :state, :path, :time)"),
                    {{":history", historyTable(h)}, {":row_id", rowId}, {":state", state}, {":path", sqlText(path)},
                     {":time", nowText()}},
                    error);
}

bool deleteJournal(QSqlDatabase db, MoveHistory h, qint64 rowId, QSqlError* error)
{
    QSqlQuery q(db);
    return execWith(q, QStringLiteral("DELETE FROM MoveJournal WHERE history = :history AND row_id = :row_id"),
                    {{":history", historyTable(h)}, {":row_id", rowId}}, error);
}

// Runs body in one write transaction (an urgent write, retried until it lands).
bool inTransaction(const std::function<bool(QSqlDatabase, QSqlError*)>& body, QString* errorText)
{
    QSqlError last;
    const bool landed = runUrgentWrite(
        [&](QSqlDatabase db, QSqlError* error) {
            if (!beginWriteTransaction(db)) {
                *error = db.lastError();
                return false;
            }
            if (body(db, error) && db.commit())
                return true;
            if (!error->isValid())
                *error = db.lastError();
            db.rollback();
            return false;
        },
        &last);
    if (!landed && errorText)
        *errorText = historyWriteError(last);
    return landed;
}

// Inserts a history row and its "moving" journal entry together.
qint64 insertOpenRow(MoveHistory h, const RowInsert& ins, QString* errorText)
{
    // A table of an older layout is brought up to date on its own first (it
    // takes a transaction of its own).
    if (!ensureTable(historyCreator(h)) || !ensureTable(createMoveJournal)) {
        if (errorText)
            *errorText = QStringLiteral("搬家记录写入失败。");
        return 0;
    }
    qint64 id = 0;
    const bool ok = inTransaction(
        [&](QSqlDatabase db, QSqlError* error) {
            if (!historyCreator(h)(db, error) || !createMoveJournal(db, error))
                return false;
            QSqlQuery q(db);
            if (!execWith(q, ins.sql, ins.values, error))
                return false;
            id = q.lastInsertId().toLongLong();
            return id > 0 && insertJournal(db, h, id, moveStateMoving(), QString(), error);
        },
        errorText);
    return ok ? id : 0;
}

thread_local bool t_settling = false;

struct SettleState {
    std::mutex mutex;
    std::condition_variable done;
    MoveSettler settle;
    enum { Idle, Running, Finished } phase = Idle;
    std::atomic_bool stop{false};
    std::thread thread;     // the one startMoveSettling made, until joined
    bool joining = false;   // a stopMoveSettling is joining it
};

SettleState& settleState()
{
    // Never destroyed: a quit that could not wait for the thread must not
    // meet a destroyed lock (or a joinable thread object) at exit.
    static SettleState* s = new SettleState;
    return *s;
}

} // namespace

qint64 openSoftwareMoveRow(const SoftwareMoveItem& item, const QString& sourcePath, const QString& targetPath,
                           QString* errorText)
{
    return insertOpenRow(MoveHistory::Programs, softwareRowInsert(item, sourcePath, targetPath), errorText);
}

qint64 openFileMoveRow(const QString& sourcePath, const QString& targetPath, qint64 sizeBytes, QString* errorText)
{
    return insertOpenRow(MoveHistory::Files, fileRowInsert(sourcePath, targetPath, sizeBytes), errorText);
}

qint64 openDirMoveRow(const DirMoveEntry& entry, const QString& sourcePath, const QString& targetPath,
                      QString* errorText)
{
    return insertOpenRow(MoveHistory::Folders, dirRowInsert(entry, sourcePath, targetPath), errorText);
}

qint64 openSoftwareMoveRowId(const QString& sourcePath, const QString& targetPath)
{
    if (!ensureSoftwareMoveHisTable())
        return 0;
    QSqlDatabase db;
    if (!openThreadCleanDb(&db))
        return 0;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT id FROM SoftwareMoveHis WHERE restored = 0 AND source_path = :source_path "
                                  "AND target_path = :target_path ORDER BY id DESC LIMIT 1")))
        return 0;
    q.bindValue(QStringLiteral(":source_path"), native(sourcePath));
    q.bindValue(QStringLiteral(":target_path"), native(targetPath));
    if (!q.exec() || !q.next())
        return 0;
    return q.value(0).toLongLong();
}

bool beginMoveRestore(MoveHistory history, qint64 rowId, const QString& path)
{
    if (rowId <= 0)
        return false;
    return inTransaction(
        [&](QSqlDatabase db, QSqlError* error) {
            return createMoveJournal(db, error) && deleteJournal(db, history, rowId, error)
                && insertJournal(db, history, rowId, moveStateRestoring(), path, error);
        },
        nullptr);
}

bool endMoveJournal(MoveHistory history, qint64 rowId)
{
    return inTransaction(
        [&](QSqlDatabase db, QSqlError* error) {
            return createMoveJournal(db, error) && deleteJournal(db, history, rowId, error);
        },
        nullptr);
}

bool closeMoveRow(MoveHistory history, qint64 rowId)
{
    if (!ensureTable(historyCreator(history)))
        return false;
    return inTransaction(
        [&](QSqlDatabase db, QSqlError* error) {
            if (!historyCreator(history)(db, error) || !createMoveJournal(db, error))
                return false;
            QSqlQuery q(db);
            return execWith(q,
                            QStringLiteral("UPDATE %1 SET restored = 1, %2 = :time WHERE id = :id")
                                .arg(historyTable(history), restoreTimeColumn(history)),
                            {{":time", nowText()}, {":id", rowId}}, error)
                && deleteJournal(db, history, rowId, error);
        },
        nullptr);
}

QList<MoveJournalEntry> moveJournal()
{
    QList<MoveJournalEntry> out;
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !db.tables(QSql::Tables).contains(QStringLiteral("MoveJournal")))
        return out;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT history, row_id, state, path FROM MoveJournal ORDER BY id")))
        return out;
    while (q.next()) {
        MoveJournalEntry e;
        const QString table = q.value(0).toString();
        if (table == QLatin1String("FileMoveHis"))
            e.history = MoveHistory::Files;
        else if (table == QLatin1String("DirMoveHis"))
            e.history = MoveHistory::Folders;
        else if (table == QLatin1String("SoftwareMoveHis"))
            e.history = MoveHistory::Programs;
        else
            continue;
        e.rowId = q.value(1).toLongLong();
        e.state = q.value(2).toString();
        e.path = q.value(3).toString();
        out.append(e);
    }
    return out;
}

namespace {

// One row of a history table by id, with its restored flag after the
// record's columns; false when it cannot be read.
bool rowById(MoveHistory h, const char* columns, int columnCount, qint64 id, bool* restored,
             const std::function<void(const QSqlQuery&)>& read)
{
    QSqlDatabase db;
    if (!ensureTable(historyCreator(h)) || !openThreadCleanDb(&db))
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT %1, restored FROM %2 WHERE id = :id")
                       .arg(QLatin1String(columns), historyTable(h))))
        return false;
    q.bindValue(QStringLiteral(":id"), id);
    if (!q.exec() || !q.next())
        return false;
    read(q);
    if (restored)
        *restored = q.value(columnCount).toLongLong() != 0;
    return true;
}

} // namespace

bool softwareMoveRow(qint64 id, SoftwareMoveRecord* out, bool* restored)
{
    return rowById(MoveHistory::Programs, kSoftwareColumns, kSoftwareColumnCount, id, restored,
                   [out](const QSqlQuery& q) { *out = softwareRecordAt(q); });
}

bool fileMoveRow(qint64 id, FileMoveRecord* out, bool* restored)
{
    return rowById(MoveHistory::Files, kFileColumns, kFileColumnCount, id, restored,
                   [out](const QSqlQuery& q) { *out = fileRecordAt(q); });
}

bool dirMoveRow(qint64 id, DirMoveRecord* out, bool* restored)
{
    return rowById(MoveHistory::Folders, kDirColumns, kDirColumnCount, id, restored,
                   [out](const QSqlQuery& q) { *out = dirRecordAt(q); });
}

void setMoveSettler(MoveSettler settle)
{
    // A settling of the settler before is stopped and joined first.
    stopMoveSettling();
    SettleState& s = settleState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.settle = std::move(settle);
    s.phase = SettleState::Idle;
    s.stop = false;
}

void waitForMoveSettling()
{
    if (t_settling)
        return;
    SettleState& s = settleState();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.settle)
        return;
    if (s.phase == SettleState::Idle) {
        s.phase = SettleState::Running;
        MoveSettler settle = s.settle;
        lock.unlock();
        t_settling = true;
        settle(s.stop);
        t_settling = false;
        lock.lock();
        s.phase = SettleState::Finished;
        s.done.notify_all();
        return;
    }
    s.done.wait(lock, [&] { return s.phase == SettleState::Finished; });
}

void startMoveSettling()
{
    SettleState& s = settleState();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.settle || s.phase != SettleState::Idle || s.thread.joinable())
        return;
    s.thread = std::thread([] { waitForMoveSettling(); });
}

bool stopMoveSettling(int waitMs)
{
    SettleState& s = settleState();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stop = true;
    auto settled = [&] { return s.phase != SettleState::Running; };
    if (waitMs < 0)
        s.done.wait(lock, settled);
    else if (!s.done.wait_for(lock, std::chrono::milliseconds(waitMs), settled))
        return false;
    // The thread may not have begun the settling yet: with the flag set it
    // returns at once. One caller joins; the others wait for that join.
    if (s.thread.joinable() && !s.joining && s.thread.get_id() != std::this_thread::get_id()) {
        std::thread t = std::move(s.thread);
        s.joining = true;
        lock.unlock();
        t.join();
        lock.lock();
        s.joining = false;
        s.done.notify_all();
        return true;
    }
    if (waitMs < 0)
        s.done.wait(lock, [&] { return !s.joining; });
    else if (!s.done.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return !s.joining; }))
        return false;
    return true;
}
