// Startup entries of the two Run keys: how a command names its program, the
// scan with its invalid list, the cache round trip, and disabling, enabling
// and removing entries with refused registry writes.

#include "platform/registry.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "systools/startupitems.h"
#include "tests/support/testmachine.h"

#include <QSqlQuery>
#include <QtTest>

using kplat::Registry;
using kplat::RegType;
using kplat::RegValue;

namespace {

// Each scan reads both Run keys; the first holds the current user's entries and the second the
// entries for all users.
const QString kRunCu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunLm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
// These strings are the type and keyType of the two keys' lists. Disable, enable and remove take
// them as their first argument, and the match is exact: "Current_User" is refused below.
const QString kCu = QStringLiteral("current_user");
const QString kLm = QStringLiteral("all_users");

// Clearing the stored startup cache and dropping the held lists forces every test to scan, or
// load, before it reads a list. init and cleanup both call this, so no result leaks from one test
// into the next.
void resetManager()
{
    CDataManager* dm = CDataManager::instance();
    dm->clearStartupCache();
    dm->forgetHeldResults();
}

// Returns the names in list order, so a comparison with a literal list checks the sorting as well
// as the membership.
QStringList names(const QList<StartupItem>& items)
{
    QStringList out;
    for (const StartupItem& s : items)
        out << s.name;
    return out;
}

// Returns a pointer into the list it was given, or null when no entry has that name. The pointer
// is only good while that list lives.
const StartupItem* find(const QList<StartupItem>& items, const QString& name)
{
    for (const StartupItem& s : items)
        if (s.name == name)
            return &s;
    return nullptr;
}

// A machine with working and broken entries under both Run keys.
// The machine's search path: tray.exe is found in its last folder.
ktest::TestMachineOptions withSearchPath()
{
    // The Path has three folders: C:\Windows, a folder that does not exist written with a
    // variable, and D:\Tools. tray.exe exists only in D:\Tools, so "OnPath" is found only if the
    // lookup walks past the missing folder to the last one.
    ktest::TestMachineOptions o;
    // The tweak edits the machine description before the machine is built from it.
    o.tweak = [](kplat::MachineDescription& d) {
        d.env.insert(QStringLiteral("Path"), QStringLiteral("C:\\Windows;%SystemDrive%\\Nowhere;D:\\Tools"));
    };
    return o;
}

// Builds a machine with eight Run values for the current user and two for all users. ok is false
// as soon as any file, folder or registry write fails, and each test checks it before trusting the
// fixture.
struct RunFixture {
    ktest::TestMachine m{withSearchPath()};
    bool ok = true;

    RunFixture()
    {
        // app.exe is reached four ways: quoted, unquoted in upper case, through %ProgramFiles%,
        // and by a disabled entry. helper.exe sits in System32 for the bare "helper" command.
        // Folder.exe is a directory, so a path that looks like a program can still be invalid.
        ok = m.isValid()
            && m.writeFile(QStringLiteral("C:\\Program Files\\App\\app.exe"), "MZ")
            && m.writeFile(QStringLiteral("C:\\Windows\\System32\\helper.exe"), "MZ")
            && m.writeFile(QStringLiteral("D:\\Tools\\tray.exe"), "MZ")
            && m.makeDir(QStringLiteral("C:\\Program Files\\Folder.exe"));
        // C:\Gone is never created, so "Missing" points at nothing. The eight names here are the
        // eight rows of the current user's list.
        const QList<QPair<QString, RegValue>> cu = {
            {QStringLiteral("Quoted"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\App\\app.exe\" --min"))},
            {QStringLiteral("Unquoted"), RegValue::sz(QStringLiteral("C:\\Program Files\\App\\APP.EXE -silent"))},
            {QStringLiteral("Env"), RegValue::expandSz(QStringLiteral("%ProgramFiles%\\App\\app.exe /tray"))},
            {QStringLiteral("Bare"), RegValue::sz(QStringLiteral("helper --start"))},
            {QStringLiteral("OnPath"), RegValue::sz(QStringLiteral("tray.exe"))},
            {QStringLiteral("Missing"), RegValue::sz(QStringLiteral("\"C:\\Gone\\old.exe\" /background"))},
            {QStringLiteral("Folder"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\Folder.exe\""))},
            {QStringLiteral("[DISABLED]_Off"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\App\\app.exe\""))},
        };
        // The && stops further writes after the first failure, and ok stays false.
        for (const auto& v : cu)
            ok = ok && m.setReg(kRunCu, v.first, v.second);
        // "Quoted" is written before "Missing", yet the scan lists "Missing" first, which shows
        // the lists are sorted by name.
        ok = ok && m.setReg(kRunLm, QStringLiteral("Quoted"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\App\\app.exe\"")))
            && m.setReg(kRunLm, QStringLiteral("Missing"), RegValue::sz(QStringLiteral("C:\\Gone\\old.exe")));
    }
};

} // namespace

