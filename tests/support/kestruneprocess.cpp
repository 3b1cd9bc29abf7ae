#include "kestruneprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <unistd.h>

namespace ktest {

QString KestruneProcess::builtProgram()
{
    return QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("Kestrune.exe"));
}

KestruneProcess::KestruneProcess(const QString& folder, const QString& serverBase)
    : m_folder(folder)
    , m_serverBase(serverBase)
{
    QDir().mkpath(folder);
    m_program = QDir(folder).filePath(QStringLiteral("Kestrune.exe"));
    if (!QFileInfo::exists(m_program)) {
        const QByteArray from = QFile::encodeName(builtProgram());
        const QByteArray to = QFile::encodeName(m_program);
        if (::link(from.constData(), to.constData()) != 0)
            QFile::copy(builtProgram(), m_program);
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
            qWarning("Kestrune.exe ended before its window showed (exit code %d); stderr in %s",
                     m_process ? m_process->exitCode() : -1, qPrintable(m_stderrFile));
            return false;
        }
        if (window() != 0)
            return true;
        QThread::msleep(20);
    }
    qWarning("Kestrune.exe showed no window within %d ms", ms);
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
    return m_process && m_process->state() != QProcess::NotRunning;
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
    if (!isRunning())
        return true;
    const kplat::WindowId w = window();
    if (w == 0 || !kplat::postCloseMessage(w))
        return false;
    return waitForFinished(ms);
}

void KestruneProcess::kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

} // namespace ktest
