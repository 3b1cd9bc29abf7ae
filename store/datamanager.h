#pragma once
// CDataManager: the process-wide data manager of the main program. It holds the
// latest result of every feature with its time, mirrors them into clean.db
// through one background writer, answers freshness, and keeps the move
// histories, identifiers and tips. Feature engines that the subsystems specify
// as members of this class are defined in their own folders (junkclean/,
// systools/, movers/, wechat/); this header declares them all.
//
// The cache pattern, the same for every feature:
// - set: the result and the current time become the held ones; with persist,
//   a copy of both is queued for the background writer, which replaces the
//   feature's table and summary row. The caller never waits for the database.
// - clear: the held result is emptied, its time nulled, and the table's clear
//   is queued behind every write queued before.
// - accessor: the held result, whatever its time.
// - load: true at once while the held time is fresh (no database access);
//   otherwise the stored cache is read when its summary row is fresh and has
//   rows; a stale or missing one is cleared. After a clear, or after a load
//   found nothing, the feature is known to have nothing stored, and further
//   loads answer false without touching the database until the next
//   persisted write of the feature.
//
// The held results other than the installed-program list and the startup
// lists belong to the GUI thread: their set, clear, accessor and load are
// called there, and workers hand their results over by queued signal. The
// installed-program list and the startup lists, with their times, are guarded
// by m_installedAppsMutex and m_startupMutex and may be used from any thread.
//
// Pages restore their caches with the asynchronous loads (loadXxxAsync): the
// same rule as the load, with the database read on a worker thread, so a page
// never freezes on a large cache. The navigation badges and the home page
// read cacheSummary, which never reads a table.

