/*
 * Points the references to a moved program folder at its new place, across registry values,
 * shortcut files and scheduled-task definitions. Every text goes through replaceAllIgnoringCase,
 * which finds the folder ignoring case and asks BoundaryCheck whether each hit ends where the
 * folder's name ends; only when the following character is ambiguous is the folder's parent
 * directory listed. replacePathInText runs that search in the "\" form and then in the "/" form.
 * The registry helpers, the shortcut retargeting and the task export and re-import all feed their
 * text through it. rewriteProgramReferences calls each family in turn and ignores their results,
 * so one family failing does not keep the later ones from running.
 */
#include "referencerewrite.h"

#include "platform/commands.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/shelllinks.h"
#include "platform/sysinfo.h"
#include "systools/installedapps.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTextCodec>

using kplat::Registry;
using kplat::RegStatus;
using kplat::RegType;
using kplat::RegValue;

namespace {

// Limit for each schtasks call, 30 s; a call that runs out of time counts as failed in
// isToolSuccess.
constexpr int kTaskToolTimeoutMs = 30000;
// Registry trees deeper than this are not real configuration.
constexpr int kMaxTreeDepth = 32;

// Each key is walked as a whole tree by rewriteTree, so values in its sub-keys are rewritten too.
const QString kRunKeys[] = {
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce"),
};

// Only the sub-keys (one per registered executable) are walked; values set directly on an App
// Paths key are left alone.
const QString kAppPathsKeys[] = {
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths"),
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\App Paths"),
};

// For each service, only its ImagePath value and its Parameters tree are rewritten; its other
// values stay.
const QString kServicesKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services");
const QString kApplicationsKey = QStringLiteral("HKEY_CLASSES_ROOT\\Applications");

// "C:/Apps/Foo" becomes "C:\Apps\Foo"; both forms are searched because references may be written
// either way.
QString nativeForm(const QString& folder)
{
    return QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QString slashForm(const QString& folder)
{
    return QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

QString subKeyPath(const QString& key, const QString& sub)
{
    return key + QLatin1Char('\\') + sub;
}

// Unchanged also covers a value that is absent or not text; Failed means a replacement was made
// but the write did not return Ok.
enum class Rewrite { Unchanged, Changed, Failed };

// One registry value, its type kept: texts and the entries of a list.
Rewrite rewriteValue(const QString& key, const QString& name, const QString& oldFolder, const QString& newFolder)
{
    // An absent or unreadable value counts as Unchanged.
    const auto v = Registry::value(key, name);
    if (!v)
        return Rewrite::Unchanged;
    RegValue out = *v;
    bool changed = false;
    // Values of any other type keep changed false and so are never written.
    if (v->type == RegType::Sz || v->type == RegType::ExpandSz) {
        QString text = v->data.toString();
        changed = replacePathInText(text, oldFolder, newFolder);
        out.data = text;
    } else if (v->type == RegType::MultiSz) {
        QStringList entries = v->data.toStringList();
        for (QString& e : entries)
            changed = replacePathInText(e, oldFolder, newFolder) || changed;
        out.data = entries;
    }
    if (!changed)
        return Rewrite::Unchanged;
    // The copy keeps the original type, so REG_EXPAND_SZ is written back as REG_EXPAND_SZ, and all
    // entries of a list go out in one write.
    return Registry::setValue(key, name, out) == RegStatus::Ok ? Rewrite::Changed : Rewrite::Failed;
}

// Depth-first over values and then sub-keys. True when any value in the tree was written; failed
// writes count as unchanged. Levels below kMaxTreeDepth (the given key is depth 0) are skipped and
// count as unchanged.
bool rewriteTree(const QString& key, const QString& oldFolder, const QString& newFolder, int depth)
{
    if (depth > kMaxTreeDepth)
        return false;
    bool changed = false;
    for (const QString& name : Registry::valueNames(key))
        changed = rewriteValue(key, name, oldFolder, newFolder) == Rewrite::Changed || changed;
    for (const QString& sub : Registry::subKeys(key))
        changed = rewriteTree(subKeyPath(key, sub), oldFolder, newFolder, depth + 1) || changed;
    return changed;
}

// Task definitions: decoded from the tool's output, encoded again in what
// their declaration names.
QString decodeToolXml(const QByteArray& out)
{
    // Output opening with the bytes FF FE is read as little-endian UTF-16, low byte first; the i +
    // 1 bound drops an odd trailing byte.
    if (out.startsWith("\xFF\xFE")) {
        QString s;
        for (int i = 2; i + 1 < out.size(); i += 2)
            s.append(QChar(ushort(uchar(out.at(i)) | (uchar(out.at(i + 1)) << 8))));
        return s;
    }
    // A UTF-8 byte-order mark is cut off; output with neither mark is taken as UTF-8.
    if (out.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(out.mid(3));
    return QString::fromUtf8(out);
}

// nullopt when the declared encoding is unknown to QTextCodec or cannot hold some character of the
// text, so the caller skips the task instead of writing it garbled.
std::optional<QByteArray> encodeAsDeclared(const QString& xml)
{
    // Only a declaration at the very start of the text (after white space) is read; the name may
    // be in single or double quotes.
    static const QRegularExpression decl(
        QStringLiteral("^\\s*<\\?xml[^>]*?\\bencoding\\s*=\\s*[\"']([^\"']+)[\"']"));
    const auto m = decl.match(xml);
    // Without a declaration XML defaults to UTF-8, so that is used.
    const QString declared = m.hasMatch() ? m.captured(1).trimmed().toLower() : QStringLiteral("utf-8");
    if (declared == QLatin1String("utf-16") || declared == QLatin1String("utf-16le")
        || declared == QLatin1String("ucs-2")) {
        // Written with the same mark and byte order that decodeToolXml reads; characters outside
        // the BMP are already surrogate pairs in QString and go out as two units.
        QByteArray out("\xFF\xFE", 2);
        for (const QChar c : xml) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
        return out;
    }
    if (declared == QLatin1String("utf-8") || declared == QLatin1String("utf8"))
        return xml.toUtf8();
    QTextCodec* codec = QTextCodec::codecForName(declared.toLatin1());
    if (!codec)
        return std::nullopt;
    QTextCodec::ConverterState state;
    const QByteArray out = codec->fromUnicode(xml.constData(), xml.size(), &state);
    // invalidChars counts the characters the codec could not map.
    if (state.invalidChars != 0)
        return std::nullopt;
    return out;
}

// Success needs all three: the tool started, finished within the limit and exited with 0.
bool isToolSuccess(const kplat::ToolResult& r)
{
    return r.started && !r.timedOut && r.exitCode == 0;
}

} // namespace

QString pathMatchTerminators()
{
    // Three characters: backslash, slash and double quote, read by BoundaryCheck::endsAt.
    return QStringLiteral("\\/\"");
}

namespace {

// XML text of a task definition spells "&", "<", ">" and quotes as entities.
QString unescapeXml(const QString& text)
{
    // Text without "&" holds no entity and is returned as it is.
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // Only an "&" with a ";" at most 10 characters later is tried as an entity; any other "&"
        // is copied as is.
        const int semi = text.at(i) == QLatin1Char('&') ? text.indexOf(QLatin1Char(';'), i) : -1;
        if (semi < 0 || semi - i > 10) {
            out += text.at(i);
            continue;
        }
        const QString name = text.mid(i + 1, semi - i - 1);
        QString c;
        if (name == QLatin1String("amp"))
            c = QStringLiteral("&");
        else if (name == QLatin1String("lt"))
            c = QStringLiteral("<");
        else if (name == QLatin1String("gt"))
            c = QStringLiteral(">");
        else if (name == QLatin1String("quot"))
            c = QStringLiteral("\"");
        else if (name == QLatin1String("apos"))
            c = QStringLiteral("'");
        else if (name.startsWith(QLatin1Char('#'))) {
            bool ok = false;
            // Numeric references, decimal ("#38") or hex ("#x26"); "&#x26;" gives name "#x26",
            // code 0x26 and so "&". Zero, values above 0x10FFFF and bad digits stay literal text.
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                        : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF)
                c = QString::fromUcs4(&code, 1);
        }
        // An unknown name such as "nbsp" is kept literally: only its "&" is copied, and the scan
        // goes on from the next character.
        if (c.isEmpty()) {
            out += text.at(i);
            continue;
        }
        out += c;
        // Jumps to the ";"; the loop's ++i then moves past it.
        i = semi;
    }
    return out;
}

// Decides whether an occurrence of a folder that is followed by something
// other than a separator, a quote or the end still names that folder. White
// space, "'", ",", ";", "(" and the like are legal in folder names, so
// "C:\Apps\Foo Bar" may be another program's folder beside "C:\Apps\Foo" or
// the folder Foo followed by an argument. The files beside the folder decide:
// when one of them is named by the text that follows (up to the next
// separator), the occurrence belongs to it. A letter or digit right after the
// name, or a dot before one, always continues the name ("FooBar", "Foo2",
// "Foo.bak"): no text names the folder that way.
class BoundaryCheck {
public:
    // replaceAllIgnoringCase makes a new check for each search form, so the parent is listed at
    // most once per form.
    BoundaryCheck(const QString& find, TextKind kind) : m_find(find), m_kind(kind) {}

    bool endsAt(const QString& text, int end)
    {
        // The end of the text always ends the folder.
        if (end >= text.size())
            return true;
        const QChar next = text.at(end);
        // In XML text "<" starts the element's closing tag, so it ends the path.
        if (pathMatchTerminators().contains(next) || (m_kind == TextKind::Xml && next == QLatin1Char('<')))
            return true;
        if (isNameCharacter(next))
            return false;
        // "Foo.bak" has "." then "b", so no boundary; "Foo." at the end or "Foo. x" goes on to the
        // sibling test.
        if (next == QLatin1Char('.') && end + 1 < text.size() && isNameCharacter(text.at(end + 1)))
            return false;
        // Any other follower is ambiguous: the hit counts unless the text after it begins like the
        // name of a sibling.
        return !namesSibling(following(text, end));
    }

private:
    static bool isNameCharacter(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

    // The text after the match up to the next separator, as plain text.
    QString following(const QString& text, int end) const
    {
        // For "C:\Apps\Foo Bar\x.exe" with end just after "Foo" this gives " Bar". In XML the scan
        // also stops at "<", and the slice is unescaped and then cut at a quote, which can only
        // have come from an entity such as "&quot;".
        int stop = end;
        while (stop < text.size()) {
            const QChar c = text.at(stop);
            if (c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char('"')
                || (m_kind == TextKind::Xml && c == QLatin1Char('<')))
                break;
            ++stop;
        }
        QString rest = text.mid(end, stop - end);
        if (m_kind == TextKind::Xml) {
            rest = unescapeXml(rest);
            const int quote = rest.indexOf(QLatin1Char('"'));
            if (quote >= 0)
                rest.truncate(quote);
        }
        return rest;
    }

    bool namesSibling(const QString& rest)
    {
        // Empty text names no sibling, so the hit counts.
        if (rest.isEmpty())
            return false;
        loadSiblings();
        // Prefix test ignoring case: with a sibling "Foo Bar", the follower " Bar -x" belongs to
        // it, while " -x" matches no tail and so follows the folder.
        for (const QString& tail : qAsConst(m_siblingTails))
            if (rest.startsWith(tail, Qt::CaseInsensitive))
                return true;
        return false;
    }

    // The names beside the folder that begin with its name, as what follows
    // that name ("Foo Bar" beside "Foo": " Bar"). Read once, when first needed.
    void loadSiblings()
    {
        if (m_loaded)
            return;
        // Set before listing, so a listing that fails or is empty is not tried again.
        m_loaded = true;
        // m_find is a search form, possibly XML-escaped and with backslashes; it is turned into a
        // plain "/" path before it is mapped and split.
        QString folder = m_kind == TextKind::Xml ? unescapeXml(m_find) : m_find;
        folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
        while (folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        // With no parent part ("Foo" or "/Foo") there is nothing to list, so no tails are loaded
        // and every ambiguous follower counts as a boundary.
        if (slash <= 0)
            return;
        const QString name = folder.mid(slash + 1);
        // machinePath maps the Windows-form parent to a path that can be listed; an empty result
        // means it could not be mapped.
        const QString parent = kplat::machinePath(folder.left(slash) + QLatin1Char('/'));
        if (name.isEmpty() || parent.isEmpty())
            return;
        const QStringList entries =
            QDir(parent).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& e : entries)
            if (e.size() > name.size() && e.startsWith(name, Qt::CaseInsensitive))
                m_siblingTails << e.mid(name.size());
    }

    QString m_find;
    TextKind m_kind;
    bool m_loaded = false;
    QStringList m_siblingTails;
};

} // namespace

void replaceAllIgnoringCase(QString& text, const QString& find, const QString& repl, bool* changed, TextKind kind)
{
    // An empty replacement also returns at once, so nothing is ever deleted from the text.
    if (find.isEmpty() || repl.isEmpty())
        return;
    BoundaryCheck boundary(find, kind);
    int from = 0;
    while (from <= text.size() - find.size()) {
        const int hit = text.indexOf(find, from, Qt::CaseInsensitive);
        if (hit < 0)
            return;
        if (!boundary.endsAt(text, hit + find.size())) {
            // A rejected hit is retried one character further on, so a hit that overlaps it can
            // still be found.
            from = hit + 1;
            continue;
        }
        text.replace(hit, find.size(), repl);
        if (changed)
            *changed = true;
        // Searching resumes after the inserted text, so a new folder that contains the old one
        // ("C:/A" to "C:/A/B") is never matched again and replaced twice.
        from = hit + repl.size();
    }
}

bool replacePathInText(QString& text, const QString& oldFolder, const QString& newFolder, TextKind kind)
{
    if (text.isEmpty() || oldFolder.isEmpty() || newFolder.isEmpty())
        return false;
    bool changed = false;
    // The search form and the replacement share a form, so a reference is written back in the
    // separators it had.
    replaceAllIgnoringCase(text, nativeForm(oldFolder), nativeForm(newFolder), &changed, kind);
    replaceAllIgnoringCase(text, slashForm(oldFolder), slashForm(newFolder), &changed, kind);
    return changed;
}

bool mentionsFolder(const QString& text, const QString& folder)
{
    // Replaces into a copy and reports only whether anything changed; the caller's text is not
    // touched.
    QString copy = text;
    // Any replacement text will do; only whether a bounded match exists counts.
    return replacePathInText(copy, folder, QStringLiteral("?"));
}

QStringList uninstallPathValueNames()
{
    // Read both by rewriteUninstallEntry and by the scan in rewriteUninstallEntries.
    return {QStringLiteral("InstallLocation"), QStringLiteral("DisplayIcon"), QStringLiteral("UninstallString"),
            QStringLiteral("QuietUninstallString"), QStringLiteral("ModifyPath"), QStringLiteral("InstallSource")};
}

bool rewriteUninstallEntry(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                           const QString& newFolder)
{
    // A blank root or sub-key returns false without reading anything.
    if (rootPath.trimmed().isEmpty() || subKey.trimmed().isEmpty())
        return false;
    const QString key = subKeyPath(rootPath, subKey);
    bool changed = false;
    bool failed = false;
    for (const QString& name : uninstallPathValueNames()) {
        const Rewrite r = rewriteValue(key, name, oldFolder, newFolder);
        changed = changed || r == Rewrite::Changed;
        failed = failed || r == Rewrite::Failed;
    }
    // False when any write failed, even if other values were written.
    return changed && !failed;
}

bool rewriteUninstallEntries(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                             const QString& newFolder)
{
    bool changed = rewriteUninstallEntry(rootPath, subKey, oldFolder, newFolder);
    // The program's own entry is skipped in the scan, compared ignoring case, so it is not
    // rewritten twice.
    const bool haveOwn = !rootPath.trimmed().isEmpty() && !subKey.trimmed().isEmpty();
    for (const QString& root : uninstallRootKeys()) {
        for (const QString& sub : Registry::subKeys(root)) {
            if (haveOwn && root.compare(rootPath, Qt::CaseInsensitive) == 0
                && sub.compare(subKey, Qt::CaseInsensitive) == 0)
                continue;
            const QString key = subKeyPath(root, sub);
            bool mentions = false;
            for (const QString& name : uninstallPathValueNames()) {
                const auto v = Registry::value(key, name);
                // One mention in any of the six values is enough to rewrite the whole entry.
                if (v && mentionsFolder(v->toString(), oldFolder)) {
                    mentions = true;
                    break;
                }
            }
            if (mentions)
                changed = rewriteUninstallEntry(root, sub, oldFolder, newFolder) || changed;
        }
    }
    return changed;
}

QStringList shortcutFolders()
{
    const QString home = kplat::homePath();
    // Per-user places under the home folder are left out when the home path is empty.
    QStringList candidates = {
        kplat::knownFolderPath(kplat::KnownFolder::Desktop),
        kplat::knownFolderPath(kplat::KnownFolder::StartMenuPrograms),
        home.isEmpty() ? QString() : home + QStringLiteral("/AppData/Roaming/Microsoft/Windows/Start Menu"),
        home.isEmpty() ? QString()
                       : home + QStringLiteral("/AppData/Roaming/Microsoft/Internet Explorer/Quick Launch/User Pinned/TaskBar"),
    };
    // A variable that is unset or empty names no folder (not "/Desktop" on
    // the current drive).
    const QString publicFolder = kplat::envPath(QStringLiteral("PUBLIC"));
    if (!publicFolder.isEmpty())
        candidates << publicFolder + QStringLiteral("/Desktop");
    const QString programData = kplat::envPath(QStringLiteral("ProgramData"));
    if (!programData.isEmpty())
        candidates << programData + QStringLiteral("/Microsoft/Windows/Start Menu");

    QStringList folders;
    for (const QString& c : candidates) {
        const QString f = QDir::cleanPath(c);
        // Empty candidates and paths that are not existing folders are dropped.
        if (c.isEmpty() || !kplat::isDirectory(f))
            continue;
        folders << f;
    }
    // A folder inside another one of the list is walked with it, once.
    QStringList out;
    for (const QString& f : folders) {
        bool inside = false;
        for (const QString& g : folders)
            inside = inside || (g.compare(f, Qt::CaseInsensitive) != 0 && kplat::isSameOrUnder(f, g));
        bool seen = false;
        // The same folder reached by two candidates is never "inside" its twin, since equal names
        // are excluded there, so this check keeps it only once.
        for (const QString& o : out)
            seen = seen || o.compare(f, Qt::CaseInsensitive) == 0;
        if (!inside && !seen)
            out << f;
    }
    return out;
}

bool retargetShortcut(const QString& linkPath, const QString& oldFolder, const QString& newFolder)
{
    kplat::ShellLink link;
    // A shortcut that cannot be loaded is left as it is.
    if (!kplat::loadShellLink(linkPath, &link))
        return false;
    kplat::ShellLink changed = link;
    // A path written with variables is matched as the system expands it; a
    // changed one is written out in full.
    auto rewritePath = [&](QString& text) {
        // The literal form is tried first; only when it yields nothing and the text holds "%" is
        // the expanded copy tried, and it is kept only if it changed, so variables that point
        // elsewhere stay.
        if (replacePathInText(text, oldFolder, newFolder))
            return;
        if (!text.contains(QLatin1Char('%')))
            return;
        QString expanded = kplat::expandEnvironmentStrings(text);
        if (replacePathInText(expanded, oldFolder, newFolder))
            text = expanded;
    };
    rewritePath(changed.targetPath);
    // Arguments are matched only as written, not expanded.
    replacePathInText(changed.arguments, oldFolder, newFolder);
    rewritePath(changed.workingDirectory);
    rewritePath(changed.iconLocation);
    // A link with nothing changed is not saved again.
    if (changed == link)
        return false;
    return kplat::saveShellLink(linkPath, changed);
}

bool rewriteShortcuts(const QString& oldFolder, const QString& newFolder)
{
    bool changed = false;
    for (const QString& folder : shortcutFolders()) {
        kplat::walkFiles(folder, [&](const kplat::FileEntry& e) {
            if (e.path.endsWith(QLatin1String(".lnk"), Qt::CaseInsensitive))
                changed = retargetShortcut(e.path, oldFolder, newFolder) || changed;
            // Returning true keeps the walk going through every file.
            return true;
        });
    }
    return changed;
}

bool rewriteRunEntries(const QString& oldFolder, const QString& newFolder)
{
    bool changed = false;
    for (const QString& key : kRunKeys)
        changed = rewriteTree(key, oldFolder, newFolder, 0) || changed;
    return changed;
}

bool rewriteServicePaths(const QString& oldFolder, const QString& newFolder)
{
    bool changed = false;
    for (const QString& service : Registry::subKeys(kServicesKey)) {
        const QString key = subKeyPath(kServicesKey, service);
        changed = rewriteValue(key, QStringLiteral("ImagePath"), oldFolder, newFolder) == Rewrite::Changed || changed;
        changed = rewriteTree(subKeyPath(key, QStringLiteral("Parameters")), oldFolder, newFolder, 0) || changed;
    }
    return changed;
}

QStringList listScheduledTaskNames()
{
    const kplat::ToolResult r = kplat::runSystemTool(
        QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/fo"), QStringLiteral("csv"),
                                     QStringLiteral("/nh")},
        kTaskToolTimeoutMs);
    // A failed or timed-out listing gives no names, so no task is rewritten.
    if (!isToolSuccess(r))
        return {};
    QStringList names;
    // The listing is read in the ANSI code page and split on either line-break character, blank
    // lines dropped.
    const QStringList lines = kplat::fromAnsiCodePage(r.stdOut).split(QRegularExpression(QStringLiteral("[\r\n]")),
                                                                      Qt::SkipEmptyParts);
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (!line.startsWith(QLatin1Char('"')))
            continue;
        const QString rest = line.mid(1);
        // The name is the first quoted CSV field: from "\"\Foo\Update\",\"...\"" it takes
        // "\Foo\Update", up to the first quote followed by a comma.
        const int end = rest.indexOf(QLatin1String("\","));
        // An empty name, or a line with no closing quote and comma, is skipped.
        if (end <= 0)
            continue;
        const QString name = rest.left(end).trimmed();
        // A name that appears on several lines is kept once.
        if (!name.isEmpty() && !names.contains(name))
            names << name;
    }
    return names;
}

