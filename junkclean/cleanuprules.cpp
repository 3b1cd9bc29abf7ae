/*
 * Reads the cleaner's JSON catalogue into catalogue items and application rules, and provides the
 * path and icon helpers those rules depend on. loadCleanupRules fetches the root object, which is
 * empty on any failure. readCleanupCatalog and readAppRules walk that object and drop entries that
 * lack an id, a name, folders or rules, with jsonFlag and jsonStringOrList reading fields
 * leniently. expandRulePath substitutes the catalogue's variables, and expandPathPattern turns the
 * result into host paths by walking one segment at a time from a drive's host root, matching names
 * case-insensitively or by wildcard. resolveIconResource maps icon text to a resource path and
 * prefers a dense-screen variant when one exists.
 */
#include "cleanuprules.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "resources/resources.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// Resource path of the shipped catalogue; it is readable only after kestruneInitResources has
// registered the resources, so loadCleanupRules() calls that first.
const char kCatalogResource[] = ":/data/windows_cache_rules.json";

QString trimmedString(const QJsonObject& o, const char* key)
{
    // A missing or non-string field gives an empty string, so callers test isEmpty() to treat
    // absent and blank alike.
    return o.value(QLatin1String(key)).toString().trimmed();
}

bool isLowRisk(const QJsonObject& o)
{
    // Only the word "low", in any case, counts; a missing risk field means not low risk.
    return trimmedString(o, "delete_risk").compare(QLatin1String("low"), Qt::CaseInsensitive) == 0;
}

QStringList stringList(const QJsonValue& v)
{
    QStringList out;
    // jsonStringOrList accepts a single string or an array, so both catalogue forms give the same
    // list.
    jsonStringOrList(v, &out);
    return out;
}

// The object elements of a value that holds one object or an array of them.
QList<QJsonObject> objectOrObjects(const QJsonValue& v)
{
    QList<QJsonObject> out;
    if (v.isObject()) {
        out.append(v.toObject());
    } else if (v.isArray()) {
        const QJsonArray a = v.toArray();
        for (const QJsonValue& e : a)
            if (e.isObject())
                out.append(e.toObject());
    }
    return out;
}

// Sets *keep only when the item has something to clean, and callers drop it otherwise; an item
// lacking its id or its name returns at once with *keep false.
CleanupCatalogItem readItem(const QJsonObject& o, const QString& groupId, const QString& groupIcon, bool* keep)
{
    *keep = false;
    CleanupCatalogItem item;
    item.groupId = groupId;
    item.id = trimmedString(o, "id");
    item.name = trimmedString(o, "name");
    if (item.id.isEmpty() || item.name.isEmpty())
        return item;

    item.defaultChecked = jsonFlag(o.value(QLatin1String("default_checked")), true);
    item.lowRisk = isLowRisk(o);
    item.icon = resolveIconResource(o.value(QLatin1String("icon")).toString());
    // Falls back to the group icon, which may itself be empty.
    if (item.icon.isEmpty())
        item.icon = groupIcon;
    item.expandable = jsonFlag(o.value(QLatin1String("extern")), false);
    item.directories = stringList(o.value(QLatin1String("directories")));
    item.directories.removeDuplicates();

    const QList<QJsonObject> subs = objectOrObjects(o.value(QLatin1String("sub_items")));
    for (const QJsonObject& so : subs) {
        CleanupSubRule sub;
        sub.name = trimmedString(so, "name");
        sub.defaultChecked = jsonFlag(so.value(QLatin1String("default_checked")), true);
        sub.lowRisk = isLowRisk(so);
        // A medium or missing risk leaves both highRisk and lowRisk false.
        sub.highRisk = trimmedString(so, "delete_risk").compare(QLatin1String("high"), Qt::CaseInsensitive) == 0;
        sub.icon = resolveIconResource(so.value(QLatin1String("icon")).toString());
        if (sub.icon.isEmpty())
            sub.icon = item.icon;
        sub.directories = stringList(so.value(QLatin1String("directories")));
        sub.directories.removeDuplicates();
        // A sub-item without a name or without folders is skipped.
        if (!sub.name.isEmpty() && !sub.directories.isEmpty())
            item.subRules.append(sub);
    }

    if (item.directories.isEmpty() && !item.subRules.isEmpty()) {
        // An item without folders of its own is as risky as its riskiest sub-item.
        item.lowRisk = std::all_of(item.subRules.cbegin(), item.subRules.cend(),
                                   [](const CleanupSubRule& s) { return s.lowRisk; });
        // For example, sub-items with ["A","B"] and ["B","C"] give ["A","B","C"] after
        // removeDuplicates, in sub-item order.
        for (const CleanupSubRule& s : qAsConst(item.subRules))
            item.directories += s.directories;
        item.directories.removeDuplicates();
    }
    *keep = !item.directories.isEmpty() || !item.subRules.isEmpty();
    return item;
}

