#pragma once
// Terminal-services sessions and the user environment: start a program in the
// active console user's session on the interactive desktop (the keep-alive
// service starts the tray program this way), and the machine's connection
// state.
//
// Emulation: whether a user is signed in at the console and whether the
// machine has a network connection are the machine's state
// (<root>/state/session.json; both true when it is absent), which tests and
// the demo machine set. A program started in the user's session runs as this
// host user with the machine root carried over and without the variables of
// the service that started it.

#include <QString>

namespace kplat {

// False when no user is signed in at the console or the program cannot start.
bool startInActiveUserSession(const QString& program, const QString& workingDir, qint64* pid = nullptr);

// Whether a user is signed in at the console.
bool isConsoleUserSignedIn();
// Whether the system reports a network connection.
bool isNetworkConnected();

namespace sessionstate {
// Changes the machine's state for every process of the machine.
bool setConsoleUserSignedIn(bool signedIn);
bool setNetworkConnected(bool connected);
} // namespace sessionstate

} // namespace kplat
