#pragma once
// File operations with the target system's semantics that the suite relies on:
// deletion that tells "in use" from "failed", the read-only attribute, walks
// that never follow a symbolic link or enter another file system, copies and
// renames with fault injection for tests, and the per-drive recycle bins.
//
// The target system's hidden attribute is a leading dot in the name here, the
// same rule Qt applies on this platform.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kplat {

enum class DeleteStatus { Deleted = 0, InUse = 1, Failed = 2 };

// Deletes one file by its name (a symbolic link is removed itself, never its
// target); for the suite's own files only: user files go through the confined
// calls below. A folder, a file marked in use, or a refusal of the system
// (permission, busy) gives InUse, as the target system's access-denied and
// sharing answers do. Any other failure, including a missing file, gives
// Failed.
DeleteStatus deleteFile(const QString& path);

// Opens a regular file for reading, never through a link at its name: a
// file descriptor for the caller to close, or -1 (a link, a folder, no
// access, or a file a test marked unreadable).
int openFileForReading(const QString& path);
// The content of a regular file opened as openFileForReading does (a pipe at
// the name is refused at once, never waited on); nothing when it cannot be
// opened or holds more than maxBytes.
std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes);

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
    // Identity of the file: two entries with the same device and inode are
    // one file reached by two names (hard links).
    quint64 device = 0;
    quint64 inode = 0;
};

struct WalkOptions {
    bool includeHidden = true;
    bool includeDirs = false;            // report folders too (before their contents)
    // Leave out entries whose names the path text cannot spell (not valid in
    // the file-name encoding), with everything below them: nothing can act
    // on them by the path a visitor gets.
    bool skipUnspellable = false;
    const std::atomic_bool* stop = nullptr;
    // Called for each folder before it is entered; false skips it.
    std::function<bool(const QString& dir)> enterDir;
    // Files smaller than this are passed over unreported (and unnamed, which
    // saves a scan for large files most of its work).
    qint64 minFileSize = 0;
    // Report the temporary copies the layer writes (isTemporaryCopyName);
    // left out by default: they are never a user's file.
    bool includeTemporaryCopies = false;
    // ParallelWalker only: the pool threads make every file's path while
    // they read its folder, so a visitor that keeps all paths (a scan
    // result) does not make them one after another on its own thread.
    bool makePaths = false;
};

// True for the name of a copy the layer is writing ("<name>.kestrune-part",
// "<name>.kestrune-part<n>"): complete or not, it is never the only copy of
// anything (the file it copies stays until the copy is in place), so it is
// never moved, listed or counted as a user's file, and what an interrupted
// copy left behind may be removed.
bool isTemporaryCopyName(const QString& fileName);
// The same test on a name as the file system gives it (raw bytes).
bool isTemporaryCopyRawName(const char* name);
// True when a name as the file system gives it (raw bytes) survives the trip
// to text and back, so a path built from its text reaches the same file.
bool isSpellableRawName(const char* name);
// The file a temporary copy is being written for: "<name>" for
// "<name>.kestrune-part<n>"; empty for any other name.
QString temporaryCopyTarget(const QString& fileName);
// Removes the temporary copies of the file at path that writes cut off left
// beside it ("<name>.kestrune-part<n>"), confined to root; the number removed.
int removeTemporaryCopiesOf(const QString& path, const QString& root = QString());
// Removes the temporary copies below path (path itself when it is one),
// confined to root; the number removed.
int removeTemporaryCopiesUnder(const QString& path, const QString& root = QString());

// Walks the files below root (root itself when it is a file): one stat per
// entry, symbolic links and folders of other file systems are neither reported
// nor entered. The visitor returns false to stop. Returns false when stopped.
bool walkFiles(const QString& root, const std::function<bool(const FileEntry&)>& visit,
               const WalkOptions& opt = WalkOptions());
// How many confined actions (deletions, moves, copies, folders made) this
// process has begun; figures measured from the disk are stale once it changes.
quint64 confinedChangeCount();
// ---------------------------------------------------------------- parallel walk
//
// The same walk as walkFiles over several roots, with the folders read ahead
// by a pool of threads: each folder is opened relative to its parent's handle
// (never by its path, never through a link), listed with one statx per entry
// asking for type, size, time and inode only, and handed to the visitor on the
// calling thread in exactly the order one walkFiles after another gives. The
// read-ahead is bounded (folders nearest to the visitor's place first, a cap
// on entries held), so memory does not grow with the tree.

