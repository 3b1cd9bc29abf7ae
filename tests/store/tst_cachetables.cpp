/*
 * Checks that each scan-result cache in the store survives a write, a simulated restart and a
 * load, and pins down how rows are shaped, merged, reordered or dropped on the way. Every slot
 * gets a fresh test machine from init and loses it in cleanup. restart drains the manager's
 * background writer and drops held results, so the load that follows must read the database. Table
 * contents and the ScanCacheSummary row (total size, checked size, row count) are read back
 * through Inspect queries and compared with worked totals. Failure tests force errors with an open
 * transaction or an aborting trigger, and check that a failed write keeps the earlier cache or
 * leaves none.
 */
#include "storetest.h"

#include "store/cachetables.h"
#include "tests/support/joinedthread.h"

#include <QThread>
#include <QtTest>

#include <limits>

using namespace storetest;

namespace {

// Builds a FileItem whose name is the last path component, so loaded items can be compared by name
// as well as by path.
FileItem fileItem(const QString& path, qint64 size, bool checked, const QDateTime& modified)
{
    FileItem f;
    f.name = QFileInfo(path).fileName();
    f.path = path;
    f.size = size;
    f.checked = checked;
    f.modified = modified;
    return f;
}

// Same shape for duplicate-file entries: fileName comes from the path, as the loaded entries are
// expected to carry it.
ReFileEntry reEntry(const QString& path, qint64 size, const QDateTime& modified)
{
    ReFileEntry e;
    e.fileName = QFileInfo(path).fileName();
    e.absoluteFilePath = path;
    e.size = size;
    e.lastModified = modified;
    return e;
}

// The selected flag feeds the selected byte total and decides the category's selected state seen
// after a load.
WeChatFileEntry weFile(const QString& path, qint64 size, bool selected)
{
    WeChatFileEntry f;
    f.fileName = QFileInfo(path).fileName();
    f.absolutePath = path;
    f.size = size;
    f.selected = selected;
    return f;
}

// The delay lands in delayMs, which is checked against the stored second column.
StartupItem startupItem(const QString& name, const QString& command, const QString& type, int delay, bool enabled)
{
    StartupItem s;
    s.name = name;
    s.command = command;
    s.type = type;
    s.delayMs = delay;
    s.enabled = enabled;
    return s;
}

// Runs a query through a fresh Inspect and returns every row as a list of values, so a whole table
// can be compared in one QCOMPARE.
QList<QVariantList> tableRows(const QString& sql)
{
    Inspect in;
    return in.rows(sql);
}

// The summary row of a key as (totalsize, checksize, rowcount).
QVariantList summary(const QString& display)
{
    Inspect in;
    const QList<QVariantList> rows =
        in.rows(QStringLiteral("SELECT totalsize, checksize, rowcount FROM ScanCacheSummary WHERE type = '%1'").arg(display));
    // An empty list means no summary row exists for the key, which tests use to tell nothing
    // cached apart from a zero summary.
    return rows.isEmpty() ? QVariantList() : rows.first();
}

} // namespace

// Slots work either on the process-wide CDataManager or on the free table functions; m_machine is
// rebuilt for each slot so no cache carries over between tests.
class TestCacheTables : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test slot, replacing the machine so each test starts from an empty store.
    void init() { m_machine = freshMachine(); }
    void cleanup() { m_machine.reset(); }

    // Each cache through set, the writer, clean.db and a load after a restart.
    void junkResultRoundTrip();
    void weChatRoundTripKeepsCategoryOrder();
    void largeFilesComeBackInFixedGroups();
    void foldersAndProgramsRoundTrip();
    void duplicateGroupsAreRebuiltByHash();
    void startupListsRoundTrip();
    void tweakStatesRoundTrip();
    void installedAppsSkipPackages();

    void junkRowShapes();
    void emptyResultIsStoredButNotLoaded();
    void failedTransactionKeepsOldCache();
    void failedInsertRollsBack();
    void largeWriteThatFailsLeavesNothingCached();

    void sizeText_data();
    void sizeText();
    void appTypeLabel_data();
    void appTypeLabel();
    void tweakTable();