// Every test builds its own machine, so the registry and file changes of one test never reach
// another.
class TestStartupItems : public QObject {
    Q_OBJECT
private slots:
    void init() { resetManager(); }
    void cleanup() { resetManager(); }

    void iconPathTable_data();
    void iconPathTable();
    void scanSortsEntriesAndFindsTheirPrograms();
    void cacheKeepsListsAndTheKeyOfInvalidEntries();
    void reloadedTwinsKeepOneKeyEach();
    void bothKeysEmpty();
    void disableEnableRemoveKeepTypeAndData();
    void removeAnInvalidEntryOfOneKeyOnly();
    void actionsRefuseUnknownTypesAndMissingValues();
    void refusedWritesLeaveTheOldEntry();
    void disableNeverOverwritesAnotherDisabledEntry();
};

// The rows fix the rules for turning a command into a path. Leading blanks are dropped and
// backslashes become slashes. A quoted path ends at its closing quote; without one, the rest of
// the text is kept. An unquoted path ends after ".exe" in any case, otherwise at the first blank.
// Known variables are expanded and ".." is folded. Unknown variables stay, a bare name gets no
// extension, and a blank command gives "". Example: "C:\Tools\run.cmd /x" has no ".exe", so it is
// cut at the blank to "C:/Tools/run.cmd".
void TestStartupItems::iconPathTable_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("path");
    QTest::newRow("quoted with arguments") << "  \"C:\\Program Files\\App\\app.exe\" --min" << "C:/Program Files/App/app.exe";
    QTest::newRow("quoted, no closing quote") << "\"C:\\App\\app.exe --x" << "C:/App/app.exe --x";
    QTest::newRow("unquoted path with spaces") << "C:\\Program Files\\App\\App.EXE -s" << "C:/Program Files/App/App.EXE";
    QTest::newRow("no .exe: first blank") << "C:\\Tools\\run.cmd /x" << "C:/Tools/run.cmd";
    QTest::newRow("variable") << "%ProgramFiles%\\App\\app.exe /x" << "C:/Program Files/App/app.exe";
    QTest::newRow("variable then ..") << "%LOCALAPPDATA%\\..\\Roaming\\x.exe" << "C:/Users/tester/AppData/Roaming/x.exe";
    QTest::newRow("unknown variable stays") << "%NOPE%\\x.exe" << "%NOPE%/x.exe";
    QTest::newRow("bare name") << "helper --start" << "helper";
    QTest::newRow("empty") << "   " << "";
}

void TestStartupItems::iconPathTable()
{
    // The machine supplies the environment that %ProgramFiles% and %LOCALAPPDATA% expand from.
    ktest::TestMachine m;
    QFETCH(QString, command);
    QFETCH(QString, path);
    QCOMPARE(startupIconPath(command), path);
}

