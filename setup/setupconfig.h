#pragma once
// The setup front-end's start-up: the configuration built from its command
// line (and, when installing, the registry), its path rules, the instance
// mutex's name, the uninstaller's staged window resources and installer.log.
//
// Paths here are Windows-form text, as the programs' command lines, the
// registry and the cores speak it; files are reached through the layer's
// machine paths.

#include <QString>
#include <QStringList>

namespace ksetup {

struct SetupConfig {
    bool uninstall = false;
    bool silent = false;
    QString baseDir;
    QString installDir;
    QString resourceRoot;
    QString skinFile;
    QString installerName;
    QString appDisplayName;
    QString projectDirName;
    // A "--project-dir-name=" value that names no folder of its own (".",
    // "..", a path, a name of dots and blanks only): the default took its
    // place; empty when none was refused.
    QString refusedProjectDirName;
};

constexpr const char* kDefaultDisplayName = "Orvelle";
constexpr const char* kDefaultProjectDirName = "Kestrune";

// Captions of the two builds' windows and message boxes.
QString setupCaption(bool uninstall);

// Path texts.
QString exeDirectory(const QString& exePath);
QString exeFileName(const QString& exePath);
QString joinPath(const QString& a, const QString& b);
QString trimTrailingSeparators(const QString& p);
// The path spelt as it is on the disk when it exists; else its full form.
// Both follow the system's full-path rule: trailing blanks and dots of each
// part are dropped, so D:\Apps followed by blanks is the folder D:\Apps.
QString longPath(const QString& p);
// Whether two Windows-form paths name one folder, as the system spells it.
bool sameFolder(const QString& a, const QString& b);
// That rule alone, on Windows-form text with a drive or a server (any other
// text is returned as it is).
QString dropTrailingBlanksAndDots(const QString& path);
// The product folder's name as the system would make it (trailing blanks
// and dots dropped); empty when it names no folder of its own: empty, ".",
// "..", holding a separator, a drive or stream colon, a character no file
// name may hold, or a control character.
QString projectFolderName(const QString& value);
// This machine has no 8.3 names: the path as given.
QString shortPath(const QString& p);
// The host path of Windows-form text (empty when it names no place).
QString hostFile(const QString& windowsText);
bool pathExists(const QString& windowsText);
bool isFolder(const QString& windowsText);

// The value of "name=" in a Windows command line: quoted up to the next quote,
// else up to the next blank; empty when absent.
QString getOptionValue(const QString& commandLine, const QString& name);
bool hasSwitch(const QString& commandLine, const QString& name);

// The install folder under the project-folder rule. The command-line road
// turns every "/" into "\"; the folder box keeps the text as typed.
QString appendProjectDirName(const QString& path, const QString& name, bool commandLineRoad = true);

// "Local\KestruneInstaller_<own file name>" (or KestruneUninstaller_), with
// blanks, '.', '/', ':' and '\' made '_'.
QString makeInstanceMutexName(bool uninstall, const QString& exeFile);

// HKCU\Software\Kestrune InstallDir when it is a non-empty REG_SZ (at most
// 259 characters are read), else empty.
QString registryInstallDir();

// The whole configuration but resourceRoot. commandLine is the program's
// Windows command line (its own path included), exePath its Windows-form path.
SetupConfig parseSetupConfig(bool uninstall, const QString& commandLine, const QString& exePath);

// The uninstaller's window resources, copied from the install folder's
// installer-ui into <temp>\KestruneUninstallUI\Resources\ui; the new base
// folder. When that fails, programDir, unless that is the install folder:
// then <temp>\KestruneUninstallLog, so that the uninstaller never logs into
// the folder it removes (programDir only when no folder can be made there
// either); the window's resources are then found in the install folder.
QString stageUninstallUi(const QString& installDir, const QString& programDir);
bool copyDirectory(const QString& source, const QString& target);

QString resolveResourceRoot(const SetupConfig& config);
// "ui" of the root when it exists, else "installer-ui".
QString resourceFolder(const QString& resourceRoot);

// Appends the line to installer.log in dir: UTF-8 text without a byte-order
// mark, every line ending in CR CR LF; a file that cannot be written drops
// the line.
void writeSetupLog(const QString& dir, const QString& line);

// The process's own Windows command line, rebuilt from its arguments.
QString ownCommandLine(const QString& exePath, const QStringList& args);

} // namespace ksetup
