/*
 * Tests startRotatingSvgIcon and stopRotatingSvgIcon, which attach one helper object to a button,
 * draw an SVG into its icon and turn that icon by an angle taken from a replaceable clock. The
 * suite swaps in fakeClock, which reads g_now; init resets g_now before every test. Each test
 * moves time forward by hand and calls tick() to get one frame without waiting on a timer. It then
 * checks the angle, and uses markerQuarter to see which quarter of the icon now holds the coloured
 * block. Only realTimerTicks switches back to the real clock, and it restores the fake one before
 * it returns.
 */
#include "kit/ui/rotatingsvgicon.h"
#include "fakeratio.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The fake time in milliseconds. The helper reads it through fakeClock both when rotation starts
// and on each tick.
qint64 g_now = 0;
qint64 fakeClock()
{
    return g_now;
}

// A marker in the top-left quarter only, so a quarter turn is visible.
const char* const kMarker =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
    "<rect x='0' y='0' width='40' height='40' fill='#FFFFFF' fill-opacity='0.01'/>"
    "<rect x='2' y='2' width='16' height='16' fill='#FF0000'/></svg>";
// Same drawing as kMarker but in another colour, so after a swap the new picture can be told from
// the old. Like kMarker, the faint full-size rectangle gives every pixel an alpha above 0, so a
// trimmed draw keeps the whole 40 x 40 box.
const char* const kOther =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
    "<rect x='0' y='0' width='40' height='40' fill='#FFFFFF' fill-opacity='0.01'/>"
    "<rect x='2' y='2' width='16' height='16' fill='#0000FF'/></svg>";

// Returns the file name whether or not the write succeeded.
QString writeSvg(const QTemporaryDir& dir, const QString& name, const char* text)
{
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return f.fileName();
}

// children() lists direct children only, so a helper owned by a child button is not counted for
// the parent. Each match adds a bool, which converts to 1.
int helperCount(QPushButton& b)
{
    int n = 0;
    for (QObject* o : b.children())
        n += o->objectName() == QLatin1String(RotatingSvgIconHelper::objectNameTag);
    return n;
}

// Which quarter of the button's icon holds the marker colour.
QString markerQuarter(QPushButton& b, QRgb color)
{
    // The icon is rendered at the button's icon size; an icon with no picture reports "none".
    const QImage img = b.icon().pixmap(b.iconSize()).toImage();
    if (img.isNull())
        return QStringLiteral("none");
    const int w = img.width(), h = img.height();
    // Each probe sits at the centre of one quarter, listed clockwise from the top-left, so every
    // quarter turn moves the marker one entry on.
    const QList<QPair<QString, QPoint>> probes = {
        {QStringLiteral("top-left"), QPoint(w / 4, h / 4)},
        {QStringLiteral("top-right"), QPoint(3 * w / 4, h / 4)},
        {QStringLiteral("bottom-right"), QPoint(3 * w / 4, 3 * h / 4)},
        {QStringLiteral("bottom-left"), QPoint(w / 4, 3 * h / 4)},
    };
    QString found = QStringLiteral("none");
    for (const auto& p : probes) {
        const QColor c = img.pixelColor(p.second);
        // alpha > 200 skips the faint background rectangle, and only the RGB bits are compared. A
        // second matching quarter turns the result into "several".
        if (c.alpha() > 200 && (c.rgb() & 0xffffff) == (color & 0xffffff))
            found = found == QLatin1String("none") ? p.first : QStringLiteral("several");
    }
    return found;
}

} // namespace

class TestRotatingIcon : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void oneHelperPerButtonDrawnOnce();
    void angleFollowsTheClock_data();
    void angleFollowsTheClock();
    void swapWhileTurningKeepsTheClock();
    void stopAndRestart();
    void nullAndUndrawableInputs();
    void realTimerTicks();

private:
    // The directory and its SVG files live as long as the test object, so every test can read
    // them.
    QTemporaryDir m_dir;
    QString m_marker, m_other;
};

