/*
 * Checks the SQLite file clean.db that the store keeps under a Data folder beside the program. It
 * covers where the file lives, the exact CREATE statements of its tables and a user_version of 3.
 * It checks that ensureCacheSchema rebuilds only the cache tables when the version differs, and
 * that a failed rebuild leaves the file as it was. It also checks the key-to-display-name and
 * key-to-table mapping, the ScanCacheSummary row helpers, per-thread connections from
 * threadConnectionName and openThreadCleanDb, behaviour on a corrupt file, and the return to
 * delete journaling. Inspect is a second connection that looks at the file from outside the code
 * under test.
 */
#include "storetest.h"

#include "store/cachetables.h"
#include "store/identifiers.h"
#include "store/movehistory.h"
#include "tests/support/joinedthread.h"

#include <QDir>
#include <QSet>
#include <QThread>
#include <QtTest>

#include <thread>

using namespace storetest;

class TestCleanDb : public QObject {
    Q_OBJECT
private slots:
    // QtTest calls this before each test function and each data row, so every case starts from a
    // new machine and never sees a file an earlier case wrote.
    void init() { m_machine = freshMachine(); }
    // Resetting the pointer ends the machine after each case, before the next init builds another.
    void cleanup() { m_machine.reset(); }

    void fileLivesInDataBesideProgram();
    void schemaTextIsExact_data();
    void schemaTextIsExact();
    void otherVersionRebuildsOnlyCacheTables_data();
    void otherVersionRebuildsOnlyCacheTables();
    void failedRebuildLeavesTheFileAsItWas();
    void moduleKeys_data();
    void moduleKeys();
    void summaryRows();
    void connectionsArePerThreadAndGoWithTheirThread();
    void corruptFileGivesFailuresNotCrashes();
    void journalStaysRollback();

private:
    // Owns the machine of the current case; it is null between cleanup and the next init.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

// The expected path is built from appDir, not from the store, so a store that picked another base
// folder, such as the current directory, fails the first comparison.
void TestCleanDb::fileLivesInDataBesideProgram()
{
    const QString data = QDir(m_machine->appDir()).filePath(QStringLiteral("Data"));
    QCOMPARE(dataDirPath(), data);
    // The Data folder is checked as a directory right after dataDirPath returns, while clean.db is
    // checked only after an open and a schema step have run.
    QVERIFY(QFileInfo(data).isDir());
    // The file is clean.db directly inside Data, joined with a forward slash.
    QCOMPARE(cleanDbPath(), data + QStringLiteral("/clean.db"));
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    QVERIFY(ensureCacheSchema(db));
    QVERIFY(QFileInfo(cleanDbPath()).isFile());
}

void TestCleanDb::schemaTextIsExact_data()
{
    // Other programs read these tables; the statements are part of the file
    // format. SQLite keeps "CREATE TABLE" statements without IF NOT EXISTS.
    QTest::addColumn<QString>("table");
    // Each row pairs a table name with the whole text sqlite_master must hold for it, so a changed
    // column order, default, name case or spacing fails that row.
    QTest::addColumn<QString>("sql");
    QTest::newRow("ScanCacheSummary") << "ScanCacheSummary"
        << "CREATE TABLE ScanCacheSummary (type TEXT PRIMARY KEY,totalsize INTEGER NOT NULL DEFAULT 0,checksize INTEGER NOT NULL DEFAULT 0,rowcount INTEGER NOT NULL DEFAULT 0,time TEXT NOT NULL DEFAULT '')";
    QTest::newRow("CacheCClean") << "CacheCClean"
        << "CREATE TABLE CacheCClean (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',name TEXT NOT NULL DEFAULT '',subname TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',canextern INTEGER NOT NULL DEFAULT 0,childname TEXT NOT NULL DEFAULT '',risk INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 0,size INTEGER NOT NULL DEFAULT 0,source TEXT NOT NULL DEFAULT '')";
    QTest::newRow("CacheWeChatClean") << "CacheWeChatClean"
        << "CREATE TABLE CacheWeChatClean (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',file TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 0)";
    QTest::newRow("CacheFileMove") << "CacheFileMove"
        << "CREATE TABLE CacheFileMove (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',file TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,time TEXT NOT NULL DEFAULT '',ischeck INTEGER NOT NULL DEFAULT 0)";
    QTest::newRow("CacheDirMove") << "CacheDirMove"
        << "CREATE TABLE CacheDirMove (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',key TEXT NOT NULL DEFAULT '',path TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 1)";
    QTest::newRow("CacheSoftwareMove") << "CacheSoftwareMove"
        << "CREATE TABLE CacheSoftwareMove (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL DEFAULT '',path TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,icon TEXT NOT NULL DEFAULT '',ischeck INTEGER NOT NULL DEFAULT 1,registryRootPath TEXT NOT NULL DEFAULT '',registrySubKey TEXT NOT NULL DEFAULT '',isWindowsInstaller INTEGER NOT NULL DEFAULT 0)";
    QTest::newRow("CacheReFile") << "CacheReFile"
        << "CREATE TABLE CacheReFile (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',md5 TEXT NOT NULL DEFAULT '',file TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '',size INTEGER NOT NULL DEFAULT 0,ischeck INTEGER NOT NULL DEFAULT 1)";
    QTest::newRow("CacheStartup") << "CacheStartup"
        << "CREATE TABLE CacheStartup (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',name TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',second INTEGER NOT NULL DEFAULT 0,path TEXT NOT NULL DEFAULT '',enabled INTEGER NOT NULL DEFAULT 0)";
    QTest::newRow("CacheOptimize") << "CacheOptimize"
        << "CREATE TABLE CacheOptimize (id INTEGER PRIMARY KEY AUTOINCREMENT,itemid TEXT NOT NULL DEFAULT '',name TEXT NOT NULL DEFAULT '',desc TEXT NOT NULL DEFAULT '',iconText TEXT NOT NULL DEFAULT '',iconColor TEXT NOT NULL DEFAULT '',bcheck INTEGER NOT NULL DEFAULT 0)";
    QTest::newRow("CacheInstalledApps") << "CacheInstalledApps"
        << "CREATE TABLE CacheInstalledApps (id INTEGER PRIMARY KEY AUTOINCREMENT,type TEXT NOT NULL DEFAULT '',name TEXT NOT NULL DEFAULT '',path TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '',size TEXT NOT NULL DEFAULT '',icon TEXT NOT NULL DEFAULT '',uninstallString TEXT NOT NULL DEFAULT '',productCode TEXT NOT NULL DEFAULT '',packagePath TEXT NOT NULL DEFAULT '',isInstallerPackage INTEGER NOT NULL DEFAULT 0)";
    // install, session and tips are not created by ensureCacheSchema; the test body creates them
    // through saveInstallId, saveSessionId and saveTips.
    QTest::newRow("install") << "install"
        << "CREATE TABLE install (installid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '')";
    QTest::newRow("session") << "session"
        << "CREATE TABLE session (sessionid TEXT NOT NULL DEFAULT '',time TEXT NOT NULL DEFAULT '')";
    QTest::newRow("tips") << "tips"
        << "CREATE TABLE tips (id INTEGER PRIMARY KEY AUTOINCREMENT,strtitle TEXT NOT NULL DEFAULT '',strdesc TEXT NOT NULL DEFAULT '',nid INTEGER NOT NULL DEFAULT 0,ntipInterval INTEGER NOT NULL DEFAULT 60)";
    // The three move-history tables have NOT NULL columns without defaults and a nullable restore
    // time; they come from the ensure...HisTable calls, not from the cache schema.
    QTest::newRow("FileMoveHis") << "FileMoveHis"
        << "CREATE TABLE FileMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,file_name TEXT NOT NULL,move_date TEXT NOT NULL,source_dir TEXT NOT NULL,target_dir TEXT NOT NULL,source_path TEXT NOT NULL,target_path TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_date TEXT)";
    QTest::newRow("DirMoveHis") << "DirMoveHis"
        << "CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)";
    QTest::newRow("SoftwareMoveHis") << "SoftwareMoveHis"
        << "CREATE TABLE SoftwareMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,move_date TEXT NOT NULL,source_path TEXT NOT NULL,target_path TEXT NOT NULL,icon_path TEXT NOT NULL DEFAULT '',size_bytes INTEGER NOT NULL DEFAULT 0,registry_root_path TEXT NOT NULL DEFAULT '',registry_sub_key TEXT NOT NULL DEFAULT '',is_windows_installer INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_date TEXT)";
}

// Every row creates every table, so each row only looks at its own: the cache schema first, then
// the identifier and tips tables through the data manager, then the history tables.
void TestCleanDb::schemaTextIsExact()
{
    QFETCH(QString, table);
    QFETCH(QString, sql);
    CDataManager* dm = CDataManager::instance();
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    QVERIFY(ensureCacheSchema(db));
    QVERIFY(dm->saveInstallId(QStringLiteral("ins_1")));
    QVERIFY(dm->saveSessionId(QStringLiteral("s")));
    // For the tips row to pass, saveTips with an empty list and an interval of 60 must still
    // create the table.
    QVERIFY(dm->saveTips({}, 60));
    QVERIFY(ensureFileMoveHisTable());
    QVERIFY(ensureDirMoveHisTable());
    QVERIFY(ensureSoftwareMoveHisTable());

    Inspect in;
    QCOMPARE(in.schema(table), sql);
    // With the schema in place the file must carry user_version 3;
    // otherVersionRebuildsOnlyCacheTables expects the same number after its rebuild.
    QCOMPARE(in.value(QStringLiteral("PRAGMA user_version")).toInt(), 3);
}

void TestCleanDb::otherVersionRebuildsOnlyCacheTables_data()
{
    // 0 is what SQLite reports for a file that never set user_version; 2 and 4 lie on either side
    // of 3, so both older and newer files must be rebuilt.
    QTest::addColumn<int>("version");
    QTest::newRow("fresh file") << 0;
    QTest::newRow("older") << 2;
    QTest::newRow("newer") << 4;
}

void TestCleanDb::otherVersionRebuildsOnlyCacheTables()
{
    QFETCH(int, version);
    {
        Inspect in;
        // The cache tables get a column layout that matches no expected statement, plus a row
        // each, so a rebuild shows as a new schema and zero rows.
        QVERIFY(in.exec(QStringLiteral("CREATE TABLE CacheCClean (x TEXT)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO CacheCClean VALUES ('old')")));
        QVERIFY(in.exec(QStringLiteral("CREATE TABLE ScanCacheSummary (type TEXT, time TEXT)")));
        // The old summary table lacks the size and count columns but holds a timed row for the
        // cclean display name.
        QVERIFY(in.exec(QStringLiteral("INSERT INTO ScanCacheSummary VALUES ('C盘瘦身', '2024-01-01T00:00:00')")));
        // The non-cache tables get the same one-column layout and a marker row; the rebuild must
        // leave both the layout and the row as they are.
        for (const QString& t : {QStringLiteral("tips"), QStringLiteral("install"), QStringLiteral("session"),
                                 QStringLiteral("FileMoveHis"), QStringLiteral("DirMoveHis"),
                                 QStringLiteral("SoftwareMoveHis")}) {
            QVERIFY(in.exec(QStringLiteral("CREATE TABLE %1 (v TEXT)").arg(t)));
            QVERIFY(in.exec(QStringLiteral("INSERT INTO %1 VALUES ('kept')").arg(t)));
        }
        QVERIFY(in.exec(QStringLiteral("PRAGMA user_version=%1").arg(version)));
    }

    qint64 total = 0, checked = 0;
    int rows = 0;
    QDateTime time;
    // This read is the only store call before the checks, so it triggers the rebuild. It must
    // report no summary, because the rebuilt ScanCacheSummary is empty.
    QVERIFY(!readScanCacheSummary(QStringLiteral("cclean"), &total, &checked, &rows, &time));

    Inspect in;
    QCOMPARE(in.value(QStringLiteral("PRAGMA user_version")).toInt(), 3);
    // The table list and the expected statements come from the store itself, so this loop follows
    // whatever set of tables it declares versioned.
    for (const QString& t : versionedCacheTables()) {
        QCOMPARE(in.schema(t), cacheTableCreateStatement(t));
        QCOMPARE(in.count(t), 0);
    }
    // SELECT v works only while the one-column layout survives, so each 'kept' value shows that
    // the table was neither dropped nor recreated.
    for (const QString& t : {QStringLiteral("tips"), QStringLiteral("install"), QStringLiteral("session"),
                             QStringLiteral("FileMoveHis"), QStringLiteral("DirMoveHis"),
                             QStringLiteral("SoftwareMoveHis")})
        QCOMPARE(in.value(QStringLiteral("SELECT v FROM %1").arg(t)).toString(), QStringLiteral("kept"));
}

void TestCleanDb::failedRebuildLeavesTheFileAsItWas()
{
    // An older file where a view stands in a cache table's place: dropping it
    // as a table fails half-way through the rebuild.
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("CREATE TABLE ScanCacheSummary (type TEXT, time TEXT)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO ScanCacheSummary VALUES ('目录迁移', '2024-01-01T00:00:00')")));
        QVERIFY(in.exec(QStringLiteral("CREATE TABLE CacheDirMove (x TEXT)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO CacheDirMove VALUES ('old')")));
        // The view reads from CacheDirMove; its 'old' row and the summary row are what the checks
        // below look for after the failed attempts.
        QVERIFY(in.exec(QStringLiteral("CREATE VIEW CacheOptimize AS SELECT x FROM CacheDirMove")));
        QVERIFY(in.exec(QStringLiteral("PRAGMA user_version=2")));
    }
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    // A second attempt on the same connection must fail the same way, showing that the first left
    // no half-done state that changes the outcome.
    for (int attempt = 0; attempt < 2; ++attempt)
        QVERIFY(!ensureCacheSchema(db));

    Inspect in;
    // Nothing of the rebuild stays: the tables dropped before the failure
    // are back with their rows, and the version is unchanged.
    QCOMPARE(in.value(QStringLiteral("PRAGMA user_version")).toInt(), 2);
    // The old one-column CacheDirMove and its row are back, and so is the summary row with its
    // display name.
    QCOMPARE(in.value(QStringLiteral("SELECT x FROM CacheDirMove")).toString(), QStringLiteral("old"));
    QCOMPARE(in.value(QStringLiteral("SELECT type FROM ScanCacheSummary")).toString(), QStringLiteral("目录迁移"));
    QCOMPARE(in.value(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'CacheOptimize'")).toString(),
             QStringLiteral("view"));
    // And the connection holds no transaction: another one writes at once
    // (it waits for no lock), and this one can start its own.
    QVERIFY(in.exec(QStringLiteral("CREATE TABLE other (v TEXT)")));
    QVERIFY(in.exec(QStringLiteral("INSERT INTO other VALUES ('written')")));
    // Starting a write transaction on db shows the rebuild left none open there; the rollback ends
    // it without writing anything.
    QVERIFY(beginWriteTransaction(db));
    QVERIFY(db.rollback());

    // With the view gone the next operation rebuilds.
    QVERIFY(in.exec(QStringLiteral("DROP VIEW CacheOptimize")));
    // Once the view is gone the rebuild completes: version 3 and an empty CacheDirMove, its 'old'
    // row gone with the old table.
    QVERIFY(ensureCacheSchema(db));
    QCOMPARE(in.value(QStringLiteral("PRAGMA user_version")).toInt(), 3);
    QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
}