private:
    // Persist through the manager, let the writer finish, forget everything in
    // memory (a restart), then load.
    void restart()
    {
        // The flush must come first so the rows are in the database before memory is dropped and
        // the load has to read them back.
        CDataManager::instance()->flushBackgroundWrites();
        CDataManager::instance()->forgetHeldResults();
    }
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestCacheTables::junkResultRoundTrip()
{
    CCleanScanResult r;
    CCleanItem plain;                      // no sub-items, with a source
    plain.name = QStringLiteral("回收站");
    plain.icon = QStringLiteral(":/images/recycle.png");
    plain.source = QStringLiteral("$Recycle.Bin");
    plain.size = 4096;
    plain.checked = true;
    plain.safe = true;
    r.systemItems << plain;

    CCleanItem app;
    app.name = QStringLiteral("微信");
    app.icon = QStringLiteral("C:/wx.exe");
    app.source = QStringLiteral("/c/Users/tester/AppData/Tencent");
    app.expandable = true;
    app.safe = false;
    CCleanSubItem logs;
    logs.name = QStringLiteral("日志");
    logs.checked = true;
    logs.size = 300;
    CCleanChildItem c1{QStringLiteral("a.log"), {}, {}, 100, true};
    CCleanChildItem c2{QStringLiteral("b.log"), {}, {}, 200, false};
    logs.children << c1 << c2;
    CCleanSubItem cache;                   // no children, no selected paths
    cache.name = QStringLiteral("缓存");
    cache.checked = true;
    cache.size = 50;
    app.subItems << logs << cache;
    app.size = 350;
    app.checked = true;
    r.softwareItems << app;
    // Totals are set by hand: 4096 + 350 in all, and 4096 + 150 selected, the 150 being the
    // checked child a.log (100) plus the checked cache sub-item (50).
    r.totalBytes = 4096 + 350;
    r.selectedBytes = 4096 + 150;
    // The current path is expected to come back empty after the round trip.
    r.currentPath = QStringLiteral("/never/stored");

    CDataManager* dm = CDataManager::instance();
    dm->setCleanScanResult(r, true);
    restart();
    // Row count 4: the plain item takes one row, the logs sub-item one row per child (two), and
    // the childless cache sub-item one row.
    QCOMPARE(summary(QStringLiteral("C盘瘦身")), (QVariantList{4446, 4246, 4}));
    QVERIFY(dm->loadCleanScanResult());
    const CCleanScanResult& got = dm->cleanScanResult();
    QCOMPARE(got.totalBytes, qint64(4446));
    QCOMPARE(got.selectedBytes, qint64(4246));
    QVERIFY(got.currentPath.isEmpty());
    QCOMPARE(got.systemItems.size(), 1);
    QCOMPARE(got.systemItems[0].name, plain.name);
    QCOMPARE(got.systemItems[0].source, plain.source);
    QCOMPARE(got.systemItems[0].icon, plain.icon);
    QCOMPARE(got.systemItems[0].size, qint64(4096));
    QVERIFY(got.systemItems[0].checked);
    QVERIFY(got.systemItems[0].safe);
    QVERIFY(got.systemItems[0].subItems.isEmpty());

    QCOMPARE(got.softwareItems.size(), 1);
    const CCleanItem& a = got.softwareItems[0];
    QCOMPARE(a.name, app.name);
    QCOMPARE(a.size, qint64(350));
    QVERIFY(a.expandable);
    QVERIFY(!a.safe);
    QVERIFY(a.checked);
    QCOMPARE(a.subItems.size(), 2);
    QCOMPARE(a.subItems[0].name, logs.name);
    QCOMPARE(a.subItems[0].size, qint64(300));
    QVERIFY(a.subItems[0].checked);
    QCOMPARE(a.subItems[0].children.size(), 2);
    QCOMPARE(a.subItems[0].children[0].name, QStringLiteral("a.log"));
    QVERIFY(a.subItems[0].children[0].checked);
    QCOMPARE(a.subItems[0].children[1].size, qint64(200));
    QVERIFY(!a.subItems[0].children[1].checked);
    QCOMPARE(a.subItems[1].name, cache.name);
    // A childless sub-item comes back with its own name as its only selected path, matching the
    // stored row whose child name repeats the sub-item name.
    QCOMPARE(a.subItems[1].selectedPaths, QStringList{cache.name});
}

void TestCacheTables::weChatRoundTripKeepsCategoryOrder()
{
    WeChatCleanScanResult r;
    WeChatCategory logs;                   // written first, comes back last
    logs.key = QStringLiteral("log_files");
    logs.label = QStringLiteral("日志文件");
    logs.files << weFile(QStringLiteral("/w/a.xlog"), 10, false);
    WeChatCategory images;
    images.key = QStringLiteral("chat_images");
    images.label = QStringLiteral("聊天图片");
    images.files << weFile(QStringLiteral("/w/1.dat"), 100, true) << weFile(QStringLiteral("/w/2.dat"), 200, false);
    WeChatCategory foreign;                // not one of the six: dropped
    foreign.key = QStringLiteral("other");
    foreign.label = QStringLiteral("其他");
    foreign.files << weFile(QStringLiteral("/w/x"), 5, true);
    r.categories << logs << images << foreign;
    // 315 = 10 + 300 + 5 and 105 = 100 + 5, counting the files of the category the load drops; the
    // summary keeps these hand-set totals.
    r.totalBytes = 315;
    r.selectedBytes = 105;

    CDataManager* dm = CDataManager::instance();
    dm->setWeChatCleanResult(r, true);
    restart();
    // Four rows, one per file, the foreign category's file included: the dropping happens only on
    // load.
    QCOMPARE(summary(QStringLiteral("微信专清")), (QVariantList{315, 105, 4}));
    QVERIFY(dm->loadWeChatCleanCache());
    const WeChatCleanScanResult& got = dm->weChatCleanResult();
    QCOMPARE(got.totalBytes, qint64(315));
    QCOMPARE(got.selectedBytes, qint64(105));
    // Only the two known keys come back, ordered by the fixed category order rather than by the
    // order written.
    QCOMPARE(got.categories.size(), 2);
    const WeChatCategory& c0 = got.categories[0];
    QCOMPARE(c0.key, QStringLiteral("chat_images"));
    QCOMPARE(c0.label, QStringLiteral("聊天图片"));
    QCOMPARE(c0.icon, QStringLiteral(":/images/chat_img.svg"));
    // Category totals are recomputed from the files on load (100 + 200, two files), the icon is
    // filled from the key, and selected is true since one file is selected while the log category
    // with none is not.
    QCOMPARE(c0.totalBytes, qint64(300));
    QCOMPARE(c0.fileCount, 2);
    QVERIFY(c0.selected);
    QCOMPARE(c0.files[1].fileName, QStringLiteral("2.dat"));
    QCOMPARE(c0.files[1].absolutePath, QStringLiteral("/w/2.dat"));
    QVERIFY(c0.files[0].selected);
    QVERIFY(!c0.files[1].selected);
    const WeChatCategory& c1 = got.categories[1];
    QCOMPARE(c1.key, QStringLiteral("log_files"));
    QCOMPARE(c1.icon, QStringLiteral(":/images/log.svg"));
    QVERIFY(!c1.selected);

    // A stored type that is a key is completed just as a label is.
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("UPDATE CacheWeChatClean SET type = 'video_files' WHERE file = '/w/a.xlog'")));
    }
    // Reads the table directly rather than through the manager, so the edited row is seen without
    // a restart.
    WeChatCleanScanResult direct;
    QDateTime time;
    QVERIFY(readCacheWeChatCleanTable(&direct, &time));
    QCOMPARE(direct.categories.size(), 2);
    // The edited row moves to another known category, which still sorts after the chat images and
    // gets its label and icon filled from the key.
    QCOMPARE(direct.categories[1].key, QStringLiteral("video_files"));
    QCOMPARE(direct.categories[1].label, QStringLiteral("视频文件"));
    QCOMPARE(direct.categories[1].icon, QStringLiteral(":/images/video.svg"));
}

