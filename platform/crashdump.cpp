/*
 * Writes a plain-text crash report and ends the process when a fatal signal arrives or
 * std::terminate runs. installCrashHandlers does the preparation beforehand: it copies the folder
 * and prefix into fixed buffers, stores the pid and UTC offset, loads the unwinder and installs
 * the handlers. After that, the failing path uses only fixed memory and direct system calls. Both
 * handlers lead to failed, which lets one thread claim the single dump through an atomic flag.
 * writeDump then builds the file name and header with Buf and adds a backtrace and the memory map.
 * endProcess exits with a code derived from the signal. writeCrashDump writes a dump on request
 * through the same claim, without ending the process.
 */
#include "crashdump.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kplat {

namespace {

// Everything the handlers need, prepared at installation.
constexpr size_t kPathMax = 3072;
// Each holds NUL-terminated bytes in file-name encoding, set once by installCrashHandlers and only
// read after that.
char g_dir[kPathMax];
char g_prefix[256];
long g_pid = 0;
long g_gmtOffset = 0;   // seconds east of UTC at installation
// Becomes 1 at the first claim and is never reset, so at most one claim succeeds for the whole
// process.
std::atomic<int> g_claimed{0};
std::atomic<bool> g_installed{false};
// Handlers run on this stack, so a fault caused by overflowing the installing thread's own stack
// can still be handled.
alignas(16) char g_altStack[64 * 1024];

// ---- async-signal-safe text building ---------------------------------------

struct Buf {
    // Fixed size, so no heap is used inside a handler. Text that does not fit is cut off, and data
    // stays NUL-terminated.
    char data[kPathMax + 512];
    size_t len = 0;
    void add(const char* s)
    {
        while (*s && len + 1 < sizeof(data))
            data[len++] = *s++;
        data[len] = 0;
    }
    // Digits are produced lowest first into tmp, padded with zeros up to width, then copied in
    // reverse. For v 7 and width 2 this gives "07"; for base 16, v 255 gives "ff".
    void addUnsigned(unsigned long long v, int width = 0, int base = 10)
    {
        char tmp[32];
        int n = 0;
        do {
            const int digit = int(v % unsigned(base));
            tmp[n++] = char(digit < 10 ? '0' + digit : 'a' + digit - 10);
            v /= unsigned(base);
        } while (v && n < 30);
        while (n < width && n < 30)
            tmp[n++] = '0';
        while (n > 0 && len + 1 < sizeof(data))
            data[len++] = tmp[--n];
        data[len] = 0;
    }
    void addSigned(long long v)
    {
        if (v < 0) {
            add("-");
            // Negating v+1 and then adding 1 keeps the most negative long long from overflowing.
            addUnsigned((unsigned long long)(-(v + 1)) + 1);
        } else {
            addUnsigned((unsigned long long)v);
        }
    }
};

// Retries after EINTR and continues after a short write. On an error it clears ok and stops, but
// never sets ok back to true, so one flag collects the failures of several writes.
void writeAll(int fd, const char* p, size_t n, bool* ok)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            *ok = false;
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void writeBuf(int fd, const Buf& b, bool* ok)
{
    writeAll(fd, b.data, b.len, ok);
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void civilFromDays(long long z, int* y, unsigned* m, unsigned* d)
{
    // Days are counted from a year that begins in March, so January and February belong to the
    // following year, as the last line shows. Day 0 traces as: era 4, doe 135080, yoe 369, doy
    // 306, mp 10, so d is 1, m is 1 and y is 1970.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = int(yy + (*m <= 2 ? 1 : 0));
}

void addTimeStamp(Buf& b, long long secs, long millis)
{
    // The offset was fixed at installation, so a later daylight-saving change does not show. A
    // negative remainder borrows one day: local -1 gives day -1 at 23:59:59.
    const long long local = secs + g_gmtOffset;
    long long days = local / 86400;
    long long rest = local % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    int y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    // Writes the same yyyyMMdd_HHmmss_zzz layout as crashDumpFileName, so both produce matching
    // names.
    b.addUnsigned((unsigned long long)y, 4);
    b.addUnsigned(m, 2);
    b.addUnsigned(d, 2);
    b.add("_");
    b.addUnsigned((unsigned long long)(rest / 3600), 2);
    b.addUnsigned((unsigned long long)(rest / 60 % 60), 2);
    b.addUnsigned((unsigned long long)(rest % 60), 2);
    b.add("_");
    b.addUnsigned((unsigned long long)millis, 3);
}

const char* signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    // Signal 0 is what onTerminate passes for std::terminate.
    case 0: return "uncaught exception";
    default: return "signal";
    }
}

quint32 exitCodeFor(int sig)
{
    // Both SIGSEGV and SIGBUS are reported as an access violation. SIGABRT and terminate fall to
    // the default code.
    switch (sig) {
    case SIGSEGV:
    case SIGBUS: return kExitAccessViolation;
    case SIGILL: return kExitIllegalInstruction;
    case SIGFPE: return kExitDivideByZero;
    default: return kExitFatalAppExit;
    }
}

