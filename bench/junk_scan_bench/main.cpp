// junk_scan_bench: the junk scan of the system drive against `find` listing
// the same folders with their file sizes.
//
// A temporary machine gets 200,000 files spread over the shipped catalogue's
// folders (file patterns get matching names in their folder, every other
// folder a small tree), the thumbnail cache and the Windows Update downloads,
// and a few installed programs so that the application rules run too. Both
// sides run once to warm the caches, then several times; the best run of each
// counts. The last line is "ratio: X" (scan / find).

#include "bench/benchsupport.h"
#include "junkclean/cleanuprules.h"
#include "junkclean/junkscan.h"
#include "platform/environment.h"
#include "bench/benchmachine.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include <algorithm>
#include <cstdio>

namespace {

const int kFiles = 200000;
const int kRuns = 5;

struct Folder {
    QString path;          // host path
    QString nameSuffix;    // file names must end with it (file patterns); empty: a tree
};

bool makeFile(const QString& path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Sparse: the size is what the scan and find read; no data is needed.
    return f.resize(size);
}

bool hasWildcard(const QString& s)
{
    return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?'));
}

// The catalogue's folders on this machine, once each (ignoring letter case).
QList<Folder> catalogueFolders()
{
    QList<Folder> out;
    QSet<QString> seen;
    auto add = [&](const QString& host, const QString& suffix) {
        const QString key = host.toCaseFolded() + QLatin1Char('|') + suffix;
        if (host.isEmpty() || seen.contains(key))
            return;
        seen.insert(key);
        out.append({host, suffix});
    };
    for (const CleanupCatalogItem& item : readCleanupCatalog()) {
        QList<CleanupSubRule> rules = item.subRules;
        if (rules.isEmpty()) {
            CleanupSubRule only;
            only.directories = item.directories;
            rules.append(only);
        }
        for (const CleanupSubRule& r : qAsConst(rules)) {
            for (const QString& pattern : r.directories) {
                const QString text = expandRulePath(pattern);
                const QString last = text.section(QLatin1Char('/'), -1);
                const QString parent = text.section(QLatin1Char('/'), 0, -2);
                if (hasWildcard(parent))
                    continue;
                if (hasWildcard(last)) {
                    // "*.log": files with that ending directly in the folder.
                    const QString suffix = last.mid(last.lastIndexOf(QLatin1Char('*')) + 1);
                    if (!hasWildcard(suffix))
                        add(kplat::hostPath(parent), suffix.isEmpty() ? QStringLiteral(".dat") : suffix);
                    continue;
                }
                // A folder (a few catalogue entries name single files; they
                // become folders here, which the scan walks like any other).
                add(kplat::hostPath(text), QString());
            }
        }
    }
    return out;
}

// Folders not below another folder of the list: what find is given.
QStringList topFolders(const QList<Folder>& folders)
{
    QStringList all;
    for (const Folder& f : folders)
        all << QDir::cleanPath(f.path);
    all.removeDuplicates();
    std::sort(all.begin(), all.end());
    QStringList out;
    for (const QString& p : qAsConst(all)) {
        bool nested = false;
        for (const QString& top : qAsConst(out))
            if (p.startsWith(top + QLatin1Char('/')))
                nested = true;
        if (!nested)
            out << p;
    }
    return out;
}

void installProgram(const QString& id, const QString& name, const QString& folder)
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + id;
    kplat::Registry::setValue(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(name));
    kplat::Registry::setValue(key, QStringLiteral("UninstallString"),
                              kplat::RegValue::sz(QStringLiteral("\"%1\\uninst.exe\"").arg(folder)));
    kplat::Registry::setValue(key, QStringLiteral("InstallLocation"), kplat::RegValue::sz(folder));
    kplat::Registry::setValue(key, QStringLiteral("EstimatedSize"), kplat::RegValue::dword(1024));
    QDir().mkpath(kplat::hostPath(folder));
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