void TestCacheTables::largeFilesComeBackInFixedGroups()
{
    const QDateTime mod = secondsAgo(86400);
    FileMoveGroup temp;
    temp.category = QStringLiteral("临时文件");
    temp.roots << QStringLiteral("/not/stored");
    temp.files << fileItem(QStringLiteral("/c/t/big.tmp"), 9000000, true, mod);
    temp.totalSize = 9000000;
    FileMoveGroup extra;
    extra.category = QStringLiteral("其他目录");
    extra.files << fileItem(QStringLiteral("/c/o/x.bin"), 7000000, false, mod);
    extra.totalSize = 7000000;
    FileMoveGroup archives;
    archives.category = QStringLiteral("压缩包");
    archives.files << fileItem(QStringLiteral("/c/d/a.zip"), 6000000, false, mod)
                   << fileItem(QStringLiteral("/c/d/b.7z"), 5500000, true, mod);
    archives.totalSize = 11500000;

    CDataManager* dm = CDataManager::instance();
    // Only three groups are passed; the load must still produce all six fixed categories plus the
    // extra group.
    dm->setFileMoveCache({temp, extra, archives}, true);
    restart();
    // 9000000 + 7000000 + 6000000 + 5500000 = 27500000 in all; the checked files give 9000000 +
    // 5500000 = 14500000; one row per file gives 4.
    QCOMPARE(summary(QStringLiteral("大文件搬家")), (QVariantList{27500000, 14500000, 4}));
    QVERIFY(dm->loadFileMoveCache());
    const QList<FileMoveGroup>& got = dm->fileMoveGroups();
    QStringList names;
    for (const FileMoveGroup& g : got)
        names << g.category;
    // The six fixed categories come first in their set order, even when empty, and any other
    // category follows them, here at index 6.
    QCOMPARE(names, largeFileCategoryOrder() + QStringList{QStringLiteral("其他目录")});
    QCOMPARE(largeFileCategoryOrder(),
             (QStringList{QStringLiteral("下载目录"), QStringLiteral("压缩包"), QStringLiteral("微信小程序目录"),
                          QStringLiteral("企业微信更新目录"), QStringLiteral("临时文件"), QStringLiteral("日志文件")}));
    QVERIFY(got[0].files.isEmpty());
    QCOMPARE(got[0].totalSize, qint64(0));
    QCOMPARE(got[1].totalSize, qint64(11500000));
    QCOMPARE(got[1].files.size(), 2);
    QCOMPARE(got[1].files[1].name, QStringLiteral("b.7z"));
    QCOMPARE(got[1].files[1].path, QStringLiteral("/c/d/b.7z"));
    QCOMPARE(got[1].files[1].modified, mod);
    QVERIFY(got[1].files[1].checked);
    QVERIFY(!got[1].files[0].checked);
    // Index 4 is the temp group: its roots are not stored and come back empty, while its one file
    // survives.
    QVERIFY(got[4].roots.isEmpty());
    QCOMPARE(got[4].files.size(), 1);
    QCOMPARE(got[6].totalSize, qint64(7000000));
    QCOMPARE(totalSize(got), qint64(27500000));
}

