/*
 * Deletes chosen copies of duplicate groups only after checking each again on disk, so one
 * verified copy of every group touched stays. deleteDuplicateFiles maps each cleaned path to its
 * group and index, picks a keeper per group the first time one of its files is reached, then
 * checks each path's root, existence, size, inode and hash before removeDuplicateFile deletes it
 * through the data manager. A process-wide mutex runs whole calls one after another.
 * pruneReFileGroups afterwards drops the removed paths from the groups.
 */
#include "refiledelete.h"

#include "dupes/refilekeep.h"
#include "dupes/refilescan.h"
#include "platform/paths.h"
#include "store/datamanager.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

// Turns native separators into slashes and collapses "." and "..", so a caller's path matches the
// group's recorded one; e.g. "C:\a\..\b.txt" becomes "C:/b.txt".
QString cleanPath(const QString& path)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(path));
}

// Device and inode together name the file itself, so two hard-linked names of one file compare
// equal.
struct FileId {
    bool regular = false;
    qint64 size = -1;
    quint64 device = 0;
    quint64 inode = 0;
};

// What the path names now, without following a link at its name.
bool statFile(const QString& path, FileId* id)
{
    struct stat st;
    // lstat reports a symlink as itself, so regular is false and a link is neither kept nor
    // deleted.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    id->regular = S_ISREG(st.st_mode);
    id->size = st.st_size;
    id->device = quint64(st.st_dev);
    id->inode = quint64(st.st_ino);
    return true;
}

// Filled once per group by resolve; resolved stops the group's files from being hashed again.
struct GroupState {
    bool resolved = false;
    int keeper = -1;   // index into the group's files, -1: no copy can be kept
    FileId keeperId;
};

QMutex& deleteMutex()
{
    static QMutex m;
    return m;
}

} // namespace

bool removeDuplicateFile(const QString& path, const QString& root, QString* reason)
{
    QString error;
    QStringList locked;
    // locked being non-empty picks the "in use" reason over the generic failure.
    if (CDataManager::instance()->deleteFiles({path}, &error, false, &locked, root))
        return true;
    if (reason)
        *reason = locked.isEmpty() ? QStringLiteral("删除失败") : QStringLiteral("文件正在被使用");
    return false;
}

QList<ReFileGroup> pruneReFileGroups(const QList<ReFileGroup>& groups, const QSet<QString>& removed)
{
    if (removed.isEmpty())
        return groups;
    QList<ReFileGroup> out;
    for (const ReFileGroup& g : groups) {
        ReFileGroup kept = g;
        kept.files.clear();
        for (const ReFileEntry& f : g.files)
            if (!removed.contains(f.absoluteFilePath))
                kept.files.append(f);
        if (kept.files.size() < 2)
            continue;
        // Every copy but one can go; the sizes are equal.
        kept.reclaimableBytes = qint64(kept.files.size() - 1) * kept.files.first().size;
        out.append(kept);
    }
    return out;
}

