// The program mover's engine: the listing of movable programs, the reference
// rewrites, and the move and restore under injected failures, checked by the
// files' content and by every reference the system keeps to the folder.

#include "movers/referencerewrite.h"
#include "movers/softwaremove.h"
#include "platform/emulatedtools.h"
#include "platform/environment.h"
#include "platform/processes.h"
#include "store/movehistory.h"
#include "softwarefixture.h"
#include "tests/store/storetest.h"

#include <QtTest>

using namespace swtest;

namespace {

// Foo's folder in machine form; a move into kTargetRoot keeps the folder's own name, so Foo lands
// at kTarget.
const QString kSource = QStringLiteral("C:\\Program Files\\Foo");
const QString kTargetRoot = QStringLiteral("D:\\软件搬家文件夹");
const QString kTarget = QStringLiteral("D:\\软件搬家文件夹\\Foo");

// The row the program page would hold for a program: the folder in slashed form, an icon inside
// it, a fixed size of 1024 * 1024 = 1048576 bytes and the Uninstall key that lists it. The tests
// build it for Foo and for the other Programs they install.
SoftwareMoveItem fooItem(const Program& p)
{
    SoftwareMoveItem item;
    item.name = p.name;
    item.path = slashed(p.folder);
    item.icon = p.folder + QStringLiteral("\\foo.exe,0");
    item.size = 1024 * 1024;
    item.registryRootPath = p.root;
    item.registrySubKey = p.subKey;
    return item;
}

// Marks a row as moved the way rowFunctions expects softwareItemFromRecord to: originalPath keeps
// the old slashed path, path takes the new one slashed, and moved is set.
SoftwareMoveItem movedItem(const SoftwareMoveItem& item, const QString& to)
{
    SoftwareMoveItem moved = item;
    moved.originalPath = item.path;
    moved.path = slashed(to);
    moved.moved = true;
    return moved;
}

QByteArray readAllOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int openHistoryRows()
{
    // Counts the software move records the data manager returns: 1 after a move, 0 again after its
    // restore.
    return CDataManager::instance()->softwareMoveRecords().size();
}

// The trigger aborts every insert into SoftwareMoveHis, so each history write fails until it is
// dropped; the table is made sure of first so the trigger has something to attach to. A failing
// QVERIFY here ends only this helper, and the failure is still recorded for the test.
void failHistoryWrites(bool fail)
{
    storetest::Inspect db;
    QVERIFY(ensureSoftwareMoveHisTable());
    if (fail)
        QVERIFY(db.exec(QStringLiteral("CREATE TRIGGER IF NOT EXISTS fail_history BEFORE INSERT ON SoftwareMoveHis "
                                       "BEGIN SELECT RAISE(ABORT, 'injected'); END")));
    else
        QVERIFY(db.exec(QStringLiteral("DROP TRIGGER IF EXISTS fail_history")));
}

// machine is null when installation failed; files holds the source folder's tree as installed and
// neighbours the other programs' references, both taken before any move for later checks.
struct Installed {
    std::unique_ptr<ktest::TestMachine> machine;
    Program program;
    QMap<QString, QByteArray> files;
    QStringList neighbours;
};

Installed installFoo(const ktest::TestMachineOptions& options = ktest::TestMachineOptions())
{
    // CDataManager is one instance shared by every test while each call builds a new machine;
    // forgetHeldResults is called on both sides of building it.
    CDataManager::instance()->forgetHeldResults();
    Installed i;
    i.machine = std::make_unique<ktest::TestMachine>(options);
    CDataManager::instance()->forgetHeldResults();
    i.program.folder = kSource;
    // On failure the machine is reset, which each caller's QVERIFY(i.machine) turns into a test
    // failure.
    if (!installFiles(*i.machine, &i.program) || !installReferences(*i.machine, i.program))
        i.machine.reset();
    else {
        i.files = tree(i.machine->path(kSource));
        i.neighbours = neighbourReferences(*i.machine);
    }
    return i;
}

// Foo moved to the target root: its row as the page builds it from the
// history, or an empty row when the move failed.
SoftwareMoveItem movedFoo(const Installed& i)
{
    QString error, newPath;
    // A failed move returns a default item whose moved flag is false, which the callers check; a
    // successful one puts newPath from the move into the row.
    if (!CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &error, &newPath))
        return SoftwareMoveItem();
    return movedItem(fooItem(i.program), newPath);
}

// The program is whole in exactly one of the two places (leftovers of the
// other allowed only where the case says so) and every reference names it.
void checkState(const Installed& i, const QString& at, bool leftoversAtSource = false)
{
    const ktest::TestMachine& m = *i.machine;
    // other is the place the program must not be. For at == kTarget it is kSource, and
    // leftoversAtSource then skips only that check; for at == kSource the target must always be
    // gone, whatever the flag.
    const QString other = at == kSource ? kTarget : kSource;
    // The whole folder, paths and contents, must equal the snapshot taken at install.
    QCOMPARE(tree(m.path(at)), i.files);
    if (!leftoversAtSource || other == kTarget)
        QVERIFY2(!QFileInfo::exists(m.path(other)), qPrintable(other));
    QCOMPARE(references(m, i.program), referencesTo(at));
    // Other programs' references must be exactly as installed, whichever way Foo went.
    QCOMPARE(neighbourReferences(m), i.neighbours);
}

} // namespace

// Qt Test runs the private slots in order; each test builds its own machine, while CDataManager
// stays one shared instance.
class TestSoftwareMove : public QObject {
    Q_OBJECT
private slots:
    void listing();
    void listingProgress();
    void sizeOfEntry();
    void textReplacement_data();
    void textReplacement();
    void rewritesFollowTheFolder();
    void taskRewrites();
    void shortcutFolders();
    void moveAndRestore();
    void moveFaults_data();
    void moveFaults();
    void moveRefusals();
    void nameClash();
    void restoreFaults();
    void restoreOverWhatAnInterruptedRestoreLeft();
    void restoreMakesTheParent();
    void restoreLeavesOtherMovesWhereTheyAre();
    void runningProgramBlocks();
    void installedAppsFollow();
    void rowFunctions();
};