void TestCacheTables::foldersAndProgramsRoundTrip()
{
    CDataManager* dm = CDataManager::instance();
    const QList<DirMoveEntry> dirs = {
        {QStringLiteral("downloads"), QStringLiteral("下载"), QStringLiteral("/c/Users/tester/Downloads"), 1000},
        {QStringLiteral("favorites"), QStringLiteral("收藏"), QStringLiteral("/c/Users/tester/Favorites"), 0},
    };
    SoftwareMoveItem p;
    p.name = QStringLiteral("Tool");
    p.path = QStringLiteral("/c/Program Files/Tool");
    p.icon = QStringLiteral("\"C:\\Program Files\\Tool\\tool.exe\",0");
    p.size = 123456;
    p.registryRootPath = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    p.registrySubKey = QStringLiteral("{ABC}");
    p.isWindowsInstaller = true;
    p.originalPath = QStringLiteral("/not/stored");
    p.moved = true;
    SoftwareMoveItem q;
    q.name = QStringLiteral("Other");
    q.size = 1;

    dm->setDirMoveCache(dirs, true);
    dm->setSoftwareMoveCache({p, q}, true);
    restart();
    // 1000 + 0 bytes, and both rows are stored checked, so the checked size equals the total.
    QCOMPARE(summary(QStringLiteral("目录迁移")), (QVariantList{1000, 1000, 2}));
    // 123456 + 1, both programs counted as checked.
    QCOMPARE(summary(QStringLiteral("软件搬家")), (QVariantList{123457, 123457, 2}));
    QCOMPARE(tableRows(QStringLiteral("SELECT type, key, ischeck FROM CacheDirMove ORDER BY id")),
             (QList<QVariantList>{{QStringLiteral("下载"), QStringLiteral("downloads"), 1},
                                  {QStringLiteral("收藏"), QStringLiteral("favorites"), 1}}));

    QVERIFY(dm->loadDirMoveCache());
    QCOMPARE(dm->dirMoveItems().size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(dm->dirMoveItems()[i].key, dirs[i].key);
        QCOMPARE(dm->dirMoveItems()[i].title, dirs[i].title);
        QCOMPARE(dm->dirMoveItems()[i].path, dirs[i].path);
        QCOMPARE(dm->dirMoveItems()[i].size, dirs[i].size);
    }
    QVERIFY(dm->loadSoftwareMoveCache());
    const QList<SoftwareMoveItem>& got = dm->softwareMoveItems();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].name, p.name);
    QCOMPARE(got[0].path, p.path);
    QCOMPARE(got[0].icon, p.icon);
    QCOMPARE(got[0].size, p.size);
    QCOMPARE(got[0].registryRootPath, p.registryRootPath);
    QCOMPARE(got[0].registrySubKey, p.registrySubKey);
    QVERIFY(got[0].isWindowsInstaller);
    // originalPath and moved are not persisted, so a moved program comes back as not moved with no
    // original path.
    QVERIFY(got[0].originalPath.isEmpty());
    QVERIFY(!got[0].moved);
    QCOMPARE(got[1].name, q.name);
    QVERIFY(!got[1].isWindowsInstaller);
}

void TestCacheTables::duplicateGroupsAreRebuiltByHash()
{
    const QDateTime mod = secondsAgo(3600);
    ReFileGroup g1;
    g1.title = QStringLiteral("汇总1");
    g1.hash = QStringLiteral("aa11");
    g1.category = QStringLiteral("image");
    g1.reclaimableBytes = 200;
    g1.files << reEntry(QStringLiteral("/c/p/1.jpg"), 100, mod) << reEntry(QStringLiteral("/c/p/2.jpg"), 100, mod)
             << reEntry(QStringLiteral("/c/p/3.jpg"), 100, mod);
    ReFileGroup g2;
    g2.title = QStringLiteral("汇总2");
    g2.hash = QStringLiteral("bb22");
    g2.category = QStringLiteral("doc");
    g2.reclaimableBytes = 7;
    g2.files << reEntry(QStringLiteral("/c/d/a.txt"), 7, mod) << reEntry(QStringLiteral("/c/d/b.txt"), 7, mod);
    ReFileGroup g1again = g1;              // the same hash again: merged into the first
    g1again.files = {reEntry(QStringLiteral("/c/p/4.jpg"), 100, mod)};
    g1again.reclaimableBytes = 0;

    CDataManager* dm = CDataManager::instance();
    // Three groups go in, two of them with the same hash.
    dm->setReFileCache({g1, g2, g1again}, true);
    restart();
    // The summary comes from the groups as written: 200 + 7 + 0 reclaimable bytes, and 3 + 2 + 1
    // file rows.
    QCOMPARE(summary(QStringLiteral("重复文件")), (QVariantList{207, 207, 6}));
    QVERIFY(dm->loadReFileCache());
    const QList<ReFileGroup>& got = dm->reFileGroups();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].hash, QStringLiteral("aa11"));
    QCOMPARE(got[0].category, QStringLiteral("image"));
    QCOMPARE(got[0].files.size(), 4);
    QCOMPARE(got[0].reclaimableBytes, qint64(300));   // all copies but one
    // The title is rebuilt from the merged file count; the stored title is not kept.
    QCOMPARE(got[0].title, QStringLiteral("4个重复文件"));
    QCOMPARE(got[0].files[3].fileName, QStringLiteral("4.jpg"));
    QCOMPARE(got[0].files[3].lastModified, mod);
    QCOMPARE(got[1].title, QStringLiteral("2个重复文件"));
    // Two copies of 7 bytes leave one copy, 7 bytes, reclaimable.
    QCOMPARE(got[1].reclaimableBytes, qint64(7));

    // The summary's row count is a hint only: a damaged one (two billion rows
    // claimed for six) must not size what the load sets aside.
    QVERIFY(Inspect().exec(QStringLiteral("UPDATE ScanCacheSummary SET rowcount = 2000000000 WHERE type = '重复文件'")));
    restart();
    QVERIFY(dm->loadReFileCache());
    QCOMPARE(dm->reFileGroups().size(), 2);
    QCOMPARE(dm->reFileGroups()[0].files.size(), 4);
}

