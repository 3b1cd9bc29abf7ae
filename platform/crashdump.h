#pragma once
// Crash dumps of a program of the suite. installCrashHandlers catches the
// fatal signals (on an alternate stack for the installing thread) and
// std::terminate; the first failure writes one dump file and ends the
// process, any further failing thread waits for that end. The dump is our
// own small text format: program, process and thread, signal and fault
// address, the backtrace and the memory map. It is written with
// async-signal-safe calls only: folder and name parts are prepared when the
// handlers are installed.
//
// Exit codes: the target system's codes, of which this platform carries the
// low 8 bits (terminateCurrentProcess): SIGSEGV and SIGBUS stand for an
// access violation (0xC0000005, ends with 5), SIGILL for an illegal
// instruction (0xC000001D, 29), SIGFPE for a division by zero (0xC0000094,
// 148); SIGABRT and std::terminate give STATUS_FATAL_APP_EXIT (0x40000015,
// 21).

#include <QDateTime>
#include <QString>

namespace kplat {

constexpr quint32 kExitFatalAppExit = 0x40000015;
constexpr quint32 kExitAccessViolation = 0xC0000005;
constexpr quint32 kExitIllegalInstruction = 0xC000001D;
constexpr quint32 kExitDivideByZero = 0xC0000094;

// Installs the handlers once per process; the dump goes to
// "<dumpDir>/<prefix>_<yyyyMMdd_HHmmss_zzz>_<pid>.dmp" (local time of the
// failure, mode 0600; the folder is made when a dump is due). False when the
// settings do not fit the prepared buffers.
bool installCrashHandlers(const QString& dumpDir, const QString& prefix);

// The file name a dump written at that time would get.
QString crashDumpFileName(const QString& prefix, const QDateTime& localTime, qint64 pid);

// Writes the dump of the current process now, as a handler would for the
// signal (0: no signal, an uncaught exception); claims the once-per-process
// guard. True when the file was written completely. For the handlers and
// for tests; needs installCrashHandlers first.
bool writeCrashDump(int signal);

} // namespace kplat
