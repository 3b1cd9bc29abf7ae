/*
 * Exercises CDataManager, the single object that holds each feature's latest scan result in memory
 * and stores it in clean.db through a background write queue. The tests cover the twelve-hour
 * freshness rule, loads that answer from the held result or read the stored summary and rows, and
 * the mark the manager keeps once it knows nothing is stored. They also cover the order of queued
 * sets and clears, asynchronous loads whose callbacks are bound to a context object, summaries
 * built from memory or read once from the file, and queued writes that still land beside the
 * program when it quits or ends. flushBackgroundWrites is called before every look at the file,
 * and forgetHeldResults before loads that must reach the file. main also serves as the entry of
 * the child process used by the last test.
 */
#include "storetest.h"

#include "store/cachetables.h"

#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

using namespace storetest;

namespace {

// Builds count directory entries with keys k0, k1 and so on, titles t0…, paths /c/f0… and the same
// size each; for example, folders(7, 3) gives three 7-byte entries, 21 bytes in all.
QList<DirMoveEntry> folders(qint64 size, int count = 1)
{
    QList<DirMoveEntry> out;
    for (int i = 0; i < count; ++i)
        out << DirMoveEntry{QStringLiteral("k%1").arg(i), QStringLiteral("t%1").arg(i),
                            QStringLiteral("/c/f%1").arg(i), size};
    return out;
}

// A minimal enabled current_user item, passed as the first list of setStartupItems, which
// currentUserStartupItems reads back.
StartupItem startupItem()
{
    StartupItem s;
    s.name = QStringLiteral("s");
    s.type = QStringLiteral("current_user");
    s.enabled = true;
    return s;
}

// Starts an asynchronous load with start(done) and waits for its answer;
// false also when none came.
bool loadedAsync(const std::function<void(CDataManager::CacheLoadDone)>& start)
{
    // The callback sets both flags; done tells a false answer apart from no answer at all within
    // the wait.
    bool done = false;
    bool loaded = false;
    start([&](bool ok) {
        done = true;
        loaded = ok;
    });
    // qWaitFor keeps the event loop turning, so a callback delivered through it can run on this
    // thread; on a timeout it returns false, and so does this function.
    return QTest::qWaitFor([&] { return done; }, 30000) && loaded;
}

// Counts summary rows by display name, the value the type column holds, not by module key.
int summaryRows(const QString& display)
{
    Inspect in;
    return in.value(QStringLiteral("SELECT COUNT(*) FROM ScanCacheSummary WHERE type = '%1'").arg(display)).toInt();
}

} // namespace

class TestDataManager : public QObject {
    Q_OBJECT
private slots:
    // Each case and each data row gets a new machine and so a new, empty file.
    void init() { m_machine = freshMachine(); }
    void cleanup() { m_machine.reset(); }

