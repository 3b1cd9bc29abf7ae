/*
 * Helpers for the list of movable programs: classifying an entry, sizing its folder, finding
 * running processes inside it and rebasing paths, icon locations and command lines from an old
 * folder to a new one. Paths go through normalizeFsPath before they are compared, and every
 * comparison ignores case. The list helpers identify an item by its name, path and Uninstall key,
 * and softwareItemFromRecord turns a move record back into an item marked as moved, living at the
 * record's target.
 */
#include "softwaremove.h"

#include "kit/pathtext.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "systools/installedapps.h"

#include <QThread>

#include <algorithm>
#include <limits>

namespace {

QString hostOf(const QString& folder)
{
    const QString n = normalizeFsPath(folder);
    // Empty when the folder does not normalize; otherwise the path as the machine sees it.
    return n.isEmpty() ? QString() : kplat::machinePath(n);
}

// Replaces every occurrence of find (ignoring letter case) by repl.
QString replacedIgnoringCase(QString text, const QString& find, const QString& repl)
{
    // An empty find would match at every position, so the text is returned unchanged.
    if (find.isEmpty())
        return text;
    int from = 0;
    for (;;) {
        const int hit = text.indexOf(find, from, Qt::CaseInsensitive);
        if (hit < 0)
            return text;
        text.replace(hit, find.size(), repl);
        // Resumes after the inserted text, so a repl that contains find is not replaced again.
        from = hit + repl.size();
    }
}

} // namespace

bool isOnDriveC(const QString& path)
{
    // Compared with the machine's system drive letter, whatever it is; only the "X:/" form
    // matches, so "C:" alone or "C:\..." give false.
    const QChar system = kplat::Machine::current()->systemDriveLetter();
    return path.size() >= 3 && path.at(0).toUpper() == system.toUpper() && path.at(1) == QLatin1Char(':')
        && path.at(2) == QLatin1Char('/');
}

bool isMicrosoftOrDriverEntry(const QString& name, const QString& publisher, const QString& folder)
{
    // A plain substring test on the three texts joined and lowercased, so a folder such as
    // "D:/Drivers/..." also matches.
    const QString text = QStringLiteral("%1|%2|%3").arg(name, publisher, folder).toLower();
    return text.contains(QLatin1String("microsoft")) || text.contains(QLatin1String("driver"));
}

qint64 folderFileBytes(const QString& folder, const SoftwareSizeCallback& onBytes)
{
    const QString host = hostOf(folder);
    // A folder that cannot be mapped or is not a directory counts 0 bytes.
    if (host.isEmpty() || !kplat::isDirectory(host))
        return 0;
    qint64 total = 0;
    QThread* self = QThread::currentThread();
    kplat::walkFiles(host, [&](const kplat::FileEntry& e) {
        total += e.size;
        if (onBytes)
            onBytes(e.path, e.size);
        // Returning false stops the walk once the thread is asked to stop, and the bytes counted
        // so far are returned.
        return !self->isInterruptionRequested();
    });
    return total;
}

qint64 softwareSizeBytes(qint64 estimatedKb, const QString& folder, const SoftwareSizeCallback& onBytes)
{
    if (estimatedKb > 0) {
        // A positive estimate wins over walking the folder: 2048 KiB gives 2097152 bytes, and an
        // estimate too large to multiply is clamped to the qint64 maximum. onBytes is then called
        // once, for the whole folder.
        const qint64 bytes = estimatedKb > std::numeric_limits<qint64>::max() / 1024
                               ? std::numeric_limits<qint64>::max()
                               : estimatedKb * 1024;
        if (onBytes)
            onBytes(folder, bytes);
        return bytes;
    }
    return folderFileBytes(folder, onBytes);
}

std::optional<QStringList> findProcessesUnderDir(const QString& folder)
{
    const QString prefix = normalizeFsPath(folder).toLower();
    // An empty list means "none found"; nullopt means the process snapshot could not be taken.
    if (prefix.isEmpty())
        return QStringList();
    const auto snapshot = kplat::processSnapshot();
    if (!snapshot)
        return std::nullopt;
    QStringList names;
    for (const kplat::ProcessInfo& p : *snapshot) {
        if (p.imagePath.isEmpty())
            continue;
        const QString image = normalizeFsPath(kplat::windowsPath(p.imagePath, true)).toLower();
        // A lowercase prefix test of the image path against the folder; each executable name is
        // listed once.
        if (!image.isEmpty() && image.startsWith(prefix) && !names.contains(p.exeName))
            names.append(p.exeName);
    }
    return names;
}

