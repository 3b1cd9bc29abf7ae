#include "keptfolders.h"

#include "environment.h"
#include "files.h"
#include "machine.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

namespace kplat {

namespace {

QMutex g_sourceMutex;
MovedDataSource g_movedDataSource;

// The folders of a profile that hold the user's own files.
const char* const kProfileFolders[] = {
    "Desktop",  "Documents", "Downloads", "Pictures",   "Videos",    "Music",
    "Favorites", "Contacts", "Links",     "Saved Games", "Searches", "3D Objects",
    // The public profile's own spellings of the same.
    "Public Desktop", "Public Documents", "Public Downloads", "Public Pictures", "Public Videos", "Public Music",
};

// AppData's folders that every program shares, and the system's folders in them.
const char* const kAppDataShared[] = {"AppData", "AppData/Local", "AppData/Roaming", "AppData/LocalLow",
                                      "AppData/Local/Programs"};
const char* const kSystemNames[] = {"Microsoft", "Windows"};

struct Rules {
    QStringList systemItself;     // refused as themselves and above
    QStringList systemTrees;      // refused with everything below
    QStringList userData;         // refused as themselves and above
    QStringList suiteTrees;       // refused with everything below
    QStringList movedData;        // refused as themselves and above (the default targets)
};

QString folderOf(const QString& text)
{
    if (text.trimmed().isEmpty())
        return QString();
    if (hasDriveLetter(text.trimmed()))
        return machinePath(text);
    return QDir::cleanPath(QDir::fromNativeSeparators(text.trimmed()));
}

void addIfSet(QStringList& list, const QString& path)
{
    if (!path.isEmpty())
        list << QDir::cleanPath(path);
}

// Every profile folder: those in the Users folder (other users', Public,
// Default) and the current one wherever it is.
QStringList profiles()
{
    QStringList out;
    QStringList usersFolders{resolveCase(Machine::current()->systemDriveRoot() + QStringLiteral("/Users"))};
    const QString home = homePath();
    if (!home.isEmpty()) {
        out << home;
        usersFolders << QFileInfo(home).path();
    }
    for (const QString& users : usersFolders) {
        const QStringList names = QDir(users).entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& n : names)
            out << users + QLatin1Char('/') + n;
    }
    for (const char* var : {"PUBLIC", "USERPROFILE", "ALLUSERSPROFILE"})
        addIfSet(out, envPath(QLatin1String(var)));
    out.removeDuplicates();
    return out;
}

Rules currentRules()
{
    Rules r;
    const auto machine = Machine::current();
    for (const Drive& d : machine->drives()) {
        r.systemTrees << recycleBinFolder(d.letter);
        for (const QString& name : moverTargetFolderNames())
            r.movedData << d.hostRoot + QLatin1Char('/') + name;
    }
    const QString programData = envPath(QStringLiteral("ProgramData"));
    if (!programData.isEmpty()) {
        r.systemItself << programData;
        r.systemTrees << programData + QStringLiteral("/Microsoft");
    }
    for (const QString& profile : profiles()) {
        r.userData << profile;
        for (const char* name : kProfileFolders)
            r.userData << profile + QLatin1Char('/') + QLatin1String(name);
        for (const QString& n : QDir(profile).entryList({QStringLiteral("OneDrive*")}, QDir::Dirs | QDir::Hidden))
            r.userData << profile + QLatin1Char('/') + n;
        for (const char* shared : kAppDataShared) {
            const QString folder = profile + QLatin1Char('/') + QLatin1String(shared);
            r.systemItself << folder;
            if (QLatin1String(shared) == QLatin1String("AppData"))
                continue;
            for (const char* sys : kSystemNames)
                r.systemTrees << folder + QLatin1Char('/') + QLatin1String(sys);
        }
    }
    // The current user's folders wherever they were moved to.
    for (const KnownFolder f : {KnownFolder::Desktop, KnownFolder::Documents, KnownFolder::Downloads,
                                KnownFolder::Pictures, KnownFolder::Videos, KnownFolder::Music, KnownFolder::Favorites})
        addIfSet(r.userData, knownFolderPath(f));
    for (const char* var : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"})
        addIfSet(r.userData, envPath(QLatin1String(var)));
    for (const char* var : {"APPDATA", "LOCALAPPDATA"}) {
        const QString folder = envPath(QLatin1String(var));
        if (folder.isEmpty())
            continue;
        r.systemItself << folder;
        for (const char* sys : kSystemNames)
            r.systemTrees << folder + QLatin1Char('/') + QLatin1String(sys);
    }
    // Every program's temporary files, this suite's lock files among them.
    for (const char* var : {"TEMP", "TMP"})
        addIfSet(r.systemItself, envPath(QLatin1String(var)));
    addIfSet(r.suiteTrees, applicationDirPath());
    return r;
}

// The open moves' folders; nothing when the source could not read them.
std::optional<QStringList> openMoveFolders()
{
    MovedDataSource source;
    {
        QMutexLocker l(&g_sourceMutex);
        source = g_movedDataSource;
    }
    QStringList out;
    if (!source)
        return out;
    const std::optional<QStringList> read = source();
    if (!read)
        return std::nullopt;
    for (const QString& p : *read)
        addIfSet(out, folderOf(p));
    return out;
}

// folder is one of the list's folders or lies above one.
bool holdsAny(const QString& folder, const QStringList& list)
{
    for (const QString& p : list)
        if (!p.isEmpty() && isSameOrUnder(p, folder))
            return true;
    return false;
}

// folder is one of the list's folders, lies above one or below one.
bool touchesAny(const QString& folder, const QStringList& list)
{
    for (const QString& p : list)
        if (!p.isEmpty() && (isSameOrUnder(p, folder) || isSameOrUnder(folder, p)))
            return true;
    return false;
}

} // namespace

QStringList moverTargetFolderNames()
{
    return {QStringLiteral("目录迁移文件夹"), QStringLiteral("大文件搬家目录"), QStringLiteral("软件搬家文件夹")};
}

void setMovedDataSource(MovedDataSource source)
{
    QMutexLocker l(&g_sourceMutex);
    g_movedDataSource = std::move(source);
}

KeptFolder keptFolderKind(const QString& path)
{
    const QString host = machinePath(path);
    if (host.isEmpty())
        return KeptFolder::None;
    if (isSharedSystemFolder(host))
        return KeptFolder::System;
    const Rules r = currentRules();
    if (touchesAny(host, r.suiteTrees))
        return KeptFolder::Suite;
    if (touchesAny(host, r.systemTrees) || holdsAny(host, r.systemItself))
        return KeptFolder::System;
    if (holdsAny(host, r.userData))
        return KeptFolder::UserData;
    if (holdsAny(host, r.movedData))
        return KeptFolder::MovedData;
    // Only now the histories: a folder that may hold moved files is never
    // taken for a program's own because they could not be read.
    const std::optional<QStringList> moved = openMoveFolders();
    if (!moved)
        return KeptFolder::MovesUnread;
    if (holdsAny(host, *moved))
        return KeptFolder::MovedData;
    return KeptFolder::None;
}

} // namespace kplat
