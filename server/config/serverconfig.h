#pragma once
// Where the maker's API server is and the key that seals request and reply
// bodies. Both are build settings (the CMake cache variables
// KESTRUNE_SERVER_BASE and KESTRUNE_PAYLOAD_KEY), compiled into every program
// that talks to the server, so the main program and the setup front-end always
// agree. For tests and the demo they can be overridden at run time, in this
// order (later wins):
//
//   1. the built-in values;
//   2. server.ini in the program's folder: section [server], keys "base" and
//      "payloadKey" (a value may be written between double quotes);
//   3. the environment variables KESTRUNE_SERVER_BASE and KESTRUNE_PAYLOAD_KEY.
//
// An empty setting leaves the earlier value in place. Neither value is ever
// written to a log: a refusal names the setting, never its content.
//
// This library needs Qt Core and Network only, so a program with a cipher of
// its own can link it without the server client.

#include <QByteArray>
#include <QString>

namespace kserver {

struct ServerConfig {
    // Scheme, host and optional port, without a trailing slash
    // ("https://api.example.com"); the request path is appended to it.
    QString base;
    // 16 printable ASCII characters; the AES-128 key and, unchanged, the IV.
    QByteArray payloadKey;
};

// The values compiled into this program.
QString builtInServerBase();
QByteArray builtInPayloadKey();

// The effective configuration for a program in programDir (built-in values,
// then programDir/server.ini, then the environment). Read afresh on every call.
ServerConfig serverConfig(const QString& programDir);
// The same for the running program's folder (kplat::applicationDirPath()).
ServerConfig serverConfig();

// A payload key is exactly 16 characters from ' ' to '~'.
bool isValidPayloadKey(const QByteArray& key);
// A base address is an absolute http or https URL with a host and nothing
// after the host and port (a single trailing "/" is tolerated and dropped).
bool isValidServerBase(const QString& base);
// The base without its trailing "/" (for building request URLs).
QString normalizedServerBase(const QString& base);

// True when both values are usable. Otherwise writes one warning line that
// names what is wrong (never the value) and returns false: the caller sends
// nothing. reason (may be null) receives the same text.
bool checkServerConfig(const ServerConfig& config, QString* reason = nullptr);

// Text from the machine (the system's name in the User-Agent) made fit for a
// header value: each control character, a line break above all, which would
// end the header and start another, becomes a blank.
QString headerValueText(const QString& text);

} // namespace kserver