bool deleteDuplicateFiles(const QList<ReFileGroup>& groups, const QStringList& paths, ReFileDeleteOutcome* outcome,
                          const ReFileDeleteProgress& progress, const QStringList& roots)
{
    if (!outcome)
        return false;
    // Held for the whole call, keeper hashing included, so another call only sees the files after
    // this call's deletions.
    QMutexLocker serial(&deleteMutex());

    QStringList allowed = roots;
    if (allowed.isEmpty())
        for (const ReFileScanRoot& r : defaultScanRoots())
            allowed += r.folders;
    auto rootOf = [&](const QString& path) {
        // The first root holding the path wins; its cleaned form is what confines the deletion.
        for (const QString& r : qAsConst(allowed))
            if (!r.trimmed().isEmpty() && kplat::isSameOrUnderHost(path, QDir::cleanPath(r)))
                return QDir::cleanPath(r);
        return QString();
    };

    // Where each path lies, and which files of each group are chosen.
    QHash<QString, QPair<int, int>> where;
    // A path listed in two groups maps only to the last one inserted.
    for (int g = 0; g < groups.size(); ++g)
        for (int f = 0; f < groups[g].files.size(); ++f)
            where.insert(cleanPath(groups[g].files[f].absoluteFilePath), qMakePair(g, f));
    QHash<int, QSet<int>> chosen;
    for (const QString& p : paths) {
        const auto it = where.constFind(cleanPath(p));
        if (it != where.constEnd())
            chosen[it->first].insert(it->second);
    }

    QHash<int, GroupState> states;
    // Exists without following a link, is regular, has the scanned size, and its hash matches the
    // group's, compared without regard to case.
    auto passes = [&](const ReFileGroup& group, int f, FileId* id) {
        const ReFileEntry& e = group.files[f];
        if (!statFile(e.absoluteFilePath, id) || !id->regular || id->size != e.size)
            return false;
        return hashFileSha256(e.absoluteFilePath).compare(group.hash, Qt::CaseInsensitive) == 0;
    };
    auto resolve = [&](int g) -> GroupState& {
        GroupState& s = states[g];
        if (s.resolved)
            return s;
        s.resolved = true;
        const ReFileGroup& group = groups[g];
        const QSet<int>& picked = chosen.value(g);
        // An unchosen copy first; else a chosen one stays. Either way in
        // the order the kept copy is chosen by.
        const QVector<int> order = keepOrder(group.files);
        // Pass 0 tries only unchosen files, pass 1 only chosen ones. e.g. all three files chosen,
        // order [2,0,1], file 2 passes in pass 1: file 2 is kept and reported as the last copy.
        for (int pass = 0; pass < 2 && s.keeper < 0; ++pass) {
            for (const int f : order) {
                if (picked.contains(f) != (pass == 1))
                    continue;
                FileId id;
                if (passes(group, f, &id)) {
                    s.keeper = f;
                    s.keeperId = id;
                    break;
                }
            }
        }
        return s;
    };

    bool any = false;
    for (const QString& p : paths) {
        const QString clean = cleanPath(p);
        const auto it = where.constFind(clean);
        if (it == where.constEnd()) {
            outcome->failures.append({p, QStringLiteral("不在重复文件列表中")});
            continue;
        }
        const ReFileGroup& group = groups[it->first];
        const ReFileEntry& entry = group.files[it->second];
        const QString root = rootOf(clean);
        if (root.isEmpty()) {
            outcome->failures.append({p, QStringLiteral("不在扫描的文件夹中")});
            continue;
        }
        FileId id;
        // Checked before resolve, so a vanished file never costs its group any hashing.
        if (!statFile(clean, &id)) {
            // Already gone: nothing to delete and nothing lost.
            outcome->vanished.insert(clean);
            continue;
        }
        const GroupState& s = resolve(it->first);
        if (s.keeper < 0) {
            outcome->failures.append({p, QStringLiteral("找不到内容相同的副本可保留")});
            continue;
        }
        if (s.keeper == it->second) {
            outcome->failures.append({p, QStringLiteral("最后一份副本，已保留")});
            continue;
        }
        if (!id.regular || id.size != entry.size) {
            outcome->failures.append({p, QStringLiteral("文件已变化")});
            continue;
        }
        // A second name of the kept file is refused: removing it would free no space.
        if (id.device == s.keeperId.device && id.inode == s.keeperId.inode) {
            outcome->failures.append({p, QStringLiteral("与保留的副本是同一文件")});
            continue;
        }
        // The same size is not the same content: a copy edited in place since
        // the scan (a cached result may be hours old) holds the user's newest
        // bytes and is no duplicate any more.
        if (hashFileSha256(clean).compare(group.hash, Qt::CaseInsensitive) != 0) {
            outcome->failures.append({p, QStringLiteral("文件已变化")});
            continue;
        }
        QString reason;
        if (!removeDuplicateFile(clean, root, &reason)) {
            outcome->failures.append({p, reason});
            continue;
        }
        any = true;
        outcome->deleted.insert(clean);
        // The size seen at stat, equal to the scanned size by the check above.
        outcome->freedBytes += id.size;
        if (progress)
            progress(outcome->freedBytes);
    }
    return any;
}