// A folder of a parallel walk, alive while entries of it are visited.
struct WalkFolder {
    QString path;          // host path
    QByteArray name;       // its name in its parent (the whole path for a root)
    int index = 0;         // 0, 1, 2 … in the order the folders are first visited
    int parentIndex = -1;  // the folder holding it; -1 for a root
    const WalkFolder* parent = nullptr;   // alive while this one is
};

// One entry of a parallel walk, valid during its visit only. The path is made
// only when asked for.
struct WalkItem {
    int root = 0;                        // index of the root it lies below
    const WalkFolder* folder = nullptr;  // the folder holding it
    const char* name = nullptr;          // its name as stored (NUL-terminated)
    int nameSize = 0;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    quint64 device = 0;
    quint64 inode = 0;
    bool isDir = false;
    bool hidden = false;
    const QString* madePath = nullptr;   // set when WalkOptions::makePaths made it
    QString path() const;
    QString fileName() const;
    FileEntry entry() const;   // the walkFiles record of it (path made)
};

class ParallelWalker {
public:
    // threads: 0 for the machine's cores, at most 8. The threads start with
    // the first folder that has sub-folders and end with the object.
    explicit ParallelWalker(int threads = 0);
    ~ParallelWalker();
    ParallelWalker(const ParallelWalker&) = delete;
    ParallelWalker& operator=(const ParallelWalker&) = delete;

    // Walks the roots in their order with opt's rules (enterDir, when given,
    // takes opt.enterDir's place and gets the root index too). enterRoot is asked before
    // each root (false passes it over), enterDir before each folder is
    // entered; both, and visit, run on the calling thread. The visitor returns
    // false to stop; so does opt.stop. Returns false when stopped.
    bool walk(const QStringList& roots, const std::function<bool(const WalkItem&)>& visit,
              const WalkOptions& opt = WalkOptions(),
              const std::function<bool(int root)>& enterRoot = std::function<bool(int)>(),
              const std::function<bool(int root, const QString& dir)>& enterDir =
                  std::function<bool(int, const QString&)>());

    static int defaultThreads();

private:
    struct Pool;
    Pool* m_pool;
};

// One entry of a WalkStream chunk: no path, only the folder's number
// (WalkFolder::index) and the name as stored in the chunk's arena.
struct WalkRecord {
    quint32 folder = 0;
    quint32 nameOff = 0;    // into WalkChunk::names, NUL-terminated there
    quint32 nameSize = 0;
    bool isDir = false;
    bool hidden = false;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    quint64 device = 0;
    quint64 inode = 0;
};

// A run of consecutive entries of a WalkStream, with the paths of the folders
// its entries lie in: a folder's path comes with the first of its entries
// (again when a sub-folder's entries came between).
struct WalkChunk {
    std::vector<WalkRecord> records;
    std::string names;
    std::vector<std::pair<quint32, QString>> folders;   // (index, path)
};

// The path of an entry named by its raw name in a folder of a walk, made in
// one allocation (what WalkItem::path gives).
QString walkEntryPath(const QString& folderPath, const char* name, int nameSize);

// A parallel walk of one root running on a thread of its own, read by a
// caller that works in steps (a scan in timed batches): the same entries in
// the same order as walkFiles, handed over in chunks of up to a thousand
// entries (sooner when the walk is slow), at most a few chunks held ahead.
// The walk ends with the object (stopped when not done).
class WalkStream {
public:
    WalkStream(const QString& root, const WalkOptions& opt);
    ~WalkStream();
    WalkStream(const WalkStream&) = delete;
    WalkStream& operator=(const WalkStream&) = delete;
    // The next chunk (replacing chunk's contents); false when the walk has
    // ended. Waits for the walk.
    bool nextChunk(WalkChunk* chunk);

private:
    struct State;
    State* d;
};

// walkFiles on a parallel walker: the same entries in the same order.
bool walkFilesParallel(const QString& root, const std::function<bool(const FileEntry&)>& visit,
                       const WalkOptions& opt = WalkOptions());

// Bytes of the regular files below path (the file's size for a file).
qint64 treeSize(const QString& path, const std::atomic_bool* stop = nullptr);
// Removes a file or a folder with everything in it, never through a link: the
// folder is opened once and everything below it is removed relative to its
// opened folder. For the suite's own trees (a machine root, a temporary
// folder); user files go through deleteTreeUnder. Returns false when anything
// was left behind.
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