void TestCleanDb::moduleKeys_data()
{
    // Nine keys map to a display name and a cache table. An unknown key maps to itself as display
    // name and to an empty table, and matching is case-sensitive, as the 'CClean' row shows.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("table");
    QTest::newRow("cclean") << "cclean" << "C盘瘦身" << "CacheCClean";
    QTest::newRow("wechat_clean") << "wechat_clean" << "微信专清" << "CacheWeChatClean";
    QTest::newRow("file_move") << "file_move" << "大文件搬家" << "CacheFileMove";
    QTest::newRow("dir_move") << "dir_move" << "目录迁移" << "CacheDirMove";
    QTest::newRow("software_move") << "software_move" << "软件搬家" << "CacheSoftwareMove";
    QTest::newRow("refile") << "refile" << "重复文件" << "CacheReFile";
    QTest::newRow("startup") << "startup" << "电脑加速" << "CacheStartup";
    QTest::newRow("optimize") << "optimize" << "电脑优化" << "CacheOptimize";
    QTest::newRow("installed_apps") << "installed_apps" << "卸载应用" << "CacheInstalledApps";
    QTest::newRow("unknown") << "lifecycle" << "lifecycle" << "";
    QTest::newRow("case differs") << "CClean" << "CClean" << "";
}

void TestCleanDb::moduleKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, display);
    QFETCH(QString, table);
    // The display name is the key unchanged when no mapping exists.
    QCOMPARE(moduleDisplayName(key), display);
    QCOMPARE(moduleCacheTable(key), table);
    if (table.isEmpty()) {
        // A key without a table never touches the file.
        clearCacheTable(key);
        // Nothing earlier in the case created the file, so its absence shows clearCacheTable
        // returned without opening the database.
        QVERIFY(!QFileInfo::exists(cleanDbPath()));
    }
}

