#pragma once
// Helpers the three movers share, and that other feature pages use too:
// path normalising, free space and the default target drive. The two compact
// size texts (formatSizeCompact, formatSizeNoSpace) are app's, included here;
// the widget helpers (progress ring, list delegates) are in
// movers/ui/moverwidgets.h; the overlay dialog frame is kit/ui/overlaydialog.h.

#include "kit/sizetext.h"

#include <QString>
#include <QStringList>

// Trimmed, "\" turned into "/", cleaned ("." and ".." resolved, doubled and
// trailing separators gone; a drive root such as "C:/" keeps its "/"). Empty
// or blank text gives an empty text.
QString normalizePath(const QString& path);

// Free bytes available to the user on the volume that holds path. A folder
// that does not exist yet is measured at its nearest existing parent, so a new
// target folder still gets its space check. -1 when path is empty, lies on no
// drive of the machine, or its drive is absent or not ready.
qint64 availableBytes(const QString& path);

// The default target of a mover: the first ready drive, in the machine's
// order, that is not the system drive (nor C:) and has at least neededBytes
// free (any free space when neededBytes <= 0), joined with folderName. Empty
// when no drive fits.
QString pickTargetDrive(qint64 neededBytes, const QString& folderName);

// The root of the first listed drive that is not the system drive (nor C:),
// ready or not; the user's documents folder when there is none.
QString firstNonSystemDrive();

// Where the open moves of the three movers keep what they took away, as host
// paths that still exist: the folder mover's moved folders (but those of the
// standard folder skipFolderKey), the moved large files and the moved
// programs' folders (but skipProgramFolder, in any spelling). A folder that
// holds one of them is never moved or restored as a whole: that move's history
// would then name a place that is gone, and its restore could not find the
// files.
// With readError, a history that cannot be read is not taken for an empty
// one: the text ("搬家记录读取失败：…") goes there and the list is empty.
QStringList openMoveTargets(const QString& skipFolderKey = QString(), const QString& skipProgramFolder = QString(),
                            QString* readError = nullptr);
// True when one of paths is folder or lies below it.
bool holdsAnyOf(const QString& folder, const QStringList& paths);

// True when a and b are regular files (no links) of the same size and the
// same bytes.
bool sameFileContent(const QString& a, const QString& b);
// True when every file below from (temporary copies left out) has a file of
// the same content at the same place below to: the files of from can go, to
// keeps them all. True for a from that holds no file.
bool holdsEveryFileOf(const QString& to, const QString& from);
