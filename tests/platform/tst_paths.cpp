/*
 * Checks the path layer that maps Windows-style paths onto a host directory tree laid out as a
 * Windows machine, together with its drive, environment, known-folder and system-folder queries.
 * Most tests first build a ktest::TestMachine, which the tests expect to be what
 * Machine::current() returns while it lives, so free functions such as hostPath, envValue and
 * knownFolderPath answer for that machine. TestMachineOptions::tweak lets a test change the
 * machine description before the machine is built. Two tests work with the machine-root
 * environment variable directly and put it back afterwards.
 */
#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QtTest>

using namespace kplat;

// Each private slot is one QtTest case; a slot ending in _data supplies rows to the slot of the
// same name without the suffix, which then runs once per row.
class TestPaths : public QObject {
    Q_OBJECT
private slots:
    void cleanWindowsPath_data();
    void cleanWindowsPath();
    void hostAndWindowsForms();
    void unknownDriveNeverEscapes();
    void resolveCaseLikeTheTarget();
    void driveQuestions();
    void environmentDefaultsAndOverrides();
    void knownFoldersFollowTheRegistry();
    void brokenDescriptionStillGivesAMachine();
    void replacingATestMachineKeepsTheNewOne();
    void systemFolderRules_data();
    void systemFolderRules();
};

// Rows show the rules expected of cleanWindowsPath: backslashes become slashes, "." and empty
// components drop, and ".." removes the component before it but never climbs above a drive root, a
// UNC server or "/". A trailing separator is dropped except on a root. For example
// "C:\\Users\\a\\..\\b\\" loses "a" to "..", then loses the trailing slash, giving "C:/Users/b".
void TestPaths::cleanWindowsPath_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("backslashes") << "C:\\Users\\a\\..\\b\\" << "C:/Users/b";
    QTest::newRow("drive root dotdot") << "C:/.." << "C:/";
    QTest::newRow("drive root") << "C:\\" << "C:/";
    // A bare drive stays without a separator, while "C:\\" becomes "C:/".
    QTest::newRow("bare drive") << "C:" << "C:";
    QTest::newRow("duplicate separators") << "C:\\\\Windows//Temp\\.\\x" << "C:/Windows/Temp/x";
    // In a UNC path the server acts as the root, so ".." removes the share but keeps the server.
    QTest::newRow("unc") << "\\\\server\\share\\..\\x" << "//server/x";
    QTest::newRow("host absolute") << "/a/b/../c/" << "/a/c";
    QTest::newRow("host root above") << "/../.." << "/";
    // A relative path has nothing to climb above, so its leading ".." is kept.
    QTest::newRow("relative keeps leading dotdot") << "..\\a\\.\\b" << "../a/b";
    QTest::newRow("empty") << "" << "";
}

void TestPaths::cleanWindowsPath()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(kplat::cleanWindowsPath(in), out);
}

// hostPath accepts the drive letter in either case and cleans the rest of the path; windowsPath
// maps back with backslashes, or with forward slashes when its second argument is true.
void TestPaths::hostAndWindowsForms()
{
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    const QString c = tm.driveRoot(QLatin1Char('C'));
    const QString d = tm.driveRoot(QLatin1Char('D'));
    QCOMPARE(hostPath(QStringLiteral("C:\\Windows\\Temp")), c + QStringLiteral("/Windows/Temp"));
    QCOMPARE(hostPath(QStringLiteral("c:/windows/../x")), c + QStringLiteral("/x"));
    // A drive root, written with or without a separator, maps to the drive's bare host root.
    // windowsPath of that root gives it back with its separator as "D:\\".
    QCOMPARE(hostPath(QStringLiteral("D:\\")), d);
    QCOMPARE(hostPath(QStringLiteral("d:")), d);
    QCOMPARE(windowsPath(c + QStringLiteral("/Windows/Temp")), QStringLiteral("C:\\Windows\\Temp"));
    QCOMPARE(windowsPath(d), QStringLiteral("D:\\"));
    QCOMPARE(windowsPath(d + QStringLiteral("/a/b"), true), QStringLiteral("D:/a/b"));
    // Round trip.
    const QString w = QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp");
    // The round trip holds here because the Windows path is already clean and uses backslashes.
    QCOMPARE(windowsPath(hostPath(w)), w);
    // A host path that is on no drive keeps its text.
    QCOMPARE(hostPath(QStringLiteral("/opt/x/../y")), QStringLiteral("/opt/y"));
}