bool rewriteScheduledTasks(const QString& oldFolder, const QString& newFolder)
{
    // Paths inside a definition are XML text: "&", "<" and quotes escaped,
    // and the path's end marked by the element's end tag.
    const QString oldXml = oldFolder.toHtmlEscaped();
    const QString newXml = newFolder.toHtmlEscaped();
    bool changed = false;
    for (const QString& name : listScheduledTaskNames()) {
        // Each task is exported as XML, rewritten, encoded again, written to a temporary file and
        // imported over itself with /create /f; a task whose definition does not mention the
        // folder is never re-imported.
        const kplat::ToolResult q = kplat::runSystemTool(
            QStringLiteral("schtasks"), {QStringLiteral("/query"), QStringLiteral("/tn"), name, QStringLiteral("/xml")},
            kTaskToolTimeoutMs);
        if (!isToolSuccess(q))
            continue;
        QString xml = decodeToolXml(q.stdOut);
        if (xml.isEmpty() || !replacePathInText(xml, oldXml, newXml, TextKind::Xml))
            continue;
        // The scheduler reads the file in the encoding its declaration names.
        const auto bytes = encodeAsDeclared(xml);
        if (!bytes)
            continue;
        // The file is removed when it goes out of scope at the end of the iteration, after
        // schtasks has read it.
        QTemporaryFile file(kplat::tempPath() + QStringLiteral("/kestrune_task_XXXXXX.xml"));
        if (!file.open() || file.write(*bytes) != bytes->size() || !file.flush())
            continue;
        const kplat::ToolResult c = kplat::runSystemTool(
            QStringLiteral("schtasks"),
            {QStringLiteral("/create"), QStringLiteral("/tn"), name, QStringLiteral("/xml"),
             kplat::windowsPath(file.fileName()), QStringLiteral("/f")},
            kTaskToolTimeoutMs);
        // Counts only when the re-import succeeded.
        changed = isToolSuccess(c) || changed;
    }
    return changed;
}

