#pragma once
// Helpers of the installed-programs list (CDataManager::scanInstalledApps):
// install folder, hide rules, duplicate keys, size and date of one Uninstall
// entry.
//
// Path conventions: texts from the registry (install location, DisplayIcon,
// UninstallString) are Windows-form text. The results that end up in an
// InstalledApp (path, icon, exePathFromCommand, resolveInstallDir) stay
// Windows-form text, normalised with normalizeFsPath of kit/pathtext.h
// ("C:/Program Files/App").
// Whenever a function asks the file system (existence, sizes, times) it maps
// the text to a host path with kplat::hostPath and resolves letter case like
// the target system; relative text names nothing on the machine. Functions
// that take a folder to measure accept Windows-form text or a host path; the
// callbacks receive host paths.

#include "systools/installedapp.h"

#include <QString>
#include <QStringList>

#include <functional>

// The Uninstall keys of the machine's 64-bit and 32-bit programs and of the
// current user, in the order in which a program registered twice keeps the
// first.
QStringList uninstallRootKeys();

// The executable named by a command line: the quoted part, else the text up to
// and including ".exe", else the text before the first blank; normalised. The
// file need not exist; empty for an empty command.
QString exePathFromCommand(const QString& command);

// The install folder of an Uninstall entry: the normalised install location
// when given (existing or not); else the folder named by the icon location or
// holding its file, when that exists; else the same for the executable of the
// uninstall command; else empty.
QString resolveInstallDir(const QString& installLocation, const QString& displayIcon,
                          const QString& uninstallString);

// True while the Uninstall entry subKey under root still stands for the
// program name in folder: the entry exists, its DisplayName (trimmed) is name
// and its install folder (resolveInstallDir) is folder, ignoring letter case.
// A listed program whose entry says otherwise was uninstalled (or installed
// elsewhere) since it was listed.
bool uninstallEntryNames(const QString& root, const QString& subKey, const QString& name, const QString& folder);

// True when an Uninstall entry is a system component, an update, or one of
// the development-tool parts that the uninstall manager does not list.
bool isHiddenInstalledEntry(const QString& name, const QString& publisher, const QString& path,
                            const QString& uninstallString, const QString& subKeyName,
                            int systemComponent, int noRemove, const QString& parentKeyName,
                            const QString& releaseType);

// Whether two records stand for the same program, tested in this order: equal
// package paths, equal product codes, or equal names with equal folders (each
// text trimmed, paths compared as the target system's paths ignoring letter
// case, empty texts never equal). Removal from the list and the uninstall
// page's rows use this rule.
bool isSameInstalledApp(const InstalledApp& a, const InstalledApp& b);

// Keys under which two Uninstall entries count as one program (lower case).
QStringList installedAppKeys(const InstalledApp& app);
QString installedAppPrimaryKey(const InstalledApp& app);

// "yyyy-MM-dd" from an InstallDate value written "yyyyMMdd", else from the
// times of the program's files, else "未知".
QString installDateText(const QString& installDateValue, const QString& path, const QString& icon,
                        const QString& uninstallString);

using InstalledSizeCallback = std::function<void(const QString& hostFilePath)>;

// Size text of an entry: EstimatedSize (KB) when positive, else the size of
// its install folder; "未知" when neither gives a size.
QString installedSizeText(qint64 estimatedSizeKb, const QString& path, const QString& icon,
                          const QString& uninstallString);
// Bytes: estimatedSizeKb × 1024 when positive (clamped), else folderSizeBytes
// of the folder, except that a folder that is a protected root
// (isProtectedSizeRoot) is never walked and gives 0.
qint64 installedSizeBytes(qint64 estimatedSizeKb, const QString& folder,
                          const InstalledSizeCallback& onFile = InstalledSizeCallback());
// Bytes of the regular files below a folder (hidden included, links neither
// counted nor entered); 0 for an empty or missing folder. Stops early (with
// what it counted so far) when the current thread is asked to stop.
qint64 folderSizeBytes(const QString& folder,
                       const InstalledSizeCallback& onFile = InstalledSizeCallback());
// True for folders that hold far more than one program and must never be
// measured as a program's folder (kplat::isSharedSystemFolder of the
// normalised text).
bool isProtectedSizeRoot(const QString& folder);

// "未知" for 0 or less, else "1.50GB", "1.5MB", "1.5KB" or "700B". The reverse,
// sizeTextToBytes, belongs to the cache tables (store/cachetables.h).
QString sizeTextFromBytes(qint64 bytes);
