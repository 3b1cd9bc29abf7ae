// Programs started by a Windows command line, waited on and ended through a
// process object that owns the child until it is reaped.

#include "platform/processes.h"

#include "platform/machine.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <mutex>

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Starts programs from a Windows-style command line with posix_spawn and keeps a few switches for
// elevated starts. startCommandLine checks the program file and working folder first, maps each
// failure to a Windows error code, and hands the child to a SpawnedProcess. Every SpawnedProcess
// method polls waitpid under one mutex. The first reap fixes the exit code, and later calls answer
// from memory. A child still running when its object goes away is reaped by a detached thread.
// windowsCommandLine goes the other way, quoting a list of arguments into one command line.
extern char** environ;

namespace kplat {

namespace {

// The child is owned until reaped. m_reaped guards each waitpid and kill, because once the child
// is reaped its id may be reused by an unrelated process.
class SpawnedProcess : public ChildProcess {
public:
    explicit SpawnedProcess(pid_t pid) : m_pid(pid) {}
    ~SpawnedProcess() override
    {
        // A child nobody waits for any more is reaped by a thread of its own,
        // so it never stays a zombie; it keeps running, as on the target system.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_reaped) {
            const pid_t pid = m_pid;
            // The lambda captures only the id, because the object is destroyed before the thread
            // finishes. The thread deletes itself once it has finished.
            QThread* t = QThread::create([pid] {
                int status = 0;
                // Retries only on EINTR. Any other error (the child already reaped elsewhere) ends
                // the thread.
                while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
            });
            QObject::connect(t, &QThread::finished, t, &QObject::deleteLater);
            t->start();
        }
    }

    qint64 pid() const override { return m_pid; }

    // A negative msecs waits without limit. The lock is dropped while sleeping, so terminate and
    // exitCode can run meanwhile. Time is counted in 10 ms steps: for msecs 25 the checks fall at
    // 0, 10, 20 and 30, and false comes after the fourth.
    bool waitForExit(int msecs) override
    {
        const qint64 deadline = msecs < 0 ? -1 : msecs;
        qint64 waited = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (reapLocked())
                    return true;
            }
            if (deadline >= 0 && waited >= deadline)
                return false;
            QThread::msleep(10);
            waited += 10;
        }
    }

    // Reaps as a side effect. The result is nullopt only while the child is still running.
    std::optional<quint32> exitCode() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!reapLocked())
            return std::nullopt;
        return m_code;
    }

    // False when the child has already ended or kill fails. The given code is recorded only after
    // SIGKILL was sent, so it replaces the signal status at the reap.
    bool terminate(quint32 code) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (reapLocked())
            return false;
        // Not reaped: the id still names our child, never a newcomer.
        if (::kill(m_pid, SIGKILL) != 0)
            return false;
        m_terminatedWith = code;
        m_terminated = true;
        return true;
    }

private:
    // The caller holds m_mutex. Zero from waitpid means still running. Any error other than EINTR
    // (such as ECHILD) counts as ended with code 1, so waitForExit cannot loop forever. A child
    // ended by a signal also gets 1, unless terminate set the code.
    bool reapLocked()
    {
        if (m_reaped)
            return true;
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            return false;
        m_reaped = true;
        if (m_terminated)
            m_code = m_terminatedWith;
        else if (r == m_pid && WIFEXITED(status))
            m_code = quint32(WEXITSTATUS(status));
        else
            m_code = 1;
        return true;
    }

    std::mutex m_mutex;
    pid_t m_pid;
    bool m_reaped = false;
    bool m_terminated = false;
    quint32 m_terminatedWith = 0;
    // Stays 1 until a reap with a normal exit sets the real status.
    quint32 m_code = 1;
};

QString elevationSwitchFile()
{
    // The switch lives in the machine's state folder, so it holds across runs.
    return Machine::current()->stateDir() + QStringLiteral("/elevation-refused");
}

// A text starting with '/' is taken as a host path and only cleaned. Any other text goes through
// machinePath. An empty result makes the callers fail.
QString hostOf(const QString& text)
{
    if (text.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(text);
    return machinePath(text);
}

} // namespace

// Only the file's presence is the flag; its content is never read. If the file cannot be created,
// the switch silently stays off.
void setElevationRefused(bool refused)
{
    const QString file = elevationSwitchFile();
    if (refused) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write("1\n");
    } else {
        QFile::remove(file);
    }
}

bool elevationRefused()
{
    return QFileInfo::exists(elevationSwitchFile());
}

bool isElevatedProcess()
{
    // Reads the marker that startCommandLine puts into the environment of an elevated child.
    return qEnvironmentVariable("KESTRUNE_ELEVATED") == QLatin1String("1");
}

