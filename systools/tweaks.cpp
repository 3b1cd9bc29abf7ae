/*
 * Applies, undoes and checks the tweaks of the tweak page. A static table lists each registry
 * tweak's key path, its values and the area to broadcast. setRegistryTweak writes the applied or
 * undone data value by value, puts earlier values back if a write fails, and broadcasts only after
 * every value is written. A second table pairs each of the thirteen keys with a CDataManager
 * setter and a check. applyTweak and tweakCheck dispatch through it. The Windows Update tweak runs
 * sc and schtasks, then judges its result by reading the service's Start value.
 */
#include "tweaks.h"

#include "platform/commands.h"
#include "platform/registry.h"
#include "platform/winmsg.h"
#include "store/datamanager.h"

#include <QList>
#include <QPair>

#include <optional>

using kplat::Registry;
using kplat::RegStatus;
using kplat::RegType;
using kplat::RegValue;

const QString kWindowsUpdateService = QStringLiteral("wuauserv");
const QString kWindowsUpdateTask = QStringLiteral("\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update");

namespace {

const char kAdvanced[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const char kDesktopIcons[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel";
const char kServices[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";

// A time limit per system tool, so a hanging tool cannot freeze the page.
constexpr int kToolTimeoutMs = 30000;

// One value of a tweak. No data (nullopt) means the value is removed. The
// check follows from the applied data: a removed value is in effect while
// absent, a text while present whatever it holds, a number while the value
// (read as a number, absentDefault when missing) equals it.
struct TweakValue {
    QString name;
    std::optional<RegValue> applied;
    std::optional<RegValue> undone;
    // The number a missing value counts as in the check. For example, EnableLUA has absentDefault
    // 1, so with the value missing UAC reads as not disabled.
    int absentDefault = 0;
};

struct RegistryTweak {
    // Matches a TweakEntry key; findRegistryTweak looks tweaks up by it.
    QString key;
    QString regKey;
    QList<TweakValue> values;   // written in this order
    QString broadcastArea;      // empty: no broadcast
};

// Both directions carry a DWORD, so neither applying nor undoing a number tweak removes its value.
TweakValue number(const char* name, quint32 applied, quint32 undone, int absentDefault)
{
    return {QLatin1String(name), RegValue::dword(applied), RegValue::dword(undone), absentDefault};
}

const QList<RegistryTweak>& registryTweaks()
{
    // Built once on the first call and returned by reference, so the pointers findRegistryTweak
    // hands out stay valid for the life of the program.
    static const QList<RegistryTweak> table = [] {
        const QString advancedArea = QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
        const QString iconsArea =
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\HideDesktopIcons\\NewStartPanel");
        // hide_shortcut_arrow applies by removing IsShortcut and undoes by writing an empty text.
        // hide_shield_icon works the other way round: it writes value "29" and deletes it on undo.
        // The desktop icon rows apply 0 and undo 1, and a missing value counts as 1, so their
        // check holds only while the value reads 0.
        return QList<RegistryTweak>{
            {QStringLiteral("hide_shortcut_arrow"), QStringLiteral("HKEY_CLASSES_ROOT\\lnkfile"),
             {{QStringLiteral("IsShortcut"), std::nullopt, RegValue::sz(QString()), 0}},
             QStringLiteral("Software\\Classes")},
            {QStringLiteral("disable_taskbar_news"),
             QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Feeds"),
             {number("ShellFeedsTaskbarViewMode", 2, 0, 0)},
             QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Feeds")},
            {QStringLiteral("disable_uac"),
             QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"),
             {number("EnableLUA", 0, 1, 1)}, QString()},
            {QStringLiteral("hide_shield_icon"),
             QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Icons"),
             {{QStringLiteral("29"), RegValue::sz(QStringLiteral("%windir%\\system32\\shell32.dll,-50")), std::nullopt, 0}},
             QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Icons")},
            {QStringLiteral("show_file_extensions"), QLatin1String(kAdvanced), {number("HideFileExt", 0, 1, 1)},
             advancedArea},
            {QStringLiteral("show_hidden_files"), QLatin1String(kAdvanced),
             {number("Hidden", 1, 0, 0), number("ShowSuperHidden", 1, 0, 0)}, advancedArea},
            {QStringLiteral("taskbar_seconds"), QLatin1String(kAdvanced), {number("ShowSecondsInSystemClock", 1, 0, 0)},
             advancedArea},
            {QStringLiteral("show_this_pc"), QLatin1String(kDesktopIcons),
             {number("{20D04FE0-3AEA-1069-A2D8-08002B30309D}", 0, 1, 1)}, iconsArea},
            {QStringLiteral("show_recycle_bin"), QLatin1String(kDesktopIcons),
             {number("{645FF040-5081-101B-9F08-00AA002F954E}", 0, 1, 1)}, iconsArea},
            {QStringLiteral("show_control_panel"), QLatin1String(kDesktopIcons),
             {number("{21EC2020-3AEA-1069-A2DD-08002B30309D}", 0, 1, 1)}, iconsArea},
            {QStringLiteral("show_network"), QLatin1String(kDesktopIcons),
             {number("{F02C1A0D-BE21-4350-88B0-7367FC96EF3C}", 0, 1, 1)}, iconsArea},
            {QStringLiteral("hide_taskbar_search"),
             QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Search"),
             {number("SearchboxTaskbarMode", 1, 0, 0)},
             QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Search")},
        };
    }();
    return table;
}

const RegistryTweak* findRegistryTweak(const QString& key)
{
    for (const RegistryTweak& t : registryTweaks())
        if (t.key == key)
            return &t;
    return nullptr;
}

// Decides one value by the rule of the TweakValue comment. The text data itself is never compared.
bool valueInEffect(const QString& regKey, const TweakValue& v)
{
    const std::optional<RegValue> current = Registry::value(regKey, v.name);
    if (!v.applied)
        return !current;
    if (v.applied->type == RegType::Sz)
        return current.has_value();
    // For example, disable_taskbar_news with ShellFeedsTaskbarViewMode missing reads 0. That does
    // not equal the applied 2, so the tweak is not in effect.
    const int n = current ? current->toVariant().toInt() : v.absentDefault;
    return n == v.applied->toVariant().toInt();
}

// Restores values to what they were before a failed set.
void restoreValues(const QString& regKey, const QList<QPair<QString, std::optional<RegValue>>>& before)
{
    // Walks backwards, the reverse of the write order. A value that existed gets its old data
    // again and one that was absent is deleted. Statuses here are not checked.
    for (int i = before.size() - 1; i >= 0; --i) {
        if (before.at(i).second)
            Registry::setValue(regKey, before.at(i).first, *before.at(i).second);
        else
            Registry::deleteValue(regKey, before.at(i).first);
    }
}

using Setter = bool (CDataManager::*)(bool);

// set is a member pointer called on the CDataManager instance. check reports whether the tweak is
// in effect. The first seven use the free checks and the rest call CDataManager members.
struct TweakEntry {
    const char* key;
    Setter set;
    std::function<bool()> check;
};

const QList<TweakEntry>& tweakEntries()
{
    static const QList<TweakEntry> entries = [] {
        // The pointer is taken once, when the table is first built, and the member-check lambdas
        // keep it.
        CDataManager* dm = CDataManager::instance();
        return QList<TweakEntry>{
            {"disable_windows_update", &CDataManager::setWindowsUpdateDisabled, &isWindowsUpdateDisabled},
            {"hide_shortcut_arrow", &CDataManager::setShortcutArrowHidden, &isShortcutArrowHidden},
            {"disable_taskbar_news", &CDataManager::setTaskbarNewsDisabled, &isTaskbarNewsHidden},
            {"disable_uac", &CDataManager::setUacDisabled, &isUacDisabled},
            {"hide_shield_icon", &CDataManager::setShieldIconHidden, &isShieldIconHidden},
            {"show_file_extensions", &CDataManager::setFileExtensionsShown, &isFileExtensionsShown},
            {"show_hidden_files", &CDataManager::setHiddenFilesShown, &isHiddenFilesShown},
            {"taskbar_seconds", &CDataManager::setTaskbarSecondsShown, [dm] { return dm->isTaskbarSecondsShown(); }},
            {"show_this_pc", &CDataManager::setThisPcIconShown, [dm] { return dm->isThisPcIconShown(); }},
            {"show_recycle_bin", &CDataManager::setRecycleBinIconShown, [dm] { return dm->isRecycleBinIconShown(); }},
            {"show_control_panel", &CDataManager::setControlPanelIconShown,
             [dm] { return dm->isControlPanelIconShown(); }},
            {"show_network", &CDataManager::setNetworkIconShown, [dm] { return dm->isNetworkIconShown(); }},
            {"hide_taskbar_search", &CDataManager::setTaskbarSearchHidden, [dm] { return dm->isTaskbarSearchHidden(); }},
        };
    }();
    return entries;
}

// Linear search over the thirteen entries; nullptr for an unknown key.
const TweakEntry* findEntry(const QString& key)
{
    for (const TweakEntry& e : tweakEntries())
        if (key == QLatin1String(e.key))
            return &e;
    return nullptr;
}

} // namespace

bool setRegistryTweak(const QString& key, bool apply)
{
    const RegistryTweak* t = findRegistryTweak(key);
    if (!t)
        return false;
    // Holds only the values this call has already written, each with its state before the write,
    // so a rollback touches nothing it did not change.
    QList<QPair<QString, std::optional<RegValue>>> before;
    for (const TweakValue& v : t->values) {
        const std::optional<RegValue> previous = Registry::value(t->regKey, v.name);
        const std::optional<RegValue>& target = apply ? v.applied : v.undone;
        RegStatus status = RegStatus::Ok;
        // With no target data and no current value there is nothing to do and the status stays Ok.
        // Deletion is tried only for a value that was read as present.
        if (target)
            status = Registry::setValue(t->regKey, v.name, *target);
        else if (previous)
            status = Registry::deleteValue(t->regKey, v.name);
        // The failing value is not in before yet, so only the earlier values of the tweak are
        // restored.
        if (status != RegStatus::Ok) {
            // A tweak of two values is applied whole or not at all.
            restoreValues(t->regKey, before);
            return false;
        }
        before.append({v.name, previous});
    }
    // Runs only after every value succeeded. disable_uac has an empty area and broadcasts nothing.
    if (!t->broadcastArea.isEmpty())
        notifySettingChange(t->broadcastArea);
    return true;
}

bool isRegistryTweakInEffect(const QString& key)
{
    const RegistryTweak* t = findRegistryTweak(key);
    if (!t)
        return false;
    // Every value must hold. For example, show_hidden_files needs both Hidden and ShowSuperHidden
    // to read 1.
    for (const TweakValue& v : t->values)
        if (!valueInEffect(t->regKey, v))
            return false;
    return true;
}

// The tools' own results are not examined. Success is judged only by reading the service's start
// type afterwards.
bool setWindowsUpdateTweak(bool disable)
{
    // Undoing only changes the start type and the task. The service is not started here.
    if (disable) {
        kplat::runSystemTool(QStringLiteral("sc"), {QStringLiteral("stop"), kWindowsUpdateService}, kToolTimeoutMs);
        kplat::runSystemTool(QStringLiteral("sc"),
                             {QStringLiteral("config"), kWindowsUpdateService, QStringLiteral("start="),
                              QStringLiteral("disabled")},
                             kToolTimeoutMs);
        kplat::runSystemTool(QStringLiteral("schtasks"),
                             {QStringLiteral("/change"), QStringLiteral("/tn"), kWindowsUpdateTask,
                              QStringLiteral("/disable")},
                             kToolTimeoutMs);
    } else {
        // Demand start is the service's start type on a fresh system; it runs
        // again when the system asks for updates.
        kplat::runSystemTool(QStringLiteral("sc"),
                             {QStringLiteral("config"), kWindowsUpdateService, QStringLiteral("start="),
                              QStringLiteral("demand")},
                             kToolTimeoutMs);
        kplat::runSystemTool(QStringLiteral("schtasks"),
                             {QStringLiteral("/change"), QStringLiteral("/tn"), kWindowsUpdateTask,
                              QStringLiteral("/enable")},
                             kToolTimeoutMs);
    }
    // For example, with disable true the result is true only if Start now reads 4.
    return isWindowsUpdateDisabled() == disable;
}

bool isWindowsUpdateDisabled()
{
    const std::optional<RegValue> start =
        Registry::value(QLatin1String(kServices) + kWindowsUpdateService, QStringLiteral("Start"));
    // 4 is the registry start type of a disabled service. A missing Start value is read as 2,
    // automatic start, so it counts as enabled.
    return (start ? start->toVariant().toInt() : 2) == 4;
}

bool isShortcutArrowHidden()
{
    return isRegistryTweakInEffect(QStringLiteral("hide_shortcut_arrow"));
}

bool isTaskbarNewsHidden()
{
    return isRegistryTweakInEffect(QStringLiteral("disable_taskbar_news"));
}

bool isUacDisabled()
{
    return isRegistryTweakInEffect(QStringLiteral("disable_uac"));
}

bool isShieldIconHidden()
{
    return isRegistryTweakInEffect(QStringLiteral("hide_shield_icon"));
}

bool isFileExtensionsShown()
{
    return isRegistryTweakInEffect(QStringLiteral("show_file_extensions"));
}

bool isHiddenFilesShown()
{
    return isRegistryTweakInEffect(QStringLiteral("show_hidden_files"));
}

bool applyTweak(const QString& key, bool apply)
{
    const TweakEntry* e = findEntry(key);
    // An unknown key short-circuits to false without any call. Otherwise the setter runs on the
    // singleton and its result is returned.
    return e && (CDataManager::instance()->*(e->set))(apply);
}

std::function<bool()> tweakCheck(const QString& key)
{
    const TweakEntry* e = findEntry(key);
    // Returns a copy of the stored check. Callers must test it for emptiness before calling it.
    return e ? e->check : std::function<bool()>();
}

int tweaksToOptimize(const QHash<QString, bool>& states)
{
    int count = 0;
    // For example, {"show_this_pc": false, "disable_uac": true, "other": false} gives 1: the
    // in-effect tweak and the unknown key add nothing.
    for (auto it = states.cbegin(); it != states.cend(); ++it)
        count += !it.value() && findEntry(it.key()) ? 1 : 0;
    return count;
}

void notifySettingChange(const QString& area)
{
    // The same area goes to both broadcasts. The shell notification follows, with no area.
    kplat::broadcastSettingChange(area);
    kplat::broadcastSettingChange(area);
    kplat::notifyShellAssociationsChanged();
}
