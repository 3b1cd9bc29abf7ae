#pragma once
// Internal to the platform layer: the Windows Installer's tool, dispatched by
// the command runner (commands.cpp).

#include "commands.h"

#include <QStringList>

namespace kplat {

// msiexec /x <product code>: removes an installed product of the Installer.
ToolResult emulateMsiexec(const QStringList& args);

} // namespace kplat
