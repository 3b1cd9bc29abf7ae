#include "storetest.h"

#include "store/cachetables.h"

#include <QProcess>
#include <QtTest>

using namespace storetest;

namespace {

QList<DirMoveEntry> folders(qint64 size, int count = 1)
{
    QList<DirMoveEntry> out;
    for (int i = 0; i < count; ++i)
        out << DirMoveEntry{QStringLiteral("k%1").arg(i), QStringLiteral("t%1").arg(i),
                            QStringLiteral("/c/f%1").arg(i), size};
    return out;
}

int summaryRows(const QString& display)
{
    Inspect in;
    return in.value(QStringLiteral("SELECT COUNT(*) FROM ScanCacheSummary WHERE type = '%1'").arg(display)).toInt();
}

} // namespace

class TestDataManager : public QObject {
    Q_OBJECT
private slots:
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
    void queuedWritesLandAtExit();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestDataManager::oneInstance()
{
    QVERIFY(CDataManager::instance());
    QCOMPARE(CDataManager::instance(), CDataManager::instance());
}

void TestDataManager::freshness_data()
{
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
    const QDateTime now(QDate(2024, 5, 1), QTime(8, 30, 0));
    const QDateTime t = valid ? now.addSecs(-age) : QDateTime();
    QCOMPARE(CDataManager::isCacheFresh(t, now), fresh);
}

void TestDataManager::loadFollowsTheStoredSummary_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<bool>("dropSummary");
    QTest::addColumn<bool>("loads");
    QTest::newRow("fresh") << qint64(60) << false << false << true;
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
    QVERIFY(writeCacheDirMoveTable(emptyList ? QList<DirMoveEntry>() : folders(7, 3), stored));
    if (dropSummary) {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DELETE FROM ScanCacheSummary")));
    }
    CDataManager* dm = CDataManager::instance();
    QCOMPARE(dm->loadDirMoveCache(), loads);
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
    QFile f(cleanDbPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, 'x'));
    f.close();
    QVERIFY(dm->loadReFileCache());
    QVERIFY(dm->reFileGroups().isEmpty());
}

void TestDataManager::setWithoutPersistStoresNothing()
{
    CDataManager* dm = CDataManager::instance();
    dm->setDirMoveCache(folders(5), false);
    QVERIFY(dm->loadDirMoveCache());
    dm->flushBackgroundWrites();
    QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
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
    for (int i = 0; i < 20; ++i)
        QVERIFY(!dm->loadSoftwareMoveCache());
    dm->flushBackgroundWrites();
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("CacheSoftwareMove")), 1);
    QCOMPARE(summaryRows(QStringLiteral("软件搬家")), 1);

    // A clear marks it as well; a persisted set ends the mark.
    dm->clearSoftwareMoveCache();
    QVERIFY(!dm->loadSoftwareMoveCache());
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
    dm->clearDirMoveCache();
    QVERIFY(!dm->loadDirMoveCache());
    dm->flushBackgroundWrites();
    {
        Inspect in;
        QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 0);
        QCOMPARE(summaryRows(QStringLiteral("目录迁移")), 0);
    }
    dm->forgetHeldResults();
    QVERIFY(!dm->loadDirMoveCache());

    // An older result never lands after a newer one.
    QList<FileMoveGroup> before{FileMoveGroup()};
    before[0].category = QStringLiteral("下载目录");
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
    dm->clearWeChatCleanCache();
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadFileMoveCache());
    QCOMPARE(dm->fileMoveGroups()[0].files.size(), 1);
}

void TestDataManager::fiftyPersistedSetsLand()
{
    CDataManager* dm = CDataManager::instance();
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
    QCOMPARE(dm->dirMoveItems().size(), 1 + lastOf[0] % 3);
    QCOMPARE(dm->dirMoveItems()[0].size, qint64(lastOf[0]));
    QVERIFY(dm->loadSoftwareMoveCache());
    QCOMPARE(dm->softwareMoveItems()[0].name, QStringLiteral("p%1").arg(lastOf[1]));
    QVERIFY(dm->loadOptimizeCache());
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
        QCOMPARE(in.count(QStringLiteral("ScanCacheSummary")), 9);
    }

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
    QCOMPARE(summaryRows(QStringLiteral("卸载应用")), 0);
    dm->clearInstalledAppsCache();
    QVERIFY(!dm->loadInstalledAppsCache());
    QVERIFY(dm->installedApps().isEmpty());
}

void TestDataManager::startupSnapshotNeedsATime()
{
    CDataManager* dm = CDataManager::instance();
    dm->saveStartupSnapshot();
    dm->flushBackgroundWrites();
    QVERIFY(!QFileInfo::exists(cleanDbPath()) || summaryRows(QStringLiteral("电脑加速")) == 0);
    dm->setStartupItems({}, {}, {StartupItem{QStringLiteral("x"), {}, QStringLiteral("invalid"), 0, false, QString()}}, false);
    dm->saveStartupSnapshot();
    dm->flushBackgroundWrites();
    QCOMPARE(summaryRows(QStringLiteral("电脑加速")), 1);
}

void TestDataManager::queuedWritesLandAtExit()
{
    // A child process queues writes and ends at once: the writer drains the
    // queue during the exit, and the process ends normally.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_STORE_EXIT_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("CacheDirMove")), 3);
    QCOMPARE(in.count(QStringLiteral("CacheReFile")), 0);
    QCOMPARE(in.count(QStringLiteral("CacheFileMove")), 30000);
}

// The child of queuedWritesLandAtExit: queue, never wait, leave.
static int exitChild(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    CDataManager* dm = CDataManager::instance();
    QList<FileMoveGroup> groups{FileMoveGroup()};
    groups[0].category = QStringLiteral("下载目录");
    for (int i = 0; i < 30000; ++i)
        groups[0].files << FileItem{QStringLiteral("f"), QStringLiteral("/c/f%1").arg(i), 1, {}, false};
    dm->setFileMoveCache(groups, true);
    ReFileGroup g;
    g.hash = QStringLiteral("h");
    g.files << ReFileEntry{QStringLiteral("a"), QStringLiteral("/a"), 1, {}};
    dm->setReFileCache({g}, true);
    dm->clearReFileCache();
    dm->setDirMoveCache(folders(2, 3), true);
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("KESTRUNE_STORE_EXIT_CHILD"))
        return exitChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestDataManager t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}
#include "tst_datamanager.moc"
