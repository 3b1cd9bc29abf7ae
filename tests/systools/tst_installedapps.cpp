// The installed-programs list: the helpers that work out folder, keys, size
// and date of an Uninstall entry, and the scan of the three Uninstall roots
// with its hide rules, duplicate detection, persistence and interruption.

#include "platform/paths.h"
#include "platform/registry.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "systools/installedapps.h"
#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"

#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <limits>

using kplat::RegValue;

namespace {

// The machine-wide Uninstall root. The scan tests expect its entries first, each root listed in
// sub-key order: a64 before b64, even when b64 was written first.
const QString kHklm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The 32-bit branch, written and read by its own full path under Wow6432Node rather than through a
// registry view.
const QString kHklm32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The per-user Uninstall root. The scan tests expect its entries after both machine branches.
const QString kHkcu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
// The text the size and date helpers give when they have no value. Rows compare against this
// constant rather than a literal.
const QString kUnknown = QStringLiteral("未知");

// Registry values of one Uninstall entry: texts as REG_SZ, numbers as REG_DWORD.
using Values = QVariantMap;

// Creates root\subKey and writes each value. It returns false at the first failing call, so
// callers wrap it in QVERIFY and a failed write ends the test there.
bool addEntry(const QString& root, const QString& subKey, const Values& values)
{
    const QString key = root + QLatin1Char('\\') + subKey;
    if (kplat::Registry::createKey(key) != kplat::RegStatus::Ok)
        return false;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Only a QVariant of type Int is written as REG_DWORD. Every other value, including the
        // text "1" in scanFilters, is written as REG_SZ through toString(). This lets a row give
        // SystemComponent as text instead of a number.
        const RegValue v = it.value().type() == QVariant::Int ? RegValue::dword(quint32(it.value().toInt()))
                                                              : RegValue::sz(it.value().toString());
        if (kplat::Registry::setValue(key, it.key(), v) != kplat::RegStatus::Ok)
            return false;
    }
    return true;
}

// An ordinary program; its uninstaller is named after its folder, so that two
// programs share no file name unless a test wants them to.
Values program(const QString& name, const QString& folder)
{
    // The last non-empty section of the folder, so "C:\\Program Files\\Foo" gives "Foo" and
    // "c:\\program files\\shared\\" gives "shared". The uninstaller then reads "C:\\Program
    // Files\\Foo\\remove-Foo.exe" /S, and EstimatedSize is 100 KB.
    const QString leaf = folder.section(QLatin1Char('\\'), -1, -1, QString::SectionSkipEmpty);
    return Values{{"DisplayName", name},
                  {"UninstallString", QStringLiteral("\"%1\\remove-%2.exe\" /S").arg(folder, leaf)},
                  {"InstallLocation", folder},
                  {"EstimatedSize", 100}};
}

// Names in list order, so a QCOMPARE against a QStringList checks both the content and the order
// of a scan.
QStringList names(const QList<InstalledApp>& apps)
{
    QStringList out;
    for (const InstalledApp& a : apps)
        out << a.name;
    return out;
}

// The data manager as at program start, with nothing stored.
void resetManager()
{
    // Drops both the stored list and the one held in memory. After this, the next scan has to read
    // the registry, as freshListIsNotScannedAgain shows.
    CDataManager* dm = CDataManager::instance();
    dm->clearInstalledAppsCache();
    dm->forgetHeldResults();
}

// The expected date for a file. It takes the first valid time among birth, metadata change and
// last modification, formatted yyyy-MM-dd. It gives an empty string when none is valid, which
// installDate rejects with QVERIFY.
QString fileDate(const QString& host)
{
    const QFileInfo fi(host);
    for (const QDateTime& t : {fi.birthTime(), fi.metadataChangeTime(), fi.lastModified()})
        if (t.isValid())
            return t.toString(QStringLiteral("yyyy-MM-dd"));
    return QString();
}

} // namespace

// Each _data slot fills rows that QtTest feeds one at a time into the slot of the same name.
// Between slots, init and cleanup build and drop the simulated machine.
class TestInstalledApps : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void exePathFromCommand_data();
    void exePathFromCommand();
    void resolveInstallDir_data();
    void resolveInstallDir();
    void uninstallEntryNames_data();
    void uninstallEntryNames();
    void isHiddenInstalledEntry_data();
    void isHiddenInstalledEntry();
    void duplicateKeys_data();
    void duplicateKeys();

    void sizeTextFromBytes_data();
    void sizeTextFromBytes();
    void sizeTextToBytes_data();
    void sizeTextToBytes();
    void installedSize_data();
    void installedSize();
    void sizeFallbackRefusesRoots_data();
    void sizeFallbackRefusesRoots();
    void installDate_data();
    void installDate();

    // The scan tests drive the CDataManager singleton against the registry and files of the
    // current machine. Results are read back through installedApps() and the stored table.
    void scanReadsBothViewsAndTheUser();
    void scanFilters_data();
    void scanFilters();
    void scanKeepsTheFirstOfDuplicates();
    void scanResolvesFolderIconSizeAndDate_data();
    void scanResolvesFolderIconSizeAndDate();
    void freshListIsNotScannedAgain();
    void finalListIsTheStoredOne();
    void interruptedScanKeepsNothing();
    void removeMatchingRecords_data();
    void removeMatchingRecords();
    void removingTheLastRecordClearsTheList();

private:
    // Owns the simulated machine for one test slot. init replaces it and cleanup releases it after
    // the queued writes are flushed.
    std::unique_ptr<ktest::TestMachine> m_machine;
    // Files the helper tests look at.
    void makeFixture();
};

void TestInstalledApps::init()
{
    // One machine at a time: the previous one restores the environment it
    // found when it goes.
    m_machine.reset();
    // A machine that does not come up fails the slot before any registry or file write is tried.
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    // Reset only once the new machine exists, so no list held from the previous slot carries into
    // this one.
    resetManager();
}

void TestInstalledApps::cleanup()
{
    // Writes still queued belong to this machine's clean.db.
    CDataManager::instance()->flushBackgroundWrites();
    // Released after the flush, so no queued write reaches the store after the machine has gone.
    m_machine.reset();
}

