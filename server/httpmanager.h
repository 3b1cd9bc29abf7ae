#pragma once
// CHttpManager: the main program's one client of the maker's API server.
//
// Every request and reply body travels in one envelope: the request object
// (always with "deviceCode" and "channel") as compact UTF-8 JSON, encrypted
// with AES-128-CBC under the payload key (key and IV alike), sent as Base64
// text with the headers User-Agent, isNotEncrypt: 0 and Content-Type:
// application/json. A reply is a JSON object {"success": true or non-zero,
// "data": Base64 of the encrypted reply object}.
//
// The base address and the payload key come from server/config (build
// settings, server.ini, environment); with either unusable nothing is sent.
//
// Every request but the usage event blocks its calling thread until the reply
// is in or the deadline has passed (15 s of silence, 15 s in all), so callers
// that must not freeze the window run them on a worker thread and come back by
// a queued signal. The records it fills (start-up data, user, QR code) are
// guarded: the accessors hand out copies, safe on any thread.

#include "server/serverrecords.h"
#include "server/usageevent.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkRequest>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <atomic>
#include <functional>

class QNetworkReply;

// A reply's body as it arrived, counted against the size limit.
struct ReplyBody {
    QByteArray bytes;
    bool tooLarge = false;   // past the limit: dropped, the transfer aborted
};

class CHttpManager : public QObject {
    Q_OBJECT
public:
    // The process-wide client, created on the first call (from any thread; it
    // then belongs to the application's thread) and never deleted.
    static CHttpManager* instance();

    // ---- envelope constants ------------------------------------------------
    static const char* productCode();     // "ORBWELL"
    static const char* clientVersion();   // "1.0.5"
    static const char* channel();         // "galemark"
    // "ORBWELL/<Windows version text>/V1.0.5", control characters as blanks
    static QString userAgent();

    // ---- usage events ------------------------------------------------------
    // Posts the event to "/v1/appar/point" and returns at once; the answer is
    // read and dropped. True when the event was handed to the network (or,
    // from a thread other than the client's, queued for it); false when the
    // configuration is unusable, TLS is missing for an https address or there
    // is no device code. Safe to call from any thread.
    bool reportEvent(const UsageEvent& event);

    // ---- first-run device report -------------------------------------------
    // The installer's file name for the report, stored trimmed.
    void setInstallerFileName(const QString& fileName);
    QString installerFileName() const;
    // Stores the installation identifier (made when none is stored), sends the
    // "device_register" event, installs or refreshes the keep-alive service
    // and starts the tray program, then posts the report to
    // "/v1/appar/config". True when the server accepted it.
    bool requestAppConfig();

    // ---- start-up data -----------------------------------------------------
    // Fetches "/v1/appar/main" with the user's access token, fills the
    // start-up data and the nickname, stores the tips in clean.db and emits
    // signMainInfoUpdated (on the calling thread). False on any failure, with
    // nothing changed.
    bool requestMain();
    MainInfo mainInfo() const;

    // ---- WeChat sign-in ----------------------------------------------------
    bool requestWxQr();     // fills the QR text and scene number
    bool requestWxPoll();   // true once the server reports a sign-in with a token
    bool requestLogout();   // clears the user and emits signMainInfoUpdated
    UserInfo userInfo() const;
    QString qrUrl() const;
    int sceneId() const;
    // Forgets the QR code (a new sign-in dialog starts from none).
    void clearQr();

    // ---- identifiers -------------------------------------------------------
    QString sessionId() const;
    QString installId() const;
    // Loads the installation identifier and stores this run's session
    // identifier, once per run.
    void ensureSession();
    bool isSessionReady() const;
    // "ins_" and the milliseconds since 1970.
    static QString makeInstallId();

    // ---- building blocks (also used by tests and tools) --------------------
    struct Envelope {
        QNetworkRequest request;
        QByteArray payloadKey;
        QString path;
    };
    // The request for a path with the envelope headers, under the current
    // configuration. False (nothing to send) when the configuration is
    // unusable or, with tlsCheck, when the address is https and TLS is missing.
    bool prepareRequest(const QString& path, bool tlsCheck, Envelope* out) const;
    // The Base64 text of the encrypted compact JSON of object; empty when it
    // cannot be encoded (then nothing is sent).
    static QByteArray sealPayload(const QJsonObject& object, const QByteArray& payloadKey);
    // Sends and waits (GET for an empty body). status receives the HTTP status
    // (0 without one). Returns the reply text, or an error text.
    QString postBlocking(const QNetworkRequest& request, const QByteArray& body, int* status = nullptr) const;
    // Sends without waiting; completion (may be empty) gets the reply text in
    // the calling thread's event loop.
    void postAsync(const QNetworkRequest& request, const std::function<void(const QString&)>& completion,
                   const QByteArray& body) const;
    // The text of a finished reply from its body as read while it arrived
    // (ReplyBody), or "<error>" / "<error> | <body>" after a network error,
    // or a note that it was cut off at the size limit. Empty for a null reply.
    static QString readReplyText(QNetworkReply* reply, const ReplyBody& body);
    // The reply check: success flag set, "data" Base64 that decrypts under the
    // key to a JSON object, which goes to data (may be null).
    static bool checkReply(const QString& replyText, const QByteArray& payloadKey, QJsonObject* data);

    // The parsers of the replies, each after checkReply.
    bool parseAppConfigResponse(const QString& replyText, const QByteArray& payloadKey) const;
    bool parseMainResponse(const QString& replyText, const QByteArray& payloadKey);
    bool parseWxQrResponse(const QString& replyText, const QByteArray& payloadKey);
    bool parseWxPollResponse(const QString& replyText, const QByteArray& payloadKey);
    bool parseLogoutResponse(const QString& replyText, const QByteArray& payloadKey) const;

    // ---- settings ----------------------------------------------------------
    // The silence limit and the overall deadline of one request, in ms (both
    // 15000). Tests shorten them.
    void setRequestTimeouts(int inactivityMs, int overallMs);
    // How long the first-run report waits for the old service to stop (15000).
    void setServiceStopWait(int ms);
    // Tests: pretend the TLS backend is missing (or present again).
    static void setTlsUnavailableForTesting(bool unavailable);

    // Forgets identifiers, records and the installer name, as in a new run
    // (tests, which share one client between machines).
    void resetForTesting();

signals:
    // The start-up data or the user changed; emitted on the thread that ran
    // the request.
    void signMainInfoUpdated();

private:
    explicit CHttpManager(QObject* parent = nullptr);

    bool sendEvent(const UsageEvent& event);
    QJsonObject baseObject() const;
    bool saveInstallId();
    QJsonObject appConfigObject() const;
    bool runBlocking(const char* name, const QString& path, bool tlsCheck, const QJsonObject& extra,
                     QString* replyText, QByteArray* key);

    mutable QReadWriteLock m_lock;   // installerFileName
    QString m_installerFileName;

    mutable QReadWriteLock m_recordsLock;   // QR, user, start-up data
    QString m_qrUrl;
    int m_sceneId = 0;
    UserInfo m_userInfo;
    MainInfo m_mainInfo;

    mutable QMutex m_idMutex;   // identifiers
    QMutex m_sessionSetupMutex;  // one ensureSession at a time (held while clean.db answers)
    QString m_sessionId;
    QString m_installId;
    bool m_sessionReady = false;

    std::atomic<int> m_inactivityMs{15000};
    std::atomic<int> m_overallMs{15000};
    std::atomic<int> m_serviceStopWaitMs{15000};
};
