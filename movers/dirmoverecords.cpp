/*
 * Lists the folder mover's standard folders from the platform's known-folder lookup, with
 * favorites found through the profile, and keeps each distinct location once.
 */
#include "dirmoverecords.h"

#include "moverhelpers.h"

#include "platform/environment.h"
#include "platform/machine.h"

QString favoritesPath()
{
    // The trimmed value only picks the branch; the path itself is taken from envPath.
    const QString profile = kplat::envValue(QStringLiteral("USERPROFILE")).trimmed();
    if (!profile.isEmpty())
        return normalizePath(kplat::envPath(QStringLiteral("USERPROFILE")) + QStringLiteral("/Favorites"));
    // Without the variable: where the system keeps the profile of this user.
    const auto machine = kplat::Machine::current();
    return normalizePath(machine->systemDriveRoot() + QStringLiteral("/Users/") + machine->userName()
                         + QStringLiteral("/Favorites"));
}

QList<DirMoveEntry> buildDirMoveEntries()
{
    struct Row {
        const char* key;
        QString title;
        QString path;
    };
    // Row order fixes the entry order and decides which key keeps a location shared by two
    // folders: the earlier one.
    const Row rows[] = {
        {"downloads", QStringLiteral("下载"), kplat::knownFolderPath(kplat::KnownFolder::Downloads)},
        {"pictures", QStringLiteral("图片"), kplat::knownFolderPath(kplat::KnownFolder::Pictures)},
        {"videos", QStringLiteral("视频"), kplat::knownFolderPath(kplat::KnownFolder::Videos)},
        {"music", QStringLiteral("音乐"), kplat::knownFolderPath(kplat::KnownFolder::Music)},
        {"favorites", QStringLiteral("收藏"), favoritesPath()},
    };
    QList<DirMoveEntry> out;
    for (const Row& r : rows) {
        DirMoveEntry e;
        e.key = QString::fromLatin1(r.key);
        e.title = r.title;
        e.path = normalizePath(r.path);
        bool repeated = false;
        for (const DirMoveEntry& earlier : qAsConst(out))
            repeated = repeated || (!e.path.isEmpty() && earlier.path.compare(e.path, Qt::CaseInsensitive) == 0);
        if (!repeated)
            out.append(e);
    }
    return out;
}