void TestSoftwareMove::listing()
{
    auto m = storetest::freshMachine();
    auto entry = [&](const QString& root, const QString& sub, const QString& name, const QString& location,
                     qint64 estimatedKb = 0) {
        // entry leaves out DisplayName for an empty name and EstimatedSize for 0, so rows lacking
        // them can be built, and returns the key for extra values.
        const QString key = root + QLatin1Char('\\') + sub;
        if (!name.isEmpty())
            m->setReg(key, QStringLiteral("DisplayName"), RegValue::sz(name));
        m->setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(location));
        if (estimatedKb != 0)
            m->setReg(key, QStringLiteral("EstimatedSize"), RegValue::dword(quint32(estimatedKb)));
        return key;
    };
    // Alpha is written three times with the same name and folder, differing only in case and in
    // which Uninstall root holds it; one Alpha is expected, with the 2048 KB of this first key.
    entry(kUninstall, QStringLiteral("Alpha"), QStringLiteral("Alpha"), QStringLiteral("C:\\Apps\\Alpha"), 2048);
    entry(kUninstall32, QStringLiteral("Alpha"), QStringLiteral("Alpha"), QStringLiteral("C:\\Apps\\Alpha"), 4096);
    entry(kUninstallUser, QStringLiteral("alpha"), QStringLiteral("alpha"), QStringLiteral("c:\\apps\\ALPHA"), 8192);
    // Alpha Tools shares Alpha's folder under another name and is still expected as its own row.
    entry(kUninstallUser, QStringLiteral("AlphaTools"), QStringLiteral("Alpha Tools"), QStringLiteral("C:\\Apps\\Alpha"), 1000);
    // A key with no DisplayName is absent from the expected list.
    entry(kUninstall, QStringLiteral("NoName"), QString(), QStringLiteral("C:\\Apps\\NoName"), 10);
    // Gone has no InstallLocation, and its icon and uninstaller point into a folder that does not
    // exist; it is not expected either.
    const QString gone = entry(kUninstall, QStringLiteral("Gone"), QStringLiteral("Gone"), QString());
    m->setReg(gone, QStringLiteral("DisplayIcon"), RegValue::sz(QStringLiteral("C:\\Apps\\Gone\\x.exe,0")));
    m->setReg(gone, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("C:\\Apps\\Gone\\un.exe /S")));
    const QString iconic = entry(kUninstall, QStringLiteral("Iconic"), QStringLiteral("Iconic"), QString());
    // Iconic has no InstallLocation but its DisplayIcon names a file that exists; the expected row
    // takes that file's folder, C:/Apps/Iconic/bin, with the 3000 bytes found there.
    m->setReg(iconic, QStringLiteral("DisplayIcon"), RegValue::sz(QStringLiteral("\"C:\\Apps\\Iconic\\bin\\i.exe\",0")));
    m->writeFile(QStringLiteral("C:\\Apps\\Iconic\\bin\\i.exe"), QByteArray(3000, 'i'));
    // Ms, Printer under C:\Tools and OnD on D: are all absent from the expected list.
    const QString ms = entry(kUninstall, QStringLiteral("Ms"), QStringLiteral("Runtime"), QStringLiteral("C:\\Apps\\Rt"), 5);
    m->setReg(ms, QStringLiteral("Publisher"), RegValue::sz(QStringLiteral("Microsoft Corporation")));
    entry(kUninstall, QStringLiteral("Printer"), QStringLiteral("Printer"), QStringLiteral("C:\\Tools\\PrinterDrivers"), 5);
    entry(kUninstall, QStringLiteral("OnD"), QStringLiteral("Game"), QStringLiteral("D:\\Games\\G"), 5);
    const QString msiA = entry(kUninstall, QStringLiteral("MsiA"), QStringLiteral("Msi A"), QStringLiteral("C:\\Apps\\MsiA"), 30);
    // MsiA is marked by WindowsInstaller = 1, Msi B below by an uninstall command starting
    // MsiExec.exe; both come out flagged msi, at 30 KB = 30720 and 31 KB = 31744 bytes.
    m->setReg(msiA, QStringLiteral("WindowsInstaller"), RegValue::dword(1));
    const QString msiB = entry(kUninstall, QStringLiteral("{B}"), QStringLiteral("Msi B"), QStringLiteral("C:\\Apps\\MsiB"), 31);
    m->setReg(msiB, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("MsiExec.exe /X{B}")));
    entry(kUninstall, QStringLiteral("Walker"), QStringLiteral("Walker"), QStringLiteral("C:\\Apps\\Walker"));
    // Walker has no EstimatedSize, so its folder is walked: 5000 + 700 = 5700 bytes, the file
    // under .cache counted and the 90000-byte file behind the link not.
    m->writeFile(QStringLiteral("C:\\Apps\\Walker\\w.exe"), QByteArray(5000, 'w'));
    m->writeFile(QStringLiteral("C:\\Apps\\Walker\\.cache\\h.bin"), QByteArray(700, 'h'));
    m->writeFile(QStringLiteral("C:\\Apps\\big.bin"), QByteArray(90000, 'x'));
    QFile::link(m->path(QStringLiteral("C:\\Apps\\big.bin")), m->path(QStringLiteral("C:\\Apps\\Walker\\big.lnk.bin")));
    // An entry whose folder is C:\Program Files itself is not expected.
    entry(kUninstall, QStringLiteral("Shared"), QStringLiteral("Everything"), QStringLiteral("C:\\Program Files"), 40);
    entry(kUninstall, QStringLiteral("Suite"), QStringLiteral("Suite"), QStringLiteral("C:\\Apps\\Suite"), 50);
    // Suite's folder holds Suite Plugin's folder; only the plugin is expected.
    entry(kUninstall, QStringLiteral("SuitePlugin"), QStringLiteral("Suite Plugin"), QStringLiteral("C:\\Apps\\Suite\\Plugin"), 6);
    // Thirty comes from the 32-bit root, which shows as Software\Wow6432Node in the fourth field.
    entry(kUninstall32, QStringLiteral("Thirty"), QStringLiteral("Thirty"), QStringLiteral("C:\\Apps\\Thirty"), 7);
    const QString ghost = entry(kUninstall, QStringLiteral("Ghost"), QStringLiteral("Ghost"), QStringLiteral("C:\\Apps\\Ghost"));
    // An estimate of 0xFFFFFFFF gives size 0, and Ghost is still expected, last.
    m->setReg(ghost, QStringLiteral("EstimatedSize"), RegValue::dword(0xFFFFFFFF));

    const QList<SoftwareMoveItem> rows = CDataManager::instance()->listMovableSoftware({});
    QStringList got;
    for (const SoftwareMoveItem& r : rows)
        got << QStringLiteral("%1|%2|%3|%4|%5").arg(r.name, r.path).arg(r.size).arg(r.registryRootPath.section(QLatin1Char('\\'), 1, 2))
                   .arg(r.isWindowsInstaller ? QStringLiteral("msi") : QString());
    // The rows come largest first, from 2097152 down to 0; EstimatedSize is in KB, so 2048 gives
    // 2097152.
    const QStringList expected = {
        QStringLiteral("Alpha|C:/Apps/Alpha|2097152|Software\\Microsoft|"),
        QStringLiteral("Alpha Tools|C:/Apps/Alpha|1024000|Software\\Microsoft|"),
        QStringLiteral("Msi B|C:/Apps/MsiB|31744|Software\\Microsoft|msi"),
        QStringLiteral("Msi A|C:/Apps/MsiA|30720|Software\\Microsoft|msi"),
        QStringLiteral("Thirty|C:/Apps/Thirty|7168|Software\\Wow6432Node|"),
        QStringLiteral("Suite Plugin|C:/Apps/Suite/Plugin|6144|Software\\Microsoft|"),
        QStringLiteral("Walker|C:/Apps/Walker|5700|Software\\Microsoft|"),
        QStringLiteral("Iconic|C:/Apps/Iconic/bin|3000|Software\\Microsoft|"),
        QStringLiteral("Ghost|C:/Apps/Ghost|0|Software\\Microsoft|"),
    };
    QCOMPARE(got, expected);
    // The icon text: DisplayIcon, else the uninstall command, else the folder.
    QCOMPARE(rows.at(1).icon, QStringLiteral("C:/Apps/Alpha"));
    QCOMPARE(rows.at(2).icon, QStringLiteral("MsiExec.exe /X{B}"));
    QCOMPARE(rows.at(7).icon, QStringLiteral("\"C:\\Apps\\Iconic\\bin\\i.exe\",0"));
    // The Alpha kept is the one under kUninstall with subkey Alpha.
    QCOMPARE(rows.at(0).registryRootPath, kUninstall);
    QCOMPARE(rows.at(0).registrySubKey, QStringLiteral("Alpha"));
}

