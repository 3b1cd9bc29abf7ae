#pragma once
// Rows of the move histories in clean.db, as the movers list them. Paths are
// as stored (native separators); a time text that does not parse leaves the
// time null.

#include <QDateTime>
#include <QString>

// One moved large file (FileMoveHis).
struct FileMoveRecord {
    qint64 id = 0;
    QString fileName;
    QString moveDate;     // "yyyy-MM-dd" as stored
    QString sourceDir;
    QString targetDir;
    QString sourcePath;
    QString targetPath;
    qint64 sizeBytes = 0;
    QDateTime moveTime;   // the move date at 00:00:00 local time
};

// One moved standard folder (DirMoveHis).
struct DirMoveRecord {
    qint64 id = 0;
    QString itemKey;
    QString itemName;
    QString sourcePath;
    QString targetPath;
    qint64 sizeBytes = 0;
    QDateTime time;       // time of the move
};

// One moved program with its uninstall entry (SoftwareMoveHis).
struct SoftwareMoveRecord {
    qint64 id = 0;
    QString name;
    QString sourcePath;
    QString targetPath;
    QString iconPath;
    qint64 sizeBytes = 0;
    QString registryRootPath;
    QString registrySubKey;
    bool isWindowsInstaller = false;
    QDateTime moveDate;   // time of the move
};

#include <QList>

// The open rows of the three histories as one read found them. When a table
// could not be read (another program holds clean.db past the wait, the file
// is damaged, a table of a layout not ours), ok is false and errorText says
// so for the user; the lists are then empty and mean nothing.
struct MoveHistories {
    bool ok = false;
    QString errorText;   // "搬家记录读取失败：…"
    bool busy = false;   // another program held clean.db past the wait: worth asking again later
    QList<FileMoveRecord> files;          // every open record, newest date first
    QList<DirMoveRecord> folders;         // highest id first
    QList<SoftwareMoveRecord> programs;   // highest id first
};
