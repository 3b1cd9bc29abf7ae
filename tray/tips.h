#pragma once
// The tray program's tips: the rows of clean.db's tips table with their
// numbers filled in from the scan summaries the main program writes, and the
// rotation that picks what the popup shows next. clean.db belongs to the main
// program; everything here only reads it, each read on a connection of its
// own that is removed afterwards.

#include <QDateTime>
#include <QString>
#include <QVector>

namespace tray {

struct TipRecord {
    bool valid = false;          // came from the tips table
    QString title;
    QString description;
    int nid = 0;                 // placeholder source and navigation row
    qint64 intervalMinutes = 60; // until the next popup
};

struct ScanSummary {
    bool valid = false;
    qint64 totalBytes = 0;
};

// "<program folder>/Data/clean.db".
QString tipDatabasePath();

// Tips with a non-blank title or description, in id order; none when the
// file, the table or the query is missing.
QVector<TipRecord> loadTips(const QString& dbPath);
// The sum of the fresh junk totals of the six scanning modules; valid when
// the database opened and the sum is above 0.
ScanSummary readFreshScanTotal(const QString& dbPath, const QDateTime& now = QDateTime::currentDateTime());
// The row count of one module's fresh summary row, else 0.
int readFreshRowCount(const QString& dbPath, const QString& type, const QDateTime& now = QDateTime::currentDateTime());
// A summary time (ISO 8601) is fresh when it parses and lies less than
// 43200 s before now; a time in the future is fresh.
bool isFreshSummaryTime(const QString& isoText, const QDateTime& now);

// "发现C盘<span …>%1G</span>空间可清理提速" with the total in GiB, one decimal.
QString junkHeadlineText(qint64 bytes);
// The description's rich text around an escaped plain text.
QString descriptionHtml(const QString& plainText);
// Minutes to a timer interval: below 1 minute counts as 60 minutes, and a
// value beyond the timer's range is the longest interval it can take.
int intervalMsForMinutes(qint64 minutes);

// What the popup shows at each of its turns.
class TipRotation {
public:
    TipRotation(const QString& dbPath, const QVector<TipRecord>& tips);

    enum class Kind { Hidden, Tip, JunkSummary };
    struct Content {
        Kind kind = Kind::Hidden;
        bool labelsChanged = false;  // the headline and description below are to be shown
        QString headlineHtml;
        QString descriptionHtml;
    };
    // The next tip whose number can be filled, else the fresh junk total,
    // else nothing. A tip that cannot be filled keeps its turn. A junk total
    // equal to the one shown last leaves the labels as they are.
    Content next(const QDateTime& now = QDateTime::currentDateTime());

    int intervalMs() const;
    int currentNid() const { return m_current.nid; }
    const TipRecord& current() const { return m_current; }
    const QVector<TipRecord>& tips() const { return m_tips; }

private:
    bool nextTip(const QDateTime& now, Content* out);

    QString m_dbPath;
    QVector<TipRecord> m_tips;
    TipRecord m_current;
    int m_nextIndex = 0;
    qint64 m_lastShownBytes = -1;
};

} // namespace tray
