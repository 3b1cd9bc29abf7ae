/*
 * Plans junk targets from the cleanup rules and the installed programs, then scans them into a
 * CCleanScanResult. Planner turns catalogue items and application rules into folder walks, folder
 * listings and single files, and keeps only roots that RootChecker finds to be plain folders or
 * regular files on the system drive. Scanner runs the targets in plan order inside one parallel
 * walk, so a file taken by an earlier target is skipped by later ones through per-folder claims
 * and the roots of finished plain walks. Files are collected into items, sub-items and child rows,
 * and snapshot turns these into the result, adding the probe items. Progress reports are throttled
 * by a clock that tests can replace.
 */
#include "junkscan.h"

#include "cleanengine.h"
#include "systools/installedapps.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/heapgrowth.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "resources/resources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QVector>

#include <algorithm>
#include <deque>

namespace junkitems {
// Display names of the fixed system items. The clean and JunkPlan::rootsOf compare item names
// against these texts to choose what to do.
const char kThumbnailCache[] = "缩略图缓存";
const char kWindowsUpdate[] = "Windows更新缓存";
const char kRecycleBin[] = "回收站";
const char kVirtualMemory[] = "虚拟内存";
const char kHibernateFile[] = "休眠文件";
const char kMemoryDump[] = "内存转储文件";
// Sources of the probe items. They name no folder: the clean recognises the recycle bin, page file
// and hibernation items by comparing item.source against these.
const char kRecycleBinSource[] = "$Recycle.Bin";
const char kVirtualMemorySource[] = "$VirtualMemory";
const char kHibernateFileSource[] = "$HibernateFile";
} // namespace junkitems

namespace {

const char kDefaultItemIcon[] = ":/images/icon-del.svg";
// maybeReport sends at most one snapshot per this many milliseconds of the scan's clock. report()
// sends one at the end of a pass, whatever the interval.
const qint64 kProgressIntervalMs = 200;
// What a found file's path costs the heap besides its characters: the
// text's header and block, and its places in the item's lists.
const qint64 kPathBytes = 96;
// The same for a listed file: its name's and path's headers and blocks, and
// its entry in the listing (with the listing's growth).
const qint64 kListEntryBytes = 128;

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// ---------------------------------------------------------------- clock

QMutex& clockMutex()
{
    // Guards testClock while setClock replaces it and while a Scanner copies it in its
    // constructor.
    static QMutex m;
    return m;
}

std::function<qint64()>& testClock()
{
    // Empty unless junkscantest::setClock filled it. When set, each Scanner built afterwards uses
    // it instead of its own elapsed timer.
    static std::function<qint64()> c;
    return c;
}

// Used by the planner and the clean-up loops. Scanner instead watches the thread that built it,
// through checkStop.
bool stopRequested()
{
    QThread* t = QThread::currentThread();
    return t && t->isInterruptionRequested();
}

// ---------------------------------------------------------------- path helpers

QString fold(const QString& s)
{
    // Claims, covered roots and listing-cache keys are all compared in this folded form, so two
    // paths that differ only in letter case count as the same file.
    return s.toCaseFolded();
}

QString joinHost(const QString& dir, const QString& name)
{
    // Adds a slash only when dir lacks one. For example, "C:/" with "x" gives "C:/x", and "C:/a"
    // with "x" gives "C:/a/x".
    return dir.endsWith(QLatin1Char('/')) ? dir + name : dir + QLatin1Char('/') + name;
}

// A Windows-form pattern text or host path joined with a relative Windows
// text ("..\\x" included), cleaned, letter case resolved on the disk.
QString joinAndResolve(const QString& hostBase, const QString& relative)
{
    return kplat::resolveCase(kplat::cleanWindowsPath(hostBase + QLatin1Char('/') + relative));
}

QString lastSegment(const QString& p)
{
    // Text after the last slash, or the whole text when there is no slash. For example,
    // "C:/a/b.db" gives "b.db", and a trailing slash gives an empty name.
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? p : p.mid(slash + 1);
}

QString parentOf(const QString& p)
{
    const int slash = p.lastIndexOf(QLatin1Char('/'));
    // A bare name has no parent and yields an empty text.
    if (slash < 0)
        return QString();
    // "/x" gives "/".
    if (slash == 0)
        return QStringLiteral("/");
    // "C:/x" -> "C:/", "C:/" stays.
    if (slash == 2 && p.size() > 1 && p.at(1) == QLatin1Char(':'))
        return p.left(3);
    // For example, "C:/a/b" gives "C:/a".
    return p.left(slash);
}

// Windows name matching: "*" and "?" are the only wildcards and letter case
// is ignored. The pattern is folded once; names are folded as they are read.
class Wildcard {
public:
    explicit Wildcard(const QString& pattern) : m_p(pattern.toCaseFolded()) {}

    // Greedy match with backtracking to the last star. star remembers where the star sits in the
    // pattern, and mark remembers where in the name it began to absorb. On a mismatch, the star
    // takes one more character and matching resumes after it. Trace of "a*c" against "abc": "a"
    // matches, the star is recorded with mark 1, and "c" fails against "b". The star then takes
    // "b" (mark 2), "c" matches "c", and the pattern ends with the name, so it is a match.
    bool matches(const QString& name) const
    {
        const QChar* p = m_p.constData();
        const int pn = m_p.size();
        const QChar* n = name.constData();
        const int nn = name.size();
        int pi = 0;
        int ni = 0;
        int star = -1;
        int mark = 0;
        while (ni < nn) {
            // A star first matches nothing. The position after it is kept so that it can be
            // widened later.
            if (pi < pn && p[pi] == QLatin1Char('*')) {
                star = pi++;
                mark = ni;
            } else if (pi < pn && (p[pi] == QLatin1Char('?') || p[pi] == n[ni].toCaseFolded())) {
                ++pi;
                ++ni;
            } else if (star >= 0) {
                pi = star + 1;
                ni = ++mark;
            } else {
                return false;
            }
        }
        // Trailing stars match the empty rest of the name, so "abc*" matches "abc".
        while (pi < pn && p[pi] == QLatin1Char('*'))
            ++pi;
        return pi == pn;
    }

private:
    QString m_p;
};

// planPattern uses this to decide whether a pattern that found nothing may instead name files
// inside its parent folder.
bool hasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

// Orders names ignoring case and breaks ties case-sensitively, which gives sort a strict order.
// For example, "a" comes before "B", and "B" comes before "b".
bool nameLess(const QString& a, const QString& b)
{
    const int ci = a.compare(b, Qt::CaseInsensitive);
    return ci != 0 ? ci < 0 : a < b;
}

// Exclude texts name parts of paths as the system writes them ("c:/x/logs"),
// so a host path is compared in that form.
bool excludedByTokens(const QString& hostPath, const QStringList& tokens)
{
    // With no tokens the path is never excluded, and it is not converted either.
    return !tokens.isEmpty() && pathContainsAny(kplat::windowsPath(hostPath, true), tokens);
}

// A Windows-form text (or host path) to a host path; empty for text that
// names no place on the machine.
QString toHost(const QString& text)
{
    if (text.isEmpty())
        return QString();
    // Only drive-letter or slash-rooted texts name a place on the machine. A relative text yields
    // an empty result.
    if (kplat::hasDriveLetter(text) || text.startsWith(QLatin1Char('/')))
        return kplat::hostPath(text);
    return QString();
}

// Safety verdicts of roots for one plan (see isSafeJunkRoot). The folders
// from the drive's root down are checked once each, however many roots share
// them.
class RootChecker {
public:
    // The drive root is read once. plainChain stops climbing there.
    RootChecker()
    {
        const auto m = kplat::Machine::current();
        m_driveRoot = m->systemDriveRoot();
    }
    bool folder(const QString& p) { return check(p, true); }
    bool file(const QString& p) { return check(p, false); }

private:
    // Checks in order: on the system drive; every parent folder exists and is no link; the path
    // itself has the wanted kind; and the path lies on the same file system as the drive root. The
    // first failure returns false.
    bool check(const QString& p, bool wantDir)
    {
        if (p.isEmpty() || !kplat::Machine::current()->isOnSystemDrive(p))
            return false;
        // An empty parent, or one outside the drive root, fails in plainChain.
        if (!plainChain(parentOf(p)))
            return false;
        // lstat: a link is neither a folder nor a file here.
        if (wantDir ? !(m_plain.contains(p) || kplat::isDirectory(p)) : !kplat::isRegularFile(p))
            return false;
        // Only folders join m_plain, so roots below this folder need not check it again. Files are
        // never added.
        if (wantDir)
            m_plain.insert(p);
        // The same-file-system answer is cached per path, whether it is true or false.
        auto it = m_sameFs.constFind(p);
        if (it == m_sameFs.constEnd())
            it = m_sameFs.insert(p, kplat::sameFileSystem(m_driveRoot, p));
        return it.value();
    }

