// mover_bench: the folder mover and the large-file scan against the shell
// tools on the same data.
//
// 1. A 2 GiB folder of 20,000 files (nested folders, a few large files) is
//    moved from C: to D: (D: on /dev/shm, another file system, so every file
//    is copied) and back by the folder-move engine, timed against
//    `cp -a` + `rm -rf` of the same tree there and back. When /dev/shm cannot
//    hold the tree, it is scaled down and a note says so.
// 2. The large-file scan of a 200,000-file tree spread over its rules'
//    folders, timed against `find <folders> -size +20M -printf '%s %p\n'`: a
//    baseline only, since the rules differ from find's test.
//
// Each side runs several times, the two in turn; the best run counts. Beside
// each wall time the CPU time of the same run (this process's for ours, the
// tools' for the reference) is printed with its ratio. The move's data is
// written just before, and the scan's tree is read once before the timed
// runs: all runs are on a warm page cache. The last lines are the worse of
// the two wall ratios, "ratio: X" (ours / reference), then the CPU ratios.
//
//   mover_bench [--move-mib N] [--move-files N] [--scan-files N]

#include "bench/benchsupport.h"
#include "movers/dirmoveengine.h"
#include "movers/largefilescan.h"
#include "movers/moverhelpers.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <unistd.h>

namespace {

const int kMoveRuns = 2;
const int kScanRuns = 5;
const qint64 kMiB = 1024 * 1024;

QTextStream& out()
{
    static QTextStream s(stdout);
    return s;
}

struct Rng {
    quint64 s = 0x9e3779b97f4a7c15ull;
    quint64 next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Random bytes that the copies must really move (no sparse or zero pages).
const QByteArray& noise()
{
    static QByteArray b = [] {
        QByteArray n(8 * kMiB, Qt::Uninitialized);
        Rng r;
        for (int i = 0; i + 8 <= n.size(); i += 8) {
            const quint64 v = r.next();
            memcpy(n.data() + i, &v, 8);
        }
        return n;
    }();
    return b;
}

bool writeFile(const QString& path, qint64 size, quint64 seed)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray& n = noise();
    qint64 off = qint64(seed % quint64(n.size() / 2));
    qint64 left = size;
    while (left > 0) {
        const qint64 chunk = std::min<qint64>(left, n.size() - off);
        if (f.write(n.constData() + off, chunk) != chunk)
            return false;
        left -= chunk;
        off = 0;
    }
    return true;
}

bool sparseFile(const QString& path, qint64 size)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
}

// The folder tree of the move: files in folders of 100, two levels deep; a
// few large files take a third of the bytes.
qint64 makeMoveTree(const QString& root, int files, qint64 bytes)
{
    const int large = std::max(1, files / 1000);
    const qint64 largeSize = bytes / 3 / large;
    const qint64 smallBudget = bytes - largeSize * large;
    const qint64 smallAverage = smallBudget / std::max(1, files - large);
    Rng r;
    qint64 written = 0;
    for (int i = 0; i < files; ++i) {
        const int leaf = i / 100;
        const QString dir = QStringLiteral("%1/d%2/e%3").arg(root).arg(leaf / 10).arg(leaf % 10);
        if (i % 100 == 0 && !QDir().mkpath(dir))
            return -1;
        const bool big = i % (files / large) == 0 && written + largeSize <= bytes;
        const qint64 size = big ? largeSize : qint64(r.next() % quint64(2 * smallAverage)) + 1;
        const QString name = QStringLiteral("%1/%2%3.dat").arg(dir).arg(big ? "large" : "f").arg(i);
        if (!writeFile(name, size, r.next()))
            return -1;
        written += size;
    }
    return written;
}

int countFiles(const QString& root)
{
    int n = 0;
    kplat::walkFiles(root, [&](const kplat::FileEntry&) {
        ++n;
        return true;
    });
    return n;
}

qint64 runShell(const QString& script)
{
    return timedRun(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("set -e; ") + script});
}

