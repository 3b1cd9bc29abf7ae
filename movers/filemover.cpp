#include "filemover.h"

#include "moverhelpers.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "store/movehistory.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

QString joinPath(const QString& dir, const QString& name)
{
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

bool somethingAt(const QString& path)
{
    return kplat::isSymLink(path) || QFileInfo::exists(path);
}

// The first allowed root that holds path (compared as the target system
// does, ignoring letter case); empty when none does.
QString rootHolding(const QString& path, const QStringList& roots)
{
    for (const QString& r : roots) {
        const QString root = normalizePath(r);
        if (!root.isEmpty() && kplat::isSameOrUnder(path, root) && !kplat::isSameOrUnder(root, path))
            return root;
    }
    return QString();
}

// A free name in the folder for a file whose own name is taken there.
QString freeTarget(const QString& folder, const QString& fileName)
{
    const QString stamped = stampedFileName(fileName, QDateTime::currentDateTime());
    QString candidate = joinPath(folder, stamped);
    // Two files of one name within a millisecond: count on.
    for (int n = 2; somethingAt(candidate) && n < 1000; ++n) {
        const QFileInfo fi(stamped);
        const QString suffix = fi.suffix();
        const QString base = suffix.isEmpty() ? stamped : fi.completeBaseName();
        candidate = joinPath(folder, suffix.isEmpty() ? QStringLiteral("%1_%2").arg(base).arg(n)
                                                      : QStringLiteral("%1_%2.%3").arg(base).arg(n).arg(suffix));
    }
    return candidate;
}

} // namespace

QString stampedFileName(const QString& fileName, const QDateTime& time)
{
    const QFileInfo fi(fileName);
    const QString stamp = time.toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    const QString suffix = fi.suffix();
    if (suffix.isEmpty())
        return QStringLiteral("%1_%2").arg(fi.completeBaseName(), stamp);
    return QStringLiteral("%1_%2.%3").arg(fi.completeBaseName(), stamp, suffix);
}

LargeFileMoveOutcome moveLargeFiles(const QStringList& paths, const QString& targetFolder,
                                    const QStringList& allowedRoots, const LargeFileProgress& progress)
{
    LargeFileMoveOutcome out;
    const QString target = normalizePath(targetFolder);
    QSet<QString> seen;
    qint64 doneBefore = 0;
    auto failed = [&out](const QString& path, const QString& reason) { out.failures.append({path, reason}); };
    // A move whose history cannot be read could never be found again.
    QString historyError;
    openMoveTargets(QString(), QString(), &historyError);
    if (!historyError.isEmpty()) {
        for (const QString& given : paths)
            failed(normalizePath(given), historyError);
        return out;
    }

    for (const QString& given : paths) {
        const QString path = normalizePath(given);
        if (path.isEmpty())
            continue;
        const QString key = path.toLower();
        if (seen.contains(key))
            continue;   // listed in two categories: one move
        seen.insert(key);

        if (!kplat::isRegularFile(path)) {
            failed(path, QStringLiteral("文件不存在"));
            continue;
        }
        const QString folder = folderOf(path);
        if (kplat::isSameOrUnder(folder, target) && kplat::isSameOrUnder(target, folder)) {
            failed(path, QStringLiteral("文件已在搬家目录中"));
            continue;
        }
        const QString root = rootHolding(path, allowedRoots);
        if (root.isEmpty()) {
            failed(path, QStringLiteral("文件不在可搬家的目录中"));
            continue;
        }
        const qint64 size = QFileInfo(path).size();
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        QString dest = joinPath(target, name);
        if (somethingAt(dest))
            dest = freeTarget(target, name);

        // The open row comes first: a run killed while the file travels
        // leaves a record of both places, which the next start settles.
        QString why;
        const qint64 rowId = openFileMoveRow(path, dest, size, &why);
        if (rowId <= 0) {
            doneBefore += size;
            if (progress)
                progress(doneBefore);
            failed(path, QStringLiteral("搬家记录写入失败，文件未搬家"));
            continue;
        }

        kplat::MoveOptions there;
        there.srcRoot = root;
        there.dstRoot = target;
        if (progress)
            there.progress = [&](qint64 done) { progress(doneBefore + done); };
        kplat::ConfinedInfo info;
        const kplat::MoveStatus status = kplat::moveUnder(path, dest, there, &info);
        // The progress counts the files dealt with, moved or not, so that it
        // only ever grows.
        doneBefore += size;
        if (progress)
            progress(doneBefore);
        if (status != kplat::MoveStatus::Moved) {
            // The layer leaves the source intact: the row closes (a closed
            // row that never held the file; the next start would close it
            // too when this write does not land).
            closeMoveRow(MoveHistory::Files, rowId);
            failed(path, status == kplat::MoveStatus::InUse ? QStringLiteral("文件正在被使用")
                                                            : QStringLiteral("文件搬家失败"));
            continue;
        }
        endMoveJournal(MoveHistory::Files, rowId);
        out.movedPaths.append(given);
        out.movedBytes += size;
    }
    return out;
}

LargeFileRestoreOutcome restoreLargeFiles(const QList<qint64>& ids, const QHash<qint64, FileMoveRecord>& records,
                                          const LargeFileProgress& progress)
{
    LargeFileRestoreOutcome out;
    qint64 done = 0;
    for (qint64 id : ids) {
        QString error;
        QString restored;
        if (CDataManager::instance()->restoreFileMoveRecord(id, &error, &restored))
            out.restored.append({id, restored});
        else
            out.failures.append({records.value(id).fileName, error});
        done += records.value(id).sizeBytes;
        if (progress)
            progress(done);
    }
    return out;
}
