// The movers' histories on the demo machine: a standard folder and a large
// file already moved to D:, by the movers' own engines, so that the folder
// mover shows "还原" and the large-file mover's "搬家记录" lists a file.

#include "demomachine.h"

#include "movers/dirmoveengine.h"
#include "movers/filemover.h"
#include "movers/largefilescan.h"
#include "movers/moverhelpers.h"
#include "platform/files.h"
#include "platform/environment.h"
#include "store/datamanager.h"

namespace demo {

bool addMoveHistory(QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (qEnvironmentVariable("KESTRUNE_APP_DIR").trimmed().isEmpty())
        return true;   // no program folder: no clean.db to write into

    DirMoveEntry favorites;
    for (const DirMoveEntry& e : buildDirMoveEntries())
        if (e.key == QLatin1String("favorites"))
            favorites = e;
    favorites.size = calcDirSize(favorites.path);
    DirMoveEngine engine;
    QString why;
    if (!engine.moveDirEntry(favorites, pickTargetDrive(favorites.size, QStringLiteral("目录迁移文件夹")), &why))
        return fail(QStringLiteral("cannot move the favorites: ") + why);

    const QString target = pickTargetDrive(0, QStringLiteral("大文件搬家目录"));
    QStringList roots;
    for (const LargeFileRule& r : buildLargeFileRules())
        roots << r.roots;
    if (!kplat::makeDirsUnder(target))
        return fail(QStringLiteral("cannot make ") + target);
    const LargeFileMoveOutcome moved = moveLargeFiles(
        {kplat::homePath() + QStringLiteral("/Downloads/Windows7-备份.iso")}, target, roots);
    if (moved.movedPaths.isEmpty())
        return fail(QStringLiteral("cannot move the large file: ")
                    + (moved.failures.isEmpty() ? QString() : moved.failures.first().reason));

    // The engine keeps its cached folder row up to date; the scan at the
    // program's start is what fills the cache.
    CDataManager::instance()->clearDirMoveCache();
    CDataManager::instance()->flushBackgroundWrites();
    return true;
}

} // namespace demo
