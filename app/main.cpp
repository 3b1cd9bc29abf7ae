// Kestrune, the main program: one copy per installation, crash dumps, the
// first-run hand-over, the main window and the Qt event loop.

#include "app/startup.h"
#include "kit/ui/cursorfilter.h"
#include "app/window/firstrun.h"
#include "app/window/mainwindow.h"
#include "resources/resources.h"
#include "store/datamanager.h"
#include "store/movehistory.h"
#include "movers/movesettle.h"
#include "app/window/quitcontrol.h"

#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "platform/uistartup.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    // Every window of the program is drawn by Qt's raster engine; none holds
    // OpenGL content. Without this, the first window of a Qt Widgets program
    // loads the display's OpenGL stack (under X the GLX vendor library, the
    // driver and its compiler, the largest part of a bare window's start) only
    // to be able to take OpenGL children later.
    QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    kestruneInitResources();
    kplat::prepareApplicationUi();

    installCrashHandlers();

    kplat::setCurrentProcessAppUserModelId(QStringLiteral("Kestrune.Kestrune"));

    // One copy per installation; the lock goes with this process (never to
    // a program it starts), so a killed copy leaves nothing held.
    auto lock = std::make_unique<kplat::FileLock>(mainLockFilePath());
    if (!lock->tryLock(200))
        return 0;

    if (const int slowCopyMs = testSlowCopyMs(QCoreApplication::arguments()))
        kplat::faults::beforeCopyInPlace(
            [slowCopyMs](const QString&) { std::this_thread::sleep_for(std::chrono::milliseconds(slowCopyMs)); });

    // Moves an earlier run left unfinished are settled once this instance
    // holds the lock, on a thread of their own; every mover list waits for it.
    setMoveSettler([](const std::atomic_bool& stop) { settleUnfinishedMoves(&stop); });
    startMoveSettling();
    // However main is left from here on, the settling has stopped between
    // two files and its thread is joined before the lock and the
    // application's objects go (the quit's watchdog waits for it as well).
    struct SettlingStop {
        ~SettlingStop() { stopMoveSettling(); }
    } settlingStop;

    // The first start after installation reports to the server before the
    // window exists.
    handleFirstRunArguments(QCoreApplication::arguments());

    QApplication::setFont(kplat::applicationUiFont());
    app.setStyleSheet(applicationStyleSheet());

    auto* filter = new ClickableCursorFilter(&app);
    app.installEventFilter(filter);

    int result = 0;
    {
        MainWindow window;
        applyPointingCursors(&window);
        window.show();
        // The program's icon: every size of the icon file decoded and handed
        // to the window system, which is no part of putting the window up.
        QTimer::singleShot(0, &app, [] { QApplication::setWindowIcon(QIcon(QStringLiteral(":/images/Kestrune.ico"))); });

        const int row = parseTipNid(QCoreApplication::arguments());
        if (row > 0)
            QTimer::singleShot(0, &window, [&window, row] { window.navigateFromTip(row); });

        const QString crash = testCrashKind(QCoreApplication::arguments());
        if (!crash.isEmpty())
            QTimer::singleShot(0, &window, [crash] { runTestCrash(crash); });

        result = app.exec();
    }
    stopMoveSettling();
    // Cache writes still queued finish before the process ends.
    if (CDataManager* dm = CDataManager::instance())
        dm->flushBackgroundWrites(quitcontrol::kWriterFlushMs);
    return result;
}
