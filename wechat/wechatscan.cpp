#include "wechatscan.h"

#include "app/pathtext.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "store/cachetables.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QString kRootNameNew = QStringLiteral("xwechat_files");
const QString kRootNameOld = QStringLiteral("WeChat Files");

// "/" separators, cleaned; empty for a blank text.
QString normalized(const QString& path)
{
    return normalizeFsPath(path);
}

bool containsAny(const QString& p, std::initializer_list<const char*> parts)
{
    for (const char* part : parts)
        if (p.contains(QLatin1String(part)))
            return true;
    return false;
}

// The candidate as the file system spells it (the target file system ignores
// case), or the candidate itself when no such folder exists.
QString spelledOnDisk(const QString& candidate)
{
    const QString resolved = kplat::resolveCase(candidate);
    return resolved.isEmpty() ? candidate : resolved;
}

QStringList rootCandidates()
{
    const QString documents = kplat::knownFolderPath(kplat::KnownFolder::Documents);
    const QString home = kplat::homePath();
    QStringList out;
    if (!documents.isEmpty())
        out << QDir::cleanPath(documents + QLatin1Char('/') + kRootNameOld)
            << QDir::cleanPath(documents + QLatin1Char('/') + kRootNameNew);
    if (!home.isEmpty())
        out << QDir::cleanPath(home + QStringLiteral("/Documents/") + kRootNameOld)
            << QDir::cleanPath(home + QStringLiteral("/Documents/") + kRootNameNew);
    return out;
}

// The first Documents candidate that is a real folder, or empty.
QString documentsRoot()
{
    for (const QString& candidate : rootCandidates()) {
        const QString onDisk = spelledOnDisk(candidate);
        if (kplat::isDirectory(onDisk))
            return onDisk;
    }
    return QString();
}

QList<QFileInfo> driveRoots(bool fixedOnly)
{
    QList<QFileInfo> out;
    const auto machine = kplat::Machine::current();
    for (const kplat::Drive& d : machine->drives()) {
        if (fixedOnly && d.type != kplat::DriveType::Fixed)
            continue;
        if (!machine->isReady(d.letter))
            continue;
        out << QFileInfo(d.hostRoot);
    }
    return out;
}

bool check(const WeChatCancelCheck& cancelled)
{
    return cancelled && cancelled();
}

} // namespace

QStringList weChatCategoryOrder()
{
    return weChatCategoryKeys();
}

WeChatCategory makeWeChatCategory(const QString& key)
{
    WeChatCategory c;
    c.key = key;
    normalizeWeChatCategory(c);
    c.totalBytes = 0;
    c.fileCount = 0;
    c.selected = false;
    return c;
}

QString classifyWeChatFile(const QString& path, const QString& root)
{
    // Either separator counts, as on the target system.
    QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!root.isEmpty()) {
        const QString r = QDir::cleanPath(QString(root).replace(QLatin1Char('\\'), QLatin1Char('/')));
        const QString clean = QDir::cleanPath(p);
        if (clean.startsWith(r + QLatin1Char('/'), Qt::CaseInsensitive))
            p = clean.mid(r.size());   // keeps the leading "/"
    }
    p = p.toLower();
    const QString s = QFileInfo(path).suffix().toLower();

    if (containsAny(p, {"/sns/", "/moments/", "/favorite/"}))
        return QStringLiteral("moments_privacy");
    if (containsAny(p, {"/xlog/", "/logs/", "/log/"}))
        return QStringLiteral("log_files");
    if (containsAny(p, {"/cache/", "/temp/"}))
        return QStringLiteral("cache_files");
    if (containsAny(p, {"/msgattach/", "/file/", "/files/"}))
        return QStringLiteral("recv_files");
    static const QStringList images = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                       QStringLiteral("gif"), QStringLiteral("bmp"),  QStringLiteral("webp"),
                                       QStringLiteral("heic")};
    if (images.contains(s))
        return QStringLiteral("chat_images");
    static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("avi"),
                                       QStringLiteral("mkv"), QStringLiteral("flv"), QStringLiteral("wmv"),
                                       QStringLiteral("m4v")};
    if (videos.contains(s))
        return QStringLiteral("video_files");
    return QStringLiteral("recv_files");
}

