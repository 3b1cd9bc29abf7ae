/*
 * Builds and tears down the emulated machine. The constructor saves the two environment variables
 * when it is the first live machine, and describes drives C and D (D in a /dev/shm folder when
 * that is another device). It lets the options tweak the description, creates the machine under a
 * temporary folder, points KESTRUNE_MACHINE_ROOT and KESTRUNE_APP_DIR at it, and resets the
 * platform's test hooks. The destructor resets those hooks again when it is the newest or the last
 * machine, and restores the saved environment when it is the last. The file helpers accept a
 * Windows-form or host path through resolve.
 */
#include "testmachine.h"

#include "platform/commands.h"
#include "platform/winmsg.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStorageInfo>

namespace ktest {

namespace {
// Machines may overlap (a test replacing its machine creates the new one before
// the old one is destroyed): the environment of the process before the first
// machine is restored when the last one goes, and a machine that is no longer
// the newest leaves the environment to the newer one.
int g_live = 0;
// Set by each constructor. Cleared only by that same machine's destructor, so an older machine can
// tell it has been superseded.
const TestMachine* g_newest = nullptr;
// Records whether each variable existed at all, so the last machine can unset a variable rather
// than set it empty.
struct SavedEnvironment {
    bool hadRoot = false;
    bool hadAppDir = false;
    QByteArray root;
    QByteArray appDir;
};
SavedEnvironment g_saved;
} // namespace

kplat::Drive fixedDrive(QChar letter, qint64 totalBytes, qint64 freeBytes)
{
    kplat::Drive d;
    d.letter = letter;
    // A relative folder named by the letter, as C and D use inside the root.
    d.hostRoot = QString(letter);
    d.fixedTotalBytes = totalBytes;
    d.fixedFreeBytes = freeBytes;
    return d;
}

namespace {
// Grows for the life of the process and is never emptied; the mutex lets other threads read it.
QMutex g_madeHereMutex;
QStringList g_madeHere;
} // namespace

TestMachine::TestMachine(const TestMachineOptions& opt)
{
    // Only the first of overlapping machines saves the environment; later ones would only see a
    // machine's values.
    if (g_live == 0) {
        g_saved.hadRoot = qEnvironmentVariableIsSet("KESTRUNE_MACHINE_ROOT");
        g_saved.root = qgetenv("KESTRUNE_MACHINE_ROOT");
        g_saved.hadAppDir = qEnvironmentVariableIsSet("KESTRUNE_APP_DIR");
        g_saved.appDir = qgetenv("KESTRUNE_APP_DIR");
    }
    ++g_live;
    g_newest = this;
    // With no temporary folder the machine stays invalid, but it still counts in g_live, so the
    // destructor's bookkeeping balances.
    if (!m_rootDir.isValid())
        return;

    kplat::MachineDescription d;
    d.userName = opt.userName;
    d.computerName = QStringLiteral("TEST-PC");
    kplat::Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    c.serial = 0x1a2b3c4d;
    kplat::Drive dd;
    dd.letter = QLatin1Char('D');
    dd.hostRoot = QStringLiteral("D");
    dd.serial = 0x5e6f7081;
    // D moves to /dev/shm only when that folder exists and lies on a different device from the
    // root. Otherwise D stays a folder beside C inside the root.
    if (opt.driveDOnOtherFileSystem && QFileInfo(QStringLiteral("/dev/shm")).isDir()
        && QStorageInfo(QStringLiteral("/dev/shm")).device() != QStorageInfo(m_rootDir.path()).device()) {
        m_otherFs = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kestrune-test-XXXXXX"));
        if (m_otherFs->isValid())
            dd.hostRoot = m_otherFs->path();
    }
    d.drives = {c, dd};
    if (opt.tweak)
        opt.tweak(d);
    const QString root = QDir::cleanPath(m_rootDir.path());
    {
        QMutexLocker lock(&g_madeHereMutex);
        // Recorded before creation, so folders of a machine whose creation fails are listed too.
        g_madeHere << root;
        if (m_otherFs && m_otherFs->isValid())
            g_madeHere << QDir::cleanPath(m_otherFs->path());
    }
    if (!kplat::Machine::create(root, d))
        return;
    // The variable is set before reload so the platform reads this machine, then the hooks are
    // reset so faults set under an earlier machine do not carry over.
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    kplat::Machine::reload();
    kplat::faults::reset();
    kplat::tooltest::reset();
    kplat::winmsgtest::reset();
    kplat::processtest::failSnapshots(false);

    // Mapped through the machine just loaded, so it lands inside this root.
    m_appDir = path(QStringLiteral("C:\\Program Files\\Kestrune"));
    QDir().mkpath(m_appDir);
    qputenv("KESTRUNE_APP_DIR", m_appDir.toUtf8());
    m_valid = true;
}

TestMachine::~TestMachine()
{
    --g_live;
    // An older machine ending while a newer one lives leaves the hooks to the newer one; the
    // newest or the last resets them.
    const bool newest = g_newest == this;
    if (newest)
        g_newest = nullptr;
    if (newest || g_live == 0) {
        kplat::faults::reset();
        kplat::tooltest::reset();
        kplat::winmsgtest::reset();
        kplat::processtest::failSnapshots(false);
    }
    if (g_live == 0) {
        if (g_saved.hadRoot)
            qputenv("KESTRUNE_MACHINE_ROOT", g_saved.root);
        else
            qunsetenv("KESTRUNE_MACHINE_ROOT");
        if (g_saved.hadAppDir)
            qputenv("KESTRUNE_APP_DIR", g_saved.appDir);
        else
            qunsetenv("KESTRUNE_APP_DIR");
        kplat::Machine::reload();
    }
    // Read-only files or folders left by a test must not keep the folder alive.
    for (QTemporaryDir* dir : {&m_rootDir, m_otherFs.get()}) {
        if (!dir)
            continue;
        // Folders are included so they also regain owner write and execute. The members'
        // destructors run after this body, so the temporary folders are removed only once the
        // permissions are fixed.
        kplat::WalkOptions o;
        o.includeDirs = true;
        kplat::walkFiles(dir->path(), [](const kplat::FileEntry& e) {
            QFile::setPermissions(e.path, QFile::permissions(e.path) | QFileDevice::WriteOwner
                                             | QFileDevice::ExeOwner | QFileDevice::ReadOwner);
            return true;
        }, o);
    }
}

QStringList TestMachine::hostFoldersMadeHere()
{
    QMutexLocker lock(&g_madeHereMutex);
    return g_madeHere;
}

QString TestMachine::root() const
{
    return QDir::cleanPath(m_rootDir.path());
}

QString TestMachine::driveRoot(QChar letter) const
{
    // Looks the drive up on the machine currently loaded, which is this one unless a newer machine
    // exists. The result is empty when there is no such drive.
    const auto d = kplat::Machine::current()->drive(letter);
    return d ? d->hostRoot : QString();
}

QString TestMachine::path(const QString& windowsText) const
{
    return kplat::hostPath(windowsText);
}

QString TestMachine::resolve(const QString& p) const
{
    // A drive letter marks the Windows form, which is mapped to the host; anything else is taken
    // as a host path and only cleaned.
    return kplat::hasDriveLetter(p) ? kplat::hostPath(p) : QDir::cleanPath(p);
}

bool TestMachine::writeFile(const QString& p, const QByteArray& content) const
{
    const QString h = resolve(p);
    QDir().mkpath(QFileInfo(h).absolutePath());
    QFile f(h);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A short write counts as failure.
    return f.write(content) == content.size();
}

bool TestMachine::writeFileOfSize(const QString& p, qint64 size) const
{
    const QString h = resolve(p);
    QDir().mkpath(QFileInfo(h).absolutePath());
    QFile f(h);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Real bytes, so the blocks are allocated as for a real file.
    QByteArray chunk(qMin<qint64>(size, 1 << 16), 'k');
    // For example, a size of 100000 writes 65536 bytes, then 34464. A size of 0 makes an empty
    // chunk, skips the loop and leaves an empty file.
    qint64 left = size;
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, chunk.size());
        if (f.write(chunk.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

bool TestMachine::makeDir(const QString& p) const
{
    return QDir().mkpath(resolve(p));
}

bool TestMachine::setReg(const QString& key, const QString& name, const kplat::RegValue& v) const
{
    // True only for RegStatus::Ok.
    return kplat::Registry::setValue(key, name, v) == kplat::RegStatus::Ok;
}

void TestMachine::reload() const
{
    kplat::Machine::reload();
}

} // namespace ktest
