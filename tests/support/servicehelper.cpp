// A stand-in program for tests of the service manager and the keep-alive
// service's installation. Copied under the names of the suite's programs
// ("Pellorin.exe", "Tamsel.exe"), it behaves by its arguments:
//
//   --service [--service-name=N] [--ignore-stop]
//        runs as service N (default "KestruneMainService") until stopped,
//        writing "running <pid>" and "stopped <pid>" to <its name>.log beside it;
//        with --ignore-stop it never stops by itself
//   --try-start=N       prints the result of starting service N
//   --try-run-as=N      prints the result of runAsService(N) outside the manager
//   --window=<answer> [--hidden] [--close-after-ms=N]
//        a program with a registered window (the main program's stand-in):
//        answers WM_COPYDATA with accept (1), refuse (0), deny (access
//        denied) or silent (never: its thread hangs); a close request ends it,
//        after N ms of finishing work when given. Writes "window <pid>" (once
//        its event loop runs and messages are answered),
//        "copydata <dwData> <text>" (a NUL as \0), "activate", "close" and
//        "ended" to <its name>.window.log beside it
//   anything else       appends "<its name> <arguments>" to started.log beside it,
//                       writes the suite's variables it was started with
//                       to <its name>.env ("NAME=value" lines),
//                       then behaves by files beside it named after itself:
//                       <name>.exitcode  the exit code (default 0)
//                       <name>.sleep     milliseconds to run before exiting
//                       <name>.window    shows a window: each WM_COPYDATA text is
//                                        logged ("<name> copydata <text>") and
//                                        accepted; a close request ends it
//                       <name>.closekeep the window answers a close request but
//                                        goes on working (it logs "close-kept")
//                       <name>.mute      the window answers no WM_COPYDATA: it
//                                        logs "<name> mute", waits 2500 ms,
//                                        then ends
//                       <name>.hidden    the window is hidden
//                       <name>.spawn     a Windows command line it starts and
//                                        waits for (a bootstrapper); it logs
//                                        "<name> outlived" 1500 ms after that
//                                        program's end, unless it was ended first
//
// The machine comes from KESTRUNE_MACHINE_ROOT, as for the suite's programs.

#include "platform/processes.h"
#include "platform/services.h"
#include "platform/winmsg.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void appendLine(const QString& path, const QString& line)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write((line + QLatin1Char('\n')).toUtf8());
}

