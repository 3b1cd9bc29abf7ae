/*
 * Implements the client of the API server. Each request is built by prepareRequest from the
 * configuration read at that moment. Its JSON object is sealed (compact JSON, encrypted, Base64)
 * by sealPayload and sent through sendGuarded, which adds an overall deadline and a size cap. The
 * reply text is opened by checkReply, then a parser for that path fills the guarded records.
 * Blocking requests pass through runBlocking and postBlocking, which run a local event loop on the
 * calling thread. Usage events pass through reportEvent, sendEvent and postAsync, which rely on
 * the event loop of the client's own thread. Identifiers sit under m_idMutex and are set up once
 * by ensureSession; the records sit under m_recordsLock.
 */
#include "httpmanager.h"

#include "server/aes.h"
#include "server/base64.h"
#include "server/config/oneshotbody.h"
#include "server/config/serverconfig.h"
#include "server/serviceinstall.h"
#include "server/systeminfo.h"
#include "store/datamanager.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QReadLocker>
#include <QSslSocket>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUuid>
#include <QWriteLocker>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Appended to the configured base address; the first-run report's path is written inline in
// requestAppConfig instead.
const char kPointPath[] = "/v1/appar/point";
const char kMainPath[] = "/v1/appar/main";
const char kWxQrPath[] = "/v1/user/wxqr";
const char kWxPollPath[] = "/v1/user/wxpoll";
const char kLogoutPath[] = "/v1/user/logout";

// No reply of this server comes near this; a larger one is cut off rather
// than held in memory.
const qint64 kMaxReplyBytes = 16 * 1024 * 1024;
// The tips kept from one start-up reply.
const int kMaxTips = 100;
// What the network layer may hold of a reply before it is read: the
// connection is read no further until the body below takes it.
const qint64 kReadBufferBytes = 256 * 1024;

// Set by tests and read by tlsAvailable on any thread, hence atomic.
std::atomic<bool> g_tlsUnavailableForTesting{false};

bool tlsAvailable()
{
    // True only when tests have not switched TLS off and Qt can load an SSL backend at run time.
    return !g_tlsUnavailableForTesting.load() && QSslSocket::supportsSsl();
}

void writeTlsWarning()
{
    // Both the build-time and run-time library versions go into the log, so a missing or different
    // runtime library shows there.
    qWarning("%s", qPrintable(QStringLiteral("TLS initialization failed. SSL backend unavailable. Qt build ssl=%1, runtime ssl=%2")
                                  .arg(QSslSocket::sslLibraryBuildVersionString(), QSslSocket::sslLibraryVersionString())));
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A JSON number with an integer value that fits an int.
bool integerValue(const QJsonValue& v, qint64* out)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    // Refuses NaN, infinity, fractions and magnitudes above 2^53, past which a double no longer
    // holds every integer, so the cast below stays in qint64 range: 3.0 gives 3, while 3.5 and
    // 1e300 are refused.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        return false;
    *out = qint64(d);
    return true;
}