void TestSoftwareMove::listingProgress()
{
    auto m = storetest::freshMachine();
    QList<SoftwareMoveScanProgress> reports;
    auto collect = [&](const SoftwareMoveScanProgress& p) { reports << p; };
    // With nothing found the callback still gets one report, with no items and a zero total.
    QVERIFY(CDataManager::instance()->listMovableSoftware(collect).isEmpty());
    QCOMPARE(reports.size(), 1);   // the final snapshot, also with nothing found
    QVERIFY(reports.last().items.isEmpty());
    QCOMPARE(reports.last().total, qint64(0));

    reports.clear();
    // A has only files, 100 bytes, and B only an EstimatedSize of 1 KB, 1024 bytes.
    m->setReg(kUninstall + QStringLiteral("\\A"), QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("A")));
    m->setReg(kUninstall + QStringLiteral("\\A"), QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\A")));
    m->writeFile(QStringLiteral("C:\\A\\a.bin"), QByteArray(100, 'a'));
    m->setReg(kUninstall + QStringLiteral("\\B"), QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("B")));
    m->setReg(kUninstall + QStringLiteral("\\B"), QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\B")));
    m->setReg(kUninstall + QStringLiteral("\\B"), QStringLiteral("EstimatedSize"), RegValue::dword(1));
    const auto rows = CDataManager::instance()->listMovableSoftware(collect);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).name, QStringLiteral("B"));   // largest first
    // The reports keep the order programs were found while the returned rows are sorted; the total
    // is 100 + 1024 = 1124, and currentPath is the last folder reached, slashed.
    const SoftwareMoveScanProgress& last = reports.last();
    QCOMPARE(last.items.size(), 2);
    QCOMPARE(last.items.at(0).name, QStringLiteral("A"));   // in the order found
    QCOMPARE(last.items.at(0).size, qint64(100));
    QCOMPARE(last.total, qint64(1124));
    QCOMPARE(last.currentPath, QStringLiteral("C:/B"));
}

void TestSoftwareMove::sizeOfEntry()
{
    auto m = storetest::freshMachine();
    QStringList calls;
    auto count = [&](const QString& path, qint64 bytes) { calls << QStringLiteral("%1=%2").arg(path).arg(bytes); };
    // An estimate in KB is used without walking: 2048 KB is 2097152 bytes, reported once to the
    // callback with the folder.
    QCOMPARE(softwareSizeBytes(2048, QStringLiteral("C:/Apps/X"), count), qint64(2097152));
    QCOMPARE(calls, QStringList{QStringLiteral("C:/Apps/X=2097152")});
    calls.clear();
    m->writeFile(QStringLiteral("C:\\Apps\\X\\a"), "12345");
    // An estimate of 0 makes it walk the folder: the one five-byte file gives 5, again with one
    // callback call.
    QCOMPARE(softwareSizeBytes(0, QStringLiteral("C:/Apps/X"), count), qint64(5));
    QCOMPARE(calls.size(), 1);
    // A negative estimate on a missing folder gives 0.
    QCOMPARE(softwareSizeBytes(-3, QStringLiteral("C:/Apps/Nothing"), count), qint64(0));
}

void TestSoftwareMove::textReplacement_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString n = QStringLiteral("D:\\Soft\\Foo");
    // Quotes and arguments around the path stay; only the folder part changes.
    QTest::newRow("quoted with arguments") << QStringLiteral("\"C:\\Program Files\\Foo\\foo.exe\" --tray")
                                           << QStringLiteral("\"D:\\Soft\\Foo\\foo.exe\" --tray");
    // Matching ignores case; the replacement is written in the new folder's own case.
    QTest::newRow("capitals") << QStringLiteral("C:\\PROGRAM FILES\\FOO\\foo.exe") << QStringLiteral("D:\\Soft\\Foo\\foo.exe");
    // Text with forward slashes stays slashed.
    QTest::newRow("slashes") << QStringLiteral("C:/Program Files/Foo/foo.exe") << QStringLiteral("D:/Soft/Foo/foo.exe");
    QTest::newRow("the folder itself") << QStringLiteral("C:\\Program Files\\Foo") << n;
    QTest::newRow("a longer name") << QStringLiteral("C:\\Program Files\\FooBar\\bar.exe")
                                   << QStringLiteral("C:\\Program Files\\FooBar\\bar.exe");
    QTest::newRow("a suffix") << QStringLiteral("C:\\Program Files\\Foo.bak\\x") << QStringLiteral("C:\\Program Files\\Foo.bak\\x");
    // In one text FooBar stays while the three real references change: the lowercase quoted one
    // becomes 'D:/Soft/Foo' and the icon index ,1 is kept.
    QTest::newRow("both and a neighbour")
        << QStringLiteral("C:\\Program Files\\FooBar;C:\\Program Files\\Foo;'C:/program files/foo' C:\\Program Files\\Foo,1")
        << QStringLiteral("C:\\Program Files\\FooBar;D:\\Soft\\Foo;'D:/Soft/Foo' D:\\Soft\\Foo,1");
    QTest::newRow("nothing") << QStringLiteral("C:\\Windows\\notepad.exe") << QStringLiteral("C:\\Windows\\notepad.exe");
}

void TestSoftwareMove::textReplacement()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // Whether a name ends can depend on what lies beside the folder.
    ktest::TestMachine m;
    QString t = text;
    // The old folder is given slashed, yet backslashed texts match too; the return value is true
    // exactly when the row expects a change.
    QCOMPARE(replacePathInText(t, QStringLiteral("C:/Program Files/Foo"), QStringLiteral("D:/Soft/Foo")), text != expected);
    QCOMPARE(t, expected);
}

