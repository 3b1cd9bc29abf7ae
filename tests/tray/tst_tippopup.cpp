// The tray program's tips and popup on a clean.db the main program's store
// wrote: reading, filling, rotation, intervals and placement.

#include "tipfixture.h"

#include "tests/support/screenbeneath.h"
#include "tests/support/testmachine.h"
#include "tray/tips.h"
#include "tray/ui/notifywidget.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTextDocumentFragment>
#include <QtTest>

#include <climits>

using tray::TipRotation;

namespace {

// Reduces label HTML to the text a user would read, so the checks hold whatever markup or escaping
// the popup wraps around a title, and escaped angle brackets come back as the literal characters.
QString plain(const QString& html)
{
    return QTextDocumentFragment::fromHtml(html).toPlainText();
}

// The current time with its milliseconds cut off. writeSummary keeps times only to the second, so
// a summary written with this value reads back as exactly this instant, and offsets such as 43199
// or 43200 seconds then measure the summary's age exactly.
QDateTime secondsNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
}

} // namespace

class TipPopupTest : public QObject {
    Q_OBJECT
private slots:
    void tableWithoutNidGivesNumberZero();
    void intervals_data();
    void intervals();
    void placeholderFilledByNumber_data();
    void placeholderFilledByNumber();
    void freshness();
    void junkTotalCountsOnlyScanningModules();
    void unfillableTipKeepsItsTurn();
    void sameTotalKeepsTheLabels();
    void titleShownLiterally();
    void placedAboveTheBottomRightCorner();
    void cornersShowWhatLiesBeneath_data();
    void cornersShowWhatLiesBeneath();
    void nothingToShowHides();
};

// Builds the tips table by hand without an nid column. loadTips must still read it, giving every
// row nid 0. A row is dropped only when nothing is left to show: a whitespace title with an empty
// description goes, while an empty title with a description stays.
void TipPopupTest::tableWithoutNidGivesNumberZero()
{
    ktest::TestMachine m;
    QSqlDatabase db;
    QVERIFY(openThreadCleanDb(&db));
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("CREATE TABLE tips (id INTEGER PRIMARY KEY AUTOINCREMENT, strtitle TEXT, "
                                  "strdesc TEXT, ntipInterval INTEGER)")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO tips (strtitle, strdesc, ntipInterval) VALUES ('旧提示', '旧说明', 15)")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO tips (strtitle, strdesc, ntipInterval) VALUES ('  ', '', 15)")));
    QVERIFY(q.exec(QStringLiteral("INSERT INTO tips (strtitle, strdesc, ntipInterval) VALUES ('', '只有说明', 15)")));
    const QVector<tray::TipRecord> tips = tray::loadTips(tray::tipDatabasePath());
    QCOMPARE(tips.size(), 2);   // the blank row is left out
    QCOMPARE(tips.at(0).title, QStringLiteral("旧提示"));
    QCOMPARE(tips.at(0).nid, 0);
    QCOMPARE(tips.at(1).description, QStringLiteral("只有说明"));
    QCOMPARE(tips.at(1).nid, 0);
    QCOMPARE(tips.at(0).intervalMinutes, qint64(15));
}

// Minutes become milliseconds, and anything not above zero falls back to one hour. The limit is
// INT_MAX (2147483647): 35791 × 60000 = 2147460000 still fits, but 35792 × 60000 = 2147520000 does
// not and is clamped. For 2^50 minutes the product would not fit even in 64 bits, yet the result
// must still be INT_MAX.
void TipPopupTest::intervals_data()
{
    QTest::addColumn<qint64>("minutes");
    QTest::addColumn<int>("ms");
    QTest::newRow("30 minutes") << qint64(30) << 1800000;
    QTest::newRow("zero is an hour") << qint64(0) << 3600000;
    QTest::newRow("negative is an hour") << qint64(-5) << 3600000;
    QTest::newRow("last that fits") << qint64(35791) << 35791 * 60000;
    QTest::newRow("just beyond an int") << qint64(35792) << INT_MAX;
    QTest::newRow("huge") << qint64(3000000000LL) << INT_MAX;
    QTest::newRow("beyond 64 bits in ms") << (qint64(1) << 50) << INT_MAX;
}

// The interval is asked both before any tip and after the first one, and both must equal the tip's
// own. The final check keeps a timer from ever being given zero or a negative value.
void TipPopupTest::intervals()
{
    QFETCH(qint64, minutes);
    QFETCH(int, ms);
    ktest::TestMachine m;
    QVERIFY(ktest::writeTips({ktest::tip(2, QStringLiteral("提示"))}, minutes));
    TipRotation r(tray::tipDatabasePath(), tray::loadTips(tray::tipDatabasePath()));
    QCOMPARE(r.tips().size(), 1);
    // Before the first tip: the first tip's interval.
    QCOMPARE(r.intervalMs(), ms);
    QCOMPARE(r.next().kind, TipRotation::Kind::Tip);
    QCOMPARE(r.intervalMs(), ms);
    QVERIFY(r.intervalMs() > 0);
}

