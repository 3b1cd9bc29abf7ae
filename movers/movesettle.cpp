/*
 * Brings move-journal entries left open by an interrupted program, large-file or folder move or
 * restore to a state where disk and history agree. settleUnfinishedMoves walks moveJournal() and
 * hands each entry, by its history, to one settler. Each settler reads the history row, refuses
 * paths with a link on the way or on protected places, clears the layer's temporary copies, then
 * looks at what is on disk. When the content sits where the row already puts it, the journal entry
 * ends; when it sits back at the source of an open row, the row is closed. Anything it cannot
 * decide stays journaled, with its reason in the report.
 */
#include "movesettle.h"

#include "kit/pathtext.h"
#include "movers/dirmoveengine.h"
#include "movers/moverhelpers.h"
#include "movers/referencerewrite.h"
#include "movers/softwaremove.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "store/movehistory.h"
#include "systools/installedapps.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString hostOf(const QString& stored)
{
    return QDir::cleanPath(QDir::fromNativeSeparators(stored));
}

QString folderOf(const QString& path)
{
    return QFileInfo(path).path();
}

bool linkOnTheWay(const QString& host)
{
    return !isOnDriveWithoutLinks(host);
}

// The temporary copies the layer writes beside a file while copying it.
void removeTemporaryCopiesOf(const QString& file)
{
    const QString dir = folderOf(file);
    const QString name = QFileInfo(file).fileName();
    // Nothing is removed when the folder is gone or is reached through a link.
    if (!kplat::isDirectory(dir) || linkOnTheWay(dir))
        return;
    // The pattern only narrows the listing, hidden and system entries included; each name is still
    // checked by isTemporaryCopyName, and deletion is bounded to dir.
    const QStringList names = QDir(dir).entryList({name + QStringLiteral(".kestrune-part*")},
                                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& n : names)
        if (kplat::isTemporaryCopyName(n))
            kplat::deleteFileUnder(dir + QLatin1Char('/') + n, dir);
}

void removeTemporaryCopiesIn(const QString& folder)
{
    if (kplat::isDirectory(folder) && !linkOnTheWay(folder))
        kplat::removeTemporaryCopiesUnder(folder, folder);
}

bool removeWhole(const QString& host)
{
    // Only a status of Deleted counts as success; the deletion is bounded to the tree itself.
    return kplat::deleteTreeUnder(host, host) == kplat::DeleteStatus::Deleted;
}

// The row of an entry while it is open. A closed row leaves nothing to
// settle but the entry itself, which then ends (*ended tells whether that
// landed); a row that cannot be read leaves the entry for the next start.
template <typename Record>
bool openRowOf(const MoveJournalEntry& e, bool (*read)(qint64, Record*, bool*), Record* row, bool* ended,
               QString* why)
{
    bool restored = false;
    if (!read(e.rowId, row, &restored)) {
        *why = QStringLiteral("history row %1 unreadable").arg(e.rowId);
        *ended = false;
        return false;
    }
    if (!restored)
        return true;
    *ended = endMoveJournal(e.history, e.rowId);
    return false;
}

// ---------------------------------------------------------------- programs

