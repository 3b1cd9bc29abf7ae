// The movers' widget helpers: the progress ring and the two text delegates.

#include "movers/ui/moverwidgets.h"
#include "tests/app/fakeratio.h"

#include <QApplication>
#include <QTreeWidget>
#include <QtMath>
#include <QtTest>

namespace {

const QColor kGrey(QStringLiteral("#EEEEEE"));
const QColor kGreen(QStringLiteral("#35B15E"));

// The colour in the middle of the ring's band at a clock angle (0 = twelve
// o'clock, clockwise, degrees).
QColor bandAt(const QImage& img, qreal clockDegrees)
{
    const qreal scale = img.width() / 120.0;
    const qreal radius = (60 - 4 - 4) * scale;   // half the size, less margin and half the band
    const qreal a = qDegreesToRadians(clockDegrees);
    const int x = qRound(img.width() / 2.0 + radius * qSin(a));
    const int y = qRound(img.height() / 2.0 - radius * qCos(a));
    return img.pixelColor(x, y);
}

bool near(const QColor& a, const QColor& b)
{
    return qAbs(a.red() - b.red()) <= 3 && qAbs(a.green() - b.green()) <= 3 && qAbs(a.blue() - b.blue()) <= 3
        && a.alpha() == 255;
}

// The darkest grey level painted in a rectangle of the picture.
int darkest(const QImage& img, const QRect& r)
{
    int level = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            level = qMin(level, qGray(img.pixel(x, y)));
    return level;
}

} // namespace

class TestMoverWidgets : public QObject {
    Q_OBJECT
private slots:
    void ring_data();
    void ring();
    void ringFollowsTheWindowRatio();
    void delegatesPaintTheirOwnText();
};

void TestMoverWidgets::ring_data()
{
    QTest::addColumn<int>("percent");
    QTest::addColumn<QList<bool>>("greenAt");   // at 1:30, 4:30, 7:30 and 10:30 o'clock
    QTest::newRow("0") << 0 << QList<bool>{false, false, false, false};
    QTest::newRow("below 0") << -5 << QList<bool>{false, false, false, false};
    QTest::newRow("25") << 25 << QList<bool>{true, false, false, false};
    QTest::newRow("50") << 50 << QList<bool>{true, true, false, false};
    QTest::newRow("99") << 99 << QList<bool>{true, true, true, true};
    QTest::newRow("100") << 100 << QList<bool>{true, true, true, true};
    QTest::newRow("above 100") << 250 << QList<bool>{true, true, true, true};
}

void TestMoverWidgets::ring()
{
    QFETCH(int, percent);
    QFETCH(QList<bool>, greenAt);
    const QPixmap pm = renderProgressRing(percent, QSize(120, 120));
    QCOMPARE(pm.devicePixelRatio(), 3.0 * qApp->devicePixelRatio());
    QCOMPARE(pm.size(), QSize(360, 360) * qApp->devicePixelRatio());
    const QImage img = pm.toImage();
    for (int i = 0; i < 4; ++i) {
        const QColor c = bandAt(img, 45 + 90 * i);
        QVERIFY2(near(c, greenAt[i] ? kGreen : kGrey), qPrintable(QStringLiteral("%1 at %2").arg(c.name()).arg(i)));
    }
    QCOMPARE(img.pixelColor(img.width() / 2, img.height() / 2).alpha(), 0);   // the middle stays clear
    QCOMPARE(img.pixelColor(1, 1).alpha(), 0);
}

void TestMoverWidgets::ringFollowsTheWindowRatio()
{
    FakeRatioWidget widget(2);
    const QPixmap pm = renderProgressRing(30, QSize(40, 20), &widget);
    QCOMPARE(pm.devicePixelRatio(), 6.0);
    QCOMPARE(pm.size(), QSize(240, 120));
    QCOMPARE(renderProgressRing(30, QSize(0, -4)).size(), QSize(3, 3) * qApp->devicePixelRatio());
}

void TestMoverWidgets::delegatesPaintTheirOwnText()
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.setHeaderHidden(true);
    tree.setColumnWidth(0, 150);
    tree.setColumnWidth(1, 200);
    tree.resize(360, 80);
    tree.setStyleSheet(QStringLiteral("QTreeWidget{background:#FFFFFF;border:none;}"));
    tree.setItemDelegateForColumn(0, new TypeTextDelegate(&tree));
    tree.setItemDelegateForColumn(1, new PathTextDelegate(&tree));
    auto* item = new QTreeWidgetItem(&tree, {QStringLiteral("下载 Downloads"),
                                             QStringLiteral("C:/Users/tester/Downloads/a very long path that is elided")});
    tree.setCurrentItem(nullptr);
    tree.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    const QImage img = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect row = tree.visualItemRect(item);
    const qreal ratio = img.devicePixelRatio();
    auto cell = [&](int column) {
        const int x = tree.columnViewportPosition(column);
        return QRect(QPoint(qRound(x * ratio), qRound(row.top() * ratio)),
                     QSize(qRound(tree.columnWidth(column) * ratio) - 1, qRound(row.height() * ratio) - 1));
    };
    // Name text in #333333, path text in the lighter #999999, nothing darker.
    QVERIFY2(qAbs(darkest(img, cell(0)) - 0x33) <= 12, qPrintable(QString::number(darkest(img, cell(0)), 16)));
    QVERIFY2(qAbs(darkest(img, cell(1)) - 0x99) <= 12, qPrintable(QString::number(darkest(img, cell(1)), 16)));
    // The path is elided inside its column: its last pixels stay white.
    const QRect path = cell(1);
    QCOMPARE(darkest(img, QRect(path.right() - 2, path.top(), 2, path.height())), 255);
}

QTEST_MAIN(TestMoverWidgets)
#include "tst_moverwidgets.moc"