// Zero stands for anything that is not an integer in int range: 2147483648, the string "7", a
// boolean or a missing key all give 0, so a caller cannot tell a sent 0 from an absent value.
int intOrZero(const QJsonValue& v)
{
    qint64 n = 0;
    if (!integerValue(v, &n) || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return 0;
    return int(n);
}

// Takes what has arrived of a reply into its body, counting as it goes; past
// the limit the body is dropped and the transfer aborted, so a server that
// sends without end (or faster than any progress report) costs at most the
// limit and one read buffer.
void takeArrived(QNetworkReply* reply, ReplyBody* body)
{
    // Once tooLarge is set the loop reads nothing more, so a readyRead or finished that still
    // arrives after the abort adds no bytes.
    while (!body->tooLarge && reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(kReadBufferBytes);
        // Stops the loop should bytesAvailable report data that read does not hand over.
        if (chunk.isEmpty())
            break;
        // With the 16 MiB limit (16,777,216 bytes), a body of 16,600,000 bytes plus a full
        // 262,144-byte chunk makes 16,862,144, so the reply is cut off; a body of 16,000,000 plus
        // the same chunk is kept.
        if (body->bytes.size() + chunk.size() > kMaxReplyBytes) {
            qWarning("server reply cut off after %lld bytes (limit %lld)",
                     static_cast<long long>(body->bytes.size() + chunk.size()), static_cast<long long>(kMaxReplyBytes));
            body->tooLarge = true;
            // Emptied so that readReplyText returns only the cut-off note and never a partial
            // body.
            body->bytes = QByteArray();
            reply->abort();
            return;
        }
        body->bytes += chunk;
    }
}

// Sends a request once (a connection closed before the answer is no reason
// to send it again) and arms the overall deadline and the size limit of its
// reply. The request only goes out when the thread's event loop next turns,
// which the first-run report delays by its service work: the deadline counts
// from that turn, as Qt's own transfer timeout does.
QNetworkReply* sendGuarded(QNetworkAccessManager& manager, const QNetworkRequest& request, const QByteArray& body,
                           QObject* context, int overallMs, const std::shared_ptr<ReplyBody>& replyBody)
{
    // An empty body selects GET; any other body is posted through kserver::postOnce.
    QNetworkReply* reply = body.isEmpty() ? manager.get(request) : kserver::postOnce(manager, request, body);
    // Caps what Qt buffers before takeArrived reads it, which bounds memory at the limit plus one
    // buffer.
    reply->setReadBufferSize(kReadBufferBytes);
    // Parented to context (the local event loop, or the heap manager of postAsync), so the timer
    // goes away with it rather than with the reply.
    auto* deadline = new QTimer(context);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    // Both connections drain into the same shared ReplyBody; the shared_ptr captured in the
    // lambdas keeps the body alive as long as the reply's connections.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, replyBody] { takeArrived(reply, replyBody.get()); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, replyBody] { takeArrived(reply, replyBody.get()); });
    // Started on the next loop turn, and only while the reply still exists and is unfinished; the
    // QPointer turns a reply deleted in between into a no-op. With overallMs 15000, the abort
    // fires 15 s after that turn.
    QTimer::singleShot(0, deadline, [deadline, guard = QPointer<QNetworkReply>(reply), overallMs] {
        if (guard && !guard->isFinished())
            deadline->start(overallMs);
    });
    return reply;
}

} // namespace

CHttpManager* CHttpManager::instance()
{
    // A function-local static is initialised once even when several threads call at the same time.
    // Without a QCoreApplication yet, the client stays on the thread that created it.
    static CHttpManager* const client = [] {
        auto* c = new CHttpManager;
        if (QCoreApplication* app = QCoreApplication::instance())
            if (c->thread() != app->thread())
                c->moveToThread(app->thread());
        return c;
    }();
    return client;
}

CHttpManager::CHttpManager(QObject* parent)
    : QObject(parent)
    , m_sessionId(newUuid())
{
    // Lets UsageEvent travel in queued signals and QVariant.
    qRegisterMetaType<UsageEvent>();
}

const char* CHttpManager::productCode()
{
    return "ORBWELL";
}

const char* CHttpManager::clientVersion()
{
    return "1.0.5";
}

const char* CHttpManager::channel()
{
    return "galemark";
}

QString CHttpManager::userAgent()
{
    // The system's version text passes through headerValueText together with the constants, so no
    // line break from it can end the header.
    return kserver::headerValueText(QStringLiteral("%1/%2/V%3").arg(QLatin1String(productCode()), osVersionText(),
                                                                     QLatin1String(clientVersion())));
}

// ---- envelope and transport ------------------------------------------------

bool CHttpManager::prepareRequest(const QString& path, bool tlsCheck, Envelope* out) const
{
    // Read afresh on each request, so a changed server.ini or environment applies to the next
    // request without a restart.
    const kserver::ServerConfig config = kserver::serverConfig();
    if (!kserver::checkServerConfig(config))
        return false;
    const QString url = config.base + path;
    // Only an https address needs the TLS backend; with tlsCheck false (start-up data and logout)
    // the request goes out anyway, and a TLS failure surfaces later through readReplyText.
    if (tlsCheck && url.startsWith(QLatin1String("https"), Qt::CaseInsensitive) && !tlsAvailable()) {
        writeTlsWarning();
        return false;
    }
    QNetworkRequest request{QUrl(url)};
    // Qt's transfer timeout aborts after this much silence; the overall deadline is armed
    // separately in sendGuarded.
    request.setTransferTimeout(m_inactivityMs.load());
    request.setRawHeader("User-Agent", userAgent().toUtf8());
    request.setRawHeader("isNotEncrypt", "0");
    request.setRawHeader("Content-Type", "application/json");
    // A null out turns the call into a probe, as reportEvent and sendEvent use it before queuing.
    if (out) {
        out->request = request;
        out->payloadKey = config.payloadKey;
        out->path = path;
    }
    return true;
}

