#pragma once
// The folder mover's engine: the size scan of the standard folders, the file
// primitives that move a folder's contents entry by entry, and DirMoveEngine,
// which moves a standard folder's contents to another drive and back and keeps
// the move state (which folder is moved where) in step with the history in
// clean.db and the data manager's "dir_move" cache.
//
// Only the contents move: the standard folder itself stays, emptied; no link,
// junction or registry value is made. The rule over everything here: after a
// failure at any step every file exists complete in at least one place, and
// every file that left its folder is covered by an open history row.
//
// Deletions and renames of user files go through the platform layer, which
// never follows a link (a folder swapped for a link makes that step fail).

#include "movers/dirmoverecords.h"
#include "store/moverecords.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// Called by calcDirSize once for each counted file.
using DirSizeCallback = std::function<void(const QString& filePath, qint64 bytes)>;
// Called by the move primitives after each file moved or copied, with its size
// (a folder moved whole by a rename reports nothing).
using MoveProgressCallback = std::function<void(qint64 bytes)>;

// Bytes of the regular files below path (hidden ones included; links and
// ".lnk" shortcuts not counted, linked folders not entered); 0 when no folder
// is there. Stops early, with the bytes counted so far, when the calling
// thread's interruption is requested.
qint64 calcDirSize(const QString& path, const DirSizeCallback& callback = DirSizeCallback());

// root + "/" + name (trimmed; "DirMoveItem" when empty) when nothing exists
// there, else the first free of name_1, name_2, ...
QString makeUniquePath(const QString& root, const QString& name);

// Moves one file: rename, else copy and delete the source (the copy is
// removed again when the source cannot be deleted). Never replaces anything at
// target. Texts: "目标文件已存在，无法迁移", "文件迁移失败", "无法删除源文件".
bool moveFileTo(const QString& source, const QString& target, QString* error,
                const MoveProgressCallback& callback = MoveProgressCallback());

// Copies a folder's contents into target (created with its parents); links
// are copied as links, never followed. An existing file at the target is never
// replaced: that fails with "目标文件已存在且无法覆盖". Other texts: "源目录不存在",
// "无法创建目标目录", "文件复制失败". What was copied before a failure stays.
bool copyDirRecursively(const QString& source, const QString& target, QString* error,
                        const MoveProgressCallback& callback = MoveProgressCallback());

// Moves every entry of source (hidden ones included) into target, which is
// created with its parents; source itself stays, empty. A folder is renamed
// when it can be, else moved file by file (each file copied, then deleted at
// the source) and its emptied folders removed, so every file is complete in
// exactly one of the two places at any moment. A file already at its target
// name byte for byte only loses its source copy; anything else already at a
// target name stops the move with "目标目录中存在同名文件或目录"; nothing is
// merged or replaced. The layer's temporary copies are removed, never moved. Other texts: "源目录不存在", "无法创建目标目录", "无法删除源子目录" and
// those of moveFileTo. Stops at the first failure; what moved stays moved.
bool moveDirContents(const QString& source, const QString& target, QString* error,
                     const MoveProgressCallback& callback = MoveProgressCallback());

// Carries an interrupted move of a folder's contents on to its end: like
// moveDirContents, but folders on both sides are merged and a file already
// at the target byte for byte only loses its source copy (a file that
// differs still stops it). Refuses the places no folder is moved out of or
// into. True when source is empty of files afterwards (or gone). stop ends it
// between files (a copy under way is undone), false with "迁移已中止".
bool resumeFolderMove(const QString& source, const QString& target, QString* error,
                      const std::atomic_bool* stop = nullptr);

// Sizes a list of entries on a scan thread. run() emits progress at most once
// per 200 ms during a folder's walk plus once after each folder, then
// finished(). A requested interruption of its thread ends the walk promptly
// (finished() is still emitted), so the thread need never be terminated.
class DirMoveScanWorker : public QObject {
    Q_OBJECT
public:
    explicit DirMoveScanWorker(QObject* parent = nullptr);
    ~DirMoveScanWorker() override;

    void setEntries(const QList<DirMoveEntry>& entries);
    QList<DirMoveEntry> entries() const;   // with the sizes run() filled in

public slots:
    void run();

signals:
    void progress(DirMoveScanProgress progress);
    void finished();

private:
    QList<DirMoveEntry> m_entries;
};

