/*
 * Builds the navigation badges' texts and the uninstall badge's byte total. formatBadgeSize and
 * countBadgeText turn figures into short labels, and parseSizeText reads the installed-program
 * list's size texts back into bytes. uninstallBadgeBytes skips each program that
 * lacksUninstallInfo rejects, parses the size text of every other program and adds the results.
 * None of these functions keeps state between calls.
 */
#include "badgetext.h"

#include <limits>

#include <QRegularExpression>

QString formatBadgeSize(qint64 bytes)
{
    if (bytes <= 0)
        return QString();
    const double b = double(bytes);
    constexpr double KiB = 1024.0;
    constexpr double MiB = KiB * 1024.0;
    constexpr double GiB = MiB * 1024.0;
    // The largest unit reached wins, so 1572864 bytes gives "1.50MB" and 1023 bytes gives "1023B".
    if (b >= GiB)
        return QStringLiteral("%1GB").arg(b / GiB, 0, 'f', 2);
    if (b >= MiB)
        return QStringLiteral("%1MB").arg(b / MiB, 0, 'f', 2);
    if (b >= KiB)
        return QStringLiteral("%1KB").arg(b / KiB, 0, 'f', 2);
    return QStringLiteral("%1B").arg(bytes);
}

QString countBadgeText(qint64 count)
{
    return count >= 1 ? QStringLiteral("%1项").arg(count) : QString();
}

qint64 parseSizeText(const QString& sizeText)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([0-9]+(?:\\.[0-9]+)?)\\s*([KMG]?B)\\s*$"));
    // The text is upper-cased before matching, so "2 kb" becomes "2 KB" and gives 2048. The regex
    // has no sign, so the result is never negative.
    const QRegularExpressionMatch m = re.match(sizeText.trimmed().toUpper());
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double number = m.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = m.captured(2);
    double factor = 1.0;
    if (unit == QLatin1String("GB"))
        factor = 1024.0 * 1024.0 * 1024.0;
    else if (unit == QLatin1String("MB"))
        factor = 1024.0 * 1024.0;
    else if (unit == QLatin1String("KB"))
        factor = 1024.0;
    const double product = number * factor;
    // A figure beyond 64 bits is no size any program has.
    if (!(product < 9.2e18))
        return 0;
    return qint64(product);
}

bool lacksUninstallInfo(const InstalledApp& app)
{
    // An installer package is always counted, whatever its other fields hold.
    if (app.isInstallerPackage)
        return false;
    if (app.path.trimmed().isEmpty() && app.icon.trimmed().isEmpty())
        return true;
    return app.uninstallString.trimmed().isEmpty();
}

qint64 uninstallBadgeBytes(const QList<InstalledApp>& apps)
{
    // Size texts come from a cache any program can write: the sum stops at
    // the largest figure instead of wrapping to a negative one.
    qint64 sum = 0;
    for (const InstalledApp& app : apps) {
        if (lacksUninstallInfo(app))
            continue;
        const qint64 bytes = parseSizeText(app.sizeText);
        // Bytes are never negative, so max minus sum cannot overflow, and the total stays at the
        // maximum once reached.
        sum = bytes > std::numeric_limits<qint64>::max() - sum ? std::numeric_limits<qint64>::max() : sum + bytes;
    }
    return sum;
}