// The recycle bins: "$Recycle.Bin" in the root of each ready drive.
QString recycleBinFolder(QChar driveLetter);
// Bytes in every ready drive's bin, or in one drive's (0 when it is not ready).
qint64 recycleBinBytes();
qint64 recycleBinBytes(QChar driveLetter);
// Empties the recycle bins of all drives. Returns an HRESULT-style code:
// 0 on success, 0x80070020 when something in a bin is in use, 0x80004005 on
// other failures.
quint32 emptyRecycleBins();

// ---------------------------------------------------------------- confined operations
//
// Deletion and moves of user files that another process cannot redirect. Every
// feature that deletes, moves or replaces a user's file goes through these.
//
// A path is reached from its drive's folder one folder at a time: the drive's
// folder is opened, then each folder below it with O_NOFOLLOW | O_DIRECTORY,
// and the action is taken relative to the last folder opened (unlinkat,
// renameat2, mkdirat, openat). A folder on the way that is, or at any moment
// becomes, a symbolic link, that is not a folder, or that lies on another file
// system (a mount point, as a junction on the target system) makes the path
// fail: nothing beyond it is touched. A link as the last component is acted on
// itself, never its target.
//
// The root limits where a call may act. By default it is the folder of the
// drive that holds the path (the drive table's host folder, trusted as
// configured). A caller whose paths come from a cache, a database or another
// program passes a narrower root (the WeChat data folder, the item folder a
// junk file was found in, a mover's target folder); the path must be the root
// or lie below it, compared ignoring letter case as on the target system, and
// is still reached from the drive's folder. A path on no drive, a relative
// path, a root on another drive or a path outside its root fails. The path
// may equal the root (a single file as its own root). Paths are cleaned first
// (QDir::cleanPath); a drive's folder itself is never deleted or moved.

// What a confined call did. Every field only grows, so one record can gather a
// run of calls.
struct ConfinedInfo {
    bool missing = false;   // nothing was at the path (it, or a folder on the way, does not exist)
    bool stopped = false;   // the caller's stop flag ended the call
    int files = 0;          // files and links removed, or files copied
    qint64 bytes = 0;       // bytes of the regular files removed, or copied
    QStringList inUse;      // paths left in place because they are in use
    QStringList failed;     // paths left in place for any other reason
    QString error;          // the first failure, for logs (not for users)
};

// Deletes one file (a link is removed itself). Statuses as deleteFile:
// Deleted; InUse for a folder, a file marked in use or a refusal of the system
// (permission, busy); Failed for everything else, a missing file included
// (info->missing tells it apart) and a path that cannot be reached confined.
// A read-only file is deleted as it stands (the target system's deletion with
// the attribute reset); a file that stays keeps its mode, and nobody gains
// access to it. The path goes to info->inUse or info->failed when it stays.
DeleteStatus deleteFileUnder(const QString& path, const QString& root = QString(), ConfinedInfo* info = nullptr);

struct TreeOptions {
    bool keepTop = false;                  // empty the folder but keep it
    const std::atomic_bool* stop = nullptr;
    // Called after each file or link is removed, with its path and bytes.
    std::function<void(const QString& path, qint64 bytes)> removed;
};

// Deletes a folder with everything in it (or a single file or link). Each
// entry is removed relative to its opened folder; links inside are removed
// themselves; folders of another file system are left (failed). Goes on past
// failures. Deleted when nothing is left, also when nothing was there
// (info->missing); else InUse when any file stayed in use, else Failed.
DeleteStatus deleteTreeUnder(const QString& path, const QString& root = QString(), ConfinedInfo* info = nullptr,
                             const TreeOptions& opt = TreeOptions());

// Creates a folder and its missing parents, each made relative to the folder
// above it (mkdirat) and opened without following links. True when the folder
// exists as a real folder afterwards.
bool makeDirsUnder(const QString& path, const QString& root = QString(), QString* error = nullptr);
// Removes a folder only when it is empty, relative to the folder above it; a
// folder with anything in it stays as it is. True when no folder is at the
// path afterwards (also when there was none).
bool removeEmptyDirUnder(const QString& path, const QString& root = QString(), QString* error = nullptr);
// removeEmptyDirUnder for each of the folders, deepest first, so a folder
// that held only folders of the list goes after them.
void removeEmptyDirsUnder(QStringList folders, const QString& root = QString());

