#pragma once
// The uninstaller's one message to the server: after the uninstall core has
// removed the product, the "app_uninstall" lifecycle event goes to
// /v1/appar/point in the envelope of the main program's usage events, with the
// device code and the install and session ids read from clean.db before the
// program files went. Best effort: the outcome is written to installer.log in
// the running program's folder and nothing the user sees depends on it.
//
// Everything here runs on the install/uninstall worker thread; the request
// blocks that thread (Qt Network with a local event loop) until it ends.

#include <QByteArray>
#include <QString>

namespace ksetup {

// The two ids of the main program, read from clean.db at most until they are
// known: first by the worker before the uninstall core runs (it removes the
// database), then once more while the event is built. Used by the worker
// thread only, so it holds no lock.
class ReportSession {
public:
    static ReportSession& instance();

    QString sessionId;
    QString installId;
    // The folder (host path) whose installer.log takes the request lines;
    // the running program's when empty.
    QString logFolder;

    // Reads each id from clean.db below the install folder while it is empty.
    void fillMissingIds(const QString& installFolder);
    // Forgets both ids and the log folder.
    void reset();

    // Builds the event and posts it; the result is only logged. Nothing is
    // sent without a device code.
    void reportUninstallEvent(const QString& installFolder);
    // The Base64 text of the encrypted event, or empty (no device code, or a
    // server configuration that is refused).
    QByteArray buildEventPayload(const QString& installFolder);
    // The event's JSON text before encryption, with the given event id.
    QByteArray eventJson(const QString& eventId, const QString& deviceCode) const;

private:
    ReportSession() = default;
};

struct UrlParts {
    QString host;
    QString pathAndQuery;
    quint16 port = 443;
    bool secure = true;
};

// How long a request may take: each phase (resolve, connect, send, receive)
// waits at most phaseMs for progress, and the whole request at most overallMs,
// so a server that trickles its answer cannot hold the uninstaller.
struct HttpTimeouts {
    int phaseMs = 15000;
    int overallMs = 4 * 15000;
};

// Error numbers of the system's HTTP client that the log lines carry.
enum HttpErrorNumber : int {
    kHttpErrorTimeout = 12002,
    kHttpErrorInternal = 12004,
    kHttpErrorUnrecognizedScheme = 12006,
    kHttpErrorNameNotResolved = 12007,
    kHttpErrorOperationCancelled = 12017,
    kHttpErrorCannotConnect = 12029,
    kHttpErrorConnectionError = 12030,
    kHttpErrorInvalidServerResponse = 12152,
    kHttpErrorRedirectFailed = 12156,
    kHttpErrorSecureFailure = 12175,
};

// POSTs the body to the configured server's path with the envelope's headers,
// logging the request and its outcome. True when an answer arrived with a
// status of 200 to 299; the answer's bytes go to response when given.
bool postEncrypted(const QString& path, const QByteArray& body, QByteArray* response,
                   const HttpTimeouts& timeouts = HttpTimeouts());

// Host, path with query, port and scheme of an http or https URL; false when
// the URL is not one or has no host or no path.
bool splitUrl(const QString& url, UrlParts* parts);
// A new random id in the lower-case 8-4-4-4-12 form.
QString newEventId();
// "ORBWELL/<OS name>/V1.0.5", control characters as blanks.
QString buildUserAgent();
// JSON string escaping, byte by byte over UTF-8: quote, backslash and control
// characters; everything else (the slash, DEL and non-ASCII) as it is.
QByteArray jsonEscape(const QByteArray& utf8);
// "key":"escaped value"
QByteArray jsonStringField(const QByteArray& key, const QByteArray& utf8Value);
// Appends "[http YYYY-MM-DD hh:mm:ss] message" and CR LF, in UTF-8, to
// installer.log in the running program's folder (or the session's logFolder);
// a file that cannot be opened drops the line.
void appendHttpLogLine(const QString& message);
// The folder of the running program; "." when it is not known.
QString moduleDirectory();

} // namespace ksetup
