// The parallel walk: folders are read ahead by a pool of threads and handed to
// the visitor in the order of a sequential walk.
//
// Every folder found becomes a node with a key, the positions of its
// ancestors among their parents' sub-folders: comparing keys gives the order
// in which a depth-first walk reaches the folders. Pool threads always read
// the pending folder with the smallest key, so what they read ahead is what
// the visitor needs next; the calling thread reads a folder itself when it
// gets there first. A folder is opened relative to its parent's open handle
// (kept only until its last sub-folder is opened), so nothing on the way can
// be swapped for a link.

#include "files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kplat {

namespace {

// Held entries of folders read but not yet visited: the pool waits above this.
constexpr size_t kAheadEntries = 1 << 14;
// Folders read but not yet visited (each may hold an open handle).
constexpr size_t kAheadFolders = 256;

struct DirHandle {
    int fd = -1;
    explicit DirHandle(int f)
        : fd(f)
    {
    }
    ~DirHandle()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Rec {
    quint32 nameOff = 0;
    quint32 nameLen = 0;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    quint64 dev = 0;
    quint64 ino = 0;
    qint32 child = -1;   // index into the node's children; -1 for a file
    bool hidden = false;
};

struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Node {
    enum State { Pending, Reading, Done, Dropped };
    std::vector<quint32> key;
    int root = 0;
    bool isRoot = false;
    dev_t rootDev = 0;
    WalkFolder folder;
    std::shared_ptr<DirHandle> parentFd;   // until this folder is opened
    State state = Pending;                 // under the pool's mutex
    bool counted = false;                  // its entries count as held
    // What the read found.
    std::vector<Rec> recs;
    std::string names;
    std::vector<QString> paths;   // per rec, with WalkOptions::makePaths (empty for folders)
    std::vector<NodePtr> children;
    bool rootIsFile = false;
};

struct ReadRules {
    bool includeHidden = true;
    bool skipUnspellable = false;
    qint64 minFileSize = 0;
    bool includeTemporaryCopies = false;
    bool makePaths = false;
};

qint64 msOf(const struct statx_timestamp& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void addRec(Node& n, const char* name, size_t len, qint64 size, qint64 mtimeMs, quint64 dev, quint64 ino,
            bool hidden, qint32 child)
{
    Rec r;
    r.nameOff = quint32(n.names.size());
    r.nameLen = quint32(len);
    n.names.append(name, len);
    n.names.push_back('\0');
    r.size = size;
    r.mtimeMs = mtimeMs;
    r.dev = dev;
    r.ino = ino;
    r.hidden = hidden;
    r.child = child;
    n.recs.push_back(r);
}

// Lists one folder (or takes a root that is a file). Runs without the lock:
// the node belongs to the reader until it is marked done.
void readNode(Node& n, const ReadRules& rules)
{
    int fd = -1;
    if (n.isRoot) {
        const QByteArray path = n.folder.name;
        struct stat st;
        if (path.isEmpty() || ::lstat(path.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        if (S_ISREG(st.st_mode)) {
            if (st.st_size < rules.minFileSize)
                return;
            n.rootIsFile = true;
            const int slash = n.folder.path.lastIndexOf(QLatin1Char('/'));
            const QByteArray leaf = QFile::encodeName(n.folder.path.mid(slash + 1));
            addRec(n, leaf.constData(), size_t(leaf.size()), st.st_size,
                   qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000, quint64(st.st_dev),
                   quint64(st.st_ino), leaf.startsWith('.'), -1);
            n.folder.path = slash > 0 ? n.folder.path.left(slash) : QStringLiteral("/");
            return;
        }
        if (!S_ISDIR(st.st_mode))
            return;
        n.rootDev = st.st_dev;
        fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } else {
        if (n.parentFd)
            fd = ::openat(n.parentFd->fd, n.folder.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        n.parentFd.reset();
    }
    if (fd < 0)
        return;
    auto own = std::make_shared<DirHandle>(fd);
    const QString prefix = n.folder.path.endsWith(QLatin1Char('/')) ? n.folder.path : n.folder.path + QLatin1Char('/');
    alignas(8) char buf[32 * 1024];
    for (;;) {
        const ssize_t got = ::getdents64(fd, buf, sizeof buf);
        if (got <= 0)
            break;
        for (ssize_t off = 0; off < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
            off += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            const bool hidden = name[0] == '.';
            if (hidden && !rules.includeHidden)
                continue;
            if (d->d_type == DT_LNK)
                continue;
            if (rules.skipUnspellable && !isSpellableRawName(name))
                continue;
            struct statx sx;
            if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC,
                        STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO, &sx) != 0)
                continue;
            const quint64 dev = quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor));
            if (S_ISREG(sx.stx_mode)) {
                if (qint64(sx.stx_size) < rules.minFileSize)
                    continue;
                // The layer's own half-made copies are never a user's file.
                if (!rules.includeTemporaryCopies && isTemporaryCopyRawName(name))
                    continue;
                const size_t len = std::strlen(name);
                addRec(n, name, len, qint64(sx.stx_size), msOf(sx.stx_mtime), dev, sx.stx_ino, hidden, -1);
                if (rules.makePaths) {
                    n.paths.resize(n.recs.size());
                    n.paths.back() = walkEntryPath(n.folder.path, name, int(len));
                }
            } else if (S_ISDIR(sx.stx_mode)) {
                if (dev_t(dev) != n.rootDev)
                    continue;   // a mount point: another file system
                auto c = std::make_shared<Node>();
                c->key.reserve(n.key.size() + 1);
                c->key = n.key;
                c->key.push_back(quint32(n.children.size()));
                c->root = n.root;
                c->rootDev = n.rootDev;
                c->folder.name = QByteArray(name);
                c->folder.path = prefix + QFile::decodeName(c->folder.name);
                c->parentFd = own;
                const size_t len = std::strlen(name);
                addRec(n, name, len, 0, msOf(sx.stx_mtime), dev, sx.stx_ino, hidden, qint32(n.children.size()));
                n.children.push_back(std::move(c));
            }
        }
    }
}

struct KeyAfter {
    bool operator()(const NodePtr& a, const NodePtr& b) const { return a->key > b->key; }
};

} // namespace

struct ParallelWalker::Pool {
    int threads = 1;
    std::vector<std::thread> workers;
    std::mutex m;
    std::condition_variable work;   // something to read, or room to read it
    std::condition_variable done;   // a read ended
    std::vector<NodePtr> heap;      // pending folders, smallest key on top
    bool quit = false;
    bool active = false;
    ReadRules rules;
    size_t heldEntries = 0;
    size_t heldFolders = 0;
    int busy = 0;

