// The junk scan: what it finds in a machine filled along the shipped
// catalogue, how files that several items name are counted, installed
// programs, the system drive limit, links, the suite's lock files, the order of
// the result, progress throttling and interruption.

#include "junkclean/junkscan.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"
#include "junkfixture.h"

#include <QFileInfo>
#include <QThread>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using junkfixture::findItem;

namespace {

// Builds the text from UTF-8 bytes so the non-Latin item and row names in the expectations compare
// equal to the names the scan produces.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// Sums the sizes the listed files have on disk now, so a test can check that an item's reported
// size matches what its own paths measure; a path that no longer exists adds 0.
qint64 bytesOf(const QStringList& paths)
{
    qint64 n = 0;
    for (const QString& p : paths)
        n += QFileInfo(p).size();
    return n;
}

// Keeps the result's order, so comparing these lists checks both which items exist and how they
// are sorted.
QStringList names(const QList<CCleanItem>& items)
{
    QStringList out;
    for (const CCleanItem& i : items)
        out << i.name;
    return out;
}

// Looks in both item lists and in both listed and selected paths, since some items offer a file
// only through selectedPaths; the root itself also counts as a match.
bool anyPathUnder(const CCleanScanResult& r, const QString& root)
{
    for (const QList<CCleanItem>* list : {&r.softwareItems, &r.systemItems})
        for (const CCleanItem& i : *list)
            for (const QString& p : i.paths + i.selectedPaths)
                if (kplat::isSameOrUnder(p, root))
                    return true;
    return false;
}

// Reads the catalogue and the application rules from one JSON object, so each test can state only
// the few rules it needs instead of the shipped set.
JunkRules rulesFrom(const char* json)
{
    const QJsonObject root = parseCleanupRules(QByteArray(json));
    JunkRules r;
    r.catalog = readCleanupCatalog(root);
    r.apps = readAppRules(root);
    return r;
}

// Prefix of the uninstall entries; each program's subkey name is appended to it before its values
// are written.
const char kUninstall[] = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Restores the monotonic progress clock when a test ends, however it ends.
struct ClockGuard {
    // Passing an empty function restores the real clock; declaring the guard before installing a
    // fake clock resets it even when a QVERIFY leaves the test early.
    ~ClockGuard() { junkscantest::setClock({}); }
};

} // namespace

// Most checks share one scan of a machine built in initTestCase; tests that need other files,
// rules or a fake clock build their own TestMachine and run their own scan.
class TestJunkScan : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void catalogueItems_data();
    void catalogueItems();
    void systemItems();
    void totalsCountEachFileOnce();
    void listingsAndSubItems();
    void linksAndOwnLockFilesNotOffered();

    void installedProgramsMatchAppRules();
    void otherDrivesNeverWalked();
    void windowsOnOtherDrive();
    void applicationPresence();
    void backslashNamesNeverLeadElsewhere();
    void equalSizesOrderedByName();
    void progressAtMostEvery200ms();
    void sizesAreThoseTheWalkRead();
    void passEndsAlwaysReported();
    void interruptionReturnsPromptly();
    void scanCreatesNothing();
    void unspellableNamesLeftOut();

private:
    // Lives from initTestCase to cleanupTestCase so the shared scan's files stay on disk while the
    // checks measure them.
    std::unique_ptr<ktest::TestMachine> m_machine;
    // What the fixture builder wrote: expected sizes, selected bytes, items that should come out
    // empty, the link target and the suite's lock files.
    junkfixture::Expected m_expected;
    // The one scan that the catalogue, system item, totals, listing and link tests all inspect.
    CCleanScanResult m_result;
};

// The machine must be valid before the fixture is built, and the scan runs only after the build so
// it sees every file; it is given no installed programs and the shipped rules.
void TestJunkScan::initTestCase()
{
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    QVERIFY(junkfixture::build(*m_machine, &m_expected));
    m_result = runJunkScan({}, JunkRules::shipped());
}

void TestJunkScan::cleanupTestCase()
{
    // Releasing the machine here ends the shared machine once every test has run.
    m_machine.reset();
}

// One data row per expected catalogue item, sorted so the row order is fixed whatever order the
// keys come out in.
void TestJunkScan::catalogueItems_data()
{
    QTest::addColumn<QString>("name");
    QStringList keys = m_expected.size.keys();
    keys.sort();
    for (const QString& k : qAsConst(keys))
        QTest::newRow(k.toUtf8().constData()) << k;
}

// For each row the item must exist, its size must equal both the expected value and the measured
// sum of its paths, its checked state must follow whether any bytes are selected, and its rows
// must add up to its size.
void TestJunkScan::catalogueItems()
{
    QFETCH(QString, name);
    const CCleanItem* item = findItem(m_result.softwareItems, name);
    QVERIFY2(item, qPrintable(name));
    QCOMPARE(item->size, m_expected.size.value(name));
    QCOMPARE(bytesOf(item->paths), m_expected.size.value(name));
    QCOMPARE(bytesOf(item->selectedPaths), m_expected.selected.value(name));
    QCOMPARE(item->checked, m_expected.selected.value(name) > 0);
    QVERIFY(item->expandable);   // every shipped catalogue item opens in the detail dialog
    QVERIFY(item->source.startsWith(QLatin1String("cleanup_catalog/software_specific_cleanup/")));
    QVERIFY(!item->subItems.isEmpty());
    qint64 subTotal = 0;
    for (const CCleanSubItem& s : item->subItems)
        subTotal += s.size;
    QCOMPARE(subTotal, item->size);
}

