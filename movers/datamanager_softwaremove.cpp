// The program mover's engine: the listing of movable programs, the move of a
// program's folder to another drive and its restore.
//
// The rule over the move and the restore: after any failure every file of the
// program exists complete in at least one place, the references point at a
// place that holds it, and a program that ends up away from its listed folder
// has an open history row, so that it can be moved back.

#include "store/datamanager.h"

#include "kit/pathtext.h"
#include "movers/moverhelpers.h"
#include "movers/referencerewrite.h"
#include "movers/softwaremove.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/movehistory.h"
#include "systools/installedapps.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <sys/stat.h>

using kplat::Registry;

namespace {

constexpr int kProgressIntervalMs = 200;
constexpr int kHistoryAttempts = 3;

const QString kInvalidPath = QStringLiteral("路径无效");

struct UninstallEntry {
    QString root;
    QString subKey;
    QString name;
    QString publisher;
    QString uninstallString;
    QString displayIcon;
    QString folder;   // resolved install folder, Windows form
    qint64 estimatedKb = 0;
    bool windowsInstaller = false;
};

QString regText(const QString& key, const QString& name)
{
    const auto v = Registry::value(key, name);
    return v ? v->toString() : QString();
}

// A number as the system's settings reader gives it (a DWORD above 2^31 is
// negative); 0 when missing or not a number.
qint64 regNumber(const QString& key, const QString& name)
{
    const auto v = Registry::value(key, name);
    return v ? v->toVariant().toLongLong() : 0;
}

// Every Uninstall entry of the three roots, each root read as its own branch.
QList<UninstallEntry> readUninstallEntries()
{
    QList<UninstallEntry> out;
    for (const QString& root : uninstallRootKeys()) {
        for (const QString& sub : Registry::subKeys(root)) {
            const QString key = root + QLatin1Char('\\') + sub;
            UninstallEntry e;
            e.root = root;
            e.subKey = sub;
            e.name = regText(key, QStringLiteral("DisplayName")).trimmed();
            e.publisher = regText(key, QStringLiteral("Publisher")).trimmed();
            e.uninstallString = regText(key, QStringLiteral("UninstallString"));
            e.displayIcon = regText(key, QStringLiteral("DisplayIcon"));
            e.folder = resolveInstallDir(regText(key, QStringLiteral("InstallLocation")), e.displayIcon,
                                         e.uninstallString);
            e.estimatedKb = regNumber(key, QStringLiteral("EstimatedSize"));
            e.windowsInstaller = regNumber(key, QStringLiteral("WindowsInstaller")) == 1
                              || e.uninstallString.contains(QLatin1String("msiexec"), Qt::CaseInsensitive);
            out.append(e);
        }
    }
    return out;
}

bool isStrictlyInside(const QString& path, const QString& folder)
{
    return isSameOrSubPath(path, folder) && normalizeFsPath(path).compare(normalizeFsPath(folder), Qt::CaseInsensitive) != 0;
}

// Moving a folder that holds another program's folder would break that program.
bool holdsAnotherProgram(const QString& folder, const QList<UninstallEntry>& entries)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const UninstallEntry& e) { return !e.folder.isEmpty() && isStrictlyInside(e.folder, folder); });
}

// The host path of a folder given as Windows-form text or as a host path;
// empty when it names no place on a drive of the machine.
QString machineFolder(const QString& text)
{
    const QString n = normalizeFsPath(text);
    return n.isEmpty() ? QString() : kplat::machinePath(n);
}

QString windowsForm(const QString& host)
{
    return normalizeFsPath(kplat::windowsPath(host, true));
}