void TestInstalledApps::makeFixture()
{
    ktest::TestMachine& tm = *m_machine;
    // These paths decide existence checks in the helpers. shell32.dll serves the icon rows,
    // app.exe and unins000.exe give C:\Program Files\App two 3-byte files, and C:\Tools is an
    // empty folder named by an icon.
    QVERIFY(tm.writeFile("C:\\Windows\\System32\\shell32.dll", "dll"));
    QVERIFY(tm.writeFile("C:\\Program Files\\App\\app.exe", "exe"));
    QVERIFY(tm.writeFile("C:\\Program Files\\App\\unins000.exe", "exe"));
    QVERIFY(tm.makeDir("C:\\Tools"));
}

// ---- command lines and folders -------------------------------------------

void TestInstalledApps::exePathFromCommand_data()
{
    // Expected paths use forward slashes. A quoted command ends at its closing quote, and an
    // unquoted one is cut just after the first ".exe" in any letter case. Blanks inside folder
    // names therefore survive, as in "Program Files". A command with no ".exe" is cut at its first
    // blank, and an empty or all-blank command gives an empty path.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("exe");
    QTest::newRow("quoted") << "\"C:\\Program Files\\A\\unins000.exe\" /S" << "C:/Program Files/A/unins000.exe";
    // With no closing quote, everything after the opening quote is kept, including " /S".
    QTest::newRow("quote never closed") << "\"C:\\A B\\x.exe /S" << "C:/A B/x.exe /S";
    QTest::newRow("unquoted with blanks") << "C:\\Program Files\\A\\uninst.exe /x" << "C:/Program Files/A/uninst.exe";
    QTest::newRow("exe in any case") << "C:\\A\\SETUP.EXE -remove" << "C:/A/SETUP.EXE";
    // The cut falls at the first ".exe", even inside a folder name, so "C:\\a.exe.d\\b.exe" gives
    // "C:/a.exe".
    QTest::newRow("first .exe wins") << "C:\\a.exe.d\\b.exe" << "C:/a.exe";
    QTest::newRow("msiexec") << "MsiExec.exe /X{1234}" << "MsiExec.exe";
    // Without ".exe", the first blank ends the path, leaving "C:/tools/run.cmd".
    QTest::newRow("not an exe") << "C:\\tools\\run.cmd --remove" << "C:/tools/run.cmd";
    // A match at position 0 still counts, so only the text up to and including ".exe" is kept.
    QTest::newRow(".exe at the start") << ".exe foo" << ".exe";
    QTest::newRow("blanks around") << "   C:\\x\\y.exe   " << "C:/x/y.exe";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
}

void TestInstalledApps::exePathFromCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, exe);
    QCOMPARE(::exePathFromCommand(command), exe);
}

void TestInstalledApps::resolveInstallDir_data()
{
    // Rows follow one order. InstallLocation comes first, taken even when the folder does not
    // exist. Next is the icon path with its ",index" dropped: the folder that holds it if it is a
    // file, or the path itself if it is a folder. Last is the folder of the uninstaller, but only
    // when the file exists. Bare names and drives the machine lacks give an empty folder.
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("folder");
    // Blanks, quotes and the trailing backslash are dropped from " \"C:\\Gone\\App\\\" ", giving
    // "C:/Gone/App". The existing icon is not consulted.
    QTest::newRow("location, even when missing") << " \"C:\\Gone\\App\\\" " << "C:\\Windows\\System32\\shell32.dll,3"
                                                 << "" << "C:/Gone/App";
    QTest::newRow("icon file in the system folder") << "" << "C:\\Windows\\System32\\shell32.dll,3" << ""
                                                    << "C:/Windows/System32";
    QTest::newRow("icon names a folder") << "" << "\"C:\\Tools\"" << "" << "C:/Tools";
    // The existence check finds the DLL despite the letter case, and the result keeps the case as
    // given.
    QTest::newRow("icon in other letter case") << "" << "c:\\windows\\system32\\SHELL32.DLL" << ""
                                               << "c:/windows/system32";
    // The icon file does not exist, so the existing uninstaller's folder is used.
    QTest::newRow("icon missing, uninstaller exists") << "" << "C:\\Nope\\a.ico"
                                                      << "\"C:\\Program Files\\App\\unins000.exe\" /S"
                                                      << "C:/Program Files/App";
    QTest::newRow("nothing exists") << "" << "C:\\Nope\\a.ico" << "C:\\Nope\\u.exe" << "";
    // A bare file name is not searched for in any folder, so nothing resolves.
    QTest::newRow("bare name is not looked up") << "" << "app.exe" << "unins000.exe" << "";
    QTest::newRow("unknown drive") << "" << "Q:\\x\\a.exe" << "" << "";
    QTest::newRow("all empty") << "" << "" << "" << "";
}

void TestInstalledApps::resolveInstallDir()
{
    QFETCH(QString, location);
    QFETCH(QString, icon);
    QFETCH(QString, uninstall);
    QFETCH(QString, folder);
    // The fixture must exist before the call because file existence chooses the row's branch.
    makeFixture();
    QCOMPARE(::resolveInstallDir(location, icon, uninstall), folder);
}

void TestInstalledApps::uninstallEntryNames_data()
{
    // Every row checks against one entry: kHklm32\Foo, named Foo and installed in C:\Program
    // Files\Foo. The helper answers true only if that exact root and sub-key still holds an entry
    // with the same name and folder. The name is compared after trimming, and the folder ignoring
    // case, slash direction and a trailing separator.
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("names");
    const QString folder = QStringLiteral("C:/Program Files/Foo");
    QTest::newRow("still installed") << kHklm32 << "Foo" << "Foo" << folder << true;
    // " Foo " and "c:\\program files\\FOO\\" still match the stored "Foo" and "C:\\Program
    // Files\\Foo".
    QTest::newRow("folder spelled otherwise") << kHklm32 << "Foo" << " Foo " << "c:\\program files\\FOO\\" << true;
    QTest::newRow("entry gone") << kHklm32 << "Gone" << "Gone" << "C:/Program Files/Gone" << false;
    // The same sub-key name under another root is not the entry.
    QTest::newRow("another root") << kHklm << "Foo" << "Foo" << folder << false;
    QTest::newRow("another program under the key") << kHklm32 << "Foo" << "Bar" << folder << false;
    QTest::newRow("installed elsewhere") << kHklm32 << "Foo" << "Foo" << "C:/Apps/Foo" << false;
    // An empty sub-key never names an entry, even though name and folder match.
    QTest::newRow("no key named") << kHklm32 << "" << "Foo" << folder << false;
}