void TestJunkScan::systemItems()
{
    const QList<CCleanItem>& sys = m_result.systemItems;
    // Measured items largest first, then the probes in their fixed order.
    QCOMPARE(names(sys), QStringList({u("Windows更新缓存"), u("缩略图缓存"), u("回收站"), u("虚拟内存"),
                                      u("休眠文件"), u("内存转储文件")}));
    // The update cache item offers all of its listed files as selected and names the download
    // folder as its source, yet is not marked safe.
    QCOMPARE(sys.at(0).size, m_expected.update);
    QCOMPARE(bytesOf(sys.at(0).paths), m_expected.update);
    QCOMPARE(sys.at(0).selectedPaths, sys.at(0).paths);
    QCOMPARE(sys.at(0).source, m_machine->path(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download")));
    QVERIFY(!sys.at(0).safe);
    QCOMPARE(sys.at(1).size, m_expected.thumbnails);
    QCOMPARE(bytesOf(sys.at(1).paths), m_expected.thumbnails);
    QVERIFY(sys.at(1).safe);

    // The recycle bin, page file and hibernation items have $-prefixed sources rather than paths.
    QCOMPARE(sys.at(2).size, m_expected.recycleBin);
    QCOMPARE(sys.at(2).source, QStringLiteral("$Recycle.Bin"));
    QVERIFY(sys.at(2).safe);
    QCOMPARE(sys.at(3).size, m_expected.pageFile);
    QCOMPARE(sys.at(3).source, QStringLiteral("$VirtualMemory"));
    QCOMPARE(sys.at(4).size, m_expected.hibernation);
    QCOMPARE(sys.at(4).source, QStringLiteral("$HibernateFile"));
    QCOMPARE(sys.at(5).size, m_expected.memoryDump);
    // The memory dump is offered only through selectedPaths; its paths list stays empty, so
    // bytesOf on paths would give 0 here.
    const QString dump = m_machine->path(QStringLiteral("C:\\Windows\\MEMORY.DMP"));
    QCOMPARE(sys.at(5).source, dump);
    QCOMPARE(sys.at(5).selectedPaths, QStringList{dump});
    QVERIFY(sys.at(5).paths.isEmpty());
    for (int i = 3; i < 6; ++i)
        QVERIFY(!sys.at(i).safe);
    // Icons are listed in the same order as the names compared above, so index i matches item i.
    const char* icons[] = {"image\\wupdate.png", "image\\slthc.png", "image\\hsz.png",
                           "image\\xnnc.png", "image\\xmwj.png", "image\\nczc.png"};
    for (int i = 0; i < 6; ++i)
        QCOMPARE(sys.at(i).icon, resolveIconResource(QString::fromLatin1(icons[i])));
    // Every system item is checked and none opens in the detail dialog, unlike the catalogue
    // items.
    for (const CCleanItem& i : sys) {
        QVERIFY(i.checked);
        QVERIFY(!i.expandable);
    }
}

void TestJunkScan::totalsCountEachFileOnce()
{
    // The total must equal the fixture's sum, which only holds if a file named by several items is
    // counted once.
    QCOMPARE(m_result.totalBytes, m_expected.total());

    // No path appears twice in the whole result.
    QStringList all;
    // Paths are lowercased before removing duplicates, so two spellings of one file that differ
    // only in letter case still count as a repeat; any shrink of the list means a file was listed
    // twice.
    for (const QList<CCleanItem>* list : {&m_result.softwareItems, &m_result.systemItems})
        for (const CCleanItem& i : *list)
            all += i.paths;
    const int n = all.size();
    for (QString& p : all)
        p = p.toLower();
    all.removeDuplicates();
    QCOMPARE(all.size(), n);

    // Items that only name folders an earlier item took are present, empty
    // and unchecked, with their rows listed.
    for (const QString& z : qAsConst(m_expected.zeroItems)) {
        const CCleanItem* item = findItem(m_result.softwareItems, z);
        QVERIFY2(item, qPrintable(z));
        QCOMPARE(item->size, qint64(0));
        QVERIFY(!item->checked);
        QVERIFY(item->selectedPaths.isEmpty());
        QVERIFY(!item->subItems.isEmpty());
    }

    // All six system items are checked, so their whole sizes count as selected; each catalogue
    // item adds only its expected selected bytes.
    qint64 selected = m_expected.thumbnails + m_expected.update + m_expected.recycleBin + m_expected.pageFile
                      + m_expected.hibernation + m_expected.memoryDump;
    for (auto it = m_expected.selected.cbegin(); it != m_expected.selected.cend(); ++it)
        selected += it.value();
    QCOMPARE(m_result.selectedBytes, selected);

    // Largest first; equal sizes by name.
    for (int i = 1; i < m_result.softwareItems.size(); ++i) {
        const CCleanItem& a = m_result.softwareItems.at(i - 1);
        const CCleanItem& b = m_result.softwareItems.at(i);
        QVERIFY(a.size > b.size || (a.size == b.size && a.name.compare(b.name, Qt::CaseInsensitive) <= 0));
    }
}

void TestJunkScan::listingsAndSubItems()
{
    // The logs item is expected to carry ten rows; the one compared below is found by its name,
    // not its position.
    const CCleanItem* logs = findItem(m_result.softwareItems, u("日志文件"));
    QVERIFY(logs);
    QCOMPARE(logs->subItems.size(), 10);
    const CCleanSubItem* sysLogs = nullptr;
    for (const CCleanSubItem& s : logs->subItems)
        if (s.name == u("系统日志缓存"))
            sysLogs = &s;
    QVERIFY(sysLogs);
    // "*.log" lists one folder (hidden files included), without descending.
    QCOMPARE(sysLogs->size, qint64(300 + 17));
    // An unchecked row selects nothing, even though its files are listed.
    QVERIFY(!sysLogs->checked);
    QVERIFY(sysLogs->selectedPaths.isEmpty());
    // The two children are the folder and its CBS subfolder; nothing under CBS\old is offered, and
    // cbs.txt does not match the pattern.
    QCOMPARE(sysLogs->children.size(), 2);
    QStringList childNames;
    for (const CCleanChildItem& c : sysLogs->children)
        childNames << c.name;
    QVERIFY(childNames.contains(m_machine->path(QStringLiteral("C:\\Windows\\Logs"))));
    QVERIFY(childNames.contains(m_machine->path(QStringLiteral("C:\\Windows\\Logs\\CBS"))));
    QVERIFY(!anyPathUnder(m_result, m_machine->path(QStringLiteral("C:\\Windows\\Logs\\CBS\\old"))));
    QVERIFY(!logs->paths.contains(m_machine->path(QStringLiteral("C:\\Windows\\Logs\\CBS\\cbs.txt"))));

    // A checked low-risk row selects its files; the item follows its rows.
    const CCleanItem* temp = findItem(m_result.softwareItems, u("临时文件"));
    // The item is checked because a checked row under it selects files; big.iso is listed in paths
    // but stays out of selectedPaths.
    QVERIFY(temp);
    QVERIFY(temp->checked);
    QVERIFY(temp->selectedPaths.contains(m_machine->path(QString::fromLatin1(junkfixture::local()) + "Temp\\u.tmp")));
    QVERIFY(!temp->selectedPaths.contains(m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"))));
    QVERIFY(temp->paths.contains(m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"))));
}

void TestJunkScan::linksAndOwnLockFilesNotOffered()
{
    // The folder holding the file that the fixture reaches only through a link; no item may offer
    // anything under it.
    const QString secretFolder = QFileInfo(m_expected.linkedSecret).path();
    QVERIFY(!anyPathUnder(m_result, secretFolder));
    // Paths that pass through the fixture's linked names, the flink.bin link, or a Terminal Server
    // Client folder must never be listed.
    for (const QList<CCleanItem>* list : {&m_result.softwareItems, &m_result.systemItems})
        for (const CCleanItem& i : *list)
            for (const QString& p : i.paths)
                QVERIFY2(!p.contains(QLatin1String("/linked/")) && !p.endsWith(QLatin1String("flink.bin"))
                             && !p.contains(QLatin1String("Terminal Server Client")),
                         qPrintable(p));
    // Each lock file the suite itself holds must be absent from the result.
    for (const QString& lock : qAsConst(m_expected.lockFiles))
        QVERIFY2(!anyPathUnder(m_result, lock), qPrintable(lock));
    // A lock file of anyone else is ordinary junk.
    QVERIFY(anyPathUnder(m_result, m_machine->path(QString::fromLatin1(junkfixture::local()) + "Temp\\other.lock")));
}

void TestJunkScan::installedProgramsMatchAppRules()
{
    // A fresh machine keeps these registry entries and files out of the shared scan.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    CDataManager* dm = CDataManager::instance();
    // Held results are dropped before and after, so this scan neither reuses an earlier result nor
    // leaves one behind for later tests.
    dm->forgetHeldResults();

    // Two programs are registered as installed; Chrome also gets an install folder and an icon
    // value with a ",0" suffix, and its exe is written so the icon path exists.
    const QString chromeKey = QString::fromLatin1(kUninstall) + QStringLiteral("Google Chrome");
    m.setReg(chromeKey, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("Google Chrome")));
    m.setReg(chromeKey, QStringLiteral("UninstallString"),
             kplat::RegValue::sz(QStringLiteral("\"C:\\Program Files\\Google\\Chrome\\Application\\setup.exe\" --uninstall")));
    m.setReg(chromeKey, QStringLiteral("InstallLocation"),
             kplat::RegValue::sz(QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application")));
    m.setReg(chromeKey, QStringLiteral("DisplayIcon"),
             kplat::RegValue::sz(QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe,0")));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"), 10));
    const QString neteaseKey = QString::fromLatin1(kUninstall) + QStringLiteral("CloudMusic");
    m.setReg(neteaseKey, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("NetEase Cloud Music")));
    m.setReg(neteaseKey, QStringLiteral("UninstallString"),
             kplat::RegValue::sz(QStringLiteral("C:\\Program Files\\NetEase\\CloudMusic\\uninst.exe")));

    junkfixture::Builder b(m);
    b.file(b.L("Google\\Chrome\\User Data\\Crashpad\\reports\\r.dmp"), 1200);
    b.file(b.L("Google\\Chrome\\Application\\GrShaderCache\\g.bin"), 123);    // only the application rule names it
    b.file(b.R("NetEase\\CloudMusic\\Cache\\Cache\\c.bin"), 321);             // only the application rule
    b.file(b.R("NetEase\\CloudMusic\\Temp\\t.tmp"), 10);                      // the catalogue item comes first
    QVERIFY(b.ok());

    // This scan goes through the data manager, which reads the installed programs itself instead
    // of being handed a list.
    const CCleanScanResult r = dm->scanJunk();

    // The catalogue item and the application rule meet under the program's name.
    QVERIFY(!findItem(r.softwareItems, QStringLiteral("Chrome")));
    const CCleanItem* chrome = findItem(r.softwareItems, QStringLiteral("Google Chrome"));
    QVERIFY(chrome);
    // 1323 is the 1200-byte crash report from the catalogue row plus the 123-byte shader file that
    // only the application rule names.
    QCOMPARE(chrome->size, qint64(1323));
    QCOMPARE(chrome->source, QStringLiteral("cleanup_catalog/software_specific_cleanup/chrome"));
    // The icon is the DisplayIcon path with its ",0" suffix removed.
    QCOMPARE(chrome->icon, m.path(QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe")));
    QVERIFY(chrome->safe);
    QStringList subNames;
    for (const CCleanSubItem& s : chrome->subItems)
        subNames << s.name;
    // The catalogue's two rows come first, then one row named after the program for what the
    // application rule found.
    QCOMPARE(subNames, QStringList({u("Chrome 浏览器缓存"), u("Chrome 崩溃日志"), QStringLiteral("Google Chrome")}));
    QCOMPARE(chrome->subItems.at(1).size, qint64(1200));
    QCOMPARE(chrome->subItems.at(2).size, qint64(123));
    QCOMPARE(chrome->subItems.at(2).paths,
             QStringList{m.path(b.L("Google\\Chrome\\Application\\GrShaderCache\\g.bin"))});

    const CCleanItem* netease = findItem(r.softwareItems, QStringLiteral("NetEase Cloud Music"));
    QVERIFY(netease);
    // No catalogue item merges with this program, so its source is the application rule; its Temp
    // file went to a catalogue item that came first, here the one named with u() below, with 10
    // bytes.
    QCOMPARE(netease->source, QStringLiteral("apps/netease_cloud_music"));
    QCOMPARE(netease->paths, QStringList{m.path(b.R("NetEase\\CloudMusic\\Cache\\Cache\\c.bin"))});
    QCOMPARE(netease->size, qint64(321));
    QVERIFY(!netease->checked);   // its rule is not marked safe to delete
    QVERIFY(!netease->safe);
    QVERIFY(netease->subItems.isEmpty());
    const CCleanItem* other = findItem(r.softwareItems, u("其他软件"));
    QVERIFY(other);
    QCOMPARE(other->size, qint64(10));

    // Programs that are not installed add nothing.
    QVERIFY(!findItem(r.softwareItems, QStringLiteral("WeChat")));
    QVERIFY(!findItem(r.softwareItems, QStringLiteral("Microsoft Edge")));
    dm->forgetHeldResults();
}

void TestJunkScan::otherDrivesNeverWalked()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    b.file(QStringLiteral("D:\\Cache\\a.bin"), 10);
    b.file(QStringLiteral("D:\\Logs\\x.log"), 11);
    b.file(QStringLiteral("D:\\DApp\\logs\\b.bin"), 20);
    b.file(QStringLiteral("C:\\Good\\c.bin"), 30);
    b.file(QStringLiteral("C:\\CApp\\logs\\d.bin"), 40);
    QVERIFY(b.ok());
    // Each rule names folders on both D: and C:; only the C: ones may be walked.
    const JunkRules rules = rulesFrom(R"({
      "cleanup_catalog": {"id": "g", "items": [
        {"id": "x", "name": "X", "directories": ["D:\\Cache", "D:\\Logs\\*.log", "C:\\Good"]}]},
      "apps": [{"id": "dapp", "name": "DApp", "paths": ["D:\\DApp", "C:\\CApp"],
                "rules": {"type": "relative_dir", "include": "logs", "delete_safe": true}}]})");
    InstalledApp app;
    app.name = QStringLiteral("DApp");
    // The application's folder is on D:, so only its C:\CApp path may give files.
    app.path = QStringLiteral("D:/DApp");
    app.icon = QStringLiteral("D:\\DApp\\dapp.exe");

    // Every planned root must lie on the system drive, checked before any walking happens.
    const JunkPlan plan = planJunkTargets({app}, rules);
    QVERIFY(!plan.targets.isEmpty());
    for (const JunkTarget& t : plan.targets)
        QVERIFY2(kplat::Machine::current()->isOnSystemDrive(t.root), qPrintable(t.root));

    const CCleanScanResult r = runJunkScan({app}, rules, {}, JunkProbes());
    QVERIFY(!anyPathUnder(r, m.driveRoot(QLatin1Char('D'))));
    const CCleanItem* x = findItem(r.softwareItems, QStringLiteral("X"));
    const CCleanItem* d = findItem(r.softwareItems, QStringLiteral("DApp"));
    QVERIFY(x && d);
    // X gets only C:\Good's 30 bytes and DApp only C:\CApp's 40, so the total is 70; the 10, 11
    // and 20 bytes on D: are never counted.
    QCOMPARE(x->size, qint64(30));
    QCOMPARE(d->size, qint64(40));
    QCOMPARE(r.totalBytes, qint64(70));

    // Patterns that climb out of their folders with ".." stop at the drive's
    // root, and the drive's root itself is never walked.
    QVERIFY(m.writeFileOfSize(m.root() + QStringLiteral("/outside/o.bin"), 50));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\top.bin"), 60));
    const JunkRules climbing = rulesFrom(R"({
      "cleanup_catalog": {"id": "g", "items": [
        {"id": "y", "name": "Y", "directories": ["C:\\Good\\..\\..\\..\\outside", "C:\\..\\..",
                                                 "%LOCALAPPDATA%\\..\\..\\..\\..\\..\\..\\.."]}]},
      "apps": [{"id": "capp", "name": "CApp", "paths": "C:\\CApp",
                "rules": [{"type": "relative_dir", "include": ["..\\..\\outside", "..\\..\\..\\outside", "..\\..\\..\\..\\..\\..\\..\\..", ".."],
                           "delete_safe": true},
                          {"type": "dir_name", "include": "..\\..\\outside", "delete_safe": true}]}]})");
    // CApp is given no path, so only the folders its rule names are used.
    InstalledApp capp;
    capp.name = QStringLiteral("CApp");
    capp.icon = QStringLiteral("C:\\CApp\\capp.exe");
    const CCleanScanResult climbed = runJunkScan({capp}, climbing, {}, JunkProbes());
    QVERIFY(!anyPathUnder(climbed, m.root() + QStringLiteral("/outside")));
    QVERIFY(!anyPathUnder(climbed, m.path(QStringLiteral("C:\\top.bin"))));
    // A total of 0 shows that none of the climbing patterns reached either file.
    QCOMPARE(climbed.totalBytes, qint64(0));
}

void TestJunkScan::applicationPresence()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(m.makeDir(QStringLiteral("C:\\EApp")));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\GApp\\Logs\\deep\\Logs\\g.log"), 8));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\GApp\\other\\x.bin"), 9));
    // EApp has an empty folder, FApp's folder is missing, GApp looks for folders by name, and HApp
    // is left out of the installed list below.
    const JunkRules rules = rulesFrom(R"({"apps": [
        {"id": "eapp", "name": "EApp", "paths": "C:\\EApp", "rules": {"type": "relative_dir", "include": "cache"}},
        {"id": "fapp", "name": "FApp", "paths": "C:\\Missing", "rules": {"type": "relative_dir", "include": "cache"}},
        {"id": "gapp", "name": "GApp", "paths": "C:\\GApp", "rules": {"type": "dir_name", "include": "logs"}},
        {"id": "happ", "name": "HApp", "paths": "C:\\EApp", "rules": {"type": "relative_dir", "include": "cache"}}]})");
    QList<InstalledApp> installed;
    for (const char* name : {"EApp", "FApp", "GApp"}) {
        InstalledApp a;
        a.name = QString::fromLatin1(name);
        // The icon is written with forward slashes; the expectations below compare it with the
        // machine path of the backslash spelling.
        a.icon = QStringLiteral("C:/%1/%1.exe").arg(a.name);
        installed << a;
    }
    const CCleanScanResult r = runJunkScan(installed, rules, {}, JunkProbes());
    // Installed with a folder but nothing in it: present, empty.
    const CCleanItem* e = findItem(r.softwareItems, QStringLiteral("EApp"));
    QVERIFY(e);
    QCOMPARE(e->size, qint64(0));
    QCOMPARE(e->source, QStringLiteral("apps/eapp"));
    // Its card still shows the installed program's icon.
    QCOMPARE(e->icon, m.path(QStringLiteral("C:\\EApp\\EApp.exe")));
    // Installed without a folder, or not installed: absent.
    QVERIFY(!findItem(r.softwareItems, QStringLiteral("FApp")));
    QVERIFY(!findItem(r.softwareItems, QStringLiteral("HApp")));
    // Folders found by name at any depth, letter case ignored, each file once.
    const CCleanItem* g = findItem(r.softwareItems, QStringLiteral("GApp"));
    QVERIFY(g);
    // g.log sits under two folders named Logs but is listed once, and x.bin outside them is not
    // listed.
    QCOMPARE(g->paths, QStringList{m.path(QStringLiteral("C:\\GApp\\Logs\\deep\\Logs\\g.log"))});
    QCOMPARE(g->icon, m.path(QStringLiteral("C:\\GApp\\GApp.exe")));

    // Exclude texts are matched against the path as the system writes it.
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\KApp\\logs\\keep\\k.log"), 5));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\KApp\\logs\\x.log"), 6));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\KApp\\y.log"), 7));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\KApp\\z.log"), 8));
    // Of the four files, k.log is excluded by its folder and z.log by a lowercase text that still
    // matches, leaving x.log and y.log; x.log is matched by both rules but listed once.
    const JunkRules excluding = rulesFrom(R"({"apps": [
        {"id": "kapp", "name": "KApp", "paths": "C:\\KApp",
         "rules": [{"type": "relative_dir", "include": "logs", "exclude": "C:/KApp/logs/keep"},
                   {"type": "file_pattern", "include": "*.log", "exclude": ["c:/kapp/z.log"]}]}]})");
    InstalledApp k;
    k.name = QStringLiteral("KApp");
    k.icon = QStringLiteral("C:\\KApp\\k.exe");
    const CCleanScanResult kr = runJunkScan({k}, excluding, {}, JunkProbes());
    const CCleanItem* ki = findItem(kr.softwareItems, QStringLiteral("KApp"));
    QVERIFY(ki);
    QCOMPARE(ki->paths, QStringList({m.path(QStringLiteral("C:\\KApp\\logs\\x.log")),
                                     m.path(QStringLiteral("C:\\KApp\\y.log"))}));
}

