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

// The folders the movers move into, at the root of a drive other than the
// system drive: the defaults "目录迁移文件夹", "大文件搬家目录", "软件搬家文件夹"
// and the result pages' first targets "目录迁移", "大文件搬家", "软件搬家".
QStringList moverTargetFolderNames();
// True when path lies inside one of those folders on a drive of the machine.
bool isInMoverTargetFolder(const QString& path);
// True when path lies on a drive of the machine and no component of it below
// the drive's root is a symbolic link.
bool isOnDriveWithoutLinks(const QString& path);
