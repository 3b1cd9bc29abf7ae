// Many-row cache tables: stored times read and written through one offset per
// day (daylight-saving switch days converted exactly), texts written from
// reused buffers and read back as Qt decodes them, and the large-file figures
// found without a table of keys.
// The zone is one with daylight time (set before anything converts a time);
// other zones are switched to per case.

#include "storetest.h"

#include "store/cachetables.h"
#include "store/storedtimes.h"

#include <QRandomGenerator>
#include <QtTest>

#include <ctime>

using namespace storetest;

namespace {

void useZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

QByteArray textOf(const QDate& d, const QTime& t)
{
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(t.hour(), 2, 10, QLatin1Char('0'))
        .arg(t.minute(), 2, 10, QLatin1Char('0'))
        .arg(t.second(), 2, 10, QLatin1Char('0'))
        .toLatin1();
}

// The moment other than want's that its clock time also names (a time in the
// hour repeated when the clocks go back), or want's own.
qint64 otherReading(const QDateTime& want)
{
    for (const qint64 delta : {-7200000LL, -3600000LL, 3600000LL, 7200000LL}) {
        const QDateTime other = QDateTime::fromMSecsSinceEpoch(want.toMSecsSinceEpoch() + delta, Qt::LocalTime);
        if (other.date() == want.date() && other.time() == want.time())
            return other.toMSecsSinceEpoch();
    }
    return want.toMSecsSinceEpoch();
}

// Everything a caller can see of a read time must be what Qt's own conversion
// of the same fields gives. A clock time that names two moments may come back
// as either: the C library's own choice between them depends on what it
// converted before.
bool sameTime(const QDateTime& got, const QDateTime& want, QString* why)
{
    if (got.isValid() != want.isValid() || got.timeSpec() != want.timeSpec()) {
        *why = QStringLiteral("validity or spec");
        return false;
    }
    if (!want.isValid())
        return true;
    if (got != want && want.timeSpec() == Qt::LocalTime && got.date() == want.date() && got.time() == want.time()
        && got.toMSecsSinceEpoch() == otherReading(want) && got.toMSecsSinceEpoch() != want.toMSecsSinceEpoch())
        return true;
    if (got != want || got.toMSecsSinceEpoch() != want.toMSecsSinceEpoch() || got.date() != want.date()
        || got.time() != want.time() || got.offsetFromUtc() != want.offsetFromUtc()
        || got.isDaylightTime() != want.isDaylightTime() || got.toString(Qt::ISODate) != want.toString(Qt::ISODate)) {
        *why = QStringLiteral("%1 (%2, offset %3) instead of %4 (%5, offset %6)")
                   .arg(got.toString(Qt::ISODate))
                   .arg(got.toMSecsSinceEpoch())
                   .arg(got.offsetFromUtc())
                   .arg(want.toString(Qt::ISODate))
                   .arg(want.toMSecsSinceEpoch())
                   .arg(want.offsetFromUtc());
        return false;
    }
    return true;
}

FileItem fileItem(const QString& path, qint64 size, bool checked, const QDateTime& modified)
{
    FileItem f;
    f.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    f.path = path;
    f.size = size;
    f.checked = checked;
    f.modified = modified;
    return f;
}

// The figures as the movers define them, the long way: one key text per
// listing in a table.
FileMoveFigures referenceFigures(const QList<FileMoveGroup>& groups)
{
    FileMoveFigures out;
    QHash<QString, int> seen;
    QVector<qint64> sizes;
    QVector<bool> checked;
    for (const FileMoveGroup& g : groups) {
        if (g.files.isEmpty()) {
            out.totalBytes += g.totalSize;
            continue;
        }
        for (const FileItem& f : g.files) {
            const QString key = fileMovePathKey(f.path);
            const auto it = seen.constFind(key);
            if (it == seen.constEnd()) {
                seen.insert(key, sizes.size());
                sizes << f.size;
                checked << f.checked;
            } else if (f.checked) {
                checked[*it] = true;
            }
        }
    }
    out.fileCount = sizes.size();
    for (int i = 0; i < sizes.size(); ++i) {
        out.totalBytes += sizes[i];
        if (checked[i]) {
            out.checkedBytes += sizes[i];
            ++out.checkedCount;
        }
    }
    return out;
}

} // namespace

