#include "wechatscan.h"

#include "kit/pathtext.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "store/cachetables.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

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

namespace {

// The rules' names of the six categories (the table's keys).
const char* const kChatImages = "chat_images";
const char* const kVideoFiles = "video_files";
const char* const kMoments = "moments_privacy";
const char* const kCacheFiles = "cache_files";
const char* const kRecvFiles = "recv_files";
const char* const kLogFiles = "log_files";

// The path as the folder rules read it: either separator counts, as on the
// target system; below the root when it lies there (keeping the leading
// "/"); lower case.
QString rulePath(const QString& path, const QString& root)
{
    QString p = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!root.isEmpty()) {
        const QString r = QDir::cleanPath(QString(root).replace(QLatin1Char('\\'), QLatin1Char('/')));
        const QString clean = QDir::cleanPath(p);
        if (clean.startsWith(r + QLatin1Char('/'), Qt::CaseInsensitive))
            p = clean.mid(r.size());   // keeps the leading "/"
    }
    return p.toLower();
}

// The folder rules, which decide before the suffix does; nullptr when none
// applies.
const char* folderRule(const QString& p)
{
    if (containsAny(p, {"/sns/", "/moments/", "/favorite/"}))
        return kMoments;
    if (containsAny(p, {"/xlog/", "/logs/", "/log/"}))
        return kLogFiles;
    if (containsAny(p, {"/cache/", "/temp/"}))
        return kCacheFiles;
    if (containsAny(p, {"/msgattach/", "/file/", "/files/"}))
        return kRecvFiles;
    return nullptr;
}

const char* const kImageSuffixes[] = {"jpg", "jpeg", "png", "gif", "bmp", "webp", "heic"};
const char* const kVideoSuffixes[] = {"mp4", "mov", "avi", "mkv", "flv", "wmv", "m4v"};

// The suffix rules on a lower-case suffix.
const char* suffixRule(const QString& s)
{
    for (const char* x : kImageSuffixes)
        if (s == QLatin1String(x))
            return kChatImages;
    for (const char* x : kVideoSuffixes)
        if (s == QLatin1String(x))
            return kVideoFiles;
    return kRecvFiles;
}

// The same on a suffix of plain ASCII as the file system stores it.
const char* suffixRuleAscii(const char* s, size_t n)
{
    char low[5];
    if (n >= sizeof low)
        return kRecvFiles;   // no listed suffix is that long
    for (size_t i = 0; i < n; ++i)
        low[i] = (s[i] >= 'A' && s[i] <= 'Z') ? char(s[i] - 'A' + 'a') : s[i];
    low[n] = 0;
    for (const char* x : kImageSuffixes)
        if (std::strcmp(low, x) == 0)
            return kChatImages;
    for (const char* x : kVideoSuffixes)
        if (std::strcmp(low, x) == 0)
            return kVideoFiles;
    return kRecvFiles;
}

} // namespace

