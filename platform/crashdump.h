#pragma once
// Minidumps of a crashing process, written by the main program's crash handler.
// Backend: arrives with crash handling; the emulation writes the dump format's
// header and the faulting signal, so the dump folder rules can be tested here.

#include <QString>

namespace kplat {

// Writes a dump of the current process to path; safe to call from a fatal
// signal or exception handler. False when the file could not be written.
bool writeMiniDump(const QString& path, int signalOrCode);

} // namespace kplat
