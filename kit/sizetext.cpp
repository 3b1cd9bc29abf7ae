/*
 * Turns a byte count into text in 1024-based units, picking the largest unit the count reaches;
 * the compact forms drop the blank, and isNearlyZero compares a double against 1e-6.
 */
#include "sizetext.h"

#include <QtMath>

QString formatSize(qint64 bytes)
{
    constexpr qint64 kb = 1024;
    constexpr qint64 mb = kb * 1024;
    constexpr qint64 gb = mb * 1024;
    constexpr qint64 tb = gb * 1024;
    if (bytes < 0)
        return QStringLiteral("0 B");
    // 'f' with a fixed precision never groups digits and always uses a point.
    const auto fixed = [bytes](qint64 unit, const char* name) {
        return QString::number(double(bytes) / double(unit), 'f', 2) + QLatin1Char(' ')
            + QLatin1String(name);
    };
    // Units are tried from the largest down, so 1536 bytes falls through to KB: 1536 / 1024 gives
    // "1.50 KB".
    if (bytes >= tb)
        return fixed(tb, "TB");
    if (bytes >= gb)
        return fixed(gb, "GB");
    if (bytes >= mb)
        return fixed(mb, "MB");
    if (bytes < kb)
        return QString::number(bytes) + QStringLiteral(" B");
    return fixed(kb, "KB");
}

QString formatSizeCompact(qint64 bytes)
{
    return formatSize(bytes).remove(QLatin1Char(' '));
}

QString formatSizeNoSpace(qint64 bytes)
{
    if (bytes < 0)
        return QString::number(bytes) + QLatin1Char('B');
    return formatSizeCompact(bytes);
}

bool isNearlyZero(double value)
{
    return qAbs(value) < 1e-6;
}