void TestCacheTables::startupListsRoundTrip()
{
    const StartupItem a = startupItem(QStringLiteral("Sync"), QStringLiteral("\"C:\\S\\s.exe\" -min"),
                                      QStringLiteral("current_user"), 321, true);
    const StartupItem b = startupItem(QStringLiteral("[DISABLED]_Upd"), QStringLiteral("C:\\U\\u.exe"),
                                      QStringLiteral("all_users"), 150, false);
    StartupItem missing = startupItem(QStringLiteral("Gone"), QStringLiteral("C:\\gone.exe"),
                                      QStringLiteral("invalid"), 599, true);
    CDataManager* dm = CDataManager::instance();
    // A missing program stands in its own list (typed invalid) and in the
    // invalid list; the cache keeps membership, not the type.
    dm->setStartupItems({a, missing}, {b}, {missing}, true);
    restart();
    // Startup items carry no sizes, so both byte totals are 0; four rows because missing is
    // written once for each list it is in.
    QCOMPARE(summary(QStringLiteral("电脑加速")), (QVariantList{0, 0, 4}));
    // The type column holds the display label of the list the item was passed in, not its type
    // field; the icon column stays empty.
    QCOMPARE(tableRows(QStringLiteral("SELECT type, name, icon, second, path, enabled FROM CacheStartup ORDER BY id")),
             (QList<QVariantList>{
                 {QStringLiteral("当前启动项"), a.name, QString(), 321, a.command, 1},
                 {QStringLiteral("当前启动项"), missing.name, QString(), 599, missing.command, 1},
                 {QStringLiteral("所有用户启动项"), b.name, QString(), 150, b.command, 0},
                 {QStringLiteral("无效启动项"), missing.name, QString(), 599, missing.command, 1}}));
    QVERIFY(dm->loadStartupCache());
    QCOMPARE(dm->currentUserStartupItems().size(), 2);
    // Type is rebuilt from the list a row belongs to, so missing in the current-user list comes
    // back as current_user.
    QCOMPARE(dm->currentUserStartupItems()[1].type, QStringLiteral("current_user"));
    QCOMPARE(dm->currentUserStartupItems()[0].delayMs, 321);
    QCOMPARE(dm->allUsersStartupItems().size(), 1);
    QCOMPARE(dm->allUsersStartupItems()[0].name, b.name);
    QCOMPARE(dm->allUsersStartupItems()[0].type, QStringLiteral("all_users"));
    QVERIFY(!dm->allUsersStartupItems()[0].enabled);
    QCOMPARE(dm->invalidStartupItems().size(), 1);
    QCOMPARE(dm->invalidStartupItems()[0].type, QStringLiteral("invalid"));

    // A label outside the three lands in the invalid list.
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("UPDATE CacheStartup SET type = '别的' WHERE name = 'Sync'")));
    }
    QList<StartupItem> cur, all, bad;
    QDateTime time;
    // After the relabel, Sync lands in the invalid list next to missing, and bad[0] is Sync, the
    // row written first.
    QVERIFY(readCacheStartupTable(&cur, &all, &bad, &time));
    QCOMPARE(cur.size(), 1);
    QCOMPARE(bad.size(), 2);
    QCOMPARE(bad[0].name, QStringLiteral("Sync"));
    QCOMPARE(bad[0].type, QStringLiteral("invalid"));
}

void TestCacheTables::tweakStatesRoundTrip()
{
    const QHash<QString, bool> states = {{QStringLiteral("show_this_pc"), true},
                                         {QStringLiteral("disable_uac"), false},
                                         {QStringLiteral("future_tweak"), true}};
    CDataManager* dm = CDataManager::instance();
    dm->setOptimizeCache(states);   // always persisted
    restart();
    // Three rows, one per state, with zero sizes.
    QCOMPARE(summary(QStringLiteral("电脑优化")), (QVariantList{0, 0, 3}));
    // A known tweak key is stored with its title, description, icon text and color from the tweak
    // table, and its state as bcheck.
    QCOMPARE(tableRows(QStringLiteral("SELECT name, desc, iconText, iconColor, bcheck FROM CacheOptimize "
                                      "WHERE itemid = 'show_this_pc'")),
             (QList<QVariantList>{{QStringLiteral("在桌面显示“此电脑”"), QStringLiteral("桌面“此电脑”图标不见了"),
                                   QStringLiteral("电"), QStringLiteral("#13C2C2"), 1}}));
    // An unknown key stores the key itself as its name and leaves the other columns empty, yet its
    // state still round-trips.
    QCOMPARE(tableRows(QStringLiteral("SELECT name, desc, iconText, iconColor FROM CacheOptimize "
                                      "WHERE itemid = 'future_tweak'")),
             (QList<QVariantList>{{QStringLiteral("future_tweak"), QString(), QString(), QString()}}));
    QVERIFY(dm->loadOptimizeCache());
    QCOMPARE(dm->optimizeItems(), states);
}