void TestInstalledApps::uninstallEntryNames()
{
    QFETCH(QString, root);
    QFETCH(QString, subKey);
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QFETCH(bool, names);
    QVERIFY(addEntry(kHklm32, QStringLiteral("Foo"), program(QStringLiteral("Foo"), QStringLiteral("C:\\Program Files\\Foo"))));
    QCOMPARE(::uninstallEntryNames(root, subKey, name, folder), names);
}

void TestInstalledApps::isHiddenInstalledEntry_data()
{
    // Rows cover several hide rules. SystemComponent hides only when it equals 1, and 2 stays
    // listed. A ParentKeyName hides even with blanks around it. ReleaseType "Security Update" or
    // "Hotfix" hides, while "Product" does not. A name or sub-key with the vs_ prefix hides in any
    // case, as do "Package Cache" in the folder, "Bootstrapper" in the uninstaller and
    // "Development Tools" in the name.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("subKey");
    QTest::addColumn<int>("systemComponent");
    QTest::addColumn<int>("noRemove");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("release");
    QTest::addColumn<bool>("hidden");

    const QString uninst = QStringLiteral("C:\\Program Files\\A\\u.exe");
    QTest::newRow("plain program") << "App" << "Vendor" << "C:\\Program Files\\A" << uninst << "App" << 0 << 0
                                   << "" << "" << false;
    QTest::newRow("system component") << "App" << "Vendor" << "" << uninst << "App" << 1 << 0 << "" << "" << true;
    QTest::newRow("system component 2 is listed") << "App" << "" << "" << uninst << "App" << 2 << 0 << "" << ""
                                                  << false;
    QTest::newRow("parent key") << "App" << "" << "" << uninst << "App" << 0 << 0 << " Office16 " << "" << true;
    QTest::newRow("security update") << "KB1" << "" << "" << uninst << "KB1" << 0 << 0 << "" << "Security Update"
                                     << true;
    QTest::newRow("hotfix") << "KB2" << "" << "" << uninst << "KB2" << 0 << 0 << "" << "Hotfix" << true;
    QTest::newRow("release type of a product") << "App" << "" << "" << uninst << "App" << 0 << 0 << ""
                                                << "Product" << false;
    QTest::newRow("VS_ name in any case") << "Vs_Minshell" << "Someone" << "" << uninst << "x" << 0 << 0 << ""
                                          << "" << true;
    QTest::newRow("vs_ sub-key") << "Thing" << "" << "" << uninst << "vs_filetracker" << 0 << 0 << "" << ""
                                 << true;
    // NoRemove alone does not hide an entry. The two rows after this one show it hides a
    // redistributable, yet "Paint Tool" with the same publisher and NoRemove 1 stays listed.
    QTest::newRow("redistributable, NoRemove 0") << "Microsoft Visual C++ 2015 Redistributable"
                                                 << "Microsoft Corporation" << "C:\\Program Files\\VC" << uninst
                                                 << "{AB}" << 0 << 0 << "" << "" << false;
    QTest::newRow("redistributable, NoRemove 1") << "Microsoft Visual C++ 2015 Redistributable"
                                                 << "Microsoft Corporation" << "C:\\Program Files\\VC" << uninst
                                                 << "{AB}" << 0 << 1 << "" << "" << true;
    QTest::newRow("NoRemove 1 without the words") << "Paint Tool" << "Microsoft Corporation" << "C:\\P" << uninst
                                                  << "{AC}" << 0 << 1 << "" << "" << false;
    QTest::newRow("package cache folder") << "Helper" << "Other" << "C:\\ProgramData\\Package Cache\\{X}"
                                          << uninst << "{AD}" << 0 << 0 << "" << "" << true;
    QTest::newRow("bootstrapper in the uninstaller")
        << "Helper" << "Other" << "" << "\"C:\\x\\Bootstrapper\\setup.exe\" /u" << "{AE}" << 0 << 0 << "" << ""
        << true;
    QTest::newRow("development tools in the name") << "Windows Development Tools" << "" << "" << uninst
                                                   << "{AF}" << 0 << 0 << "" << "" << true;
}

void TestInstalledApps::isHiddenInstalledEntry()
{
    QFETCH(QString, name);
    QFETCH(QString, publisher);
    QFETCH(QString, path);
    QFETCH(QString, uninstall);
    QFETCH(QString, subKey);
    QFETCH(int, systemComponent);
    QFETCH(int, noRemove);
    QFETCH(QString, parent);
    QFETCH(QString, release);
    QFETCH(bool, hidden);
    QCOMPARE(::isHiddenInstalledEntry(name, publisher, path, uninstall, subKey, systemComponent, noRemove, parent,
                                      release),
             hidden);
}

void TestInstalledApps::duplicateKeys_data()
{
    // Keys start with the name lowercased, with blanks and signs dropped ("My App" gives "myapp"),
    // followed by "|" and a part. For an existing icon or uninstaller the part is "file:" plus its
    // base name. For a missing one it is the lowercased path, treated like a folder. A trimmed,
    // lowercased product code is added both bare and as "product:". A name that reduces to
    // nothing, like "+++", gives no keys and an empty primary.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("productCode");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("primary");

    QTest::newRow("folder, files and product")
        << "My App" << "C:/Program Files/App" << "C:\\Program Files\\App\\app.exe,0"
        << "\"C:\\Program Files\\App\\unins000.exe\"" << "{GUID-1}"
        << QStringList{"myapp|c:/program files/app", "myapp|file:app", "myapp|file:unins000",
                       "myapp|product:{guid-1}"}
        << "myapp|c:/program files/app";
    // Primary here is the uninstaller's path, not the icon path that comes first in the key list.
    QTest::newRow("missing files count as folders")
        << "Tool" << "" << "C:\\Gone\\tool.exe" << "C:\\Gone\\Sub\\remove.exe" << ""
        << QStringList{"tool|c:/gone/tool.exe", "tool|file:tool", "tool|c:/gone/sub/remove.exe",
                       "tool|file:remove"}
        << "tool|c:/gone/sub/remove.exe";
    // The product code " {ABC} " is trimmed and lowercased. Its bare form, "tool|{abc}", is the
    // primary.
    QTest::newRow("only a product code") << "Tool" << "" << "" << "" << " {ABC} "
                                         << QStringList{"tool|{abc}", "tool|product:{abc}"} << "tool|{abc}";
    QTest::newRow("name only") << "Tool" << "" << "" << "" << "" << QStringList{"tool"} << "tool";
    QTest::newRow("name without letters") << "+++" << "C:/A" << "" << "" << "X" << QStringList() << "";
}

