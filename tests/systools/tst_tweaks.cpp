// The thirteen tweaks: every registry tweak applied and undone with its exact
// value types and broadcasts, absent values, text values, a two-value tweak
// that fails half-way, and refused keys.

#include "platform/commands.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/winmsg.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "systools/tweaks.h"
#include "tests/support/testmachine.h"

#include <QtTest>

#include <optional>

using kplat::Registry;
using kplat::RegType;
using kplat::RegValue;
using kplat::winmsgtest::Notification;

namespace {

// Full key paths passed to Registry. The Area forms below are the same keys without the hive, as
// they appear in a setting-change broadcast.
const QString kAdvanced = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
const QString kIcons =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
const QString kAdvancedArea = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
const QString kIconsArea =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");

// What one value holds: nullopt for absent.
using Held = std::optional<RegValue>;
// One value's expected state after applying and after undoing a tweak, where nullopt means the
// value must be absent.
struct Expected {
    QString name;
    Held applied;
    Held undone;
};
using ExpectedValues = QList<Expected>;

Held dword(quint32 n)
{
    return RegValue::dword(n);
}

Held text(const QString& s)
{
    return RegValue::sz(s);
}

// Turns a held value into text that carries its type number, so a value with the right text but
// the wrong type, or an absent one, still fails the comparison and shows both sides.
QString describe(const Held& h)
{
    if (!h)
        return QStringLiteral("absent");
    return QStringLiteral("type %1 \"%2\"").arg(int(h->type)).arg(h->toString());
}

// Builds the broadcasts a tweak with an area must send: two setting changes for that area, then
// one association change. For area "X" the result is "change:X|change:X|associations|". An empty
// area means no broadcast at all.
QString settingsBroadcasts(const QString& area)
{
    if (area.isEmpty())
        return QString();
    return QStringLiteral("change:%1|change:%1|associations|").arg(area);
}

// Flattens the notifications recorded so far into the same text form, then clears the record. Each
// call therefore sees only what happened since the previous call.
QString broadcasts()
{
    QString out;
    for (const Notification& n : kplat::winmsgtest::notifications())
        out += n.kind == Notification::SettingChange ? QStringLiteral("change:%1|").arg(n.area)
                                                     : QStringLiteral("associations|");
    // Without this reset, each round of applyAndUndo would also see the earlier rounds' notices.
    kplat::winmsgtest::reset();
    return out;
}

// The Windows Update service as the system has it (a running service of a
// shared process, demand start) and its scheduled task.
bool installWindowsUpdate()
{
    // Sets up the service and its task as the system has them. The && chain stops at the first
    // nonzero result and returns false, leaving the later steps undone.
    kplat::ServiceConfig c;
    c.name = kWindowsUpdateService;
    c.displayName = QStringLiteral("Windows Update");
    c.commandLine = QStringLiteral("%systemroot%\\system32\\svchost.exe -k netsvcs -p");
    c.startType = kplat::ServiceStartType::Demand;
    c.ownProcess = false;
    return kplat::services::create(c) == 0 && kplat::services::start(kWindowsUpdateService) == 0
        && kplat::runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/create"), QStringLiteral("/tn"),
                                                             kWindowsUpdateTask, QStringLiteral("/tr"),
                                                             QStringLiteral("usoclient.exe StartScan")})
                   .exitCode
               == 0;
}

QString taskStatus()
{
    const QByteArray out = kplat::runSystemTool(QStringLiteral("schtasks"),
                                                {QStringLiteral("/query"), QStringLiteral("/tn"), kWindowsUpdateTask})
                               .stdOut;
    // "Disabled" is looked for before "Ready". Output holding neither, as for a missing task,
    // gives an empty string.
    return out.contains("Disabled") ? QStringLiteral("Disabled") : out.contains("Ready") ? QStringLiteral("Ready") : QString();
}

} // namespace

// Needed so QTest can carry ExpectedValues in a data column.
Q_DECLARE_METATYPE(ExpectedValues)

class TestTweaks : public QObject {
    Q_OBJECT
private slots:
    void applyAndUndo_data();
    void applyAndUndo();
    void absentValuesReadAsTheirDefaults();
    void textValuesAndAnyShieldData();
    void twoValueTweakIsWrittenWholeOrNotAtAll();
    void refusedKeyReportsFailureWithoutBroadcast();
    void dispatchCoversTheThirteenKeys();
    void tweaksToOptimizeCountsTweaksNotInEffect_data();
    void tweaksToOptimizeCountsTweaksNotInEffect();
    void windowsUpdateThroughServiceAndTask();
    void windowsUpdateReportsWhatTheServiceHolds();
};

