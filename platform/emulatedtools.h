#pragma once
// Internal to the platform layer: the emulations of system tools that live in
// their own source files, dispatched by runSystemTool (commands.cpp).

#include "commands.h"

#include <QStringList>

namespace kplat {

// The result of an emulated tool that ran and exited with a code.
ToolResult exited(int code, const QByteArray& out = QByteArray(), const QByteArray& err = QByteArray());

// schtasks /create, /change, /query and /delete on the task table in the
// machine's state folder.
ToolResult emulateSchtasks(const QStringList& args);
// sc query, start, stop and config over the service manager (services.h).
ToolResult emulateSc(const QStringList& args);
// msiexec /x <product code>: removes an installed product of the Windows
// Installer (installertool.cpp).
ToolResult emulateMsiexec(const QStringList& args);

} // namespace kplat
