#include "setup/installrecord.h"

#include "setup/setupconfig.h"

#include "platform/files.h"
#include "platform/processes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>

#include <cerrno>

namespace ksetup {

namespace {

constexpr quint32 kErrorAlreadyExists = 183;
constexpr quint32 kErrorDirectory = 267;   // ERROR_DIRECTORY: the name is no folder
constexpr quint32 kErrorDiskFull = 112;
constexpr quint32 kErrorWriteFault = 29;

QStringList topEntries(const QString& host)
{
    return QDir(host).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isRecordName(const QString& name)
{
    return sameName(name, kInstallRecordName);
}

// The folders whose insides the record keeps: those the suite writes into.
// What a manifest lays into another folder of the user's overwrites what
// was there; the record stays small however much such a folder holds.
bool recordsInside(const QString& name)
{
    for (const char* folder : kSuiteFolders) {
        if (sameName(name, folder))
            return true;
    }
    return sameName(name, kSkinFolderName);
}

// What a program of the suite was writing when it was cut off is never the
// user's, wherever it lies.
bool isLeftoverCopy(const QString& relative)
{
    return kplat::isTemporaryCopyName(relative.section(QLatin1Char('/'), -1));
}

QString recordHostOf(const QString& runHost)
{
    return runHost + QLatin1Char('/') + QLatin1String(kInstallRecordName);
}

quint32 systemCodeOf(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kplat::kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return kErrorDiskFull;
    default:
        return kErrorWriteFault;
    }
}

QSet<QString> foldedSet(const QStringList& names)
{
    QSet<QString> out;
    for (const QString& n : names)
        out.insert(n.toCaseFolded());
    return out;
}

// What an earlier record said was there before the first install, for what
// is still there: the suite may have written under a name the user's file
// had before the user removed it, and that is the suite's now.
InstallRecord stillThere(const InstallRecord& earlier, const QString& runHost)
{
    InstallRecord out;
    const QSet<QString> now = foldedSet(topEntries(runHost));
    for (const QString& name : earlier.entries()) {
        if (now.contains(name.toCaseFolded()))
            out.add(name);
    }
    for (const QString& folder : earlier.foldersInside()) {
        const QString host = runHost + QLatin1Char('/') + entryOnDisk(runHost, folder);
        if (!now.contains(folder.toCaseFolded()) || !kplat::isDirectory(host))
            continue;
        const QSet<QString> below = foldedSet(entriesBelow(host));
        for (const QString& rel : earlier.entriesIn(folder)) {
            if (below.contains(rel.toCaseFolded()))
                out.addIn(folder, rel);
        }
    }
    for (const QString& f : earlier.installedFiles())
        out.addInstalled(f);
    // What a run of the updater cut off left in its work folders stays its
    // own; what is gone since is nobody's, and a file put under its name
    // later is not taken for the updater's.
    using Kind = kinstall::UpdaterWork::Kind;
    for (const Kind kind : {Kind::File, Kind::Folder, Kind::Tree}) {
        for (const QString& rel : earlier.work().items(kind)) {
            const QString host = runHost + QLatin1Char('/') + rel;
            if (kind == Kind::File ? QFileInfo::exists(host) || kplat::isSymLink(host) : kplat::isDirectory(host))
                out.work().add(kind, rel);
        }
    }
    return out;
}

} // namespace

QStringList entriesBelow(const QString& folderHost)
{
    QStringList out;
    QDirIterator it(folderHost, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        QString relative = path.mid(folderHost.size() + 1);
        if (info.isDir() && !info.isSymLink())
            relative += QLatin1Char('/');
        out << relative;
    }
    out.sort();
    return out;
}

std::optional<InstallRecord> readInstallRecord(const QString& runDir)
{
    const QString runHost = hostFile(runDir);
    return runHost.isEmpty() ? std::nullopt : kinstall::readInstallRecord(runHost);
}

InstallRecordTaken takeInstallRecord(const QString& runDir)
{
    InstallRecordTaken taken;
    const QString runHost = hostFile(runDir);
    if (runHost.isEmpty())
        return taken;   // no place: the core says what is wrong
    if (!QFileInfo::exists(runHost) && !kplat::isSymLink(runHost)) {
        if (!kplat::makeDirsUnder(runHost)) {
            taken.error = kplat::kErrorAccessDenied;
            return taken;
        }
        taken.madeFolder = true;
    } else if (!kplat::isDirectory(runHost)) {
        // A file, or a link to a folder elsewhere: nothing is laid through it.
        taken.error = kErrorDirectory;
        return taken;
    } else {
        kinstall::RecordState state = kinstall::RecordState::None;
        const std::optional<InstallRecord> earlier = kinstall::readInstallRecord(runHost, &state);
        if (state == kinstall::RecordState::Foreign) {
            taken.error = kErrorAlreadyExists;
            return taken;
        }
        if (earlier) {
            taken.record = stillThere(*earlier, runHost);
        } else if (!holdsSuiteInstall(runHost)) {
            // Everything here is the user's: every entry, and all inside
            // each folder the suite writes into, so that nothing of it is
            // ever taken for the suite's by its name.
            for (const QString& name : topEntries(runHost)) {
                if (isLeftoverCopy(name))
                    continue;
                taken.record.add(name);
                const QString host = runHost + QLatin1Char('/') + name;
                if (recordsInside(name) && kplat::isDirectory(host)) {
                    for (const QString& rel : entriesBelow(host)) {
                        if (!isLeftoverCopy(rel.endsWith(QLatin1Char('/')) ? rel.chopped(1) : rel))
                            taken.record.addIn(name, rel);
                    }
                }
            }
        }
        // Over an install made without a record, what was there before it
        // is not known: the record names nothing, and only what the suite
        // writes goes with the uninstall.
    }
    QString why;
    if (!kinstall::writeInstallRecord(runHost, taken.record, &why)) {
        taken.error = systemCodeOf(errno);
        if (taken.madeFolder)
            kplat::removeEmptyDirUnder(runHost);
        return taken;
    }
    taken.written = true;
    return taken;
}

void dropUnusedInstallRecord(const QString& runDir, const InstallRecordTaken& taken)
{
    if (!taken.written)
        return;
    const QString runHost = hostFile(runDir);
    if (runHost.isEmpty() || !kplat::isDirectory(runHost))
        return;
    for (const QString& name : topEntries(runHost)) {
        if (isRecordName(name))
            continue;
        if (!taken.record.had(name))
            return;   // the core left something: the record stays to protect what was there
        const QString host = runHost + QLatin1Char('/') + name;
        if (recordsInside(name) && kplat::isDirectory(host)) {
            for (const QString& rel : entriesBelow(host)) {
                if (!taken.record.hadIn(name, rel))
                    return;
            }
        }
    }
    if (kplat::deleteFileUnder(recordHostOf(runHost), runHost) == kplat::DeleteStatus::Deleted && taken.madeFolder)
        kplat::removeEmptyDirUnder(runHost);
}

FolderOwnership FolderOwnership::of(const QString& runDir)
{
    FolderOwnership o;
    o.m_runHost = hostFile(runDir);
    kinstall::RecordState state = kinstall::RecordState::None;
    o.m_record = o.m_runHost.isEmpty() ? std::nullopt : kinstall::readInstallRecord(o.m_runHost, &state);
    o.m_recordUnreadable = state == kinstall::RecordState::Foreign;
    QStringList files = manifestFiles(runDir);
    if (o.m_record)
        files << o.m_record->installedFiles();
    o.m_suite = SuiteFiles(files, o.m_record ? o.m_record->work() : kinstall::UpdaterWork());
    return o;
}

bool FolderOwnership::wasThere(const QString& relative, bool isFolder) const
{
    return m_record && m_record->wasThere(relative, isFolder);
}

bool FolderOwnership::removesFile(const QString& relative) const
{
    if (m_recordUnreadable || !m_suite.writesFile(relative) || wasThere(relative, false))
        return false;
    // The only Install.ini the suite writes is its hand-over to the first
    // start; one of any other content is the user's, whenever it came.
    return !sameName(relative, kInstallIniName) || kinstall::holdsInstallIniHandOver(m_runHost, relative);
}

bool FolderOwnership::removesFolder(const QString& relative) const
{
    return !m_recordUnreadable && m_suite.makesFolder(relative) && !wasThere(relative, true);
}

bool FolderOwnership::isUsers(const QString& name) const
{
    if (m_runHost.isEmpty())
        return true;
    const QString entry = entryOnDisk(m_runHost, name);
    const QString host = m_runHost + QLatin1Char('/') + entry;
    if (!QFileInfo::exists(host) && !kplat::isSymLink(host))
        return false;
    return kplat::isDirectory(host) ? !removesFolder(entry) : !removesFile(entry);
}

} // namespace ksetup