void TestRotatingIcon::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_marker = writeSvg(m_dir, QStringLiteral("marker.svg"), kMarker);
    m_other = writeSvg(m_dir, QStringLiteral("other.svg"), kOther);
    // The clock is installed before any helper starts, so every start time comes from g_now.
    RotatingSvgIconHelper::setClock(&fakeClock);
}

void TestRotatingIcon::cleanupTestCase()
{
    RotatingSvgIconHelper::setClock(nullptr);
}

void TestRotatingIcon::init()
{
    // Each test starts from the same fake time, so start times and elapsed values are
    // reproducible.
    g_now = 100000;
}

void TestRotatingIcon::oneHelperPerButtonDrawnOnce()
{
    QPushButton a, b;
    startRotatingSvgIcon(&a, m_marker, QSize(40, 40), false);
    // A repeat start with the same file, size and trim flag reuses the helper and does not draw
    // again, which leaves renderCount at 1.
    startRotatingSvgIcon(&a, m_marker, QSize(40, 40), false);
    startRotatingSvgIcon(&b, m_marker, QSize(40, 40), false);
    QCOMPARE(helperCount(a), 1);
    QCOMPARE(helperCount(b), 1);
    auto* ha = RotatingSvgIconHelper::find(&a);
    auto* hb = RotatingSvgIconHelper::find(&b);
    QVERIFY(ha && hb && ha != hb);
    QCOMPARE(ha->renderCount(), 1);
    QVERIFY(ha->isRunning());
    // A different size or trim flag draws again.
    startRotatingSvgIcon(&a, m_marker, QSize(40, 40), true);
    QCOMPARE(ha->renderCount(), 2);
    QCOMPARE(a.iconSize(), QSize(40, 40));
    // A helper of a child button is not the parent's.
    QPushButton inner(&a);
    // The child's own helper leaves the parent's count and lookup unchanged.
    startRotatingSvgIcon(&inner, m_marker, QSize(40, 40), false);
    QCOMPARE(helperCount(a), 1);
    QCOMPARE(RotatingSvgIconHelper::find(&a), ha);
}

void TestRotatingIcon::angleFollowsTheClock_data()
{
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<double>("angle");
    QTest::addColumn<QString>("quarter");
    // One full turn takes 1000 ms, 90 degrees every 250 ms. The angle wraps: 1250 ms gives 90 and
    // 1000 ms gives 0.
    QTest::newRow("start") << 0 << 0.0 << "top-left";
    QTest::newRow("250 ms") << 250 << 90.0 << "top-right";
    QTest::newRow("500 ms") << 500 << 180.0 << "bottom-right";
    QTest::newRow("750 ms") << 750 << 270.0 << "bottom-left";
    QTest::newRow("1250 ms") << 1250 << 90.0 << "top-right";
    QTest::newRow("one turn") << 1000 << 0.0 << "top-left";
}

void TestRotatingIcon::angleFollowsTheClock()
{
    QFETCH(int, elapsed);
    QFETCH(double, angle);
    QFETCH(QString, quarter);
    QPushButton button;
    startRotatingSvgIcon(&button, m_marker, QSize(40, 40), false);
    auto* h = RotatingSvgIconHelper::find(&button);
    QVERIFY(h);
    // Before any tick, the first frame is drawn at angle 0.
    QCOMPARE(markerQuarter(button, qRgb(255, 0, 0)), QStringLiteral("top-left"));
    g_now += elapsed;
    h->tick();
    QVERIFY(qAbs(h->angle() - angle) < 0.01);
    QCOMPARE(markerQuarter(button, qRgb(255, 0, 0)), quarter);
}

