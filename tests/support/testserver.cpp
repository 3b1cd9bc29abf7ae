/*
 * Provides a scripted HTTP or HTTPS server for tests that runs on its own thread. TestServer owns
 * a Private holding the script (queued replies, handlers and fixed replies per path), the recorded
 * requests and connection counters, all behind one mutex that the test thread and the server
 * thread share. ServerCore, a QTcpServer moved to that thread, buffers each request until its head
 * and Content-Length body arrive, records it parsed, picks a reply and writes it, possibly
 * delayed, trickled, stalled, dropped or flooded. Payloads are sealed with AES and base64 using
 * the server's payload key, and HTTPS uses a CA and server certificate made once per process by
 * the openssl tool. start must come before use; stop, also run by the destructor, deletes the core
 * on its own thread.
 */
#include "testserver.h"

#include "opensslcipher.h"
#include "server/config/serverconfig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

namespace ktest {

// ---- certificates ------------------------------------------------------------

namespace {

// Process-wide and made at most once. tried keeps a failure from being retried, and error keeps
// its reason for later callers. dir owns the folder, so ca.crt stays readable for testCaFile.
struct Certificates {
    QMutex mutex;
    bool tried = false;
    bool ok = false;
    QString error;
    std::unique_ptr<QTemporaryDir> dir;
    QSslCertificate ca;
    QSslCertificate server;
    QSslKey key;
};

Certificates& certificates()
{
    // Built on first use; the language makes that initialisation thread-safe.
    static Certificates c;
    return c;
}

// error is written without a check, and every caller here passes one. The two output channels are
// merged, so a failure message carries whatever openssl printed. It allows 10 s to start and 60 s
// to finish.
bool runOpenssl(const QString& dir, const QStringList& args, QString* error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted(10000)) {
        *error = QStringLiteral("the openssl tool could not be started");
        return false;
    }
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = QStringLiteral("openssl %1 failed: %2").arg(args.value(0), QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool makeCertificates(Certificates& c)
{
    c.dir = std::make_unique<QTemporaryDir>();
    if (!c.dir->isValid()) {
        c.error = QStringLiteral("no temporary folder for the test certificates");
        return false;
    }
    const QString dir = c.dir->path();
    // A P-256 key. -nodes leaves the key unencrypted, so QSslKey can read it without a pass
    // phrase.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    QFile ext(dir + QStringLiteral("/server.ext"));
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                     "basicConstraints=critical,CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyAgreement\n"
                     "extendedKeyUsage=serverAuth\n") < 0) {
        c.error = QStringLiteral("cannot write the certificate extensions");
        return false;
    }
    ext.close();
    // A self-signed CA valid for 3 days, allowed to sign certificates.
    if (!runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new")} + ec
                             + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                           QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3"),
                                           QStringLiteral("-subj"), QStringLiteral("/CN=Kestrune Test CA"),
                                           QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                           QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    &c.error))
        return false;
    // The server key and a signing request; the CA signs the request next with the extensions
    // above.
    if (!runOpenssl(dir, QStringList{QStringLiteral("req"), QStringLiteral("-new")} + ec
                             + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                           QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                    &c.error))
        return false;
    if (!runOpenssl(dir, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                          QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                          QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                    &c.error))
        return false;
    const QList<QSslCertificate> ca = QSslCertificate::fromData(readAll(dir + QStringLiteral("/ca.crt")));
    const QList<QSslCertificate> server = QSslCertificate::fromData(readAll(dir + QStringLiteral("/server.crt")));
    // Read as PEM, the QSslKey default.
    c.key = QSslKey(readAll(dir + QStringLiteral("/server.key")), QSsl::Ec);
    if (ca.isEmpty() || server.isEmpty() || c.key.isNull()) {
        c.error = QStringLiteral("the test certificates could not be read back");
        return false;
    }
    c.ca = ca.first();
    c.server = server.first();
    return true;
}

} // namespace

