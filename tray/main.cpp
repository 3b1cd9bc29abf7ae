// Tamsel, the tray program: one copy per installation, the hidden daemon
// with its icon and tip popup, and the Qt event loop.

#include "tray/ui/traydaemon.h"

#include "platform/environment.h"
#include "platform/filelock.h"
#include "platform/uistartup.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    // Started by the keep-alive service on a machine without a desktop, the
    // program runs without a screen (no icon; its timer still runs) instead
    // of failing to reach a display at every start.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Chinese texts in the standard widgets and one installed font family
    // for the system's font names, as in every program of the suite.
    kplat::prepareApplicationUi();
    QApplication::setQuitOnLastWindowClosed(false);

    auto lock = std::make_unique<kplat::FileLock>(
        kplat::programLockFilePath(QStringLiteral("Tamsel"), kplat::applicationFilePath()));
    if (!lock->tryLock(200))
        return 0;

    int result = 0;
    {
        TrayDaemon daemon;
        result = app.exec();
    }
    lock->unlock();
    return result;
}
