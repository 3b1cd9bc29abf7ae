/*
 * Sends the uninstaller's single lifecycle event to the server. ReportSession fills in the install
 * and session ids, builds the event JSON from jsonStringField pieces and encrypts it.
 * postEncrypted checks the server configuration, splits the URL with splitUrl and runs one POST on
 * a local QEventLoop. That POST is bounded by a per-phase transfer timeout and an overall
 * single-shot timer, and the answer is kept as it streams in. errorNumber maps failures to the
 * header's error numbers, and each step logs a line through appendHttpLogLine, into installer.log
 * in the session's logFolder or the program's folder.
 */
#include "uninstallevent.h"

#include "cleandbreader.h"
#include "setupcipher.h"
#include "setupdevice.h"
#include "setuptext.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "server/config/oneshotbody.h"
#include "server/config/serverconfig.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace ksetup {

namespace {

const char kEventPath[] = "/v1/appar/point";
const char kClientVersion[] = "1.0.5";
// An answer larger than this is not kept (nor logged).
constexpr qint64 kMaxResponseBytes = 16 * 1024 * 1024;

// The error number of a request that ended without an answer.
int errorNumber(QNetworkReply::NetworkError e, bool timedOut, bool tooLarge)
{
    // Our deadline and the size limit both end in reply->abort(), which Qt reports as
    // OperationCanceledError. Checking these flags first keeps the two apart: the deadline yields
    // kHttpErrorTimeout and an oversized answer yields kHttpErrorOperationCancelled.
    if (timedOut)
        return kHttpErrorTimeout;
    if (tooLarge)
        return kHttpErrorOperationCancelled;
    // Any error not listed, including Qt's content and server-status errors, falls to
    // kHttpErrorInternal.
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return kHttpErrorCannotConnect;
    case QNetworkReply::HostNotFoundError:
        return kHttpErrorNameNotResolved;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    // Only the phase timeout cancels a request besides our own deadline and
    // size limit.
    case QNetworkReply::OperationCanceledError:
        return kHttpErrorTimeout;
    case QNetworkReply::SslHandshakeFailedError:
        return kHttpErrorSecureFailure;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return kHttpErrorRedirectFailed;
    case QNetworkReply::ProtocolUnknownError:
        return kHttpErrorUnrecognizedScheme;
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return kHttpErrorInvalidServerResponse;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::UnknownNetworkError:
        return kHttpErrorConnectionError;
    default:
        return kHttpErrorInternal;
    }
}

} // namespace

// ---- ReportSession ------------------------------------------------------------

ReportSession& ReportSession::instance()
{
    // A function-local static, built on first use, with one instance for the process; its fields
    // take no lock because only the worker thread touches it.
    static ReportSession session;
    return session;
}

void ReportSession::fillMissingIds(const QString& installFolder)
{
    // An id that is already known is kept, so an id read before the uninstall core removed
    // clean.db is not read again.
    if (installId.isEmpty())
        installId = readInstallId(installFolder);
    if (sessionId.isEmpty())
        sessionId = readSessionId(installFolder);
}

void ReportSession::reset()
{
    sessionId.clear();
    installId.clear();
    logFolder.clear();
}

QByteArray ReportSession::eventJson(const QString& eventId, const QString& deviceCode) const
{
    // The JSON is built by hand in a fixed field order. Each string goes through jsonStringField
    // so that quotes and control characters are escaped, and the four counters are always zero for
    // an uninstall.
    QByteArray json = "{";
    json += jsonStringField("eventId", wideToUtf8(eventId)) + ',';
    json += jsonStringField("channel", "galemark") + ',';
    json += jsonStringField("deviceCode", wideToUtf8(deviceCode)) + ',';
    json += jsonStringField("installId", wideToUtf8(installId)) + ',';
    json += jsonStringField("sessionId", wideToUtf8(sessionId)) + ',';
    json += jsonStringField("module", "lifecycle") + ',';
    json += jsonStringField("eventCode", "app_uninstall") + ',';
    json += jsonStringField("page", "uninstall") + ',';
    json += jsonStringField("result", "success") + ',';
    json += "\"scanSizeBytes\":0,\"scanItemCount\":0,\"cleanSizeBytes\":0,\"cleanItemCount\":0}";
    return json;
}

QByteArray ReportSession::buildEventPayload(const QString& installFolder)
{
    // Without a device code nothing is built, and the ids are not even read.
    const QString code = ksetup::deviceCode();
    if (code.isEmpty())
        return QByteArray();
    fillMissingIds(installFolder);
    QString reason;
    // The configuration is checked here as well as in postEncrypted, so a refused one gives an
    // empty payload before any encryption; the reason goes to the log.
    if (!kserver::checkServerConfig(kserver::serverConfig(), &reason)) {
        appendHttpLogLine(QStringLiteral("buildEventPayload ") + reason);
        return QByteArray();
    }
    // Each call draws a new random event id, so two builds in one session give two distinct
    // events.
    return encryptPayload(eventJson(newEventId(), code));
}

