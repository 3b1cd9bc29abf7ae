#pragma once
// File operations with the target system's semantics that the suite relies on:
// deletion that tells "in use" from "failed", the read-only attribute, walks
// that never follow a symbolic link or enter another file system, copies and
// renames with fault injection for tests, and the per-drive recycle bins.
//
// The target system's hidden attribute is a leading dot in the name here, the
// same rule Qt applies on this platform.

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace kplat {

enum class DeleteStatus { Deleted = 0, InUse = 1, Failed = 2 };

// Deletes one file (a symbolic link is removed itself, never its target). A
// folder, a file marked in use, or a refusal of the system (permission, busy)
// gives InUse, as the target system's access-denied and sharing answers do.
// Any other failure, including a missing file, gives Failed.
DeleteStatus deleteFile(const QString& path);

// Clears only the read-only attribute (gives the owner write access to the
// file itself); never widens access for others and never acts through a link.
bool clearReadOnly(const QString& path);
bool isReadOnly(const QString& path);
bool setReadOnly(const QString& path, bool readOnly);

// lstat-based tests: nothing here follows a link.
bool isSymLink(const QString& path);
bool isRegularFile(const QString& path);   // false for a link to a file
bool isDirectory(const QString& path);     // false for a link to a folder
// True when a component of path below base (base excluded, path included) is
// a symbolic link. path must lie below base; otherwise every component from
// the file system root is checked.
bool hasLinkBelow(const QString& base, const QString& path);

struct FileEntry {
    QString path;        // host path, "/" separators
    qint64 size = 0;     // bytes, files only
    qint64 mtimeMs = 0;  // last modification, ms since the epoch (UTC)
    bool isDir = false;
    bool hidden = false;
};

struct WalkOptions {
    bool includeHidden = true;
    bool includeDirs = false;            // report folders too (before their contents)
    const std::atomic_bool* stop = nullptr;
    // Called for each folder before it is entered; false skips it.
    std::function<bool(const QString& dir)> enterDir;
};

// Walks the files below root (root itself when it is a file): one stat per
// entry, symbolic links and folders of other file systems are neither reported
// nor entered. The visitor returns false to stop. Returns false when stopped.
bool walkFiles(const QString& root, const std::function<bool(const FileEntry&)>& visit,
               const WalkOptions& opt = WalkOptions());
// Bytes of the regular files below path (the file's size for a file).
qint64 treeSize(const QString& path, const std::atomic_bool* stop = nullptr);
// Removes a file or a folder with everything in it, never through a link.
// Returns false when anything was left behind.
bool removeTree(const QString& path, QString* error = nullptr);

// Copies one file (into an existing folder); the target is written under a
// temporary name and put in place only when complete, so a failed copy leaves
// no partial target. Keeps the modification time. Refuses a link as the source
// and never replaces anything at dst (like the target system's copy without
// overwrite): an existing dst makes the copy fail.
bool copyFile(const QString& src, const QString& dst, QString* error = nullptr);
// Renames within one file system; fails (without copying) across file systems,
// and fails rather than replace anything that exists at dst.
bool renamePath(const QString& src, const QString& dst, QString* error = nullptr);
// True when both paths lie on the same file system (a rename can move them).
bool sameFileSystem(const QString& a, const QString& b);
// Makes a symbolic link at dst with the same target text as the link at src
// (the target is neither read nor followed); never replaces anything at dst.
bool copySymLink(const QString& src, const QString& dst, QString* error = nullptr);

// The recycle bins: "$Recycle.Bin" in the root of each ready drive.
QString recycleBinFolder(QChar driveLetter);
qint64 recycleBinBytes();
// Empties the recycle bins of all drives. Returns an HRESULT-style code:
// 0 on success, 0x80070020 when something in a bin is in use, 0x80004005 on
// other failures.
quint32 emptyRecycleBins();

// Fault injection for tests (process-wide, reset by resetFaults).
namespace faults {
void markInUse(const QString& path);         // deleteFile gives InUse for it
void failCopyAfterFiles(int okFiles);        // the copy after okFiles copies fails
void failRenameAfter(int okRenames);         // the rename after okRenames renames fails
// Copies into a destination below folder fail once bytes have been written
// there in all (a device that fills up or breaks).
void failWritesAfterBytes(const QString& folder, qint64 bytes);
void reset();
bool isMarkedInUse(const QString& path);
} // namespace faults

} // namespace kplat
