// dupes_bench: the duplicate scan against `jdupes -r -q` on the same folders.
//
// A temporary machine gets, in the user's five standard folders, a tree that
// is the same on every run: 20,000 files of about 2 GB, all of them files the
// scan admits (5120 bytes or more, no hidden entries, nothing in an install
// folder): unique files (some sharing a size with others), originals with one
// to four copies (about a fifth of the files are copies), and same-size
// decoys that differ from an original in one byte at the start, the middle or
// the end. Both sides run once to warm the page cache, then several times;
// the best run of each counts. The two results must be the same groups, else
// the bench fails. The last line is "ratio: X" (ours / jdupes).
//
// jdupes is installed from Debian when missing (root only).

#include "dupes/refilescan.h"
#include "platform/environment.h"
#include "bench/benchmachine.h"
#include "bench/benchsupport.h"
#include "platform/machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <unistd.h>

namespace {

const int kFiles = 20000;
const int kRuns = 3;

// Sizes: log-uniform from 5 KiB to 384 KiB, one in a hundred up to 16 MiB.
qint64 drawSize(BenchRng& rng)
{
    const double lo = std::log(5120.0);
    const double hi = rng.below(100) == 0 ? std::log(16.0 * 1024 * 1024) : std::log(384.0 * 1024);
    return qint64(std::exp(lo + (hi - lo) * rng.unit()));
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

using Groups = QSet<QStringList>;   // each group's paths, sorted

QString jdupesPath()
{
    return QStandardPaths::findExecutable(QStringLiteral("jdupes"));
}

bool ensureJdupes(QTextStream& out)
{
    if (!jdupesPath().isEmpty())
        return true;
    if (::geteuid() != 0) {
        out << "jdupes is missing; install it with: apt-get install jdupes\n";
        return false;
    }
    out << "installing jdupes\n";
    out.flush();
    const QStringList wait{QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=600")};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    for (const QStringList& args : {wait + QStringList{QStringLiteral("update"), QStringLiteral("-q")},
                                    wait + QStringList{QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("-q"),
                                                       QStringLiteral("jdupes")}}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QStringLiteral("apt-get"), args);
        p.waitForFinished(-1);
    }
    return !jdupesPath().isEmpty();
}

Groups ourGroups(const QList<ReFileGroup>& groups)
{
    Groups out;
    for (const ReFileGroup& g : groups) {
        QStringList paths;
        for (const ReFileEntry& e : g.files)
            paths << e.absoluteFilePath;
        paths.sort();
        out.insert(paths);
    }
    return out;
}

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (!ensureJdupes(out)) {
        out << "jdupes not available\n";
        return 1;
    }

    BenchMachine machine;
    QString error;
    if (!machine.create(QStringLiteral("C"), &error)) {
        out << "machine: " << error << "\n";
        return 1;
    }

    // ---- the tree
    const QList<ReFileScanRoot> roots = defaultScanRoots();
    QStringList folders;
    for (const ReFileScanRoot& r : roots)
        folders << r.folders;
    QStringList dirs;   // 5 roots x 8 x 5 folders
    for (const QString& f : folders)
        for (int a = 0; a < 8; ++a)
            for (int b = 0; b < 5; ++b) {
                const QString dir = QStringLiteral("%1/相册%2/part %3").arg(f).arg(a).arg(b);
                if (!QDir().mkpath(dir)) {
                    out << "cannot create " << dir << "\n";
                    return 1;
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
                                 .arg(written, 5, 10, QLatin1Char('0'))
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
    while (written < kFiles) {
        const int kind = rng.below(100);
        if (kind < 8 && written + 6 <= kFiles) {
            // An original with one to four copies.
            const QByteArray data = rng.bytes(drawSize(rng));
            const int n = 1 + rng.below(4);
            for (int i = 0; i <= n; ++i)
                if (!place(data))
                    return 1;
            copies += n;
        } else if (kind < 12 && written + 4 <= kFiles) {
            // An original, a copy, and decoys differing in one byte.
            const QByteArray data = rng.bytes(drawSize(rng));
            if (!place(data) || !place(data))
                return 1;
            ++copies;
            const int n = 1 + rng.below(2);
            for (int i = 0; i < n; ++i) {
                QByteArray decoy = data;
                const int where = rng.below(3);
                const int at = where == 0 ? 0 : where == 1 ? decoy.size() / 2 : decoy.size() - 1;
                decoy[at] = char(decoy[at] ^ 0x01);
                if (!place(decoy))
                    return 1;
                ++decoys;
            }
        } else {
            const qint64 size = kind < 20 ? sharedSizes[rng.below(sharedSizes.size())] : drawSize(rng);
            if (!place(rng.bytes(size)))
                return 1;
        }
    }
    out << "files: " << written << ", " << (bytes >> 20) << " MiB, " << copies << " copies, " << decoys
        << " decoys; made in " << gen.elapsed() << " ms\n";
    out << "hashing threads: " << reFileHashThreads() << "\n";
    out.flush();

    // ---- ours
    const QSet<QString> excluded = installedAppDirs();
    QList<ReFileGroup> result = findDuplicateFiles(roots, excluded);   // warm the cache
    qint64 best = -1;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        result = findDuplicateFiles(roots, excluded);
        const qint64 ns = t.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
    }

    // ---- jdupes over the same folders
    QByteArray jdupesOut;
    auto runJdupes = [&] {
        QProcess p;
        p.setProgram(jdupesPath());
        p.setArguments(QStringList{QStringLiteral("-r"), QStringLiteral("-q")} + folders);
        QElapsedTimer t;
        t.start();
        p.start();
        p.waitForFinished(-1);
        const qint64 ns = t.nsecsElapsed();
        jdupesOut = p.readAllStandardOutput();
        return ns;
    };
    runJdupes();
    qint64 bestJ = -1;
    for (int run = 0; run < kRuns; ++run) {
        const qint64 ns = runJdupes();
        bestJ = bestJ < 0 ? ns : std::min(bestJ, ns);
    }

    const Groups ours = ourGroups(result);
    const Groups theirs = parseJdupes(jdupesOut);
    int ourFiles = 0;
    for (const QStringList& g : ours)
        ourFiles += g.size();
    out << "groups: ours " << ours.size() << " (" << ourFiles << " files), jdupes " << theirs.size() << "\n";
    if (ours != theirs || ours.isEmpty()) {
        out << "MISMATCH: the two tools found different groups\n";
        int shown = 0;
        for (const QStringList& g : ours)
            if (!theirs.contains(g) && shown++ < 5)
                out << "  only ours: " << g.join(QStringLiteral(" | ")) << "\n";
        for (const QStringList& g : theirs)
            if (!ours.contains(g) && shown++ < 10)
                out << "  only jdupes: " << g.join(QStringLiteral(" | ")) << "\n";
        return 2;
    }
    out << "ours: " << best / 1000000 << " ms\n";
    out << "jdupes: " << bestJ / 1000000 << " ms\n";
    out << "ratio: " << QString::number(double(best) / double(bestJ), 'f', 3) << "\n";
    return 0;
}