// Two writes for one key leave one row. The type column is the primary key and holds the display
// name, not the key, and the second write replaces every figure and the time.
void TestCleanDb::summaryRows()
{
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    QVERIFY(ensureCacheSchema(db));
    const QDateTime t1 = secondsAgo(100);
    const QDateTime t2 = secondsAgo(50);
    QVERIFY(writeScanCacheSummary(db, QStringLiteral("startup"), 1, 2, 3, t1));
    QVERIFY(writeScanCacheSummary(db, QStringLiteral("startup"), 10, 20, 30, t2));

    Inspect in;
    QCOMPARE(in.rows(QStringLiteral("SELECT type, totalsize, checksize, rowcount, time FROM ScanCacheSummary")),
             (QList<QVariantList>{{QStringLiteral("电脑加速"), 10, 20, 30, t2.toString(Qt::ISODate)}}));
    // The expected ISO text must carry no '+' offset, so the row comparison above is against plain
    // date-time text.
    QVERIFY(!t2.toString(Qt::ISODate).contains(QLatin1Char('+')));

    qint64 total = 0, checked = 0;
    QDateTime time;
    // A null last argument is accepted for the row-count output.
    QVERIFY(selectScanCacheSummary(db, QStringLiteral("startup"), &total, &checked, &time, nullptr));
    QCOMPARE(total, qint64(10));
    QCOMPARE(checked, qint64(20));
    QCOMPARE(time, t2);

    // An empty time counts as no row, although the sizes were read.
    QVERIFY(in.exec(QStringLiteral("UPDATE ScanCacheSummary SET time = '', totalsize = 7")));
    total = 0;
    int rows = 0;
    // The read still fills the outputs before rejecting the row for its empty time: total is 7
    // from the update and rows is 30 from the second write.
    QVERIFY(!readScanCacheSummary(QStringLiteral("startup"), &total, &checked, &rows, &time));
    QCOMPARE(total, qint64(7));
    QCOMPARE(rows, 30);

    // After the delete the select fails, with null again accepted for the checked and row-count
    // outputs.
    QVERIFY(deleteScanCacheSummary(db, QStringLiteral("startup")));
    QCOMPARE(in.count(QStringLiteral("ScanCacheSummary")), 0);
    QVERIFY(!selectScanCacheSummary(db, QStringLiteral("startup"), &total, nullptr, &time, nullptr));
}