class TestCacheRows : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        m_machine.reset();
        useZone("Europe/Berlin");
    }

    void switchDaysReadAsQtConverts_data();
    void switchDaysReadAsQtConverts();
    void timesAcrossTheYearsReadAsQtConverts();
    void malformedTextsReadAsBefore_data();
    void malformedTextsReadAsBefore();
    void writtenTimesAreIsoText();
    void largeFilesRoundTripOnSwitchDays();
    void oddTimeTextsInTheTable();
    void duplicateTimesRoundTrip();
    void largeFileFiguresCountEachFileOnce();
    void storedTextsReadAsQtDecodesThem_data();
    void storedTextsReadAsQtDecodesThem();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestCacheRows::switchDaysReadAsQtConverts_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDate>("day");
    // Clocks go forward at 02:00 and back at 03:00 in Berlin, at midnight in
    // Santiago; Moscow moved its standard offset without daylight time.
    QTest::newRow("Berlin spring 2024") << QByteArray("Europe/Berlin") << QDate(2024, 3, 31);
    QTest::newRow("Berlin autumn 2024") << QByteArray("Europe/Berlin") << QDate(2024, 10, 27);
    QTest::newRow("Berlin spring 2021") << QByteArray("Europe/Berlin") << QDate(2021, 3, 28);
    QTest::newRow("Berlin autumn 1996") << QByteArray("Europe/Berlin") << QDate(1996, 10, 27);
    QTest::newRow("Santiago autumn 2024") << QByteArray("America/Santiago") << QDate(2024, 4, 7);
    QTest::newRow("Santiago spring 2024") << QByteArray("America/Santiago") << QDate(2024, 9, 8);
    QTest::newRow("Moscow 2014") << QByteArray("Europe/Moscow") << QDate(2014, 10, 26);
    QTest::newRow("Moscow 2011") << QByteArray("Europe/Moscow") << QDate(2011, 3, 27);
    QTest::newRow("Shanghai") << QByteArray("Asia/Shanghai") << QDate(2024, 3, 31);
}

// Every hour (and its last minute) of the switch day and of the days on
// either side, read in an order that meets each day more than once.
void TestCacheRows::switchDaysReadAsQtConverts()
{
    QFETCH(QByteArray, zone);
    QFETCH(QDate, day);
    useZone(zone.constData());
    // The zone is there (a machine without its data would make this pass
    // trivially).
    if (zone != "Asia/Shanghai")
        QVERIFY(QDateTime(day.addDays(-1), QTime(12, 0)).offsetFromUtc()
                    != QDateTime(day.addDays(1), QTime(12, 0)).offsetFromUtc());
    StoredTimeReader reader;
    int checked = 0;
    for (const int second : {0, 1800, 3599}) {
        for (int h = 0; h < 24; ++h) {
            for (int d = -1; d <= 1; ++d) {
                const QDate date = day.addDays(d);
                const QTime time(h, second / 60, second % 60);
                const QDateTime want(date, time);
                QString why;
                QVERIFY2(sameTime(reader.read(textOf(date, time)), want, &why),
                         qPrintable(QString::fromLatin1(textOf(date, time)) + QStringLiteral(": ") + why));
                ++checked;
            }
        }
    }
    QCOMPARE(checked, 3 * 24 * 3);
}

// Random times from 1950 to 2045 (the day table covers 1971-2036) in zones
// with and without daylight time, read by one reader each.
void TestCacheRows::timesAcrossTheYearsReadAsQtConverts()
{
    QRandomGenerator rng(29);
    for (const char* zone : {"Europe/Berlin", "America/Santiago", "Asia/Shanghai", "UTC"}) {
        useZone(zone);
        StoredTimeReader reader;
        const qint64 first = QDate(1950, 1, 1).toJulianDay();
        const qint64 last = QDate(2045, 12, 31).toJulianDay();
        for (int i = 0; i < 20000; ++i) {
            const QDate date = QDate::fromJulianDay(first + qint64(rng.bounded(quint32(last - first + 1))));
            const QTime time = QTime(0, 0).addSecs(int(rng.bounded(86400u)));
            QString why;
            QVERIFY2(sameTime(reader.read(textOf(date, time)), QDateTime(date, time), &why),
                     qPrintable(QStringLiteral("%1 in %2: %3").arg(QString::fromLatin1(textOf(date, time)), QLatin1String(zone), why)));
        }
    }
}

