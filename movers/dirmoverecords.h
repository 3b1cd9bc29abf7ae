#pragma once
// The folder mover's five standard folders and the progress snapshot of their
// size scan.

#include "movers/dirmoveentry.h"

#include <QList>
#include <QMetaType>
#include <QString>

// A snapshot of the size scan; crosses threads in a queued signal.
struct DirMoveScanProgress {
    QList<DirMoveEntry> items;   // every entry, with the sizes known so far
    qint64 totalBytes = 0;       // bytes counted so far over all entries
    QString currentPath;         // the file counted last
};
Q_DECLARE_METATYPE(DirMoveScanProgress)

// Downloads, pictures, videos, music and favorites, in that order, each with
// size 0 and its path normalised. A location equal to an earlier entry's
// (ignoring letter case) is left out: one folder is moved once.
QList<DirMoveEntry> buildDirMoveEntries();

// The favorites folder: USERPROFILE + "/Favorites", or the profile's default
// location + "/Favorites" when USERPROFILE is empty or unset.
QString favoritesPath();
