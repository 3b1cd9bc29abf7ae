#include "kestruneprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ktest {

QString KestruneProcess::builtProgram(const QString& exeName)
{
    return QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(exeName);
}

KestruneProcess::KestruneProcess(const QString& folder, const QString& serverBase, const QString& exeName)
    : m_folder(folder)
    , m_exeName(exeName)
    , m_serverBase(serverBase)
{
    QDir().mkpath(folder);
    m_program = QDir(folder).filePath(exeName);
    if (!QFileInfo::exists(m_program)) {
        const QByteArray from = QFile::encodeName(builtProgram(exeName));
        const QByteArray to = QFile::encodeName(m_program);
        if (::link(from.constData(), to.constData()) != 0)
            QFile::copy(builtProgram(exeName), m_program);
    }
}

KestruneProcess::~KestruneProcess()
{
    kill();
}

void KestruneProcess::setEnv(const QString& name, const QString& value)
{
    m_extraEnv << name + QLatin1Char('=') + value;
}

bool KestruneProcess::start(const QStringList& args)
{
    kill();
    m_process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));   // the program's own folder is its installation
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRUNE_SERVER_BASE"), m_serverBase);
    for (const QString& kv : qAsConst(m_extraEnv)) {
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    m_process->setProcessEnvironment(env);
    m_process->setWorkingDirectory(QDir::tempPath());
    static int runs = 0;
    m_stderrFile = QDir(m_folder).filePath(QStringLiteral("stderr-%1.log").arg(++runs));
    m_process->setStandardErrorFile(m_stderrFile);
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->start(m_program, args);
    const bool started = m_process->waitForStarted(10000);
    m_pid = started ? m_process->processId() : 0;
    return started;
}

bool KestruneProcess::waitForWindow(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        if (!isRunning()) {
            qWarning("%s ended before its window answered (%s, exit code %d); stderr in %s", qPrintable(m_exeName),
                     m_process && m_process->exitStatus() == QProcess::CrashExit ? "crashed" : "normal exit",
                     m_process ? m_process->exitCode() : -1, qPrintable(m_stderrFile));
            return false;
        }
        // The window registers in the main window's constructor, before the
        // program's event loop runs; only an answer tells that the program
        // now takes messages. A text that names no page is answered without
        // effect.
        const kplat::WindowId w = window();
        if (w != 0) {
            const int left = qMax(1, ms - int(clock.elapsed()));
            const kplat::SendStatus status = kplat::sendCopyData(w, 0, QString(), left);
            if (status == kplat::SendStatus::Accepted || status == kplat::SendStatus::NotHandled)
                return true;
            if (status == kplat::SendStatus::AccessDenied) {
                qWarning("%s refused the test's message", qPrintable(m_exeName));
                return false;
            }
        }
        // Waiting on the process (not a plain sleep) sees it end.
        m_process->waitForFinished(20);
    }
    qWarning("%s gave no answer from a window within %d ms", qPrintable(m_exeName), ms);
    return false;
}

kplat::WindowId KestruneProcess::window() const
{
    if (!m_process)
        return 0;
    const QList<kplat::WindowInfo> windows = kplat::topLevelWindows(m_pid);
    return windows.isEmpty() ? 0 : windows.first().id;
}

bool KestruneProcess::waitForFinished(int ms)
{
    return !m_process || m_process->state() == QProcess::NotRunning || m_process->waitForFinished(ms);
}

bool KestruneProcess::isRunning() const
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return false;
    // The state follows the child's end only when the process object gets
    // to notice it: a check without waiting lets it look.
    m_process->waitForFinished(0);
    return m_process->state() != QProcess::NotRunning;
}

qint64 KestruneProcess::pid() const
{
    return m_pid;
}

int KestruneProcess::exitCode() const
{
    return m_process ? m_process->exitCode() : -1;
}

QProcess::ExitStatus KestruneProcess::exitStatus() const
{
    return m_process ? m_process->exitStatus() : QProcess::CrashExit;
}

QString KestruneProcess::errorOutput()
{
    QFile f(m_stderrFile);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool KestruneProcess::close(int ms)
{
    QElapsedTimer clock;
    clock.start();
    // A busy machine can delay the answer past the message's own limit; the
    // request is made again while the program runs and the time lasts (a
    // second close of a program that is ending does nothing).
    while (isRunning()) {
        const int left = ms - int(clock.elapsed());
        if (left <= 0) {
            qWarning("%s did not end within %d ms of the close request", qPrintable(m_exeName), ms);
            return false;
        }
        const kplat::WindowId w = window();
        if (w != 0 && kplat::postCloseMessage(w))
            return waitForFinished(qMax(1, ms - int(clock.elapsed())));
        m_process->waitForFinished(qMin(left, 100));
    }
    return true;
}

void KestruneProcess::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

} // namespace ktest
