// File locks as POSIX record locks (fcntl F_SETLK on the whole file). These
// belong to the process by its id: a forked child has none of them from its
// first instruction on, so a child that never gets to run its program (stuck
// after the fork, or orphaned when its parent was killed) holds nothing,
// which a flock or an open-file-description lock, shared with the child
// through the inherited descriptor, cannot promise.
//
// Record locks have two catches, both answered by the table below: closing
// any descriptor of the file in the process drops every lock the process has
// on it, and a process never conflicts with itself. So the process keeps one
// descriptor per locked file, open while any holder here remains (a file is
// never opened and closed again while it is in the table), and counts its
// own holders, refusing or queueing a second one as another process would.

#include "platform/filelock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

namespace {

using Key = std::pair<unsigned long long, unsigned long long>;   // device, inode

struct Entry {
    int fd = -1;
    std::vector<int> spare;   // the same file opened again in a race; closed with fd
    int shared = 0;
    bool exclusive = false;
    bool pending = false;     // a thread here waits in the kernel for the lock
};

struct Table {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<Key, Entry> entries;
};

// Never destroyed: a lock may be let go by a thread still running while the
// process exits.
Table& table()
{
    static Table* t = new Table;
    return *t;
}

bool keyOfFd(int fd, Key* key)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    *key = Key(st.st_dev, st.st_ino);
    return true;
}

bool keyOfPath(const QByteArray& path, Key* key)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return false;
    *key = Key(st.st_dev, st.st_ino);
    return true;
}

bool setRecordLock(int fd, FileLock::Mode mode, bool wait)
{
    struct flock fl {};
    fl.l_type = mode == FileLock::Mode::Shared ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    for (;;) {
        if (::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0)
            return true;
        if (errno == EINTR)
            continue;
        // The kernel saw a cycle between waiting processes: give the other
        // side its turn and wait again.
        if (wait && errno == EDEADLK) {
            ::usleep(10000);
            continue;
        }
        return false;
    }
}

void closeEntry(Entry& e)
{
    ::close(e.fd);
    for (int fd : e.spare)
        ::close(fd);
}

void countHolder(Entry& e, FileLock::Mode mode)
{
    if (mode == FileLock::Mode::Shared)
        ++e.shared;
    else
        e.exclusive = true;
}

enum class Outcome { Taken, Busy, Failed };

Outcome acquire(const QString& path, FileLock::Mode mode, bool wait, Key* taken)
{
    const QByteArray native = QFile::encodeName(path);
    QDir().mkpath(QFileInfo(path).absolutePath());
    Table& t = table();
    std::unique_lock<std::mutex> guard(t.mutex);
    for (;;) {
        Key key;
        auto it = keyOfPath(native, &key) ? t.entries.find(key) : t.entries.end();
        if (it == t.entries.end()) {
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0)
                return Outcome::Failed;
            if (!keyOfFd(fd, &key)) {
                ::close(fd);
                return Outcome::Failed;
            }
            it = t.entries.find(key);
            if (it != t.entries.end()) {
                // Made or replaced since the look-up and already held here:
                // closing this descriptor would drop that lock.
                it->second.spare.push_back(fd);
            } else if (!wait) {
                if (!setRecordLock(fd, mode, false)) {
                    ::close(fd);   // nothing of this process's is on the file
                    return Outcome::Busy;
                }
                Entry e;
                e.fd = fd;
                countHolder(e, mode);
                t.entries.emplace(key, e);
                *taken = key;
                return Outcome::Taken;
            } else {
                Entry e;
                e.fd = fd;
                e.pending = true;
                t.entries.emplace(key, e);
                guard.unlock();
                const bool ok = setRecordLock(fd, mode, true);
                guard.lock();
                Entry& held = t.entries[key];
                held.pending = false;
                if (ok) {
                    countHolder(held, mode);
                    *taken = key;
                } else {
                    closeEntry(held);
                    t.entries.erase(key);
                }
                t.changed.notify_all();
                return ok ? Outcome::Taken : Outcome::Failed;
            }
        }
        Entry& e = it->second;
        // An entry lives only while it has holders or a waiter: only shared
        // holders can be joined.
        if (mode == FileLock::Mode::Shared && !e.exclusive && !e.pending) {
            ++e.shared;
            *taken = key;
            return Outcome::Taken;
        }
        if (!wait)
            return Outcome::Busy;
        t.changed.wait(guard);
    }
}

void release(const Key& key, FileLock::Mode mode)
{
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    const auto it = t.entries.find(key);
    if (it == t.entries.end())
        return;
    Entry& e = it->second;
    if (mode == FileLock::Mode::Shared)
        --e.shared;
    else
        e.exclusive = false;
    if (e.shared <= 0 && !e.exclusive && !e.pending) {
        closeEntry(e);   // drops the process's lock
        t.entries.erase(it);
    }
    t.changed.notify_all();
}

} // namespace

FileLock::FileLock(const QString& path) : m_path(path)
{
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::tryLock(int timeoutMs, Mode mode)
{
    if (m_locked)
        return true;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        Key key;
        const Outcome o = acquire(m_path, mode, false, &key);
        if (o == Outcome::Taken) {
            m_locked = true;
            m_mode = mode;
            m_dev = key.first;
            m_ino = key.second;
            return true;
        }
        const qint64 left = qint64(timeoutMs) - clock.elapsed();
        if (o == Outcome::Failed || left <= 0)
            return false;
        QThread::msleep(ulong(qMin<qint64>(left, 20)));
    }
}

bool FileLock::lock(Mode mode)
{
    if (m_locked)
        return true;
    Key key;
    if (acquire(m_path, mode, true, &key) != Outcome::Taken)
        return false;
    m_locked = true;
    m_mode = mode;
    m_dev = key.first;
    m_ino = key.second;
    return true;
}

void FileLock::unlock()
{
    if (!m_locked)
        return;
    m_locked = false;
    release(Key(m_dev, m_ino), m_mode);
}

bool isFileLockHeld(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    Table& t = table();
    std::lock_guard<std::mutex> guard(t.mutex);
    Key key;
    if (!keyOfPath(native, &key))
        return false;
    if (t.entries.count(key))
        return true;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (keyOfFd(fd, &key) && t.entries.count(key)) {
        t.entries[key].spare.push_back(fd);
        return true;
    }
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const bool held = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);   // not in the table: nothing of this process's is on it
    return held;
}

} // namespace kplat
