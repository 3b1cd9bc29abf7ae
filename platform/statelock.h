#pragma once
// Internal to the platform layer: the lock that the emulations take around
// their read-modify-write steps on a file of the machine's state folder
// (service records, the task table), shared by the threads of this process
// and by other processes of the suite.
//
// It waits in the kernel (a FileLock on a lock file that is never removed) and is
// handed on as soon as its holder lets go, so a waiter never starves behind a
// holder that takes the lock again and again, as a poll loop does; a lock
// that retries on a timer with growing pauses (QLockFile) can miss its turn
// for seconds. The system releases it when its holder dies: there is no stale
// lock to guess at.

#include "platform/filelock.h"

#include <QString>

namespace kplat {

class StateFileLock {
public:
    // Blocks until the lock on path (created when missing) is held.
    explicit StateFileLock(const QString& path);
    ~StateFileLock();
    StateFileLock(const StateFileLock&) = delete;
    StateFileLock& operator=(const StateFileLock&) = delete;

    // false when the lock file could not be opened or locked; nothing is
    // held then.
    bool isLocked() const { return m_lock.isLocked(); }

private:
    FileLock m_lock;
};

} // namespace kplat
