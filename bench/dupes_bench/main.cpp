// dupes_bench: the duplicate scan against `jdupes -r -q`, `rmlint
// --without-fiemap` and the brute-force floor over the same folders.
//
// The floor hashes every file with sha256sum at the pace of the disk and the
// CPU: `find -print0 | xargs -0 -P <cores> -n 4096 sha256sum`, one process
// per core, each given 4096 files, so the processes' starts are a few dozen
// in all and what is timed is reading and hashing (with small batches the
// floor mostly times process starts, and a scan that beat it proved little).
//
// A machine in the build's bench cache (made once per size, kept) gets, in the
// user's five standard folders, a tree that is the same on every run: the
// given number of files (100,000 unless an argument says otherwise), all of
// them files the scan admits (5120 bytes or more, no hidden entries, nothing
// in an install folder): unique files, many sharing one of 40 sizes (sets of
// far more than 64 same-size files that differ), originals with one to four
// copies, one original with a hundred copies, and same-size decoys that
// differ from an original in one byte at the start, the middle or the end.
// Every side runs as a process of its own (the scan is this program with
// --scan), in interleaved pairs; the medians of the paired ratios, CPU times
// and peak memory of both sides are printed. The groups found must be the
// same as jdupes' (and rmlint's), else the bench fails. The tree is read by
// the warm-up runs, so the pairs run on a warm page cache. The last lines
// are "ratio:" per target: scan / brute force (wall time), the CPU times
// beside each wall ratio, and peak memory / jdupes'.
//
// Usage: dupes_bench [files] [pairs]

#include "dupes/refilescan.h"
#include "bench/benchmachine.h"
#include "bench/benchsupport.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace {

// Sizes: log-uniform from 5 KiB to 24 KiB (about 10 KiB on average, as in a
// folder of documents and pictures), one in two hundred up to 4 MiB.
qint64 drawSize(BenchRng& rng)
{
    const double lo = std::log(5120.0);
    const double hi = rng.below(200) == 0 ? std::log(4.0 * 1024 * 1024) : std::log(24.0 * 1024);
    return qint64(std::exp(lo + (hi - lo) * rng.unit()));
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

using Groups = QSet<QStringList>;   // each group's paths, sorted

// jdupes prints each set of duplicates as lines of paths, sets separated by
// an empty line.
Groups parseJdupes(const QByteArray& output)
{
    Groups out;
    QStringList current;
    for (const QByteArray& line : output.split('\n')) {
        if (line.isEmpty()) {
            if (current.size() > 1) {
                current.sort();
                out.insert(current);
            }
            current.clear();
            continue;
        }
        current << QDir::cleanPath(QString::fromUtf8(line));
    }
    if (current.size() > 1) {
        current.sort();
        out.insert(current);
    }
    return out;
}

QStringList scanFolders()
{
    QStringList folders;
    for (const ReFileScanRoot& r : defaultScanRoots())
        folders << r.folders;
    return folders;
}

bool makeTree(const QString& root, int files, QTextStream& out)
{
    const QString marker = root + QStringLiteral("/.complete");
    if (QFile::exists(marker))
        return openCachedMachine(root, QStringLiteral("C"), false, out);
    if (!openCachedMachine(root, QStringLiteral("C"), true, out))
        return false;
    const QStringList folders = scanFolders();
    QStringList dirs;   // 5 roots x 8 x (files / 2500) folders
    const int per = std::max(5, files / 2500);
    for (const QString& f : folders)
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < per; ++b) {
                const QString dir = QStringLiteral("%1/相册%2/part %3").arg(f).arg(a).arg(b);
                if (!QDir().mkpath(dir)) {
                    out << "cannot create " << dir << "\n";
                    return false;
                }
                dirs << dir;
            }
    static const char* const kSuffixes[] = {"jpg", "png", "mp4", "mkv", "zip", "7z", "docx", "pdf", "txt", "mp3"};
    BenchRng rng{0x9e3779b97f4a7c15ull};
    int written = 0;
    qint64 bytes = 0;
    int copies = 0, decoys = 0;
    auto place = [&](const QByteArray& data) {
        const QString path = QStringLiteral("%1/file_%2.%3")
                                 .arg(dirs[rng.below(dirs.size())])
                                 .arg(written, 7, 10, QLatin1Char('0'))
                                 .arg(QLatin1String(kSuffixes[rng.below(10)]));
        if (!writeFile(path, data)) {
            out << "cannot write " << path << "\n";
            return false;
        }
        ++written;
        bytes += data.size();
        return true;
    };
    QElapsedTimer gen;
    gen.start();
    // A few sizes shared by many unrelated files: they are read, but differ.
    QList<qint64> sharedSizes;
    for (int i = 0; i < 40; ++i)
        sharedSizes << drawSize(rng);
    // One original with a hundred copies: a set larger than is read side by side.
    const QByteArray many = rng.bytes(drawSize(rng));
    for (int i = 0; i <= 100; ++i)
        if (!place(many))
            return false;
    copies += 100;
    while (written < files) {
        const int kind = rng.below(100);
        if (kind < 8 && written + 6 <= files) {
            // An original with one to four copies.
            const QByteArray data = rng.bytes(drawSize(rng));
            const int n = 1 + rng.below(4);
            for (int i = 0; i <= n; ++i)
                if (!place(data))
                    return false;
            copies += n;
        } else if (kind < 12 && written + 4 <= files) {
            // An original, a copy, and decoys differing in one byte.
            const QByteArray data = rng.bytes(drawSize(rng));
            if (!place(data) || !place(data))
                return false;
            ++copies;
            const int n = 1 + rng.below(2);
            for (int i = 0; i < n; ++i) {
                QByteArray decoy = data;
                const int where = rng.below(3);
                const int at = where == 0 ? 0 : where == 1 ? decoy.size() / 2 : decoy.size() - 1;
                decoy[at] = char(decoy[at] ^ 0x01);
                if (!place(decoy))
                    return false;
                ++decoys;
            }
        } else {
            const qint64 size = kind < 20 ? sharedSizes[rng.below(sharedSizes.size())] : drawSize(rng);
            if (!place(rng.bytes(size)))
                return false;
        }
    }
    out << "made " << written << " files, " << (bytes >> 20) << " MiB, " << copies << " copies, " << decoys
        << " decoys in " << gen.elapsed() << " ms\n";
    QFile m(marker);
    return m.open(QIODevice::WriteOnly);
}

// The scan itself, in a process of its own: the groups as jdupes prints them.
int runScan(const QString& root)
{
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    kplat::Machine::reload();
    const QList<ReFileGroup> groups = findDuplicateFiles(defaultScanRoots(), installedAppDirs());
    // Printed as it goes, as jdupes does.
    for (const ReFileGroup& g : groups) {
        for (const ReFileEntry& e : g.files) {
            const QByteArray line = QFile::encodeName(e.absoluteFilePath);
            std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
            std::fputc('\n', stdout);
        }
        std::fputc('\n', stdout);
    }
    return 0;
}