void TestJunkScan::windowsOnOtherDrive()
{
    // The Windows folder on D: gives no Windows Update item, however full.
    ktest::TestMachineOptions opt;
    opt.tweak = [](kplat::MachineDescription& d) {
        // The tweak moves WINDIR to D: before the machine is built, so the scan takes its Windows
        // folder from there.
        d.env.insert(QStringLiteral("WINDIR"), QStringLiteral("D:\\Windows"));
    };
    ktest::TestMachine m(opt);
    QVERIFY(m.isValid());
    QVERIFY(m.writeFileOfSize(QStringLiteral("D:\\Windows\\SoftwareDistribution\\Download\\u.cab"), 100));
    // The same file also goes in C:\Windows; a total of 0 shows it is not counted either, because
    // WINDIR points at D:.
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\u.cab"), 100));
    const CCleanScanResult r = runJunkScan({}, JunkRules::shipped(), {}, JunkProbes());
    QVERIFY(!findItem(r.systemItems, u("Windows更新缓存")));
    QCOMPARE(r.totalBytes, qint64(0));
}

void TestJunkScan::backslashNamesNeverLeadElsewhere()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // The document that a wrong reading of the odd folder name below would reach.
    const QString victim = m.path(QStringLiteral("C:\\Users\\tester\\Documents\\Cache\\thesis.doc"));
    QVERIFY(m.writeFileOfSize(victim, 999));
    // A folder of the program whose name matches the rule and, read as
    // Windows text, climbs into the user's documents; here a backslash is
    // part of the name, so its files are its own.
    const QString odd = m.path(QStringLiteral("C:\\HApp")) + QStringLiteral("/Ca\\..\\..\\Users\\tester\\Documents\\Cache");
    // On this host mkpath makes one folder whose name itself contains the backslashes.
    QVERIFY(QDir().mkpath(odd));
    {
        QFile f(odd + QStringLiteral("/junk.tmp"));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("junk") == 4);
    }
    const JunkRules rules = rulesFrom(R"({"apps": [
        {"id": "happ", "name": "HApp", "paths": "C:\\HApp", "rules": {"type": "dir_name", "include": "Ca*"}}]})");
    InstalledApp happ;
    happ.name = QStringLiteral("HApp");
    happ.icon = QStringLiteral("C:/HApp/HApp.exe");
    const CCleanScanResult r = runJunkScan({happ}, rules, {}, JunkProbes());
    const CCleanItem* h = findItem(r.softwareItems, QStringLiteral("HApp"));
    QVERIFY(h);
    // Only the 4-byte junk.tmp inside the odd folder is listed; the 999-byte document never
    // appears.
    QCOMPARE(h->paths, QStringList{odd + QStringLiteral("/junk.tmp")});
    QCOMPARE(h->size, qint64(4));
}

