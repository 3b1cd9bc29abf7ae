// program_mover_bench: the program mover against the shell's tools on the same
// work.
//
// A temporary machine (drive C in a temporary folder, drive D on /dev/shm when
// that is another file system, so the move really copies) gets 300 installed
// programs, ten times the demo machine, each with an Uninstall entry and a
// folder of small files (half of them with an estimated size, as installers
// write it), shortcuts, Run entries, services and scheduled tasks, and one
// program of 1 GB in 5,000 files whose folder is moved.
//
// Ours: the listing of the movable programs (which measures the folders
// without an estimate), then moving the large program to D: with every
// reference rewritten. Reference: `du -sb` over the same folders, then
// `cp -a` of the program's folder to D: and `rm -rf` of the original. Each
// side runs three times (the program is moved back untimed between runs);
// the best run of each counts, with its CPU time (this process's for ours,
// the tools' for the reference) and the CPU ratio beside it. The program's
// files were just written (and are moved back between runs), so every run
// is on a warm page cache. The last lines are "ratio: X" (ours / reference,
// wall time) and the CPU ratio.

#include "bench/benchsupport.h"
#include "platform/commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shelllinks.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace {

const int kPrograms = 300;
const int kBigFiles = 5000;
const qint64 kBigBytes = 1024LL * 1024 * 1024;
const int kRuns = 3;
const QString kUninstall = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

