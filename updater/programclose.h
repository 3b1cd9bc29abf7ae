#pragma once
// Ending the suite's programs of one installation before its files are
// replaced. Only the processes whose image is that folder's Tamsel.exe or
// Kestrune.exe are touched: a program of the same name elsewhere, and the
// updater itself, are left alone. The main program is asked to close first,
// so its quit finishes the work it is doing (a move, a clean); it is ended
// by force only when it has no window or does not answer.

#include <QList>
#include <QString>

namespace kupdate {

struct CloseOptions {
    // How long a program that answered the close request may take to end.
    int closeWaitMs = 15000;
    // How long a forced end may take to show (50 checks of 100 ms).
    int killWaitMs = 5000;
    // A main program without a window may be at the end of its quit (its
    // window is gone, its last writes are not): it is given this long to
    // end by itself before it is ended by force.
    int quitGraceMs = 3000;
};

// Pids of the processes whose image is exactly imagePath (never this
// process). Nothing when the process table cannot be read.
bool findProcessesByImage(const QString& imagePath, QList<qint64>* pids);

// Ends the processes of imagePath. closeFirst: ask each window to close
// and wait for an answered request. Texts: "结束进程失败：<name>" when the
// table cannot be read or a process cannot be ended, "等待进程退出超时：
// <name>" when one outlives its wait.
bool endProgram(const QString& imagePath, bool closeFirst, const CloseOptions& options, QString* error);

// Tamsel.exe of workDir (ended at once: its close request only hides its
// tray icon), then Kestrune.exe of workDir (asked to close first). The first
// failure stops it.
bool closeRunningPrograms(const QString& workDir, QString* error, const CloseOptions& options = CloseOptions());

} // namespace kupdate