void TestJunkScan::equalSizesOrderedByName()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    // Three items of 100 bytes tie and one of 500 leads, so the order of the ties rests only on
    // their names.
    b.file(QStringLiteral("C:\\J\\beta\\1.bin"), 100);
    b.file(QStringLiteral("C:\\J\\alpha\\1.bin"), 100);
    b.file(QStringLiteral("C:\\J\\big\\1.bin"), 500);
    b.file(QStringLiteral("C:\\J\\delta\\1.bin"), 100);
    QVERIFY(b.ok());
    const JunkRules rules = rulesFrom(R"({"cleanup_catalog": {"id": "g", "items": [
        {"id": "b", "name": "Beta", "directories": "C:\\J\\beta"},
        {"id": "d", "name": "delta", "directories": "C:\\J\\delta"},
        {"id": "a", "name": "Alpha", "directories": "C:\\J\\alpha"},
        {"id": "z", "name": "Zulu", "directories": "C:\\J\\big"}]}})");
    for (int round = 0; round < 3; ++round) {
        const CCleanScanResult r = runJunkScan({}, rules, {}, JunkProbes());
        // Zulu leads by size; the ties follow in case-insensitive order, which puts the lowercase
        // delta after Beta; three rounds show the order holds on every run.
        QCOMPARE(names(r.softwareItems), QStringList({"Zulu", "Alpha", "Beta", "delta"}));
    }
}