// The nid chooses which number replaces %1, in the headline and the description alike. 1 takes the
// junk total in GiB with one decimal (3221225472 = 3 × 2^30 gives 3.0). 7 takes the optimize row
// count (13), and 9 takes the software_move row count (4). 5 takes nothing, so its text stays
// literal.
void TipPopupTest::placeholderFilledByNumber_data()
{
    QTest::addColumn<int>("nid");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<QString>("description");
    QTest::newRow("1: junk GiB") << 1 << QStringLiteral("发现3.0G垃圾") << QStringLiteral("共3.0G");
    QTest::newRow("7: tweak count") << 7 << QStringLiteral("发现13G垃圾") << QStringLiteral("共13G");
    QTest::newRow("9: movable programs") << 9 << QStringLiteral("发现4G垃圾") << QStringLiteral("共4G");
    QTest::newRow("5: literal") << 5 << QStringLiteral("发现%1G垃圾") << QStringLiteral("共%1G");
}

void TipPopupTest::placeholderFilledByNumber()
{
    QFETCH(int, nid);
    QFETCH(QString, headline);
    QFETCH(QString, description);
    ktest::TestMachine m;
    const QDateTime now = secondsNow();
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 3221225472LL, 12, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("optimize"), 0, 13, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("software_move"), 0, 4, now));
    QVERIFY(ktest::writeTips({ktest::tip(nid, QStringLiteral("发现%1G垃圾"), QStringLiteral("共%1G"))}));
    TipRotation r(tray::tipDatabasePath(), tray::loadTips(tray::tipDatabasePath()));
    // Reading at the same instant the summaries were saved keeps all of them fresh, so only the
    // nid decides what is filled in.
    const TipRotation::Content c = r.next(now);
    QCOMPARE(c.kind, TipRotation::Kind::Tip);
    QCOMPARE(plain(c.headlineHtml), headline);
    QCOMPARE(plain(c.descriptionHtml), description);
    QCOMPARE(r.currentNid(), nid);
}

// A summary counts as fresh while its age is under 43200 seconds: 43199 passes and 43200 fails. A
// reading time earlier than the save counts as fresh too. The row count is asked under a display
// name and answers from the optimize row, returning 0 once that row is stale.
void TipPopupTest::freshness()
{
    ktest::TestMachine m;
    const QDateTime saved = secondsNow();
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 1LL << 30, 3, saved));
    const QString db = tray::tipDatabasePath();
    QVERIFY(tray::readFreshScanTotal(db, saved.addSecs(43199)).valid);
    QVERIFY(!tray::readFreshScanTotal(db, saved.addSecs(43200)).valid);
    // Saved "in the future" (a clock set back since): fresh.
    QCOMPARE(tray::readFreshScanTotal(db, saved.addSecs(-7200)).totalBytes, 1LL << 30);
    QVERIFY(ktest::writeSummary(QStringLiteral("optimize"), 0, 13, saved));
    QCOMPARE(tray::readFreshRowCount(db, QStringLiteral("电脑优化"), saved.addSecs(43199)), 13);
    QCOMPARE(tray::readFreshRowCount(db, QStringLiteral("电脑优化"), saved.addSecs(43200)), 0);
    QCOMPARE(tray::readFreshRowCount(db, QStringLiteral("电脑优化"), saved.addSecs(-60)), 13);
}

// Only wechat_clean (1 GiB) and refile (512 MiB) are summed, giving 1.5 GiB. cclean is skipped
// despite its 100 GiB because it has 0 rows, and file_move is skipped because it is exactly 43200
// seconds old.
void TipPopupTest::junkTotalCountsOnlyScanningModules()
{
    ktest::TestMachine m;
    const QDateTime now = secondsNow();
    QVERIFY(ktest::writeSummary(QStringLiteral("wechat_clean"), 1LL << 30, 3, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("refile"), 512LL << 20, 2, now));
    // Never summed: the three other modules, an emptied cache, a stale row.
    QVERIFY(ktest::writeSummary(QStringLiteral("startup"), 100LL << 30, 5, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("optimize"), 100LL << 30, 13, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("installed_apps"), 100LL << 30, 40, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 100LL << 30, 0, now));
    QVERIFY(ktest::writeSummary(QStringLiteral("file_move"), 100LL << 30, 9, now.addSecs(-43200)));
    const tray::ScanSummary s = tray::readFreshScanTotal(tray::tipDatabasePath(), now);
    QVERIFY(s.valid);
    QCOMPARE(s.totalBytes, (1LL << 30) + (512LL << 20));

    // Even with no tips loaded, a fresh junk total still produces a popup, and that popup carries
    // nid 0.
    TipRotation r(tray::tipDatabasePath(), {});
    const TipRotation::Content c = r.next(now);
    QCOMPARE(c.kind, TipRotation::Kind::JunkSummary);
    QCOMPARE(plain(c.headlineHtml), QStringLiteral("发现C盘1.5G空间可清理提速"));
    QCOMPARE(r.currentNid(), 0);
}

