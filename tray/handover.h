#pragma once
// Bringing the user to the main program: find the main program of this
// installation (by its image path, never by name alone), activate its window
// and hand over the tip's row, or close it and start it with the row.
// Everything here blocks its thread for bounded times.

#include <QString>

namespace tray {

// "<the tray program's folder>/Kestrune.exe".
QString mainProgramPath();
// The process running mainProgramPath(), 0 when none.
qint64 findMainProgram();

// The limits of the hand-over.
struct HandOverLimits {
    int windowRounds = 15;          // window searches, windowRoundPauseMs apart
    int windowRoundPauseMs = 120;
    int sendTimeoutMs = 2000;       // the WM_COPYDATA answer
    int closeAnsweredWaitMs = 15000; // a main program that answered the close may finish its work
    int terminateWaitMs = 2000;
};

// Activates the main program's window (the first visible unowned one, else
// the first hidden one) and, for nid > 0, sends "tip-nid=<nid>" (its NUL
// included, dwData 1). True only when a window was activated and, for
// nid > 0, the main program accepted the row.
bool activateMainWindow(int nid, const HandOverLimits& limits = HandOverLimits());

// Closes the main program: the close message to its window, then waiting for
// it to end; only a main program without a window, or whose window does not
// answer the close, is terminated. True when no main program runs any more.
bool closeMainProgram(const HandOverLimits& limits = HandOverLimits());

// Starts mainProgramPath() detached, with "--tip-nid=<nid>" for nid > 0.
bool startMainProgram(int nid, qint64* pid = nullptr);

} // namespace tray