    void oneInstance();
    void freshness_data();
    void freshness();
    void loadFollowsTheStoredSummary_data();
    void loadFollowsTheStoredSummary();
    void heldFreshResultAnswersWithoutDatabase();
    void setWithoutPersistStoresNothing();
    void nothingStoredPollLeavesDatabaseAlone();
    void clearAfterSetIsNeverUndone();
    void fiftyPersistedSetsLand();
    void clearAllCachesKeepsHistoriesAndIdentifiers();
    void installedAppsSaveAndClear();
    void startupSnapshotNeedsATime();
    void persistedWriteEndsTheNothingStoredMark();
    void asyncLoadReadsOffTheCallingThread();
    void asyncLoadOfEveryFeature_data();
    void asyncLoadOfEveryFeature();
    void asyncLoadYieldsToChangesMeanwhile_data();
    void asyncLoadYieldsToChangesMeanwhile();
    void asyncLoadClearsAStaleStore();
    void summaryFromTheHeldResult();
    void summaryFromTheStoredRowReadOnce();
    void queuedWritesLandBesideTheProgram_data();
    void queuedWritesLandBesideTheProgram();

private:
    // Owns the machine of the current case; init replaces it and cleanup drops it.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestDataManager::oneInstance()
{
    // instance() never returns null and gives the same pointer on every call.
    QVERIFY(CDataManager::instance());
    QCOMPARE(CDataManager::instance(), CDataManager::instance());
}

void TestDataManager::freshness_data()
{
    // The limit is 43200 seconds, twelve hours: 43199 s old is fresh and 43200 s is not. A time in
    // the future, even a year ahead, counts as fresh, and an invalid QDateTime never does.
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just now") << qint64(0) << true << true;
    QTest::newRow("43199 s") << qint64(43199) << true << true;
    QTest::newRow("43200 s") << qint64(43200) << true << false;
    QTest::newRow("13 hours") << qint64(13 * 3600) << true << false;
    QTest::newRow("a day ahead") << qint64(-86400) << true << true;
    QTest::newRow("a year ahead") << qint64(-365LL * 86400) << true << true;
    QTest::newRow("null") << qint64(0) << false << false;
}

void TestDataManager::freshness()
{
    QFETCH(qint64, age);
    QFETCH(bool, valid);
    QFETCH(bool, fresh);
    // A fixed now keeps the rows independent of the clock; a negative age puts t after now.
    const QDateTime now(QDate(2024, 5, 1), QTime(8, 30, 0));
    const QDateTime t = valid ? now.addSecs(-age) : QDateTime();
    QCOMPARE(CDataManager::isCacheFresh(t, now), fresh);
}

void TestDataManager::loadFollowsTheStoredSummary_data()
{
    // Each row stores three 7-byte folders, or none, with the given age, and may then drop the
    // summary row; loads says whether loadDirMoveCache must accept the result.
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<bool>("dropSummary");
    QTest::addColumn<bool>("loads");
    QTest::newRow("fresh") << qint64(60) << false << false << true;
    // 43000 s is just under the 43200 s limit; 13 hours is past it.
    QTest::newRow("almost twelve hours") << qint64(43000) << false << false << true;
    QTest::newRow("thirteen hours") << qint64(13 * 3600) << false << false << false;
    QTest::newRow("no rows") << qint64(60) << true << false << false;
    QTest::newRow("rows without summary") << qint64(60) << false << true << false;
}

void TestDataManager::loadFollowsTheStoredSummary()
{
    QFETCH(qint64, age);
    QFETCH(bool, emptyList);
    QFETCH(bool, dropSummary);
    QFETCH(bool, loads);
    const QDateTime stored = secondsAgo(age);
    // The write stores the rows and a summary row with the given time, which is why dropSummary
    // can then delete the summary alone.
    QVERIFY(writeCacheDirMoveTable(emptyList ? QList<DirMoveEntry>() : folders(7, 3), stored));
    if (dropSummary) {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DELETE FROM ScanCacheSummary")));
    }
    CDataManager* dm = CDataManager::instance();
    // The load needs a summary row, at least one stored row and a time under twelve hours old.
    QCOMPARE(dm->loadDirMoveCache(), loads);
    // A failed load clears the store through the queue, so the checks below wait for the queue
    // first.
    dm->flushBackgroundWrites();
    Inspect in;
    if (loads) {
        QCOMPARE(dm->dirMoveItems().size(), 3);
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 3);
        // Held now: the next load answers from memory.
        QVERIFY(dm->loadDirMoveCache());
    } else {
        // A stale or unusable store is cleared, and nothing is held.
        QVERIFY(dm->dirMoveItems().isEmpty());
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
        QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
    }
}

void TestDataManager::heldFreshResultAnswersWithoutDatabase()
{
    CDataManager* dm = CDataManager::instance();
    dm->setReFileCache({}, false);   // an empty result counts as well
    // From here on the file is unreadable; a load that looked would fail.
    QVERIFY(breakCleanDb());
    // The load succeeds from memory alone: the held empty result is fresh, so the broken file is
    // never read.
    QVERIFY(dm->loadReFileCache());
    QVERIFY(dm->reFileGroups().isEmpty());
}

void TestDataManager::setWithoutPersistStoresNothing()
{
    CDataManager* dm = CDataManager::instance();
    // With persist false the result stays in memory only: the load answers from it, but no summary
    // row is written.
    dm->setDirMoveCache(folders(5), false);
    QVERIFY(dm->loadDirMoveCache());
    dm->flushBackgroundWrites();
    QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
    // With memory dropped the load has to look at the file, where nothing is stored.
    dm->forgetHeldResults();
    QVERIFY(!dm->loadDirMoveCache());
}

void TestDataManager::nothingStoredPollLeavesDatabaseAlone()
{
    CDataManager* dm = CDataManager::instance();
    QVERIFY(!dm->loadSoftwareMoveCache());   // finds nothing and remembers it
    dm->flushBackgroundWrites();

    // Rows appear behind the manager's back; the polls neither read nor clear
    // them while the manager knows it stored nothing.
    SoftwareMoveItem item;
    item.name = QStringLiteral("Tool");
    item.size = 9;
    QVERIFY(writeCacheSoftwareMoveTable({item}, QDateTime::currentDateTime()));
    // Twenty polls in a row all answer false without reading the rows, and the flush then shows
    // none of them cleared the stored row or its summary.
    for (int i = 0; i < 20; ++i)
        QVERIFY(!dm->loadSoftwareMoveCache());
    dm->flushBackgroundWrites();
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("CacheSoftwareMove")), 1);
    QCOMPARE(summaryRows(QStringLiteral("软件搬家")), 1);

    // A clear marks it as well; a persisted set ends the mark.
    dm->clearSoftwareMoveCache();
    // A cleared cache is known to be empty, so the load answers false without looking.
    QVERIFY(!dm->loadSoftwareMoveCache());
    // A persisted set of two items ends the mark; after the flush and forgetHeldResults the load
    // reads both back from the file.
    dm->setSoftwareMoveCache({item, item}, true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadSoftwareMoveCache());
    QCOMPARE(dm->softwareMoveItems().size(), 2);
}

