/*
 * Tests the picture helpers: SVG rendering with a device pixel ratio and optional trimming, the
 * pixel and canvas sizes derived from a ratio, and choosing and loading a HiDPI variant next to a
 * picture file. It also tests the disk-usage styling of a label and progress bar. initTestCase
 * writes the SVG files into a temporary directory that lives for the whole test case.
 * FakeRatioWidget supplies a chosen ratio wherever a widget is passed. renderSvg takes a path, a
 * logical size, an optional widget and a trim flag; without a widget the ratio is 1.
 */
#include "kit/ui/uihelpers.h"
#include "fakeratio.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A 40 x 40 drawing whose only visible part is a 10 x 20 block: 1 : 2, on
// whole pixels at 20 x 20 and larger.
const char* const kTallBlock =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
    "<rect x='16' y='10' width='10' height='20' fill='#35B15E'/></svg>";
// Nothing visible, so a trim has no bounds to crop to.
const char* const kEmpty =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'></svg>";
// A disc filling the square viewBox. Its centre is coloured and its corners stay transparent, and
// being square it shows whether a wide box stretches it.
const char* const kSquare =
    "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='40' viewBox='0 0 40 40'>"
    "<circle cx='20' cy='20' r='20' fill='#FF6767'/></svg>";

// Returns the path whether or not the write succeeded. It also writes bytes that are not a
// picture.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    const QString p = dir.filePath(name);
    QFile f(p);
    if (f.open(QIODevice::WriteOnly))
        f.write(data);
    return p;
}

// A single-colour picture of the given size, used as the base and its variants.
QString writePng(const QTemporaryDir& dir, const QString& name, QSize size, QColor color)
{
    QImage img(size, QImage::Format_ARGB32);
    img.fill(color);
    const QString p = dir.filePath(name);
    img.save(p, "PNG");
    return p;
}

// The smallest rectangle of pixels with alpha above 0, pixel by pixel.
QRect naiveBounds(const QImage& img)
{
    // The minimums start past the far edge and the maximums at -1, so the first visible pixel sets
    // all four. If maxX stays below 0, nothing is visible and a null rectangle is returned.
    int minX = img.width(), maxX = -1, minY = img.height(), maxY = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0) {
                minX = qMin(minX, x);
                maxX = qMax(maxX, x);
                minY = qMin(minY, y);
                maxY = qMax(maxY, y);
            }
    // The edges are inclusive, so visible columns 3 to 5 give a width of 5 − 3 + 1 = 3.
    return maxX < 0 ? QRect() : QRect(minX, minY, maxX - minX + 1, maxY - minY + 1);
}

} // namespace

class TestUiHelpers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sizesForRatio_data();
    void sizesForRatio();
    void renderSvgRatioAndSize();
    void renderSvgEmptySizeIsNull();
    void trimKeepsTheVisibleShape();
    void trimOfATransparentDrawingFallsBack();
    void trimMatchesAPixelByPixelScan();
    void upperCaseSuffixIsDrawnAsSvg();
    void nonSvgGoesThroughTheIcon();
    void hiDpiVariantNames_data();
    void hiDpiVariantNames();
    void loadHiDpiPixmapPicksTheVariant();
    void loadHiDpiPixmapScalesToLogicalSize();
    void shippedLandingPictureVariants();
    void diskUsageThresholds_data();
    void diskUsageThresholds();
    void diskUsageIgnoresNullWidgets();

private:
    QTemporaryDir m_dir;
    QString m_tall, m_empty, m_square;
};

void TestUiHelpers::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_tall = writeFile(m_dir, QStringLiteral("tall.svg"), kTallBlock);
    m_empty = writeFile(m_dir, QStringLiteral("empty.svg"), kEmpty);
    m_square = writeFile(m_dir, QStringLiteral("square.svg"), kSquare);
}