void TestInstalledApps::duplicateKeys()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, icon);
    QFETCH(QString, uninstall);
    QFETCH(QString, productCode);
    QFETCH(QStringList, keys);
    QFETCH(QString, primary);
    // app.exe and unins000.exe must exist so they yield "file:" keys rather than path keys.
    makeFixture();
    InstalledApp app;
    app.name = name;
    app.path = path;
    app.icon = icon;
    app.uninstallString = uninstall;
    app.productCode = productCode;
    QCOMPARE(::installedAppKeys(app), keys);
    QCOMPARE(::installedAppPrimaryKey(app), primary);
}

// ---- sizes and dates -------------------------------------------------------

void TestInstalledApps::sizeTextFromBytes_data()
{
    // Zero and negative sizes give kUnknown. Below 1024 the text is whole bytes with "B", KB and
    // MB take one decimal, and GB takes two. No unit exists above GB, so the largest qint64 is
    // 2^63 / 2^30 = 2^33 = 8589934592.00GB.
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("negative") << qint64(-5) << kUnknown;
    QTest::newRow("zero") << qint64(0) << kUnknown;
    QTest::newRow("700 B") << qint64(700) << "700B";
    QTest::newRow("1023 B") << qint64(1023) << "1023B";
    QTest::newRow("1 KB") << qint64(1024) << "1.0KB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5KB";
    QTest::newRow("1.5 MB") << qint64(1536) * 1024 << "1.5MB";
    QTest::newRow("1 GB") << qint64(1073741824) << "1.00GB";
    QTest::newRow("1.5 GB") << qint64(1610612736) << "1.50GB";
    QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "8589934592.00GB";
}

void TestInstalledApps::sizeTextFromBytes()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(::sizeTextFromBytes(bytes), text);
}

void TestInstalledApps::sizeTextToBytes_data()
{
    // Parsing accepts a number, optional blanks and a unit (B, KB, MB, GB or TB, any case), scaled
    // by powers of 1024: "12.5 MB" is 12.5 * 1048576 = 13107200. Text it cannot parse, such as
    // "1,024 KB", "PB", kUnknown or an empty string, gives 0. Values beyond qint64 clamp to the
    // maximum.
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    const qint64 top = std::numeric_limits<qint64>::max();
    QTest::newRow("12.5 MB") << "12.5 MB" << qint64(13107200);
    QTest::newRow("1kb") << "1kb" << qint64(1024);
    QTest::newRow("1 B") << "1 B" << qint64(1);
    QTest::newRow("12") << "12" << qint64(12);
    QTest::newRow("1,024 KB") << "1,024 KB" << qint64(0);
    QTest::newRow("12 PB") << "12 PB" << qint64(0);
    QTest::newRow("unknown") << kUnknown << qint64(0);
    QTest::newRow("empty") << "" << qint64(0);
    // "1.5MB" from sizeTextFromBytes parses back to exactly 1572864.
    QTest::newRow("round trip") << ::sizeTextFromBytes(1572864) << qint64(1572864);
    // 99999999 * 2^40 is about 1.1e20, above the qint64 limit of about 9.2e18, so the result
    // clamps.
    QTest::newRow("beyond range, TB") << "99999999 TB" << top;
    QTest::newRow("beyond range, plain") << "99999999999999999999" << top;
}

void TestInstalledApps::sizeTextToBytes()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QCOMPARE(::sizeTextToBytes(text), bytes);
}

void TestInstalledApps::installedSize_data()
{
    // A positive estimate is taken in KB without walking the folder: 1536 * 1024 = 1572864, shown
    // as "1.5MB". Max/512 KB times 1024 exceeds qint64 and clamps. Zero or negative means no
    // estimate, so the folder is walked. A missing or empty folder gives 0 and kUnknown.
    QTest::addColumn<qint64>("estimatedKb");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("estimated size") << qint64(1536) << "C:\\Program Files\\Sized" << qint64(1572864) << "1.5MB";
    QTest::newRow("estimated size beyond range")
        << std::numeric_limits<qint64>::max() / 512 << "" << std::numeric_limits<qint64>::max() << "8589934592.00GB";
    QTest::newRow("no estimate, missing folder") << qint64(0) << "C:\\Program Files\\Gone" << qint64(0) << kUnknown;
    QTest::newRow("no estimate, empty folder") << qint64(0) << "C:\\Program Files\\Empty" << qint64(0) << kUnknown;
    // 1000 + 500 (hidden) + 36 (nested); the link to a large file is not counted.
    QTest::newRow("no estimate, folder walked") << qint64(0) << "C:\\Program Files\\Sized" << qint64(1536) << "1.5KB";
    // -1 counts as no estimate, and the folder is found despite the changed case.
    QTest::newRow("folder in other letter case") << qint64(-1) << "c:\\PROGRAM FILES\\sized" << qint64(1536)
                                                 << "1.5KB";
}