enum class MoveStatus { Moved = 0, InUse = 1, Failed = 2 };

struct MoveOptions {
    QString srcRoot;   // default: the source's drive folder
    QString dstRoot;   // default: the target's drive folder
    const std::atomic_bool* stop = nullptr;   // a copy stops and undoes itself
    // Bytes copied so far, after each piece (copies between file systems only).
    std::function<void(qint64 bytesDone)> progress;
};

// Copies one regular file confined at both ends; dst's folder must exist. The
// copy is written under a temporary name beside dst and put in place only when
// complete, never replacing anything at dst. Keeps the modification time.
// A link as the source is refused.
bool copyFileUnder(const QString& src, const QString& dst, const MoveOptions& opt = MoveOptions(),
                   QString* error = nullptr);

// Replaces the content of an existing regular file (a shortcut being
// retargeted): the new content is written beside it under a temporary name
// and renamed over it only when complete, keeping its mode; a link at the
// path is refused, never followed. Fails for a file marked in use.
bool replaceFileUnder(const QString& path, const QByteArray& content, const QString& root = QString(),
                      QString* error = nullptr);

// How writeFileUnder treats what is already at its path.
enum class WriteMode {
    // Only where nothing is: a file, a link or a folder at the path stays as
    // it is and the write fails (WriteResult::Exists).
    CreateOnly,
    // A file or a link at the path is replaced itself, never what a link
    // names; a folder stays and the write fails.
    Replace,
};
enum class WriteResult { Written = 0, Exists = 1, Failed = 2 };

// Writes a whole file: the content goes beside the path under a temporary
// name (a temporary copy, isTemporaryCopyName), is flushed to the disk and is
// only then renamed into place, so the file is always either what was there
// or the whole new content. The folders on the way are reached confined
// (never through a link) and must exist. The new file is readable by all and
// writable by its owner, and runnable by all with executable. A path marked
// in use (faults) fails; a device fault (faults::failWritesAfterBytes) cuts
// the write off before anything is renamed. After Failed, errno tells why
// (ENOSPC for a full device, EACCES for no access, ...).
WriteResult writeFileUnder(const QString& path, const QByteArray& content, WriteMode mode,
                           const QString& root = QString(), QString* error = nullptr, bool executable = false);

// Appends to a file, made when missing: the file is opened at its own name
// relative to its confined folder and never through a link (a link at the
// path, or on the way, fails the append and writes nothing).
bool appendFileUnder(const QString& path, const QByteArray& content, const QString& root = QString(),
                     QString* error = nullptr);

// writeFileUnder for content that comes in pieces, too much to hold at once
// (a download): the same temporary copy beside the path, written piece by
// piece, flushed to the disk and renamed into place by commit() under
// writeFileUnder's rules for mode. The folder is reached confined once, by
// open(), and every later step acts relative to that opened folder. A write
// that fails, cancel(), or the object's end before commit() removes the
// temporary copy; what was at the path stays as it was. The device fault
// (faults::failWritesAfterBytes) counts every piece.
class FileWriterUnder {
public:
    FileWriterUnder(const QString& path, WriteMode mode, const QString& root = QString(), bool executable = false);
    ~FileWriterUnder();
    FileWriterUnder(const FileWriterUnder&) = delete;
    FileWriterUnder& operator=(const FileWriterUnder&) = delete;

    // Makes the temporary copy. False (with the reason) when the path cannot
    // be reached confined, is marked in use, holds a folder, or holds
    // anything at all with CreateOnly (then exists is set).
    bool open(QString* error = nullptr, bool* exists = nullptr);
    bool isOpen() const;
    // Adds a piece; a failure drops the temporary copy.
    bool write(const QByteArray& piece, QString* error = nullptr);
    // Puts the whole file in place; Exists when CreateOnly found something
    // there by then. Failed when it was never opened or a piece failed.
    WriteResult commit(QString* error = nullptr);
    void cancel();

private:
    struct State;
    std::unique_ptr<State> d;
};