void ReportSession::reportUninstallEvent(const QString& installFolder)
{
    const QByteArray payload = buildEventPayload(installFolder);
    if (payload.isEmpty())
        return;
    // The answer is collected but not used; the outcome lives only in the lines that postEncrypted
    // logs.
    QByteArray response;
    postEncrypted(QString::fromLatin1(kEventPath), payload, &response);
}

// ---- the request ----------------------------------------------------------------

bool postEncrypted(const QString& path, const QByteArray& body, QByteArray* response, const HttpTimeouts& timeouts)
{
    const kserver::ServerConfig config = kserver::serverConfig();
    QString reason;
    if (!kserver::checkServerConfig(config, &reason)) {
        appendHttpLogLine(QStringLiteral("postEncrypted ") + reason);
        return false;
    }
    // The path is joined to the normalized base as text, and the result is parsed again by
    // splitUrl.
    const QString url = kserver::normalizedServerBase(config.base) + path;
    // The server's address is configuration and stays out of the log.
    appendHttpLogLine(QStringLiteral("postEncrypted url=[server]%1 body_size=%2").arg(path).arg(body.size()));
    UrlParts parts;
    if (!splitUrl(url, &parts)) {
        appendHttpLogLine(QStringLiteral("postEncrypted ParseUrl failed"));
        return false;
    }
    QString agent = buildUserAgent();
    // An empty agent text is replaced by a fixed fallback, so the User-Agent header is never
    // blank.
    if (agent.isEmpty())
        agent = QStringLiteral("ORBWELL");

    // The URL is rebuilt from its parts, with strict parsing so the percent-encoding of the path
    // and query is left as it is. Only the path and query are copied, so a fragment kept by
    // splitUrl is dropped here.
    QUrl target;
    target.setScheme(parts.secure ? QStringLiteral("https") : QStringLiteral("http"));
    target.setHost(parts.host);
    target.setPort(parts.port);
    // The path is sent as written, query included.
    const QUrl rest = QUrl::fromEncoded(parts.pathAndQuery.toUtf8(), QUrl::StrictMode);
    target.setPath(rest.path(QUrl::FullyEncoded), QUrl::StrictMode);
    if (rest.hasQuery())
        target.setQuery(rest.query(QUrl::FullyEncoded), QUrl::StrictMode);

    QNetworkRequest request(target);
    request.setRawHeader("Content-Type", "application/json; charset=UTF-8");
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("isNotEncrypt", "0");
    request.setRawHeader("User-Agent", wideToUtf8Lenient(agent));
    // Qt aborts the transfer when no bytes move for phaseMs. With the defaults that is 15000 ms
    // per phase, against 60000 ms for the whole request.
    request.setTransferTimeout(timeouts.phaseMs);
    // Redirects are followed unless they lead from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    // Sent once: a connection closed before any answer fails the request
    // (12030) instead of counting one uninstall several times.
    QNetworkAccessManager manager;
    QNetworkReply* reply = kserver::postOnce(manager, request, body);
    QEventLoop loop;
    // bodySent separates a failure before the upload completed (both send_error and receive_error
    // get the code) from one after it (receive_error only).
    bool bodySent = false;
    bool timedOut = false;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
        // Only a known, non-zero total counts, so an upload whose size is never reported leaves
        // bodySent false.
        if (total > 0 && sent == total)
            bodySent = true;
    });
    // The answer is taken as it arrives, so what came before a failure is kept.
    QByteArray answer;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        answer += reply->readAll();
        // The check runs after appending, so the answer can pass the limit by one chunk before it
        // is cleared; the flag makes the clear and abort happen only once.
        if (answer.size() > kMaxResponseBytes && !tooLarge) {
            tooLarge = true;
            answer.clear();
            reply->abort();
        }
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    deadline.start(timeouts.overallMs);
    // If the reply has already finished, exec is skipped: its finished signal would have fired
    // before the loop ran, and the loop would never quit.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const bool gotStatus = statusValue.isValid();
    // Without a status attribute the status is 0, which fails the final 200 to 299 check.
    const quint32 status = gotStatus ? statusValue.toUInt() : 0;
    // The answer counts as received once its status line and headers came,
    // whatever happened to the body afterwards.
    const bool received = gotStatus;
    const bool failed = error != QNetworkReply::NoError;
    // An HTTP status of 400 or more is an answer, not a failure of the transfer.
    const bool statusError = gotStatus && ((error >= QNetworkReply::ContentAccessDenied
                                            && error <= QNetworkReply::UnknownContentError)
                                           || (error >= QNetworkReply::InternalServerError
                                               && error <= QNetworkReply::UnknownServerError));
    int sendError = 0;
    int receiveError = 0;
    // Reads whatever is still buffered when the loop ended; this is skipped after a size abort, so
    // the cleared answer stays empty.
    if (!tooLarge && reply->isOpen())
        answer += reply->readAll();
    if (!received) {
        const int code = errorNumber(error, timedOut, tooLarge);
        receiveError = code;
        // For example, a refused connection before the upload gives kHttpErrorCannotConnect for
        // both numbers, while the deadline firing after the body went out gives send_error 0 and
        // receive_error kHttpErrorTimeout.
        sendError = bodySent ? 0 : code;
    } else if (failed && !statusError) {
        // Headers came, the body did not arrive whole.
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // The announced length minus the bytes kept, never below zero: an announced 1000 with 600
        // kept gives 400, and no Content-Length gives 0.
        const qint64 missing = announced.isValid() ? qMax<qint64>(0, announced.toLongLong() - answer.size()) : 0;
        appendHttpLogLine(QStringLiteral("postEncrypted WinHttpReadData stopped available=%1 error=%2 downloaded=0")
                              .arg(missing)
                              .arg(errorNumber(error, timedOut, tooLarge)));
    }
    // The reply is deleted here, before the stack-local manager leaves scope.
    delete reply;
    if (response)
        *response = answer;

    appendHttpLogLine(QStringLiteral("postEncrypted ok=%1 send_error=%2 receive_error=%3 got_status=%4 "
                                     "status_code=%5 response=%6")
                          .arg(received ? 1 : 0)
                          .arg(sendError)
                          .arg(receiveError)
                          .arg(gotStatus ? 1 : 0)
                          .arg(status)
                          .arg(utf8ToWideLenient(answer)));
    // Only 2xx counts as success; a 404, for example, returns false even though its body still
    // reaches response.
    return received && gotStatus && status >= 200 && status <= 299;
}