void TestSoftwareMove::rewritesFollowTheFolder()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    // References a user or another tool wrote differently.
    m.setReg(kRunUser, QStringLiteral("Upper"), RegValue::sz(QStringLiteral("C:\\PROGRAM FILES\\FOO\\foo.exe")));
    const QString other = kUninstall32 + QStringLiteral("\\Backslashed");
    // A DisplayIcon under a key of the 32-bit root that is not Foo's own; it is rewritten too.
    m.setReg(other, QStringLiteral("DisplayIcon"), RegValue::sz(QStringLiteral("C:\\Program Files\\Foo\\foo.exe")));
    kplat::ShellLink env;
    // A shortcut naming the folder through %ProgramFiles%; after the rewrite it holds the absolute
    // new path.
    env.targetPath = QStringLiteral("%ProgramFiles%\\Foo\\foo.exe");
    const QString envLink = m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\Env.lnk"));
    QVERIFY(kplat::saveShellLink(envLink, env));

    // calls() records every tool run; the count taken here lets mid() look only at the runs the
    // rewrite made.
    const int callsBefore = kplat::tooltest::calls().size();
    rewriteProgramReferences(i.program.root, i.program.subKey, slashed(kSource), slashed(kTarget));
    QCOMPARE(references(m, i.program), referencesTo(kTarget));
    QCOMPARE(neighbourReferences(m), i.neighbours);
    QCOMPARE(valueText(kRunUser, QStringLiteral("Upper")), QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.exe"));
    QCOMPARE(valueText(other, QStringLiteral("DisplayIcon")), QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.exe"));
    kplat::loadShellLink(envLink, &env);
    QCOMPARE(env.targetPath, QStringLiteral("D:\\软件搬家文件夹\\Foo\\foo.exe"));
    // The service starts from its new folder's ImagePath.
    QCOMPARE(kplat::services::config(kService)->commandLine,
             QStringLiteral("\"D:\\软件搬家文件夹\\Foo\\foosvc.exe\" --service --service-name=FooSvc"));
    // The task that does not mention the folder was not created again.
    const QList<kplat::tooltest::Call> calls = kplat::tooltest::calls().mid(callsBefore);
    QVERIFY(std::any_of(calls.begin(), calls.end(), [](const kplat::tooltest::Call& c) {
        // Task runs are recorded as /create, /tn, name, so value(2) is the task's name.
        return c.args.value(0) == QLatin1String("/create") && c.args.value(2) == kTask;
    }));
    for (const kplat::tooltest::Call& c : calls)
        QVERIFY(!(c.args.value(0) == QLatin1String("/create") && c.args.value(2) == kOtherTask));

    // Back again: everything as installed.
    rewriteProgramReferences(i.program.root, i.program.subKey, slashed(kTarget), slashed(kSource));
    QCOMPARE(references(m, i.program), referencesTo(kSource));
}

void TestSoftwareMove::taskRewrites()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    // A definition declared UTF-8 stays UTF-8; the tool's UTF-16 ones stay UTF-16.
    const QByteArray utf8 = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Task><Actions><Exec>"
                                           "<Command>C:\\Program Files\\Foo\\foo.exe</Command><WorkingDirectory>"
                                           "C:\\Program Files\\Foo</WorkingDirectory></Exec></Actions></Task>\r\n")
                                .toUtf8();
    QVERIFY(m.writeFile(QStringLiteral("C:\\def.xml"), utf8));
    // Registering through schtasks /create /xml stores the definition under
    // C:\Windows\System32\Tasks, where stored() reads it.
    QCOMPARE(kplat::runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/create"), QStringLiteral("/tn"),
                                                               QStringLiteral("Eight"), QStringLiteral("/xml"),
                                                               QStringLiteral("C:\\def.xml")})
                 .exitCode,
             0);
    QVERIFY(rewriteScheduledTasks(slashed(kSource), slashed(kTarget)));
    // The open result is not checked, so a task with no stored file reads as empty.
    auto stored = [&](const QString& name) {
        QFile f(m.path(QStringLiteral("C:\\Windows\\System32\\Tasks\\") + name));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    // Eight must hold the same UTF-8 bytes with only the folder replaced, backslashed as in the
    // definition.
    QCOMPARE(stored(QStringLiteral("Eight")), QString::fromUtf8(utf8).replace(QStringLiteral("C:\\Program Files\\Foo"), kTarget).toUtf8());
    // FF FE is the UTF-16 little-endian byte order mark, so Foo\Update was written back as UTF-16.
    QVERIFY(stored(QStringLiteral("Foo\\Update")).startsWith("\xFF\xFE"));
    QCOMPARE(taskCommand(kTask), kTarget + QStringLiteral("\\update.exe"));
    // The temporary definitions are gone.
    QVERIFY(QDir(kplat::tempPath()).entryList({QStringLiteral("kestrune_task_*")}, QDir::Files).isEmpty());

    // A listing that does not answer in time rewrites nothing.
    kplat::tooltest::override(QStringLiteral("schtasks"), [](const QStringList& args) {
        if (args.contains(QStringLiteral("csv"))) {
            kplat::ToolResult r;
            r.started = true;
            r.timedOut = true;
            return r;
        }
        return kplat::emulateSchtasks(args);
    });
    // The rewrite back reports failure and the task keeps the target path it had.
    QVERIFY(!rewriteScheduledTasks(slashed(kTarget), slashed(kSource)));
    QCOMPARE(taskCommand(kTask), kTarget + QStringLiteral("\\update.exe"));
    // Every recorded run names schtasks by its full path under Windows\System32.
    for (const kplat::tooltest::Call& c : kplat::tooltest::calls())
        QVERIFY(c.program.endsWith(QStringLiteral("/Windows/System32/schtasks.exe")));
}