void TestDataManager::clearAfterSetIsNeverUndone()
{
    CDataManager* dm = CDataManager::instance();
    // A large write queued right before a clear.
    dm->setDirMoveCache(folders(1, 20000), true);
    // The clear is queued after the 20000-row set and must win, both in memory and in the file.
    dm->clearDirMoveCache();
    QVERIFY(!dm->loadDirMoveCache());
    dm->flushBackgroundWrites();
    {
        Inspect in;
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
        QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
    }
    // Dropping memory shows that the file, not only the held state, is empty.
    dm->forgetHeldResults();
    QVERIFY(!dm->loadDirMoveCache());

    // An older result never lands after a newer one.
    QList<FileMoveGroup> before{FileMoveGroup()};
    before[0].category = QStringLiteral("下载目录");
    // The first set has 5000 files and the second has one, so the file count after reloading shows
    // which write landed last: 1 means the newer set.
    for (int i = 0; i < 5000; ++i) {
        FileItem f;
        f.path = QStringLiteral("/c/d/%1.bin").arg(i);
        f.size = 1;
        before[0].files << f;
    }
    QList<FileMoveGroup> after{FileMoveGroup()};
    after[0].category = QStringLiteral("下载目录");
    after[0].files << before[0].files.first();
    dm->setFileMoveCache(before, true);
    dm->setFileMoveCache(after, true);
    // A clear of another feature is queued after both sets and must not touch the file-move rows.
    dm->clearWeChatCleanCache();
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadFileMoveCache());
    QCOMPARE(dm->fileMoveGroups()[0].files.size(), 1);
}

void TestDataManager::fiftyPersistedSetsLand()
{
    CDataManager* dm = CDataManager::instance();
    // Fifty persisted sets spread over five features, with i % 5 picking the feature; lastOf keeps
    // the last i per feature.
    QList<int> lastOf{-1, -1, -1, -1, -1};
    for (int i = 0; i < 50; ++i) {
        switch (i % 5) {
        case 0: dm->setDirMoveCache(folders(i, 1 + i % 3), true); break;
        case 1: {
            SoftwareMoveItem s;
            s.name = QStringLiteral("p%1").arg(i);
            s.size = i;
            dm->setSoftwareMoveCache({s}, true);
            break;
        }
        // setOptimizeCache takes no persist flag here, yet its reload below shows the set is
        // stored as well.
        case 2: dm->setOptimizeCache({{QStringLiteral("k%1").arg(i), true}}); break;
        case 3: {
            ReFileGroup g;
            g.hash = QStringLiteral("h%1").arg(i);
            ReFileEntry e;
            e.absoluteFilePath = QStringLiteral("/f%1").arg(i);
            e.size = i;
            g.files << e << e;
            g.reclaimableBytes = i;
            dm->setReFileCache({g}, true);
            break;
        }
        case 4: {
            StartupItem s;
            s.name = QStringLiteral("s%1").arg(i);
            dm->setStartupItems({s}, {}, {}, true);
            break;
        }
        }
        lastOf[i % 5] = i;
    }
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadDirMoveCache());
    // For dir_move the last i is 45, so the reload holds 1 + 45 % 3 = 1 entry of size 45.
    QCOMPARE(dm->dirMoveItems().size(), 1 + lastOf[0] % 3);
    QCOMPARE(dm->dirMoveItems()[0].size, qint64(lastOf[0]));
    QVERIFY(dm->loadSoftwareMoveCache());
    QCOMPARE(dm->softwareMoveItems()[0].name, QStringLiteral("p%1").arg(lastOf[1]));
    QVERIFY(dm->loadOptimizeCache());
    // Each feature holds only its latest set: software p46, optimize key k47, refile hash h48,
    // startup name s49.
    QCOMPARE(dm->optimizeItems().keys(), QStringList{QStringLiteral("k%1").arg(lastOf[2])});
    QVERIFY(dm->loadReFileCache());
    QCOMPARE(dm->reFileGroups()[0].hash, QStringLiteral("h%1").arg(lastOf[3]));
    QVERIFY(dm->loadStartupCache());
    QCOMPARE(dm->currentUserStartupItems()[0].name, QStringLiteral("s%1").arg(lastOf[4]));
}