bool splitUrl(const QString& url, UrlParts* parts)
{
    if (!parts)
        return false;
    const QUrl u(url, QUrl::StrictMode);
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    const bool secure = scheme == QLatin1String("https");
    // Query and fragment are appended with their separators, still fully encoded; postEncrypted
    // later keeps only the path and query.
    QString pathAndQuery = u.path(QUrl::FullyEncoded);
    if (u.hasQuery())
        pathAndQuery += QLatin1Char('?') + u.query(QUrl::FullyEncoded);
    if (u.hasFragment())
        pathAndQuery += QLatin1Char('#') + u.fragment(QUrl::FullyEncoded);
    const QString host = u.host(QUrl::FullyEncoded);
    if (host.isEmpty() || pathAndQuery.isEmpty())
        return false;
    parts->host = host;
    parts->pathAndQuery = pathAndQuery;
    // Without an explicit port, the scheme's default is used: 443 for https, 80 for http.
    parts->port = quint16(u.port(secure ? 443 : 80));
    parts->secure = secure;
    return true;
}

QString newEventId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QString buildUserAgent()
{
    return kserver::headerValueText(QStringLiteral("ORBWELL/") + osDisplayName() + QStringLiteral("/V")
                                    + utf8ToWide(kClientVersion));
}

QByteArray jsonEscape(const QByteArray& utf8)
{
    static const char kHex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(utf8.size() + 8);
    // Bytes from 0x80 up pass through unchanged, so multi-byte UTF-8 sequences stay whole.
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    return out;
}

QByteArray jsonStringField(const QByteArray& key, const QByteArray& utf8Value)
{
    // Only the value is escaped, not the key, so keys must be plain literals as in eventJson.
    return '"' + key + "\":\"" + jsonEscape(utf8Value) + '"';
}

void appendHttpLogLine(const QString& message)
{
    // The log folder is read from the session on every call, so setting logFolder redirects all
    // later lines.
    const QString folder = ReportSession::instance().logFolder;
    // Beside the program: the install folder, where a link at the log's
    // name is never written through.
    const QString log = QDir(folder.isEmpty() ? moduleDirectory() : folder).filePath(QStringLiteral("installer.log"));
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The stamp uses local time with zero-padded fields.
    const QString stamp = QString::asprintf("[http %04d-%02d-%02d %02d:%02d:%02d] ", d.year(), d.month(), d.day(),
                                            t.hour(), t.minute(), t.second());
    // The stamp and the message are converted to UTF-8 separately and ended with CR LF.
    kplat::appendFileUnder(log, wideToUtf8Lenient(stamp) + wideToUtf8Lenient(message) + "\r\n");
}

QString moduleDirectory()
{
    const QString dir = kplat::applicationDirPath();
    // An empty path becomes ".", the current directory.
    return dir.isEmpty() ? QStringLiteral(".") : dir;
}

} // namespace ksetup