// Windows name matching: "*" and "?" are the only wildcards, case is ignored.
QRegularExpression wildcardRegex(const QString& pattern)
{
    // Each character grows to at most its escaped form, so twice the length plus a little avoids
    // regrowth.
    QString re;
    re.reserve(pattern.size() * 2 + 4);
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            re += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            re += QLatin1Char('.');
        else
            re += QRegularExpression::escape(QString(c));
    }
    // Anchored so the whole name must match: "Cache*" becomes "Cache.*", which matches "cache_v2"
    // but not "oldCache".
    return QRegularExpression(QRegularExpression::anchoredPattern(re),
                              QRegularExpression::CaseInsensitiveOption);
}

bool hasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

bool nameLess(const QString& a, const QString& b)
{
    const int ci = a.compare(b, Qt::CaseInsensitive);
    // Sorts case-insensitively and breaks ties case-sensitively, so "Temp" sorts before "temp" and
    // the pick among names that differ only in case is stable.
    return ci != 0 ? ci < 0 : a < b;
}

QString joinHost(const QString& dir, const QString& name)
{
    // Avoids a doubled separator when dir is a root ending in "/".
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// A real file or folder (not a link, not a device or pipe).
bool isPlainEntry(const QString& hostPath)
{
    return kplat::isRegularFile(hostPath) || kplat::isDirectory(hostPath);
}

// The entry of dir named name, matched like the target system matches names:
// the exact spelling first, else the first entry (in name order) equal to it
// ignoring case. Links are never taken. Empty when there is none.
QString childIgnoringCase(const QString& dir, const QString& name)
{
    const QString exact = joinHost(dir, name);
    // A link counts as present here even when it is broken, so an exact-spelled link ends the
    // search with nothing instead of falling through to a case-insensitive match.
    if (QFileInfo(exact).exists() || kplat::isSymLink(exact))
        return isPlainEntry(exact) ? exact : QString();
    QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                              | QDir::NoDotAndDotDot, QDir::NoSort);
    // Directory listing order is not fixed, so the entries are sorted and the first
    // case-insensitive match in name order wins.
    std::sort(entries.begin(), entries.end(), nameLess);
    for (const QString& e : qAsConst(entries)) {
        if (e.compare(name, Qt::CaseInsensitive) == 0) {
            const QString p = joinHost(dir, e);
            // Only the first case-insensitive match is considered; if it is not a plain entry, the
            // result is empty even when a later entry would qualify.
            return isPlainEntry(p) ? p : QString();
        }
    }
    return QString();
}

// The sub-folders of dir whose names match a wildcard pattern, links left out,
// in name order.
QStringList matchingFolders(const QString& dir, const QString& pattern)
{
    const QRegularExpression re = wildcardRegex(pattern);
    QStringList names = QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::System
                                            | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::NoSort);
    std::sort(names.begin(), names.end(), nameLess);
    QStringList out;
    for (const QString& n : qAsConst(names)) {
        if (!re.match(n).hasMatch())
            continue;
        const QString p = joinHost(dir, n);
        if (kplat::isDirectory(p))
            out.append(p);
    }
    return out;
}

} // namespace

// Returns an empty object on a syntax error, and also when the top level is an array or a scalar.
QJsonObject parseCleanupRules(const QByteArray& json)
{
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return QJsonObject();
    return doc.object();
}

QJsonObject loadCleanupRules(const QString& filePath)
{
    QFile f(filePath);
    // A missing or unreadable file gives an empty object, the same as content that cannot be
    // parsed.
    if (!f.open(QIODevice::ReadOnly))
        return QJsonObject();
    return parseCleanupRules(f.readAll());
}

QJsonObject loadCleanupRules()
{
    // Registers the resources before the ":/" path is opened.
    kestruneInitResources();
    return loadCleanupRules(QString::fromLatin1(kCatalogResource));
}

QList<CleanupCatalogItem> readCleanupCatalog()
{
    return readCleanupCatalog(loadCleanupRules());
}