void TestSoftwareMove::shortcutFolders()
{
    ktest::TestMachineOptions noPublic;
    // The machine starts without the PUBLIC variable.
    noPublic.tweak = [](kplat::MachineDescription& d) { d.unsetEnv << QStringLiteral("PUBLIC"); };
    ktest::TestMachine m(noPublic);
    m.makeDir(QStringLiteral("C:\\Users\\tester\\Desktop"));
    m.makeDir(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"));
    m.makeDir(QStringLiteral("C:\\Desktop"));   // what an unset PUBLIC would name
    // The leading :: reaches the free function; inside this member an unqualified shortcutFolders
    // would name the test slot itself.
    const QStringList folders = ::shortcutFolders();
    QVERIFY(folders.contains(m.path(QStringLiteral("C:\\Users\\tester\\Desktop"))));
    QVERIFY(folders.contains(m.path(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"))));
    // The programs folder lies in the Start Menu folder: walked once, with it.
    QVERIFY(!folders.contains(m.path(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"))));
    // C:\Desktop exists, so its absence shows the unset PUBLIC did not turn into a folder.
    QVERIFY(!folders.contains(m.path(QStringLiteral("C:\\Desktop"))));
}

void TestSoftwareMove::moveAndRestore()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    const SoftwareMoveItem item = fooItem(i.program);
    QString error, newPath, warning;
    // The target root as a file dialog gives it: a host path.
    QVERIFY2(CDataManager::instance()->moveSoftware(item, i.machine->path(kTargetRoot), &error, &newPath, &warning),
             qPrintable(error));
    // newPath is the machine path in slashed form, although the root was given as a host path.
    QCOMPARE(newPath, slashed(kTarget));
    QVERIFY(warning.isEmpty());
    checkState(i, kTarget);
    const auto records = CDataManager::instance()->softwareMoveRecords();
    QCOMPARE(records.size(), 1);
    // The history keeps backslashed machine paths and the program's subkey.
    QCOMPARE(records.at(0).sourcePath, kSource);
    QCOMPARE(records.at(0).targetPath, kTarget);
    QCOMPARE(records.at(0).registrySubKey, QStringLiteral("Foo"));

    // The service runs from the new folder.
    QCOMPARE(kplat::services::start(kService), kplat::services::kSuccess);
    const auto running = kplat::processInfo(kplat::services::processId(kService));
    QVERIFY(running);
    // The service's process image lies under the host folder of kTarget, so the service was
    // pointed at the new folder before this start.
    QVERIFY(running->imagePath.startsWith(i.machine->path(kTarget)));
    kplat::services::stop(kService);
    QVERIFY(kplat::waitForProcessExit(running->pid, 10000));
    // The service leaves a log beside its exe; removing it keeps the tree equal to the install
    // snapshot for checkState after the restore.
    QVERIFY(QFile::remove(i.machine->path(kTarget + QStringLiteral("\\foosvc.exe.log"))));

    // The restore starts from the history record, as the page rebuilds a moved row.
    const SoftwareMoveItem moved = softwareItemFromRecord(records.at(0));
    QVERIFY2(CDataManager::instance()->restoreSoftware(moved, &error, &warning), qPrintable(error));
    QVERIFY(warning.isEmpty());
    checkState(i, kSource);
    QCOMPARE(openHistoryRows(), 0);
}

void TestSoftwareMove::moveFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("ok");
    // at is where the program must be whole afterwards, rows how many history rows stay open,
    // error the exact message and warned whether a warning comes back.
    QTest::addColumn<QString>("at");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("warned");
    // Copying stops after 3 files; the program stays at the source with no history row.
    QTest::newRow("copy") << "copy" << false << kSource << 0 << QStringLiteral("目录迁移失败") << false;
    // Writes under the target root fail after 400 * 1024 = 409600 bytes.
    QTest::newRow("device full") << "device" << false << kSource << 0 << QStringLiteral("目录迁移失败") << false;
    // Deleting the source fails as in use after 3 files, and the program is put back at the
    // source.
    QTest::newRow("remove, put back") << "remove" << false << kSource << 0 << QStringLiteral("目录迁移失败") << false;
    // Deleting fails and the copy back fails too, after as many files as the program holds: the
    // move counts as done, with a warning, the program at the target and leftovers at the source.
    QTest::newRow("remove, not put back") << "remove+copyback" << true << kTarget << 1 << QString() << true;
    // No row, no move: the row is written before the first file leaves.
    QTest::newRow("history write") << "history" << false << kSource << 0
                                   << QStringLiteral("搬家记录写入失败，软件未搬家") << false;
    // The move ends with an error naming the slashed target, and its history row stays open.
    QTest::newRow("target swapped, move back") << "swap" << false << kTarget << 1
                                               << QStringLiteral("搬家后的目标目录校验失败。软件目前位于：") + slashed(kTarget) << false;
}

void TestSoftwareMove::moveFaults()
{
    QFETCH(QString, fault);
    QFETCH(bool, ok);
    QFETCH(QString, at);
    QFETCH(int, rows);
    QFETCH(QString, error);
    QFETCH(bool, warned);
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    QString elsewhere;
    if (fault == QLatin1String("copy")) {
        kplat::faults::failCopyAfterFiles(3);
    } else if (fault == QLatin1String("device")) {
        kplat::faults::failWritesAfterBytes(m.path(kTargetRoot), 400 * 1024);
    } else if (fault == QLatin1String("remove")) {
        kplat::faults::failDeletesAfter(3, kplat::DeleteStatus::InUse, 1);
    } else if (fault == QLatin1String("remove+copyback")) {
        kplat::faults::failDeletesAfter(3, kplat::DeleteStatus::Failed, 1);
        kplat::faults::failCopyAfterFiles(i.program.regularFiles);
    } else if (fault == QLatin1String("history")) {
        failHistoryWrites(true);
    } else if (fault == QLatin1String("swap")) {
        // While the references are rewritten another program puts a link
        // where the new folder was.
        elsewhere = m.path(QStringLiteral("D:\\elsewhere"));
        const QString target = m.path(kTarget);
        // The first schtasks run during the rewrite moves the new folder to D:\elsewhere\Foo and
        // leaves a symbolic link in its place; the isSymLink check keeps later runs from doing it
        // again.
        kplat::tooltest::override(QStringLiteral("schtasks"), [=](const QStringList& args) {
            if (!QFileInfo(target).isSymLink()) {
                QDir().mkpath(elsewhere);
                QDir().rename(target, elsewhere + QStringLiteral("/Foo"));
                QFile::link(elsewhere + QStringLiteral("/Foo"), target);
            }
            return kplat::emulateSchtasks(args);
        });
    }
    QString err, newPath, warning;
    const bool result = CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &err, &newPath, &warning);
    // Faults are reset straight away, so the checks and the retry below run without them.
    kplat::faults::reset();
    QCOMPARE(result, ok);
    QCOMPARE(err, error);
    QCOMPARE(!warning.isEmpty(), warned);
    QCOMPARE(openHistoryRows(), rows);
    // The program is whole behind the link, so everything is checked through the link's target
    // rather than kTarget.
    if (fault == QLatin1String("swap")) {
        // The program is whole behind the link, and everything names the
        // place the user was told.
        QCOMPARE(tree(elsewhere + QStringLiteral("/Foo")), i.files);
        QVERIFY(!QFileInfo::exists(m.path(kSource)));
        QCOMPARE(references(m, i.program), referencesTo(kTarget));
        return;
    }
    // Only the remove+copyback row may leave files at the source.
    checkState(i, at, fault == QLatin1String("remove+copyback"));
    // The trigger must go before the retry, or the retry's history write would fail again.
    if (fault == QLatin1String("history"))
        failHistoryWrites(false);
    if (!ok) {
        // Nothing is left that blocks the next try.
        QVERIFY(CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &err, &newPath, &warning));
        checkState(i, kTarget);
    }
}

void TestSoftwareMove::moveRefusals()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    const SoftwareMoveItem foo = fooItem(i.program);
    // refusal returns the error text, or "<moved>" if the move went through, so an unwanted
    // success shows in the comparison.
    auto refusal = [&](const SoftwareMoveItem& item, const QString& root) {
        QString error;
        if (CDataManager::instance()->moveSoftware(item, root, &error))
            return QStringLiteral("<moved>");
        return error;
    };
    SoftwareMoveItem msi = foo;
    msi.isWindowsInstaller = true;
    msi.path.clear();
    // A Windows Installer row with no path is refused with its own message.
    QCOMPARE(refusal(msi, kTargetRoot), QStringLiteral("系统文件，不要删除"));
    // A root of only spaces is refused as an invalid path.
    QCOMPARE(refusal(foo, QStringLiteral("  ")), QStringLiteral("路径无效"));
    SoftwareMoveItem missing = foo;
    missing.path = QStringLiteral("C:/Program Files/Nothing");
    QCOMPARE(refusal(missing, kTargetRoot), QStringLiteral("软件目录不存在"));
    // A target inside the program's own folder is refused.
    QCOMPARE(refusal(foo, kSource + QStringLiteral("\\sub")), QStringLiteral("目标目录不能位于软件目录中"));
    // The source's parent as root would make the target the source folder itself.
    QCOMPARE(refusal(foo, QStringLiteral("C:\\Program Files")), QStringLiteral("源目录与目标目录相同"));
    // A root on Q:, where no folder can be made, is refused.
    QCOMPARE(refusal(foo, QStringLiteral("Q:\\软件")), QStringLiteral("无法创建目标目录"));
    SoftwareMoveItem shared = foo;
    shared.path = QStringLiteral("C:/Program Files");
    // A program whose folder is C:\Program Files itself is refused.
    QCOMPARE(refusal(shared, kTargetRoot), QStringLiteral("该目录包含系统文件或其他软件，无法搬家"));
    m.setReg(kUninstall + QStringLiteral("\\Plugin"), QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("Plugin")));
    m.setReg(kUninstall + QStringLiteral("\\Plugin"), QStringLiteral("InstallLocation"),
             RegValue::sz(kSource + QStringLiteral("\\plugins\\p")));
    // Another Uninstall entry inside Foo's folder draws the same refusal; deleteTree removes it so
    // the later cases see Foo alone.
    QCOMPARE(refusal(foo, kTargetRoot), QStringLiteral("该目录包含系统文件或其他软件，无法搬家"));
    Registry::deleteTree(kUninstall + QStringLiteral("\\Plugin"));
    // Without a process table nothing is moved.
    kplat::processtest::failSnapshots(true);
    // With process snapshots failing the move is refused instead of going on unchecked.
    QCOMPARE(refusal(foo, kTargetRoot), QStringLiteral("无法确认软件是否正在运行，未搬家"));
    kplat::processtest::failSnapshots(false);
    // A move of the program that is still open (a list from the cache may
    // offer it again): refused.
    const qint64 open = openSoftwareMoveRow(foo, kSource, kTarget);
    QVERIFY(open > 0);
    QCOMPARE(refusal(foo, kTargetRoot), QStringLiteral("该软件已有未完成的搬家记录，请先还原"));
    QVERIFY(closeMoveRow(MoveHistory::Programs, open));
    QVERIFY(!QFileInfo::exists(m.path(kTarget)));
    checkState(i, kSource);
}

void TestSoftwareMove::nameClash()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    // The plain name and the time-stamped names of the next seconds are taken.
    QVERIFY(m.writeFile(kTarget + QStringLiteral("\\mine.txt"), "the user's own"));
    const QDateTime now = QDateTime::currentDateTime();
    // The stamps of now and the next two seconds are taken, covering the clock moving on before
    // the move picks its name.
    for (int s = 0; s < 3; ++s)
        QVERIFY(m.writeFile(kTarget + QLatin1Char('_') + now.addSecs(s).toString(QStringLiteral("yyyyMMddHHmmss"))
                                + QStringLiteral("\\keep.txt"),
                            "keep"));
    QString error, newPath;
    QVERIFY2(CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &error, &newPath), qPrintable(error));
    // The chosen name starts with kTarget and an underscore and ends in _2.
    QVERIFY(newPath.startsWith(slashed(kTarget) + QLatin1Char('_')));
    QVERIFY(newPath.endsWith(QStringLiteral("_2")));
    QCOMPARE(tree(m.path(newPath)), i.files);
    // The user's folder and each stamped folder keep exactly the one file written into them.
    QCOMPARE(tree(m.path(kTarget)).keys(), QStringList{QStringLiteral("mine.txt")});
    for (int s = 0; s < 3; ++s) {
        const QString taken = kTarget + QLatin1Char('_') + now.addSecs(s).toString(QStringLiteral("yyyyMMddHHmmss"));
        QCOMPARE(tree(m.path(taken)).keys(), QStringList{QStringLiteral("keep.txt")});
    }
    // The references name the chosen folder in backslashed form.
    QCOMPARE(references(m, i.program), referencesTo(native(newPath)));
}

