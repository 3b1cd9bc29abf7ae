/*
 * Tests the setup's clean.db reader on files made three ways: by the store's own schema code, by
 * the sqlite3 command, and byte by byte with the Builder below for damaged shapes no SQLite
 * library writes. Each file goes through the table read (newestRowText, collectTableRows), the id
 * readers over an install folder (readInstallId, readSessionId, cleanDbIdFromBytes) and the raw
 * text scans they fall back on. Later slots check decodeRecord and readVarint on their own. Across
 * the cases, an install id may come from a whole-file scan, but a session id is expected only from
 * the session table's own pages.
 */
#include "cleandbfixture.h"

#include "setup/cleandbreader.h"
#include "setup/sqlitefilereader.h"

#include "store/cleandb.h"
#include "store/datamanager.h"
#include "store/movehistory.h"
#include "tests/support/pipes.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QtTest>

#include <cstring>
#include <tuple>

using namespace ksetup;
using namespace cleandbfixture;

namespace {

// The session id written into every store-made and sqlite3-made file.
const QString kSession = QStringLiteral("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3c");
// An upper-case UUID placed in the cache table ahead of the session rows. A scan that took the
// first UUID in the file would return it instead of kSession.
const QString kDecoyUuid = QStringLiteral("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE");
// Shorter than every id from thousandInstallIds, yet it is given the greatest rowid.
const QString kNewestInstall = QStringLiteral("ins_1717400000123");

// 999 older install ids, each longer than the newest, so that only a real
// table read (not the raw scan, which takes the longest) gives the newest.
QStringList thousandInstallIds()
{
    QStringList ids;
    // Each id is ins_ plus fourteen digits and i padded to three, 21 characters against the newest
    // id's 17; for i = 7 the suffix is 007. The newest id is appended last, so it gets rowid 1000.
    for (int i = 0; i < 999; ++i)
        ids << QStringLiteral("ins_17000000000000%1").arg(i, 3, 10, QLatin1Char('0'));
    ids << kNewestInstall;
    return ids;
}

// ---- A builder of small database files, shaped as the format says, for the
// damaged shapes that no SQLite library would write.

QByteArray varint(quint64 v)
{
    QByteArray out;
    // Values needing more than 56 bits take the nine-byte form. Eight bytes carry the top 56 bits
    // seven at a time with the high bit set, and the ninth byte carries the low eight bits whole.
    if (v > 0x00ffffffffffffffULL) {
        quint64 high = v >> 8;
        QByteArray groups(8, '\0');
        for (int i = 7; i >= 0; --i) {
            groups[i] = char(0x80 | (high & 0x7f));
            high >>= 7;
        }
        return groups + char(v & 0xff);
    }
    // Seven-bit groups are prepended lowest first, so the result is big-endian and only the last
    // byte lacks the 0x80 flag. For 300 the first pass gives 0x2c and the second 0x82, yielding 82
    // 2c.
    do {
        out.prepend(char((v & 0x7f) | (out.isEmpty() ? 0 : 0x80)));
        v >>= 7;
    } while (v);
    return out;
}

// Values: invalid QVariant = null, qlonglong = 8-byte integer, double = REAL,
// QByteArray = blob, QString = UTF-8 text.
QByteArray record(const QVariantList& values)
{
    QByteArray types;
    QByteArray body;
    for (const QVariant& v : values) {
        // Serial type 0 is NULL and takes no body bytes.
        if (!v.isValid()) {
            types += varint(0);
        } else if (v.type() == QVariant::Double) {
            types += varint(7);
            const double d = v.toDouble();
            quint64 bits;
            std::memcpy(&bits, &d, 8);
            for (int i = 7; i >= 0; --i)
                body += char(bits >> (8 * i));
        } else if (v.type() == QVariant::ByteArray) {
            const QByteArray b = v.toByteArray();
            // Blob serial types are even, 12 + 2n; text types are odd, 13 + 2n, where n is the
            // UTF-8 byte count.
            types += varint(12 + 2 * quint64(b.size()));
            body += b;
        } else if (v.type() == QVariant::String) {
            const QByteArray b = v.toString().toUtf8();
            types += varint(13 + 2 * quint64(b.size()));
            body += b;
        } else {
            // Every other kind is written as serial type 6, an eight-byte big-endian
            // two's-complement integer. The Double branch writes its IEEE bits the same way under
            // type 7.
            types += varint(6);
            const quint64 x = quint64(v.toLongLong());
            for (int i = 7; i >= 0; --i)
                body += char(x >> (8 * i));
        }
    }
    // The header size counts its own varint, so h is raised until the varint of h plus the type
    // bytes equals h. For a five-byte text and a 19-byte text, the types take 2 bytes and h
    // settles at 3.
    int h = types.size() + 1;
    while (varint(quint64(h)).size() + types.size() != h)
        ++h;
    return varint(quint64(h)) + types + body;
}

void put16(QByteArray& b, int at, quint32 v)
{
    // Writes v big-endian at the offset. The bytes must already exist, which page() ensures by
    // handing out zero-filled pages.
    b[at] = char(v >> 8);
    b[at + 1] = char(v);
}

void put32(QByteArray& b, int at, quint32 v)
{
    b[at] = char(v >> 24);
    b[at + 1] = char(v >> 16);
    b[at + 2] = char(v >> 8);
    b[at + 3] = char(v);
}

struct Builder {
    // 512 is the smallest page size SQLite allows, and the damaged-tree cases assume it.
    int pageSize = 512;
    QVector<QByteArray> pages;   // index 0 is page 1

