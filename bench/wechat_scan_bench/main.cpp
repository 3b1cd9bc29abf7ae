// wechat_scan_bench: the WeChat data scan against `find` listing the same
// folder.
//
// A temporary machine gets a WeChat data folder in the user's Documents that
// is the same on every run: 100,000 files (a tenth of them empty) spread over
// the client's usual folders (pictures, videos, received files, caches,
// moments, logs) by month. Ours: WeChatScanWorker on a thread of its own, from
// the root search to its finished result. Reference: `find <root> -type f
// -size +0 -printf "%s %p\n"` (the non-empty regular files with their sizes,
// which is what the scan collects). Both run once to warm the caches, then
// several times; the best run of each counts. The two must count the same
// files, else the bench fails. The last line is "ratio: X" (scan / find).

#include "bench/benchmachine.h"
#include "platform/environment.h"
#include "wechat/wechatscan.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>

namespace {

const int kFiles = 100000;
const int kRuns = 3;

struct ScanOutcome {
    qint64 ms = -1;
    int files = 0;
};

ScanOutcome runScan()
{
    QThread thread;
    auto* worker = new WeChatScanWorker;
    worker->moveToThread(&thread);
    int files = 0;
    QObject::connect(&thread, &QThread::started, worker, &WeChatScanWorker::startScan);
    QObject::connect(worker, &WeChatScanWorker::finished, worker, [&files, &thread](const WeChatCleanScanResult& r) {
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

ScanOutcome runFind(const QString& findExe, const QString& root)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(findExe, {root, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-size"), QStringLiteral("+0"),
                      QStringLiteral("-printf"), QStringLiteral("%s %p\\n")});
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    ScanOutcome o;
    o.ms = t.elapsed();
    o.files = int(out.count('\n'));
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const QString findExe = findBenchTool(QStringLiteral("find"), out);
    if (findExe.isEmpty())
        return 1;
    BenchMachine machine;
    if (!machine.createWithAppDir(QStringLiteral("CD"), out))
        return 1;

    // ---- the tree
    const QString root = kplat::knownFolderPath(kplat::KnownFolder::Documents) + QStringLiteral("/WeChat Files");
    const QStringList kinds = {QStringLiteral("FileStorage/Image/%1/%2.jpg"), QStringLiteral("FileStorage/Image/%1/%2.dat"),
                               QStringLiteral("FileStorage/Video/%1/%2.mp4"), QStringLiteral("FileStorage/File/%1/%2.pdf"),
                               QStringLiteral("FileStorage/Cache/%1/%2.dat"), QStringLiteral("FileStorage/Sns/Cache/%1/%2"),
                               QStringLiteral("FileStorage/MsgAttach/%1/Image/%2.dat"), QStringLiteral("xlog/%1/%2.xlog")};
    QElapsedTimer gen;
    gen.start();
    quint32 seed = 2026;
    int nonEmpty = 0;
    for (int i = 0; i < kFiles; ++i) {
        seed = seed * 1103515245u + 12345u;
        const QString month = QStringLiteral("2026-%1").arg(1 + (i / 97) % 12, 2, 10, QLatin1Char('0'));
        const QString path = root + QStringLiteral("/wxid_bench/")
                           + kinds.at(i % kinds.size()).arg(month).arg(i);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        const qint64 size = i % 10 == 9 ? 0 : 1 + qint64((seed >> 8) % 65536);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size)) {
            out << "cannot write " << path << "\n";
            return 1;
        }
        if (size > 0)
            ++nonEmpty;
    }
    out << "files: " << kFiles << " (" << nonEmpty << " not empty), made in " << gen.elapsed() << " ms\n";
    out.flush();

    // ---- both sides, warm first
    runScan();
    runFind(findExe, root);
    qint64 bestScan = -1;
    qint64 bestFind = -1;
    for (int run = 0; run < kRuns; ++run) {
        const ScanOutcome s = runScan();
        const ScanOutcome f = runFind(findExe, root);
        if (s.files != nonEmpty || f.files != nonEmpty) {
            out << "files differ: scan " << s.files << ", find " << f.files << ", written " << nonEmpty << "\n";
            return 1;
        }
        out << "run " << run + 1 << ": scan " << s.ms << " ms, find " << f.ms << " ms\n";
        if (bestScan < 0 || s.ms < bestScan)
            bestScan = s.ms;
        if (bestFind < 0 || f.ms < bestFind)
            bestFind = f.ms;
    }
    out << "best: scan " << bestScan << " ms, find " << bestFind << " ms\n";
    out << "ratio: " << QString::number(double(qMax<qint64>(bestScan, 1)) / double(qMax<qint64>(bestFind, 1)), 'f', 2)
        << "\n";
    return 0;
}