void TestStartupItems::scanSortsEntriesAndFindsTheirPrograms()
{
    RunFixture f;
    QVERIFY(f.ok);
    // A scan fills the held lists directly, so nothing is loaded here.
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();

    const QList<StartupItem> cu = dm->currentUserStartupItems();
    const QList<StartupItem> lm = dm->allUsersStartupItems();
    const QList<StartupItem> bad = dm->invalidStartupItems();
    // All eight current-user values are listed, including the disabled one and the two invalid
    // ones.
    QCOMPARE(cu.size(), 8);
    QCOMPARE(names(lm), (QStringList{QStringLiteral("Missing"), QStringLiteral("Quoted")}));
    // Working programs, however their command is written, stay valid.
    for (const char* working : {"Quoted", "Unquoted", "Env", "Bare", "OnPath", "[DISABLED]_Off"}) {
        const StartupItem* s = find(cu, QLatin1String(working));
        QVERIFY2(s, working);
        QCOMPARE(s->type, kCu);
        QCOMPARE(s->keyType, kCu);
        // Each working entry gets a delay between 100 and 599 ms.
        QVERIFY(s->delayMs >= 100 && s->delayMs <= 599);
    }
    QCOMPARE(find(cu, QStringLiteral("Env"))->command, QStringLiteral("%ProgramFiles%\\App\\app.exe /tray"));
    QVERIFY(find(cu, QStringLiteral("Quoted"))->enabled);
    QVERIFY(!find(cu, QStringLiteral("[DISABLED]_Off"))->enabled);
    // A missing program and a folder named like a program are invalid: they
    // stand in their own list with the type "invalid" and in the invalid list,
    // each knowing its key.
    QCOMPARE(find(cu, QStringLiteral("Missing"))->type, QStringLiteral("invalid"));
    QCOMPARE(find(cu, QStringLiteral("Folder"))->type, QStringLiteral("invalid"));
    QCOMPARE(find(lm, QStringLiteral("Missing"))->type, QStringLiteral("invalid"));
    // The invalid list is sorted by name. For twin names the current user's entry comes first,
    // which is why index 1 is kCu and index 2 is kLm.
    QCOMPARE(names(bad), (QStringList{QStringLiteral("Folder"), QStringLiteral("Missing"), QStringLiteral("Missing")}));
    QCOMPARE(bad[1].keyType, kCu);
    QCOMPARE(bad[2].keyType, kLm);
    for (const StartupItem& s : bad)
        QCOMPARE(s.type, QStringLiteral("invalid"));
    // The scan left a held result, so loading reports success.
    QVERIFY(dm->loadStartupCache());
}

void TestStartupItems::cacheKeepsListsAndTheKeyOfInvalidEntries()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    // The cache is written in the background, so it must be flushed before the database is read
    // directly.
    dm->flushBackgroundWrites();

    // One row per item, labelled by list, and the summary counts them.
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    QSqlQuery q(db);
    // The counts per label, 8, 2 and 3, add up to the summary's count of 13.
    QVERIFY(q.exec(QStringLiteral("SELECT type, COUNT(*) FROM CacheStartup GROUP BY type ORDER BY type")));
    QMap<QString, int> rows;
    while (q.next())
        rows.insert(q.value(0).toString(), q.value(1).toInt());
    QCOMPARE(rows, (QMap<QString, int>{{QStringLiteral("当前启动项"), 8},
                                       {QStringLiteral("所有用户启动项"), 2},
                                       {QStringLiteral("无效启动项"), 3}}));
    // The -1 starting values show that the summary reader really wrote each field. A total of 0
    // means startup entries carry no size.
    qint64 total = -1, checked = -1;
    int count = 0;
    QDateTime time;
    QVERIFY(readScanCacheSummary(QStringLiteral("startup"), &total, &checked, &count, &time));
    QCOMPARE(count, 13);
    QCOMPARE(total, 0);
    QVERIFY(qAbs(time.secsTo(QDateTime::currentDateTime())) < 60);

    // Without held results, loadStartupCache has to rebuild the lists from the stored rows.
    dm->forgetHeldResults();
    QVERIFY(dm->loadStartupCache());
    const QList<StartupItem> bad = dm->invalidStartupItems();
    QCOMPARE(bad.size(), 3);
    QCOMPARE(bad[1].keyType, kCu);
    QCOMPARE(bad[2].keyType, kLm);
    // Membership is kept, the "invalid" type in the own lists is not.
    QCOMPARE(find(dm->currentUserStartupItems(), QStringLiteral("Missing"))->type, kCu);

    // The key of a reloaded invalid entry is enough to remove it.
    QVERIFY(dm->removeStartupItem(bad[2].keyType, bad[2].name));
    // Only the all-users value is deleted. The current user's twin stays, and the invalid list
    // drops from 3 to 2.
    QVERIFY(!Registry::value(kRunLm, QStringLiteral("Missing")));
    QVERIFY(Registry::value(kRunCu, QStringLiteral("Missing")));
    QCOMPARE(dm->invalidStartupItems().size(), 2);
}