void TestPaths::unknownDriveNeverEscapes()
{
    ktest::TestMachine tm;
    // Z: is not a drive of this machine: the path names nothing that exists,
    // and ".." cannot climb out of a drive into the host.
    const QString z = hostPath(QStringLiteral("Z:\\..\\..\\etc\\passwd"));
    QVERIFY(!QFileInfo::exists(z));
    // The unknown letter still maps to a path inside the machine root, so it cannot reach the
    // host's /etc, and driveOf finds no drive for it.
    QVERIFY(z.startsWith(tm.root()));
    QVERIFY(!Machine::current()->driveOf(z));
    const QString up = hostPath(QStringLiteral("C:\\..\\..\\..\\etc"));
    // All three ".." stop at C's root, so only "etc" is left under it.
    QCOMPARE(up, tm.driveRoot(QLatin1Char('C')) + QStringLiteral("/etc"));
}

// resolveCase takes the on-disk spelling of each component that exists, matched ignoring case.
// From the first missing component on, the text stays as written.
void TestPaths::resolveCaseLikeTheTarget()
{
    ktest::TestMachine tm;
    QVERIFY(tm.makeDir(QStringLiteral("C:\\Windows\\Prefetch")));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\NetEase\\Log.txt"), "x"));
    const QString c = tm.driveRoot(QLatin1Char('C'));
    QCOMPARE(resolveCase(hostPath(QStringLiteral("C:\\windows\\prefetch"))), c + QStringLiteral("/Windows/Prefetch"));
    QCOMPARE(resolveCase(hostPath(QStringLiteral("C:\\Users\\tester\\AppData\\Roaming\\Netease\\log.TXT"))),
             c + QStringLiteral("/Users/tester/AppData/Roaming/NetEase/Log.txt"));
    // A missing component is kept as written.
    QCOMPARE(resolveCase(hostPath(QStringLiteral("C:\\WINDOWS\\Missing\\x"))),
             c + QStringLiteral("/Windows/Missing/x"));
    // isSameOrUnder ignores case but compares whole components, so "/WindowsX" is not under
    // "/Windows" even though one string starts with the other.
    QVERIFY(isSameOrUnder(c + QStringLiteral("/windows/x"), c + QStringLiteral("/Windows")));
    QVERIFY(!isSameOrUnder(c + QStringLiteral("/WindowsX"), c + QStringLiteral("/Windows")));
}

void TestPaths::driveQuestions()
{
    ktest::TestMachineOptions o;
    // The tweak runs on the description before the machine is built. E is removable, F has fixed
    // reported sizes, and G is absent. Index 1 relies on the default description listing D second,
    // after C.
    o.tweak = [](MachineDescription& d) {
        Drive e;
        e.letter = QLatin1Char('E');
        e.hostRoot = QStringLiteral("E");
        e.type = DriveType::Removable;
        Drive f;
        f.letter = QLatin1Char('F');
        f.hostRoot = QStringLiteral("F");
        // F reports these exact sizes back, while C, which has none set, is only expected to give
        // a positive total.
        f.fixedTotalBytes = 1000;
        f.fixedFreeBytes = 400;
        Drive g;
        g.letter = QLatin1Char('G');
        g.hostRoot = QStringLiteral("G");
        g.type = DriveType::Absent;
        d.drives.append(e);
        d.drives.append(f);
        d.drives.append(g);
        d.drives[1].type = DriveType::Removable;   // D removable
    };
    ktest::TestMachine tm(o);
    const auto m = Machine::current();
    QCOMPARE(m->systemDriveLetter(), QLatin1Char('C'));
    QVERIFY(m->isOnSystemDrive(tm.path(QStringLiteral("C:\\Windows"))));
    QVERIFY(!m->isOnSystemDrive(tm.path(QStringLiteral("D:\\x"))));
    QCOMPARE(m->driveType(QLatin1Char('E')), DriveType::Removable);
    // A letter that no drive uses reports Absent rather than failing.
    QCOMPARE(m->driveType(QLatin1Char('Q')), DriveType::Absent);
    QVERIFY(!m->isReady(QLatin1Char('G')));
    // C is the system drive, D and E are removable, and G is absent, so F is the only drive that
    // qualifies, and the search has to pass over C, D and E to reach it.
    const auto first = m->firstReadyNonSystemFixedDrive();
    QVERIFY(first);
    QCOMPARE(first->letter, QLatin1Char('F'));
    QCOMPARE(m->totalBytes(QLatin1Char('F')), 1000);
    QCOMPARE(m->freeBytes(QLatin1Char('F')), 400);
    QVERIFY(m->totalBytes(QLatin1Char('C')) > 0);
    // An absent drive reports -1 for its total.
    QCOMPARE(m->totalBytes(QLatin1Char('G')), -1);
}

