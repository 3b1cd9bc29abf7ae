/*
 * Reads the main program's SQLite file read-only and turns it into popup content. Every query runs
 * through withDatabase on a connection that exists only for that call. loadTips reads the tips
 * table once, while the summary readers run again at each turn, so filled-in numbers follow the
 * latest scans. TipRotation walks the loaded tips in turn and fills a tip's "%1" from those
 * summaries according to its nid. When a tip cannot be filled it falls back to the junk-total
 * headline, and m_current then decides the timer interval and the row handed over.
 */
#include "tips.h"

#include "platform/environment.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <climits>
#include <functional>

namespace tray {

namespace {

// Twelve hours in seconds; a summary written this long ago or earlier counts as stale.
constexpr qint64 kFreshSeconds = 43200;

// Runs body on a connection of its own to the file; false when the file is
// missing or does not open. The connection is gone afterwards.
bool withDatabase(const QString& dbPath, const char* prefix, const std::function<void(QSqlDatabase&)>& body)
{
    if (!QFileInfo(dbPath).isFile())
        return false;
    // Each connection needs its own name: prefix, current milliseconds and a shared counter keep
    // two calls in the same millisecond apart, e.g. "tamsel_cache_<ms>_0" and
    // "tamsel_cache_<ms>_1".
    static QAtomicInt counter;
    const QString name = QStringLiteral("%1_%2_%3")
                             .arg(QLatin1String(prefix))
                             .arg(QDateTime::currentMSecsSinceEpoch())
                             .arg(counter.fetchAndAddRelaxed(1));
    bool opened = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbPath);
        // Read only: the main program owns the file and this program must
        // never create or change it.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
        opened = db.open();
        if (opened)
            body(db);
        db.close();
    }
    // db went out of scope just above, so no handle to the connection remains when its name is
    // removed.
    QSqlDatabase::removeDatabase(name);
    return opened;
}

const QString kSpan = QStringLiteral("<div style='line-height:150%;letter-spacing: 1px;'>%1</div>");

} // namespace

QString tipDatabasePath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Data/clean.db"));
}

QVector<TipRecord> loadTips(const QString& dbPath)
{
    QVector<TipRecord> tips;
    withDatabase(dbPath, "tamsel_cache", [&tips](QSqlDatabase& db) {
        bool hasNid = false;
        {
            QSqlQuery info(db);
            // Column 1 of table_info holds the column name, compared case-insensitively.
            if (info.exec(QStringLiteral("PRAGMA table_info(tips)"))) {
                while (info.next())
                    if (info.value(1).toString().compare(QLatin1String("nid"), Qt::CaseInsensitive) == 0)
                        hasNid = true;
            }
        }
        QSqlQuery q(db);
        // Without a nid column the literal 0 is selected, so every tip gets nid 0 and no
        // placeholder is ever filled.
        const QString sql = QStringLiteral("SELECT strtitle, strdesc, %1, ntipInterval FROM tips "
                                           "WHERE TRIM(strtitle) <> '' OR TRIM(strdesc) <> '' ORDER BY id ASC")
                                .arg(hasNid ? QStringLiteral("nid") : QStringLiteral("0"));
        if (!q.prepare(sql) || !q.exec())
            return;
        while (q.next()) {
            TipRecord t;
            t.valid = true;
            t.title = q.value(0).toString();
            t.description = q.value(1).toString();
            t.nid = q.value(2).toInt();
            t.intervalMinutes = q.value(3).toLongLong();
            // A zero or negative interval becomes 60 minutes.
            if (t.intervalMinutes < 1)
                t.intervalMinutes = 60;
            tips.append(t);
        }
    });
    return tips;
}

bool isFreshSummaryTime(const QString& isoText, const QDateTime& now)
{
    const QDateTime t = QDateTime::fromString(isoText, Qt::ISODate);
    if (!t.isValid())
        return false;
    // secsTo gives now minus t: a row written at 08:00 is fresh until 19:59:59 (43199 s) and stale
    // from 20:00:00.
    return t.secsTo(now) < kFreshSeconds;
}

ScanSummary readFreshScanTotal(const QString& dbPath, const QDateTime& now)
{
    ScanSummary s;
    const bool opened = withDatabase(dbPath, "tamsel_cache_fallback", [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("SELECT totalsize, time FROM ScanCacheSummary WHERE rowcount > 0 AND type IN "
                                      "('C盘瘦身','微信专清','大文件搬家','目录迁移','软件搬家','重复文件')"))
            || !q.exec())
            return;
        // Rows of stale scans are read but add nothing to the total.
        while (q.next()) {
            if (isFreshSummaryTime(q.value(1).toString(), now))
                s.totalBytes += q.value(0).toLongLong();
        }
    });
    // A file that opens but holds no fresh bytes is invalid as well, so no "0.0G" headline is
    // built.
    s.valid = opened && s.totalBytes > 0;
    return s;
}