void TestInstalledApps::installedSize()
{
    QFETCH(qint64, estimatedKb);
    QFETCH(QString, folder);
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    ktest::TestMachine& tm = *m_machine;
    // Sized holds three real files, 1000 + 500 + 36 = 1536 bytes, the hidden one included. The
    // links added below point at a 5 MB file and at its folder, and neither may add to the total.
    QVERIFY(tm.writeFileOfSize("C:\\Program Files\\Sized\\a.bin", 1000));
    QVERIFY(tm.writeFileOfSize("C:\\Program Files\\Sized\\.hidden", 500));
    QVERIFY(tm.writeFileOfSize("C:\\Program Files\\Sized\\sub\\b.bin", 36));
    QVERIFY(tm.writeFileOfSize("C:\\Big\\big.bin", 5 << 20));
    QVERIFY(QFile::link(tm.path("C:\\Big\\big.bin"), tm.path("C:\\Program Files\\Sized\\big-link.bin")));
    QVERIFY(QFile::link(tm.path("C:\\Big"), tm.path("C:\\Program Files\\Sized\\big-dir")));
    QVERIFY(tm.makeDir("C:\\Program Files\\Empty"));

    QStringList counted;
    // The callback receives each counted file, which lets the test see what the walk visited, not
    // just the sum.
    QCOMPARE(::installedSizeBytes(estimatedKb, folder, [&counted](const QString& p) { counted << p; }), bytes);
    if (estimatedKb <= 0)
        QCOMPARE(counted.size(), bytes > 0 ? 3 : 0);
    // The text form for the same inputs, with the two extra arguments left empty.
    QCOMPARE(::installedSizeText(estimatedKb, folder, QString(), QString()), text);
}

void TestInstalledApps::sizeFallbackRefusesRoots_data()
{
    // Refused folders include drive roots, the Windows and system folders, both Program Files
    // folders, ProgramData, Users, single user folders, Public, and AppData with its three
    // subfolders, in any letter case. A program folder below any of them is walked.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("refused");
    for (const char* root : {"C:\\", "D:\\", "C:\\Windows", "C:\\Windows\\System32", "c:\\windows\\syswow64",
                             "C:\\Program Files", "C:\\Program Files (x86)", "c:\\program files", "C:\\ProgramData",
                             "C:\\Users", "C:\\Users\\tester", "C:\\Users\\Other", "C:\\Users\\Public",
                             "C:\\Users\\tester\\AppData", "C:\\Users\\tester\\AppData\\Local",
                             "C:\\Users\\tester\\AppData\\Roaming", "C:\\Users\\tester\\AppData\\LocalLow"})
        QTest::newRow(root) << QString::fromLatin1(root) << true;
    QTest::newRow("a program in Program Files") << "C:\\Program Files\\App" << false;
    QTest::newRow("a program in ProgramData") << "C:\\ProgramData\\Tool" << false;
    QTest::newRow("a program in the user's folder") << "C:\\Users\\tester\\AppData\\Local\\Prog" << false;
    QTest::newRow("a program on D") << "D:\\Apps\\Prog" << false;
}

void TestInstalledApps::sizeFallbackRefusesRoots()
{
    QFETCH(QString, folder);
    QFETCH(bool, refused);
    ktest::TestMachine& tm = *m_machine;
    // Every listed folder gets a 100-byte file, so walking a refused root would show bytes. Each
    // allowed folder holds exactly one file.
    for (const char* f : {"C:\\root.bin", "D:\\root.bin", "C:\\Windows\\System32\\k.dll", "C:\\Windows\\SysWOW64\\k.dll",
                          "C:\\Program Files\\App\\a.bin", "C:\\Program Files (x86)\\Old\\a.bin",
                          "C:\\ProgramData\\Tool\\a.bin", "C:\\Users\\Other\\a.bin", "C:\\Users\\Public\\a.bin",
                          "C:\\Users\\tester\\AppData\\Local\\Prog\\a.bin", "C:\\Users\\tester\\AppData\\Roaming\\a.bin",
                          "C:\\Users\\tester\\AppData\\LocalLow\\a.bin", "D:\\Apps\\Prog\\a.bin"})
        QVERIFY(tm.writeFileOfSize(QString::fromLatin1(f), 100));

    QCOMPARE(::isProtectedSizeRoot(folder), refused);
    int walked = 0;
    const qint64 bytes = ::installedSizeBytes(0, folder, [&walked](const QString&) { ++walked; });
    // A refused root yields 0 bytes, no callback and kUnknown.
    if (refused) {
        QCOMPARE(bytes, qint64(0));
        QCOMPARE(walked, 0);
        QCOMPARE(::installedSizeText(0, folder, QString(), QString()), kUnknown);
        // A positive estimate is still taken as it is.
        QCOMPARE(::installedSizeText(2, folder, QString(), QString()), QStringLiteral("2.0KB"));
    } else {
        // The single 100-byte file under each allowed folder.
        QCOMPARE(bytes, qint64(100));
        QCOMPARE(walked, 1);
    }
}

void TestInstalledApps::installDate_data()
{
    // An InstallDate of exactly eight digits that forms a valid yyyyMMdd date wins over any file.
    // Dashed or impossible values, such as month 13, fall back to file times. The icon file comes
    // before the folder, and the uninstaller is used when there is no icon and the folder does not
    // exist. With nothing usable the result is kUnknown.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<QString>("dateOf");   // Windows-form path whose file time gives the date; empty: see text
    QTest::addColumn<QString>("text");
    QTest::newRow("eight digits") << "20230105" << "" << "" << "" << "" << "2023-01-05";
    QTest::newRow("eight digits beat files") << "19991231" << "C:\\Program Files\\App" << "" << "" << ""
                                             << "1999-12-31";
    QTest::newRow("dashes do not parse, nothing exists") << "2023-01-05" << "C:\\Gone" << "" << "" << ""
                                                         << kUnknown;
    QTest::newRow("impossible date, nothing exists") << "20231399" << "" << "" << "" << "" << kUnknown;
    QTest::newRow("dashes: date of the folder") << "2023-01-05" << "C:\\Program Files\\App" << "" << "" << "C:\\Program Files\\App" << "";
    QTest::newRow("icon file before folder") << "" << "C:\\Program Files\\App" << "C:\\Program Files\\App\\app.exe,0"
                                             << "" << "C:\\Program Files\\App\\app.exe" << "";
    QTest::newRow("uninstaller when no icon") << "" << "C:\\Gone" << ""
                                              << "\"C:\\Program Files\\App\\unins000.exe\" /S"
                                              << "C:\\Program Files\\App\\unins000.exe" << "";
    QTest::newRow("nothing at all") << "" << "" << "" << "" << "" << kUnknown;
}