void TestCacheRows::malformedTextsReadAsBefore_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("want");
    const QDateTime none;
    QTest::newRow("garbage") << QByteArray("garbage") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("no such day") << QByteArray("2024-02-30T08:00:00") << none;
    QTest::newRow("hour 25") << QByteArray("2024-05-01T25:00:00") << none;
    QTest::newRow("cut short") << QByteArray("2024-05-01T08:30") << QDateTime(QDate(2024, 5, 1), QTime(8, 30));
    QTest::newRow("space") << QByteArray("2024-05-01 08:30:00") << QDateTime::fromString(QStringLiteral("2024-05-01 08:30:00"), Qt::ISODate);
    QTest::newRow("milliseconds") << QByteArray("2024-05-01T08:30:00.250")
                                  << QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0, 250));
    QTest::newRow("end of day") << QByteArray("2024-05-01T24:00:00") << QDateTime(QDate(2024, 5, 2), QTime(0, 0));
    QTest::newRow("UTC") << QByteArray("2024-05-01T08:30:00Z") << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
    QTest::newRow("offset") << QByteArray("2024-05-01T08:30:00+05:30")
                            << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::OffsetFromUTC, 5 * 3600 + 1800);
    // A NUL ends the text, as it always did.
    QTest::newRow("NUL") << QByteArray("2024-05-01T08:30:00\0junk", 24) << QDateTime(QDate(2024, 5, 1), QTime(8, 30));
    // A letter in the year was read as year -1 and has stayed so.
    QTest::newRow("letter in the year") << QByteArray("20x4-05-01T08:30:00") << QDateTime(QDate(-1, 5, 1), QTime(8, 30));
}

void TestCacheRows::malformedTextsReadAsBefore()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, want);
    StoredTimeReader reader;
    QString why;
    // Twice: a second read may meet the day table.
    for (int i = 0; i < 2; ++i)
        QVERIFY2(sameTime(reader.read(text), want, &why), qPrintable(why));
    QVERIFY(!reader.read(Utf8View()).isValid());
}

// The writer's text is isoText's, byte for byte, for local times on and off
// switch days (in an order that changes day at every row), other zones' times,
// milliseconds, years at the edges of what the form can hold, and invalid
// times.
void TestCacheRows::writtenTimesAreIsoText()
{
    QList<QDateTime> times;
    for (int h = 0; h < 24; ++h) {
        for (const QDate& d : {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 3, 30), QDate(1969, 7, 20)})
            times << QDateTime(d, QTime(h, 17, 42, 999));
    }
    times << QDateTime::fromMSecsSinceEpoch(1729990800000LL, Qt::LocalTime)   // 03:00 CET, after the hour repeats
          << QDateTime::fromMSecsSinceEpoch(1729987200000LL, Qt::LocalTime)   // 02:00 CEST
          << QDateTime(QDate(1, 1, 1), QTime(0, 0)) << QDateTime(QDate(999, 12, 31), QTime(23, 59, 59))
          << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)) << QDateTime(QDate(10000, 1, 1), QTime(0, 0))
          << QDateTime(QDate(-5, 3, 1), QTime(1, 2, 3)) << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC)
          << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::OffsetFromUTC, -3 * 3600)
          << QDateTime(QDate(2024, 5, 1), QTime(8, 30)) << QDateTime() << QDateTime(QDate(2024, 2, 30), QTime(1, 0))
          << QDateTime(QDate(2024, 5, 1), QTime(8, 30));
    QRandomGenerator rng(7);
    for (int i = 0; i < 5000; ++i)
        times << QDateTime::fromSecsSinceEpoch(qint64(rng.bounded(4000000000u)) - 1000000000LL, Qt::LocalTime);
    StoredTimeWriter writer;
    for (const QDateTime& t : qAsConst(times)) {
        const Utf8View v = writer.text(t);
        QCOMPARE(QByteArray(v.data, v.size), isoText(t).toUtf8());
    }
}

