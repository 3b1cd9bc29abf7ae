#pragma once
// The setup front-end's one window, in both builds: the start page (install
// options, or the uninstall question with its cards), the progress page and
// the done page; one run at a time on a worker thread, the bar creeping every
// 80 ms while the core runs, the result coming back as a posted message.

#include "setup/setupactions.h"
#include "setup/setupconfig.h"
#include "setup/ui/skinwindow.h"

#include <QMessageBox>

#include <atomic>
#include <functional>

class QThread;

namespace ksetup {

constexpr int kProgressTimer = 1001;
constexpr int kMsgSetupFinished = kMsgApp + 201;
// A silent run that could not start ends the process with this code.
constexpr int kSilentNotStartedExitCode = 2;
// A silent uninstall whose core succeeded but that could not remove every
// file of the suite ends with this code; the uninstaller stays to be run
// again.
constexpr int kUninstallIncompleteExitCode = 3;

// The done page's lines after an uninstall that left files of the suite:
// which (the first few of them, Windows paths) and what to do. Each path
// named, the uninstaller's too, goes through `shown` when one is given (the
// window shortens them to its page's width).
QString incompleteUninstallText(const QStringList& left, const QString& uninstaller,
                                const std::function<QString(const QString& path)>& shown = {});

class MainWindow : public SkinWindow {
    Q_OBJECT
public:
    explicit MainWindow(const SetupConfig& config, QWidget* parent = nullptr);
    ~MainWindow() override;

    void startSetup();
    void onSetupFinished(quint32 code);
    // The done page of an uninstall that left files of the suite (Windows
    // paths), with the uninstaller that stayed to finish the job.
    void showUnfinishedUninstall(const QStringList& left, const QString& uninstaller);
    void updateProgress();
    bool confirmClose();
    // Ends the process (through exitHook); returns only when a test's hook does.
    void exitSetup(int exitCode = 0);
    void ensureDefaultInstallDir();
    void browseInstallDir();
    void closeHandles();

    quint32 runSetupCore();
    void terminateCore();

    // Where the window's ways out go: by default the process ends with the code.
    std::function<void(int exitCode)> exitHook;
    // The message boxes of the window (tests answer them here).
    std::function<QMessageBox::StandardButton(QMessageBox::Icon, const QString& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton defaultButton)>
        messageBox;
    // The folder picker (a host folder, or empty when cancelled).
    std::function<QString(const QString& initialHostFolder)> pickFolder;

    const SetupConfig& config() const { return m_config; }
    int progressValue() const { return m_progress.load(); }
    bool isRunning() const { return m_running.load() != 0; }
    bool isFinished() const { return m_finished; }
    quint32 lastExitCode() const { return m_lastExitCode; }
    QString runDir() const { return m_runDir; }
    int currentPage() const;
    SetupUi setupUi();

protected:
    QString GetWindowClassName() const override;
    QString GetSkinFolder() const override;
    QString GetSkinFile() const override;
    void InitWindow() override;
    void OnFinalMessage() override;
    bool ResponseDefaultKeyEvent(int key) override;
    bool HandleCustomMessage(int msg, quintptr wParam, qintptr lParam) override;
    void Notify(const QString& type, const QString& senderName) override;
    void OnCloseRequest() override;

private:
    QMessageBox::StandardButton ask(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton def);
    void selectPage(int page);
    void setText(const char* label, const QString& text);
    void silentNotStarted(const QString& reason);
    MainProgramHandover handover();

    SetupConfig m_config;
    QThread* m_workerThread = nullptr;
    CoreRunner m_core;
    std::atomic_int m_progress{0};
    std::atomic_int m_running{0};
    quint32 m_lastExitCode = 1;
    bool m_finished = false;
    bool m_desktopShortcut = true;
    bool m_runFolderHeldCore = false;
    QString m_runDir;
    // The worker's removal of the suite's files and its log lines, made
    // before it posts the run's end; empty when none ran.
    SuiteRemoval m_removal;
    QStringList m_folderRemoval;
    bool m_logInRunFolder = false;          // the setup's log lies in the folder cleared
    QString m_uninstallerToRunAgain;        // Windows path, after an unfinished removal
};

} // namespace ksetup
