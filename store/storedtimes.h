#pragma once
// Local times as clean.db keeps them: ISO 8601 text without a zone,
// "2024-05-01T08:30:00" (Qt::ISODate of a local time, whole seconds), which
// the tray and setup read too. A cache table holds one per row; these convert
// a run of rows with a few exact local-time conversions per calendar day
// instead of one (or, for a read, several) per row. A day on which the local
// offset changes (a daylight-saving switch, a zone moving its offset) is
// converted exactly, time by time, as is anything outside 1971-2036.

#include <QByteArray>
#include <QDateTime>

#include <cstdlib>
#include <memory>

// A stretch of UTF-8 bytes owned by someone else.
struct Utf8View {
    const char* data = nullptr;
    int size = 0;
};

class StoredTimeReader {
public:
    StoredTimeReader();
    ~StoredTimeReader();
    StoredTimeReader(const StoredTimeReader&) = delete;
    StoredTimeReader& operator=(const StoredTimeReader&) = delete;

    // The time a stored text names: the same value as
    // QDateTime(QDate, QTime) of its fields for the writers' form, and
    // fromIsoText of the text for anything else (an invalid time when that
    // does not parse either).
    QDateTime read(Utf8View text);
    QDateTime read(const QByteArray& text) { return read(Utf8View{text.constData(), text.size()}); }

private:
    // Per day of the range: 0 not looked at yet, 1 converted exactly, else
    // the day's midnight as Qt holds it.
    quint64 dayBase(int day);

    struct FreeDays {
        void operator()(quint64* p) const { std::free(p); }
    };
    std::unique_ptr<quint64[], FreeDays> m_days;
    // The last text converted exactly and its time: copies of one file often
    // carry the same time, and one clock time reads as one moment.
    QByteArray m_lastExactText;
    QDateTime m_lastExact;
    bool m_haveLastExact = false;
};

class StoredTimeWriter {
public:
    // isoText(t) as UTF-8, valid until the next call.
    Utf8View text(const QDateTime& t);

private:
    char m_text[20] = {};
    qint64 m_day = -1;   // Julian day whose date stands in m_text
    QByteArray m_other;
};