void TestTweaks::applyAndUndo_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("regKey");
    QTest::addColumn<ExpectedValues>("values");
    QTest::addColumn<QString>("area");

    // Applying removes IsShortcut and undoing writes it back as empty text. The hide_shield_icon
    // row does the reverse: applying writes a text value named 29 and undoing removes it.
    QTest::newRow("hide_shortcut_arrow")
        << "hide_shortcut_arrow" << "HKEY_CLASSES_ROOT\\lnkfile"
        << ExpectedValues{{QStringLiteral("IsShortcut"), std::nullopt, text(QString())}} << "Software\\Classes";
    QTest::newRow("disable_taskbar_news")
        << "disable_taskbar_news" << "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Feeds"
        << ExpectedValues{{QStringLiteral("ShellFeedsTaskbarViewMode"), dword(2), dword(0)}}
        << "Software\\Microsoft\\Windows\\CurrentVersion\\Feeds";
    // An empty area: applying or undoing this tweak must send no broadcast.
    QTest::newRow("disable_uac")
        << "disable_uac" << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"
        << ExpectedValues{{QStringLiteral("EnableLUA"), dword(0), dword(1)}} << QString();
    QTest::newRow("hide_shield_icon")
        << "hide_shield_icon" << "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Icons"
        << ExpectedValues{{QStringLiteral("29"), text(QStringLiteral("%windir%\\system32\\shell32.dll,-50")), std::nullopt}}
        << "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Icons";
    QTest::newRow("show_file_extensions") << "show_file_extensions" << kAdvanced
                                          << ExpectedValues{{QStringLiteral("HideFileExt"), dword(0), dword(1)}}
                                          << kAdvancedArea;
    // The only two-value row: both values flip together on apply and on undo.
    QTest::newRow("show_hidden_files")
        << "show_hidden_files" << kAdvanced
        << ExpectedValues{{QStringLiteral("Hidden"), dword(1), dword(0)}, {QStringLiteral("ShowSuperHidden"), dword(1), dword(0)}}
        << kAdvancedArea;
    QTest::newRow("taskbar_seconds") << "taskbar_seconds" << kAdvanced
                                     << ExpectedValues{{QStringLiteral("ShowSecondsInSystemClock"), dword(1), dword(0)}}
                                     << kAdvancedArea;
    QTest::newRow("show_this_pc")
        << "show_this_pc" << kIcons
        << ExpectedValues{{QStringLiteral("{20D04FE0-3AEA-1069-A2D8-08002B30309D}"), dword(0), dword(1)}} << kIconsArea;
    QTest::newRow("show_recycle_bin")
        << "show_recycle_bin" << kIcons
        << ExpectedValues{{QStringLiteral("{645FF040-5081-101B-9F08-00AA002F954E}"), dword(0), dword(1)}} << kIconsArea;
    QTest::newRow("show_control_panel")
        << "show_control_panel" << kIcons
        << ExpectedValues{{QStringLiteral("{21EC2020-3AEA-1069-A2DD-08002B30309D}"), dword(0), dword(1)}} << kIconsArea;
    QTest::newRow("show_network")
        << "show_network" << kIcons
        << ExpectedValues{{QStringLiteral("{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}"), dword(0), dword(1)}} << kIconsArea;
    QTest::newRow("hide_taskbar_search")
        << "hide_taskbar_search" << "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Search"
        << ExpectedValues{{QStringLiteral("SearchboxTaskbarMode"), dword(1), dword(0)}}
        << "Software\\Microsoft\\Windows\\CurrentVersion\\Search";
}

void TestTweaks::applyAndUndo()
{
    QFETCH(QString, key);
    QFETCH(QString, regKey);
    QFETCH(ExpectedValues, values);
    QFETCH(QString, area);
    ktest::TestMachine m;
    // An unknown key yields an empty std::function, as dispatchCoversTheThirteenKeys shows, so
    // this also proves the row's key is known.
    const std::function<bool()> check = tweakCheck(key);
    QVERIFY(check);

    // Apply, undo and apply again. The second apply proves that undo leaves a state apply can work
    // from, and each round's values and broadcasts are checked on their own.
    for (const bool apply : {true, false, true}) {
        QVERIFY(applyTweak(key, apply));
        QCOMPARE(check(), apply);
        for (const Expected& e : values)
            QCOMPARE(describe(Registry::value(regKey, e.name)), describe(apply ? e.applied : e.undone));
        QCOMPARE(broadcasts(), settingsBroadcasts(area));
    }
}

void TestTweaks::absentValuesReadAsTheirDefaults()
{
    ktest::TestMachine m;
    // Only the shortcut arrow counts as hidden while its value is absent.
    for (const QString& key : tweakKeys())
        QCOMPARE(tweakCheck(key)(), key == QLatin1String("hide_shortcut_arrow"));
}