// Both keys hold the same name and the same command. Only the stored key tells the two rows apart
// after a reload.
void TestStartupItems::reloadedTwinsKeepOneKeyEach()
{
    // The same broken entry, name and command alike, under both keys.
    ktest::TestMachine m;
    const RegValue gone = RegValue::sz(QStringLiteral("C:\\Gone\\gone.exe"));
    QVERIFY(m.setReg(kRunCu, QStringLiteral("Gone"), gone) && m.setReg(kRunLm, QStringLiteral("Gone"), gone));
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadStartupCache());
    const QList<StartupItem> bad = dm->invalidStartupItems();
    QCOMPARE(bad.size(), 2);
    QCOMPARE(bad[0].keyType, kCu);
    QCOMPARE(bad[1].keyType, kLm);

    // Removing both reloaded entries empties both keys.
    QVERIFY(dm->removeStartupItem(bad[0].keyType, bad[0].name));
    // Each removal uses its row's own keyType, so the second removal does not fail on a value the
    // first one already deleted.
    QVERIFY(dm->removeStartupItem(bad[1].keyType, bad[1].name));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("Gone")));
    QVERIFY(!Registry::value(kRunLm, QStringLiteral("Gone")));
    QVERIFY(dm->invalidStartupItems().isEmpty());
}

void TestStartupItems::bothKeysEmpty()
{
    ktest::TestMachine m;
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    QVERIFY(dm->currentUserStartupItems().isEmpty() && dm->allUsersStartupItems().isEmpty()
            && dm->invalidStartupItems().isEmpty());
    QVERIFY(dm->loadStartupCache());   // an empty result is still a result
    dm->forgetHeldResults();
    QVERIFY(!dm->loadStartupCache());  // but a stored one without rows is stale
}