// Variable names compare ignoring case, so "localappdata", "TEMP" and "PROGRAMFILES(X86)" each
// find an entry spelled differently. The tweak overrides Temp and removes one of the default
// variables.
void TestPaths::environmentDefaultsAndOverrides()
{
    ktest::TestMachineOptions o;
    o.tweak = [](MachineDescription& d) {
        d.env.insert(QStringLiteral("Temp"), QStringLiteral("D:\\Tmp"));
        d.unsetEnv.append(QStringLiteral("ProgramFiles(x86)"));
    };
    ktest::TestMachine tm(o);
    QCOMPARE(envValue(QStringLiteral("localappdata")), QStringLiteral("C:\\Users\\tester\\AppData\\Local"));
    QCOMPARE(envValue(QStringLiteral("SystemDrive")), QStringLiteral("C:"));
    QCOMPARE(envValue(QStringLiteral("TEMP")), QStringLiteral("D:\\Tmp"));
    QVERIFY(!envIsSet(QStringLiteral("PROGRAMFILES(X86)")));
    QVERIFY(!envIsSet(QStringLiteral("NO_SUCH_VARIABLE")));
    // tempPath follows the overridden Temp and maps it through D's host root, and the folder is
    // expected to exist.
    QCOMPARE(tempPath(), tm.driveRoot(QLatin1Char('D')) + QStringLiteral("/Tmp"));
    QVERIFY(QFileInfo(tempPath()).isDir());
    QCOMPARE(homePath(), tm.driveRoot(QLatin1Char('C')) + QStringLiteral("/Users/tester"));
    // Known variables expand to their values; an unknown one such as %NOPE% stays as written,
    // percent signs included.
    QCOMPARE(expandEnvironmentStrings(QStringLiteral("%windir%\\system32;%NOPE%")),
             QStringLiteral("C:\\Windows\\system32;%NOPE%"));
    // The host's own environment is never consulted.
    QVERIFY(!homePath().startsWith(QDir::homePath() + QLatin1Char('/')) || QDir::homePath() == QStringLiteral("/"));
    // applicationDirPath is expected to give the test machine's app folder, not the test binary's
    // own folder.
    QCOMPARE(applicationDirPath(), tm.appDir());
}

// With no registry value, Downloads falls back to the profile default. Once the User Shell Folders
// value named by knownFolderValueName is set, knownFolderPath reads that value. Documents, which
// has no value set, keeps its default.
void TestPaths::knownFoldersFollowTheRegistry()
{
    ktest::TestMachine tm;
    QCOMPARE(knownFolderPath(KnownFolder::Downloads), tm.path(QStringLiteral("C:\\Users\\tester\\Downloads")));
    QVERIFY(tm.setReg(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
                      knownFolderValueName(KnownFolder::Downloads), RegValue::expandSz(QStringLiteral("D:\\Down"))));
    QCOMPARE(knownFolderPath(KnownFolder::Downloads), tm.path(QStringLiteral("D:\\Down")));
    QCOMPARE(knownFolderPath(KnownFolder::Documents), tm.path(QStringLiteral("C:\\Users\\tester\\Documents")));
}

