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
#include <fcntl.h>
#include <memory>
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

    // 1. The walk: every accepted file once, in the order found.
    std::vector<Found> found;
    QHash<qint64, std::vector<int>> bySize;
    QSet<QPair<quint64, quint64>> seenFiles;   // device and inode: one name per file
    for (const ReFileScanRoot& root : roots) {
        for (const QString& folderText : root.folders) {
            if (stop)
                break;
            const QString folder = cleanPathText(folderText);
            if (folder.isEmpty() || !kplat::isDirectory(folder))
                continue;
            kplat::WalkOptions opt;
            opt.includeHidden = false;
            if (!root.recursive)
                opt.enterDir = [](const QString&) { return false; };
            kplat::walkFiles(folder, [&](const kplat::FileEntry& e) {
                if (self->isInterruptionRequested()) {
                    stop = true;
                    return false;
                }
                if (e.size < kReFileMinSize)
                    return true;
                // A file reached again (through a second root, or by another
                // hard link) is one file: deleting "its copy" would delete it.
                const QPair<quint64, quint64> id(e.device, e.inode);
                if (seenFiles.contains(id))
                    return true;
                if (!excludedHost.isEmpty() && isUnderExcludedDir(e.path, excludedHost))
                    return true;
                if (!root.extensions.isEmpty()) {
                    const int slash = e.path.lastIndexOf(QLatin1Char('/'));
                    const int dot = e.path.lastIndexOf(QLatin1Char('.'));
                    const QString suffix = dot > slash ? e.path.mid(dot + 1).toLower() : QString();
                    if (!root.extensions.contains(suffix))
                        return true;
                }
                seenFiles.insert(id);
                if (onFile)
                    onFile(e.path);
                bySize[e.size].push_back(int(found.size()));
                found.push_back({e.path, e.size, e.mtimeMs});
                return true;
            }, opt);
        }
        if (stop)
            break;
    }

    // 2. What can have a twin: files sharing their size with another.
    const int n = int(found.size());
    std::vector<QByteArray> digest(static_cast<size_t>(n));               // full SHA-256, empty: none (yet)
    std::unique_ptr<std::atomic_bool[]> done(new std::atomic_bool[size_t(n)]);
    for (int i = 0; i < n; ++i)
        done[i] = false;
    std::vector<int> small;    // hashed in full at once
    std::vector<int> probed;   // probed first
    for (auto it = bySize.constBegin(); it != bySize.constEnd(); ++it) {
        if (it.value().size() < 2)
            continue;
        for (int i : it.value())
            (it.key() <= kWholeReadMax ? small : probed).push_back(i);
    }

    // Partial results: the groups of the files hashed so far, in walk order.
    auto groupsSoFar = [&]() {
        QHash<QString, QList<ReFileEntry>> byKey;
        for (int i = 0; i < n; ++i) {
            if (!done[i].load(std::memory_order_acquire) || digest[size_t(i)].isEmpty())
                continue;
            const QString key = QString::number(found[size_t(i)].size) + QLatin1Char('|')
                + QString::fromLatin1(digest[size_t(i)].toHex());
            byKey[key].append(entryOf(found[size_t(i)]));
        }
        return buildGroupList(byKey);
    };
    QElapsedTimer sinceReport;
    sinceReport.start();
    std::atomic_int hashedCount{0};
    int reportedCount = 0;
    auto tick = [&] {
        if (!onGroups || sinceReport.elapsed() < kPartialIntervalMs)
            return;
        const int now = hashedCount.load();
        if (now == reportedCount)
            return;
        reportedCount = now;
        onGroups(groupsSoFar());
        sinceReport.restart();
    };

    auto hashFull = [&](int i) {
        const Found& f = found[size_t(i)];
        digest[size_t(i)] = fullDigest(f.path, f.size, &stop);
        done[i].store(true, std::memory_order_release);
        hashedCount.fetch_add(1);
    };

    // 3. Small files whole, larger ones by their first and last block.
    std::vector<QByteArray> probes(probed.size());
    const int smallCount = int(small.size());
    if (!stop) {
        runParallel(smallCount + int(probed.size()), [&](int j) {
            if (j < smallCount) {
                hashFull(small[size_t(j)]);
            } else {
                const int k = j - smallCount;
                const Found& f = found[size_t(probed[size_t(k)])];
                probes[size_t(k)] = probeDigest(f.path, f.size);
            }
        }, stop, tick);
    }

    // 4. Larger files whose size and probe match another's are hashed in full,
    // the largest first so that the threads finish together.
    std::vector<int> full;
    if (!stop) {
        QHash<QPair<qint64, QByteArray>, int> probeCount;
        for (size_t k = 0; k < probed.size(); ++k)
            if (!probes[k].isEmpty())
                ++probeCount[qMakePair(found[size_t(probed[k])].size, probes[k])];
        for (size_t k = 0; k < probed.size(); ++k)
            if (!probes[k].isEmpty() && probeCount.value(qMakePair(found[size_t(probed[k])].size, probes[k])) > 1)
                full.push_back(probed[k]);
        std::stable_sort(full.begin(), full.end(),
                         [&](int a, int b) { return found[size_t(a)].size > found[size_t(b)].size; });
        runParallel(int(full.size()), [&](int j) { hashFull(full[size_t(j)]); }, stop, tick);
    }

    // The result; after an interruption, what was hashed completely.
    return groupsSoFar();
}
