// The clean of a scan result: what is deleted and what is reported, files in
// use, paths the clean refuses (outside the scanned folders, through links
// planted after the scan), the suite's lock files, the system actions and
// their failures, and a result restored from the scan cache.

#include "junkclean/cleanengine.h"
#include "junkclean/junkcleaner.h"
#include "junkclean/junkscan.h"
#include "platform/commands.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "tests/support/joinedthread.h"
#include "tests/support/linkswapper.h"
#include "tests/support/testmachine.h"
#include "junkfixture.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <QtTest>

using junkfixture::bytesOnDisk;
using junkfixture::chosenFiles;
using junkfixture::findItem;
using junkfixture::findMutable;

namespace {

QString u(const char* s)
{
    return QString::fromUtf8(s);
}

const QString kMem = QString::fromLatin1(kMemoryManagementKey);
const QString kPower = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power");

// Leaves only the named software items checked.
void checkOnly(CCleanScanResult& r, const QStringList& names)
{
    for (CCleanItem& i : r.softwareItems)
        i.checked = names.contains(i.name);
    for (CCleanItem& i : r.systemItems)
        i.checked = false;
}

} // namespace

class TestJunkClean : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void cleanAfterScan();
    void inUseAndRefusedPaths();
    void linkPlantedAfterScanNotFollowed();
    void linkSwappedDuringCleanNeverReachesTarget();
    void namesBeyondThePathLimitCleaned();
    void pathsSpelledAroundTheirRootRefused();
    void backslashNamesStayWhereTheyAre();
    void systemActionFailures();
    void recycleBinsOfEveryDriveEmptiedFreeingWhatWasOnC_data();
    void recycleBinsOfEveryDriveEmptiedFreeingWhatWasOnC();
    void restoredResultIsRescannedBeforeClean();
    void uncheckedAndEmptyResults();
    void stopsBetweenFilesWhenAskedTo();
};

void TestJunkClean::init()
{
    CDataManager::instance()->forgetHeldResults();
}

void TestJunkClean::cleanup()
{
    kplat::Registry::allowAllWrites();
    CDataManager::instance()->forgetHeldResults();
}

void TestJunkClean::cleanAfterScan()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Expected e;
    QVERIFY(junkfixture::build(m, &e));
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();

    const QStringList chosen = chosenFiles(r);
    QStringList all;
    for (const CCleanItem& i : r.softwareItems)
        all += i.paths;
    QStringList left;
    for (const QString& p : qAsConst(all))
        if (!chosen.contains(p))
            left << p;
    QVERIFY(!left.isEmpty());
    // What the clean frees on C: D's recycle bin is emptied too, but frees
    // nothing there.
    const qint64 expectFreed = bytesOnDisk(chosen) + e.recycleBinOnC + e.hibernation + e.memoryDump;

    QStringList messages;
    qint64 freed = -1;
    QVERIFY(dm->cleanJunk(r, &messages, &freed));
    QCOMPARE(freed, expectFreed);

    QStringList expected;
    for (const CCleanItem& i : r.softwareItems)
        if (i.checked)
            expected << u("已清理软件缓存：%1").arg(i.name);
    expected << u("系统缓存已清理") << u("系统缓存已清理") << u("回收站已清空")
             << u("虚拟内存已迁移到非 C 盘，重启电脑后生效") << u("休眠文件已关闭并释放，立即生效。")
             << u("内存转储文件已清理。");
    QCOMPARE(messages, expected);

    for (const QString& p : chosen)
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
    for (const QString& p : qAsConst(left))
        QVERIFY2(QFileInfo::exists(p), qPrintable(p));
    for (const QString& lock : qAsConst(e.lockFiles))
        QVERIFY2(QFileInfo::exists(lock), qPrintable(lock));
    QVERIFY(QFileInfo::exists(e.linkedSecret));
    QCOMPARE(recycleBinBytes(), qint64(0));
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\hiberfil.sys"))));
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\Windows\\MEMORY.DMP"))));
    QCOMPARE(kplat::Registry::value(kMem, QStringLiteral("PagingFiles"))->toStringList(),
             QStringList{QStringLiteral("D:\\pagefile.sys 2048 4096")});
    QCOMPARE(kplat::Registry::value(kPower, QStringLiteral("HibernateEnabled"))->toUInt64(), quint64(0));
    // The system tools ran by their full paths.
    for (const auto& call : kplat::tooltest::calls())
        QVERIFY2(kplat::isSameOrUnder(call.program, m.path(QStringLiteral("C:\\Windows\\System32"))),
                 qPrintable(call.program));

    // A second clean of the same result finds nothing left and frees nothing.
    messages.clear();
    QVERIFY(dm->cleanJunk(r, &messages, &freed));
    QCOMPARE(freed, qint64(0));
}

