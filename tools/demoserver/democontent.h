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
// data points to) on a started server.
void scriptDemoServer(ktest::TestServer& server);

// A PNG that looks like a QR code, drawn from a seed (it encodes nothing).
QByteArray demoQrPng(const QString& seed, int modules = 29, int moduleSize = 6);