void TestSoftwareMove::restoreFaults()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    const SoftwareMoveItem moved = movedFoo(i);
    QVERIFY(moved.moved);
    QString error;

    // A copy that breaks off leaves nothing at the old place, and the history open.
    kplat::faults::failCopyAfterFiles(2);
    QVERIFY(!CDataManager::instance()->restoreSoftware(moved, &error));
    kplat::faults::reset();
    QCOMPARE(error, QStringLiteral("目录还原失败"));
    checkState(i, kTarget);
    QCOMPARE(openHistoryRows(), 1);

    // Something at the old place blocks the restore and stays untouched.
    QVERIFY(m.writeFile(kSource, "a file in the way"));
    QVERIFY(!CDataManager::instance()->restoreSoftware(moved, &error));
    QCOMPARE(error, QStringLiteral("原始位置已存在同名目录，无法还原"));
    QVERIFY(QFile::remove(m.path(kSource)));

    // Paths from the history that are not a program's own folder are refused.
    SoftwareMoveItem forged = moved;
    // An originalPath of C:/Windows is refused although the rest of the item is a real move.
    forged.originalPath = QStringLiteral("C:/Windows");
    QVERIFY(!CDataManager::instance()->restoreSoftware(forged, &error));
    QCOMPARE(error, QStringLiteral("路径无效"));

    // With nothing in the way the same item restores and closes its row.
    QVERIFY(CDataManager::instance()->restoreSoftware(moved, &error));
    checkState(i, kSource);
    QCOMPARE(openHistoryRows(), 0);
}

// A restore that was interrupted left part of the program at its old place:
// the next restore takes that away when every file of it is still in the
// moved folder, byte for byte, and refuses (touching nothing) otherwise.
void TestSoftwareMove::restoreOverWhatAnInterruptedRestoreLeft()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    const QString origin = i.machine->path(kSource);
    const QString current = i.machine->path(kTarget);
    const SoftwareMoveItem moved = movedFoo(i);
    QVERIFY(moved.moved);
    QString error;
    // copyBack copies one file, by its path inside the program folder, from the moved folder to
    // the old place, making its parent folders.
    auto copyBack = [&](const QString& rel) {
        QVERIFY(QDir().mkpath(QFileInfo(origin + QLatin1Char('/') + rel).path()));
        QVERIFY(QFile::copy(current + QLatin1Char('/') + rel, origin + QLatin1Char('/') + rel));
    };

    // A different file at the old place: refused, both sides as they were.
    copyBack(QStringLiteral("foo.exe"));
    // foo.exe is an exact copy, but a.dat differs from the moved one, so not all leftovers are
    // copies and the restore is refused.
    QVERIFY(i.machine->writeFile(kSource + QStringLiteral("\\data\\a.dat"), "changed since"));
    QVERIFY(!CDataManager::instance()->restoreSoftware(moved, &error));
    QCOMPARE(error, QStringLiteral("原始位置已存在同名目录，无法还原"));
    QCOMPARE(tree(current), i.files);
    // The changed file at the old place is kept as it was.
    QCOMPARE(readAllOf(origin + QStringLiteral("/data/a.dat")), QByteArray("changed since"));
    QCOMPARE(openHistoryRows(), 1);

    // Copies of the moved files only: taken away, and the restore goes on.
    QVERIFY(QFile::remove(origin + QStringLiteral("/data/a.dat")));
    // Now each leftover file, nested ones included, matches its moved copy byte for byte.
    copyBack(QStringLiteral("data/a.dat"));
    copyBack(QStringLiteral("sub/deep/b.bin"));
    QVERIFY(CDataManager::instance()->restoreSoftware(moved, &error));
    checkState(i, kSource);
    QCOMPARE(openHistoryRows(), 0);
    // No journal entries remain once the restore finished.
    QVERIFY(moveJournal().isEmpty());
}