QList<CleanupCatalogItem> readCleanupCatalog(const QJsonObject& root)
{
    QList<CleanupCatalogItem> out;
    // Groups may be one object or an array; groups without an id and non-object items are skipped,
    // and kept items stay in file order.
    const QList<QJsonObject> groups = objectOrObjects(root.value(QLatin1String("cleanup_catalog")));
    for (const QJsonObject& g : groups) {
        const QString groupId = trimmedString(g, "id");
        if (groupId.isEmpty())
            continue;
        const QString groupIcon = resolveIconResource(g.value(QLatin1String("icon")).toString());
        const QJsonArray items = g.value(QLatin1String("items")).toArray();
        for (const QJsonValue& v : items) {
            if (!v.isObject())
                continue;
            bool keep = false;
            const CleanupCatalogItem item = readItem(v.toObject(), groupId, groupIcon, &keep);
            if (keep)
                out.append(item);
        }
    }
    return out;
}

QList<AppCleanupRule> readAppRules()
{
    return readAppRules(loadCleanupRules());
}

QList<AppCleanupRule> readAppRules(const QJsonObject& root)
{
    QList<AppCleanupRule> out;
    // An empty root, which is what loadCleanupRules gives on failure, yields no rules.
    if (root.isEmpty())
        return out;
    const QJsonArray apps = root.value(QLatin1String("apps")).toArray();
    for (const QJsonValue& v : apps) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        AppCleanupRule app;
        app.id = trimmedString(o, "id");
        app.name = trimmedString(o, "name");
        // An entry without a name is skipped; an entry without an id is kept but gets no id key.
        if (app.name.isEmpty())
            continue;

        // Keys that normalise to empty are not added.
        auto addKey = [&app](const QString& text) {
            const QString k = normalizeAppKey(text);
            if (!k.isEmpty())
                app.matchKeys.append(k);
        };
        if (!app.id.isEmpty())
            addKey(app.id);
        addKey(app.name);
        const QString vendor = trimmedString(o, "vendor");
        // For example, vendor "Acme" and name "Tool" add the key for "AcmeTool" alongside the keys
        // for the id and for "Tool".
        if (!vendor.isEmpty())
            addKey(vendor + app.name);
        app.matchKeys.removeDuplicates();

        app.paths = stringList(o.value(QLatin1String("paths")));
        app.excludePaths = stringList(o.value(QLatin1String("exclude_paths")));

        const QList<QJsonObject> rules = objectOrObjects(o.value(QLatin1String("rules")));
        for (const QJsonObject& ro : rules) {
            AppRuleEntry r;
            r.type = trimmedString(ro, "type");
            const QJsonValue ds = ro.value(QLatin1String("delete_safe"));
            // Strings such as "true" do not count here, unlike in jsonFlag.
            r.deleteSafe = ds.isBool() && ds.toBool();
            // A rule without a type or without include patterns is dropped, even if it has
            // excludes.
            if (r.type.isEmpty())
                continue;
            r.include = stringList(ro.value(QLatin1String("include")));
            r.exclude = stringList(ro.value(QLatin1String("exclude")));
            if (r.include.isEmpty())
                continue;
            app.rules.append(r);
        }
        // With no rules allSafe would be false, but such an entry is dropped below anyway.
        const bool allSafe = !app.rules.isEmpty()
            && std::all_of(app.rules.cbegin(), app.rules.cend(),
                           [](const AppRuleEntry& r) { return r.deleteSafe; });
        app.defaultChecked = allSafe;
        app.safe = allSafe;

        // An entry needs both base folders and at least one rule to be kept.
        if (!app.paths.isEmpty() && !app.rules.isEmpty())
            out.append(app);
    }
    return out;
}

bool jsonFlag(const QJsonValue& value, bool def)
{
    if (value.isBool())
        return value.toBool();
    if (value.isString()) {
        const QString s = value.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no"))
            return false;
        // Unrecognised strings such as "maybe" give def, as do null and missing values.
        return def;
    }
    if (value.isDouble())
        return std::fabs(value.toDouble()) > 1e-12;
    return def;
}

void jsonStringOrList(const QJsonValue& value, QStringList* list)
{
    if (!list)
        return;
    if (value.isString()) {
        const QString s = value.toString().trimmed();
        if (!s.isEmpty())
            list->append(s);
    } else if (value.isArray()) {
        const QJsonArray a = value.toArray();
        for (const QJsonValue& e : a) {
            // Non-string array elements convert to empty strings and are skipped.
            const QString s = e.toString().trimmed();
            if (!s.isEmpty())
                list->append(s);
        }
    }
}

