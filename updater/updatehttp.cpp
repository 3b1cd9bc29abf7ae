#include "updatehttp.h"

#include "kit/pathtext.h"
#include "platform/files.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>
#include <limits>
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
    kplat::FileWriterUnder* file = nullptr;
    QString filePath;         // the file's host path, for messages
    qint64 received = 0;
    qint64 cap = -1;          // memory bodies
    qint64 fileCap = -1;      // file bodies
    bool overCap = false;
    bool overFileCap = false;
    bool overTime = false;
    QString fileError;        // the file could not be opened or written
};

bool isSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// Runs one GET to its end on the calling thread, or until the deadline.
// True when the reply was a 2xx answer without error; the body went into
// t.memory or t.file.
bool runTransfer(const QUrl& url, int timeoutMs, const QDeadlineTimer& deadline, Transfer& t, QString* error)
{
    if (deadline.hasExpired()) {
        if (error)
            *error = QStringLiteral("下载超时：%1").arg(url.toString());
        return false;
    }
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(nam.get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    // The body is taken as it is written out: what the server sends ahead of
    // that waits with the server, so a body cut off at its bound was never
    // received much beyond it.
    reply->setReadBufferSize(1024 * 1024);
    QEventLoop loop;
    QTimer atDeadline;
    atDeadline.setSingleShot(true);
    QObject::connect(&atDeadline, &QTimer::timeout, &loop, [&] {
        t.overTime = true;
        reply->abort();
    });
    if (!deadline.isForever())
        atDeadline.start(int(qBound<qint64>(1, deadline.remainingTime(), std::numeric_limits<int>::max())));
    // A body announced larger than a file may take is not waited for.
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (t.file && t.fileCap >= 0 && isSuccessStatus(status) && length.isValid()
            && length.toLongLong() > t.fileCap) {
            t.overFileCap = true;
            reply->abort();
        }
    });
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
        if (!t.fileError.isEmpty() || t.overFileCap)
            return;
        if (t.fileCap >= 0 && t.received > t.fileCap) {
            t.overFileCap = true;
            reply->abort();
            return;
        }
        // The file is begun with the first piece of the body: an empty
        // answer writes nothing.
        if ((!t.file->isOpen() && !t.file->open()) || !t.file->write(chunk)) {
            t.fileError = QStringLiteral("无法写入下载的文件：%1").arg(shownPath(t.filePath));
            reply->abort();
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    atDeadline.stop();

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
    if (t.overFileCap) {
        if (error)
            *error = QStringLiteral("下载的文件过大：%1").arg(url.toString());
        return false;
    }
    if (t.overTime) {
        if (error)
            *error = QStringLiteral("下载超时：%1").arg(url.toString());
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

QByteArray CHttpManager::get(const QUrl& url, QString* error, QDeadlineTimer deadline)
{
    QMutexLocker lock(&m_mutex);
    Transfer t;
    t.cap = kMaxGetBytes;
    if (!runTransfer(url, g_timeoutMs.load(), deadline, t, error))
        return QByteArray();
    return t.memory;
}

bool CHttpManager::downloadToFile(const QUrl& url, const QString& path, QString* error, qint64 maxBytes,
                                  QDeadlineTimer deadline, const QString& root)
{
    QMutexLocker lock(&m_mutex);
    const QString parent = QFileInfo(path).absolutePath();
    if (!kplat::makeDirsUnder(parent, root)) {
        if (error)
            *error = QStringLiteral("无法创建目录：%1").arg(shownPath(parent));
        return false;
    }
    kplat::FileWriterUnder file(path, kplat::WriteMode::Replace, root);
    Transfer t;
    t.file = &file;
    t.filePath = path;
    t.fileCap = maxBytes;
    if (!runTransfer(url, g_timeoutMs.load(), deadline, t, error))
        return false;
    // An empty answer writes nothing; the error text stays as it was.
    if (t.received == 0 || !file.isOpen())
        return false;
    if (file.commit() != kplat::WriteResult::Written) {
        if (error)
            *error = QStringLiteral("无法写入下载的文件：%1").arg(shownPath(path));
        return false;
    }
    return true;
}

} // namespace kupdate
