#pragma once
// The move-history tables of clean.db (FileMoveHis, DirMoveHis,
// SoftwareMoveHis) and the checks that guard moving something back along a
// stored path.

#include <QString>
#include <QStringList>

// Each opens the calling thread's connection and creates its table when
// missing. A DirMoveHis of an older layout is migrated with its rows.
bool ensureFileMoveHisTable();
bool ensureDirMoveHisTable();
bool ensureSoftwareMoveHisTable();

// The same folder and name with "_" and the current time "yyyyMMddHHmmss"
// before the suffix.
QString timestampedPath(const QString& path);

// The folders nothing is ever moved out of or back from as a whole: each
// drive's root, the Windows folder, Program Files (both), ProgramData, the
// Users folder and the user's profile (compared ignoring letter case).
bool isProtectedFolder(const QString& path);
// True when a file a mover moved may be moved back from path: it lies on a
// drive of the machine, no component below the drive's root is a symbolic
// link, and the folder that holds it is not a protected folder. Any target the
// user picked for a move passes, so every move stays restorable.
bool isRestorableMovedFile(const QString& path);
// True when path lies on a drive of the machine and no component of it below
// the drive's root is a symbolic link.
bool isOnDriveWithoutLinks(const QString& path);
