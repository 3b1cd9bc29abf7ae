#include "refilekeep.h"

#include <algorithm>
#include <limits>

namespace {

// Whole seconds; a time that is not valid counts as the oldest.
qint64 secondsOf(const QDateTime& t)
{
    return t.isValid() ? t.toSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

// The name without its last suffix ("安装包 (2).zip" -> "安装包 (2)"); a
// leading dot is part of the name.
QString baseName(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

int compareNames(const QString& a, const QString& b)
{
    if (int c = QString::localeAwareCompare(baseName(a), baseName(b)))
        return c;
    if (int c = QString::localeAwareCompare(a, b))
        return c;
    return a.compare(b);
}

} // namespace

bool keepsBefore(const ReFileEntry& a, const ReFileEntry& b)
{
    const qint64 ta = secondsOf(a.lastModified), tb = secondsOf(b.lastModified);
    if (ta != tb)
        return ta > tb;
    if (int c = compareNames(a.fileName, b.fileName))
        return c < 0;
    return a.absoluteFilePath.compare(b.absoluteFilePath) < 0;
}

QVector<int> keepOrder(const QList<ReFileEntry>& files)
{
    QVector<int> order(files.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&files](int a, int b) { return keepsBefore(files[a], files[b]); });
    return order;
}

int keptCopyIndex(const QList<ReFileEntry>& files)
{
    int kept = -1;
    for (int i = 0; i < files.size(); ++i)
        if (kept < 0 || keepsBefore(files[i], files[kept]))
            kept = i;
    return kept;
}