    // Every folder from the drive's root down to dir exists and is no link.
    bool plainChain(const QString& dir)
    {
        // The drive root, and any folder already proven plain, end the climb.
        if (dir == m_driveRoot || m_plain.contains(dir))
            return true;
        // A folder that is not below the drive root fails here.
        if (!dir.startsWith(m_driveRoot + QLatin1Char('/')))
            return false;
        // Parents are proven before the folder itself, and each proven folder is cached. Two roots
        // under the same folders therefore check those shared folders only once.
        if (!plainChain(parentOf(dir)) || !kplat::isDirectory(dir))
            return false;
        m_plain.insert(dir);
        return true;
    }

    QString m_driveRoot;
    // Folders known to exist, not to be links, and to have a plain chain up to the drive root.
    QSet<QString> m_plain;
    // Result of sameFileSystem for each checked path, folders and files alike.
    QHash<QString, bool> m_sameFs;
};

// ---------------------------------------------------------------- installed index

struct InstalledIndex {
    // Normalized keys that an installed program answers to: its name, and the name of its install
    // folder.
    QSet<QString> keys;
    // Display name of the first program added under each key.
    QHash<QString, QString> names;
    QHash<QString, QString> locations;   // host path of the program's icon file or folder

    // The first program added under a key keeps the name and location for that key. Later programs
    // with the same key change nothing.
    void add(const QString& key, const QString& name, const QString& location)
    {
        // Empty keys are never indexed.
        if (key.isEmpty())
            return;
        keys.insert(key);
        if (!names.contains(key)) {
            names.insert(key, name);
            locations.insert(key, location);
        }
    }
};

// Each program with a name and a location is indexed under its normalized name. When it has a
// path, it is also indexed under the normalized name of its folder.
InstalledIndex buildInstalledIndex(const QList<InstalledApp>& apps)
{
    InstalledIndex idx;
    for (const InstalledApp& app : apps) {
        const QString name = app.name.trimmed();
        // Programs with a blank name are skipped entirely.
        if (name.isEmpty())
            continue;
        QString location = iconLocationPath(app.icon);
        if (location.isEmpty())
            location = resolveInstallDir(app.path, app.icon, app.uninstallString);
        // A program with neither an icon location nor an install folder adds no key at all.
        if (location.isEmpty())
            continue;
        const QString hostLocation = toHost(location);
        // The location is stored as a host path when toHost can convert it, and as the original
        // text otherwise.
        idx.add(normalizeAppKey(name), name, hostLocation.isEmpty() ? location : hostLocation);

        const QString p = normalizeFsPath(app.path);
        if (!p.isEmpty()) {
            const QString host = toHost(p);
            // Only a path that exists as a folder is taken as the install folder. Otherwise the
            // path is treated as a file, and the folder holding it gives the key.
            const bool isDir = !host.isEmpty() && kplat::isDirectory(kplat::resolveCase(host));
            const QString folderName = (isDir ? lastSegment(p) : lastSegment(parentOf(p))).trimmed();
            idx.add(normalizeAppKey(folderName), name, hostLocation.isEmpty() ? location : hostLocation);
        }
    }
    return idx;
}

// ---------------------------------------------------------------- planner

class Planner {
public:
    // The installed index is built once per plan. m_rules is held by reference, so the rules must
    // outlive the planner, which they do inside planJunkTargets.
    Planner(const QList<InstalledApp>& installed, const JunkRules& rules)
        : m_index(buildInstalledIndex(installed)), m_rules(rules)
    {
    }

    // Order matters to the scan, because a file goes to the first target that finds it. The system
    // folders are checked first, then come the catalogue's targets, then the application rules'
    // targets.
    JunkPlan run()
    {
        m_plan.localAppData = kplat::envPath(QStringLiteral("LOCALAPPDATA"));
        const QString windows = kplat::envPath(QStringLiteral("WINDIR"));
        const auto machine = kplat::Machine::current();
        // The thumbnail folder is kept only if it is a plain folder on the system drive. Otherwise
        // the scan has no thumbnail item.
        if (!m_plan.localAppData.isEmpty()) {
            const QString explorer = kplat::resolveCase(m_plan.localAppData + QStringLiteral("/Microsoft/Windows/Explorer"));
            if (m_roots.folder(explorer))
                m_plan.explorerDir = explorer;
        }
        if (!windows.isEmpty() && machine->isOnSystemDrive(windows)) {
            const QString download = kplat::resolveCase(windows + QStringLiteral("/SoftwareDistribution/Download"));
            if (m_roots.folder(download))
                m_plan.updateDir = download;
        }
        for (const CleanupCatalogItem& item : m_rules.catalog) {
            if (stopRequested()) {
                // A stopped plan is returned partial with interrupted set. Scanner::run then runs
                // none of its targets.
                m_plan.interrupted = true;
                return m_plan;
            }
            planCatalogItem(item);
        }
        // Marks where the catalogue's targets end in the list. The scanner sends a "catalogue
        // done" report when it reaches this index.
        m_plan.catalogTargets = m_plan.targets.size();
        for (const AppCleanupRule& app : m_rules.apps) {
            if (stopRequested()) {
                m_plan.interrupted = true;
                return m_plan;
            }
            planApp(app);
        }
        return m_plan;
    }

private:
    // Finds the item by name or appends a new one. created tells the caller whether the item is
    // new, which decides whether its flags are set or combined. The returned reference points into
    // m_plan.items.
    JunkItemPlan& itemFor(const QString& name, bool* created = nullptr)
    {
        int i = m_plan.itemIndex(name);
        if (created)
            *created = i < 0;
        if (i < 0) {
            JunkItemPlan p;
            p.name = name;
            m_plan.items.append(p);
            i = m_plan.items.size() - 1;
        }
        return m_plan.items[i];
    }

    // (display name, icon) of the first candidate key that an installed
    // program answers to; the defaults otherwise.
    QPair<QString, QString> matchInstalled(const QString& defName, const QStringList& keys,
                                           const QString& defIcon) const
    {
        // Keys are tried in order, and the first one found in the index wins. A blank name or
        // location in the index falls back to the default.
        for (const QString& k : keys) {
            const QString key = normalizeAppKey(k);
            if (key.isEmpty() || !m_index.keys.contains(key))
                continue;
            QString name = m_index.names.value(key).trimmed();
            QString icon = m_index.locations.value(key).trimmed();
            return {name.isEmpty() ? defName : name, icon.isEmpty() ? defIcon : icon};
        }
        return {defName, defIcon};
    }

