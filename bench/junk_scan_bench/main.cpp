// junk_scan_bench: the junk scan of the system drive against `find -printf
// %s`, `fd` and a bare walk in C over the same folders.
//
// A machine in the build's bench cache (made once per size, kept) gets the
// given number of files (100,000 unless an argument says otherwise; 1,000,000
// is the large case) spread over the shipped catalogue's folders (file
// patterns get matching names in their folder, every other folder a small
// tree), the thumbnail cache and the Windows Update downloads, and a few
// installed programs so that the application rules run too. Every side runs
// as a process of its own, started the same way (the scan is this program
// with --scan), in interleaved pairs; the medians of the paired ratios, the
// CPU times and the peak memory of both sides are printed. The last lines are
// "ratio:" per target: scan / find in wall time (<= 0.6 on an idle machine)
// and in CPU time (<= 1.5), scan / fd, scan / bare walk, and bytes of peak
// memory per file over 120; and the layer's parallel walk alone (this
// program with --walk) against find, in wall and CPU time. The tree is read
// by the warm-up runs, so every pair runs on a warm page cache.
//
// With "busy" as third argument, one spinning process per core runs during
// the pairs: the scan's wall time then has no idle core to draw on (target
// <= 1.0 of find's).
//
// Usage: junk_scan_bench [files] [pairs] [busy]
//        junk_scan_bench --scan MACHINE [RESULT-FILE]   (one scan; the result
//        written item by item, path by path, for comparing two builds)

#include "bench/benchmachine.h"
#include "bench/benchsupport.h"
#include "junkclean/cleanuprules.h"
#include "junkclean/junkscan.h"
#include "platform/environment.h"
#include "platform/files.h"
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
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// One process per core spinning until the object goes: a machine whose
// every core is busy with other work.
class BusyCores {
public:
    void start()
    {
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    int count() const { return int(m_pids.size()); }
    ~BusyCores()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids)
            ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> m_pids;
};


struct Folder {
    QString path;          // host path
    QString nameSuffix;    // file names must end with it (file patterns); empty: a tree
};

bool makeFile(const QString& path, qint64 size)
{
    // Sparse: the size is what the scan and find read; no data is needed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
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

// Every item of a result with its files, in the result's order: what a
// change to the scan must leave as it is.
bool writeResult(const CCleanScanResult& r, const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&f);
    out.setCodec("UTF-8");
    auto paths = [&](const char* what, const QStringList& list) {
        out << what << " " << list.size() << "\n";
        for (const QString& p : list)
            out << p << "\n";
    };
    auto item = [&](const CCleanItem& i) {
        out << "item " << i.name << " | " << i.icon << " | " << i.source << " | " << i.size << " " << i.checked << " "
            << i.expandable << " " << i.safe << "\n";
        paths("paths", i.paths);
        paths("selected", i.selectedPaths);
        for (const CCleanSubItem& s : i.subItems) {
            out << "sub " << s.name << " " << s.size << " " << s.checked << "\n";
            paths("paths", s.paths);
            paths("selected", s.selectedPaths);
            for (const CCleanChildItem& c : s.children) {
                out << "child " << c.name << " " << c.size << " " << c.checked << "\n";
                paths("paths", c.paths);
                paths("selected", c.selectedPaths);
            }
        }
    };
    for (const CCleanItem& i : r.softwareItems)
        item(i);
    for (const CCleanItem& i : r.systemItems)
        item(i);
    out << "total " << r.totalBytes << " selected " << r.selectedBytes << " current " << r.currentPath << "\n";
    return out.status() == QTextStream::Ok;
}

