#pragma once
// A server of the maker's API for tests and the demo: HTTP or HTTPS on a
// loopback port, speaking the request envelope as the real server does. It
// decrypts every request body and encrypts every reply with OpenSSL's EVP
// AES-128-CBC (never with the product's cipher), records every request and
// answers each path as the test scripted it.
//
//   ktest::TestServer server;                   // HTTPS, the built-in payload key
//   QVERIFY(server.start());
//   ktest::trustTestCertificateAuthority();     // this process trusts the test CA
//   qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
//   server.setReply("/v1/appar/main", ktest::ServerReply::ok({{"nickname", "x"}}));
//   ... run the product ...
//   QVERIFY(server.waitForRequests("/v1/appar/point", 1));
//   QCOMPARE(server.requests("/v1/appar/point").at(0).json.value("module"), "lifecycle");
//
// The server runs on a thread of its own, so blocking requests of the product
// on the test's thread are answered. Every function is safe from any thread.
//
// The certificate authority is made at run time with the openssl tool, once
// per process, in a temporary folder; nothing is trusted outside the process
// that calls trustTestCertificateAuthority().

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

namespace ktest {

// The test certificate authority and the server's certificate for 127.0.0.1
// and localhost; made on the first call. False (with a reason) when the
// openssl tool is missing or fails.
bool ensureTestCertificates(QString* error = nullptr);
QSslCertificate testCaCertificate();
// The CA certificate as a PEM file (for a program that takes a CA file).
QString testCaFile();
// Adds the test CA to this process's default TLS configuration, which every
// later request of this process starts from. Certificate checks stay on.
bool trustTestCertificateAuthority();

class TestServer;
// Starts the server, trusts the test CA and points this process's server
// client at it (KESTRUNE_SERVER_BASE; the built-in payload key): what a test
// of code that talks to the maker's server does first. False with a reason
// when something failed.
bool startAsProgramServer(TestServer& server, QString* error);

// One scripted answer.
struct ServerReply {
    enum class Kind {
        Envelope,   // {"success": ..., "data": ...} with HTTP status `status`
        Raw,        // `body` as given with HTTP status `status`
        Stall,      // reads the request and never answers
        Drop,       // reads the request and closes the connection
        Flood,      // a chunked body of floodBytes, sent as fast as the peer takes it
    };
    Kind kind = Kind::Envelope;
    int status = 200;
    QJsonValue success = true;    // Envelope: Undefined leaves the key out
    QJsonObject object;           // Envelope: the reply object, sealed into "data" ...
    bool usePlain = false;        // ... or, when set, this text sealed instead
    QByteArray plain;
    QByteArray sealKey;           // the sealing key; empty: the server's own
    bool dataAsGiven = false;     // set: "data" is `data` as it stands (Undefined leaves it out)
    QJsonValue data;
    QByteArray body;              // Raw
    QByteArray contentType = "application/json; charset=utf-8";
    int delayMs = 0;              // wait before answering
    int trickleBytes = 0;         // > 0: the answer goes out this many bytes at a time ...
    int trickleIntervalMs = 0;    // ... one piece every this many ms
    qint64 floodBytes = 0;        // Flood: the body's size

    // {"success": true, "data": <object sealed with the server's key>}.
    static ServerReply ok(const QJsonObject& object);
    // Another success value around a sealed object.
    static ServerReply withSuccess(const QJsonValue& success, const QJsonObject& object);
    // The object sealed with another key (a server with the wrong key).
    static ServerReply sealedWithKey(const QJsonObject& object, const QByteArray& key);
    // Any text sealed with the server's key (white space, an array, ...).
    static ServerReply sealedText(const QByteArray& plain);
    // An envelope whose "data" is exactly this value (bad Base64, a number, ...).
    static ServerReply withData(const QJsonValue& success, const QJsonValue& data);
    static ServerReply raw(const QByteArray& body, int status = 200);
    static ServerReply httpError(int status, const QByteArray& body = QByteArray());
    // An HTML page (for addresses the program opens in a browser).
    static ServerReply page(const QByteArray& html);
    static ServerReply stall();
    static ServerReply drop();
    // A body of this many bytes (white space) in chunks, written whenever the
    // connection has taken the last ones (at most 1 MiB waits in the server).
    static ServerReply flood(qint64 bytes);

    ServerReply& after(int ms) { delayMs = ms; return *this; }
    ServerReply& trickle(int bytes, int intervalMs) { trickleBytes = bytes; trickleIntervalMs = intervalMs; return *this; }
};

struct RecordedRequest {
    QByteArray method;                             // "POST", "GET"
    QString path;                                  // without the query
    QList<QPair<QByteArray, QByteArray>> headers;  // as received, in order
    QByteArray body;                               // as received
    bool decrypted = false;                        // the body was Base64 of AES-CBC under the key ...
    QByteArray plain;                              // ... of this text ...
    QJsonObject json;                              // ... which is this JSON object (empty otherwise)
    qint64 receivedMs = 0;                         // ms since the server started

    // A header's value by name, ignoring case; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
};

class TestServer {
public:
    struct Options {
        bool https = true;
        QByteArray payloadKey;                    // empty: the built-in payload key
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;                         // 0: a free port
    };

    TestServer();
    explicit TestServer(const Options& options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Makes the certificates when needed and starts listening.
    bool start(QString* error = nullptr);
    void stop();
    quint16 port() const;
    // "https://127.0.0.1:<port>" (or http://).
    QString baseUrl() const;
    QByteArray payloadKey() const;

    // ---- script ------------------------------------------------------------
    // The answer to every request of a path once its queue is empty.
    void setReply(const QString& path, const ServerReply& reply);
    // Answers for the next requests of a path, in order.
    void queueReplies(const QString& path, const QList<ServerReply>& replies);
    // An answer computed per request (after the queue, before the fixed reply).
    void setHandler(const QString& path, const std::function<ServerReply(const RecordedRequest&)>& handler);
    // Unscripted paths get HTTP 404.
    void clearScript();

    // ---- records -----------------------------------------------------------
    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString& path) const;
    int count(const QString& path) const;
    // Connections open at once: now, and the most so far.
    int openConnections() const;
    int maxOpenConnections() const;
    // Body bytes of Flood replies handed to the connections so far.
    qint64 floodedBytes() const;
    // Waits (running the caller's events) until a path has had n requests.
    bool waitForRequests(const QString& path, int n, int timeoutMs = 10000) const;
    void clearRecords();

    // Seals an object as the server does (for tests that build replies by hand).
    QByteArray seal(const QJsonObject& object) const;

    struct Private;

private:
    std::unique_ptr<Private> d;
};

} // namespace ktest