    // The item is named after the matched program's display name. Two catalogue entries, or a
    // catalogue entry and an application rule, that map to the same name therefore merge into one
    // item. When they merge, checked and safe stay true only if every entry has them. For example,
    // a first entry checked by default and a second one unchecked leave the item unchecked.
    void planCatalogItem(const CleanupCatalogItem& item)
    {
        const QString defIcon = item.icon.isEmpty() ? u8(kDefaultItemIcon) : item.icon;
        const auto match = matchInstalled(item.name, appMatchKeys(item.id, item.name), defIcon);
        const QString o = match.first;
        const QString t = match.second;

        bool created = false;
        JunkItemPlan& p = itemFor(o, &created);
        p.present = true;
        p.checked = created ? item.defaultChecked : (p.checked && item.defaultChecked);
        // The first entry that set the source keeps it.
        if (p.source.isEmpty())
            p.source = QStringLiteral("cleanup_catalog/%1/%2").arg(item.groupId, item.id);
        if (item.expandable)
            p.expandable = true;
        p.safe = created ? item.lowRisk : (p.safe && item.lowRisk);
        // A program's location replaces only an empty icon or a built-in one, so the icon set by
        // an earlier entry wins over defaults.
        if (p.icon.isEmpty() || p.icon.startsWith(QLatin1String(":/images/")))
            p.icon = t;

        QList<CleanupSubRule> subRules = item.subRules;
        // An item without sub-rules becomes a single sub-item, named after the item and holding
        // the item's own directories.
        if (subRules.isEmpty()) {
            CleanupSubRule only;
            only.name = item.name;
            only.directories = item.directories;
            only.defaultChecked = item.defaultChecked;
            subRules.append(only);
        }
        for (const CleanupSubRule& rule : qAsConst(subRules)) {
            const QString g = rule.name.trimmed();
            // The item is looked up by index again, and its sub-row checked flag is combined in
            // the same way as the item's flag.
            JunkItemPlan& ip = m_plan.items[m_plan.itemIndex(o)];
            if (!ip.subItems.contains(g))
                ip.subItems.append(g);
            const auto sc = ip.subChecked.constFind(g);
            ip.subChecked.insert(g, sc == ip.subChecked.constEnd() ? rule.defaultChecked
                                                                  : (sc.value() && rule.defaultChecked));
            for (const QString& w : rule.directories)
                planPattern(o, g, w, rule.defaultChecked, t);
        }
    }

    void planPattern(const QString& item, const QString& sub, const QString& pattern, bool checked,
                     const QString& icon)
    {
        // Each match on the disk becomes its own target. A pattern that finds nothing and has no
        // wildcard plans nothing.
        const QStringList matches = expandPathPattern(pattern);
        if (matches.isEmpty() && hasWildcard(pattern)) {
            // A pattern whose last segment names files: list the folder.
            const QString full = normalizeFsPath(expandRulePath(pattern));
            const QString parent = normalizeFsPath(parentOf(full));
            const QString namePattern = lastSegment(full);
            // Only a literal parent can be listed. A parent with wildcards, or an empty name part,
            // gives up.
            if (parent.isEmpty() || namePattern.isEmpty() || hasWildcard(parent))
                return;
            const QStringList folders = expandPathPattern(parent);
            if (folders.isEmpty())
                return;
            // Only the first folder that the parent text resolves to is listed.
            addListing(item, sub, folders.first(), {namePattern}, {}, {}, checked, icon);
            return;
        }
        for (const QString& m : matches) {
            // A match is a host path read from the disk: a backslash in it is
            // part of a name, never a step into another folder.
            const QString q = QDir::cleanPath(m);
            if (q.isEmpty())
                continue;
            JunkTarget tg;
            tg.item = item;
            tg.subItem = sub;
            // Each match becomes its own child row under the sub-item.
            tg.child = q;
            tg.root = q;
            tg.checked = checked;
            tg.icon = icon;
            // A plain folder becomes a walk and a regular file becomes a single-file target. A
            // link, a missing path or a path on another drive is dropped.
            if (m_roots.folder(q)) {
                tg.kind = JunkTarget::Walk;
                m_plan.targets.append(tg);
            } else if (m_roots.file(q)) {
                tg.kind = JunkTarget::File;
                m_plan.targets.append(tg);
            }
        }
    }

    void addListing(const QString& item, const QString& sub, const QString& folder, const QStringList& filters,
                    const QStringList& excluded, const QStringList& tokens, bool checked, const QString& icon)
    {
        // The folder must pass the root check and lie outside every excluded path. Otherwise no
        // listing is planned.
        if (!m_roots.folder(folder) || isPathUnderAny(folder, excluded))
            return;
        JunkTarget tg;
        tg.kind = JunkTarget::Listing;
        tg.item = item;
        tg.subItem = sub;
        // A child row is named after the folder only when the target has a sub-item row to hang it
        // on.
        tg.child = sub.isEmpty() ? QString() : folder;
        tg.root = folder;
        tg.nameFilters = filters;
        tg.includeHidden = true;
        tg.excludedFolders = excluded;
        tg.excludeTokens = tokens;
        tg.checked = checked;
        tg.icon = icon;
        m_plan.targets.append(tg);
    }

    void addAppFolder(const QString& item, const QString& sub, const QString& folder, const QStringList& excluded,
                      const QStringList& tokens, bool checked, const QString& icon)
    {
        // Host text (a match on the disk, or a rule's text already cleaned).
        const QString c = QDir::cleanPath(folder);
        // An empty path, an excluded path, or a folder that fails the root check adds no target.
        if (c.isEmpty() || isPathUnderAny(c, excluded) || !m_roots.folder(c))
            return;
        JunkTarget tg;
        tg.kind = JunkTarget::Walk;
        tg.item = item;
        tg.subItem = sub;
        tg.root = c;
        tg.excludedFolders = excluded;
        tg.excludeTokens = tokens;
        tg.checked = checked;
        tg.icon = icon;
        m_plan.targets.append(tg);
    }

    // Every folder below base whose name matches the filter, in walk order.
    QStringList findFolders(const QString& base, const QString& filter)
    {
        QStringList out;
        // A base that is not a plain folder yields nothing.
        if (!m_roots.folder(base))
            return out;
        const Wildcard re(filter);
        kplat::WalkOptions o;
        o.includeDirs = true;
        o.includeHidden = true;
        o.skipUnspellable = true;
        kplat::walkFiles(base, [&](const kplat::FileEntry& e) {
            // A stop ends the search and returns the folders found so far.
            if (stopRequested())
                return false;
            if (e.isDir && re.matches(lastSegment(e.path)))
                out.append(e.path);
            return true;
        }, o);
        return out;
    }