void TestCacheTables::installedAppsSkipPackages()
{
    InstalledApp a;
    a.name = QStringLiteral("Notes");
    a.path = QStringLiteral("/c/Program Files/Notes");
    a.uninstallString = QStringLiteral("\"C:\\Program Files\\Notes\\uninst.exe\"");
    a.installDate = QStringLiteral("2024-05-01");
    a.sizeText = QStringLiteral("1.5MB");
    a.icon = QStringLiteral("C:\\Program Files\\Notes\\notes.exe,0");
    a.productCode = QStringLiteral("Notes");
    InstalledApp ms;
    ms.name = QStringLiteral("Runtime");
    ms.path = QStringLiteral("/c/Windows/System32");
    ms.sizeText = QStringLiteral("未知");
    InstalledApp pkg;
    pkg.name = QStringLiteral("setup.msi");
    pkg.sizeText = QStringLiteral("1 KB");
    pkg.packagePath = QStringLiteral("/c/Downloads/setup.msi");
    pkg.isInstallerPackage = true;

    CDataManager* dm = CDataManager::instance();
    // 1.5MB parses to 1.5 × 1048576 = 1572864, the package's 1 KB to 1024 and the unknown size of
    // ms to 0; nothing is checked, so the checked size is 0.
    dm->saveInstalledAppsInBackground({a, pkg, ms}, QDateTime::currentDateTime());
    restart();
    // The package is not stored, but its size counts.
    QCOMPARE(summary(QStringLiteral("卸载应用")), (QVariantList{1572864 + 1024, 0, 2}));
    // Only a and ms get rows; type is the label from installedAppTypeLabel, time is installDate
    // and size is the raw size text.
    QCOMPARE(tableRows(QStringLiteral("SELECT type, time, size FROM CacheInstalledApps ORDER BY id")),
             (QList<QVariantList>{{QStringLiteral("常规软件"), QStringLiteral("2024-05-01"), QStringLiteral("1.5MB")},
                                  {QStringLiteral("系统应用"), QString(), QStringLiteral("未知")}}));
    QVERIFY(dm->loadInstalledAppsCache());
    QList<InstalledApp> got = dm->installedApps();
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].name, a.name);
    QCOMPARE(got[0].path, a.path);
    QCOMPARE(got[0].uninstallString, a.uninstallString);
    QCOMPARE(got[0].installDate, a.installDate);
    QCOMPARE(got[0].sizeText, a.sizeText);
    QCOMPARE(got[0].icon, a.icon);
    QCOMPARE(got[0].productCode, a.productCode);

    // A row flagged as a package (written by hand) is skipped by the reader.
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("UPDATE CacheInstalledApps SET isInstallerPackage = 1 WHERE name = 'Runtime'")));
    }
    QDateTime time;
    // The reader filters out rows flagged as packages even when it did not write them, leaving
    // only Notes.
    QVERIFY(readCacheInstalledAppsTable(&got, &time));
    QCOMPARE(got.size(), 1);
}

void TestCacheTables::junkRowShapes()
{
    CCleanScanResult r;
    CCleanItem bare;                       // no sub-items, empty source
    bare.name = QStringLiteral("缩略图缓存");
    bare.size = 10;
    CCleanItem withPaths;
    withPaths.name = QStringLiteral("浏览器");
    CCleanSubItem selected;                // no children, selected paths
    selected.name = QStringLiteral("缓存");
    selected.selectedPaths << QStringLiteral("/c/cache/a") << QStringLiteral("/c/cache/b");
    selected.size = 20;
    CCleanSubItem unchecked;               // no children, nothing selected
    unchecked.name = QStringLiteral("历史");
    unchecked.checked = false;
    unchecked.size = 5;
    withPaths.subItems << selected << unchecked;
    r.softwareItems << bare << withPaths;
    CCleanItem dup = bare;                 // same name again: merged
    dup.size = 1;
    r.softwareItems << dup;

    // Writes the rows directly, without the manager, so the exact row shapes can be read back.
    QVERIFY(saveCleanScanResultRows(r, QDateTime::currentDateTime()));
    // An item without sub-items repeats its name as sub-name and child name; a childless sub-item
    // with selected paths stores only its first path; one with neither repeats its own name; the
    // duplicate item gets a row of its own.
    QCOMPARE(tableRows(QStringLiteral("SELECT type, name, subname, childname, risk, ischeck, size FROM CacheCClean ORDER BY id")),
             (QList<QVariantList>{
                 {QStringLiteral("软件专清"), bare.name, bare.name, bare.name, 1, 1, 10},
                 {QStringLiteral("软件专清"), withPaths.name, selected.name, QStringLiteral("/c/cache/a"), 1, 1, 20},
                 {QStringLiteral("软件专清"), withPaths.name, unchecked.name, unchecked.name, 1, 0, 5},
                 {QStringLiteral("软件专清"), bare.name, bare.name, bare.name, 1, 1, 1}}));

    CCleanScanResult got;
    QDateTime time;
    QVERIFY(loadCleanScanResultRows(&got, &time));
    QCOMPARE(got.softwareItems.size(), 2);
    QCOMPARE(got.softwareItems[0].name, bare.name);
    QVERIFY(got.softwareItems[0].subItems.isEmpty());
    // The duplicate name merges on load into the first item and the sizes add: 10 + 1 = 11.
    QCOMPARE(got.softwareItems[0].size, qint64(11));
    const CCleanItem& b = got.softwareItems[1];
    QCOMPARE(b.subItems.size(), 2);
    // The first selected path became the child of the sub-item.
    QCOMPARE(b.subItems[0].children.size(), 1);
    // Only /c/cache/a comes back; the second selected path is not stored.
    QCOMPARE(b.subItems[0].children[0].name, QStringLiteral("/c/cache/a"));
    // The stored path is read back as a child, not as a selected path.
    QVERIFY(b.subItems[0].selectedPaths.isEmpty());
    QVERIFY(b.subItems[1].selectedPaths.isEmpty());
    // Only the sub-item is unchecked; its parent item still comes back checked.
    QVERIFY(!b.subItems[1].checked);
    QVERIFY(b.checked);
}