void TestCleanDb::connectionsArePerThreadAndGoWithTheirThread()
{
    // The name is stable within one thread: two calls on the test thread give the same string.
    const QString mine = threadConnectionName();
    QCOMPARE(threadConnectionName(), mine);

    // Fifty short-lived threads one after the other: every one gets a name of
    // its own, its database work succeeds, and its connection goes with it.
    QSet<QString> names;
    names.insert(mine);
    int succeeded = 0;
    for (int i = 0; i < 50; ++i) {
        QString name;
        bool ok = false;
        // join() returns once the thread has fully ended, its thread-local
        // objects included.
        std::thread t([&] {
            name = threadConnectionName();
            QSqlDatabase db;
            ok = openThreadCleanDb(&db) && ensureCacheSchema(db)
                && writeScanCacheSummary(db, QStringLiteral("refile"), i, i, i, QDateTime::currentDateTime());
        });
        t.join();
        // Names are never reused, even though each thread has ended before the next one starts.
        QVERIFY(!names.contains(name));
        names.insert(name);
        // The thread's connection is already gone from QSqlDatabase's registry when join returns;
        // the name is printed if it is still there.
        QVERIFY2(!QSqlDatabase::contains(name), qPrintable(name));
        succeeded += ok ? 1 : 0;
    }
    // Every one of the 50 threads managed its open, its schema step and its write.
    QCOMPARE(succeeded, 50);
    // Removing the other threads' connections leaves the test thread's own connection registered.
    QVERIFY(QSqlDatabase::contains(mine));
    Inspect in;
    // Every thread writes the 'refile' summary and the last one, i = 49, wins: one row with
    // rowcount 49.
    QCOMPARE(in.value(QStringLiteral("SELECT rowcount FROM ScanCacheSummary")).toInt(), 49);
}

