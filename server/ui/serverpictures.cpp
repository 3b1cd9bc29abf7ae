/*
 * Decodes the sign-in QR text into a pixmap and opens server-sent addresses. pixmapFromDataUrl
 * bounds the text length, extracts and Base64-decodes the payload, then reads it with the declared
 * format first and content sniffing second, while readImage rejects oversized pictures.
 * openServerUrl admits only what openableServerUrl accepts; openServerUrlOrTell adds a warning
 * box.
 */
#include "serverpictures.h"

#include "kit/ui/messagebox.h"

#include "server/serverurl.h"

#include "platform/shell.h"

#include <QBuffer>
#include <QImageReader>

QString dataUrlBase64Payload(const QString& text)
{
    if (text.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        // The first comma ends the header; a "data:" text without a comma keeps the whole text.
        const int comma = text.indexOf(QLatin1Char(','));
        if (comma >= 0)
            return text.mid(comma + 1).trimmed();
    }
    return text.trimmed();
}

QString dataUrlImageFormat(const QString& text)
{
    if (!text.startsWith(QLatin1String("data:image/"), Qt::CaseInsensitive))
        return QString();
    const int slash = text.indexOf(QLatin1Char('/'));
    const int semicolon = text.indexOf(QLatin1Char(';'));
    // Rejects a missing ';' or an empty format. "data:image/png;base64,..." has '/' at 10 and ';'
    // at 14, giving "png".
    if (slash < 0 || semicolon < 0 || semicolon - slash < 2)
        return QString();
    return text.mid(slash + 1, semicolon - slash - 1).trimmed();
}

namespace {

QImage readImage(const QByteArray& bytes, const QByteArray& format)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // With a declared format, content sniffing is turned off so only that decoder is tried.
    if (!format.isEmpty())
        reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    // Checks the size from the image header before decoding any pixels.
    if (size.isValid() && (size.width() > kMaxQrImageSide || size.height() > kMaxQrImageSide))
        return QImage();
    const QImage image = reader.read();
    // Checked again after reading, for readers that report no size beforehand.
    if (image.width() > kMaxQrImageSide || image.height() > kMaxQrImageSide)
        return QImage();
    return image;
}

} // namespace

QPixmap pixmapFromDataUrl(const QString& text)
{
    if (text.size() > kMaxQrTextLength)
        return QPixmap();
    const QString payload = dataUrlBase64Payload(text);
    if (payload.isEmpty())
        return QPixmap();
    const QByteArray bytes = QByteArray::fromBase64(payload.toUtf8());
    if (bytes.isEmpty())
        return QPixmap();
    const QString format = dataUrlImageFormat(text);
    // A declared format that fails to decode falls back to sniffing the content.
    if (!format.isEmpty()) {
        const QImage hinted = readImage(bytes, format.toLatin1());
        if (!hinted.isNull())
            return QPixmap::fromImage(hinted);
    }
    return QPixmap::fromImage(readImage(bytes, QByteArray()));
}

bool openServerUrl(const QString& text)
{
    const QUrl url = openableServerUrl(text);
    if (url.isEmpty()) {
        // Blank text fails silently; only non-blank rejected addresses are logged.
        if (!text.trimmed().isEmpty())
            qWarning("an address from the server was not opened: it is not an http or https page");
        return false;
    }
    return kplat::openUrl(url);
}

bool openServerUrlOrTell(QWidget* parent, const QString& text)
{
    if (openServerUrl(text))
        return true;
    showWarning(parent, QStringLiteral("提示"), QStringLiteral("无法打开链接：%1").arg(text.trimmed()));
    return false;
}