void TestJunkClean::inUseAndRefusedPaths()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Expected e;
    QVERIFY(junkfixture::build(m, &e));
    CDataManager* dm = CDataManager::instance();
    CCleanScanResult r = dm->scanJunk();
    // Only two software items take part.
    checkOnly(r, {u("系统缓存"), u("临时文件")});

    CCleanItem* sys = findMutable(r.softwareItems, u("系统缓存"));
    CCleanItem* tmp = findMutable(r.softwareItems, u("临时文件"));
    QVERIFY(sys && tmp);
    const QString busy = m.path(QString::fromLatin1(junkfixture::local()) + "D3DSCache\\shader.bin");
    QVERIFY(sys->selectedPaths.contains(busy));
    kplat::faults::markInUse(busy);

    // Paths that no scan offered for this item: elsewhere in the profile, and
    // the suite's own lock files.
    const QStringList outside{m.path(QStringLiteral("C:\\Users\\tester\\Documents\\a.txt")),
                              m.path(QStringLiteral("C:\\Users\\tester\\Documents\\b.txt")),
                              m.path(QStringLiteral("C:\\Users\\tester\\Documents\\c.txt"))};
    for (const QString& p : outside)
        QVERIFY(m.writeFileOfSize(p, 10));
    const QStringList tmpScanned = tmp->selectedPaths;
    tmp->selectedPaths = outside + e.lockFiles + tmpScanned;

    const qint64 expectFreed = bytesOnDisk(sys->selectedPaths) - QFileInfo(busy).size() + bytesOnDisk(tmpScanned);
    QStringList messages;
    qint64 freed = 0;
    QVERIFY(!dm->cleanJunk(r, &messages, &freed));
    // One message per item, in the result's order (largest first).
    QCOMPARE(r.softwareItems.at(0).name, u("临时文件"));
    // The user reads the machine's path, never the host folder holding it.
    QCOMPARE(messages, QStringList({u("文件删除失败：C:/Users/tester/Documents/a.txt，其余失败 2 个"),
                                    u("__SYSTEM_IN_USE__")}));
    QCOMPARE(freed, expectFreed);
    QVERIFY(QFileInfo::exists(busy));
    for (const QString& p : outside + e.lockFiles)
        QVERIFY2(QFileInfo::exists(p), qPrintable(p));
    for (const QString& p : tmpScanned)
        QVERIFY2(!QFileInfo::exists(p), qPrintable(p));
}

void TestJunkClean::linkPlantedAfterScanNotFollowed()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    const QString victim = m.path(QStringLiteral("C:\\Users\\tester\\Documents\\victim"));
    b.file(b.L("D3DSCache\\keep\\a.bin"), 100);
    b.file(b.L("D3DSCache\\sub\\x.bin"), 200);
    b.file(b.L("Google\\Chrome\\User Data\\Crashpad\\reports\\r.dmp"), 300);
    b.file(victim + QStringLiteral("/x.bin"), 999);
    b.file(victim + QStringLiteral("/r.dmp"), 999);
    QVERIFY(b.ok());
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    QCOMPARE(findItem(r.softwareItems, u("系统缓存"))->size, qint64(300));

    // After the scan a folder inside a scanned folder, and a scanned folder
    // itself, are replaced by links to the user's own files.
    const QString sub = m.path(b.L("D3DSCache\\sub"));
    const QString reports = m.path(b.L("Google\\Chrome\\User Data\\Crashpad\\reports"));
    QVERIFY(kplat::removeTree(sub) && QFile::link(victim, sub));
    QVERIFY(kplat::removeTree(reports) && QFile::link(victim, reports));

    QStringList messages;
    qint64 freed = 0;
    QVERIFY(!dm->cleanJunk(r, &messages, &freed));
    QCOMPARE(freed, qint64(100));
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/x.bin")));
    QVERIFY(QFileInfo::exists(victim + QStringLiteral("/r.dmp")));
    QVERIFY(!QFileInfo::exists(m.path(b.L("D3DSCache\\keep\\a.bin"))));
    QVERIFY(messages.contains(u("文件删除失败：%1").arg(kplat::windowsPath(sub + QStringLiteral("/x.bin"), true))));
    QVERIFY(messages.contains(u("文件删除失败：%1").arg(kplat::windowsPath(reports + QStringLiteral("/r.dmp"), true))));
}

