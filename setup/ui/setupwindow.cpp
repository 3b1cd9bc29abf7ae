#include "setup/ui/setupwindow.h"

#include "setup/installrecord.h"
#include "setup/uninstallevent.h"

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/shell.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStackedWidget>
#include <QThread>
#include <QUrl>

#include <cstdio>

namespace ksetup {

namespace {

// installer.log names at most this many entries that stayed.
constexpr int kMaxLoggedEntries = 200;

// What stayed and why, then the outcome: "remove_install_dir kept_entry"
// for what others put into the folder, "left_entry" for the suite's own
// files that could not go.
QStringList folderRemovalLog(const SuiteRemoval& removal, const QString& runDir)
{
    QStringList lines;
    auto name = [&](const QStringList& paths, const char* word) {
        for (int i = 0; i < paths.size() && i < kMaxLoggedEntries; ++i)
            lines << QStringLiteral("remove_install_dir %1 path=%2").arg(QLatin1String(word), paths.at(i));
        if (paths.size() > kMaxLoggedEntries)
            lines << QStringLiteral("remove_install_dir %1 more=%2").arg(QLatin1String(word)).arg(paths.size() - kMaxLoggedEntries);
    };
    name(removal.left, "left_entry");
    name(removal.kept, "kept_entry");
    lines << QStringLiteral("remove_install_dir ") + removal.word() + QStringLiteral(" dir=") + runDir;
    return lines;
}

// The done page names this many of the files left, then how many more.
constexpr int kShownLeftFiles = 2;

} // namespace

QString incompleteUninstallText(const QStringList& left, const QString& uninstaller,
                                const std::function<QString(const QString& path)>& shown)
{
    auto show = [&](const QString& path) { return shown ? shown(path) : path; };
    QStringList lines{QStringLiteral("以下文件未能删除：")};
    for (int i = 0; i < left.size() && i < kShownLeftFiles; ++i)
        lines << show(left.at(i));
    if (left.size() > kShownLeftFiles)
        lines << QStringLiteral("（另有 %1 个文件）").arg(left.size() - kShownLeftFiles);
    lines << QStringLiteral("请关闭正在使用它们的程序或重启电脑后，再次运行 %1 完成卸载。").arg(show(uninstaller));
    return lines.join(QLatin1Char('\n'));
}

MainWindow::MainWindow(const SetupConfig& config, QWidget* parent)
    : SkinWindow(parent)
    , m_config(config)
{
}

MainWindow::~MainWindow()
{
    // The worker reads this window's members to its last step: a window that
    // goes while it runs (a host that outlives the window) stops its core and
    // waits for it.
    if (m_workerThread && !m_workerThread->isFinished()) {
        terminateCore();
        m_workerThread->wait();
    }
    closeHandles();
}

QString MainWindow::GetWindowClassName() const
{
    return m_config.uninstall ? QStringLiteral("KestruneUninstallWindow") : QStringLiteral("KestruneInstallWindow");
}

QString MainWindow::GetSkinFolder() const
{
    if (!m_config.uninstall)
        return QStringLiteral("ui");
    if (isFolder(joinPath(m_config.resourceRoot, QStringLiteral("ui"))))
        return QStringLiteral("ui");
    if (isFolder(joinPath(m_config.resourceRoot, QStringLiteral("installer-ui"))))
        return QStringLiteral("installer-ui");
    return QStringLiteral("ui");
}

QString MainWindow::GetSkinFile() const
{
    if (!m_config.skinFile.isEmpty())
        return m_config.skinFile;
    return m_config.uninstall ? QStringLiteral("uninstaller.xml") : QStringLiteral("installer.xml");
}

void MainWindow::OnFinalMessage()
{
    // The window is gone; the process ends through exitSetup, which every
    // way out takes.
}

bool MainWindow::ResponseDefaultKeyEvent(int key)
{
    // Neither key closes the window or starts anything.
    return key == Qt::Key_Escape;
}

void MainWindow::InitWindow()
{
    if (QCheckBox* c = option(QStringLiteral("agree_check")))
        c->setChecked(true);
    if (QCheckBox* c = option(QStringLiteral("desktop_check")))
        c->setChecked(true);
    if (QCheckBox* c = option(QStringLiteral("startup_check")))
        c->setChecked(true);
    updateProgress();
    if (!m_config.uninstall) {
        if (QLineEdit* e = editBox(QStringLiteral("install_dir")))
            e->setText(m_config.installDir);
    }
    if (m_config.silent)
        startSetup();
}

int MainWindow::currentPage() const
{
    QStackedWidget* pages = tabLayout(QStringLiteral("pages"));
    return pages ? pages->currentIndex() : -1;
}

void MainWindow::selectPage(int page)
{
    if (QStackedWidget* pages = tabLayout(QStringLiteral("pages")))
        pages->setCurrentIndex(page);
}

void MainWindow::setText(const char* name, const QString& text)
{
    if (QLabel* l = label(QString::fromLatin1(name)))
        l->setText(text);
}

QMessageBox::StandardButton MainWindow::ask(QMessageBox::Icon icon, const QString& text,
                                            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def)
{
    if (messageBox)
        return messageBox(icon, text, buttons, def);
    QMessageBox box(icon, setupCaption(m_config.uninstall), text, buttons, isVisible() ? this : nullptr);
    box.setDefaultButton(def);
    return QMessageBox::StandardButton(box.exec());
}

SetupUi MainWindow::setupUi()
{
    SetupUi ui;
    ui.warn = [this](const QString& text) { ask(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok); };
    ui.askYesNo = [this](const QString& text) {
        return ask(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    return ui;
}

MainProgramHandover MainWindow::handover()
{
    return MainProgramHandover(m_config, m_runDir, setupUi());
}

void MainWindow::Notify(const QString& type, const QString& name)
{
    if (type != QLatin1String("click"))
        return;
    if (!m_config.uninstall) {
        if (name == QLatin1String("closebtn")) {
            confirmClose();
        } else if (name == QLatin1String("browse_btn")) {
            browseInstallDir();
        } else if (name == QLatin1String("install_btn")) {
            startSetup();
        } else if (name == QLatin1String("launch_btn")) {
            handover().launchMainProgram();
            exitSetup();
        } else if (name == QLatin1String("license_link")) {
            kplat::openUrl(QUrl(privacyPolicyUrl()));
        }
        return;
    }
    if (name == QLatin1String("closebtn")) {
        if (m_running.load() == 0)
            exitSetup();
        else
            confirmClose();
    } else if (name == QLatin1String("uninstall_btn")) {
        startSetup();
    } else if (name == QLatin1String("clean_card_btn") || name == QLatin1String("slim_card_btn")) {
        handover().launch_to_page(1);
        exitSetup();
    } else if (name == QLatin1String("service_card_btn")) {
        handover().launch_to_page(5);
        exitSetup();
    } else if (name == QLatin1String("keep_btn")) {
        handover().launch_to_page(10);
        exitSetup();
    } else if (name == QLatin1String("done_btn")) {
        exitSetup();
    }
}

void MainWindow::OnCloseRequest()
{
    // The system's close (Alt+F4, the task bar) takes the close button's road.
    Notify(QStringLiteral("click"), QStringLiteral("closebtn"));
}

void MainWindow::silentNotStarted(const QString& reason)
{
    // A silent run has no window to wait on: it ends, and says why.
    if (!m_config.silent)
        return;
    writeSetupLog(m_config.baseDir, QStringLiteral("silent_run_not_started reason=") + reason);
    exitSetup(kSilentNotStartedExitCode);
}

void MainWindow::startSetup()
{
    int idle = 0;
    if (!m_running.compare_exchange_strong(idle, 1))
        return;
    const QString caption = setupCaption(m_config.uninstall);
    if (m_config.uninstall) {
        m_runDir = m_config.installDir;
        m_runFolderHeldCore = runFolderHoldsUninstallCore(m_runDir);
        if (!closeInstalledPrograms(setupUi(), m_runDir)) {
            m_running.store(0);
            silentNotStarted(QStringLiteral("programs_not_closed"));
            return;
        }
        setText("progress_title", QStringLiteral("正在卸载中，请稍后"));
        setText("progress_detail", QStringLiteral("正在关闭相关进程并清理组件，请稍候..."));
        selectPage(1);
    } else {
        ensureDefaultInstallDir();
        QCheckBox* agree = option(QStringLiteral("agree_check"));
        if (agree && !agree->isChecked()) {
            m_running.store(0);
            if (m_config.silent) {
                silentNotStarted(QStringLiteral("agreement_not_selected"));
                return;
            }
            ask(QMessageBox::Warning, QStringLiteral("请先勾选安装许可协议。"), QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        QLineEdit* box = editBox(QStringLiteral("install_dir"));
        if (!box || box->text().isEmpty()) {
            m_running.store(0);
            if (m_config.silent) {
                silentNotStarted(QStringLiteral("install_dir_empty"));
                return;
            }
            ask(QMessageBox::Warning, QStringLiteral("安装目录不能为空。"), QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
        m_runDir = longPath(appendProjectDirName(box->text(), m_config.projectDirName, false));
        box->setText(m_runDir);
        QCheckBox* desktop = option(QStringLiteral("desktop_check"));
        m_desktopShortcut = !desktop || desktop->isChecked();
        setText("progress_title", QStringLiteral("正在安装中，请稍后"));
        setText("progress_detail", QStringLiteral("一键智能瘦身，安全释放C盘空间，让系统重获新生！"));
        selectPage(1);
    }
    m_finished = false;
    m_lastExitCode = 1;
    m_progress.store(5);
    updateProgress();
    setTimer(kProgressTimer, 80);
    closeHandles();
    m_removal = SuiteRemoval();
    m_folderRemoval.clear();
    m_logInRunFolder = false;
    m_uninstallerToRunAgain.clear();
    QThread* worker = QThread::create([this] {
        const QString own = kplat::windowsPath(kplat::applicationFilePath());
        InstallRecordTaken record;
        if (m_config.uninstall) {
            // The ids go with the program's files: read them before the core runs.
            ReportSession::instance().fillMissingIds(hostFile(m_runDir));
            // The event's lines go to installer.log beside the program, but
            // never into a file of the user's under that name.
            if (sameFolder(exeDirectory(own), m_runDir)
                && FolderOwnership::of(m_runDir).isUsers(QStringLiteral("installer.log")))
                ReportSession::instance().logFolder = hostFile(m_config.baseDir);
        } else {
            // What the folder holds before the core lays anything is on
            // record first, so an install cut short at any moment leaves the
            // user's items named for the uninstall.
            record = takeInstallRecord(m_runDir);
            if (record.error != 0) {
                writeSetupLog(m_config.baseDir, QStringLiteral("install_record_failed error=%1 dir=%2")
                                                    .arg(record.error)
                                                    .arg(m_runDir));
                postMessage(kMsgSetupFinished, quintptr(record.error), 0);
                return;
            }
        }
        // An uninstall cut short in its last steps left only the uninstaller
        // without its core: the core's work is done, what is left is to go.
        const bool onlyItself = m_config.uninstall && !m_runFolderHeldCore && onlyUninstallerLeft(m_runDir, own);
        if (onlyItself)
            writeSetupLog(m_config.baseDir, QStringLiteral("uninstall_core_skipped reason=only_uninstaller_left"));
        const quint32 code = onlyItself ? 0 : runSetupCore();
        if (!m_config.uninstall && code != 0)
            dropUnusedInstallRecord(m_runDir, record);
        if (!m_config.uninstall && code == 0) {
            // The hand-over to the first start, written here so the window's
            // thread never waits on the disk.
            const QString folder = m_runDir.isEmpty() ? m_config.installDir : m_runDir;
            if (!writeInstallIni(folder, m_config.installerName))
                writeSetupLog(m_config.baseDir, QStringLiteral("install_ini_not_written dir=") + folder);
        }
        if (m_config.uninstall && code == 0) {
            if (!onlyItself)
                ReportSession::instance().reportUninstallEvent(hostFile(m_runDir));
            // The suite's files the core left can be many: removed here, so
            // the window's thread never waits on the disk. The log says so
            // first, so a run cut short is told apart from one that never
            // got this far.
            if (!m_runDir.isEmpty() && pathExists(m_runDir)) {
                writeSetupLog(m_config.baseDir, QStringLiteral("remove_install_dir begin dir=") + m_runDir);
                m_removal = removeSuiteFiles(m_runDir, m_runFolderHeldCore || onlyItself, own);
                m_folderRemoval = folderRemovalLog(m_removal, m_runDir);
                // A log in the folder just cleared would be a file of the
                // suite's left behind: nothing more is written there.
                m_logInRunFolder = sameFolder(m_config.baseDir, m_runDir);
                m_uninstallerToRunAgain = joinPath(m_runDir, QString::fromLatin1(kUninstallerName));
                if (!pathExists(m_uninstallerToRunAgain))
                    m_uninstallerToRunAgain = own;
            }
        }
        postMessage(kMsgSetupFinished, quintptr(code), 0);
    });
    if (!worker) {
        killTimer(kProgressTimer);
        m_running.store(0);
        if (m_config.silent) {
            silentNotStarted(QStringLiteral("worker_not_created"));
            return;
        }
        ask(QMessageBox::Critical, QStringLiteral("无法启动后台安装任务。"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    m_workerThread = worker;
    worker->start();
}

quint32 MainWindow::runSetupCore()
{
    if (m_config.uninstall)
        return runUninstallCore(m_core, m_runDir);
    return runInstallCore(m_core, m_config, m_runDir, m_desktopShortcut);
}

void MainWindow::terminateCore()
{
    m_core.terminate();
}

void MainWindow::closeHandles()
{
    if (!m_workerThread)
        return;
    QThread* t = m_workerThread;
    m_workerThread = nullptr;
    if (t->isFinished()) {
        delete t;
    } else {
        // A worker still waiting on its core is left to end by itself.
        connect(t, &QThread::finished, t, &QObject::deleteLater);
    }
}

bool MainWindow::HandleCustomMessage(int msg, quintptr wParam, qintptr)
{
    if (msg == kMsgTimer && wParam == kProgressTimer) {
        if (m_running.load() == 0)
            return true;
        int p = m_progress.load();
        if (p < 94)
            m_progress.store(p + 1);
        updateProgress();
        return true;
    }
    if (msg == kMsgSetupFinished) {
        killTimer(kProgressTimer);
        onSetupFinished(quint32(wParam));
        return true;
    }
    return false;
}

void MainWindow::onSetupFinished(quint32 code)
{
    if (m_running.load() == 0 && m_finished)
        return;   // a worker's message after the run was ended on the close road
    m_lastExitCode = code;
    m_running.store(0);
    m_progress.store(code == 0 ? 100 : 0);
    updateProgress();
    m_finished = true;
    if (m_workerThread)
        m_workerThread->wait(1000);   // it posted its message as its last step
    closeHandles();
    const bool logInRunFolder = m_config.uninstall && code == 0 && m_logInRunFolder;
    if (!logInRunFolder)
        writeSetupLog(m_config.baseDir, QStringLiteral("setup_finished code=") + QString::number(code));
    if (code != 0) {
        if (m_config.silent) {
            // The caller of a silent run learns the core's code (this
            // platform carries its low 8 bits; a code whose low bits are 0
            // still ends as a failure).
            const int exitCode = (code & 0xFFu) != 0 ? int(code & 0xFFu) : 1;
            exitSetup(exitCode);
            return;
        }
        selectPage(0);
        ask(QMessageBox::Critical, QStringLiteral("执行失败，错误码: ") + QString::number(code), QMessageBox::Ok,
            QMessageBox::Ok);
        return;
    }
    const bool incomplete = m_config.uninstall && m_removal.outcome == SuiteRemoval::Outcome::Incomplete;
    // The worker wrote Install.ini, or removed the suite's files, before it
    // posted the run's end.
    if (m_config.uninstall && !logInRunFolder) {
        for (const QString& line : qAsConst(m_folderRemoval))
            writeSetupLog(m_config.baseDir, line);
    }
    if (m_config.silent) {
        exitSetup(incomplete ? kUninstallIncompleteExitCode : 0);
        return;
    }
    if (incomplete) {
        // Not done: the page says so, names what is left and where, and the
        // uninstaller that stayed to finish the job.
        showUnfinishedUninstall(m_removal.left, m_uninstallerToRunAgain);
    }
    selectPage(2);
}

void MainWindow::showUnfinishedUninstall(const QStringList& left, const QString& uninstaller)
{
    setPicture(QStringLiteral("done_image"), QStringLiteral("unfinished.svg"));
    setText("done_title", QStringLiteral("卸载未完成"));
    QLabel* detail = label(QStringLiteral("done_detail"));
    if (!detail)
        return;
    // A path wider than the label wraps wherever the line breaker finds room,
    // or overflows it whole when it has none (a long name without spaces),
    // and pushes the instruction out of the label: every path is one line at
    // most, its middle left out, so the drive and the file's name stay.
    detail->ensurePolished();
    const QFontMetrics metrics = detail->fontMetrics();
    const QFontMetricsF exact(detail->font());
    const int width = detail->contentsRect().width();
    detail->setText(incompleteUninstallText(left, uninstaller, [&](const QString& path) {
        // The shortening measures in whole pixels; the label lays the line
        // out unrounded, up to a pixel wider, and would wrap it.
        QString shown = path;
        for (int room = width; room > 0 && exact.horizontalAdvance(shown) > width; --room)
            shown = metrics.elidedText(path, Qt::ElideMiddle, room);
        return shown;
    }));
}

void MainWindow::updateProgress()
{
    const int value = m_progress.load();
    if (QProgressBar* bar = progress(QStringLiteral("progress_bar")))
        bar->setValue(value);
    setText("progress_percent", QStringLiteral("已完成 ") + QString::number(value) + QLatin1Char('%'));
}

bool MainWindow::confirmClose()
{
    if (!m_config.uninstall && m_finished && m_lastExitCode == 0) {
        handover().launchMainProgram();
        exitSetup();
        return true;
    }
    const bool running = m_running.load() == 1;
    QString text = QStringLiteral("确定要关闭当前窗口吗？");
    if (running) {
        text = m_config.uninstall ? QStringLiteral("卸载正在进行中，关闭窗口会中止当前卸载。是否继续关闭？")
                                  : QStringLiteral("安装正在进行中，关闭窗口会中止当前安装。是否继续关闭？");
    }
    if (ask(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    if (m_running.load() == 1) {
        killTimer(kProgressTimer);
        terminateCore();
        if (m_workerThread)
            m_workerThread->wait(3000);
        closeHandles();
        m_running.store(0);
        m_finished = true;
    }
    exitSetup();
    return true;
}

void MainWindow::exitSetup(int exitCode)
{
    killAllTimers();
    endBootstrapperParent();
    destroyWindow();
    if (exitHook) {
        exitHook(exitCode);
        return;
    }
    std::fflush(nullptr);
    kplat::terminateCurrentProcess(quint32(exitCode));
}

void MainWindow::ensureDefaultInstallDir()
{
    QLineEdit* box = editBox(QStringLiteral("install_dir"));
    if (box && box->text().isEmpty())
        box->setText(appendProjectDirName(QStringLiteral("C:\\Kestrune"), m_config.projectDirName, false));
}

void MainWindow::browseInstallDir()
{
    ensureDefaultInstallDir();
    QLineEdit* box = editBox(QStringLiteral("install_dir"));
    const QString initial = box ? box->text() : QStringLiteral("C:\\Kestrune");
    // The picker starts at the nearest folder that exists.
    QString host = hostFile(initial);
    while (!host.isEmpty() && !QFileInfo(host).isDir() && host != QFileInfo(host).absolutePath())
        host = QFileInfo(host).absolutePath();
    QString chosen;
    if (pickFolder)
        chosen = pickFolder(host);
    else {
        const QString windows = kplat::chooseFolder(this, QStringLiteral("选择安装目录"), kplat::windowsPath(host));
        chosen = windows.isEmpty() ? QString() : hostFile(windows);
    }
    if (chosen.isEmpty())
        return;
    const QString windows = kplat::windowsPath(QDir::cleanPath(chosen));
    if (windows.isEmpty() || !box)
        return;
    box->setText(appendProjectDirName(windows, m_config.projectDirName, false));
}

} // namespace ksetup