    QByteArray& page(int n)
    {
        // Asking for page n appends zero pages until it exists, so pages can be filled in any
        // order. A returned reference may move when a later page() call grows the vector.
        while (pages.size() < n)
            pages.append(QByteArray(pageSize, '\0'));
        return pages[n - 1];
    }
    // Page 1 starts with the 100-byte file header, so its B-tree header begins at offset 100.
    int header(int n) const { return n == 1 ? 100 : 0; }

    // Leaf cells are payload length, rowid, payload; placed from the page's end.
    void leaf(int n, const QList<QPair<quint64, QByteArray>>& rows)
    {
        QByteArray& p = page(n);
        const int h = header(n);
        // Type 13 is a table leaf. Its header keeps the cell count at +3, the content start at +5
        // and the cell-pointer array from +8.
        p[h] = char(13);
        put16(p, h + 3, quint32(rows.size()));
        int content = pageSize;
        for (int i = 0; i < rows.size(); ++i) {
            const QByteArray cell = varint(quint64(rows[i].second.size())) + varint(rows[i].first) + rows[i].second;
            // Each cell is stacked below the previous one, so the first row sits at the page end;
            // a 10-byte first cell on a 512-byte page lands at 502.
            content -= cell.size();
            p.replace(content, cell.size(), cell);
            put16(p, h + 8 + 2 * i, quint32(content));
        }
        put16(p, h + 5, quint32(content));
    }
    void interior(int n, const QList<QPair<quint32, quint64>>& children, quint32 right)
    {
        QByteArray& p = page(n);
        const int h = header(n);
        // Type 5 is a table interior page with a 12-byte header: the right-most child is at +8 and
        // the pointers start at +12. Each cell is a four-byte child page number followed by a
        // varint key.
        p[h] = char(5);
        put16(p, h + 3, quint32(children.size()));
        put32(p, h + 8, right);
        int content = pageSize;
        for (int i = 0; i < children.size(); ++i) {
            QByteArray cell(4, '\0');
            put32(cell, 0, children[i].first);
            cell += varint(children[i].second);
            content -= cell.size();
            p.replace(content, cell.size(), cell);
            put16(p, h + 12 + 2 * i, quint32(content));
        }
        put16(p, h + 5, quint32(content));
    }
    // Page 1: the schema with the given (type, name, root page) entries.
    void schema(const QList<std::tuple<QString, QString, qlonglong>>& entries)
    {
        QList<QPair<quint64, QByteArray>> rows;
        quint64 rowid = 1;
        for (const auto& e : entries)
            rows.append({rowid++, record({std::get<0>(e), std::get<1>(e), std::get<1>(e), std::get<2>(e),
                                          QStringLiteral("CREATE TABLE x(a)")})});
        leaf(1, rows);
    }
    QByteArray bytes()
    {
        QByteArray& first = page(1);
        // Header fields are written last, so the page count at offset 28 covers every page made so
        // far.
        first.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        // The two-byte field cannot hold 65536, so the format stores it as 1.
        put16(first, 16, pageSize == 65536 ? 1 : quint32(pageSize));
        // Version bytes and the fixed payload-fraction values the format requires at these
        // offsets.
        first[18] = first[19] = char(1);
        first[21] = char(64);
        first[22] = first[23] = char(32);
        put32(first, 28, quint32(pages.size()));
        QByteArray out;
        for (const QByteArray& p : pages)
            out += p;
        return out;
    }
};

// A two-column row shaped like the store's install table: the id text, then a time text.
QByteArray installRow(const QString& id)
{
    return record({id, QStringLiteral("2024-05-01T09:00:00")});
}

Builder installTable()
{
    Builder b;
    // A schema with one table named install rooted at page 2; callers fill page 2 themselves.
    b.schema({{QStringLiteral("table"), QStringLiteral("install"), 2}});
    return b;
}

} // namespace

class TestCleanDbReader : public QObject {
    Q_OBJECT
private slots:
    void idsAtThreePageSizes_data();
    void idsAtThreePageSizes();
    void theProgramsOwnDatabase();
    void locatingTheFile();
    void sizeCap();
    void schemaEntriesThatDoNotMatch_data();
    void schemaEntriesThatDoNotMatch();
    void tableReadFailuresFallBack_data();
    void tableReadFailuresFallBack();
    void sessionFallbackStaysInItsTable();
    void notADatabase();
    void rawScans_data();
    void rawScans();
    void damagedTrees_data();
    void damagedTrees();
    void newestRowWins();
    void records_data();
    void records();
    void varints();
};

void TestCleanDbReader::idsAtThreePageSizes_data()
{
    QTest::addColumn<bool>("bySqlite3");
    QTest::addColumn<int>("pageSize");
    // Six rows: each of the smallest, a common and the largest page size, made once by the store
    // and once by sqlite3.
    for (int size : {512, 4096, 65536}) {
        QTest::newRow(qPrintable(QStringLiteral("store, %1").arg(size))) << false << size;
        QTest::newRow(qPrintable(QStringLiteral("sqlite3, %1").arg(size))) << true << size;
    }
}