    // Plans an application's targets only when one of its match keys is indexed. Keys are looked
    // up as they stand, without normalizeAppKey. The display name comes from the first matching
    // key with a non-blank name, and the icon from the first one with a location.
    void planApp(const AppCleanupRule& app)
    {
        QString display = app.name;
        QString icon;
        bool matched = false;
        for (const QString& key : app.matchKeys) {
            if (!m_index.keys.contains(key))
                continue;
            matched = true;
            if (display == app.name) {
                const QString n = m_index.names.value(key).trimmed();
                if (!n.isEmpty())
                    display = n;
            }
            if (icon.isEmpty())
                icon = m_index.locations.value(key);
        }
        // No installed program answers, so the rule creates no item and no targets.
        if (!matched)
            return;

        bool created = false;
        // The returned reference into m_plan.items is held as a pointer.
        JunkItemPlan* p = &itemFor(display, &created);
        p->checked = created ? app.defaultChecked : (p->checked && app.defaultChecked);
        p->safe = created ? app.safe : (p->safe && app.safe);
        if (p->source.isEmpty())
            p->source = QStringLiteral("apps/%1").arg(app.id);
        // The installed program's icon file or folder from the start, so the
        // item's card shows the program's icon also when nothing is found
        // to clean (its files would each set the same).
        if (p->icon.isEmpty())
            p->icon = icon;
        // Files of an application that shares its name with a catalogue item
        // get a row of their own in that item, so that they can be seen and
        // chosen like the item's other files.
        const QString sub = p->subItems.isEmpty() ? QString() : app.name;
        // The flag comes from the item after merging, so an earlier unchecked entry also unchecks
        // these targets.
        const bool checked = p->checked;

        QStringList bases;
        for (const QString& path : app.paths)
            bases += expandPathPattern(path);
        bases.removeDuplicates();
        // Returning here leaves present unset on the item. If a catalogue entry has not set it,
        // snapshot hides the item while it has no paths.
        if (bases.isEmpty())
            return;
        QStringList excluded;
        for (const QString& x : app.excludePaths) {
            excluded += expandPathPattern(x);
            // The rule's own text is excluded as a host path as well, even where the pattern
            // matches nothing on the disk.
            const QString host = toHost(expandRulePath(x));
            if (!host.isEmpty())
                excluded.append(host);
        }
        excluded.removeDuplicates();

        const int before = m_plan.targets.size();
        for (const QString& base : qAsConst(bases)) {
            if (isPathUnderAny(base, excluded))
                continue;
            for (const AppRuleEntry& rule : app.rules) {
                // Rule types are compared without regard to case. An unknown type plans nothing.
                const QString type = rule.type.toLower();
                if (type == QLatin1String("relative_dir")) {
                    for (const QString& inc : rule.include)
                        addAppFolder(display, sub, joinAndResolve(base, inc), excluded, rule.exclude, checked, icon);
                } else if (type == QLatin1String("dir_name")) {
                    for (const QString& inc : rule.include) {
                        // A name is tried directly below the base, and also as the name of any
                        // folder found further down in the base.
                        for (const QString& m : expandPathPattern(joinHost(base, inc)))
                            addAppFolder(display, sub, m, excluded, rule.exclude, checked, icon);
                        for (const QString& f : findFolders(base, inc))
                            addAppFolder(display, sub, f, excluded, rule.exclude, checked, icon);
                    }
                } else if (type == QLatin1String("file_pattern")) {
                    // Lists only the files directly in the base that match the include filters.
                    // The rule's exclude texts act as path tokens.
                    addListing(display, sub, base, rule.include, excluded, rule.exclude, checked, icon);
                }
            }
        }
        // Targets from application rules never make child rows, including listings that addListing
        // gave a child name.
        for (int i = before; i < m_plan.targets.size(); ++i)
            m_plan.targets[i].child.clear();
        // The item shows even when no target was planned, as long as the program is installed.
        m_plan.items[m_plan.itemIndex(display)].present = true;
    }

    InstalledIndex m_index;
    const JunkRules& m_rules;
    // One checker serves the whole plan, so folder checks are shared across all items.
    RootChecker m_roots;
    JunkPlan m_plan;
};

// ---------------------------------------------------------------- accumulation

struct ChildAcc {
    // One child row of a sub-item, usually one planned match: its files, their total bytes, and
    // whether it starts checked.
    QString name;
    QStringList paths;
    qint64 size = 0;
    bool checked = true;
};

// One sub-item row of an item, with its files and its child rows.
struct SubAcc {
    QString name;
    QStringList paths;
    qint64 size = 0;
    bool checked = true;
    // A deque keeps earlier elements in place when rows are appended, so Sink can keep pointers to
    // them across calls.
    std::deque<ChildAcc> children;
    // Row name to position in children.
    QHash<QString, int> childIndex;
};

// Collects one result item: its files, size, flags and sub-rows.
struct ItemAcc {
    QString name;
    QString icon;
    QString source;
    bool checked = true;
    bool safe = false;
    bool expandable = false;
    // Set for planned items and the fixed system items. An item that is neither present nor
    // holding any files is left out of the result.
    bool present = false;
    QStringList paths;
    qint64 size = 0;
    // A deque, for the same reason as children: Sink keeps SubAcc pointers.
    std::deque<SubAcc> subs;
    QHash<QString, int> subIndex;

    // Returns the existing row for a name, or appends a new one. checkedIfNew only applies to a
    // row made here, so an existing row keeps its flag.
    SubAcc* sub(const QString& n, bool checkedIfNew)
    {
        const auto it = subIndex.constFind(n);
        if (it != subIndex.constEnd())
            return &subs[size_t(it.value())];
        SubAcc s;
        s.name = n;
        s.checked = checkedIfNew;
        subs.push_back(s);
        subIndex.insert(n, int(subs.size()) - 1);
        return &subs.back();
    }
};

// Where the files of one target go.
struct Sink {
    ItemAcc* item = nullptr;
    SubAcc* sub = nullptr;     // made on the first file, so empty rows appear only where planned
    QString subName;
    bool subChecked = true;
    ChildAcc* child = nullptr;
    QString childName;
    bool childChecked = true;
    QString icon;
    // Set on the first file, which is when the target's icon is applied to the item.
    bool any = false;
};

// Runs one plan on the thread that built it and collects the items of the result. Progress
// snapshots go to the callback during the scan.
class Scanner {
public:
    Scanner(const JunkScanProgress& progress, const JunkProbes& probes)
        : m_progress(progress), m_probes(probes)
    {
        // The test clock is copied under the lock, so a setClock made later does not affect this
        // scanner.
        QMutexLocker l(&clockMutex());
        m_clock = testClock();
        if (!m_clock) {
            m_timer.start();
            const QElapsedTimer* timer = &m_timer;
            // The default clock reads this scanner's own timer through a pointer to the member.
            m_clock = [timer] { return timer->elapsed(); };
        }
        // The first throttled report comes one interval after construction.
        m_lastReport = m_clock();
        // Interruption of this thread, the one that built the scanner, is what stops the scan.
        m_thread = QThread::currentThread();
    }

    CCleanScanResult run(const JunkPlan& plan)
    {
        m_plan = &plan;
        // Every planned item gets its accumulator in plan order before any file is read. Planned
        // sub-rows are made here as well, so they show even when empty.
        for (const JunkItemPlan& p : plan.items) {
            ItemAcc& a = software(p.name);
            a.icon = p.icon;
            a.source = p.source;
            a.checked = p.checked;
            a.safe = p.safe;
            a.expandable = p.expandable;
            a.present = p.present;
            for (const QString& s : p.subItems)
                a.sub(s, p.subChecked.value(s, true));
        }
        const QString current = plan.localAppData;

        // The thumbnail and icon caches belong to their own system item; the
        // catalogue's broader "Explorer\*.db" pattern comes after it.
        if (!m_stopped && !plan.explorerDir.isEmpty()) {
            JunkTarget t;
            t.kind = JunkTarget::Listing;
            t.root = plan.explorerDir;
            t.nameFilters = QStringList{QStringLiteral("thumbcache_*.db"), QStringLiteral("iconcache_*.db")};
            measureSystemItem(u8(junkitems::kThumbnailCache), QStringLiteral("image\\slthc.png"), true, t);
        }

        if (!plan.interrupted) {
            runTargets(plan, current);
            if (!m_stopped) {
                // When the plan has no application targets, no target index reaches
                // catalogTargets, so this report stands for the catalogue. Each pass therefore
                // gets one report.
                if (plan.catalogTargets >= plan.targets.size())
                    report(current);   // the catalogue is done
                report(current);       // the application rules are done
            }
        } else {
            // An interrupted plan runs no targets, and the later system item is skipped too.
            m_stopped = true;
        }

        // The update folder is walked last. beginWalk passes over it when an earlier plain walk
        // already covered it.
        if (!m_stopped && !plan.updateDir.isEmpty()) {
            JunkTarget t;
            t.kind = JunkTarget::Walk;
            t.root = plan.updateDir;
            measureSystemItem(u8(junkitems::kWindowsUpdate), QStringLiteral("image\\wupdate.png"), false, t);
        }
        return snapshot(current);
    }

private:
    // Finds the item by name, or appends one for a target whose item was not planned.
    ItemAcc& software(const QString& name)
    {
        const auto it = m_softIndex.constFind(name);
        if (it != m_softIndex.constEnd())
            return m_soft[size_t(it.value())];
        ItemAcc a;
        a.name = name;
        // An unplanned item takes the local application data folder as its source.
        a.source = m_plan ? m_plan->localAppData : QString();
        m_soft.push_back(a);
        m_softIndex.insert(name, int(m_soft.size()) - 1);
        return m_soft.back();
    }

