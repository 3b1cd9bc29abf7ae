#pragma once
// The installed version and the updater's command line: version texts and
// their order, the version the local update manifest (filelists.xml) names,
// and the arguments the main program starts Update.exe with, from the
// automatic update check and from the title menu.

#include "server/serverrecords.h"

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

// The version shown when the manifest names none.
constexpr const char* kDefaultLocalVersion = "1.0.5";

// Trimmed, one leading "v" or "V" removed, trimmed again.
QString normalizeVersionText(const QString& version);
// The runs of digits of the normalised text, as numbers.
QList<int> versionNumbers(const QString& version);
// -1, 0 or 1; a missing number counts as 0 ("1.1" == "1.1.0").
int compareVersionNumbers(const QString& a, const QString& b);

// The installed version from filelists.xml in folder (the program's folder
// when empty): the root "filelist" element's "ID" when not empty, else the
// "version" of the last "file" element named "Kestrune.exe". Empty when the
// file is missing or unreadable, or when the XML breaks before an ID was met.
QString readLocalVersion(const QString& folder = QString());
// readLocalVersion trimmed, or the fallback trimmed when that is empty.
QString localVersionOrDefault(const QString& fallback = QLatin1String(kDefaultLocalVersion),
                              const QString& folder = QString());

// The updater's arguments, in order: startSwitch when not empty ("-start=1"
// from the automatic check, "-start=0" from the menu), "--base-url=" and
// "--latest-version=" when the start-up data has them, "--current-version=v"
// with the installed version, and, for a host window's frame, its left, top,
// width, height and centre.
QStringList updaterArguments(const MainInfo& info, const QString& startSwitch,
                             const std::optional<QRect>& hostFrame);

// "Update.exe" in the program's folder.
QString updaterPath();
