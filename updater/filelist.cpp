/*
 * Reads the update manifest, from bytes or from a size-capped file, into entries and provides the
 * path helpers the updater applies to them. parseFileList reads the file and passes the bytes to
 * parseFileListData. That function streams the XML, checks that the first element is the root and
 * collects every later element named file, wherever it sits. normalizeRelativeDir feeds both
 * entryRelativePath and isSafeEntry, so a safe entry is checked as the same path it is later
 * placed at; entryDiffKey keeps the folder as written instead.
 */
#include "filelist.h"

#include "kit/pathtext.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

namespace kupdate {

namespace {

// A manifest lists a program's files; anything near this size is no manifest.
constexpr qint64 kMaxManifestBytes = 8 * 1024 * 1024;

// Any text that is not a whole base-10 int after trimming, including an empty or missing
// attribute, yields 0; e.g. " 3 " gives 3 and "3a" gives 0.
int toIntOrZero(const QStringRef& text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

// Returns true at the first unsafe part found, after writing a one-line reason to why, so why must
// not be null; it is written only on true. With isName any separator at all fails; a folder is
// split on both separators with empty parts dropped, so "a//b" is checked as "a" and "b".
bool hasUnsafePart(const QString& text, bool isName, QString* why)
{
    if (text.contains(QChar(0))) {
        *why = QStringLiteral("含有空字符");
        return true;
    }
    if (isName && (text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\')))) {
        *why = QStringLiteral("含有路径分隔符");
        return true;
    }
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[/\\\\]")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        // Parts are compared trimmed, so " .. " counts as ".." as well.
        const QString p = part.trimmed();
        if (p == QLatin1String(".") || p == QLatin1String("..")) {
            *why = QStringLiteral("含有“%1”").arg(p);
            return true;
        }
        // A drive ("C:") or an alternate data stream ("a:b") is never a
        // plain name below the program folder.
        if (p.contains(QLatin1Char(':'))) {
            *why = QStringLiteral("含有盘符");
            return true;
        }
    }
    return false;
}

} // namespace

bool parseFileListData(const QByteArray& data, QList<UpdateFileEntry>* entries, QString* listVersion,
                       QString* error)
{
    QList<UpdateFileEntry> list;
    int maxVersion = 0;
    bool rootSeen = false;
    QXmlStreamReader xml(data);
    // Only start tags matter: text, comments and end tags are skipped, and a read error ends the
    // loop with hasError set.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // The first start tag is the document's root; a wrong root fails at once and no output is
        // written.
        if (!rootSeen) {
            rootSeen = true;
            if (xml.name() != QLatin1String("filelist")) {
                if (error)
                    *error = QStringLiteral("更新列表格式无效：根元素不是 filelist");
                return false;
            }
            continue;
        }
        // Any element other than file, including ones nested inside other elements, is passed over
        // without failing.
        if (xml.name() != QLatin1String("file"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        UpdateFileEntry e;
        e.name = a.value(QLatin1String("name")).toString().trimmed();
        if (e.name.isEmpty())
            continue;
        // Lower-casing makes two entries with the same hash compare equal whatever case the
        // manifest used.
        e.md5 = a.value(QLatin1String("MD5")).toString().trimmed().toLower();
        e.localPath = a.value(QLatin1String("localpath")).toString().trimmed();
        e.remotePath = a.value(QLatin1String("remotepath")).toString().trimmed();
        e.restart = toIntOrZero(a.value(QLatin1String("restart")));
        e.version = toIntOrZero(a.value(QLatin1String("version")));
        // Only kept entries count toward the list version; e.g. versions 3, 0 and 7 give "V7",
        // while all zero or negative give the unknown text.
        maxVersion = qMax(maxVersion, e.version);
        list.append(e);
    }
    // XML that breaks after a good start still fails here, after entries were collected; in that
    // case nothing reaches the outputs.
    if (xml.hasError()) {
        if (error)
            *error = xml.errorString();
        return false;
    }
    // Empty or whitespace-only data gets here without any element and is reported as a wrong root.
    if (!rootSeen) {
        if (error)
            *error = QStringLiteral("更新列表格式无效：根元素不是 filelist");
        return false;
    }
    // Outputs are written only on success, and each out-pointer may be null.
    if (entries)
        *entries = list;
    if (listVersion)
        *listVersion = maxVersion >= 1 ? QStringLiteral("V%1").arg(maxVersion) : QStringLiteral("未知");
    return true;
}

bool parseFileList(const QString& path, QList<UpdateFileEntry>* entries, QString* listVersion, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // The size check before reading avoids loading a huge file. The check after reading catches a
    // file that grew in between, since at most one byte past the limit is read.
    if (file.size() > kMaxManifestBytes) {
        if (error)
            *error = QStringLiteral("更新列表过大：%1").arg(shownPath(path));
        return false;
    }
    const QByteArray data = file.read(kMaxManifestBytes + 1);
    if (data.size() > kMaxManifestBytes) {
        if (error)
            *error = QStringLiteral("更新列表过大：%1").arg(shownPath(path));
        return false;
    }
    return parseFileListData(data, entries, listVersion, error);
}

// E.g. "\bin\x\" becomes "bin/x". Doubled inner separators stay, and a text made only of
// separators becomes empty.
QString normalizeRelativeDir(const QString& dir)
{
    QString d = dir;
    d.replace(QLatin1Char('\\'), QLatin1Char('/'));
    int from = 0;
    while (from < d.size() && d.at(from) == QLatin1Char('/'))
        ++from;
    int to = d.size();
    while (to > from && d.at(to - 1) == QLatin1Char('/'))
        --to;
    return d.mid(from, to - from);
}

QString entryRelativePath(const UpdateFileEntry& entry)
{
    const QString dir = normalizeRelativeDir(entry.localPath);
    // An empty folder places the file directly in the program folder.
    return dir.isEmpty() ? entry.name : dir + QLatin1Char('/') + entry.name;
}

// Unlike entryRelativePath, the folder is not normalised here, so "bin" and "/bin" give different
// keys. Both parts are trimmed and lower-cased, so differences in case alone still match.
QString entryDiffKey(const UpdateFileEntry& entry)
{
    return entry.localPath.trimmed().toLower() + QLatin1Char('/') + entry.name.trimmed().toLower();
}

// The error is written only on failure. The shown path has each NUL replaced by the two characters
// "\0", so the message stays printable.
bool isSafeEntry(const UpdateFileEntry& entry, QString* error)
{
    QString why;
    // The folder is taken as normalised (a leading or trailing separator
    // names the program folder's own sub-folder, or the folder itself); what
    // is left must still be plain names below it.
    if (hasUnsafePart(normalizeRelativeDir(entry.localPath), false, &why) || hasUnsafePart(entry.name, true, &why)) {
        if (error) {
            QString shown = entryRelativePath(entry);
            shown.replace(QChar(0), QStringLiteral("\\0"));
            *error = QStringLiteral("更新列表中的路径无效（%1）：%2").arg(why, shown);
        }
        return false;
    }
    return true;
}

} // namespace kupdate
