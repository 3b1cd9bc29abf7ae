// wechat_scan_bench: the WeChat data scan against `find` listing the same
// folder.
//
// A machine in the build's bench cache (made once per size, kept) gets a
// WeChat data folder in the user's Documents: the given number of files
// (100,000 unless an argument says otherwise; a tenth of them empty) spread
// over the client's usual folders (pictures, videos, received files, caches,
// moments, logs) by month. Ours: WeChatScanWorker on a thread of its own,
// from the root search to its finished result, in a process of its own (this
// program with --scan). Reference: `find <root> -type f -size +0 -printf "%s
// %p\n"` (the non-empty regular files with their sizes, which is what the
// scan collects). Both run as processes in interleaved pairs; the medians of
// the paired ratios, CPU times and peak memory are printed. The two must count
// the same files, else the bench fails. For comparison the walk alone (the
// layer's parallel walk with the scan's rules, nothing kept; --walk) is timed
// against find too. The folder is read by the warm-up runs, so the pairs
// run on a warm page cache. The bench ends with its "ratio:" lines: walk
// alone / find (for information), then scan / find (target 0.8), each in
// wall and in CPU time.
//
// Usage: wechat_scan_bench [files] [pairs]   (1000000 for the large tree)

#include "bench/benchmachine.h"
#include "bench/benchsupport.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "wechat/wechatscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

#include <cstdio>

