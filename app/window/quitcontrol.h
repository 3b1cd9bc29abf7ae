#pragma once
// How the main program ends: a watchdog that ends the process some time
// after a quit, and the immediate end. Both first let the data manager's
// background writer finish what is queued (bounded at kWriterFlushMs), so a
// quit never cuts off a cache write.

#include <functional>

#include <QtGlobal>

namespace quitcontrol {

constexpr int kWriterFlushMs = 2000;

// Waits (at most kWriterFlushMs) for the queued database writes, then ends
// the current process with the exit code.
void terminateProcess(quint32 exitCode);
// A detached thread that sleeps delayMs, then terminateProcess(0).
void startQuitWatchdog(int delayMs);

// Tests: the end of the process is handed to this function instead (from
// any thread); null restores the real end.
void setTerminatorForTesting(std::function<void(quint32)> terminator);

} // namespace quitcontrol
