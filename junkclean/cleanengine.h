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

// Deletes one file, confined to its drive's folder (kplat::deleteFileUnder):
// nothing beyond a folder swapped for a link is ever reached; a link is
// removed itself. A folder, or a file the system holds open, is InUse; a
// missing file is Failed. A file that stays keeps its attributes.
FileDeleteStatus deleteOneFile(const QString& path);

// The texts of a deletion that left something behind or put it off.
extern const char kScheduledAtRebootText[];   // "部分文件正在被系统占用，已安排重启后删除"

// Deletes each path that still exists, each confined under root (empty: the
// path's drive folder; a narrower root for paths that come from a cache, such
// as the WeChat data folder). With scheduleAtReboot a file in use is left for
// the system to delete at its next start and counts as done (a folder cannot
// be). Returns true when nothing stayed locked or failed; the error text is
// then kScheduledAtRebootText when something was put off, else untouched.
// Otherwise the text is "__SYSTEM_IN_USE__" when anything stayed locked (its
// paths go to lockedPaths), else "文件删除失败：<first>" (+ "，其余失败 N 个").
// freedBytes (may be null) is increased by the bytes removed.
bool deleteFileList(const QStringList& paths, QString* errorText, qint64* freedBytes = nullptr,
                    bool scheduleAtReboot = false, QStringList* lockedPaths = nullptr, const QString& root = QString());
// The error text for a delete that left files behind (empty when none was);
// it names the first failed file as the machine's path ("C:/Users/…").
QString deleteErrorText(const QStringList& inUse, const QStringList& failed);

// What a run of deletions left behind or put off, and the bytes it freed.
struct DeleteTally {
    bool scheduleAtReboot = false;
    QStringList inUse;    // locked: in use and not put off
    QStringList failed;
    int scheduled = 0;    // put off to the next start of the system
    qint64 freedBytes = 0;
    // Deletes path confined under root (empty: its drive's folder); a path
    // with nothing there is skipped. reportAs is the text the error message
    // names when the file stays.
    void deleteFile(const QString& path, const QString& root, const QString& reportAs);
    // True when nothing stayed locked or failed; writes the error text (when
    // not null) on failure, and the scheduled text when something was put off.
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
qint64 recycleBinBytes();   // every drive's bin
// The system drive's bin alone: what emptying the bins frees on that drive.
qint64 systemDriveRecycleBinBytes();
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
