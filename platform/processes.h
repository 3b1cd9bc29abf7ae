#pragma once
// The process table and process control. Process matching uses the file name
// of the executable image (the suite's programs keep their target-system names,
// "Kestrune.exe", "Tamsel.exe", ...), compared case-insensitively.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kplat {

struct ProcessInfo {
    qint64 pid = 0;
    qint64 parentPid = 0;
    QString exeName;     // file name of the image ("Kestrune.exe")
    QString imagePath;   // full host path of the image
};

// A snapshot of the processes this user can see.
QList<ProcessInfo> listProcesses();
// Pids whose image file name equals exeName, ignoring case.
QList<qint64> findProcesses(const QString& exeName);
// Pids whose image is the program at imagePath (a host path; folders reached
// through links resolved), so a program of the same name in another folder
// never counts.
QList<qint64> findProcessesByImage(const QString& imagePath);
std::optional<ProcessInfo> processInfo(qint64 pid);
bool isProcessRunning(qint64 pid);
qint64 currentProcessId();
// Ends a process at once (the target system's TerminateProcess).
bool terminateProcess(qint64 pid);
// Ends the current process at once with the exit code (the target system's
// TerminateProcess on itself): no destructors, no exit handlers, no flushing.
// This platform carries only the low 8 bits of the code, so 0x40000015 ends
// with 21 and 0xC000000D with 13.
[[noreturn]] void terminateCurrentProcess(quint32 exitCode);
// Waits until the process has ended; false on time-out.
bool waitForProcessExit(qint64 pid, int msecs);
// Splits a Windows command line into its program and arguments by the target
// system's rules: the program ends at its closing quote or the first blank;
// in the arguments, blanks separate outside quotes, 2n backslashes before a
// quote give n and toggle quoting, 2n+1 give n and a literal quote, and ""
// inside quotes is a literal quote.
QStringList splitCommandLine(const QString& commandLine);

// Starts a program detached from this process (a host path).
bool startDetached(const QString& program, const QStringList& args,
                   const QString& workingDir = QString(), qint64* pid = nullptr);

// Processes of the emulated machine that run inside this process: the system
// tools the command runner emulates, started without waiting
// (startSystemToolDetached). body runs on a thread of its own; the process
// gets an id above every id the host gives out, and isProcessRunning,
// waitForProcessExit, processInfo, findProcesses and listProcesses see it
// until body returns its exit code. It cannot be terminated. Threads still
// running when the program ends are waited for.
qint64 startEmulatedProcess(const QString& imagePath, std::function<int()> body);
// The exit code of an emulated process that has ended; nothing while it runs
// and for any other id.
std::optional<int> emulatedProcessExitCode(qint64 pid);

// The process table, or nothing when it cannot be read (the target system's
// snapshot failing). A caller that must not touch a program's files while it
// runs takes nothing for "may be running".
std::optional<QList<ProcessInfo>> processSnapshot();


// A program started by a Windows command line (the target system's
// CreateProcess and ShellExecuteEx): a process to wait on, with its exit code.
// The process is reaped only under the object's lock, so terminate() can never
// reach another process that was given the same id after this one ended.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual qint64 pid() const = 0;
    // True once the process has ended (within msecs; a negative wait has no limit).
    virtual bool waitForExit(int msecs) = 0;
    // The exit code once ended; the code given to terminate() when it ended that way.
    virtual std::optional<quint32> exitCode() = 0;
    // Ends the process with the code unless it has ended already.
    virtual bool terminate(quint32 exitCode) = 0;
};

struct StartOptions {
    QString workingDir;        // Windows form or host path; empty: this process's
    bool hidden = false;       // no window (the program is told by KESTRUNE_START_HIDDEN=1)
    bool elevated = false;     // "runas": refused when the machine refuses elevation
};

// Target-system error codes of a start.
constexpr quint32 kErrorFileNotFound = 2;
constexpr quint32 kErrorAccessDenied = 5;
constexpr quint32 kErrorBadExeFormat = 193;
constexpr quint32 kErrorCancelled = 1223;   // the user refused elevation

// Starts the program that a Windows command line names (its first word, a
// machine path) with the rest of the line split by the target system's rules.
// An elevated start runs with KESTRUNE_ELEVATED=1 in its environment. Nothing
// and the error code in *error when it cannot start.
std::shared_ptr<ChildProcess> startCommandLine(const QString& commandLine, const StartOptions& options,
                                               quint32* error = nullptr);

// The Windows command line of a program and its arguments, so that
// splitCommandLine gives them back: an argument with blanks or quotes is
// quoted, a switch "--name=value" around its value only ("--name=\"a b\"").
QString windowsCommandLine(const QStringList& programAndArgs);

// The machine's answer to an elevation request (a switch in its state
// folder, for tests and the demo): refused, elevated starts fail with 1223.
void setElevationRefused(bool refused);
bool elevationRefused();
// True in a process that was started elevated.
bool isElevatedProcess();

namespace processtest {
// Tests: processSnapshot fails until this is called with false.
void failSnapshots(bool fail);
} // namespace processtest

} // namespace kplat