// Renames a file or folder within one file system, both ends confined; dst's
// folder must exist and nothing at dst is ever replaced. A link as the source
// is refused. InUse when the source, or a file below it, is marked in use.
// Fails (info->error says so) between file systems: use moveUnder.
MoveStatus renameUnder(const QString& src, const QString& dst, const MoveOptions& opt = MoveOptions(),
                       ConfinedInfo* info = nullptr);

// Moves a file or folder to dst (whose folder must exist; nothing at dst is
// replaced). Within one file system it is a rename. Between file systems the
// whole tree is copied (links inside are made again as links), then the
// source's files are deleted confined; afterwards the source is either intact
// or gone (temporary copies an earlier interrupted copy left in the source
// are not copied, only removed with it):
// - a failed or stopped copy removes what it wrote;
// - when a source file cannot be deleted (in use, or changed since it was
//   copied), the source files already deleted are copied back from the target
//   and the target is removed; should a copy back fail, the target keeps every
//   file that is no longer in the source (info->error says so), so nothing is
//   lost;
// - files that appear in the source during the move stay there, with their
//   folders (listed in info->failed), and the move still counts as done.
// InUse when a file in use stopped the move, Failed for any other failure.
// info->files and info->bytes count what was copied (0 for a rename).
MoveStatus moveUnder(const QString& src, const QString& dst, const MoveOptions& opt = MoveOptions(),
                     ConfinedInfo* info = nullptr);

// Makes at dst a symbolic link with the same target text as the link at src,
// both ends reached confined (the links themselves are never followed); dst's
// folder must exist and nothing at dst is replaced. With moveUnder's refusal
// of a link as its source, this and deleteFileUnder move a link.
bool copyLinkUnder(const QString& src, const QString& dst, const MoveOptions& opt = MoveOptions(),
                   QString* error = nullptr);

// The target system's deletion at the next start, for a file in use: the path
// is added to the machine's pending file operations (the registry value
// PendingFileRenameOperations under Session Manager). The file must exist and
// be reachable confined (under root). False when it could not be recorded.
bool scheduleDeleteAtReboot(const QString& path, const QString& root = QString(), QString* error = nullptr);
// Host paths of the deletions waiting for the next start, in order.
QStringList pendingRebootDeletes();
// The emulated start of the system: deletes every pending path confined to its
// drive's folder and empties the list. Returns the paths that stayed.
QStringList runPendingRebootDeletes();

// Fault injection for tests (process-wide, reset by resetFaults).
namespace faults {
// deleteFile and the confined deletions give InUse for the path; renames and
// moves of it, or of a folder above it, give InUse too.
void markInUse(const QString& path);
void markUnreadable(const QString& path);    // openFileForReading fails for it
bool anyMarkedUnreadable();                  // cheap: no path needs making when false
void failCopyAfterFiles(int okFiles);        // the copy after okFiles copies fails (plain and confined)
void failRenameAfter(int okRenames);         // the rename after okRenames renames fails (plain and confined)
// Copies into a destination below folder fail once bytes have been written
// there in all (a device that fills up or breaks).
void failWritesAfterBytes(const QString& folder, qint64 bytes);
// The confined removals of files after the first okFiles give status, `times`
// times (-1: all of them); a removal that fails leaves the file in place.
void failDeletesAfter(int okFiles, DeleteStatus status = DeleteStatus::Failed, int times = 1);
// Called with the path just before a confined call removes or renames an
// entry, after the folders on the way have been opened: the moment a hostile
// program would swap a folder for a link. Runs on the calling thread.
void beforeConfinedAction(std::function<void(const QString& path)> hook);
// Called with the target's path when a copy's content is written, just before
// its temporary file is put in place (the moment an interrupted copy leaves a
// complete temporary copy behind). Runs on the calling thread.
void beforeCopyInPlace(std::function<void(const QString& path)> hook);
// Called with the drive's folder on the walking thread just before a drive is
// walked to measure the bytes it uses (drivefigures.h).
void beforeDriveWalk(std::function<void(const QString& driveRoot)> hook);
// Called with the file's path on the reading thread just before the icon of
// a program or icon file is read (iconreader.h).
void beforeIconRead(std::function<void(const QString& path)> hook);
void runBeforeIconRead(const QString& path);   // the readers call it
void reset();
bool isMarkedInUse(const QString& path);
bool isMarkedUnreadable(const QString& path);
// True when path or anything below it is marked in use.
bool isMarkedInUseBelow(const QString& path);
} // namespace faults

} // namespace kplat
