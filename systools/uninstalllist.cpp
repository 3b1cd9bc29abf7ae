/*
 * Sorts installed-program records into the page's tabs, orders them by install date or size, and
 * builds the column, header and title texts. visibleAppsOf filters with appCategory and then sorts
 * with compareApps. The text functions each work on a single value and can be called on their own.
 */
#include "uninstalllist.h"

#include "kit/pathtext.h"
#include "store/cachetables.h"

#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

const QString kUnknown = QStringLiteral("未知");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

int nameOrder(const InstalledApp& a, const InstalledApp& b)
{
    return QString::localeAwareCompare(a.name, b.name);
}

} // namespace

bool isLeftoverRecord(const InstalledApp& app)
{
    // Fields are trimmed first, so a path, icon or command made only of blanks counts as blank.
    return (app.path.trimmed().isEmpty() && app.icon.trimmed().isEmpty()) || app.uninstallString.trimmed().isEmpty();
}

int appCategory(const InstalledApp& app)
{
    if (app.isInstallerPackage)
        return PackageAppCategory;
    if (isLeftoverRecord(app))
        return LeftoverAppCategory;
    // The three fields are joined and lower-cased once, so a single contains check per word covers
    // all of them in any letter case.
    const QString text = (app.name + QLatin1Char('|') + app.path + QLatin1Char('|') + app.uninstallString).toLower();
    if (text.contains(QLatin1String("microsoft")) || text.contains(QLatin1String("windows"))
        || text.contains(QLatin1String("program files/windowsapps")))
        return SystemAppCategory;
    return RegularAppCategory;
}

bool compareApps(const InstalledApp& a, const InstalledApp& b, int sortMode)
{
    // Only the two size modes compare sizes. Every other value, including unknown ones, compares
    // dates, and among those only SortDateOldestFirst puts older first.
    if (sortMode == SortSizeLargestFirst || sortMode == SortSizeSmallestFirst) {
        const qint64 sa = sizeTextToBytes(a.sizeText);
        const qint64 sb = sizeTextToBytes(b.sizeText);
        if (sa == sb)
            return nameOrder(a, b) < 0;
        return sortMode == SortSizeLargestFirst ? sa > sb : sa < sb;
    }
    const QDate da = QDate::fromString(a.installDate.trimmed(), kDateFormat);
    const QDate db = QDate::fromString(b.installDate.trimmed(), kDateFormat);
    // When exactly one date is valid, the dated record goes first in both date directions: a dated
    // and b blank gives true, b dated and a blank gives false.
    if (da.isValid() != db.isValid())
        return da.isValid();
    // Two invalid dates count as equal here and fall back to name order, which keeps the ordering
    // consistent for std::sort.
    if (da == db || (!da.isValid() && !db.isValid()))
        return nameOrder(a, b) < 0;
    return sortMode == SortDateOldestFirst ? da < db : da > db;
}

QList<InstalledApp> visibleAppsOf(const QList<InstalledApp>& records, int category, int sortMode)
{
    QList<InstalledApp> out;
    for (const InstalledApp& a : records)
        if (appCategory(a) == category)
            out.append(a);
    // std::sort is not stable, so records with equal keys and equal names may come out in any
    // order.
    std::sort(out.begin(), out.end(),
              [sortMode](const InstalledApp& a, const InstalledApp& b) { return compareApps(a, b, sortMode); });
    return out;
}

QString displayDateText(const QString& installDate)
{
    const QDate d = QDate::fromString(installDate.trimmed(), kDateFormat);
    return d.isValid() ? d.toString(kDateFormat) : kUnknown;
}

QString displaySizeText(const QString& sizeText)
{
    // Static, so the pattern is compiled once. The number must touch its unit: "1.5 GB" with a
    // blank gives the unknown text, while "1.5gb" gives "1.5GB".
    static const QRegularExpression re(QStringLiteral("^\\d+(?:\\.\\d+)?(?:GB|MB|KB|B)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QString t = sizeText.trimmed();
    if (t.isEmpty() || !re.match(t).hasMatch())
        return kUnknown;
    return t.toUpper();
}

QString dateHeaderText(int sortMode)
{
    if (sortMode == SortDateNewestFirst)
        return QStringLiteral("安装时间 ↓");
    if (sortMode == SortDateOldestFirst)
        return QStringLiteral("安装时间 ↑");
    return QStringLiteral("安装时间");
}

QString sizeHeaderText(int sortMode)
{
    if (sortMode == SortSizeLargestFirst)
        return QStringLiteral("大小 ↓");
    if (sortMode == SortSizeSmallestFirst)
        return QStringLiteral("大小 ↑");
    return QStringLiteral("大小");
}

qint64 installedAppsBytes(const QList<InstalledApp>& apps)
{
    qint64 total = 0;
    for (const InstalledApp& a : apps) {
        const qint64 bytes = sizeTextToBytes(a.sizeText);
        // Saturates: once the next size would pass the largest qint64, the total stays at that
        // maximum instead of wrapping.
        total = bytes > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + bytes;
    }
    return total;
}

QString uninstallTitleText(int count, qint64 bytes, bool scanning)
{
    const QString tpl = scanning
        ? QStringLiteral("已发现<span style=\"color:#FF6767;\">%1</span>款，释放空间<span style=\"color:#FF6767;\">%2</span>")
        : QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>款应用可卸载，释放空间<span "
                         "style=\"color:#FF6767;\">%2</span>");
    return tpl.arg(count).arg(formatSizeMaxGB(bytes));
}