int readFreshRowCount(const QString& dbPath, const QString& type, const QDateTime& now)
{
    int count = 0;
    withDatabase(dbPath, "tamsel_row_count", [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("SELECT rowcount, time FROM ScanCacheSummary WHERE type = :type LIMIT 1")))
            return;
        q.bindValue(QStringLiteral(":type"), type);
        // Only the first row of the type is read; a stale or missing row leaves the count at 0.
        if (q.exec() && q.next() && isFreshSummaryTime(q.value(1).toString(), now))
            count = q.value(0).toInt();
    });
    return count;
}

QString junkHeadlineText(qint64 bytes)
{
    // Negative totals show as 0.0; 3221225472 bytes is 3 GiB and shows as "3.0".
    const double gib = double(qMax<qint64>(0, bytes)) / double(1LL << 30);
    return QStringLiteral("发现C盘<span style='color:#FF6767;'>%1G</span>空间可清理提速")
        .arg(QString::number(gib, 'f', 1));
}

QString descriptionHtml(const QString& plainText)
{
    return kSpan.arg(plainText.toHtmlEscaped());
}

int intervalMsForMinutes(qint64 minutes)
{
    if (minutes < 1)
        minutes = 60;
    // In 64 bits: the server's minutes times 60000 leave an int long before
    // they leave a qint64 (a minute count above 2^43 is clamped first).
    constexpr qint64 kMaxMinutes = INT_MAX / 60000 + 1;
    // kMaxMinutes is 35792: 35791 minutes is 2147460000 ms and still fits, while 35792 would pass
    // INT_MAX and gets INT_MAX.
    if (minutes >= kMaxMinutes)
        return INT_MAX;
    return int(minutes * 60000);
}

TipRotation::TipRotation(const QString& dbPath, const QVector<TipRecord>& tips)
    : m_dbPath(dbPath)
    , m_tips(tips)
{
}

int TipRotation::intervalMs() const
{
    // After a junk summary m_current is invalid, so the first tip's interval applies.
    if (m_current.valid)
        return intervalMsForMinutes(m_current.intervalMinutes);
    if (!m_tips.isEmpty())
        return intervalMsForMinutes(m_tips.first().intervalMinutes);
    return 3600000;
}

bool TipRotation::nextTip(const QDateTime& now, Content* out)
{
    if (m_tips.isEmpty())
        return false;
    if (m_nextIndex < 0 || m_nextIndex >= m_tips.size())
        m_nextIndex = 0;
    TipRecord tip = m_tips.at(m_nextIndex);
    const QString placeholder = QStringLiteral("%1");
    // Only tips with a placeholder read the database; a plain tip is shown as stored.
    if (tip.title.contains(placeholder) || tip.description.contains(placeholder)) {
        QString value;
        // nid 1 takes the summed junk total in GiB (1610612736 bytes gives "1.5"), nid 7 and 9 a
        // module's row count; returning false leaves m_nextIndex as it is, so next() shows the
        // junk total and the same tip is tried at the next turn.
        switch (tip.nid) {
        case 1: {
            const ScanSummary s = readFreshScanTotal(m_dbPath, now);
            if (!s.valid)
                return false;
            value = QString::number(double(s.totalBytes) / double(1LL << 30), 'f', 1);
            break;
        }
        case 7:
        case 9: {
            const int n = readFreshRowCount(m_dbPath, tip.nid == 7 ? QStringLiteral("电脑优化") : QStringLiteral("软件搬家"), now);
            if (n <= 0)
                return false;
            value = QString::number(n);
            break;
        }
        // Any other nid leaves value null and the "%1" stays in the text as written.
        default:
            break;
        }
        if (!value.isNull()) {
            if (tip.title.contains(placeholder))
                tip.title = tip.title.arg(value);
            if (tip.description.contains(placeholder))
                tip.description = tip.description.arg(value);
        }
    }
    m_current = tip;
    out->kind = Kind::Tip;
    out->labelsChanged = true;
    out->headlineHtml = tip.title.toHtmlEscaped();
    out->descriptionHtml = descriptionHtml(tip.description);
    // Advanced only after a tip was filled; with three tips the index runs 0, 1, 2, 0.
    m_nextIndex = (m_nextIndex + 1) % m_tips.size();
    return true;
}

TipRotation::Content TipRotation::next(const QDateTime& now)
{
    Content c;
    if (nextTip(now, &c))
        return c;
    const ScanSummary s = readFreshScanTotal(m_dbPath, now);
    if (!s.valid)
        return Content();
    c.kind = Kind::JunkSummary;
    const qint64 total = qMax<qint64>(0, s.totalBytes);
    // m_lastShownBytes starts at -1, so the first junk summary always sets the labels; a later
    // equal total returns JunkSummary with labelsChanged false.
    if (total != m_lastShownBytes) {
        m_lastShownBytes = total;
        // Clearing m_current makes currentNid 0, so the button then opens the main program without
        // a row.
        m_current = TipRecord();
        c.labelsChanged = true;
        c.headlineHtml = junkHeadlineText(total);
        c.descriptionHtml = descriptionHtml(QStringLiteral("智能安全清理C盘垃圾，快速释放空间，提升电脑运行速度"));
    }
    return c;
}

} // namespace tray
