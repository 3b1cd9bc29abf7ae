#pragma once
// The Windows environment of the emulated machine. Variables are looked up
// case-insensitively, first in the machine description, then in the machine's
// defaults (derived from the system drive and the user name). The host
// process's own environment is never consulted, so tests never see the real
// home or temp folder.

#include <QString>

namespace kplat {

// Windows-form value of a variable; a null QString when it is not set.
QString envValue(const QString& name);
bool envIsSet(const QString& name);
// The value as a host path (empty when unset or empty).
QString envPath(const QString& name);
// Expands every %NAME% of a text with envValue; unknown names stay as written.
QString expandEnvironmentStrings(const QString& text);

// The user's profile folder (host path) and the temp folder (created on use).
QString homePath();
QString tempPath();

enum class KnownFolder { Desktop, Documents, Downloads, Pictures, Videos, Music, Favorites, StartMenuPrograms };
// Host path of a standard user folder: the current user's "User Shell Folders"
// value in the registry (expanded), else the default below the profile.
QString knownFolderPath(KnownFolder f);
// The registry value name under "User Shell Folders" of a standard folder.
QString knownFolderValueName(KnownFolder f);

// True for a folder that holds far more than one program's files and must
// never be taken for a program's own folder (measured, or deleted as one):
// any drive's root, the Windows folder and everything below it, the Program
// Files folders, ProgramData, the public profile, the Users folder and every
// profile in it, and the current user's AppData folders. The path is text
// for machinePath (Windows form or a host path); text that names no place on
// the machine is not such a folder.
bool isSharedSystemFolder(const QString& path);
// The narrower rule inside it: the system's root folders themselves, each
// only as itself, never what lies below them: every drive's root, the
// Windows folder, the Program Files folders, ProgramData, the Users folder
// and the current user's profile. Nothing is ever moved out of or back from
// one of them as a whole. Path text as for isSharedSystemFolder.
bool isSystemRootFolder(const QString& path);

// The folder of the running program. KESTRUNE_APP_DIR overrides it so that a
// test can give a program its own installation folder. Taken when the
// application object is created and kept after it is gone (empty before).
QString applicationDirPath();
// The running program's own file: applicationDirPath() and the executable's
// file name, absolute, with "/" separators.
QString applicationFilePath();

// The single-instance lock file of a program of the suite:
// "<programName>_<md5>.lock" in the temp folder (tempPath(), else the host's
// temp folder), <md5> being the lower-case hexadecimal MD5 of the program's
// absolute path in UTF-8. Every program derives its own lock, and the updater
// the main program's, by this rule; each installation folder has its own.
QString programLockFilePath(const QString& programName, const QString& programFilePath);
// The MD5 part of that name.
QString programPathKey(const QString& programFilePath);

} // namespace kplat
