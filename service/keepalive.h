#pragma once
// Pellorin, the keep-alive service: every interval it looks for the tray
// program of its own folder and, when that does not run, starts it in the
// console user's session.

#include <QString>
#include <QStringList>

namespace keepalive {

constexpr int kCheckIntervalMs = 30000;

// "<the service program's folder>/Tamsel.exe".
QString trayProgramPath();
// Whether the tray program at that path runs (one of another folder does not count).
bool isTrayProgramRunning(const QString& trayPath);
// Starts it in the active console user's session; false when nobody is
// signed in or it cannot start.
bool launchInUserSession(const QString& trayPath);

// The check interval: 30 s; tests (KESTRUNE_TEST_HOOKS=1) may shorten it
// with "--test-interval-ms=<n>".
int checkIntervalMs(const QStringList& args);

// Runs as the keep-alive service until it is stopped; the process's exit code
// (1063 when not started by the service manager).
int runKeepAliveService(int intervalMs);

} // namespace keepalive
