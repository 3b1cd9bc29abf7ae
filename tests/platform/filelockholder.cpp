// Holds a file lock in a process of its own for the file lock tests:
//
//   kfilelockholder <lock path> stuck-child    takes the lock, then starts a
//       child that stops before it runs any program (as a child cut off
//       between its start and its program would), printing "child <pid>"
//   kfilelockholder <lock path> running-child  takes the lock, then starts a
//       child that runs a program ("sleep"), printing "child <pid>"
//   kfilelockholder <lock path> probe          prints "free" or "held" for
//       one attempt at the lock, and ends
//
// It prints "locked" once it holds the lock and then runs until killed.

#include "platform/filelock.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

class StuckBeforeItsProgram : public QProcess {
protected:
    void setupChildProcess() override
    {
        char line[64];
        const int n = std::snprintf(line, sizeof line, "child %d\n", int(::getpid()));
        if (::write(STDOUT_FILENO, line, size_t(n)) != n)
            ::_exit(2);
        // Never left by itself; the alarm ends it should the test not.
        ::alarm(120);
        for (;;)
            ::pause();
    }
};

void say(const char* text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    kplat::FileLock lock(args.at(1));
    const QString mode = args.at(2);
    if (mode == QLatin1String("probe")) {
        say(lock.tryLock(0) ? "free" : "held");
        return 0;
    }
    if (!lock.tryLock(5000))
        return 3;
    say("locked");
    if (mode == QLatin1String("stuck-child")) {
        auto* child = new StuckBeforeItsProgram;
        child->setProcessChannelMode(QProcess::ForwardedChannels);
        child->start(QStringLiteral("sleep"), {QStringLiteral("120")});
    } else if (mode == QLatin1String("running-child")) {
        auto* child = new QProcess;
        child->start(QStringLiteral("sleep"), {QStringLiteral("120")});
        if (!child->waitForStarted(30000))
            return 4;
        std::printf("child %lld\n", child->processId());
        std::fflush(stdout);
    } else {
        return 2;
    }
    return app.exec();
}