bool settleProgram(const MoveJournalEntry& e, QString* why)
{
    SoftwareMoveRecord r;
    bool ended = false;
    // An unreadable row gives false with a reason; a restored row gives whether ending its entry
    // landed.
    if (!openRowOf(e, softwareMoveRow, &r, &ended, why))
        return ended;
    const QString source = normalizeFsPath(r.sourcePath);
    const QString target = normalizeFsPath(r.targetPath);
    const QString sourceHost = source.isEmpty() ? QString() : kplat::machinePath(source);
    const QString targetHost = target.isEmpty() ? QString() : kplat::machinePath(target);
    // Any empty host path, protected root or link on either side refuses the entry, which then
    // stays journaled.
    if (sourceHost.isEmpty() || targetHost.isEmpty() || isProtectedSizeRoot(source) || isProtectedSizeRoot(target)
        || linkOnTheWay(sourceHost) || linkOnTheWay(targetHost)) {
        *why = QStringLiteral("paths refused: %1 -> %2").arg(r.sourcePath, r.targetPath);
        return false;
    }
    removeTemporaryCopiesIn(sourceHost);
    removeTemporaryCopiesIn(targetHost);
    // A shortcut being retargeted is written beside itself first.
    for (const QString& folder : shortcutFolders())
        removeTemporaryCopiesIn(folder);
    const SoftwareMoveItem item = softwareItemFromRecord(r);
    CDataManager* dm = CDataManager::instance();
    // Completes the move: the leftover source goes first, and if it cannot be removed nothing is
    // rewritten; then references and the installed-app record point at the target and the entry
    // ends.
    auto atTarget = [&] {
        if (kplat::isDirectory(sourceHost) && !removeWhole(sourceHost))
            return false;
        rewriteProgramReferences(r.registryRootPath, r.registrySubKey, source, target);
        dm->updateInstalledAppPaths(item, source, target);
        return endMoveJournal(e.history, e.rowId);
    };
    // Mirror of atTarget: the target copy goes, references return to the source, and the row is
    // closed.
    auto atSource = [&] {
        if (kplat::isDirectory(targetHost) && !removeWhole(targetHost))
            return false;
        rewriteProgramReferences(r.registryRootPath, r.registrySubKey, target, source);
        dm->updateInstalledAppPaths(item, target, source);
        return closeMoveRow(e.history, e.rowId);
    };
    // sourceWhole means every file below the target also sits below the source with the same
    // bytes; both can hold after a complete copy that was not cleaned up, and then the entry's
    // state picks the side.
    const bool sourceWhole = kplat::isDirectory(sourceHost) && holdsEveryFileOf(sourceHost, targetHost);
    const bool targetWhole = kplat::isDirectory(targetHost) && holdsEveryFileOf(targetHost, sourceHost);
    // The side the interrupted work was going to wins when it holds everything.
    if (e.state == moveStateRestoring()) {
        if (sourceWhole)
            return atSource();
        if (targetWhole)
            return atTarget();
    } else {
        if (targetWhole)
            return atTarget();
        if (sourceWhole)
            return atSource();
    }
    *why = QStringLiteral("files on both sides: %1, %2").arg(r.sourcePath, r.targetPath);
    return false;
}

// ---------------------------------------------------------------- large files

bool settleFile(const MoveJournalEntry& e, QString* why)
{
    FileMoveRecord r;
    bool ended = false;
    if (!openRowOf(e, fileMoveRow, &r, &ended, why))
        return ended;
    const QString source = hostOf(r.sourcePath);
    const QString moved = hostOf(r.targetPath);
    // A restore may have been heading somewhere other than the recorded source; e.path names that
    // place when set.
    const QString back = e.path.isEmpty() ? source : hostOf(e.path);
    if (!isOnDriveWithoutLinks(source) || !isRestorableMovedFile(moved) || !isOnDriveWithoutLinks(back)) {
        *why = QStringLiteral("paths refused: %1 -> %2").arg(r.sourcePath, r.targetPath);
        return false;
    }
    removeTemporaryCopiesOf(source);
    removeTemporaryCopiesOf(moved);
    removeTemporaryCopiesOf(back);
    // from: where the file was going from; to: where it was going.
    const bool restoring = e.state == moveStateRestoring();
    // Moving: from is the source, to the moved file; restoring: from is the moved file, to the
    // place it returns to.
    const QString from = restoring ? moved : source;
    const QString to = restoring ? back : moved;
    const bool fromThere = kplat::isRegularFile(from);
    const bool toThere = kplat::isRegularFile(to);
    // Both present means the copy finished but from was not removed; equal bytes let from go,
    // different bytes leave both untouched.
    if (toThere && fromThere) {
        if (!sameFileContent(from, to)) {
            *why = QStringLiteral("two different files: %1, %2").arg(from, to);
            return false;
        }
        if (kplat::deleteFileUnder(from, folderOf(from)) != kplat::DeleteStatus::Deleted) {
            *why = QStringLiteral("cannot remove %1").arg(from);
            return false;
        }
    }
    if (toThere)
        return restoring ? closeMoveRow(e.history, e.rowId) : endMoveJournal(e.history, e.rowId);
    // The copy never landed, so the file is still where the interrupted work started.
    if (fromThere)
        return restoring ? endMoveJournal(e.history, e.rowId) : closeMoveRow(e.history, e.rowId);
    *why = QStringLiteral("file in neither place: %1").arg(r.targetPath);
    return false;
}

