// Writes the seed corpus of the reader's fuzz target: real clean.db files, made
// by the store's schema code and by the sqlite3 command, at several page sizes
// and with the row shapes the reader meets (many rows, other value kinds).

#include "cleandbfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

using namespace cleandbfixture;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: cleandb-seeds <folder>\n";
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(dir.path()))
        return 1;
    const QString session = QStringLiteral("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3c");
    bool ok = true;

    for (int pageSize : {512, 1024, 4096}) {
        Content c;
        c.pageSize = pageSize;
        const int rows = pageSize == 512 ? 300 : 3;
        for (int i = 0; i < rows; ++i)
            c.installIds << QStringLiteral("ins_17174000%1").arg(i, 5, 10, QLatin1Char('0'));
        c.sessionIds << session;
        ok = makeWithStore(dir.filePath(QStringLiteral("store_%1.db").arg(pageSize)), c) && ok;
    }

    const QString loose = QStringLiteral("DROP TABLE install; CREATE TABLE install (installid, time);"
                                         "DROP TABLE session; CREATE TABLE session (sessionid, time);");
    const QString shapes =
        loose
        + QStringLiteral("INSERT INTO CacheReFile (md5, file) VALUES ('AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE', 'C:\\a');"
                         "INSERT INTO install VALUES ('ins_1717400000123', 3.5);"
                         "INSERT INTO install VALUES (42, x'00ff');"
                         "INSERT INTO install VALUES (NULL, -9223372036854775808);"
                         "INSERT INTO install VALUES (x'696e735f37', 1);"
                         "INSERT INTO session VALUES (%1, 2.5);")
              .arg(sqlQuote(session));
    ok = makeWithSqlite3(dir.filePath(QStringLiteral("sqlite3_shapes_512.db")), 512, shapes) && ok;
    ok = makeWithSqlite3(dir.filePath(QStringLiteral("sqlite3_plain_2048.db")), 2048,
                         QStringLiteral("INSERT INTO install VALUES ('ins_1717400000123', '2024-05-01T09:00:00');"
                                        "INSERT INTO session VALUES (%1, '2024-05-01T09:00:00');")
                             .arg(sqlQuote(session)))
         && ok;
    // 65536-byte pages with only the two tables of ids, so the file stays at
    // three pages (every table takes a page of its own).
    ok = runSqlite3(dir.filePath(QStringLiteral("sqlite3_ids_65536.db")),
                    QStringLiteral("PRAGMA page_size=65536;"
                                   "CREATE TABLE install (installid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '');"
                                   "CREATE TABLE session (sessionid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '');"
                                   "INSERT INTO install VALUES ('ins_1717400000123', '2024-05-01T09:00:00');"
                                   "INSERT INTO session VALUES (%1, '2024-05-01T09:00:00');")
                        .arg(sqlQuote(session)))
         && ok;
    // A long id whose payload continues on an overflow page.
    ok = makeWithSqlite3(dir.filePath(QStringLiteral("sqlite3_overflow_512.db")), 512,
                         QStringLiteral("INSERT INTO install VALUES ('ins_' || printf('%.600c', '7'), '');"))
         && ok;
    return ok ? 0 : 1;
}
