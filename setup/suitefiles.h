#pragma once
// What the suite itself puts into its install folder, named in one place:
// the installer's record of what was in the folder before the suite came,
// the uninstaller's removal and its rule for an install that has no such
// record all go by it.
//
// Relative paths here are below the install folder, with "/" separators;
// names compare without regard to letter case, as the target system's do.

#include "kit/installfolder.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace ksetup {

// The folders the suite's programs make in their folder: the updater's work
// folders, the crash handler's minidumps, the database's folder.
inline constexpr const char* kSuiteFolders[] = {"Update", "BackUp", "UpdateTools", "dump", "Data"};
// The files its programs write there: the WeChat cleaner's cache file and the
// uninstall event's log.
inline constexpr const char* kSuiteDataFiles[] = {"scan_cache.ini", "installer.log"};
// The suite's programs, also when no manifest lists them.
inline constexpr const char* kSuitePrograms[] = {"Kestrune.exe", "Update.exe", "Pellorin.exe", "Tamsel.exe"};
constexpr const char* kUninstallCoreName = "Dunmere.exe";
constexpr const char* kManifestName = "filelists.xml";
constexpr const char* kInstallIniName = kinstall::kInstallIniName;
constexpr const char* kSkinFolderName = "installer-ui";
// The uninstaller's window description that the install lays into
// installer-ui: these files and nothing else there are the suite's.
inline constexpr const char* kSkinFiles[] = {"banner.svg", "check_off.svg", "check_on.svg", "done.svg",
                                             "farewell.svg", "installer.xml", "logo.svg", "unfinished.svg",
                                             "uninstaller.xml", "working.svg"};
constexpr const char* kUninstallerName = "uninst.exe";
// The installer's record of what the install folder held before the suite
// came (installrecord.h).
constexpr const char* kInstallRecordName = kinstall::kRecordName;

bool sameName(const QString& a, const char* b);

// The files the installed manifest of the folder (Windows form) lists, as
// relative paths; an entry that could name anything outside it is passed over.
QStringList manifestFiles(const QString& runDir);

class SuiteFiles {
public:
    // manifest: the relative paths the installed manifest lists, and those
    // the folder's record says the updates installed (a later manifest may
    // no longer name them); work: what the record says the updater's runs
    // wrote into their work folders.
    explicit SuiteFiles(const QStringList& manifest = QStringList(),
                        const kinstall::UpdaterWork& work = kinstall::UpdaterWork());

    // A file at the relative path is one the suite writes: its programs, the
    // manifest and what it lists, Install.ini, the uninstaller and the files
    // of its window description, installer.log, scan_cache.ini, the record;
    // in Data clean.db and its journal files; in dump the crash handler's
    // minidumps; in Update and BackUp only what the record says a run of
    // the updater wrote there; in UpdateTools the unzip tool; and the
    // layer's temporary copy of any of these, beside it.
    bool writesFile(const QString& relative) const;
    // A folder at the relative path is one the suite makes: the folders of
    // kSuiteFolders and the window description's, those of the manifest's
    // files, and below Update and BackUp those the record says a run of the
    // updater made.
    bool makesFolder(const QString& relative) const;

private:
    bool writesTopFile(const QString& name) const;
    bool listed(const QString& relative) const;
    bool listedFolder(const QString& relative) const;
    QSet<QString> m_listed;          // case-folded
    QSet<QString> m_listedFolders;   // case-folded, every folder on the way
    kinstall::UpdaterWork m_work;
};

// The name of the folder's (a host path) entry that the name means, letter
// case as it is on the disk; the name itself when there is none.
QString entryOnDisk(const QString& folderHost, const QString& name);

// Whether the folder (a host path) holds an install of the suite: its main
// program or its uninstall core.
bool holdsSuiteInstall(const QString& runHost);

} // namespace ksetup