// The move state of the folder mover and the operations on it. Create it on
// the GUI thread (the page owns it). moveDirEntry and restoreDirEntry may run
// on a task thread, one task at a time; everything else is called on the GUI
// thread. Effects on the page and on the data manager's in-memory folder list
// are always carried out on the GUI thread, in the order the task makes them
// (queued when the task runs elsewhere).
//
// How the page uses it:
// - setPageHooks once: the result page's entry list and its setItemMoved.
// - after a scan or cache load: setSourcePaths(entries), then loadDirMoveHistory()
//   (marks the moved rows through the hook).
// - a move: moveDirEntry(entry, targetRoot, &error, callback) on the task thread.
//   It records a completed move itself (history row, row marked moved, cached
//   size 0); the page only shows the outcome. A failed move has moved back what
//   it had moved; when that is not possible the folder is left moved (row
//   marked, history row open) so that a restore brings the rest back.
// - a restore: restoreDirEntry(key, &error, callback) on the task thread. On
//   success the row is marked not moved and the cached entry gets the row's
//   scanned size and the standard folder's path again, unless an older open
//   move of the same folder remains, which then becomes the moved state.
// - isMoved(key) / movedTarget(key) answer the state at any time.
// The engine must outlive a running task (a working dialog closed early leaves
// its task running); effects queued for an engine already gone are dropped.
class DirMoveEngine : public QObject {
    Q_OBJECT
public:
    struct PageHooks {
        // DirMoveRunWidget::entries: the rows' entries with their scanned sizes.
        std::function<QList<DirMoveEntry>()> entries;
        // DirMoveRunWidget::setItemMoved.
        std::function<void(const QString& key, bool moved)> setItemMoved;
    };

    explicit DirMoveEngine(QObject* parent = nullptr);
    ~DirMoveEngine() override;

    void setPageHooks(const PageHooks& hooks);

    // Moves the contents of entry.path into a new unique folder below
    // targetRoot (named after the folder: "Downloads", "Downloads_1", ...).
    // Checks first, before anything moves: the target root is set, is not
    // inside the folder and does not hold it, and has no link on its path; the
    // folder exists, has no link on its path, and is not a drive root, the
    // profile or a folder above it, a folder that holds another standard folder
    // or the program's Data folder. The history row is written before the
    // first file moves (a failed write moves nothing). Texts: those of
    // moveDirContents and "目标目录为空", "源目录不存在", "无法创建目标根目录",
    // plus the refusals and "迁移记录写入失败，未迁移任何文件".
    bool moveDirEntry(const DirMoveEntry& entry, const QString& targetRoot, QString* error,
                      const MoveProgressCallback& callback = MoveProgressCallback());

    // Moves a moved folder's contents back into the standard folder. Folders
    // present on both sides are merged (a partial move or restore can be
    // finished), a file already back byte for byte loses its moved copy; a
    // different file or link of the same name stops it with
    // "目标目录中存在同名文件或目录", leaving the folder moved. The moved folder is
    // removed only when it is empty afterwards. Texts: "当前目录未迁移，无需还原",
    // "缺少原始目录路径", "迁移后的目录不存在", "无法创建原始目录",
    // "无法删除迁移后的目标目录", "还原记录更新失败", the refusals of stored paths
    // and those of moveDirContents.
    bool restoreDirEntry(const QString& key, QString* error,
                         const MoveProgressCallback& callback = MoveProgressCallback());

    // Rebuilds the moved state from the open history rows; of several open
    // rows of one folder the newest wins. Marks the moved rows on the page.
    void loadDirMoveHistory();
    // The same from open records read elsewhere (the page reads them off the
    // GUI thread: CDataManager::loadMoveHistoriesAsync).
    void applyDirMoveHistory(const QList<DirMoveRecord>& openRecords);

    // The entry of a key from the page's rows, else the cached list, else the
    // standard folders; an empty entry when none has it.
    DirMoveEntry findDirMoveEntry(const QString& key) const;
    // The cached entry of the key gets size 0 (appended when missing); persisted.
    void markCachedEntryMoved(const DirMoveEntry& entry);
    // The cached entry of the key is replaced (appended when missing); persisted.
    void storeCachedEntry(const DirMoveEntry& entry);

    // The standard folders the entries came from (overwrites per key).
    void setSourcePaths(const QList<DirMoveEntry>& entries);

    bool isMoved(const QString& key) const;
    QString movedTarget(const QString& key) const;   // empty when not moved
    QString sourcePath(const QString& key) const;
    QHash<QString, QString> movedTargets() const;
    QHash<QString, QString> sourcePaths() const;

private:
    // Runs f on the GUI thread: at once when called there, else queued.
    void onGuiThread(std::function<void()> f);
    void setMoved(const QString& key, const QString& target, const QString& source);
    void setNotMoved(const QString& key);

    mutable QMutex m_mutex;   // guards the two maps
    QHash<QString, QString> m_movedTargets;
    QHash<QString, QString> m_sourcePaths;
    PageHooks m_hooks;
};