// The scan itself, in a process of its own on the cached machine; with a
// file name, the whole result is written there too.
int runScan(const QString& root, const QString& resultFile)
{
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    kplat::Machine::reload();
    qputenv("KESTRUNE_APP_DIR", kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune")).toUtf8());
    // The result is kept, as the junk page keeps it for its view: freeing it
    // is no part of the scan (and is left to the end of the process).
    const CCleanScanResult& result = *new CCleanScanResult(CDataManager::instance()->scanJunk());
    qint64 found = 0;
    for (const CCleanItem& i : result.softwareItems)
        found += i.paths.size();
    for (const CCleanItem& i : result.systemItems)
        found += i.paths.size();
    std::printf("files: %lld bytes: %lld\n", static_cast<long long>(found), static_cast<long long>(result.totalBytes));
    if (!resultFile.isEmpty() && !writeResult(result, resultFile))
        return 1;
    return 0;
}

// The layer's parallel walk alone over the same roots (no paths made): the
// part of the scan that reads the disk.
int runWalk(const QStringList& roots)
{
    qint64 files = 0, bytes = 0;
    kplat::WalkOptions o;
    o.includeHidden = false;
    kplat::ParallelWalker w;
    w.walk(roots, [&](const kplat::WalkItem& it) {
        ++files;
        bytes += it.size;
        return true;
    }, o);
    std::printf("files: %lld bytes: %lld\n", static_cast<long long>(files), static_cast<long long>(bytes));
    return 0;
}

// Makes the machine with its tree once; later runs find it complete.
bool makeMachine(const QString& root, int files, QStringList* roots, QTextStream& out)
{
    const QString marker = root + QStringLiteral("/.complete");
    const QString rootsFile = root + QStringLiteral("/.roots");
    if (QFile::exists(marker)) {
        if (!openCachedMachine(root, QStringLiteral("CD"), false, out))
            return false;
        QFile f(rootsFile);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Kept relative to the machine, so a moved build still finds them.
        for (const QString& r : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            roots->append(QDir(root).absoluteFilePath(r));
        return true;
    }
    if (!openCachedMachine(root, QStringLiteral("CD"), true, out))
        return false;
    QDir().mkpath(kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune")));

    installProgram(QStringLiteral("Chrome"), QStringLiteral("Google Chrome"),
                   QStringLiteral("C:\\Program Files\\Google\\Chrome\\Application"));
    installProgram(QStringLiteral("Edge"), QStringLiteral("Microsoft Edge"),
                   QStringLiteral("C:\\Program Files (x86)\\Microsoft\\Edge\\Application"));
    installProgram(QStringLiteral("WeChat"), QStringLiteral("WeChat"), QStringLiteral("C:\\Program Files\\Tencent\\WeChat"));
    installProgram(QStringLiteral("QQ"), QStringLiteral("Tencent QQ"), QStringLiteral("C:\\Program Files\\Tencent\\QQ"));
    installProgram(QStringLiteral("WPS"), QStringLiteral("WPS Office"), QStringLiteral("C:\\Program Files\\Kingsoft\\WPS Office"));
    installProgram(QStringLiteral("NetEase"), QStringLiteral("NetEase Cloud Music"),
                   QStringLiteral("C:\\Program Files\\NetEase\\CloudMusic"));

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
    const int perFolder = files / folders.size();
    int extra = files - perFolder * folders.size();
    for (const Folder& f : qAsConst(folders)) {
        int n = perFolder + (extra > 0 ? 1 : 0);
        if (extra > 0)
            --extra;
        if (!QDir().mkpath(f.path)) {
            out << "cannot create " << f.path << "\n";
            return false;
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
                return false;
            }
            ++written;
        }
    }
    *roots = topFolders(folders);
    out << "made " << written << " files in " << folders.size() << " folders in " << gen.elapsed() << " ms\n";
    QFile r(rootsFile);
    QStringList relative;
    for (const QString& p : qAsConst(*roots))
        relative << QDir(root).relativeFilePath(p);
    if (!r.open(QIODevice::WriteOnly) || r.write(relative.join(QLatin1Char('\n')).toUtf8()) < 0)
        return false;
    r.close();
    QFile m(marker);
    return m.open(QIODevice::WriteOnly);
}

qint64 countOf(const QByteArray& output)
{
    const int at = output.indexOf("files: ");
    return at < 0 ? -1 : output.mid(at + 7).split(' ').value(0).trimmed().toLongLong();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args.at(1) == QLatin1String("--scan"))
        return runScan(args.at(2), args.value(3));
    if (args.size() >= 2 && args.at(1) == QLatin1String("--walk"))
        return runWalk(args.mid(2));

    QTextStream out(stdout);
    const int files = args.size() > 1 ? args.at(1).toInt() : 100000;
    const int pairs = args.size() > 2 ? args.at(2).toInt() : 5;
    const bool busy = args.size() > 3 && args.at(3) == QLatin1String("busy");
    if (files <= 0 || pairs <= 0) {
        out << "usage: junk_scan_bench [files] [pairs] [busy]\n";
        return 2;
    }
    const QString findExe = findBenchTool(QStringLiteral("find"), out);
    const QString fdExe = findBenchTool(QStringLiteral("fdfind"), out);
    const QString bareExe = QCoreApplication::applicationDirPath() + QStringLiteral("/bare_walk");
    if (findExe.isEmpty() || fdExe.isEmpty() || !QFile::exists(bareExe)) {
        out << "needs find, fdfind (Debian fd-find) and bare_walk\n";
        return 1;
    }

    const QString root = benchCacheDir(QStringLiteral("junk-%1").arg(files));
    QStringList roots;
    if (!makeMachine(root, files, &roots, out))
        return 1;
    out << "tree: " << files << " files below " << roots.size() << " roots in " << root << "\n";
    out.flush();

    const BenchSide ours{QStringLiteral("scan"), QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--scan"), root}, {QStringLiteral("QT_QPA_PLATFORM=offscreen")}};
    const BenchSide find{QStringLiteral("find"), findExe,
                         roots + QStringList{QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                             QStringLiteral("%s\\n")}, {}};
    QStringList fdArgs{QStringLiteral("--type"), QStringLiteral("f"), QStringLiteral("--unrestricted"),
                       QStringLiteral("--one-file-system"), QStringLiteral(".")};
    const BenchSide fd{QStringLiteral("fd"), fdExe, fdArgs + roots, {}};
    const BenchSide bare{QStringLiteral("bare walk"), bareExe, roots, {}};

    printCacheState(out, QStringLiteral("the tree is read by each side's warm-up run before the pairs"));
    BusyCores spinners;
    if (busy) {
        spinners.start();
        out << "busy: " << spinners.count() << " spinning processes, one per core, during the pairs\n";
    }
    printLoad(out, "before the pairs");
    const PairedResult vsFind = runPaired(ours, find, pairs, out);
    const PairedResult vsFd = runPaired(ours, fd, pairs, out);
    const PairedResult vsBare = runPaired(ours, bare, pairs, out);
    const BenchSide walk{QStringLiteral("walk"), QCoreApplication::applicationFilePath(),
                         QStringList{QStringLiteral("--walk")} + roots, {}};
    const PairedResult walkVsFind = runPaired(walk, find, pairs, out);
    printLoad(out, "after the pairs");
    if (vsFind.failed || vsFd.failed || vsBare.failed || walkVsFind.failed)
        return 1;
    const qint64 found = countOf(vsFind.oursLast.output);
    out << "scan found " << found << " of " << files << " files; bare walk counted " << countOf(vsBare.refLast.output)
        << "\n";
    const double bytesPerFile = double(vsFind.oursRssKb) * 1024.0 / double(files);
    out << "scan peak memory: " << QString::number(bytesPerFile, 'f', 0) << " B per file (find "
        << QString::number(vsFind.refRssKb / 1024.0, 'f', 1) << " MB)\n";
    printRatio(out, vsFind.ratio, busy ? QStringLiteral("scan/find (every core busy)") : QStringLiteral("scan/find"),
               busy ? 1.0 : 0.6);
    printRatio(out, vsFind.cpuRatio, QStringLiteral("scan-cpu/find-cpu"), 1.5);
    printRatio(out, vsFd.ratio, QStringLiteral("scan/fd"));
    printRatio(out, vsFd.cpuRatio, QStringLiteral("scan-cpu/fd-cpu"));
    printRatio(out, vsBare.ratio, QStringLiteral("scan/bare-walk"));
    printRatio(out, vsBare.cpuRatio, QStringLiteral("scan-cpu/bare-walk-cpu"));
    printRatio(out, walkVsFind.ratio, QStringLiteral("parallel-walk-alone/find"), busy ? 1.0 : 0.6);
    printRatio(out, walkVsFind.cpuRatio, QStringLiteral("parallel-walk-alone-cpu/find-cpu"));
    printRatio(out, bytesPerFile / 120.0, QStringLiteral("peak-bytes-per-file/120"), 1.0);
    return 0;
}