void TestCleanDbReader::idsAtThreePageSizes()
{
    QFETCH(bool, bySqlite3);
    QFETCH(int, pageSize);
    ktest::TestMachine tm;
    const QString folder = tm.appDir();
    const QString path = folder + QStringLiteral("/Data/clean.db");
    const QStringList ids = thousandInstallIds();
    if (bySqlite3) {
        // A UUID in a table of the cache, earlier in the file than the session.
        QString sql = QStringLiteral("INSERT INTO CacheReFile (md5, file) VALUES (%1, 'C:\\x');\n").arg(sqlQuote(kDecoyUuid));
        // One INSERT per id in list order, so rowids 1 to 1000 follow the list and kNewestInstall
        // gets 1000.
        for (const QString& id : ids)
            sql += QStringLiteral("INSERT INTO install VALUES (%1, '2024-05-01T09:00:00');\n").arg(sqlQuote(id));
        sql += QStringLiteral("INSERT INTO session VALUES (%1, '2024-05-01T09:00:00');\n").arg(sqlQuote(kSession));
        QString error;
        QVERIFY2(makeWithSqlite3(path, pageSize, sql, &error), qPrintable(error));
    } else {
        Content c;
        c.pageSize = pageSize;
        c.installIds = ids;
        c.sessionIds = QStringList{kSession};
        QVERIFY(makeWithStore(path, c));
    }
    const QByteArray file = readAll(path);
    // The header's page size field stores 512 and 4096 as themselves and 65536 as 1.
    QCOMPARE(int(quint8(file[16])) << 8 | quint8(file[17]), pageSize == 65536 ? 1 : pageSize);
    if (pageSize == 512) {
        // The schema does not fit on page 1: it is an interior page.
        QCOMPARE(int(file[100]), 5);
    }
    QString text;
    // The table read must give the newest row's first column, even though every older id is
    // longer.
    QVERIFY(newestRowText(file, "install", &text));
    QCOMPARE(text, kNewestInstall);
    QVERIFY(newestRowText(file, "session", &text));
    QCOMPARE(text, kSession);
    QCOMPARE(readInstallId(folder), kNewestInstall);
    QCOMPARE(readSessionId(folder), kSession);
    // A prefix matching neither id gives nothing.
    QVERIFY(readCleanDbId(folder, "abc_").isEmpty());

    // Every install row comes out, in key order.
    quint32 root = 0;
    {
        QVector<SqliteRow> schema;
        // Page 1 is the schema table; at 512 bytes it is an interior page, so this also walks a
        // schema tree. values[1] is the entry name and values[3] its root page.
        QVERIFY(collectTableRows(file, pageSize, 1, &schema));
        for (const SqliteRow& r : schema) {
            if (r.values.size() >= 4 && r.values[1].bytes == "install")
                root = quint32(r.values[3].integer);
        }
    }
    // Page 1 holds the schema itself, so a real table root lies above it.
    QVERIFY(root > 1);
    QVector<SqliteRow> rows;
    QVERIFY(collectTableRows(file, pageSize, root, &rows));
    QCOMPARE(rows.size(), ids.size());
    for (int i = 0; i < rows.size(); ++i) {
        // Rows come out in rowid order from 1 upward, each holding the id inserted at that
        // position.
        QCOMPARE(rows[i].rowid, quint64(i + 1));
        QCOMPARE(QString::fromUtf8(rows[i].values[0].bytes), ids[i]);
    }
}

void TestCleanDbReader::theProgramsOwnDatabase()
{
    // The file the main program itself writes, read while its connection is
    // still open.
    ktest::TestMachine tm;
    CDataManager* dm = CDataManager::instance();
    QSqlDatabase db;
    // Opens the program's clean.db connection on the test machine and creates its tables. The
    // reads below happen while this connection is still open.
    QVERIFY(openThreadCleanDb(&db));
    QVERIFY(ensureCacheSchema(db));
    QVERIFY(ensureFileMoveHisTable() && ensureDirMoveHisTable() && ensureSoftwareMoveHisTable());
    // Two installs are saved in order, so the newest is the second; the reader must not take the
    // first.
    QVERIFY(dm->saveInstallId(QStringLiteral("ins_1700000000001")));
    QVERIFY(dm->saveInstallId(kNewestInstall));
    QVERIFY(dm->saveSessionId(kSession));
    // The reader's search from the app folder lands on the same file the program writes.
    QCOMPARE(findCleanDbPath(tm.appDir()), cleanDbPath());
    QCOMPARE(readInstallId(tm.appDir()), kNewestInstall);
    QCOMPARE(readSessionId(tm.appDir()), kSession);
}

void TestCleanDbReader::locatingTheFile()
{
    ktest::TestMachine tm;
    const QString root = tm.root() + QStringLiteral("/install");
    // An empty folder gives no path at all.
    QVERIFY(findCleanDbPath(QString()).isEmpty());
    // Nothing there: the Data candidate, whose read fails.
    QCOMPARE(findCleanDbPath(root), root + QStringLiteral("/Data/clean.db"));
    QVERIFY(readInstallId(root).isEmpty());
    QVERIFY(readSessionId(root).isEmpty());

    auto make = [](const QString& path, const QString& id) {
        Content c;
        c.pageSize = 1024;
        c.installIds = QStringList{id};
        c.sessionIds = QStringList{kSession};
        return makeWithStore(path, c);
    };
    // Only the bin/release copy exists, so that is the one read.
    QVERIFY(make(root + QStringLiteral("/bin/release/Data/clean.db"), QStringLiteral("ins_3")));
    QCOMPARE(readInstallId(root), QStringLiteral("ins_3"));
    // Folder names are matched ignoring case.
    QVERIFY(make(root + QStringLiteral("/data/CLEAN.db"), QStringLiteral("ins_2")));
    // A Data folder directly under the root, matched in any case, wins over bin/release/Data.
    QCOMPARE(readInstallId(root), QStringLiteral("ins_2"));
    // A folder named clean.db is passed over.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/clean.db")));
    // A directory sitting at the root's clean.db name leaves the Data file in use.
    QCOMPARE(readInstallId(root), QStringLiteral("ins_2"));
    QVERIFY(QDir(root + QStringLiteral("/clean.db")).removeRecursively());
    // A real clean.db at the root wins over both Data files.
    QVERIFY(make(root + QStringLiteral("/clean.db"), QStringLiteral("ins_1")));
    QCOMPARE(findCleanDbPath(root), root + QStringLiteral("/clean.db"));
    QCOMPARE(readInstallId(root), QStringLiteral("ins_1"));
    QCOMPARE(readSessionId(root), kSession);
}