// Returns null on failure and, when error is given, the Windows error code; on success it sets
// error to 0. The checks run in this order: empty command, missing program (file not found), not a
// regular file (access denied), not executable (bad format), elevation refused (cancelled), bad
// working folder.
std::shared_ptr<ChildProcess> startCommandLine(const QString& commandLine, const StartOptions& options,
                                               quint32* error)
{
    auto fail = [error](quint32 code) {
        if (error)
            *error = code;
        return std::shared_ptr<ChildProcess>();
    };
    if (error)
        *error = 0;
    const QStringList parts = splitCommandLine(commandLine);
    if (parts.isEmpty() || parts.first().isEmpty())
        return fail(kErrorFileNotFound);
    const QString program = hostOf(parts.first());
    const QFileInfo fi(program);
    if (program.isEmpty() || !fi.exists())
        return fail(kErrorFileNotFound);
    if (!fi.isFile())
        return fail(kErrorAccessDenied);
    if (!fi.isExecutable())
        return fail(kErrorBadExeFormat);
    if (options.elevated && elevationRefused())
        return fail(kErrorCancelled);
    QString workDir;
    if (!options.workingDir.isEmpty()) {
        workDir = hostOf(options.workingDir);
        if (workDir.isEmpty() || !QFileInfo(workDir).isDir())
            return fail(267);   // ERROR_DIRECTORY
    }

    // argBytes owns the buffers that argv points into, so it must outlive posix_spawn. argv[0] is
    // the host path in file-name encoding; the other arguments are UTF-8.
    QList<QByteArray> argBytes;
    argBytes.append(QFile::encodeName(program));
    for (int i = 1; i < parts.size(); ++i)
        argBytes.append(parts.at(i).toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    // argv and envp must end with a null pointer for posix_spawn.
    argv.push_back(nullptr);

    // The child's environment is ours, less what marks this program's own
    // folder, plus what the start asked for.
    QList<QByteArray> envBytes;
    // Strips the program's own markers, so a child never inherits them by accident. Only the
    // options re-add the elevated and hidden markers.
    for (char** e = environ; e && *e; ++e) {
        const QByteArray entry(*e);
        if (entry.startsWith("KESTRUNE_APP_DIR=") || entry.startsWith("KESTRUNE_ELEVATED=")
            || entry.startsWith("KESTRUNE_START_HIDDEN="))
            continue;
        envBytes.append(entry);
    }
    if (options.elevated)
        envBytes.append("KESTRUNE_ELEVATED=1");
    if (options.hidden)
        envBytes.append("KESTRUNE_START_HIDDEN=1");
    std::vector<char*> envp;
    for (QByteArray& e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // wd is declared outside the if, so the path the chdir action names stays valid until
    // posix_spawn has run.
    const QByteArray wd = QFile::encodeName(workDir);
    if (!workDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, wd.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child of its own process group: a signal sent to ours does not end it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns an errno value. ENOENT and EACCES keep their Windows meanings, and every
    // other value is reported as a bad format.
    if (rc != 0)
        return fail(rc == ENOENT ? kErrorFileNotFound : rc == EACCES ? kErrorAccessDenied : kErrorBadExeFormat);
    return std::make_shared<SpawnedProcess>(pid);
}

// Joins arguments with spaces, quoting only where the target system's splitting would otherwise
// change them. For example, the arguments "x.exe", "a b" and "c" give x.exe "a b" c.
QString windowsCommandLine(const QStringList& programAndArgs)
{
    auto needsQuotes = [](const QString& s) {
        return s.isEmpty() || s.contains(QLatin1Char(' ')) || s.contains(QLatin1Char('\t'))
            || s.contains(QLatin1Char('"'));
    };
    // Quotes inside and backslashes before a quote are escaped so that the
    // target system's splitting gives the text back.
    auto quote = [](const QString& s) {
        QString out = QStringLiteral("\"");
        int slashes = 0;
        for (const QChar c : s) {
            if (c == QLatin1Char('\\')) {
                ++slashes;
                continue;
            }
            if (c == QLatin1Char('"')) {
                out += QString(slashes * 2 + 1, QLatin1Char('\\'));
                out += c;
            } else {
                out += QString(slashes, QLatin1Char('\\'));
                out += c;
            }
            slashes = 0;
        }
        out += QString(slashes * 2, QLatin1Char('\\'));
        out += QLatin1Char('"');
        return out;
    };
    QStringList out;
    for (int i = 0; i < programAndArgs.size(); ++i) {
        const QString& a = programAndArgs.at(i);
        if (i == 0) {
            // The program's path is quoted whole and never escaped: the
            // splitting ends it at its closing quote.
            out.append(a.contains(QLatin1Char(' ')) || a.contains(QLatin1Char('\t')) || a.isEmpty()
                           ? QLatin1Char('"') + a + QLatin1Char('"')
                           : a);
            continue;
        }
        if (!needsQuotes(a)) {
            out.append(a);
            continue;
        }
        // For name=value with a plain name, only the value is quoted: /D=C:\Program Files gives
        // /D="C:\Program Files". A leading '=' makes eq zero, so such an argument is quoted whole.
        const int eq = a.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? a.left(eq) : QString();
        if (eq > 0 && !needsQuotes(name))
            out.append(a.left(eq + 1) + quote(a.mid(eq + 1)));
        else
            out.append(quote(a));
    }
    return out.join(QLatin1Char(' '));
}

} // namespace kplat