QString expandRulePath(const QString& pattern)
{
    // LOCALAPPDATA and APPDATA values get backslashes so that the text reads as Windows form
    // before normalizeFsPath.
    auto native = [](QString s) { return s.replace(QLatin1Char('/'), QLatin1Char('\\')); };
    const QString home = kplat::windowsPath(kplat::homePath());
    QString s = pattern;
    const auto ci = Qt::CaseInsensitive;
    // Each replacement is case-insensitive, so "%localappdata%" works, and no variable name is a
    // substring of another, so the order of the replacements does not matter.
    if (s.contains(QLatin1String("%USERPROFILE%"), ci))
        s.replace(QLatin1String("%USERPROFILE%"), home, ci);
    if (s.contains(QLatin1String("%LOCALAPPDATA%"), ci))
        s.replace(QLatin1String("%LOCALAPPDATA%"), native(kplat::envValue(QStringLiteral("LOCALAPPDATA"))), ci);
    if (s.contains(QLatin1String("%APPDATA%"), ci))
        s.replace(QLatin1String("%APPDATA%"), native(kplat::envValue(QStringLiteral("APPDATA"))), ci);
    if (s.contains(QLatin1String("%TEMP%"), ci))
        s.replace(QLatin1String("%TEMP%"), kplat::windowsPath(kplat::envPath(QStringLiteral("TEMP"))), ci);   // named, never created
    if (s.contains(QLatin1String("%PROGRAMFILES%"), ci))
        s.replace(QLatin1String("%PROGRAMFILES%"), kplat::envValue(QStringLiteral("ProgramFiles")), ci);
    if (s.contains(QLatin1String("%PROGRAMFILES(X86)%"), ci))
        s.replace(QLatin1String("%PROGRAMFILES(X86)%"), kplat::envValue(QStringLiteral("ProgramFiles(x86)")), ci);
    if (s.contains(QLatin1String("{username}"), ci)) {
        // Takes the last segment of the home path, so "C:\Users\tester" gives "tester"; an empty
        // home gives an empty name.
        const QStringList segs = home.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
        s.replace(QLatin1String("{username}"), segs.isEmpty() ? QString() : segs.last(), ci);
    }
    return normalizeFsPath(s);
}

// Expands the variables, then keeps every existing entry that each segment can reach in turn; a
// wildcard segment may branch into several folders.
QStringList expandPathPattern(const QString& pattern)
{
    const QString p = expandRulePath(pattern);
    if (p.isEmpty())
        return {};
    // Empty segments are dropped, so doubled separators add no steps.
    QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};

    // Where the walk starts: the host folder of the drive the text names.
    const auto machine = kplat::Machine::current();
    QString start;
    if (parts.first().contains(QLatin1Char(':'))) {
        const QString d = parts.first();
        // Only a bare drive such as "C:" is accepted as the first segment; "C:foo" or "CC:" yield
        // nothing.
        if (d.size() != 2 || !kplat::hasDriveLetter(d))
            return {};
        const auto drive = machine->drive(d.at(0));
        if (!drive)
            return {};
        start = drive->hostRoot;
        parts.removeFirst();
    } else if (p.startsWith(QLatin1Char('/'))) {
        // A host path, or text rooted on no drive (an unset variable in front).
        const auto drive = machine->driveOf(p);
        if (!drive)
            return {};
        start = drive->hostRoot;
        // The walk starts from the drive's host root, so the segments are split again from the
        // text after that root.
        parts = p.mid(start.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    } else {
        // Relative text has no place on the machine.
        return {};
    }
    // QFileInfo follows links, so the start folder only has to be a directory once resolved.
    if (!QFileInfo(start).isDir())
        return {};

    QStringList candidates{start};
    for (const QString& part : qAsConst(parts)) {
        QStringList next;
        const bool wild = hasWildcard(part);
        for (const QString& c : qAsConst(candidates)) {
            // A candidate that is a file cannot hold further segments and is dropped; start is
            // exempt because it was checked above.
            if (c != start && !kplat::isDirectory(c))
                continue;
            if (wild) {
                next += matchingFolders(c, part);
            } else {
                const QString child = childIgnoringCase(c, part);
                if (!child.isEmpty())
                    next.append(child);
            }
        }
        candidates = next;
        // Once nothing matches, later segments cannot bring anything back.
        if (candidates.isEmpty())
            break;
    }
    QStringList out;
    out.reserve(candidates.size());
    // Host paths of what is on the disk: a backslash in a name found there is
    // part of the name, never a step into another folder.
    for (const QString& c : qAsConst(candidates))
        out.append(QDir::cleanPath(c));
    // Paths that are identical after cleanPath are kept only once.
    out.removeDuplicates();
    return out;
}

