#include "largefilescan.h"

#include "moverhelpers.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "store/cachetables.h"

#include <QCollator>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>

namespace {

const qint64 kMiB = 1024 * 1024;

// A folder below an environment variable's folder; empty when the variable is
// unset or empty, so the root is skipped rather than read from the top of the
// file system.
QString underVariable(const QString& variable, const QString& subPath = QString())
{
    const QString base = kplat::envPath(variable);
    return base.isEmpty() ? QString() : base + subPath;
}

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

QList<LargeFileRule> buildLargeFileRules()
{
    const QString downloads = kplat::knownFolderPath(kplat::KnownFolder::Downloads);
    const QString desktop = kplat::knownFolderPath(kplat::KnownFolder::Desktop);
    const QString documents = kplat::knownFolderPath(kplat::KnownFolder::Documents);
    const QString temp = underVariable(QStringLiteral("TEMP"));
    const QString local = underVariable(QStringLiteral("LOCALAPPDATA"));
    const QString roaming = underVariable(QStringLiteral("APPDATA"));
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

QList<FileMoveGroup> scanLargeFiles(const QList<LargeFileRule>& rules, const LargeFileScanCallback& callback)
{
    LargeFileScanProgress snapshot;
    for (const LargeFileRule& rule : rules)
        snapshot.categories.append({rule.name, 0, 0});
    QElapsedTimer timer;
    timer.start();
    qint64 lastReport = 0;

    QThread* const thread = QThread::currentThread();
    bool stopped = false;
    auto interrupted = [&] {
        if (!stopped && thread->isInterruptionRequested())
            stopped = true;
        return stopped;
    };

    QList<FileMoveGroup> result;
    for (int i = 0; i < rules.size(); ++i) {
        const LargeFileRule& rule = rules.at(i);
        FileMoveGroup group;
        group.category = rule.name;
        QSet<QString> walked;
        QSet<QString> extensions;
        for (const QString& e : rule.extensions)
            extensions.insert(e);

        for (const QString& rootText : rule.roots) {
            if (interrupted())
                break;
            const QString r = normalizePath(rootText);
            if (r.isEmpty() || walked.contains(r))
                continue;
            walked.insert(r);
            if (!kplat::isDirectory(r))
                continue;
            group.roots.append(r);

            kplat::WalkOptions opt;
            opt.includeHidden = false;
            opt.enterDir = [&](const QString&) { return rule.recursive && !interrupted(); };
            kplat::walkFiles(r, [&](const kplat::FileEntry& e) {
                if (interrupted())
                    return false;
                snapshot.currentPath = e.path;
                if (e.size < rule.minSize)
                    return true;
                const QString name = fileNameOf(e.path);
                if (!extensions.isEmpty() && !extensions.contains(suffixOf(name)))
                    return true;
                FileItem item;
                item.name = name;
                item.path = e.path;
                item.size = e.size;
                item.modified = QDateTime::fromMSecsSinceEpoch(e.mtimeMs);
                group.files.append(item);
                group.totalSize += e.size;
                snapshot.categories[i].totalBytes = group.totalSize;
                snapshot.categories[i].fileCount = group.files.size();
                snapshot.totalBytes += e.size;
                if (callback && timer.elapsed() - lastReport >= 200) {
                    lastReport = timer.elapsed();
                    callback(snapshot);
                }
                return true;
            }, opt);
        }
        std::sort(group.files.begin(), group.files.end(), [](const FileItem& a, const FileItem& b) {
            return a.size != b.size ? a.size > b.size : a.path < b.path;
        });
        result.append(group);
    }
    // Rules not reached after a stop still get their (empty) group.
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

void FileMoveScanWorker::run()
{
    m_groups = scanLargeFiles(m_rules, [this](const LargeFileScanProgress& p) { emit progress(p); });
    emit finished();
}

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

QList<FileMoveGroup> insertRestoredFile(const QList<FileMoveGroup>& groups, const QString& path, qint64 size)
{
    QList<FileMoveGroup> out = groups;
    FileItem item;
    item.name = QFileInfo(path).fileName();
    item.path = path;
    item.size = size;
    item.modified = QFileInfo(path).lastModified();
    item.checked = false;

    const QString category = classifyLargeFile(path);
    const QString key = normalizePath(path);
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
    if (!placed) {
        FileMoveGroup g;
        g.category = category;
        g.files.append(item);
        out.append(g);
    }
    normalizeFileMoveGroups(out);
    return out;
}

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
    for (const FileMoveGroup& g : qAsConst(groups)) {
        if (!order.contains(g.category))
            sorted.append(g);
    }
    groups = sorted;
}
