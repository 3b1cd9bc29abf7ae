#include "setup/installrecord.h"

#include "setup/setupconfig.h"

#include "platform/files.h"
#include "platform/processes.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ksetup {

namespace {

constexpr const char* kRecordKind = "Kestrune install folder";
constexpr int kRecordVersion = 1;
// A record names what a folder held; one this large is none of ours.
constexpr qint64 kMaxRecordBytes = 256 * 1024 * 1024;
constexpr quint32 kErrorAlreadyExists = 183;
constexpr quint32 kErrorDiskFull = 112;
constexpr quint32 kErrorWriteFault = 29;

QString keyOf(const QString& name)
{
    return name.toCaseFolded();
}

QStringList topEntries(const QString& host)
{
    return QDir(host).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

bool isRecordName(const QString& name)
{
    return sameName(name, kInstallRecordName);
}

QString recordHostOf(const QString& runHost)
{
    return runHost + QLatin1Char('/') + QLatin1String(kInstallRecordName);
}

} // namespace

bool InstallRecord::had(const QString& name) const
{
    return m_entryKeys.contains(keyOf(name));
}

bool InstallRecord::hadIn(const QString& folder, const QString& relative) const
{
    const auto it = m_insideKeys.constFind(keyOf(folder));
    return it != m_insideKeys.constEnd() && it->contains(keyOf(relative));
}

void InstallRecord::add(const QString& name)
{
    if (name.isEmpty() || had(name))
        return;
    m_entries << name;
    m_entryKeys.insert(keyOf(name));
}

void InstallRecord::addIn(const QString& folder, const QString& relative)
{
    if (relative.isEmpty() || hadIn(folder, relative))
        return;
    QString stored = folder;
    for (auto it = m_inside.constBegin(); it != m_inside.constEnd(); ++it) {
        if (keyOf(it.key()) == keyOf(folder))
            stored = it.key();
    }
    m_inside[stored] << relative;
    m_insideKeys[keyOf(folder)].insert(keyOf(relative));
}

QStringList InstallRecord::entriesIn(const QString& folder) const
{
    for (auto it = m_inside.constBegin(); it != m_inside.constEnd(); ++it) {
        if (keyOf(it.key()) == keyOf(folder))
            return it.value();
    }
    return {};
}

QByteArray InstallRecord::encode() const
{
    QJsonObject inside;
    for (auto it = m_inside.constBegin(); it != m_inside.constEnd(); ++it)
        inside.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonObject root;
    root.insert(QStringLiteral("record"), QLatin1String(kRecordKind));
    root.insert(QStringLiteral("version"), kRecordVersion);
    root.insert(QStringLiteral("entries"), QJsonArray::fromStringList(m_entries));
    root.insert(QStringLiteral("inside"), inside);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<InstallRecord> InstallRecord::decode(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("record")).toString() != QLatin1String(kRecordKind)
        || root.value(QStringLiteral("version")).toInt() != kRecordVersion
        || !root.value(QStringLiteral("entries")).isArray() || !root.value(QStringLiteral("inside")).isObject())
        return std::nullopt;
    // A name is one part of a path, never a way out of it.
    const auto plainPath = [](const QString& text, bool onePart) {
        if (text.isEmpty() || text.contains(QLatin1Char('\\')) || text.contains(QChar(0)))
            return false;
        const QStringList parts = text.split(QLatin1Char('/'));
        for (int i = 0; i < parts.size(); ++i) {
            const QString& p = parts.at(i);
            const bool trailing = i == parts.size() - 1 && i > 0 && p.isEmpty();
            if (!trailing && (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")))
                return false;
        }
        return !onePart || parts.size() == 1;
    };
    InstallRecord record;
    for (const QJsonValue& v : root.value(QStringLiteral("entries")).toArray()) {
        if (!v.isString() || !plainPath(v.toString(), true))
            return std::nullopt;
        record.add(v.toString());
    }
    const QJsonObject inside = root.value(QStringLiteral("inside")).toObject();
    for (auto it = inside.constBegin(); it != inside.constEnd(); ++it) {
        if (!plainPath(it.key(), true) || !it.value().isArray())
            return std::nullopt;
        for (const QJsonValue& v : it.value().toArray()) {
            if (!v.isString() || !plainPath(v.toString(), false))
                return std::nullopt;
            record.addIn(it.key(), v.toString());
        }
    }
    return record;
}

bool recordsInside(const QString& name)
{
    for (const char* folder : kSuiteFolders) {
        if (sameName(name, folder))
            return true;
    }
    return sameName(name, kSkinFolderName);
}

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
    if (runHost.isEmpty())
        return std::nullopt;
    const QString file = recordHostOf(runHost);
    if (!kplat::isRegularFile(file))
        return std::nullopt;
    const auto data = kplat::readSmallFile(file, kMaxRecordBytes);
    return data ? InstallRecord::decode(*data) : std::nullopt;
}

InstallRecordTaken takeInstallRecord(const QString& runDir)
{
    InstallRecordTaken taken;
    const QString runHost = hostFile(runDir);
    if (runHost.isEmpty())
        return taken;   // no place: the core says what is wrong
    const QString recordHost = recordHostOf(runHost);
    if (!QFileInfo::exists(runHost) && !kplat::isSymLink(runHost)) {
        if (!kplat::makeDirsUnder(runHost)) {
            taken.error = kplat::kErrorAccessDenied;
            return taken;
        }
        taken.madeFolder = true;
    } else if (!kplat::isDirectory(runHost)) {
        return taken;   // no folder at the place: the core says what is wrong
    } else {
        std::optional<InstallRecord> earlier;
        if (QFileInfo::exists(recordHost) || kplat::isSymLink(recordHost)) {
            earlier = readInstallRecord(runDir);
            if (!earlier) {
                taken.error = kErrorAlreadyExists;
                return taken;
            }
        }
        const bool overAnInstall = earlier || holdsSuiteInstall(runHost);
        const SuiteFiles suite = SuiteFiles::of(runDir);
        for (const QString& name : topEntries(runHost)) {
            if (isRecordName(name))
                continue;
            const bool inside = recordsInside(name) && kplat::isDirectory(runHost + QLatin1Char('/') + name);
            if (earlier && earlier->had(name)) {
                // Still the user's, with what was in it then and what the
                // suite would not have put there since.
                taken.record.add(name);
                if (inside) {
                    for (const QString& rel : entriesBelow(runHost + QLatin1Char('/') + name)) {
                        const QString path = name + QLatin1Char('/') + rel;
                        const bool suites = rel.endsWith(QLatin1Char('/')) ? suite.makesFolder(path.chopped(1))
                                                                          : suite.writesFile(path);
                        if (earlier->hadIn(name, rel) || !suites)
                            taken.record.addIn(name, rel);
                    }
                }
                continue;
            }
            if (overAnInstall && suite.whollyWrites(runHost, name))
                continue;   // the earlier install's
            taken.record.add(name);
            if (inside) {
                for (const QString& rel : entriesBelow(runHost + QLatin1Char('/') + name))
                    taken.record.addIn(name, rel);
            }
        }
    }
    QSaveFile out(recordHost);
    const QByteArray data = taken.record.encode();
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        switch (out.error()) {
        case QFileDevice::PermissionsError:
        case QFileDevice::OpenError: taken.error = kplat::kErrorAccessDenied; break;
        case QFileDevice::ResourceError: taken.error = kErrorDiskFull; break;
        default: taken.error = kErrorWriteFault; break;
        }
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
        if (recordsInside(name) && kplat::isDirectory(runHost + QLatin1Char('/') + name)) {
            for (const QString& rel : entriesBelow(runHost + QLatin1Char('/') + name)) {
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
    o.m_suite = SuiteFiles::of(runDir);
    o.m_record = readInstallRecord(runDir);
    return o;
}

bool FolderOwnership::isUsers(const QString& name) const
{
    if (m_record)
        return m_record->had(name);
    if (m_runHost.isEmpty())
        return true;
    const QString entry = entryOnDisk(m_runHost, name);
    const QString host = m_runHost + QLatin1Char('/') + entry;
    if (!QFileInfo::exists(host) && !kplat::isSymLink(host))
        return false;
    return !m_suite.whollyWrites(m_runHost, entry);
}

bool FolderOwnership::wasThereIn(const QString& folder, const QString& relative) const
{
    return !m_record || m_record->hadIn(folder, relative);
}

} // namespace ksetup