void TestCleanDbReader::sizeCap()
{
    ktest::TestMachine tm;
    const QString path = tm.appDir() + QStringLiteral("/Data/clean.db");
    Content c;
    c.installIds = QStringList{kNewestInstall};
    c.sessionIds = QStringList{kSession};
    QVERIFY(makeWithStore(path, c));
    QByteArray file = readAll(path);
    // Pads the store-made file with zeros to exactly kMaxCleanDbBytes, a size that must still be
    // read.
    file.append(QByteArray(int(kMaxCleanDbBytes) - file.size(), '\0'));
    QVERIFY(writeAll(path, file));
    QCOMPARE(readInstallId(tm.appDir()), kNewestInstall);
    QCOMPARE(readSessionId(tm.appDir()), kSession);
    // One byte over the cap: both readers give nothing rather than a partial read.
    QVERIFY(writeAll(path, file + '\0'));
    QVERIFY(readInstallId(tm.appDir()).isEmpty());
    QVERIFY(readSessionId(tm.appDir()).isEmpty());
    QByteArray bytes;
    QVERIFY(!readFileBytes(path, &bytes));
    // An empty file also counts as a failed read.
    QVERIFY(writeAll(path, QByteArray()));
    QVERIFY(!readFileBytes(path, &bytes));
    QVERIFY(readInstallId(tm.appDir()).isEmpty());

    // A pipe at the name is no file: nothing is read, and nothing waits for
    // a writer.
    QVERIFY(QFile::remove(path));
    QVERIFY(ktest::makePipe(path));
    // Preset so the check below proves readInstallId ran and returned empty.
    QString id = QStringLiteral("unread");
    QVERIFY(ktest::endsWithoutWriter(path, [&] { id = readInstallId(tm.appDir()); }));
    QVERIFY(id.isEmpty());
}

void TestCleanDbReader::schemaEntriesThatDoNotMatch_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("table");
    QTest::addColumn<bool>("found");
    // Each case puts ins_9 into a table named ids unless it creates install itself. A table read
    // therefore finds the id only through a table entry whose name matches exactly.
    const QString rows = QStringLiteral("CREATE TABLE ids (installid TEXT, time TEXT);"
                                        "INSERT INTO ids VALUES ('ins_9', '');");
    // A view or an index named install has no rows of its own, so the table read finds nothing.
    QTest::newRow("view named install") << rows + "CREATE VIEW install AS SELECT * FROM ids;" << "install" << false;
    QTest::newRow("index named install") << rows + "CREATE INDEX install ON ids(time);" << "install" << false;
    // Names are compared with case, so Install is not install.
    QTest::newRow("Install is not install")
        << "CREATE TABLE Install (installid TEXT, time TEXT); INSERT INTO Install VALUES ('ins_9', '');"
        << "install" << false;
    QTest::newRow("Install by its own name")
        << "CREATE TABLE Install (installid TEXT, time TEXT); INSERT INTO Install VALUES ('ins_9', '');"
        << "Install" << true;
    // An index entry ahead of the table in the schema must be skipped, not end the search.
    QTest::newRow("index before the table")
        << "CREATE TABLE a (x); CREATE INDEX installx ON a(x); CREATE TABLE install (installid TEXT, time TEXT);"
           "INSERT INTO install VALUES ('ins_9', '');"
        << "install" << true;
}

void TestCleanDbReader::schemaEntriesThatDoNotMatch()
{
    QFETCH(QString, sql);
    QFETCH(QString, table);
    QFETCH(bool, found);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clean.db"));
    QString error;
    // 512-byte pages and no store tables; the case's SQL alone makes the file.
    QVERIFY2(runSqlite3(path, QStringLiteral("PRAGMA page_size=512;") + sql, &error), qPrintable(error));
    QString text;
    QCOMPARE(newestRowText(readAll(path), table.toUtf8(), &text), found);
    if (found)
        QCOMPARE(text, QStringLiteral("ins_9"));
    // The raw scan still finds the id.
    QCOMPARE(readInstallId(dir.path()), QStringLiteral("ins_9"));
}