// Tip 7 cannot be filled while there is no optimize summary. Each turn then shows the junk summary
// instead, and the rotation stays on tip 7 without moving on to tip 2. After the optimize row is
// written, the order is 7, 2, 7.
void TipPopupTest::unfillableTipKeepsItsTurn()
{
    ktest::TestMachine m;
    const QDateTime now = secondsNow();
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 2LL << 30, 5, now));
    QVERIFY(ktest::writeTips({ktest::tip(7, QStringLiteral("%1项优化可开启"), QStringLiteral("A")),
                              ktest::tip(2, QStringLiteral("微信清理"), QStringLiteral("B"))}));
    TipRotation r(tray::tipDatabasePath(), tray::loadTips(tray::tipDatabasePath()));
    for (int i = 0; i < 3; ++i) {
        const TipRotation::Content c = r.next(now);
        QCOMPARE(c.kind, TipRotation::Kind::JunkSummary);
        QCOMPARE(r.currentNid(), 0);
    }
    QVERIFY(ktest::writeSummary(QStringLiteral("optimize"), 0, 6, now));
    TipRotation::Content c = r.next(now);
    QCOMPARE(c.kind, TipRotation::Kind::Tip);
    QCOMPARE(plain(c.headlineHtml), QStringLiteral("6项优化可开启"));
    c = r.next(now);
    QCOMPARE(plain(c.headlineHtml), QStringLiteral("微信清理"));
    QCOMPARE(r.currentNid(), 2);
    c = r.next(now);
    QCOMPARE(r.currentNid(), 7);

    // Without anything to fall back on, the popup shows nothing.
    QVERIFY(ktest::removeSummary(QStringLiteral("optimize")));
    QVERIFY(ktest::removeSummary(QStringLiteral("cclean")));
    QCOMPARE(r.next(now).kind, TipRotation::Kind::Tip);   // B
    QCOMPARE(r.currentNid(), 2);
    QCOMPARE(r.next(now).kind, TipRotation::Kind::Hidden); // A cannot be filled, no junk total
    QCOMPARE(r.next(now).kind, TipRotation::Kind::Hidden); // and B waits behind it
}

void TipPopupTest::sameTotalKeepsTheLabels()
{
    ktest::TestMachine m;
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 3LL << 30, 5, now));
    QVERIFY(ktest::writeTips({ktest::tip(7, QStringLiteral("%1项优化可开启"), QStringLiteral("A"))}));
    // reopen takes the next content from clean.db and shows it. The first content shown here is
    // the junk summary, because tip 7 cannot be filled yet.
    BottomRightNotifyWidget w(nullptr, nullptr);
    w.reopen();
    QVERIFY(w.isVisible());
    QCOMPARE(plain(w.headlineLabel()->text()), QStringLiteral("发现C盘3.0G空间可清理提速"));
    // The tip can be filled now: it is shown.
    QVERIFY(ktest::writeSummary(QStringLiteral("optimize"), 0, 6, now));
    w.reopen();
    QCOMPARE(plain(w.headlineLabel()->text()), QStringLiteral("6项优化可开启"));
    QCOMPARE(w.currentNid(), 7);
    // The same junk total again leaves the labels and the tip as they are.
    QVERIFY(ktest::removeSummary(QStringLiteral("optimize")));
    w.reopen();
    QCOMPARE(plain(w.headlineLabel()->text()), QStringLiteral("6项优化可开启"));
    QCOMPARE(plain(w.descriptionLabel()->text()), QStringLiteral("A"));
    QCOMPARE(w.currentNid(), 7);
    // Another total replaces them.
    QVERIFY(ktest::writeSummary(QStringLiteral("cclean"), 4LL << 30, 5, now));
    w.reopen();
    QCOMPARE(plain(w.headlineLabel()->text()), QStringLiteral("发现C盘4.0G空间可清理提速"));
    QCOMPARE(w.currentNid(), 0);
}