// Files on the switch days, every hour, through the writer and the reader:
// the table holds isoText of each time and the texts of the paths as UTF-8,
// and the reader gives back what Qt reads from those texts.
void TestCacheRows::largeFilesRoundTripOnSwitchDays()
{
    m_machine = freshMachine();
    QList<FileMoveGroup> groups;
    FileMoveGroup downloads;
    downloads.category = QStringLiteral("下载目录");
    FileMoveGroup logs;
    logs.category = QStringLiteral("日志文件");
    const QStringList names = {QStringLiteral("大文件.bin"), QStringLiteral("Ünïcödé é.iso"), QStringLiteral("emoji 😀.mp4"),
                               QStringLiteral("a") + QChar(0xd800) + QStringLiteral("b.bin"),   // a lone surrogate
                               QStringLiteral("max") + QChar(0xffff) + QStringLiteral(".dat"), QStringLiteral("plain.log")};
    int n = 0;
    for (const QDate& d : {QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 3, 30), QDate(2024, 10, 28)}) {
        for (int h = 0; h < 24; ++h) {
            const QDateTime t(d, QTime(h, 30, 15, n % 1000));
            FileMoveGroup& g = h % 2 ? logs : downloads;
            g.files << fileItem(QStringLiteral("/c/Users/测试/%1/%2").arg(n).arg(names.at(n % names.size())), 1000 + n,
                                n % 3 == 0, t);
            g.totalSize += 1000 + n;
            ++n;
        }
    }
    downloads.files << fileItem(QStringLiteral("/c/none.bin"), 5, false, QDateTime())
                    << fileItem(QStringLiteral("/c/utc.bin"), 6, true, QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC));
    downloads.totalSize += 11;
    groups << logs << downloads;
    QVERIFY(writeCacheFileMoveTable(groups, QDateTime::currentDateTime()));

    QList<QByteArray> wantTexts, wantPaths;
    for (const FileMoveGroup& g : qAsConst(groups)) {
        for (const FileItem& f : g.files) {
            wantTexts << isoText(f.modified).toUtf8();
            wantPaths << f.path.toUtf8();
        }
    }
    {
        Inspect in;
        QSqlQuery q(in.db());
        QVERIFY(q.exec(QStringLiteral("SELECT CAST(file AS BLOB), CAST(time AS BLOB), typeof(time) FROM CacheFileMove ORDER BY id")));
        int row = 0;
        while (q.next()) {
            QVERIFY(row < wantTexts.size());
            QCOMPARE(q.value(0).toByteArray(), wantPaths.at(row));
            QCOMPARE(q.value(1).toByteArray(), wantTexts.at(row));
            QCOMPARE(q.value(2).toString(), QStringLiteral("text"));
            ++row;
        }
        QCOMPARE(row, wantTexts.size());
    }

    QList<FileMoveGroup> back;
    QDateTime when;
    QVERIFY(readCacheFileMoveTable(&back, &when));
    QList<const FileItem*> got;
    for (const FileMoveGroup& g : qAsConst(back))
        for (const FileItem& f : g.files)
            got << &f;
    // Fixed groups first: downloads, then logs.
    QList<const FileItem*> written;
    for (const FileItem& f : qAsConst(downloads.files))
        written << &f;
    for (const FileItem& f : qAsConst(logs.files))
        written << &f;
    QCOMPARE(got.size(), written.size());
    for (int i = 0; i < got.size(); ++i) {
        const FileItem& g = *got.at(i);
        const FileItem& w = *written.at(i);
        QCOMPARE(g.path, QString::fromUtf8(w.path.toUtf8()));
        QCOMPARE(g.size, w.size);
        QCOMPARE(g.checked, w.checked);
        const QDateTime want = QDateTime::fromString(isoText(w.modified), Qt::ISODate);
        QString why;
        QVERIFY2(sameTime(g.modified, want, &why), qPrintable(w.path + QStringLiteral(": ") + why));
    }
}

