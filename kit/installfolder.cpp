/*
 * Keeps the suite's JSON record of an install folder: the entries that were there before the
 * install, the files the suite installed since, and what the updater's runs wrote. UpdaterWork and
 * InstallRecord keep each list twice, as the spellings given and as a set of case-folded keys, so
 * lookups ignore letter case while encode writes the first spelling seen. decode rebuilds a record
 * only through the same add calls. changeInstallRecord is the read, edit and rewrite step that
 * recordInstalledFiles and forgetInstalledFiles go through; the Install.ini helpers consult the
 * record too.
 */
#include "kit/installfolder.h"

#include "platform/files.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

namespace kinstall {

namespace {

// decode requires this exact kind and kRecordVersion, so a JSON file of any other kind or version
// at the record's name is not taken as ours.
constexpr const char* kRecordKind = "Kestrune install folder";
constexpr int kRecordVersion = 1;
// A record names what a folder held; one this large is none of ours.
constexpr qint64 kMaxRecordBytes = 256 * 1024 * 1024;
// An Install.ini of the suite's is two short lines.
constexpr qint64 kMaxInstallIniBytes = 64 * 1024;

QString keyOf(const QString& name)
{
    // Every key set uses this folding, so "Update/A.dll" and "update/a.DLL" are the same entry.
    return name.toCaseFolded();
}

QString recordPathIn(const QString& folderHost)
{
    return folderHost + QLatin1Char('/') + QLatin1String(kRecordName);
}

// A name is one part of a path, and a relative path never a way out of the
// folder; with folderMark a folder's path may end in "/". A name's "\" is
// one of its characters where the host's names may hold one: names here are
// only ever compared, never made into a path to act on.
bool plainPath(const QString& text, bool onePart, bool folderMark)
{
    // Splitting on "/" alone: "a/b" passes, while "a//b", "./a" and "a/../b" fail on an empty or
    // dot part; with folderMark "a/" passes because only a last empty part after a non-empty one
    // is allowed, and "/" still fails on its first empty part.
    if (text.isEmpty() || text.contains(QChar(0)))
        return false;
    const QStringList parts = text.split(QLatin1Char('/'));
    for (int i = 0; i < parts.size(); ++i) {
        const QString& p = parts.at(i);
        const bool trailing = folderMark && i == parts.size() - 1 && i > 0 && p.isEmpty();
        if (!trailing && (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")))
            return false;
    }
    // With onePart, "a/b" fails even though each of its parts is plain.
    return !onePart || parts.size() == 1;
}

// Indexed by int(Kind), so this order must stay File, Folder, Tree to match the enum and the JSON
// keys decode reads back.
const char* const kWorkKeys[] = {"files", "folders", "trees"};

int indexOf(UpdaterWork::Kind kind)
{
    return int(kind);
}

} // namespace

bool UpdaterWork::isEmpty() const
{
    return m_items[0].isEmpty() && m_items[1].isEmpty() && m_items[2].isEmpty();
}

bool UpdaterWork::has(Kind kind, const QString& relative) const
{
    return m_keys[indexOf(kind)].contains(keyOf(relative));
}

bool UpdaterWork::add(Kind kind, const QString& relative)
{
    // Duplicates are judged by case-folded key, so the spelling kept is the first one added.
    if (relative.isEmpty() || has(kind, relative))
        return false;
    m_items[indexOf(kind)] << relative;
    m_keys[indexOf(kind)].insert(keyOf(relative));
    return true;
}

void UpdaterWork::remove(Kind kind, const QString& relative)
{
    const int k = indexOf(kind);
    if (!m_keys[k].remove(keyOf(relative)))
        return;
    // Every spelling matching the key is dropped; walking backwards keeps removeAt from shifting
    // an item not yet checked.
    for (int i = m_items[k].size() - 1; i >= 0; --i) {
        if (keyOf(m_items[k].at(i)) == keyOf(relative))
            m_items[k].removeAt(i);
    }
}

QStringList UpdaterWork::items(Kind kind) const
{
    return m_items[indexOf(kind)];
}

bool UpdaterWork::belowTree(const QString& relative) const
{
    const QString key = keyOf(relative);
    // Tests each proper ancestor from the nearest outward: "Update/pkg/a/b.dll" tests
    // "update/pkg/a", then "update/pkg", then "update". The path itself is never tested, and slash
    // > 0 stops before the empty prefix a leading "/" would give.
    for (int slash = key.lastIndexOf(QLatin1Char('/')); slash > 0; slash = key.lastIndexOf(QLatin1Char('/'), slash - 1)) {
        if (m_keys[indexOf(Kind::Tree)].contains(key.left(slash)))
            return true;
    }
    return false;
}

bool UpdaterWork::wroteFile(const QString& relative) const
{
    // A Tree path itself is not a file; only what lies below it is.
    return has(Kind::File, relative) || belowTree(relative);
}

bool UpdaterWork::madeFolder(const QString& relative) const
{
    return has(Kind::Folder, relative) || has(Kind::Tree, relative) || belowTree(relative);
}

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
    const QString key = keyOf(folder);
    // The first spelling of a folder becomes its m_inside key, so later additions under "DATA"
    // join the list stored under "Data".
    auto name = m_insideNames.find(key);
    if (name == m_insideNames.end())
        name = m_insideNames.insert(key, folder);
    m_inside[*name] << relative;
    m_insideKeys[key].insert(keyOf(relative));
}

QStringList InstallRecord::entriesIn(const QString& folder) const
{
    const auto name = m_insideNames.constFind(keyOf(folder));
    return name == m_insideNames.constEnd() ? QStringList() : m_inside.value(*name);
}

bool InstallRecord::wasThere(const QString& relative, bool isFolder) const
{
    if (relative.isEmpty())
        return false;
    const int slash = relative.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return had(relative);
    const QString top = relative.left(slash);
    // A recorded folder whose insides were never listed counts as wholly there before, but only
    // for folders: a file below it falls through to hadIn, which finds no list and answers false.
    if (isFolder && had(top) && !m_insideKeys.contains(keyOf(top)))
        return true;
    // The rest is looked up in the top folder's list, with "/" appended for folders because folder
    // items are stored ending in "/": "Games/save" as a folder tests "save/" in the "Games" list.
    return hadIn(top, relative.mid(slash + 1) + (isFolder ? QStringLiteral("/") : QString()));
}

bool InstallRecord::installed(const QString& relative) const
{
    return m_installedKeys.contains(keyOf(relative));
}

void InstallRecord::addInstalled(const QString& relative)
{
    if (relative.isEmpty() || installed(relative))
        return;
    m_installed << relative;
    m_installedKeys.insert(keyOf(relative));
}

void InstallRecord::removeInstalled(const QString& relative)
{
    if (!m_installedKeys.remove(keyOf(relative)))
        return;
    for (int i = m_installed.size() - 1; i >= 0; --i) {
        if (keyOf(m_installed.at(i)) == keyOf(relative))
            m_installed.removeAt(i);
    }
}

bool InstallRecord::isEmpty() const
{
    return m_entries.isEmpty() && m_inside.isEmpty() && m_installed.isEmpty() && m_work.isEmpty();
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
    root.insert(QStringLiteral("installed"), QJsonArray::fromStringList(m_installed));
    // The work object is written only when there is some, so a record without updater work keeps
    // the form decode accepts when "work" is absent.
    if (!m_work.isEmpty()) {
        QJsonObject work;
        for (int k = 0; k < 3; ++k)
            work.insert(QLatin1String(kWorkKeys[k]), QJsonArray::fromStringList(m_work.items(UpdaterWork::Kind(k))));
        root.insert(QStringLiteral("work"), work);
    }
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
    // Records written before updates were recorded have no list of them.
    const QJsonValue installed = root.value(QStringLiteral("installed"));
    if (!installed.isUndefined() && !installed.isArray())
        return std::nullopt;
    // Nor of the updater's work, before its runs put that on record.
    const QJsonValue work = root.value(QStringLiteral("work"));
    if (!work.isUndefined() && !work.isObject())
        return std::nullopt;
    InstallRecord record;
    // Each field has its own shape: entries and inside keys must be single names, inside items may
    // end in "/" to mark folders, and installed and work paths are multi-part without a trailing
    // "/". One bad value rejects the whole record instead of being skipped.
    for (const QJsonValue& v : root.value(QStringLiteral("entries")).toArray()) {
        if (!v.isString() || !plainPath(v.toString(), true, false))
            return std::nullopt;
        record.add(v.toString());
    }
    const QJsonObject inside = root.value(QStringLiteral("inside")).toObject();
    for (auto it = inside.constBegin(); it != inside.constEnd(); ++it) {
        if (!plainPath(it.key(), true, false) || !it.value().isArray())
            return std::nullopt;
        for (const QJsonValue& v : it.value().toArray()) {
            if (!v.isString() || !plainPath(v.toString(), false, true))
                return std::nullopt;
            record.addIn(it.key(), v.toString());
        }
    }
    // A missing "installed" yields an empty array here, so such a record decodes with no installed
    // files.
    for (const QJsonValue& v : installed.toArray()) {
        if (!v.isString() || !plainPath(v.toString(), false, false))
            return std::nullopt;
        record.addInstalled(v.toString());
    }
    for (int k = 0; k < 3; ++k) {
        // Without a "work" object, toObject is empty and each lookup undefined, so nothing is
        // added.
        const QJsonValue items = work.toObject().value(QLatin1String(kWorkKeys[k]));
        if (!items.isUndefined() && !items.isArray())
            return std::nullopt;
        for (const QJsonValue& v : items.toArray()) {
            if (!v.isString() || !plainPath(v.toString(), false, false))
                return std::nullopt;
            record.work().add(UpdaterWork::Kind(k), v.toString());
        }
    }
    return record;
}

std::optional<InstallRecord> readInstallRecord(const QString& folderHost, RecordState* state)
{
    // Every return goes through this, so state is set on each path, the early ones included.
    auto answer = [&](RecordState s, std::optional<InstallRecord> r) {
        if (state)
            *state = s;
        return r;
    };
    if (folderHost.isEmpty())
        return answer(RecordState::None, std::nullopt);
    const QString file = recordPathIn(folderHost);
    // The link test comes first because QFileInfo::exists follows links: a link with a missing
    // target would otherwise read as no record, while here it counts as present.
    if (!kplat::isSymLink(file) && !QFileInfo::exists(file))
        return answer(RecordState::None, std::nullopt);
    // Anything present that is not a regular file, cannot be read within kMaxRecordBytes, or does
    // not decode is reported as Foreign with no record.
    const auto data = kplat::isRegularFile(file) ? kplat::readSmallFile(file, kMaxRecordBytes) : std::nullopt;
    auto record = data ? InstallRecord::decode(*data) : std::nullopt;
    return answer(record ? RecordState::Ours : RecordState::Foreign, record);
}

bool writeInstallRecord(const QString& folderHost, const InstallRecord& record, QString* error)
{
    return kplat::writeFileUnder(recordPathIn(folderHost), record.encode(), kplat::WriteMode::Replace, folderHost,
                                 error)
        == kplat::WriteResult::Written;
}

bool changeInstallRecord(const QString& folderHost, const std::function<bool(InstallRecord&)>& change, QString* error,
                         bool* existed)
{
    RecordState state = RecordState::None;
    const std::optional<InstallRecord> record = readInstallRecord(folderHost, &state);
    // Set before the Foreign check, so it is also false when something foreign holds the name.
    if (existed)
        *existed = record.has_value();
    if (state == RecordState::Foreign) {
        if (error)
            *error = QStringLiteral("not a record of the suite's: %1").arg(recordPathIn(folderHost));
        // A foreign file is never overwritten; EEXIST lets a caller tell this refusal from a
        // failed write.
        errno = EEXIST;
        return false;
    }
    // Without a record nothing is known of what was there before; a new one
    // says only what the suite did since.
    InstallRecord updated = record ? *record : InstallRecord();
    if (!change(updated))
        return true;
    return writeInstallRecord(folderHost, updated, error);
}

bool recordInstalledFiles(const QString& folderHost, const QStringList& relatives, QString* error, QStringList* added)
{
    QStringList fresh;
    const bool ok = changeInstallRecord(folderHost, [&](InstallRecord& record) {
        for (const QString& rel : relatives) {
            // Checking installed after each addInstalled keeps a path repeated in relatives, in
            // any case, out of fresh a second time; paths that are not plain relative paths are
            // dropped silently.
            if (!plainPath(rel, false, false) || record.installed(rel))
                continue;
            record.addInstalled(rel);
            fresh << rel;
        }
        return !fresh.isEmpty();
    }, error);
    // added is left untouched on failure, such as a foreign file at the record's name.
    if (ok && added)
        *added = fresh;
    return ok;
}

bool forgetInstalledFiles(const QString& folderHost, const QStringList& relatives)
{
    bool existed = false;
    const bool ok = changeInstallRecord(folderHost, [&](InstallRecord& record) {
        const int before = record.installedFiles().size();
        for (const QString& rel : relatives)
            record.removeInstalled(rel);
        return record.installedFiles().size() != before;
    }, nullptr, &existed);
    // With no record there is nothing to take off, and this reports false, as it does for a
    // foreign file or a failed write.
    return ok && existed;
}

QByteArray installIniContent(const QString& installerName)
{
    return QByteArrayLiteral("[Install]\r\r\nfilename=") + installerName.toLatin1() + QByteArrayLiteral("\r\r\n");
}

namespace {

bool isInstallIniHandOver(const QByteArray& content)
{
    // Tries the CR CR LF form installIniContent writes, then plain CR LF:
    // "[Install]\r\nfilename=setup.exe\r\n" fails the first head and passes the second with the
    // name "setup.exe".
    for (const QByteArray& end : {QByteArrayLiteral("\r\r\n"), QByteArrayLiteral("\r\n")}) {
        const QByteArray head = QByteArrayLiteral("[Install]") + end + QByteArrayLiteral("filename=");
        if (!content.startsWith(head) || !content.endsWith(end))
            continue;
        const QByteArray name = content.mid(head.size(), content.size() - head.size() - end.size());
        // The name may hold no line break or NUL, so the file is exactly the two hand-over lines.
        if (!name.contains('\r') && !name.contains('\n') && !name.contains('\0'))
            return true;
    }
    return false;
}

} // namespace

bool holdsInstallIniHandOver(const QString& folderHost, const QString& name)
{
    const auto content = kplat::readSmallFile(folderHost + QLatin1Char('/') + name, kMaxInstallIniBytes);
    if (!content || !isInstallIniHandOver(*content))
        return false;
    const auto record = readInstallRecord(folderHost);
    // A file the record lists as there before the install stays the user's even when it looks like
    // a hand-over; with no record or a foreign one, the content alone decides.
    return !(record && record->wasThere(name, false));
}

} // namespace kinstall