// The label renders rich text, yet its plain text equals the raw title and description. The tip's
// text is therefore escaped before it goes in, so tags show as characters and never become bold
// text or a link.
void TipPopupTest::titleShownLiterally()
{
    ktest::TestMachine m;
    QVERIFY(ktest::writeTips({ktest::tip(3, QStringLiteral("<b>粗体</b> & <i>"), QStringLiteral("<a href='x'>链接</a>"))}));
    BottomRightNotifyWidget w(nullptr, nullptr);
    w.reopen();
    QVERIFY(w.isVisible());
    QCOMPARE(w.headlineLabel()->textFormat(), Qt::RichText);
    QCOMPARE(plain(w.headlineLabel()->text()), QStringLiteral("<b>粗体</b> & <i>"));
    QCOMPARE(plain(w.descriptionLabel()->text()), QStringLiteral("<a href='x'>链接</a>"));
}

// The popup is 400×234 and sits 19 pixels in from the right and bottom of the available area.
// QRect::right() is x + width − 1, so with an area right of 1919 the popup starts at x 1500 and
// its right edge is 1899, that is 1919 − 19 − 1.
void TipPopupTest::placedAboveTheBottomRightCorner()
{
    ktest::TestMachine m;
    QVERIFY(ktest::writeTips({ktest::tip(3, QStringLiteral("提示"))}));
    BottomRightNotifyWidget w(nullptr, nullptr);
    QVERIFY(!w.isVisible());   // shown by the daemon's timer only
    w.reopen();
    QVERIFY(w.isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QCOMPARE(w.size(), QSize(400, 234));
    QCOMPARE(w.geometry().right(), area.right() - 19 - 1);
    QCOMPARE(w.geometry().bottom(), area.bottom() - 19 - 1);
    QCOMPARE(w.pos(), QPoint(area.right() - 400 - 19, area.bottom() - 234 - 19));
}

void TipPopupTest::cornersShowWhatLiesBeneath_data()
{
    QTest::addColumn<bool>("composites");
    QTest::newRow("no compositor") << false;
    QTest::newRow("compositor") << true;
}

// The rounded corners are transparent: without a compositor the popup paints
// there what lies beneath it (the desktop, a window), never black.
void TipPopupTest::cornersShowWhatLiesBeneath()
{
    QFETCH(bool, composites);
    ktest::TestMachine m;
    QVERIFY(ktest::writeTips({ktest::tip(3, QStringLiteral("提示"))}));
    const ktest::DisplayComposites display(composites);
    const QColor colour(QStringLiteral("#78C8FF"));
    // A plain window in a known colour covers the whole primary screen and plays the desktop, so
    // any pixel taken from beneath the popup can be recognised.
    const auto desktop = ktest::plainWindowBeneath(QGuiApplication::primaryScreen()->geometry(), colour);
    QVERIFY(QTest::qWaitForWindowExposed(desktop.get()));
    BottomRightNotifyWidget w(nullptr, nullptr);
    // Showing the popup again after hide must paint the corners anew rather than keep what they
    // held before.
    for (int round = 0; round < 2; ++round) {   // shown again after it was hidden
        w.reopen();
        QVERIFY(w.isVisible());
        // These are the four outermost pixels of the 400×234 popup, all of which lie outside its
        // rounded edge.
        for (const QPoint& corner : {QPoint(0, 0), QPoint(399, 0), QPoint(0, 233), QPoint(399, 233)}) {
            const QColor shown = ktest::shownWithoutCompositing(&w, corner);
            if (composites)
                QCOMPARE(shown, QColor(Qt::black));   // transparent, for the compositor to blend
            else
                QCOMPARE(shown, colour);
        }
        // A pixel near the top middle lies inside the rounded body and must be the popup's own
        // white, so only the corners let the window beneath show through.
        QCOMPARE(ktest::shownWithoutCompositing(&w, QPoint(200, 6)), QColor(Qt::white));
        w.hide();
    }
}

// Even a popup that is already on screen must hide when reopen finds no clean.db. Its interval
// then falls back to one hour (3600000 ms) and its nid to 0.
void TipPopupTest::nothingToShowHides()
{
    ktest::TestMachine m;
    BottomRightNotifyWidget w(nullptr, nullptr);
    w.show();
    w.reopen();   // no clean.db at all
    QVERIFY(!w.isVisible());
    QCOMPARE(w.intervalMs(), 3600000);
    QCOMPARE(w.currentNid(), 0);
}

// Builds the application and runs every private slot in the order declared. Each test with a _data
// function runs once for every row that function adds.
QTEST_MAIN(TipPopupTest)
#include "tst_tippopup.moc"
