/*
 * Builds a process table from Linux /proc entries plus emulated processes that run as threads
 * inside this program, and offers lookup, liveness checks, waiting, killing and command-line
 * splitting over it. Emulated ids start at 2^32, so the functions that take a pid can tell the two
 * kinds apart by the id alone and route to either the in-process table or to /proc and signals.
 * The emulated table is one process-wide object behind a mutex. Each body's thread marks its own
 * entry ended under that mutex, and ended threads are joined on the next start or when the program
 * ends. An atomic flag lets tests make a snapshot fail.
 */
#include "processes.h"

#include <QDir>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <map>
#include <thread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>
#include <unistd.h>

namespace kplat {

namespace {

// Reads one /proc/<pid> entry. Gives nothing when the exe link cannot be read or the process is a
// zombie. An unreadable stat file still gives the entry, with parentPid left at 0.
std::optional<ProcessInfo> readProc(qint64 pid)
{
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    // The executable path, not "comm", which is cut at 15 characters.
    QString image = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
    if (image.isEmpty())
        return std::nullopt;
    const QString deleted = QStringLiteral(" (deleted)");
    // The kernel appends " (deleted)" once the executable file is removed or replaced. Chopping it
    // keeps the plain path, so matching by image still works.
    if (image.endsWith(deleted))
        image.chop(deleted.size());
    ProcessInfo p;
    p.pid = pid;
    p.imagePath = image;
    p.exeName = QFileInfo(image).fileName();
    QFile stat(base + QStringLiteral("/stat"));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        // "pid (comm) state ppid ..." and comm may contain blanks or parentheses.
        const int close = s.lastIndexOf(')');
        if (close > 0) {
            // Fields after comm start two bytes past the last ')'. For "12 (a) b) S 1 ..." the
            // last ')' is the one before " S", so f[0] is "S" (state) and f[1] is "1" (parent
            // pid).
            const QList<QByteArray> f = s.mid(close + 2).split(' ');
            if (f.size() > 1)
                p.parentPid = f.at(1).toLongLong();
            if (!f.isEmpty() && f.at(0) == "Z")
                return std::nullopt;   // a zombie has ended already
        }
    }
    return p;
}

// Emulated processes get ids from here on; the host's ids stay below 2^22.
constexpr qint64 kEmulatedPidBase = qint64(1) << 32;

bool isEmulatedId(qint64 pid)
{
    return pid >= kEmulatedPidBase;
}

// Never destroyed: bodies may still finish while the program ends.
class EmulatedProcesses {
public:
    // Reaps ended threads first, then takes the next id. m_next only grows and entries are never
    // erased here, so an id is never given out twice.
    qint64 start(const QString& imagePath, std::function<int()> body)
    {
        QMutexLocker lock(&m_mutex);
        reapLocked();
        const qint64 pid = m_next++;
        Entry& e = m_entries[pid];   // std::map: the entry stays where it is
        e.info.pid = pid;
        e.info.parentPid = currentProcessId();
        e.info.imagePath = imagePath;
        e.info.exeName = QFileInfo(imagePath).fileName();
        e.thread = std::thread([this, pid, body = std::move(body)] {
            // An empty body ends at once with exit code 0.
            const int code = body ? body() : 0;
            // This lock waits until start() has released the mutex, so e.thread is already
            // assigned when the thread marks its entry ended.
            QMutexLocker l(&m_mutex);
            auto it = m_entries.find(pid);
            if (it != m_entries.end()) {
                it->second.running = false;
                it->second.exitCode = code;
            }
        });
        return pid;
    }

    // Ended emulated processes give nothing, which is how isProcessRunning and processInfo see
    // them as gone.
    std::optional<ProcessInfo> info(qint64 pid)
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_entries.find(pid);
        if (it == m_entries.end() || !it->second.running)
            return std::nullopt;
        return it->second.info;
    }

