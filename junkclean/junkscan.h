#pragma once
// The junk scan of the system drive and the plan it works from.
//
// A scan runs in two steps. The plan resolves the rules catalogue and the
// application rules against the installed programs and the disk: which item
// (display name) each folder, folder listing or single file belongs to, with
// the item's flags, icon, source and sub-items. The run then walks the plan's
// targets once each, in order, and fills the result. The clean engine builds
// the same plan to know under which folders each item's files were found.
//
// Every file is counted once per scan, for the first target that finds it
// (paths compared ignoring letter case, like the target system). Its size is
// the one the walk read with its one stat of the entry; the end of the scan
// does not read the sizes again: that would be a second stat of every file
// found, and an item, its sub-items and children and the totals all add up
// the same readings, so they always agree. A file changed or removed after
// it was found shows at the clean, which counts the bytes it removed. A folder
// walk never enters a symbolic link, a mount point or a hidden folder; a
// target whose folder lies behind a link or off the system drive is left out
// of the plan. The suite's own lock files are never offered.
//
// All paths in the plan and in the result are host paths.

#include "junkclean/ccleanscanresult.h"
#include "junkclean/cleanuprules.h"
#include "systools/installedapp.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

using JunkScanProgress = std::function<void(const CCleanScanResult& snapshot, const QString& currentPath)>;

// Names, sources and icons of the fixed system items.
namespace junkitems {
extern const char kThumbnailCache[];    // "缩略图缓存"
extern const char kWindowsUpdate[];     // "Windows更新缓存"
extern const char kRecycleBin[];        // "回收站"
extern const char kVirtualMemory[];     // "虚拟内存"
extern const char kHibernateFile[];     // "休眠文件"
extern const char kMemoryDump[];        // "内存转储文件"
extern const char kRecycleBinSource[];      // "$Recycle.Bin"
extern const char kVirtualMemorySource[];   // "$VirtualMemory"
extern const char kHibernateFileSource[];   // "$HibernateFile"
} // namespace junkitems

// The rules a scan applies: the shipped catalogue unless a caller gives its own.
struct JunkRules {
    QList<CleanupCatalogItem> catalog;
    QList<AppCleanupRule> apps;
    static JunkRules shipped();
};

struct JunkTarget {
    enum Kind { Walk, Listing, File };
    Kind kind = Walk;
    QString item;               // display name of the item the files go to
    QString subItem;            // may be empty
    QString child;              // may be empty (a folder path when set)
    QString root;               // the folder walked or listed, or the file
    QStringList nameFilters;    // Listing: file-name patterns ("*.log")
    bool includeHidden = false; // Listing: hidden files too
    QStringList excludedFolders;   // host paths whose contents are skipped
    QStringList excludeTokens;     // lower-case substrings that skip a path
    bool checked = true;        // selection of the files found
    QString icon;               // the item's icon once this target finds a file
};

struct JunkItemPlan {
    QString name;
    QString icon;
    QString source;
    bool checked = true;
    bool safe = true;
    bool expandable = false;
    bool present = false;       // listed in the result even when nothing is found
    QStringList subItems;       // sub-item names, first-seen order
    QHash<QString, bool> subChecked;
};

struct JunkPlan {
    QList<JunkItemPlan> items;  // software items, first-seen order
    QList<JunkTarget> targets;  // software targets, scan order
    int catalogTargets = 0;     // the first targets, from the catalogue; the application rules' follow
    QString explorerDir;        // thumbnail and icon caches; empty when absent
    QString updateDir;          // Windows Update downloads; empty when absent
    QString localAppData;       // the local application-data folder
    bool interrupted = false;

    int itemIndex(const QString& name) const;
    // Folders (and single files) under which an item's files may lie: the
    // roots of its targets; for the system items their fixed folder or file.
    QStringList rootsOf(const QString& itemName, bool systemItem) const;
};

// Builds the plan. Stops early (plan.interrupted) when the current thread is
// asked to stop.
JunkPlan planJunkTargets(const QList<InstalledApp>& installed, const JunkRules& rules);

struct JunkProbes {
    qint64 recycleBin = 0;
    qint64 pageFile = 0;
    qint64 hibernation = 0;
    qint64 memoryDump = 0;
    static JunkProbes measure();
};

// Runs a whole scan on the calling thread. Progress snapshots go to the
// callback at most once per 200 ms, and always once after the catalogue's
// targets and once after the application rules'. When the current thread is
// asked to stop, the scan returns promptly with what it has found so far.
// Files whose names the path text cannot spell (not valid in the file-name
// encoding) are left out: nothing could delete them by that path.
CCleanScanResult runJunkScan(const QList<InstalledApp>& installed, const JunkRules& rules,
                             const JunkScanProgress& progress = JunkScanProgress(),
                             const JunkProbes& probes = JunkProbes::measure());

// The suite's own lock files ("Kestrune_<hash>.lock", "Tamsel_…", "Update_…",
// "Pellorin_…"), which no scan offers and no clean deletes.
bool isOwnLockFile(const QString& path);

// True when a root may be walked or cleaned below: an existing folder or file
// on the system drive, on the system drive's file system, with no symbolic
// link from the drive's root down to it.
bool isSafeJunkRoot(const QString& hostPath);

namespace junkscantest {
// Replaces the progress clock (milliseconds) of the scans that start after the
// call; an empty function restores the monotonic clock.
void setClock(std::function<qint64()> msClock);
} // namespace junkscantest