bool isSkippedSystemDir(const QString& path)
{
    const QString p = normalized(path).toLower();
    return p.endsWith(QLatin1String("/windows")) || p.endsWith(QLatin1String("/programdata"))
        || p.contains(QLatin1String("/$recycle.bin")) || p.contains(QLatin1String("/system volume information"));
}

bool isWeChatRootDir(const QString& path)
{
    const QString p = normalized(path);
    if (p.isEmpty() || !kplat::isDirectory(p))
        return false;
    const QString name = QFileInfo(p).fileName();
    return name.compare(kRootNameOld, Qt::CaseInsensitive) == 0
        || name.compare(kRootNameNew, Qt::CaseInsensitive) == 0;
}

bool isFixedDrive(const QString& path)
{
    const QString p = normalized(path);
    if (p.isEmpty())
        return false;
    for (const QFileInfo& d : driveRoots(true))
        if (normalized(d.absoluteFilePath()) == p)
            return true;
    return false;
}

QList<QFileInfo> fixedDrives()
{
    QList<QFileInfo> out;
    for (const QFileInfo& d : driveRoots(false))
        if (isFixedDrive(d.absoluteFilePath()))
            out << d;
    return out;
}

QList<QFileInfo> allDrives()
{
    return driveRoots(false);
}

QString scanCacheIniPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("scan_cache.ini"));
}

QString readCachedWeChatRoot()
{
    QSettings settings(scanCacheIniPath(), QSettings::IniFormat);
    return normalized(settings.value(QStringLiteral("WeChat/rootPath")).toString());
}

void saveCachedWeChatRoot(const QString& path)
{
    if (!isWeChatRootDir(path))
        return;
    QSettings settings(scanCacheIniPath(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("WeChat/rootPath"), normalized(path));
    settings.sync();
}

QString findDirByNameRecursive(const QStringList& names, const QList<QFileInfo>& drives,
                               const WeChatCancelCheck& cancelled)
{
    for (const QString& name : names) {
        if (check(cancelled))
            return QString();
        for (const QFileInfo& drive : drives) {
            if (check(cancelled))
                return QString();
            const QString root = normalized(drive.absoluteFilePath());
            if (root.isEmpty())
                continue;
            // Links to folders are neither taken nor entered.
            QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                            QDirIterator::Subdirectories);
            while (true) {
                if (check(cancelled))
                    return QString();
                if (!it.hasNext())
                    break;
                const QString path = normalized(it.next());
                if (path.isEmpty() || isSkippedSystemDir(path))
                    continue;
                if (it.fileName().compare(name, Qt::CaseInsensitive) == 0)
                    return path;
            }
        }
    }
    return QString();
}

