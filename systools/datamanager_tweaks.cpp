// CDataManager's tweak operations: the named entry points of the tweak page's
// thirteen rows over the tweak table of systools/tweaks.cpp.

#include "store/datamanager.h"

#include "systools/tweaks.h"

// Windows Update goes through its own helper rather than the keyed tweak table that the other
// twelve setters use; its result is returned unchanged.
bool CDataManager::setWindowsUpdateDisabled(bool disable)
{
    return setWindowsUpdateTweak(disable);
}

// Each setter below forwards its flag as the on state of one tweak key; the key text must match
// the tweak table's key, since it is the only link to that row.
bool CDataManager::setShortcutArrowHidden(bool hide)
{
    return setRegistryTweak(QStringLiteral("hide_shortcut_arrow"), hide);
}

bool CDataManager::setTaskbarNewsDisabled(bool disable)
{
    return setRegistryTweak(QStringLiteral("disable_taskbar_news"), disable);
}

bool CDataManager::setUacDisabled(bool disable)
{
    return setRegistryTweak(QStringLiteral("disable_uac"), disable);
}

bool CDataManager::setShieldIconHidden(bool hide)
{
    return setRegistryTweak(QStringLiteral("hide_shield_icon"), hide);
}

bool CDataManager::setFileExtensionsShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_file_extensions"), show);
}

bool CDataManager::setHiddenFilesShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_hidden_files"), show);
}

// taskbar_seconds and the five keys after it each have a getter below that reads the same key
// text, so a setter and its getter stay paired only while both strings agree.
bool CDataManager::setTaskbarSecondsShown(bool show)
{
    return setRegistryTweak(QStringLiteral("taskbar_seconds"), show);
}

bool CDataManager::setThisPcIconShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_this_pc"), show);
}

bool CDataManager::setRecycleBinIconShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_recycle_bin"), show);
}

bool CDataManager::setControlPanelIconShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_control_panel"), show);
}

bool CDataManager::setNetworkIconShown(bool show)
{
    return setRegistryTweak(QStringLiteral("show_network"), show);
}

bool CDataManager::setTaskbarSearchHidden(bool hide)
{
    return setRegistryTweak(QStringLiteral("hide_taskbar_search"), hide);
}

// The getters take no flag of their own; each one reports what isRegistryTweakInEffect reads for
// its key.
bool CDataManager::isTaskbarSecondsShown() const
{
    return isRegistryTweakInEffect(QStringLiteral("taskbar_seconds"));
}

bool CDataManager::isThisPcIconShown() const
{
    return isRegistryTweakInEffect(QStringLiteral("show_this_pc"));
}

bool CDataManager::isRecycleBinIconShown() const
{
    return isRegistryTweakInEffect(QStringLiteral("show_recycle_bin"));
}

bool CDataManager::isControlPanelIconShown() const
{
    return isRegistryTweakInEffect(QStringLiteral("show_control_panel"));
}

bool CDataManager::isNetworkIconShown() const
{
    return isRegistryTweakInEffect(QStringLiteral("show_network"));
}

// True here means the same as hide == true in setTaskbarSearchHidden, since both use the key
// hide_taskbar_search.
bool CDataManager::isTaskbarSearchHidden() const
{
    return isRegistryTweakInEffect(QStringLiteral("hide_taskbar_search"));
}
