// One update run that dies by SIGKILL just before its n-th confined removal
// or rename (an updater cut off by kill -9 or a power cut at that very step),
// or, with m > 0, right after its m-th fork, before it lets the new child go
// on to run its program (an updater killed just as it starts unzip).
//
//   kupdatekillrun <base url> <work folder> <n> [<m>]     (n, m = 0: never)
//
// The test server's certificate authority is trusted when KUPDATE_TEST_CA
// names its file. Prints "step <i> <path>" before each such step, "forked <pid>" from each
// child it starts, and at the end "ok" or "failed <message>" (exit 0 or 1).
// The machine comes from KESTRUNE_MACHINE_ROOT and KESTRUNE_APP_DIR, as for
// the suite's programs.

#include "updater/workthread.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic_int g_forks{0};
int g_killAtFork = 0;

void beforeFork()
{
    ++g_forks;
}

// In this process, as soon as the child exists: the child still waits to be
// let go.
void inParent()
{
    if (g_forks.load() == g_killAtFork)
        ::kill(::getpid(), SIGKILL);
}

// In the new child, before anything else runs there.
void inChild()
{
    char line[64];
    const int n = std::snprintf(line, sizeof line, "forked %d\n", int(::getpid()));
    if (::write(STDOUT_FILENO, line, size_t(n)) != n)
        ::_exit(126);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: kupdatekillrun <base url> <work folder> <n> [<m>]\n");
        return 2;
    }
    const QString ca = qEnvironmentVariable("KUPDATE_TEST_CA");
    if (!ca.isEmpty()) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(ca);
        if (certificates.isEmpty()) {
            std::fprintf(stderr, "kupdatekillrun: no certificate in %s\n", qPrintable(ca));
            return 2;
        }
        for (const QSslCertificate& c : certificates)
            conf.addCaCertificate(c);
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    const int killAt = args.at(3).toInt();
    g_killAtFork = args.size() == 5 ? args.at(4).toInt() : 0;
    ::pthread_atfork(&beforeFork, &inParent, &inChild);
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
