#include "statelock.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kplat {

StateFileLock::StateFileLock(const QString& path)
{
    // Close-on-exec: a program started while the lock is held (a service's
    // process) must not keep it.
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return;
    while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
}

StateFileLock::~StateFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd);   // releases the lock
}

} // namespace kplat