void TestJunkClean::linkSwappedDuringCleanNeverReachesTarget()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    const QString temp = m.path(b.L("Temp"));
    const QString docs = m.path(QStringLiteral("C:\\Users\\tester\\Documents"));
    const int kFiles = 60;
    auto junkName = [](int i) { return QStringLiteral("/sub/f%1.tmp").arg(i); };
    for (int i = 0; i < kFiles; ++i) {
        b.file(temp + junkName(i), 10);
        b.file(docs + junkName(i), 20);
        b.file(docs + QStringLiteral("/sub") + junkName(i), 20);
    }
    QVERIFY(b.ok());
    CDataManager* dm = CDataManager::instance();
    CCleanScanResult r = dm->scanJunk();
    checkOnly(r, {u("临时文件")});
    QCOMPARE(findItem(r.softwareItems, u("临时文件"))->selectedPaths.size(), kFiles);

    // Another program swaps the scanned folder, and the item's own folder,
    // for links to the user's documents while the clean runs.
    int swaps = 0;
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        QVERIFY(kplat::removeTree(temp + QStringLiteral("/sub")));
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(m.writeFileOfSize(temp + junkName(i), 10));
        QStringList messages;
        qint64 freed = 0;
        bool ok;
        {
            ktest::LinkSwapper swapper({temp + QStringLiteral("/sub"), temp}, docs);
            ok = dm->cleanJunk(r, &messages, &freed);
            swapper.stop();
            swaps += swapper.swaps();
        }
        for (int i = 0; i < kFiles; ++i) {
            QVERIFY2(QFileInfo(docs + junkName(i)).size() == 20, qPrintable(QString::number(round)));
            QVERIFY(QFileInfo(docs + QStringLiteral("/sub") + junkName(i)).size() == 20);
        }
        QCOMPARE(messages.size(), 1);
        int left = 0;
        for (int i = 0; i < kFiles; ++i)
            left += QFileInfo::exists(temp + junkName(i)) ? 1 : 0;
        // A file that stayed because of a link is reported; bytes count only
        // files removed. (While the item's folder is renamed away for a
        // moment, its files are not there at all and are skipped as gone.)
        if (left == 0)
            QVERIFY(ok);
        if (!ok)
            QVERIFY(left > 0);
        QCOMPARE(messages.first() == u("已清理软件缓存：临时文件"), ok);
        QCOMPARE(freed, qint64(10) * (kFiles - left));
        refused += ok ? 0 : 1;
    }
    qDebug("%d swaps, %d cleans refused a link", swaps, refused);
    QVERIFY(swaps > 0);
}

void TestJunkClean::namesBeyondThePathLimitCleaned()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // A file below the item's folder whose path is longer than the system's
    // limit: a name-based check takes it for gone.
    QString deep = m.path(QString::fromLatin1(junkfixture::local()) + QStringLiteral("Temp"));
    while (QFile::encodeName(deep).size() < 4200)
        deep += QLatin1Char('/') + QString(180, QLatin1Char('x'));
    QVERIFY(kplat::makeDirsUnder(deep));
    const QString seed = m.path(QStringLiteral("C:\\seed.bin"));
    QVERIFY(m.writeFileOfSize(seed, 77));
    const QString longFile = deep + QStringLiteral("/long.tmp");
    QVERIFY(kplat::copyFileUnder(seed, longFile));

    CDataManager* dm = CDataManager::instance();
    CCleanScanResult r = dm->scanJunk();
    checkOnly(r, {u("临时文件")});
    QVERIFY(findItem(r.softwareItems, u("临时文件"))->selectedPaths.contains(longFile));
    QStringList messages;
    qint64 freed = 0;
    QVERIFY(dm->cleanJunk(r, &messages, &freed));
    QCOMPARE(messages, QStringList{u("已清理软件缓存：临时文件")});
    QCOMPARE(freed, qint64(77));
    kplat::ConfinedInfo info;
    QCOMPARE(kplat::deleteFileUnder(longFile, QString(), &info), kplat::DeleteStatus::Failed);
    QVERIFY(info.missing);   // really gone
    // The next scan does not offer it again.
    const CCleanScanResult again = dm->scanJunk();
    const CCleanItem* tmp = findItem(again.softwareItems, u("临时文件"));
    QVERIFY(!tmp || !tmp->paths.contains(longFile));
}