// A machine.json that does not parse still gives a usable machine with C as its system drive. The
// variable is cleared and the machine reloaded at the end so that later tests get the default
// machine.
void TestPaths::brokenDescriptionStillGivesAMachine()
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("machine.json")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{ not json");
    f.close();
    qputenv("KESTRUNE_MACHINE_ROOT", dir.path().toUtf8());
    // Machine::reload is the step that makes the new root take effect; setting the variable alone
    // is not relied on.
    Machine::reload();
    const auto m = Machine::current();
    QVERIFY(m->drive(QLatin1Char('C')));
    QCOMPARE(m->systemDriveLetter(), QLatin1Char('C'));
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    Machine::reload();
}

// Assigning a second TestMachine to the same unique_ptr builds the new machine before the old one
// is destroyed. The old destructor must therefore leave the newer machine current and the variable
// pointing at it. Resetting the last machine brings back the value the variable had before.
void TestPaths::replacingATestMachineKeepsTheNewOne()
{
    const QByteArray before = qgetenv("KESTRUNE_MACHINE_ROOT");
    auto first = std::make_unique<ktest::TestMachine>();
    first = std::make_unique<ktest::TestMachine>();   // the new one exists before the old one goes
    QCOMPARE(Machine::current()->root(), first->root());
    QCOMPARE(qgetenv("KESTRUNE_MACHINE_ROOT"), first->root().toUtf8());
    first.reset();
    QCOMPARE(qgetenv("KESTRUNE_MACHINE_ROOT"), before);
}

void TestPaths::systemFolderRules_data()
{
    // root: one of the system's root folders itself; shared: a folder that
    // holds far more than one program's files.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("root");
    QTest::addColumn<bool>("shared");
    QTest::newRow("system drive") << "C:\\" << true << true;
    QTest::newRow("other drive") << "d:" << true << true;
    QTest::newRow("Windows, other case") << "C:\\WINDOWS" << true << true;
    QTest::newRow("below Windows") << "C:\\Windows\\System32\\drivers" << false << true;
    QTest::newRow("Program Files") << "C:\\Program Files" << true << true;
    QTest::newRow("Program Files (x86)") << "C:\\Program Files (x86)\\" << true << true;
    QTest::newRow("a program's folder") << "C:\\Program Files\\App" << false << false;
    QTest::newRow("Common Files") << "C:\\Program Files\\Common Files" << false << true;
    QTest::newRow("ProgramData") << "C:\\ProgramData" << true << true;
    // Only ProgramData itself counts; a vendor folder below it is neither a root nor shared.
    QTest::newRow("below ProgramData") << "C:\\ProgramData\\Vendor" << false << false;
    QTest::newRow("Users") << "C:\\Users" << true << true;
    // The tester's own profile is a root folder, while another profile is not; both are shared.
    QTest::newRow("own profile") << "C:\\Users\\tester" << true << true;
    QTest::newRow("other profile") << "C:\\Users\\someone" << false << true;
    QTest::newRow("Public") << "C:\\Users\\Public" << false << true;
    QTest::newRow("AppData") << "C:\\Users\\tester\\AppData" << false << true;
    QTest::newRow("Roaming") << "C:\\Users\\tester\\AppData\\Roaming" << false << true;
    QTest::newRow("a folder in Roaming") << "C:\\Users\\tester\\AppData\\Roaming\\Vendor" << false << false;
    QTest::newRow("Documents") << "C:\\Users\\tester\\Documents" << false << false;
    QTest::newRow("a folder on D") << "D:\\Games" << false << false;
    // A relative path, an unknown drive and a blank string answer false to both questions.
    QTest::newRow("relative") << "Windows" << false << false;
    QTest::newRow("unknown drive") << "Q:\\" << false << false;
    QTest::newRow("blank") << "  " << false << false;
}

// Each row is checked on its Windows form and also on its host form from machinePath; an empty
// host result skips the second check.
void TestPaths::systemFolderRules()
{
    ktest::TestMachine tm;
    QFETCH(QString, path);
    QFETCH(bool, root);
    QFETCH(bool, shared);
    QCOMPARE(isSystemRootFolder(path), root);
    QCOMPARE(isSharedSystemFolder(path), shared);
    // The host form of the same folder answers alike.
    const QString host = machinePath(path);
    if (!host.isEmpty()) {
        QCOMPARE(isSystemRootFolder(host), root);
        QCOMPARE(isSharedSystemFolder(host), shared);
    }
}

QTEST_GUILESS_MAIN(TestPaths)
#include "tst_paths.moc"