    bool roomToRead() const { return heldEntries < kAheadEntries && heldFolders < kAheadFolders; }

    void push(const NodePtr& n)
    {
        heap.push_back(n);
        std::push_heap(heap.begin(), heap.end(), KeyAfter());
    }

    // Under the lock: a read ended.
    void finished(Node& n)
    {
        n.state = Node::Done;
        n.counted = true;
        heldEntries += n.recs.size();
        ++heldFolders;
        if (active) {
            for (const NodePtr& c : n.children)
                push(c);
        }
        if (!n.children.empty())
            startWorkers();
        done.notify_all();
        // As many pool threads as there are new folders, not all of them.
        for (size_t i = 0; i < std::min(n.children.size(), workers.size()); ++i)
            work.notify_one();
    }

    void startWorkers()
    {
        if (!workers.empty() || threads <= 1)
            return;
        for (int i = 0; i < threads; ++i)
            workers.emplace_back([this] {
                pthread_setname_np(pthread_self(), "kplat-walk");
                run();
            });
    }

    void run()
    {
        std::unique_lock<std::mutex> l(m);
        for (;;) {
            work.wait(l, [&] { return quit || (active && !heap.empty() && roomToRead()); });
            if (quit)
                return;
            std::pop_heap(heap.begin(), heap.end(), KeyAfter());
            NodePtr n = std::move(heap.back());
            heap.pop_back();
            if (n->state != Node::Pending)
                continue;
            n->state = Node::Reading;
            ++busy;
            const ReadRules r = rules;
            l.unlock();
            readNode(*n, r);
            l.lock();
            --busy;
            finished(*n);
        }
    }