bool writeFile(const QString& path, qint64 size, BenchRng& rng)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray block = rng.bytes(qMin<qint64>(size, 1 << 20));
    qint64 left = size;
    while (left > 0) {
        const qint64 n = qMin<qint64>(left, block.size());
        if (f.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        return false;
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

bool reg(const QString& key, const QString& name, const kplat::RegValue& v)
{
    return kplat::Registry::setValue(key, name, v) == kplat::RegStatus::Ok;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);

    // The machine: C in a temporary folder, D on another file system.
    QTemporaryDir rootDir;
    std::unique_ptr<QTemporaryDir> shm;
    if (QStorageInfo(QStringLiteral("/dev/shm")).isValid()
        && QStorageInfo(QStringLiteral("/dev/shm")).device() != QStorageInfo(rootDir.path()).device())
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/kestrune-bench-XXXXXX"));
    const QString root = QDir::cleanPath(rootDir.path());
    kplat::MachineDescription d;
    d.userName = QStringLiteral("bench");
    kplat::Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    kplat::Drive dd;
    dd.letter = QLatin1Char('D');
    dd.hostRoot = shm ? QDir::cleanPath(shm->path()) + QStringLiteral("/D") : QStringLiteral("D");
    d.drives = {c, dd};
    QString error;
    if (!kplat::Machine::create(root, d, &error)) {
        out << "cannot create the machine: " << error << "\n";
        return 1;
    }
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    qputenv("KESTRUNE_APP_DIR", (root + QStringLiteral("/C/Program Files/Kestrune")).toUtf8());
    kplat::Machine::reload();
    const QString cRoot = root + QStringLiteral("/C");
    const QString dRoot = kplat::Machine::current()->drive(QLatin1Char('D'))->hostRoot;
    out << "drive D " << (shm ? "on /dev/shm (another file system)" : "on the same file system") << "\n";
    out.flush();

    // 300 programs with their references, and the big one.
    BenchRng rng{0x5eed1234abcdull};
    QStringList folders;
    for (int i = 0; i < kPrograms; ++i) {
        const QString name = QStringLiteral("App%1").arg(i, 3, 10, QLatin1Char('0'));
        const QString win = QStringLiteral("C:\\Program Files\\Vendor%1\\%2").arg(i % 40).arg(name);
        const QString host = cRoot + QStringLiteral("/Program Files/Vendor%1/%2").arg(i % 40).arg(name);
        folders << host;
        for (int f = 0; f < 20; ++f)
            if (!writeFile(host + QStringLiteral("/f%1.dat").arg(f), qint64(rng.next() % 40000), rng))
                return 1;
        const QString key = kUninstall + QLatin1Char('\\') + name;
        reg(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(name));
        reg(key, QStringLiteral("InstallLocation"), kplat::RegValue::sz(win));
        reg(key, QStringLiteral("UninstallString"), kplat::RegValue::sz(QStringLiteral("\"%1\\uninst.exe\"").arg(win)));
        if (i % 2)
            reg(key, QStringLiteral("EstimatedSize"), kplat::RegValue::dword(400));
        if (i % 3 == 0)
            reg(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"), name,
                kplat::RegValue::sz(QStringLiteral("\"%1\\%2.exe\" /tray").arg(win, name)));
        if (i % 6 == 0) {
            kplat::ServiceConfig svc;
            svc.name = name + QStringLiteral("Svc");
            svc.commandLine = QStringLiteral("\"%1\\svc.exe\"").arg(win);
            kplat::services::create(svc);
        }
        if (i % 10 == 0)
            kplat::runSystemTool(QStringLiteral("schtasks"), {QStringLiteral("/create"), QStringLiteral("/tn"), name,
                                                              QStringLiteral("/tr"), win + QStringLiteral("\\up.exe")});
        if (i % 3 == 1) {
            kplat::ShellLink l;
            l.targetPath = win + QStringLiteral("\\") + name + QStringLiteral(".exe");
            l.workingDirectory = win;
            QDir().mkpath(cRoot + QStringLiteral("/Users/bench/Desktop"));
            kplat::saveShellLink(cRoot + QStringLiteral("/Users/bench/Desktop/%1.lnk").arg(name), l);
        }
    }
    const QString bigWin = QStringLiteral("C:\\Program Files\\Big Suite");
    const QString bigHost = cRoot + QStringLiteral("/Program Files/Big Suite");
    for (int f = 0; f < kBigFiles; ++f) {
        const QString path = bigHost + QStringLiteral("/m%1/s%2/file%3.bin").arg(f % 10).arg(f % 37).arg(f);
        if (!writeFile(path, kBigBytes / kBigFiles, rng)) {
            out << "cannot write " << path << "\n";
            return 1;
        }
    }
    folders << bigHost;
    const QString bigKey = kUninstall + QStringLiteral("\\BigSuite");
    reg(bigKey, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("Big Suite")));
    reg(bigKey, QStringLiteral("InstallLocation"), kplat::RegValue::sz(bigWin));
    reg(bigKey, QStringLiteral("DisplayIcon"), kplat::RegValue::sz(bigWin + QStringLiteral("\\big.exe,0")));
    reg(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"), QStringLiteral("Big"),
        kplat::RegValue::sz(QStringLiteral("\"%1\\big.exe\"").arg(bigWin)));
    kplat::ShellLink big;
    big.targetPath = bigWin + QStringLiteral("\\big.exe");
    kplat::saveShellLink(cRoot + QStringLiteral("/Users/bench/Desktop/Big.lnk"), big);
    out << "machine ready: " << kPrograms + 1 << " programs, " << kBigFiles << " files of the big one\n";
    out.flush();

    CDataManager* dm = CDataManager::instance();
    const QString targetRoot = QStringLiteral("D:\\软件搬家文件夹");
    const QString dHostBig = dRoot + QStringLiteral("/软件搬家文件夹/Big Suite");
    qint64 best = -1;
    qint64 bestRef = -1;
    double bestCpu = -1, bestRefCpu = -1;
    printCacheState(out, QStringLiteral("the program's files were just written and are moved back between runs"));
    printLoad(out, "before the runs");
    for (int r = 0; r < kRuns; ++r) {
        // Each side starts with nothing waiting to be written back.
        run(QStringLiteral("sync"), {});
        QElapsedTimer t;
        BenchClock cpu;
        t.start();
        const QList<SoftwareMoveItem> items = dm->listMovableSoftware({});
        const qint64 listed = t.elapsed();
        SoftwareMoveItem bigItem;
        for (const SoftwareMoveItem& i : items)
            if (i.name == QLatin1String("Big Suite"))
                bigItem = i;
        QString err, newPath;
        if (bigItem.name.isEmpty() || !dm->moveSoftware(bigItem, targetRoot, &err, &newPath)) {
            out << "the move failed: " << err << "\n";
            return 1;
        }
        const qint64 ours = t.elapsed();
        const double oursCpu = cpu.cpuMs();
        if (kplat::treeSize(dHostBig) != kBigBytes / kBigFiles * kBigFiles || QFileInfo::exists(bigHost)) {
            out << "the move left the program incomplete\n";
            return 1;
        }
        SoftwareMoveItem moved = bigItem;
        moved.originalPath = bigItem.path;
        moved.path = newPath;
        moved.moved = true;
        if (!dm->restoreSoftware(moved, &err)) {
            out << "the restore failed: " << err << "\n";
            return 1;
        }

        run(QStringLiteral("sync"), {});
        t.restart();
        cpu.restart();
        QStringList du{QStringLiteral("-sb")};
        du += folders;
        QDir().mkpath(QFileInfo(dHostBig).path());
        if (!run(QStringLiteral("du"), du)) {
            out << "the reference failed\n";
            return 1;
        }
        const qint64 refListed = t.elapsed();
        if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), bigHost, dHostBig})) {
            out << "the reference failed\n";
            return 1;
        }
        const qint64 refCopied = t.elapsed();
        if (!run(QStringLiteral("rm"), {QStringLiteral("-rf"), bigHost})) {
            out << "the reference failed\n";
            return 1;
        }
        const qint64 ref = t.elapsed();
        const double refCpu = cpu.cpuMs();
        if (!run(QStringLiteral("cp"), {QStringLiteral("-a"), dHostBig, bigHost})
            || !run(QStringLiteral("rm"), {QStringLiteral("-rf"), dHostBig}))
            return 1;
        out << "run " << r + 1 << ": ours " << ours << " ms (listing " << listed << "), du + cp -a + rm -rf " << ref
            << " ms (du " << refListed << ", cp -a " << refCopied - refListed << ")\n";
        out.flush();
        out << "  CPU: ours " << QString::number(oursCpu, 'f', 0) << " ms, reference " << QString::number(refCpu, 'f', 0)
            << " ms\n";
        out.flush();
        if (best < 0 || ours < best)
            bestCpu = oursCpu;
        if (bestRef < 0 || ref < bestRef)
            bestRefCpu = refCpu;
        best = best < 0 ? ours : qMin(best, ours);
        bestRef = bestRef < 0 ? ref : qMin(bestRef, ref);
    }
    printLoad(out, "after the runs");
    out << "ratio: " << QString::number(double(best) / double(qMax<qint64>(1, bestRef)), 'f', 3) << "\n";
    printRatio(out, bestCpu / std::max(bestRefCpu, 1e-3), QStringLiteral("list+move-cpu/du+cp+rm-cpu"));
    return 0;
}