bool isSameOrSubPath(const QString& path, const QString& folder)
{
    const QString p = normalizeFsPath(path);
    const QString f = normalizeFsPath(folder);
    if (p.isEmpty() || f.isEmpty())
        return false;
    if (p.compare(f, Qt::CaseInsensitive) == 0)
        return true;
    // The "/" keeps "C:/Apps/FooBar" from counting as under "C:/Apps/Foo".
    const QString withSlash = f.endsWith(QLatin1Char('/')) ? f : f + QLatin1Char('/');
    return p.startsWith(withSlash, Qt::CaseInsensitive);
}

QString rebasePath(const QString& path, const QString& oldRoot, const QString& newRoot)
{
    const QString p = normalizeFsPath(path);
    const QString o = normalizeFsPath(oldRoot);
    const QString n = normalizeFsPath(newRoot);
    // A path outside the old root, or any empty input, comes back normalized but not rebased.
    if (p.isEmpty() || o.isEmpty() || n.isEmpty() || !isSameOrSubPath(p, o))
        return p;
    if (p.compare(o, Qt::CaseInsensitive) == 0)
        return n;
    // The rest after the old root is joined to the new root: "C:/Apps/Foo/bin/x.exe" from
    // "C:/Apps/Foo" to "D:/Foo" becomes the normalized "D:/Foo" + "/" + "/bin/x.exe".
    return normalizeFsPath(n + QLatin1Char('/') + p.mid(o.size()));
}

QString rebaseIconLocation(const QString& iconLocation, const QString& oldRoot, const QString& newRoot)
{
    const QString t = iconLocation.trimmed();
    // Resource paths starting ":/" are returned as they are.
    if (t.isEmpty() || t.startsWith(QLatin1String(":/")))
        return t;
    const int comma = t.indexOf(QLatin1Char(','));
    const QString pathPart = comma < 0 ? t : t.left(comma);
    // Everything from the first comma on (such as ",0", the icon index) is kept verbatim.
    const QString suffix = comma < 0 ? QString() : t.mid(comma);
    return rebasePath(pathPart, oldRoot, newRoot) + suffix;
}

QString rebaseCommandLine(const QString& commandLine, const QString& oldRoot, const QString& newRoot)
{
    const QString exe = exePathFromCommand(commandLine);
    if (exe.isEmpty() || !isSameOrSubPath(exe, oldRoot))
        return commandLine;
    const QString newExe = rebasePath(exe, oldRoot, newRoot);
    // The executable is replaced in its "\" form and then its "/" form; other text in the
    // arguments changes only where it holds that exact executable path.
    QString out = replacedIgnoringCase(commandLine, QString(exe).replace(QLatin1Char('/'), QLatin1Char('\\')),
                                       QString(newExe).replace(QLatin1Char('/'), QLatin1Char('\\')));
    return replacedIgnoringCase(out, exe, newExe);
}

bool isSameSoftwareItem(const SoftwareMoveItem& a, const SoftwareMoveItem& b)
{
    // Icon, size and moved flag play no part in the identity.
    return a.name.compare(b.name, Qt::CaseInsensitive) == 0
        && normalizeFsPath(a.path).compare(normalizeFsPath(b.path), Qt::CaseInsensitive) == 0
        && a.registryRootPath.compare(b.registryRootPath, Qt::CaseInsensitive) == 0
        && a.registrySubKey.compare(b.registrySubKey, Qt::CaseInsensitive) == 0;
}

QList<SoftwareMoveItem> unmovedSoftware(const QList<SoftwareMoveItem>& items)
{
    QList<SoftwareMoveItem> out;
    for (const SoftwareMoveItem& item : items)
        if (!item.moved)
            out.append(item);
    return out;
}

QList<SoftwareMoveItem> softwareItemsWithout(const QList<SoftwareMoveItem>& items,
                                             const QList<SoftwareMoveItem>& remove)
{
    QList<SoftwareMoveItem> out;
    for (const SoftwareMoveItem& item : items) {
        const bool drop = std::any_of(remove.begin(), remove.end(),
                                      [&](const SoftwareMoveItem& r) { return isSameSoftwareItem(item, r); });
        if (!drop)
            out.append(item);
    }
    return out;
}

SoftwareMoveItem softwareItemFromRecord(const SoftwareMoveRecord& record)
{
    SoftwareMoveItem item;
    item.name = record.name;
    // path is where the program lives now (the move's target) and originalPath where it came from.
    item.path = normalizeFsPath(record.targetPath);
    item.icon = record.iconPath;
    item.size = record.sizeBytes;
    item.registryRootPath = record.registryRootPath;
    item.registrySubKey = record.registrySubKey;
    item.isWindowsInstaller = record.isWindowsInstaller;
    item.originalPath = normalizeFsPath(record.sourcePath);
    item.moved = true;
    return item;
}

bool softwareItemDisplayOrder(const SoftwareMoveItem& a, const SoftwareMoveItem& b)
{
    // Largest first; equal sizes are ordered by name, compared by locale.
    if (a.size == b.size)
        return QString::localeAwareCompare(a.name, b.name) < 0;
    return a.size > b.size;
}