    // The calling thread needs n now: reads it unless a pool thread is at it.
    void ensureRead(const NodePtr& n)
    {
        std::unique_lock<std::mutex> l(m);
        if (n->state == Node::Pending) {
            n->state = Node::Reading;
            const ReadRules r = rules;
            l.unlock();
            readNode(*n, r);
            l.lock();
            finished(*n);
            return;
        }
        done.wait(l, [&] { return n->state != Node::Reading; });
    }

    // Under the lock: n and everything found below it will not be visited.
    void dropLocked(std::unique_lock<std::mutex>& l, const NodePtr& n)
    {
        if (n->state == Node::Reading)
            done.wait(l, [&] { return n->state != Node::Reading; });
        if (n->state == Node::Pending) {
            n->state = Node::Dropped;   // left in the heap; passed over when taken
            n->parentFd.reset();
            return;
        }
        if (n->state == Node::Done) {
            n->state = Node::Dropped;
            for (const NodePtr& c : n->children)
                dropLocked(l, c);
            release(*n);
        }
    }

    void drop(const NodePtr& n)
    {
        std::unique_lock<std::mutex> l(m);
        dropLocked(l, n);
    }

    // Under the lock: n's entries are no longer held.
    void release(Node& n)
    {
        if (n.counted) {
            const bool wasFull = !roomToRead();
            n.counted = false;
            heldEntries -= n.recs.size();
            --heldFolders;
            if (wasFull && roomToRead())
                work.notify_all();   // the pool waited for room
        }
        n.children.clear();
        std::vector<Rec>().swap(n.recs);
        std::string().swap(n.names);
        std::vector<QString>().swap(n.paths);
    }

    void releaseVisited(Node& n)
    {
        std::lock_guard<std::mutex> l(m);
        release(n);
    }
};

int ParallelWalker::defaultThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return int(std::clamp<unsigned>(n, 1, 8));
}

ParallelWalker::ParallelWalker(int threads)
    : m_pool(new Pool)
{
    m_pool->threads = threads > 0 ? std::min(threads, 8) : defaultThreads();
}

ParallelWalker::~ParallelWalker()
{
    {
        std::lock_guard<std::mutex> l(m_pool->m);
        m_pool->quit = true;
    }
    m_pool->work.notify_all();
    for (std::thread& t : m_pool->workers)
        t.join();
    delete m_pool;
}

namespace {

struct Visit {
    ParallelWalker* walker;
    const std::function<bool(const WalkItem&)>& visit;
    const WalkOptions& opt;
    const std::function<bool(int, const QString&)>& enterDir;
    int nextFolder = 0;
    bool stopped = false;

    bool stopRequested()
    {
        if (!stopped && opt.stop && opt.stop->load(std::memory_order_relaxed))
            stopped = true;
        return stopped;
    }
};

} // namespace

