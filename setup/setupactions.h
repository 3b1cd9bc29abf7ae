#pragma once
// What the setup front-end does to the machine: the install and uninstall
// cores (outside programs) and their command lines, Install.ini for the main
// program's first start, closing the suite's running programs, handing a
// navigation row to the main program or starting it, and the process queries
// of the exit path. No window: questions and warnings go through callbacks.

#include "setup/setupconfig.h"
#include "setup/suitefiles.h"

#include "platform/processes.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>

namespace ksetup {

constexpr const char* kInstallCoreName = "KestruneCore.exe";
constexpr const char* kMainProgramName = "Kestrune.exe";

// "[Install]" CR CR LF "filename=<name>" CR CR LF, written whole and never
// through a link; false when the folder is empty, the file cannot be written,
// or something other than an earlier hand-over is under the name, which
// stays as it is.
bool writeInstallIni(const QString& folder, const QString& installerName);

QString quoted(const QString& text);
// The install core's command line: quoted core path, /S, /DESKTOP=1 when
// wanted, /APP_DISPLAY_NAME="<name>" (left out, so the core's own default
// holds, when the name is empty or holds a quote), /D=<folder> last, unquoted.
QString installCoreCommandLine(const QString& baseDir, const QString& runDir, bool desktopShortcut,
                               const QString& displayName);
// "/S _?=<folder>".
QString uninstallCoreParameters(const QString& runDir);

// <temp>\KestruneTemp\<name> (the folder is made).
QString tempFolderPath(const QString& name);
// A new folder of its own below KestruneTemp (Windows form), or empty.
QString newTempCoreFolder();
// Removes the uninstall core's copies that earlier runs left below
// KestruneTemp (a run that was killed leaves its copy), except those a
// running process was started from; the number of copies removed.
int removeStaleCoreCopies();

// The core of the current run, shared between the worker that waits on it
// and the window that may end it.
class CoreRunner {
public:
    // Starts the command line and waits for its end: the exit code, or the
    // system's error code when it cannot start.
    quint32 run(const QString& commandLine, const kplat::StartOptions& options);
    // Ends the running core with 1223 and waits up to 3000 ms; nothing when
    // none runs (an ended core's id is never used).
    void terminate();
    bool isRunning();

private:
    std::mutex m_mutex;
    std::shared_ptr<kplat::ChildProcess> m_core;
};

// The install core: <baseDir>\support\KestruneCore.exe, hidden, unelevated.
quint32 runInstallCore(CoreRunner& runner, const SetupConfig& config, const QString& runDir, bool desktopShortcut);
// The uninstall core: runDir's Dunmere.exe copied into a new folder below
// KestruneTemp and run elevated from there; the copies of earlier runs go
// first and this run's own once the core has ended. A failed copy fails the
// run with its error code (the copy never falls back to an older file).
quint32 runUninstallCore(CoreRunner& runner, const QString& runDir);

// Whether the run folder may be cleared of the suite after an uninstall: it
// held the uninstall core when the run started and is no shared system
// folder (drive roots included).
bool runFolderHoldsUninstallCore(const QString& runDir);
bool mayRemoveRunFolder(const QString& runDir, bool heldCoreAtStart);

// What the removal after the uninstall core did to the run folder.
struct SuiteRemoval {
    enum class Outcome {
        Removed,      // nothing of the folder is left
        Kept,         // the suite's files are gone; the folder stays with others' files
        Incomplete,   // some of the suite's own files could not be removed; the uninstaller stays
        Refused,      // the folder was not the suite's to clear: nothing was touched
    };
    Outcome outcome = Outcome::Refused;
    QStringList kept;   // Windows paths of the folder's entries the suite did not put there
    QStringList left;   // Windows paths of the suite's own files that stayed
    // "ok", "kept", "incomplete" or "refused", the log's word for the outcome.
    QString word() const;
};

// Removes from the run folder only what the suite put there (installrecord.h):
// every file the suite writes that the installer's record does not say was
// there before, wherever it lies (its programs, what the installed manifest
// and the updates installed, the data and work folders' files, Install.ini
// when it is the suite's hand-over), and then each folder the suite made
// that is empty; the user's files stay, wherever they are. The manifest goes
// after the files it lists. The uninstaller (Dunmere.exe, installer-ui,
// uninst.exe and ownProgram, the running program, when it lies in the
// folder) and last the record go only when nothing else of the suite is
// left: a file that could not be removed (one in use is also put on the
// system's list for its next start) leaves the uninstall Incomplete, with
// everything needed to run it again.
SuiteRemoval removeSuiteFiles(const QString& runDir, bool heldCoreAtStart, const QString& ownProgram = QString());
// True when the run folder holds no file of the suite but parts of the
// uninstaller other than its core (uninst.exe, ownProgram, installer-ui,
// the record): what an uninstall cut short in its very last steps leaves.
// The user's files, and folders the suite made, do not count. Running
// again, the uninstaller then only removes itself.
bool onlyUninstallerLeft(const QString& runDir, const QString& ownProgram = QString());
// removeSuiteFiles without the running program: true when no folder is left.
bool removeRunFolder(const QString& runDir, bool heldCoreAtStart);

// Process queries of the exit path.
qint64 parentProcessId(qint64 pid);
bool processExeName(qint64 pid, QString* name);
QString processImagePath(qint64 pid);   // Windows form
bool isParentSetupBootstrapper(const QString& fileName);
// Ends the parent process when it is the setup bootstrapper.
bool endBootstrapperParent();

// The window's message boxes, as the actions need them.
struct SetupUi {
    std::function<void(const QString& text)> warn;
    std::function<bool(const QString& text)> askYesNo;
};

// Closes every process of the name that runs from the folder: a close
// request to its windows, 3000 ms, then, only for one without a window or
// that did not answer, termination and 3000 ms more; repeated while any is
// left (bounded). True when none runs any more; a process table that cannot
// be read closes nothing.
bool closeRunningProgram(const SetupUi& ui, const QString& folder, const QString& name);
// The question, then Kestrune, Update, Pellorin and Tamsel in that order.
bool closeInstalledPrograms(const SetupUi& ui, const QString& runDir);

// Handing over to the main program after an install or uninstall.
class MainProgramHandover {
public:
    MainProgramHandover(const SetupConfig& config, const QString& runDir, const SetupUi& ui)
        : m_config(config), m_runDir(runDir), m_ui(ui) {}

    // The main program's window, visible first, else its first hidden one.
    bool findMainProgramWindow(quint64* window) const;
    bool send_tip_nid(int nid, quint32* error = nullptr) const;
    void launch_to_page(int nid) const;
    void launchMainProgram() const;
    // The parameters of a start: --frist=1, --filename= (quoted when it has
    // a blank; left out when it holds a quote), then any extra text.
    QString startParameters(const QString& extra = QString()) const;
    // How long one send waits, and the pause between deliveries after a start.
    int sendTimeoutMs = 2000;
    int retryPauseMs = 200;

private:
    QString folder() const;
    int shellOpen(const QString& app, const QString& params, const QString& folder) const;
    SetupConfig m_config;
    QString m_runDir;
    SetupUi m_ui;
};

// The system's rich-edit library is looked up in the machine's System32 only,
// never beside the installer: "riched20=ok" or "riched20=fail".
bool systemRichEditAvailable();

// The privacy-policy page of "license_link": https://<asset host>/murralt/page/privacy.html.
QString privacyPolicyUrl();

} // namespace ksetup
