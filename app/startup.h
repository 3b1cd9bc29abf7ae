#pragma once
// The main program's start-up rules, without a window: the single-instance
// lock file, the command-line switches (compared without regard to case),
// Install.ini of the first start after installation, and the hand-over
// number of the tray program and the installer ("tip-nid=<row>").

#include <QString>
#include <QStringList>

// "Kestrune_<md5>.lock" in the temp folder; <md5> from the program's path.
QString mainLockFilePath();

// "Install.ini" in the program's folder, and its "Install/filename" value
// trimmed (empty when the file or the key is missing).
QString installIniPath();
QString readInstallFileName();

// What the command line and Install.ini ask of the first start: "--frist=1"
// sets the flag; "--filename=" names the installer (the last one counts).
// When the flag or the name is missing the name comes from Install.ini, and
// a name found there sets the flag.
struct FirstRunRequest {
    bool firstRun = false;
    QString installerName;
};
FirstRunRequest parseFirstRunArguments(const QStringList& args);

// The row of the first "--tip-nid=" argument; 0 when there is none or its
// value is not a number.
int parseTipNid(const QStringList& args);

// The row of a hand-over text "tip-nid=<number>" (prefix in any case, blanks
// around the number, one terminating NUL allowed); 0 for anything else: no
// such prefix, no plain decimal number, other characters, or a text longer
// than kMaxHandOverChars.
constexpr int kMaxHandOverChars = 64;
int parseHandOverText(const QString& text);
// The same rule for the value after "--tip-nid=" or "tip-nid=".
int parseRowNumber(const QString& value);

// The folder "dump" beside the program (not created here).
QString dumpDirectoryPath();
// Installs the crash handlers that write one dump "Kestrune_<time>_<pid>.dmp"
// into dumpDirectoryPath() and end the process (platform/crashdump.h).
bool installCrashHandlers();

// Tests only: with KESTRUNE_TEST_HOOKS=1 in the environment, an argument
// "--test-crash=<kind>" makes the program fail once its window is up: "main"
// (access violation on the GUI thread), "worker" (on a worker thread),
// "threads" (four threads at once), "abort", "terminate" (an uncaught
// exception). Empty when the program is to run normally.
QString testCrashKind(const QStringList& args);
// Tests only: with KESTRUNE_TEST_HOOKS=1, "--test-slow-copy=<ms>" makes every
// file copy of the process wait that long before it is put in place (a slow
// device); 0 when absent.
int testSlowCopyMs(const QStringList& args);
void runTestCrash(const QString& kind);