void TestCleanDb::corruptFileGivesFailuresNotCrashes()
{
    QFile f(cleanDbPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 8192 bytes of a fixed pattern replace the file, so the same bytes can be compared at the
    // end.
    QByteArray garbage(8192, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) & 0xff);
    f.write(garbage);
    f.close();

    QSqlDatabase db;
    // Opening may succeed or fail on such a file; only when it succeeds must the schema step
    // report failure.
    if (openThreadCleanDb(&db))
        QVERIFY(!ensureCacheSchema(db));
    qint64 total = 0, checked = 0;
    int rows = 0;
    QDateTime time;
    QVERIFY(!readScanCacheSummary(QStringLiteral("dir_move"), &total, &checked, &rows, &time));
    // Each store call reports failure instead of crashing; clearCacheDirMoveTable returns nothing
    // and only has to return.
    QVERIFY(!writeCacheDirMoveTable({DirMoveEntry{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/x"), 1}},
                                    QDateTime::currentDateTime()));
    QList<DirMoveEntry> entries;
    QVERIFY(!readCacheDirMoveTable(&entries, &time));
    clearCacheDirMoveTable();

    CDataManager* dm = CDataManager::instance();
    // Through the data manager as well: loads fail, lists stay empty, and the install id can be
    // neither read nor saved.
    QVERIFY(!dm->loadDirMoveCache());
    QVERIFY(dm->dirMoveItems().isEmpty());
    QVERIFY(dm->installId().isEmpty());
    QVERIFY(!dm->saveInstallId(QStringLiteral("ins_2")));
    QVERIFY(dm->fileMoveRecords(30).isEmpty());
    QVERIFY(dm->dirMoveRecords().isEmpty());
    QString error;
    // The restore fails and sets exactly the error text compared below; a null last argument is
    // accepted.
    QVERIFY(!dm->restoreFileMoveRecord(1, &error, nullptr));
    QCOMPARE(error, QStringLiteral("初始化搬家记录表失败。"));
    // Flushing lets any queued background writes run, so the byte comparison below covers them
    // too.
    dm->flushBackgroundWrites();
    // The file is left as it was found.
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), garbage);
}