bool ensureTestCertificates(QString* error)
{
    // The mutex is held through the whole creation, so concurrent callers wait for one attempt and
    // all get its result.
    Certificates& c = certificates();
    QMutexLocker l(&c.mutex);
    if (!c.tried) {
        c.tried = true;
        c.ok = makeCertificates(c);
    }
    if (error)
        *error = c.error;
    return c.ok;
}

// A null certificate when creation failed.
QSslCertificate testCaCertificate()
{
    ensureTestCertificates();
    QMutexLocker l(&certificates().mutex);
    return certificates().ca;
}

QString testCaFile()
{
    if (!ensureTestCertificates())
        return QString();
    QMutexLocker l(&certificates().mutex);
    // dir is made before anything can fail, so it exists whenever creation succeeded.
    return certificates().dir->filePath(QStringLiteral("ca.crt"));
}

// Changes the process-wide default SSL configuration, which later sockets that use the default
// pick up. The contains check keeps repeated calls from adding the CA again.
bool trustTestCertificateAuthority()
{
    const QSslCertificate ca = testCaCertificate();
    if (ca.isNull())
        return false;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    if (!conf.caCertificates().contains(ca)) {
        conf.addCaCertificate(ca);
        QSslConfiguration::setDefaultConfiguration(conf);
    }
    return true;
}

bool startAsProgramServer(TestServer& server, QString* error)
{
    // Started first, because baseUrl needs the port that listen chose.
    if (!server.start(error))
        return false;
    if (!trustTestCertificateAuthority()) {
        if (error)
            *error = QStringLiteral("the test CA cannot be trusted");
        return false;
    }
    qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
    qunsetenv("KESTRUNE_PAYLOAD_KEY");
    return true;
}

// ---- replies and records -----------------------------------------------------

ServerReply ServerReply::ok(const QJsonObject& object)
{
    // The object becomes the sealed data, with success true.
    return withSuccess(true, object);
}

ServerReply ServerReply::withSuccess(const QJsonValue& success, const QJsonObject& object)
{
    ServerReply r;
    r.success = success;
    r.object = object;
    return r;
}

ServerReply ServerReply::sealedWithKey(const QJsonObject& object, const QByteArray& key)
{
    ServerReply r = ok(object);
    r.sealKey = key;
    return r;
}

ServerReply ServerReply::sealedText(const QByteArray& plain)
{
    ServerReply r;
    r.usePlain = true;
    r.plain = plain;
    return r;
}

// The data goes into the envelope as given, unsealed.
ServerReply ServerReply::withData(const QJsonValue& success, const QJsonValue& data)
{
    ServerReply r;
    r.success = success;
    r.dataAsGiven = true;
    r.data = data;
    return r;
}

// Raw replies skip the envelope; their body is sent as is.
ServerReply ServerReply::raw(const QByteArray& body, int status)
{
    ServerReply r;
    r.kind = Kind::Raw;
    r.body = body;
    r.status = status;
    return r;
}

ServerReply ServerReply::httpError(int status, const QByteArray& body)
{
    return raw(body, status);
}

ServerReply ServerReply::page(const QByteArray& html)
{
    // Only the content type differs from raw.
    ServerReply r = raw(html);
    r.contentType = "text/html; charset=utf-8";
    return r;
}

ServerReply ServerReply::stall()
{
    ServerReply r;
    r.kind = Kind::Stall;
    return r;
}

ServerReply ServerReply::drop()
{
    ServerReply r;
    r.kind = Kind::Drop;
    return r;
}

ServerReply ServerReply::flood(qint64 bytes)
{
    ServerReply r;
    r.kind = Kind::Flood;
    r.floodBytes = bytes;
    return r;
}

// The first match, compared case-insensitively. Empty when absent, so hasHeader is what tells an
// empty value from a missing header.
QByteArray RecordedRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return QByteArray();
}