void TestJunkClean::pathsSpelledAroundTheirRootRefused()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    const QString root = m.path(b.L("D3DSCache"));
    const QString docs = m.path(QStringLiteral("C:\\Users\\tester\\Documents"));
    b.file(b.L("D3DSCache\\a.bin"), 100);
    b.file(docs + QStringLiteral("/victim/x.bin"), 999);
    b.file(docs + QStringLiteral("/keep.txt"), 999);
    QVERIFY(b.ok());
    // A link inside the folder, and a link beside it whose name differs from
    // the folder's only in letter case: both lead to the user's documents.
    QVERIFY(QFile::link(docs + QStringLiteral("/victim"), root + QStringLiteral("/sub")));
    const QString lower = m.path(b.L("d3dscache"));
    QVERIFY(QFile::link(docs + QStringLiteral("/victim"), lower));

    // Names that lie below the folder only as text: ".." after a link (the
    // folder holds no keep.txt, so there is nothing to delete), and the
    // folder's name in other letters, which is the link here.
    const QStringList paths{root + QStringLiteral("/sub/../keep.txt"), lower + QStringLiteral("/x.bin"),
                            root + QStringLiteral("/a.bin")};
    QString err;
    qint64 freed = 0;
    QVERIFY(!deleteUnderRoots(paths, {root}, &err, &freed));
    QCOMPARE(err, u("文件删除失败：%1").arg(kplat::windowsPath(paths.at(1), true)));
    QVERIFY(err.startsWith(u("文件删除失败：C:/Users/tester/")));
    QCOMPARE(freed, qint64(100));
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/keep.txt")));
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/victim/x.bin")));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/a.bin")));
}

void TestJunkClean::backslashNamesStayWhereTheyAre()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    // Two folders of one item; the second holds a file the user did not
    // choose. The first holds a file (found and chosen) whose name, read as
    // Windows text, climbs into the second: here a backslash is part of a
    // name, so the name is that file's own.
    const QString first = m.path(b.L("D3DSCache"));
    const QString second = m.path(b.L("Keep"));
    b.file(second + QStringLiteral("/doc.txt"), 999);
    QVERIFY(b.ok());
    const QString odd = first + QStringLiteral("/..\\Keep\\doc.txt");
    QVERIFY(QDir().mkpath(first));
    {
        QFile f(odd);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("junk") == 4);
    }
    QString err;
    qint64 freed = 0;
    QVERIFY(deleteUnderRoots({odd}, {first, second}, &err, &freed));
    QCOMPARE(freed, qint64(4));
    QVERIFY(!QFileInfo::exists(odd));
    QCOMPARE(QFileInfo(second + QStringLiteral("/doc.txt")).size(), qint64(999));
}

void TestJunkClean::recycleBinsOfEveryDriveEmptiedFreeingWhatWasOnC_data()
{
    QTest::addColumn<qint64>("onC");
    QTest::addColumn<qint64>("onD");
    QTest::newRow("both drives") << qint64(4250) << qint64(60);
    QTest::newRow("only C") << qint64(1300) << qint64(0);
    QTest::newRow("only D") << qint64(0) << qint64(700);
}

