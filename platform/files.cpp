/*
 * File operations on the host folders that hold the emulated machine's drives. The confined
 * (…Under) functions reach a path one folder at a time by descriptor from its drive's folder,
 * never through a link or onto another file system, and then act relative to the opened parent, so
 * a name swapped meanwhile cannot send them elsewhere. Writes and copies go to a ".kestrune-part"
 * name beside the target and are renamed in only when complete, never over what exists unless the
 * call replaces by design. Each change runs inside a DriveChange and reports its bytes to
 * noteDriveBytes. A process-wide FaultState injects in-use marks, budgets for failures and hooks
 * that run before actions.
 */
#include "files.h"

#include "drivefigures.h"

#include "machine.h"
#include "paths.h"
#include "registry.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace kplat {

namespace {

struct FaultState {
    QMutex mutex;
    QSet<QString> inUse;
    QSet<QString> unreadable;
    std::atomic_bool anyUnreadable{false};   // lets reads skip the lock
    // Budgets follow takeBudget: -1 means no fault, and n lets n more operations succeed before
    // each later one fails. copyInto spends one unit per file.
    int copyBudget = -1;
    // Spent by renamePath and renameEnds, one unit per rename attempted.
    int renameBudget = -1;
    // Only writes whose cleaned path is this folder or lies below it count against writeBudget.
    QString writeFolder;
    // Bytes still allowed; see takeWriteBudget for what happens when a write asks for more.
    qint64 writeBudget = -1;
    int deleteBudget = -1;   // confined removals that still succeed; -1: no fault
    int deleteFailures = 0;  // failures still to give once the budget is spent; -1: all
    // failDeletesAfter never stores Deleted here, so a due fault always reports a failure.
    DeleteStatus deleteStatus = DeleteStatus::Failed;
    // Hooks are copied out under the mutex and called outside it (runHook), so a hook may itself
    // set faults or touch files without deadlocking.
    std::function<void(const QString&)> beforeAction;
    std::function<void(const QString&)> beforeInPlace;
    std::function<void(const QString&)> beforeDriveWalk;
    std::function<void(const QString&)> beforeIconRead;
};

FaultState& faultState()
{
    // A function-local static, built on first use; the language makes its construction
    // thread-safe.
    static FaultState s;
    return s;
}

// The system reads a name only up to its first NUL, so text holding one
// would act on a shorter path than the one the caller checked: it names
// nothing here (an empty name, which every call refuses).
QByteArray enc(const QString& p)
{
    if (p.contains(QChar(0)))
        return QByteArray();
    return QFile::encodeName(p);
}

bool lstatPath(const QString& p, struct stat* st)
{
    // lstat: a link reports itself, never its target. A path containing a NUL is encoded as an
    // empty name, which fails.
    return ::lstat(enc(p).constData(), st) == 0;
}

bool takeBudget(int* budget)
{
    // The caller holds the fault mutex. With a budget of 2 the calls give true, true, then false
    // from then on; a negative budget never runs out.
    if (*budget < 0)
        return true;
    if (*budget == 0)
        return false;
    --*budget;
    return true;
}

QString cleanHost(const QString& p)
{
    // Paths in the fault sets and in prefix checks are compared as cleaned text, so "/a/./b" and
    // "/a/b" match.
    return QDir::cleanPath(p);
}

QString errnoText(int err, const QString& path)
{
    return QString::fromLocal8Bit(std::strerror(err)) + QStringLiteral(": ") + path;
}

// renameat() that never replaces what exists at the target. Where the file
// system cannot say so atomically, the check is made just before.
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to)
{
    // Atomic where the file system supports RENAME_NOREPLACE.
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS means the flag or the call is not available; any other error is the
    // rename's own and is returned as it is.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    // Anything at the target, even a dangling link (the stat does not follow it), counts as
    // existing and gives EEXIST.
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    return renameNoReplaceAt(AT_FDCWD, from.constData(), AT_FDCWD, to.constData());
}

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : m_fd(o.m_fd) { o.m_fd = -1; }
    // The descriptor held before is closed first; a move into itself changes nothing.
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            o.m_fd = -1;
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    // Ownership passes to the caller without closing, which copyInto and commit use to see close's
    // own result.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes at most once: after reset the object holds -1.
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The confined removal fault, when one is due for this removal.
std::optional<DeleteStatus> takeDeleteFault()
{
    // The first deleteBudget removals pass; after that deleteFailures more fail, and a negative
    // count makes every later one fail. For failDeletesAfter(1, InUse, 2) the calls give pass,
    // InUse, InUse, then pass again.
    QMutexLocker l(&faultState().mutex);
    FaultState& s = faultState();
    if (s.deleteBudget < 0)
        return std::nullopt;
    if (s.deleteBudget > 0) {
        --s.deleteBudget;
        return std::nullopt;
    }
    if (s.deleteFailures == 0)
        return std::nullopt;
    if (s.deleteFailures > 0)
        --s.deleteFailures;
    return s.deleteStatus;
}

// Incremented by runBeforeAction, so it counts the confined actions announced so far, including
// those that then fail.
std::atomic<quint64> g_confinedChanges{0};

void runHook(std::function<void(const QString&)> FaultState::*hook, const QString& path)
{
    // The hook is copied under the mutex and called unlocked, so a reset during the call does not
    // destroy the function that is running.
    std::function<void(const QString&)> f;
    {
        QMutexLocker l(&faultState().mutex);
        f = faultState().*hook;
    }
    if (f)
        f(path);
}

void runBeforeDriveWalk(const QString& root)
{
    runHook(&FaultState::beforeDriveWalk, root);
}

void runBeforeInPlace(const QString& path)
{
    runHook(&FaultState::beforeInPlace, path);
}

void runBeforeAction(const QString& path)
{
    g_confinedChanges.fetch_add(1);
    runHook(&FaultState::beforeAction, path);
}

} // namespace

// ---------------------------------------------------------------- faults

namespace faults {

void markInUse(const QString& path)
{
    QMutexLocker l(&faultState().mutex);
    // Stored cleaned, so a later lookup with another spelling of the same path still matches.
    faultState().inUse.insert(cleanHost(path));
}

bool isMarkedInUse(const QString& path)
{
    QMutexLocker l(&faultState().mutex);
    return faultState().inUse.contains(cleanHost(path));
}

void markUnreadable(const QString& path)
{
    QMutexLocker l(&faultState().mutex);
    faultState().unreadable.insert(cleanHost(path));
    // The flag is set under the same mutex as the insertion, after it.
    faultState().anyUnreadable = true;
}

bool anyMarkedUnreadable()
{
    return faultState().anyUnreadable.load(std::memory_order_relaxed);
}

bool isMarkedUnreadable(const QString& path)
{
    // The relaxed flag is read first, so while nothing is marked a read takes no lock.
    if (!faultState().anyUnreadable.load(std::memory_order_relaxed))
        return false;
    QMutexLocker l(&faultState().mutex);
    return faultState().unreadable.contains(cleanHost(path));
}

void failCopyAfterFiles(int okFiles)
{
    QMutexLocker l(&faultState().mutex);
    faultState().copyBudget = okFiles;
}

void failRenameAfter(int okRenames)
{
    QMutexLocker l(&faultState().mutex);
    faultState().renameBudget = okRenames;
}

void failWritesAfterBytes(const QString& folder, qint64 bytes)
{
    QMutexLocker l(&faultState().mutex);
    faultState().writeFolder = cleanHost(folder);
    faultState().writeBudget = bytes;
}

void failDeletesAfter(int okFiles, DeleteStatus status, int times)
{
    QMutexLocker l(&faultState().mutex);
    // A negative okFiles counts as 0; Deleted as the status would be no fault, so it becomes
    // Failed; times is counted as in takeDeleteFault.
    faultState().deleteBudget = qMax(0, okFiles);
    faultState().deleteStatus = status == DeleteStatus::Deleted ? DeleteStatus::Failed : status;
    faultState().deleteFailures = times;
}

void beforeConfinedAction(std::function<void(const QString& path)> hook)
{
    QMutexLocker l(&faultState().mutex);
    faultState().beforeAction = std::move(hook);
}

void beforeCopyInPlace(std::function<void(const QString& path)> hook)
{
    QMutexLocker l(&faultState().mutex);
    faultState().beforeInPlace = std::move(hook);
}

void beforeDriveWalk(std::function<void(const QString& driveRoot)> hook)
{
    QMutexLocker l(&faultState().mutex);
    faultState().beforeDriveWalk = std::move(hook);
}

void beforeIconRead(std::function<void(const QString& path)> hook)
{
    QMutexLocker l(&faultState().mutex);
    faultState().beforeIconRead = std::move(hook);
}

void runBeforeIconRead(const QString& path)
{
    runHook(&FaultState::beforeIconRead, path);
}

bool isMarkedInUseBelow(const QString& path)
{
    const QString p = cleanHost(path);
    // The prefix ends in "/", so a mark on "/a/bc" is not taken as lying below "/a/b"; for "/" the
    // prefix is "/" itself.
    const QString prefix = p == QLatin1String("/") ? p : p + QLatin1Char('/');
    QMutexLocker l(&faultState().mutex);
    for (const QString& m : qAsConst(faultState().inUse))
        if (m == p || m.startsWith(prefix))
            return true;
    return false;
}

void reset()
{
    std::function<void(const QString&)> oldHook;   // destroyed outside the lock
    std::function<void(const QString&)> oldInPlace;
    std::function<void(const QString&)> oldDriveWalk;
    std::function<void(const QString&)> oldIconRead;
    // The locals holding the old hooks are declared before the locker, so they are destroyed after
    // the mutex is released.
    QMutexLocker l(&faultState().mutex);
    FaultState& s = faultState();
    s.inUse.clear();
    s.unreadable.clear();
    s.anyUnreadable = false;
    s.copyBudget = -1;
    s.renameBudget = -1;
    s.writeFolder.clear();
    s.writeBudget = -1;
    s.deleteBudget = -1;
    s.deleteFailures = 0;
    s.deleteStatus = DeleteStatus::Failed;
    oldHook.swap(s.beforeAction);
    oldInPlace.swap(s.beforeInPlace);
    oldDriveWalk.swap(s.beforeDriveWalk);
    oldIconRead.swap(s.beforeIconRead);
}

} // namespace faults

// ---------------------------------------------------------------- basics