void TestCacheTables::emptyResultIsStoredButNotLoaded()
{
    const QDateTime now = QDateTime::currentDateTime();
    // An empty write succeeds and leaves a zero summary row, so an empty result differs on disk
    // from no result at all.
    QVERIFY(writeCacheDirMoveTable({}, now));
    QCOMPARE(summary(QStringLiteral("目录迁移")), (QVariantList{0, 0, 0}));
    QList<DirMoveEntry> entries = {DirMoveEntry{QStringLiteral("k"), {}, {}, 1}};
    QDateTime time;
    // A summary with no rows makes the read fail and leaves the caller's list as it was, here with
    // its one entry.
    QVERIFY(!readCacheDirMoveTable(&entries, &time));
    QCOMPARE(entries.size(), 1);   // untouched
    // A null output pointer is refused the same way.
    QVERIFY(!readCacheDirMoveTable(nullptr, &time));

    // The load finds a summary without rows: nothing cached, and cleared.
    QVERIFY(!CDataManager::instance()->loadDirMoveCache());
    // Flushed before the check, so the clearing that follows the failed load has reached the
    // database.
    CDataManager::instance()->flushBackgroundWrites();
    QVERIFY(summary(QStringLiteral("目录迁移")).isEmpty());
}

void TestCacheTables::failedTransactionKeepsOldCache()
{
    const QList<DirMoveEntry> old = {
        {QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/c/Users/tester/Music"), 42}};
    const QDateTime oldTime = secondsAgo(60);
    // The earlier cache, whose rows and timestamp must survive the failed write.
    QVERIFY(writeCacheDirMoveTable(old, oldTime));

    // This thread's connection already has a transaction open, so the writer
    // cannot start its own: it must not touch the table at all.
    QSqlDatabase db;
    // Opens this thread's clean.db connection, the one the writer uses when it runs on this
    // thread.
    QVERIFY(openThreadCleanDb(&db));
    QVERIFY(db.transaction());
    // The write fails before deleting anything, even though the new list is empty.
    QVERIFY(!writeCacheDirMoveTable({}, QDateTime::currentDateTime()));
    QVERIFY(db.commit());

    QList<DirMoveEntry> got;
    QDateTime time;
    QVERIFY(readCacheDirMoveTable(&got, &time));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].size, qint64(42));
    // The stored time is still the old one, so the summary was not rewritten either.
    QCOMPARE(time, oldTime);
}