// Rows another writer left with time texts of other forms read as they always
// did, and a load written back stores what Qt writes for them.
void TestCacheRows::oddTimeTextsInTheTable()
{
    m_machine = freshMachine();
    QVERIFY(writeCacheFileMoveTable(QList<FileMoveGroup>{FileMoveGroup{QStringLiteral("下载目录"), {},
                                                                        {fileItem(QStringLiteral("/c/x"), 1, false, QDateTime())},
                                                                        1}},
                                    QDateTime::currentDateTime()));
    const QList<QByteArray> texts = {"garbage", "", "2024-05-01T08:30:00Z", "2024-05-01T24:00:00", "2024-03-31T02:30:00",
                                     "2024-10-27T02:30:00", "2024-05-01T08:30:00"};
    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DELETE FROM CacheFileMove")));
        for (int i = 0; i < texts.size(); ++i)
            QVERIFY(in.exec(QStringLiteral("INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES "
                                           "('下载目录', '/c/f%1', %1, '%2', 0)")
                                .arg(i)
                                .arg(QString::fromLatin1(texts.at(i)))));
        QVERIFY(in.exec(QStringLiteral("UPDATE ScanCacheSummary SET rowcount = %1").arg(texts.size())));
    }
    QList<FileMoveGroup> back;
    QDateTime when;
    QVERIFY(readCacheFileMoveTable(&back, &when));
    QCOMPARE(back.at(0).files.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        const QDateTime want = QDateTime::fromString(QString::fromLatin1(texts.at(i)), Qt::ISODate);
        QString why;
        QVERIFY2(sameTime(back.at(0).files.at(i).modified, want, &why), texts.at(i).constData());
    }
    QVERIFY(!back.at(0).files.at(0).modified.isValid());
    QCOMPARE(back.at(0).files.at(2).modified.timeSpec(), Qt::UTC);

    QVERIFY(writeCacheFileMoveTable(back, QDateTime::currentDateTime()));
    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral("SELECT time FROM CacheFileMove ORDER BY id"));
    QCOMPARE(rows.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i)
        QCOMPARE(rows.at(i).at(0).toString(), isoText(back.at(0).files.at(i).modified));
    QCOMPARE(rows.at(0).at(0).toString(), QString());
    QCOMPARE(rows.at(2).at(0).toString(), QStringLiteral("2024-05-01T08:30:00Z"));
    QCOMPARE(rows.at(6).at(0).toString(), QStringLiteral("2024-05-01T08:30:00"));
}

// Duplicate groups carry times too: the same day-table reading and writing.
void TestCacheRows::duplicateTimesRoundTrip()
{
    m_machine = freshMachine();
    QList<ReFileGroup> groups;
    for (int i = 0; i < 24; ++i) {
        ReFileGroup g;
        g.hash = QStringLiteral("%1").arg(i, 64, 16, QLatin1Char('0'));
        g.category = QStringLiteral("图片");
        for (int k = 0; k < 2; ++k) {
            ReFileEntry e;
            e.absoluteFilePath = QStringLiteral("/c/重复/%1/%2.jpg").arg(i).arg(k);
            e.fileName = QStringLiteral("%1.jpg").arg(k);
            e.size = 100 + i;
            e.lastModified = QDateTime(QDate(2024, 10, 27), QTime(i, 59, 59));
            g.files << e;
        }
        g.reclaimableBytes = g.files.first().size;
        groups << g;
    }
    QVERIFY(writeCacheReFileTable(groups, QDateTime::currentDateTime()));
    QList<ReFileGroup> back;
    QDateTime when;
    QVERIFY(readCacheReFileTable(&back, &when));
    QCOMPARE(back.size(), groups.size());
    for (int i = 0; i < groups.size(); ++i) {
        QCOMPARE(back.at(i).hash, groups.at(i).hash);
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(back.at(i).files.at(k).absoluteFilePath, groups.at(i).files.at(k).absoluteFilePath);
            QString why;
            QVERIFY2(sameTime(back.at(i).files.at(k).lastModified,
                              QDateTime::fromString(isoText(groups.at(i).files.at(k).lastModified), Qt::ISODate), &why),
                     qPrintable(why));
        }
    }
}