void TestJunkScan::progressAtMostEvery200ms()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    // 300 files in each place: 3000 bytes in D3DSCache and 6000 in the update folder, 9000 in all.
    for (int i = 0; i < 300; ++i) {
        b.file(b.L("D3DSCache\\f%1.bin").arg(i), 10);
        b.file(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\u%1.cab").arg(i), 20);
    }
    QVERIFY(b.ok());
    const QString updateDir = m.path(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download"));

    // A clock that moves 30 ms each time the scan looks at it.
    ClockGuard guard;
    qint64 now = 0;
    // With 30 ms per reading, a 200 ms gap needs at least seven readings, since seven times 30 is
    // 210.
    junkscantest::setClock([&now] { return now += 30; });

    QList<qint64> stamps;
    QList<bool> passEnds;   // reports at the end of the catalogue or the applications
    const QString localAppData = kplat::envPath(QStringLiteral("LOCALAPPDATA"));
    int updateReports = 0;
    int itemlessReports = 0;
    int inconsistentTotals = 0;
    const CCleanScanResult r = runJunkScan({}, JunkRules::shipped(),
        [&](const CCleanScanResult& snapshot, const QString& path) {
            stamps << now;
            // End-of-pass reports carry the LOCALAPPDATA path, which lets a gap under 200 ms be
            // told apart from a throttled report.
            passEnds << (path == localAppData);
            if (kplat::isSameOrUnder(path, updateDir))
                ++updateReports;
            if (snapshot.softwareItems.isEmpty())
                ++itemlessReports;
            // Every snapshot's total is the sum of what it shows.
            qint64 shown = 0;
            for (const QList<CCleanItem>* list : {&snapshot.softwareItems, &snapshot.systemItems})
                for (const CCleanItem& i : *list)
                    shown += i.size;
            if (shown != snapshot.totalBytes)
                ++inconsistentTotals;
        }, JunkProbes());

    QVERIFY2(stamps.size() >= 5, "the scan must report while it runs");
    // Reports between the two ends of passes keep 200 ms apart.
    int early = 0;
    // A report that comes less than 200 ms after the previous one is allowed only at the end of a
    // pass, and there are at most two such ends.
    for (int i = 1; i < stamps.size(); ++i) {
        if (stamps.at(i) - stamps.at(i - 1) < 200) {
            QVERIFY2(passEnds.at(i), qPrintable(QString::number(i)));
            ++early;
        }
    }
    QVERIFY(early <= 2);
    // The Windows Update walk reports like the rest: far fewer than its 300 files.
    QVERIFY(updateReports >= 1);
    // The bound is 300 × 30 / 200 + 1 = 46: if every update file took one 30 ms reading, 9000 ms
    // hold at most 45 gaps of 200 ms, plus one report.
    QVERIFY(updateReports <= 300 * 30 / 200 + 1);
    QCOMPARE(itemlessReports, 0);
    QCOMPARE(inconsistentTotals, 0);

    // The same scan without a callback gives the same result.
    junkscantest::setClock({});
    const CCleanScanResult quiet = runJunkScan({}, JunkRules::shipped(), {}, JunkProbes());
    QCOMPARE(quiet.totalBytes, r.totalBytes);
    // 300 × 10 + 300 × 20 = 9000, the two folders' files and nothing else.
    QCOMPARE(quiet.totalBytes, qint64(300 * 10 + 300 * 20));
    QCOMPARE(names(quiet.softwareItems), names(r.softwareItems));
}

void TestJunkScan::sizesAreThoseTheWalkRead()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    for (int i = 0; i < 4; ++i)
        b.file(b.L("D3DSCache\\f%1.bin").arg(i), 1000);
    QVERIFY(b.ok());

    // Every file is reported as it is found; the first one found grows
    // right after that, while the scan goes on.
    ClockGuard guard;
    qint64 now = 0;
    // Each reading moves 1000 ms, past the 200 ms limit, so every file found gives a report.
    junkscantest::setClock([&now] { return now += 1000; });
    QString first;
    const CCleanScanResult r = runJunkScan({}, JunkRules::shipped(),
        [&](const CCleanScanResult&, const QString& path) {
            // Only the first D3DSCache file is changed: 5000 bytes are appended, taking it from
            // 1000 to 6000 while the scan goes on.
            if (!first.isEmpty() || !path.contains(QStringLiteral("D3DSCache")))
                return;
            first = path;
            QFile f(path);
            if (f.open(QIODevice::Append))
                f.write(QByteArray(5000, 'x'));
        }, JunkProbes());
    QVERIFY(!first.isEmpty());
    QCOMPARE(QFileInfo(first).size(), qint64(6000));

    // The sizes are those each file had when the walk read it (one reading
    // per file), and the item, its rows and the totals agree on them.
    const CCleanItem* item = nullptr;
    for (const CCleanItem& i : r.softwareItems)
        if (i.paths.contains(first))
            item = &i;
    QVERIFY(item);
    // The item keeps 4 × 1000 = 4000 bytes, the sizes read during the walk, not the file's later
    // 6000.
    QCOMPARE(item->size, qint64(4000));
    qint64 rows = 0;
    for (const CCleanSubItem& s : item->subItems)
        rows += s.size;
    QCOMPARE(rows, item->size);
    QCOMPARE(r.totalBytes, qint64(4000));
}