    // The reverse of info(): unknown ids and running processes give nothing.
    std::optional<int> exitCode(qint64 pid)
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_entries.find(pid);
        if (it == m_entries.end() || it->second.running)
            return std::nullopt;
        return it->second.exitCode;
    }

    QList<ProcessInfo> running()
    {
        QMutexLocker lock(&m_mutex);
        QList<ProcessInfo> out;
        for (const auto& e : m_entries)
            if (e.second.running)
                out.append(e.second.info);
        return out;
    }

    // Waits for every body; the program is ending.
    void joinAll()
    {
        // Ids are copied under the lock, and each thread is joined with the lock released. A
        // finishing body takes m_mutex, so joining while holding it would never return.
        QList<qint64> ids;
        {
            QMutexLocker lock(&m_mutex);
            for (const auto& e : m_entries)
                ids.append(e.first);
        }
        for (qint64 id : qAsConst(ids)) {
            std::thread t;
            {
                QMutexLocker lock(&m_mutex);
                auto it = m_entries.find(id);
                if (it == m_entries.end() || !it->second.thread.joinable())
                    continue;
                // Moving the thread out leaves the entry unjoinable, so a second joinAll (post
                // routine and then atexit) or reapLocked skips it.
                t = std::move(it->second.thread);
            }
            t.join();
        }
    }

private:
    // running goes from true to false once, when body returns; exitCode has meaning only after
    // that.
    struct Entry {
        ProcessInfo info;
        bool running = true;
        int exitCode = 0;
        std::thread thread;
    };

    // Joins the threads of ended processes; their exit codes stay readable.
    void reapLocked()
    {
        // The caller holds m_mutex. An entry with running false has already released the lock, so
        // its join waits only for the thread to end.
        for (auto& e : m_entries)
            if (!e.second.running && e.second.thread.joinable())
                e.second.thread.join();
    }

    QMutex m_mutex;
    std::map<qint64, Entry> m_entries;
    qint64 m_next = kEmulatedPidBase;
};

EmulatedProcesses& emulatedProcesses()
{
    // Built once, on first use, with new and never deleted, so the table outlives static
    // destruction.
    static EmulatedProcesses* table = [] {
        auto* t = new EmulatedProcesses;
        // Before the program's other static objects go, which the bodies use.
        if (QCoreApplication::instance())
            qAddPostRoutine([] { emulatedProcesses().joinAll(); });
        std::atexit([] { emulatedProcesses().joinAll(); });
        return t;
    }();
    return *table;
}

} // namespace

qint64 startEmulatedProcess(const QString& imagePath, std::function<int()> body)
{
    return emulatedProcesses().start(imagePath, std::move(body));
}

std::optional<int> emulatedProcessExitCode(qint64 pid)
{
    // Host ids give nothing without touching the table.
    if (!isEmulatedId(pid))
        return std::nullopt;
    return emulatedProcesses().exitCode(pid);
}

// Emulated processes come first, then every numeric /proc directory that readProc accepts. Names
// that are not numbers are skipped.
QList<ProcessInfo> listProcesses()
{
    QList<ProcessInfo> out = emulatedProcesses().running();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& e : entries) {
        bool ok = false;
        const qint64 pid = e.toLongLong(&ok);
        if (!ok)
            continue;
        if (auto p = readProc(pid))
            out.append(*p);
    }
    return out;
}

QList<qint64> findProcesses(const QString& exeName)
{
    QList<qint64> out;
    for (const ProcessInfo& p : listProcesses())
        if (p.exeName.compare(exeName, Qt::CaseInsensitive) == 0)
            out.append(p.pid);
    return out;
}

// Each cleaned image path is compared with both the cleaned absolute form of imagePath and its
// canonical form. The canonical form is empty when the file does not exist, and the check skips it
// then. For example, "/opt/k/../k/K.exe" cleans to "/opt/k/K.exe". An empty imagePath matches
// nothing.
QList<qint64> findProcessesByImage(const QString& imagePath)
{
    QList<qint64> out;
    if (imagePath.isEmpty())
        return out;
    const QFileInfo wanted(imagePath);
    const QString canonical = wanted.canonicalFilePath();
    const QString clean = QDir::cleanPath(wanted.absoluteFilePath());
    for (const ProcessInfo& p : listProcesses()) {
        const QString image = QDir::cleanPath(p.imagePath);
        if (image == clean || (!canonical.isEmpty() && image == canonical))
            out.append(p.pid);
    }
    return out;
}

std::optional<ProcessInfo> processInfo(qint64 pid)
{
    if (isEmulatedId(pid))
        return emulatedProcesses().info(pid);
    return readProc(pid);
}

