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
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <type_traits>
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

// A growing array of plain records in pages of its own, taken from the system
// and given back to it directly. Growing moves the pages instead of copying
// them, so there is never a moment with two copies, the room reserved ahead
// costs nothing until it is written, and what a finished step frees leaves the
// process at once instead of staying in the heap for the next step to grow on:
// the scan's peak memory is what its steps hold, not what they once held.
template <typename T>
class PageArray {
    static_assert(std::is_trivially_copyable<T>::value, "plain records only");

public:
    PageArray() = default;
    explicit PageArray(size_t n, const T& fill = T()) { resize(n, fill); }
    ~PageArray() { release(); }
    PageArray(const PageArray&) = delete;
    PageArray& operator=(const PageArray&) = delete;
    PageArray(PageArray&& o) noexcept
        : m_p(o.m_p), m_n(o.m_n), m_cap(o.m_cap), m_bytes(o.m_bytes)
    {
        o.m_p = nullptr;
        o.m_n = o.m_cap = o.m_bytes = 0;
    }
    PageArray& operator=(PageArray&& o) noexcept
    {
        if (this != &o) {
            release();
            std::swap(m_p, o.m_p);
            std::swap(m_n, o.m_n);
            std::swap(m_cap, o.m_cap);
            std::swap(m_bytes, o.m_bytes);
        }
        return *this;
    }

    T* data() { return m_p; }
    const T* data() const { return m_p; }
    size_t size() const { return m_n; }
    bool empty() const { return m_n == 0; }
    T* begin() { return m_p; }
    T* end() { return m_p + m_n; }
    const T* begin() const { return m_p; }
    const T* end() const { return m_p + m_n; }
    T& operator[](size_t i) { return m_p[i]; }
    const T& operator[](size_t i) const { return m_p[i]; }

    void push_back(const T& v)
    {
        if (m_n == m_cap)
            reserve(std::max<size_t>(m_cap * 2, 4096 / sizeof(T) + 1));
        m_p[m_n++] = v;
    }
    void append(const T* v, size_t n)
    {
        if (n == 0)
            return;
        if (m_n + n > m_cap)
            reserve(std::max(m_cap * 2, m_n + n));
        std::memcpy(static_cast<void*>(m_p + m_n), v, n * sizeof(T));
        m_n += n;
    }
    // New records are value-initialised.
    void resize(size_t n, const T& fill = T())
    {
        reserve(n);
        for (size_t i = m_n; i < n; ++i)
            m_p[i] = fill;
        m_n = n;
    }
    void reserve(size_t n)
    {
        if (n <= m_cap)
            return;
        static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        const size_t bytes = (n * sizeof(T) + page - 1) / page * page;
        void* p = m_p ? ::mremap(m_p, m_bytes, bytes, MREMAP_MAYMOVE)
                      : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        m_p = static_cast<T*>(p);
        m_bytes = bytes;
        m_cap = bytes / sizeof(T);
    }
    void release()
    {
        if (m_p)
            ::munmap(m_p, m_bytes);
        m_p = nullptr;
        m_n = m_cap = m_bytes = 0;
    }

private:
    T* m_p = nullptr;
    size_t m_n = 0;
    size_t m_cap = 0;
    size_t m_bytes = 0;
};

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
        PageArray<Key> old(std::move(m_keys));
        m_keys = PageArray<Key>(std::max<size_t>(1024, old.size() * 2));
        m_count = 0;
        for (const Key& k : old)
            if (k.mark != 0)
                insert(k.mark - 1, k.ino);
    }
    PageArray<Key> m_keys;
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

