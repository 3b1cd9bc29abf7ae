// The movers' two text delegates.

#include "movers/ui/moverwidgets.h"

#include <QApplication>
#include <QTreeWidget>
#include <QtTest>

namespace {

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
    void delegatesPaintTheirOwnText();
};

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