bool RecordedRequest::hasHeader(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// ---- the server --------------------------------------------------------------

namespace {

class ServerCore;

// Any other status gets a generic phrase; clients read the code.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Per-socket state shared by that socket's lambdas. answered lets only the first request on a
// connection be handled; later bytes are still buffered but ignored. closed keeps a close from
// being counted twice.
struct Connection {
    QByteArray buffer;
    bool answered = false;
    bool closed = false;
};

} // namespace

// Shared by the test thread (script, queries) and the server thread (parsing, picking, counters).
// mutex guards the containers and counters, while options and key are set before the thread
// starts.
struct TestServer::Private {
    Options options;
    QByteArray key;
    QThread thread;
    ServerCore* core = nullptr;
    quint16 port = 0;
    QElapsedTimer clock;

    mutable QMutex mutex;
    QHash<QString, QList<ServerReply>> queues;
    QHash<QString, std::function<ServerReply(const RecordedRequest&)>> handlers;
    QHash<QString, ServerReply> fixed;
    QList<RecordedRequest> records;
    int open = 0;
    int maxOpen = 0;
    qint64 flooded = 0;

    // An empty sealKey means the server's own payload key.
    QByteArray sealWith(const QByteArray& plain, const QByteArray& sealKey) const
    {
        return opensslEncrypt(plain, sealKey.isEmpty() ? key : sealKey).toBase64();
    }

    // Precedence: a queued reply (one consumed per request), then a handler, then a fixed reply,
    // else 404. The handler is copied and called outside the lock, so it may call TestServer
    // methods that take the same non-recursive mutex.
    ServerReply pick(const RecordedRequest& r)
    {
        std::function<ServerReply(const RecordedRequest&)> handler;
        {
            QMutexLocker l(&mutex);
            auto q = queues.find(r.path);
            if (q != queues.end() && !q->isEmpty())
                return q->takeFirst();
            handler = handlers.value(r.path);
            if (!handler) {
                auto f = fixed.constFind(r.path);
                if (f != fixed.constEnd())
                    return *f;
                return ServerReply::httpError(404, "no such path");
            }
        }
        return handler(r);
    }

    // An Envelope reply becomes the JSON object {success, data}. success is left out when
    // undefined. data is either the given value or the object (or plain bytes) encrypted and
    // base64-encoded. Every reply carries Content-Length and Connection: close, so each connection
    // serves one request.
    QByteArray responseBytes(const ServerReply& reply) const
    {
        QByteArray body = reply.body;
        if (reply.kind == ServerReply::Kind::Envelope) {
            QJsonObject o;
            if (!reply.success.isUndefined())
                o.insert(QStringLiteral("success"), reply.success);
            if (reply.dataAsGiven) {
                if (!reply.data.isUndefined())
                    o.insert(QStringLiteral("data"), reply.data);
            } else {
                const QByteArray plain = reply.usePlain ? reply.plain : QJsonDocument(reply.object).toJson(QJsonDocument::Compact);
                o.insert(QStringLiteral("data"), QString::fromLatin1(sealWith(plain, reply.sealKey)));
            }
            body = QJsonDocument(o).toJson(QJsonDocument::Compact);
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        head += "Content-Type: " + reply.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        return head + body;
    }

    // The query string is dropped from the path, so scripts key on the path alone. Header lines
    // split at their first colon; lines without a name are skipped.
    RecordedRequest parse(const QByteArray& head, const QByteArray& body) const
    {
        RecordedRequest r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        r.method = requestLine.value(0);
        QByteArray target = requestLine.value(1);
        const int q = target.indexOf('?');
        if (q >= 0)
            target.truncate(q);
        r.path = QString::fromUtf8(target);
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const int colon = line.indexOf(':');
            if (colon > 0)
                r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        r.body = body;
        // Aborting on errors keeps arbitrary bodies from decoding into garbage. An empty body
        // decodes cleanly but is excluded.
        const auto decoded = QByteArray::fromBase64Encoding(body, QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && !body.isEmpty()) {
            bool ok = false;
            const QByteArray plain = opensslDecrypt(*decoded, key, &ok);
            if (ok) {
                QJsonParseError e;
                const QJsonDocument doc = QJsonDocument::fromJson(plain, &e);
                // decrypted is set even when the plain text is not JSON; json is filled only for a
                // JSON object.
                r.plain = plain;
                r.decrypted = true;
                if (e.error == QJsonParseError::NoError && doc.isObject())
                    r.json = doc.object();
            }
        }
        // Milliseconds since start, for tests of timing between requests.
        r.receivedMs = clock.elapsed();
        return r;
    }

    void opened()
    {
        QMutexLocker l(&mutex);
        ++open;
        // maxOpen is a high-water mark; only clearRecords lowers it.
        maxOpen = qMax(maxOpen, open);
    }

    void closed(Connection& c)
    {
        // Checked before locking, so a second call for the same connection leaves the count alone.
        if (c.closed)
            return;
        c.closed = true;
        QMutexLocker l(&mutex);
        --open;
    }
};

namespace {

class ServerCore : public QTcpServer {
public:
    explicit ServerCore(TestServer::Private* d) : m_d(d) {}

protected:
    // Runs on the server thread. Sockets are children of the core, so deleting the core in stop
    // deletes any still open.
    void incomingConnection(qintptr descriptor) override
    {
        QTcpSocket* socket = nullptr;
        if (m_d->options.https) {
            auto* ssl = new QSslSocket(this);
            if (!ssl->setSocketDescriptor(descriptor)) {
                delete ssl;
                return;
            }
            // The certificates are read under their mutex, which is released before the handshake
            // begins.
            QMutexLocker l(&certificates().mutex);
            ssl->setLocalCertificate(certificates().server);
            ssl->setPrivateKey(certificates().key);
            ssl->setProtocol(QSsl::TlsV1_2OrLater);
            // The server asks no certificate of the client.
            ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
            l.unlock();
            ssl->startServerEncryption();
            socket = ssl;
        } else {
            socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
        }
        m_d->opened();
        auto conn = std::make_shared<Connection>();
        TestServer::Private* d = m_d;
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, conn] { onData(socket, conn); });
        // Captures d rather than this, and both connections use the socket as context, so they end
        // with the socket.
        connect(socket, &QTcpSocket::disconnected, socket, [d, socket, conn] {
            d->closed(*conn);
            socket->deleteLater();
        });
    }

private:
    // Bytes are appended even after the answer, so a connection's later data is drained and
    // ignored.
    void onData(QTcpSocket* socket, const std::shared_ptr<Connection>& conn)
    {
        conn->buffer += socket->readAll();
        if (conn->answered)
            return;
        const int end = conn->buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            // A head still incomplete after 64 KiB aborts the connection.
            if (conn->buffer.size() > 65536)
                socket->abort();
            return;
        }
        const QByteArray head = conn->buffer.left(end);
        qint64 length = 0;
        for (const QByteArray& line : head.split('\n')) {
            const int colon = line.indexOf(':');
            // The last Content-Length line wins; without one the body length is 0.
            if (colon > 0 && line.left(colon).trimmed().toLower() == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        // For example, with the head ending at index 100 and a length of 20, the request is
        // complete at 124 buffered bytes.
        if (conn->buffer.size() < end + 4 + length)
            return;
        conn->answered = true;
        const RecordedRequest request = m_d->parse(head, conn->buffer.mid(end + 4, int(length)));
        {
            QMutexLocker l(&m_d->mutex);
            // Recorded before picking, so a handler that calls requests() already sees this
            // request.
            m_d->records.append(request);
        }
        const ServerReply reply = m_d->pick(request);
        // A delayed answer may come after the socket is gone. The timer's context is the socket,
        // and the guard catches deletion before the call.
        QPointer<QTcpSocket> guard(socket);
        auto answer = [this, guard, reply] {
            if (guard)
                respond(guard, reply);
        };
        if (reply.delayMs > 0)
            QTimer::singleShot(reply.delayMs, socket, answer);
        else
            answer();
    }

    void respond(QTcpSocket* socket, const ServerReply& reply)
    {
        // Stall writes nothing and leaves the connection open until the client gives up or the
        // server stops.
        if (reply.kind == ServerReply::Kind::Stall)
            return;
        if (reply.kind == ServerReply::Kind::Drop) {
            // abort ends the connection at once, without a graceful close.
            socket->abort();
            return;
        }
        if (reply.kind == ServerReply::Kind::Flood) {
            flood(socket, reply.floodBytes);
            return;
        }
        const QByteArray bytes = m_d->responseBytes(reply);
        if (reply.trickleBytes <= 0) {
            socket->write(bytes);
            socket->disconnectFromHost();
            return;
        }
        // The timer is a child of the socket, so it dies with it. For example, 100 bytes with a
        // trickle of 30 go out as 30, 30, 30 and 10, and the disconnect comes once the offset
        // reaches 120.
        auto* timer = new QTimer(socket);
        auto offset = std::make_shared<int>(0);
        connect(timer, &QTimer::timeout, socket, [socket, timer, bytes, offset, reply] {
            socket->write(bytes.mid(*offset, reply.trickleBytes));
            *offset += reply.trickleBytes;
            if (*offset >= bytes.size()) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        timer->start(qMax(1, reply.trickleIntervalMs));
    }

    void flood(QTcpSocket* socket, qint64 bytes)
    {
        // Chunked with no length, so the client cannot know the size in advance.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
                      "Connection: close\r\n\r\n");
        auto* ssl = qobject_cast<QSslSocket*>(socket);
        auto left = std::make_shared<qint64>(bytes);
        TestServer::Private* d = m_d;
        // Writes 64 KiB chunks of spaces while less than 1 MiB waits to be sent, counting
        // encrypted bytes for TLS. It runs again on each written signal, so memory stays bounded.
        // For example, 100000 bytes go out as a chunk of 0x10000 and one of 0x86a0, then the
        // terminator. flooded counts payload bytes only.
        auto pump = [socket, ssl, left, d] {
            const qint64 kWaiting = 1 << 20;
            const int kChunk = 64 * 1024;
            while (*left > 0 && socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0) < kWaiting) {
                const int n = int(qMin<qint64>(*left, kChunk));
                socket->write(QByteArray::number(n, 16) + "\r\n" + QByteArray(n, ' ') + "\r\n");
                *left -= n;
                QMutexLocker l(&d->mutex);
                d->flooded += n;
            }
            if (*left == 0) {
                *left = -1;
                socket->write("0\r\n\r\n");
                socket->disconnectFromHost();
            }
        };
        connect(socket, &QIODevice::bytesWritten, socket, pump);
        if (ssl)
            connect(ssl, &QSslSocket::encryptedBytesWritten, socket, pump);
        pump();
    }

    TestServer::Private* m_d;
};

} // namespace

TestServer::TestServer() : TestServer(Options()) {}

TestServer::TestServer(const Options& options) : d(std::make_unique<Private>())
{
    d->options = options;
    // The built-in key when the options give none, so tests that set no key use the same key as
    // the product.
    d->key = options.payloadKey.isEmpty() ? kserver::builtInPayloadKey() : options.payloadKey;
}

TestServer::~TestServer()
{
    stop();
}

bool TestServer::start(QString* error)
{
    // A running server is left as it is and reports success.
    if (d->core)
        return true;
    if (d->options.https && !ensureTestCertificates(error))
        return false;
    // The clock is started here, so receivedMs counts from start.
    d->clock.start();
    // The core is made on the calling thread and moved before the thread starts, so all its events
    // run there.
    d->core = new ServerCore(d.get());
    d->core->moveToThread(&d->thread);
    d->thread.setObjectName(QStringLiteral("test server"));
    d->thread.start();
    bool ok = false;
    QString why;
    ServerCore* core = d->core;
    const Options opt = d->options;
    // listen runs on the server thread in a blocking call, so the listening socket belongs to that
    // thread and the result is known on return. The options are copied for the lambda.
    QMetaObject::invokeMethod(core, [core, opt, &ok, &why] {
        ok = core->listen(opt.address, opt.port);
        if (!ok)
            why = core->errorString();
    }, Qt::BlockingQueuedConnection);
    if (!ok) {
        if (error)
            *error = QStringLiteral("the test server cannot listen: %1").arg(why);
        stop();
        return false;
    }
    d->port = d->core->serverPort();
    return true;
}

void TestServer::stop()
{
    if (!d->core)
        return;
    ServerCore* core = d->core;
    // The core is cleared first, so repeated stops, and the destructor after a stop, do nothing.
    d->core = nullptr;
    // The core and its sockets are deleted on their own thread, before that thread is told to
    // quit. The script and the records survive stop.
    QMetaObject::invokeMethod(core, [core] {
        core->close();
        delete core;
    }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
    d->port = 0;
}

quint16 TestServer::port() const
{
    return d->port;
}

QString TestServer::baseUrl() const
{
    // An IPv6 address is bracketed as a URL requires. The port is 0 until start succeeds.
    const QString host = d->options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(d->options.address.toString())
                             : d->options.address.toString();
    return QStringLiteral("%1://%2:%3")
        .arg(d->options.https ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(d->port);
}

QByteArray TestServer::payloadKey() const
{
    return d->key;
}

void TestServer::setReply(const QString& path, const ServerReply& reply)
{
    QMutexLocker l(&d->mutex);
    d->fixed.insert(path, reply);
}

void TestServer::queueReplies(const QString& path, const QList<ServerReply>& replies)
{
    QMutexLocker l(&d->mutex);
    // Appended, so a queued reply is used once per request in order, ahead of any handler or fixed
    // reply for the path.
    d->queues[path].append(replies);
}

void TestServer::setHandler(const QString& path, const std::function<ServerReply(const RecordedRequest&)>& handler)
{
    QMutexLocker l(&d->mutex);
    d->handlers.insert(path, handler);
}

void TestServer::clearScript()
{
    QMutexLocker l(&d->mutex);
    d->queues.clear();
    d->handlers.clear();
    d->fixed.clear();
}

QList<RecordedRequest> TestServer::requests() const
{
    QMutexLocker l(&d->mutex);
    return d->records;
}

QList<RecordedRequest> TestServer::requests(const QString& path) const
{
    QMutexLocker l(&d->mutex);
    QList<RecordedRequest> out;
    for (const RecordedRequest& r : d->records)
        if (r.path == path)
            out.append(r);
    return out;
}

int TestServer::count(const QString& path) const
{
    return requests(path).size();
}

int TestServer::openConnections() const
{
    QMutexLocker l(&d->mutex);
    return d->open;
}

qint64 TestServer::floodedBytes() const
{
    QMutexLocker l(&d->mutex);
    return d->flooded;
}

int TestServer::maxOpenConnections() const
{
    QMutexLocker l(&d->mutex);
    return d->maxOpen;
}

bool TestServer::waitForRequests(const QString& path, int n, int timeoutMs) const
{
    QElapsedTimer t;
    t.start();
    while (count(path) < n) {
        if (t.hasExpired(timeoutMs))
            return false;
        // Runs the calling thread's events for up to 5 ms, so client code on that thread keeps
        // going while this waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
    return true;
}

void TestServer::clearRecords()
{
    QMutexLocker l(&d->mutex);
    d->records.clear();
    // Reset to the connections still open, not to zero, so they count in the new high-water mark.
    d->maxOpen = d->open;
}

QByteArray TestServer::seal(const QJsonObject& object) const
{
    // Sealed with the server's key, as an envelope's data is.
    return d->sealWith(QJsonDocument(object).toJson(QJsonDocument::Compact), QByteArray());
}

} // namespace ktest