void TestTweaks::textValuesAndAnyShieldData()
{
    ktest::TestMachine m;
    // HideFileExt stored as text rather than a dword: the check reads "0" as shown and "1" as
    // hidden.
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("HideFileExt"), RegValue::sz(QStringLiteral("0"))));
    QVERIFY(isFileExtensionsShown());
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("HideFileExt"), RegValue::sz(QStringLiteral("1"))));
    QVERIFY(!isFileExtensionsShown());
    // setReg accepts the short hive name. Any data under value 29, here a dword 7 instead of the
    // text the tweak writes, counts as hidden.
    QVERIFY(m.setReg(QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Icons"),
                     QStringLiteral("29"), RegValue::dword(7)));
    QVERIFY(isShieldIconHidden());
    // An IsShortcut present as empty text means the arrow shows.
    QVERIFY(m.setReg(QStringLiteral("HKCR\\lnkfile"), QStringLiteral("IsShortcut"), RegValue::sz(QString())));
    QVERIFY(!isShortcutArrowHidden());
    // The Windows Update check reads the service's Start value: 4 reads as disabled, 3 does not.
    QVERIFY(m.setReg(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\wuauserv"), QStringLiteral("Start"),
                     RegValue::dword(4)));
    QVERIFY(isWindowsUpdateDisabled());
    QVERIFY(m.setReg(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Services\\wuauserv"), QStringLiteral("Start"),
                     RegValue::dword(3)));
    QVERIFY(!isWindowsUpdateDisabled());
}

void TestTweaks::twoValueTweakIsWrittenWholeOrNotAtAll()
{
    ktest::TestMachine m;
    CDataManager* dm = CDataManager::instance();
    // Hidden starts at 2, a value the tweak never writes. This shows that the failed apply puts
    // the old value back rather than deleting it or leaving the new one.
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("Hidden"), RegValue::dword(2)));
    // Only ShowSuperHidden is refused, so the first write succeeds and the second fails.
    Registry::denyValueWrites(kAdvanced, QStringLiteral("ShowSuperHidden"));
    QVERIFY(!dm->setHiddenFilesShown(true));
    QCOMPARE(describe(Registry::value(kAdvanced, QStringLiteral("Hidden"))), describe(dword(2)));
    QVERIFY(!Registry::value(kAdvanced, QStringLiteral("ShowSuperHidden")));
    QVERIFY(!isHiddenFilesShown());
    QCOMPARE(broadcasts(), QString());

    // A first value that did not exist is removed again.
    QVERIFY(Registry::deleteValue(kAdvanced, QStringLiteral("Hidden")) == kplat::RegStatus::Ok);
    QVERIFY(!dm->setHiddenFilesShown(true));
    QVERIFY(!Registry::value(kAdvanced, QStringLiteral("Hidden")));

    // With writes allowed again, the same call succeeds. The earlier failures therefore came only
    // from the refused value.
    Registry::allowAllWrites();
    QVERIFY(dm->setHiddenFilesShown(true));
    QVERIFY(isHiddenFilesShown());
}

void TestTweaks::refusedKeyReportsFailureWithoutBroadcast()
{
    ktest::TestMachine m;
    CDataManager* dm = CDataManager::instance();
    // On a fresh machine the arrow reads as hidden, so undoing it must write under the refused
    // key; it fails and the arrow stays hidden.
    Registry::denyWrites(QStringLiteral("HKEY_CLASSES_ROOT\\lnkfile"));
    QVERIFY(!dm->setShortcutArrowHidden(false));
    QVERIFY(isShortcutArrowHidden());
    // A second refused key. The two failures together must add no broadcast.
    Registry::denyWrites(kIcons);
    QVERIFY(!dm->setThisPcIconShown(true));
    QVERIFY(!dm->isThisPcIconShown());
    QCOMPARE(broadcasts(), QString());
}

void TestTweaks::dispatchCoversTheThirteenKeys()
{
    ktest::TestMachine m;
    const QStringList keys = tweakKeys();
    QCOMPARE(keys.size(), 13);
    for (const QString& key : keys)
        QVERIFY2(tweakCheck(key), qPrintable(key));
    // Lookup is case-sensitive: "Disable_UAC" is unknown although "disable_uac" is a key.
    QVERIFY(!tweakCheck(QStringLiteral("Disable_UAC")));
    // An unknown key fails to apply and sends nothing.
    QVERIFY(!applyTweak(QStringLiteral("no_such_tweak"), true));
    QCOMPARE(broadcasts(), QString());
}