namespace {

struct ScanOutcome {
    qint64 ms = -1;
    int files = 0;
};

ScanOutcome runScan()
{
    QThread thread;
    thread.setObjectName(QStringLiteral("wechat-scan"));
    auto* worker = new WeChatScanWorker;
    worker->moveToThread(&thread);
    int files = 0;
    // The result is kept, as the page keeps it for its view: freeing it is
    // no part of the scan (and is left to the end of the process).
    auto* kept = new WeChatCleanScanResult;
    QObject::connect(&thread, &QThread::started, worker, &WeChatScanWorker::startScan);
    QObject::connect(worker, &WeChatScanWorker::finished, worker, [&files, &thread, kept](const WeChatCleanScanResult& r) {
        *kept = r;
        for (const WeChatCategory& c : r.categories)
            files += c.fileCount;
        thread.quit();
    }, Qt::DirectConnection);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    QElapsedTimer t;
    t.start();
    thread.start();
    thread.wait();
    ScanOutcome o;
    o.ms = t.elapsed();
    o.files = files;
    return o;
}

// The walk alone, with the scan's rules (non-empty, not hidden, spellable):
// what a scan costs before it classifies and keeps anything.
int runWalk(const QString& root)
{
    qint64 files = 0;
    kplat::WalkOptions o;
    o.includeHidden = false;
    o.skipUnspellable = true;
    o.minFileSize = 1;
    kplat::ParallelWalker w;
    w.walk(QStringList{root}, [&](const kplat::WalkItem&) {
        ++files;
        return true;
    }, o);
    std::printf("files: %lld\n", static_cast<long long>(files));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() >= 3 && args.at(1) == QLatin1String("--scan")) {
        qputenv("KESTRUNE_MACHINE_ROOT", args.at(2).toUtf8());
        kplat::Machine::reload();
        qputenv("KESTRUNE_APP_DIR", kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune")).toUtf8());
        const ScanOutcome s = runScan();
        std::printf("files: %d\n", s.files);
        return 0;
    }
    if (args.size() >= 3 && args.at(1) == QLatin1String("--walk"))
        return runWalk(args.at(2));
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int pairs = args.size() > 2 ? args.at(2).toInt() : 5;
    if (files <= 0 || pairs <= 0) {
        out << "usage: wechat_scan_bench [files] [pairs]\n";
        return 2;
    }
    const QString findExe = findBenchTool(QStringLiteral("find"), out);
    if (findExe.isEmpty())
        return 1;

    const QString machineRoot = benchCacheDir(QStringLiteral("wechat-%1").arg(files));
    const QString marker = machineRoot + QStringLiteral("/.complete");
    if (!openCachedMachine(machineRoot, QStringLiteral("CD"), !QFile::exists(marker), out))
        return 1;
    QDir().mkpath(kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune")));
    const QString root = kplat::knownFolderPath(kplat::KnownFolder::Documents) + QStringLiteral("/WeChat Files");
    int nonEmpty = 0;
    {
        const QStringList kinds = {QStringLiteral("FileStorage/Image/%1/%2.jpg"), QStringLiteral("FileStorage/Image/%1/%2.dat"),
                                   QStringLiteral("FileStorage/Video/%1/%2.mp4"), QStringLiteral("FileStorage/File/%1/%2.pdf"),
                                   QStringLiteral("FileStorage/Cache/%1/%2.dat"), QStringLiteral("FileStorage/Sns/Cache/%1/%2"),
                                   QStringLiteral("FileStorage/MsgAttach/%1/Image/%2.dat"), QStringLiteral("xlog/%1/%2.xlog")};
        const bool make = !QFile::exists(marker);
        QElapsedTimer gen;
        gen.start();
        quint32 seed = 2026;
        for (int i = 0; i < files; ++i) {
            seed = seed * 1103515245u + 12345u;
            const qint64 size = i % 10 == 9 ? 0 : 1 + qint64((seed >> 8) % 65536);
            if (size > 0)
                ++nonEmpty;
            if (!make)
                continue;
            // Months of about a thousand files each, as a busy account has.
            const QString month = QStringLiteral("%1-%2").arg(2000 + i / 12000).arg(1 + (i / 1000) % 12, 2, 10, QLatin1Char('0'));
            const QString path = root + QStringLiteral("/wxid_bench/") + kinds.at(i % kinds.size()).arg(month).arg(i);
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
                out << "cannot write " << path << "\n";
                return 1;
            }
        }
        if (make) {
            out << "made " << files << " files in " << gen.elapsed() << " ms\n";
            QFile m(marker);
            m.open(QIODevice::WriteOnly);
        }
    }
    out << "tree: " << files << " files (" << nonEmpty << " not empty) in " << root << "\n";
    out.flush();

    const BenchSide ours{QStringLiteral("scan"), QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--scan"), machineRoot}, {}};
    const BenchSide find{QStringLiteral("find"), findExe,
                         {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-size"), QStringLiteral("+0"),
                          QStringLiteral("-printf"), QStringLiteral("%s %p\\n")}, {}};
    const BenchSide walk{QStringLiteral("walk alone"), QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--walk"), root}, {}};
    printCacheState(out, QStringLiteral("the folder is read by each side's warm-up run before the pairs"));
    printLoad(out, "before the pairs");
    const PairedResult r = runPaired(ours, find, pairs, out);
    if (r.failed)
        return 1;
    const int scanned = QString::fromUtf8(r.oursLast.output).section(QLatin1Char(' '), 1).trimmed().toInt();
    const int found = r.refLast.output.count('\n');
    if (scanned != nonEmpty || found != nonEmpty) {
        out << "files differ: scan " << scanned << ", find " << found << ", written " << nonEmpty << "\n";
        return 1;
    }
    const PairedResult w = runPaired(walk, find, pairs, out);
    if (w.failed)
        return 1;
    out << "memory: scan " << QString::number(r.oursRssKb / 1024.0, 'f', 1) << " MB peak ("
        << QString::number(r.oursRssKb * 1024.0 / nonEmpty, 'f', 0) << " B per file listed), find "
        << QString::number(r.refRssKb / 1024.0, 'f', 1) << " MB, walk alone " << QString::number(w.oursRssKb / 1024.0, 'f', 1)
        << " MB\n";
    printLoad(out, "after the pairs");
    printRatio(out, w.ratio, QStringLiteral("walk-alone/find"));
    printRatio(out, w.cpuRatio, QStringLiteral("walk-alone-cpu/find-cpu"));
    printRatio(out, r.ratio, QStringLiteral("scan/find"), 0.8);
    printRatio(out, r.cpuRatio, QStringLiteral("scan-cpu/find-cpu"));
    return 0;
}
