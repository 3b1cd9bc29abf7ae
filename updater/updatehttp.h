#pragma once
// The updater's own HTTP client: a plain GET whose body is returned (the
// update manifest, capped) or streamed into a file (a package). No headers of
// its own, no payload cipher; one request at a time in the process. Only a
// reply with a 2xx status counts as an answer: a redirect or any other
// status is a failure with its text.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUrl>

namespace kupdate {

class CHttpManager : public QObject {
    Q_OBJECT
public:
    // The manifest is small; a body beyond this is refused, never held.
    static constexpr qint64 kMaxGetBytes = 8 * 1024 * 1024;
    static constexpr int kDefaultTransferTimeoutMs = 60000;

    static CHttpManager* instance();
    ~CHttpManager() override;

    // The body, or an empty array on failure (error: the reply's error
    // string, then " | " and the error page's text when it sent one). A 2xx
    // answer with an empty body gives an empty array and leaves error as it
    // was. A transfer still running at the deadline is aborted, and one
    // whose deadline has passed is not begun: "下载超时" with the address.
    QByteArray get(const QUrl& url, QString* error = nullptr,
                   QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Streams the body into path beside its place and renames it in once
    // whole (kplat::FileWriterUnder): the file appears whole when the
    // transfer ended well, and a failed or empty transfer leaves whatever was
    // at path untouched. The parent folder is created. Both are reached
    // confined to root (default: the path's drive folder), so a link at the
    // name is replaced itself and one on the way fails the download; neither
    // is ever written through. maxBytes >= 0: a body that says or turns out
    // to be larger is cut off there and fails with "下载的文件过大". The
    // deadline as for get.
    bool downloadToFile(const QUrl& url, const QString& path, QString* error = nullptr, qint64 maxBytes = -1,
                        QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever),
                        const QString& root = QString());

    // A transfer during which no data moves for this long is aborted.
    void setTransferTimeout(int ms);
    int transferTimeout() const;

private:
    CHttpManager() = default;
    QMutex m_mutex;
};

} // namespace kupdate
