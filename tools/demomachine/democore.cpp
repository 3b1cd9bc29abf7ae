// The demo machine's install and uninstall cores, outside programs of the
// setup front-end: built as KestruneCore.exe (install) and Dunmere.exe
// (uninstall) from this one source. They speak the cores' switches:
//
//   KestruneCore.exe /S [/DESKTOP=1] [/APP_DISPLAY_NAME="name"] /D=<folder>
//        lays the suite's built programs (those present in the build folder,
//        KESTRUNE_DEMO_PAYLOAD_DIR overriding it), uninst.exe, the folder installer-ui,
//        Dunmere.exe and the payload's update manifest filelists.xml into the folder, writes HKCU\Software\Kestrune
//        InstallDir, the Uninstall entry and, with /DESKTOP=1, a shortcut on
//        the desktop.
//   Dunmere.exe /S _?=<folder>
//        undoes that: stops and removes the keep-alive service, removes the
//        shortcut, the Uninstall entry, the InstallDir value and the programs
//        it laid. What the programs wrote (Data, dump, the updater's work
//        folders) and the uninstaller itself (uninst.exe, Dunmere.exe,
//        installer-ui) stay for the front-end, which knows by its record
//        what of the folder was there before the install and removes the
//        uninstaller after the suite's other files, so an uninstall cut short
//        can always be run again.
//
// "/D=" is the rest of the command line and may hold blanks. Exit code 0 on
// success; 1 for wrong switches, 267 when a folder it lays into is a link or
// a file (nothing is laid then), 2 when something else could not be done.
// Every file is laid through the platform layer's confined calls: a link at
// its name is replaced itself, never written through.

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shelllinks.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

#ifndef KESTRUNE_PROGRAM_DIR
#define KESTRUNE_PROGRAM_DIR ""
#endif

using kplat::Registry;
using kplat::RegValue;