void TestRotatingIcon::swapWhileTurningKeepsTheClock()
{
    QPushButton button;
    startRotatingSvgIcon(&button, m_marker, QSize(40, 40), false);
    auto* h = RotatingSvgIconHelper::find(&button);
    g_now += 200;
    h->tick();
    // Swapping the file redraws the picture (renderCount 2) but keeps the original start time, so
    // 200 + 50 ms gives 90 degrees.
    startRotatingSvgIcon(&button, m_other, QSize(40, 40), false);
    QCOMPARE(h->renderCount(), 2);
    g_now += 50;   // 250 ms since the start, not since the swap
    h->tick();
    QVERIFY(qAbs(h->angle() - 90.0) < 0.01);
    // The blue marker shows the frame now comes from the swapped-in picture.
    QCOMPARE(markerQuarter(button, qRgb(0, 0, 255)), QStringLiteral("top-right"));
    QCOMPARE(helperCount(button), 1);
}

void TestRotatingIcon::stopAndRestart()
{
    QPushButton never;
    // Stopping a button that never started creates no helper.
    stopRotatingSvgIcon(&never);
    QCOMPARE(helperCount(never), 0);

    QPushButton button;
    startRotatingSvgIcon(&button, m_marker, QSize(40, 40), false);
    auto* h = RotatingSvgIconHelper::find(&button);
    g_now += 250;
    h->tick();
    stopRotatingSvgIcon(&button);
    QVERIFY(!h->isRunning());
    // Stopping resets the angle to 0 but leaves the last drawn frame on the button.
    QCOMPARE(h->angle(), 0.0);
    // The last frame stays on the button.
    QCOMPARE(markerQuarter(button, qRgb(255, 0, 0)), QStringLiteral("top-right"));
    // A new start begins at angle 0 with the kept picture.
    g_now += 5000;
    startRotatingSvgIcon(&button, m_marker, QSize(40, 40), false);
    // The file, size and trim flag are unchanged, so the kept picture is reused: renderCount stays
    // 1. The start time is taken afresh, so the 5000 ms gap does not count.
    QCOMPARE(h->renderCount(), 1);
    QVERIFY(h->isRunning());
    QCOMPARE(markerQuarter(button, qRgb(255, 0, 0)), QStringLiteral("top-left"));
    g_now += 250;
    h->tick();
    QVERIFY(qAbs(h->angle() - 90.0) < 0.01);
}

void TestRotatingIcon::nullAndUndrawableInputs()
{
    // A null button is accepted by both calls and has no effect.
    startRotatingSvgIcon(nullptr, m_marker, QSize(40, 40), false);
    stopRotatingSvgIcon(nullptr);
    QPushButton button;
    const QIcon before = QIcon(QPixmap(8, 8));
    button.setIcon(before);
    startRotatingSvgIcon(&button, m_dir.filePath(QStringLiteral("missing.svg")), QSize(40, 40), false);
    auto* h = RotatingSvgIconHelper::find(&button);
    QVERIFY(h);
    // A file that cannot be drawn still gets a helper, but it does not run and the button keeps
    // its old icon.
    QVERIFY(!h->isRunning());
    QCOMPARE(button.icon().cacheKey(), before.cacheKey());
}

void TestRotatingIcon::realTimerTicks()
{
    // With the real clock the frame timer turns the icon on its own.
    RotatingSvgIconHelper::setClock(nullptr);
    QPushButton button;
    startRotatingSvgIcon(&button, m_marker, QSize(40, 40), false);
    auto* h = RotatingSvgIconHelper::find(&button);
    const qint64 firstKey = button.icon().cacheKey();
    // QTRY_VERIFY keeps the event loop running while it polls, so the helper's own timer must fire
    // and replace the icon.
    QTRY_VERIFY(button.icon().cacheKey() != firstKey);
    QVERIFY(h->isRunning());
    stopRotatingSvgIcon(&button);
    // Puts the fake clock back so tests that run after this one see it again.
    RotatingSvgIconHelper::setClock(&fakeClock);
}

QTEST_MAIN(TestRotatingIcon)
#include "tst_rotatingicon.moc"