QString findDirByNameDepthLimited(const QStringList& names, const QList<QFileInfo>& drives, int depthLimit,
                                  const WeChatCancelCheck& cancelled)
{
    for (const QString& name : names) {
        for (const QFileInfo& drive : drives) {
            if (check(cancelled))
                return QString();
            const QString root = normalized(drive.absoluteFilePath());
            if (root.isEmpty())
                continue;
            QList<QPair<QString, int>> stack{{root, 0}};
            while (!stack.isEmpty()) {
                if (check(cancelled))
                    return QString();
                const QPair<QString, int> top = stack.takeLast();
                if (isSkippedSystemDir(top.first))
                    continue;
                if (QFileInfo(top.first).fileName().compare(name, Qt::CaseInsensitive) == 0)
                    return top.first;
                if (top.second >= depthLimit)
                    continue;
                const QFileInfoList children = QDir(top.first).entryInfoList(
                    QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
                for (const QFileInfo& child : children) {
                    // A link to a folder is no folder of this drive.
                    if (child.isSymLink())
                        continue;
                    const QString p = normalized(child.absoluteFilePath());
                    if (!p.isEmpty())
                        stack.append({p, top.second + 1});
                }
            }
        }
    }
    return QString();
}

QString searchFixedDrivesForDir(const QStringList& names, const WeChatCancelCheck& cancelled)
{
    return findDirByNameRecursive(names, fixedDrives(), cancelled);
}

QString searchAllDrivesForDir(const QStringList& names, const WeChatCancelCheck& cancelled)
{
    return findDirByNameDepthLimited(names, allDrives(), 4, cancelled);
}

QString findWeChatRootPath(const WeChatCancelCheck& cancelled)
{
    const QString inDocuments = documentsRoot();
    if (!inDocuments.isEmpty()) {
        saveCachedWeChatRoot(inDocuments);
        return inDocuments;
    }
    const QString remembered = readCachedWeChatRoot();
    if (isWeChatRootDir(remembered))
        return remembered;
    const QStringList names{kRootNameNew, kRootNameOld};
    for (auto search : {&searchFixedDrivesForDir, &searchAllDrivesForDir}) {
        const QString found = search(names, cancelled);
        if (!found.isEmpty()) {
            saveCachedWeChatRoot(found);
            return found;
        }
        if (check(cancelled))
            break;
    }
    return QString();
}

QString knownWeChatRootPath()
{
    const QString inDocuments = documentsRoot();
    if (!inDocuments.isEmpty())
        return inDocuments;
    const QString remembered = readCachedWeChatRoot();
    return isWeChatRootDir(remembered) ? remembered : QString();
}

WeChatCleanScanResult progressToResult(const WeChatCleanScanProgress& progress)
{
    WeChatCleanScanResult r;
    r.categories = progress.categories;
    r.totalBytes = progress.totalBytes;
    r.selectedBytes = progress.selectedBytes;
    return r;
}

WeChatCleanScanResult withAllWeChatCategories(const WeChatCleanScanResult& result)
{
    WeChatCleanScanResult out = result;
    out.categories.clear();
    QList<WeChatCategory> rest = result.categories;
    for (const QString& key : weChatCategoryOrder()) {
        auto it = std::find_if(rest.begin(), rest.end(), [&key](const WeChatCategory& c) { return c.key == key; });
        if (it == rest.end()) {
            out.categories.append(makeWeChatCategory(key));
        } else {
            out.categories.append(*it);
            rest.erase(it);
        }
    }
    out.categories += rest;   // keys outside the table stay, last
    return out;
}

WeChatCleanScanResult pruneWeChatResult(const WeChatCleanScanResult& result, const QStringList& deletedPaths)
{
    const QSet<QString> gone(deletedPaths.cbegin(), deletedPaths.cend());
    WeChatCleanScanResult out;
    for (const WeChatCategory& c : result.categories) {
        WeChatCategory kept = c;
        kept.files.clear();
        kept.totalBytes = 0;
        kept.selected = false;
        for (const WeChatFileEntry& f : c.files) {
            if (gone.contains(f.absolutePath))
                continue;
            kept.files.append(f);
            kept.totalBytes += f.size;
            kept.selected = kept.selected || f.selected;
            if (f.selected)
                out.selectedBytes += f.size;
        }
        kept.fileCount = kept.files.size();
        out.totalBytes += kept.totalBytes;
        out.categories.append(kept);
    }
    return out;
}

// ---------------------------------------------------------------- the worker

WeChatScanWorker::WeChatScanWorker()
{
    qRegisterMetaType<WeChatCleanScanResult>("WeChatCleanScanResult");
    qRegisterMetaType<WeChatCleanScanProgress>("WeChatCleanScanProgress");
}

WeChatScanWorker::~WeChatScanWorker() = default;

void WeChatScanWorker::startScan()
{
    m_cancelled = false;
    m_walk.reset();
    m_categories.clear();
    m_root.clear();
    initCategories();

    const QString root = findRootPath();
    if (root.isEmpty() || !kplat::isDirectory(root)) {
        finishScan();
        return;
    }
    m_root = root;
    // Non-empty regular files only, each with the one statx of the walk:
    // hidden entries and anything but files and folders are left out, links
    // (to files or to folders) are neither listed nor followed, and names
    // the path text cannot spell are not there.
    kplat::WalkOptions opt;
    opt.includeHidden = false;
    opt.skipUnspellable = true;
    opt.minFileSize = 1;
    m_walk = std::make_unique<kplat::WalkStream>(root, opt);
    if (!m_batchTimer) {
        m_batchTimer = new QTimer(this);
        m_batchTimer->setSingleShot(true);
        connect(m_batchTimer, &QTimer::timeout, this, &WeChatScanWorker::processBatch);
    }
    m_batchTimer->start(0);
}

void WeChatScanWorker::cancel()
{
    m_cancelled = true;
    if (m_batchTimer)
        m_batchTimer->stop();
    // The walk's thread ends here, on this thread, not when the worker is
    // deleted wherever that happens.
    m_walk.reset();
}

void WeChatScanWorker::processBatch()
{
    if (isCancelled() || !m_walk) {
        finishScan();
        return;
    }
    int accepted = 0;
    bool more = true;
    kplat::FileEntry f;
    while (accepted < kBatchFiles && (more = m_walk->next(&f))) {
        auto it = m_categories.find(classifyWeChatFile(f.path, m_root));
        if (it == m_categories.end())
            continue;
        WeChatFileEntry e;
        e.fileName = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
        e.absolutePath = f.path;
        e.size = f.size;
        e.selected = false;
        it->totalBytes += e.size;
        it->fileCount += 1;
        it->selected = false;
        it->files.append(e);
        ++accepted;
    }
    emit progress(buildProgress());
    if (isCancelled() || !more) {
        finishScan();
        return;
    }
    m_batchTimer->start(0);
}

void WeChatScanWorker::initCategories()
{
    for (const QString& key : weChatCategoryOrder())
        if (!m_categories.contains(key))
            m_categories.insert(key, makeWeChatCategory(key));
}

QString WeChatScanWorker::findRootPath()
{
    return findWeChatRootPath([this] { return isCancelled(); });
}

WeChatCleanScanResult WeChatScanWorker::collect(bool withFiles) const
{
    WeChatCleanScanResult r;
    for (const QString& key : weChatCategoryOrder()) {
        auto it = m_categories.constFind(key);
        if (it == m_categories.constEnd())
            continue;
        WeChatCategory c = *it;
        if (withFiles)
            std::stable_sort(c.files.begin(), c.files.end(),
                             [](const WeChatFileEntry& a, const WeChatFileEntry& b) { return a.size > b.size; });
        else
            c.files.clear();
        r.totalBytes += c.totalBytes;
        if (c.selected)
            r.selectedBytes += c.totalBytes;
        r.categories.append(c);
    }
    return r;
}

WeChatCleanScanProgress WeChatScanWorker::buildProgress() const
{
    const WeChatCleanScanResult r = collect(false);
    WeChatCleanScanProgress p;
    p.categories = r.categories;
    p.totalBytes = r.totalBytes;
    p.selectedBytes = r.selectedBytes;
    return p;
}

WeChatCleanScanResult WeChatScanWorker::buildResult() const
{
    return collect(true);
}

void WeChatScanWorker::finishScan()
{
    if (m_batchTimer)
        m_batchTimer->stop();
    m_walk.reset();
    emit finished(buildResult());
}

bool WeChatScanWorker::isCancelled() const
{
    return m_cancelled || QThread::currentThread()->isInterruptionRequested();
}
