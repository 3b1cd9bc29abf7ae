// The progress ring of the clean and move dialogs.

#include "kit/ui/progressring.h"
#include "fakeratio.h"

#include <QApplication>
#include <QtMath>
#include <QtTest>

namespace {

const QColor kGrey(QStringLiteral("#EEEEEE"));
const QColor kGreen(QStringLiteral("#35B15E"));

// The colour in the middle of the ring's band at a clock angle (0 = twelve
// o'clock, clockwise, degrees).
QColor bandAt(const QImage& img, qreal clockDegrees)
{
    // The ring is laid out on a 120-unit square, so scale turns units into image pixels. For a
    // 360-pixel image, scale is 3 and the radius is 52 × 3 = 156 pixels. At 45 degrees the probe
    // lands near x = 180 + 156 × 0.707 ≈ 290, y = 180 − 110 ≈ 70.
    const qreal scale = img.width() / 120.0;
    const qreal radius = (60 - 4 - 4) * scale;   // half the size, less margin and half the band
    const qreal a = qDegreesToRadians(clockDegrees);
    const int x = qRound(img.width() / 2.0 + radius * qSin(a));
    const int y = qRound(img.height() / 2.0 - radius * qCos(a));
    return img.pixelColor(x, y);
}

// Each channel may differ by up to 3 to allow for antialiasing, but alpha must be exactly 255, so
// a half-covered edge pixel never passes.
bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3
        && a.alpha() == 255;
}

} // namespace

class TestProgressRing : public QObject {
    Q_OBJECT
private slots:
    void ring_data();
    void ring();
    void ringFollowsTheWindowRatio();
};

void TestProgressRing::ring_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QList<bool>>("greenAt");   // at 1:30, 4:30, 7:30 and 10:30 o'clock
    // Each probe sits halfway through a quarter. At 25 % the green arc ends at 90 degrees, so only
    // the 1:30 probe is green. At 99 % it reaches 356.4 degrees, past the 10:30 probe. Values
    // below 0 and above 100 are expected to draw like 0 and 100.
    QTest::newRow("0") << 0 << QList<bool>{false, false, false, false};
    QTest::newRow("below 0") << -5 << QList<bool>{false, false, false, false};
    QTest::newRow("25") << 25 << QList<bool>{true, false, false, false};
    QTest::newRow("50") << 50 << QList<bool>{true, true, false, false};
    QTest::newRow("99") << 99 << QList<bool>{true, true, true, true};
    QTest::newRow("100") << 100 << QList<bool>{true, true, true, true};
    QTest::newRow("above 100") << 250 << QList<bool>{true, true, true, true};
}

void TestProgressRing::ring()
{
    QFETCH(int, percent);
    QFETCH(QList<bool>, greenAt);
    const QPixmap pm = renderProgressRing(percent, QSize(120, 120));
    // The ring is drawn at three times the application's ratio, so a 120 x 120 request gives 360 x
    // 360 pixels at ratio 1.
    QCOMPARE(pm.devicePixelRatio(), 3.0 * qApp->devicePixelRatio());
    QCOMPARE(pm.size(), QSize(360, 360) * qApp->devicePixelRatio());
    const QImage img = pm.toImage();
    for (int i = 0; i < 4; ++i) {
        // i = 0..3 gives 45, 135, 225 and 315 degrees, the four clock positions in the data
        // column.
        const QColor c = bandAt(img, 45 + 90 * i);
        QVERIFY2(near(c, greenAt[i] ? kGreen : kGrey), qPrintable(QStringLiteral("%1 at %2").arg(c.name()).arg(i)));
    }
    QCOMPARE(img.pixelColor(img.width() / 2, img.height() / 2).alpha(), 0);   // the middle stays clear
    // A corner pixel lies outside the ring and must stay fully transparent.
    QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
}

void TestProgressRing::ringFollowsTheWindowRatio()
{
    FakeRatioWidget widget(2);
    const QPixmap pm = renderProgressRing(30, QSize(40, 20), &widget);
    // The widget's ratio of 2 replaces the application's, giving 3 × 2 = 6, so 40 x 20 becomes 240
    // x 120 pixels.
    QCOMPARE(pm.devicePixelRatio(), 6.0);
    QCOMPARE(pm.size(), QSize(240, 120));
    // A zero or negative size still yields a pixmap, sized like a 1 x 1 box at the 3x factor.
    QCOMPARE(renderProgressRing(30, QSize(0, -4)).size(), QSize(3, 3) * qApp->devicePixelRatio());
}

QTEST_MAIN(TestProgressRing)
#include "tst_progressring.moc"