    // A fixed system item measured in one folder: present even when empty.
    void measureSystemItem(const QString& name, const QString& iconText, bool safe, const JunkTarget& t)
    {
        // A sink with no sub-item name sends every file straight to the item.
        ItemAcc& a = system(name);
        a.icon = resolveIconResource(iconText);
        a.source = t.root;
        a.safe = safe;
        a.present = true;
        Sink s;
        s.item = &a;
        runTarget(t, s);
    }

    // Linear search, because there are only a few fixed system items.
    ItemAcc& system(const QString& name)
    {
        for (ItemAcc& a : m_sys)
            if (a.name == name)
                return a;
        ItemAcc a;
        a.name = name;
        m_sys.push_back(a);
        return m_sys.back();
    }

    // ---- claims: every file goes to the first target that finds it

    // True when a folder walk that is already done took every file the path
    // can hold (it was below that walk's root, outside hidden folders).
    bool coveredByFullWalk(const QString& key) const { return coveredBy(m_fullRoots, key); }

    // True when a walk of one of roots (folded) takes every file that the
    // folded path can hold.
    static bool coveredBy(const QSet<QString>& roots, const QString& key)
    {
        // Climbs from the path to each ancestor until one is a root. After passing a hidden name
        // (one starting with "."), no ancestor counts any more, because plain walks skip hidden
        // entries. For example, with the root "c:/a", "c:/a/b/x" is covered. "c:/a/.git/x" is not,
        // because the climb passes ".git" before it reaches "c:/a".
        if (roots.isEmpty())
            return false;
        QString cur = key;
        bool hidden = false;
        for (;;) {
            if (!hidden && roots.contains(cur))
                return true;
            const int slash = cur.lastIndexOf(QLatin1Char('/'));
            // The climb stops at the top of the path, where no slash is left to step up through.
            if (slash <= 0)
                return false;
            if (slash + 1 < cur.size() && cur.at(slash + 1) == QLatin1Char('.'))
                hidden = true;
            cur.truncate(slash);
        }
    }

    bool claimedDirBelow(const QString& rootKey) const
    {
        // The trailing slash keeps "c:/ab" from counting as below "c:/a".
        const QString prefix = rootKey.endsWith(QLatin1Char('/')) ? rootKey : rootKey + QLatin1Char('/');
        for (const QString& d : m_claimedDirs)
            if (d == rootKey || d.startsWith(prefix))
                return true;
        return false;
    }

    // Claims are kept per folder (folded path) as folded names, so a claimed
    // file costs its name, not a second copy of its whole path.
    bool claimed(const QString& dirKey, const QString& nameKey) const
    {
        const auto it = m_claims.constFind(dirKey);
        return it != m_claims.constEnd() && it->contains(nameKey);
    }

    // False when the file was claimed already.
    bool claim(const QString& dirKey, const QString& nameKey)
    {
        // Looking up the folder creates its name set if it has none.
        QSet<QString>& names = m_claims[dirKey];
        if (names.contains(nameKey))
            return false;
        names.insert(nameKey);
        // Recording the folder lets walks skip per-file claim lookups in folders that hold no
        // claims.
        m_claimedDirs.insert(dirKey);
        return true;
    }

    // Claims one path by its folded folder and folded name.
    void claimSingle(const QString& path)
    {
        claim(fold(parentOf(path)), fold(lastSegment(path)));
    }

    // ---- adding files

    void add(Sink& s, const QString& path, qint64 size)
    {
        // Reports the estimated heap cost of the kept path: the fixed overhead plus two bytes per
        // character. For example, a 40-character path counts 96 + 80 = 176 bytes.
        m_growth.made(kPathBytes + 2 * qint64(path.size()));
        ItemAcc& a = *s.item;
        a.paths.append(path);
        a.size += size;
        if (!s.any) {
            s.any = true;
            if (!s.icon.isEmpty())
                a.icon = s.icon;
        }
        // The sub-row is made on the first file, or fetched if planning already made it.
        if (!s.sub && !s.subName.isEmpty())
            s.sub = a.sub(s.subName, s.subChecked);
        if (s.sub) {
            s.sub->paths.append(path);
            s.sub->size += size;
            if (!s.childName.isEmpty()) {
                // The child row is looked up by name, so targets that share a child name fill the
                // same row.
                if (!s.child) {
                    const auto it = s.sub->childIndex.constFind(s.childName);
                    if (it != s.sub->childIndex.constEnd()) {
                        s.child = &s.sub->children[size_t(it.value())];
                    } else {
                        ChildAcc c;
                        c.name = s.childName;
                        c.checked = s.childChecked;
                        s.sub->children.push_back(c);
                        s.sub->childIndex.insert(s.childName, int(s.sub->children.size()) - 1);
                        s.child = &s.sub->children.back();
                    }
                }
                s.child->paths.append(path);
                s.child->size += size;
                // The row's flag follows the target that added the latest file.
                s.child->checked = s.childChecked;
            }
        }
        // The file's path serves as the current path of a throttled report.
        maybeReport(path);
    }

    // Sticky: once the interruption is seen, every later call returns true.
    bool checkStop()
    {
        if (!m_stopped && m_thread && m_thread->isInterruptionRequested())
            m_stopped = true;
        return m_stopped;
    }

    void runTarget(const JunkTarget& t, Sink& s)
    {
        switch (t.kind) {
        case JunkTarget::Walk:
            walk(t, s);
            break;
        case JunkTarget::Listing:
            list(t, s);
            break;
        case JunkTarget::File:
            single(t, s);
            break;
        }
    }

    // A folder walk in progress: the target, where its files go, and what
    // is known of earlier claims below its root.
    struct WalkState {
        const JunkTarget* t = nullptr;
        Sink sink;
        QString rootKey;
        // True when the target has excluded folders or tokens. Such a walk claims each file it
        // takes and is never recorded as a full root.
        bool filtered = false;
        // Set only when some claimed folder lies at or below the root. Otherwise files are not
        // checked against claims at all.
        bool checkFiles = false;
        // Files come folder by folder, so the claim lookup for the current folder is cached until
        // the folder changes.
        QString lastDir;
        QString lastDirKey;
        bool lastDirClaimed = false;
        // True between beginWalk and endWalk. It keeps endWalk from recording a root twice.
        bool active = false;
    };

    static kplat::WalkOptions walkOptions()
    {
        kplat::WalkOptions o;
        // Hidden entries are skipped. This is why coveredBy stops counting roots above a hidden
        // name.
        o.includeHidden = false;
        o.skipUnspellable = true;   // nothing could delete them by this path
        // The paths are made here, on the visiting thread, not by the pool:
        // every path is kept in the result, and memory that the pool's
        // threads take for good grows their own heaps a page at a time, which
        // cost the scan more CPU time than making the paths one after another.
        o.makePaths = false;
        return o;
    }

