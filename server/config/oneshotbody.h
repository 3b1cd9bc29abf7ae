#pragma once
// A request body that can be read once. Qt Network sends a request again,
// up to several times, when its connection closes before any answer; a body
// that cannot be rewound makes such a request fail instead
// (QNetworkReply::ContentReSendError), so the server never counts one event,
// report or uninstall twice. Both programs that talk to the server send their
// bodies this way.

#include <QByteArray>
#include <QIODevice>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace kserver {

class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(const QByteArray& bytes, QObject* parent = nullptr);

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_pos = 0;
};

// POSTs body once through manager: the request gets the body's length and is
// told not to buffer it, and the body belongs to the returned reply.
QNetworkReply* postOnce(QNetworkAccessManager& manager, QNetworkRequest request, const QByteArray& body);

} // namespace kserver