void TestUiHelpers::sizesForRatio_data()
{
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QSize>("canvas");
    QTest::newRow("ratio 1") << QSize(24, 24) << 1.0 << QSize(24, 24) << QSize(24, 24);
    // The pixel size is the logical size times the ratio, rounded. The canvas is that pixel size
    // times the ratio again, e.g. 48 × 2 = 96.
    QTest::newRow("ratio 2") << QSize(24, 24) << 2.0 << QSize(48, 48) << QSize(96, 96);
    QTest::newRow("ratio 1.5") << QSize(20, 20) << 1.5 << QSize(30, 30) << QSize(45, 45);
    // 7 x 1.5 = 10.5 rounds away from zero to 11; 11 x 1.5 = 16.5 to 17.
    QTest::newRow("halves round up") << QSize(7, 3) << 1.5 << QSize(11, 5) << QSize(17, 8);
    // 73 × 1.25 = 91.25 gives 91 pixels, then 91 × 1.25 = 113.75 gives a 114 canvas. 18 × 1.25 =
    // 22.5 gives 23, then 23 × 1.25 = 28.75 gives 29.
    QTest::newRow("ratio 1.25") << QSize(73, 18) << 1.25 << QSize(91, 23) << QSize(114, 29);
}

void TestUiHelpers::sizesForRatio()
{
    QFETCH(QSize, logical);
    QFETCH(double, ratio);
    QFETCH(QSize, pixels);
    QFETCH(QSize, canvas);
    QCOMPARE(renderSvgPixelSize(logical, ratio), pixels);
    QCOMPARE(renderSvgCanvasSize(logical, ratio), canvas);
}

void TestUiHelpers::renderSvgRatioAndSize()
{
    const QPixmap plain = renderSvg(m_square, QSize(20, 20));
    QCOMPARE(plain.devicePixelRatio(), 1.0);
    QCOMPARE(plain.size(), QSize(20, 20));

    FakeRatioWidget w15(1.5);
    // FakeRatioWidget reports its given ratio, which renderSvg then uses.
    QCOMPARE(w15.devicePixelRatioF(), 1.5);
    const QPixmap p15 = renderSvg(m_square, QSize(20, 20), &w15);
    QCOMPARE(p15.size(), QSize(30, 30));
    QCOMPARE(p15.devicePixelRatio(), 1.5);

    FakeRatioWidget w2(2.0);
    const QPixmap p2 = renderSvg(m_square, QSize(24, 24), &w2);
    QCOMPARE(p2.size(), QSize(48, 48));
    QCOMPARE(p2.devicePixelRatio(), 2.0);
    // The middle of the disc is drawn, its corner is not.
    const QImage img = p2.toImage();
    // (24, 24) is the centre of the disc in the 48 x 48 picture; the corner (0, 0) lies outside
    // it.
    QCOMPARE(img.pixelColor(24, 24).name(), QStringLiteral("#ff6767"));
    QCOMPARE(qAlpha(img.pixel(0, 0)), 0);
}

void TestUiHelpers::renderSvgEmptySizeIsNull()
{
    // A zero or invalid size gives a null pixmap instead of an empty picture.
    QVERIFY(renderSvg(m_square, QSize(0, 20)).isNull());
    QVERIFY(renderSvg(m_square, QSize(20, 0)).isNull());
    QVERIFY(renderSvg(m_square, QSize()).isNull());
    QVERIFY(renderSvgIcon(m_square, QSize()).isNull());
    // A missing file gives null even with trimming on, since there is no picture to fall back to.
    QVERIFY(renderSvg(m_dir.filePath(QStringLiteral("missing.svg")), QSize(20, 20), nullptr, true).isNull());
}

void TestUiHelpers::trimKeepsTheVisibleShape()
{
    const QPixmap untrimmed = renderSvg(m_tall, QSize(20, 20));
    QCOMPARE(untrimmed.size(), QSize(20, 20));
    const QPixmap trimmed = renderSvg(m_tall, QSize(20, 20), nullptr, true);
    // The 1 : 2 block fills the height of the 20 x 20 box.
    QCOMPARE(trimmed.size(), QSize(10, 20));
    FakeRatioWidget w2(2.0);
    const QPixmap trimmed2 = renderSvg(m_tall, QSize(20, 20), &w2, true);
    // At ratio 2 the same fit is made in pixels, 20 x 40, and the pixmap keeps ratio 2.
    QCOMPARE(trimmed2.size(), QSize(20, 40));
    QCOMPARE(trimmed2.devicePixelRatio(), 2.0);
    const QImage img = trimmed2.toImage();
    QCOMPARE(img.pixelColor(10, 20).name(), QStringLiteral("#35b15e"));
    // An opaque corner shows that no transparent margin is left after the crop.
    QVERIFY(qAlpha(img.pixel(0, 0)) > 200);
}