bool ParallelWalker::walk(const QStringList& roots, const std::function<bool(const WalkItem&)>& visit,
                          const WalkOptions& opt, const std::function<bool(int)>& enterRoot,
                          const std::function<bool(int, const QString&)>& enterDir)
{
    Pool& p = *m_pool;
    std::vector<NodePtr> rootNodes;
    {
        std::lock_guard<std::mutex> l(p.m);
        p.rules.includeHidden = opt.includeHidden;
        p.rules.skipUnspellable = opt.skipUnspellable;
        p.rules.minFileSize = opt.minFileSize;
        p.rules.includeTemporaryCopies = opt.includeTemporaryCopies;
        p.rules.makePaths = opt.makePaths;
        p.heldEntries = 0;
        p.heldFolders = 0;
        for (int i = 0; i < roots.size(); ++i) {
            auto n = std::make_shared<Node>();
            n->key = {quint32(i)};
            n->root = i;
            n->isRoot = true;
            n->folder.path = QDir::cleanPath(roots.at(i));
            n->folder.name = n->folder.path.contains(QChar(0)) ? QByteArray() : QFile::encodeName(n->folder.path);
            rootNodes.push_back(n);
            // Later roots are read ahead only once the pool runs.
            if (i > 0)
                p.push(n);
        }
        p.active = true;
        if (roots.size() > 1)
            p.startWorkers();
    }
    p.work.notify_all();

    std::function<bool(int, const QString&)> enterFolder = enterDir;
    if (!enterFolder && opt.enterDir)
        enterFolder = [&opt](int, const QString& dir) { return opt.enterDir(dir); };
    Visit v{this, visit, opt, enterFolder};
    struct Walk {
        Pool& p;
        Visit& v;

        WalkItem item(const Node& n, const Rec& r) const
        {
            WalkItem it;
            it.root = n.root;
            it.folder = &n.folder;
            it.name = n.names.data() + r.nameOff;
            it.nameSize = int(r.nameLen);
            it.size = r.size;
            it.mtimeMs = r.mtimeMs;
            it.device = r.dev;
            it.inode = r.ino;
            it.hidden = r.hidden;
            it.isDir = r.child >= 0;
            const size_t at = size_t(&r - n.recs.data());
            if (at < n.paths.size() && !it.isDir)
                it.madePath = &n.paths[at];
            return it;
        }

        void node(const NodePtr& n, const WalkFolder* parent)
        {
            p.ensureRead(n);
            n->folder.index = v.nextFolder++;
            n->folder.parentIndex = parent ? parent->index : -1;
            n->folder.parent = parent;
            size_t nextChild = 0;
            for (const Rec& r : n->recs) {
                if (v.stopRequested())
                    break;
                if (r.child < 0) {
                    if (!v.visit(item(*n, r))) {
                        v.stopped = true;
                        break;
                    }
                    continue;
                }
                const NodePtr c = n->children[size_t(r.child)];
                nextChild = size_t(r.child) + 1;
                if (v.enterDir && !v.enterDir(n->root, c->folder.path)) {
                    p.drop(c);
                    continue;
                }
                if (v.opt.includeDirs && !v.visit(item(*n, r))) {
                    v.stopped = true;
                    p.drop(c);
                    break;
                }
                node(c, &n->folder);
                p.releaseVisited(*c);
            }
            // After a stop: what was found below and not visited.
            {
                std::unique_lock<std::mutex> l(p.m);
                for (size_t i = nextChild; i < n->children.size(); ++i)
                    p.dropLocked(l, n->children[i]);
            }
        }
    } w{p, v};

    for (int i = 0; i < int(rootNodes.size()); ++i) {
        if (v.stopRequested()) {
            for (int j = i; j < int(rootNodes.size()); ++j)
                p.drop(rootNodes[size_t(j)]);
            break;
        }
        if (enterRoot && !enterRoot(i)) {
            p.drop(rootNodes[size_t(i)]);
            continue;
        }
        w.node(rootNodes[size_t(i)], nullptr);
        p.releaseVisited(*rootNodes[size_t(i)]);
        rootNodes[size_t(i)].reset();
    }

    // Nothing of this walk may be read once it returns.
    {
        std::unique_lock<std::mutex> l(p.m);
        p.active = false;
        p.done.wait(l, [&] { return p.busy == 0; });
        p.heap.clear();
        p.heldEntries = 0;
        p.heldFolders = 0;
    }
    return !v.stopped;
}

QString walkEntryPath(const QString& dir, const char* name, int nameSize)
{
    // One allocation: the path is usually kept (in a result), so it is made
    // at its final size, the name widened in place when it is plain ASCII.
    const int slash = dir.endsWith(QLatin1Char('/')) ? 0 : 1;
    const int prefix = dir.size() + slash;
    QString out(prefix + nameSize, Qt::Uninitialized);
    QChar* p = out.data();
    std::memcpy(static_cast<void*>(p), dir.constData(), size_t(dir.size()) * sizeof(QChar));
    if (slash)
        p[dir.size()] = QLatin1Char('/');
    QChar* n = p + prefix;
    for (int i = 0; i < nameSize; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            out.resize(prefix);
            out += QFile::decodeName(QByteArray::fromRawData(name, nameSize));
            return out;
        }
        n[i] = QLatin1Char(char(c));
    }
    return out;
}