void TestJunkScan::interruptionReturnsPromptly()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    for (int i = 0; i < 400; ++i)
        b.file(b.L("D3DSCache\\f%1.bin").arg(i), 10);
    b.file(QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\u.cab"), 20);
    QVERIFY(b.ok());

    ClockGuard guard;
    qint64 now = 0;
    // 50 ms per reading lets reports come while the D3DSCache walk is still going.
    junkscantest::setClock([&now] { return now += 50; });

    int seenAtStop = -1;
    CCleanScanResult result;
    // The scan runs on its own thread, so requestInterruption on the current thread in the
    // callback stops that scan and not the test's thread.
    ktest::JoinedThread t([&] {
        result = runJunkScan({}, JunkRules::shipped(), [&](const CCleanScanResult& snapshot, const QString&) {
            if (seenAtStop < 0) {
                // Records how many paths the first report showed, then asks the scan to stop.
                seenAtStop = junkfixture::countPaths(snapshot);
                QThread::currentThread()->requestInterruption();
            }
        }, JunkProbes());
    });
    // Waits up to 60 s for the thread; a scan that ignored the request would exceed it and fail
    // here.
    QVERIFY(t.wait(60000));

    QVERIFY(seenAtStop > 0);
    // Fewer than 400 means the stop came in the middle of the D3DSCache walk.
    QVERIFY(seenAtStop < 400);
    // Not one more file after the request, and no further pass.
    QCOMPARE(junkfixture::countPaths(result), seenAtStop);
    // The update cache pass never starts once the stop has been asked for.
    QVERIFY(!findItem(result.systemItems, u("Windows更新缓存")));
}

