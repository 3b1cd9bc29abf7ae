#pragma once
// The update run, on a thread of its own: end the installation's tray and
// main program, fetch the server's manifest, compare it with the installed
// one, fetch, unpack and check one package per changed file, replace each
// file with a backup, and put the new manifest in place last. A failure while
// files are being replaced puts back every file replaced so far; the
// installed manifest then still describes the installed files. Every
// replacement is journalled first (replacejournal.h), so a run cut off at any
// moment is rolled back from BackUp at the start of the next one, before
// anything is fetched or moved. A package and what it unpacks to are bounded
// before they are written (size limits, the free space of the drive); all
// the run's transfers together are bounded in time.
//
// In its work folders (Update, BackUp) a run writes only under names it has
// put on the install folder's record first (kinstall::UpdaterWork): the
// downloaded manifest, the journal, the packages, the backups, the folders
// it makes, and a folder of its own, made new, to unpack into. Anything else
// there is the user's: a name the run needs that something else holds stops
// it before it changes anything, and "extract" of the user's is passed over
// for a folder of another name. Every run that ends removes what is on
// record of its work (the journal and the backups stay while an unfinished
// rollback needs them), and the next run, or the uninstaller, clears what a
// run cut off left, by the same record, and nothing else.
//
// Every write, move and deletion in the program folder goes through the
// platform layer's confined calls with the program folder as root, and the
// unzip tool is written beside Update.exe the same way, so nothing the
// server names, and nothing a link in the folder points to, is touched
// outside it: a link at a name the run writes is replaced itself, one on the
// way fails the run. A package holding a link is refused before it is
// unpacked. Every file the run may place is added to the install folder's
// record before anything moves, so the uninstaller knows it as the suite's
// whatever a later manifest lists. One run at a time per program folder (a
// lock in the temp folder); a second fails at once.

#include "filelist.h"
#include "programclose.h"
#include "replacejournal.h"

#include <QDeadlineTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QUrl>

namespace kupdate {

class WorkThread : public QThread {
    Q_OBJECT
public:
    static constexpr int kDefaultUnzipTimeoutMs = 10 * 60 * 1000;
    // No file of the program is near these: a package, or what it unpacks
    // to, beyond them (or beyond the free space of the program folder's
    // drive) is refused before it is written.
    static constexpr qint64 kMaxPackageBytes = 512LL * 1024 * 1024;
    static constexpr qint64 kMaxUnpackedBytes = 1024LL * 1024 * 1024;
    // The manifest and every package of one run are fetched by this time
    // after the run began, or the run fails ("下载超时") and puts back what it
    // replaced. A server that drips its answers cannot hold a run longer,
    // however many transfers it has; every file of the suite at once (some
    // tens of MB) comes within it even at 256 kbit/s.
    static constexpr int kDefaultRunTimeLimitMs = 60 * 60 * 1000;

    explicit WorkThread(QObject* parent = nullptr);
    ~WorkThread() override;

    void setParameters(const QUrl& baseUrl, const QString& workDir, const QString& currentVersion);
    // Tests: how long programs are waited for, unzip, and the run's
    // transfers (0 or less: the default).
    void setCloseOptions(const CloseOptions& options) { m_closeOptions = options; }
    void setUnzipTimeoutMs(int ms) { m_unzipTimeoutMs = ms; }
    void setRunTimeLimitMs(int ms) { m_runTimeLimitMs = ms > 0 ? ms : kDefaultRunTimeLimitMs; }

    QString updateDir() const;
    QString downloadedFileListPath() const;
    QString localFileListPath() const;
    QString backupDir() const;
    QString journalPath() const;
    // The install folder's record (kit/installfolder.h), to which the run
    // adds every file it may place before it moves any.
    QString installRecordPath() const;
    QUrl fileListUrl() const;
    QUrl packageUrl(const UpdateFileEntry& entry) const;