QString WalkItem::path() const
{
    return madePath ? *madePath : walkEntryPath(folder->path, name, nameSize);
}

QString WalkItem::fileName() const
{
    return QFile::decodeName(QByteArray::fromRawData(name, nameSize));
}

FileEntry WalkItem::entry() const
{
    FileEntry e;
    e.path = path();
    e.size = isDir ? 0 : size;
    e.mtimeMs = mtimeMs;
    e.isDir = isDir;
    e.hidden = hidden;
    e.device = device;
    e.inode = inode;
    return e;
}

bool walkFilesParallel(const QString& root, const std::function<bool(const FileEntry&)>& visit, const WalkOptions& opt)
{
    ParallelWalker w;
    return w.walk(QStringList{root}, [&](const WalkItem& it) { return visit(it.entry()); }, opt);
}

struct WalkStream::State {
    std::thread thread;
    std::mutex m;
    std::condition_variable cv;
    std::vector<WalkChunk> queue;   // filled by the walk, oldest first
    bool done = false;
    std::atomic_bool stop{false};
    // Entries are handed over in chunks, so the two threads meet once per
    // chunk, not once per entry; a slow walk hands over what it has sooner.
    static constexpr size_t kChunk = 1024;
    static constexpr size_t kChunksAhead = 4;
    static constexpr qint64 kLatencyNs = 20 * 1000 * 1000;

    bool publish(WalkChunk& c)
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return queue.size() < kChunksAhead || stop.load(); });
        if (stop.load())
            return false;
        queue.push_back(std::move(c));
        if (queue.size() == 1)
            cv.notify_all();
        c = WalkChunk();
        c.records.reserve(kChunk);
        return true;
    }
};

WalkStream::WalkStream(const QString& root, const WalkOptions& opt)
    : d(new State)
{
    WalkOptions o = opt;
    o.stop = &d->stop;
    const std::atomic_bool* callerStop = opt.stop;
    d->thread = std::thread([this, root, o, callerStop] {
        pthread_setname_np(pthread_self(), "kplat-stream");
        ParallelWalker w;
        WalkChunk c;
        c.records.reserve(State::kChunk);
        qint64 lastFolder = -1;
        QElapsedTimer since;
        since.start();
        w.walk(QStringList{root}, [&](const WalkItem& it) {
            if (callerStop && callerStop->load(std::memory_order_relaxed))
                return false;
            if (it.folder->index != lastFolder) {
                lastFolder = it.folder->index;
                c.folders.emplace_back(quint32(lastFolder), it.folder->path);
            }
            WalkRecord r;
            r.folder = quint32(it.folder->index);
            r.nameOff = quint32(c.names.size());
            r.nameSize = quint32(it.nameSize);
            r.isDir = it.isDir;
            r.hidden = it.hidden;
            r.size = it.isDir ? 0 : it.size;
            r.mtimeMs = it.mtimeMs;
            r.device = it.device;
            r.inode = it.inode;
            c.names.append(it.name, size_t(it.nameSize));
            c.names.push_back('\0');
            c.records.push_back(r);
            if (c.records.size() >= State::kChunk
                || (c.records.size() % 32 == 0 && since.nsecsElapsed() > State::kLatencyNs)) {
                if (!d->publish(c))
                    return false;
                since.restart();
            }
            return true;
        }, o);
        if (!c.records.empty())
            d->publish(c);
        std::lock_guard<std::mutex> l(d->m);
        d->done = true;
        d->cv.notify_all();
    });
}

WalkStream::~WalkStream()
{
    {
        std::lock_guard<std::mutex> l(d->m);
        d->stop = true;
    }
    d->cv.notify_all();
    d->thread.join();
    delete d;
}

bool WalkStream::nextChunk(WalkChunk* chunk)
{
    std::unique_lock<std::mutex> l(d->m);
    d->cv.wait(l, [&] { return !d->queue.empty() || d->done; });
    if (d->queue.empty())
        return false;
    *chunk = std::move(d->queue.front());
    d->queue.erase(d->queue.begin());
    d->cv.notify_all();   // room for the walk again
    return true;
}

} // namespace kplat