void TestJunkScan::passEndsAlwaysReported()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\Good\\c.bin"), 30));
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\CApp\\logs\\d.bin"), 40));
    const JunkRules rules = rulesFrom(R"({
      "cleanup_catalog": {"id": "g", "items": [{"id": "x", "name": "X", "directories": "C:\\Good"}]},
      "apps": [{"id": "capp", "name": "CApp", "paths": "C:\\CApp",
                "rules": {"type": "relative_dir", "include": "logs", "delete_safe": true}}]})");
    InstalledApp app;
    app.name = QStringLiteral("CApp");
    app.icon = QStringLiteral("C:\\CApp\\capp.exe");

    // A scan far shorter than 200 ms: the clock never moves.
    ClockGuard guard;
    // With the clock fixed at 0, no 200 ms gap ever passes, so only the end-of-pass reports can
    // come.
    junkscantest::setClock([] { return qint64(0); });
    struct Report {
        qint64 x;
        qint64 capp;
        QString path;
    };
    QList<Report> reports;
    auto sizeOf = [](const CCleanScanResult& r, const QString& name) {
        const CCleanItem* i = findItem(r.softwareItems, name);
        // -1 marks an item that the snapshot does not yet contain.
        return i ? i->size : qint64(-1);
    };
    runJunkScan({app}, rules, [&](const CCleanScanResult& snap, const QString& path) {
        reports.append({sizeOf(snap, QStringLiteral("X")), sizeOf(snap, QStringLiteral("CApp")), path});
    }, JunkProbes());
    const QString localAppData = kplat::envPath(QStringLiteral("LOCALAPPDATA"));
    QCOMPARE(reports.size(), 2);
    // After the catalogue: its item measured, the application's not yet.
    QCOMPARE(reports.at(0).x, qint64(30));
    // After the catalogue pass the application item is either missing (-1) or still empty (0).
    QVERIFY(reports.at(0).capp <= 0);
    QCOMPARE(reports.at(1).capp, qint64(40));
    QCOMPARE(reports.at(0).path, localAppData);
    QCOMPARE(reports.at(1).path, localAppData);

    // Without rules the two ends still come.
    reports.clear();
    // Empty rules still give both end-of-pass reports.
    runJunkScan({}, JunkRules(), [&](const CCleanScanResult&, const QString& path) {
        reports.append({0, 0, path});
    }, JunkProbes());
    QCOMPARE(reports.size(), 2);
}

