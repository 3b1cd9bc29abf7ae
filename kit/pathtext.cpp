/*
 * Turns Windows-form text from registry values and catalogues into cleaned paths, program names,
 * comparison keys and size texts. Each path helper strips quotes or picks out its part here and
 * leaves separators and dot segments to kplat::cleanWindowsPath, while shownPath leaves its
 * conversion to kplat::windowsPath. The summary line measures the system drive through
 * systemDiskSpace on each call.
 */
#include "pathtext.h"

#include "kit/diskspace.h"

#include "platform/paths.h"

#include <QVector>

#include <algorithm>

namespace {

const QChar kQuote(QLatin1Char('"'));

} // namespace

QString normalizeCommandPath(const QString& text)
{
    QString s = text.trimmed();
    // Only a matching pair goes: a lone quote, as in "\"C:\\a", stays in the text.
    if (s.size() >= 2 && s.startsWith(kQuote) && s.endsWith(kQuote))
        s = s.mid(1, s.size() - 2);
    // Windows rules whatever the host: both separators, drive prefix kept.
    return kplat::cleanWindowsPath(s);
}

QString parseIconLocation(const QString& iconLocation)
{
    QString s = iconLocation.trimmed();
    if (s.isEmpty())
        return QString();
    if (s.startsWith(kQuote)) {
        const int close = s.indexOf(kQuote, 1);
        // close > 1 needs a non-empty quoted part; empty quotes fall through to the comma
        // handling.
        if (close > 1)
            return normalizeCommandPath(s.mid(1, close - 1));
    }
    // Only an integer after the last comma is cut: "C:\x\app.exe,-3" loses ",-3", while in
    // "C:\a,b\x.exe" the text after the comma is no number and the whole path stays.
    const int comma = s.lastIndexOf(QLatin1Char(','));
    if (comma > 0) {
        bool ok = false;
        s.mid(comma + 1).trimmed().toInt(&ok);
        if (ok)
            s = s.left(comma);
    }
    return normalizeCommandPath(s);
}

QString parseExecutablePath(const QString& commandLine)
{
    return normalizeCommandPath(commandProgramText(commandLine));
}

QString commandProgramText(const QString& commandLine)
{
    QString s = commandLine.trimmed();
    if (s.isEmpty())
        return QString();
    if (s.startsWith(kQuote)) {
        s.remove(0, 1);
        const int close = s.indexOf(kQuote);
        if (close >= 0)
            s = s.left(close);
    } else {
        // Matched without regard to case but cut in the written case: "C:\Program
        // Files\App\App.EXE /S" gives "C:\Program Files\App\App.EXE", spaces in the path kept.
        const int exe = s.indexOf(QLatin1String(".exe"), 0, Qt::CaseInsensitive);
        if (exe > 0) {
            s = s.left(exe + 4);
        } else {
            const int space = s.indexOf(QLatin1Char(' '));
            if (space > 0)
                s = s.left(space);
        }
    }
    return s;
}

QString normalizeFsPath(const QString& path)
{
    QString s = path.trimmed();
    if (s.size() > 1 && s.startsWith(QLatin1Char('"')) && s.endsWith(QLatin1Char('"')))
        s = s.mid(1, s.size() - 2);
    if (s.isEmpty())
        return QString();
    return kplat::cleanWindowsPath(s);
}

QString iconLocationPath(const QString& iconLocation)
{
    QString s = iconLocation.trimmed();
    // Unlike parseIconLocation, this cuts at the first comma whatever follows it.
    const int comma = s.indexOf(QLatin1Char(','));
    if (comma > 0)
        s = s.left(comma);
    return normalizeFsPath(s);
}

QString shownPath(const QString& path, PathSeparators separators)
{
    if (path.isEmpty())
        return QString();
    return kplat::windowsPath(path, separators == PathSeparators::Slashes);
}

QString normalizeAppKey(const QString& text)
{
    QString s = text.trimmed();
    if (s.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) {
        // The larger last-separator position finds the file name under either separator; with
        // none, slash is -1 and the whole text is the file, so "C:\Apps\Foo-Bar.exe" ends up as
        // "foobar".
        const int slash = std::max(s.lastIndexOf(QLatin1Char('/')), s.lastIndexOf(QLatin1Char('\\')));
        const QString file = s.mid(slash + 1);
        const int dot = file.lastIndexOf(QLatin1Char('.'));
        s = dot >= 0 ? file.left(dot) : file;
    }
    const QVector<uint> ucs = s.toLower().toUcs4();
    QVector<uint> kept;
    kept.reserve(ucs.size());
    for (uint c : ucs)
        if (QChar::isLetterOrNumber(c))
            kept.append(c);
    return QString::fromUcs4(kept.constData(), kept.size());
}

QString formatSizeMaxGB(qint64 bytes)
{
    const double v = double(bytes);
    // The unit is chosen from the unscaled value, so 1536 bytes gives "1.50KB", and anything below
    // 1024, negatives included, prints as whole bytes.
    if (v >= 1073741824.0)
        return QStringLiteral("%1GB").arg(v / 1073741824.0, 0, 'f', 2);
    if (v >= 1048576.0)
        return QStringLiteral("%1MB").arg(v / 1048576.0, 0, 'f', 2);
    if (v >= 1024.0)
        return QStringLiteral("%1KB").arg(v / 1024.0, 0, 'f', 2);
    return QStringLiteral("%1B").arg(bytes);
}

QString formatSizeGB(qint64 bytes)
{
    return QStringLiteral("%1GB").arg(double(bytes) / 1073741824.0, 0, 'f', 2);
}

QString systemDiskSummaryText()
{
    return systemDiskSummaryText(QStringLiteral("清理文件不影响系统正常使用"));
}

QString systemDiskSummaryText(const QString& ending)
{
    const DiskSpace s = systemDiskSpace();
    QString total = s.totalText;
    QString free = s.freeText;
    // Spaces in the formatSize texts are removed so the figures sit in the line without a gap.
    total.remove(QLatin1Char(' '));
    free.remove(QLatin1Char(' '));
    return QStringLiteral("C盘(系统盘)共%1，可用%2，%3").arg(total, free, ending);
}
