#pragma once
// The process table and process control. Process matching uses the file name
// of the executable image (the suite's programs keep their target-system names,
// "Kestrune.exe", "Tamsel.exe", ...), compared case-insensitively.

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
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

namespace processtest {
// Tests: processSnapshot fails until this is called with false.
void failSnapshots(bool fail);
} // namespace processtest

} // namespace kplat
