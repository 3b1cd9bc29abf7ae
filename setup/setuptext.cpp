/*
 * Converts between UTF-16 QString and UTF-8 bytes for the setup front-end, each conversion first
 * cutting its input at the first zero unit or byte. The lenient pair falls back to a byte-per-unit
 * form or an ASCII form with '?' only when the plain conversion gives nothing for non-empty input.
 */
#include "setuptext.h"

namespace ksetup {

namespace {

QByteArray upToZero(const QByteArray& bytes)
{
    const int z = bytes.indexOf('\0');
    return z < 0 ? bytes : bytes.left(z);
}

QString upToZero(const QString& text)
{
    const int z = text.indexOf(QChar(0));
    return z < 0 ? text : text.left(z);
}

} // namespace

QString utf8ToWide(const QByteArray& utf8)
{
    // Malformed sequences become U+FFFD, as the system conversion does.
    return QString::fromUtf8(upToZero(utf8));
}

QByteArray wideToUtf8(const QString& wide)
{
    return upToZero(wide).toUtf8();
}

QString utf8ToWideLenient(const QByteArray& utf8)
{
    const QByteArray text = upToZero(utf8);
    const QString wide = QString::fromUtf8(text);
    // Only a non-empty input that decoded to nothing reaches the Latin-1 path.
    if (!wide.isEmpty() || text.isEmpty())
        return wide;
    return QString::fromLatin1(text);
}

QByteArray wideToUtf8Lenient(const QString& wide)
{
    const QString text = upToZero(wide);
    const QByteArray utf8 = text.toUtf8();
    if (!utf8.isEmpty() || text.isEmpty())
        return utf8;
    QByteArray out;
    out.reserve(text.size());
    for (const QChar c : text)
        out.append(c.unicode() < 128 ? char(c.unicode()) : '?');
    return out;
}

} // namespace ksetup