// A restore into a folder whose parents are gone makes them; a restore that
// fails takes away the folders it made.
void TestSoftwareMove::restoreMakesTheParent()
{
    auto m = storetest::freshMachine();
    Program p;
    // Three levels deep, so the restore has to make C:\Vendor and C:\Vendor\Suite again; only
    // files are installed here, no references.
    p.folder = QStringLiteral("C:\\Vendor\\Suite\\Tool");
    p.subKey = QStringLiteral("Tool");
    QVERIFY(installFiles(*m, &p));
    const auto files = tree(m->path(p.folder));
    QString error, newPath;
    QVERIFY2(CDataManager::instance()->moveSoftware(fooItem(p), kTargetRoot, &error, &newPath), qPrintable(error));
    // Removing C:\Vendor takes away every parent of the old folder.
    QVERIFY(kplat::removeTree(m->path(QStringLiteral("C:\\Vendor"))));
    const SoftwareMoveItem moved = movedItem(fooItem(p), newPath);
    kplat::faults::failCopyAfterFiles(1);
    QVERIFY(!CDataManager::instance()->restoreSoftware(moved, &error));
    kplat::faults::reset();
    QCOMPARE(error, QStringLiteral("目录还原失败"));
    // After the failed restore C:\Vendor does not exist, so the parents made for it were removed,
    // and the moved folder is whole.
    QVERIFY(!QFileInfo::exists(m->path(QStringLiteral("C:\\Vendor"))));
    QCOMPARE(tree(m->path(newPath)), files);
    // Without the fault the restore makes the parents and the files arrive whole.
    QVERIFY(CDataManager::instance()->restoreSoftware(moved, &error));
    QCOMPARE(tree(m->path(p.folder)), files);
}

// A program moved into another moved program's folder (the user picked it as
// the target), or a large file kept there, does not come along when that
// program goes back: its own history would name a folder that is gone.
void TestSoftwareMove::restoreLeavesOtherMovesWhereTheyAre()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    CDataManager* dm = CDataManager::instance();
    QString error, newPath;
    QVERIFY2(dm->moveSoftware(fooItem(i.program), kTargetRoot, &error, &newPath), qPrintable(error));
    const SoftwareMoveItem moved = movedItem(fooItem(i.program), newPath);

    Program bar;
    bar.folder = QStringLiteral("C:\\Tools\\Bar");
    bar.name = QStringLiteral("Bar");
    bar.subKey = QStringLiteral("Bar");
    QVERIFY(installFiles(m, &bar));
    // kTarget given as root puts Bar at kTarget\Bar, inside Foo's moved folder.
    QVERIFY2(dm->moveSoftware(fooItem(bar), kTarget, &error), qPrintable(error));
    const QString barFolder = kTarget + QStringLiteral("\\Bar");
    QVERIFY(QFileInfo::exists(m.path(barFolder)));
    const auto filesBefore = tree(m.path(kTarget));

    QVERIFY(!dm->restoreSoftware(moved, &error));
    QCOMPARE(error, QStringLiteral("该目录中还有其他已搬家的软件或文件，请先还原它们"));
    // The refused restore leaves Foo's moved folder, Bar included, unchanged, and nothing appears
    // at kSource.
    QCOMPARE(tree(m.path(kTarget)), filesBefore);
    QVERIFY(!QFileInfo::exists(m.path(kSource)));

    // Bar back first; then a large file moved into Foo's folder holds it too.
    SoftwareMoveItem barMoved = movedItem(fooItem(bar), barFolder);
    QVERIFY2(dm->restoreSoftware(barMoved, &error), qPrintable(error));
    QVERIFY(m.writeFile(kTarget + QStringLiteral("\\big.iso"), "big"));
    // A large-file record whose target lies inside Foo's moved folder, given as host paths with a
    // size of 3 bytes, the length of what was written.
    QVERIFY(dm->addFileMoveRecord(m.path(QStringLiteral("C:\\big.iso")), m.path(kTarget + QStringLiteral("\\big.iso")), 3));
    QVERIFY(!dm->restoreSoftware(moved, &error));
    QCOMPARE(error, QStringLiteral("该目录中还有其他已搬家的软件或文件，请先还原它们"));
    const QList<FileMoveRecord> files = dm->openFileMoveRecords();
    QCOMPARE(files.size(), 1);
    // Restoring that file by its record id clears the last move held inside Foo's folder.
    QVERIFY(dm->restoreFileMoveRecord(files.first().id, &error, nullptr));

    QVERIFY2(dm->restoreSoftware(moved, &error), qPrintable(error));
    checkState(i, kSource);
    QCOMPARE(openHistoryRows(), 0);
}

void TestSoftwareMove::runningProgramBlocks()
{
    Installed i = installFoo();
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    QCOMPARE(kplat::services::start(kService), kplat::services::kSuccess);
    const qint64 pid = kplat::services::processId(kService);
    QString error, newPath;
    QVERIFY(!CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &error));
    // The message counts the processes found, here 1.
    QCOMPARE(error, QStringLiteral("1个软件进程正在被占用，无法搬家"));
    kplat::services::stop(kService);
    QVERIFY(kplat::waitForProcessExit(pid, 10000));
    QVERIFY(QFile::remove(m.path(kSource + QStringLiteral("\\foosvc.exe.log"))));

    // A program in a folder whose name only begins with Foo's blocks it too.
    kplat::ServiceConfig sibling;
    sibling.name = QStringLiteral("Foo2Svc");
    // Foo2's service runs from C:\Program Files\Foo2, whose path begins with Foo's.
    sibling.commandLine = QStringLiteral("\"C:\\Program Files\\Foo2\\foo2.exe\" --service --service-name=Foo2Svc");
    QVERIFY(ktest::installStubProgram(m.path(QStringLiteral("C:\\Program Files\\Foo2")), QStringLiteral("foo2.exe")));
    QCOMPARE(kplat::services::create(sibling), kplat::services::kSuccess);
    QCOMPARE(kplat::services::start(sibling.name), kplat::services::kSuccess);
    QVERIFY(!CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &error));
    QCOMPARE(error, QStringLiteral("1个软件进程正在被占用，无法搬家"));
    const qint64 siblingPid = kplat::services::processId(sibling.name);
    kplat::services::stop(sibling.name);
    QVERIFY(kplat::waitForProcessExit(siblingPid, 10000));

    // After the move, the running service blocks the restore by name.
    QVERIFY(CDataManager::instance()->moveSoftware(fooItem(i.program), kTargetRoot, &error, &newPath));
    QCOMPARE(kplat::services::start(kService), kplat::services::kSuccess);
    const SoftwareMoveItem moved = movedItem(fooItem(i.program), newPath);
    QVERIFY(!CDataManager::instance()->restoreSoftware(moved, &error));
    // The restore's refusal names the running exe.
    QCOMPARE(error, QStringLiteral("检测到软件仍在运行：foosvc.exe，请先关闭后再还原。"));
    const qint64 movedPid = kplat::services::processId(kService);
    kplat::services::stop(kService);
    QVERIFY(kplat::waitForProcessExit(movedPid, 10000));
    QVERIFY(QFile::remove(m.path(kTarget + QStringLiteral("\\foosvc.exe.log"))));
    // After the refused restore everything is still at the target.
    checkState(i, kTarget);
}