void TestStartupItems::disableEnableRemoveKeepTypeAndData()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    // The original is an expandable string. Disabling and enabling must keep both that type and
    // the raw data.
    const auto original = Registry::value(kRunCu, QStringLiteral("Env"));
    QVERIFY(original && original->type == RegType::ExpandSz);

    // Disabling renames the value under the "[DISABLED]_" prefix. The held list then loses the old
    // name and only shows the new one after a rescan.
    QVERIFY(dm->disableStartupItem(kCu, QStringLiteral("Env")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("Env")));
    auto disabled = Registry::value(kRunCu, QStringLiteral("[DISABLED]_Env"));
    QVERIFY(disabled);
    QCOMPARE(disabled->type, RegType::ExpandSz);
    QCOMPARE(disabled->data, original->data);
    QVERIFY(!find(dm->currentUserStartupItems(), QStringLiteral("Env")));

    dm->scanStartupItems();
    QVERIFY(!find(dm->currentUserStartupItems(), QStringLiteral("[DISABLED]_Env"))->enabled);
    // Enabling strips the prefix and writes the value back under its plain name.
    QVERIFY(dm->enableStartupItem(kCu, QStringLiteral("[DISABLED]_Env")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Env")));
    const auto back = Registry::value(kRunCu, QStringLiteral("Env"));
    QVERIFY(back);
    QCOMPARE(back->type, RegType::ExpandSz);
    QCOMPARE(back->data, original->data);
    const StartupItem* enabled = find(dm->currentUserStartupItems(), QStringLiteral("Env"));
    QVERIFY(enabled && enabled->enabled);

    // An entry that is already off stays as it is: the prefix never nests.
    const auto off = Registry::value(kRunCu, QStringLiteral("[DISABLED]_Off"));
    QVERIFY(off);
    // Disabling an entry that is already off returns false and writes nothing.
    QVERIFY(!dm->disableStartupItem(kCu, QStringLiteral("[DISABLED]_Off")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_[DISABLED]_Off")));
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("[DISABLED]_Off"))->data, off->data);
    QVERIFY(find(dm->currentUserStartupItems(), QStringLiteral("[DISABLED]_Off")));

    // Removing deletes the plain and the switched-off value; a name that only
    // exists switched off is removed as well.
    QVERIFY(dm->disableStartupItem(kCu, QStringLiteral("Unquoted")));
    // Creating the plain name again means both the plain and the disabled value exist before the
    // removal.
    QVERIFY(f.m.setReg(kRunCu, QStringLiteral("Unquoted"), RegValue::sz(QStringLiteral("x.exe"))));
    QVERIFY(dm->removeStartupItem(kCu, QStringLiteral("Unquoted")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("Unquoted")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Unquoted")));
    // Removal by the prefixed name alone also succeeds.
    QVERIFY(dm->removeStartupItem(kCu, QStringLiteral("[DISABLED]_Off")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Off")));
}

void TestStartupItems::removeAnInvalidEntryOfOneKeyOnly()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    // "Missing" is broken under both keys; removing the current user's leaves
    // the other key's entry and its invalid-list copy alone.
    QVERIFY(dm->removeStartupItem(kCu, QStringLiteral("Missing")));
    // Only the current user's value goes; the other key's value and its entry in the invalid list
    // remain.
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("Missing")));
    QVERIFY(Registry::value(kRunLm, QStringLiteral("Missing")));
    QVERIFY(!find(dm->currentUserStartupItems(), QStringLiteral("Missing")));
    QCOMPARE(names(dm->allUsersStartupItems()), (QStringList{QStringLiteral("Missing"), QStringLiteral("Quoted")}));
    const QList<StartupItem> bad = dm->invalidStartupItems();
    QCOMPARE(names(bad), (QStringList{QStringLiteral("Folder"), QStringLiteral("Missing")}));
    QCOMPARE(bad[1].keyType, kLm);

    // Disabling one key's entry leaves the same name under the other key.
    QVERIFY(dm->disableStartupItem(kLm, QStringLiteral("Quoted")));
    // Disabling is limited to the all-users key as well.
    QVERIFY(Registry::value(kRunCu, QStringLiteral("Quoted")));
    QVERIFY(find(dm->currentUserStartupItems(), QStringLiteral("Quoted")));
    QVERIFY(!find(dm->allUsersStartupItems(), QStringLiteral("Quoted")));
}

void TestStartupItems::actionsRefuseUnknownTypesAndMissingValues()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    const int before = dm->currentUserStartupItems().size();
    // "invalid" is a list label, not a key, so actions that take it are refused.
    QVERIFY(!dm->disableStartupItem(QStringLiteral("invalid"), QStringLiteral("Missing")));
    QVERIFY(!dm->removeStartupItem(QStringLiteral("invalid"), QStringLiteral("Missing")));
    QVERIFY(!dm->disableStartupItem(kCu, QStringLiteral("NoSuchEntry")));
    QVERIFY(!dm->removeStartupItem(kCu, QStringLiteral("NoSuchEntry")));
    // Enabling needs the prefixed name of a value that is switched off.
    QVERIFY(!dm->enableStartupItem(kCu, QStringLiteral("Quoted")));   // not switched off
    QVERIFY(!dm->disableStartupItem(QStringLiteral("Current_User"), QStringLiteral("Quoted")));
    // The refused calls leave the held list unchanged.
    QCOMPARE(dm->currentUserStartupItems().size(), before);
    QVERIFY(Registry::value(kRunCu, QStringLiteral("Missing")));
}

void TestStartupItems::refusedWritesLeaveTheOldEntry()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    dm->scanStartupItems();
    const auto quoted = Registry::value(kRunCu, QStringLiteral("Quoted"));

    // The new value cannot be written: the old one stays, nothing is added.
    Registry::denyValueWrites(kRunCu, QStringLiteral("[DISABLED]_Quoted"));
    // Disabling writes the prefixed value first. When that write is refused, the plain value is
    // left untouched.
    QVERIFY(!dm->disableStartupItem(kCu, QStringLiteral("Quoted")));
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("Quoted"))->data, quoted->data);
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Quoted")));
    QVERIFY(find(dm->currentUserStartupItems(), QStringLiteral("Quoted")));
    Registry::allowAllWrites();

    // The old value cannot be deleted: the new one goes again.
    Registry::denyValueWrites(kRunCu, QStringLiteral("Quoted"));
    // The prefixed value was written, but deleting the plain one was refused. The new value is
    // deleted again, so one entry never ends up under two names.
    QVERIFY(!dm->disableStartupItem(kCu, QStringLiteral("Quoted")));
    QVERIFY(Registry::value(kRunCu, QStringLiteral("Quoted")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Quoted")));
    QVERIFY(find(dm->currentUserStartupItems(), QStringLiteral("Quoted")));

    // Removal where the second value refuses: the first comes back.
    QVERIFY(f.m.setReg(kRunCu, QStringLiteral("[DISABLED]_Bare"), RegValue::sz(QStringLiteral("helper"))));
    // Removal deletes the plain value and then the prefixed one. When the second delete is
    // refused, the plain value is written back with its old data.
    Registry::denyValueWrites(kRunCu, QStringLiteral("[DISABLED]_Bare"));
    QVERIFY(!dm->removeStartupItem(kCu, QStringLiteral("Bare")));
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("Bare"))->toString(), QStringLiteral("helper --start"));
    QVERIFY(Registry::value(kRunCu, QStringLiteral("[DISABLED]_Bare")));
    QVERIFY(find(dm->currentUserStartupItems(), QStringLiteral("Bare")));

    // A key that refuses everything.
    Registry::denyWrites(kRunLm);
    // With the whole key refusing writes, the removal fails and all three invalid entries stay
    // listed.
    QVERIFY(!dm->removeStartupItem(kLm, QStringLiteral("Missing")));
    QVERIFY(Registry::value(kRunLm, QStringLiteral("Missing")));
    QCOMPARE(dm->invalidStartupItems().size(), 3);
}

void TestStartupItems::disableNeverOverwritesAnotherDisabledEntry()
{
    RunFixture f;
    QVERIFY(f.ok);
    CDataManager* dm = CDataManager::instance();
    // An older switched-off value already holds the name that disabling would need.
    QVERIFY(f.m.setReg(kRunCu, QStringLiteral("[DISABLED]_Quoted"), RegValue::sz(QStringLiteral("C:\\older.exe"))));
    dm->scanStartupItems();
    // Disabling refuses rather than overwrite that older value, and the plain value stays in
    // place.
    QVERIFY(!dm->disableStartupItem(kCu, QStringLiteral("Quoted")));
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("[DISABLED]_Quoted"))->toString(), QStringLiteral("C:\\older.exe"));
    QVERIFY(Registry::value(kRunCu, QStringLiteral("Quoted")));
}

// No widgets are used, so the tests run without a GUI application.
QTEST_GUILESS_MAIN(TestStartupItems)
#include "tst_startupitems.moc"