void TestCleanDbReader::tableReadFailuresFallBack_data()
{
    QTest::addColumn<QString>("inserts");
    // The Fails columns say whether newestRowText fails for that table. The Id columns give what
    // readInstallId and readSessionId return after any fallback.
    QTest::addColumn<bool>("installReadFails");
    QTest::addColumn<QString>("installId");
    QTest::addColumn<bool>("sessionReadFails");
    QTest::addColumn<QString>("sessionId");
    const QString session = QStringLiteral("INSERT INTO session VALUES (%1, '');").arg(sqlQuote(kSession));
    const QString install = QStringLiteral("INSERT INTO install VALUES ('ins_5', '');");
    // The program's TEXT columns turn numbers into text; files of another
    // layout keep integers and REAL values as they are.
    const QString looseInstall = QStringLiteral("DROP TABLE install; CREATE TABLE install (installid, time);");
    const QString looseSession = QStringLiteral("DROP TABLE session; CREATE TABLE session (sessionid, time);");
    // The newest row holds 42 rather than text, so the install read fails and the raw scan returns
    // the older row's text id.
    QTest::newRow("integer first column")
        << looseInstall + "INSERT INTO install VALUES ('ins_1234', ''); INSERT INTO install VALUES (42, '');" + session
        << true << "ins_1234" << false << kSession;
    // A blob is not text, so the read fails; the raw scan still finds the id among the blob's
    // bytes.
    QTest::newRow("blob first column") << "INSERT INTO install VALUES (x'696e735f3737', '');" + session << true
                                       << "ins_77" << false << kSession;
    // An empty text id fails the read, and the raw scan finds nothing, so the install id is empty.
    QTest::newRow("empty text first column") << "INSERT INTO install VALUES ('', ''); " + session << true << ""
                                             << false << kSession;
    // Text that begins with a zero byte fails the read; the scan finds the id that follows it.
    QTest::newRow("text that starts with a zero byte")
        << "INSERT INTO install VALUES (CAST(x'00696e735f38' AS TEXT), '');" + session << true << "ins_8" << false
        << kSession;
    // A REAL in any column makes the row unreadable, so the read fails even though the id is text.
    QTest::newRow("REAL column in install")
        << looseInstall + "INSERT INTO install VALUES ('ins_1717400000999', 3.5);" + session << true
        << "ins_1717400000999" << false << kSession;
    // Only the session read fails here. Its fallback returns kSession from the session table's own
    // page, not the decoy.
    QTest::newRow("REAL column in session")
        << install + looseSession + QStringLiteral("INSERT INTO session VALUES (%1, 1.5);").arg(sqlQuote(kSession))
        << false << "ins_5" << true << kSession;
    // Newer cells lie lower on a page: the scan of the session's page meets
    // the newer id first.
    QTest::newRow("REAL in an older session row")
        << install + looseSession
               + QStringLiteral("INSERT INTO session VALUES (%1, 2.5); INSERT INTO session VALUES (%2, '');")
                     .arg(sqlQuote(QStringLiteral("11111111-2222-3333-4444-555555555555")), sqlQuote(kSession))
        << false << "ins_5" << true << kSession;
    // Empty install and session tables make both reads fail, and the decoy UUID in the cache is
    // still not returned as a session id.
    QTest::newRow("no rows at all") << "" << true << "" << true << "";
}

void TestCleanDbReader::tableReadFailuresFallBack()
{
    QFETCH(QString, inserts);
    QFETCH(bool, installReadFails);
    QFETCH(QString, installId);
    QFETCH(bool, sessionReadFails);
    QFETCH(QString, sessionId);
    QTemporaryDir dir;
    // Data/clean.db under the temporary folder, one of the places the reader looks.
    const QString path = dir.filePath(QStringLiteral("Data/clean.db"));
    // A UUID in the cache, earlier in the file than the session table.
    const QString decoy = QStringLiteral("INSERT INTO CacheReFile (md5) VALUES (%1);").arg(sqlQuote(kDecoyUuid));
    QString error;
    // 512-byte pages: the store's tables are created first, then the decoy row, then the case's
    // SQL.
    QVERIFY2(makeWithSqlite3(path, 512, decoy + inserts, &error), qPrintable(error));
    const QByteArray file = readAll(path);
    QString text;
    // text is reused here; only the return values are compared.
    QCOMPARE(newestRowText(file, "install", &text), !installReadFails);
    QCOMPARE(newestRowText(file, "session", &text), !sessionReadFails);
    QCOMPARE(readInstallId(dir.path()), installId);
    QCOMPARE(readSessionId(dir.path()), sessionId);
}

void TestCleanDbReader::sessionFallbackStaysInItsTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clean.db"));
    // The session row holds no UUID and its table read fails; another table
    // holds one. Nothing else than a session id may come back.
    const QString looseSession = QStringLiteral("DROP TABLE session; CREATE TABLE session (sessionid, time);");
    const QString sql = QStringLiteral("INSERT INTO CacheReFile (md5) VALUES (%1);").arg(sqlQuote(kDecoyUuid))
                        + looseSession + QStringLiteral("INSERT INTO session VALUES ('not-a-uuid', 1.5);");
    QString error;
    QVERIFY2(makeWithSqlite3(path, 4096, sql, &error), qPrintable(error));
    QByteArray file = readAll(path);
    // A whole-file scan finds the decoy, yet the session reader must not return it.
    QVERIFY(scanUuidText(file) == kDecoyUuid);
    QVERIFY(cleanDbIdFromBytes(file, "ses_").isEmpty());

    // With the session id there but the schema unreadable, the session's
    // pages cannot be told apart: no id rather than a guess.
    QVERIFY(QFile::remove(path));
    const QString sessionRow = QStringLiteral("INSERT INTO session VALUES (%1, 1.5);").arg(sqlQuote(kSession));
    QVERIFY2(makeWithSqlite3(path, 4096, looseSession + sessionRow, &error), qPrintable(error));
    QString text;
    // The REAL column makes the session table read fail, so the id below comes from the fallback
    // scan of the session table's pages.
    QVERIFY(!newestRowText(readAll(path), "session", &text));
    file = readAll(path);
    QCOMPARE(cleanDbIdFromBytes(file, "ses_"), kSession);
    file[100] = char(2);   // page 1 claims to be an index page
    // The UUID is still in the bytes; only the route to the session pages is gone.
    QVERIFY(scanUuidText(file) == kSession);
    QVERIFY(cleanDbIdFromBytes(file, "ses_").isEmpty());
}