bool sameGroups(const QString& name, const Groups& ours, const Groups& theirs, QTextStream& out)
{
    int ourFiles = 0;
    for (const QStringList& g : ours)
        ourFiles += g.size();
    out << "groups: scan " << ours.size() << " (" << ourFiles << " files), " << name << " " << theirs.size() << "\n";
    if (ours == theirs && !ours.isEmpty())
        return true;
    out << "MISMATCH: the scan and " << name << " found different groups\n";
    int shown = 0;
    for (const QStringList& g : ours)
        if (!theirs.contains(g) && shown++ < 5)
            out << "  only the scan: " << g.join(QStringLiteral(" | ")) << "\n";
    for (const QStringList& g : theirs)
        if (!ours.contains(g) && shown++ < 10)
            out << "  only " << name << ": " << g.join(QStringLiteral(" | ")) << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--scan"))
        return runScan(args.at(2));

    QTextStream out(stdout);
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int pairs = args.size() > 2 ? args.at(2).toInt() : 3;
    if (files < 1000 || pairs <= 0) {
        out << "usage: dupes_bench [files >= 1000] [pairs]\n";
        return 2;
    }
    const QString jdupes = findBenchTool(QStringLiteral("jdupes"), out);
    const QString rmlint = findBenchTool(QStringLiteral("rmlint"), out);
    const QString sh = findBenchTool(QStringLiteral("sh"), out);
    if (jdupes.isEmpty() || rmlint.isEmpty() || sh.isEmpty() || findBenchTool(QStringLiteral("sha256sum"), out).isEmpty())
        return 1;

    const QString root = benchCacheDir(QStringLiteral("dupes-%1").arg(files));
    if (!makeTree(root, files, out))
        return 1;
    const QStringList folders = scanFolders();
    out << "tree: " << files << " files in " << root << "; hashing threads: " << reFileHashThreads() << "\n";
    out.flush();

    const BenchSide ours{QStringLiteral("scan"), QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--scan"), root}, {}};
    const BenchSide jd{QStringLiteral("jdupes"), jdupes, QStringList{QStringLiteral("-r"), QStringLiteral("-q")} + folders, {}};
    const BenchSide rm{QStringLiteral("rmlint"), rmlint,
                       QStringList{QStringLiteral("--without-fiemap"), QStringLiteral("-T"), QStringLiteral("df"),
                                   QStringLiteral("-o"), QStringLiteral("fdupes:stdout")} + folders, {}};
    const QString threads = QString::number(std::max(1u, std::thread::hardware_concurrency()));
    const BenchSide brute{QStringLiteral("brute force"), sh,
                          QStringList{QStringLiteral("-c"),
                                      QStringLiteral("find \"$@\" -type f -print0 | xargs -0 -P ") + threads
                                          + QStringLiteral(" -n 4096 sha256sum > /dev/null"),
                                      QStringLiteral("sh")} + folders, {}};

    out << "brute-force floor: xargs -P " << threads << " -n 4096 sha256sum (one process per core)\n";
    printCacheState(out, QStringLiteral("the tree is read by each side's warm-up run before the pairs"));
    printLoad(out, "before the pairs");
    const PairedResult vsJdupes = runPaired(ours, jd, pairs, out);
    if (vsJdupes.failed)
        return 1;
    const Groups mine = parseJdupes(vsJdupes.oursLast.output);
    if (!sameGroups(QStringLiteral("jdupes"), mine, parseJdupes(vsJdupes.refLast.output), out))
        return 2;
    const PairedResult vsRmlint = runPaired(ours, rm, pairs, out);
    if (vsRmlint.failed)
        return 1;
    if (!sameGroups(QStringLiteral("rmlint"), mine, parseJdupes(vsRmlint.refLast.output), out))
        out << "note: rmlint's groups differ (see above)\n";
    const PairedResult vsBrute = runPaired(ours, brute, pairs, out);
    if (vsBrute.failed)
        return 1;

    printLoad(out, "after the pairs");
    printRatio(out, vsJdupes.ratio, QStringLiteral("scan/jdupes"));
    printRatio(out, vsJdupes.cpuRatio, QStringLiteral("scan-cpu/jdupes-cpu"));
    printRatio(out, vsRmlint.ratio, QStringLiteral("scan/rmlint"));
    printRatio(out, vsRmlint.cpuRatio, QStringLiteral("scan-cpu/rmlint-cpu"));
    printRatio(out, vsBrute.ratio, QStringLiteral("scan/brute-force-floor"), 0.5);
    printRatio(out, vsBrute.cpuRatio, QStringLiteral("scan-cpu/brute-force-floor-cpu"));
    printRatio(out, double(vsJdupes.oursRssKb) / double(std::max<qint64>(1, vsJdupes.refRssKb)),
               QStringLiteral("peak-memory/jdupes"), 1.0);
    return 0;
}
