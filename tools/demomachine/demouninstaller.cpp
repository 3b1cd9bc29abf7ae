// demo-uninstaller: a program's own uninstaller on the demo machine. The demo
// machine copies it, with the run bit, into each program's folder under the
// name of the program's uninstaller ("uninst.exe") and writes its settings
// beside it, in a file of the same base name with ".ini":
//
//   [Uninstall]
//   Key=HKEY_LOCAL_MACHINE\Software\...\Uninstall\WeChat
//   Folder=C:\Program Files (x86)\Tencent\WeChat
//   MachineRoot=/path/of/the/machine     (else KESTRUNE_MACHINE_ROOT)
//   Seconds=2                            (how long it works first)
//
// Like a real uninstaller it takes a moment, removes the program's folder
// (itself included) and then its Uninstall key, so a rescan of the installed
// programs no longer lists it. It removes only the folder it lies in (not
// one above it), never a folder shared with the system. Exit code 0 when everything went, 1 when
// something stayed, 2 when its settings are missing or wrong.

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QString iniPath = self.dir().filePath(self.completeBaseName() + QStringLiteral(".ini"));
    if (!QFileInfo(iniPath).isFile()) {
        std::fprintf(stderr, "demo-uninstaller: no settings at %s\n", qPrintable(iniPath));
        return 2;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Uninstall"));
    const QString key = ini.value(QStringLiteral("Key")).toString();
    const QString folder = ini.value(QStringLiteral("Folder")).toString();
    const QString machineRoot = ini.value(QStringLiteral("MachineRoot")).toString();
    const int seconds = qBound(0, ini.value(QStringLiteral("Seconds"), 0).toInt(), 60);
    ini.endGroup();
    if (!machineRoot.isEmpty())
        qputenv("KESTRUNE_MACHINE_ROOT", QFile::encodeName(machineRoot));
    kplat::Machine::reload();

    const QString hostFolder = kplat::machinePath(folder);
    // Its own folder only: the one it lies in, not one above it.
    const bool ownFolder = !hostFolder.isEmpty() && kplat::isSameOrUnder(self.absolutePath(), hostFolder)
        && kplat::isSameOrUnder(hostFolder, self.absolutePath());
    if (key.isEmpty() || !ownFolder || kplat::isSharedSystemFolder(hostFolder)) {
        std::fprintf(stderr, "demo-uninstaller: the settings do not name this program's own folder\n");
        return 2;
    }

    QThread::sleep(static_cast<unsigned long>(seconds));
    kplat::ConfinedInfo info;
    if (kplat::deleteTreeUnder(hostFolder, QString(), &info) != kplat::DeleteStatus::Deleted) {
        std::fprintf(stderr, "demo-uninstaller: %d files stayed in %s\n", int(info.inUse.size() + info.failed.size()),
                     qPrintable(folder));
        return 1;
    }
    if (kplat::Registry::deleteTree(key) != kplat::RegStatus::Ok) {
        std::fprintf(stderr, "demo-uninstaller: the key %s stayed\n", qPrintable(key));
        return 1;
    }
    return 0;
}
