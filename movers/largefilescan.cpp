/*
 * Finds large files for the large-file mover: buildLargeFileRules names six categories by root
 * folders, suffixes and a minimum size, and scanLargeFiles walks the roots and lists each file in
 * every category that admits it. A root reachable from another root is walked only within the
 * outer folder's pass, where each file is tested against every rule root that pass covers.
 * FileMoveScanWorker runs the scan on its thread and relays snapshots as signals.
 * largeFileCategoriesOf repeats the rule test for one path, so insertRestoredFile can put a
 * restored file back without a rescan.
 */
#include "largefilescan.h"

#include "moverhelpers.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "store/cachetables.h"
#include "store/movehistory.h"

#include <QCollator>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <limits>

namespace {

const qint64 kMiB = 1024 * 1024;


// Lower-cased text after the last dot; empty without a dot, so "a.tar.gz" gives "gz" and "README"
// gives nothing.
QString suffixOf(const QString& fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
}

QString fileNameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Rules in this order become the groups in this order; one folder may serve several rules
// (downloads serves two, TEMP two), and every rule here walks sub-folders.
QList<LargeFileRule> buildLargeFileRules()
{
    const QString downloads = kplat::knownFolderPath(kplat::KnownFolder::Downloads);
    const QString desktop = kplat::knownFolderPath(kplat::KnownFolder::Desktop);
    const QString documents = kplat::knownFolderPath(kplat::KnownFolder::Documents);
    // A variable that is unset or empty gives no root (and no sub-folder of
    // one), rather than a folder read from the top of the file system.
    const QString temp = kplat::envPath(QStringLiteral("TEMP"));
    const QString local = kplat::envPath(QStringLiteral("LOCALAPPDATA"));
    const QString roaming = kplat::envPath(QStringLiteral("APPDATA"));
    auto withSub = [](const QString& base, const char* sub) {
        return base.isEmpty() ? QString() : base + QString::fromUtf8(sub);
    };

    QList<LargeFileRule> rules;
    rules.append({QStringLiteral("下载目录"), {downloads}, {}, 20 * kMiB, true});
    rules.append({QStringLiteral("压缩包"),
                  {downloads, desktop, documents},
                  {QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("tar"),
                   QStringLiteral("gz"), QStringLiteral("iso")},
                  5 * kMiB,
                  true});
    rules.append({QStringLiteral("微信小程序目录"),
                  {withSub(documents, "/WeChat Files"), withSub(documents, "/xwechat_files")},
                  {},
                  20 * kMiB,
                  true});
    rules.append({QStringLiteral("企业微信更新目录"),
                  {withSub(local, "/Tencent/WeChatWork"), withSub(roaming, "/Tencent/WeChatWork")},
                  {},
                  20 * kMiB,
                  true});
    rules.append({QStringLiteral("临时文件"), {temp}, {}, 5 * kMiB, true});
    rules.append({QStringLiteral("日志文件"),
                  {temp, local, roaming},
                  {QStringLiteral("log"), QStringLiteral("xlog")},
                  1 * kMiB,
                  true});
    return rules;
}

namespace {

// One root of one rule.
struct RuleRoot {
    int rule = 0;
    QString root;
};

// A folder walked once for every rule root it covers: the folder itself and
// the roots inside it that its walk reaches (no hidden folder, link or other
// file system on the way).
struct Walk {
    QString folder;
    QList<RuleRoot> covered;
};

// True when any component of path after base starts with a dot; for "C:/a" and "C:/a/.git/x" the
// parts are ".git" and "x", so true.
bool hasHiddenComponent(const QString& base, const QString& path)
{
    const QStringList parts = path.mid(base.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(parts.cbegin(), parts.cend(), [](const QString& c) { return c.startsWith(QLatin1Char('.')); });
}

// Whether a walk of outer arrives at inner: inner lies strictly below outer (case-sensitive prefix
// plus a slash) with no hidden folder, link or file-system change between.
bool reachedFrom(const QString& outer, const QString& inner)
{
    return inner.startsWith(outer.endsWith(QLatin1Char('/')) ? outer : outer + QLatin1Char('/'))
        && !hasHiddenComponent(outer, inner) && !kplat::hasLinkBelow(outer, inner)
        && kplat::sameFileSystem(outer, inner);
}

} // namespace

// Returns one group per rule, in rule order, even when empty; snapshots go out at most every 200
// ms and once more at the end, also after an interruption.
QList<FileMoveGroup> scanLargeFiles(const QList<LargeFileRule>& rules, const LargeFileScanCallback& callback)
{
    // A file an earlier run left half moved is in one place before it is listed.
    waitForMoveSettling();
    LargeFileScanProgress snapshot;
    QList<FileMoveGroup> result;
    QList<QSet<QString>> extensions;
    QList<RuleRoot> ruleRoots;
    // The smallest minimum of all rules is the walker's size floor; each rule's own minimum is
    // checked per file below.
    qint64 smallest = std::numeric_limits<qint64>::max();
    for (int i = 0; i < rules.size(); ++i) {
        const LargeFileRule& rule = rules.at(i);
        snapshot.categories.append({rule.name, 0, 0});
        FileMoveGroup group;
        group.category = rule.name;
        QSet<QString> walked;
        for (const QString& rootText : rule.roots) {
            const QString r = normalizePath(rootText);
            // Duplicate or non-folder roots add nothing, but the rule keeps its group and category
            // slot, so indexes match rule indexes.
            if (r.isEmpty() || walked.contains(r))
                continue;
            walked.insert(r);
            if (!kplat::isDirectory(r))
                continue;
            group.roots.append(r);
            ruleRoots.append({i, r});
        }
        result.append(group);
        QSet<QString> ext;
        for (const QString& e : rule.extensions)
            ext.insert(e);
        extensions.append(ext);
        smallest = std::min(smallest, rule.minSize);
    }

    // Every folder is walked once, however many rules name it or a folder
    // around it: the rules share one pass.
    QStringList folders;
    for (const RuleRoot& rr : qAsConst(ruleRoots))
        if (!folders.contains(rr.root))
            folders.append(rr.root);
    // A folder reachable from another listed folder gets no walk of its own; one reached only
    // through a hidden folder, link or other file system is walked separately.
    QList<Walk> walks;
    for (const QString& folder : qAsConst(folders)) {
        const bool inside = std::any_of(folders.cbegin(), folders.cend(), [&](const QString& outer) {
            return outer != folder && reachedFrom(outer, folder);
        });
        if (inside)
            continue;
        Walk w;
        w.folder = folder;
        for (const RuleRoot& rr : qAsConst(ruleRoots))
            if (rr.root == folder || reachedFrom(folder, rr.root))
                w.covered.append(rr);
        walks.append(w);
    }

    QSet<QString> counted;   // admitted paths, for the total
    QElapsedTimer timer;
    timer.start();
    qint64 lastReport = 0;
    QThread* const thread = QThread::currentThread();
    bool stopped = false;
    // Once seen, the interruption stays latched, so every later check agrees while the walk
    // unwinds.
    auto interrupted = [&] {
        if (!stopped && thread->isInterruptionRequested())
            stopped = true;
        return stopped;
    };

    kplat::ParallelWalker walker;
    for (const Walk& walk : qAsConst(walks)) {
        if (interrupted())
            break;
        // A rule that does not walk sub-folders takes only the files right in its root.
        const bool anyRecursive = std::any_of(walk.covered.cbegin(), walk.covered.cend(),
                                              [&](const RuleRoot& rr) { return rules.at(rr.rule).recursive; });
        kplat::WalkOptions opt;
        opt.includeHidden = false;
        opt.minFileSize = smallest;
        // When no covered rule is recursive no sub-folder is entered; otherwise all are entered
        // and non-recursive rules filter by depth below.
        opt.enterDir = [&](const QString&) { return anyRecursive && !interrupted(); };
        walker.walk(QStringList{walk.folder}, [&](const kplat::WalkItem& it) {
            if (interrupted())
                return false;
            const kplat::FileEntry e = it.entry();
            snapshot.currentPath = e.path;
            if (e.size < smallest)
                return true;
            const int slash = e.path.lastIndexOf(QLatin1Char('/'));
            const QString name = e.path.mid(slash + 1);
            const QString suffix = suffixOf(name);
            bool admitted = false;
            // Keeps a rule from listing one file twice when two of its roots, one inside the
            // other, both lie on the file's path.
            QVector<bool> taken(rules.size(), false);   // one row per category, however many of its roots hold the file
            for (const RuleRoot& rr : walk.covered) {
                if (taken.at(rr.rule))
                    continue;
                const LargeFileRule& rule = rules.at(rr.rule);
                if (e.size < rule.minSize)
                    continue;
                // A root nested in the walked folder only takes files below it; the character
                // after the prefix must be a slash, so root "C:/Temp" rejects "C:/Temp2/x.log".
                if (rr.root != walk.folder
                    && !(e.path.startsWith(rr.root) && e.path.at(rr.root.size()) == QLatin1Char('/')))
                    continue;
                // Non-recursive: the last slash must sit right after the root, e.g. root "C:/T"
                // (length 4) admits "C:/T/a.log", whose slash is at 4.
                if (!rule.recursive && slash != rr.root.size())
                    continue;
                if (!extensions.at(rr.rule).isEmpty() && !extensions.at(rr.rule).contains(suffix))
                    continue;
                FileItem item;
                item.name = name;
                item.path = e.path;
                item.size = e.size;
                item.modified = QDateTime::fromMSecsSinceEpoch(e.mtimeMs);
                FileMoveGroup& group = result[rr.rule];
                group.files.append(item);
                group.totalSize += e.size;
                snapshot.categories[rr.rule].totalBytes = group.totalSize;
                snapshot.categories[rr.rule].fileCount = group.files.size();
                taken[rr.rule] = true;
                admitted = true;
            }
            // Listed in several categories (or twice in one), the file still
            // frees its bytes once.
            if (admitted && !counted.contains(e.path)) {
                // The total counts each path once, while the category figures count it per
                // category.
                counted.insert(e.path);
                snapshot.totalBytes += e.size;
            }
            // Progress is only sent when a file was admitted, so a walk that admits nothing stays
            // silent until the final snapshot.
            if (admitted && callback && timer.elapsed() - lastReport >= 200) {
                lastReport = timer.elapsed();
                callback(snapshot);
            }
            return true;
        }, opt);
    }
    for (FileMoveGroup& group : result) {
        std::sort(group.files.begin(), group.files.end(), [](const FileItem& a, const FileItem& b) {
            return a.size != b.size ? a.size > b.size : a.path < b.path;
        });
    }
    if (callback)
        callback(snapshot);
    return result;
}

FileMoveScanWorker::FileMoveScanWorker(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<LargeFileScanProgress>("LargeFileScanProgress");
}

FileMoveScanWorker::~FileMoveScanWorker() = default;

void FileMoveScanWorker::setRules(const QList<LargeFileRule>& rules)
{
    m_rules = rules;
}

QList<FileMoveGroup>& FileMoveScanWorker::groups()
{
    return m_groups;
}

// The scan's result replaces the previous groups before finished() is emitted; progress snapshots
// are emitted on the running thread.
void FileMoveScanWorker::run()
{
    m_groups = scanLargeFiles(m_rules, [this](const LargeFileScanProgress& p) { emit progress(p); });
    emit finished();
}

// Guesses a category from the path alone, without rules or the disk, testing the lower-cased path
// in this order with wider suffix sets than the rules'. "c:/users/x/appdata/local/temp/setup.zip"
// meets the archive test before the temp test and gives "压缩包"; anything unmatched gives "下载目录".
QString classifyLargeFile(const QString& path)
{
    static const QSet<QString> archives = {QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"),
                                           QStringLiteral("tar"), QStringLiteral("gz"),  QStringLiteral("bz2"),
                                           QStringLiteral("xz"),  QStringLiteral("cab"), QStringLiteral("iso")};
    static const QSet<QString> logs = {QStringLiteral("log"), QStringLiteral("etl"), QStringLiteral("dmp")};
    static const QSet<QString> temps = {QStringLiteral("tmp"), QStringLiteral("temp"), QStringLiteral("cache")};
    const QString p = normalizePath(path).toLower();
    const QString s = suffixOf(fileNameOf(p));
    if (p.contains(QLatin1String("wechat")) && p.contains(QLatin1String("applet")))
        return QStringLiteral("微信小程序目录");
    if (p.contains(QLatin1String("wxwork")) && p.contains(QLatin1String("update")))
        return QStringLiteral("企业微信更新目录");
    if (archives.contains(s))
        return QStringLiteral("压缩包");
    if (logs.contains(s) || p.contains(QLatin1String("/log/")))
        return QStringLiteral("日志文件");
    if (temps.contains(s) || p.contains(QLatin1String("/temp/")) || p.contains(QLatin1String("/tmp/")))
        return QStringLiteral("临时文件");
    return QStringLiteral("下载目录");
}

// Returns a copy of groups with the file listed in each category the current rules admit for it; a
// file admitted by none is listed nowhere, and the groups are still re-sorted and reordered.
QList<FileMoveGroup> insertRestoredFile(const QList<FileMoveGroup>& groups, const QString& path, qint64 size)
{
    QList<FileMoveGroup> out = groups;
    FileItem item;
    item.name = QFileInfo(path).fileName();
    item.path = path;
    item.size = size;
    item.modified = QFileInfo(path).lastModified();
    item.checked = false;
    const QString key = normalizePath(path);
    // Listed as a fresh scan would list it: in every category whose rule
    // admits it, once each.
    for (const QString& category : largeFileCategoriesOf(key, size)) {
        bool placed = false;
        for (FileMoveGroup& g : out) {
            if (g.category != category)
                continue;
            bool listed = false;
            for (const FileItem& f : qAsConst(g.files))
                listed = listed || normalizePath(f.path) == key;
            if (!listed)
                g.files.append(item);
            placed = true;
            break;
        }
        // A category absent from groups gets a new group; normalizeFileMoveGroups then moves it
        // into place and sets its total.
        if (!placed) {
            FileMoveGroup g;
            g.category = category;
            g.files.append(item);
            out.append(g);
        }
    }
    normalizeFileMoveGroups(out);
    return out;
}

// Applies the scan's admission test to one path without walking: file name not hidden, size,
// suffix, an existing root folder holding the path, depth for non-recursive rules, and no hidden
// folder or link between. A rule name already listed is skipped.
QStringList largeFileCategoriesOf(const QString& path, qint64 size, const QList<LargeFileRule>& rules)
{
    const QString p = normalizePath(path);
    const QString name = fileNameOf(p);
    const QString suffix = suffixOf(name);
    QStringList out;
    if (name.startsWith(QLatin1Char('.')))
        return out;   // the scan passes hidden files over
    for (const LargeFileRule& rule : rules) {
        if (size < rule.minSize || out.contains(rule.name))
            continue;
        if (!rule.extensions.isEmpty() && !rule.extensions.contains(suffix))
            continue;
        for (const QString& rootText : rule.roots) {
            const QString root = normalizePath(rootText);
            // The root plus a slash must prefix the path, so the root itself and siblings such as
            // "C:/Temp2" never match "C:/Temp".
            if (root.isEmpty() || !p.startsWith(root + QLatin1Char('/')) || !kplat::isDirectory(root))
                continue;
            const QString below = p.mid(root.size() + 1);
            if (!rule.recursive && below.contains(QLatin1Char('/')))
                continue;
            if (hasHiddenComponent(root, p) || kplat::hasLinkBelow(root, p))
                continue;
            out.append(rule.name);
            break;
        }
    }
    return out;
}

// Builds the rules afresh on each call, so known folders and environment variables are read every
// time.
QStringList largeFileCategoriesOf(const QString& path, qint64 size)
{
    return largeFileCategoriesOf(path, size, buildLargeFileRules());
}

// Sorts each group by size descending, then by locale-aware path order, recomputes totalSize, and
// reorders the groups to largeFileCategoryOrder().
void normalizeFileMoveGroups(QList<FileMoveGroup>& groups)
{
    QCollator collator;
    for (FileMoveGroup& g : groups) {
        std::stable_sort(g.files.begin(), g.files.end(), [&](const FileItem& a, const FileItem& b) {
            if (a.size != b.size)
                return a.size > b.size;
            return collator.compare(a.path, b.path) < 0;
        });
        qint64 total = 0;
        for (const FileItem& f : qAsConst(g.files))
            total += f.size;
        g.totalSize = total;
    }
    const QStringList order = largeFileCategoryOrder();
    QList<FileMoveGroup> sorted;
    // Every listed category gets a group, an empty one when missing; of several groups with one
    // listed category only the first is kept.
    for (const QString& name : order) {
        auto it = std::find_if(groups.cbegin(), groups.cend(), [&](const FileMoveGroup& g) { return g.category == name; });
        if (it != groups.cend()) {
            sorted.append(*it);
        } else {
            FileMoveGroup empty;
            empty.category = name;
            sorted.append(empty);
        }
    }
    // Groups of categories outside the order follow in their current order.
    for (const FileMoveGroup& g : qAsConst(groups)) {
        if (!order.contains(g.category))
            sorted.append(g);
    }
    groups = sorted;
}