namespace {

// What a group of files (in the order the walk found them) frees, and its
// category by the first of them.
void setGroupTotals(ReFileGroup& g)
{
    g.reclaimableBytes = qint64(g.files.size() - 1) * g.files.first().size;
    g.category = fileCategory(g.files.first().fileName);
}

// Groups already in their order: titled by position, files by path.
void finishGroupList(QList<ReFileGroup>& groups)
{
    for (int i = 0; i < groups.size(); ++i) {
        ReFileGroup& g = groups[i];
        g.title = QStringLiteral("汇总%1").arg(i + 1);
        std::sort(g.files.begin(), g.files.end(), [](const ReFileEntry& a, const ReFileEntry& b) {
            return a.absoluteFilePath < b.absoluteFilePath;
        });
    }
}

} // namespace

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
        setGroupTotals(g);
        groups << g;
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ReFileGroup& a, const ReFileGroup& b) { return a.reclaimableBytes > b.reclaimableBytes; });
    finishGroupList(groups);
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
    PageArray<FileRec> files;
    PageArray<char> names;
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
        names.append(it.name, size_t(it.nameSize) + 1);   // with its NUL
        files.push_back(r);
        return true;
    }, opt, std::function<bool(int)>(), [&](int root, const QString&) {
        return walkRoots[size_t(root)]->recursive;
    });
    seen = IdentitySet();
    if (stop || self->isInterruptionRequested())
        return {};

    // A listed file's name and full path as the result spells them, each in
    // one allocation of its exact length (a grouped file is kept as these two
    // texts, so slack here is paid once per file of the result).
    auto nameOf = [&](size_t i) {
        QString name = QFile::decodeName(names.data() + files[i].nameOff);
        if (name.capacity() > name.size())
            name.squeeze();
        return name;
    };
    auto pathWith = [&](size_t i, const QString& name) {
        const QString& dir = folders[files[i].folder].path;
        QString path(dir.size() + 1 + name.size(), Qt::Uninitialized);
        QChar* out = path.data();
        std::memcpy(static_cast<void*>(out), dir.constData(), size_t(dir.size()) * sizeof(QChar));
        out[dir.size()] = QLatin1Char('/');
        std::memcpy(static_cast<void*>(out + dir.size() + 1), name.constData(), size_t(name.size()) * sizeof(QChar));
        return path;
    };
    auto pathOf = [&](size_t i) { return pathWith(i, nameOf(i)); };

    // 2. What can have a twin: files sharing their size with another, in
    // folder order so that each thread opens a folder about once.
    PageArray<quint32> cand;   // file indices
    {
        PageArray<quint32> bySize(files.size());
        for (size_t i = 0; i < files.size(); ++i)
            bySize[i] = quint32(i);
        std::sort(bySize.begin(), bySize.end(), [&](quint32 a, quint32 b) {
            return files[a].size != files[b].size ? files[a].size < files[b].size : a < b;
        });
        for (size_t i = 0; i < bySize.size();) {
            size_t j = i + 1;
            while (j < bySize.size() && files[bySize[j]].size == files[bySize[i]].size)
                ++j;
            if (j - i >= 2)
                cand.append(bySize.data() + i, j - i);
            i = j;
        }
    }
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
    PageArray<char> state(nc, char(Unread));
    PageArray<std::array<quint64, 2>> probe(nc);
    PageArray<Digest> digest(nc);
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
    PageArray<quint32> order;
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
    // Each set is a run of order: its start and length.
    struct Span {
        quint32 begin;
        quint32 count;
    };
    std::vector<Span> sets;
    for (size_t i = 0; i < order.size();) {
        size_t j = i + 1;
        const quint32 first = order[i];
        while (j < order.size() && files[cand[order[j]]].size == files[cand[first]].size
               && probe[order[j]] == probe[first])
            ++j;
        if (j - i >= 2 && state[first] == Probed) {
            if (j - i > size_t(kTogetherMax)) {
                for (size_t m = i; m < j; ++m)
                    sets.push_back({quint32(m), 1});
            } else {
                sets.push_back({quint32(i), quint32(j - i)});
            }
        }
        i = j;
    }
    // Candidates whose digest is known so far (for the partial groups):
    // to begin with, those read whole by the probe.
    std::mutex hashedMutex;
    PageArray<char> ready(nc);
    for (size_t k = 0; k < nc; ++k)
        ready[k] = state[k] == Hashed;
    probe.release();
    state.release();
    // The largest work first, so that the threads end together.
    auto work = [&](const Span& set) { return files[cand[order[set.begin]]].size * qint64(set.count); };
    std::stable_sort(sets.begin(), sets.end(), [&](const Span& a, const Span& b) { return work(a) > work(b); });
    auto markReady = [&](const Span& set, const std::vector<QByteArray>& d) {
        std::lock_guard<std::mutex> lock(hashedMutex);
        for (size_t m = 0; m < set.count; ++m) {
            if (d[m].size() != 32)
                continue;
            const quint32 k = order[set.begin + m];
            std::memcpy(digest[k].data(), d[m].constData(), 32);
            ready[k] = 1;
        }
    };

    // The groups among the candidates whose digest is known: sorted by size
    // and digest, runs of two or more; members are file indices in walk order.
    struct Run {
        quint32 begin;
        quint32 count;
        Digest digest;
    };
    auto findRuns = [&](PageArray<quint32>& members, std::vector<Run>& runs) {
        PageArray<quint32> done;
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
        for (size_t i = 0; i < done.size();) {
            size_t j = i + 1;
            const quint32 first = done[i];
            while (j < done.size() && files[cand[done[j]]].size == files[cand[first]].size
                   && digest[done[j]] == digest[first])
                ++j;
            if (j - i >= 2) {
                runs.push_back({quint32(members.size()), quint32(j - i), digest[first]});
                for (size_t m = i; m < j; ++m)
                    members.push_back(cand[done[m]]);
            }
            i = j;
        }
    };
    // The result list of those runs, made straight from the records: only
    // grouped files become entries, and nothing is keyed by text on the way.
    auto buildGroups = [&](const PageArray<quint32>& members, std::vector<Run>& runs) {
        auto reclaimable = [&](const Run& r) { return qint64(r.count - 1) * files[members[r.begin]].size; };
        // Largest first; equal ones stay in size and digest order.
        std::stable_sort(runs.begin(), runs.end(),
                         [&](const Run& a, const Run& b) { return reclaimable(a) > reclaimable(b); });
        QList<ReFileGroup> groups;
        groups.reserve(int(runs.size()));
        static const char hexDigits[] = "0123456789abcdef";
        for (const Run& r : runs) {
            groups.append(ReFileGroup());
            ReFileGroup& g = groups.last();
            QString hash(64, Qt::Uninitialized);
            for (int b = 0; b < 32; ++b) {
                hash[2 * b] = QLatin1Char(hexDigits[r.digest[size_t(b)] >> 4]);
                hash[2 * b + 1] = QLatin1Char(hexDigits[r.digest[size_t(b)] & 15]);
            }
            g.hash = hash;
            g.files.reserve(int(r.count));
            for (quint32 m = r.begin; m < r.begin + r.count; ++m) {
                const size_t f = members[m];
                g.files.append(ReFileEntry());
                ReFileEntry& e = g.files.last();
                e.fileName = nameOf(f);
                e.absoluteFilePath = pathWith(f, e.fileName);
                e.size = files[f].size;
                e.lastModified = QDateTime::fromMSecsSinceEpoch(files[f].mtimeMs);
            }
            setGroupTotals(g);
        }
        finishGroupList(groups);
        return groups;
    };
    auto groupsSoFar = [&]() {
        PageArray<quint32> members;
        std::vector<Run> runs;
        findRuns(members, runs);
        return buildGroups(members, runs);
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
        const Span& set = sets[size_t(j)];
        const qint64 size = files[cand[order[set.begin]]].size;
        FolderHandles& handles = *handlesOf[size_t(tlsWorker)];
        std::vector<QByteArray> d(set.count);
        if (set.count == 1) {
            const int fd = openCandidate(handles, order[set.begin]);
            if (fd >= 0) {
                const Fd closer(fd);
                d[0] = hashWholeFile(fd, &stop);
            }
        } else {
            std::vector<int> fds;
            for (quint32 m = set.begin; m < set.begin + set.count; ++m)
                fds.push_back(openCandidate(handles, order[m]));
            d = hashTogether(fds, size, &stop);
        }
        markReady(set, d);
        finishedSets.fetch_add(1);
    }, stop, tick);
    handlesOf.clear();
    std::vector<Span>().swap(sets);
    order.release();

    // The result; after an interruption, what was hashed completely. What
    // the runs do not need is given back before the result's texts are made.
    PageArray<quint32> members;
    std::vector<Run> runs;
    findRuns(members, runs);
    ready.release();
    digest.release();
    cand.release();
    // Only the grouped files' records are kept for the result (usually a
    // small part of all that was listed).
    {
        PageArray<FileRec> keptFiles;
        PageArray<char> keptNames;
        keptFiles.reserve(members.size());
        for (quint32& m : members) {
            FileRec r = files[m];
            const char* name = names.data() + r.nameOff;
            r.nameOff = quint32(keptNames.size());
            keptNames.append(name, std::strlen(name) + 1);
            m = quint32(keptFiles.size());
            keptFiles.push_back(r);
        }
        files = std::move(keptFiles);
        names = std::move(keptNames);
    }
    return buildGroups(members, runs);
}