void TestCleanDbReader::notADatabase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("clean.db"));
    const QByteArray text = "ins_12 and " + kSession.toLatin1();
    QVERIFY(writeAll(path, text));   // shorter than 100 bytes
    // The file is too short for a header, so the install id comes from the raw scan alone. The
    // session id, which needs the session table's pages, stays empty.
    QCOMPARE(readInstallId(dir.path()), QStringLiteral("ins_12"));
    QVERIFY(readSessionId(dir.path()).isEmpty());
    // A 16-byte magic that is not SQLite 3's, with the ids after it. The ids come out the same
    // way, and the table read refuses the file.
    QByteArray other = "SQLite format 2\0" + QByteArray(200, 'x') + text;
    QVERIFY(writeAll(path, other));
    QCOMPARE(readInstallId(dir.path()), QStringLiteral("ins_12"));
    QVERIFY(readSessionId(dir.path()).isEmpty());
    QString out;
    QVERIFY(!newestRowText(other, "install", &out));
}

void TestCleanDbReader::rawScans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("install");
    QTest::addColumn<QString>("uuid");
    // The longest install token wins regardless of position: ins_1717400000123 beats ins_12 and
    // ins_99.
    QTest::newRow("later, longer token wins") << QByteArray("xx ins_12 yy ins_1717400000123 zz ins_99") << "ins_1717400000123"
                                              << "";
    // A token ends at the first non-digit, so these are ins_11 and ins_22; they are equal in
    // length, and the earlier wins.
    QTest::newRow("earliest of equal length") << QByteArray("ins_11ins_22") << "ins_11" << "";
    // ins_ needs at least one digit after it.
    QTest::newRow("no digit") << QByteArray("ins_ ins_x") << "" << "";
    QTest::newRow("token at the very end") << QByteArray("...ins_7") << "ins_7" << "";
    // Hex digits are accepted in either case, and letters around the UUID do not stop the match.
    QTest::newRow("upper-case UUID") << QByteArray("zz3F2B8C1E-9A4D-4E6B-B7C2-5D1E8F0A9B3Czz") << ""
                                     << "3F2B8C1E-9A4D-4E6B-B7C2-5D1E8F0A9B3C";
    // Of two UUIDs, the first in the bytes is returned.
    QTest::newRow("first UUID in the file") << (kSession + "|" + kDecoyUuid).toLatin1() << "" << kSession;
    QTest::newRow("UUID that ends the file") << ("x" + kSession).toLatin1() << "" << kSession;
    // One character short of the 36 a UUID needs.
    QTest::newRow("35 bytes") << kSession.left(35).toLatin1() << "" << "";
    // Hyphens must sit at their fixed places; moving one breaks the match.
    QTest::newRow("hyphen misplaced") << QByteArray("3f2b8c1e9-a4d-4e6b-b7c2-5d1e8f0a9b3c") << "" << "";
    QTest::newRow("non-hex digit") << QByteArray("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3g") << "" << "";
    QTest::newRow("empty") << QByteArray() << "" << "";
}

void TestCleanDbReader::rawScans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, install);
    QFETCH(QString, uuid);
    QCOMPARE(scanInstallIdText(bytes), install);
    QCOMPARE(scanUuidText(bytes), uuid);
}