void TestCacheTables::failedInsertRollsBack()
{
    const QDateTime oldTime = secondsAgo(60);
    QVERIFY(writeCacheDirMoveTable({{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/m"), 42}}, oldTime));
    {
        Inspect in;
        // The trigger aborts only the insert of key bad, the second of the two new rows.
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON CacheDirMove WHEN NEW.key = 'bad' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    QVERIFY(!writeCacheDirMoveTable({{QStringLiteral("videos"), QStringLiteral("视频"), QStringLiteral("/v"), 1},
                                     {QStringLiteral("bad"), QStringLiteral("x"), QStringLiteral("/x"), 2}},
                                    QDateTime::currentDateTime()));
    // The videos row inserted before the failure is rolled back, and the music row the write
    // removed is back.
    QCOMPARE(tableRows(QStringLiteral("SELECT key, size FROM CacheDirMove")),
             (QList<QVariantList>{{QStringLiteral("music"), 42}}));
    // The old summary stands as well: 42 bytes, checked, one row.
    QCOMPARE(summary(QStringLiteral("目录迁移")), (QVariantList{42, 42, 1}));
}

void TestCacheTables::largeWriteThatFailsLeavesNothingCached()
{
    // An earlier result that is expected to be gone once the large write fails partway.
    QVERIFY(writeCacheDirMoveTable({{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/m"), 42}},
                                   secondsAgo(60)));
    QList<DirMoveEntry> big;
    // 300000 rows, so the write is still running while this thread keeps asking for urgent turns.
    for (int i = 0; i < 300000; ++i)
        big << DirMoveEntry{QStringLiteral("k%1").arg(i), QStringLiteral("t"), QStringLiteral("/p%1").arg(i), 1};
    {
        Inspect in;
        // Aborts only on the last row, so the failure comes after part of the rows has been
        // committed.
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON CacheDirMove WHEN NEW.key = 'k299999' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    bool written = true;
    // The write runs on its own thread; written starts true, so a false afterwards can only come
    // from the write.
    ktest::JoinedThread writer([&] { written = writeCacheDirMoveTable(big, QDateTime::currentDateTime()); });
    // Urgent writes of this thread make the write commit what it has at its
    // next row, until it has committed a part of its rows.
    bool partCommitted = false;
    while (!partCommitted && !writer.isFinished()) {
        // Each pass takes an urgent write turn on this thread, which makes the writer commit what
        // it has; the turn ends when urgent goes out of scope at the end of the pass.
        CleanDbWriteTurn urgent(CleanDbWriteTurn::Urgent);
        Inspect in;
        // A partial commit shows as a summary row count of 0 with rows already in the table; the
        // loop also stops if the writer finishes first, which the check on partCommitted below
        // then reports.
        partCommitted = in.value(QStringLiteral("SELECT rowcount FROM ScanCacheSummary WHERE type = '目录迁移'")) == 0
            && in.count(QStringLiteral("CacheDirMove")) > 0;
    }
    // 300000 rows: a slow machine or a checking build takes many minutes
    // (over ten under ThreadSanitizer on a busy machine); the limit stays
    // inside the test function's own.
    QVERIFY(writer.wait(780000));
    QVERIFY(partCommitted);
    QVERIFY(!written);
    // Neither the old result nor a part of the new one: nothing cached.
    QVERIFY(summary(QStringLiteral("目录迁移")).isEmpty());
    // The committed part was removed too: the table is empty rather than holding the rows before
    // k299999.
    QCOMPARE(tableRows(QStringLiteral("SELECT COUNT(*) FROM CacheDirMove")), (QList<QVariantList>{{0}}));
    QList<DirMoveEntry> got;
    QDateTime time;
    QVERIFY(!readCacheDirMoveTable(&got, &time));
}

void TestCacheTables::sizeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    // Units are 1024-based: 12.5 × 1048576 = 13107200.
    QTest::newRow("decimal MB") << "12.5 MB" << qint64(13107200);
    QTest::newRow("lower case") << "1kb" << qint64(1024);
    QTest::newRow("bytes") << "1 B" << qint64(1);
    QTest::newRow("no unit") << "12" << qint64(12);
    QTest::newRow("as shown") << "1.5MB" << qint64(1572864);
    // 2.25 × 1073741824 = 2415919104.
    QTest::newRow("GB") << "2.25GB" << qint64(2415919104);
    // Surrounding spaces are ignored; 1 TB = 1024 to the fourth power = 1099511627776.
    QTest::newRow("TB") << " 1 TB " << qint64(1099511627776);
    // Text that does not parse gives 0: a thousands separator, an unlisted unit, a word or an
    // empty string.
    QTest::newRow("comma") << "1,024 KB" << qint64(0);
    QTest::newRow("unit outside list") << "12 PB" << qint64(0);
    QTest::newRow("unknown") << "未知" << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    // A negative size also gives 0.
    QTest::newRow("negative") << "-5 KB" << qint64(0);
    // Values past the qint64 range clamp to its maximum, whether they come from a number times a
    // unit or from the digits alone.
    QTest::newRow("beyond range, TB") << "99999999 TB" << std::numeric_limits<qint64>::max();
    QTest::newRow("beyond range, digits") << "99999999999999999999" << std::numeric_limits<qint64>::max();
}

void TestCacheTables::sizeText()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QCOMPARE(sizeTextToBytes(text), bytes);
}

void TestCacheTables::appTypeLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("label");
    // None of the three checks match, so the app gets the regular label.
    QTest::newRow("plain") << "Notes" << "/c/Program Files/Notes" << "C:\\n\\u.exe" << "常规软件";
    // An app is labelled as a system app by its name, by a system folder in its path or by its
    // uninstall command; the mixed case in the folder and uninstaller rows shows those matches
    // ignore letter case.
    QTest::newRow("name") << "Microsoft Edge" << "/c/e" << "" << "系统应用";
    QTest::newRow("folder") << "Runtime" << "/c/WINDOWS/x" << "" << "系统应用";
    QTest::newRow("uninstaller") << "Kit" << "/c/k" << "C:\\MicroSoft\\setup.exe /x" << "系统应用";
}

void TestCacheTables::appTypeLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, uninstall);
    QFETCH(QString, label);
    InstalledApp a;
    a.name = name;
    a.path = path;
    a.uninstallString = uninstall;
    // The label depends only on the name, path and uninstall string set here.
    QCOMPARE(installedAppTypeLabel(a), label);
}

void TestCacheTables::tweakTable()
{
    QCOMPARE(tweakTitle(QStringLiteral("disable_windows_update")), QStringLiteral("关闭Windows更新"));
    QCOMPARE(tweakDescription(QStringLiteral("disable_uac")), QStringLiteral("打开软件再也不弹窗阻止了"));
    QCOMPARE(tweakIconText(QStringLiteral("hide_taskbar_search")), QStringLiteral("搜"));
    QCOMPARE(tweakIconColor(QStringLiteral("show_network")), QStringLiteral("#6C63FF"));
    // Lookups are case-sensitive: an unknown key gives itself as the title and an empty color.
    QCOMPARE(tweakTitle(QStringLiteral("Show_Network")), QStringLiteral("Show_Network"));
    QVERIFY(tweakIconColor(QStringLiteral("Show_Network")).isEmpty());
}

QTEST_MAIN(TestCacheTables)
#include "tst_cachetables.moc"
