#include "fakemachine.h"

#include "platform/machine.h"

#include <QDir>

namespace {

qint64 gib(double n)
{
    return qint64(n * 1073741824.0);
}

} // namespace

FakeMachine::FakeMachine(double cTotalGiB, double cFreeGiB)
{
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