void TestUiHelpers::trimOfATransparentDrawingFallsBack()
{
    // Nothing visible to trim to: the untrimmed picture is used instead.
    const QPixmap pm = renderSvg(m_empty, QSize(20, 20), nullptr, true);
    QVERIFY(!pm.isNull());
    // The fallback is the plain 20 x 20 render, transparent throughout.
    QCOMPARE(pm.size(), QSize(20, 20));
    QCOMPARE(qAlpha(pm.toImage().pixel(10, 10)), 0);
}

void TestUiHelpers::trimMatchesAPixelByPixelScan()
{
    // An antialiased, off-centre drawing with soft edges on every side.
    const QString path = writeFile(m_dir, QStringLiteral("soft.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='48' viewBox='0 0 64 48'>"
        "<ellipse cx='27.3' cy='21.7' rx='13.6' ry='9.2' fill='#35B15E' fill-opacity='0.4'/>"
        "<path d='M40.2 30.1 L52.7 44.3 L33.1 41.9z' fill='#FF6767'/></svg>");
    const QSize size(64, 48);
    // The reference is built step by step: render untrimmed, find the visible bounds, crop to them
    // and smooth-scale the crop to fit the box.
    const QImage whole = renderSvg(path, size).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRect bounds = naiveBounds(whole);
    QVERIFY(!bounds.isEmpty());
    // The bounds lie inside every edge, so the trim has to remove a margin on all four sides.
    QVERIFY(bounds.left() > 0 && bounds.top() > 0 && bounds.right() < 63 && bounds.bottom() < 47);
    const QImage expected = QPixmap::fromImage(whole.copy(bounds))
                                .scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                .toImage();
    const QImage trimmed = renderSvg(path, size, nullptr, true).toImage();
    QCOMPARE(trimmed.size(), expected.size());
    // Both sides are converted to ARGB32, so only the pixels are compared, not the storage format,
    // and they must match exactly.
    QCOMPARE(trimmed.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

void TestUiHelpers::upperCaseSuffixIsDrawnAsSvg()
{
    // The SVG renderer stretches the drawing to the requested box; an icon
    // engine would keep the square's aspect ratio.
    const QString upper = writeFile(m_dir, QStringLiteral("SQUARE.SVG"), kSquare);
    const QPixmap pm = renderSvg(upper, QSize(40, 20));
    QCOMPARE(pm.size(), QSize(40, 20));
    // The lower-case name gives the same stretched size, so the suffix is matched regardless of
    // case.
    QCOMPARE(renderSvg(m_square, QSize(40, 20)).size(), QSize(40, 20));
}

void TestUiHelpers::nonSvgGoesThroughTheIcon()
{
    const QString png = writePng(m_dir, QStringLiteral("dot.png"), QSize(16, 16), QColor("#35B15E"));
    // A PNG path still gives a picture, drawn in the file's own colour.
    const QPixmap pm = renderSvg(png, QSize(16, 16));
    QVERIFY(!pm.isNull());
    QCOMPARE(pm.toImage().pixelColor(8, 8).name(), QStringLiteral("#35b15e"));
}

void TestUiHelpers::hiDpiVariantNames_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<QString>("variant");
    // A ratio below 1 asks for _1x, ratios 1 and 1.5 ask for _2x, and 2 asks for _3x. The tag goes
    // before the last point. A name with no point, or whose only point comes first, is returned
    // unchanged.
    QTest::newRow("ratio 1 picks 2x") << ":/images/dirMove.png" << 1.0 << ":/images/dirMove_2x.png";
    QTest::newRow("ratio 1.5 picks 2x") << ":/images/dirMove.png" << 1.5 << ":/images/dirMove_2x.png";
    QTest::newRow("ratio 2 picks 3x") << ":/images/dirMove.png" << 2.0 << ":/images/dirMove_3x.png";
    QTest::newRow("below 1 picks 1x") << ":/images/dirMove.png" << 0.75 << ":/images/dirMove_1x.png";
    QTest::newRow("last point") << "/a.b/c.d.png" << 1.0 << "/a.b/c.d_2x.png";
    QTest::newRow("no point") << "/tmp/picture" << 2.0 << "/tmp/picture";
    QTest::newRow("point first") << ".png" << 2.0 << ".png";
}

void TestUiHelpers::hiDpiVariantNames()
{
    QFETCH(QString, path);
    QFETCH(double, ratio);
    QFETCH(QString, variant);
    QCOMPARE(hiDpiVariantPath(path, ratio), variant);
}

void TestUiHelpers::loadHiDpiPixmapPicksTheVariant()
{
    const QString base = writePng(m_dir, QStringLiteral("pic.png"), QSize(10, 10), Qt::red);
    writePng(m_dir, QStringLiteral("pic_2x.png"), QSize(20, 20), Qt::green);
    writePng(m_dir, QStringLiteral("pic_3x.png"), QSize(30, 30), Qt::blue);

    FakeRatioWidget w1(1.0), w2(2.0), w075(0.75);
    QPixmap pm = loadHiDpiPixmap(base, QSize(), &w1);
    // The pixmap takes the variant's factor as its ratio, not the widget's: at ratio 1 the 2x file
    // is loaded at ratio 2.
    QCOMPARE(pm.devicePixelRatio(), 2.0);
    QCOMPARE(pm.toImage().pixelColor(1, 1), QColor(Qt::green));
    pm = loadHiDpiPixmap(base, QSize(), &w2);
    QCOMPARE(pm.devicePixelRatio(), 3.0);
    QCOMPARE(pm.toImage().pixelColor(1, 1), QColor(Qt::blue));
    // No "_1x" file: the path itself, at ratio 1.
    pm = loadHiDpiPixmap(base, QSize(), &w075);
    // pic_1x.png does not exist, so the base file is loaded at ratio 1.
    QCOMPARE(pm.devicePixelRatio(), 1.0);
    QCOMPARE(pm.toImage().pixelColor(1, 1), QColor(Qt::red));
    // A missing variant falls back to the path.
    QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("pic_3x.png"))));
    pm = loadHiDpiPixmap(base, QSize(), &w2);
    QCOMPARE(pm.devicePixelRatio(), 1.0);
    QCOMPARE(pm.size(), QSize(10, 10));
    // A variant that exists but cannot be read also falls back.
    writeFile(m_dir, QStringLiteral("pic_3x.png"), "not a picture");
    pm = loadHiDpiPixmap(base, QSize(), &w2);
    QCOMPARE(pm.toImage().pixelColor(1, 1), QColor(Qt::red));
    // A name without a point is loaded as it stands.
    QImage(QSize(6, 6), QImage::Format_ARGB32).save(m_dir.filePath(QStringLiteral("plain")), "PNG");
    pm = loadHiDpiPixmap(m_dir.filePath(QStringLiteral("plain")), QSize(), &w2);
    // "plain" has no point, so it is loaded as it stands, at its own 6 x 6 size and ratio 1.
    QCOMPARE(pm.size(), QSize(6, 6));
    QCOMPARE(pm.devicePixelRatio(), 1.0);
    // With neither the file nor a variant present, the result is null even when a size is given.
    QVERIFY(loadHiDpiPixmap(m_dir.filePath(QStringLiteral("nothing.png")), QSize(5, 5), &w1).isNull());
}

