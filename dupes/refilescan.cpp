#include "refilescan.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "systools/installedapps.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr qint64 kBlockSize = 1 << 20;      // full reads go in blocks of 1 MiB
constexpr qint64 kProbeSize = 4096;         // compared at the start and the end first
// Files up to this size are hashed in full at once: reading them costs about
// as much as reading the two probe blocks.
constexpr qint64 kWholeReadMax = 64 * 1024;
constexpr int kPartialIntervalMs = 200;
// Files that may be equal are read side by side, at most this many at once
// and with at most this many bytes of blocks in memory per thread; larger
// sets are hashed file by file.
constexpr int kTogetherMax = 64;
constexpr qint64 kTogetherBytes = 16 << 20;

QString cleanPathText(const QString& path)
{
    const QString t = path.trimmed();
    if (t.isEmpty())
        return QString();
    return QDir::cleanPath(t);
}

// ---- SHA-256 over libcrypto ----------------------------------------------------

const EVP_MD* sha256()
{
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    // One fetch for the process: an implicit fetch per digest takes a global
    // lock, which the hashing threads would queue on.
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md ? md : EVP_sha256();
#else
    return EVP_sha256();
#endif
}

class Sha256 {
public:
    Sha256()
        : m_ctx(EVP_MD_CTX_new())
    {
        m_ok = m_ctx && EVP_DigestInit_ex(m_ctx, sha256(), nullptr) == 1;
    }
    ~Sha256() { EVP_MD_CTX_free(m_ctx); }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void add(const char* data, size_t n)
    {
        if (m_ok && n > 0)
            m_ok = EVP_DigestUpdate(m_ctx, data, n) == 1;
    }
    // Takes over the state of another digest (what it has been fed so far).
    void copyFrom(const Sha256& other)
    {
        m_ok = other.m_ok && m_ctx && EVP_MD_CTX_copy_ex(m_ctx, other.m_ctx) == 1;
    }
    // The 32-byte digest; empty when libcrypto failed.
    QByteArray finish()
    {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        if (!m_ok || EVP_DigestFinal_ex(m_ctx, out, &len) != 1)
            return QByteArray();
        return QByteArray(reinterpret_cast<const char*>(out), int(len));
    }

private:
    EVP_MD_CTX* m_ctx;
    bool m_ok = false;
};

char* blockBuffer()
{
    static thread_local std::unique_ptr<char[]> buf(new char[kBlockSize]);
    return buf.get();
}