void TestDataManager::clearAllCachesKeepsHistoriesAndIdentifiers()
{
    CDataManager* dm = CDataManager::instance();
    CCleanItem item;
    item.name = QStringLiteral("x");
    CCleanScanResult junk;
    junk.systemItems << item;
    WeChatCategory c;
    c.key = QStringLiteral("cache_files");
    c.label = QStringLiteral("缓存文件");
    c.files << WeChatFileEntry{QStringLiteral("a"), QStringLiteral("/a"), 1, true};
    WeChatCleanScanResult we;
    we.categories << c;
    FileMoveGroup g;
    g.category = QStringLiteral("压缩包");
    g.files << FileItem{QStringLiteral("a.zip"), QStringLiteral("/a.zip"), 6, {}, false};
    ReFileGroup r;
    r.hash = QStringLiteral("h");
    r.files << ReFileEntry{QStringLiteral("a"), QStringLiteral("/a"), 1, {}};
    InstalledApp app;
    app.name = QStringLiteral("App");

    dm->setCleanScanResult(junk, true);
    dm->setWeChatCleanResult(we, true);
    dm->setFileMoveCache({g}, true);
    dm->setDirMoveCache(folders(3), true);
    dm->setSoftwareMoveCache({SoftwareMoveItem{QStringLiteral("p"), {}, {}, 1, {}, {}, false, {}, false}}, true);
    dm->setReFileCache({r}, true);
    dm->setStartupItems({StartupItem{QStringLiteral("s"), {}, QStringLiteral("current_user"), 0, true, QStringLiteral("current_user")}}, {}, {}, true);
    dm->setOptimizeCache({{QStringLiteral("disable_uac"), true}});
    dm->saveInstalledAppsInBackground({app}, QDateTime::currentDateTime());
    QVERIFY(dm->saveInstallId(QStringLiteral("ins_1")));
    QVERIFY(dm->saveTips({TipItem{QStringLiteral("t"), QStringLiteral("d"), 3}}, 30));
    QVERIFY(dm->addDirMoveRecord(folders(3)[0], QStringLiteral("/c/f0"), QStringLiteral("/d/目录迁移文件夹/f0")));
    dm->flushBackgroundWrites();
    {
        Inspect in;
        // Nine feature sets give nine summary rows, one per module key; the install id, tips and
        // history record add none.
        QCOMPARE(in.count(QStringLiteral("ScanCacheSummary")), 9);
    }

    // clearAllCaches empties every held result at once, before any flush. After the flush the
    // summaries and all versioned cache tables are empty, while install, tips and DirMoveHis keep
    // their one row each.
    dm->clearAllCaches();
    QVERIFY(dm->cleanScanResult().systemItems.isEmpty());
    QVERIFY(dm->weChatCleanResult().categories.isEmpty());
    QVERIFY(dm->fileMoveGroups().isEmpty());
    QVERIFY(dm->dirMoveItems().isEmpty());
    QVERIFY(dm->softwareMoveItems().isEmpty());
    QVERIFY(dm->reFileGroups().isEmpty());
    QVERIFY(dm->currentUserStartupItems().isEmpty());
    QVERIFY(dm->optimizeItems().isEmpty());
    QVERIFY(dm->installedApps().isEmpty());
    dm->flushBackgroundWrites();
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("ScanCacheSummary")), 0);
    for (const QString& t : versionedCacheTables())
        QCOMPARE(in.count(t), 0);
    QCOMPARE(in.count(QStringLiteral("install")), 1);
    QCOMPARE(in.count(QStringLiteral("tips")), 1);
    QCOMPARE(in.count(QStringLiteral("DirMoveHis")), 1);
}

void TestDataManager::installedAppsSaveAndClear()
{
    CDataManager* dm = CDataManager::instance();
    InstalledApp app;
    app.name = QStringLiteral("App");
    app.sizeText = QStringLiteral("2KB");
    dm->saveInstalledAppsInBackground({app}, QDateTime::currentDateTime());
    dm->flushBackgroundWrites();
    QVERIFY(dm->loadInstalledAppsCache());
    QCOMPARE(dm->installedApps().size(), 1);

    // An empty list (a scan that ended early) clears what partial saves left.
    dm->saveInstalledAppsInBackground({}, QDateTime());
    dm->flushBackgroundWrites();
    // The empty save with an invalid time removes the summary row.
    QCOMPARE(summaryRows(QStringLiteral("卸载应用")), 0);
    // After an explicit clear the load answers false and holds nothing.
    dm->clearInstalledAppsCache();
    QVERIFY(!dm->loadInstalledAppsCache());
    QVERIFY(dm->installedApps().isEmpty());
}

void TestDataManager::startupSnapshotNeedsATime()
{
    CDataManager* dm = CDataManager::instance();
    dm->saveStartupSnapshot();
    dm->flushBackgroundWrites();
    // With nothing ever set there is no time to save: either the file does not exist or it has no
    // startup summary.
    QVERIFY(!QFileInfo::exists(cleanDbPath()) || summaryRows(QStringLiteral("电脑加速")) == 0);
    // A non-persisted set whose only item is in the third list is enough to give the snapshot
    // something to save; it then writes one summary row.
    dm->setStartupItems({}, {}, {StartupItem{QStringLiteral("x"), {}, QStringLiteral("invalid"), 0, false, QString()}}, false);
    dm->saveStartupSnapshot();
    dm->flushBackgroundWrites();
    QCOMPARE(summaryRows(QStringLiteral("电脑加速")), 1);
}

