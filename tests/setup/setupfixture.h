#pragma once
// The setup tests' programs on a test machine: the stand-in program
// (tests/support/servicehelper.cpp) and the built programs copied to a
// Windows-form path of the machine, run bit kept.

#include "tests/support/testmachine.h"

#include "setup/setupconfig.h"

#include "platform/processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace setupfixture {

inline QString binDir()
{
    return qEnvironmentVariable("KESTRUNE_TEST_BIN");
}

inline QString helperPath()
{
    return QDir(binDir()).filePath(QStringLiteral("../tests/kservicehelper"));
}

inline bool placeProgram(const ktest::TestMachine& m, const QString& from, const QString& windowsPath)
{
    const QString host = m.path(windowsPath);
    QDir().mkpath(QFileInfo(host).absolutePath());
    QFile::remove(host);
    return QFile::copy(from, host) && QFile::setPermissions(host, QFile::permissions(from));
}

inline bool placeHelper(const ktest::TestMachine& m, const QString& windowsPath)
{
    return placeProgram(m, helperPath(), windowsPath);
}

// A setup run's settings as the tests' setup program would read them.
inline ksetup::SetupConfig configFor(const QString& installDir, const QString& baseDir)
{
    ksetup::SetupConfig c;
    c.installDir = installDir;
    c.baseDir = baseDir;
    c.installerName = QStringLiteral("setup.exe");
    c.appDisplayName = QStringLiteral("Orvelle");
    c.projectDirName = QStringLiteral("Kestrune");
    return c;
}

inline QByteArray readAll(const QString& host)
{
    QFile f(host);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QString readText(const QString& host)
{
    return QString::fromUtf8(readAll(host));
}

// Ends the stand-ins a failed test left running on its machines. Only the
// machines this process made: another run of the same test beside this one
// (another build's suite on the same computer) has machines of the same name
// pattern, and its programs are not ours to end.
inline void endProgramsOnTestMachines()
{
    const QStringList roots = ktest::TestMachine::hostFoldersMadeHere();
    for (const kplat::ProcessInfo& p : kplat::listProcesses()) {
        if (p.pid == kplat::currentProcessId() || p.imagePath.isEmpty())
            continue;
        bool ours = false;
        for (const QString& root : roots)
            ours = ours || p.imagePath.startsWith(root + QLatin1Char('/'));
        if (ours) {
            kplat::terminateProcess(p.pid);
            kplat::waitForProcessExit(p.pid, 3000);
        }
    }
}

} // namespace setupfixture