#include "dupes/refilegroup.h"
#include "junkclean/ccleanscanresult.h"
#include "movers/dirmoveentry.h"
#include "movers/filemovegroup.h"
#include "movers/softwaremoveitem.h"
#include "store/cachesummary.h"
#include "store/moverecords.h"
#include "store/storethreads.h"
#include "store/tipitem.h"
#include "systools/installedapp.h"
#include "systools/startupitem.h"
#include "wechat/wechatcleanscanresult.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class CDataManager {
public:
    static CDataManager* instance();

    // Freshness rule: valid and less than 43200 s old; a future time is fresh.
    static bool isCacheFresh(const QDateTime& cacheTime);
    static bool isCacheFresh(const QDateTime& cacheTime, const QDateTime& now);

    // Empties all nine held results and queues the clear of their tables; the
    // histories, identifiers and tips stay.
    void clearAllCaches();

    // Blocks until every queued database write and clear has run. For tests
    // and an orderly shutdown only.
    void flushBackgroundWrites();
    // The same, waiting at most timeoutMs; false when writes were still
    // pending then (the quit path, which must not hang).
    bool flushBackgroundWrites(int timeoutMs);
    // Tests only: waits for the writer, then forgets every held result, time
    // and "nothing stored" mark, as at program start. clean.db is not touched.
    void forgetHeldResults();

    // ---- asynchronous loads, for the pages' cache restores -----------------
    // Each follows its feature's load rule (a fresh held result answers at
    // once; a stale or unusable stored cache is cleared), but reads clean.db
    // on a worker thread. Call on the GUI thread. done(loaded) always runs
    // later on the GUI thread, never before the call returns; when loaded is
    // true the held result and its time are in place (read the accessor).
    // done is dropped when context (an object of the GUI thread, or null) is
    // destroyed first; the held result is still updated. Overlapping loads of
    // one feature share one read. A set or clear of the feature while the
    // read runs wins: done then reports whether the held result is fresh.
    // A page's cache restore, for example:
    //   dm->loadFileMoveCacheAsync(this, [this](bool loaded) {
    //       if (loaded)
    //           showGroups(CDataManager::instance()->fileMoveGroups());
    //       else
    //           startScan();
    //   });
    using CacheLoadDone = std::function<void(bool loaded)>;
    void loadCleanScanResultAsync(QObject* context, CacheLoadDone done);
    void loadWeChatCleanCacheAsync(QObject* context, CacheLoadDone done);
    void loadFileMoveCacheAsync(QObject* context, CacheLoadDone done);
    void loadDirMoveCacheAsync(QObject* context, CacheLoadDone done);
    void loadSoftwareMoveCacheAsync(QObject* context, CacheLoadDone done);
    void loadReFileCacheAsync(QObject* context, CacheLoadDone done);
    void loadStartupCacheAsync(QObject* context, CacheLoadDone done);
    void loadOptimizeCacheAsync(QObject* context, CacheLoadDone done);
    void loadInstalledAppsCacheAsync(QObject* context, CacheLoadDone done);

    // ---- figures for the badges --------------------------------------------
    // The figures of a feature's latest result (module key "cclean",
    // "file_move", ...): from the held result while it is fresh, else from
    // the stored summary row, read once and then remembered until the feature
    // changes. Never reads a feature's table and never clears anything; the
    // 200 ms badge refresh and the home page call it instead of the loads.
    // It never waits for clean.db: while the stored row is still being read
    // (on a reader thread) the answer has known false and no figures, and a
    // later call has them.
    // The figures are those of the summary row: totalBytes (sizes; for the
    // installed programs the sizes of every program, installer packages
    // included) and rowCount (files, entries, startup items or tweak keys).
    // held tells that they are the held result's, whose records the
    // feature's accessor gives for figures the row does not carry.
    CacheSummary cacheSummary(const QString& moduleKey);

    // ---- junk cleaner (junkclean/) --------------------------------------
    using JunkScanProgress = std::function<void(const CCleanScanResult& snapshot, const QString& currentPath)>;
    // Runs on the calling thread; honours QThread::isInterruptionRequested().
    CCleanScanResult scanJunk(const JunkScanProgress& progress = JunkScanProgress());
    // Cleans the checked items; messages get one text per performed action.
    // freedBytes (may be null) receives the bytes actually removed from the
    // system drive (every drive's recycle bin is emptied, but only C's counts).
    bool cleanJunk(const CCleanScanResult& result, QStringList* messages, qint64* freedBytes = nullptr);
    // Deletes the existing files among paths, each confined to its drive's
    // folder, or under root when one is given (paths from a cache, such as
    // the WeChat data folder). With scheduleAtReboot a file in use goes at
    // the next start of the system; lockedPaths receives the files left in
    // use. Texts: see deleteFileList (junkclean/cleanengine.h).
    bool deleteFiles(const QStringList& paths, QString* errorText, bool scheduleAtReboot = false,
                     QStringList* lockedPaths = nullptr, const QString& root = QString());
    bool movePageFileOffSystemDrive(QString* errorText);

    void setCleanScanResult(const CCleanScanResult& result, bool persist);
    void clearCleanScanResult();
    const CCleanScanResult& cleanScanResult() const { return m_cleanScanResult; }
    bool loadCleanScanResult();

    // ---- WeChat cleaner ("wechat_clean") ---------------------------------
    void setWeChatCleanResult(const WeChatCleanScanResult& result, bool persist);
    void clearWeChatCleanCache();
    const WeChatCleanScanResult& weChatCleanResult() const { return m_weChatCleanResult; }
    bool loadWeChatCleanCache();
    // Deletes the selected files of the selected categories one at a time,
    // each confined to the WeChat data root as known now (wechat/wechatscan.h,
    // knownWeChatRootPath): a path from the result that lies outside it is
    // not touched and fails. messages get, per category in order, a text for
    // each failure and then "已清理微信文件：<label>"; a file in use gives the
    // in-use marker instead of a text. progress (may be empty) gets the
    // running total of bytes freed; deletedPaths (may be null) the paths that
    // are gone, a file already missing included. Any thread; reads only its
    // arguments. True when nothing failed.
    using WeChatDeleteProgress = std::function<void(qint64 freedBytes)>;
    bool deleteWeChatFiles(const WeChatCleanScanResult& result, QStringList* messages,
                           const WeChatDeleteProgress& progress, QStringList* deletedPaths = nullptr);

    // ---- large files ("file_move") ---------------------------------------
    void setFileMoveCache(const QList<FileMoveGroup>& groups, bool persist);
    // A running scan's category totals, held only; the figures' total is
    // totalBytes, which counts a file listed in several categories once.
    void setFileMoveRunningTotals(const QList<FileMoveGroup>& totals, qint64 totalBytes);
    void clearFileMoveCache();
    const QList<FileMoveGroup>& fileMoveGroups() const { return m_fileMoveGroups; }
    bool loadFileMoveCache();

    // ---- standard folders ("dir_move") -----------------------------------
    void setDirMoveCache(const QList<DirMoveEntry>& entries, bool persist);
    void clearDirMoveCache();
    const QList<DirMoveEntry>& dirMoveItems() const { return m_dirMoveItems; }
    bool loadDirMoveCache();

    // ---- movable programs ("software_move") ------------------------------
    void setSoftwareMoveCache(const QList<SoftwareMoveItem>& items, bool persist);
    void clearSoftwareMoveCache();
    const QList<SoftwareMoveItem>& softwareMoveItems() const { return m_softwareMoveItems; }
    bool loadSoftwareMoveCache();
    // loadSoftwareMoveCacheAsync, and then the programs of the list that are
    // no longer installed leave it: a row whose Uninstall entry is gone, or
    // no longer names that program in that folder (uninstallEntryNames,
    // systools/installedapps.h), checked on a reader thread. What is left
    // becomes the held and the stored list, keeping its time (it is no
    // fresher for losing a row); a set or clear of the list meanwhile wins.
    // done(loaded) (may be empty) follows as for the load. Defined with the
    // installed programs (systools/); the program mover calls it whenever it
    // shows its cached list, the uninstall page when an uninstall is done.
    void dropUninstalledSoftwareAsync(QObject* context, CacheLoadDone done);
    // The engine (movers/datamanager_softwaremove.cpp), run on worker threads.
    // The listing reads the Uninstall entries and measures each program's
    // folder; it ends early when its thread is asked to stop.
    QList<SoftwareMoveItem> listMovableSoftware(const SoftwareMoveProgressCallback& progress);
    // Moves a program's folder into targetRoot (Windows form or a host path),
    // points its references at the new folder and records the move in the
    // history. newPath receives the new folder (Windows form, "/"); warning
    // receives what the user must know about a move that happened all the
    // same (a history row that could not be written, files left behind).
    bool moveSoftware(const SoftwareMoveItem& item, const QString& targetRoot, QString* errorText = nullptr,
                      QString* newPath = nullptr, QString* warningText = nullptr);
    // Moves a moved program back to its originalPath and closes its history row.
    bool restoreSoftware(const SoftwareMoveItem& item, QString* errorText = nullptr, QString* warningText = nullptr);
    // Rebases the held installed-program records that lie in oldPath (or are
    // the item's own entry) onto newPath and queues the stored copy.
    void updateInstalledAppPaths(const SoftwareMoveItem& item, const QString& oldPath, const QString& newPath);

    // ---- duplicates ("refile") -------------------------------------------
    void setReFileCache(const QList<ReFileGroup>& groups, bool persist);
    void clearReFileCache();
    const QList<ReFileGroup>& reFileGroups() const { return m_reFileGroups; }
    bool loadReFileCache();

    // ---- tweak states ("optimize"): tweak key -> already in effect --------
    void setOptimizeCache(const QHash<QString, bool>& states);   // always persisted
    void clearOptimizeCache();
    const QHash<QString, bool>& optimizeItems() const { return m_optimizeStates; }
    bool loadOptimizeCache();

    // ---- startup items ("startup") ---------------------------------------
    // The three lists and their time are guarded by m_startupMutex: the scan
    // fills them from a worker while the GUI thread reads them for the badge
    // and acts on entries, so the accessors hand out copies.
    // Replaces the three lists and stamps them with the current time; with
    // persist the snapshot is queued for CacheStartup.
    void setStartupItems(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                         const QList<StartupItem>& invalid, bool persist);
    // Queues a copy of the three held lists with their time for CacheStartup
    // (for a change of the lists that keeps the time); nothing while the
    // time is null.
    void saveStartupSnapshot();
    void clearStartupCache();
    bool loadStartupCache();
    QList<StartupItem> currentUserStartupItems() const;
    QList<StartupItem> allUsersStartupItems() const;
    QList<StartupItem> invalidStartupItems() const;
    // The engine (systools/startupitems.*). The scan reads both Run keys into
    // new lists on the calling thread and swaps them in at its end. The
    // actions take the Run key's type ("current_user" or "all_users"; an
    // item's keyType), change the registry only through confirmed writes, and
    // then drop the entry of that key from the held lists.
    void scanStartupItems();
    bool disableStartupItem(const QString& type, const QString& name);
    // Gives a "[DISABLED]_" entry its plain name back.
    bool enableStartupItem(const QString& type, const QString& name);
    bool removeStartupItem(const QString& type, const QString& name);

    // ---- tweaks (systools/tweaks.*) --------------------------------------
    // true applies a tweak, false undoes it; the result tells whether the
    // registry (or the service and task) now holds the requested state.
    bool setWindowsUpdateDisabled(bool disable);
    bool setShortcutArrowHidden(bool hide);
    bool setTaskbarNewsDisabled(bool disable);
    bool setUacDisabled(bool disable);
    bool setShieldIconHidden(bool hide);
    bool setFileExtensionsShown(bool show);
    bool setHiddenFilesShown(bool show);
    bool setTaskbarSecondsShown(bool show);
    bool setThisPcIconShown(bool show);
    bool setRecycleBinIconShown(bool show);
    bool setControlPanelIconShown(bool show);
    bool setNetworkIconShown(bool show);
    bool setTaskbarSearchHidden(bool hide);
    // Whether a tweak is in effect; the other seven checks are free
    // functions of systools/tweaks.h.
    bool isTaskbarSecondsShown() const;
    bool isThisPcIconShown() const;
    bool isRecycleBinIconShown() const;
    bool isControlPanelIconShown() const;
    bool isNetworkIconShown() const;
    bool isTaskbarSearchHidden() const;

    // ---- installed programs (systools/) ----------------------------------
    void scanInstalledApps();
    QList<InstalledApp> installedApps();
    bool loadInstalledAppsCache();
    void clearInstalledAppsCache();
    // Removes every record that stands for app (same package file, same
    // product code, or same name and folder) and saves the rest; a list left
    // empty becomes invalid and its stored copy is cleared.
    void removeInstalledApp(const InstalledApp& app);
    // Persists a copy of the list with its time through the background writer
    // (after the other queued writes); an empty list or a null time queues the
    // clear of the stored list instead. Call it while holding
    // m_installedAppsMutex (it only queues), so that saves from several threads
    // reach the writer in the order of the changes they carry.
    void saveInstalledAppsInBackground(const QList<InstalledApp>& apps, const QDateTime& time);

    // ---- identifiers and tips --------------------------------------------
    QString installId();
    bool saveInstallId(const QString& id);
    bool saveSessionId(const QString& id);
    bool saveTips(const QList<TipItem>& tips, qint64 intervalMinutes);

    // ---- move histories ----------------------------------------------------
    // These run synchronously on the calling thread's own connection. A write
    // never waits behind a cache write (those step aside at their next row)
    // and retries a database that another program keeps busy for up to
    // urgentWriteDeadlineMs() (cleandb.h, 10 s). true: the row is committed.
    // false: nothing was written; errorText (when given) gets a text for the
    // user, and the mover undoes its move or tries again.
    bool addFileMoveRecord(const QString& sourcePath, const QString& movedPath, qint64 sizeBytes,
                           QString* errorText = nullptr);
    // Open records moved on or after the date `days` days before today,
    // newest date first, then highest id first.
    QList<FileMoveRecord> fileMoveRecords(int days);
    // Every open record, in the same order: a file stays restorable however
    // long ago it was moved.
    QList<FileMoveRecord> openFileMoveRecords();
    // Moves the file of an open record back and closes the record; when the
    // record cannot be closed the file goes back to the mover's folder, so the
    // file and its record always agree. restoredPath receives the path the
    // file now has.
    bool restoreFileMoveRecord(qint64 id, QString* errorText, QString* restoredPath);

    // The same lists with a word on failure, for whoever must not take an
    // unreadable history for an empty one: true with the open records, or
    // false with "搬家记录读取失败：…" in errorText. A table not made yet has
    // no records; a read never creates one. Another program's lock is waited
    // for up to urgentWriteDeadlineMs(). Any thread but the GUI thread.
    bool readOpenFileMoveRecords(QList<FileMoveRecord>* out, QString* errorText);
    bool readDirMoveRecords(QList<DirMoveRecord>* out, QString* errorText);
    bool readSoftwareMoveRecords(QList<SoftwareMoveRecord>* out, QString* errorText);
    // The three at once (ok only when all three were read).
    MoveHistories readMoveHistories();
    // readMoveHistories on a reader thread, for the pages: done runs later
    // on the GUI thread with what was read, unless context (an object of the
    // GUI thread, or null) is gone by then.
    // A context already gone when the read's turn comes has nothing read.
    using MoveHistoriesDone = std::function<void(const MoveHistories& histories)>;
    void loadMoveHistoriesAsync(QObject* context, MoveHistoriesDone done);
    // Tests: runs on the reader's thread as each read of
    // loadMoveHistoriesAsync begins (an empty function: nothing runs).
    static void setHistoryReadHook(std::function<void()> hook);

    bool addDirMoveRecord(const DirMoveEntry& entry, const QString& sourcePath, const QString& newPath,
                          QString* errorText = nullptr);
    QList<DirMoveRecord> dirMoveRecords();   // open records, highest id first
    // true once the UPDATE ran, also when no open record matched.
    bool markDirMoveRestored(const QString& itemKey, const QString& newPath, QString* errorText = nullptr);

    bool addSoftwareMoveRecord(const SoftwareMoveItem& item, const QString& sourcePath, const QString& newPath,
                               QString* errorText = nullptr);
    QList<SoftwareMoveRecord> softwareMoveRecords();   // open records, highest id first
    bool markSoftwareMoveRestored(const QString& sourcePath, const QString& newPath, QString* errorText = nullptr);