QString classifyWeChatFile(const QString& path, const QString& root)
{
    const char* key = folderRule(rulePath(path, root));
    if (!key)
        key = suffixRule(QFileInfo(path).suffix().toLower());
    return QString::fromLatin1(key);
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
    // Every scan that finds the root says so: the file is written only when
    // it would change.
    if (!isWeChatRootDir(path) || readCachedWeChatRoot() == normalized(path))
        return;
    // QSettings saves beside its file under a random name of six letters
    // (and locks it with a file beside it), which no one could tell from a
    // name of the user's there. The settings are edited in a folder of this
    // process's own instead and written back whole through the layer, whose
    // temporary copy beside the file has a name of the suite's alone.
    constexpr qint64 kMaxSettingsBytes = 1024 * 1024;
    QTemporaryDir scratch(QDir(kplat::tempPath()).filePath(QStringLiteral("kestrune-settings-XXXXXX")));
    if (!scratch.isValid())
        return;
    const QString target = scanCacheIniPath();
    const QString edited = scratch.filePath(QStringLiteral("scan_cache.ini"));
    if (kplat::isRegularFile(target)) {
        const std::optional<QByteArray> present = kplat::readSmallFile(target, kMaxSettingsBytes);
        QFile copy(edited);
        if (!present || !copy.open(QIODevice::WriteOnly) || copy.write(*present) != present->size())
            return;
    }
    {
        QSettings settings(edited, QSettings::IniFormat);
        settings.setValue(QStringLiteral("WeChat/rootPath"), normalized(path));
        settings.sync();
        if (settings.status() != QSettings::NoError)
            return;
    }
    const std::optional<QByteArray> content = kplat::readSmallFile(edited, kMaxSettingsBytes);
    if (content)
        kplat::writeFileUnder(target, *content, kplat::WriteMode::Replace, QFileInfo(target).absolutePath());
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

namespace {

// Grows a list by n cells that the caller fills with entries made elsewhere
// (new WeChatFileEntry), which the list then frees as its own. A list of a
// type this large keeps each element in a cell of its own (new T) and only
// the cells' addresses in its array, which is all QList::append does per
// element besides copying it: here the array grows once and no entry is
// copied. The slots must all be filled before the list is used.
void** growList(QList<WeChatFileEntry>& list, int n)
{
    static_assert(std::is_base_of<QListData::IndirectLayout, QList<WeChatFileEntry>::MemoryLayout>::value,
                  "the list must keep each entry in a cell of its own");
    static_assert(sizeof(QList<WeChatFileEntry>) == sizeof(QListData::Data*), "a list is its data pointer");
    list.reserve(list.size() + n);   // detached, room for all
    QListData d;
    std::memcpy(&d.d, static_cast<void*>(&list), sizeof d.d);
    void** slot = d.append(n);
    std::memcpy(static_cast<void*>(&list), &d.d, sizeof d.d);
    return slot;
}

} // namespace

struct WeChatScanWorker::Found {
    static constexpr int kCategories = 6;

    // One chunk of the walk: the worker sorts its files into categories, a
    // builder thread then makes their entries (path and name texts), so the
    // texts of the result are made side by side while the walk goes on.
    struct Job {
        kplat::WalkChunk chunk;
        std::vector<quint32> taken;     // records of the chunk kept, in order
        std::vector<qint8> category;    // per kept record
        std::vector<quint32> dir;       // per kept record: index into dirs
        std::vector<QString> dirs;      // folder paths the kept records lie in
        std::vector<WeChatFileEntry*> entries;   // made by a builder, per kept record
        quint32 lastFolder = 0xffffffffu;

        // Per category (in the table's order) a run of the job's entries,
        // largest first, equal sizes in walk order: the result's lists are
        // merged from these runs.
        std::vector<qint64> sizes;               // per entry, in run order
        quint32 runStart[kCategories + 1] = {};

        void make()
        {
            struct Item {
                qint64 size;
                WeChatFileEntry* e;
                int category;
            };
            std::vector<Item> items(taken.size());
            for (size_t i = 0; i < taken.size(); ++i) {
                const kplat::WalkRecord& r = chunk.records[taken[i]];
                const char* name = chunk.names.data() + r.nameOff;
                auto* e = new WeChatFileEntry;
                e->absolutePath = kplat::walkEntryPath(dirs[dir[i]], name, int(r.nameSize));
                // The name's text is the path's end: as the path was made.
                e->fileName = e->absolutePath.mid(e->absolutePath.lastIndexOf(QLatin1Char('/')) + 1);
                e->size = r.size;
                e->selected = false;
                items[i] = {r.size, e, category[i]};
            }
            std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                return a.category != b.category ? a.category < b.category : a.size > b.size;
            });
            entries.resize(items.size());
            sizes.resize(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                entries[i] = items[i].e;
                sizes[i] = items[i].size;
                runStart[items[i].category + 1] = quint32(i + 1);
            }
            for (int k = 1; k <= kCategories; ++k)
                runStart[k] = std::max(runStart[k], runStart[k - 1]);
            // Only the entries are kept.
            chunk = kplat::WalkChunk();
            std::vector<quint32>().swap(taken);
            std::vector<qint8>().swap(category);
            std::vector<quint32>().swap(dir);
            std::vector<QString>().swap(dirs);
        }
        ~Job()
        {
            for (WeChatFileEntry* e : entries)
                delete e;   // not handed to a list (nullptr when it was)
        }
    };

    // A few threads that make the entries (and at the end merge the
    // lists): making them is mostly waiting for fresh memory, which more
    // threads do not make faster.
    struct Builders {
        std::mutex m;
        std::condition_variable work, idle, room;
        std::deque<std::function<void()>> queue;
        int busy = 0;
        bool quit = false;
        std::vector<std::thread> threads;

        // Tasks waiting at most: the worker waits above this, so a walk
        // faster than the builders is held back instead of piling up
        // chunks (and a stop never waits for more than these).
        static constexpr size_t kQueued = 16;

        void post(std::function<void()> task)
        {
            {
                std::unique_lock<std::mutex> l(m);
                room.wait(l, [&] { return queue.size() < kQueued; });
                queue.push_back(std::move(task));
                if (threads.empty()) {
                    const int n = std::clamp(kplat::ParallelWalker::defaultThreads() * 3 / 8, 1, 4);
                    for (int i = 0; i < n; ++i)
                        threads.emplace_back([this] { run(); });
                }
            }
            work.notify_one();
        }
        void run()
        {
            pthread_setname_np(pthread_self(), "wechat-entries");
            std::unique_lock<std::mutex> l(m);
            for (;;) {
                work.wait(l, [&] { return quit || !queue.empty(); });
                if (quit)
                    return;   // what is left is not wanted
                std::function<void()> task = std::move(queue.front());
                queue.pop_front();
                room.notify_one();
                ++busy;
                l.unlock();
                task();
                task = nullptr;
                l.lock();
                --busy;
                if (queue.empty() && busy == 0)
                    idle.notify_all();
            }
        }
        // Every task posted is done.
        void wait()
        {
            std::unique_lock<std::mutex> l(m);
            idle.wait(l, [&] { return queue.empty() && busy == 0; });
        }
        ~Builders()
        {
            {
                std::lock_guard<std::mutex> l(m);
                quit = true;
            }
            work.notify_all();
            for (std::thread& t : threads)
                t.join();
        }
    };

    QString root;
    QStringList keys;   // the table's keys in its order
    // Per folder of the walk (by its number): its path, and the category the
    // folder rules give its files (-1: none, so the suffix decides; -2: not
    // worked out yet).
    std::vector<QString> folderPaths;
    std::vector<qint8> folderCategory;
    // The chunk being taken and its job.
    std::unique_ptr<Job> job;
    size_t at = 0;
    std::vector<std::unique_ptr<Job>> jobs;   // in walk order
    Builders builders;                        // declared last: ends first

    int indexOf(const char* key) const { return keys.indexOf(QLatin1String(key)); }

    // Takes the next chunk of the walk; false when it has ended.
    bool nextChunk(kplat::WalkStream& walk)
    {
        dispatch();
        auto j = std::make_unique<Job>();
        if (!walk.nextChunk(&j->chunk))
            return false;
        j->taken.reserve(j->chunk.records.size());
        j->category.reserve(j->chunk.records.size());
        j->dir.reserve(j->chunk.records.size());
        for (const auto& f : j->chunk.folders) {
            if (folderPaths.size() <= f.first) {
                folderPaths.resize(f.first + 1);
                folderCategory.resize(f.first + 1, -2);
            }
            folderPaths[f.first] = f.second;
        }
        job = std::move(j);
        at = 0;
        return true;
    }

    bool atChunkEnd() const { return !job || at >= job->chunk.records.size(); }

    // Keeps record i of the current chunk in category k.
    void keep(quint32 i, int k)
    {
        Job& j = *job;
        const quint32 folder = j.chunk.records[i].folder;
        if (folder != j.lastFolder) {
            j.lastFolder = folder;
            j.dirs.push_back(folderPaths[folder]);
        }
        j.taken.push_back(i);
        j.category.push_back(qint8(k));
        j.dir.push_back(quint32(j.dirs.size() - 1));
    }

    // Hands the current chunk's kept files to the builders.
    void dispatch()
    {
        if (!job)
            return;
        Job* j = job.get();
        jobs.push_back(std::move(job));
        if (!j->taken.empty())
            builders.post([j] { j->make(); });
    }

    // Fills files with the entries of category k, largest first, of equal
    // sizes the earlier job's first.
    void mergeInto(int k, QList<WeChatFileEntry>* files)
    {
        struct Head {
            qint64 size;
            quint32 job;
            quint32 at;
        };
        auto after = [](const Head& a, const Head& b) { return a.size != b.size ? a.size < b.size : a.job > b.job; };
        std::vector<Head> heap;
        int count = 0;
        for (size_t j = 0; j < jobs.size(); ++j) {
            const Job& job = *jobs[j];
            if (job.runStart[k] < job.runStart[k + 1]) {
                heap.push_back({job.sizes[job.runStart[k]], quint32(j), job.runStart[k]});
                count += int(job.runStart[k + 1] - job.runStart[k]);
            }
        }
        if (count == 0)
            return;
        std::make_heap(heap.begin(), heap.end(), after);
        void** slot = growList(*files, count);
        int made = 0;
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            Head& h = heap.back();
            Job& job = *jobs[h.job];
            slot[made++] = job.entries[h.at];
            job.entries[h.at] = nullptr;   // the list's now
            if (++h.at < job.runStart[k + 1]) {
                h.size = job.sizes[h.at];
                std::push_heap(heap.begin(), heap.end(), after);
            } else {
                heap.pop_back();
            }
        }
        Q_ASSERT(made == count);
    }

    // What classifyWeChatFile(path, root) says of the file, worked out once
    // per folder and from the raw name: no folder rule can match inside the
    // name (each ends with "/", a name holds none), so the folder decides
    // alone unless the name's backslashes (separators there) or a suffix
    // that is not plain ASCII (case rules beyond ASCII) need the full text.
    int category(quint32 folder, const char* name, int nameSize)
    {
        const QString& dir = folderPaths[folder];
        if (std::memchr(name, '\\', size_t(nameSize)))
            return keys.indexOf(classifyWeChatFile(kplat::walkEntryPath(dir, name, nameSize), root));
        qint8& fc = folderCategory[folder];
        if (fc == -2) {
            const char* key = folderRule(rulePath(kplat::walkEntryPath(dir, "x", 1), root));
            fc = qint8(key ? indexOf(key) : -1);
        }
        if (fc >= 0)
            return fc;
        const char* dot = static_cast<const char*>(memrchr(name, '.', size_t(nameSize)));
        if (!dot)
            return indexOf(kRecvFiles);
        const char* suffix = dot + 1;
        const size_t n = size_t(name + nameSize - suffix);
        for (size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char>(suffix[i]) >= 0x80)
                return keys.indexOf(classifyWeChatFile(kplat::walkEntryPath(dir, name, nameSize), root));
        return indexOf(suffixRuleAscii(suffix, n));
    }
};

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
    m_found.reset();
    m_categories.clear();
    m_root.clear();
    initCategories();

    const QString root = findRootPath();
    if (root.isEmpty() || !kplat::isDirectory(root)) {
        finishScan();
        return;
    }
    m_root = root;
    m_found = std::make_unique<Found>();
    m_found->root = root;
    m_found->keys = weChatCategoryOrder();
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
    Found& f = *m_found;
    QHash<QString, WeChatCategory>::iterator table[Found::kCategories];
    for (int k = 0; k < Found::kCategories; ++k)
        table[k] = m_categories.find(f.keys.value(k));
    int accepted = 0;
    bool more = true;
    while (accepted < kBatchFiles) {
        if (f.atChunkEnd() && !(more = f.nextChunk(*m_walk)))
            break;
        const quint32 i = quint32(f.at++);
        const kplat::WalkRecord& r = f.job->chunk.records[i];
        if (r.isDir || r.size <= 0)
            continue;
        const int k = f.category(r.folder, f.job->chunk.names.data() + r.nameOff, int(r.nameSize));
        if (k < 0 || k >= Found::kCategories || table[k] == m_categories.end())
            continue;
        WeChatCategory& c = *table[k];
        c.totalBytes += r.size;
        c.fileCount += 1;
        c.selected = false;
        f.keep(i, k);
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

WeChatCleanScanResult WeChatScanWorker::collect() const
{
    WeChatCleanScanResult r;
    for (const QString& key : weChatCategoryOrder()) {
        auto it = m_categories.constFind(key);
        if (it == m_categories.constEnd())
            continue;
        WeChatCategory c = *it;
        r.totalBytes += c.totalBytes;
        if (c.selected)
            r.selectedBytes += c.totalBytes;
        r.categories.append(c);
    }
    return r;
}

WeChatCleanScanResult WeChatScanWorker::buildResult()
{
    WeChatCleanScanResult r = collect();
    if (!m_found)
        return r;
    // The files, largest first (equal sizes in the order of the walk). Their
    // entries were made by the builders; here they are only put in order.
    Found& f = *m_found;
    f.dispatch();
    f.builders.wait();
    // Per category (side by side), the jobs' runs merged: largest first,
    // and of equal sizes the earlier job's (so the walk's order) first.
    for (WeChatCategory& c : r.categories) {
        const int k = f.keys.indexOf(c.key);
        if (k < 0 || k >= Found::kCategories || c.fileCount <= 0)
            continue;
        QList<WeChatFileEntry>* files = &c.files;
        f.builders.post([&f, k, files] { f.mergeInto(k, files); });
    }
    f.builders.wait();
    return r;
}

WeChatCleanScanProgress WeChatScanWorker::buildProgress() const
{
    const WeChatCleanScanResult r = collect();
    WeChatCleanScanProgress p;
    p.categories = r.categories;
    p.totalBytes = r.totalBytes;
    p.selectedBytes = r.selectedBytes;
    return p;
}

void WeChatScanWorker::finishScan()
{
    if (m_batchTimer)
        m_batchTimer->stop();
    m_walk.reset();
    const WeChatCleanScanResult result = buildResult();
    emit finished(result);
    m_found.reset();
}

bool WeChatScanWorker::isCancelled() const
{
    return m_cancelled || QThread::currentThread()->isInterruptionRequested();
}
