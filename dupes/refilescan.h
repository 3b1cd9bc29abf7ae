#pragma once
// The duplicate scan: files of identical content in the user's standard
// folders, grouped by size and the SHA-256 of their whole content.
//
// The result is fixed by size and full hash; how the reading is scheduled is
// ours: the walk lists the folders once (one stat per file, links never
// followed, hidden entries skipped, one name per file for hard links), only
// files that share their size with another are read, a block at their start
// and end drops those that already differ, and what is left is hashed in
// full, each file once, on several threads. The walk and the hashing check the
// thread's interruption request, so a stopped scan ends within one block.
//
// Paths: the roots and every path of the result are host paths with "/".
// Excluded folders are keys made by normalizeDirKey, in Windows form as the
// registry names them ("c:/program files/app/") or as host paths.

#include "dupes/refilegroup.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

struct ReFileScanRoot {
    QString title;              // display name
    QStringList folders;        // folders searched for this root
    QSet<QString> extensions;   // lower-case suffixes without the dot; empty accepts all
    bool recursive = true;      // also walk sub-folders
};

// Files below this size are neither listed nor hashed.
constexpr qint64 kReFileMinSize = 5120;

// Documents, Downloads, Pictures, Videos and Music of the current user.
QList<ReFileScanRoot> defaultScanRoots();

// Install folders on drive C: of the programs registered for uninstall, as
// normalizeDirKey keys of their Windows-form paths.
QSet<QString> installedAppDirs();
// The install folder of one Uninstall entry (its registry key path), in
// Windows form; empty when the entry names none.
QString uninstallEntryDir(const QString& uninstallEntryKey);

// Trimmed, "/" separators, cleaned, a trailing "/" and lower case.
QString normalizeDirKey(const QString& path);
// True when the path (file or folder) lies in or below a folder of the set.
bool isUnderExcludedDir(const QString& path, const QSet<QString>& excluded);

// Lower-case hexadecimal SHA-256 of a file's content; empty when it cannot be
// read. A symbolic link is not followed.
QString hashFileSha256(const QString& path);

// "image", "video", "archive" or "doc" by the last suffix of a file name.
QString fileCategory(const QString& fileName);

// Groups from "size|hash" keys to files (in the order the walk found them):
// lists of two or more files become groups, largest reclaimable bytes first,
// titled "汇总1", "汇总2", …, files sorted by path.
QList<ReFileGroup> buildGroupList(const QHash<QString, QList<ReFileEntry>>& groupsByKey);

using ReFileOnFile = std::function<void(const QString& path)>;
using ReFileOnGroups = std::function<void(const QList<ReFileGroup>& groups)>;

// The search. onFile gets every accepted file, onGroups the groups found so
// far, at most once per 200 ms; either may be empty. Runs on the calling
// thread (and helper threads it starts and joins); when the calling thread is
// asked to stop, it returns the groups found until then.
QList<ReFileGroup> findDuplicateFiles(const QList<ReFileScanRoot>& roots, const QSet<QString>& excluded,
                                      const ReFileOnFile& onFile = ReFileOnFile(),
                                      const ReFileOnGroups& onGroups = ReFileOnGroups());

// Threads the full hashing uses: the machine's cores, at least 1, at most 16.
int reFileHashThreads();