QString nativeText(const QString& windowsText)
{
    return QString(windowsText).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

bool somethingAt(const QString& host)
{
    struct stat st;
    return ::lstat(QFile::encodeName(host).constData(), &st) == 0;
}

bool linkOnTheWay(const QString& host)
{
    const auto drive = kplat::Machine::current()->driveOf(host);
    return !drive || kplat::hasLinkBelow(drive->hostRoot, host);
}

enum class Split { Whole, AtTarget, Divided };

// After a move that failed with something at the target: where the files
// are, by content. Whole: the source has everything (the target is a leftover
// copy, removed here). AtTarget: the target has everything still in the
// source, so the move can be finished. Divided: each place holds files the
// other lacks; both stay as they are.
Split settleFailedMove(const QString& source, const QString& target)
{
    if (kplat::isDirectory(target) && holdsEveryFileOf(target, source))
        return Split::AtTarget;
    if (holdsEveryFileOf(source, target)) {
        kplat::deleteTreeUnder(target, target);
        return Split::Whole;
    }
    return Split::Divided;
}

// root/name, or root/name_<time>, root/name_<time>_2, … : the first that is free.
QString freeTargetFolder(const QString& rootHost, const QString& name)
{
    const QString plain = rootHost + QLatin1Char('/') + name;
    if (!somethingAt(plain))
        return plain;
    const QString stamped = plain + QLatin1Char('_')
                          + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmss"));
    QString candidate = stamped;
    for (int n = 2; somethingAt(candidate); ++n)
        candidate = stamped + QLatin1Char('_') + QString::number(n);
    return candidate;
}

// The folders above path (deepest last) that do not exist yet.
QStringList missingFolders(const QString& path)
{
    QStringList missing;
    QString p = QDir::cleanPath(path);
    const auto drive = kplat::Machine::current()->driveOf(p);
    while (drive && p.size() > drive->hostRoot.size() && !somethingAt(p)) {
        missing.prepend(p);
        p = QFileInfo(p).path();
    }
    return missing;
}

// Removes the folders a failed restore made, deepest first, each only while empty.
void removeMadeFolders(const QStringList& made)
{
    for (int i = made.size() - 1; i >= 0; --i)
        if (!kplat::removeEmptyDirUnder(made.at(i)))
            return;
}

QString processesText(const QStringList& names)
{
    return names.join(QStringLiteral("、"));
}

} // namespace

QList<SoftwareMoveItem> CDataManager::listMovableSoftware(const SoftwareMoveProgressCallback& progress)
{
    QElapsedTimer clock;
    clock.start();
    QThread* self = QThread::currentThread();
    // Moves an earlier run left unfinished are settled first, and a program
    // whose move is still open is not offered again.
    QSet<QString> away;
    for (const SoftwareMoveRecord& r : softwareMoveRecords())
        away.insert(normalizeFsPath(r.sourcePath).toLower());
    const QList<UninstallEntry> entries = readUninstallEntries();

    struct Row {
        SoftwareMoveItem item;
        qint64 estimatedKb = 0;
    };
    QList<Row> rows;
    QSet<QString> seen;
    for (const UninstallEntry& e : entries) {
        if (e.name.isEmpty() || e.folder.isEmpty() || !isOnDriveC(e.folder)
            || isMicrosoftOrDriverEntry(e.name, e.publisher, e.folder))
            continue;
        // The system's shared folders and folders that hold other programs
        // are never a program's own folder to move.
        if (isProtectedSizeRoot(e.folder) || holdsAnotherProgram(e.folder, entries))
            continue;
        if (away.contains(normalizeFsPath(e.folder).toLower()))
            continue;
        const QString key = QStringLiteral("%1|%2").arg(e.name.toLower(), e.folder.toLower());
        if (seen.contains(key))
            continue;
        seen.insert(key);
        Row r;
        r.item.name = e.name;
        r.item.path = e.folder;
        r.item.icon = e.displayIcon.trimmed();
        if (r.item.icon.isEmpty())
            r.item.icon = e.uninstallString.trimmed();
        if (r.item.icon.isEmpty())
            r.item.icon = e.folder;
        r.item.isWindowsInstaller = e.windowsInstaller;
        r.item.registryRootPath = e.root;
        r.item.registrySubKey = e.subKey;
        r.estimatedKb = e.estimatedKb;
        rows.append(r);
    }

    QList<SoftwareMoveItem> result;
    SoftwareMoveScanProgress snapshot;
    for (const Row& r : qAsConst(rows)) {
        if (self->isInterruptionRequested())
            break;
        const int index = result.size();
        result.append(r.item);
        snapshot.items.append(r.item);
        const qint64 size = softwareSizeBytes(r.estimatedKb, r.item.path, [&](const QString& path, qint64 bytes) {
            result[index].size += bytes;
            snapshot.items[index].size = result.at(index).size;
            snapshot.currentPath = path;
            snapshot.total += bytes;
            if (progress && clock.elapsed() >= kProgressIntervalMs) {
                progress(snapshot);
                clock.restart();
            }
        });
        result[index].size = size;
        snapshot.items[index].size = size;
    }
    if (progress)
        progress(snapshot);
    std::sort(result.begin(), result.end(),
              [](const SoftwareMoveItem& a, const SoftwareMoveItem& b) { return a.size > b.size; });
    return result;
}

