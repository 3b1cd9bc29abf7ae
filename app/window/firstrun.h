#pragma once
// The first start after installation: the device report to the server (which
// also installs the keep-alive service and starts the tray program), and the
// removal of Install.ini once the report has succeeded, when it is the
// installer's hand-over.

#include <QStringList>

// Runs on the GUI thread before any window exists; blocks for the report.
// True when a report was made and accepted.
bool handleFirstRunArguments(const QStringList& args);
