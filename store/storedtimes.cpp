#include "storedtimes.h"

#include "cleandb.h"

#include <cstring>

namespace {

// The days a reader converts through its day table: 1971-01-01 to
// 2036-12-31, as days since 1970-01-01. Outside them Qt's own rules for
// local time differ (no daylight time before 1970, a stand-in year after
// 2037), so those times are converted exactly.
constexpr int kFirstDay = 365;
constexpr int kLastDay = 24471;
constexpr int kDays = kLastDay - kFirstDay + 1;
constexpr qint64 kJulianDayOfEpoch = 2440588;

// A table entry for a day converted time by time. Qt's own values are never
// this small (their low bits hold its validity flags).
constexpr quint64 kExactDay = 1;

// Qt 5 holds a local date-time whose milliseconds fit in 56 bits in the object
// itself: a status byte (held inline, valid, standard or daylight time) below
// the local clock's milliseconds since 1970. Within one day whose offset does
// not change, two times differ only in those milliseconds. The layout is
// checked against Qt's own conversion for every day before it is used.
constexpr bool kInlineLayoutPossible =
    sizeof(QDateTime) == sizeof(quint64) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
constexpr quint64 kInlineFlag = 0x01;

quint64 bitsOf(const QDateTime& t)
{
    quint64 bits = 0;
    std::memcpy(&bits, static_cast<const void*>(&t), sizeof bits);
    return bits;
}

QDateTime fromBits(quint64 bits)
{
    // A default QDateTime is held inline too: nothing is owned, nothing leaks.
    QDateTime t;
    std::memcpy(static_cast<void*>(&t), &bits, sizeof bits);
    return t;
}

quint64 msecsBits(qint64 msecs)
{
    return quint64(msecs) << 8;
}

int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// Days since 1970-01-01 of a valid Gregorian date.
int daysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The day's midnight as Qt holds it when every time of the day converts with
// one offset, else kExactDay. Qt's own conversion is asked at the day's start,
// noon and end (each must exist, keep its clock time, share the offset and be
// the midnight plus its milliseconds), and the offset must also hold two hours
// before the day's start and after its end, so that no switch lies in or next
// to it.
quint64 examineDay(int day)
{
    if (!kInlineLayoutPossible)
        return kExactDay;
    const QDate date = QDate::fromJulianDay(day + kJulianDayOfEpoch);
    const int samples[] = {0, 12 * 3600, 86399};
    quint64 base = 0;
    int offset = 0;
    for (int k = 0; k < 3; ++k) {
        const int s = samples[k];
        const QTime time(s / 3600, s / 60 % 60, s % 60);
        const QDateTime exact(date, time);
        if (!exact.isValid() || exact.date() != date || exact.time() != time)
            return kExactDay;
        const quint64 bits = bitsOf(exact);
        if (!(bits & kInlineFlag))
            return kExactDay;
        const int off = exact.offsetFromUtc();
        if (k == 0) {
            base = bits;
            offset = off;
        } else if (off != offset || bits != base + msecsBits(qint64(s) * 1000)) {
            return kExactDay;
        }
    }
    const qint64 midnightUtc = qint64(day) * 86400 - offset;
    for (const qint64 at : {midnightUtc - 7200, midnightUtc + 86400 + 7200}) {
        if (QDateTime::fromSecsSinceEpoch(at, Qt::LocalTime).offsetFromUtc() != offset)
            return kExactDay;
    }
    return base > kExactDay ? base : kExactDay;
}

void twoDigits(char* out, int v)
{
    out[0] = char('0' + v / 10);
    out[1] = char('0' + v % 10);
}

} // namespace

StoredTimeReader::StoredTimeReader() = default;
StoredTimeReader::~StoredTimeReader() = default;

quint64 StoredTimeReader::dayBase(int day)
{
    if (!m_days) {
        // Zeroed by the system: only the pages of days met are touched.
        m_days.reset(static_cast<quint64*>(std::calloc(kDays, sizeof(quint64))));
        if (!m_days)
            return kExactDay;
    }
    quint64& slot = m_days[day - kFirstDay];
    if (slot == 0)
        slot = examineDay(day);
    return slot;
}

QDateTime StoredTimeReader::read(Utf8View text)
{
    const char* p = text.data;
    if (text.size == 19 && p[4] == '-' && p[7] == '-' && p[10] == 'T' && p[13] == ':' && p[16] == ':') {
        const int y = digits(p, 4);
        const int mo = digits(p + 5, 2);
        const int d = digits(p + 8, 2);
        const int h = digits(p + 11, 2);
        const int mi = digits(p + 14, 2);
        const int s = digits(p + 17, 2);
        if (QDate::isValid(y, mo, d) && QTime::isValid(h, mi, s)) {
            if (y >= 1971 && y <= 2036) {
                const quint64 base = dayBase(daysFromCivil(y, mo, d));
                if (base != kExactDay)
                    return fromBits(base + msecsBits((qint64(h) * 3600 + mi * 60 + s) * 1000));
            }
            if (!m_haveLastExact || m_lastExactText.size() != 19 || std::memcmp(m_lastExactText.constData(), p, 19) != 0) {
                m_lastExact = QDateTime(QDate(y, mo, d), QTime(h, mi, s));
                m_lastExactText = QByteArray(p, 19);
                m_haveLastExact = true;
            }
            return m_lastExact;
        }
    }
    // As QString::fromUtf8(QByteArray) reads it: up to a NUL.
    return fromIsoText(p ? QString::fromUtf8(p, int(qstrnlen(p, uint(text.size)))) : QString());
}

Utf8View StoredTimeWriter::text(const QDateTime& t)
{
    if (t.timeSpec() == Qt::LocalTime && t.isValid()) {
        const QDate date = t.date();
        const qint64 jd = date.toJulianDay();
        if (jd != m_day) {
            int y = 0, m = 0, d = 0;
            date.getDate(&y, &m, &d);
            if (y >= 1 && y <= 9999) {
                twoDigits(m_text, y / 100);
                twoDigits(m_text + 2, y % 100);
                m_text[4] = '-';
                twoDigits(m_text + 5, m);
                m_text[7] = '-';
                twoDigits(m_text + 8, d);
                m_text[10] = 'T';
                m_text[13] = ':';
                m_text[16] = ':';
                m_day = jd;
            }
        }
        if (jd == m_day) {
            const QTime time = t.time();
            twoDigits(m_text + 11, time.hour());
            twoDigits(m_text + 14, time.minute());
            twoDigits(m_text + 17, time.second());
            return {m_text, 19};
        }
    }
    // Another zone's time carries its offset; an invalid one is empty text.
    m_other = isoText(t).toUtf8();
    return {m_other.constData(), m_other.size()};
}