bool rewriteRegistryTree(const QString& key, const QString& oldFolder, const QString& newFolder)
{
    // Starts the tree at depth 0.
    return rewriteTree(key, oldFolder, newFolder, 0);
}

bool rewriteAppPaths(const QString& oldFolder, const QString& newFolder)
{
    bool changed = false;
    for (const QString& key : kAppPathsKeys)
        for (const QString& sub : Registry::subKeys(key))
            changed = rewriteTree(subKeyPath(key, sub), oldFolder, newFolder, 0) || changed;
    return changed;
}

bool rewriteApplicationsKeys(const QString& oldFolder, const QString& newFolder)
{
    bool changed = false;
    for (const QString& sub : Registry::subKeys(kApplicationsKey))
        changed = rewriteTree(subKeyPath(kApplicationsKey, sub), oldFolder, newFolder, 0) || changed;
    return changed;
}

void rewriteProgramReferences(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                              const QString& newFolder)
{
    // The Uninstall entries go first, then the remaining families in order; every return value is
    // dropped, so one family failing does not stop the rest.
    rewriteUninstallEntries(rootPath, subKey, oldFolder, newFolder);
    rewriteShortcuts(oldFolder, newFolder);
    rewriteRunEntries(oldFolder, newFolder);
    rewriteServicePaths(oldFolder, newFolder);
    rewriteScheduledTasks(oldFolder, newFolder);
    rewriteAppPaths(oldFolder, newFolder);
    rewriteApplicationsKeys(oldFolder, newFolder);
}
