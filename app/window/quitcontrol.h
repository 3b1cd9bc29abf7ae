#pragma once
// How the main program ends: a watchdog that ends the process some time
// after a quit, and the immediate end. Both first let the settling of
// unfinished moves stop between two files and the data manager's background
// writer finish what is queued (each bounded), so a quit never cuts off a
// cache write or leaves a file half copied.

#include <functional>

#include <QtGlobal>

namespace quitcontrol {

constexpr int kWriterFlushMs = 2000;
// How long an end waits for the settling of unfinished moves to stop at its
// next file (a copy under way undoes itself, so this is short).
constexpr int kSettleStopMs = 5000;

// Stops the settling of unfinished moves (at most kSettleStopMs), waits (at
// most kWriterFlushMs) for the queued database writes, then ends the current
// process with the exit code.
void terminateProcess(quint32 exitCode);
// A detached thread that sleeps delayMs, then terminateProcess(0).
void startQuitWatchdog(int delayMs);
// Watchdogs started and not yet past their end (tests wait for 0 before
// they take their terminator away, so no late watchdog ends the test).
int runningQuitWatchdogs();

// Tests: the end of the process is handed to this function instead (from
// any thread); null restores the real end.
void setTerminatorForTesting(std::function<void(quint32)> terminator);

} // namespace quitcontrol
