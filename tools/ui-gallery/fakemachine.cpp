/*
 * Sets up a throwaway machine for gallery pages. It points the machine-root and app-folder
 * environment variables at a temporary folder and reloads kplat::Machine, and the destructors put
 * the earlier values back and reload again. FakeMachine builds two drives with fixed capacities,
 * while DemoMachine builds the demo content. Each object saves what it found, so objects can nest.
 */
#include "fakemachine.h"

#include "../demomachine/demomachine.h"

#include "platform/machine.h"
#include "store/datamanager.h"

#include <QDir>

#include <cstdio>

namespace {

qint64 gib(double n)
{
    // 1073741824 is 2^30 bytes, so 18.6 gives about 19.97 billion bytes.
    return qint64(n * 1073741824.0);
}

} // namespace

FakeMachine::FakeMachine(double cTotalGiB, double cFreeGiB)
{
    // Saved before anything can fail, so the destructor restores the right values whether or not
    // setup got as far as changing them.
    m_hadRoot = qEnvironmentVariableIsSet("KESTRUNE_MACHINE_ROOT");
    m_oldRoot = qgetenv("KESTRUNE_MACHINE_ROOT");
    m_hadAppDir = qEnvironmentVariableIsSet("KESTRUNE_APP_DIR");
    m_oldAppDir = qgetenv("KESTRUNE_APP_DIR");
    if (!m_dir.isValid())
        return;
    kplat::MachineDescription d;
    d.userName = QStringLiteral("gallery");
    kplat::Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    c.fixedTotalBytes = gib(cTotalGiB);
    c.fixedFreeBytes = gib(cFreeGiB);
    kplat::Drive dd;
    dd.letter = QLatin1Char('D');
    dd.hostRoot = QStringLiteral("D");
    dd.fixedTotalBytes = gib(931.5);
    dd.fixedFreeBytes = gib(420);
    d.drives = {c, dd};
    const QString root = QDir::cleanPath(m_dir.path());
    if (!kplat::Machine::create(root, d))
        return;
    // The variables change only after Machine::create has succeeded.
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    const QString appDir = QDir(root).filePath(QStringLiteral("C/Program Files/Kestrune"));
    QDir().mkpath(appDir);
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    kplat::Machine::reload();
    m_valid = true;
}

FakeMachine::~FakeMachine()
{
    if (m_hadRoot)
        qputenv("KESTRUNE_MACHINE_ROOT", m_oldRoot);
    else
        qunsetenv("KESTRUNE_MACHINE_ROOT");
    if (m_hadAppDir)
        qputenv("KESTRUNE_APP_DIR", m_oldAppDir);
    else
        qunsetenv("KESTRUNE_APP_DIR");
    kplat::Machine::reload();
}

DemoMachine::DemoMachine(bool moveHistory)
    : m_oldRoot(qgetenv("KESTRUNE_MACHINE_ROOT"))
    , m_oldAppDir(qgetenv("KESTRUNE_APP_DIR"))
{
    if (!m_dir.isValid())
        return;
    demo::Options o;
    o.root = QDir::cleanPath(m_dir.path()) + QStringLiteral("/machine");
    // The gallery is built apart from the programs; the demo's uninstaller
    // is one of them.
    o.uninstallerProgram = QStringLiteral(KESTRUNE_PROGRAM_DIR "/demo-uninstaller");
    QString error;
    if (!demo::makeDemoMachine(o, &error)) {
        std::fprintf(stderr, "ui-gallery: demo machine: %s\n", qPrintable(error));
        return;
    }
    const QString appDir = o.root + QStringLiteral("/C/Program Files/Orvelle");
    QDir().mkpath(appDir);
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    kplat::Machine::reload();
    // Move history is made after the reload, so it lands in the demo machine.
    if (moveHistory && !demo::addMoveHistory(&error)) {
        std::fprintf(stderr, "ui-gallery: demo machine: %s\n", qPrintable(error));
        return;
    }
    m_ok = true;
}

// Background writes and held results are dealt with while the demo machine is still current. m_dir
// is destroyed after this body, so the folder goes only once the old root is back.
DemoMachine::~DemoMachine()
{
    CDataManager::instance()->flushBackgroundWrites();
    CDataManager::instance()->forgetHeldResults();
    qputenv("KESTRUNE_MACHINE_ROOT", m_oldRoot);
    qputenv("KESTRUNE_APP_DIR", m_oldAppDir);
    kplat::Machine::reload();
}