QByteArray CHttpManager::sealPayload(const QJsonObject& object, const QByteArray& payloadKey)
{
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The payload key serves as both key and IV; an empty cipher ends with an empty result, which
    // callers take as "send nothing".
    const QByteArray cipher = encryptString(json, payloadKey, payloadKey);
    if (cipher.isEmpty())
        return QByteArray();
    QByteArray text;
    if (!base64Encode(cipher, text))
        return QByteArray();
    return text;
}

QString CHttpManager::postBlocking(const QNetworkRequest& request, const QByteArray& body, int* status) const
{
    // Manager and loop live on the stack; the reply, a child of the manager, is deleted explicitly
    // before both go out of scope.
    QNetworkAccessManager manager;
    QEventLoop loop;
    auto replyBody = std::make_shared<ReplyBody>();
    QNetworkReply* reply = sendGuarded(manager, request, body, &loop, m_overallMs.load(), replyBody);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that finished before the connection above would never emit finished again, and the
    // loop would not quit.
    if (!reply->isFinished())
        loop.exec();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Final drain for bytes still buffered, including when the loop was skipped.
    takeArrived(reply, replyBody.get());
    const QString text = readReplyText(reply, *replyBody);
    delete reply;
    return text;
}

void CHttpManager::postAsync(const QNetworkRequest& request, const std::function<void(const QString&)>& completion,
                             const QByteArray& body) const
{
    // Created on the heap because the call returns at once; reply and manager are released by
    // deleteLater in the finished handler and need the calling thread's event loop.
    auto* manager = new QNetworkAccessManager;
    auto replyBody = std::make_shared<ReplyBody>();
    QNetworkReply* reply = sendGuarded(*manager, request, body, manager, m_overallMs.load(), replyBody);
    connect(reply, &QNetworkReply::finished, manager, [manager, reply, completion, replyBody] {
        takeArrived(reply, replyBody.get());
        const QString text = readReplyText(reply, *replyBody);
        if (completion)
            completion(text);
        reply->deleteLater();
        manager->deleteLater();
    });
}

QString CHttpManager::readReplyText(QNetworkReply* reply, const ReplyBody& body)
{
    if (!reply)
        return QString();
    // Checked before the error, because the abort in takeArrived leaves a cancelled-operation
    // error; the cut-off note takes precedence.
    if (body.tooLarge)
        return QStringLiteral("reply larger than %1 bytes, cut off").arg(kMaxReplyBytes);
    const QString text = QString::fromUtf8(body.bytes);
    if (reply->error() == QNetworkReply::NoError)
        return text;
    const QString error = reply->errorString();
    // The TLS warning is also written whenever the backend is missing, whatever the error text
    // says.
    if (!tlsAvailable() || error.contains(QLatin1String("TLS initialization failed"), Qt::CaseInsensitive))
        writeTlsWarning();
    // A lookup failure with no body gives just the error text; a 404 with body "nope" gives the
    // error text, " | " and "nope".
    return text.isEmpty() ? error : QStringLiteral("%1 | %2").arg(error, text);
}