// ---------------------------------------------------------------- folders

bool settleFolder(const MoveJournalEntry& e, QString* why, const std::atomic_bool* stop)
{
    DirMoveRecord r;
    bool restored = false;
    // Read directly rather than through openRowOf, because a restored row may still have a target
    // folder to clear.
    if (!dirMoveRow(e.rowId, &r, &restored)) {
        *why = QStringLiteral("history row %1 unreadable").arg(e.rowId);
        return false;
    }
    const QString source = hostOf(r.sourcePath);
    const QString target = hostOf(r.targetPath);
    if (!isOnDriveWithoutLinks(source) || !isOnDriveWithoutLinks(target) || isProtectedFolder(source)
        || isProtectedFolder(target)) {
        *why = QStringLiteral("paths refused: %1 -> %2").arg(r.sourcePath, r.targetPath);
        return false;
    }
    removeTemporaryCopiesIn(source);
    removeTemporaryCopiesIn(target);
    // With no target folder nothing remains on that side: a restored row's entry ends, an open row
    // is closed.
    if (!kplat::isDirectory(target))
        return restored ? endMoveJournal(e.history, e.rowId) : closeMoveRow(e.history, e.rowId);
    if (e.state == moveStateRestoring()) {
        // Everything came back: the row closes and the emptied folder goes.
        // Otherwise the folder stays moved, with what is still in it.
        if (holdsEveryFileOf(source, target)) {
            if (!removeWhole(target)) {
                *why = QStringLiteral("cannot remove %1").arg(r.targetPath);
                return false;
            }
            return restored ? endMoveJournal(e.history, e.rowId) : closeMoveRow(e.history, e.rowId);
        }
        // A partial restore keeps the row open on the target, which still holds the rest.
        return endMoveJournal(e.history, e.rowId);
    }
    if (restored)
        return endMoveJournal(e.history, e.rowId);
    QString error;
    // A forward move resumes copying with the same stop flag; a failure or stop leaves the entry,
    // with the target and error as reason.
    if (!resumeFolderMove(source, target, &error, stop)) {
        *why = QStringLiteral("%1: %2").arg(r.targetPath, error);
        return false;
    }
    return endMoveJournal(e.history, e.rowId);
}

} // namespace

MoveSettleReport settleUnfinishedMoves(const std::atomic_bool* stop)
{
    MoveSettleReport report;
    // A null stop flag never stops.
    auto stopped = [stop] { return stop && stop->load(); };
    if (stopped()) {
        report.stopped = true;
        return report;
    }
    // The stop flag is checked between entries; only a folder settle sees it while running.
    for (const MoveJournalEntry& e : moveJournal()) {
        if (stopped()) {
            report.stopped = true;
            break;
        }
        QString why;
        bool ok = false;
        switch (e.history) {
        case MoveHistory::Programs: ok = settleProgram(e, &why); break;
        case MoveHistory::Files: ok = settleFile(e, &why); break;
        case MoveHistory::Folders: ok = settleFolder(e, &why, stop); break;
        }
        if (ok)
            ++report.settled;
        else
            report.left.append(why.isEmpty() ? QStringLiteral("row %1 not settled").arg(e.rowId) : why);
    }
    // Checked again so a stop during the last entry is still reported.
    report.stopped = report.stopped || stopped();
    if (report.stopped)
        qInfo("settle: stopped with %d settled, %d left for the next start", report.settled,
              int(report.left.size()));
    return report;
}