void TestSoftwareMove::installedAppsFollow()
{
    ktest::TestMachineOptions smallC;
    Installed i = installFoo(smallC);
    QVERIFY(i.machine);
    ktest::TestMachine& m = *i.machine;
    // A second program that only has its uninstaller in Foo's folder.
    const QString guest = kUninstallUser + QStringLiteral("\\Guest");
    m.setReg(guest, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("Guest")));
    m.setReg(guest, QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\Guest")));
    // Guest's own folder is C:\Guest, but its uninstaller lies inside Foo's folder.
    m.setReg(guest, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("\"%1\\uninst.exe\" /guest").arg(kSource)));
    m.makeDir(QStringLiteral("C:\\Guest"));
    CDataManager* dm = CDataManager::instance();
    // The list is scanned before the move, so what is read after shows what the move changed in
    // it.
    dm->scanInstalledApps();
    QString error, newPath;
    QVERIFY(dm->moveSoftware(fooItem(i.program), kTargetRoot, &error, &newPath));
    QString fooPath, guestCommand, guestPath;
    for (const InstalledApp& app : dm->installedApps()) {
        if (app.name == QLatin1String("Foo"))
            fooPath = app.path;
        if (app.name == QLatin1String("Guest")) {
            guestCommand = app.uninstallString;
            guestPath = app.path;
        }
    }
    QCOMPARE(fooPath, slashed(kTarget));
    // Guest's command follows Foo to kTarget while Guest's own folder stays C:/Guest.
    QCOMPARE(guestCommand, QStringLiteral("\"%1\\uninst.exe\" /guest").arg(kTarget));
    QCOMPARE(guestPath, QStringLiteral("C:/Guest"));

    // The restore measures the original drive first.
    ktest::TestMachineOptions tiny;
    // The first drive of this second machine has 1000 bytes free of 100000000; the move to D:
    // still succeeds, and the restore is refused for space with the program left at the target.
    tiny.tweak = [](kplat::MachineDescription& d) {
        d.drives[0].fixedFreeBytes = 1000;
        d.drives[0].fixedTotalBytes = 100000000;
    };
    Installed j = installFoo(tiny);
    QVERIFY(j.machine);
    QVERIFY(dm->moveSoftware(fooItem(j.program), kTargetRoot, &error, &newPath));
    QVERIFY(!dm->restoreSoftware(movedItem(fooItem(j.program), newPath), &error));
    QCOMPARE(error, QStringLiteral("原始磁盘剩余空间不足，无法还原"));
    checkState(j, kTarget);
}

void TestSoftwareMove::rowFunctions()
{
    SoftwareMoveItem a;
    a.name = QStringLiteral("Foo");
    a.path = QStringLiteral("C:/Program Files/Foo");
    a.registryRootPath = kUninstall;
    a.registrySubKey = QStringLiteral("Foo");
    SoftwareMoveItem b = a;
    b.name = QStringLiteral("FOO");
    b.path = QStringLiteral("c:\\program files\\foo\\");
    b.registrySubKey = QStringLiteral("foo");
    // The same row despite the case of name and subkey, backslashes and a trailing separator.
    QVERIFY(isSameSoftwareItem(a, b));
    SoftwareMoveItem c = a;
    c.registrySubKey = QStringLiteral("Foo2");
    // A different subkey makes a different row.
    QVERIFY(!isSameSoftwareItem(a, c));
    // a and b are the same row, so removing b removes both and leaves only c.
    QCOMPARE(softwareItemsWithout({a, c, b}, {b}).size(), 1);

    SoftwareMoveRecord r;
    r.name = QStringLiteral("Foo");
    r.sourcePath = QStringLiteral("C:\\Program Files\\Foo");
    r.targetPath = QStringLiteral("D:\\软件搬家文件夹\\Foo");
    r.sizeBytes = 42;
    // The record's paths come back slashed, originalPath from sourcePath and size from sizeBytes.
    const SoftwareMoveItem moved = softwareItemFromRecord(r);
    QVERIFY(moved.moved);
    QCOMPARE(moved.path, QStringLiteral("D:/软件搬家文件夹/Foo"));
    QCOMPARE(moved.originalPath, QStringLiteral("C:/Program Files/Foo"));
    QCOMPARE(moved.size, qint64(42));

    SoftwareMoveItem big = a, small1 = a, small2 = a;
    big.size = 10;
    small1.size = small2.size = 5;
    small1.name = QStringLiteral("b");
    small2.name = QStringLiteral("a");
    QList<SoftwareMoveItem> l = {small1, big, small2};
    // The order is size descending, then name ascending: big at 10, then a and b at 5.
    std::sort(l.begin(), l.end(), softwareItemDisplayOrder);
    QCOMPARE(l.at(0).size, qint64(10));
    QCOMPARE(l.at(1).name, QStringLiteral("a"));
    // The icon index ,3 is kept and the rebased path comes out slashed.
    QCOMPARE(rebaseIconLocation(QStringLiteral("C:\\Program Files\\Foo\\foo.exe,3"), QStringLiteral("C:/Program Files/Foo"),
                                QStringLiteral("D:/X/Foo")),
             QStringLiteral("D:/X/Foo/foo.exe,3"));
    // A resource path starting with :/ is left as it is, even with old folder C:/.
    QCOMPARE(rebaseIconLocation(QStringLiteral(":/images/x.svg"), QStringLiteral("C:/"), QStringLiteral("D:/")),
             QStringLiteral(":/images/x.svg"));
    // The quoted exe is rebased with backslashes and the /S argument kept.
    QCOMPARE(rebaseCommandLine(QStringLiteral("\"C:\\Program Files\\Foo\\un.exe\" /S"), QStringLiteral("C:/Program Files/Foo"),
                               QStringLiteral("D:/X/Foo")),
             QStringLiteral("\"D:\\X\\Foo\\un.exe\" /S"));
    // FooBar is not inside Foo, so rebasePath leaves it.
    QCOMPARE(rebasePath(QStringLiteral("C:/Program Files/FooBar"), QStringLiteral("C:/Program Files/Foo"),
                        QStringLiteral("D:/X")),
             QStringLiteral("C:/Program Files/FooBar"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TestSoftwareMove)
#include "tst_softwaremove.moc"
