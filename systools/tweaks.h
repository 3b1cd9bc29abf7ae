#pragma once
// The thirteen Windows tweaks of the tweak page: their registry values, the
// checks that tell whether a tweak is in effect, and the settings-change
// broadcast. The set operations and six of the checks are CDataManager
// members (systools/datamanager_tweaks.cpp); the display texts and the row
// order are the store's tweak table (tweakKeys(), tweakTitle(), … in
// store/cachetables.h).
//
// Every registry access goes through the platform layer's registry in its
// default view, numbers as REG_DWORD and texts as REG_SZ.

#include <QHash>
#include <QString>

#include <functional>

// The Windows Update tweak's service and scheduled task.
extern const QString kWindowsUpdateService;   // "wuauserv"
extern const QString kWindowsUpdateTask;      // "\Microsoft\Windows\WindowsUpdate\Automatic App Update"

// The checks that are free functions: true when the tweak is in effect.
bool isWindowsUpdateDisabled();
bool isShortcutArrowHidden();
bool isTaskbarNewsHidden();
bool isUacDisabled();
bool isShieldIconHidden();
bool isFileExtensionsShown();
bool isHiddenFilesShown();

// The registry tweaks (all but the Windows Update one) by key: set with the
// rule of applyTweak, and whether every value of the tweak is in effect.
// Both false for another key.
bool setRegistryTweak(const QString& key, bool apply);
bool isRegistryTweakInEffect(const QString& key);
// The Windows Update tweak: stops the service and sets its start type to
// disabled, or back to demand start, and switches its scheduled task off or
// on, each tool by its full path with a time limit. True when the service's
// start type now matches the request.
bool setWindowsUpdateTweak(bool disable);

// Applies (true) or undoes (false) the tweak of a key through its
// CDataManager member; false for a key that
// is not one of the thirteen, and when the registry refused a write (values
// written before the refusal are put back).
bool applyTweak(const QString& key, bool apply);
// The check of a key; an empty function for a key that is not one of the
// thirteen.
std::function<bool()> tweakCheck(const QString& key);

// How many of the thirteen tweaks are not in effect by a state hash (key ->
// in effect, as the tweak cache holds it); a key the hash lacks, or one that
// is not a tweak, does not count. The figure of the page's count and of the
// navigation badge.
int tweaksToOptimize(const QHash<QString, bool>& states);

// Tells running programs that settings below a registry area changed
// ("Software\Microsoft\Windows\CurrentVersion\Explorer\Advanced"): the
// WM_SETTINGCHANGE broadcast twice, then the shell's association notification.
void notifySettingChange(const QString& area);
