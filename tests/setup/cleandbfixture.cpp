/*
 * Builds clean.db files for the setup reader's tests in two ways and adds small file helpers.
 * makeWithStore opens a private QSQLITE connection, sets the page size, runs the store's ensure
 * functions and inserts the Content rows in one transaction. storeStatements makes one empty file
 * that way and keeps the CREATE statements sqlite_master records for it. makeWithSqlite3 replays
 * those statements through the sqlite3 command, with the caller's SQL appended. Each connection is
 * named from a shared atomic counter and removed before its function returns.
 */
#include "cleandbfixture.h"

#include "store/cleandb.h"
#include "store/identifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>

#include <atomic>

namespace cleandbfixture {

namespace {

// Counter behind each connection name. It is incremented before use, so names start at 1 and never
// repeat within the process, even across threads.
std::atomic<int> g_connections{0};

// Prepares sql and binds the values by position, in list order. Returns false if preparing or
// executing fails; with an empty list the statement runs unbound.
bool execAll(QSqlDatabase db, const QString& sql, const QVariantList& values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        return false;
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    return q.exec();
}

} // namespace

bool makeWithStore(const QString& path, const Content& c)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString name = QStringLiteral("cleandbfixture_%1").arg(++g_connections);
    bool ok = false;
    {
        // The QSqlDatabase lives in this inner scope so it is destroyed before removeDatabase
        // below, because Qt warns when a connection is removed while a handle to it is still
        // alive.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery pragma(db);
            ok = pragma.exec(QStringLiteral("PRAGMA page_size=%1").arg(c.pageSize)) && ensureCacheSchema(db)
                 && ensureInstallTable(db) && ensureSessionTable(db) && ensureTipsTable(db) && db.transaction();
            for (const QString& t : c.tipTexts)
                ok = ok && execAll(db, QStringLiteral("INSERT INTO tips (strtitle, strdesc) VALUES (?, ?)"), {t, t});
            for (const QString& id : c.installIds)
                ok = ok && execAll(db, QStringLiteral("INSERT INTO install (installid, time) VALUES (?, ?)"),
                                   {id, QStringLiteral("2024-05-01T09:00:00")});
            for (const QString& id : c.sessionIds)
                ok = ok && execAll(db, QStringLiteral("INSERT INTO session (sessionid, time) VALUES (?, ?)"),
                                   {id, QStringLiteral("2024-05-01T09:00:00")});
            ok = ok && db.commit();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

QStringList storeStatements()
{
    // This lambda builds the list once per process. If that first build fails, the empty list is
    // kept and returned on every later call.
    static const QStringList statements = [] {
        QStringList out;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("schema.db"));
        if (!makeWithStore(path, Content()))
            return out;
        const QString name = QStringLiteral("cleandbfixture_%1").arg(++g_connections);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            if (db.open()) {
                QSqlQuery q(db);
                // ORDER BY rowid yields the statements in the order the store created them.
                // Entries with NULL sql and SQLite's own sqlite_ objects are left out.
                q.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL "
                                      "AND name NOT LIKE 'sqlite_%' ORDER BY rowid"));
                while (q.next())
                    out << q.value(0).toString();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(name);
        return out;
    }();
    return statements;
}

bool runSqlite3(const QString& path, const QString& script, QString* error)
{
    QProcess p;
    // -bail makes sqlite3 stop at the first failing statement so the exit code reports it. The
    // script arrives on standard input.
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    if (!p.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("sqlite3 did not start");
        return false;
    }
    p.write(script.toUtf8());
    // Closing the write side gives sqlite3 end of input so it can finish; without it
    // waitForFinished would run to its 60-second limit.
    p.closeWriteChannel();
    const bool done = p.waitForFinished(60000);
    // error receives standard error even on success, when it is usually empty.
    if (error)
        *error = QString::fromUtf8(p.readAllStandardError());
    return done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool makeWithSqlite3(const QString& path, int pageSize, const QString& extraSql, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QStringList statements = storeStatements();
    if (statements.isEmpty()) {
        if (error)
            *error = QStringLiteral("no store statements");
        return false;
    }
    QString script = QStringLiteral("PRAGMA page_size=%1;\nBEGIN;\n").arg(pageSize);
    for (const QString& s : statements)
        script += s + QStringLiteral(";\n");
    script += extraSql + QStringLiteral("\nCOMMIT;\n");
    return runSqlite3(path, script, error);
}

QString sqlQuote(const QString& s)
{
    QString q = s;
    // Doubles each single quote and wraps the result, so it's becomes 'it''s'.
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the whole buffer was written; any existing file is truncated first.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace cleandbfixture
