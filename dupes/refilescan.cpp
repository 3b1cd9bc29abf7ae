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
#include <array>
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

constexpr qint64 kBlockSize = 256 << 10;    // full reads go in blocks of 256 KiB
constexpr qint64 kProbeSize = 4096;         // compared at the start and the end first
// Files up to this size are hashed in full at once: reading them costs about
// as much as reading the two probe blocks.
constexpr qint64 kWholeReadMax = 64 * 1024;
constexpr int kPartialIntervalMs = 200;
// Files that may be equal are read side by side, at most this many at once
// and with at most this many bytes of blocks in memory per thread; larger
// sets are hashed file by file.
constexpr int kTogetherMax = 64;
constexpr qint64 kTogetherBytes = 4 << 20;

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

// Hashes files of one size that may be equal, reading them side by side:
// files whose blocks have been equal so far form a class that shares one
// digest; a file whose block differs from every other of its class cannot
// have a twin and is read no further. Each file is read at most once, and
// the content shared by a class is hashed once. Returns the digest of every
// file that ends in a class of two or more, empty for the others (unreadable,
// or unlike all the rest).
// fds: the files, opened (-1 for one that could not be); closed here.
std::vector<QByteArray> hashTogether(const std::vector<int>& openFds, qint64 size, const std::atomic_bool* stop)
{
    const size_t n = openFds.size();
    std::vector<QByteArray> out(n);
    struct Class {
        std::unique_ptr<Sha256> sha;
        std::vector<size_t> members;
    };
    std::vector<std::unique_ptr<Fd>> fds(n);
    Class all;
    all.sha = std::make_unique<Sha256>();
    for (size_t i = 0; i < n; ++i) {
        const int fd = openFds[i];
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

// The number of the hashing thread running a job (0 … threads - 1).
thread_local int tlsWorker = 0;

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
        threads.emplace_back([&work, t] {
            tlsWorker = t;
            work();
        });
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

// A folder of the walk: enough to open it again relative to its parent.
struct FolderRec {
    int parent = -1;      // -1: a root, name is then its whole path
    QByteArray name;
    QString path;
};

// A listed file: 24 bytes and its name in the names arena.
struct FileRec {
    qint64 size = 0;
    qint64 mtimeMs = 0;
    quint32 folder = 0;
    quint32 nameOff = 0;
};

using Digest = std::array<unsigned char, 32>;

// Open folders of one hashing thread, the most recently used kept: files are
// taken folder by folder, so a folder is opened about once per thread. Each
// folder is opened relative to its parent's handle, never through a link.
class FolderHandles {
public:
    explicit FolderHandles(const std::vector<FolderRec>& folders)
        : m_folders(folders)
    {
    }
    ~FolderHandles()
    {
        for (const Slot& s : m_slots)
            ::close(s.fd);
    }
    FolderHandles(const FolderHandles&) = delete;
    FolderHandles& operator=(const FolderHandles&) = delete;

    int get(int folder)
    {
        for (Slot& s : m_slots) {
            if (s.folder == folder) {
                s.used = ++m_clock;
                return s.fd;
            }
        }
        const FolderRec& f = m_folders[size_t(folder)];
        const int parentFd = f.parent < 0 ? AT_FDCWD : get(f.parent);
        if (parentFd < 0 && f.parent >= 0)
            return -1;
        const int fd = ::openat(parentFd, f.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (m_slots.size() >= kSlots) {
            auto oldest = std::min_element(m_slots.begin(), m_slots.end(),
                                           [](const Slot& a, const Slot& b) { return a.used < b.used; });
            ::close(oldest->fd);
            m_slots.erase(oldest);
        }
        m_slots.push_back({folder, fd, ++m_clock});
        return fd;
    }

private:
    static constexpr size_t kSlots = 12;
    struct Slot {
        int folder;
        int fd;
        quint64 used;
    };
    const std::vector<FolderRec>& m_folders;
    std::vector<Slot> m_slots;
    quint64 m_clock = 0;
};

// Device and inode pairs seen so far, in one flat table: a file reached by a
// second name (a hard link, or a root inside another root) is one file.
class IdentitySet {
public:
    // True when the pair was not there before.
    bool insert(quint64 dev, quint64 ino)
    {
        if ((m_count + 1) * 10 > m_keys.size() * 7)
            grow();
        const size_t mask = m_keys.size() - 1;
        const quint64 mark = dev + 1;   // 0 marks a free slot
        for (size_t i = mix(dev, ino) & mask;; i = (i + 1) & mask) {
            Key& k = m_keys[i];
            if (k.mark == 0) {
                k = {mark, ino};
                ++m_count;
                return true;
            }
            if (k.mark == mark && k.ino == ino)
                return false;
        }
    }

private:
    struct Key {
        quint64 mark = 0;
        quint64 ino = 0;
    };
    static size_t mix(quint64 dev, quint64 ino)
    {
        quint64 h = ino * 0x9E3779B97F4A7C15ull ^ (dev + 0x632BE59BD9B4E019ull);
        h ^= h >> 29;
        return size_t(h * 0xBF58476D1CE4E5B9ull);
    }
    void grow()
    {
        std::vector<Key> old;
        old.swap(m_keys);
        m_keys.assign(std::max<size_t>(1024, old.size() * 2), Key());
        m_count = 0;
        for (const Key& k : old)
            if (k.mark != 0)
                insert(k.mark - 1, k.ino);
    }
    std::vector<Key> m_keys;
    size_t m_count = 0;
};

// A 128-bit digest of the probe blocks (not a content hash: equal probes
// only make files worth reading in full).
std::array<quint64, 2> probeHash(const char* data, size_t n)
{
    quint64 a = 0x243F6A8885A308D3ull ^ n, b = 0x13198A2E03707344ull;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        quint64 w;
        std::memcpy(&w, data + i, 8);
        a = (a ^ w) * 0x9E3779B97F4A7C15ull;
        a ^= a >> 32;
        b = (b + w) * 0xC2B2AE3D27D4EB4Full;
        b ^= b >> 29;
    }
    for (; i < n; ++i) {
        a = (a ^ quint64(static_cast<unsigned char>(data[i]))) * 0x100000001B3ull;
        b = (b + quint64(static_cast<unsigned char>(data[i]))) * 0xC2B2AE3D27D4EB4Full;
    }
    return {a ^ (b >> 17), b ^ (a << 13)};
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

    // The excluded folders as keys of host paths, so that each listed folder
    // is compared without mapping it back to Windows form.
    QSet<QString> excludedHost;
    for (const QString& dir : excluded)
        excludedHost.insert(normalizeDirKey(kplat::hostPath(dir)));

    // 1. The walk: every folder of every root in root order, as one parallel
    // walk, kept as compact records (folder, name, size, time).
    std::vector<const ReFileScanRoot*> walkRoots;
    QStringList walkFolders;
    for (const ReFileScanRoot& root : roots) {
        for (const QString& folderText : root.folders) {
            const QString folder = cleanPathText(folderText);
            if (!folder.isEmpty() && kplat::isDirectory(folder)) {
                walkRoots.push_back(&root);
                walkFolders << folder;
            }
        }
    }
    if (self->isInterruptionRequested())
        return {};

    std::vector<FolderRec> folders;
    std::vector<int> folderOf;           // walk folder index -> folders index
    std::vector<FileRec> files;
    std::string names;
    IdentitySet seen;
    int lastWalkFolder = -1;
    bool lastExcluded = false;
    int lastFolder = -1;
    quint32 sinceCheck = 0;
    // The folder of a walk entry (and the folders above it) as records.
    std::function<int(const kplat::WalkFolder&)> folderId = [&](const kplat::WalkFolder& f) -> int {
        if (size_t(f.index) < folderOf.size() && folderOf[size_t(f.index)] >= 0)
            return folderOf[size_t(f.index)];
        const int parent = f.parent ? folderId(*f.parent) : -1;
        if (folderOf.size() <= size_t(f.index))
            folderOf.resize(size_t(f.index) + 1, -1);
        folderOf[size_t(f.index)] = int(folders.size());
        folders.push_back({parent, f.name, f.path});
        return int(folders.size()) - 1;
    };
    kplat::WalkOptions opt;
    opt.includeHidden = false;
    opt.minFileSize = kReFileMinSize;
    opt.stop = &stop;
    kplat::ParallelWalker walker;
    walker.walk(walkFolders, [&](const kplat::WalkItem& it) {
        if (++sinceCheck >= 512) {
            sinceCheck = 0;
            if (self->isInterruptionRequested()) {
                stop = true;
                return false;
            }
        }
        if (it.folder->index != lastWalkFolder) {
            lastWalkFolder = it.folder->index;
            lastFolder = -1;
            lastExcluded = !excludedHost.isEmpty()
                && isUnderExcludedDir(it.folder->path + QStringLiteral("/-"), excludedHost);
        }
        if (lastExcluded)
            return true;
        const ReFileScanRoot* root = walkRoots[size_t(it.root)];
        if (!root->extensions.isEmpty()) {
            const char* dot = static_cast<const char*>(std::memchr(it.name, '.', size_t(it.nameSize)));
            const char* last = nullptr;
            for (const char* d = dot; d; d = static_cast<const char*>(std::memchr(d + 1, '.', size_t(it.name + it.nameSize - d - 1))))
                last = d;
            const QString suffix = last ? QFile::decodeName(QByteArray(last + 1, int(it.name + it.nameSize - last - 1))).toLower()
                                        : QString();
            if (!root->extensions.contains(suffix))
                return true;
        }
        if (!seen.insert(it.device, it.inode))
            return true;
        if (lastFolder < 0)
            lastFolder = folderId(*it.folder);
        if (onFile)
            onFile(it.path());
        FileRec r;
        r.size = it.size;
        r.mtimeMs = it.mtimeMs;
        r.folder = quint32(lastFolder);
        r.nameOff = quint32(names.size());
        names.append(it.name, size_t(it.nameSize));
        names.push_back('\0');
        files.push_back(r);
        return true;
    }, opt, std::function<bool(int)>(), [&](int root, const QString&) {
        return walkRoots[size_t(root)]->recursive;
    });
    seen = IdentitySet();
    if (stop || self->isInterruptionRequested())
        return {};

    auto pathOf = [&](size_t i) {
        const FolderRec& f = folders[files[i].folder];
        return f.path + QLatin1Char('/') + QFile::decodeName(QByteArray(names.data() + files[i].nameOff));
    };

    // 2. What can have a twin: files sharing their size with another, in
    // folder order so that each thread opens a folder about once.
    std::vector<quint32> bySize(files.size());
    for (size_t i = 0; i < files.size(); ++i)
        bySize[i] = quint32(i);
    std::sort(bySize.begin(), bySize.end(), [&](quint32 a, quint32 b) {
        return files[a].size != files[b].size ? files[a].size < files[b].size : a < b;
    });
    std::vector<quint32> cand;   // file indices
    for (size_t i = 0; i < bySize.size();) {
        size_t j = i + 1;
        while (j < bySize.size() && files[bySize[j]].size == files[bySize[i]].size)
            ++j;
        if (j - i >= 2)
            cand.insert(cand.end(), bySize.begin() + long(i), bySize.begin() + long(j));
        i = j;
    }
    std::vector<quint32>().swap(bySize);
    std::sort(cand.begin(), cand.end(), [&](quint32 a, quint32 b) {
        return files[a].folder != files[b].folder ? files[a].folder < files[b].folder : a < b;
    });
    const size_t nc = cand.size();

    auto openCandidate = [&](FolderHandles& handles, size_t k) -> int {
        const FileRec& f = files[cand[k]];
        if (kplat::faults::anyMarkedUnreadable() && kplat::faults::isMarkedUnreadable(pathOf(cand[k])))
            return -1;
        const int dir = handles.get(int(f.folder));
        if (dir < 0)
            return -1;
        // Without waiting: a pipe planted at the name is refused, never waited on.
        const int fd = ::openat(dir, names.data() + f.nameOff, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return -1;
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != f.size) {
            ::close(fd);   // no longer the file the walk listed
            return -1;
        }
        return fd;
    };

    // 3. The probe of every candidate: its first and last 4 KiB. A file of
    // at most 8 KiB is read whole by it, and its full SHA-256 is taken there.
    enum : char { Unread = 0, Probed = 1, Hashed = 2, Failed = 3 };
    std::vector<char> state(nc, Unread);
    std::vector<std::array<quint64, 2>> probe(nc);
    std::vector<Digest> digest(nc);
    constexpr size_t kChunk = 64;
    const int chunks = int((nc + kChunk - 1) / kChunk);
    // Each hashing thread keeps its own open folders.
    std::vector<std::unique_ptr<FolderHandles>> handlesOf;
    for (int t = 0; t < reFileHashThreads(); ++t)
        handlesOf.push_back(std::make_unique<FolderHandles>(folders));
    runParallel(chunks, [&](int c) {
        FolderHandles& handles = *handlesOf[size_t(tlsWorker)];
        char* buf = blockBuffer();
        for (size_t k = size_t(c) * kChunk; k < std::min(nc, size_t(c + 1) * kChunk); ++k) {
            if (stop.load(std::memory_order_relaxed))
                return;
            const qint64 size = files[cand[k]].size;
            const int fd = openCandidate(handles, k);
            if (fd < 0) {
                state[k] = Failed;
                continue;
            }
            const Fd closer(fd);
            qint64 head = 0, tail = 0;
            const bool whole = size <= 2 * kProbeSize;
            const qint64 tailAt = std::max<qint64>(kProbeSize, size - kProbeSize);
            if (!readAt(fd, buf, whole ? size : kProbeSize, 0, &head)
                || (!whole && !readAt(fd, buf + kProbeSize, kProbeSize, tailAt, &tail))) {
                state[k] = Failed;
                continue;
            }
            if (whole) {
                if (head != size) {
                    state[k] = Failed;
                    continue;
                }
                Sha256 h;
                h.add(buf, size_t(head));
                const QByteArray d = h.finish();
                if (d.size() != 32) {
                    state[k] = Failed;
                    continue;
                }
                std::memcpy(digest[k].data(), d.constData(), 32);
                probe[k] = probeHash(d.constData(), 32);
                state[k] = Hashed;
            } else {
                if (head != kProbeSize || tail != kProbeSize) {
                    state[k] = Failed;
                    continue;
                }
                probe[k] = probeHash(buf, size_t(2 * kProbeSize));
                state[k] = Probed;
            }
        }
    }, stop, {});
    if (stop)
        return {};

    // Candidates ordered by size, then probe: equal neighbours may be equal files.
    std::vector<quint32> order;
    order.reserve(nc);
    for (size_t k = 0; k < nc; ++k)
        if (state[k] != Failed)
            order.push_back(quint32(k));
    std::sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
        const qint64 sa = files[cand[a]].size, sb = files[cand[b]].size;
        if (sa != sb)
            return sa < sb;
        if (probe[a] != probe[b])
            return probe[a] < probe[b];
        return cand[a] < cand[b];
    });

    // 4. Full hashes, only where the probes agree with another file's.
    // A set of up to 64 is read side by side; a larger one file by file.
    std::vector<std::vector<quint32>> sets;
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        const quint32 first = order[i];
        while (j < order.size() && files[cand[order[j]]].size == files[cand[first]].size
               && probe[order[j]] == probe[first])
            ++j;
        if (j - i >= 2 && state[first] == Probed) {
            if (j - i > size_t(kTogetherMax)) {
                for (size_t m = i; m < j; ++m)
                    sets.push_back({order[m]});
            } else {
                sets.emplace_back(order.begin() + long(i), order.begin() + long(j));
            }
        }
        i = j;
    }
    // The largest work first, so that the threads end together.
    auto work = [&](const std::vector<quint32>& set) { return files[cand[set.front()]].size * qint64(set.size()); };
    std::stable_sort(sets.begin(), sets.end(),
                     [&](const std::vector<quint32>& a, const std::vector<quint32>& b) { return work(a) > work(b); });

    // Candidates hashed by the threads so far, for the partial groups.
    std::mutex hashedMutex;
    std::vector<char> ready(nc, 0);
    for (size_t k = 0; k < nc; ++k)
        ready[k] = state[k] == Hashed;
    auto markReady = [&](const std::vector<quint32>& set, const std::vector<QByteArray>& d) {
        std::lock_guard<std::mutex> lock(hashedMutex);
        for (size_t m = 0; m < set.size(); ++m) {
            if (d[m].size() != 32)
                continue;
            std::memcpy(digest[set[m]].data(), d[m].constData(), 32);
            ready[set[m]] = 1;
        }
    };

    // The groups of the candidates hashed so far: sorted by size and digest,
    // runs of two or more are groups (files in walk order within each).
    auto groupsSoFar = [&]() {
        std::vector<quint32> done;
        {
            std::lock_guard<std::mutex> lock(hashedMutex);
            for (size_t k = 0; k < nc; ++k)
                if (ready[k])
                    done.push_back(quint32(k));
        }
        std::sort(done.begin(), done.end(), [&](quint32 a, quint32 b) {
            const qint64 sa = files[cand[a]].size, sb = files[cand[b]].size;
            if (sa != sb)
                return sa < sb;
            const int c = std::memcmp(digest[a].data(), digest[b].data(), 32);
            return c != 0 ? c < 0 : cand[a] < cand[b];
        });
        QHash<QString, QList<ReFileEntry>> byKey;
        for (size_t i = 0; i < done.size();) {
            size_t j = i + 1;
            const quint32 first = done[i];
            while (j < done.size() && files[cand[done[j]]].size == files[cand[first]].size
                   && digest[done[j]] == digest[first])
                ++j;
            if (j - i >= 2) {
                const QString key = QString::number(files[cand[first]].size) + QLatin1Char('|')
                    + QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest[first].data()), 32).toHex());
                QList<ReFileEntry>& list = byKey[key];
                for (size_t m = i; m < j; ++m) {
                    const size_t f = cand[done[m]];
                    ReFileEntry e;
                    e.absoluteFilePath = pathOf(f);
                    e.fileName = QFile::decodeName(QByteArray(names.data() + files[f].nameOff));
                    e.size = files[f].size;
                    e.lastModified = QDateTime::fromMSecsSinceEpoch(files[f].mtimeMs);
                    list.append(e);
                }
            }
            i = j;
        }
        return buildGroupList(byKey);
    };
    QElapsedTimer sinceReport;
    sinceReport.start();
    quint64 hashedSets = 0;
    std::atomic<quint64> finishedSets{0};
    auto tick = [&] {
        const quint64 now = finishedSets.load();
        if (!onGroups || now == hashedSets || sinceReport.elapsed() < kPartialIntervalMs)
            return;
        hashedSets = now;
        onGroups(groupsSoFar());
        sinceReport.restart();
    };

    runParallel(int(sets.size()), [&](int j) {
        const std::vector<quint32>& set = sets[size_t(j)];
        const qint64 size = files[cand[set.front()]].size;
        FolderHandles& handles = *handlesOf[size_t(tlsWorker)];
        std::vector<QByteArray> d(set.size());
        if (set.size() == 1) {
            const int fd = openCandidate(handles, set.front());
            if (fd >= 0) {
                const Fd closer(fd);
                d[0] = hashWholeFile(fd, &stop);
            }
        } else {
            std::vector<int> fds;
            for (quint32 k : set)
                fds.push_back(openCandidate(handles, k));
            d = hashTogether(fds, size, &stop);
        }
        markReady(set, d);
        finishedSets.fetch_add(1);
    }, stop, tick);

    // The result; after an interruption, what was hashed completely.
    return groupsSoFar();
}
