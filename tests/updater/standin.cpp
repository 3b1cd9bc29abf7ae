// A stand-in for the suite's programs in the updater's tests, copied under
// their names ("Kestrune.exe", "Tamsel.exe", "Update.exe"):
//
//   --window            registers a top-level window and quits when asked to close
//   --ignore-close      registers a window, answers the close request, keeps running
//   --lock=<path>       holds a lock file (the suite's file lock) while it runs
//   --exit-after=<ms>   ends by itself after that long
//   (nothing)           runs without a window until ended
//
// It writes "ready" to <its path>.ready once set up. The machine comes from
// KESTRUNE_MACHINE_ROOT, as for the suite's programs.

#include "platform/filelock.h"
#include "platform/winmsg.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <memory>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    std::unique_ptr<kplat::FileLock> lock;
    std::unique_ptr<kplat::CopyDataReceiver> receiver;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--lock="))) {
            lock = std::make_unique<kplat::FileLock>(a.mid(7));
            if (!lock->tryLock(2000))
                return 3;
        } else if (a.startsWith(QLatin1String("--exit-after="))) {
            QTimer::singleShot(a.mid(13).toInt(), &app, &QCoreApplication::quit);
        } else if (a == QLatin1String("--window") || a == QLatin1String("--ignore-close")) {
            receiver = std::make_unique<kplat::CopyDataReceiver>();
            if (!receiver->registerWindow(QStringLiteral("stand-in"), true))
                return 2;
            if (a == QLatin1String("--window"))
                QObject::connect(receiver.get(), &kplat::CopyDataReceiver::closeRequested, &app,
                                 &QCoreApplication::quit);
        }
    }
    QFile ready(QCoreApplication::applicationFilePath() + QStringLiteral(".ready"));
    if (ready.open(QIODevice::WriteOnly))
        ready.write("ready");
    ready.close();
    return app.exec();
}
