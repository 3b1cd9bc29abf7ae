#include "dirmoveengine.h"

#include "moverhelpers.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "store/movehistory.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

namespace {

// ---------------------------------------------------------------- file system

enum class Kind { None, File, Dir, Link, Other };

Kind kindOf(const QString& path)
{
    if (kplat::isSymLink(path))
        return Kind::Link;
    if (kplat::isDirectory(path))
        return Kind::Dir;
    if (kplat::isRegularFile(path))
        return Kind::File;
    return QFileInfo::exists(path) ? Kind::Other : Kind::None;
}

QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// Every name in a folder, hidden and system ones included.
QStringList entryNames(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
}

bool isEmptyFolder(const QString& dir)
{
    return kplat::isDirectory(dir) && entryNames(dir).isEmpty();
}

bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

void report(const MoveProgressCallback& callback, qint64 bytes)
{
    if (callback && bytes > 0)
        callback(bytes);
}

// Where the two sides of a move may be acted on: the folder moved out of and
// the folder moved into. Every change to user files goes through the layer's
// confined calls, which reach a path from its drive's folder one folder at a
// time and never through a link, and refuse anything outside these roots.
// Empty roots stand for the drives' folders.
struct Roots {
    QString from;
    QString to;
    const std::atomic_bool* stop = nullptr;   // ends the move between files
};

bool stopRequested(const Roots& roots)
{
    return roots.stop && roots.stop->load();
}

kplat::MoveOptions moveOptions(const Roots& roots)
{
    kplat::MoveOptions opt;
    opt.srcRoot = roots.from;
    opt.dstRoot = roots.to;
    opt.stop = roots.stop;
    return opt;
}

bool removeEmptyFolder(const QString& path, const QString& root)
{
    return kplat::removeEmptyDirUnder(path, root);
}

bool makeFolder(const QString& path, const QString& root)
{
    return kplat::makeDirsUnder(path, root);
}

bool moveOneFile(const QString& source, const QString& target, const Roots& roots, QString* error,
                 const MoveProgressCallback& callback)
{
    const qint64 size = QFileInfo(source).size();
    if (kindOf(target) != Kind::None)
        return fail(error, QStringLiteral("目标文件已存在，无法迁移"));
    kplat::ConfinedInfo info;
    switch (kplat::moveUnder(source, target, moveOptions(roots), &info)) {
    case kplat::MoveStatus::Moved:
        report(callback, size);
        return true;
    case kplat::MoveStatus::InUse:
        return fail(error, QStringLiteral("无法删除源文件"));
    case kplat::MoveStatus::Failed:
        break;
    }
    // Copied but not deleted at the source: the layer took the copy back.
    return fail(error, info.files > 0 ? QStringLiteral("无法删除源文件") : QStringLiteral("文件迁移失败"));
}

// A link moves as a link: made again at the target, then removed itself.
bool moveLink(const QString& source, const QString& target, const Roots& roots)
{
    if (!kplat::copyLinkUnder(source, target, moveOptions(roots)))
        return false;
    if (kplat::deleteFileUnder(source, roots.from) == kplat::DeleteStatus::Deleted)
        return true;
    kplat::deleteFileUnder(target, roots.to);
    return false;
}

// A folder that is not at the target yet: renamed within one file system,
// else copied whole and then deleted at the source by the layer, which leaves
// the source intact when that cannot finish.
bool moveFolder(const QString& source, const QString& target, const Roots& roots, QString* error,
                const MoveProgressCallback& callback)
{
    kplat::MoveOptions opt = moveOptions(roots);
    qint64 reported = 0;
    if (callback) {
        opt.progress = [&](qint64 done) {
            report(callback, done - reported);
            reported = done;
        };
    }
    kplat::ConfinedInfo info;
    switch (kplat::moveUnder(source, target, opt, &info)) {
    case kplat::MoveStatus::Moved:
        return true;
    case kplat::MoveStatus::InUse:
        return fail(error, QStringLiteral("无法删除源子目录"));
    case kplat::MoveStatus::Failed:
        break;
    }
    return fail(error, QStringLiteral("文件迁移失败"));
}

// The move of a folder's entries. With merge, a folder that exists on both
// sides is merged into; any other name that exists at the target is a clash.
bool moveEntries(const QString& source, const QString& target, const Roots& roots, bool merge, QString* error,
                 const MoveProgressCallback& callback)
{
    if (kindOf(source) != Kind::Dir)
        return fail(error, QStringLiteral("源目录不存在"));
    if (kindOf(target) != Kind::Dir && !makeFolder(target, roots.to))
        return fail(error, QStringLiteral("无法创建目标目录"));

    for (const QString& name : entryNames(source)) {
        if (stopRequested(roots))
            return fail(error, QStringLiteral("迁移已中止"));
        const QString from = joinPath(source, name);
        const QString to = joinPath(target, name);
        const Kind kind = kindOf(from);
        const Kind there = kindOf(to);
        if (kind == Kind::None)
            continue;   // gone meanwhile
        if (kind == Kind::File && kplat::isTemporaryCopyName(name)) {
            // What an interrupted copy left: never a user's file, never moved.
            kplat::deleteFileUnder(from, roots.from);
            continue;
        }
        if (kind == Kind::File && there == Kind::File && sameFileContent(from, to)) {
            // Already on the other side byte for byte (a copy whose source an
            // interruption kept): only the source copy goes.
            if (kplat::deleteFileUnder(from, roots.from) != kplat::DeleteStatus::Deleted)
                return fail(error, QStringLiteral("无法删除源文件"));
            continue;
        }
        if (kind == Kind::Dir && there == Kind::Dir && merge) {
            if (!moveEntries(from, to, roots, merge, error, callback))
                return false;
            if (!removeEmptyFolder(from, roots.from))
                return fail(error, QStringLiteral("无法删除源子目录"));
            continue;
        }
        if (there != Kind::None)
            return fail(error, QStringLiteral("目标目录中存在同名文件或目录"));
        bool ok = false;
        switch (kind) {
        case Kind::Dir: ok = moveFolder(from, to, roots, error, callback); break;
        case Kind::File: ok = moveOneFile(from, to, roots, error, callback); break;
        case Kind::Link: ok = moveLink(from, to, roots) || fail(error, QStringLiteral("文件迁移失败")); break;
        default: ok = fail(error, QStringLiteral("文件迁移失败")); break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool interruptionRequested()
{
    QThread* t = QThread::currentThread();
    return t && t->isInterruptionRequested();
}

// ---------------------------------------------------------------- locations

bool samePath(const QString& a, const QString& b)
{
    return kplat::isSameOrUnder(a, b) && kplat::isSameOrUnder(b, a);
}

bool hasLinkOnPath(const QString& path)
{
    return !isOnDriveWithoutLinks(path);
}

QString dataFolder()
{
    return QDir::cleanPath(kplat::applicationDirPath() + QStringLiteral("/Data"));
}

// Why a standard folder may not be moved (empty when it may).
QString sourceProblem(const QString& source, const QString& key, const QList<DirMoveEntry>& others)
{
    const QString refused = QStringLiteral("该目录不能迁移");
    if (source == QLatin1String("/") || isProtectedFolder(source))
        return refused + QStringLiteral("：它是磁盘根目录或系统、用户目录");
    // The profile, and every folder above it (the Users folder, a drive).
    if (kplat::isSameOrUnder(kplat::homePath(), source))
        return refused + QStringLiteral("：它包含用户目录");
    if (kplat::isSameOrUnder(dataFolder(), source))
        return refused + QStringLiteral("：它包含本程序的数据目录");
    for (const DirMoveEntry& other : others) {
        const QString p = normalizePath(other.path);
        if (other.key != key && !p.isEmpty() && !samePath(p, source) && kplat::isSameOrUnder(p, source))
            return refused + QStringLiteral("：它包含其他待迁移的目录");
    }
    if (hasLinkOnPath(source))
        return refused + QStringLiteral("：不在本机磁盘上或路径中包含链接");
    return QString();
}

// Why a target root may not take a folder's contents (empty when it may).
QString targetProblem(const QString& root, const QString& source)
{
    if (kplat::isSameOrUnder(root, source))
        return QStringLiteral("目标目录不能位于要迁移的目录之内");
    if (kplat::isSameOrUnder(source, root))
        return QStringLiteral("要迁移的目录不能位于目标目录之内");
    if (hasLinkOnPath(root))
        return QStringLiteral("目标目录无效：不在本机磁盘上或路径中包含链接");
    return QString();
}

// No folder is moved into another moved folder: restoring that one would
// carry this one's files along, away from where its history says they are.
bool liesInAnyOf(const QString& path, const QStringList& folders)
{
    for (const QString& f : folders)
        if (kplat::isSameOrUnder(path, f))
            return true;
    return false;
}

// ---------------------------------------------------------------- history

// History writes are retried: a busy database must not leave a move
// unrecorded. A write counts when the row is there afterwards.
const int kHistoryAttempts = 4;

void historyPause(int attempt)
{
    QThread::msleep(100 * (attempt + 1));
}

QList<DirMoveRecord> openRows(const QString& key, const QString& target)
{
    QList<DirMoveRecord> out;
    for (const DirMoveRecord& r : CDataManager::instance()->dirMoveRecords()) {
        if (r.itemKey == key && normalizePath(r.targetPath) == target)
            out.append(r);
    }
    return out;
}

bool writeHistoryRow(const DirMoveEntry& entry, const QString& source, const QString& target)
{
    for (int attempt = 0; attempt < kHistoryAttempts; ++attempt) {
        if (CDataManager::instance()->addDirMoveRecord(entry, source, target) || !openRows(entry.key, target).isEmpty())
            return true;
        historyPause(attempt);
    }
    return false;
}

// The open row of a move, with its journal entry: its id, or 0.
qint64 openHistoryRow(const DirMoveEntry& entry, const QString& source, const QString& target)
{
    for (int attempt = 0; attempt < kHistoryAttempts; ++attempt) {
        const qint64 id = openDirMoveRow(entry, source, target);
        if (id > 0)
            return id;
        historyPause(attempt);
    }
    return 0;
}

bool closeHistoryRows(const QString& key, const QString& target)
{
    CDataManager* dm = CDataManager::instance();
    for (int attempt = 0; attempt < kHistoryAttempts; ++attempt) {
        bool ok = dm->markDirMoveRestored(key, target);
        // A row written with another spelling of the same folder closes too.
        for (const DirMoveRecord& r : openRows(key, target))
            ok = dm->markDirMoveRestored(key, r.targetPath) && ok;
        if (ok && openRows(key, target).isEmpty())
            return true;
        historyPause(attempt);
    }
    return false;
}

} // namespace

// ==================================================================== primitives

qint64 calcDirSize(const QString& path, const DirSizeCallback& callback)
{
    const QString root = normalizePath(path);
    if (root.isEmpty() || !kplat::isDirectory(root))
        return 0;
    qint64 total = 0;
    QThread* const thread = QThread::currentThread();
    kplat::WalkOptions opt;
    opt.enterDir = [thread](const QString&) { return !thread->isInterruptionRequested(); };
    kplat::walkFiles(root, [&](const kplat::FileEntry& e) {
        if (thread->isInterruptionRequested())
            return false;
        if (e.path.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive))
            return true;   // a shortcut is a link on the target system
        total += e.size;
        if (callback)
            callback(e.path, e.size);
        return true;
    }, opt);
    return total;
}

QString makeUniquePath(const QString& root, const QString& name)
{
    const QString base = normalizePath(root);
    QString folder = name.trimmed();
    if (folder.isEmpty())
        folder = QStringLiteral("DirMoveItem");
    QString candidate = joinPath(base, folder);
    for (int n = 1; kindOf(candidate) != Kind::None; ++n)
        candidate = joinPath(base, QStringLiteral("%1_%2").arg(folder).arg(n));
    return candidate;
}

bool moveFileTo(const QString& source, const QString& target, QString* error, const MoveProgressCallback& callback)
{
    return moveOneFile(source, target, Roots(), error, callback);
}

bool copyDirRecursively(const QString& source, const QString& target, QString* error,
                        const MoveProgressCallback& callback)
{
    if (kindOf(source) != Kind::Dir)
        return fail(error, QStringLiteral("源目录不存在"));
    if (kindOf(target) != Kind::Dir && !makeFolder(target, QString()))
        return fail(error, QStringLiteral("无法创建目标目录"));
    for (const QString& name : entryNames(source)) {
        const QString from = joinPath(source, name);
        const QString to = joinPath(target, name);
        const Kind kind = kindOf(from);
        if (kind == Kind::Dir) {
            if (!copyDirRecursively(from, to, error, callback))
                return false;
            continue;
        }
        if (kind == Kind::None)
            continue;
        if (kindOf(to) != Kind::None)
            return fail(error, QStringLiteral("目标文件已存在且无法覆盖"));
        const bool copied = kind == Kind::Link ? kplat::copyLinkUnder(from, to) : kplat::copyFileUnder(from, to);
        if (!copied)
            return fail(error, QStringLiteral("文件复制失败"));
        if (kind == Kind::File)
            report(callback, QFileInfo(to).size());
    }
    return true;
}

bool resumeFolderMove(const QString& source, const QString& target, QString* error, const std::atomic_bool* stop)
{
    const QString from = normalizePath(source);
    const QString to = normalizePath(target);
    if (from.isEmpty() || to.isEmpty() || !isOnDriveWithoutLinks(from) || !isOnDriveWithoutLinks(to)
        || isProtectedFolder(from) || isProtectedFolder(to) || kplat::isSameOrUnder(kplat::homePath(), from)
        || kplat::isSameOrUnder(kplat::homePath(), to) || kplat::isSameOrUnder(from, to)
        || kplat::isSameOrUnder(to, from))
        return fail(error, QStringLiteral("迁移后的目录位置无效"));
    if (kindOf(from) != Kind::Dir)
        return true;   // nothing left to move
    return moveEntries(from, to, Roots{from, to, stop}, true, error, MoveProgressCallback());
}

bool moveDirContents(const QString& source, const QString& target, QString* error,
                     const MoveProgressCallback& callback)
{
    const QString from = normalizePath(source);
    const QString to = normalizePath(target);
    return moveEntries(from, to, Roots{from, to}, false, error, callback);
}

// ==================================================================== scan worker

DirMoveScanWorker::DirMoveScanWorker(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<DirMoveScanProgress>("DirMoveScanProgress");
}

DirMoveScanWorker::~DirMoveScanWorker() = default;

void DirMoveScanWorker::setEntries(const QList<DirMoveEntry>& entries)
{
    m_entries = entries;
}

QList<DirMoveEntry> DirMoveScanWorker::entries() const
{
    return m_entries;
}

void DirMoveScanWorker::run()
{
    // A folder an earlier run left half moved is settled before it is sized.
    waitForMoveSettling();
    DirMoveScanProgress snapshot;
    snapshot.items = m_entries;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < m_entries.size() && !interruptionRequested(); ++i) {
        DirMoveEntry& entry = m_entries[i];
        entry.size = 0;
        const qint64 size = calcDirSize(entry.path, [&](const QString& filePath, qint64 bytes) {
            entry.size += bytes;
            snapshot.items[i] = entry;
            snapshot.currentPath = filePath;
            snapshot.totalBytes += bytes;
            if (clock.elapsed() >= 200) {
                emit progress(snapshot);
                clock.restart();
            }
        });
        entry.size = size;
        snapshot.items[i] = entry;
        emit progress(snapshot);
    }
    emit finished();
}

// ==================================================================== engine

DirMoveEngine::DirMoveEngine(QObject* parent)
    : QObject(parent)
{
}

DirMoveEngine::~DirMoveEngine() = default;

void DirMoveEngine::setPageHooks(const PageHooks& hooks)
{
    m_hooks = hooks;
}

void DirMoveEngine::onGuiThread(std::function<void()> f)
{
    if (QThread::currentThread() == thread())
        f();
    else
        QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void DirMoveEngine::setMoved(const QString& key, const QString& target, const QString& source)
{
    QMutexLocker lock(&m_mutex);
    m_movedTargets.insert(key, target);
    if (!source.isEmpty())
        m_sourcePaths.insert(key, source);
}

void DirMoveEngine::setNotMoved(const QString& key)
{
    QMutexLocker lock(&m_mutex);
    m_movedTargets.remove(key);
}

bool DirMoveEngine::moveDirEntry(const DirMoveEntry& entry, const QString& targetRoot, QString* error,
                                 const MoveProgressCallback& callback)
{
    const QString source = normalizePath(entry.path);
    const QString root = normalizePath(targetRoot);
    if (root.isEmpty())
        return fail(error, QStringLiteral("目标目录为空"));
    if (entry.key.isEmpty() || kindOf(source) != Kind::Dir)
        return fail(error, QStringLiteral("源目录不存在"));
    if (isMoved(entry.key))
        return fail(error, QStringLiteral("该目录已迁移，请先还原"));
    const QString sourceRefusal = sourceProblem(source, entry.key, buildDirMoveEntries());
    if (!sourceRefusal.isEmpty())
        return fail(error, sourceRefusal);
    const QString targetRefusal = targetProblem(root, source);
    if (!targetRefusal.isEmpty())
        return fail(error, targetRefusal);
    QString historyError;
    const QStringList others = openMoveTargets(entry.key, QString(), &historyError);
    if (!historyError.isEmpty())
        return fail(error, historyError);
    if (holdsAnyOf(source, others))
        return fail(error, QStringLiteral("该目录不能迁移：它包含其他已迁移目录的文件"));
    if (liesInAnyOf(root, others))
        return fail(error, QStringLiteral("目标目录不能位于其他已迁移的目录之内"));
    if (!makeFolder(root, QString()))
        return fail(error, QStringLiteral("无法创建目标根目录"));

    const QString name = source.section(QLatin1Char('/'), -1).isEmpty() ? entry.title
                                                                          : source.section(QLatin1Char('/'), -1);
    // The folder must be new: another process may take a name at any time.
    // (mkdir fails on a name that exists; the folder must then be reachable
    // without a link, or it is not used.)
    QString target;
    for (int tries = 0; tries < 100 && target.isEmpty(); ++tries) {
        const QString candidate = makeUniquePath(root, name);
        if (QDir().mkdir(candidate))
            target = candidate;
    }
    if (target.isEmpty() || !makeFolder(target, root))
        return fail(error, QStringLiteral("无法创建目标目录"));

    // Recorded and journalled before the first file leaves, so that no state
    // of this move, not even an interrupted one, is missing from the history;
    // the next start carries an interrupted move on to its end.
    const qint64 rowId = openHistoryRow(entry, source, target);
    if (rowId <= 0) {
        removeEmptyFolder(target, root);
        return fail(error, QStringLiteral("迁移记录写入失败，未迁移任何文件"));
    }
    {
        QMutexLocker lock(&m_mutex);
        m_sourcePaths.insert(entry.key, source);
    }

    // The folder counts as moved: the journal ends, the page and the cache
    // follow.
    auto leaveMoved = [&] {
        endMoveJournal(MoveHistory::Folders, rowId);
        setMoved(entry.key, target, source);
        onGuiThread([this, entry] {
            if (m_hooks.setItemMoved)
                m_hooks.setItemMoved(entry.key, true);
            markCachedEntryMoved(entry);
        });
    };

    QString why;
    if (moveEntries(source, target, Roots{source, target}, false, &why, callback)) {
        leaveMoved();
        return true;
    }

    // Bring back what went over. Whatever cannot come back stays covered by
    // the open history row, and the folder counts as moved so that a restore
    // can finish the job.
    QString backError;
    const bool allBack = moveEntries(target, source, Roots{target, source}, true, &backError, MoveProgressCallback())
        && isEmptyFolder(target);
    if (allBack && closeHistoryRows(entry.key, target)) {
        endMoveJournal(MoveHistory::Folders, rowId);
        removeEmptyFolder(target, root);
        return fail(error, why);
    }
    // Left moved in part: the open row covers it, and a restore brings it back.
    leaveMoved();
    return fail(error, why);
}

bool DirMoveEngine::restoreDirEntry(const QString& key, QString* error, const MoveProgressCallback& callback)
{
    if (!isMoved(key))
        return fail(error, QStringLiteral("当前目录未迁移，无需还原"));
    const QString target = normalizePath(movedTarget(key));
    const QString source = normalizePath(sourcePath(key));
    if (source.isEmpty())
        return fail(error, QStringLiteral("缺少原始目录路径"));
    // Both paths may come from the database file: nothing is moved out of or
    // into a system folder, a drive's root or a folder above the profile, and
    // never through a link.
    if (!isOnDriveWithoutLinks(target) || isProtectedFolder(target) || kplat::isSameOrUnder(kplat::homePath(), target)
        || kplat::isSameOrUnder(dataFolder(), target) || kplat::isSameOrUnder(source, target))
        return fail(error, QStringLiteral("迁移后的目录位置无效，无法还原"));
    if (!isOnDriveWithoutLinks(source) || isProtectedFolder(source) || kplat::isSameOrUnder(kplat::homePath(), source)
        || kplat::isSameOrUnder(target, source))
        return fail(error, QStringLiteral("原始目录位置无效，无法还原"));
    if (kindOf(target) != Kind::Dir)
        return fail(error, QStringLiteral("迁移后的目录不存在"));
    QString historyError;
    const QStringList others = openMoveTargets(key, QString(), &historyError);
    if (!historyError.isEmpty())
        return fail(error, historyError);
    if (holdsAnyOf(target, others))
        return fail(error, QStringLiteral("迁移后的目录中还有其他已迁移的文件，请先还原它们"));
    if (kindOf(source) != Kind::Dir && !makeFolder(source, QString()))
        return fail(error, QStringLiteral("无法创建原始目录"));

    // Journalled before the first file goes back: a run killed on the way
    // is settled at the next start (the row closed and the emptied folder
    // removed once nothing is left in it, else the folder left moved).
    const QList<DirMoveRecord> closing = openRows(key, target);
    const qint64 journalled = closing.isEmpty() ? 0 : closing.first().id;
    if (journalled > 0 && !beginMoveRestore(MoveHistory::Folders, journalled))
        return fail(error, QStringLiteral("还原记录更新失败"));
    auto unjournal = [journalled] {
        if (journalled > 0)
            endMoveJournal(MoveHistory::Folders, journalled);
    };
    // Copies an interrupted run was writing into the standard folder are no
    // files of the user's.
    kplat::removeTemporaryCopiesUnder(source, source);
    QString why;
    if (!moveEntries(target, source, Roots{target, source}, true, &why, callback)) {
        unjournal();
        return fail(error, why);
    }
    if (!isEmptyFolder(target)) {
        unjournal();
        return fail(error, QStringLiteral("无法删除迁移后的目标目录"));
    }

    if (!closeHistoryRows(key, target)) {
        unjournal();
        return fail(error, QStringLiteral("还原记录更新失败"));
    }
    const bool removed = removeEmptyFolder(target, target);
    unjournal();
    if (!removed && kindOf(target) != Kind::None && !isEmptyFolder(target)) {
        // Something arrived in the moved folder after it was emptied: it stays
        // covered by a history row, and the folder stays moved.
        DirMoveEntry reopened;
        reopened.key = key;
        reopened.title = closing.isEmpty() ? key : closing.first().itemName;
        reopened.size = closing.isEmpty() ? 0 : closing.first().sizeBytes;
        writeHistoryRow(reopened, source, target);
        return fail(error, QStringLiteral("无法删除迁移后的目标目录"));
    }

    // An older move of the same folder that is still open becomes the moved
    // state: its files are still away.
    for (const DirMoveRecord& r : CDataManager::instance()->dirMoveRecords()) {
        if (r.itemKey != key)
            continue;
        setMoved(key, normalizePath(r.targetPath), normalizePath(r.sourcePath));
        return true;
    }
    setNotMoved(key);
    onGuiThread([this, key, source] {
        if (m_hooks.setItemMoved)
            m_hooks.setItemMoved(key, false);
        DirMoveEntry e = findDirMoveEntry(key);
        if (e.key.isEmpty())
            return;
        e.path = source;
        storeCachedEntry(e);
    });
    return true;
}

void DirMoveEngine::loadDirMoveHistory()
{
    applyDirMoveHistory(CDataManager::instance()->dirMoveRecords());
}

void DirMoveEngine::applyDirMoveHistory(const QList<DirMoveRecord>& openRecords)
{
    QHash<QString, QString> moved;
    QHash<QString, QString> sources;
    for (const DirMoveRecord& r : openRecords) {
        if (r.itemKey.isEmpty() || moved.contains(r.itemKey))
            continue;   // newest first: the newest open row of a folder wins
        moved.insert(r.itemKey, normalizePath(r.targetPath));
        if (!r.sourcePath.isEmpty())
            sources.insert(r.itemKey, normalizePath(r.sourcePath));
    }
    {
        QMutexLocker lock(&m_mutex);
        m_movedTargets = moved;
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            m_sourcePaths.insert(it.key(), it.value());
    }
    onGuiThread([this, keys = moved.keys()] {
        if (!m_hooks.setItemMoved)
            return;
        for (const QString& key : keys)
            m_hooks.setItemMoved(key, true);
    });
}

DirMoveEntry DirMoveEngine::findDirMoveEntry(const QString& key) const
{
    auto find = [&key](const QList<DirMoveEntry>& list, DirMoveEntry* out) {
        for (const DirMoveEntry& e : list) {
            if (e.key == key) {
                *out = e;
                return true;
            }
        }
        return false;
    };
    DirMoveEntry found;
    if (m_hooks.entries && find(m_hooks.entries(), &found))
        return found;
    if (find(CDataManager::instance()->dirMoveItems(), &found))
        return found;
    if (find(buildDirMoveEntries(), &found))
        return found;
    return DirMoveEntry();
}

void DirMoveEngine::markCachedEntryMoved(const DirMoveEntry& entry)
{
    QList<DirMoveEntry> list = CDataManager::instance()->dirMoveItems();
    bool found = false;
    for (DirMoveEntry& e : list) {
        if (e.key == entry.key) {
            e.size = 0;
            found = true;
            break;
        }
    }
    if (!found) {
        DirMoveEntry copy = entry;
        copy.size = 0;
        list.append(copy);
    }
    CDataManager::instance()->setDirMoveCache(list, true);
}

void DirMoveEngine::storeCachedEntry(const DirMoveEntry& entry)
{
    QList<DirMoveEntry> list = CDataManager::instance()->dirMoveItems();
    bool found = false;
    for (DirMoveEntry& e : list) {
        if (e.key == entry.key) {
            e = entry;
            found = true;
            break;
        }
    }
    if (!found)
        list.append(entry);
    CDataManager::instance()->setDirMoveCache(list, true);
}

void DirMoveEngine::setSourcePaths(const QList<DirMoveEntry>& entries)
{
    QMutexLocker lock(&m_mutex);
    for (const DirMoveEntry& e : entries) {
        if (!e.key.isEmpty())
            m_sourcePaths.insert(e.key, normalizePath(e.path));
    }
}

bool DirMoveEngine::isMoved(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_movedTargets.contains(key);
}

QString DirMoveEngine::movedTarget(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_movedTargets.value(key);
}

QString DirMoveEngine::sourcePath(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_sourcePaths.value(key);
}

QHash<QString, QString> DirMoveEngine::movedTargets() const
{
    QMutexLocker lock(&m_mutex);
    return m_movedTargets;
}

QHash<QString, QString> DirMoveEngine::sourcePaths() const
{
    QMutexLocker lock(&m_mutex);
    return m_sourcePaths;
}
