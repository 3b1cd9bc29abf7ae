#pragma once
// The command runner for the target system's tools ("reg", "powercfg", "sc",
// "schtasks", "msiexec", "taskkill"). A tool always runs by its full path in
// the system folder, never by bare name, so no program of the same name in the
// working folder or on the search path can stand in for it. On this platform
// the runner dispatches to emulations that act on the emulated machine.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace kplat {

struct ToolResult {
    bool started = false;   // false: the program could not be started
    bool timedOut = false;
    int exitCode = -1;
    QByteArray stdOut;
    QByteArray stdErr;
};

// Full host path of a system tool ("reg" -> <system drive>/Windows/System32/reg.exe).
QString systemToolPath(const QString& tool);

// Runs a tool synchronously: tool is a bare name ("reg") or a full path inside
// the system folder. A tool outside the system folder or without an emulation
// is not started.
ToolResult runSystemTool(const QString& tool, const QStringList& args, int timeoutMs = 30000);

// Starts a tool without waiting for it, as a program starts the installer
// tool for an uninstall: the same full-path rule and call record as
// runSystemTool; the tool runs as a process of the emulated machine
// (startEmulatedProcess of processes.h), whose id goes to pid. False, with
// nothing started, for a tool outside the system folder or without an
// emulation.
bool startSystemToolDetached(const QString& tool, const QStringList& args, qint64* pid = nullptr);

namespace tooltest {
struct Call {
    QString program;   // the full path the runner used
    QStringList args;
};
// Every call made since the last reset, in order. Calls are recorded only
// once a test asked for them (reset, setRecording): a program keeps no log.
QList<Call> calls();
void setRecording(bool on);
// Replace a tool's behaviour (key: the tool's bare name, lower case).
void override(const QString& tool, std::function<ToolResult(const QStringList&)> fn);
// Forgets calls and overrides and starts recording.
void reset();
} // namespace tooltest

} // namespace kplat
