#pragma once
// The junk cleaner's actions and the probes of the four system items: file
// deletion that tells "in use" from "failed", the recycle bins, the page-file
// setting, hibernation and the memory dump.
//
// Paths: file paths given to and returned by these functions are host paths,
// except where a function speaks of a Windows setting (the PagingFiles entries
// and the page-file target are Windows-form text, as the registry holds them).
// Every error text is written only on failure and only when the pointer is not
// null.

#include <QString>
#include <QStringList>

enum class FileDeleteStatus { Deleted = 0, InUse = 1, Failed = 2 };

// The marker that a delete left files in use; pages drop it from messages.
extern const char kSystemInUseMarker[];   // "__SYSTEM_IN_USE__"

// Deletes one file. Clears nothing but the read-only attribute (and puts it
// back when the file could not be deleted); never acts through a link: a link
// is removed itself. A folder, or a file the system holds open, is InUse.
FileDeleteStatus deleteOneFile(const QString& path);

// Deletes each path that still exists. Returns true when no file was left
// behind; else the error text is "__SYSTEM_IN_USE__" when any file was in use,
// or "文件删除失败：<first>" (+ "，其余失败 N 个").
// freedBytes (may be null) is increased by the bytes of the files removed.
bool deleteFileList(const QStringList& paths, QString* errorText, qint64* freedBytes = nullptr);
// The error text for a delete that left files behind (empty when none was).
QString deleteErrorText(const QStringList& inUse, const QStringList& failed);

// What a run of deletions left behind, and the bytes it freed.
struct DeleteTally {
    QStringList inUse;
    QStringList failed;
    qint64 freedBytes = 0;
    // Deletes one existing file of the given size; reportAs is the text the
    // error message names when the file stays.
    void deleteFile(const QString& path, const QString& reportAs, qint64 size);
    // True when nothing was left behind; else writes the error text (when not null).
    bool finish(QString* errorText) const;
};

// Empties the recycle bins of all drives.
bool emptyRecycleBin(QString* errorText);
// Switches hibernation off with the system's power tool (by its full path).
bool disableHibernation(QString* errorText);
// Writes a single page file on the first fixed, ready drive from D: to Z: that
// is not the system drive (2048 to 4096 MB) with the registry tool, by its
// full path. Takes effect at the next start of the system.
bool movePageFileToOtherDrive(QString* errorText);

// Windows-form path of the page file on the chosen drive ("E:/pagefile.sys"),
// or empty when no drive qualifies.
QString pageFileTargetPath();

// Probes: 0 whenever they cannot measure.
qint64 recycleBinBytes();
qint64 pageFileBytes();
qint64 hibernationFileBytes();
qint64 memoryDumpBytes();

// Host path of the memory dump (the Windows folder's MEMORY.dmp), empty when
// the Windows folder is unknown.
QString memoryDumpPath();
// Host path of the hibernation file on the system drive, empty when unknown.
QString hibernationFilePath();

// The PagingFiles entries of the registry (empty entries dropped).
QStringList readPagingFiles();
// The page file of one entry, Windows-form with "/" ("?:\" stands for the
// system drive): "c:\pagefile.sys 2048 4096" gives "c:/pagefile.sys".
QString pagingEntryPath(const QString& entry);
bool pagingEntryOnSystemDrive(const QString& entry);
// The configured maximum of an entry in bytes (third field, megabytes), 0 when
// absent or not a positive number.
qint64 pagingEntryMaxBytes(const QString& entry);
// Commit limit beyond physical memory, in bytes; 0 when unknown.
qint64 commitExcessBytes();

// The registry key and value that hold the page files.
extern const char kMemoryManagementKey[];
extern const char kPagingFilesValue[];
