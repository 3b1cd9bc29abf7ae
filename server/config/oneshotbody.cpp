/*
 * Wraps a byte array in a read-only, sequential device that cannot be rewound, and posts it with
 * Qt Network. readData hands out bytes from a moving position until the end, and postOnce hands
 * the device to the reply that reads it.
 */
#include "oneshotbody.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstring>

namespace kserver {

OneShotBody::OneShotBody(const QByteArray& bytes, QObject* parent)
    : QIODevice(parent)
    , m_bytes(bytes)
{
    open(QIODevice::ReadOnly);
}

qint64 OneShotBody::bytesAvailable() const
{
    // Adds whatever QIODevice has already buffered from readData to the bytes not yet handed out.
    return m_bytes.size() - m_pos + QIODevice::bytesAvailable();
}

qint64 OneShotBody::readData(char* data, qint64 maxSize)
{
    const qint64 n = qMin(maxSize, qint64(m_bytes.size()) - m_pos);
    if (n <= 0)
        return m_pos >= m_bytes.size() ? -1 : 0;
    std::memcpy(data, m_bytes.constData() + m_pos, std::size_t(n));
    m_pos += n;
    return n;
}

QNetworkReply* postOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body)
{
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto* upload = new OneShotBody(body);
    QNetworkReply* reply = manager.post(request, upload);
    // The body is created without a parent because the reply does not exist yet; reparenting
    // deletes it with the reply.
    upload->setParent(reply);
    return reply;
}

} // namespace kserver