    installProgram(QStringLiteral("Chrome"), QStringLiteral("Google Chrome"),
                   QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application"));
    installProgram(QStringLiteral("Edge"), QStringLiteral("Microsoft Edge"),
                   QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application"));
    installProgram(QStringLiteral("WeChat"), QStringLiteral("WeChat"), QStringLiteral("C:\\Program Files\\Tencent\\WeChat"));
    installProgram(QStringLiteral("QQ"), QStringLiteral("Tencent QQ"), QStringLiteral("C:\\Program Files\\Tencent\\QQ"));
    installProgram(QStringLiteral("WPS"), QStringLiteral("WPS Office"), QStringLiteral("C:\\Program Files\\Kingsoft\\WPS Office"));
    installProgram(QStringLiteral("NetEase"), QStringLiteral("NetEase Cloud Music"),
                   QStringLiteral("C:\\Program Files\\NetEase\\CloudMusic"));

    // ---- the tree
    QList<Folder> folders = catalogueFolders();
    const QString windows = kplat::envPath(QStringLiteral("WINDIR"));
    // The catalogue names the Explorer folder ("*.db"); half of its files get
    // thumbnail-cache names below. The Windows Update downloads are added.
    folders.append({windows + QStringLiteral("/SoftwareDistribution/Download"), QString()});

    QElapsedTimer gen;
    gen.start();
    int written = 0;
    quint32 seed = 12345;
    auto nextSize = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return qint64((seed >> 8) % 65536);
    };
    const int perFolder = kFiles / folders.size();
    int extra = kFiles - perFolder * folders.size();
    for (const Folder& f : qAsConst(folders)) {
        int n = perFolder + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        if (!QDir().mkpath(f.path)) {
            out << "cannot create " << f.path << "\n";
            return 1;
        }
        for (int i = 0; i < n; ++i) {
            QString path;
            if (!f.nameSuffix.isEmpty()) {
                const bool thumbs = f.path.endsWith(QLatin1String("/Explorer"));
                path = QStringLiteral("%1/%2%3%4").arg(f.path, thumbs && i % 2 ? QStringLiteral("thumbcache_") : QStringLiteral("f"))
                           .arg(i).arg(f.nameSuffix);
            } else {
                // 30 files per folder, 10 folders per level.
                const int leaf = i / 30;
                const QString dir = QStringLiteral("%1/d%2/e%3").arg(f.path).arg(leaf / 10).arg(leaf % 10);
                if (i % 30 == 0)
                    QDir().mkpath(dir);
                path = QStringLiteral("%1/file%2.tmp").arg(dir).arg(i);
            }
            if (!makeFile(path, nextSize())) {
                out << "cannot write " << path << "\n";
                return 1;
            }
            ++written;
        }
    }
    const QStringList roots = topFolders(folders);
    out << "files: " << written << " in " << folders.size() << " folders (" << roots.size()
        << " roots), made in " << gen.elapsed() << " ms\n";
    out.flush();

    // ---- ours
    CDataManager* dm = CDataManager::instance();
    CCleanScanResult result = dm->scanJunk();   // warm: caches, installed programs
    qint64 best = -1;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer t;
        t.start();
        result = dm->scanJunk();
        const qint64 ns = t.nsecsElapsed();
        best = best < 0 ? ns : std::min(best, ns);
    }
    int found = 0;
    for (const CCleanItem& i : result.softwareItems)
        found += i.paths.size();
    for (const CCleanItem& i : result.systemItems)
        found += i.paths.size();

    // ---- find over the same folders
    auto runFind = [&] {
        return timedRun(findExe, roots + QStringList{QStringLiteral("-type"), QStringLiteral("f"),
                                                     QStringLiteral("-printf"), QStringLiteral("%s\\n")});
    };
    runFind();
    qint64 bestFind = -1;
    for (int run = 0; run < kRuns; ++run) {
        const qint64 ns = runFind();
        bestFind = bestFind < 0 ? ns : std::min(bestFind, ns);
    }

    out << "scan: " << QString::number(best / 1e6, 'f', 1) << " ms, " << found << " files, "
        << result.totalBytes << " bytes\n";
    if (found != written)
        out << "note: the scan found " << found << " of " << written << " files\n";
    out << "find: " << QString::number(bestFind / 1e6, 'f', 1) << " ms\n";
    out << "ratio: " << QString::number(double(best) / double(bestFind), 'f', 2) << "\n";
    return 0;
}