void TestInstalledApps::installDate()
{
    QFETCH(QString, value);
    QFETCH(QString, path);
    QFETCH(QString, icon);
    QFETCH(QString, uninstall);
    QFETCH(QString, dateOf);
    QFETCH(QString, text);
    makeFixture();
    // When dateOf names a file, the expected text is that file's time on this machine. Otherwise
    // it is the row's text. Both must be non-empty.
    const QString expected = dateOf.isEmpty() ? text : fileDate(m_machine->path(dateOf));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(::installDateText(value, path, icon, uninstall), expected);
}

// ---- the scan --------------------------------------------------------------

void TestInstalledApps::scanReadsBothViewsAndTheUser()
{
    // Sub-keys are written out of order across all three roots to check the listing order.
    QVERIFY(addEntry(kHklm, "b64", program("Beta 64", "C:\\Program Files\\Beta")));
    QVERIFY(addEntry(kHklm, "a64", program("Alpha 64", "C:\\Program Files\\Alpha")));
    QVERIFY(addEntry(kHklm32, "old32", program("Old 32", "C:\\Program Files (x86)\\Old")));
    QVERIFY(addEntry(kHkcu, "mine", program("Mine", "C:\\Users\\tester\\AppData\\Local\\Mine")));
    // The 32-bit branch is read as the key it is, not through a view that would
    // read the 64-bit branch a second time.
    QCOMPARE(kplat::Registry::subKeys(kHklm, kplat::RegView::View32), QStringList{"old32"});

    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    const QList<InstalledApp> apps = dm->installedApps();
    QCOMPARE(names(apps), (QStringList{"Alpha 64", "Beta 64", "Old 32", "Mine"}));
    // These entries carry no product code value, so the scan's product code is the sub-key name.
    QCOMPARE(apps.at(0).productCode, QStringLiteral("a64"));
    // The folder comes back with forward slashes.
    QCOMPARE(apps.at(2).path, QStringLiteral("C:/Program Files (x86)/Old"));
    // The uninstall string is kept exactly as stored, quotes and backslashes included.
    QCOMPARE(apps.at(3).uninstallString, QStringLiteral("\"C:\\Users\\tester\\AppData\\Local\\Mine\\remove-Mine.exe\" /S"));
    // The scan also stored its list, so a load succeeds.
    QVERIFY(dm->loadInstalledAppsCache());
}

void TestInstalledApps::scanFilters_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("listed");
    const Values base = program("Some App", "C:\\Program Files\\Some");
    // Builds a variant of base. A valid QVariant sets the named value, and an invalid one removes
    // it, which lets a row drop DisplayName or UninstallString.
    auto with = [&base](const char* name, const QVariant& v) {
        Values out = base;
        if (v.isValid())
            out.insert(QString::fromLatin1(name), v);
        else
            out.remove(QString::fromLatin1(name));
        return out;
    };
    QTest::newRow("plain") << base << true;
    QTest::newRow("no display name") << with("DisplayName", QVariant()) << false;
    // A blank DisplayName still counts as present and is listed, unlike a missing one.
    QTest::newRow("blank display name is a name") << with("DisplayName", " ") << true;
    QTest::newRow("no uninstall string") << with("UninstallString", QVariant()) << false;
    QTest::newRow("empty uninstall string") << with("UninstallString", "") << false;
    QTest::newRow("system component") << with("SystemComponent", 1) << false;
    // "1" is written as REG_SZ by addEntry, and the scan still hides the entry.
    QTest::newRow("system component as text") << with("SystemComponent", "1") << false;
    QTest::newRow("parent key") << with("ParentKeyName", "OfficeSuite") << false;
    QTest::newRow("security update") << with("ReleaseType", "Security Update") << false;
    QTest::newRow("vs_ name") << with("DisplayName", "VS_Something") << false;
    Values redist = program("Microsoft Visual C++ 2019 Redistributable (x64)", "C:\\Program Files\\VC");
    redist.insert("Publisher", "Microsoft Corporation");
    redist.insert("NoRemove", 0);
    QTest::newRow("redistributable, NoRemove 0") << redist << true;
    redist.insert("NoRemove", 1);
    QTest::newRow("redistributable, NoRemove 1") << redist << false;
}

void TestInstalledApps::scanFilters()
{
    QFETCH(Values, values);
    QFETCH(bool, listed);
    QVERIFY(addEntry(kHklm, "entry", values));
    // "zz-control" sorts after "entry" under the same root, so when the entry is kept the control
    // is always last. This checks that filtering one entry leaves its neighbour alone.
    QVERIFY(addEntry(kHklm, "zz-control", program("Control", "C:\\Program Files\\Control")));
    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    const QList<InstalledApp> apps = dm->installedApps();
    QCOMPARE(apps.size(), listed ? 2 : 1);
    QCOMPARE(apps.last().name, QStringLiteral("Control"));
}

void TestInstalledApps::scanKeepsTheFirstOfDuplicates()
{
    ktest::TestMachine& tm = *m_machine;
    // Gives the shared uninstaller a real file, so it contributes a "file:" key instead of a path.
    QVERIFY(tm.writeFile("C:\\Program Files\\Shared\\remove-Shared.exe", "x"));
    // Same program under the machine's root and the user's: the first root wins.
    Values first = program("Shared App", "C:\\Program Files\\Shared");
    first.insert("DisplayVersion", "1");
    first.insert("EstimatedSize", 2048);
    QVERIFY(addEntry(kHklm, "shared", first));
    QVERIFY(addEntry(kHkcu, "shared-user", program("Shared App", "c:\\program files\\shared\\")));
    // Same name, other folder, same sub-key name as a listed one: one program.
    QVERIFY(addEntry(kHklm32, "shared", program("Shared App", "C:\\Elsewhere")));
    // Same name, nothing in common: two programs.
    QVERIFY(addEntry(kHkcu, "other", program("Shared App", "D:\\Portable")));
    // Same folder, other name: two programs.
    QVERIFY(addEntry(kHkcu, "plugin", program("Shared Plugin", "C:\\Program Files\\Shared")));

    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    const QList<InstalledApp> apps = dm->installedApps();
    // The user's "shared-user" matches on name and folder. The 32-bit "shared" matches through its
    // sub-key, which serves as product code. "other" shares only the name and "plugin" only the
    // folder, so three remain, in root then sub-key order.
    QCOMPARE(names(apps), (QStringList{"Shared App", "Shared App", "Shared Plugin"}));
    QCOMPARE(apps.at(0).productCode, QStringLiteral("shared"));
    // 2048 KB gives "2.0MB", which shows the first root's entry was kept rather than the user's
    // 100 KB copy.
    QCOMPARE(apps.at(0).sizeText, QStringLiteral("2.0MB"));
    QCOMPARE(apps.at(1).productCode, QStringLiteral("other"));
}