    // The whole run on the calling thread (run() calls it once).
    bool performUpdate(QString* error, bool* needRestart);

signals:
    void progressChanged(int progressValue, const QString& message);
    void versionDetected(const QString& currentVersion, const QString& latestVersion);
    void updateFinished(bool success, const QString& message, bool needRestart);

protected:
    void run() override;

private:
    bool downloadFileList(QString* error);
    bool diffFileLists(const QList<UpdateFileEntry>& local, const QList<UpdateFileEntry>& remote,
                       QList<UpdateFileEntry>* changed, bool* restart, QString* error);
    bool applyDiffFiles(const QList<UpdateFileEntry>& changed, bool* restart, QString* error);
    UpdateBackupRecord planRecord(const QString& relativePath) const;
    QString extractDirOf(const QString& relativePath) const;
    bool replaceFile(QList<UpdateBackupRecord>* records, int index, const QString& newFilePath, QString* error);
    bool writeJournal(const QList<UpdateBackupRecord>& records, QString* error);
    bool removeJournal();
    bool recoverInterruptedRun(QString* error);
    bool restoreRecord(const UpdateBackupRecord& record);
    // Puts every record back, last first; the journal goes only when all of
    // them are back, so an incomplete rollback is finished by the next run.
    bool rollback(const QList<UpdateBackupRecord>& records);
    bool moveFile(const QString& source, const QString& destination, QString* error);
    bool removeTree(const QString& path);
    // Puts the files (relative paths in the work folders), a folder to
    // unpack into (relative, or empty) and the folders on their way that are
    // not there yet on the install folder's record as the run's work, with
    // the files it may install, before any of them is written. Nothing is
    // written and the run stops when something that is no work of a run
    // holds one of those names (or is in a folder's place on the way).
    bool claimWorkItems(const QStringList& files, const QString& tree, QString* error,
                        const QStringList& installed = QStringList(), QStringList* addedInstalled = nullptr);
    // Removes the runs' work that the record names, then takes it off the
    // record: files, unpacking folders, and the folders they made once
    // empty. With keepJournal the journal and the backups stay. False, with
    // the work folder that still holds one, when an item stayed.
    bool clearWorkItems(bool keepJournal, QString* stayedIn = nullptr);
    // After a failed run: what it downloaded and unpacked goes; the record
    // of an unfinished rollback and the backups it needs stay.
    void clearFailedRunLeftovers();
    // A record this run made that says nothing (the run ended with nothing of
    // it left) goes again: the folder is as the run found it.
    void dropRecordMadeByRun();
    QString workItemRelative(const QString& path) const;
    QString workItemPath(const QString& relative) const;
    bool runLocked(QString* error, bool* needRestart);
    bool extractZip(const QString& packagePath, const QString& extractDir, QString* error);
    void report(int value, const QString& message);

    QUrl m_baseUrl;
    QString m_workDir;
    QString m_currentVersion;
    CloseOptions m_closeOptions;
    int m_unzipTimeoutMs = kDefaultUnzipTimeoutMs;
    int m_runTimeLimitMs = kDefaultRunTimeLimitMs;
    QDeadlineTimer m_deadline;
    // The folder this run unpacks into, relative to workDir.
    QString m_extractRoot;
    bool m_recordMadeByRun = false;
    // The installed manifest's files (relative paths, lower case): the
    // suite's own, whatever the folder held before the install.
    QSet<QString> m_localFiles;
};

// ---- the steps, for the window and for tests ----------------------------------

// The folder of the updater's own tools: "UpdateTools" beside Update.exe.
QString unzipToolPath();
// Makes sure the tool beside Update.exe is exactly the carried unzip
// (rewriting it otherwise) and runnable. UpdateTools is made, and the tool
// written, confined to Update.exe's folder: a link at the tool's name is
// replaced by the tool, a link as UpdateTools fails.
bool prepareUnzipTool(QString* toolPath, QString* error);
// Runs a program without a terminal to prompt on (its own session, input
// closed) and ends it after timeoutMs. The program ends with the calling
// thread should that be killed; with maxFileBytes >= 0 it can write no file
// larger than that. True for a normal exit with code 0.
bool runProcess(const QString& program, const QStringList& args, QString* standardOutput, QString* standardError,
                int timeoutMs, qint64 maxFileBytes = -1);
// What a zip archive's central directory says it holds.
struct ZipContents {
    qint64 totalBytes = 0;     // unpacked, all entries together
    qint64 largestBytes = 0;   // unpacked, the largest entry
    qint64 entries = 0;
    qint64 links = 0;          // entries that unpack to a symbolic link
};
// False when the file has no readable central directory.
bool readZipContents(const QString& path, ZipContents* contents);
// The unpacked file of an entry: extractDir/<relative path>, extractDir/
// <name>, else the first file of that name (ignoring case) the walk meets.
// Only regular files count, never one reached through a link.
QString findExtractedFile(const UpdateFileEntry& entry, const QString& extractDir);
// Lower-case hexadecimal MD5 of a regular file (empty when unreadable).
QString fileMd5(const QString& path);
// The first part of a relative path is one of the run's own folders.
bool isWorkFolderPath(const QString& relativePath);
// The first part of a relative path is a folder of the user's data ("Data",
// "dump").
bool isUserDataPath(const QString& relativePath);

} // namespace kupdate