private:
    CDataManager();
    ~CDataManager() = default;

    enum Module {
        ModCClean,
        ModWeChat,
        ModFileMove,
        ModDirMove,
        ModSoftwareMove,
        ModReFile,
        ModStartup,
        ModOptimize,
        ModInstalledApps,
        ModCount
    };
    static QString moduleKey(Module m);

    // A feature's held result as the shared rules see it.
    struct Access {
        QDateTime* heldTime = nullptr;
        // What guards the held result and time (none for the GUI thread's).
        QMutex* mutex = nullptr;
        QRecursiveMutex* recursiveMutex = nullptr;
        std::unique_ptr<QMutexLocker> guard() const;
        // Reads the stored cache into a value of its own (on any thread):
        // true with its time when the table gave a result. apply (on the
        // held result's thread) then makes that value the held result.
        std::function<bool(QDateTime* storedTime)> read;
        std::function<void()> apply;
        std::function<void()> emptyHeld;
    };
    Access access(Module m);
    template <class T>
    Access heldAccess(T& field, QDateTime& time, bool (*read)(T*, QDateTime*));
    // The set rule: value and the current time become the held ones; with
    // persist a copy is queued for the writer (write(copy, time), or
    // write(copy, time, figures) for a writer that takes the figures found
    // here instead of finding them again).
    template <class T, class Write>
    void setHeld(Module m, T& field, QDateTime& time, const T& value, bool persist, Write write,
                 const QDateTime& stamp = QDateTime());
    // The load rule shared by every feature (fresh held result, "nothing
    // stored" mark, summary row, table), and its asynchronous form.
    bool load(Module m);
    void loadAsync(Module m, QObject* context, CacheLoadDone done);
    // The clear rule: the held result is emptied and the table's clear queued.
    void clearHeld(Module m);
    // Loads the software-move cache (asynchronously), runs keep over a copy
    // of the list on a reader thread and, unless the list changed meanwhile,
    // makes a shorter answer the held and the stored list with its old time.
    using SoftwareMoveKeep = std::function<QList<SoftwareMoveItem>(const QList<SoftwareMoveItem>& items)>;
    void keepSoftwareMoveItemsAsync(QObject* context, SoftwareMoveKeep keep, CacheLoadDone done);
    quint64 heldChanges(Module m);
    // Queues a persisted write of one feature with the figures and time it
    // stores; the feature has something stored again.
    void queueWrite(Module m, const CacheFigures& figures, const QDateTime& time, std::function<void()> write);
    // Marks the feature as having nothing stored and queues its table's clear.
    void queueClear(Module m);

    // The held result of m changed (set, loaded) or was emptied: the figures
    // for cacheSummary follow, and an asynchronous load under way learns that
    // its read came too late.
    void noteHeld(Module m, const CacheFigures& figures, const QDateTime& time);
    void noteEmptied(Module m);
    // What the stored summary row says (or that there is none).
    void noteStored(Module m, bool present, const CacheFigures& figures, const QDateTime& time);
    // Reads the stored summary row of m on a reader thread (one at a time).
    void readStoredFiguresLater(Module m);

    QList<StartupItem> m_currentUserStartupItems;
    QList<StartupItem> m_allUsersStartupItems;
    QList<StartupItem> m_invalidStartupItems;
    QDateTime m_startupTime;
    mutable QRecursiveMutex m_startupMutex;   // guards the three lists and their time

    QList<InstalledApp> m_installedApps;
    QDateTime m_installedAppsTime;
    QMutex m_installedAppsMutex;   // guards the list and its time
    QMutex m_appScanMutex;         // held for one whole scan; taken before m_installedAppsMutex

    CCleanScanResult m_cleanScanResult;
    QDateTime m_cleanScanTime;

    WeChatCleanScanResult m_weChatCleanResult;
    QDateTime m_weChatCleanTime;

    QList<FileMoveGroup> m_fileMoveGroups;
    QDateTime m_fileMoveTime;

    QList<DirMoveEntry> m_dirMoveItems;
    QDateTime m_dirMoveTime;

    QList<SoftwareMoveItem> m_softwareMoveItems;
    QDateTime m_softwareMoveTime;

    QList<ReFileGroup> m_reFileGroups;
    QDateTime m_reFileTime;

    QHash<QString, bool> m_optimizeStates;
    QDateTime m_optimizeTime;

    // Per feature: nothing is stored in clean.db and nothing is queued that
    // would store something, so a load need not look.
    std::atomic_bool m_nothingStored[ModCount];

    // Per feature, for cacheSummary and the asynchronous loads (guarded by
    // m_figuresMutex): a counter of changes of the held result, the figures
    // of the held result, and what the stored summary row said.
    struct ModuleFigures {
        quint64 heldChanges = 0;
        CacheFigures held;
        QDateTime heldTime;        // the time the held figures belong to
        bool storedKnown = false;
        bool storedReading = false;     // a reader thread is reading the row
        QElapsedTimer lastFailedRead;   // when the file last did not answer
        bool storedPresent = false;
        CacheFigures stored;
        QDateTime storedTime;
    };
    QMutex m_figuresMutex;
    ModuleFigures m_figures[ModCount];

    // Asynchronous loads under way (GUI thread only).
    struct LoadWaiter {
        QPointer<QObject> context;
        bool hasContext = false;
        CacheLoadDone done;
    };
    struct PendingLoad {
        bool running = false;
        quint64 heldChangesAtStart = 0;
        QList<LoadWaiter> waiters;
    };
    PendingLoad m_pendingLoads[ModCount];
};
