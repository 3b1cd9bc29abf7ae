/*
 * Turns the list of backup records into the journal's JSON and back again. Each record stores only
 * its relative target, the backup path derived from it, whether a previous file existed, and its
 * state name. Decoding rebuilds the full target and backup paths below the work folder. It refuses
 * any record that encodeReplaceJournal would not have produced, so a restore works only with plain
 * paths inside that folder.
 */
#include "replacejournal.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kupdate {

const char* const kReplaceJournalName = "update-journal.json";

namespace {

// Each state maps to its own name; the return after the switch is reached only for a value outside
// the enum.
const char* stateName(UpdateBackupRecord::State s)
{
    switch (s) {
    case UpdateBackupRecord::State::Pending:
        return "pending";
    case UpdateBackupRecord::State::MovingAside:
        return "moving-aside";
    case UpdateBackupRecord::State::PuttingInPlace:
        return "putting-in-place";
    }
    return "pending";
}

// Matches exactly, with case, against the names stateName gives. Anything else leaves s unchanged
// and returns false.
bool stateFromName(const QString& name, UpdateBackupRecord::State* s)
{
    for (UpdateBackupRecord::State v : {UpdateBackupRecord::State::Pending, UpdateBackupRecord::State::MovingAside,
                                        UpdateBackupRecord::State::PuttingInPlace}) {
        if (name == QLatin1String(stateName(v))) {
            *s = v;
            return true;
        }
    }
    return false;
}

// A backup keeps its relative path under BackUp; e.g. "bin/a.dll" goes to "BackUp/bin/a.dll".
QString backupRelative(const QString& rel)
{
    return QStringLiteral("BackUp/") + rel;
}

// Accepts only forward-slash paths made of non-empty plain parts. A backslash, colon, NUL, leading
// slash, doubled or trailing slash, or a "." or ".." part is refused.
bool isPlainRelative(const QString& rel)
{
    if (rel.isEmpty() || rel.contains(QLatin1Char('\\')) || rel.contains(QLatin1Char(':'))
        || rel.contains(QChar(0)) || rel.startsWith(QLatin1Char('/')))
        return false;
    for (const QString& part : rel.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

} // namespace

QByteArray encodeReplaceJournal(const QList<UpdateBackupRecord>& records)
{
    QJsonArray files;
    for (const UpdateBackupRecord& r : records) {
        QJsonObject o;
        o.insert(QStringLiteral("target"), r.relativePath);
        o.insert(QStringLiteral("backup"), backupRelative(r.relativePath));
        o.insert(QStringLiteral("existed"), r.existed);
        o.insert(QStringLiteral("state"), QLatin1String(stateName(r.state)));
        files.append(o);
    }
    QJsonObject root;
    // Decoding checks this layout number and refuses any other value.
    root.insert(QStringLiteral("version"), 1);
    root.insert(QStringLiteral("files"), files);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool decodeReplaceJournal(const QByteArray& data, const QString& workDir, QList<UpdateBackupRecord>* records,
                          QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    // Both unparsable data and a top level that is not an object fail.
    if (doc.isNull() || !doc.isObject())
        return fail(parseError.errorString());
    const QJsonObject root = doc.object();
    if (root.value(QStringLiteral("version")).toInt() != 1 || !root.value(QStringLiteral("files")).isArray())
        return fail(QStringLiteral("unknown layout"));
    QList<UpdateBackupRecord> out;
    const QDir dir(workDir);
    for (const QJsonValue& v : root.value(QStringLiteral("files")).toArray()) {
        const QJsonObject o = v.toObject();
        UpdateBackupRecord r;
        r.relativePath = o.value(QStringLiteral("target")).toString();
        // The stored backup must equal the one derived from the target, so the journal cannot name
        // a backup anywhere else.
        if (!isPlainRelative(r.relativePath)
            || o.value(QStringLiteral("backup")).toString() != backupRelative(r.relativePath))
            return fail(QStringLiteral("bad path: %1").arg(r.relativePath));
        // A missing or non-bool existed, or an unknown state, fails the whole journal instead of
        // dropping the record.
        if (!o.value(QStringLiteral("existed")).isBool()
            || !stateFromName(o.value(QStringLiteral("state")).toString(), &r.state))
            return fail(QStringLiteral("bad record: %1").arg(r.relativePath));
        r.existed = o.value(QStringLiteral("existed")).toBool();
        // Full paths are built only from the checked relative path and workDir; none are taken
        // from the journal.
        r.targetPath = dir.filePath(r.relativePath);
        r.backupPath = dir.filePath(backupRelative(r.relativePath));
        out.append(r);
    }
    // Records are handed out only when every entry has passed.
    if (records)
        *records = out;
    return true;
}

} // namespace kupdate
