// The installer and the uninstaller: one program built twice
// (KESTRUNE_SETUP_UNINSTALL 0 gives setup.exe, 1 gives uninst.exe).

#include "setup/setupactions.h"
#include "setup/setupconfig.h"
#include "setup/ui/setupwindow.h"

#include "platform/environment.h"
#include "platform/namedmutex.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/uistartup.h"

#include <QApplication>
#include <QDir>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

#ifndef KESTRUNE_SETUP_UNINSTALL
#define KESTRUNE_SETUP_UNINSTALL 0
#endif

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Chinese texts in the standard widgets and one installed font family
    // for the system's font names, as in every program of the suite.
    kplat::prepareApplicationUi();
    constexpr bool uninstall = KESTRUNE_SETUP_UNINSTALL != 0;

    const QString exePath = kplat::windowsPath(kplat::applicationFilePath());
    const QString commandLine = ksetup::ownCommandLine(exePath, app.arguments().mid(1));
    ksetup::SetupConfig config = ksetup::parseSetupConfig(uninstall, commandLine, exePath);
    config.resourceRoot = ksetup::resolveResourceRoot(config);

    const bool allowReentry = ksetup::hasSwitch(commandLine, QStringLiteral("--allow-reentry"));
    bool existed = false;
    const auto mutex = kplat::NamedMutex::create(
        ksetup::makeInstanceMutexName(uninstall, ksetup::exeFileName(exePath)), &existed);
    if (!mutex)
        return 0;
    if (existed && !allowReentry)
        return 0;

    const QString& base = config.baseDir;
    ksetup::writeSetupLog(base, QStringLiteral("startup"));
    ksetup::writeSetupLog(base, QStringLiteral("base_dir=") + config.baseDir);
    ksetup::writeSetupLog(base, QStringLiteral("install_dir=") + config.installDir);
    ksetup::writeSetupLog(base, QStringLiteral("skin_file=") + config.skinFile);
    ksetup::writeSetupLog(base, QStringLiteral("allow_reentry=") + QLatin1String(allowReentry ? "1" : "0"));
    ksetup::writeSetupLog(base, QStringLiteral("mutex_last_error=") + QLatin1String(existed ? "183" : "0"));
    ksetup::writeSetupLog(base, QStringLiteral("app_display_name=") + config.appDisplayName);
    ksetup::writeSetupLog(base, QStringLiteral("project_dir_name=") + config.projectDirName);
    if (!config.refusedProjectDirName.isEmpty())
        ksetup::writeSetupLog(base, QStringLiteral("project_dir_name_refused=") + config.refusedProjectDirName);
    ksetup::writeSetupLog(base, QStringLiteral("silent_mode=") + QLatin1String(config.silent ? "1" : "0"));

    const QString folder = ksetup::resourceFolder(config.resourceRoot);
    const QString rootHost = ksetup::hostFile(config.resourceRoot);
    if (!rootHost.isEmpty())
        QDir::setCurrent(rootHost);
    ksetup::writeSetupLog(base, QStringLiteral("resource_root=") + config.resourceRoot);
    ksetup::writeSetupLog(base, QStringLiteral("resource_folder=") + folder);
    // The rich-edit library comes from the system folder only.
    ksetup::writeSetupLog(base, ksetup::systemRichEditAvailable() ? QStringLiteral("riched20=ok")
                                                                   : QStringLiteral("riched20=fail"));

    auto* window = new ksetup::MainWindow(config);
    // Tests of the built program answer its message boxes without a screen:
    // KESTRUNE_SETUP_TEST_ANSWER=yes|no, each box's text going to stderr.
    const QString testAnswer = qEnvironmentVariable("KESTRUNE_SETUP_TEST_ANSWER");
    if (!testAnswer.isEmpty()) {
        const bool yes = testAnswer == QLatin1String("yes");
        window->messageBox = [yes](QMessageBox::Icon, const QString& text, QMessageBox::StandardButtons buttons,
                                   QMessageBox::StandardButton) {
            std::fprintf(stderr, "messagebox: %s\n", text.toUtf8().constData());
            if (buttons & QMessageBox::Yes)
                return yes ? QMessageBox::Yes : QMessageBox::No;
            return QMessageBox::Ok;
        };
        ksetup::SkinWindow::skinLoadFailed = [](const QString& text) {
            std::fprintf(stderr, "messagebox: %s\n", text.toUtf8().constData());
            std::fflush(stderr);
            std::exit(1);
        };
    }
    // An uninstall cut short while it removed its own window description
    // leaves uninstaller parts that can no longer show a window. When nothing
    // else of the suite is left, what remains to do needs no window: the
    // uninstaller removes itself instead of failing, so the uninstall can
    // always be finished.
    if (uninstall && ksetup::onlyUninstallerLeft(config.installDir, exePath)) {
        const auto failedAsBefore = ksetup::SkinWindow::skinLoadFailed;
        ksetup::SkinWindow::skinLoadFailed = [config, exePath, failedAsBefore](const QString& text) {
            ksetup::writeSetupLog(config.baseDir, QStringLiteral("uninstall_without_window reason=") + text);
            const ksetup::SuiteRemoval removal = ksetup::removeSuiteFiles(config.installDir, true, exePath);
            // Nothing more goes into a log in the folder just cleared.
            if (!ksetup::sameFolder(config.baseDir, config.installDir))
                ksetup::writeSetupLog(config.baseDir, QStringLiteral("remove_install_dir ") + removal.word());
            if (removal.outcome == ksetup::SuiteRemoval::Outcome::Removed
                || removal.outcome == ksetup::SuiteRemoval::Outcome::Kept) {
                std::fflush(nullptr);
                kplat::terminateCurrentProcess(0);
            }
            if (failedAsBefore)
                failedAsBefore(text);
        };
    }
    window->resize(760, 550);
    if (!window->create(ksetup::hostFile(folder), ksetup::setupCaption(uninstall))) {
        ksetup::writeSetupLog(base, QStringLiteral("create_window_failed"));
        delete window;
        return 1;
    }
    ksetup::writeSetupLog(base, QStringLiteral("create_window_ok"));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
    if (config.silent) {
        ksetup::writeSetupLog(base, QStringLiteral("show_window_hidden"));
    } else {
        window->show();
        ksetup::writeSetupLog(base, QStringLiteral("show_window"));
    }
    const int rc = app.exec();
    ksetup::writeSetupLog(base, QStringLiteral("message_loop_exit"));
    return rc;
}