void TestUiHelpers::loadHiDpiPixmapScalesToLogicalSize()
{
    const QString base = writePng(m_dir, QStringLiteral("wide.png"), QSize(40, 20), Qt::red);
    writePng(m_dir, QStringLiteral("wide_2x.png"), QSize(80, 40), Qt::green);
    FakeRatioWidget w1(1.0);
    // The 2x picture keeps twice the pixels of the 30 x 30 box, aspect kept.
    const QPixmap pm = loadHiDpiPixmap(base, QSize(30, 30), &w1);
    QCOMPARE(pm.devicePixelRatio(), 2.0);
    // The 80 x 40 picture is fitted into 30 × 2 = 60 pixels square, keeping its 2 : 1 shape, which
    // gives 60 x 30. Divided by 2, that is a 30 x 15 logical size.
    QCOMPARE(pm.size(), QSize(60, 30));
    QCOMPARE(pm.size() / pm.devicePixelRatio(), QSize(30, 15));
}

void TestUiHelpers::shippedLandingPictureVariants()
{
    FakeRatioWidget w1(1.0), w2(2.0);
    const QPixmap at1 = loadHiDpiPixmap(QStringLiteral(":/images/dirMove.png"), QSize(), &w1);
    QCOMPARE(at1.devicePixelRatio(), 2.0);
    // Both variants work out to the same 240 x 179 logical size: 480 / 2 and 358 / 2, then 720 / 3
    // and 537 / 3.
    QCOMPARE(at1.size(), QSize(480, 358));
    const QPixmap at2 = loadHiDpiPixmap(QStringLiteral(":/images/dirMove.png"), QSize(), &w2);
    QCOMPARE(at2.devicePixelRatio(), 3.0);
    QCOMPARE(at2.size(), QSize(720, 537));
}

