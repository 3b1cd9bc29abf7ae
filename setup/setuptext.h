#pragma once
// Text conversions of the setup front-end. Wide text is UTF-16 (QString), narrow
// text is UTF-8 bytes; every conversion reads its input up to the first zero.

#include <QByteArray>
#include <QString>

namespace ksetup {

// UTF-8 to UTF-16; when that gives nothing, each byte becomes one unit.
QString utf8ToWideLenient(const QByteArray& utf8);
// UTF-16 to UTF-8; when that gives nothing, units below 128 are kept and every
// other unit becomes '?'.
QByteArray wideToUtf8Lenient(const QString& wide);
// The plain conversions: nothing when the conversion gives nothing.
QString utf8ToWide(const QByteArray& utf8);
QByteArray wideToUtf8(const QString& wide);

} // namespace ksetup