QString resolveIconResource(const QString& iconText)
{
    QString t = iconText.trimmed();
    if (t.isEmpty())
        return QString();
    // Catalogue text may use backslashes: "image\\wrcp.png" becomes "image/wrcp.png".
    t.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // A path that is already a resource path is returned as is, without a density variant.
    if (t.startsWith(QLatin1String(":/")))
        return t;
    // Text under "images/" keeps its sub-folders; any other text keeps only its file name under
    // ":/images/".
    if (t.startsWith(QLatin1String("images/"), Qt::CaseInsensitive))
        return QStringLiteral(":/") + t;

    const QString s = QStringLiteral(":/images/") + t.mid(t.lastIndexOf(QLatin1Char('/')) + 1);
    const QFileInfo fi(s);
    const QString suffix = fi.suffix().toLower();
    // Vector images and names without an extension need no density variant.
    if (suffix.isEmpty() || suffix == QLatin1String("svg"))
        return s;

    int dpi = kplat::screenDpi();
    // A zero or negative DPI reading is treated as the 96 DPI baseline.
    if (dpi <= 0)
        dpi = 96;
    const double scale = dpi / 96.0;
    if (scale <= 1.0)
        return s;

    QString base = fi.completeBaseName();
    if (base.endsWith(QLatin1String("@2x"), Qt::CaseInsensitive)
        || base.endsWith(QLatin1String("@3x"), Qt::CaseInsensitive))
        base.chop(3);
    // 144 DPI gives a scale of 1.5 and "@2x"; 288 DPI gives 3.0 and "@3x".
    const QString tag = scale <= 2.0 ? QStringLiteral("@2x") : QStringLiteral("@3x");
    const QString candidate = QStringLiteral("%1/%2%3.%4").arg(fi.path(), base, tag, suffix);
    kestruneInitResources();
    // The variant is used only when it exists among the resources; otherwise the plain image is
    // returned.
    return QFile::exists(candidate) ? candidate : s;
}

QStringList appMatchKeys(const QString& id, const QString& name)
{
    // The id and name keys come first, then alias keys chosen by substrings of the name; empty and
    // repeated keys are skipped, so keys keep the order in which they first appear.
    QStringList keys;
    auto add = [&keys](const QString& text) {
        const QString k = normalizeAppKey(text);
        if (!k.isEmpty() && !keys.contains(k))
            keys.append(k);
    };
    add(id);
    add(name);
    const QString lower = name.toLower();
    // The first three tests use the lower-cased name, while the later Latin tests ("QQ", "WPS",
    // "360", "Office") match only that exact case.
    if (lower.contains(QLatin1String("chrome")))
        add(QStringLiteral("googlechrome"));
    if (lower.contains(QLatin1String("edge")))
        add(QStringLiteral("microsoftedge"));
    if (lower.contains(QLatin1String("wechat")) || name.contains(QStringLiteral("微信")))
        add(QStringLiteral("tencentwechat"));
    if (name.contains(QStringLiteral("企业微信"))) {
        add(QStringLiteral("tencentwecom"));
        add(QStringLiteral("wecom"));
    }
    if (name.contains(QStringLiteral("腾讯视频"))) {
        add(QStringLiteral("tencentvideo"));
        add(QStringLiteral("qqlive"));
    }
    if (name.contains(QLatin1String("QQ"))) {
        add(QStringLiteral("tencentqq"));
        add(QStringLiteral("qq"));
    }
    if (name.contains(QLatin1String("WPS"))) {
        add(QStringLiteral("kingsoftwps"));
        add(QStringLiteral("wpsoffice"));
        add(QStringLiteral("wps"));
    }
    if (name.contains(QLatin1String("360"))) {
        add(QStringLiteral("360security"));
        add(QStringLiteral("qihu360"));
    }
    if (name.contains(QLatin1String("Office"))) {
        add(QStringLiteral("microsoftoffice"));
        add(QStringLiteral("office"));
    }
    return keys;
}

bool isPathUnderAny(const QString& path, const QStringList& roots)
{
    // Both sides are normalised and lower-cased, so "C:\Users\A" lies under "c:/users".
    const QString p = normalizeFsPath(path).toLower();
    if (p.isEmpty())
        return false;
    for (const QString& root : roots) {
        const QString r = normalizeFsPath(root).toLower();
        if (r.isEmpty())
            continue;
        if (p == r)
            return true;
        // A root that ends in a separator ("c:/", "/") is its own prefix.
        const QString prefix = r.endsWith(QLatin1Char('/')) ? r : r + QLatin1Char('/');
        if (p.startsWith(prefix))
            return true;
    }
    return false;
}

bool pathContainsAny(const QString& path, const QStringList& tokens)
{
    // This is a plain substring test: the token "temp" also matches "c:/attempt/x".
    const QString p = path.toLower();
    for (const QString& token : tokens) {
        const QString t = token.trimmed().toLower();
        if (!t.isEmpty() && p.contains(t))
            return true;
    }
    return false;
}