namespace {

const QStringList kPrograms = {QStringLiteral("Kestrune.exe"), QStringLiteral("Tamsel.exe"),
                               QStringLiteral("Pellorin.exe"), QStringLiteral("Update.exe")};
const QStringList kUninstaller = {QStringLiteral("uninst.exe"), QStringLiteral("Dunmere.exe")};
const QString kUninstallKey = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestrune");
const QString kSettingsKey = QStringLiteral("HKCU\\Software\\Kestrune");
const QString kServiceName = QStringLiteral("KestruneMainService");

QString afterSwitch(const QString& line, const QString& name, bool toEnd)
{
    const int at = line.indexOf(name);
    if (at < 0)
        return QString();
    const int from = at + name.size();
    if (toEnd)
        return line.mid(from).trimmed();
    if (from < line.size() && line.at(from) == QLatin1Char('"')) {
        const int end = line.indexOf(QLatin1Char('"'), from + 1);
        return end < 0 ? line.mid(from + 1) : line.mid(from + 1, end - from - 1);
    }
    const int end = line.indexOf(QLatin1Char(' '), from);
    return end < 0 ? line.mid(from) : line.mid(from, end - from);
}

QString shortcutPath()
{
    return kplat::knownFolderPath(kplat::KnownFolder::Desktop) + QStringLiteral("/Orvelle.lnk");
}

// ERROR_DIRECTORY: a name the core lays a folder at holds a link or a file.
constexpr int kErrorDirectory = 267;

// Lays one file of the payload below root: written beside its place and
// renamed in through the layer, so a link at its name is replaced itself and
// never written through, and one on the way fails.
bool layFile(const QString& src, const QString& dst, const QString& root)
{
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    return kplat::writeFileUnder(dst, in.readAll(), kplat::WriteMode::Replace, root, nullptr,
                                 QFileInfo(src).isExecutable())
        == kplat::WriteResult::Written;
}

// The folders of the payload's tree below from (relative, "" for from itself).
QStringList foldersOf(const QString& from)
{
    QStringList out{QString()};
    QDirIterator it(from, QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next().mid(from.size() + 1);
    return out;
}

// A folder the core lays into is one where nothing, or a real folder, is:
// never a link (whatever it names would get the suite's files) nor a file.
bool isFolderPlace(const QString& path)
{
    return !kplat::isSymLink(path) && (!QFileInfo::exists(path) || kplat::isDirectory(path));
}

bool layTree(const QString& from, const QString& to, const QString& root)
{
    for (const QString& folder : foldersOf(from)) {
        if (!kplat::makeDirsUnder(folder.isEmpty() ? to : to + QLatin1Char('/') + folder, root))
            return false;
    }
    QDirIterator it(from, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        if (!layFile(src, to + src.mid(from.size()), root))
            return false;
    }
    return true;
}

[[maybe_unused]] int install(const QString& line)
{
    const QString folder = afterSwitch(line, QStringLiteral("/D="), true);
    if (folder.isEmpty() || !line.contains(QStringLiteral("/S")))
        return 1;
    const QString target = kplat::machinePath(folder);
    if (target.isEmpty())
        return 2;
    QString payload = qEnvironmentVariable("KESTRUNE_DEMO_PAYLOAD_DIR");
    if (payload.isEmpty())
        payload = QStringLiteral(KESTRUNE_PROGRAM_DIR);
    if (payload.isEmpty() || !QFileInfo(payload + QStringLiteral("/Kestrune.exe")).isFile())
        return 2;
    // Every folder it lays into is checked before anything is laid: one
    // that is a link or a file fails the install with nothing changed.
    const QString skinFrom = payload + QStringLiteral("/installer-ui");
    const bool withSkin = QFileInfo(skinFrom).isDir();
    QStringList places{target};
    if (withSkin) {
        for (const QString& f : foldersOf(skinFrom))
            places << target + QStringLiteral("/installer-ui") + (f.isEmpty() ? QString() : QLatin1Char('/') + f);
    }
    for (const QString& place : qAsConst(places)) {
        if (!isFolderPlace(place))
            return kErrorDirectory;
    }
    if (!kplat::makeDirsUnder(target))
        return 2;
    for (const QString& p : kPrograms + kUninstaller + QStringList{QStringLiteral("filelists.xml")}) {
        const QString src = payload + QLatin1Char('/') + p;
        if (!QFileInfo::exists(src))
            continue;   // a program of the suite not built here
        if (!layFile(src, target + QLatin1Char('/') + p, target))
            return 2;
    }
    if (withSkin && !layTree(skinFrom, target + QStringLiteral("/installer-ui"), target))
        return 2;
    const QString win = kplat::windowsPath(target);
    QString display = afterSwitch(line, QStringLiteral("/APP_DISPLAY_NAME="), false);
    if (display.isEmpty())
        display = QStringLiteral("Orvelle");
    Registry::setValue(kSettingsKey, QStringLiteral("InstallDir"), RegValue::sz(win));
    Registry::setValue(kUninstallKey, QStringLiteral("DisplayName"), RegValue::sz(display));
    Registry::setValue(kUninstallKey, QStringLiteral("DisplayVersion"), RegValue::sz(QStringLiteral("1.0.5")));
    Registry::setValue(kUninstallKey, QStringLiteral("Publisher"), RegValue::sz(QStringLiteral("Orvelle")));
    Registry::setValue(kUninstallKey, QStringLiteral("InstallLocation"), RegValue::sz(win));
    Registry::setValue(kUninstallKey, QStringLiteral("DisplayIcon"), RegValue::sz(win + QStringLiteral("\\Kestrune.exe")));
    Registry::setValue(kUninstallKey, QStringLiteral("UninstallString"),
                       RegValue::sz(QLatin1Char('"') + win + QStringLiteral("\\uninst.exe\"")));
    if (line.contains(QStringLiteral("/DESKTOP=1"))) {
        kplat::ShellLink link;
        link.targetPath = win + QStringLiteral("\\Kestrune.exe");
        link.workingDirectory = win;
        link.iconLocation = link.targetPath;
        QDir().mkpath(QFileInfo(shortcutPath()).absolutePath());
        if (!kplat::saveShellLink(shortcutPath(), link))
            return 2;
    }
    return 0;
}

[[maybe_unused]] int uninstall(const QString& line)
{
    const QString folder = afterSwitch(line, QStringLiteral("_?="), true);
    if (folder.isEmpty() || !line.contains(QStringLiteral("/S")))
        return 1;
    const QString target = kplat::machinePath(folder);
    if (target.isEmpty() || !QFileInfo(target).isDir())
        return 2;
    if (kplat::services::exists(kServiceName)) {
        kplat::services::stop(kServiceName);
        for (int i = 0; i < 50 && kplat::services::state(kServiceName) == kplat::ServiceState::Running; ++i)
            QThread::msleep(100);
        if (kplat::services::remove(kServiceName) != kplat::services::kSuccess)
            return 2;
    }
    {
        kplat::ShellLink link;
        if (kplat::loadShellLink(shortcutPath(), &link)
            && kplat::isSameOrUnder(kplat::hostPath(link.targetPath), target))
            kplat::deleteFileUnder(shortcutPath());
    }
    Registry::deleteTree(kUninstallKey);
    const auto installDir = Registry::value(kSettingsKey, QStringLiteral("InstallDir"));
    if (installDir && kplat::isSameOrUnder(kplat::hostPath(installDir->toString()), target))
        Registry::deleteValue(kSettingsKey, QStringLiteral("InstallDir"));
    bool ok = true;
    for (const QString& p : kPrograms) {
        const QString f = target + QLatin1Char('/') + p;
        if (QFileInfo::exists(f) && kplat::deleteFileUnder(f, target) != kplat::DeleteStatus::Deleted)
            ok = false;
    }
    return ok ? 0 : 2;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QString line = kplat::windowsCommandLine(QStringList{QStringLiteral("core")} + app.arguments().mid(1)).mid(5);
#ifdef KESTRUNE_DEMO_UNINSTALL_CORE
    const int rc = uninstall(line);
#else
    const int rc = install(line);
#endif
    std::fprintf(stderr, "%s: %s -> %d\n", qPrintable(QFileInfo(app.applicationFilePath()).fileName()),
                 qPrintable(line), rc);
    return rc;
}