void TestCleanDb::journalStaysRollback()
{
    // A write through the store creates the file in its usual state first.
    QVERIFY(writeCacheDirMoveTable({DirMoveEntry{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/m"), 5}},
                                   QDateTime::currentDateTime()));
    {
        Inspect in;
        // The store leaves rollback journaling in place, which SQLite reports as 'delete'.
        QCOMPARE(in.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
        // Another tool left the file in WAL mode.
        QCOMPARE(in.value(QStringLiteral("PRAGMA journal_mode=WAL")).toString(), QStringLiteral("wal"));
    }
    // A thread that opens the file afresh puts it back.
    bool ok = false;
    {
        // JoinedThread runs the lambda on a new thread. The read must still find the one entry
        // written above, and the thread must end within 30 seconds.
        ktest::JoinedThread t([&] {
            QDateTime time;
            QList<DirMoveEntry> entries;
            ok = readCacheDirMoveTable(&entries, &time) && entries.size() == 1;
        });
        QVERIFY(t.wait(30000));
    }
    QVERIFY(ok);
    Inspect in;
    // After that read the mode is delete again, and no -wal file remains beside clean.db.
    QCOMPARE(in.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("delete"));
    QVERIFY(!QFileInfo::exists(cleanDbPath() + QStringLiteral("-wal")));
}

QTEST_MAIN(TestCleanDb)
#include "tst_cleandb.moc"