bool CHttpManager::checkReply(const QString& replyText, const QByteArray& payloadKey, QJsonObject* data)
{
    if (replyText.isEmpty())
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(replyText.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject reply = doc.object();
    const QJsonValue success = reply.value(QStringLiteral("success"));
    bool accepted = false;
    // true, 1 and 2.5 are accepted; 0.4 truncates to 0 and is refused, as are the string "true",
    // null and a missing key.
    if (success.isBool()) {
        accepted = success.toBool();
    } else if (success.isDouble()) {
        const double d = success.toDouble();
        accepted = std::isfinite(d) && std::trunc(d) != 0;
    }
    if (!accepted)
        return false;
    const QJsonValue dataValue = reply.value(QStringLiteral("data"));
    if (!dataValue.isString() || dataValue.toString().isEmpty())
        return false;
    QByteArray cipher;
    // Base64 text is ASCII, so the Latin-1 conversion loses nothing of a well-formed value.
    if (!base64Decode(dataValue.toString().toLatin1(), cipher))
        return false;
    // An empty or blank result from decryption ends the check before any JSON is parsed.
    const QString plain = QString::fromUtf8(decryptString(cipher, payloadKey, payloadKey)).trimmed();
    if (plain.isEmpty())
        return false;
    const QJsonDocument inner = QJsonDocument::fromJson(plain.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !inner.isObject())
        return false;
    if (data)
        *data = inner.object();
    return true;
}

QJsonObject CHttpManager::baseObject() const
{
    QJsonObject o;
    // Every blocking request starts from these two fields; sendEvent builds its own object with
    // the same two.
    o.insert(QStringLiteral("deviceCode"), deviceCode(deviceCodeHolder()));
    o.insert(QStringLiteral("channel"), QLatin1String(channel()));
    return o;
}

bool CHttpManager::runBlocking(const char* name, const QString& path, bool tlsCheck, const QJsonObject& extra,
                               QString* replyText, QByteArray* key)
{
    // Without a device code holder nothing is built or sent.
    if (!deviceCodeHolder())
        return false;
    Envelope env;
    if (!prepareRequest(path, tlsCheck, &env))
        return false;
    QJsonObject object = baseObject();
    // Later inserts replace earlier ones, so a key in extra overrides deviceCode or channel of the
    // same name.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    const QByteArray body = sealPayload(object, env.payloadKey);
    if (body.isEmpty()) {
        qWarning("%s: the request body could not be encoded; nothing was sent", name);
        return false;
    }
    // Left at 0 when postBlocking finds no HTTP status.
    int status = 0;
    *replyText = postBlocking(env.request, body, &status);
    *key = env.payloadKey;
    // The reply may carry an access token: its length is logged, never its text.
    qDebug().noquote() << QStringLiteral("%1 response: %2 status %3, %4 bytes")
                              .arg(QLatin1String(name), path)
                              .arg(status)
                              .arg(replyText->toUtf8().size());
    return true;
}

void CHttpManager::setRequestTimeouts(int inactivityMs, int overallMs)
{
    // Atomic, and read when a request starts, so a change affects only later requests.
    m_inactivityMs = inactivityMs;
    m_overallMs = overallMs;
}

void CHttpManager::setServiceStopWait(int ms)
{
    m_serviceStopWaitMs = ms;
}

void CHttpManager::setTlsUnavailableForTesting(bool unavailable)
{
    g_tlsUnavailableForTesting = unavailable;
}

void CHttpManager::resetForTesting()
{
    {
        // Each lock is taken on its own, never two at once.
        QWriteLocker l(&m_lock);
        m_installerFileName.clear();
    }
    {
        QWriteLocker l(&m_recordsLock);
        m_qrUrl.clear();
        m_sceneId = 0;
        m_userInfo = UserInfo();
        m_mainInfo = MainInfo();
    }
    QMutexLocker l(&m_idMutex);
    // A new session that is not ready makes the next ensureSession set up and store the
    // identifiers again.
    m_sessionId = newUuid();
    m_installId.clear();
    m_sessionReady = false;
}

// ---- identifiers -----------------------------------------------------------

QString CHttpManager::makeInstallId()
{
    return QStringLiteral("ins_%1").arg(QDateTime::currentMSecsSinceEpoch());
}

void CHttpManager::ensureSession()
{
    // One setup at a time; readers of the identifiers never wait for
    // clean.db, which another program may hold for a while.
    QMutexLocker setup(&m_sessionSetupMutex);
    QString session;
    {
        QMutexLocker l(&m_idMutex);
        // Once ready, later calls return here without touching clean.db.
        if (m_sessionReady)
            return;
        // A blank identifier is replaced by a fresh one before it is stored.
        m_sessionId = m_sessionId.trimmed();
        if (m_sessionId.isEmpty())
            m_sessionId = newUuid();
        session = m_sessionId;
    }
    // Both database calls run without m_idMutex, so sessionId and installId readers stay unblocked
    // meanwhile.
    const QString install = CDataManager::instance()->installId();
    CDataManager::instance()->saveSessionId(session);
    QMutexLocker l(&m_idMutex);
    // If resetForTesting replaced the session in the meantime, this result belongs to the old one:
    // the session stays not ready, and the next call stores the new identifier.
    if (m_sessionId == session) {
        m_installId = install;
        m_sessionReady = true;
    }
}

bool CHttpManager::isSessionReady() const
{
    QMutexLocker l(&m_idMutex);
    return m_sessionReady;
}

QString CHttpManager::sessionId() const
{
    QMutexLocker l(&m_idMutex);
    return m_sessionId;
}

QString CHttpManager::installId() const
{
    QMutexLocker l(&m_idMutex);
    return m_installId;
}

// ---- usage events ----------------------------------------------------------

bool CHttpManager::reportEvent(const UsageEvent& event)
{
    // On the client's own thread the event goes out directly.
    if (QThread::currentThread() == thread())
        return sendEvent(event);
    // The fire-and-forget send needs the event loop of the client's thread.
    if (!deviceCodeHolder() || !prepareRequest(QLatin1String(kPointPath), true, nullptr))
        return false;
    QMetaObject::invokeMethod(this, [this, event] { sendEvent(event); }, Qt::QueuedConnection);
    return true;
}

bool CHttpManager::sendEvent(const UsageEvent& event)
{
    // On the main thread, before the identifiers are loaded, the database read is moved off that
    // thread so the window does not wait for clean.db.
    if (!isSessionReady() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
        if (!deviceCodeHolder() || !prepareRequest(QLatin1String(kPointPath), true, nullptr))
            return false;
        // The identifiers come from clean.db: they are read on a thread of
        // their own, and the event goes out from here once they are there.
        static QThreadPool* setups = newDrainedPool(1);
        QPointer<CHttpManager> self(this);
        // The job holds the event by copy; once ensureSession returns, the event is queued back to
        // the client's thread and passes through sendEvent again, normally now with the session
        // ready.
        setups->start([self, event] {
            // A client destroyed in the meantime turns the job into a no-op.
            if (!self)
                return;
            self->ensureSession();
            QMetaObject::invokeMethod(self.data(), [self, event] {
                if (self)
                    self->sendEvent(event);
            }, Qt::QueuedConnection);
        });
        return true;
    }
    // On other threads, ensureSession runs inline and may wait for clean.db.
    ensureSession();
    if (!deviceCodeHolder())
        return false;
    Envelope env;
    if (!prepareRequest(QLatin1String(kPointPath), true, &env))
        return false;
    QJsonObject o;
    o.insert(QStringLiteral("eventId"), newUuid());
    o.insert(QStringLiteral("channel"), QLatin1String(channel()));
    o.insert(QStringLiteral("deviceCode"), deviceCode(deviceCodeHolder()));
    o.insert(QStringLiteral("installId"), installId());
    o.insert(QStringLiteral("sessionId"), sessionId());
    o.insert(QStringLiteral("module"), event.module);
    o.insert(QStringLiteral("eventCode"), event.eventCode);
    o.insert(QStringLiteral("page"), event.page);
    o.insert(QStringLiteral("result"), event.result);
    o.insert(QStringLiteral("scanSizeBytes"), event.scanSizeBytes);
    o.insert(QStringLiteral("scanItemCount"), int(event.scanItemCount));
    o.insert(QStringLiteral("cleanSizeBytes"), event.cleanSizeBytes);
    o.insert(QStringLiteral("cleanItemCount"), int(event.cleanItemCount));
    const QByteArray body = sealPayload(o, env.payloadKey);
    if (body.isEmpty()) {
        qWarning("reportEvent: the request body could not be encoded; nothing was sent");
        return false;
    }
    // No completion: the reply is read, capped and dropped.
    postAsync(env.request, {}, body);
    return true;
}

// ---- first-run report ------------------------------------------------------

void CHttpManager::setInstallerFileName(const QString& fileName)
{
    QWriteLocker l(&m_lock);
    m_installerFileName = fileName.trimmed();
}

QString CHttpManager::installerFileName() const
{
    QReadLocker l(&m_lock);
    return m_installerFileName;
}

bool CHttpManager::saveInstallId()
{
    // Refuses an empty identifier before anything is written.
    const QString text = installId().trimmed();
    if (text.isEmpty()) {
        qDebug("14");
        return false;
    }
    qDebug("15");
    const bool stored = CDataManager::instance()->saveInstallId(text);
    const QString readBack = CDataManager::instance()->installId();
    // True only when the store succeeded and reading back gives the same non-empty text, so a
    // write that reports success but leaves other content counts as failure.
    return stored && !readBack.isEmpty() && readBack == text;
}

QJsonObject CHttpManager::appConfigObject() const
{
    // Sent unless an installer name was handed over with setInstallerFileName.
    QString fileName = QStringLiteral("fix_zw@12346e3@.exe");
    const QString handed = installerFileName().trimmed();
    if (!handed.isEmpty())
        fileName = handed;
    QJsonObject o;
    o.insert(QStringLiteral("filename"), fileName);
    // For example "1920*1080" becomes "1920 x 1080".
    o.insert(QStringLiteral("resolution"), screenResolutionText().replace(QLatin1Char('*'), QLatin1String(" x ")));
    o.insert(QStringLiteral("dsize"), systemDiskTotalBytes());
    o.insert(QStringLiteral("usize"), systemDiskUsedBytes());
    return o;
}

bool CHttpManager::requestAppConfig()
{
    // Runs first so that a stored installation identifier is loaded and reused; a new one is made
    // only when none came back.
    ensureSession();
    qDebug("10");
    {
        QMutexLocker l(&m_idMutex);
        if (m_installId.trimmed().isEmpty()) {
            qDebug("11");
            m_installId = makeInstallId();
        }
    }
    // Nothing is reported, installed or sent unless the identifier was stored and read back
    // intact.
    if (!saveInstallId()) {
        qDebug("12");
        return false;
    }
    qDebug("13");
    // Called from a worker thread, this only queues the event to the client's thread.
    reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("device_register")));
    // Waits up to the configured stop time for the old service before the report is sent.
    installOrRefreshService(m_serviceStopWaitMs.load());

    QString text;
    QByteArray key;
    // A TLS check applies here, so an https address without a backend fails before anything is
    // sent.
    if (!runBlocking("requestAppConfig", QStringLiteral("/v1/appar/config"), true, appConfigObject(), &text, &key))
        return false;
    return parseAppConfigResponse(text, key);
}

