#pragma once
// Terminal-services sessions and the user environment: start a program in the
// active console user's session on the interactive desktop (the keep-alive
// service starts the tray program this way).
// Backend: arrives with the keep-alive service.

#include <QString>

namespace kplat {

// False when no user is signed in at the console or the program cannot start.
bool startInActiveUserSession(const QString& program, const QString& workingDir, qint64* pid = nullptr);

} // namespace kplat
