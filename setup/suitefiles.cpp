/*
 * Decides which paths under an install folder are the suite's own. manifestFiles turns the
 * installed XML manifest into relative "/" paths, dropping any entry with a segment that could
 * leave the folder and any duplicate by case-folded key. SuiteFiles keeps that list, and every
 * folder on the way to each file, as case-folded sets. writesFile and makesFolder then classify a
 * path by its first segment against the fixed name tables, deferring to the updater's recorded
 * work below Update and BackUp. entryOnDisk and holdsSuiteInstall match names against the real
 * folder without regard to letter case.
 */
#include "setup/suitefiles.h"

#include "setup/setupconfig.h"

#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QXmlStreamReader>

namespace ksetup {

namespace {

// A manifest lists a program's files; anything near this size is no manifest.
constexpr qint64 kMaxManifestBytes = 8 * 1024 * 1024;
// The database's files: the file and the journals SQLite keeps beside it.
const char* const kDatabaseFiles[] = {"clean.db", "clean.db-journal", "clean.db-wal", "clean.db-shm"};
// The crash handler names its minidumps "<program>_<time>_<pid>.dmp".
constexpr const char* kDumpPrefix = "Kestrune_";
constexpr const char* kDumpSuffix = ".dmp";
constexpr const char* kUnzipToolName = "unzip.exe";

// A segment is plain when it cannot climb out of or jump past its folder: not empty, not "." or
// "..", and with no drive colon, NUL or separator of either kind.
bool isPlainName(const QString& part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..")
        && !part.contains(QLatin1Char(':')) && !part.contains(QChar(0)) && !part.contains(QLatin1Char('/'))
        && !part.contains(QLatin1Char('\\'));
}

bool isOneOf(const QString& name, std::initializer_list<const char*> names)
{
    for (const char* n : names) {
        if (sameName(name, n))
            return true;
    }
    return false;
}

// This overload takes the header's name tables whole; N comes from the array's type.
template <size_t N>
bool isOneOf(const QString& name, const char* const (&names)[N])
{
    for (const char* n : names) {
        if (sameName(name, n))
            return true;
    }
    return false;
}

} // namespace

bool sameName(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QStringList manifestFiles(const QString& runDir)
{
    const QString file = hostFile(joinPath(runDir, QLatin1String(kManifestName)));
    // An empty host path, or a file that cannot be read within the size limit, gives no data and
    // so an empty list.
    const auto data = file.isEmpty() ? std::nullopt : kplat::readSmallFile(file, kMaxManifestBytes);
    if (!data)
        return {};
    QStringList files;
    QSet<QString> seen;
    QXmlStreamReader xml(*data);
    bool rootSeen = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Only the first start element decides the format: any root other than filelist rejects
        // the whole document, not single entries.
        if (!rootSeen) {
            rootSeen = true;
            if (xml.name() != QLatin1String("filelist"))
                return {};
            continue;
        }
        if (xml.name() != QLatin1String("file"))
            continue;
        const QString name = xml.attributes().value(QLatin1String("name")).toString().trimmed();
        QString folder = xml.attributes().value(QLatin1String("localpath")).toString().trimmed();
        // Backslashes become slashes so a Windows-form localpath splits the same way; the split
        // below drops empty pieces from leading or doubled separators.
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (!isPlainName(name))
            continue;
        QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        bool plain = true;
        for (QString& part : parts) {
            part = part.trimmed();
            // One bad segment rejects the whole entry, and trimming first means " .. " is caught
            // as "..".
            plain = plain && isPlainName(part);
        }
        if (!plain)
            continue;
        parts << name;
        const QString relative = parts.join(QLatin1Char('/'));
        // The first spelling seen is kept: "Bin/A.dll" followed by "bin/a.DLL" yields the single
        // entry "Bin/A.dll".
        if (!seen.contains(relative.toCaseFolded())) {
            seen.insert(relative.toCaseFolded());
            files << relative;
        }
    }
    return files;
}

SuiteFiles::SuiteFiles(const QStringList& manifest, const kinstall::UpdaterWork& work) : m_work(work)
{
    for (const QString& f : manifest) {
        const QString key = f.toCaseFolded();
        m_listed.insert(key);
        // Walks the slashes from the right and records every ancestor: "a/b/c.dll" adds "a/b",
        // then "a". The slash > 0 test keeps a leading slash from adding an empty folder.
        for (int slash = key.lastIndexOf(QLatin1Char('/')); slash > 0; slash = key.lastIndexOf(QLatin1Char('/'), slash - 1))
            m_listedFolders.insert(key.left(slash));
    }
}

bool SuiteFiles::listed(const QString& relative) const
{
    return m_listed.contains(relative.toCaseFolded());
}

bool SuiteFiles::listedFolder(const QString& relative) const
{
    return m_listedFolders.contains(relative.toCaseFolded());
}

bool SuiteFiles::writesTopFile(const QString& name) const
{
    return isOneOf(name, kSuitePrograms) || isOneOf(name, kSuiteDataFiles)
        || isOneOf(name, {kManifestName, kInstallIniName, kUninstallCoreName, kUninstallerName, kInstallRecordName})
        || listed(name);
}

bool SuiteFiles::writesFile(const QString& relative) const
{
    if (relative.isEmpty())
        return false;
    const QStringList parts = relative.split(QLatin1Char('/'));
    const QString top = parts.first();
    const QString rest = parts.mid(1).join(QLatin1Char('/'));
    // A copy the layer was writing is never anyone's file but the one it
    // was written for.
    const QString copied = kplat::temporaryCopyTarget(parts.last());
    // If the last segment is a layer temporary copy, the path with the copy's target in its place
    // goes through these same rules; a target the suite writes makes the copy the suite's as well.
    if (!copied.isEmpty() && writesFile((parts.mid(0, parts.size() - 1) << copied).join(QLatin1Char('/'))))
        return true;
    if (parts.size() == 1)
        return writesTopFile(top);
    // Tested before the manifest, so a listed path under Update or BackUp still needs the
    // updater's record.
    if (sameName(top, "Update") || sameName(top, "BackUp")) {
        // What the updater's runs wrote there, nothing by its name alone:
        // a user's photos.zip or backup of a.dll looks just like theirs.
        return m_work.wroteFile(relative);
    }
    if (listed(relative))
        return true;
    if (sameName(top, kSkinFolderName))
        return parts.size() == 2 && isOneOf(rest, kSkinFiles);
    if (sameName(top, "Data"))
        return parts.size() == 2 && isOneOf(rest, kDatabaseFiles);
    // The length test needs at least one character between prefix and suffix: "Kestrune_.dmp" is 9
    // + 4 = 13 characters and is refused.
    if (sameName(top, "dump"))
        return parts.size() == 2 && rest.startsWith(QLatin1String(kDumpPrefix), Qt::CaseInsensitive)
            && rest.endsWith(QLatin1String(kDumpSuffix), Qt::CaseInsensitive)
            && rest.size() > int(qstrlen(kDumpPrefix) + qstrlen(kDumpSuffix));
    if (sameName(top, "UpdateTools"))
        return parts.size() == 2 && sameName(rest, kUnzipToolName);
    return false;
}

bool SuiteFiles::makesFolder(const QString& relative) const
{
    if (relative.isEmpty())
        return false;
    const QString top = relative.section(QLatin1Char('/'), 0, 0);
    // The fixed folders count only at the top level; deeper folders count only on the way to a
    // manifest file, or through the record below Update and BackUp.
    if (!relative.contains(QLatin1Char('/')) && (isOneOf(top, kSuiteFolders) || sameName(top, kSkinFolderName)))
        return true;
    if (sameName(top, "Update") || sameName(top, "BackUp"))
        return m_work.madeFolder(relative);
    return listedFolder(relative);
}

QString entryOnDisk(const QString& folderHost, const QString& name)
{
    const QString exact = folderHost + QLatin1Char('/') + name;
    // The exact spelling wins when it is there, a dangling symlink included, since
    // QFileInfo::exists follows links and misses it.
    if (QFileInfo::exists(exact) || kplat::isSymLink(exact))
        return name;
    // The target system's names do not tell letter case apart: the first
    // entry in name order that matches, as the layer resolves paths.
    const QStringList entries =
        QDir(folderHost).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& e : entries) {
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return e;
    }
    // With no match the name comes back unchanged, so the caller builds a path that does not
    // exist.
    return name;
}

bool holdsSuiteInstall(const QString& runHost)
{
    // By names no other product uses: "uninst.exe" is many an uninstaller's.
    for (const char* name : {kSuitePrograms[0], kUninstallCoreName}) {
        // Each name is resolved to its on-disk spelling, then must be a regular file; a folder of
        // that name does not count.
        if (kplat::isRegularFile(runHost + QLatin1Char('/') + entryOnDisk(runHost, QLatin1String(name))))
            return true;
    }
    return false;
}

} // namespace ksetup