bool CHttpManager::parseAppConfigResponse(const QString& replyText, const QByteArray& payloadKey) const
{
    return checkReply(replyText, payloadKey, nullptr);
}

// ---- start-up data ---------------------------------------------------------

bool CHttpManager::requestMain()
{
    QString text;
    QByteArray key;
    QJsonObject extra;
    // Sent even when empty, when nobody is signed in.
    extra.insert(QStringLiteral("accessToken"), userInfo().accessToken);
    if (!runBlocking("requestMain", QLatin1String(kMainPath), false, extra, &text, &key))
        return false;
    const bool ok = parseMainResponse(text, key);
    // Emitted on the calling thread, and only after a successful parse.
    if (ok)
        emit signMainInfoUpdated();
    return ok;
}

bool CHttpManager::parseMainResponse(const QString& replyText, const QByteArray& payloadKey)
{
    QJsonObject o;
    if (!checkReply(replyText, payloadKey, &o))
        return false;
    auto text = [&o](const char* key) { return o.value(QLatin1String(key)).toString(); };
    MainInfo info;
    info.customerUrl = text("customerUrl");
    info.deviceName = text("deviceName");
    info.latestVersionNo = text("latestVersionNo");
    info.memberUrl = text("memberUrl");
    info.protocolUrl = text("protocolUrl");
    info.remoteUrl = text("remoteUrl");
    // The switch is documented as a text; a server that sends the number is
    // read the same way.
    const QJsonValue sw = o.value(QStringLiteral("leftBottomSwitch"));
    // A number 1 and a text " 1" both give 1; "on", a fraction or a missing key give 0.
    info.leftBottomSwitch = sw.isDouble() ? intOrZero(sw) : sw.toString().trimmed().toInt();
    {
        // The previous interval is kept when the reply carries no integer interval; it is read
        // under the read lock, and the new records are written later under the write lock.
        QReadLocker l(&m_recordsLock);
        info.tipInterval = m_mainInfo.tipInterval;
    }
    qint64 interval = 0;
    if (integerValue(o.value(QStringLiteral("tipInterval")), &interval))
        info.tipInterval = interval;
    // A missing or non-array "tips" gives an empty array; entries that are not objects become
    // empty objects and are skipped.
    for (const QJsonValue& v : o.value(QStringLiteral("tips")).toArray()) {
        // The tray shows a tip now and then; more than this is no list of
        // tips but a flood, and only its first ones are kept.
        if (info.tips.size() >= kMaxTips)
            break;
        const QJsonObject t = v.toObject();
        if (t.isEmpty())
            continue;
        TipItem tip;
        tip.title = t.value(QStringLiteral("title")).toString();
        tip.desc = t.value(QStringLiteral("desc")).toString();
        qint64 nid = 0;
        // "nid" is tried first and "id" only when "nid" is no integer; a value past int range
        // becomes 0 through intOrZero.
        if (integerValue(t.value(QStringLiteral("nid")), &nid) || integerValue(t.value(QStringLiteral("id")), &nid))
            tip.nid = intOrZero(QJsonValue(double(nid)));
        info.tips.append(tip);
    }
    {
        // Nickname and start-up data change together, so a reader never sees one without the
        // other; the access token is left as it was.
        QWriteLocker l(&m_recordsLock);
        m_userInfo.nickname = text("nickname");
        m_mainInfo = info;
    }
    // A failed store only logs: the records are already updated and the call still succeeds.
    if (!CDataManager::instance()->saveTips(info.tips, info.tipInterval))
        qWarning("save tips failed");
    return true;
}

