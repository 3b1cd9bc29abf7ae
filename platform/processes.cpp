#include "processes.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kplat {

namespace {

std::optional<ProcessInfo> readProc(qint64 pid)
{
    const QString base = QStringLiteral("/proc/%1").arg(pid);
    // The executable path, not "comm", which is cut at 15 characters.
    QString image = QFileInfo(base + QStringLiteral("/exe")).symLinkTarget();
    if (image.isEmpty())
        return std::nullopt;
    const QString deleted = QStringLiteral(" (deleted)");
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
            const QList<QByteArray> f = s.mid(close + 2).split(' ');
            if (f.size() > 1)
                p.parentPid = f.at(1).toLongLong();
            if (!f.isEmpty() && f.at(0) == "Z")
                return std::nullopt;   // a zombie has ended already
        }
    }
    return p;
}

} // namespace

QList<ProcessInfo> listProcesses()
{
    QList<ProcessInfo> out;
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

std::optional<ProcessInfo> processInfo(qint64 pid)
{
    return readProc(pid);
}

bool isProcessRunning(qint64 pid)
{
    if (pid <= 0)
        return false;
    if (::kill(pid_t(pid), 0) != 0 && errno != EPERM)
        return false;
    // A child that ended but was not reaped yet counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray s = stat.readAll();
        const int close = s.lastIndexOf(')');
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
    if (pid <= 0)
        return false;
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

bool waitForProcessExit(qint64 pid, int msecs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // Reap our own children so they do not linger as zombies.
        ::waitpid(pid_t(pid), nullptr, WNOHANG);
        if (!isProcessRunning(pid))
            return true;
        if (msecs >= 0 && t.elapsed() >= msecs)
            return false;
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
        while (i < n && (quoted || !isBlank(s.at(i)))) {
            const QChar c = s.at(i);
            if (c == QLatin1Char('\\')) {
                int slashes = 0;
                while (i < n && s.at(i) == QLatin1Char('\\')) {
                    ++slashes;
                    ++i;
                }
                if (i < n && s.at(i) == QLatin1Char('"')) {
                    arg += QString(slashes / 2, QLatin1Char('\\'));
                    if (slashes % 2) {
                        arg += QLatin1Char('"');
                        ++i;
                    }
                } else {
                    arg += QString(slashes, QLatin1Char('\\'));
                }
            } else if (c == QLatin1Char('"')) {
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
        out.append(arg);
    }
    return out;
}

bool startDetached(const QString& program, const QStringList& args, const QString& workingDir, qint64* pid)
{
    return QProcess::startDetached(program, args, workingDir, pid);
}

void terminateCurrentProcess(quint32 exitCode)
{
    ::_exit(int(exitCode & 0xFFu));
}


namespace {
std::atomic_bool g_failSnapshots{false};
} // namespace

std::optional<QList<ProcessInfo>> processSnapshot()
{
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