void TestTweaks::tweaksToOptimizeCountsTweaksNotInEffect_data()
{
    QTest::addColumn<QStringList>("inEffect");
    QTest::addColumn<QStringList>("notInEffect");
    QTest::addColumn<int>("count");
    // The hash maps each key to whether its tweak is in effect, and the count is the known keys
    // mapped to false. For example, with one of thirteen in effect the count is 12.
    QTest::newRow("empty") << QStringList() << QStringList() << 0;
    QTest::newRow("all thirteen in effect") << tweakKeys() << QStringList() << 0;
    QTest::newRow("none in effect") << QStringList() << tweakKeys() << 13;
    QStringList others = tweakKeys();
    others.removeOne(QStringLiteral("disable_uac"));
    QTest::newRow("one applied") << QStringList{QStringLiteral("disable_uac")} << others << 12;
    // Only the table's keys count: letter case matters, and a key the hash
    // lacks is not known to need anything.
    QTest::newRow("foreign keys") << QStringList()
                                  << QStringList{QStringLiteral("Disable_UAC"), QStringLiteral("no_such_tweak"),
                                                 QStringLiteral("show_network")}
                                  << 1;
}

void TestTweaks::tweaksToOptimizeCountsTweaksNotInEffect()
{
    QFETCH(QStringList, inEffect);
    QFETCH(QStringList, notInEffect);
    QFETCH(int, count);
    // notInEffect is inserted second, so a key listed in both would end as false. No row lists a
    // key twice.
    QHash<QString, bool> states;
    for (const QString& key : inEffect)
        states.insert(key, true);
    for (const QString& key : notInEffect)
        states.insert(key, false);
    QCOMPARE(tweaksToOptimize(states), count);
}

void TestTweaks::windowsUpdateThroughServiceAndTask()
{
    ktest::TestMachine m;
    // The service is created running, with demand start, together with its scheduled task.
    QVERIFY(installWindowsUpdate());
    CDataManager* dm = CDataManager::instance();
    QVERIFY(!isWindowsUpdateDisabled());
    // Clears the recorded tool calls, so calls() holds only those the tweak makes.
    kplat::tooltest::reset();

    QVERIFY(applyTweak(QStringLiteral("disable_windows_update"), true));
    QVERIFY(isWindowsUpdateDisabled());
    QCOMPARE(kplat::services::state(kWindowsUpdateService),
             std::optional<kplat::ServiceState>(kplat::ServiceState::Stopped));
    QCOMPARE(taskStatus(), QStringLiteral("Disabled"));
    QStringList calls;
    // Keeps the last three path sections, which drops the machine's root. For example, a program
    // under the root's Windows/System32/sc.exe becomes "Windows/System32/sc.exe".
    for (const kplat::tooltest::Call& c : kplat::tooltest::calls())
        calls << c.program.section(QLatin1Char('/'), -3) + QLatin1Char(' ') + c.args.join(QLatin1Char(' '));
    // Only the first three calls are checked, in order: stop the service, set it to disabled, then
    // disable the task.
    QCOMPARE(calls.mid(0, 3), (QStringList{
                                  QStringLiteral("Windows/System32/sc.exe stop wuauserv"),
                                  QStringLiteral("Windows/System32/sc.exe config wuauserv start= disabled"),
                                  QStringLiteral("Windows/System32/schtasks.exe /change /tn ") + kWindowsUpdateTask
                                      + QStringLiteral(" /disable"),
                              }));
    // Unlike the registry tweaks, this one sends no broadcast.
    QCOMPARE(broadcasts(), QString());

    QVERIFY(dm->setWindowsUpdateDisabled(false));
    QVERIFY(!isWindowsUpdateDisabled());
    // Undo leaves Start as dword 3, which the check reads as not disabled, and the task back at
    // Ready.
    const auto start = Registry::value(kplat::services::registryKey(kWindowsUpdateService), QStringLiteral("Start"));
    QCOMPARE(describe(start), describe(dword(3)));
    QCOMPARE(taskStatus(), QStringLiteral("Ready"));
}

void TestTweaks::windowsUpdateReportsWhatTheServiceHolds()
{
    ktest::TestMachine m;
    CDataManager* dm = CDataManager::instance();
    // No such service: nothing changed, and the operation says so.
    QVERIFY(!dm->setWindowsUpdateDisabled(true));
    QVERIFY(!isWindowsUpdateDisabled());
    // Undoing on a machine where it is not disabled is already true.
    QVERIFY(dm->setWindowsUpdateDisabled(false));

    QVERIFY(installWindowsUpdate());
    // The service exists but its registry key refuses writes. Disabling fails and the check still
    // reads not disabled.
    Registry::denyWrites(kplat::services::registryKey(kWindowsUpdateService));
    QVERIFY(!dm->setWindowsUpdateDisabled(true));
    QVERIFY(!isWindowsUpdateDisabled());
}

QTEST_GUILESS_MAIN(TestTweaks)
#include "tst_tweaks.moc"