QString quoted(const QString& path)
{
    QString q = path;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

double ms(qint64 ns)
{
    return ns / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 moveBytes = 2048 * kMiB;
    int moveFiles = 20000;
    int scanFiles = 200000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--move-mib"))
            moveBytes = args[i + 1].toLongLong() * kMiB;
        else if (args[i] == QLatin1String("--move-files"))
            moveFiles = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--scan-files"))
            scanFiles = args[i + 1].toInt();
    }

    // ---- the machine: C on the temporary folder's disk, D on /dev/shm
    QTemporaryDir tmp;
    QTemporaryDir shm(QStringLiteral("/dev/shm/kestrune-bench-XXXXXX"));
    if (!tmp.isValid() || !shm.isValid()
        || QStorageInfo(tmp.path()).device() == QStorageInfo(shm.path()).device()) {
        out() << "needs /dev/shm on a file system of its own\n";
        return 1;
    }
    const qint64 shmFree = QStorageInfo(shm.path()).bytesAvailable();
    const qint64 room = shmFree - 256 * kMiB;
    if (room < moveBytes + moveBytes / 10) {
        const qint64 scaled = std::max<qint64>(64 * kMiB, room * 10 / 11);
        moveFiles = int(qint64(moveFiles) * scaled / moveBytes);
        out() << "note: /dev/shm has " << shmFree / kMiB << " MiB free; the move tree is scaled from "
              << moveBytes / kMiB << " MiB to " << scaled / kMiB << " MiB (" << moveFiles << " files)\n";
        moveBytes = scaled;
    }
    const QString root = QDir::cleanPath(tmp.path());
    kplat::MachineDescription desc;
    desc.userName = QStringLiteral("bench");
    kplat::Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    kplat::Drive d;
    d.letter = QLatin1Char('D');
    d.hostRoot = QDir::cleanPath(shm.path());
    desc.drives = {c, d};
    QString error;
    if (!kplat::Machine::create(root, desc, &error)) {
        out() << "machine: " << error << "\n";
        return 1;
    }
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    kplat::Machine::reload();
    const QString appDir = kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune"));
    QDir().mkpath(appDir);
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());

    // ---- 1. the folder move
    const QString downloads = kplat::knownFolderPath(kplat::KnownFolder::Downloads);
    const QString targetRoot = d.hostRoot + QStringLiteral("/目录迁移文件夹");
    QElapsedTimer gen;
    gen.start();
    const qint64 treeBytes = makeMoveTree(downloads, moveFiles, moveBytes);
    if (treeBytes < 0) {
        out() << "cannot write the move tree\n";
        return 1;
    }
    out() << "move tree: " << moveFiles << " files, " << treeBytes / kMiB << " MiB, made in " << gen.elapsed()
          << " ms\n";
    out().flush();

    DirMoveEntry entry;
    entry.key = QStringLiteral("downloads");
    entry.title = QStringLiteral("下载");
    entry.path = downloads;
    entry.size = calcDirSize(downloads);
    qint64 bestOurs = -1;
    qint64 bestRef = -1;
    double bestOursCpu = -1, bestRefCpu = -1;
    printCacheState(out(), QStringLiteral("the move's files were just written; the scan's tree is read before its runs"));
    printLoad(out(), "before the runs");
    const QString refTarget = d.hostRoot + QStringLiteral("/reference");
    QDir().mkpath(refTarget);
    for (int run = 0; run < kMoveRuns; ++run) {
        ::sync();
        DirMoveEngine engine;
        QString moveError;
        QElapsedTimer t;
        BenchClock cpu;
        t.start();
        const bool moved = engine.moveDirEntry(entry, targetRoot, &moveError);
        const bool back = moved && engine.restoreDirEntry(entry.key, &moveError);
        const qint64 ns = t.nsecsElapsed();
        const double oursCpu = cpu.cpuMs();
        if (!back) {
            out() << "move failed: " << moveError << "\n";
            return 1;
        }
        if (bestOurs < 0 || ns < bestOurs)
            bestOursCpu = oursCpu;
        bestOurs = bestOurs < 0 ? ns : std::min(bestOurs, ns);

        ::sync();
        const QString there = refTarget + QStringLiteral("/Downloads");
        cpu.restart();
        const qint64 ref = runShell(QStringLiteral("cp -a %1 %2 && rm -rf %1 && cp -a %3 %1 && rm -rf %3")
                                        .arg(quoted(downloads), quoted(refTarget + QLatin1Char('/')), quoted(there)));
        const double refCpu = cpu.cpuMs();
        if (bestRef < 0 || ref < bestRef)
            bestRefCpu = refCpu;
        bestRef = bestRef < 0 ? ref : std::min(bestRef, ref);
        out() << "  run " << run + 1 << ": ours " << QString::number(ms(ns), 'f', 0) << " ms (CPU "
              << QString::number(oursCpu, 'f', 0) << " ms), cp -a + rm -rf " << QString::number(ms(ref), 'f', 0)
              << " ms (CPU " << QString::number(refCpu, 'f', 0) << " ms)\n";
        out().flush();
    }
    const int back = countFiles(downloads);
    if (back != moveFiles) {
        out() << "the tree came back with " << back << " of " << moveFiles << " files\n";
        return 1;
    }
    kplat::removeTree(downloads);
    const double moveRatio = double(bestOurs) / double(bestRef);
    out() << "move there and back: " << QString::number(ms(bestOurs), 'f', 0) << " ms; cp -a + rm -rf: "
          << QString::number(ms(bestRef), 'f', 0) << " ms\n";
    const double moveCpuRatio = bestOursCpu / std::max(bestRefCpu, 1e-3);
    out() << "move ratio: " << QString::number(moveRatio, 'f', 2) << ", CPU ratio "
          << QString::number(moveCpuRatio, 'f', 2) << "\n";
    out().flush();

    // ---- 2. the large-file scan
    const QString profile = kplat::homePath();
    struct Share {
        QString folder;
        int percent;
    };
    const QList<Share> shares = {
        {downloads, 20},
        {kplat::knownFolderPath(kplat::KnownFolder::Desktop), 5},
        {kplat::knownFolderPath(kplat::KnownFolder::Documents), 15},
        {kplat::knownFolderPath(kplat::KnownFolder::Documents) + QStringLiteral("/WeChat Files"), 5},
        {kplat::envPath(QStringLiteral("TEMP")), 20},
        {kplat::envPath(QStringLiteral("LOCALAPPDATA")) + QStringLiteral("/Programs"), 15},
        {kplat::envPath(QStringLiteral("LOCALAPPDATA")) + QStringLiteral("/Tencent/WeChatWork"), 5},
        {kplat::envPath(QStringLiteral("APPDATA")), 15},
    };
    gen.restart();
    Rng r;
    int made = 0;
    int bigOnes = 0;
    for (const Share& s : shares) {
        const int n = scanFiles * s.percent / 100;
        for (int i = 0; i < n; ++i) {
            const int leaf = i / 50;
            const QString dir = QStringLiteral("%1/s%2/t%3").arg(s.folder).arg(leaf / 20).arg(leaf % 20);
            if (i % 50 == 0)
                QDir().mkpath(dir);
            static const char* const suffixes[] = {"dat", "log", "zip", "tmp", "iso", "txt", "xlog", "bin"};
            const bool big = r.next() % 100 == 0;
            if (big)
                ++bigOnes;
            const qint64 size = big ? 20 * kMiB + qint64(r.next() % (100 * kMiB)) : qint64(r.next() % (3 * kMiB));
            const QString name = QStringLiteral("%1/f%2.%3").arg(dir).arg(i).arg(QLatin1String(suffixes[r.next() % 8]));
            if (!sparseFile(name, size)) {
                out() << "cannot write " << name << "\n";
                return 1;
            }
            ++made;
        }
    }
    // find gets each folder once: the rules' roots without those inside others.
    QStringList findRoots;
    for (const LargeFileRule& rule : buildLargeFileRules())
        for (const QString& rootText : rule.roots)
            if (kplat::isDirectory(normalizePath(rootText)))
                findRoots << normalizePath(rootText);
    findRoots.removeDuplicates();
    std::sort(findRoots.begin(), findRoots.end());
    QStringList topRoots;
    for (const QString& p : qAsConst(findRoots))
        if (std::none_of(topRoots.cbegin(), topRoots.cend(), [&](const QString& t) { return p.startsWith(t + QLatin1Char('/')); }))
            topRoots << p;
    out() << "scan tree: " << made << " files (" << bigOnes << " of 20 MiB or more) in " << topRoots.size()
          << " folders, made in " << gen.elapsed() << " ms\n";
    out().flush();

    const QString findExe = QStandardPaths::findExecutable(QStringLiteral("find"));
    auto runFind = [&] {
        return timedRun(findExe, topRoots + QStringList{QStringLiteral("-size"), QStringLiteral("+20M"),
                                                        QStringLiteral("-printf"), QStringLiteral("%s %p\\n")});
    };
    QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules());   // warm the caches
    runFind();
    qint64 bestScan = -1;
    qint64 bestFind = -1;
    double bestScanCpu = -1, bestFindCpu = -1;
    for (int run = 0; run < kScanRuns; ++run) {
        QElapsedTimer t;
        BenchClock cpu;
        t.start();
        groups = scanLargeFiles(buildLargeFileRules(), [](const LargeFileScanProgress&) {});
        const qint64 ns = t.nsecsElapsed();
        if (bestScan < 0 || ns < bestScan)
            bestScanCpu = cpu.cpuMs();
        bestScan = bestScan < 0 ? ns : std::min(bestScan, ns);
        cpu.restart();
        const qint64 f = runFind();
        if (bestFind < 0 || f < bestFind)
            bestFindCpu = cpu.cpuMs();
        bestFind = bestFind < 0 ? f : std::min(bestFind, f);
    }
    printLoad(out(), "after the runs");
    int listed = 0;
    for (const FileMoveGroup& g : groups)
        listed += g.files.size();
    const double scanRatio = double(bestScan) / double(bestFind);
    out() << "scan: " << QString::number(ms(bestScan), 'f', 1) << " ms, " << listed << " listings; find: "
          << QString::number(ms(bestFind), 'f', 1) << " ms\n";
    const double scanCpuRatio = bestScanCpu / std::max(bestFindCpu, 1e-3);
    out() << "scan ratio: " << QString::number(scanRatio, 'f', 2) << ", CPU ratio "
          << QString::number(scanCpuRatio, 'f', 2) << " (" << QString::number(bestScanCpu, 'f', 0) << " ms against "
          << QString::number(bestFindCpu, 'f', 0) << " ms)\n";
    out() << "ratio: " << QString::number(std::max(moveRatio, scanRatio), 'f', 2) << "\n";
    printRatio(out(), moveCpuRatio, QStringLiteral("move-cpu/cp+rm-cpu"));
    printRatio(out(), scanCpuRatio, QStringLiteral("scan-cpu/find-cpu"));
    return 0;
}
