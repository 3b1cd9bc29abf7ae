#pragma once
// Helpers the benchmarks share.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <cstring>

// Runs a reference program to its end with its output discarded; the
// nanoseconds it took.
inline qint64 timedRun(const QString& program, const QStringList& arguments)
{
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start();
    p.waitForFinished(-1);
    return t.nsecsElapsed();
}

// A fast deterministic generator (xorshift64*), for sizes and content.
struct BenchRng {
    quint64 s;
    quint64 next()
    {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    double unit() { return double(next() >> 11) / double(1ull << 53); }
    int below(int n) { return int(next() % quint64(n)); }
    // size bytes of noise (nothing a file system could store sparsely).
    QByteArray bytes(qint64 size)
    {
        QByteArray b(int(size), Qt::Uninitialized);
        char* p = b.data();
        qint64 i = 0;
        for (; i + 8 <= size; i += 8) {
            const quint64 v = next();
            memcpy(p + i, &v, 8);
        }
        for (; i < size; ++i)
            p[i] = char(next());
        return b;
    }
};

// ------------------------------------------------------------ CPU and cache

#include <QFile>
#include <sys/resource.h>
#include <thread>

// CPU time (user + system) of this process and of the children it has waited
// for, in milliseconds. A bench that runs one side in its own process and the
// other as children takes the difference of two readings around each side,
// so both count what they spent on every core.
inline double processCpuMs()
{
    auto ms = [](const struct rusage& u) {
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    struct rusage self, children;
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return ms(self) + ms(children);
}

// Wall and CPU time of one stretch of a bench.
class BenchClock {
public:
    BenchClock() { restart(); }
    void restart()
    {
        m_cpu0 = processCpuMs();
        m_wall.start();
    }
    double wallMs() const { return m_wall.nsecsElapsed() / 1e6; }
    double cpuMs() const { return processCpuMs() - m_cpu0; }

private:
    QElapsedTimer m_wall;
    double m_cpu0 = 0;
};

// The state of the page cache the figures were taken with. Every bench here
// runs warm: its data was read (or written) just before the timed runs and
// stays in memory, so what is measured is the programs' own work, not the
// disk's; a cold run would need the machine's caches dropped, which a shared
// machine cannot allow.
inline void printCacheState(QTextStream& out, const QString& how)
{
    out << "cache: warm page cache (" << how << ")\n";
    out.flush();
}

// The machine's load averages when a bench starts and ends its runs: every
// figure is a ratio of two sides run alike, but how busy the machine was
// tells how far the absolute times can be taken.
inline void printLoad(QTextStream& out, const char* when)
{
    QFile f(QStringLiteral("/proc/loadavg"));
    QByteArray text;
    if (f.open(QIODevice::ReadOnly))
        text = f.readAll().trimmed();
    const QList<QByteArray> parts = text.split(' ');
    out << "load " << when << ": " << (parts.size() >= 3 ? parts.mid(0, 3).join(' ') : QByteArray("unknown")) << " on "
        << std::thread::hardware_concurrency() << " cores\n";
    out.flush();
}

// ---------------------------------------------------------------- paired runs
//
// Both sides of a comparison run the same way: as child processes, started
// alike, one after the other in alternating order, so a load that comes and
// goes on a shared machine falls on both. Each pair gives a ratio; the median
// of those ratios is what a bench reports, with the median wall and CPU time
// and the peak resident memory of each side.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct RunStats {
    double wallMs = 0;
    double cpuMs = 0;       // user + system, the process and its children
    qint64 peakRssKb = 0;   // largest resident set
    int exitCode = -1;
    QByteArray output;      // standard output
};

// Runs program with arguments (and extra environment entries "NAME=value")
// to its end; standard output is kept, standard error passes through.
inline RunStats runMeasured(const QString& program, const QStringList& arguments,
                            const QStringList& environment = QStringList())
{
    RunStats s;
    QTemporaryFile outFile;
    QTemporaryFile statsFile;
    if (!outFile.open() || !statsFile.open())
        return s;
    // Through runmeasured (built beside the benches): the peak memory is the
    // program's own, never the bench's carried over by the fork.
    const QString launcher = QCoreApplication::applicationDirPath() + QStringLiteral("/runmeasured");
    std::vector<QByteArray> argStore{QFile::encodeName(launcher), QFile::encodeName(statsFile.fileName()),
                                     QFile::encodeName(program)};
    for (const QString& a : arguments)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStore;
    for (const QString& e : environment)
        envStore.push_back(e.toLocal8Bit());
    const int outFd = outFile.handle();
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (QByteArray& e : envStore)
            ::putenv(e.data());
        ::dup2(outFd, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return s;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    s.wallMs = t.nsecsElapsed() / 1e6;
    s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile stats(statsFile.fileName());
    if (stats.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> f = stats.readAll().trimmed().split(' ');
        if (f.size() == 3) {
            s.peakRssKb = f[0].toLongLong();
            s.cpuMs = (f[1].toLongLong() + f[2].toLongLong()) / 1e3;
        } else {
            s.exitCode = -1;
        }
    } else {
        s.exitCode = -1;
    }
    QFile back(outFile.fileName());
    if (back.open(QIODevice::ReadOnly))
        s.output = back.readAll();
    return s;
}

inline double medianOf(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct BenchSide {
    QString name;
    QString program;
    QStringList arguments;
    QStringList environment;
};

struct PairedResult {
    double ratio = 0;   // median of ours / reference over the pairs (wall time)
    double cpuRatio = 0;
    double oursWallMs = 0, refWallMs = 0;
    double oursCpuMs = 0, refCpuMs = 0;
    qint64 oursRssKb = 0, refRssKb = 0;   // largest over the runs
    RunStats oursLast, refLast;
    std::vector<std::pair<RunStats, RunStats>> runs;   // the pairs (ours, reference)
    bool failed = false;
};

// One warm-up run of each side, then pairs in alternating order. prepare, when
// given, runs before every run of a side, outside its time (a writer's fresh
// copy of its start file); a false from it fails the run.
inline PairedResult runPaired(const BenchSide& ours, const BenchSide& ref, int pairs, QTextStream& out,
                              const std::function<bool(const BenchSide&)>& prepare = {})
{
    PairedResult r;
    std::vector<double> ratios, cpuRatios, ow, rw, oc, rc;
    auto run = [&](const BenchSide& s) {
        if (prepare && !prepare(s))
            return RunStats();
        return runMeasured(s.program, s.arguments, s.environment);
    };
    r.oursLast = run(ours);
    r.refLast = run(ref);
    if (r.oursLast.exitCode != 0 || r.refLast.exitCode != 0) {
        out << "failed: " << ours.name << " exit " << r.oursLast.exitCode << ", " << ref.name << " exit "
            << r.refLast.exitCode << "\n";
        r.failed = true;
        return r;
    }
    for (int i = 0; i < pairs; ++i) {
        RunStats a, b;
        if (i % 2 == 0) {
            a = run(ours);
            b = run(ref);
        } else {
            b = run(ref);
            a = run(ours);
        }
        if (a.exitCode != 0 || b.exitCode != 0) {
            r.failed = true;
            return r;
        }
        ratios.push_back(a.wallMs / std::max(b.wallMs, 1e-3));
        cpuRatios.push_back(a.cpuMs / std::max(b.cpuMs, 1e-3));
        ow.push_back(a.wallMs);
        rw.push_back(b.wallMs);
        oc.push_back(a.cpuMs);
        rc.push_back(b.cpuMs);
        r.oursRssKb = std::max(r.oursRssKb, a.peakRssKb);
        r.refRssKb = std::max(r.refRssKb, b.peakRssKb);
        r.oursLast = a;
        r.refLast = b;
        r.runs.emplace_back(a, b);
    }
    r.ratio = medianOf(ratios);
    r.cpuRatio = medianOf(cpuRatios);
    r.oursWallMs = medianOf(ow);
    r.refWallMs = medianOf(rw);
    r.oursCpuMs = medianOf(oc);
    r.refCpuMs = medianOf(rc);
    auto line = [&](const BenchSide& s, double wall, double cpu, qint64 rss) {
        out << "  " << s.name << ": " << QString::number(wall, 'f', 1) << " ms wall, " << QString::number(cpu, 'f', 1)
            << " ms CPU, " << QString::number(rss / 1024.0, 'f', 1) << " MB peak RSS\n";
    };
    out << ours.name << " vs " << ref.name << " (" << pairs << " pairs, medians)\n";
    line(ours, r.oursWallMs, r.oursCpuMs, r.oursRssKb);
    line(ref, r.refWallMs, r.refCpuMs, r.refRssKb);
    out << "  paired ratio " << QString::number(r.ratio, 'f', 2) << ", CPU ratio " << QString::number(r.cpuRatio, 'f', 2)
        << "\n";
    out.flush();
    return r;
}

// "ratio: X name (target …, met|missed)": one line per target, at the end.
inline void printRatio(QTextStream& out, double value, const QString& what, double target = 0)
{
    if (target <= 0) {
        out << "ratio: " << QString::number(value, 'f', 2) << " " << what << " (for comparison)\n";
        return;
    }
    out << "ratio: " << QString::number(value, 'f', 2) << " " << what << " (target <= " << QString::number(target, 'f', 2)
        << ", " << (value <= target ? "met" : "missed") << ")\n";
}

// A cache folder of the build for trees that take long to make: kept between
// runs, complete only once its marker is written.
inline QString benchCacheDir(const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../bench-cache/") + name;
    return QDir::cleanPath(dir);
}
