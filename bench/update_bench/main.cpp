// update_bench: an update of 20 packages of 10 MB each (200 MB) over
// loopback from the local update server: the engine's whole run (manifest,
// downloads, unpacking with the carried unzip, checks, replacement) against
// `curl -o` plus `unzip -o` of the same packages into a folder.
//
// The two sides run in interleaved pairs (which goes first alternates), so a
// load that comes and goes falls on both; each pair gives a ratio, and the
// medians of the pairs' wall and CPU ratios are reported. CPU time is this
// process's and its children's (the server runs in this process and serves
// both sides alike; curl and unzip are children). The packages are served
// from memory and unpacked into folders written just before, so every run is
// on a warm page cache.
//
// Usage: update_bench [pairs]   (5 unless given). Ends with "ratio:" lines:
// wall time ours / reference, then CPU time.

#include "../benchmachine.h"
#include "../benchsupport.h"

#include "tests/updater/updatefixture.h"
#include "updater/workthread.h"

#include "platform/environment.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kPackages = 20;
constexpr qint64 kFileBytes = 10 * 1024 * 1024;

void emptyFolder(const QString& dir)
{
    QDir d(dir);
    for (const QString& name : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        kplat::removeTree(d.filePath(name));
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    BenchMachine machine;
    if (!machine.createWithAppDir(QStringLiteral("C"), out))
        return 1;
    const QString curl = findBenchTool(QStringLiteral("curl"), out);
    const QString unzip = findBenchTool(QStringLiteral("unzip"), out);
    if (curl.isEmpty() || unzip.isEmpty())
        return 1;
    const QString appDir = kplat::applicationDirPath();

    // Packages: noise with some repetition, so deflate has work both ways.
    BenchRng rng{0x5eed};
    QList<ktest::ManifestFile> files;
    for (int i = 0; i < kPackages; ++i) {
        ktest::ManifestFile f;
        f.name = QStringLiteral("part%1.dat").arg(i, 2, 10, QLatin1Char('0'));
        f.localPath = QStringLiteral("lib");
        QByteArray noise = rng.bytes(kFileBytes / 2);
        f.content = noise + noise;
        files << f;
    }
    ktest::TestServer server(ktest::plainHttp());
    QString error;
    if (!server.start(&error)) {
        out << "server: " << error << "\n";
        return 1;
    }
    ktest::serveUpdate(server, QStringLiteral("1.0.6"), files);
    const QString base = server.baseUrl() + QStringLiteral("/update/");
    out << "packages: " << kPackages << " x " << kFileBytes / (1024 * 1024) << " MB\n";
    out.flush();

    QTemporaryDir refDir;
    const int pairs = app.arguments().size() > 1 ? std::max(1, app.arguments().at(1).toInt()) : 5;
    // One side's run: wall and CPU time, false when it did not install the
    // packages.
    auto runOurs = [&](double* wall, double* cpu) {
        emptyFolder(appDir);
        kupdate::WorkThread worker;
        worker.setParameters(QUrl(base), appDir, QStringLiteral("v1.0.5"));
        BenchClock c;
        QString message;
        bool restart = false;
        if (!worker.performUpdate(&message, &restart)) {
            out << "update failed: " << message << "\n";
            return false;
        }
        *wall = c.wallMs();
        *cpu = c.cpuMs();
        if (ktest::readBytes(QDir(appDir).filePath(QStringLiteral("lib/part07.dat"))) != files.at(7).content) {
            out << "update installed the wrong content\n";
            return false;
        }
        return true;
    };
    auto runRef = [&](double* wall, double* cpu) {
        emptyFolder(refDir.path());
        BenchClock c;
        for (const ktest::ManifestFile& f : files) {
            const QString zip = refDir.filePath(QStringLiteral("pkg.zip"));
            timedRun(curl, {QStringLiteral("-s"), QStringLiteral("-o"), zip,
                            server.baseUrl() + ktest::packagePath(f)});
            timedRun(unzip, {QStringLiteral("-o"), QStringLiteral("-q"), zip, QStringLiteral("-d"),
                             refDir.filePath(QStringLiteral("lib"))});
        }
        *wall = c.wallMs();
        *cpu = c.cpuMs();
        if (ktest::readBytes(refDir.filePath(QStringLiteral("lib/part07.dat"))) != files.at(7).content) {
            out << "reference unpacked the wrong content\n";
            return false;
        }
        return true;
    };
    printCacheState(out, QStringLiteral("packages served from memory, folders written just before each run"));
    printLoad(out, "before the pairs");
    double w = 0, c = 0;
    if (!runOurs(&w, &c) || !runRef(&w, &c))   // warm-up of each side
        return 1;
    std::vector<double> wallRatios, cpuRatios, ow, rw, oc, rc;
    for (int i = 0; i < pairs; ++i) {
        double oW = 0, oC = 0, rW = 0, rC = 0;
        const bool ok = i % 2 == 0 ? runOurs(&oW, &oC) && runRef(&rW, &rC) : runRef(&rW, &rC) && runOurs(&oW, &oC);
        if (!ok)
            return 1;
        wallRatios.push_back(oW / std::max(rW, 1e-3));
        cpuRatios.push_back(oC / std::max(rC, 1e-3));
        ow.push_back(oW);
        rw.push_back(rW);
        oc.push_back(oC);
        rc.push_back(rC);
        out << "pair " << i + 1 << ": ours " << QString::number(oW, 'f', 0) << " ms (CPU " << QString::number(oC, 'f', 0)
            << " ms), curl + unzip " << QString::number(rW, 'f', 0) << " ms (CPU " << QString::number(rC, 'f', 0)
            << " ms)\n";
        out.flush();
    }
    printLoad(out, "after the pairs");
    out << "ours (engine run): " << QString::number(medianOf(ow), 'f', 0) << " ms wall, "
        << QString::number(medianOf(oc), 'f', 0) << " ms CPU (medians of " << pairs << " pairs)\n";
    out << "reference (curl -o + unzip -o): " << QString::number(medianOf(rw), 'f', 0) << " ms wall, "
        << QString::number(medianOf(rc), 'f', 0) << " ms CPU\n";
    printRatio(out, medianOf(wallRatios), QStringLiteral("update/curl+unzip"));
    printRatio(out, medianOf(cpuRatios), QStringLiteral("update-cpu/curl+unzip-cpu"));
    return 0;
}