void TestJunkScan::scanCreatesNothing()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString temp = kplat::envPath(QStringLiteral("TEMP"));
    QVERIFY(!temp.isEmpty());
    // TEMP is removed first, so a scan that made it again would be caught below.
    QVERIFY(kplat::removeTree(temp));
    // Lists every file and folder on C: and D:, sorted so the two listings compare regardless of
    // walk order.
    auto everything = [&] {
        QStringList out;
        kplat::WalkOptions o;
        o.includeDirs = true;
        for (QChar d : {QLatin1Char('C'), QLatin1Char('D')})
            kplat::walkFiles(m.driveRoot(d), [&](const kplat::FileEntry& e) {
                out << e.path;
                return true;
            }, o);
        out.sort();
        return out;
    };
    const QStringList before = everything();
    // This scan alone uses the measuring probes, and it gets a callback that does nothing, so the
    // check also covers work done only for probes and reports.
    runJunkScan({}, JunkRules::shipped(), [](const CCleanScanResult&, const QString&) {}, JunkProbes::measure());
    QVERIFY(!QFileInfo::exists(temp));
    QCOMPARE(everything(), before);
}

void TestJunkScan::unspellableNamesLeftOut()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    junkfixture::Builder b(m);
    b.file(b.L("D3DSCache\\good.bin"), 10);
    QVERIFY(b.ok());
    const QString cache = m.path(b.L("D3DSCache"));
    // A file and a folder whose names are not valid text.
    for (const QByteArray& raw : {QFile::encodeName(cache) + "/bad\xff.bin",
                                  QFile::encodeName(cache) + "/dir\xfe/inner.bin"}) {
        // The second entry's folder must exist before its file is opened, so it is made first.
        if (raw.contains("dir\xfe"))
            QVERIFY(::mkdir(QFile::encodeName(cache).append("/dir\xfe").constData(), 0755) == 0);
        // O_EXCL makes the open fail, and the test with it, if the name already exists.
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        QVERIFY(fd >= 0);
        QVERIFY(::write(fd, "12345", 5) == 5);
        ::close(fd);
    }
    const CCleanScanResult r = runJunkScan({}, JunkRules::shipped(), {}, JunkProbes());
    const CCleanItem* sys = findItem(r.softwareItems, u("系统缓存"));
    QVERIFY(sys);
    // Only good.bin is listed, with 10 bytes; the 5-byte files whose own or whose folder's names
    // are not valid text add neither a path nor bytes.
    QCOMPARE(sys->paths, QStringList{cache + QStringLiteral("/good.bin")});
    QCOMPARE(sys->size, qint64(10));
}

QTEST_GUILESS_MAIN(TestJunkScan)
#include "tst_junkscan.moc"