void TestInstalledApps::scanResolvesFolderIconSizeAndDate_data()
{
    // The icon is DisplayIcon trimmed but kept with its index and backslashes. Without one, the
    // icon is the uninstaller path in slash form. "6B" is the two 3-byte fixture files in
    // C:\Program Files\App. System32 and the drive root are refused for walking, so their size is
    // kUnknown while their date still comes from a file.
    QTest::addColumn<Values>("values");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("date");   // "file:<Windows path>" for the date of that file

    QTest::newRow("missing install folder kept")
        << Values{{"DisplayName", "A"}, {"UninstallString", "C:\\Gone\\u.exe"}, {"InstallLocation", "C:\\Gone"},
                  {"EstimatedSize", 1536}, {"InstallDate", "20230105"}}
        << "C:/Gone" << "C:/Gone/u.exe" << "1.5MB" << "2023-01-05";
    QTest::newRow("icon in the system folder")
        << Values{{"DisplayName", "B"}, {"UninstallString", "C:\\Gone\\u.exe"},
                  {"DisplayIcon", " C:\\Windows\\System32\\shell32.dll,4 "}, {"InstallDate", "2023-01-05"}}
        << "C:/Windows/System32" << "C:\\Windows\\System32\\shell32.dll,4" << kUnknown
        << "file:C:\\Windows\\System32\\shell32.dll";
    QTest::newRow("bare uninstaller name")
        << Values{{"DisplayName", "C"}, {"UninstallString", "uninstall.exe"}} << "" << "uninstall.exe" << kUnknown
        << kUnknown;
    // The msiexec row expects "MsiExec.exe" as both folder and icon, unlike the bare
    // "uninstall.exe" row, which leaves the folder empty.
    QTest::newRow("msiexec command")
        << Values{{"DisplayName", "D"}, {"UninstallString", "MsiExec.exe /X{12345678-ABCD}"}}
        << "MsiExec.exe" << "MsiExec.exe" << kUnknown << kUnknown;
    QTest::newRow("folder of the uninstaller, size walked")
        << Values{{"DisplayName", "E"}, {"UninstallString", "\"C:\\Program Files\\App\\unins000.exe\" /SILENT"}}
        << "C:/Program Files/App" << "C:/Program Files/App/unins000.exe" << "6B"
        << "file:C:\\Program Files\\App\\unins000.exe";
    QTest::newRow("folder part of an unquoted command")
        << Values{{"DisplayName", "F"}, {"UninstallString", "C:\\Gone\\Dir\\remove.cmd -x"}} << "C:/Gone/Dir"
        << "C:/Gone/Dir/remove.cmd" << kUnknown << kUnknown;
    QTest::newRow("drive root is never measured")
        << Values{{"DisplayName", "G"}, {"UninstallString", "C:\\u.exe"}, {"InstallLocation", "C:\\"}} << "C:/"
        << "C:/u.exe" << kUnknown << "file:C:\\";
}

void TestInstalledApps::scanResolvesFolderIconSizeAndDate()
{
    QFETCH(Values, values);
    QFETCH(QString, path);
    QFETCH(QString, icon);
    QFETCH(QString, size);
    QFETCH(QString, date);
    makeFixture();
    QVERIFY(addEntry(kHklm, "entry", values));
    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    const QList<InstalledApp> apps = dm->installedApps();
    QCOMPARE(apps.size(), 1);
    const InstalledApp& a = apps.first();
    QCOMPARE(a.path, path);
    QCOMPARE(a.icon, icon);
    QCOMPARE(a.sizeText, size);
    const QString expectedDate = date.startsWith(QLatin1String("file:"))
        ? fileDate(m_machine->path(date.mid(5))) : date;
    QCOMPARE(a.installDate, expectedDate);
    // Entries from the registry carry no package path and are never installer packages.
    QVERIFY(a.packagePath.isEmpty());
    QVERIFY(!a.isInstallerPackage);
}

void TestInstalledApps::freshListIsNotScannedAgain()
{
    QVERIFY(addEntry(kHklm, "one", program("One", "C:\\Program Files\\One")));
    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    QCOMPARE(dm->installedApps().size(), 1);
    QVERIFY(addEntry(kHklm, "two", program("Two", "C:\\Program Files\\Two")));
    // The list is still fresh, so this call keeps "One" and does not see the new entry.
    dm->scanInstalledApps();
    QCOMPARE(names(dm->installedApps()), QStringList{"One"});
    // After a clear the registry is read again.
    dm->clearInstalledAppsCache();
    dm->scanInstalledApps();
    QCOMPARE(names(dm->installedApps()), (QStringList{"One", "Two"}));
}

void TestInstalledApps::finalListIsTheStoredOne()
{
    QStringList expected;
    // Sub-keys p00 to p39 are zero-padded so their sort order matches numeric order. The unpadded
    // folders do not affect ordering.
    for (int i = 0; i < 40; ++i) {
        const QString name = QStringLiteral("Program %1").arg(i, 2, 10, QLatin1Char('0'));
        QVERIFY(addEntry(kHklm, QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')),
                         program(name, QStringLiteral("C:\\Program Files\\P%1").arg(i))));
        expected << name;
    }
    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    QCOMPARE(names(dm->installedApps()), expected);
    // The stored table is read directly below, so every queued write has to land first.
    dm->flushBackgroundWrites();

    // What is stored is the whole list, not one of the partial lists saved
    // while the scan ran.
    QList<InstalledApp> stored;
    QDateTime time;
    QVERIFY(readCacheInstalledAppsTable(&stored, &time));
    QCOMPARE(names(stored), expected);
    // The stored time must count as fresh, or a later start would scan again.
    QVERIFY(CDataManager::isCacheFresh(time));

    // A later start loads it without a scan.
    dm->forgetHeldResults();
    // Forgetting held results empties memory but not the store, so the load below has something to
    // read.
    QVERIFY(dm->installedApps().isEmpty());
    QVERIFY(dm->loadInstalledAppsCache());
    QCOMPARE(names(dm->installedApps()), expected);
}

