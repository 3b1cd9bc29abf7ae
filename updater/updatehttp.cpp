#include "updatehttp.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>

#include <atomic>
#include <memory>

namespace kupdate {

namespace {

std::atomic_int g_timeoutMs{CHttpManager::kDefaultTransferTimeoutMs};

// What a non-2xx answer may say about itself: enough for a message, never
// the whole page of a misconfigured server.
constexpr qint64 kMaxErrorBody = 64 * 1024;

struct Transfer {
    QByteArray memory;        // the body when not streamed to a file
    QByteArray errorBody;     // the body of an answer that is no success
    QSaveFile* file = nullptr;
    qint64 received = 0;
    qint64 cap = -1;          // memory bodies only
    bool overCap = false;
    QString fileError;        // the file could not be opened or written
};

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// Runs one GET to its end on the calling thread. True when the reply was a
// 2xx answer without error; the body went into t.memory or t.file.
bool runTransfer(const QUrl& url, int timeoutMs, Transfer& t, QString* error)
{
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(nam.get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray chunk = reply->readAll();
        if (!isSuccessStatus(status) || reply->error() != QNetworkReply::NoError) {
            if (t.errorBody.size() < kMaxErrorBody)
                t.errorBody += chunk.left(int(kMaxErrorBody - t.errorBody.size()));
            return;
        }
        t.received += chunk.size();
        if (!t.file) {
            if (t.cap >= 0 && t.received > t.cap) {
                t.overCap = true;
                reply->abort();
                return;
            }
            t.memory += chunk;
            return;
        }
        if (!t.fileError.isEmpty())
            return;
        if (!t.file->isOpen() && !t.file->open(QIODevice::WriteOnly)) {
            t.fileError = t.file->errorString();
            reply->abort();
            return;
        }
        if (t.file->write(chunk) != chunk.size()) {
            t.fileError = t.file->errorString();
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto fail = [&](QString text) {
        const QByteArray body = t.errorBody.trimmed();
        if (!body.isEmpty())
            text += QStringLiteral(" | ") + QString::fromUtf8(body);
        if (error)
            *error = text;
        return false;
    };
    if (t.overCap) {
        if (error)
            *error = QStringLiteral("服务器返回的内容过大");
        return false;
    }
    if (!t.fileError.isEmpty()) {
        if (error)
            *error = t.fileError;
        return false;
    }
    if (reply->error() != QNetworkReply::NoError)
        return fail(reply->errorString());
    if (!isSuccessStatus(status)) {
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().trimmed();
        return fail(reason.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                     : QStringLiteral("HTTP %1 %2").arg(status).arg(reason));
    }
    return true;
}

} // namespace

CHttpManager* CHttpManager::instance()
{
    static CHttpManager manager;
    return &manager;
}

CHttpManager::~CHttpManager() = default;

void CHttpManager::setTransferTimeout(int ms)
{
    g_timeoutMs = ms > 0 ? ms : kDefaultTransferTimeoutMs;
}

int CHttpManager::transferTimeout() const
{
    return g_timeoutMs.load();
}

QByteArray CHttpManager::get(const QUrl& url, QString* error)
{
    QMutexLocker lock(&m_mutex);
    Transfer t;
    t.cap = kMaxGetBytes;
    if (!runTransfer(url, g_timeoutMs.load(), t, error))
        return QByteArray();
    return t.memory;
}

bool CHttpManager::downloadToFile(const QUrl& url, const QString& path, QString* error)
{
    QMutexLocker lock(&m_mutex);
    const QString parent = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(parent)) {
        if (error)
            *error = QStringLiteral("无法创建目录：%1").arg(QDir::toNativeSeparators(parent));
        return false;
    }
    QSaveFile file(path);
    Transfer t;
    t.file = &file;
    if (!runTransfer(url, g_timeoutMs.load(), t, error)) {
        file.cancelWriting();
        return false;
    }
    // An empty answer writes nothing; the error text stays as it was.
    if (t.received == 0 || !file.isOpen())
        return false;
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace kupdate