void TestCleanDbReader::damagedTrees_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("newest");   // empty: the table read fails

    {
        Builder b = installTable();
        // Two rows on the root leaf; the id with the greater rowid is expected.
        b.leaf(2, {{1, installRow("ins_1")}, {2, installRow("ins_2")}});
        QTest::newRow("sound file") << b.bytes() << "ins_2";
    }
    {
        Builder b = installTable();
        // An interior page with no cells whose right-most child is itself. The walk must detect
        // the cycle and fail instead of looping.
        b.interior(2, {}, 2);
        QTest::newRow("page that is its own child") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        // Page 2's right child, page 4, leads back to page 2, a cycle one level down.
        b.interior(2, {{3, 5}}, 4);
        b.leaf(3, {{1, installRow("ins_1")}});
        b.interior(4, {}, 2);
        QTest::newRow("child pointing back at the root") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        // The only cell and the right child both name page 3; visiting a page twice fails the
        // read.
        b.interior(2, {{3, 1}}, 3);
        b.leaf(3, {{1, installRow("ins_1")}});
        QTest::newRow("one leaf reached twice") << b.bytes() << "";
    }
    for (int levels : {kMaxTreeDepth, kMaxTreeDepth + 1}) {
        // A chain of interior pages with the leaf at depth `levels`.
        Builder b = installTable();
        // Pages 2 to levels+1 each point right to the next page, and the leaf sits at page
        // 2+levels. Exactly kMaxTreeDepth levels still reads; one more fails.
        for (int i = 0; i < levels; ++i)
            b.interior(2 + i, {}, quint32(3 + i));
        b.leaf(2 + levels, {{1, installRow("ins_deep")}});
        QTest::newRow(qPrintable(QStringLiteral("leaf at depth %1").arg(levels)))
            << b.bytes() << (levels <= kMaxTreeDepth ? "ins_deep" : "");
    }
    {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        // A cell count of 65535 makes the pointer array, 2 bytes per cell from offset 8, run far
        // past 512 bytes.
        put16(b.page(2), 3, 0xffff);
        QTest::newRow("cell-pointer array past the page") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        // The only cell pointer, 600, lies beyond a 512-byte page.
        put16(b.page(2), 8, 600);
        QTest::newRow("cell outside the page") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        b.interior(2, {{3, 1}}, 3);
        // At offset 510 only two bytes remain, fewer than the four-byte child page number needs.
        put16(b.page(2), 12, 510);
        QTest::newRow("interior cell at the page end") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        QByteArray& p = b.page(2);
        // All 200 pointers, whose array ends at offset 408, name the same cell; repeated cells
        // must fail the read.
        const quint32 cell = (quint8(p[8]) << 8) | quint8(p[9]);
        put16(p, 3, 200);
        for (int i = 0; i < 200; ++i)
            put16(p, 8 + 2 * i, cell);
        QTest::newRow("many pointers to one cell") << b.bytes() << "";
    }
    {
        // A payload over 477 bytes is more than a 512-byte page keeps: the
        // cell holds its start and an overflow page number, which must not be
        // read as the rest of the record.
        Builder b = installTable();
        const QByteArray big = installRow(QStringLiteral("ins_") + QString(460, QLatin1Char('1')));
        // The cell states the full payload length but holds only the first 100 bytes, with no
        // overflow page number after them.
        QByteArray cell = varint(quint64(big.size())) + varint(1) + big.left(100);
        QByteArray& p = b.page(2);
        p[0] = char(13);
        put16(p, 3, 1);
        put16(p, 8, quint32(512 - cell.size()));
        p.replace(512 - cell.size(), cell.size(), cell);
        QTest::newRow("payload on overflow pages") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        QByteArray& p = b.page(2);
        // A payload length of 2^63 must be rejected before any size arithmetic is done on it.
        const QByteArray cell = varint(quint64(1) << 63) + varint(1) + installRow("ins_1");
        p[0] = char(13);
        put16(p, 3, 1);
        put16(p, 8, quint32(512 - cell.size()));
        p.replace(512 - cell.size(), cell.size(), cell);
        QTest::newRow("payload length of 2^63") << b.bytes() << "";
    }
    // Index pages (2 and 10) and the undefined types 0 and 0xff are not table pages, so the read
    // fails.
    for (int type : {2, 10, 0, 0xff}) {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        b.page(2)[0] = char(type);
        QTest::newRow(qPrintable(QStringLiteral("page type %1").arg(type))) << b.bytes() << "";
    }
    {
        Builder b = installTable();
        // A right-most child of 0 names no page.
        b.interior(2, {{3, 1}}, 0);
        b.leaf(3, {{1, installRow("ins_1")}});
        QTest::newRow("right-most child 0") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        // Page 99 lies beyond the two-page file.
        b.interior(2, {}, 99);
        QTest::newRow("child beyond the file") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        // The largest 32-bit page number, so no page arithmetic may wrap.
        b.interior(2, {}, 0xffffffffu);
        QTest::newRow("child 2^32-1") << b.bytes() << "";
    }
    {
        Builder b;
        // Three install entries with roots 0, -3 and 3. The first two are skipped, so page 2's row
        // must not be read even though it is valid.
        b.schema({{QStringLiteral("table"), QStringLiteral("install"), 0},
                  {QStringLiteral("table"), QStringLiteral("install"), -3},
                  {QStringLiteral("table"), QStringLiteral("install"), 3}});
        b.leaf(2, {{1, installRow("ins_wrong")}});
        b.leaf(3, {{1, installRow("ins_right")}});
        QTest::newRow("root pages 0 and below passed over") << b.bytes() << "ins_right";
    }
    {
        Builder b;
        // A root page stored as the REAL 2.0 instead of an integer makes the schema entry
        // unusable.
        b.leaf(1, {{1, record({QStringLiteral("table"), QStringLiteral("install"), QStringLiteral("install"), 2.0,
                               QStringLiteral("CREATE TABLE install(a)")})}});
        b.leaf(2, {{1, installRow("ins_1")}});
        QTest::newRow("REAL in the schema") << b.bytes() << "";
    }
    {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        QByteArray file = b.bytes();
        // With a page size of 0 in the header, no page can be located.
        put16(file, 16, 0);
        QTest::newRow("page size 0") << file << "";
    }
    {
        // The reserved bytes at the end of each page lower what a cell keeps.
        const QString id = QStringLiteral("ins_") + QString(300, QLatin1Char('2'));
        Builder b = installTable();
        b.leaf(2, {{1, installRow(id)}});
        QByteArray file = b.bytes();
        QTest::newRow("long id, no reserved space") << file << id;
        // The record is 327 bytes: a 4-byte header, the 304-byte id and the 19-byte time. With no
        // reserved space a cell on a 512-byte page keeps up to 477 bytes, so it fits. With 200
        // bytes reserved, usable space is 312 and the limit 277, so the row counts as spilling
        // onto overflow pages and the read fails.
        file[20] = char(200);
        QTest::newRow("long id beyond what the reserved space leaves") << file << "";
    }
    {
        Builder b = installTable();
        b.leaf(2, {{1, installRow("ins_1")}});
        // Page 2 spans bytes 512 to 1023, so cutting at 700 leaves it partial.
        QTest::newRow("file cut inside the table's page") << b.bytes().left(700) << "";
    }
}

void TestCleanDbReader::damagedTrees()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, newest);
    QString text;
    const bool ok = newestRowText(file, "install", &text);
    QCOMPARE(ok, !newest.isEmpty());
    if (ok)
        QCOMPARE(text, newest);
    // Whatever the tree, the fallbacks end without a crash.
    scanInstallIdText(file);
    // The built files hold no session table, so the session id is always empty.
    QVERIFY(cleanDbIdFromBytes(file, "ses_").isEmpty());
}