int runWindow(const QStringList& args, const QString& log)
{
    QString answer;
    bool hidden = false;
    int closeAfterMs = 0;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--window=")))
            answer = a.mid(9);
        else if (a == QLatin1String("--hidden"))
            hidden = true;
        else if (a.startsWith(QLatin1String("--close-after-ms=")))
            closeAfterMs = a.mid(17).toInt();
    }
    kplat::CopyDataReceiver receiver;
    receiver.setDeniesCopyData(answer == QLatin1String("deny"));
    receiver.setHandler([&](quint64 dwData, const QString& text) {
        QString shown = text;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        appendLine(log, QStringLiteral("copydata %1 %2").arg(dwData).arg(shown));
        if (answer == QLatin1String("silent")) {
            for (;;)
                QThread::sleep(1);
        }
        return answer == QLatin1String("accept") ? 1 : 0;
    });
    QObject::connect(&receiver, &kplat::CopyDataReceiver::activateRequested, [&] { appendLine(log, QStringLiteral("activate")); });
    QObject::connect(&receiver, &kplat::CopyDataReceiver::closeRequested, [&] {
        appendLine(log, QStringLiteral("close"));
        QTimer::singleShot(closeAfterMs, [] { QCoreApplication::quit(); });
    });
    if (!receiver.registerWindow(QStringLiteral("stand-in"), !hidden))
        return 3;
    // Written from the event loop: once the line is there, messages are
    // answered (the registration alone comes before the loop runs).
    QTimer::singleShot(0, [&] {
        appendLine(log, QStringLiteral("window ") + QString::number(QCoreApplication::applicationPid()));
    });
    const int rc = QCoreApplication::exec();
    appendLine(log, QStringLiteral("ended"));
    return rc;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    const QString dir = self.absolutePath();

    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--try-start="))) {
            std::printf("%d\n", kplat::services::start(a.mid(12)));
            return 0;
        }
        if (a.startsWith(QLatin1String("--try-run-as="))) {
            std::printf("%d\n", kplat::services::runAsService(a.mid(13), {}));
            return 0;
        }
    }
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--window=")))
            return runWindow(args, dir + QLatin1Char('/') + self.fileName() + QStringLiteral(".window.log"));
    }
    if (args.contains(QLatin1String("--service"))) {
        QString name = QStringLiteral("KestruneMainService");
        for (const QString& a : args)
            if (a.startsWith(QLatin1String("--service-name=")))
                name = a.mid(15);
        const bool ignoreStop = args.contains(QLatin1String("--ignore-stop"));
        const QString log = dir + QLatin1Char('/') + self.fileName() + QStringLiteral(".log");
        const QString pid = QString::number(QCoreApplication::applicationPid());
        return kplat::services::runAsService(name, [&](const std::function<bool(int)>& stopRequested) {
            appendLine(log, QStringLiteral("running ") + pid);
            if (ignoreStop) {
                for (;;)
                    QThread::msleep(100);
            }
            while (!stopRequested(200)) {
            }
            appendLine(log, QStringLiteral("stopped ") + pid);
        });
    }
    QFile env(dir + QLatin1Char('/') + self.fileName() + QStringLiteral(".env"));
    if (env.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        for (const char* name : {"KESTRUNE_MACHINE_ROOT", "KESTRUNE_SERVICE_NAME", "KESTRUNE_APP_DIR"})
            env.write(QByteArray(name) + '=' + qgetenv(name) + '\n');
    }
    const QString log = dir + QStringLiteral("/started.log");
    appendLine(log, (QStringList{self.fileName()} + args).join(QLatin1Char(' ')));
    const QString base = dir + QLatin1Char('/') + self.fileName();
    int exitCode = 0;
    {
        QFile f(base + QStringLiteral(".exitcode"));
        if (f.open(QIODevice::ReadOnly))
            exitCode = f.readAll().trimmed().toInt();
    }
    int sleepMs = 0;
    {
        QFile f(base + QStringLiteral(".sleep"));
        if (f.open(QIODevice::ReadOnly))
            sleepMs = f.readAll().trimmed().toInt();
    }
    {
        QFile spawn(base + QStringLiteral(".spawn"));
        if (spawn.open(QIODevice::ReadOnly)) {
            const QString commandLine = QString::fromUtf8(spawn.readAll()).trimmed();
            auto child = kplat::startCommandLine(commandLine, {}, nullptr);
            if (!child)
                return 4;
            child->waitForExit(60000);
            QThread::msleep(1500);
            appendLine(log, self.fileName() + QStringLiteral(" outlived"));
            return exitCode;
        }
    }
    if (QFileInfo::exists(base + QStringLiteral(".window"))) {
        kplat::CopyDataReceiver receiver;
        const bool mute = QFileInfo::exists(base + QStringLiteral(".mute"));
        const QString name = self.fileName();
        receiver.setHandler([&](quint64, const QString& text) {
            if (mute) {
                appendLine(log, name + QStringLiteral(" mute"));
                QThread::msleep(2500);
                appendLine(log, name + QStringLiteral(" mute-exit"));
                ::_exit(exitCode);
            }
            QString shown = text;
            shown.remove(QChar(0));
            appendLine(log, name + QStringLiteral(" copydata ") + shown);
            return 1;
        });
        QObject::connect(&receiver, &kplat::CopyDataReceiver::closeRequested, &app, [&] {
            if (QFileInfo::exists(base + QStringLiteral(".closekeep"))) {
                appendLine(log, name + QStringLiteral(" close-kept"));
                return;
            }
            appendLine(log, name + QStringLiteral(" closed"));
            app.exit(exitCode);
        });
        if (!receiver.registerWindow(name, !QFileInfo::exists(base + QStringLiteral(".hidden"))))
            return 3;
        return app.exec();
    }
    if (sleepMs > 0)
        QThread::msleep(sleepMs);
    return exitCode;
}
