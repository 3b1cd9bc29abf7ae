/*
 * Reads the installed version and builds the updater's command line. Version texts are normalised
 * and split into digit runs so that they compare numerically. The local version comes from
 * filelists.xml through readLocalVersion, with the default as fallback. updaterArguments combines
 * the server's start-up data, that local version and an optional host frame into Update.exe's
 * arguments.
 */
#include "updatecheck.h"

#include "platform/environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

QString normalizeVersionText(const QString& version)
{
    QString v = version.trimmed();
    if (v.startsWith(QLatin1Char('v'), Qt::CaseInsensitive))
        v.remove(0, 1);
    return v.trimmed();
}

QList<int> versionNumbers(const QString& version)
{
    // Any run of non-digits separates numbers, so "v1.2-beta3" gives [1, 2, 3].
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
    QList<int> out;
    const QStringList parts = normalizeVersionText(version).split(nonDigits, Qt::SkipEmptyParts);
    for (const QString& p : parts)
        out.append(p.toInt());
    return out;
}

int compareVersionNumbers(const QString& a, const QString& b)
{
    const QList<int> x = versionNumbers(a);
    const QList<int> y = versionNumbers(b);
    const int n = qMax(x.size(), y.size());
    // The comparison is numeric per position, so "1.10" is newer than "1.9" because 10 > 9.
    for (int i = 0; i < n; ++i) {
        const int l = i < x.size() ? x.at(i) : 0;
        const int r = i < y.size() ? y.at(i) : 0;
        if (l < r)
            return -1;
        if (l > r)
            return 1;
    }
    return 0;
}

QString readLocalVersion(const QString& folder)
{
    QString dir = folder.trimmed();
    if (dir.isEmpty())
        dir = kplat::applicationDirPath();
    if (dir.isEmpty())
        return QString();
    QFile file(QDir(dir).filePath(QStringLiteral("filelists.xml")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QXmlStreamReader xml(&file);
    QString candidate;
    while (!xml.atEnd()) {
        // Only start tags are examined, and text and end tags are skipped.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attrs = xml.attributes();
        if (xml.name() == QLatin1String("filelist")) {
            const QString id = attrs.value(QLatin1String("ID")).toString().trimmed();
            // A non-empty ID ends the scan at once, so XML errors after it are never seen.
            if (!id.isEmpty())
                return id;
        } else if (xml.name() == QLatin1String("file")
                   && attrs.value(QLatin1String("name")) == QLatin1String("Kestrune.exe")) {
            // A later matching file element overwrites an earlier one.
            candidate = attrs.value(QLatin1String("version")).toString().trimmed();
        }
    }
    // A parse error discards any candidate found so far.
    return xml.hasError() ? QString() : candidate;
}

QString localVersionOrDefault(const QString& fallback, const QString& folder)
{
    const QString v = readLocalVersion(folder).trimmed();
    return v.isEmpty() ? fallback.trimmed() : v;
}

QStringList updaterArguments(const MainInfo& info, const QString& startSwitch,
                             const std::optional<QRect>& hostFrame)
{
    QStringList args;
    if (!startSwitch.isEmpty())
        args << startSwitch;
    const QString base = info.remoteUrl.trimmed();
    if (!base.isEmpty())
        args << QStringLiteral("--base-url=%1").arg(base);
    const QString latest = info.latestVersionNo.trimmed();
    if (!latest.isEmpty())
        args << QStringLiteral("--latest-version=%1").arg(latest);
    // The "v" prefix is always added here, giving for example "--current-version=v1.0.5" when the
    // manifest names no version.
    args << QStringLiteral("--current-version=v%1").arg(localVersionOrDefault());
    if (hostFrame) {
        const QRect& r = *hostFrame;
        const QPoint c = r.center();
        // QRect::center uses the inclusive right and bottom edges: a frame (100, 50, 800, 600)
        // gives a centre of (499, 349).
        args << QStringLiteral("--host-x=%1").arg(r.x()) << QStringLiteral("--host-y=%1").arg(r.y())
             << QStringLiteral("--host-width=%1").arg(r.width())
             << QStringLiteral("--host-height=%1").arg(r.height())
             << QStringLiteral("--host-center-x=%1").arg(c.x())
             << QStringLiteral("--host-center-y=%1").arg(c.y());
    }
    return args;
}

QString updaterPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Update.exe"));
}