// An open file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd)
        : m_fd(fd)
    {
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Opens a regular file for reading without following a link at its name.
// With an expected size, a file that has another size now gives -1: its
// content is no longer what the walk saw.
int openRegular(const QString& path, qint64 expectedSize)
{
    const int fd = kplat::openFileForReading(path);
    if (fd < 0)
        return -1;
    struct stat st;
    if (expectedSize >= 0 && (::fstat(fd, &st) != 0 || st.st_size != expectedSize)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads at most n bytes at an offset; false on an error.
bool readAt(int fd, char* buf, qint64 n, qint64 offset, qint64* got)
{
    *got = 0;
    while (*got < n) {
        const ssize_t r = ::pread(fd, buf + *got, size_t(n - *got), off_t(offset + *got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (r == 0)
            break;
        *got += r;
    }
    return true;
}

// The digest of everything the file holds, read in 1 MiB blocks; empty when a
// read fails or stop is raised.
QByteArray hashWholeFile(int fd, const std::atomic_bool* stop)
{
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    Sha256 h;
    char* buf = blockBuffer();
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return QByteArray();
        const ssize_t r = ::read(fd, buf, size_t(kBlockSize));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return QByteArray();
        }
        if (r == 0)
            break;
        h.add(buf, size_t(r));
    }
    return h.finish();
}

// A digest of the first and the last block: files whose probes differ
// cannot be equal. Empty when the file cannot be read as it was listed.
QByteArray probeDigest(const QString& path, qint64 size)
{
    const Fd fd(openRegular(path, size));
    if (fd.get() < 0)
        return QByteArray();
    char* buf = blockBuffer();
    qint64 head = 0, tail = 0;
    const qint64 tailAt = std::max<qint64>(0, size - kProbeSize);
    if (!readAt(fd.get(), buf, kProbeSize, 0, &head) || !readAt(fd.get(), buf + kProbeSize, kProbeSize, tailAt, &tail))
        return QByteArray();
    Sha256 h;
    h.add(buf, size_t(head));
    h.add(buf + kProbeSize, size_t(tail));
    return h.finish();
}

QByteArray fullDigest(const QString& path, qint64 size, const std::atomic_bool* stop)
{
    const Fd fd(openRegular(path, size));
    if (fd.get() < 0)
        return QByteArray();
    return hashWholeFile(fd.get(), stop);
}

// Hashes files of one size that may be equal, reading them side by side:
// files whose blocks have been equal so far form a class that shares one
// digest; a file whose block differs from every other of its class cannot
// have a twin and is read no further. Each file is read at most once, and
// the content shared by a class is hashed once. Returns the digest of every
// file that ends in a class of two or more, empty for the others (unreadable,
// or unlike all the rest).
std::vector<QByteArray> hashTogether(const std::vector<QString>& paths, qint64 size, const std::atomic_bool* stop)
{
    const size_t n = paths.size();
    std::vector<QByteArray> out(n);
    struct Class {
        std::unique_ptr<Sha256> sha;
        std::vector<size_t> members;
    };
    std::vector<std::unique_ptr<Fd>> fds(n);
    Class all;
    all.sha = std::make_unique<Sha256>();
    for (size_t i = 0; i < n; ++i) {
        const int fd = openRegular(paths[i], size);
        if (fd < 0)
            continue;
#ifdef POSIX_FADV_SEQUENTIAL
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
        fds[i] = std::make_unique<Fd>(fd);
        all.members.push_back(i);
    }
    if (all.members.size() < 2)
        return out;
    const qint64 block = std::min<qint64>(size, std::clamp<qint64>(kTogetherBytes / qint64(n), 64 * 1024, kBlockSize));
    static thread_local std::vector<char> arena;
    if (arena.size() < size_t(block) * n)
        arena.resize(size_t(block) * n);
    auto buf = [&](size_t i) { return arena.data() + size_t(block) * i; };

    std::vector<Class> classes;
    classes.push_back(std::move(all));
    for (qint64 offset = 0; offset < size && !classes.empty(); offset += block) {
        if (stop && stop->load(std::memory_order_relaxed))
            return std::vector<QByteArray>(n);
        const qint64 len = std::min(block, size - offset);
        std::vector<Class> next;
        for (Class& c : classes) {
            // Members with the same bytes in this block, in member order.
            std::vector<std::vector<size_t>> parts;
            for (size_t m : c.members) {
                qint64 got = 0;
                if (!readAt(fds[m]->get(), buf(m), len, offset, &got) || got != len)
                    continue;   // unreadable now, or shorter than listed
                bool placed = false;
                for (std::vector<size_t>& part : parts) {
                    if (std::memcmp(buf(part.front()), buf(m), size_t(len)) == 0) {
                        part.push_back(m);
                        placed = true;
                        break;
                    }
                }
                if (!placed)
                    parts.push_back({m});
            }
            std::vector<std::vector<size_t>*> kept;
            for (std::vector<size_t>& part : parts)
                if (part.size() > 1)
                    kept.push_back(&part);
            // Every class that goes on starts from the digest before this block.
            for (size_t k = 0; k < kept.size(); ++k) {
                Class nc;
                if (k + 1 < kept.size()) {
                    nc.sha = std::make_unique<Sha256>();
                    nc.sha->copyFrom(*c.sha);
                } else {
                    nc.sha = std::move(c.sha);
                }
                nc.sha->add(buf(kept[k]->front()), size_t(len));
                nc.members = std::move(*kept[k]);
                next.push_back(std::move(nc));
            }
        }
        classes = std::move(next);
    }
    for (Class& c : classes) {
        const QByteArray d = c.sha->finish();
        for (size_t m : c.members)
            out[m] = d;
    }
    return out;
}

// ---- the search ------------------------------------------------------------------

struct Found {
    QString path;
    qint64 size = 0;
    qint64 mtimeMs = 0;
};

// Runs job(i) for i in [0, count) on the hashing threads while the calling
// thread watches: every few milliseconds it checks for an interruption
// request (raising stop) and calls tick. Returns when all jobs ran or stop
// was raised and the threads ended.
void runParallel(int count, const std::function<void(int)>& job, std::atomic_bool& stop,
                 const std::function<void()>& tick)
{
    if (count <= 0)
        return;
    std::atomic_int next{0};
    std::atomic_int left{count};
    auto work = [&] {
        for (;;) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const int i = next.fetch_add(1);
            if (i >= count)
                return;
            job(i);
            left.fetch_sub(1);
        }
    };
    const int n = std::min(reFileHashThreads(), count);
    std::vector<std::thread> threads;
    threads.reserve(size_t(n));
    for (int t = 0; t < n; ++t)
        threads.emplace_back(work);
    QThread* self = QThread::currentThread();
    while (left.load() > 0 && !stop.load()) {
        QThread::msleep(5);
        if (self->isInterruptionRequested())
            stop = true;
        if (tick)
            tick();
    }
    for (std::thread& t : threads)
        t.join();
}

ReFileEntry entryOf(const Found& f)
{
    ReFileEntry e;
    e.absoluteFilePath = f.path;
    e.fileName = f.path.mid(f.path.lastIndexOf(QLatin1Char('/')) + 1);
    e.size = f.size;
    e.lastModified = QDateTime::fromMSecsSinceEpoch(f.mtimeMs);
    return e;
}

} // namespace

QList<ReFileScanRoot> defaultScanRoots()
{
    struct Def {
        const char* title;
        kplat::KnownFolder folder;
    };
    static const Def defs[] = {
        {"文档目录", kplat::KnownFolder::Documents}, {"下载目录", kplat::KnownFolder::Downloads},
        {"图片目录", kplat::KnownFolder::Pictures},  {"视频目录", kplat::KnownFolder::Videos},
        {"音乐目录", kplat::KnownFolder::Music},
    };
    QList<ReFileScanRoot> roots;
    for (const Def& d : defs) {
        ReFileScanRoot r;
        r.title = QString::fromUtf8(d.title);
        r.folders << kplat::knownFolderPath(d.folder);
        r.recursive = true;
        roots << r;
    }
    return roots;
}

QString uninstallEntryDir(const QString& uninstallEntryKey)
{
    auto text = [&](const char* name) {
        const auto v = kplat::Registry::value(uninstallEntryKey, QLatin1String(name));
        return v ? v->toString() : QString();
    };
    return resolveInstallDir(text("InstallLocation"), text("DisplayIcon"), text("UninstallString"));
}

QSet<QString> installedAppDirs()
{
    QSet<QString> out;
    for (const QString& root : uninstallRootKeys()) {
        for (const QString& sub : kplat::Registry::subKeys(root)) {
            const QString dir = uninstallEntryDir(root + QLatin1Char('\\') + sub);
            // Only the system drive's programs: a folder elsewhere is never excluded.
            if (!dir.isEmpty() && dir.startsWith(QLatin1String("C:/"), Qt::CaseInsensitive))
                out.insert(normalizeDirKey(dir));
        }
    }
    return out;
}

QString normalizeDirKey(const QString& path)
{
    // Registry texts use "\"; host paths come through unchanged.
    QString key = kplat::cleanWindowsPath(path.trimmed());
    if (!key.endsWith(QLatin1Char('/')))
        key += QLatin1Char('/');
    return key.toLower();
}

bool isUnderExcludedDir(const QString& path, const QSet<QString>& excluded)
{
    if (excluded.isEmpty())
        return false;
    const QString key = normalizeDirKey(path);
    for (const QString& dir : excluded)
        if (key.startsWith(dir))
            return true;
    return false;
}

QString hashFileSha256(const QString& path)
{
    const Fd fd(openRegular(path, -1));
    if (fd.get() < 0)
        return QString();
    const QByteArray d = hashWholeFile(fd.get(), nullptr);
    return d.isEmpty() ? QString() : QString::fromLatin1(d.toHex());
}

QString fileCategory(const QString& fileName)
{
    static const QSet<QString> images = {"jpg", "jpeg", "png", "bmp", "gif", "webp", "heic"};
    static const QSet<QString> videos = {"mp4", "mkv", "avi", "wmv", "mov", "flv", "m4v"};
    static const QSet<QString> archives = {"zip", "rar", "7z", "tar", "gz", "bz2", "xz", "cab", "iso"};
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (images.contains(suffix))
        return QStringLiteral("image");
    if (videos.contains(suffix))
        return QStringLiteral("video");
    if (archives.contains(suffix))
        return QStringLiteral("archive");
    return QStringLiteral("doc");
}

QList<ReFileGroup> buildGroupList(const QHash<QString, QList<ReFileEntry>>& groupsByKey)
{
    QList<ReFileGroup> groups;
    for (auto it = groupsByKey.constBegin(); it != groupsByKey.constEnd(); ++it) {
        const QList<ReFileEntry>& files = it.value();
        if (files.size() < 2)
            continue;
        ReFileGroup g;
        g.hash = it.key().section(QLatin1Char('|'), 1);
        g.files = files;
        g.reclaimableBytes = qint64(files.size() - 1) * files.first().size;
        g.category = fileCategory(files.first().fileName);
        groups << g;
    }
    std::sort(groups.begin(), groups.end(),
              [](const ReFileGroup& a, const ReFileGroup& b) { return a.reclaimableBytes > b.reclaimableBytes; });
    for (int i = 0; i < groups.size(); ++i) {
        ReFileGroup& g = groups[i];
        g.title = QStringLiteral("汇总%1").arg(i + 1);
        std::sort(g.files.begin(), g.files.end(), [](const ReFileEntry& a, const ReFileEntry& b) {
            return a.absoluteFilePath < b.absoluteFilePath;
        });
    }
    return groups;
}

int reFileHashThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(n, 1, 16));
}