void TestUiHelpers::diskUsageThresholds_data()
{
    QTest::addColumn<double>("usedGB");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<bool>("red");
    QTest::addColumn<int>("value");
    QTest::newRow("empty") << 0.0 << 0.0 << false << 0;
    // Red starts only above 0.4, so exactly 0.4 stays green. The bar value is the fraction times
    // 100, truncated, so 0.9999 gives 99.
    QTest::newRow("exactly 0.4") << 40.0 << 0.4 << false << 40;
    QTest::newRow("0.41") << 41.0 << 0.41 << true << 41;
    QTest::newRow("full, value truncated") << 99.99 << 0.9999 << true << 99;
}

void TestUiHelpers::diskUsageThresholds()
{
    QFETCH(double, usedGB);
    QFETCH(double, fraction);
    QFETCH(bool, red);
    QFETCH(int, value);
    QLabel label;
    QProgressBar bar;
    bar.setRange(0, 100);
    // The given text is put on the label as it stands, whichever colour is chosen.
    applyDiskUsageStyle(&label, &bar, usedGB, fraction, QStringLiteral("41.00 GB"));
    QCOMPARE(label.text(), QStringLiteral("41.00 GB"));
    QCOMPARE(bar.value(), value);
    if (red) {
        QCOMPARE(label.styleSheet(), QStringLiteral("color: #FF6767; font-size: 14px; font-weight: bold;"));
        QVERIFY(bar.styleSheet().contains(QLatin1String("QProgressBar::chunk {background-color: #FF6767; }")));
    } else {
        QCOMPARE(label.styleSheet(), QStringLiteral("font-size: 14px; color: #666666; font-weight: bold;"));
        QVERIFY(bar.styleSheet().contains(QLatin1String("QProgressBar::chunk {background-color: #35B15E; }")));
    }
    // Whatever the colour, the bar's style starts with the same base rule.
    QVERIFY(bar.styleSheet().startsWith(QLatin1String("QProgressBar {border: none; background-color: #EEEEEE;")));
}

void TestUiHelpers::diskUsageIgnoresNullWidgets()
{
    QLabel label;
    QProgressBar bar;
    applyDiskUsageStyle(nullptr, &bar, 50, 0.5, QStringLiteral("x"));
    applyDiskUsageStyle(&label, nullptr, 50, 0.5, QStringLiteral("x"));
    // If either widget is null, neither is touched: the label stays empty after the bar-less call
    // and the bar stays unstyled after the label-less one.
    QVERIFY(label.text().isEmpty());
    QVERIFY(label.styleSheet().isEmpty());
    QVERIFY(bar.styleSheet().isEmpty());
}

QTEST_MAIN(TestUiHelpers)
#include "tst_uihelpers.moc"
