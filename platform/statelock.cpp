#include "statelock.h"

namespace kplat {

StateFileLock::StateFileLock(const QString& path) : m_lock(path)
{
    // A program started while the lock is held (a service's process) never
    // holds it: the file lock stays with this process.
    m_lock.lock();
}

StateFileLock::~StateFileLock() = default;

} // namespace kplat