void TestDataManager::persistedWriteEndsTheNothingStoredMark()
{
    CDataManager* dm = CDataManager::instance();
    InstalledApp app;
    app.name = QStringLiteral("App");
    app.sizeText = QStringLiteral("3KB");
    dm->clearInstalledAppsCache();
    QVERIFY(!dm->loadInstalledAppsCache());   // nothing stored, and now known
    // cacheSummary follows the same mark and reports not fresh.
    QVERIFY(!dm->cacheSummary(QStringLiteral("installed_apps")).fresh);

    // Rows stored behind the manager's back stay unseen under the mark...
    QVERIFY(writeCacheInstalledAppsTable({app}, QDateTime::currentDateTime()));
    QVERIFY(!dm->loadInstalledAppsCache());
    QVERIFY(!dm->cacheSummary(QStringLiteral("installed_apps")).fresh);

    // ...a persisted write of the manager ends it, for the load, its
    // asynchronous form and the summary alike.
    dm->saveInstalledAppsInBackground({app, app}, QDateTime::currentDateTime());
    // The row count of 2 is reported even before the flush.
    QCOMPARE(dm->cacheSummary(QStringLiteral("installed_apps")).rowCount, 2);
    dm->flushBackgroundWrites();
    QVERIFY(dm->loadInstalledAppsCache());
    QCOMPARE(dm->installedApps().size(), 2);

    // A clear sets the mark again, and a persisted save ends it for the asynchronous load too.
    dm->clearInstalledAppsCache();
    dm->saveInstalledAppsInBackground({app}, QDateTime::currentDateTime());
    dm->flushBackgroundWrites();
    QVERIFY(loadedAsync([&](CDataManager::CacheLoadDone done) { dm->loadInstalledAppsCacheAsync(this, done); }));
    QCOMPARE(dm->installedApps().size(), 1);
}

