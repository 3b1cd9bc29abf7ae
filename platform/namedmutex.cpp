// Named mutexes as lock files in the machine's state folder ("mutexes"): every
// holder keeps a shared kernel lock on the file for as long as it lives, so
// the system lets go of it when the holder dies. Whether the name was held
// already is asked with an exclusive lock taken without waiting, under a gate
// lock so that two starts at the same moment cannot both see it free.

#include "platform/namedmutex.h"

#include "platform/machine.h"
#include "platform/statelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kplat {

namespace {

class FileMutex : public NamedMutex {
public:
    explicit FileMutex(int fd) : m_fd(fd) {}
    ~FileMutex() override { ::close(m_fd); }

private:
    int m_fd;
};

} // namespace

std::unique_ptr<NamedMutex> NamedMutex::create(const QString& name, bool* alreadyExisted)
{
    if (alreadyExisted)
        *alreadyExisted = false;
    if (name.isEmpty())
        return nullptr;
    const QString dir = Machine::current()->stateDir() + QStringLiteral("/mutexes");
    if (!QDir().mkpath(dir))
        return nullptr;
    // Names hold "\" and may be long: the file is named by a digest; names
    // are case-sensitive, as the target system's object names are.
    const QString file = dir + QLatin1Char('/')
        + QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".lock");
    StateFileLock gate(dir + QStringLiteral("/gate.lock"));
    if (!gate.isLocked())
        return nullptr;
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return nullptr;
    bool existed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        existed = true;
    // Other holders keep their shared locks; ours joins them (the gate keeps
    // the switch from exclusive to shared out of every other start's sight).
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (alreadyExisted)
        *alreadyExisted = existed;
    return std::make_unique<FileMutex>(fd);
}

} // namespace kplat
