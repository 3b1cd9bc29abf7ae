/*
 * Turns one Uninstall entry's registry texts into the fields of the installed-programs list: its
 * install folder, whether it is hidden, its duplicate keys, its install date and its size text.
 * Paths stay normalised Windows-form text until the file system is asked. Then machineHostPath
 * maps them to a host path, and text that names nothing on the machine yields an empty QFileInfo,
 * which every caller treats as missing. resolveInstallDir is the folder rule shared by
 * uninstallEntryNames, installDateText and installedSizeText, so changing it changes all three.
 * Folder walks check the current thread for interruption, so a running scan can be stopped part
 * way.
 */
#include "installedapps.h"

#include "kit/pathtext.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <limits>

namespace {

// Returned as the date or size text whenever nothing gives a value.
const QString kUnknown = QStringLiteral("未知");

// The host path that a Windows-form path (or a host path) names on this
// machine, with letter case resolved; empty when the text names nothing on
// the machine (relative or drive-relative text, an unknown drive, a UNC name,
// a rooted path outside every drive).
QString machineHostPath(const QString& text)
{
    return kplat::machinePath(normalizeFsPath(text));
}

QFileInfo machineFileInfo(const QString& text)
{
    const QString host = machineHostPath(text);
    // Callers test filePath().isEmpty() on the result to tell text that names nothing on the
    // machine apart, before asking exists or isFile.
    return host.isEmpty() ? QFileInfo() : QFileInfo(host);
}

bool isFileOnMachine(const QString& text)
{
    const QFileInfo fi = machineFileInfo(text);
    return !fi.filePath().isEmpty() && fi.isFile();
}

// The folder part of a normalised path text ("C:/a/b.exe" -> "C:/a",
// "C:/b.exe" -> "C:/").
QString parentText(const QString& normalized)
{
    const int slash = normalized.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QString();
    QString parent = normalized.left(slash);
    // Keeps the root slash: "C:/b.exe" gives "C:", which gets "/" back as "C:/", and "/b.exe"
    // gives an empty part that becomes "/".
    if (parent.isEmpty() || (parent.size() == 2 && kplat::hasDriveLetter(parent)))
        parent += QLatin1Char('/');
    return parent;
}

QString lastComponent(const QString& normalized)
{
    // With no slash lastIndexOf gives -1, so mid(0) returns the whole text: "app.exe" stays
    // "app.exe".
    return normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder named by a path, or the folder of the file it names; empty when
// it names nothing that exists.
QString existingFolderOf(const QString& path)
{
    const QString n = normalizeFsPath(path);
    if (n.isEmpty())
        return QString();
    const QFileInfo fi = machineFileInfo(n);
    if (fi.filePath().isEmpty() || !fi.exists())
        return QString();
    // A folder returns the path itself; a file returns its parent text, so "C:/a/b.exe" gives
    // "C:/a".
    return fi.isDir() ? n : parentText(n);
}

bool containsAny(const QString& text, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (text.contains(QLatin1String(w)))
            return true;
    return false;
}

// The candidate paths of a record for its duplicate keys, normalised and
// lower-cased, empty ones left out.
QStringList keyCandidates(const InstalledApp& app, bool skipRepeated)
{
    const QString raw[] = {app.path, iconLocationPath(app.icon), exePathFromCommand(app.uninstallString),
                           app.packagePath};
    QStringList out;
    for (const QString& c : raw) {
        const QString p = normalizeFsPath(c).toLower();
        // skipRepeated drops a path already seen, so the primary key weighs each path once;
        // installedAppKeys passes false and removes repeats through its add lambda and
        // removeDuplicates instead.
        if (p.isEmpty() || (skipRepeated && out.contains(p)))
            continue;
        out.append(p);
    }
    return out;
}

// A candidate path as a folder: the folder of a file that exists, else the
// path itself.
QString candidateFolder(const QString& p)
{
    if (isFileOnMachine(p))
        return normalizeFsPath(parentText(p)).toLower();
    return p;
}

// Paths compare as the target system's texts: either separator, cleaned,
// ignoring letter case.
QString comparablePath(const QString& path)
{
    // Trimmed, cleaned as a Windows path and lower-cased, so "C:\App" and "c:/app" compare equal.
    return kplat::cleanWindowsPath(path.trimmed()).toLower();
}

} // namespace

bool isSameInstalledApp(const InstalledApp& a, const InstalledApp& b)
{
    const QString pa = comparablePath(a.packagePath);
    // An empty package path never matches, so two scan records, whose packagePath is empty, fall
    // through to the product code test.
    if (!pa.isEmpty() && pa == comparablePath(b.packagePath))
        return true;
    const QString ca = a.productCode.trimmed().toLower();
    if (!ca.isEmpty() && ca == b.productCode.trimmed().toLower())
        return true;
    const QString na = a.name.trimmed().toLower();
    // A name alone is not enough: two entries both called "App" in different folders stay apart.
    // Two empty folders compare equal here, so same-named records without folders count as one.
    return !na.isEmpty() && na == b.name.trimmed().toLower() && comparablePath(a.path) == comparablePath(b.path);
}

QStringList uninstallRootKeys()
{
    return {
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
    };
}

QString exePathFromCommand(const QString& command)
{
    return normalizeFsPath(commandProgramText(command));
}

QString resolveInstallDir(const QString& installLocation, const QString& displayIcon,
                          const QString& uninstallString)
{
    const QString location = normalizeFsPath(installLocation);
    if (!location.isEmpty())
        return location;
    // existingFolderOf returns empty for a file that is gone, so a stale icon path falls through
    // to the uninstall command.
    const QString fromIcon = existingFolderOf(iconLocationPath(displayIcon));
    if (!fromIcon.isEmpty())
        return fromIcon;
    return existingFolderOf(exePathFromCommand(uninstallString));
}

bool uninstallEntryNames(const QString& root, const QString& subKey, const QString& name, const QString& folder)
{
    const QString key = root + QLatin1Char('\\') + subKey;
    // An empty root or subKey fails before the registry is asked.
    if (root.isEmpty() || subKey.isEmpty() || !kplat::Registry::keyExists(key))
        return false;
    auto text = [&key](const char* value) {
        const auto v = kplat::Registry::value(key, QLatin1String(value));
        // A missing value reads as empty text, so an entry without DisplayName matches only a name
        // that is empty after trimming.
        return v ? v->toString() : QString();
    };
    if (text("DisplayName").trimmed() != name.trimmed())
        return false;
    const QString entryFolder = resolveInstallDir(text("InstallLocation"), text("DisplayIcon"), text("UninstallString"));
    // An entry whose folder cannot be resolved never matches, even when the folder argument is
    // empty.
    return !entryFolder.isEmpty() && entryFolder.compare(normalizeFsPath(folder), Qt::CaseInsensitive) == 0;
}

bool isHiddenInstalledEntry(const QString& name, const QString& publisher, const QString& path,
                            const QString& uninstallString, const QString& subKeyName,
                            int systemComponent, int noRemove, const QString& parentKeyName,
                            const QString& releaseType)
{
    const QString n = name.trimmed().toLower();
    const QString pub = publisher.trimmed().toLower();
    const QString p = normalizeFsPath(path).toLower();
    const QString exe = normalizeFsPath(exePathFromCommand(uninstallString)).toLower();
    const QString sub = subKeyName.trimmed().toLower();
    const QString parent = parentKeyName.trimmed().toLower();
    const QString release = releaseType.trimmed().toLower();
    // Joined with "|" so that one word test covers name, publisher, folder, uninstall executable
    // and sub-key at once; the tests that need a single field use that field alone.
    const QString combined = QStringLiteral("%1|%2|%3|%4|%5").arg(n, pub, p, exe, sub);

    if (systemComponent == 1)
        return true;
    if (!parent.isEmpty())
        return true;
    if (containsAny(release, {"update", "hotfix", "security"}))
        return true;
    if (n.startsWith(QLatin1String("vs_")) || sub.startsWith(QLatin1String("vs_")))
        return true;
    // The Microsoft test also needs NoRemove 1, so a removable Microsoft SDK stays listed unless
    // it matches the last word list.
    if (pub.contains(QLatin1String("microsoft")) && noRemove == 1
        && containsAny(combined, {"visual studio", "windows kit", "sdk", "redistributable", "profiler",
                                  "extension"}))
        return true;
    return containsAny(combined, {"/package cache", "visual studio installer", "/microsoft visual studio/installer",
                                  "/visualstudio/packages", "/bootstrapper/", "kits configuration installer",
                                  "intellitraceprofilerproxy", "development tools", "extension sdk", "sdk arm64",
                                  "collectionresources"});
}

QStringList installedAppKeys(const InstalledApp& app)
{
    // Every key starts with the normalised name, so entries with different names never share a
    // key; an empty name gives no keys at all.
    const QString k = normalizeAppKey(app.name);
    if (k.isEmpty())
        return {};
    QStringList keys;
    auto add = [&keys](const QString& key) {
        if (!keys.contains(key))
            keys.append(key);
    };
    for (const QString& p : keyCandidates(app, false)) {
        // Each path gives a folder key and a file-name key: under name key "app", an existing
        // "C:/App/app.exe" yields "app|c:/app" plus a file key built from "app.exe".
        add(QStringLiteral("%1|%2").arg(k, candidateFolder(p)));
        const QString fileKey = normalizeAppKey(lastComponent(p));
        if (!fileKey.isEmpty())
            add(QStringLiteral("%1|file:%2").arg(k, fileKey));
    }
    const QString product = app.productCode.trimmed();
    if (!product.isEmpty())
        add(QStringLiteral("%1|product:%2").arg(k, product.toLower()));
    const QString primary = installedAppPrimaryKey(app);
    // The primary key is put at the front; when it is already among the keys it keeps its place.
    if (!primary.isEmpty() && !keys.contains(primary))
        keys.prepend(primary);
    if (keys.isEmpty())
        keys.append(k);
    keys.removeDuplicates();
    return keys;
}

QString installedAppPrimaryKey(const InstalledApp& app)
{
    const QString k = normalizeAppKey(app.name);
    if (k.isEmpty())
        return QString();
    QString best;
    bool any = false;
    for (const QString& p : keyCandidates(app, true)) {
        const QString folder = candidateFolder(p);
        // The longest folder wins and the first one wins a tie: "c:/app/bin" beats "c:/app", so
        // the key names the deepest folder known.
        if (!any || folder.size() > best.size())
            best = folder;
        any = true;
    }
    if (any)
        return QStringLiteral("%1|%2").arg(k, best);
    // Without any path the key falls back to the first non-empty text of product code, icon path
    // and uninstall executable, and then to the bare name.
    const QString fallbacks[] = {app.productCode.trimmed().toLower(),
                                 iconLocationPath(app.icon).trimmed().toLower(),
                                 exePathFromCommand(app.uninstallString).trimmed().toLower()};
    for (const QString& f : fallbacks)
        if (!f.isEmpty())
            return QStringLiteral("%1|%2").arg(k, f);
    return k;
}

QString installDateText(const QString& installDateValue, const QString& path, const QString& icon,
                        const QString& uninstallString)
{
    const QString value = installDateValue.trimmed();
    if (!value.isEmpty()) {
        // Only a valid date in the yyyyMMdd layout is used; another layout or an impossible date
        // falls through to the file times.
        const QDate d = QDate::fromString(value, QStringLiteral("yyyyMMdd"));
        if (d.isValid())
            return d.toString(QStringLiteral("yyyy-MM-dd"));
    }
    const QString folder = resolveInstallDir(path, icon, uninstallString);
    QString probe = folder;
    // Looks for an existing file in this order: the install folder (it passes only if it is a
    // file), the icon file, the uninstall executable; when none is a file, the folder itself is
    // probed after all.
    if (!isFileOnMachine(probe) && !icon.isEmpty())
        probe = iconLocationPath(icon);
    if (!isFileOnMachine(probe) && !uninstallString.isEmpty())
        probe = exePathFromCommand(uninstallString);
    if (!isFileOnMachine(probe) && !folder.isEmpty())
        probe = folder;

    const QFileInfo fi = machineFileInfo(probe);
    if (fi.filePath().isEmpty() || !fi.exists())
        return kUnknown;
    // Takes the first valid time of creation, metadata change and last modification; where the
    // file system keeps no birth time, the metadata time is used.
    for (const QDateTime& t : {fi.birthTime(), fi.metadataChangeTime(), fi.lastModified()})
        if (t.isValid())
            return t.toString(QStringLiteral("yyyy-MM-dd"));
    return kUnknown;
}

QString installedSizeText(qint64 estimatedSizeKb, const QString& path, const QString& icon,
                          const QString& uninstallString)
{
    const QString folder = resolveInstallDir(path, icon, uninstallString);
    return sizeTextFromBytes(installedSizeBytes(estimatedSizeKb, folder));
}

qint64 installedSizeBytes(qint64 estimatedSizeKb, const QString& folder, const InstalledSizeCallback& onFile)
{
    if (estimatedSizeKb > 0) {
        // Clamps instead of overflowing: a KB value above max/1024 returns the largest qint64.
        constexpr qint64 maxKb = std::numeric_limits<qint64>::max() / 1024;
        return estimatedSizeKb > maxKb ? std::numeric_limits<qint64>::max() : estimatedSizeKb * 1024;
    }
    // A broken entry can name a whole drive or a shared system folder as its
    // folder; walking it would take minutes and report a size that is not
    // the program's.
    if (isProtectedSizeRoot(folder))
        return 0;
    return folderSizeBytes(folder, onFile);
}

qint64 folderSizeBytes(const QString& folder, const InstalledSizeCallback& onFile)
{
    const QString host = machineHostPath(folder);
    // Unmappable, missing or non-folder paths give 0, which sizeTextFromBytes turns into the
    // unknown text.
    if (host.isEmpty() || !kplat::isDirectory(host))
        return 0;
    QThread* thread = QThread::currentThread();
    qint64 total = 0;
    int sinceCheck = 0;
    kplat::walkFiles(host, [&](const kplat::FileEntry& e) {
        // Checks for interruption once every 256 entries, folders included, so a long walk stops
        // soon after the thread is asked to stop; returning false ends the walk with the total
        // counted so far.
        if (++sinceCheck >= 256) {
            sinceCheck = 0;
            if (thread && thread->isInterruptionRequested())
                return false;
        }
        // Folders count toward the interruption check, but they add no bytes and are not reported
        // to onFile.
        if (e.isDir)
            return true;
        total += e.size;
        if (onFile)
            onFile(e.path);
        return true;
    });
    return total;
}

bool isProtectedSizeRoot(const QString& folder)
{
    return kplat::isSharedSystemFolder(normalizeFsPath(folder));
}

QString sizeTextFromBytes(qint64 bytes)
{
    if (bytes <= 0)
        return kUnknown;
    // The thresholds pick the unit: 1610612736 bytes gives "1.50GB" and 1572864 gives "1.5MB";
    // below 1024 bytes the count is printed whole.
    if (bytes >= 1073741824LL)
        return QString::number(bytes / 1073741824.0, 'f', 2) + QStringLiteral("GB");
    if (bytes >= 1048576LL)
        return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral("MB");
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral("B");
    // Reached from 1024 bytes up to just under 1 MB: 1536 bytes gives "1.5KB".
    return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral("KB");
}
