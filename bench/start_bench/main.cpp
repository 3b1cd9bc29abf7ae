// start_bench: the main program's start, from the process's start to its
// first window mapped on the display, against a bare Qt Widgets window
// (bare_window) started the same way.
//
// One Xvfb display serves every run; this program watches its root window
// for the map of a top-level window. Each side is started as a child process
// with the same environment, timed from the fork to the MapNotify, and ended
// (SIGKILL) once its window is mapped; its CPU time up to the map is the sum
// of its threads' run times then (/proc/<pid>/task/*/schedstat). The main
// program runs on a demo machine made once in the build's bench cache with a
// stored junk scan, so its home page starts with figures as a user's does,
// as a start after the first one (no Install.ini), and its start-up data
// request goes to a closed loopback port. The sides run
// in interleaved pairs after one warm-up run each (the program's files are
// then in the page cache: warm starts); the medians of the paired ratios are
// printed, and the last lines are "ratio:" wall time (target <= 1.5) and CPU
// time (for comparison). The main program draws every window with Qt's
// raster engine and so never loads the display's OpenGL stack, which a bare
// window loads at its first show (the largest part of its start): each pair
// also starts the bare window without it (bare_window --raster), and the
// ratio to that like-for-like reference is printed for comparison.
//
// Usage: start_bench [pairs] [program]   (10 pairs unless given; the main
// program beside this one unless another build's is named)

#include "bench/benchsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTextStream>

#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The run time of every thread of a process so far, in milliseconds; with
// perThread, each thread's name and share too.
double threadsCpuMs(pid_t pid, QStringList* perThread = nullptr)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t + QStringLiteral("/schedstat")));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const double own = f.readAll().split(' ').value(0).toDouble();
        ns += own;
        if (perThread) {
            QFile comm(tasks.filePath(t + QStringLiteral("/comm")));
            comm.open(QIODevice::ReadOnly);
            *perThread << QStringLiteral("%1 ms %2").arg(own / 1e6, 7, 'f', 1).arg(QString::fromUtf8(comm.readAll().trimmed()));
        }
    }
    return ns / 1e6;
}

struct Display {
    pid_t xvfb = -1;
    QString name;
    xcb_connection_t* c = nullptr;

