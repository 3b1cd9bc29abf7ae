/*
 * Keeps the install and session identifier tables and the tips table of clean.db, each reached
 * through the calling thread's connection. Each save replaces a whole table inside one write
 * transaction: delete every row, insert the new rows, commit, and roll back on any failure so the
 * previous content stays. The identifier read and the identifier saves run under idTableMutex, and
 * every save also holds an urgent write turn. Each table is created on demand by its ensure
 * function before use, and the tips table gains the nid column when an older layout lacks it.
 */
#include "identifiers.h"

#include "cleandb.h"
#include "datamanager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSqlQuery>
#include <QVariant>

namespace {

// Replaces the content of install or session by one row in one transaction.
bool saveIdentifier(const QString& id, const QString& table, const QString& column,
                    bool (*ensure)(QSqlDatabase))
{
    // Without a QCoreApplication the save is refused before any lock or connection is taken.
    if (!QCoreApplication::instance())
        return false;
    const QString trimmed = id.trimmed();
    // A blank id is refused, so the stored row is never replaced by an empty one; "  ab  " is
    // stored as "ab".
    if (trimmed.isEmpty())
        return false;
    // Held across the whole delete and insert, so two identifier saves in this process never
    // interleave.
    QMutexLocker lock(&idTableMutex());
    CleanDbWriteTurn turn(CleanDbWriteTurn::Urgent);   // never behind a cache write
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensure(db))
        return false;
    if (!beginWriteTransaction(db))
        return false;
    bool ok;
    {
        QSqlQuery del(db);
        // The table and column names are formatted into the SQL text; only the fixed literals from
        // saveInstallId and saveSessionId reach here.
        ok = del.exec(QStringLiteral("DELETE FROM %1").arg(table));
    }
    if (ok) {
        QSqlQuery ins(db);
        // For install this becomes "INSERT INTO install (installid, time) VALUES (:installid,
        // :time)", so the placeholder name follows the column.
        ok = ins.prepare(QStringLiteral("INSERT INTO %1 (%2, time) VALUES (:%2, :time)").arg(table, column));
        if (ok) {
            ins.bindValue(QStringLiteral(":") + column, trimmed);
            // The local current time as ISO text, which installId sorts on to pick the newest row.
            ins.bindValue(QStringLiteral(":time"), sqlText(isoText(QDateTime::currentDateTime())));
            ok = ins.exec();
        }
    }
    // A failed commit falls through to the rollback, like a failed statement.
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}

} // namespace

QMutex& idTableMutex()
{
    // Never destroyed, so that a late caller during shutdown finds it intact.
    static QMutex* mutex = new QMutex;
    return *mutex;
}

bool ensureInstallTable(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS install (installid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '')"));
}

bool ensureSessionTable(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS session (sessionid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '')"));
}

bool ensureTipsTable(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS tips (id INTEGER PRIMARY KEY AUTOINCREMENT,"
                               "strtitle TEXT NOT NULL DEFAULT '',strdesc TEXT NOT NULL DEFAULT '',"
                               "nid INTEGER NOT NULL DEFAULT 0,ntipInterval INTEGER NOT NULL DEFAULT 60)")))
        return false;
    if (q.exec(QStringLiteral("PRAGMA table_info(tips)"))) {
        while (q.next()) {
            if (q.value(1).toString().compare(QLatin1String("nid"), Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    q.finish();
    return q.exec(QStringLiteral("ALTER TABLE tips ADD COLUMN nid INTEGER NOT NULL DEFAULT 0"));
}

QString CDataManager::installId()
{
    if (!QCoreApplication::instance())
        return QString();
    // When the database file is absent, an empty id is returned before any connection is opened.
    if (!QFileInfo::exists(cleanDbPath()))
        return QString();
    QMutexLocker lock(&idTableMutex());
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureInstallTable(db))
        return QString();
    QSqlQuery q(db);
    // A save leaves one row, but if several exist the newest time text wins; an empty table gives
    // an empty string.
    if (q.exec(QStringLiteral("SELECT installid FROM install ORDER BY time DESC LIMIT 1")) && q.next())
        return q.value(0).toString().trimmed();
    return QString();
}

bool CDataManager::saveInstallId(const QString& id)
{
    return saveIdentifier(id, QStringLiteral("install"), QStringLiteral("installid"), &ensureInstallTable);
}

bool CDataManager::saveSessionId(const QString& id)
{
    return saveIdentifier(id, QStringLiteral("session"), QStringLiteral("sessionid"), &ensureSessionTable);
}

bool CDataManager::saveTips(const QList<TipItem>& tips, qint64 intervalMinutes)
{
    // Unlike the identifier saves, this write does not take idTableMutex.
    CleanDbWriteTurn turn(CleanDbWriteTurn::Urgent);   // never behind a cache write
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureTipsTable(db))
        return false;
    // Without the transaction the delete and the inserts would land one by
    // one and a failure would leave a half-written table behind.
    if (!beginWriteTransaction(db))
        return false;
    bool ok;
    {
        QSqlQuery del(db);
        ok = del.exec(QStringLiteral("DELETE FROM tips"));
    }
    if (ok) {
        QSqlQuery ins(db);
        ok = ins.prepare(QStringLiteral("INSERT INTO tips (strtitle, strdesc, nid, ntipInterval) "
                                        "VALUES (:strtitle, :strdesc, :nid, :ntipInterval)"));
        // The loop stops at the first failed insert, which rolls back everything. An empty list
        // commits an empty table.
        for (int i = 0; ok && i < tips.size(); ++i) {
            const TipItem& t = tips.at(i);
            ins.bindValue(QStringLiteral(":strtitle"), sqlText(t.title));
            ins.bindValue(QStringLiteral(":strdesc"), sqlText(t.desc));
            ins.bindValue(QStringLiteral(":nid"), qint64(t.nid));
            // Every row stores the same interval.
            ins.bindValue(QStringLiteral(":ntipInterval"), intervalMinutes);
            ok = ins.exec();
        }
    }
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}