MainInfo CHttpManager::mainInfo() const
{
    QReadLocker l(&m_recordsLock);
    return m_mainInfo;
}

// ---- WeChat sign-in --------------------------------------------------------

bool CHttpManager::requestWxQr()
{
    QString text;
    QByteArray key;
    if (!runBlocking("requestWxQr", QLatin1String(kWxQrPath), true, QJsonObject(), &text, &key))
        return false;
    return parseWxQrResponse(text, key);
}

bool CHttpManager::parseWxQrResponse(const QString& replyText, const QByteArray& payloadKey)
{
    QJsonObject o;
    if (!checkReply(replyText, payloadKey, &o))
        return false;
    QWriteLocker l(&m_recordsLock);
    m_qrUrl = o.value(QStringLiteral("qrUrl")).toString();
    // A missing QR text stays empty and a scene that is no int gives 0.
    m_sceneId = intOrZero(o.value(QStringLiteral("sceneId")));
    return true;
}

bool CHttpManager::requestWxPoll()
{
    QString text;
    QByteArray key;
    QJsonObject extra;
    // Sent as text: scene 42 goes out as "42", and as "0" when no QR code was fetched.
    extra.insert(QStringLiteral("sceneId"), QString::number(sceneId()));
    if (!runBlocking("requestWxPoll", QLatin1String(kWxPollPath), true, extra, &text, &key))
        return false;
    return parseWxPollResponse(text, key);
}