void TestDataManager::asyncLoadReadsOffTheCallingThread()
{
    CDataManager* dm = CDataManager::instance();
    // Five folders are stored and then forgotten, so the next load must read the file.
    dm->setDirMoveCache(folders(4, 5), true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();

    // Another program holds the file: a read on this thread would wait here.
    Inspect holder;
    // An exclusive transaction on another connection blocks every reader of the file until the
    // COMMIT.
    QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    int calls = 0;
    bool loaded = true;
    QObject context;
    dm->loadDirMoveCacheAsync(&context, [&](bool ok) {
        ++calls;
        loaded = loaded && ok;
    });
    dm->loadDirMoveCacheAsync(&context, [&](bool ok) {   // joins the read under way
        ++calls;
        loaded = loaded && ok;
    });
    // No callback runs inside the calls or during 200 ms of a blocked read. The wait happens off
    // this thread while its event loop keeps turning.
    QCOMPARE(calls, 0);
    QTest::qWait(200);
    QCOMPARE(calls, 0);
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    // After the commit both callbacks run with true, and the five folders are held.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 30000);
    QVERIFY(loaded);
    QCOMPARE(dm->dirMoveItems().size(), 5);

    // Held and fresh now: answered from memory, yet never before returning.
    dm->loadDirMoveCacheAsync(&context, [&](bool ok) {
        ++calls;
        loaded = ok;
    });
    // The answer from memory still arrives later through the event loop, never from inside the
    // call.
    QCOMPARE(calls, 2);
    QTRY_COMPARE_WITH_TIMEOUT(calls, 3, 30000);
    QVERIFY(loaded);

    // A page that is gone hears nothing.
    bool heard = false;
    {
        QObject page;
        // page is destroyed right after the request, and a callback bound to a destroyed context
        // is dropped, so heard stays false.
        dm->loadDirMoveCacheAsync(&page, [&](bool) { heard = true; });
    }
    QTest::qWait(50);
    QVERIFY(!heard);
}

void TestDataManager::asyncLoadOfEveryFeature_data()
{
    // One row per module key the store knows, so a key without a branch in the test body fails at
    // QVERIFY(load).
    QTest::addColumn<QString>("key");
    for (const QString& key : moduleKeys())
        QTest::newRow(qPrintable(key)) << key;
}

void TestDataManager::asyncLoadOfEveryFeature()
{
    QFETCH(QString, key);
    CDataManager* dm = CDataManager::instance();
    using AsyncLoad = void (CDataManager::*)(QObject*, CDataManager::CacheLoadDone);
    // load points at the feature's asynchronous loader, and held counts what the manager holds for
    // that feature, so one body covers every feature.
    AsyncLoad load = nullptr;
    std::function<int()> held;
    if (key == QLatin1String("cclean")) {
        CCleanItem item;
        item.name = QStringLiteral("x");
        item.size = 5;
        CCleanScanResult r;
        r.systemItems << item;
        r.totalBytes = 5;
        dm->setCleanScanResult(r, true);
        load = &CDataManager::loadCleanScanResultAsync;
        held = [dm] { return dm->cleanScanResult().systemItems.size(); };
    } else if (key == QLatin1String("wechat_clean")) {
        WeChatCategory c;
        c.key = QStringLiteral("log_files");
        c.label = QStringLiteral("日志文件");
        c.files << WeChatFileEntry{QStringLiteral("a.log"), QStringLiteral("/a.log"), 5, true};
        WeChatCleanScanResult r;
        r.categories << c;
        dm->setWeChatCleanResult(r, true);
        load = &CDataManager::loadWeChatCleanCacheAsync;
        held = [dm] { return dm->weChatCleanResult().categories.size(); };
    } else if (key == QLatin1String("file_move")) {
        FileMoveGroup g;
        g.category = QStringLiteral("压缩包");
        g.files << FileItem{QStringLiteral("a.zip"), QStringLiteral("/a.zip"), 6, {}, true};
        dm->setFileMoveCache({g}, true);
        load = &CDataManager::loadFileMoveCacheAsync;
        held = [dm] {
            int files = 0;
            for (const FileMoveGroup& g : dm->fileMoveGroups())
                files += g.files.size();
            return files;
        };
    } else if (key == QLatin1String("dir_move")) {
        dm->setDirMoveCache(folders(3, 1), true);
        load = &CDataManager::loadDirMoveCacheAsync;
        held = [dm] { return dm->dirMoveItems().size(); };
    } else if (key == QLatin1String("software_move")) {
        dm->setSoftwareMoveCache({SoftwareMoveItem{QStringLiteral("p"), {}, {}, 1, {}, {}, false, {}, false}}, true);
        load = &CDataManager::loadSoftwareMoveCacheAsync;
        held = [dm] { return dm->softwareMoveItems().size(); };
    } else if (key == QLatin1String("refile")) {
        ReFileGroup g;
        g.hash = QStringLiteral("h");
        g.files << ReFileEntry{QStringLiteral("a"), QStringLiteral("/a"), 1, {}}
                << ReFileEntry{QStringLiteral("b"), QStringLiteral("/b"), 1, {}};
        dm->setReFileCache({g}, true);
        load = &CDataManager::loadReFileCacheAsync;
        held = [dm] { return dm->reFileGroups().size(); };
    } else if (key == QLatin1String("startup")) {
        dm->setStartupItems({startupItem()}, {}, {}, true);
        load = &CDataManager::loadStartupCacheAsync;
        held = [dm] { return dm->currentUserStartupItems().size(); };
    } else if (key == QLatin1String("optimize")) {
        dm->setOptimizeCache({{QStringLiteral("disable_uac"), true}});
        load = &CDataManager::loadOptimizeCacheAsync;
        held = [dm] { return dm->optimizeItems().size(); };
    } else if (key == QLatin1String("installed_apps")) {
        InstalledApp app;
        app.name = QStringLiteral("App");
        dm->saveInstalledAppsInBackground({app}, QDateTime::currentDateTime());
        load = &CDataManager::loadInstalledAppsCacheAsync;
        held = [dm] { return dm->installedApps().size(); };
    }
    QVERIFY(load);
    dm->flushBackgroundWrites();
    // After the flush the file holds the set while memory holds nothing, as held() returning 0
    // confirms.
    dm->forgetHeldResults();
    QCOMPARE(held(), 0);
    QVERIFY(loadedAsync([&](CDataManager::CacheLoadDone done) { (dm->*load)(this, done); }));
    // Each branch stores exactly one unit of its result (one item, group, category or file), so
    // the reload must give a count of 1 and a fresh summary.
    QCOMPARE(held(), 1);
    QVERIFY(dm->cacheSummary(key).fresh);
}

void TestDataManager::asyncLoadYieldsToChangesMeanwhile_data()
{
    QTest::addColumn<bool>("clear");
    QTest::newRow("a newer result is set") << false;
    QTest::newRow("the cache is cleared") << true;
}

void TestDataManager::asyncLoadYieldsToChangesMeanwhile()
{
    QFETCH(bool, clear);
    CDataManager* dm = CDataManager::instance();
    dm->setDirMoveCache(folders(1, 3), true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();

    // The read waits for the file while the page changes the result.
    bool done = false;
    // loaded starts at the opposite of the expected answer, so a callback that never set it fails
    // the check.
    bool loaded = !clear;
    {
        Inspect holder;
        QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        dm->loadDirMoveCacheAsync(this, [&](bool ok) {
            done = true;
            loaded = ok;
        });
        // The change happens while the holder still blocks the read, so it is newer than anything
        // the read returns.
        if (clear)
            dm->clearDirMoveCache();
        else
            dm->setDirMoveCache(folders(9, 1), false);
        QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    }
    // After a clear the load answers false and nothing is held or stored. After a newer set it
    // answers true, but the held result is the single 9-byte folder, not the three stored ones.
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    dm->flushBackgroundWrites();
    if (clear) {
        QVERIFY(!loaded);
        QVERIFY(dm->dirMoveItems().isEmpty());
        Inspect in;
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
    } else {
        QVERIFY(loaded);
        QCOMPARE(dm->dirMoveItems().size(), 1);
        QCOMPARE(dm->dirMoveItems()[0].size, qint64(9));
    }
}

void TestDataManager::asyncLoadClearsAStaleStore()
{
    CDataManager* dm = CDataManager::instance();
    // Thirteen hours old is past the twelve-hour limit.
    QVERIFY(writeCacheDirMoveTable(folders(2, 2), secondsAgo(13 * 3600)));
    bool answered = false;
    // answered turns true only on a false answer.
    dm->loadDirMoveCacheAsync(this, [&](bool ok) { answered = !ok; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
    // The stale rows and the summary are cleared through the queue.
    dm->flushBackgroundWrites();
    {
        Inspect in;
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
        QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
    }

    // Known to hold nothing now: answered without the file, which is broken.
    QVERIFY(breakCleanDb());
    answered = false;
    // This second load answers false without opening the broken file.
    dm->loadDirMoveCacheAsync(this, [&](bool ok) { answered = !ok; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
}

void TestDataManager::summaryFromTheHeldResult()
{
    CDataManager* dm = CDataManager::instance();
    dm->setDirMoveCache(folders(7, 3), false);   // never stored
    const StartupItem s = startupItem();
    // Startup counts every list: two items plus one gives a row count of 3.
    dm->setStartupItems({s, s}, {s}, {}, false);
    FileMoveGroup g;
    g.category = QStringLiteral("压缩包");
    g.files << FileItem{QStringLiteral("a"), QStringLiteral("/a"), 10, {}, true}
            << FileItem{QStringLiteral("b"), QStringLiteral("/b"), 5, {}, false};
    // totalSize is set by hand; the checked bytes come from the checked file only (10 of 15), and
    // the row count counts files.
    g.totalSize = 15;
    dm->setFileMoveCache({g}, false);
    // The file is unreadable: a summary that looked would find nothing.
    QVERIFY(breakCleanDb());

    // The summaries come from memory: three 7-byte folders give 21 bytes and 3 rows, with a fresh
    // time.
    const CacheSummary dirs = dm->cacheSummary(QStringLiteral("dir_move"));
    QVERIFY(dirs.fresh);
    QCOMPARE(dirs.totalBytes, qint64(21));
    QCOMPARE(dirs.rowCount, 3);
    QVERIFY(CDataManager::isCacheFresh(dirs.time));
    QCOMPARE(dm->cacheSummary(QStringLiteral("startup")).rowCount, 3);
    const CacheSummary files = dm->cacheSummary(QStringLiteral("file_move"));
    QCOMPARE(files.totalBytes, qint64(15));
    QCOMPARE(files.checkedBytes, qint64(10));
    QCOMPARE(files.rowCount, 2);
    // An unknown key gives a summary that is not fresh.
    QVERIFY(!dm->cacheSummary(QStringLiteral("nonsense")).fresh);

    // A clear makes the summary not fresh with no rows, still without touching the file.
    dm->clearDirMoveCache();
    const CacheSummary cleared = dm->cacheSummary(QStringLiteral("dir_move"));
    QVERIFY(!cleared.fresh);
    QCOMPARE(cleared.rowCount, 0);
}

void TestDataManager::summaryFromTheStoredRowReadOnce()
{
    CDataManager* dm = CDataManager::instance();
    ReFileGroup g;
    g.hash = QStringLiteral("h");
    for (int i = 0; i < 3; ++i)
        g.files << ReFileEntry{QStringLiteral("f"), QStringLiteral("/f%1").arg(i), 100, {}};
    // The reported total is reclaimableBytes, 200, not the 300 bytes of the three files.
    g.reclaimableBytes = 200;
    const QDateTime written = secondsAgo(60);
    QVERIFY(writeCacheReFileTable({g}, written));
    // A second feature gets a 13-hour-old row for the stale case below.
    QVERIFY(writeCacheDirMoveTable(folders(1, 2), secondsAgo(13 * 3600)));
    {
        // The tables themselves are never read.
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DELETE FROM CacheReFile")));
    }
    // The row is read on a reader thread: unknown (no figures) until then.
    const CacheSummary first = dm->cacheSummary(QStringLiteral("refile"));
    QVERIFY(!first.known);
    QVERIFY(!first.fresh);
    QCOMPARE(first.totalBytes, qint64(0));
    // QTRY_VERIFY keeps the event loop turning until the read's answer makes the summary known,
    // within its default timeout.
    QTRY_VERIFY(dm->cacheSummary(QStringLiteral("refile")).known);
    const CacheSummary stored = dm->cacheSummary(QStringLiteral("refile"));
    QVERIFY(stored.fresh);
    QCOMPARE(stored.totalBytes, qint64(200));
    // 3 rows from the three files, 200 bytes, and exactly the time that was written.
    QCOMPARE(stored.rowCount, 3);
    QCOMPARE(stored.time, written);

    // Read once: the row may go behind the manager's back now.
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DELETE FROM ScanCacheSummary WHERE type = '重复文件'")));
    }
    // Still fresh: the summary is not read again.
    QVERIFY(dm->cacheSummary(QStringLiteral("refile")).fresh);

    // A stale row gives nothing, and clears nothing.
    QTRY_VERIFY(dm->cacheSummary(QStringLiteral("dir_move")).known);
    QVERIFY(!dm->cacheSummary(QStringLiteral("dir_move")).fresh);
    dm->flushBackgroundWrites();
    Inspect in;
    // Unlike a load, the stale summary leaves the two stored rows in place.
    QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 2);
}

void TestDataManager::queuedWritesLandBesideTheProgram_data()
{
    QTest::addColumn<QString>("mode");
    // The application quits through its event loop: its aboutToQuit waits
    // for the queue, and the child checks the file before it returns.
    QTest::newRow("application quits") << "quit";
    // No event loop: what is queued lands as the application object goes,
    // still beside the program.
    QTest::newRow("process ends") << "exit";
}

void TestDataManager::queuedWritesLandBesideTheProgram()
{
    QFETCH(QString, mode);
    // The program in a folder of its own, started from another current folder
    // and without the test's KESTRUNE_APP_DIR, as the real program runs.
    QTemporaryDir programDir;
    QTemporaryDir currentDir;
    QVERIFY(programDir.isValid() && currentDir.isValid());
    // The child is this test binary itself, placed in a folder of its own so that its
    // applicationDirPath points there.
    const QString exe = programDir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    const QByteArray from = QFile::encodeName(QCoreApplication::applicationFilePath());
    // A hard link is tried first, with a copy as the fallback when linking fails, for example
    // across file systems.
    if (::link(from.constData(), QFile::encodeName(exe).constData()) != 0)
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), exe));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without the app-dir variable the store must find Data from the executable's own location;
    // the mode variable makes main run exitChild.
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    env.insert(QStringLiteral("KESTRUNE_STORE_EXIT_CHILD"), mode);
    child.setProcessEnvironment(env);
    child.setWorkingDirectory(currentDir.path());
    child.start(exe, QStringList());
    // The child gets up to two minutes to queue and write 200000 rows.
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    // Exit code 0 means the child also passed its own checks; 2 and 3 are exitChild's failure
    // codes.
    QCOMPARE(child.exitCode(), 0);

    // The program folder's file holds 200000 file-move rows, 3 folders, no refile rows because the
    // clear followed that set, and one history record.
    Inspect in(QDir(programDir.path()).filePath(QStringLiteral("Data/clean.db")));
    QCOMPARE(in.count(QStringLiteral("CacheFileMove")), 200000);
    QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 3);
    QCOMPARE(in.count(QStringLiteral("CacheReFile")), 0);
    QCOMPARE(in.count(QStringLiteral("FileMoveHis")), 1);
    // Nothing is created under the working directory.
    QVERIFY(!QFileInfo::exists(QDir(currentDir.path()).filePath(QStringLiteral("Data"))));
}

