#pragma once
// clean.db files as the main program makes them, for the setup's own reader:
// through the store's schema code on a connection of the test's own (any page
// size), and by the sqlite3 command from the statements the store wrote.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace cleandbfixture {

struct Content {
    int pageSize = 4096;
    // Rows in insertion order; the last one gets the greatest rowid.
    QStringList installIds;
    QStringList sessionIds;
    // Rows of other tables written before the ids (decoys for the raw scans).
    QStringList tipTexts;
};

// Through the store's ensure functions (cache schema, install, session, tips).
bool makeWithStore(const QString& path, const Content& c);
// The CREATE statements sqlite_master holds for a store-made file, in order,
// without SQLite's own tables.
QStringList storeStatements();
// Runs the sqlite3 command on path with the script; false when it fails.
bool runSqlite3(const QString& path, const QString& script, QString* error = nullptr);
// A file made by the sqlite3 command: the page size, the store's statements,
// then the extra SQL.
bool makeWithSqlite3(const QString& path, int pageSize, const QString& extraSql, QString* error = nullptr);
// SQL text of a string literal.
QString sqlQuote(const QString& s);

QByteArray readAll(const QString& path);
bool writeAll(const QString& path, const QByteArray& bytes);

} // namespace cleandbfixture