// Paths that name one file in many spellings (case, separators, dots,
// trailing separators, spaces around), letters whose lower case is special,
// and listings of one file in several groups with and without the check.
void TestCacheRows::largeFileFiguresCountEachFileOnce()
{
    const QStringList spellings = {
        QStringLiteral("/c/Down/A.bin"), QStringLiteral("/C/down/a.BIN"), QStringLiteral("\\c\\Down\\A.bin"),
        QStringLiteral("/c/./Down/A.bin"), QStringLiteral("/c/x/../Down/A.bin"), QStringLiteral("/c//Down/A.bin"),
        QStringLiteral(" /c/Down/A.bin "), QStringLiteral("/c/Down/A.bin/"), QStringLiteral("/c/Down/B.bin"),
        QStringLiteral("/c/İstanbul.iso"), QStringLiteral("/c/i̇stanbul.iso"), QStringLiteral("/c/ISTANBUL.iso"),
        QStringLiteral("/c/ΣΟΦΙΑ.mkv"), QStringLiteral("/c/σοφια.mkv"), QStringLiteral("/c/ςοφια.mkv"),
        QStringLiteral("/c/𐐀.bin"), QStringLiteral("/c/𐐨.bin"), QStringLiteral("/c/ẞ.bin"), QStringLiteral("/c/ß.bin"),
        QStringLiteral("/c/大文件.zip"), QStringLiteral("/C/大文件.ZIP"), QStringLiteral("."), QStringLiteral("/"),
        QStringLiteral(""), QStringLiteral("rel/a"), QStringLiteral("rel/A"), QStringLiteral("/c/.hidden"),
        QStringLiteral("/c/..x"), QStringLiteral("/c/a."), QStringLiteral("/c/ĀĒ.bin"), QStringLiteral("/c/āē.bin")};
    QRandomGenerator rng(3);
    for (int round = 0; round < 40; ++round) {
        QList<FileMoveGroup> groups;
        for (int g = 0; g < 4; ++g) {
            FileMoveGroup group;
            group.category = QStringLiteral("g%1").arg(g);
            const int count = int(rng.bounded(12u));
            for (int i = 0; i < count; ++i) {
                const QString path = spellings.at(int(rng.bounded(quint32(spellings.size()))));
                group.files << fileItem(path, 1000 + rng.bounded(5000u), rng.bounded(3u) == 0, QDateTime());
            }
            if (group.files.isEmpty())
                group.totalSize = 77;   // running totals of a group without files
            groups << group;
        }
        const FileMoveFigures got = fileMoveFigures(groups);
        const FileMoveFigures want = referenceFigures(groups);
        QCOMPARE(got.totalBytes, want.totalBytes);
        QCOMPARE(got.checkedBytes, want.checkedBytes);
        QCOMPARE(got.fileCount, want.fileCount);
        QCOMPARE(got.checkedCount, want.checkedCount);
        const CacheFigures summary = cacheFigures(groups);
        QCOMPARE(summary.totalBytes, want.totalBytes);
        QCOMPARE(summary.checkedBytes, want.checkedBytes);
    }
    // A file listed first unchecked and then checked counts once, checked,
    // with the size of its first listing.
    QList<FileMoveGroup> two = {FileMoveGroup{QStringLiteral("下载目录"), {}, {fileItem(QStringLiteral("/c/A.bin"), 10, false, {})}, 10},
                                FileMoveGroup{QStringLiteral("压缩包"), {}, {fileItem(QStringLiteral("/C/a.bin"), 12, true, {})}, 12}};
    const FileMoveFigures f = fileMoveFigures(two);
    QCOMPARE(f.fileCount, 1);
    QCOMPARE(f.checkedCount, 1);
    QCOMPARE(f.totalBytes, qint64(10));
    QCOMPARE(f.checkedBytes, qint64(10));
}

