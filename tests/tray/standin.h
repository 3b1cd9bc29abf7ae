#pragma once
// The main program's stand-in for the tray program's tests: a real process
// with a registered window (servicehelper.cpp in window mode), started from
// a folder as Kestrune.exe.

#include "tests/support/stubprogram.h"

#include "platform/winmsg.h"

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <memory>

namespace ktest {

struct StandIn {
    std::unique_ptr<QProcess> process;
    qint64 pid = 0;
    QString folder;

    bool start(const QString& dir, const QStringList& args)
    {
        folder = dir;
        if (!installStubProgram(dir, QStringLiteral("Kestrune.exe")))
            return false;
        process = std::make_unique<QProcess>();
        process->setProgram(QDir(dir).filePath(QStringLiteral("Kestrune.exe")));
        process->setArguments(args);
        process->start();
        if (!process->waitForStarted(30000))
            return false;
        pid = process->processId();
        // Registered and answering: a message sent before its event loop
        // runs could outlast the sender's time limit on a busy machine.
        return waitForStandInWindow(dir, QStringLiteral("Kestrune.exe")) && !kplat::topLevelWindows(pid).isEmpty();
    }
    // What its window was sent, in order (the first line is its start).
    QStringList log() const { return stubLog(folder, QStringLiteral("Kestrune.exe.window.log")); }
    // The state is asked of the process itself: QProcess learns of an end
    // only when it looks.
    bool running() const
    {
        return process && process->state() != QProcess::NotRunning && !process->waitForFinished(0);
    }
    bool ended(int ms = 10000)
    {
        return process->state() == QProcess::NotRunning || process->waitForFinished(ms);
    }
    ~StandIn()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(30000);
        }
    }
};

} // namespace ktest