void TestInstalledApps::interruptedScanKeepsNothing()
{
    for (int i = 0; i < 5; ++i)
        QVERIFY(addEntry(kHklm, QStringLiteral("p%1").arg(i),
                         program(QStringLiteral("P%1").arg(i), QStringLiteral("C:\\Program Files\\P%1").arg(i))));
    CDataManager* dm = CDataManager::instance();

    // A stored list from an earlier run must not survive a scan that was stopped.
    InstalledApp old;
    old.name = QStringLiteral("Old");
    old.uninstallString = QStringLiteral("C:\\old\\u.exe");
    // A stored list from before the scan, which the interrupted scan must remove.
    QVERIFY(writeCacheInstalledAppsTable({old}, QDateTime::currentDateTime()));

    QSemaphore go;
    {
        // The worker blocks on the semaphore until interruption has been requested, so
        // scanInstalledApps starts already interrupted.
        ktest::JoinedThread worker([&go, dm] {
            go.acquire();
            dm->scanInstalledApps();
        });
        worker.requestInterruption();
        go.release();
        // The block closes right after the wait, ending the worker's scope before any check runs.
        QVERIFY(worker.wait(60000));
    }

    QVERIFY(dm->installedApps().isEmpty());
    dm->flushBackgroundWrites();
    // Neither the scan's partial results nor the earlier "Old" list can be loaded.
    QVERIFY(!dm->loadInstalledAppsCache());

    // An uninterrupted scan then lists everything.
    dm->scanInstalledApps();
    // The interruption does not carry over: the next scan lists all five entries.
    QCOMPARE(dm->installedApps().size(), 5);
}

namespace {

// A stored record for the removal tests. Every record has the same uninstall string, so it never
// tells records apart.
InstalledApp record(const QString& name, const QString& path, const QString& code, const QString& package = QString())
{
    InstalledApp a;
    a.name = name;
    a.path = path;
    a.productCode = code;
    a.packagePath = package;
    a.uninstallString = QStringLiteral("C:\\u.exe");
    return a;
}

} // namespace

void TestInstalledApps::removeMatchingRecords_data()
{
    // A record is removed on a product code match (trimmed, any case), on a package path match
    // (any case or slash direction), or on a trimmed, case-insensitive name with the same folder.
    // Empty codes and package paths match nothing.
    QTest::addColumn<InstalledApp>("removed");
    QTest::addColumn<QStringList>("left");
    const QStringList all{"Alpha", "Beta", "Beta", "Gamma", "Delta"};
    QTest::newRow("product code, any case") << record("Other", "C:/x", " {ALPHA-1} ") << QStringList{"Beta", "Beta", "Gamma", "Delta"};
    QTest::newRow("name and folder, spelled otherwise")
        << record(" beta ", "C:\\Program Files\\Beta\\", "") << QStringList{"Alpha", "Beta", "Gamma", "Delta"};
    QTest::newRow("name with another folder") << record("Beta", "C:/Program Files/Elsewhere", "") << all;
    QTest::newRow("installer package") << record("Anything", "", "", "c:\\pkgs\\Gamma.MSI") << QStringList{"Alpha", "Beta", "Beta", "Delta"};
    QTest::newRow("empty codes and packages match nothing") << record("", "", "") << all;
    // An empty folder equals Delta's empty folder, so Delta is removed by name.
    QTest::newRow("name and empty folders") << record("Delta", "", "") << QStringList{"Alpha", "Beta", "Beta", "Gamma"};
}

void TestInstalledApps::removeMatchingRecords()
{
    QFETCH(InstalledApp, removed);
    QFETCH(QStringList, left);
    const QList<InstalledApp> list{record("Alpha", "C:/Program Files/Alpha", "{alpha-1}"),
                                   record("Beta", "C:/Program Files/Beta", "{beta-1}"),
                                   record("Beta", "C:/Program Files/Beta 2", "{beta-2}"),
                                   record("Gamma", "C:/Program Files/Gamma", "", "C:/Pkgs/gamma.msi"),
                                   record("Delta", "", "")};
    // The list's time is a minute in the past, so the stored time after removal can be told apart
    // from the moment of removal.
    const QDateTime time = QDateTime::currentDateTime().addSecs(-60);
    QVERIFY(writeCacheInstalledAppsTable(list, time));
    CDataManager* dm = CDataManager::instance();
    QVERIFY(dm->loadInstalledAppsCache());
    dm->removeInstalledApp(removed);
    QCOMPARE(names(dm->installedApps()), left);
    // The rest is saved with the list's time.
    dm->flushBackgroundWrites();
    QList<InstalledApp> stored;
    QDateTime storedTime;
    QVERIFY(readCacheInstalledAppsTable(&stored, &storedTime));
    QCOMPARE(names(stored), left);
    // The remaining list keeps its original time, compared to the second.
    QCOMPARE(storedTime.toSecsSinceEpoch(), time.toSecsSinceEpoch());
}

void TestInstalledApps::removingTheLastRecordClearsTheList()
{
    QVERIFY(addEntry(kHklm, "one", program("One", "C:\\Program Files\\One")));
    CDataManager* dm = CDataManager::instance();
    dm->scanInstalledApps();
    QCOMPARE(dm->installedApps().size(), 1);
    // Passes the held record itself, which matches itself through its sub-key product code.
    dm->removeInstalledApp(dm->installedApps().first());
    QVERIFY(dm->installedApps().isEmpty());
    dm->flushBackgroundWrites();
    // Invalid and cleared: the next load finds nothing, so the caller scans.
    QVERIFY(!dm->loadInstalledAppsCache());
    dm->forgetHeldResults();
    // Even after forgetting what it held, the manager finds nothing stored.
    QVERIFY(!dm->loadInstalledAppsCache());
    dm->scanInstalledApps();
    // The following scan reads the registry again.
    QCOMPARE(names(dm->installedApps()), QStringList{"One"});
}

// Runs every private slot with a core application and no GUI.
QTEST_GUILESS_MAIN(TestInstalledApps)
#include "tst_installedapps.moc"