// Called only by the thread that claimed the dump.
bool writeDump(int sig, const siginfo_t* info)
{
    // Returns false before installation, because the buffers are still empty then.
    if (!g_installed.load())
        return false;

    // The folder is created on demand; one that already exists is fine.
    if (::mkdir(g_dir, 0700) != 0 && errno != EEXIST)
        return false;

    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    Buf path;
    path.add(g_dir);
    path.add("/");
    path.add(g_prefix);
    path.add("_");
    addTimeStamp(path, ts.tv_sec, ts.tv_nsec / 1000000);
    path.add("_");
    path.addUnsigned((unsigned long long)g_pid);
    path.add(".dmp");

    // O_NOFOLLOW refuses a symbolic link at the dump path. O_TRUNC replaces an earlier file of the
    // same name.
    const int fd = ::open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    Buf head;
    head.add("KESTRUNE-DUMP 1\nprogram: ");
    head.add(g_prefix);
    head.add("\npid: ");
    head.addUnsigned((unsigned long long)g_pid);
    head.add("\nthread: ");
    head.addUnsigned((unsigned long long)::syscall(SYS_gettid));
    head.add("\nsignal: ");
    head.addSigned(sig);
    head.add(" ");
    head.add(signalName(sig));
    // info is null for std::terminate and writeCrashDump, so those reports have no code and
    // address lines.
    if (info) {
        head.add("\ncode: ");
        head.addSigned(info->si_code);
        head.add("\naddress: 0x");
        head.addUnsigned((unsigned long long)(quintptr)info->si_addr, 0, 16);
    }
    head.add("\nexit code: 0x");
    head.addUnsigned(exitCodeFor(sig), 8, 16);
    head.add("\n\n[backtrace]\n");
    writeBuf(fd, head, &ok);

    void* frames[128];
    // Takes up to 128 frames. backtrace_symbols_fd writes straight to the file and does not
    // allocate memory.
    const int n = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, n, fd);

    Buf maps;
    maps.add("\n[memory map]\n");
    writeBuf(fd, maps, &ok);
    // The map is copied in 4 KiB chunks. If it cannot be opened, the section stays empty and ok is
    // unchanged.
    const int mfd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (mfd >= 0) {
        char chunk[4096];
        for (;;) {
            const ssize_t r = ::read(mfd, chunk, sizeof(chunk));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            writeAll(fd, chunk, size_t(r), &ok);
        }
        ::close(mfd);
    }
    Buf tail;
    tail.add("\n[end]\n");
    writeBuf(fd, tail, &ok);
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

// Only the low 8 bits of code survive as the exit status.
[[noreturn]] void endProcess(quint32 code)
{
    ::_exit(int(code & 0xFFu));
}

// The first failing thread writes the dump and ends the process; another
// one arriving meanwhile waits for that end instead of cutting the dump off.
[[noreturn]] void failed(int sig, const siginfo_t* info)
{
    // The claim and its test are one step: two threads failing at once
    // must not both see the dump unclaimed, or the loser ends the process
    // while the winner is still writing.
    int expected = 0;
    if (!g_claimed.compare_exchange_strong(expected, 1)) {
        // The loser waits 200 × 50 ms, that is 10 s, which gives the writer time to finish before
        // the process ends.
        for (int i = 0; i < 200; ++i) {
            struct timespec t = {0, 50 * 1000 * 1000};
            ::nanosleep(&t, nullptr);
        }
        endProcess(exitCodeFor(sig));
    }
    // The dump's result is not checked; the process ends either way.
    writeDump(sig, info);
    endProcess(exitCodeFor(sig));
}

void onFatalSignal(int sig, siginfo_t* info, void*)
{
    failed(sig, info);
}

void onTerminate()
{
    failed(0, nullptr);
}

// Rejects text that would not fit with its terminator, and text holding a NUL that would cut it
// short. On failure dst is left untouched.
bool copyInto(char* dst, size_t cap, const QByteArray& src)
{
    if (size_t(src.size()) + 1 > cap || src.contains('\0'))
        return false;
    std::memcpy(dst, src.constData(), size_t(src.size()));
    dst[src.size()] = 0;
    return true;
}

} // namespace

// Builds the same name as the handler: prefix_yyyyMMdd_HHmmss_zzz_pid.dmp.
QString crashDumpFileName(const QString& prefix, const QDateTime& localTime, qint64 pid)
{
    return QStringLiteral("%1_%2_%3.dmp").arg(prefix, localTime.toString(QStringLiteral("yyyyMMdd_HHmmss_zzz"))).arg(pid);
}

// A second call returns true and changes nothing. It returns false, with nothing installed, when
// the folder or prefix is too long or holds a NUL, or when the prefix contains '/'; such a failed
// call can be retried.
bool installCrashHandlers(const QString& dumpDir, const QString& prefix)
{
    if (g_installed.load())
        return true;
    // Made absolute now, so a later change of the working folder does not move the dumps.
    const QString dir = QDir::cleanPath(QDir(dumpDir).absolutePath());
    if (!copyInto(g_dir, sizeof(g_dir), QFile::encodeName(dir)) || prefix.contains(QLatin1Char('/'))
        || !copyInto(g_prefix, sizeof(g_prefix), QFile::encodeName(prefix)))
        return false;
    g_pid = long(::getpid());
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    g_gmtOffset = local.tm_gmtoff;

    // The first backtrace loads the unwinder, which must not happen inside a
    // handler.
    void* warm[2];
    ::backtrace(warm, 2);

    stack_t ss;
    std::memset(&ss, 0, sizeof(ss));
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof(g_altStack);
    ::sigaltstack(&ss, nullptr);

    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = onFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // The handlers are installed for these five signals only. The empty mask blocks no other
    // signals while a handler runs.
    for (int sig : {SIGABRT, SIGSEGV, SIGILL, SIGBUS, SIGFPE})
        ::sigaction(sig, &sa, nullptr);
    std::set_terminate(onTerminate);
    // Set last, so writeDump never sees the flag while the buffers are still incomplete.
    g_installed.store(true);
    return true;
}

// Returns false if a dump was already claimed. Because it takes the same claim, a later fatal
// signal finds it taken, waits the 10 s and ends without a second dump.
bool writeCrashDump(int signal)
{
    int expected = 0;
    if (!g_claimed.compare_exchange_strong(expected, 1))
        return false;
    return writeDump(signal, nullptr);
}

} // namespace kplat