    // Starts the walk of t; false when an earlier plain walk took its files.
    bool beginWalk(const JunkTarget& t, const Sink& s)
    {
        // The state of the previous walk is discarded.
        m_walk = WalkState();
        m_walk.t = &t;
        m_walk.sink = s;
        m_walk.rootKey = fold(t.root);
        // An earlier plain walk already took every file this walk could find.
        if (coveredByFullWalk(m_walk.rootKey))
            return false;
        m_walk.filtered = !t.excludedFolders.isEmpty() || !t.excludeTokens.isEmpty();
        m_walk.checkFiles = !m_claims.isEmpty() && claimedDirBelow(m_walk.rootKey);
        m_walk.active = true;
        return true;
    }

    // Prunes the walk. A folder that is the root of a finished plain walk is skipped, as is any
    // folder under an excluded path.
    bool enterWalkedDir(const QString& dir) const
    {
        if (!m_fullRoots.isEmpty() && m_fullRoots.contains(fold(dir)))
            return false;   // its files are taken already
        const JunkTarget& t = *m_walk.t;
        if (!t.excludedFolders.isEmpty() && isPathUnderAny(dir, t.excludedFolders))
            return false;
        return true;
    }

    bool visitWalked(const kplat::WalkItem& it)
    {
        if (checkStop())
            return false;
        WalkState& w = m_walk;
        const QString path = it.path();
        // The suite's own lock files are never collected.
        if (isOwnLockFile(path))
            return true;
        if (w.filtered && excludedByTokens(path, w.t->excludeTokens))
            return true;
        if (w.checkFiles) {
            const QString& dir = it.folder->path;
            if (w.lastDir != dir) {
                w.lastDir = dir;
                w.lastDirKey = fold(dir);
                w.lastDirClaimed = m_claimedDirs.contains(w.lastDirKey);
            }
            // The file already belongs to an earlier listing, single file or filtered walk.
            if (w.lastDirClaimed && claimed(w.lastDirKey, fold(it.fileName())))
                return true;
        }
        // Filtered walks claim file by file, since they do not take whole folders. Plain walks are
        // recorded once as a full root in endWalk.
        if (w.filtered)
            claimSingle(path);
        add(w.sink, path, it.size);
        return true;
    }

    void endWalk()
    {
        if (!m_walk.active)
            return;
        m_walk.active = false;
        // Only a plain walk that was not stopped is known to have taken every file below its root,
        // hidden entries aside.
        if (!m_walk.filtered && !m_stopped)
            m_fullRoots.insert(m_walk.rootKey);
    }

    // Walks one target on its own. This is used for the fixed system items.
    void walk(const JunkTarget& t, Sink& s)
    {
        if (!beginWalk(t, s))
            return;
        m_walker.walk(QStringList{t.root}, [this](const kplat::WalkItem& it) { return visitWalked(it); },
                      walkOptions(), std::function<bool(int)>(),
                      [this](int, const QString& dir) { return enterWalkedDir(dir); });
        endWalk();
    }

    // Both the sub-row and the child row take the target's checked flag.
    static Sink sinkFor(const JunkTarget& t, ItemAcc& a)
    {
        Sink s;
        s.item = &a;
        s.subName = t.subItem;
        s.subChecked = t.checked;
        s.childName = t.child;
        s.childChecked = t.checked;
        s.icon = t.icon;
        return s;
    }

    // The plan's targets in order. The folder walks among them are one
    // parallel walk over their roots, so the pool reads the next folders
    // ahead while this thread takes the files of the current one; the
    // listings and single files between two walks run when the walk reaches
    // the second one, so every target still sees the claims of those before it.
    void runTargets(const JunkPlan& plan, const QString& current)
    {
        const QList<JunkTarget>& targets = plan.targets;
        QList<int> walks;
        QStringList roots;
        // A walk whose root an earlier plain walk takes whole finds nothing
        // of its own (beginWalk passes it over): it is given no root to read,
        // so that the pool does not read that part of the tree ahead again.
        QSet<QString> plainRoots;
        // walks and roots line up: the walker's root index k names target walks[k].
        for (int i = 0; i < targets.size(); ++i) {
            const JunkTarget& t = targets.at(i);
            if (t.kind != JunkTarget::Walk)
                continue;
            walks << i;
            const QString key = fold(t.root);
            // Example: with "C:/a" walked plainly earlier, "C:/a/b" gets an empty root.
            if (coveredBy(plainRoots, key)) {
                roots << QString();
                continue;
            }
            roots << t.root;
            // Only walks without exclusions can cover later roots.
            if (t.excludedFolders.isEmpty() && t.excludeTokens.isEmpty())
                plainRoots.insert(key);
        }
        prefetchListings(targets);
        int next = 0;
        bool halted = false;
        // Stops at the first stop request, sticky through m_stopped. When the index reaches the
        // end of the catalogue's targets, it sends the catalogue report.
        auto start = [&](int i) {
            if (m_stopped || (m_stopped = stopRequested())) {
                halted = true;
                return false;
            }
            if (i == plan.catalogTargets)
                report(current);   // the catalogue is done
            return true;
        };
        // Runs the targets before end (none of them a walk).
        auto runUpTo = [&](int end) {
            // Runs the listings and single files from next up to end, reporting progress after
            // each one.
            for (; next < end && !halted; ++next) {
                if (!start(next))
                    break;
                const JunkTarget& t = targets.at(next);
                Sink s = sinkFor(t, software(t.item));
                runTarget(t, s);
                maybeReport(current);
            }
            return !halted;
        };
        auto finishWalk = [&] {
            if (!m_walk.t)
                return;
            endWalk();
            m_walk.t = nullptr;
            maybeReport(current);
        };
        // Before each walk root, the callback ends the previous walk and runs the non-walk targets
        // planned before this one. It then begins this walk. It returns false when the scan
        // stopped or when beginWalk passed the target over.
        m_walker.walk(roots, [this](const kplat::WalkItem& it) { return visitWalked(it); }, walkOptions(),
                      [&](int k) {
                          finishWalk();
                          const int i = walks.at(k);
                          if (!runUpTo(i) || !start(i))
                              return false;
                          // next moves past the walk itself, so runUpTo never runs a walk target.
                          next = i + 1;
                          const JunkTarget& t = targets.at(i);
                          if (beginWalk(t, sinkFor(t, software(t.item))))
                              return true;
                          m_walk.t = nullptr;
                          maybeReport(current);
                          return false;
                      },
                      [this](int, const QString& dir) { return enterWalkedDir(dir); });
        // Once the walker returns, the last walk is ended and the targets after it run.
        finishWalk();
        runUpTo(int(targets.size()));
    }

    struct ListEntry {
        QString name;
        QString path;
        qint64 size;
        bool hidden;
    };
    using Listing = QVector<ListEntry>;   // entries in place, not one allocation each

