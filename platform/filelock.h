#pragma once
// The one lock on a file that the suite's programs hold: a program's
// one-copy lock, the updater's run lock, the setup's named mutexes and the
// emulation's state locks are all this.
//
// It belongs to the process that took it and to no other: a child process
// never holds it, not even between its start and the moment it runs its own
// program (a child stuck or cut off there, or left over when this process was
// killed, keeps nothing). The system lets go of it when the process ends,
// so there is never a stale lock to guess at; the lock file itself stays.
//
// Within one process it behaves as between processes: a second holder of
// the same file is refused (or waits), whichever thread asks.

#include <QString>

namespace kplat {

class FileLock {
public:
    enum class Mode {
        Exclusive,   // one holder
        Shared,      // any number of shared holders, no exclusive one
    };

    // The lock file is created (with its folder) when first locked.
    explicit FileLock(const QString& path);
    ~FileLock();   // lets go
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, trying for up to timeoutMs (0: once). False when it is
    // held elsewhere for that long or the file cannot be opened.
    bool tryLock(int timeoutMs = 0, Mode mode = Mode::Exclusive);
    // Takes the lock, waiting as long as it takes; the waiter gets it as soon
    // as its holder lets go. False only when the file cannot be opened.
    bool lock(Mode mode = Mode::Exclusive);
    void unlock();

    bool isLocked() const { return m_locked; }
    QString path() const { return m_path; }

private:
    QString m_path;
    bool m_locked = false;
    Mode m_mode = Mode::Exclusive;
    unsigned long long m_dev = 0;
    unsigned long long m_ino = 0;
};

// True when any process, this one included, holds the lock on path.
bool isFileLockHeld(const QString& path);

} // namespace kplat