// The recycle bin item stands for every drive's bin, and the clean empties
// them all; the bytes it reports freed are those it freed on the system drive.
void TestJunkClean::recycleBinsOfEveryDriveEmptiedFreeingWhatWasOnC()
{
    QFETCH(qint64, onC);
    QFETCH(qint64, onD);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    if (onC > 0)
        b.file(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$RC.txt"), onC);
    if (onD > 0)
        b.file(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$RD\\inner.txt"), onD);
    QVERIFY(b.ok());
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    const CCleanItem* bin = findItem(r.systemItems, u("回收站"));
    QVERIFY(bin);
    QCOMPARE(bin->size, onC + onD);

    CCleanScanResult binOnly;
    binOnly.systemItems << *bin;
    binOnly.systemItems.first().checked = true;
    QStringList messages;
    qint64 freed = -1;
    QVERIFY(dm->cleanJunk(binOnly, &messages, &freed));
    QCOMPARE(messages, QStringList{u("回收站已清空")});
    QCOMPARE(freed, onC);
    QCOMPARE(recycleBinBytes(), qint64(0));
}

void TestJunkClean::systemActionFailures()
{
    ktest::TestMachineOptions opt;
    opt.driveDOnOtherFileSystem = false;
    opt.tweak = [](kplat::MachineDescription& d) {
        d.drives[1].type = kplat::DriveType::Removable;   // no fixed drive but C:
    };
    ktest::TestMachine m(opt);
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    b.file(QStringLiteral("C:\\$Recycle.Bin\\S-1\\$RA.txt"), 100);
    b.file(QStringLiteral("C:\\$Recycle.Bin\\S-1\\$RB.txt"), 50);
    b.file(QStringLiteral("C:\\hiberfil.sys"), 400);
    b.file(QStringLiteral("C:\\pagefile.sys"), 300);
    QVERIFY(b.ok());
    QVERIFY(m.setReg(kMem, QStringLiteral("PagingFiles"), kplat::RegValue::multiSz({QStringLiteral("?:\\pagefile.sys")})));
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    QCOMPARE(r.systemItems.size(), 3);

    kplat::faults::markInUse(m.path(QStringLiteral("C:\\$Recycle.Bin\\S-1\\$RA.txt")));
    kplat::Registry::denyWrites(kPower);
    QStringList messages;
    qint64 freed = 0;
    QVERIFY(!dm->cleanJunk(r, &messages, &freed));
    QCOMPARE(messages, QStringList({u("回收站清理失败，错误码：0x80070020"), u("未找到可用的非 C 盘固定磁盘。"),
                                    u("关闭休眠失败，请使用管理员权限运行。")}));
    // What the recycle bin could give is counted, nothing else.
    QCOMPARE(freed, qint64(50));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\hiberfil.sys"))));
    QCOMPARE(kplat::Registry::value(kMem, QStringLiteral("PagingFiles"))->toStringList(),
             QStringList{QStringLiteral("?:\\pagefile.sys")});

    // With a fixed second drive the page file moves, unless the registry refuses.
    CCleanScanResult pageOnly;
    pageOnly.systemItems << *findItem(r.systemItems, u("虚拟内存"));
    m.reload();
    kplat::MachineDescription d = kplat::Machine::current()->description();
    kplat::Drive e;
    e.letter = QLatin1Char('E');
    e.hostRoot = m.root() + QStringLiteral("/E");
    d.drives << e;
    QVERIFY(kplat::Machine::create(m.root(), d));
    kplat::Machine::reload();
    kplat::Registry::denyWrites(kMem);
    messages.clear();
    QVERIFY(!dm->cleanJunk(pageOnly, &messages, &freed));
    QCOMPARE(messages, QStringList{u("写入虚拟内存注册表失败，请使用管理员权限运行。")});
    kplat::Registry::allowAllWrites();
    messages.clear();
    QVERIFY(dm->cleanJunk(pageOnly, &messages, &freed));
    QCOMPARE(messages, QStringList{u("虚拟内存已迁移到非 C 盘，重启电脑后生效")});
    QCOMPARE(freed, qint64(0));   // the page file goes at the next start of the system
    QCOMPARE(kplat::Registry::value(kMem, QStringLiteral("PagingFiles"))->toStringList(),
             QStringList{QStringLiteral("E:\\pagefile.sys 2048 4096")});
}

void TestJunkClean::restoredResultIsRescannedBeforeClean()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    const QString cbs = m.path(QStringLiteral("C:\\Windows\\Logs\\CBS\\cbs.log"));
    const QString hidden = m.path(QStringLiteral("C:\\Windows\\Logs\\.hidden.log"));
    const QString netease = m.path(b.R("NetEase\\CloudMusic\\Log\\n.log"));
    const QString qq = m.path(b.R("Tencent\\QQLive\\Log\\q.log"));
    const QString shader = m.path(b.L("D3DSCache\\shader.bin"));
    const QString baidu = m.path(b.R("BaiduYunKernel\\Data\\cache.dat"));
    const QString update = m.path(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\u.cab"));
    const QString userTemp = m.path(b.L("Temp\\u.tmp"));
    const QString download = m.path(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"));
    b.file(userTemp, 1800);
    b.file(download, 2000);   // "下载目录" is never chosen by default
    b.file(cbs, 300);
    b.file(hidden, 17);
    b.file(netease, 400);
    b.file(qq, 500);
    b.file(shader, 700);
    b.file(baidu, 900);
    b.file(update, 2200);
    QVERIFY(b.ok());

    CDataManager* dm = CDataManager::instance();
    CCleanScanResult r = dm->scanJunk();

    // The user opens "日志文件" and adds the CBS folder of the system logs.
    CCleanItem* logs = findMutable(r.softwareItems, u("日志文件"));
    QVERIFY(logs);
    for (CCleanSubItem& s : logs->subItems) {
        if (s.name != u("系统日志缓存"))
            continue;
        for (CCleanChildItem& c : s.children) {
            if (c.name == m.path(QStringLiteral("C:\\Windows\\Logs\\CBS"))) {
                c.checked = true;
                c.selectedPaths = c.paths;
                s.selectedPaths += c.paths;
            }
        }
        s.checked = !s.selectedPaths.isEmpty();
        logs->selectedPaths += s.selectedPaths;
    }
    logs->checked = true;
    dm->setCleanScanResult(r, true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();

    QVERIFY(dm->loadCleanScanResult());
    const CCleanScanResult restored = dm->cleanScanResult();
    for (const CCleanItem& i : restored.softwareItems)
        QVERIFY(i.paths.isEmpty());
    QVERIFY(findItem(restored.softwareItems, u("日志文件"))->checked);

    QStringList messages;
    qint64 freed = 0;
    QVERIFY(dm->cleanJunk(restored, &messages, &freed));
    QCOMPARE(freed, qint64(300 + 400 + 700 + 2200 + 1800));
    QVERIFY(messages.contains(u("已清理软件缓存：日志文件")));
    QVERIFY(messages.contains(u("已清理软件缓存：临时文件")));
    QVERIFY(messages.contains(u("已清理软件缓存：系统缓存")));
    QVERIFY(messages.contains(u("系统缓存已清理")));
    for (const QString& gone : {cbs, netease, shader, update, userTemp})
        QVERIFY2(!QFileInfo::exists(gone), qPrintable(gone));
    for (const QString& kept : {hidden, qq, baidu, download})
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
}

void TestJunkClean::uncheckedAndEmptyResults()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    CDataManager* dm = CDataManager::instance();
    QStringList messages{QStringLiteral("before")};
    qint64 freed = -1;
    QVERIFY(dm->cleanJunk(CCleanScanResult(), &messages, &freed));
    QCOMPARE(messages, QStringList{QStringLiteral("before")});
    QCOMPARE(freed, qint64(0));

    // Unchecked items and an unknown system item do nothing.
    CCleanScanResult r;
    CCleanItem off;
    off.name = QStringLiteral("X");
    off.checked = false;
    off.selectedPaths << m.path(QStringLiteral("C:\\x.bin"));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\x.bin"), 5));
    r.softwareItems << off;
    CCleanItem unknown;
    unknown.name = QStringLiteral("Other");
    unknown.source = QStringLiteral("$Other");
    r.systemItems << unknown;
    QVERIFY(dm->cleanJunk(r, nullptr, nullptr));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\x.bin"))));

    // A failure is still reported without a message list.
    r.softwareItems[0].checked = true;
    QVERIFY(!dm->cleanJunk(r, nullptr, &freed));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\x.bin"))));
    QCOMPARE(freed, qint64(0));
}

QTEST_GUILESS_MAIN(TestJunkClean)
void TestJunkClean::stopsBetweenFilesWhenAskedTo()
{
    // The page that started a clean goes away: the clean ends between two
    // files and reports that it did not finish.
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    const QStringList chosen = chosenFiles(r);
    QVERIFY(chosen.size() > 6);
    QHash<QString, qint64> sizes;
    for (const QString& p : chosen)
        sizes.insert(p, QFileInfo(p).size());

    int deletions = 0;
    bool ok = true;
    qint64 freed = -1;
    {
        ktest::JoinedThread t([&] {
            kplat::faults::beforeConfinedAction([&](const QString&) {
                if (++deletions == 3)
                    QThread::currentThread()->requestInterruption();
            });
            QStringList messages;
            ok = dm->cleanJunk(r, &messages, &freed);
        });
        QVERIFY(t.wait(30000));
    }
    kplat::faults::reset();
    QVERIFY(!ok);
    int gone = 0;
    for (const QString& p : chosen)
        gone += QFileInfo::exists(p) ? 0 : 1;
    QCOMPARE(gone, 3);
    qint64 goneBytes = 0;
    for (const QString& p : chosen)
        if (!QFileInfo::exists(p))
            goneBytes += sizes.value(p);
    QCOMPARE(freed, goneBytes);
    // No system action ran after the stop.
    QVERIFY(recycleBinBytes() > 0);
    QVERIFY(QFileInfo::exists(fx.m.path(QStringLiteral("C:\\hiberfil.sys"))));
}

#include "tst_junkclean.moc"