int openFileForReading(const QString& path)
{
    // A marked file fails here as if it could not be opened.
    if (faults::isMarkedUnreadable(path))
        return -1;
    // Without waiting: a pipe or device planted at a file's name would
    // otherwise hold the reader in open() until a writer comes.
    const int fd = ::open(enc(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    // Only a regular file is handed out; a folder, pipe or device that opened is closed again.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Blocking mode is restored, so later reads wait for data as they would on any file.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::optional<QByteArray> readSmallFile(const QString& path, qint64 maxBytes)
{
    const int fd = openFileForReading(path);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    // The size is checked on the open descriptor, so the file measured is the file that is read.
    if (::fstat(fd, &st) != 0 || st.st_size > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    QFile f;
    // QFile adopts the descriptor with AutoCloseHandle and closes it when f goes; the explicit
    // close runs only when adopting fails.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // A file that grew since is refused too.
    const QByteArray bytes = f.read(maxBytes + 1);
    // Reading one byte more than allowed reveals growth: with maxBytes 10, reading 11 bytes gives
    // nullopt.
    if (bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

DeleteStatus deleteFile(const QString& path)
{
    struct stat st;
    // lstat, so a link is deleted as itself and its target is left alone.
    if (!lstatPath(path, &st))
        return DeleteStatus::Failed;
    if (S_ISDIR(st.st_mode))
        return DeleteStatus::InUse;   // the target system answers access denied
    if (faults::isMarkedInUse(path))
        return DeleteStatus::InUse;
    // The unlink runs inside a DriveChange; a removed regular file gives its size back to its
    // drive's figures.
    const DriveChange change;
    if (::unlink(enc(path).constData()) == 0) {
        if (S_ISREG(st.st_mode))
            noteDriveBytes(cleanHost(path), -qint64(st.st_size));
        return DeleteStatus::Deleted;
    }
    // Errors that mean the file is held or protected map to InUse; everything else, ENOENT
    // included, is Failed.
    switch (errno) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
        return DeleteStatus::InUse;
    default:
        return DeleteStatus::Failed;
    }
}

bool clearReadOnly(const QString& path)
{
    struct stat st;
    // Links are refused, since chmod would follow them to their target.
    if (!lstatPath(path, &st) || S_ISLNK(st.st_mode))
        return false;
    if (st.st_mode & S_IWUSR)
        return true;
    return ::chmod(enc(path).constData(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

bool isReadOnly(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && !S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR);
}

bool setReadOnly(const QString& path, bool readOnly)
{
    struct stat st;
    if (!lstatPath(path, &st) || S_ISLNK(st.st_mode))
        return false;
    mode_t m = st.st_mode & 07777;
    // Read-only clears all three write bits; writable adds only the owner's. 0664 becomes 0444,
    // and 0444 becomes 0644.
    m = readOnly ? (m & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)) : (m | S_IWUSR);
    return ::chmod(enc(path).constData(), m) == 0;
}

bool isSymLink(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISLNK(st.st_mode);
}

bool isRegularFile(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISREG(st.st_mode);
}

bool isDirectory(const QString& path)
{
    struct stat st;
    return lstatPath(path, &st) && S_ISDIR(st.st_mode);
}

bool hasLinkBelow(const QString& base, const QString& path)
{
    // Only the components after base are checked, never base or its ancestors, so a link above
    // base does not count. For base /d and path /d/a/b the walk stats /d/a, then /d/a/b.
    const QString b = cleanHost(base);
    const QString p = cleanHost(path);
    QString cur;
    QString rest;
    if (!b.isEmpty() && (p == b || p.startsWith(b == QLatin1String("/") ? b : b + QLatin1Char('/')))) {
        cur = b;
        rest = p.mid(b.size());
    } else {
        cur = QString();
        rest = p;
    }
    const QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path outside base is checked from its first component, starting at "/" when it is
    // absolute.
    if (cur.isEmpty() && p.startsWith(QLatin1Char('/')))
        cur = QStringLiteral("/");
    for (const QString& part : parts) {
        // A cur of "/" gets no second separator: "/" and "a" give "/a".
        cur = cur.isEmpty() ? part
            : (cur.endsWith(QLatin1Char('/')) ? cur + part : cur + QLatin1Char('/') + part);
        struct stat st;
        if (!lstatPath(cur, &st))
            return false;   // nothing further exists, so no link either
        if (S_ISLNK(st.st_mode))
            return true;
    }
    return false;
}

// ---------------------------------------------------------------- walking

namespace {

// The suffix a copy in progress carries (copyInto, replaceFileUnder, FileWriterUnder), optionally
// followed by a number.
const char kTemporaryCopyMark[] = ".kestrune-part";

// The name (raw bytes) of a temporary copy: the mark, then digits only.
bool isTemporaryCopyRaw(const char* name)
{
    // Each occurrence of the mark is tried, since it may also appear earlier in a name.
    // "a.exe.kestrune-part12" matches; "a.kestrune-partx" does not, and neither does a name that
    // starts with the mark.
    const char* at = std::strstr(name, kTemporaryCopyMark);
    while (at) {
        // sizeof counts the terminating NUL, hence the minus one.
        const char* rest = at + sizeof(kTemporaryCopyMark) - 1;
        const char* c = rest;
        while (*c >= '0' && *c <= '9')
            ++c;
        if (*c == 0 && at != name)
            return true;
        at = std::strstr(at + 1, kTemporaryCopyMark);
    }
    return false;
}

// Holds references to the caller's callback and options, so it lives only for one walkFiles call.
// rootDev is the root's device: folders on any other device are not entered.
struct Walker {
    const std::function<bool(const FileEntry&)>& visit;
    const WalkOptions& opt;
    dev_t rootDev = 0;
    bool stopped = false;

    // Relaxed reads suffice: the flag is only polled between entries.
    bool stopRequested() const { return opt.stop && opt.stop->load(std::memory_order_relaxed); }

    // dirFd is owned by the caller; path is the folder's path.
    void walkDir(int dirFd, const QString& path)
    {
        // A duplicate, because closedir closes the descriptor given to fdopendir while dirFd stays
        // the caller's.
        const int fd = ::dup(dirFd);
        if (fd < 0)
            return;
        DIR* d = ::fdopendir(fd);
        if (!d) {
            ::close(fd);
            return;
        }
        const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
        while (!stopped) {
            if (stopRequested()) {
                stopped = true;
                break;
            }
            errno = 0;
            struct dirent* e = ::readdir(d);
            if (!e)
                break;
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            // Hidden means a name starting with a dot; with includeHidden off, such files and
            // whole such folders are skipped.
            const bool hidden = n[0] == '.';
            if (hidden && !opt.includeHidden)
                continue;
            if (opt.skipUnspellable && !isSpellableRawName(n))
                continue;
            // d_type skips most links without a stat; the lstat check below also catches file
            // systems that report DT_UNKNOWN.
            if (e->d_type == DT_LNK)
                continue;
            struct stat st;
            // Relative to the open folder and without following, so an entry swapped for a link
            // since the listing is not followed.
            if (::fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(st.st_mode))
                continue;
            // minFileSize applies to files only, never to folders.
            if (S_ISREG(st.st_mode) && st.st_size < opt.minFileSize)
                continue;
            if (S_ISREG(st.st_mode) && !opt.includeTemporaryCopies && isTemporaryCopyRaw(n))
                continue;
            const QString child = prefix + QFile::decodeName(n);
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != rootDev)
                    continue;   // a mount point: another file system
                // enterDir vetoes a folder: it is then neither reported nor walked.
                if (opt.enterDir && !opt.enterDir(child))
                    continue;
                if (opt.includeDirs) {
                    FileEntry fe;
                    fe.path = child;
                    fe.isDir = true;
                    fe.hidden = hidden;
                    // Milliseconds from seconds and nanoseconds: 5 s and 250,000,000 ns give 5250.
                    fe.mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
                    fe.device = quint64(st.st_dev);
                    fe.inode = quint64(st.st_ino);
                    if (!visit(fe)) {
                        stopped = true;
                        break;
                    }
                }
                // Opened by name inside the open parent with O_NOFOLLOW, so a folder replaced by a
                // link after the stat is not entered.
                const int sub = ::openat(dirfd(d), n, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub >= 0) {
                    walkDir(sub, child);
                    ::close(sub);
                }
            } else if (S_ISREG(st.st_mode)) {
                FileEntry fe;
                fe.path = child;
                fe.size = st.st_size;
                fe.mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
                fe.hidden = hidden;
                fe.device = quint64(st.st_dev);
                fe.inode = quint64(st.st_ino);
                if (!visit(fe)) {
                    stopped = true;
                    break;
                }
            }
        }
        ::closedir(d);
    }
};

} // namespace

bool walkFiles(const QString& root, const std::function<bool(const FileEntry&)>& visit, const WalkOptions& opt)
{
    // A root that is missing, a link, or neither file nor folder visits nothing and gives true.
    const QString r = cleanHost(root);
    struct stat st;
    if (!lstatPath(r, &st) || S_ISLNK(st.st_mode))
        return true;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size < opt.minFileSize)
            return true;
        FileEntry fe;
        fe.path = r;
        fe.size = st.st_size;
        fe.mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        // A root file's hidden flag goes by its own name.
        fe.hidden = QFileInfo(r).fileName().startsWith(QLatin1Char('.'));
        fe.device = quint64(st.st_dev);
        fe.inode = quint64(st.st_ino);
        return visit(fe);
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    const int fd = ::open(enc(r).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return true;
    Walker w{visit, opt, st.st_dev, false};
    w.walkDir(fd, r);
    ::close(fd);
    // False when visit asked to stop or a stop was requested, since both set stopped.
    return !w.stopped;
}

bool isSpellableRawName(const char* name)
{
    // A name in pure ASCII always round-trips; any other must survive decoding and encoding byte
    // for byte, or a path built from its text would name another file.
    for (const char* c = name; *c; ++c) {
        if (static_cast<unsigned char>(*c) >= 0x80) {
            const QByteArray raw(name);
            return QFile::encodeName(QFile::decodeName(raw)) == raw;
        }
    }
    return true;
}

bool isTemporaryCopyRawName(const char* name)
{
    return isTemporaryCopyRaw(name);
}

bool isTemporaryCopyName(const QString& fileName)
{
    const QByteArray raw = QFile::encodeName(fileName);
    // Text holding "/" is not a bare file name and never counts.
    return !raw.isEmpty() && !raw.contains('/') && isTemporaryCopyRaw(raw.constData());
}

QString temporaryCopyTarget(const QString& fileName)
{
    if (!isTemporaryCopyName(fileName))
        return QString();
    // Cut at the last mark: "a.txt.kestrune-part3" gives "a.txt"; a name that is no temporary copy
    // gives a null string.
    return fileName.left(fileName.lastIndexOf(QLatin1String(kTemporaryCopyMark)));
}

int removeTemporaryCopiesOf(const QString& path, const QString& root)
{
    // Lists the file's folder with hidden and system entries too, and removes, confined to root,
    // each temporary copy whose target is exactly this file's name; returns how many went.
    const QFileInfo file(path);
    int removed = 0;
    for (const QString& name : QDir(file.absolutePath()).entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (temporaryCopyTarget(name) == file.fileName()
            && deleteFileUnder(file.absolutePath() + QLatin1Char('/') + name, root) == DeleteStatus::Deleted)
            ++removed;
    }
    return removed;
}

int removeTemporaryCopiesUnder(const QString& path, const QString& root)
{
    QStringList found;
    WalkOptions opt;
    // Without this the walk hides exactly the files looked for. Paths are collected first and
    // removed afterwards, so the walk never meets its own removals.
    opt.includeTemporaryCopies = true;
    walkFiles(path, [&](const FileEntry& e) {
        if (isTemporaryCopyName(e.path.mid(e.path.lastIndexOf(QLatin1Char('/')) + 1)))
            found.append(e.path);
        return true;
    }, opt);
    int removed = 0;
    for (const QString& f : qAsConst(found))
        if (deleteFileUnder(f, root) == DeleteStatus::Deleted)
            ++removed;
    return removed;
}

namespace detail {
void runDriveWalkHook(const QString& hostRoot)
{
    runBeforeDriveWalk(hostRoot);
}
} // namespace detail

quint64 confinedChangeCount()
{
    return g_confinedChanges.load();
}

qint64 treeSize(const QString& path, const std::atomic_bool* stop)
{
    qint64 total = 0;
    WalkOptions o;
    o.stop = stop;
    // Only files add; links are skipped and other file systems are not entered, so nothing outside
    // the tree is counted. A stop leaves a partial sum.
    walkFiles(path, [&](const FileEntry& e) {
        total += e.size;
        return true;
    }, o);
    return total;
}

// ---------------------------------------------------------------- confined: reaching a path

namespace {

// A path reached from its drive's folder: the opened folder that holds its
// last component, and that component's name.
struct Reached {
    enum State { Ok, Missing, Refused };
    // Refused until set, so each early return before the descent counts as refused.
    State state = Refused;
    Fd parent;          // O_PATH descriptor of the folder holding the leaf
    QByteArray leaf;    // empty when the path is the drive's folder itself
    QString text;       // the cleaned path
    // The device of the drive's folder, which every folder on the way must share.
    dev_t dev = 0;      // the drive's file system
    QString error;
};

bool isDotName(const QString& c)
{
    return c == QLatin1String(".") || c == QLatin1String("..");
}

// Opens the folder name below dirFd without following a link; it must be a
// folder on the file system dev. With create, a missing folder is made first.
// Gives -1 with errno set (ELOOP for a link or another file system).
int openFolderAt(int dirFd, const QByteArray& name, dev_t dev, bool create)
{
    // O_PATH needs no read permission and gives a descriptor fit only for naming, which is all the
    // descent needs.
    int fd = ::openat(dirFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        // EEXIST is accepted: the folder may be made elsewhere between the failed open and
        // mkdirat, and the second open then checks what is there.
        if (::mkdirat(dirFd, name.constData(), 0777) != 0 && errno != EEXIST)
            return -1;
        fd = ::openat(dirFd, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat st;
    // Anything but a folder on the drive's device, a mount point included, fails like a link, with
    // ELOOP.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

// Reaches the folder that holds path, one folder at a time from the drive's
// folder, never through a link. With create, missing folders on the way are
// made (each relative to the one above).
Reached reach(const QString& path, const QString& root, bool create = false)
{
    Reached r;
    r.text = cleanHost(path);
    // Only absolute host paths are reached; a relative path would depend on the current folder.
    if (r.text.isEmpty() || !r.text.startsWith(QLatin1Char('/'))) {
        r.error = QStringLiteral("not an absolute path: %1").arg(path);
        return r;
    }
    if (r.text.contains(QChar(0))) {
        r.error = QStringLiteral("a NUL in the path: %1").arg(QString(r.text).replace(QChar(0), QLatin1String("\\0")));
        return r;
    }
    const auto machine = Machine::current();
    // The drive is the one whose host folder holds the path; an absent drive refuses it.
    const auto drive = machine->driveOf(r.text);
    if (!drive || drive->type == DriveType::Absent) {
        r.error = QStringLiteral("not on a drive: %1").arg(r.text);
        return r;
    }
    // With a root, the path must be the root or lie below it, on the same drive letter; an empty
    // root allows the whole drive.
    if (!root.isEmpty()) {
        const QString rootText = cleanHost(root);
        const auto rootDrive = machine->driveOf(rootText);
        if (!rootDrive || rootDrive->letter != drive->letter || !isSameOrUnderHost(r.text, rootText)) {
            r.error = QStringLiteral("outside its root %1: %2").arg(rootText, r.text);
            return r;
        }
    }
    // The components after the drive's folder: hostRoot /m/c and path /m/c/a/b.txt give "a" and
    // "b.txt".
    const QStringList parts = r.text.mid(drive->hostRoot.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& c : parts) {
        // A "." or ".." component would step outside the descent, so any one refuses the path.
        if (isDotName(c)) {
            r.error = QStringLiteral("not a clean path: %1").arg(r.text);
            return r;
        }
    }
    // The drive's own folder is opened by its path, links followed; only the descent from it is
    // confined.
    Fd cur(::open(enc(drive->hostRoot).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!cur.ok() || ::fstat(cur.get(), &st) != 0) {
        r.error = errnoText(errno, drive->hostRoot);
        r.state = Reached::Missing;
        return r;
    }
    r.dev = st.st_dev;
    // Every component but the last must be a folder; the last, the leaf, is left for the caller to
    // stat and act on.
    for (int i = 0; i + 1 < parts.size(); ++i) {
        Fd next(openFolderAt(cur.get(), enc(parts.at(i)), r.dev, create));
        if (!next.ok()) {
            const int err = errno;
            // ENOENT becomes Missing, so callers can treat a vanished path as already gone; every
            // other failure is Refused.
            r.state = err == ENOENT ? Reached::Missing : Reached::Refused;
            r.error = err == ELOOP || err == ENOTDIR
                ? QStringLiteral("a link, a file or another file system on the way: %1").arg(r.text)
                : errnoText(err, r.text);
            return r;
        }
        cur = std::move(next);
    }
    r.parent = std::move(cur);
    // With no components the path is the drive's folder itself, and the empty leaf makes callers
    // acting on entries refuse it.
    r.leaf = parts.isEmpty() ? QByteArray() : enc(parts.last());
    r.state = Reached::Ok;
    return r;
}

// Reaches an existing entry below its drive's folder (never the folder
// itself) and stats it without following it.
bool reachEntry(const QString& path, const QString& root, Reached* r, struct stat* st, QString* why)
{
    *r = reach(path, root);
    // An empty leaf means the drive's folder, which is never an entry here.
    if (r->state != Reached::Ok || r->leaf.isEmpty()) {
        *why = r->error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r->text) : r->error;
        return false;
    }
    if (::fstatat(r->parent.get(), r->leaf.constData(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        *why = errnoText(errno, r->text);
        return false;
    }
    return true;
}

void noteLeft(ConfinedInfo* info, DeleteStatus s, const QString& path, const QString& why)
{
    // InUse goes to inUse and anything else to failed; only the first reason is kept in error. A
    // null info records nothing.
    if (!info)
        return;
    (s == DeleteStatus::InUse ? info->inUse : info->failed).append(path);
    if (info->error.isEmpty())
        info->error = why;
}

DeleteStatus statusOfErrno(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EROFS:
    // A folder given for a file removal is answered as access denied, as the other codes here are.
    case EISDIR:
        return DeleteStatus::InUse;   // the target system's access-denied and sharing answers
    default:
        return DeleteStatus::Failed;
    }
}

QByteArrayList entryNames(int dirFd)
{
    QByteArrayList names;
    // "." is reopened for reading because the given descriptor may be O_PATH, which cannot be
    // listed. All names are read before any is acted on, so removals do not disturb the listing.
    const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return names;
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return names;
    }
    // Names are kept as raw bytes, so each later call uses exactly the name listed.
    while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        names.append(QByteArray(n));
    }
    ::closedir(d);
    return names;
}

QString childText(const QString& dir, const QByteArray& name)
{
    return (dir.endsWith(QLatin1Char('/')) ? dir : dir + QLatin1Char('/')) + QFile::decodeName(name);
}

// Gone: the entry vanished between its stat and the unlink.
enum class Removal { Removed, Gone, InUse, Failed };

// Removes a file or link (never a folder) named name in dirFd. st is what
// fstatat saw of it. With faults, the test faults apply.
Removal removeEntry(int dirFd, const QByteArray& name, const QString& text, const struct stat& st,
                    ConfinedInfo* info, bool faults)
{
    // Faults are taken in order: the in-use mark, then the deletion budget, then the hook.
    if (faults) {
        if (faults::isMarkedInUse(text)) {
            noteLeft(info, DeleteStatus::InUse, text, QStringLiteral("in use: %1").arg(text));
            return Removal::InUse;
        }
        if (const auto f = takeDeleteFault()) {
            noteLeft(info, *f, text, QStringLiteral("injected deletion failure: %1").arg(text));
            return *f == DeleteStatus::InUse ? Removal::InUse : Removal::Failed;
        }
        // The hook runs just before the unlink, so it can change the entry in between.
        runBeforeAction(text);
    }
    const DriveChange change;
    // Flags 0 remove only a non-folder, named relative to dirFd, so nothing on the way is
    // followed.
    if (::unlinkat(dirFd, name.constData(), 0) == 0) {
        if (S_ISREG(st.st_mode))
            noteDriveBytes(text, -qint64(st.st_size));
        // Every removed entry counts as a file; only regular files add bytes.
        if (info) {
            ++info->files;
            if (S_ISREG(st.st_mode))
                info->bytes += st.st_size;
        }
        return Removal::Removed;
    }
    const int err = errno;
    if (err == ENOENT)
        return Removal::Gone;
    const DeleteStatus s = statusOfErrno(err);
    noteLeft(info, s, text, errnoText(err, text));
    return s == DeleteStatus::InUse ? Removal::InUse : Removal::Failed;
}

struct TreeRun {
    // Keeps a tree removal on one file system; faults is off for trees the code wrote itself.
    dev_t dev = 0;
    ConfinedInfo* info = nullptr;
    const TreeOptions* opt = nullptr;
    bool faults = true;
    bool stopped = false;

    // Latches: once a stop is seen, stopped stays true even if the flag is cleared again.
    bool stopRequested()
    {
        if (!stopped && opt && opt->stop && opt->stop->load(std::memory_order_relaxed))
            stopped = true;
        return stopped;
    }
    // Entries noted as left so far; compared before and after a folder to tell whether its
    // contents explain a failed rmdir.
    int leftCount() const { return info ? info->inUse.size() + info->failed.size() : 0; }
};

// Declared ahead because it and removeFolderAt call each other.
void clearFolder(int dirFd, const QString& dirText, TreeRun& run);

// Removes the folder name in parentFd (st: what fstatat saw) with everything
// in it; keep empties it only.
void removeFolderAt(int parentFd, const QByteArray& name, const QString& text, const struct stat& st, TreeRun& run,
                    bool keep = false)
{
    // A folder on another device, a mount point, is neither entered nor removed.
    if (st.st_dev != run.dev) {
        noteLeft(run.info, DeleteStatus::Failed, text, QStringLiteral("another file system: %1").arg(text));
        return;
    }
    const int leftBefore = run.leftCount();
    {
        // Opened without following and checked again, since the folder may have been replaced
        // since its stat.
        Fd sub(::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub.ok()) {
            if (errno != ENOENT)
                noteLeft(run.info, DeleteStatus::Failed, text, errnoText(errno, text));
            return;
        }
        struct stat now;
        if (::fstat(sub.get(), &now) != 0 || now.st_dev != run.dev) {
            noteLeft(run.info, DeleteStatus::Failed, text, QStringLiteral("another file system: %1").arg(text));
            return;
        }
        // The inner scope closes sub before the folder itself is removed.
        clearFolder(sub.get(), text, run);
    }
    // A stop leaves the folder as it is, partly emptied; keep empties it and leaves it.
    if (run.stopped || keep)
        return;
    if (run.faults) {
        if (faults::isMarkedInUse(text)) {
            noteLeft(run.info, DeleteStatus::InUse, text, QStringLiteral("in use: %1").arg(text));
            return;
        }
        runBeforeAction(text);
    }
    // ENOENT means it is gone already, which counts as done.
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return;
    const int err = errno;
    if ((err == ENOTEMPTY || err == EEXIST) && run.leftCount() > leftBefore)
        return;   // what stayed inside is already listed
    // A folder still not empty with nothing noted inside has gained entries meanwhile and is
    // Failed; other errors map as for files.
    noteLeft(run.info, err == ENOTEMPTY || err == EEXIST ? DeleteStatus::Failed : statusOfErrno(err), text,
             errnoText(err, text));
}

void clearFolder(int dirFd, const QString& dirText, TreeRun& run)
{
    // Folders are recursed into; files, links, pipes and devices are unlinked, and a link is
    // removed as itself. removed hears of each removed entry, with a regular file's size or 0.
    for (const QByteArray& name : entryNames(dirFd)) {
        if (run.stopRequested())
            return;
        const QString text = childText(dirText, name);
        struct stat st;
        // An entry that vanished since the listing is skipped without a note.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                noteLeft(run.info, DeleteStatus::Failed, text, errnoText(errno, text));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            removeFolderAt(dirFd, name, text, st, run);
        } else if (removeEntry(dirFd, name, text, st, run.info, run.faults) == Removal::Removed) {
            if (run.opt && run.opt->removed)
                run.opt->removed(text, S_ISREG(st.st_mode) ? qint64(st.st_size) : 0);
        }
    }
}

DeleteStatus statusSince(const ConfinedInfo& info, int inUseBefore, int failedBefore)
{
    // InUse wins over Failed; the counts from before the call let an info shared with earlier
    // calls still give this call's own result.
    if (info.inUse.size() > inUseBefore)
        return DeleteStatus::InUse;
    if (info.failed.size() > failedBefore)
        return DeleteStatus::Failed;
    return DeleteStatus::Deleted;
}

} // namespace

bool removeTree(const QString& path, QString* error)
{
    // Not confined: no drive or root check and no faults. A missing path counts as removed.
    const QString p = cleanHost(path);
    ConfinedInfo info;
    struct stat st;
    if (!lstatPath(p, &st))
        return true;
    // A file or link is unlinked directly; a link is removed as itself.
    if (!S_ISDIR(st.st_mode)) {
        const DriveChange change;
        if (::unlink(enc(p).constData()) == 0) {
            if (S_ISREG(st.st_mode))
                noteDriveBytes(p, -qint64(st.st_size));
            return true;
        }
        if (errno == ENOENT)
            return true;
        if (error)
            *error = errnoText(errno, p);
        return false;
    }
    // The parent is opened by its path, links followed there; the folder and all below it are
    // handled by descriptor.
    const QString parent = QFileInfo(p).path();
    Fd dir(::open(enc(parent).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) {
        if (error)
            *error = errnoText(errno, parent);
        return false;
    }
    TreeRun run;
    run.dev = st.st_dev;
    run.info = &info;
    // Injected faults and hooks are off for this removal.
    run.faults = false;
    removeFolderAt(dir.get(), enc(QFileInfo(p).fileName()), p, st, run);
    if (info.inUse.isEmpty() && info.failed.isEmpty())
        return true;
    if (error)
        *error = info.error;
    return false;
}

// ---------------------------------------------------------------- copy, rename

namespace {

struct CopyRun {
    const std::atomic_bool* stop = nullptr;
    const std::function<void(qint64)>* progress = nullptr;
    // Bytes copied so far in the whole run, across files, handed to progress after each read.
    qint64 done = 0;
    bool stopped = false;
};

// Takes n bytes of the device fault's budget for a write below its folder;
// false once the device "fails".
bool takeWriteBudget(const QString& cleanPath, qint64 n)
{
    QMutexLocker l(&faultState().mutex);
    FaultState& s = faultState();
    // Only paths at or below writeFolder count; the "/" keeps a sibling with a longer name from
    // matching.
    if (s.writeBudget < 0 || s.writeFolder.isEmpty()
        || !(cleanPath.startsWith(s.writeFolder + QLatin1Char('/')) || cleanPath == s.writeFolder))
        return true;
    // A write bigger than what remains spends the rest and fails: with 100 left, a 60-byte write
    // passes leaving 40, the next 60 fails leaving 0, and every later write fails.
    if (s.writeBudget < n) {
        s.writeBudget = 0;
        return false;
    }
    s.writeBudget -= n;
    return true;
}

bool writeAll(int fd, const QByteArray& content, const QString& cleanPath, QString* why)
{
    qint64 done = 0;
    while (done < content.size()) {
        // Pieces of at most 1,048,576 bytes, each charged to the budget before it is written, so
        // an injected failure lands at a piece boundary.
        const qint64 piece = qMin<qint64>(content.size() - done, 1 << 20);
        if (!takeWriteBudget(cleanPath, piece)) {
            *why = QStringLiteral("injected device failure: %1").arg(cleanPath);
            // errno reads as for a full device, for callers that look at it.
            errno = ENOSPC;
            return false;
        }
        qint64 off = 0;
        while (off < piece) {
            const ssize_t n = ::write(fd, content.constData() + done + off, size_t(piece - off));
            if (n < 0 && errno == EINTR)
                continue;
            // A write of zero bytes is taken as an I/O error rather than tried again forever.
            if (n <= 0) {
                *why = errnoText(n < 0 ? errno : EIO, cleanPath);
                return false;
            }
            off += n;
        }
        done += piece;
    }
    return true;
}

// Copies the open regular file in (st: its fstat) to name in dirFd: written
// under a temporary name beside it and put in place only when complete; never
// replaces anything. dstText is the target's path (for the device fault).
bool copyInto(int in, const struct stat& st, int dirFd, const QByteArray& name, const QString& dstText,
              CopyRun* run, QString* why)
{
    {
        QMutexLocker l(&faultState().mutex);
        // One unit per file, taken before anything is made.
        if (!takeBudget(&faultState().copyBudget)) {
            *why = QStringLiteral("injected copy failure: %1").arg(dstText);
            return false;
        }
    }
    struct stat existing;
    // Any existing target, even a dangling link, refuses the copy.
    if (::fstatat(dirFd, name.constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        *why = QStringLiteral("target exists: %1").arg(dstText);
        return false;
    }
    QByteArray tmp;
    Fd out;
    // Up to 100 names are tried: name.kestrune-part, then .kestrune-part1 to .kestrune-part99.
    // O_EXCL means an existing one is never reused or written through.
    for (int i = 0; i < 100 && !out.ok(); ++i) {
        tmp = name + ".kestrune-part" + (i ? QByteArray::number(i) : QByteArray());
        // The source's permission bits, reduced by the process's umask at creation.
        out = Fd(::openat(dirFd, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          st.st_mode & 0777));
        if (!out.ok() && errno != EEXIST) {
            *why = errnoText(errno, dstText);
            return false;
        }
    }
    if (!out.ok()) {
        *why = errnoText(EEXIST, dstText);
        return false;
    }
    const QString dstClean = cleanHost(dstText);
    bool ok = true;
    // A 1,048,576-byte buffer per thread, allocated once and reused by every copy on it.
    static thread_local QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        // The stop is checked before each read, so it lands within one buffer.
        if (run && run->stop && run->stop->load(std::memory_order_relaxed)) {
            run->stopped = true;
            ok = false;
            *why = QStringLiteral("stopped: %1").arg(dstText);
            break;
        }
        const ssize_t n = ::read(in, buf.data(), size_t(buf.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            *why = errnoText(errno, dstText);
            break;
        }
        if (n == 0)
            break;
        // The injected device fault is charged per chunk read, against the target's cleaned path.
        if (!takeWriteBudget(dstClean, n)) {
            ok = false;
            *why = QStringLiteral("injected device failure: %1").arg(dstText);
            break;
        }
        ssize_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(out.get(), buf.constData() + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                *why = errnoText(errno, dstText);
                break;
            }
            off += w;
        }
        if (!ok)
            break;
        if (run) {
            run->done += n;
            if (run->progress && *run->progress)
                (*run->progress)(run->done);
        }
    }
    // Flushed to disk before the rename, so the name never shows a file whose content is not yet
    // stored.
    if (ok && ::fsync(out.get()) != 0) {
        ok = false;
        *why = errnoText(errno, dstText);
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
    }
    // close can report a deferred write error, so its result counts too.
    if (::close(out.release()) != 0 && ok) {
        ok = false;
        *why = errnoText(errno, dstText);
    }
    // The in-place hook runs after the copy is complete and before it takes the target's name.
    if (ok)
        runBeforeInPlace(dstText);
    // Walks pass over the temporary copy: the file counts from its rename on.
    const DriveChange change;
    // No-replace: a target that appeared during the copy makes this fail instead of being
    // overwritten.
    if (ok && renameNoReplaceAt(dirFd, tmp.constData(), dirFd, name.constData()) != 0) {
        ok = false;
        *why = errnoText(errno, dstText);
    }
    // A failure removes the temporary copy; success adds the new file's size to its drive.
    if (!ok)
        ::unlinkat(dirFd, tmp.constData(), 0);
    else
        noteDriveBytes(cleanHost(dstText), qint64(st.st_size));
    return ok;
}

} // namespace

bool copyFile(const QString& src, const QString& dst, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    struct stat st;
    // lstat refuses a link at src; the open with O_NOFOLLOW and the fstat check again in case the
    // name was swapped.
    if (!lstatPath(src, &st) || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: %1").arg(src));
    Fd in(::open(enc(src).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(errnoText(errno, src));
    const QString d = cleanHost(dst);
    // Not confined: the target's folder is opened by its path, links followed, but the copy still
    // never replaces anything.
    Fd dir(::open(enc(QFileInfo(d).path()).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok())
        return fail(errnoText(errno, dst));
    QString why;
    if (!copyInto(in.get(), st, dir.get(), enc(QFileInfo(d).fileName()), d, nullptr, &why))
        return fail(why);
    return true;
}

bool renamePath(const QString& src, const QString& dst, QString* error)
{
    {
        QMutexLocker l(&faultState().mutex);
        // The injected rename budget applies here too; the rename itself never replaces an
        // existing target.
        if (!takeBudget(&faultState().renameBudget)) {
            if (error)
                *error = QStringLiteral("injected rename failure: %1").arg(src);
            return false;
        }
    }
    if (renameNoReplace(enc(src), enc(dst)) == 0)
        return true;
    if (error)
        *error = errnoText(errno, src);
    return false;
}

bool sameFileSystem(const QString& a, const QString& b)
{
    // The nearest existing ancestors decide.
    auto devOf = [](QString p, dev_t* dev) {
        // stat follows links. A path that does not exist yet is judged by its nearest existing
        // ancestor: /mnt/x/new/file with only /mnt/x present takes /mnt/x's device.
        p = cleanHost(p);
        for (;;) {
            struct stat st;
            if (::stat(enc(p).constData(), &st) == 0) {
                *dev = st.st_dev;
                return true;
            }
            const QString parent = QFileInfo(p).path();
            // The top was reached with nothing existing: no device, so false.
            if (parent == p || parent.isEmpty())
                return false;
            p = parent;
        }
    };
    dev_t da = 0, db = 0;
    return devOf(a, &da) && devOf(b, &db) && da == db;
}

// ---------------------------------------------------------------- confined: deletion

DeleteStatus deleteFileUnder(const QString& path, const QString& root, ConfinedInfo* info)
{
    Reached r = reach(path, root);
    // A missing path only sets info->missing, noting nothing as left, yet still returns Failed;
    // callers tell the two apart through info.
    if (r.state != Reached::Ok || r.leaf.isEmpty()) {
        if (r.state == Reached::Missing && info)
            info->missing = true;
        else
            noteLeft(info, DeleteStatus::Failed, r.text,
                     r.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r.text) : r.error);
        return DeleteStatus::Failed;
    }
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            if (info)
                info->missing = true;
        } else {
            noteLeft(info, DeleteStatus::Failed, r.text, errnoText(errno, r.text));
        }
        return DeleteStatus::Failed;
    }
    if (S_ISDIR(st.st_mode)) {
        noteLeft(info, DeleteStatus::InUse, r.text, QStringLiteral("a folder: %1").arg(r.text));
        return DeleteStatus::InUse;   // the target system answers access denied
    }
    // Injected faults apply to this removal.
    switch (removeEntry(r.parent.get(), r.leaf, r.text, st, info, true)) {
    case Removal::Removed: return DeleteStatus::Deleted;
    case Removal::Gone:
        if (info)
            info->missing = true;
        return DeleteStatus::Failed;
    case Removal::InUse: return DeleteStatus::InUse;
    case Removal::Failed: break;
    }
    return DeleteStatus::Failed;
}

DeleteStatus deleteTreeUnder(const QString& path, const QString& root, ConfinedInfo* info, const TreeOptions& opt)
{
    // Unlike deleteFileUnder, a missing path counts as Deleted, with missing set.
    ConfinedInfo local;
    ConfinedInfo& out = info ? *info : local;
    // Sizes taken before, so an info shared across calls yields only this call's status.
    const int inUseBefore = out.inUse.size();
    const int failedBefore = out.failed.size();
    Reached r = reach(path, root);
    if (r.state == Reached::Missing) {
        out.missing = true;
        return DeleteStatus::Deleted;
    }
    if (r.state != Reached::Ok || r.leaf.isEmpty()) {
        noteLeft(&out, DeleteStatus::Failed, r.text,
                 r.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r.text) : r.error);
        return DeleteStatus::Failed;
    }
    struct stat st;
    if (::fstatat(r.parent.get(), r.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) {
            out.missing = true;
            return DeleteStatus::Deleted;
        }
        noteLeft(&out, DeleteStatus::Failed, r.text, errnoText(errno, r.text));
        return DeleteStatus::Failed;
    }
    // A non-folder at the path is removed as one entry, a link as itself.
    if (!S_ISDIR(st.st_mode)) {
        switch (removeEntry(r.parent.get(), r.leaf, r.text, st, &out, true)) {
        case Removal::Removed:
            if (opt.removed)
                opt.removed(r.text, S_ISREG(st.st_mode) ? qint64(st.st_size) : 0);
            return DeleteStatus::Deleted;
        case Removal::Gone:
            out.missing = true;
            return DeleteStatus::Deleted;
        case Removal::InUse: return DeleteStatus::InUse;
        case Removal::Failed: return DeleteStatus::Failed;
        }
    }
    TreeRun run;
    run.dev = r.dev;
    run.info = &out;
    run.opt = &opt;
    // keepTop empties the folder but leaves it in place.
    removeFolderAt(r.parent.get(), r.leaf, r.text, st, run, opt.keepTop);
    // A stop gives Failed even when nothing was left, and sets stopped.
    if (run.stopped) {
        out.stopped = true;
        if (out.error.isEmpty())
            out.error = QStringLiteral("stopped: %1").arg(r.text);
        return DeleteStatus::Failed;
    }
    return statusSince(out, inUseBefore, failedBefore);
}

bool makeDirsUnder(const QString& path, const QString& root, QString* error)
{
    // reach with create makes each missing folder on the way, checked as folders on the drive's
    // device; the leaf is made below.
    const QString p = cleanHost(path);
    Reached r = reach(p, root, true);
    if (r.state != Reached::Ok) {
        if (error)
            *error = r.error;
        return false;
    }
    // An empty leaf is the drive's folder, which exists already.
    if (r.leaf.isEmpty())
        return true;   // the drive's folder
    // An existing file or link at the leaf fails instead of being taken as the folder.
    Fd leaf(openFolderAt(r.parent.get(), r.leaf, r.dev, true));
    if (!leaf.ok()) {
        if (error)
            *error = errno == ELOOP || errno == ENOTDIR
                ? QStringLiteral("a link, a file or another file system in the way: %1").arg(r.text)
                : errnoText(errno, r.text);
        return false;
    }
    return true;
}

bool removeEmptyDirUnder(const QString& path, const QString& root, QString* error)
{
    // A path already missing counts as removed.
    Reached r = reach(path, root);
    if (r.state == Reached::Missing)
        return true;
    if (r.state != Reached::Ok || r.leaf.isEmpty()) {
        if (error)
            *error = r.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r.text) : r.error;
        return false;
    }
    struct stat st;
    // Vanished after reach: also true.
    if (::fstatat(r.parent.get(), r.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        if (error)
            *error = QStringLiteral("not a folder: %1").arg(r.text);
        return false;
    }
    // Only the hook runs here; no injected faults apply.
    runBeforeAction(r.text);
    // rmdir removes nothing but an empty folder, whatever arrives meanwhile.
    if (::unlinkat(r.parent.get(), r.leaf.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        return true;
    if (error)
        *error = errnoText(errno, r.text);
    return false;
}

void removeEmptyDirsUnder(QStringList folders, const QString& root)
{
    // Deepest first by the number of "/": /a/b/c before /a/b, so a parent may be empty by its
    // turn. stable_sort keeps the given order among equals, and failures are passed over.
    std::stable_sort(folders.begin(), folders.end(), [](const QString& a, const QString& b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    for (const QString& folder : qAsConst(folders))
        removeEmptyDirUnder(folder, root);
}

// ---------------------------------------------------------------- confined: copies and moves

namespace {

// What a move copied of one entry, to delete exactly that from the source and
// to put it back when the source cannot be emptied.
struct CopiedNode {
    QByteArray name;
    mode_t type = 0;   // S_IFREG, S_IFDIR or S_IFLNK
    // ino, size and mtime identify the source entry later, so sameAsCopied can refuse one that
    // changed since it was copied.
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {0, 0};
    bool removed = false;   // deleted from the source
    bool temporary = false; // a temporary copy left in the source: not copied, only removed
    // Filled for folders only, in listing order.
    std::vector<CopiedNode> children;
};

bool sameAsCopied(const struct stat& st, const CopiedNode& n)
{
    // Folders compare by type and inode only, since their contents and times change as entries are
    // removed; files and links also by size and nanosecond mtime.
    return (st.st_mode & S_IFMT) == n.type && st.st_ino == n.ino
        && (n.type == S_IFDIR || (st.st_size == n.size && st.st_mtim.tv_sec == n.mtime.tv_sec
                                  && st.st_mtim.tv_nsec == n.mtime.tv_nsec));
}

CopiedNode nodeOf(const QByteArray& name, const struct stat& st)
{
    CopiedNode n;
    n.name = name;
    n.type = st.st_mode & S_IFMT;
    n.ino = st.st_ino;
    n.size = st.st_size;
    n.mtime = st.st_mtim;
    return n;
}

struct MoveRun {
    dev_t srcDev = 0;
    CopyRun copy;
    ConfinedInfo* info = nullptr;
    // The reason of the first failure; the caller notes it under the source path.
    QString error;
};

bool copyLinkAt(int srcDir, const QByteArray& name, int dstDir, const QByteArray& dstName, QString* why,
                const QString& text)
{
    // Copies the link's target text, never what it points to.
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlinkat(srcDir, name.constData(), target.data(), size_t(target.size()));
    // A result that fills the 4096-byte buffer may be cut, so it is refused with ENAMETOOLONG.
    if (n < 0 || n >= target.size()) {
        *why = errnoText(n < 0 ? errno : ENAMETOOLONG, text);
        return false;
    }
    target.truncate(int(n));
    if (::symlinkat(target.constData(), dstDir, dstName.constData()) != 0) {
        *why = errnoText(errno, text);
        return false;
    }
    return true;
}

bool copyRegularAt(int srcDir, const QByteArray& name, const struct stat& seen, int dstDir, const QByteArray& dstName,
                   const QString& srcText, const QString& dstText, MoveRun& run, CopiedNode* node)
{
    Fd in(::openat(srcDir, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    // Reopened without following and matched by inode to the stat from the listing, so a file
    // swapped in since is not copied.
    if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino) {
        run.error = in.ok() ? QStringLiteral("changed while being moved: %1").arg(srcText) : errnoText(errno, srcText);
        return false;
    }
    if (!copyInto(in.get(), st, dstDir, dstName, dstText, &run.copy, &run.error))
        return false;
    *node = nodeOf(name, st);
    // The node records the opened file's stat, which deleteCopied compares against before
    // deleting.
    if (run.info) {
        ++run.info->files;
        run.info->bytes += st.st_size;
    }
    return true;
}

// Copies the contents of the folder srcDir into the new folder dstDir.
bool copyFolderContents(int srcDir, int dstDir, const QString& srcText, const QString& dstText,
                        std::vector<CopiedNode>& out, MoveRun& run)
{
    for (const QByteArray& name : entryNames(srcDir)) {
        // The stop is checked per entry; within a file, copyInto checks it.
        if (run.copy.stop && run.copy.stop->load(std::memory_order_relaxed)) {
            run.copy.stopped = true;
            run.error = QStringLiteral("stopped: %1").arg(srcText);
            return false;
        }
        const QString s = childText(srcText, name);
        const QString d = childText(dstText, name);
        struct stat st;
        // An entry that vanished since the listing is skipped.
        if (::fstatat(srcDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            run.error = errnoText(errno, s);
            return false;
        }
        // Temporary copies are not carried over but recorded, so the source can still be emptied
        // of them.
        if (S_ISREG(st.st_mode) && isTemporaryCopyRaw(name.constData())) {
            CopiedNode n = nodeOf(name, st);
            n.temporary = true;
            out.push_back(std::move(n));
        } else if (S_ISREG(st.st_mode)) {
            CopiedNode n;
            if (!copyRegularAt(srcDir, name, st, dstDir, name, s, d, run, &n))
                return false;
            out.push_back(std::move(n));
        } else if (S_ISLNK(st.st_mode)) {
            if (!copyLinkAt(srcDir, name, dstDir, name, &run.error, s))
                return false;
            out.push_back(nodeOf(name, st));
        } else if (S_ISDIR(st.st_mode)) {
            // A mount point inside the source fails the whole move rather than copying another
            // file system across.
            if (st.st_dev != run.srcDev) {
                run.error = QStringLiteral("another file system inside: %1").arg(s);
                return false;
            }
            Fd sub(::openat(srcDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now;
            if (!sub.ok() || ::fstat(sub.get(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != run.srcDev) {
                run.error = sub.ok() ? QStringLiteral("changed while being moved: %1").arg(s) : errnoText(errno, s);
                return false;
            }
            // The new folder takes the source's permission bits, reduced by the umask; mkdirat
            // fails if anything is at the name.
            if (::mkdirat(dstDir, name.constData(), st.st_mode & 07777) != 0) {
                run.error = errnoText(errno, d);
                return false;
            }
            Fd dsub(::openat(dstDir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!dsub.ok()) {
                run.error = errnoText(errno, d);
                return false;
            }
            CopiedNode n = nodeOf(name, st);
            // The node is stored even when its contents failed, so out describes everything made
            // so far.
            const bool ok = copyFolderContents(sub.get(), dsub.get(), s, d, n.children, run);
            out.push_back(std::move(n));
            if (!ok)
                return false;
            // Times are set after the contents, since adding entries to a folder changes its
            // modification time.
            struct timespec times[2] = {st.st_atim, st.st_mtim};
            ::futimens(dsub.get(), times);
        } else {
            // Pipes, devices and sockets stop the move.
            run.error = QStringLiteral("not a file, folder or link: %1").arg(s);
            return false;
        }
    }
    return true;
}

// Deletes from the source exactly what was copied, deepest first, files
// before folders; false at the first entry that stays (status says why).
bool deleteCopied(int srcDir, std::vector<CopiedNode>& nodes, const QString& srcText, MoveRun& run,
                  DeleteStatus* status)
{
    for (CopiedNode& n : nodes) {
        const QString s = childText(srcText, n.name);
        if (n.type == S_IFDIR) {
            Fd sub(::openat(srcDir, n.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat now;
            if (!sub.ok() && errno == ENOENT)
                continue;   // gone meanwhile: its files are in the target
            // A folder replaced since the copy, with another inode, is not descended into.
            if (!sub.ok() || ::fstat(sub.get(), &now) != 0 || !sameAsCopied(now, n)) {
                *status = DeleteStatus::Failed;
                run.error = QStringLiteral("changed while being moved: %1").arg(s);
                return false;
            }
            if (!deleteCopied(sub.get(), n.children, s, run, status))
                return false;
            continue;
        }
        struct stat st;
        if (::fstatat(srcDir, n.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            *status = DeleteStatus::Failed;
            run.error = errnoText(errno, s);
            return false;
        }
        if (n.temporary) {
            // Never the only copy of anything; what stays is left to the
            // folder's removal to report.
            if (S_ISREG(st.st_mode))
                ::unlinkat(srcDir, n.name.constData(), 0);
            continue;
        }
        if (!sameAsCopied(st, n)) {
            *status = DeleteStatus::Failed;
            run.error = QStringLiteral("changed while being moved: %1").arg(s);
            return false;
        }
        // A scratch info keeps removeEntry's notes out of the caller's info; its reason becomes
        // run.error.
        ConfinedInfo scratch;
        switch (removeEntry(srcDir, n.name, s, st, &scratch, true)) {
        case Removal::Removed:
        case Removal::Gone:
            // Gone also counts as removed, so restoreRemoved would copy it back from the target.
            n.removed = true;
            break;
        case Removal::InUse:
            *status = DeleteStatus::InUse;
            run.error = scratch.error;
            return false;
        case Removal::Failed:
            *status = DeleteStatus::Failed;
            run.error = scratch.error;
            return false;
        }
    }
    return true;
}

bool anyRemoved(const std::vector<CopiedNode>& nodes)
{
    // Searches the whole subtree, so a folder is revisited only when something inside it went.
    return std::any_of(nodes.begin(), nodes.end(),
                       [](const CopiedNode& n) { return n.removed || anyRemoved(n.children); });
}

// Puts back into the source, from the target, what deleteCopied removed.
bool restoreRemoved(int srcDir, int dstDir, std::vector<CopiedNode>& nodes, const QString& srcText,
                    const QString& dstText, MoveRun& run)
{
    bool all = true;
    for (CopiedNode& n : nodes) {
        const QString s = childText(srcText, n.name);
        const QString d = childText(dstText, n.name);
        if (n.type == S_IFDIR) {
            // A folder with nothing removed below it is left alone.
            if (!anyRemoved(n.children))
                continue;
            // The source folder is made again if it went, and must be a folder on the source's
            // device.
            Fd ssub(openFolderAt(srcDir, n.name, run.srcDev, true));
            Fd dsub(::openat(dstDir, n.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!ssub.ok() || !dsub.ok() || !restoreRemoved(ssub.get(), dsub.get(), n.children, s, d, run))
                all = false;
            continue;
        }
        if (!n.removed)
            continue;
        QString why;
        bool ok = false;
        if (n.type == S_IFLNK) {
            ok = copyLinkAt(dstDir, n.name, srcDir, n.name, &why, s);
        } else {
            // Copied back with copyInto, which refuses to replace anything now at the source name;
            // no stop or progress applies.
            Fd in(::openat(dstDir, n.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
            struct stat st;
            ok = in.ok() && ::fstat(in.get(), &st) == 0 && S_ISREG(st.st_mode)
                && copyInto(in.get(), st, srcDir, n.name, s, nullptr, &why);
        }
        if (ok)
            n.removed = false;
        else
            all = false;
    }
    // True only when every removed entry is back in the source.
    return all;
}

// Removes the source's folders that were copied, deepest first; a folder that
// gained entries meanwhile stays and is listed.
void removeCopiedFolders(int srcDir, const std::vector<CopiedNode>& nodes, const QString& srcText, MoveRun& run)
{
    for (const CopiedNode& n : nodes) {
        if (n.type != S_IFDIR)
            continue;
        const QString s = childText(srcText, n.name);
        {
            Fd sub(::openat(srcDir, n.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.ok())
                continue;
            // Children first, inside a scope, so sub is closed before its own folder is removed.
            removeCopiedFolders(sub.get(), n.children, s, run);
        }
        // Only the hook runs; injected faults do not apply.
        runBeforeAction(s);
        if (::unlinkat(srcDir, n.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && run.info)
            run.info->failed.append(s);
    }
}

// Removes a tree the move itself wrote (no faults apply).
void removeOwnTree(int parentFd, const QByteArray& name, const QString& text, dev_t dev)
{
    // Something the move wrote, so faults and in-use marks are passed over and nothing that stays
    // is reported.
    struct stat st;
    if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        const DriveChange change;
        if (::unlinkat(parentFd, name.constData(), 0) == 0 && S_ISREG(st.st_mode))
            noteDriveBytes(text, -qint64(st.st_size));
        return;
    }
    ConfinedInfo scratch;
    TreeRun run;
    run.dev = dev;
    run.info = &scratch;
    run.faults = false;
    removeFolderAt(parentFd, name, text, st, run);
}

struct MoveEnds {
    Reached src;
    Reached dst;
    // The source entry as fstatat saw it, without following.
    struct stat st {};
};

// Reaches both ends of a rename or move; false with the status to give.
bool reachEnds(const QString& src, const QString& dst, const MoveOptions& opt, ConfinedInfo& info, MoveEnds* ends,
               MoveStatus* status)
{
    *status = MoveStatus::Failed;
    // A missing source sets missing and is noted with reach's reason.
    ends->src = reach(src, opt.srcRoot);
    if (ends->src.state == Reached::Missing) {
        info.missing = true;
        noteLeft(&info, DeleteStatus::Failed, ends->src.text, ends->src.error);
        return false;
    }
    if (ends->src.state != Reached::Ok || ends->src.leaf.isEmpty()) {
        noteLeft(&info, DeleteStatus::Failed, ends->src.text,
                 ends->src.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(ends->src.text) : ends->src.error);
        return false;
    }
    if (::fstatat(ends->src.parent.get(), ends->src.leaf.constData(), &ends->st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            info.missing = true;
        noteLeft(&info, DeleteStatus::Failed, ends->src.text, errnoText(errno, ends->src.text));
        return false;
    }
    // A link as the source itself is refused.
    if (S_ISLNK(ends->st.st_mode)) {
        noteLeft(&info, DeleteStatus::Failed, ends->src.text, QStringLiteral("a link: %1").arg(ends->src.text));
        return false;
    }
    // The target need only reach its parent folder; whether its leaf exists is left to the rename.
    ends->dst = reach(dst, opt.dstRoot);
    if (ends->dst.state != Reached::Ok || ends->dst.leaf.isEmpty()) {
        noteLeft(&info, DeleteStatus::Failed, ends->src.text,
                 ends->dst.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(ends->dst.text) : ends->dst.error);
        return false;
    }
    // An in-use mark anywhere at or below the source stops the whole move before anything changes.
    if (faults::isMarkedInUseBelow(ends->src.text)) {
        *status = MoveStatus::InUse;
        noteLeft(&info, DeleteStatus::InUse, ends->src.text, QStringLiteral("in use: %1").arg(ends->src.text));
        return false;
    }
    return true;
}

// The bytes a rename takes from one drive with figures to another (0 on one
// drive): the file's size, or what a walk of the folder counts.
qint64 bytesCarriedBetweenDrives(const MoveEnds& e)
{
    const auto machine = Machine::current();
    const auto from = machine->driveOf(e.src.text);
    const auto to = machine->driveOf(e.dst.text);
    // Only different letters on one file system: across file systems the rename fails with EXDEV,
    // and the copy and removals then note the bytes themselves.
    if (!from || !to || from->letter == to->letter || e.src.dev != e.dst.dev)
        return 0;
    // A drive has figures when both fixedFreeBytes and figuresUsedBytes are set, that is, not
    // negative.
    const auto hasFigures = [](const Drive& d) { return d.fixedFreeBytes >= 0 && d.figuresUsedBytes >= 0; };
    if (!hasFigures(*from) && !hasFigures(*to))
        return 0;
    if (S_ISREG(e.st.st_mode))
        return e.st.st_size;
    // A folder is measured by a full walk before the rename.
    return S_ISDIR(e.st.st_mode) ? treeSize(e.src.text) : 0;
}

MoveStatus renameEnds(MoveEnds& e, ConfinedInfo& info, bool* crossDevice)
{
    *crossDevice = false;
    {
        QMutexLocker l(&faultState().mutex);
        if (!takeBudget(&faultState().renameBudget)) {
            noteLeft(&info, DeleteStatus::Failed, e.src.text, QStringLiteral("injected rename failure: %1").arg(e.src.text));
            return MoveStatus::Failed;
        }
    }
    // Two drives may share a file system: what a rename carries over leaves
    // one drive's figures for the other's.
    const qint64 carried = bytesCarriedBetweenDrives(e);
    runBeforeAction(e.src.text);
    const DriveChange change;
    if (renameNoReplaceAt(e.src.parent.get(), e.src.leaf.constData(), e.dst.parent.get(), e.dst.leaf.constData()) == 0) {
        // The same amount comes off the source's drive and onto the target's; 0 changes nothing.
        noteDriveBytes(e.src.text, -carried);
        noteDriveBytes(e.dst.text, carried);
        return MoveStatus::Moved;
    }
    const int err = errno;
    // Not noted as left: the caller decides whether to copy across.
    if (err == EXDEV) {
        *crossDevice = true;
        return MoveStatus::Failed;
    }
    if (err == ENOENT)
        info.missing = true;
    // EEXIST or ENOTEMPTY, a target already there, is Failed rather than InUse.
    const DeleteStatus s = err == EEXIST || err == ENOTEMPTY ? DeleteStatus::Failed : statusOfErrno(err);
    noteLeft(&info, s, e.src.text, errnoText(err, e.src.text));
    return s == DeleteStatus::InUse ? MoveStatus::InUse : MoveStatus::Failed;
}

} // namespace

bool copyFileUnder(const QString& src, const QString& dst, const MoveOptions& opt, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // Both ends are confined to their own roots; the target must not exist, as copyInto refuses to
    // replace.
    Reached s = reach(src, opt.srcRoot);
    if (s.state != Reached::Ok || s.leaf.isEmpty())
        return fail(s.error.isEmpty() ? QStringLiteral("not a file: %1").arg(s.text) : s.error);
    // Not waiting on a pipe at the name: the check below refuses it.
    Fd in(::openat(s.parent.get(), s.leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!in.ok() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: %1").arg(s.text));
    // The destination is reached only after the source opened as a regular file.
    Reached d = reach(dst, opt.dstRoot);
    if (d.state != Reached::Ok || d.leaf.isEmpty())
        return fail(d.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(d.text) : d.error);
    CopyRun run;
    run.stop = opt.stop;
    run.progress = &opt.progress;
    QString why;
    if (!copyInto(in.get(), st, d.parent.get(), d.leaf, d.text, &run, &why))
        return fail(why);
    return true;
}

bool replaceFileUnder(const QString& path, const QByteArray& content, const QString& root, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    Reached r;
    struct stat st;
    QString why;
    if (!reachEntry(path, root, &r, &st, &why))
        return fail(why);
    // Replaced by a rename over it; the temporary copy keeps the old file's permission bits.
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: %1").arg(r.text));
    if (faults::isMarkedInUse(r.text))
        return fail(QStringLiteral("in use: %1").arg(r.text));
    QByteArray tmp;
    Fd out;
    // The same naming scheme as copyInto, up to 100 tries.
    for (int i = 0; i < 100 && !out.ok(); ++i) {
        tmp = r.leaf + ".kestrune-part" + (i ? QByteArray::number(i) : QByteArray());
        out = Fd(::openat(r.parent.get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          st.st_mode & 07777));
        if (!out.ok() && errno != EEXIST)
            return fail(errnoText(errno, r.text));
    }
    if (!out.ok())
        return fail(errnoText(EEXIST, r.text));
    // Closes and removes the temporary copy, then reports the reason.
    auto drop = [&](const QString& why) {
        out.reset();
        ::unlinkat(r.parent.get(), tmp.constData(), 0);
        return fail(why);
    };
    if (!writeAll(out.get(), content, r.text, &why))
        return drop(why);
    if (::fsync(out.get()) != 0)
        return drop(errnoText(errno, r.text));
    out.reset();
    runBeforeAction(r.text);
    const DriveChange change;
    // Only the file looked at above is replaced, never what took its place.
    struct stat now;
    if (::fstatat(r.parent.get(), r.leaf.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(now.st_mode)
        || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
        return drop(QStringLiteral("changed while being replaced: %1").arg(r.text));
    if (::renameat(r.parent.get(), tmp.constData(), r.parent.get(), r.leaf.constData()) != 0)
        return drop(errnoText(errno, r.text));
    // The figures change by the difference: 100 bytes over a 300-byte file give -200.
    noteDriveBytes(r.text, qint64(content.size()) - qint64(st.st_size));
    return true;
}

WriteResult writeFileUnder(const QString& path, const QByteArray& content, WriteMode mode, const QString& root,
                           QString* error, bool executable)
{
    // One open, one write and a commit; a CreateOnly target found at open gives Exists.
    FileWriterUnder file(path, mode, root, executable);
    bool exists = false;
    if (!file.open(error, &exists))
        return exists ? WriteResult::Exists : WriteResult::Failed;
    if (!file.write(content, error))
        return WriteResult::Failed;
    return file.commit(error);
}

bool appendFileUnder(const QString& path, const QByteArray& content, const QString& root, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // No temporary copy here: a failed write can leave part of content appended.
    Reached r = reach(path, root);
    if (r.state != Reached::Ok || r.leaf.isEmpty())
        return fail(r.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r.text) : r.error);
    if (faults::isMarkedInUse(r.text))
        return fail(QStringLiteral("in use: %1").arg(r.text));
    // Non-blocking: a pipe at the name fails at once instead of waiting for a reader.
    Fd out(::openat(r.parent.get(), r.leaf.constData(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644));
    if (!out.ok())
        return fail(errnoText(errno, r.text));
    struct stat st;
    // Checked after opening: a device or pipe that opened is refused.
    if (::fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: %1").arg(r.text));
    const DriveChange change;
    QString why;
    const bool ok = writeAll(out.get(), content, r.text, &why);
    // The figures grow only when all of content was written.
    if (ok)
        noteDriveBytes(r.text, content.size());
    return ok || fail(why);
}

struct FileWriterUnder::State {
    QString path;
    WriteMode mode = WriteMode::Replace;
    QString root;
    bool executable = false;
    Reached r;           // the opened folder that takes the file
    QByteArray tmp;      // the temporary copy's name in it, while there is one
    Fd out;
    // Bytes handed to write so far, used for the drive figures at commit.
    qint64 written = 0;

    // Removes the temporary copy; errno stays what the failure set.
    void drop()
    {
        const int err = errno;
        out.reset();
        // Nothing to unlink after commit, which clears tmp.
        if (!tmp.isEmpty())
            ::unlinkat(r.parent.get(), tmp.constData(), 0);
        tmp.clear();
        errno = err;
    }
};

FileWriterUnder::FileWriterUnder(const QString& path, WriteMode mode, const QString& root, bool executable)
    : d(new State)
{
    // Nothing is touched on disk until open.
    d->path = path;
    d->mode = mode;
    d->root = root;
    d->executable = executable;
}

FileWriterUnder::~FileWriterUnder()
{
    // An uncommitted temporary copy is removed; after commit nothing is.
    cancel();
}

bool FileWriterUnder::isOpen() const
{
    return d->out.ok();
}

void FileWriterUnder::cancel()
{
    d->drop();
}

bool FileWriterUnder::open(QString* error, bool* exists)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (exists)
        *exists = false;
    // Opening a writer that is open already changes nothing.
    if (d->out.ok())
        return true;
    // Leftovers of an earlier failed attempt are removed first.
    d->drop();
    d->written = 0;
    d->r = reach(d->path, d->root);
    const Reached& r = d->r;
    if (r.state != Reached::Ok || r.leaf.isEmpty())
        return fail(r.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(r.text) : r.error);
    if (faults::isMarkedInUse(r.text))
        return fail(QStringLiteral("in use: %1").arg(r.text));
    struct stat st;
    // Presence here decides only the CreateOnly and folder refusals; commit looks again.
    const bool present = ::fstatat(r.parent.get(), r.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && d->mode == WriteMode::CreateOnly) {
        if (exists)
            *exists = true;
        return fail(QStringLiteral("exists: %1").arg(r.text));
    }
    if (present && S_ISDIR(st.st_mode))
        return fail(QStringLiteral("a folder: %1").arg(r.text));
    const mode_t fileMode = d->executable ? 0755 : 0644;
    // Same naming scheme as copyInto: up to 100 names, made with O_EXCL.
    for (int i = 0; i < 100 && !d->out.ok(); ++i) {
        const QByteArray tmp = r.leaf + ".kestrune-part" + (i ? QByteArray::number(i) : QByteArray());
        d->out = Fd(::openat(r.parent.get(), tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             fileMode));
        if (d->out.ok())
            d->tmp = tmp;
        else if (errno != EEXIST)
            return fail(errnoText(errno, r.text));
    }
    return d->out.ok() || fail(errnoText(EEXIST, r.text));
}

bool FileWriterUnder::write(const QByteArray& piece, QString* error)
{
    if (!d->out.ok()) {
        if (error)
            *error = QStringLiteral("not open: %1").arg(d->r.text);
        return false;
    }
    QString why;
    if (!writeAll(d->out.get(), piece, d->r.text, &why)) {
        // A failed write removes the temporary copy, so the writer must be opened again before
        // more is written.
        d->drop();
        if (error)
            *error = why;
        return false;
    }
    d->written += piece.size();
    return true;
}

WriteResult FileWriterUnder::commit(QString* error)
{
    auto fail = [&](WriteResult result, const QString& why) {
        d->drop();
        if (error)
            *error = why;
        return result;
    };
    const Reached& r = d->r;
    if (!d->out.ok())
        return fail(WriteResult::Failed, QStringLiteral("not open: %1").arg(r.text));
    // The process's umask must not take away what the file is for.
    if (::fchmod(d->out.get(), d->executable ? 0755 : 0644) != 0 || ::fsync(d->out.get()) != 0)
        return fail(WriteResult::Failed, errnoText(errno, r.text));
    if (::close(d->out.release()) != 0)
        return fail(WriteResult::Failed, errnoText(errno, r.text));
    runBeforeAction(r.text);
    const DriveChange change;
    struct stat now;
    // The size being replaced is taken just before the rename, for the drive figures.
    const bool stillPresent = ::fstatat(r.parent.get(), r.leaf.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    int renamed = -1;
    if (d->mode == WriteMode::CreateOnly) {
        // A target that appeared since open gives Exists, and fail removes the temporary copy.
        renamed = renameNoReplaceAt(r.parent.get(), d->tmp.constData(), r.parent.get(), r.leaf.constData());
        if (renamed != 0 && errno == EEXIST)
            return fail(WriteResult::Exists, QStringLiteral("exists: %1").arg(r.text));
    } else {
        // A folder put at the name meanwhile is never replaced.
        renamed = ::renameat(r.parent.get(), d->tmp.constData(), r.parent.get(), r.leaf.constData());
    }
    if (renamed != 0)
        return fail(WriteResult::Failed, errnoText(errno, r.text));
    d->tmp.clear();
    // 500 bytes over a 200-byte file add 300; over nothing, or anything but a regular file, all
    // 500.
    const qint64 before = stillPresent && S_ISREG(now.st_mode) ? qint64(now.st_size) : 0;
    noteDriveBytes(r.text, d->written - before);
    return WriteResult::Written;
}

namespace {

// Between file systems (see moveUnder): the whole tree copied, then the
// source's files deleted confined, or put back.
MoveStatus moveAcross(MoveEnds& e, const MoveOptions& opt, ConfinedInfo& out)
{
    // The whole tree is copied first; the source is touched only once the copy is complete.
    MoveRun run;
    run.srcDev = e.src.dev;
    run.copy.stop = opt.stop;
    run.copy.progress = &opt.progress;
    run.info = &out;
    // Notes the reason under the source path and maps InUse to MoveStatus::InUse.
    auto failWith = [&](DeleteStatus s) {
        out.stopped = out.stopped || run.copy.stopped;
        noteLeft(&out, s, e.src.text, run.error);
        return s == DeleteStatus::InUse ? MoveStatus::InUse : MoveStatus::Failed;
    };
    const int srcParent = e.src.parent.get();
    const int dstParent = e.dst.parent.get();

    // A single file is copied, then deleted from the source only while unchanged.
    if (S_ISREG(e.st.st_mode)) {
        CopiedNode node;
        if (!copyRegularAt(srcParent, e.src.leaf, e.st, dstParent, e.dst.leaf, e.src.text, e.dst.text, run, &node))
            return failWith(DeleteStatus::Failed);
        std::vector<CopiedNode> nodes{node};
        DeleteStatus why = DeleteStatus::Failed;
        // The parent's text is passed, since deleteCopied appends the node's own name.
        if (deleteCopied(srcParent, nodes, QFileInfo(e.src.text).path(), run, &why))
            return MoveStatus::Moved;
        const DriveChange change;
        if (::unlinkat(dstParent, e.dst.leaf.constData(), 0) == 0)   // the source stays as it was
            noteDriveBytes(e.dst.text, -qint64(node.size));
        return failWith(why);
    }
    if (!S_ISDIR(e.st.st_mode)) {
        run.error = QStringLiteral("not a file or folder: %1").arg(e.src.text);
        return failWith(DeleteStatus::Failed);
    }

    // Reopened and matched by inode and device to what reachEnds saw.
    Fd srcDir(::openat(srcParent, e.src.leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat now;
    if (!srcDir.ok() || ::fstat(srcDir.get(), &now) != 0 || now.st_ino != e.st.st_ino || now.st_dev != e.src.dev) {
        run.error = QStringLiteral("changed while being moved: %1").arg(e.src.text);
        return failWith(DeleteStatus::Failed);
    }
    // mkdirat fails when anything is at the target, so nothing there is merged into.
    if (::mkdirat(dstParent, e.dst.leaf.constData(), e.st.st_mode & 07777) != 0) {
        run.error = errnoText(errno, e.dst.text);
        return failWith(DeleteStatus::Failed);
    }
    Fd dstDir(::openat(dstParent, e.dst.leaf.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat dstSt;
    if (!dstDir.ok() || ::fstat(dstDir.get(), &dstSt) != 0) {
        run.error = errnoText(errno, e.dst.text);
        return failWith(DeleteStatus::Failed);
    }
    std::vector<CopiedNode> nodes;
    if (!copyFolderContents(srcDir.get(), dstDir.get(), e.src.text, e.dst.text, nodes, run)) {
        // A failed copy removes all it wrote at the target; the source has not been touched yet.
        removeOwnTree(dstParent, e.dst.leaf, e.dst.text, dstSt.st_dev);
        return failWith(DeleteStatus::Failed);
    }
    struct timespec times[2] = {e.st.st_atim, e.st.st_mtim};
    ::futimens(dstDir.get(), times);

    DeleteStatus why = DeleteStatus::Failed;
    // If the source cannot be emptied, removed files are copied back and the target removed; if
    // putting back fails, the target stays, since it then holds the only copy of some files.
    if (!deleteCopied(srcDir.get(), nodes, e.src.text, run, &why)) {
        const QString cause = run.error;
        if (restoreRemoved(srcDir.get(), dstDir.get(), nodes, e.src.text, e.dst.text, run)) {
            removeOwnTree(dstParent, e.dst.leaf, e.dst.text, dstSt.st_dev);
            run.error = cause;
        } else {
            run.error = QStringLiteral("%1; some files are now only in %2").arg(cause, e.dst.text);
        }
        return failWith(why);
    }
    // Copied folders go only after every copied file is gone, then the source folder itself; any
    // that stays is listed, yet the move counts as Moved.
    removeCopiedFolders(srcDir.get(), nodes, e.src.text, run);
    srcDir.reset();
    runBeforeAction(e.src.text);
    if (::unlinkat(srcParent, e.src.leaf.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        out.failed.append(e.src.text);
    return MoveStatus::Moved;
}

// Both ends reached confined, then one rename; between file systems a rename
// stops there and a move copies across.
MoveStatus renameOrMove(const QString& src, const QString& dst, const MoveOptions& opt, ConfinedInfo* info,
                        bool copyAcross)
{
    ConfinedInfo local;
    ConfinedInfo& out = info ? *info : local;
    MoveEnds e;
    MoveStatus status;
    if (!reachEnds(src, dst, opt, out, &e, &status))
        return status;
    bool cross = false;
    // A rename is tried first, even by a move; only EXDEV leads on to copying.
    status = renameEnds(e, out, &cross);
    if (!cross)
        return status;
    // Only moveUnder copies across; renameUnder notes the other file system and fails.
    if (copyAcross)
        return moveAcross(e, opt, out);
    noteLeft(&out, DeleteStatus::Failed, e.src.text, QStringLiteral("another file system: %1").arg(e.dst.text));
    return status;
}

} // namespace

MoveStatus renameUnder(const QString& src, const QString& dst, const MoveOptions& opt, ConfinedInfo* info)
{
    // Never copies between file systems.
    return renameOrMove(src, dst, opt, info, false);
}

MoveStatus moveUnder(const QString& src, const QString& dst, const MoveOptions& opt, ConfinedInfo* info)
{
    // Copies across file systems when a rename cannot move the entry.
    return renameOrMove(src, dst, opt, info, true);
}

bool copyLinkUnder(const QString& src, const QString& dst, const MoveOptions& opt, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    Reached s = reach(src, opt.srcRoot);
    if (s.state != Reached::Ok || s.leaf.isEmpty())
        return fail(s.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(s.text) : s.error);
    struct stat st;
    if (::fstatat(s.parent.get(), s.leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return fail(QStringLiteral("not a link: %1").arg(s.text));
    Reached d = reach(dst, opt.dstRoot);
    if (d.state != Reached::Ok || d.leaf.isEmpty())
        return fail(d.error.isEmpty() ? QStringLiteral("a drive's folder: %1").arg(d.text) : d.error);
    QString why;
    // symlinkat fails when anything is at the target name, so nothing is replaced.
    if (!copyLinkAt(s.parent.get(), s.leaf, d.parent.get(), d.leaf, &why, s.text))
        return fail(why);
    return true;
}

// ---------------------------------------------------------------- deletion at the next start

namespace {

// The registry value read at the system's start for pending renames and deletions: pairs of source
// and target, an empty target meaning deletion.
const char kSessionManagerKey[] = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char kPendingValue[] = "PendingFileRenameOperations";
// The prefix on each path in that list; stripped before making a host path.
const char kNtPrefix[] = "\\??\\";

QMutex& pendingMutex()
{
    // Serializes reading and rewriting the list within this process.
    static QMutex m;
    return m;
}

QStringList readPending()
{
    const auto v = Registry::value(QString::fromLatin1(kSessionManagerKey), QString::fromLatin1(kPendingValue));
    // Anything but a multi-string value reads as an empty list.
    if (!v || v->type != RegType::MultiSz)
        return {};
    return v->data.toStringList();
}

QString hostOfPending(const QString& entry)
{
    QString e = entry;
    if (e.startsWith(QLatin1String(kNtPrefix)))
        e = e.mid(int(std::strlen(kNtPrefix)));
    // An empty entry gives a null path, which callers skip.
    return e.isEmpty() ? QString() : hostPath(e);
}

} // namespace

bool scheduleDeleteAtReboot(const QString& path, const QString& root, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    Reached r;
    struct stat st;
    QString why;
    if (!reachEntry(path, root, &r, &st, &why))
        return fail(why);
    // Folders are refused; only files are scheduled.
    if (S_ISDIR(st.st_mode))
        return fail(QStringLiteral("a folder: %1").arg(r.text));
    // The list holds Windows text, where a backslash separates folders: a
    // name with one would be read back as another path.
    if (r.text.contains(QLatin1Char('\\')))
        return fail(QStringLiteral("a name the pending list cannot spell: %1").arg(r.text));
    // Held across the read and the write, so two schedulers in this process do not drop each
    // other's entries.
    QMutexLocker l(&pendingMutex());
    QStringList entries = readPending();
    // Appended as a pair: the prefixed Windows path, then an empty target.
    entries << QLatin1String(kNtPrefix) + windowsPath(r.text) << QString();
    if (Registry::setValue(QString::fromLatin1(kSessionManagerKey), QString::fromLatin1(kPendingValue),
                           RegValue::multiSz(entries)) != RegStatus::Ok)
        return fail(QStringLiteral("the pending deletions cannot be written: %1").arg(r.text));
    return true;
}

QStringList pendingRebootDeletes()
{
    QMutexLocker l(&pendingMutex());
    const QStringList entries = readPending();
    QStringList out;
    // Only pairs with an empty target are deletions; a trailing unpaired entry is ignored.
    for (int i = 0; i + 1 < entries.size(); i += 2)
        if (entries.at(i + 1).isEmpty())
            out.append(hostOfPending(entries.at(i)));
    return out;
}

QStringList runPendingRebootDeletes()
{
    QMutexLocker l(&pendingMutex());
    const QStringList entries = readPending();
    QStringList stayed;
    for (int i = 0; i + 1 < entries.size(); i += 2) {
        const QString from = hostOfPending(entries.at(i));
        if (from.isEmpty())
            continue;
        bool done;
        if (entries.at(i + 1).isEmpty()) {
            ConfinedInfo info;
            // Deleted anywhere on its drive, with no root; a file already gone counts as done.
            done = deleteFileUnder(from, QString(), &info) == DeleteStatus::Deleted || info.missing;
        } else {
            // A rename only, never a copy between file systems.
            done = renameUnder(from, hostOfPending(entries.at(i + 1))) == MoveStatus::Moved;
        }
        if (!done)
            stayed.append(from);
    }
    // The value goes whole, even when some entries stayed; those are returned and not written
    // back.
    Registry::deleteValue(QString::fromLatin1(kSessionManagerKey), QString::fromLatin1(kPendingValue));
    return stayed;
}

// ---------------------------------------------------------------- recycle bins

QString recycleBinFolder(QChar driveLetter)
{
    const auto d = Machine::current()->drive(driveLetter);
    // Null when the machine has no such drive.
    return d ? d->hostRoot + QStringLiteral("/$Recycle.Bin") : QString();
}

qint64 recycleBinBytes()
{
    qint64 total = 0;
    for (const Drive& d : Machine::current()->drives())
        total += recycleBinBytes(d.letter);
    return total;
}

qint64 recycleBinBytes(QChar driveLetter)
{
    const auto m = Machine::current();
    const auto d = m->drive(driveLetter);
    // A drive that is not ready counts 0.
    if (!d || !m->isReady(d->letter))
        return 0;
    return treeSize(d->hostRoot + QStringLiteral("/$Recycle.Bin"));
}

quint32 emptyRecycleBins()
{
    const auto m = Machine::current();
    bool inUse = false;
    bool failed = false;
    for (const Drive& d : m->drives()) {
        if (!m->isReady(d.letter))
            continue;
        const QString bin = d.hostRoot + QStringLiteral("/$Recycle.Bin");
        if (!isDirectory(bin))
            continue;
        TreeOptions o;
        o.keepTop = true;   // the bin folder itself stays
        // The bin itself is the root, so nothing outside it can be removed.
        switch (deleteTreeUnder(bin, bin, nullptr, o)) {
        case DeleteStatus::Deleted: break;
        case DeleteStatus::InUse: inUse = true; break;
        case DeleteStatus::Failed: failed = true; break;
        }
    }
    // Every ready drive is tried first; an in-use result anywhere takes precedence over a failure,
    // and 0 means all emptied.
    if (inUse)
        return 0x80070020u;
    if (failed)
        return 0x80004005u;
    return 0;
}

} // namespace kplat