// The child of queuedWritesLandBesideTheProgram: queue, never wait, leave.
static int exitChild(int argc, char** argv, const QByteArray& mode)
{
    QCoreApplication app(argc, argv);
    CDataManager* dm = CDataManager::instance();
    // A 200000-file set leaves a large amount of queued work that the exit must still finish.
    dm->setFileMoveCache(manyLargeFiles(200000), true);
    ReFileGroup g;
    g.hash = QStringLiteral("h");
    g.files << ReFileEntry{QStringLiteral("a"), QStringLiteral("/a"), 1, {}};
    dm->setReFileCache({g}, true);
    // The refile set is cleared right after, so the parent expects an empty CacheReFile.
    dm->clearReFileCache();
    dm->setDirMoveCache(folders(2, 3), true);
    // Returns 2 when the history record cannot be added.
    if (!dm->addFileMoveRecord(QStringLiteral("/c/a.bin"), QStringLiteral("/d/大文件搬家目录/a.bin"), 1))
        return 2;
    // In exit mode the function returns at once with writes still queued; the local
    // QCoreApplication is destroyed on that return.
    if (mode != "quit")
        return 0;
    // quit is posted to the loop, so exec starts and returns right away, and aboutToQuit is
    // emitted on the way out.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    Inspect in(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Data/clean.db")));
    // Returns 3 unless both tables already hold all their rows once exec has returned.
    const bool landed = in.count(QStringLiteral("CacheFileMove")) == 200000 && in.count(QStringLiteral("CacheDirMove")) == 3;
    return landed ? 0 : 3;
}

int main(int argc, char** argv)
{
    // The same binary serves as the child: with the variable set, main runs exitChild instead of
    // the tests.
    if (qEnvironmentVariableIsSet("KESTRUNE_STORE_EXIT_CHILD"))
        return exitChild(argc, argv, qgetenv("KESTRUNE_STORE_EXIT_CHILD"));
    // The QCoreApplication is created before qExec so the tests have an event loop and an
    // applicationDirPath.
    QCoreApplication app(argc, argv);
    TestDataManager t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_datamanager.moc"