bool isProcessRunning(qint64 pid)
{
    // kill with 0 or a negative pid targets process groups, so such ids are refused.
    if (pid <= 0)
        return false;
    if (isEmulatedId(pid))
        return emulatedProcesses().info(pid).has_value();
    // Signal 0 only probes. EPERM means the process exists but belongs to another user, so it
    // counts as running.
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A child that ended but was not reaped yet counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
        // The size check keeps the state byte inside the buffer for a truncated line.
        if (close > 0 && s.size() > close + 2 && s.at(close + 2) == 'Z')
            return false;
    }
    return true;
}

qint64 currentProcessId()
{
    return qint64(::getpid());
}

bool terminateProcess(qint64 pid)
{
    // Emulated processes cannot be killed. Non-positive ids would signal whole groups.
    if (pid <= 0 || isEmulatedId(pid))
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

bool waitForProcessExit(qint64 pid, int msecs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // A child of ours that ended counts as ended before it is reaped
        // (isProcessRunning); reaping it here would take its exit status
        // from the part of the program that started it and waits for it.
        if (!isProcessRunning(pid))
            return true;
        // A negative msecs waits without limit. The first probe runs before the time check, so
        // msecs 0 still tests once.
        if (msecs >= 0 && t.elapsed() >= msecs)
            return false;
        // Polls every 20 ms.
        QThread::msleep(20);
    }
}

QStringList splitCommandLine(const QString& commandLine)
{
    QStringList out;
    const QString s = commandLine;
    const int n = s.size();
    int i = 0;
    auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (i < n && isBlank(s.at(i)))
        ++i;
    if (i >= n)
        return out;
    // The program: no escapes, only quotes.
    QString program;
    if (s.at(i) == QLatin1Char('"')) {
        const int close = s.indexOf(QLatin1Char('"'), i + 1);
        // An unclosed quote takes the rest of the line as the program.
        program = close < 0 ? s.mid(i + 1) : s.mid(i + 1, close - i - 1);
        i = close < 0 ? n : close + 1;
    } else {
        const int start = i;
        while (i < n && !isBlank(s.at(i)))
            ++i;
        program = s.mid(start, i - start);
    }
    out.append(program);
    while (true) {
        while (i < n && isBlank(s.at(i)))
            ++i;
        if (i >= n)
            break;
        QString arg;
        bool quoted = false;
        // Inside quotes, blanks belong to the argument.
        while (i < n && (quoted || !isBlank(s.at(i)))) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('\\')) {
                int slashes = 0;
                while (i < n && s.at(i) == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && s.at(i) == QLatin1Char('"')) {
                    // Example: three backslashes before a quote give one backslash and a literal
                    // quote; two give one backslash, and the quote then toggles quoting.
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
            } else if (c == QLatin1Char('"')) {
                // Within quotes, "a""b" gives a"b. Outside quotes, "" only toggles twice and adds
                // nothing.
                if (quoted && i + 1 < n && s.at(i + 1) == QLatin1Char('"')) {
                    arg += QLatin1Char('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += c;
                ++i;
            }
        }
        // An argument that was only quotes, as "", is kept as an empty string.
        out.append(arg);
    }
    return out;
}

bool startDetached(const QString& program, const QStringList& args, const QString& workingDir, qint64* pid)
{
    return QProcess::startDetached(program, args, workingDir, pid);
}

// _exit skips atexit handlers, so emulated threads are not waited for here.
void terminateCurrentProcess(quint32 exitCode)
{
    ::_exit(int(exitCode & 0xFFu));
}


namespace {
// Atomic, so a test can set it on one thread while another takes snapshots.
std::atomic_bool g_failSnapshots{false};
} // namespace

std::optional<QList<ProcessInfo>> processSnapshot()
{
    // listProcesses cannot report failure itself, so failure is judged here from the flag and from
    // whether /proc can be read.
    if (g_failSnapshots.load())
        return std::nullopt;
    const QDir proc(QStringLiteral("/proc"));
    if (!proc.exists() || !proc.isReadable())
        return std::nullopt;
    return listProcesses();
}

namespace processtest {

void failSnapshots(bool fail)
{
    g_failSnapshots = fail;
}

} // namespace processtest

} // namespace kplat