bool CHttpManager::parseWxPollResponse(const QString& replyText, const QByteArray& payloadKey)
{
    QJsonObject o;
    if (!checkReply(replyText, payloadKey, &o))
        return false;
    // Only a non-zero integer counts as signed in: 1 is accepted, while JSON true or the string
    // "1" give 0 and are refused.
    if (intOrZero(o.value(QStringLiteral("isLogin"))) == 0)
        return false;
    UserInfo user;
    user.nickname = o.value(QStringLiteral("nickname")).toString();
    user.accessToken = o.value(QStringLiteral("accessToken")).toString();
    // Without a token nobody is signed in, whatever "isLogin" says.
    if (!user.isSignedIn())
        return false;
    QWriteLocker l(&m_recordsLock);
    // The whole user record is replaced, nickname and token together.
    m_userInfo = user;
    return true;
}

bool CHttpManager::requestLogout()
{
    QString text;
    QByteArray key;
    QJsonObject extra;
    extra.insert(QStringLiteral("accessToken"), userInfo().accessToken);
    if (!runBlocking("requestLogout", QLatin1String(kLogoutPath), false, extra, &text, &key))
        return false;
    // The user is cleared only after the server accepts the logout; on any failure the token is
    // kept.
    if (!parseLogoutResponse(text, key))
        return false;
    {
        QWriteLocker l(&m_recordsLock);
        m_userInfo = UserInfo();
    }
    emit signMainInfoUpdated();
    return true;
}

bool CHttpManager::parseLogoutResponse(const QString& replyText, const QByteArray& payloadKey) const
{
    return checkReply(replyText, payloadKey, nullptr);
}

UserInfo CHttpManager::userInfo() const
{
    QReadLocker l(&m_recordsLock);
    return m_userInfo;
}

QString CHttpManager::qrUrl() const
{
    QReadLocker l(&m_recordsLock);
    return m_qrUrl;
}

int CHttpManager::sceneId() const
{
    QReadLocker l(&m_recordsLock);
    return m_sceneId;
}

void CHttpManager::clearQr()
{
    // Both fields are cleared under one lock, so no reader sees a scene without its QR text.
    QWriteLocker l(&m_recordsLock);
    m_qrUrl.clear();
    m_sceneId = 0;
}