    // The folders the plan lists, read side by side by the walker's pool
    // before the targets run (each is read once per scan in any case).
    void prefetchListings(const QList<JunkTarget>& targets)
    {
        QStringList folders;
        QSet<QString> keys;
        for (const JunkTarget& t : targets) {
            if (t.kind != JunkTarget::Listing)
                continue;
            const QString key = fold(t.root);
            // Each folder is read once, however many targets list it or differ only in case.
            if (m_listings.contains(key) || keys.contains(key))
                continue;
            keys.insert(key);
            folders << t.root;
        }
        // One folder gains nothing from a parallel read, so listing() reads it when needed.
        if (folders.size() < 2)
            return;
        std::vector<Listing> read(size_t(folders.size()));
        kplat::WalkOptions o;
        o.includeHidden = true;
        o.skipUnspellable = true;
        // The texts are made here, as the walks' paths are (walkOptions):
        // they are kept, and the pool's threads would take that memory for
        // good from their own heaps a page at a time.
        o.makePaths = false;
        const bool whole = m_walker.walk(folders, [&](const kplat::WalkItem& it) {
            if (checkStop())
                return false;
            ListEntry e{it.fileName(), it.path(), it.size, it.hidden};
            m_growth.made(kListEntryBytes + 2 * qint64(e.name.size() + e.path.size()));
            // it.root is the index of the folder in folders, so each entry lands in its own
            // listing.
            read[size_t(it.root)].append(std::move(e));
            return true;
        }, o, std::function<bool(int)>(), [](int, const QString&) { return false; });
        if (!whole)
            return;   // stopped: nothing half read is kept
        for (int i = 0; i < folders.size(); ++i) {
            Listing& entries = read[size_t(i)];
            // Sorted in the same order that listing() uses.
            std::sort(entries.begin(), entries.end(),
                      [](const ListEntry& a, const ListEntry& b) { return nameLess(a.name, b.name); });
            m_listings.insert(fold(folders.at(i)), entries);
        }
    }

    // The files of one folder (hidden ones included), by name; read once per
    // scan however many patterns and items list the folder.
    Listing listing(const QString& folder)
    {
        // Returns the cached listing when the folder was read before.
        const QString key = fold(folder);
        auto it = m_listings.find(key);
        if (it != m_listings.end())
            return *it;
        Listing entries;
        kplat::WalkOptions o;
        o.includeHidden = true;
        o.skipUnspellable = true;
        // Only direct children are read; no subfolder is entered.
        o.enterDir = [](const QString&) { return false; };
        kplat::walkFiles(folder, [&](const kplat::FileEntry& e) {
            if (checkStop())
                return false;
            entries.append({lastSegment(e.path), e.path, e.size, e.hidden});
            return true;
        }, o);
        std::sort(entries.begin(), entries.end(),
                  [](const ListEntry& a, const ListEntry& b) { return nameLess(a.name, b.name); });
        return *m_listings.insert(key, entries);
    }

    void list(const JunkTarget& t, Sink& s)
    {
        const Listing entries = listing(t.root);   // shared copy; the cache may grow meanwhile
        // A full plain walk took the folder's visible files, but not its hidden ones.
        const bool folderCovered = coveredByFullWalk(fold(t.root));
        const QString folderKey = fold(t.root);
        // Filters are applied in turn. A file that matches two filters is added once, because the
        // second claim fails.
        for (const QString& filter : t.nameFilters) {
            const Wildcard re(filter);
            for (const ListEntry& e : entries) {
                if (checkStop())
                    return;
                if (e.hidden && !t.includeHidden)
                    continue;
                if (!re.matches(e.name))
                    continue;
                if (isOwnLockFile(e.name))
                    continue;
                if (!t.excludedFolders.isEmpty() && isPathUnderAny(e.path, t.excludedFolders))
                    continue;
                if (excludedByTokens(e.path, t.excludeTokens))
                    continue;
                if (folderCovered && !e.hidden)
                    continue;   // a walk took the folder's files already
                // Files already claimed by an earlier target are skipped, and this claim makes
                // later targets skip this one.
                if (!claim(folderKey, fold(e.name)))
                    continue;
                add(s, e.path, e.size);
            }
        }
    }

    void single(const JunkTarget& t, Sink& s)
    {
        // A stopped scan or a lock file adds nothing.
        if (checkStop() || isOwnLockFile(t.root))
            return;
        const QString key = fold(t.root);
        // Skipped when a plain walk or an earlier claim already took the file.
        if (coveredByFullWalk(key) || claimed(fold(parentOf(t.root)), fold(lastSegment(t.root))))
            return;
        // Each entry that walkFiles gives for the root is claimed and added.
        kplat::walkFiles(t.root, [&](const kplat::FileEntry& e) {
            claimSingle(e.path);
            add(s, e.path, e.size);
            return true;
        });
    }

    // ---- progress

    void maybeReport(const QString& currentPath)
    {
        // Without a progress callback, no snapshot is ever built.
        if (!m_progress)
            return;
        const qint64 now = m_clock();
        // Example: with the last report at 1000 ms, a file at 1150 ms is not reported. One at 1200
        // ms is reported and becomes the new mark.
        if (now - m_lastReport < kProgressIntervalMs)
            return;
        m_lastReport = now;
        m_progress(snapshot(currentPath), currentPath);
    }

    // A report at the end of a pass, whatever the time since the last one.
    void report(const QString& currentPath)
    {
        if (!m_progress)
            return;
        m_lastReport = m_clock();
        m_progress(snapshot(currentPath), currentPath);
    }

    // ---- result

    static CCleanItem softwareItem(const ItemAcc& a, qint64* selected)
    {
        // Without sub-rows, the selection is every path of a checked item. With sub-rows, the
        // item's own flag is ignored: the selection is the union of checked sub-rows, and a
        // sub-row with children selects only its checked children. For example, a checked sub-row
        // of 10 bytes and an unchecked one of 5 give 10 selected bytes.
        CCleanItem ci;
        ci.name = a.name;
        ci.icon = a.icon;
        ci.source = a.source;
        ci.paths = a.paths;
        ci.size = a.size;
        ci.checked = a.checked;
        ci.selectedPaths = a.checked ? a.paths : QStringList();
        ci.expandable = a.expandable;
        ci.safe = a.safe;
        qint64 sel = a.checked ? a.size : 0;
        if (!a.subs.empty()) {
            ci.selectedPaths.clear();
            sel = 0;
            for (const SubAcc& s : a.subs) {
                // A sub-row with an empty name is left out of the result.
                if (s.name.isEmpty())
                    continue;
                CCleanSubItem si;
                si.name = s.name;
                si.paths = s.paths;
                si.size = s.size;
                si.checked = s.checked;
                si.selectedPaths = s.checked ? s.paths : QStringList();
                qint64 subSel = s.checked ? s.size : 0;
                if (!s.children.empty()) {
                    si.selectedPaths.clear();
                    subSel = 0;
                    for (const ChildAcc& c : s.children) {
                        CCleanChildItem cc;
                        cc.name = c.name;
                        cc.paths = c.paths;
                        cc.size = c.size;
                        cc.checked = c.checked;
                        if (c.checked) {
                            cc.selectedPaths = c.paths;
                            si.selectedPaths += c.paths;
                            subSel += c.size;
                        }
                        si.children.append(cc);
                    }
                    // A sub-row with children counts as checked only if some checked child has
                    // files.
                    si.checked = !si.selectedPaths.isEmpty();
                }
                if (si.checked) {
                    ci.selectedPaths += si.selectedPaths;
                    sel += subSel;
                }
                ci.subItems.append(si);
            }
            // An item with sub-rows is checked only when something in it is selected.
            ci.checked = !ci.selectedPaths.isEmpty();
            if (!ci.checked)
                sel = 0;
        }
        *selected = sel;
        return ci;
    }

    // Largest size first, then name order. Stable sorting keeps accumulation order among exact
    // ties.
    static bool largestFirst(const CCleanItem& a, const CCleanItem& b)
    {
        if (a.size != b.size)
            return a.size > b.size;
        return nameLess(a.name, b.name);
    }