QList<ReFileGroup> findDuplicateFiles(const QList<ReFileScanRoot>& roots, const QSet<QString>& excluded,
                                      const ReFileOnFile& onFile, const ReFileOnGroups& onGroups)
{
    QThread* self = QThread::currentThread();
    std::atomic_bool stop{false};

    // The excluded folders as keys of host paths, so that each listed file is
    // compared without mapping it back to Windows form.
    QSet<QString> excludedHost;
    for (const QString& dir : excluded)
        excludedHost.insert(normalizeDirKey(kplat::hostPath(dir)));

    // 1. The walk. Each folder of each root is listed on a thread of its
    // own; the lists are then taken in root order, so the files come in the
    // same order as from one walk after another.
    struct Listed {
        QString path;
        qint64 size;
        qint64 mtimeMs;
        QPair<quint64, quint64> id;   // device and inode
    };
    struct Walk {
        QString folder;
        const ReFileScanRoot* root;
        std::vector<Listed> files;
    };
    std::vector<Walk> walks;
    for (const ReFileScanRoot& root : roots) {
        for (const QString& folderText : root.folders) {
            const QString folder = cleanPathText(folderText);
            if (!folder.isEmpty() && kplat::isDirectory(folder))
                walks.push_back({folder, &root, {}});
        }
    }
    if (self->isInterruptionRequested())
        return {};
    runParallel(int(walks.size()), [&](int j) {
        Walk& w = walks[size_t(j)];
        kplat::WalkOptions opt;
        opt.includeHidden = false;
        opt.stop = &stop;
        if (!w.root->recursive)
            opt.enterDir = [](const QString&) { return false; };
        kplat::walkFiles(w.folder, [&](const kplat::FileEntry& e) {
            if (e.size < kReFileMinSize)
                return true;
            if (!excludedHost.isEmpty() && isUnderExcludedDir(e.path, excludedHost))
                return true;
            if (!w.root->extensions.isEmpty()) {
                const int slash = e.path.lastIndexOf(QLatin1Char('/'));
                const int dot = e.path.lastIndexOf(QLatin1Char('.'));
                const QString suffix = dot > slash ? e.path.mid(dot + 1).toLower() : QString();
                if (!w.root->extensions.contains(suffix))
                    return true;
            }
            w.files.push_back({e.path, e.size, e.mtimeMs, qMakePair(e.device, e.inode)});
            return true;
        }, opt);
    }, stop, {});

    std::vector<Found> found;
    QHash<qint64, std::vector<int>> bySize;
    QSet<QPair<quint64, quint64>> seenFiles;
    for (const Walk& w : walks) {
        if (stop)
            break;
        for (const Listed& f : w.files) {
            // A file reached again (through a second root, or by another
            // hard link) is one file: deleting "its copy" would delete it.
            if (seenFiles.contains(f.id))
                continue;
            seenFiles.insert(f.id);
            if (onFile)
                onFile(f.path);
            bySize[f.size].push_back(int(found.size()));
            found.push_back({f.path, f.size, f.mtimeMs});
        }
    }
    walks.clear();

    // 2. What can have a twin: files sharing their size with another.
    const int n = int(found.size());
    std::vector<QByteArray> digest(static_cast<size_t>(n));   // full SHA-256; empty: unreadable
    std::vector<int> small;    // hashed in full at once
    std::vector<int> probed;   // probed first
    for (auto it = bySize.constBegin(); it != bySize.constEnd(); ++it) {
        if (it.value().size() < 2)
            continue;
        for (int i : it.value())
            (it.key() <= kWholeReadMax ? small : probed).push_back(i);
    }

    // Files hashed by the threads, handed to the calling thread, which turns
    // them into entries while it waits (the local time of a modification
    // time is slow to work out; done here it overlaps the reading).
    std::mutex hashedMutex;
    std::vector<int> hashed;
    std::vector<ReFileEntry> entries(static_cast<size_t>(n));
    std::vector<QString> keys(static_cast<size_t>(n));
    std::vector<char> ready(static_cast<size_t>(n), 0);
    auto drain = [&] {
        std::vector<int> batch;
        {
            std::lock_guard<std::mutex> lock(hashedMutex);
            batch.swap(hashed);
        }
        for (int i : batch) {
            if (digest[size_t(i)].isEmpty())
                continue;
            keys[size_t(i)] = QString::number(found[size_t(i)].size) + QLatin1Char('|')
                + QString::fromLatin1(digest[size_t(i)].toHex());
            entries[size_t(i)] = entryOf(found[size_t(i)]);
            ready[size_t(i)] = 1;
        }
        return !batch.empty();
    };
    // The groups of the files hashed so far, each list in walk order.
    auto groupsSoFar = [&]() {
        drain();
        QHash<QString, QList<ReFileEntry>> byKey;
        for (int i = 0; i < n; ++i)
            if (ready[size_t(i)])
                byKey[keys[size_t(i)]].append(entries[size_t(i)]);
        return buildGroupList(byKey);
    };
    QElapsedTimer sinceReport;
    sinceReport.start();
    bool unreported = false;
    auto tick = [&] {
        unreported = drain() || unreported;
        if (!onGroups || !unreported || sinceReport.elapsed() < kPartialIntervalMs)
            return;
        unreported = false;
        onGroups(groupsSoFar());
        sinceReport.restart();
    };

    // 3. Larger files: their first and last block.
    std::vector<QByteArray> probes(probed.size());
    if (!stop) {
        runParallel(int(probed.size()), [&](int k) {
            const Found& f = found[size_t(probed[size_t(k)])];
            probes[size_t(k)] = probeDigest(f.path, f.size);
        }, stop, tick);
    }

    // 4. Sets of files that may be equal: small files by size, larger ones by
    // size and probe. Each set is read side by side; a very large set file
    // by file. The largest work first, so that the threads end together.
    std::vector<std::vector<int>> sets;
    if (!stop) {
        QHash<qint64, int> smallSet;
        for (int i : small) {
            auto it = smallSet.constFind(found[size_t(i)].size);
            if (it == smallSet.constEnd()) {
                smallSet.insert(found[size_t(i)].size, int(sets.size()));
                sets.push_back({i});
            } else {
                sets[size_t(it.value())].push_back(i);
            }
        }
        QHash<QPair<qint64, QByteArray>, int> probeSet;
        for (size_t k = 0; k < probed.size(); ++k) {
            if (probes[k].isEmpty())
                continue;
            const int i = probed[k];
            const QPair<qint64, QByteArray> key(found[size_t(i)].size, probes[k]);
            auto it = probeSet.constFind(key);
            if (it == probeSet.constEnd()) {
                probeSet.insert(key, int(sets.size()));
                sets.push_back({i});
            } else {
                sets[size_t(it.value())].push_back(i);
            }
        }
        std::vector<std::vector<int>> jobs;
        for (std::vector<int>& set : sets) {
            if (set.size() < 2)
                continue;
            if (int(set.size()) > kTogetherMax) {
                for (int i : set)
                    jobs.push_back({i});
            } else {
                jobs.push_back(std::move(set));
            }
        }
        sets = std::move(jobs);
        auto work = [&](const std::vector<int>& set) { return found[size_t(set.front())].size * qint64(set.size()); };
        std::stable_sort(sets.begin(), sets.end(),
                         [&](const std::vector<int>& a, const std::vector<int>& b) { return work(a) > work(b); });
        runParallel(int(sets.size()), [&](int j) {
            const std::vector<int>& set = sets[size_t(j)];
            const qint64 size = found[size_t(set.front())].size;
            if (set.size() == 1) {
                digest[size_t(set.front())] = fullDigest(found[size_t(set.front())].path, size, &stop);
            } else {
                std::vector<QString> paths;
                for (int i : set)
                    paths.push_back(found[size_t(i)].path);
                const std::vector<QByteArray> d = hashTogether(paths, size, &stop);
                for (size_t m = 0; m < set.size(); ++m)
                    digest[size_t(set[m])] = d[m];
            }
            std::lock_guard<std::mutex> lock(hashedMutex);
            hashed.insert(hashed.end(), set.begin(), set.end());
        }, stop, tick);
    }

    // The result; after an interruption, what was hashed completely.
    return groupsSoFar();
}