void TestCleanDbReader::newestRowWins()
{
    // Keys out of order across leaves: the greatest rowid wins even when it is
    // not the last row read; of equal rowids the first read wins.
    Builder b = installTable();
    // The root's one cell sends keys up to 99 to leaf 3, and the right child, leaf 4, holds rowid
    // 20, which is below 99. Rows are read as 10, 99, 99, 20.
    b.interior(2, {{3, 99}}, 4);
    b.leaf(3, {{10, installRow("ins_10")}, {99, installRow("ins_99")}, {99, installRow("ins_99b")}});
    b.leaf(4, {{20, installRow("ins_20")}});
    const QByteArray file = b.bytes();
    QVector<SqliteRow> rows;
    QVERIFY(collectTableRows(file, 512, 2, &rows));
    QCOMPARE(rows.size(), 4);
    // Rows come in tree order, not sorted by rowid.
    QCOMPARE(rows.last().rowid, quint64(20));
    QString text;
    QVERIFY(newestRowText(file, "install", &text));
    QCOMPARE(text, QStringLiteral("ins_99"));
    // An empty leaf is a table without rows: the read fails.
    Builder empty = installTable();
    empty.leaf(2, {});
    // Walking an empty leaf succeeds with no rows.
    QVERIFY(collectTableRows(empty.bytes(), 512, 2, &rows));
    QVERIFY(!newestRowText(empty.bytes(), "install", &text));
    // A page size of 0 and a root page of 0 are both refused.
    QVERIFY(!collectTableRows(file, 0, 2, &rows));
    QVERIFY(!collectTableRows(file, 512, 0, &rows));
}

void TestCleanDbReader::records_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("values");   // kind:value, space-separated

    // The expected values are the extremes of each integer width from one to eight bytes, so each
    // must be read big-endian and sign-extended.
    QTest::newRow("integers of every width")
        << QByteArray::fromHex("07010203040506 ff 8000 7fffff 80000000 800000000000 8000000000000000") << true
        << "i:-1 i:-32768 i:8388607 i:-2147483648 i:-140737488355328 i:-9223372036854775808";
    // Serial types 8 and 9 are the constants 0 and 1 and take no body bytes.
    QTest::newRow("null, 0, 1, blob, text") << QByteArray::fromHex("0600 08 09 10 0f 6162 78") << true
                                            << "n i:0 i:1 b:ab t:x";
    // A header size of 0 cannot even cover its own byte.
    QTest::newRow("header size 0") << QByteArray::fromHex("00") << false << "";
    QTest::newRow("header past the payload") << QByteArray::fromHex("0501") << false << "";
    // The header size varint claims 2^32 while only ten bytes follow.
    QTest::newRow("header size of 2^32") << (varint(quint64(1) << 32) + QByteArray(10, '\1')) << false << "";
    // decodeRecord refuses REAL values rather than decoding them.
    QTest::newRow("REAL") << QByteArray::fromHex("0207 3ff0000000000000") << false << "";
    // Serial types 10 and 11 are reserved by the format and fail.
    QTest::newRow("type 10") << QByteArray::fromHex("020a") << false << "";
    QTest::newRow("type 11") << QByteArray::fromHex("020b") << false << "";
    QTest::newRow("value past the payload") << QByteArray::fromHex("0213 6162") << false << "";
    // The serial type's varint continues past the header's stated end.
    QTest::newRow("serial type running past the header") << QByteArray::fromHex("0281 01") << false << "";
    // A text length near 2^64 must fail without overflowing the end offset.
    QTest::newRow("huge text length") << (QByteArray::fromHex("0a") + varint(0xffffffffffffffffULL) + "x") << false << "";
    QTest::newRow("empty payload") << QByteArray() << false << "";
}

void TestCleanDbReader::records()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, ok);
    QFETCH(QString, values);
    QVector<SqliteValue> out;
    QCOMPARE(decodeRecord(payload, &out), ok);
    if (!ok)
        return;
    QStringList got;
    // Each value becomes kind:value text, so the whole row compares as one string.
    for (const SqliteValue& v : out) {
        switch (v.kind) {
        case SqliteValue::Null: got << "n"; break;
        case SqliteValue::Integer: got << "i:" + QString::number(v.integer); break;
        case SqliteValue::Blob: got << "b:" + QString::fromLatin1(v.bytes); break;
        case SqliteValue::Text: got << "t:" + QString::fromUtf8(v.bytes); break;
        }
    }
    QCOMPARE(got.join(' '), values);
}

void TestCleanDbReader::varints()
{
    quint64 v = 0;
    qint64 next = 0;
    QVERIFY(readVarint(QByteArray::fromHex("7f"), 0, 1, &v, &next));
    QCOMPARE(v, quint64(0x7f));
    QCOMPARE(next, qint64(1));
    // Start 1 and limit 3 read 81 00: one bit from the first byte and seven zero bits give 0x80,
    // and next is 3.
    QVERIFY(readVarint(QByteArray::fromHex("00 8100"), 1, 3, &v, &next));
    QCOMPARE(v, quint64(0x80));
    QCOMPARE(next, qint64(3));
    // The ninth byte gives all eight bits.
    QVERIFY(readVarint(QByteArray::fromHex("ffffffffffffffffff"), 0, 9, &v, &next));
    QCOMPARE(v, ~quint64(0));
    QCOMPARE(next, qint64(9));
    // Round trips through the test's encoder, including 1 << 56 and 2^63 + 5, which both need the
    // nine-byte form.
    for (const quint64 x : {quint64(0), quint64(300), quint64(1) << 56, (quint64(1) << 63) + 5}) {
        const QByteArray b = varint(x);
        QVERIFY(readVarint(b, 0, b.size(), &v, &next));
        QCOMPARE(v, x);
    }
    // Every byte must lie before the limit.
    QVERIFY(!readVarint(QByteArray::fromHex("8101"), 0, 1, &v, &next));
    // The data ends inside the varint, before the limit is reached.
    QVERIFY(!readVarint(QByteArray::fromHex("81"), 0, 5, &v, &next));
    // Both a start equal to the limit and a negative start fail.
    QVERIFY(!readVarint(QByteArray::fromHex("01"), 1, 1, &v, &next));
    QVERIFY(!readVarint(QByteArray::fromHex("01"), -1, 1, &v, &next));
}

QTEST_GUILESS_MAIN(TestCleanDbReader)
#include "tst_cleandbreader.moc"