bool CDataManager::moveSoftware(const SoftwareMoveItem& item, const QString& targetRoot, QString* errorText,
                                QString* newPath, QString* warningText)
{
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    auto warn = [&](const QString& text) {
        if (warningText)
            *warningText = text;
    };
    if (item.isWindowsInstaller)
        return fail(QStringLiteral("系统文件，不要删除"));
    // A move whose history cannot be read could never be found again.
    QString historyError;
    openMoveTargets(QString(), QString(), &historyError);
    if (!historyError.isEmpty())
        return fail(historyError);
    const QString source = normalizeFsPath(item.path);
    const QString root = normalizeFsPath(targetRoot);
    if (source.isEmpty() || root.isEmpty())
        return fail(kInvalidPath);
    const QString sourceHost = machineFolder(source);
    if (sourceHost.isEmpty() || !kplat::isDirectory(sourceHost) || linkOnTheWay(sourceHost))
        return fail(QStringLiteral("软件目录不存在"));
    if (isProtectedSizeRoot(source) || holdsAnotherProgram(source, readUninstallEntries()))
        return fail(QStringLiteral("该目录包含系统文件或其他软件，无法搬家"));
    // A folder whose programs cannot be seen is taken as in use.
    const auto running = findProcessesUnderDir(source);
    if (!running)
        return fail(QStringLiteral("无法确认软件是否正在运行，未搬家"));
    if (!running->isEmpty())
        return fail(QStringLiteral("%1个软件进程正在被占用，无法搬家").arg(running->size()));

    // A list read from the cache may still offer a program whose move is
    // open (its files not yet in one place).
    for (const SoftwareMoveRecord& r : softwareMoveRecords())
        if (normalizeFsPath(r.sourcePath).compare(source, Qt::CaseInsensitive) == 0)
            return fail(QStringLiteral("该软件已有未完成的搬家记录，请先还原"));

    const QString rootHost = machineFolder(root);
    if (rootHost.isEmpty())
        return fail(QStringLiteral("无法创建目标目录"));
    if (kplat::isSameOrUnder(rootHost, sourceHost))
        return fail(QStringLiteral("目标目录不能位于软件目录中"));
    if (!kplat::isDirectory(rootHost) && !kplat::makeDirsUnder(rootHost))
        return fail(QStringLiteral("无法创建目标目录"));
    const QString name = QFileInfo(sourceHost).fileName();
    if (QDir::cleanPath(rootHost + QLatin1Char('/') + name).compare(sourceHost, Qt::CaseInsensitive) == 0)
        return fail(QStringLiteral("源目录与目标目录相同"));
    // Never into or over something that exists: the name is taken only when free.
    const QString targetHost = freeTargetFolder(rootHost, name);

    const QString target = windowsForm(targetHost);
    // The open row comes before the first file leaves: a run killed at any
    // moment leaves a record of both places, which the next start settles.
    const qint64 rowId = openSoftwareMoveRow(item, nativeText(source), nativeText(target));
    if (rowId <= 0)
        return fail(QStringLiteral("搬家记录写入失败，软件未搬家"));

    kplat::MoveOptions options;
    options.dstRoot = rootHost;
    kplat::ConfinedInfo info;
    if (kplat::moveUnder(sourceHost, targetHost, options, &info) != kplat::MoveStatus::Moved) {
        const Split split = somethingAt(targetHost) ? settleFailedMove(sourceHost, targetHost) : Split::Whole;
        if (split == Split::Whole) {
            closeMoveRow(MoveHistory::Programs, rowId);
            return fail(QStringLiteral("目录迁移失败"));
        }
        if (split == Split::Divided) {
            // The row stays open and journalled: the program is offered for
            // no other move until its files are in one place.
            return fail(QStringLiteral("目录迁移失败，部分文件位于%1，请勿删除。").arg(shownPath(target)));
        }
        // The old folder lost files it could not get back: the new folder is
        // the whole program now, so the move is finished from there.
        warn(QStringLiteral("部分文件未能从原目录删除，原目录%1中的剩余文件可以手动删除。").arg(shownPath(source)));
    }

    rewriteProgramReferences(item.registryRootPath, item.registrySubKey, source, target);
    updateInstalledAppPaths(item, source, target);

    if (!kplat::isDirectory(targetHost) || linkOnTheWay(targetHost)) {
        // Back first; the references follow only a folder that is back.
        if (kplat::moveUnder(targetHost, sourceHost) == kplat::MoveStatus::Moved) {
            rewriteProgramReferences(item.registryRootPath, item.registrySubKey, target, source);
            updateInstalledAppPaths(item, target, source);
            closeMoveRow(MoveHistory::Programs, rowId);
            return fail(QStringLiteral("搬家后的目标目录校验失败。"));
        }
        endMoveJournal(MoveHistory::Programs, rowId);
        return fail(QStringLiteral("搬家后的目标目录校验失败。软件目前位于：%1").arg(shownPath(target)));
    }
    // A journal entry that stays only makes the next start finish the move
    // again, which finds nothing left to do.
    endMoveJournal(MoveHistory::Programs, rowId);
    if (newPath)
        *newPath = target;
    return true;
}

