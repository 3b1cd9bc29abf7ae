// Named mutexes as lock files in the machine's state folder ("mutexes"): every
// holder keeps a shared file lock for as long as it lives, so the system lets
// go of it when the holder dies, and a program the holder starts never holds
// it. Whether the name was held
// already is asked with an exclusive lock taken without waiting, under a gate
// lock so that two starts at the same moment cannot both see it free.

#include "platform/namedmutex.h"

#include "platform/filelock.h"
#include "platform/machine.h"
#include "platform/statelock.h"

#include <QCryptographicHash>
#include <QDir>

#include <memory>

namespace kplat {

namespace {

class FileMutex : public NamedMutex {
public:
    explicit FileMutex(std::unique_ptr<FileLock> lock) : m_lock(std::move(lock)) {}

private:
    std::unique_ptr<FileLock> m_lock;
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
    bool existed = false;
    {
        FileLock probe(file);
        existed = !probe.tryLock(0, FileLock::Mode::Exclusive);
    }
    // Other holders keep their shared locks; ours joins them (the gate keeps
    // every other start from probing between the two).
    auto held = std::make_unique<FileLock>(file);
    if (!held->tryLock(0, FileLock::Mode::Shared))
        return nullptr;
    if (alreadyExisted)
        *alreadyExisted = existed;
    return std::make_unique<FileMutex>(std::move(held));
}

} // namespace kplat
