#include "files.h"

#include "machine.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kplat {

namespace {

struct FaultState {
    QMutex mutex;
    QSet<QString> inUse;
    int copyBudget = -1;
    int renameBudget = -1;
    QString writeFolder;
    qint64 writeBudget = -1;
};

FaultState& faultState()
{
    static FaultState s;
    return s;
}

QByteArray enc(const QString& p)
{
    return QFile::encodeName(p);
}

bool lstatPath(const QString& p, struct stat* st)
{
    return ::lstat(enc(p).constData(), st) == 0;
}

bool takeBudget(int* budget)
{
    if (*budget < 0)
        return true;
    if (*budget == 0)
        return false;
    --*budget;
    return true;
}

QString cleanHost(const QString& p)
{
    return QDir::cleanPath(p);
}

// rename() that never replaces what exists at the target. Where the file
// system cannot say so atomically, the check is made just before.
int renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    struct stat st;
    if (::lstat(to.constData(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.constData(), to.constData());
}

} // namespace

// ---------------------------------------------------------------- faults

namespace faults {

void markInUse(const QString& path)
{
    QMutexLocker l(&faultState().mutex);
    faultState().inUse.insert(cleanHost(path));
}

bool isMarkedInUse(const QString& path)
{
    QMutexLocker l(&faultState().mutex);
    return faultState().inUse.contains(cleanHost(path));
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

void reset()
{
    QMutexLocker l(&faultState().mutex);
    FaultState& s = faultState();
    s.inUse.clear();
    s.copyBudget = -1;
    s.renameBudget = -1;
    s.writeFolder.clear();
    s.writeBudget = -1;
}

} // namespace faults

// ---------------------------------------------------------------- basics

DeleteStatus deleteFile(const QString& path)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return DeleteStatus::Failed;
    if (S_ISDIR(st.st_mode))
        return DeleteStatus::InUse;   // the target system answers access denied
    if (faults::isMarkedInUse(path))
        return DeleteStatus::InUse;
    if (::unlink(enc(path).constData()) == 0)
        return DeleteStatus::Deleted;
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
    if (cur.isEmpty() && p.startsWith(QLatin1Char('/')))
        cur = QStringLiteral("/");
    for (const QString& part : parts) {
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

struct Walker {
    const std::function<bool(const FileEntry&)>& visit;
    const WalkOptions& opt;
    dev_t rootDev = 0;
    bool stopped = false;

    bool stopRequested() const { return opt.stop && opt.stop->load(std::memory_order_relaxed); }

    // dirFd is owned by the caller; path is the folder's path.
    void walkDir(int dirFd, const QString& path)
    {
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
            const bool hidden = n[0] == '.';
            if (hidden && !opt.includeHidden)
                continue;
            if (e->d_type == DT_LNK)
                continue;
            struct stat st;
            if (::fstatat(dirfd(d), n, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(st.st_mode))
                continue;
            const QString child = prefix + QFile::decodeName(n);
            if (S_ISDIR(st.st_mode)) {
                if (st.st_dev != rootDev)
                    continue;   // a mount point: another file system
                if (opt.enterDir && !opt.enterDir(child))
                    continue;
                if (opt.includeDirs) {
                    FileEntry fe;
                    fe.path = child;
                    fe.isDir = true;
                    fe.hidden = hidden;
                    fe.mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
                    if (!visit(fe)) {
                        stopped = true;
                        break;
                    }
                }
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
    const QString r = cleanHost(root);
    struct stat st;
    if (!lstatPath(r, &st) || S_ISLNK(st.st_mode))
        return true;
    if (S_ISREG(st.st_mode)) {
        FileEntry fe;
        fe.path = r;
        fe.size = st.st_size;
        fe.mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        fe.hidden = QFileInfo(r).fileName().startsWith(QLatin1Char('.'));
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
    return !w.stopped;
}

qint64 treeSize(const QString& path, const std::atomic_bool* stop)
{
    qint64 total = 0;
    WalkOptions o;
    o.stop = stop;
    walkFiles(path, [&](const FileEntry& e) {
        total += e.size;
        return true;
    }, o);
    return total;
}

bool removeTree(const QString& path, QString* error)
{
    const QString p = cleanHost(path);
    struct stat st;
    if (!lstatPath(p, &st))
        return true;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(enc(p).constData()) == 0)
            return true;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + p;
        return false;
    }
    bool ok = true;
    DIR* d = ::opendir(enc(p).constData());
    if (d) {
        QStringList names;
        while (struct dirent* e = ::readdir(d)) {
            const char* n = e->d_name;
            if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
                continue;
            names.append(QFile::decodeName(n));
        }
        ::closedir(d);
        for (const QString& n : names)
            ok = removeTree(p + QLatin1Char('/') + n, error) && ok;
    }
    if (::rmdir(enc(p).constData()) != 0) {
        if (error && ok)
            *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + p;
        return false;
    }
    return ok;
}

// ---------------------------------------------------------------- copy, rename

bool copyFile(const QString& src, const QString& dst, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    {
        QMutexLocker l(&faultState().mutex);
        if (!takeBudget(&faultState().copyBudget))
            return fail(QStringLiteral("injected copy failure: %1").arg(src));
    }
    struct stat st;
    if (!lstatPath(src, &st) || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file: %1").arg(src));
    const int in = ::open(enc(src).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + src);
    const QString tmp = dst + QStringLiteral(".kestrune-part");
    struct stat existing;
    if (::lstat(enc(dst).constData(), &existing) == 0) {
        ::close(in);
        return fail(QStringLiteral("target exists: %1").arg(dst));
    }
    const int out = ::open(enc(tmp).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           st.st_mode & 0777);
    if (out < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
        ::close(in);
        return fail(why);
    }
    const QString dstClean = cleanHost(dst);
    bool ok = true;
    QString why;
    static thread_local QByteArray buf(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), size_t(buf.size()));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + src;
            break;
        }
        if (n == 0)
            break;
        {
            QMutexLocker l(&faultState().mutex);
            FaultState& s = faultState();
            if (s.writeBudget >= 0 && !s.writeFolder.isEmpty()
                && (dstClean.startsWith(s.writeFolder + QLatin1Char('/')) || dstClean == s.writeFolder)) {
                if (s.writeBudget < n) {
                    s.writeBudget = 0;
                    ok = false;
                    why = QStringLiteral("injected device failure: %1").arg(dst);
                    break;
                }
                s.writeBudget -= n;
            }
        }
        ssize_t off = 0;
        while (off < n) {
            const ssize_t w = ::write(out, buf.constData() + off, size_t(n - off));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                ok = false;
                why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
                break;
            }
            off += w;
        }
        if (!ok)
            break;
    }
    ::close(in);
    if (ok && ::fsync(out) != 0) {
        ok = false;
        why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
    }
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    if (::close(out) != 0 && ok) {
        ok = false;
        why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
    }
    if (ok && renameNoReplace(enc(tmp), enc(dst)) != 0) {
        ok = false;
        why = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
    }
    if (!ok) {
        ::unlink(enc(tmp).constData());
        return fail(why);
    }
    return true;
}

bool renamePath(const QString& src, const QString& dst, QString* error)
{
    {
        QMutexLocker l(&faultState().mutex);
        if (!takeBudget(&faultState().renameBudget)) {
            if (error)
                *error = QStringLiteral("injected rename failure: %1").arg(src);
            return false;
        }
    }
    if (renameNoReplace(enc(src), enc(dst)) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + src;
    return false;
}

bool copySymLink(const QString& src, const QString& dst, QString* error)
{
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(enc(src).constData(), target.data(), size_t(target.size()));
    if (n < 0 || n >= target.size()) {
        if (error)
            *error = QStringLiteral("not a link: %1").arg(src);
        return false;
    }
    target.truncate(int(n));
    if (::symlink(target.constData(), enc(dst).constData()) == 0)
        return true;
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(": ") + dst;
    return false;
}

bool sameFileSystem(const QString& a, const QString& b)
{
    // The nearest existing ancestors decide.
    auto devOf = [](QString p, dev_t* dev) {
        p = cleanHost(p);
        for (;;) {
            struct stat st;
            if (::stat(enc(p).constData(), &st) == 0) {
                *dev = st.st_dev;
                return true;
            }
            const QString parent = QFileInfo(p).path();
            if (parent == p || parent.isEmpty())
                return false;
            p = parent;
        }
    };
    dev_t da = 0, db = 0;
    return devOf(a, &da) && devOf(b, &db) && da == db;
}

// ---------------------------------------------------------------- recycle bins

QString recycleBinFolder(QChar driveLetter)
{
    const auto d = Machine::current()->drive(driveLetter);
    return d ? d->hostRoot + QStringLiteral("/$Recycle.Bin") : QString();
}

qint64 recycleBinBytes()
{
    const auto m = Machine::current();
    qint64 total = 0;
    for (const Drive& d : m->drives()) {
        if (!m->isReady(d.letter))
            continue;
        total += treeSize(d.hostRoot + QStringLiteral("/$Recycle.Bin"));
    }
    return total;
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
        QStringList files;
        QStringList dirs;
        WalkOptions o;
        o.includeDirs = true;
        walkFiles(bin, [&](const FileEntry& e) {
            (e.isDir ? dirs : files).append(e.path);
            return true;
        }, o);
        for (const QString& f : files) {
            clearReadOnly(f);
            switch (deleteFile(f)) {
            case DeleteStatus::Deleted: break;
            case DeleteStatus::InUse: inUse = true; break;
            case DeleteStatus::Failed: failed = true; break;
            }
        }
        // Deepest folders first; the bin folder itself stays.
        std::sort(dirs.begin(), dirs.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& dir : dirs)
            ::rmdir(enc(dir).constData());
    }
    if (inUse)
        return 0x80070020u;
    if (failed)
        return 0x80004005u;
    return 0;
}

} // namespace kplat