bool CDataManager::restoreSoftware(const SoftwareMoveItem& item, QString* errorText, QString* warningText)
{
    auto fail = [&](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    const QString current = normalizeFsPath(item.path);
    const QString origin = normalizeFsPath(item.originalPath);
    if (current.isEmpty() || origin.isEmpty())
        return fail(kInvalidPath);
    // The two folders come from clean.db: only a program's own folder is
    // moved, never a shared system folder, and never through a link.
    const QString currentHost = machineFolder(current);
    const QString originHost = machineFolder(origin);
    if (currentHost.isEmpty() || originHost.isEmpty() || isProtectedSizeRoot(current) || isProtectedSizeRoot(origin)
        || linkOnTheWay(originHost))
        return fail(kInvalidPath);
    if (!kplat::isDirectory(currentHost) || linkOnTheWay(currentHost))
        return fail(QStringLiteral("搬家后的软件目录不存在"));
    // Another program moved into this folder, or files another mover keeps
    // there, would come along and lose their way back.
    QString historyError;
    const QStringList others = openMoveTargets(QString(), current, &historyError);
    if (!historyError.isEmpty())
        return fail(historyError);
    if (holdsAnotherProgram(current, readUninstallEntries()) || holdsAnyOf(currentHost, others))
        return fail(QStringLiteral("该目录中还有其他已搬家的软件或文件，请先还原它们"));
    if (somethingAt(originHost)) {
        // What an interrupted restore left at the old place goes, when every
        // file of it is still in the moved folder; anything else is refused.
        if (!kplat::isDirectory(originHost) || linkOnTheWay(originHost) || !holdsEveryFileOf(currentHost, originHost)
            || kplat::deleteTreeUnder(originHost, originHost) != kplat::DeleteStatus::Deleted)
            return fail(QStringLiteral("原始位置已存在同名目录，无法还原"));
    }
    const auto running = findProcessesUnderDir(current);
    if (!running)
        return fail(QStringLiteral("无法确认软件是否正在运行，未还原"));
    if (!running->isEmpty())
        return fail(QStringLiteral("检测到软件仍在运行：%1，请先关闭后再还原。").arg(processesText(*running)));

    const QString parentHost = QFileInfo(originHost).path();
    const QStringList made = missingFolders(parentHost);
    const auto machine = kplat::Machine::current();
    const auto originDrive = machine->driveOf(originHost);
    if (!kplat::sameFileSystem(currentHost, made.isEmpty() ? parentHost : QFileInfo(made.first()).path())) {
        const qint64 free = originDrive ? machine->freeBytes(originDrive->letter) : -1;
        if (free >= 0 && kplat::treeSize(currentHost) > free)
            return fail(QStringLiteral("原始磁盘剩余空间不足，无法还原"));
    }
    // Journalled before the first file goes back (a row written under
    // another spelling of the paths is found by either form).
    qint64 rowId = openSoftwareMoveRowId(nativeText(origin), nativeText(current));
    if (rowId <= 0)
        rowId = openSoftwareMoveRowId(item.originalPath, item.path);
    if (rowId > 0 && !beginMoveRestore(MoveHistory::Programs, rowId))
        return fail(QStringLiteral("搬家记录写入失败，软件未还原"));
    auto unjournal = [&] {
        if (rowId > 0)
            endMoveJournal(MoveHistory::Programs, rowId);
    };
    if (!kplat::makeDirsUnder(parentHost)) {
        unjournal();
        return fail(QStringLiteral("无法创建原始目录"));
    }

    QString warning;
    kplat::MoveOptions options;
    options.srcRoot = currentHost;
    kplat::ConfinedInfo info;
    if (kplat::moveUnder(currentHost, originHost, options, &info) != kplat::MoveStatus::Moved) {
        // Nothing of this call stays behind to block the next restore.
        const Split split = somethingAt(originHost) ? settleFailedMove(currentHost, originHost) : Split::Whole;
        if (split == Split::Whole) {
            removeMadeFolders(made);
            unjournal();
            return fail(QStringLiteral("目录还原失败"));
        }
        if (split == Split::Divided)
            return fail(QStringLiteral("目录还原失败，部分文件位于%1，请勿删除。").arg(shownPath(origin)));
        warning = QStringLiteral("部分文件未能从%1删除，可以手动删除。").arg(shownPath(current));
    }

    rewriteProgramReferences(item.registryRootPath, item.registrySubKey, current, origin);
    updateInstalledAppPaths(item, current, origin);
    bool closed = false;
    for (int attempt = 0; attempt < kHistoryAttempts && !closed; ++attempt) {
        if (attempt > 0)
            QThread::msleep(200);
        closed = markSoftwareMoveRestored(nativeText(origin), nativeText(current));
    }
    if (closed && rowId > 0)
        closed = closeMoveRow(MoveHistory::Programs, rowId);
    if (!closed)
        warning = QStringLiteral("软件已还原到%1，但搬家记录更新失败。").arg(shownPath(origin));
    if (warningText)
        *warningText = warning;
    return true;
}

void CDataManager::updateInstalledAppPaths(const SoftwareMoveItem& item, const QString& oldPath, const QString& newPath)
{
    QMutexLocker lock(&m_installedAppsMutex);
    if (m_installedApps.isEmpty())
        return;
    const QString oldRoot = normalizeFsPath(oldPath);
    const QString newRoot = normalizeFsPath(newPath);
    const QString key = item.registrySubKey.trimmed().toLower();
    bool changed = false;
    for (InstalledApp& app : m_installedApps) {
        const bool keyMatch = !key.isEmpty() && app.productCode.trimmed().compare(key, Qt::CaseInsensitive) == 0;
        const bool locationUnder = isSameOrSubPath(app.path, oldRoot);
        const bool iconUnder = isSameOrSubPath(iconLocationPath(app.icon), oldRoot);
        const bool commandUnder = isSameOrSubPath(exePathFromCommand(app.uninstallString), oldRoot);
        if (!keyMatch && !locationUnder && !iconUnder && !commandUnder)
            continue;
        if (locationUnder || keyMatch)
            app.path = rebasePath(app.path, oldRoot, newRoot);
        if (iconUnder || keyMatch)
            app.icon = rebaseIconLocation(app.icon, oldRoot, newRoot);
        if (commandUnder || keyMatch)
            app.uninstallString = rebaseCommandLine(app.uninstallString, oldRoot, newRoot);
        if (!app.packagePath.trimmed().isEmpty() && isSameOrSubPath(app.packagePath, oldRoot))
            app.packagePath = rebasePath(app.packagePath, oldRoot, newRoot);
        changed = true;
    }
    // The held time stays: the list is no fresher for being rebased.
    if (changed && m_installedAppsTime.isValid())
        saveInstalledAppsInBackground(m_installedApps, m_installedAppsTime);
}
