// One update run that dies by SIGKILL just before its n-th confined removal
// or rename: an updater cut off by kill -9 or a power cut at that very step.
//
//   kupdatekillrun <base url> <work folder> <n>     (n = 0: never)
//
// Prints "step <i> <path>" before each such step, and at the end "ok" or
// "failed <message>" (exit 0 or 1). The machine comes from
// KESTRUNE_MACHINE_ROOT and KESTRUNE_APP_DIR, as for the suite's programs.

#include "updater/workthread.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QUrl>

#include <csignal>
#include <cstdio>

#include <unistd.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: kupdatekillrun <base url> <work folder> <n>\n");
        return 2;
    }
    const int killAt = args.at(3).toInt();
    int step = 0;
    kplat::faults::beforeConfinedAction([&](const QString& path) {
        ++step;
        std::printf("step %d %s\n", step, path.toUtf8().constData());
        std::fflush(stdout);
        if (step == killAt)
            ::kill(::getpid(), SIGKILL);
    });
    kupdate::WorkThread worker;
    worker.setParameters(QUrl(args.at(1)), args.at(2), QStringLiteral("v1.0.5"));
    QString message;
    bool needRestart = false;
    const bool ok = worker.performUpdate(&message, &needRestart);
    if (ok)
        std::printf("ok\n");
    else
        std::printf("failed %s\n", message.toUtf8().constData());
    return ok ? 0 : 1;
}
