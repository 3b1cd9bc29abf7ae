#pragma once
// What the demo server answers: plausible start-up data (nickname, pages on
// the server itself, tray tips, the current version), a QR code, and a
// WeChat sign-in that the server confirms at the second poll. Shared by the
// demo server program and the UI gallery.

#include <QByteArray>
#include <QString>

namespace ktest {
class TestServer;
}

// Scripts every path of the server's API (and the few pages its start-up
// data points to) on a started server. The start-up data announces
// latestVersion as the newest version.
void scriptDemoServer(ktest::TestServer& server, const QString& latestVersion = QStringLiteral("1.0.5"));

// The update server below "/update/": the manifest of version 1.0.6, whose
// Kestrune.exe entry is the given program's, and that program's package,
// zipped now. False with a reason when the program cannot be read or zipped.
bool scriptDemoUpdate(ktest::TestServer& server, const QString& programPath, QString* error);

// A PNG that looks like a QR code, drawn from a seed (it encodes nothing).
QByteArray demoQrPng(const QString& seed, int modules = 29, int moduleSize = 6);
