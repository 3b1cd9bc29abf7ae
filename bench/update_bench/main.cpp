// update_bench: an update of 20 packages of 10 MB each (200 MB) over
// loopback from the local update server: the engine's whole run (manifest,
// downloads, unpacking with the carried unzip, checks, replacement) against
// `curl -o` plus `unzip -o` of the same packages into a folder.
//
// Prints both times and ends with "ratio: X" (ours / reference).

#include "../benchmachine.h"
#include "../benchsupport.h"

#include "tests/updater/updatefixture.h"
#include "updater/workthread.h"

#include "platform/environment.h"
#include "platform/files.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <limits>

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
        f.localPath = QStringLiteral("data");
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
    qint64 bestOurs = std::numeric_limits<qint64>::max();
    qint64 bestRef = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
        emptyFolder(appDir);
        kupdate::WorkThread worker;
        worker.setParameters(QUrl(base), appDir, QStringLiteral("v1.0.5"));
        QElapsedTimer t;
        t.start();
        QString message;
        bool restart = false;
        if (!worker.performUpdate(&message, &restart)) {
            out << "update failed: " << message << "\n";
            return 1;
        }
        bestOurs = qMin(bestOurs, t.nsecsElapsed());
        if (ktest::readBytes(QDir(appDir).filePath(QStringLiteral("data/part07.dat"))) != files.at(7).content) {
            out << "update installed the wrong content\n";
            return 1;
        }

        emptyFolder(refDir.path());
        t.restart();
        for (const ktest::ManifestFile& f : files) {
            const QString zip = refDir.filePath(QStringLiteral("pkg.zip"));
            timedRun(curl, {QStringLiteral("-s"), QStringLiteral("-o"), zip,
                            server.baseUrl() + ktest::packagePath(f)});
            timedRun(unzip, {QStringLiteral("-o"), QStringLiteral("-q"), zip, QStringLiteral("-d"),
                             refDir.filePath(QStringLiteral("data"))});
        }
        bestRef = qMin(bestRef, t.nsecsElapsed());
        if (ktest::readBytes(refDir.filePath(QStringLiteral("data/part07.dat"))) != files.at(7).content) {
            out << "reference unpacked the wrong content\n";
            return 1;
        }
        out << "round " << round + 1 << ": ours " << bestOurs / 1000000 << " ms, curl + unzip "
            << bestRef / 1000000 << " ms (best so far)\n";
        out.flush();
    }
    out << "ours (engine run): " << bestOurs / 1000000 << " ms\n";
    out << "reference (curl -o + unzip -o): " << bestRef / 1000000 << " ms\n";
    out << "ratio: " << QString::number(double(bestOurs) / double(bestRef), 'f', 2) << "\n";
    return 0;
}