// Whatever bytes a text column holds (clean.db is a file anyone can edit), a
// reader gives the text QString::fromUtf8 makes of them, and a path's file
// name is the part after its last "/", as Qt finds it.
void TestCacheRows::storedTextsReadAsQtDecodesThem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("no slash") << QByteArray("plain.txt");
    QTest::newRow("short path") << QByteArray("/c/a.txt");
    QTest::newRow("slash in the first sixteen") << QByteArray("/c/Users/tester/Downloads/folder12/f.bin");
    QTest::newRow("slash last of sixteen") << QByteArray("/abcdefghijklmn/");
    QTest::newRow("slash last of eight") << QByteArray("abcdefghijklmnopqrstuv/x");
    QTest::newRow("slash then dots") << QByteArray("/c/.hidden/./..x/.y");
    QTest::newRow("trailing slash") << QByteArray("/c/dir/");
    QTest::newRow("only a slash") << QByteArray("/");
    QTest::newRow("chinese") << QByteArray("/c/下载/大文件_12345.bin");
    QTest::newRow("chinese first") << QByteArray("下载目录/abcdefghijklmnopqrstuvwxyz/文");
    QTest::newRow("two-byte letters") << QByteArray("/c/café/naïve résumé.txt");
    QTest::newRow("beyond the plane") << QByteArray("/c/\xf0\x9f\x98\x80.png");
    QTest::newRow("overlong slash") << QByteArray("/c/\xc0\xafx");
    QTest::newRow("overlong three bytes") << QByteArray("/c/\xe0\x80\xafx");
    QTest::newRow("encoded surrogate") << QByteArray("/c/\xed\xa0\x80x");
    QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbf/c/x");
    QTest::newRow("byte-order mark inside") << QByteArray("/c/\xef\xbb\xbfx");
    QTest::newRow("non-character fffe") << QByteArray("/c/\xef\xbf\xbe");
    QTest::newRow("non-character ffff") << QByteArray("/c/\xef\xbf\xbf");
    QTest::newRow("non-character fdd0") << QByteArray("/c/\xef\xb7\x90x");
    QTest::newRow("cut sequence at the end") << QByteArray("/c/abcdefgh\xe4\xb8");
    QTest::newRow("lone continuation") << QByteArray("/c/\x80x/y");
    QTest::newRow("continuation in an ascii run") << QByteArray("/abcdefg\x80hijklmnopqrs/t");
    QTest::newRow("five-byte form") << QByteArray("/\xf8\x88\x80\x80\x80");
    QTest::newRow("beyond the last plane") << QByteArray("/\xf4\x90\x80\x80");
    QTest::newRow("embedded nul") << QByteArray("/c/a\0b/c", 8);
    QTest::newRow("latin-1 bytes") << QByteArray("/c/caf\xe9/x");
    QTest::newRow("long chinese path") << QByteArray("/c/").append(QString(700, QChar(0x6587)).toUtf8()).append("/名.txt");
}

void TestCacheRows::storedTextsReadAsQtDecodesThem()
{
    QFETCH(QByteArray, bytes);
    m_machine = freshMachine();
    const QDateTime when = QDateTime::currentDateTime();
    QVERIFY(writeCacheFileMoveTable(QList<FileMoveGroup>{FileMoveGroup{QStringLiteral("下载目录"), {},
                                                                        {fileItem(QStringLiteral("/c/x"), 1, false, when)},
                                                                        1}},
                                    when));
    QVERIFY(writeCacheDirMoveTable({DirMoveEntry{QStringLiteral("downloads"), QStringLiteral("下载"),
                                                 QStringLiteral("/c/x"), 1}},
                                   when));
    {
        Inspect in;
        const QString stored = QStringLiteral("CAST(X'%1' AS TEXT)").arg(QString::fromLatin1(bytes.toHex()));
        QVERIFY(in.exec(QStringLiteral("UPDATE CacheFileMove SET file = %1").arg(stored)));
        QVERIFY(in.exec(QStringLiteral("UPDATE CacheDirMove SET path = %1").arg(stored)));
        QCOMPARE(in.value(QStringLiteral("SELECT length(CAST(file AS BLOB)) FROM CacheFileMove")).toInt(), bytes.size());
    }
    const QString want = QString::fromUtf8(bytes.constData(), bytes.size());

    QList<FileMoveGroup> groups;
    QDateTime time;
    QVERIFY(readCacheFileMoveTable(&groups, &time));
    QCOMPARE(groups.at(0).files.size(), 1);
    const FileItem& f = groups.at(0).files.at(0);
    QCOMPARE(f.path, want);
    QCOMPARE(f.path.isNull(), want.isNull());
    QCOMPARE(f.name, want.mid(want.lastIndexOf(QLatin1Char('/')) + 1));
    QCOMPARE(f.name.isNull(), want.mid(want.lastIndexOf(QLatin1Char('/')) + 1).isNull());

    QList<DirMoveEntry> entries;
    QVERIFY(readCacheDirMoveTable(&entries, &time));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.at(0).path, want);
}

int main(int argc, char** argv)
{
    // Before anything converts a time (the application object's start-up
    // keeps a zone that is set).
    useZone("Europe/Berlin");
    QCoreApplication app(argc, argv);
    TestCacheRows t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_cacherows.moc"