    // Built for each progress report and once at the end. Every number is recomputed from the
    // accumulators.
    CCleanScanResult snapshot(const QString& currentPath) const
    {
        CCleanScanResult r;
        qint64 total = 0;
        qint64 selected = 0;
        for (const ItemAcc& a : m_soft) {
            // Items the plan did not mark present, which found nothing, stay out of the result.
            if (!a.present && a.paths.isEmpty())
                continue;
            qint64 sel = 0;
            r.softwareItems.append(softwareItem(a, &sel));
            total += a.size;
            selected += sel;
        }
        std::stable_sort(r.softwareItems.begin(), r.softwareItems.end(), largestFirst);

        // Collected system items are always fully selected.
        for (const ItemAcc& a : m_sys) {
            if (!a.present)
                continue;
            CCleanItem ci;
            ci.name = a.name;
            ci.icon = a.icon;
            ci.source = a.source;
            ci.paths = a.paths;
            ci.selectedPaths = a.paths;
            ci.size = a.size;
            ci.checked = true;
            ci.safe = a.safe;
            r.systemItems.append(ci);
            total += a.size;
            selected += a.size;
        }
        std::stable_sort(r.systemItems.begin(), r.systemItems.end(), largestFirst);

        auto probe = [&](qint64 bytes, const char* name, const char* icon, const QString& source, bool safe,
                         bool withDumpPath) {
            // A probe with no bytes adds no item.
            if (bytes <= 0)
                return;
            CCleanItem ci;
            ci.name = u8(name);
            ci.icon = resolveIconResource(QString::fromLatin1(icon));
            ci.source = source;
            ci.size = bytes;
            ci.checked = true;
            ci.safe = safe;
            // Only the memory dump item selects a path: its source, the dump file. The other probe
            // items carry no paths.
            if (withDumpPath)
                ci.selectedPaths = QStringList{source};
            r.systemItems.append(ci);
            total += bytes;
            selected += bytes;
        };
        probe(m_probes.recycleBin, junkitems::kRecycleBin, "image\\hsz.png", u8(junkitems::kRecycleBinSource), true, false);
        probe(m_probes.pageFile, junkitems::kVirtualMemory, "image\\xnnc.png", u8(junkitems::kVirtualMemorySource), false, false);
        probe(m_probes.hibernation, junkitems::kHibernateFile, "image\\xmwj.png", u8(junkitems::kHibernateFileSource), false, false);
        probe(m_probes.memoryDump, junkitems::kMemoryDump, "image\\nczc.png", memoryDumpPath(), false, true);

        r.totalBytes = total;
        r.selectedBytes = selected;
        r.currentPath = currentPath;
        return r;
    }

    JunkScanProgress m_progress;
    JunkProbes m_probes;
    // Returns milliseconds, either from the test clock or from m_timer.
    std::function<qint64()> m_clock;
    QElapsedTimer m_timer;
    qint64 m_lastReport = 0;
    QThread* m_thread = nullptr;
    bool m_stopped = false;
    // Points to the plan only during run.
    const JunkPlan* m_plan = nullptr;

    // A deque, so references returned by software() stay valid as items are appended.
    std::deque<ItemAcc> m_soft;
    QHash<QString, int> m_softIndex;
    std::deque<ItemAcc> m_sys;

    // A walk below one of these roots, or a visible file in one of them, finds nothing new.
    QSet<QString> m_fullRoots;     // folded roots of finished plain walks
    QHash<QString, QSet<QString>> m_claims;  // files taken by listings, filtered walks, single files
    QSet<QString> m_claimedDirs;   // folded folders that hold such files
    // Folder listings keyed by folded folder path, filled by prefetchListings or by the first
    // listing() call.
    QHash<QString, Listing> m_listings;
    kplat::ParallelWalker m_walker;
    // The single walk in progress. Only one walk target is active at a time.
    WalkState m_walk;
    kplat::HeapGrowth m_growth;
};

} // namespace

// ---------------------------------------------------------------- public

JunkRules JunkRules::shipped()
{
    // The program's resources are registered before the rules are read.
    kestruneInitResources();
    const QJsonObject root = loadCleanupRules();
    JunkRules r;
    r.catalog = readCleanupCatalog(root);
    r.apps = readAppRules(root);
    return r;
}

// Linear search by exact name. It returns -1 when no item has the name.
int JunkPlan::itemIndex(const QString& name) const
{
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).name == name)
            return i;
    return -1;
}

// These are the roots that the clean may delete under. System items have fixed roots: the
// thumbnail folder, the update folder or the dump path. Software items get the roots of every
// planned target with that item name, each listed once.
QStringList JunkPlan::rootsOf(const QString& itemName, bool systemItem) const
{
    QStringList out;
    if (systemItem) {
        if (itemName == u8(junkitems::kThumbnailCache) && !explorerDir.isEmpty())
            out.append(explorerDir);
        else if (itemName == u8(junkitems::kWindowsUpdate) && !updateDir.isEmpty())
            out.append(updateDir);
        else if (itemName == u8(junkitems::kMemoryDump)) {
            const QString dump = memoryDumpPath();
            if (!dump.isEmpty())
                out.append(dump);
        }
        return out;
    }
    for (const JunkTarget& t : targets)
        if (t.item == itemName)
            out.append(t.root);
    out.removeDuplicates();
    return out;
}

// Builds a fresh plan. Each call rechecks the roots on the disk.
JunkPlan planJunkTargets(const QList<InstalledApp>& installed, const JunkRules& rules)
{
    Planner p(installed, rules);
    return p.run();
}

JunkProbes JunkProbes::measure()
{
    JunkProbes p;
    p.recycleBin = recycleBinBytes();
    p.pageFile = pageFileBytes();
    p.hibernation = hibernationFileBytes();
    p.memoryDump = memoryDumpBytes();
    return p;
}

// The scanner is built before planning, so the time spent planning counts toward the first
// throttled report. Stops are read on the calling thread.
CCleanScanResult runJunkScan(const QList<InstalledApp>& installed, const JunkRules& rules,
                             const JunkScanProgress& progress, const JunkProbes& probes)
{
    Scanner scanner(progress, probes);
    const JunkPlan plan = planJunkTargets(installed, rules);
    return scanner.run(plan);
}

bool isOwnLockFile(const QString& path)
{
    // A cheap suffix test comes first, so most paths never reach the regular expression.
    if (!path.endsWith(QLatin1String(".lock"), Qt::CaseInsensitive))
        return false;
    static const QRegularExpression re(
        QStringLiteral("^(kestrune|tamsel|update|pellorin|orvelle)_[^/]*\\.lock$"),
        QRegularExpression::CaseInsensitiveOption);
    // Only the file name is matched: one of the fixed prefixes, an underscore, and then the name
    // up to ".lock".
    return re.match(lastSegment(path)).hasMatch();
}

// Runs the same checks as RootChecker, without caching: on the system drive, no link at the path
// or between it and the drive root, a folder or regular file, and the same file system as the
// drive root.
bool isSafeJunkRoot(const QString& hostPath)
{
    if (hostPath.isEmpty())
        return false;
    const auto m = kplat::Machine::current();
    if (!m->isOnSystemDrive(hostPath))
        return false;
    const QString driveRoot = m->systemDriveRoot();
    if (kplat::isSymLink(hostPath) || kplat::hasLinkBelow(driveRoot, hostPath))
        return false;
    if (!kplat::isDirectory(hostPath) && !kplat::isRegularFile(hostPath))
        return false;
    return kplat::sameFileSystem(driveRoot, hostPath);
}

namespace junkscantest {
// Only scanners built after this call use the new clock. An empty function brings back the elapsed
// timer.
void setClock(std::function<qint64()> msClock)
{
    QMutexLocker l(&clockMutex());
    testClock() = std::move(msClock);
}
} // namespace junkscantest