    bool start(QTextStream& out)
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (exe.isEmpty()) {
            out << "needs Xvfb\n";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        startXvfb(exe, fds);
        ::close(fds[1]);
        // Xvfb writes the display number it took once it accepts clients.
        QByteArray number;
        char ch;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        ::close(fds[0]);
        if (number.isEmpty()) {
            out << "Xvfb did not start\n";
            return false;
        }
        name = QStringLiteral(":") + QString::fromLatin1(number);
        c = xcb_connect(name.toLatin1().constData(), nullptr);
        if (!c || xcb_connection_has_error(c)) {
            out << "cannot connect to " << name << "\n";
            return false;
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        return true;
    }

    void startXvfb(const QString& program, int fds[2])
    {
        const QByteArray exe = QFile::encodeName(program);
        const QByteArray fd = QByteArray::number(fds[1]);
        xvfb = ::fork();
        if (xvfb == 0) {
            ::close(fds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execl(exe.constData(), exe.constData(), "-displayfd", fd.constData(), "-screen", "0", "1280x800x24",
                    "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }

    // Waits for the next map of a top-level window; false after the limit.
    bool waitForMap(int limitMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
                std::free(e);
                if (mapped)
                    return true;
            }
            if (xcb_connection_has_error(c))
                return false;
            const int left = limitMs - int(t.elapsed());
            if (left <= 0)
                return false;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, left);
        }
    }

    // Events of a run that ended are not the next run's.
    void drain()
    {
        sync();
        while (xcb_generic_event_t* e = xcb_poll_for_event(c))
            std::free(e);
    }

    void sync()
    {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    ~Display()
    {
        if (c)
            xcb_disconnect(c);
        if (xvfb > 0) {
            ::kill(xvfb, SIGTERM);
            ::waitpid(xvfb, nullptr, 0);
        }
    }
};

struct StartRun {
    double wallMs = 0;
    double cpuMs = 0;
    bool ok = false;
    QStringList threads;   // each thread's CPU time at the map
};

// Starts program (with one argument, when given), times it to its first
// mapped window, and ends it.
StartRun timeStart(Display& d, const QString& program, const QStringList& environment,
                   const QByteArray& argument = QByteArray())
{
    StartRun r;
    d.drain();
    std::vector<QByteArray> env;
    for (const QString& e : environment)
        env.push_back(e.toLocal8Bit());
    env.push_back("DISPLAY=" + d.name.toLatin1());
    env.push_back("QT_QPA_PLATFORM=xcb");
    const QByteArray exe = QFile::encodeName(program);
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (QByteArray& e : env)
            ::putenv(e.data());
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (argument.isEmpty())
            ::execl(exe.constData(), exe.constData(), static_cast<char*>(nullptr));
        else
            ::execl(exe.constData(), exe.constData(), argument.constData(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid < 0)
        return r;
    r.ok = d.waitForMap(60000);
    r.wallMs = t.nsecsElapsed() / 1e6;
    r.cpuMs = threadsCpuMs(pid, &r.threads);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    const int pairs = app.arguments().size() > 1 ? app.arguments().at(1).toInt() : 10;
    if (pairs <= 0) {
        out << "usage: start_bench [pairs] [program]\n";
        return 2;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    const QString kestrune = app.arguments().size() > 2 ? app.arguments().at(2) : bin + QStringLiteral("/Kestrune.exe");
    const QString bare = bin + QStringLiteral("/bare_window");
    const QString demo = bin + QStringLiteral("/make-demo-machine");
    if (!QFile::exists(kestrune) || !QFile::exists(bare) || !QFile::exists(demo)) {
        out << "needs Kestrune.exe, bare_window and make-demo-machine beside this program\n";
        return 1;
    }

    // The demo machine with a stored junk scan, made once.
    const QString machine = benchCacheDir(QStringLiteral("start-machine"));
    const QString appDir = machine + QStringLiteral("/C/Program Files/Kestrune");
    const QStringList env{QStringLiteral("KESTRUNE_MACHINE_ROOT=") + machine, QStringLiteral("KESTRUNE_APP_DIR=") + appDir,
                          QStringLiteral("KESTRUNE_SERVER_BASE=http://127.0.0.1:9")};
    if (!QFile::exists(machine + QStringLiteral("/.complete"))) {
        const RunStats made = runMeasured(demo, {machine, QStringLiteral("--reset"), QStringLiteral("--scan-junk")}, env);
        QDir().mkpath(appDir);
        QFile marker(machine + QStringLiteral("/.complete"));
        if (made.exitCode != 0 || !marker.open(QIODevice::WriteOnly)) {
            out << "cannot make the demo machine in " << machine << "\n";
            return 1;
        }
    }
    QDir().mkpath(appDir);
    // Every run is a start like any after the first: the installer's
    // Install.ini (which makes a start report to the server and install the
    // keep-alive service first) is gone after the first start.
    QFile::remove(appDir + QStringLiteral("/Install.ini"));

    Display d;
    if (!d.start(out))
        return 1;
    out << "display " << d.name << " (Xvfb); machine " << machine << "\n";
    printCacheState(out, QStringLiteral("each program is started once before the pairs: warm starts"));
    printLoad(out, "before the pairs");
    const QByteArray raster("--raster");
    if (!timeStart(d, kestrune, env).ok || !timeStart(d, bare, env).ok || !timeStart(d, bare, env, raster).ok) {
        out << "a side never mapped its window\n";
        return 1;
    }
    std::vector<double> ratios, cpuRatios, rasterRatios, ow, bw, rw, oc, bc;
    for (int i = 0; i < pairs; ++i) {
        // The three starts of a round take turns at going first.
        StartRun a, b, r;
        for (int k = 0; k < 3; ++k) {
            switch ((i + k) % 3) {
            case 0: a = timeStart(d, kestrune, env); break;
            case 1: b = timeStart(d, bare, env); break;
            default: r = timeStart(d, bare, env, raster); break;
            }
        }
        if (!a.ok || !b.ok || !r.ok) {
            out << "a side never mapped its window\n";
            return 1;
        }
        ratios.push_back(a.wallMs / std::max(b.wallMs, 1e-3));
        cpuRatios.push_back(a.cpuMs / std::max(b.cpuMs, 1e-3));
        rasterRatios.push_back(a.wallMs / std::max(r.wallMs, 1e-3));
        ow.push_back(a.wallMs);
        bw.push_back(b.wallMs);
        rw.push_back(r.wallMs);
        oc.push_back(a.cpuMs);
        bc.push_back(b.cpuMs);
        out << "pair " << i + 1 << ": Kestrune " << QString::number(a.wallMs, 'f', 1) << " ms (CPU "
            << QString::number(a.cpuMs, 'f', 1) << "), bare " << QString::number(b.wallMs, 'f', 1) << " ms (CPU "
            << QString::number(b.cpuMs, 'f', 1) << "), bare raster-only " << QString::number(r.wallMs, 'f', 1)
            << " ms (CPU " << QString::number(r.cpuMs, 'f', 1) << ")\n";
        out.flush();
    }
    printLoad(out, "after the pairs");
    // Where the main program's CPU time went up to its map, in the last run.
    {
        const StartRun last = timeStart(d, kestrune, env);
        QStringList threads = last.threads;
        std::sort(threads.begin(), threads.end(), std::greater<QString>());
        out << "Kestrune's threads at the map (one more run, " << QString::number(last.wallMs, 'f', 1) << " ms):\n";
        for (const QString& t : threads.mid(0, 8))
            out << "  " << t << "\n";
    }
    out << "to the first mapped window (medians of " << pairs << " pairs): Kestrune "
        << QString::number(medianOf(ow), 'f', 1) << " ms wall, " << QString::number(medianOf(oc), 'f', 1)
        << " ms CPU; bare Qt Widgets window " << QString::number(medianOf(bw), 'f', 1) << " ms wall, "
        << QString::number(medianOf(bc), 'f', 1) << " ms CPU; bare raster-only window "
        << QString::number(medianOf(rw), 'f', 1) << " ms wall\n";
    out << "  paired ratio " << QString::number(medianOf(ratios), 'f', 2) << " (range "
        << QString::number(*std::min_element(ratios.begin(), ratios.end()), 'f', 2) << " to "
        << QString::number(*std::max_element(ratios.begin(), ratios.end()), 'f', 2) << "), CPU ratio "
        << QString::number(medianOf(cpuRatios), 'f', 2) << "\n";
    printRatio(out, medianOf(ratios), QStringLiteral("start-to-mapped-window/bare-window"), 1.5);
    printRatio(out, medianOf(cpuRatios), QStringLiteral("start-cpu/bare-window-cpu"));
    printRatio(out, medianOf(rasterRatios), QStringLiteral("start-to-mapped-window/bare-raster-only-window"));
    return 0;
}
