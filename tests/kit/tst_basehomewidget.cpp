/*
 * Tests BaseHomeWidget, the feature home page built from a HomePageConfig: its header with the
 * scan button, the grid of bullet rows, the picture and the two disk cards. The cards read drive
 * capacities from the current kplat machine, so each card test installs a ktest::TestMachine with
 * chosen C and D drives. The tests read the labels only after show(), because the page measures
 * when it is shown. Used space is total minus free, and a card turns red only above 40 percent.
 */
#include "kit/ui/basehomewidget.h"
#include "kit/ui/homepageconfigs.h"
#include "tests/support/testmachine.h"

#include "platform/machine.h"

#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Bytes in 2^30; the cards print such sizes as GB with two decimals, so 70 * GiB reads "70.00 GB".
constexpr qint64 GiB = 1073741824;

// The tweak captures by value because it runs when the TestMachine is built, after this function
// has returned.
ktest::TestMachineOptions capacities(qint64 cTotal, qint64 cFree, qint64 dTotal, qint64 dFree)
{
    ktest::TestMachineOptions o;
    o.tweak = [=](kplat::MachineDescription& d) {
        d.drives = {ktest::fixedDrive('C', cTotal, cFree), ktest::fixedDrive('D', dTotal, dFree)};
    };
    return o;
}

// Rewrites the machine's capacities in place, as a cleaned drive would show.
void setCapacities(const ktest::TestMachine& tm, qint64 cTotal, qint64 cFree)
{
    // Starts from the live description so D keeps its figures, rewrites only C, then recreates the
    // machine under the test machine's root and reloads it.
    kplat::MachineDescription d = kplat::Machine::current()->description();
    for (kplat::Drive& dr : d.drives)
        if (dr.letter == QLatin1Char('C')) {
            dr.fixedTotalBytes = cTotal;
            dr.fixedFreeBytes = cFree;
        }
    kplat::Machine::create(tm.root(), d);
    tm.reload();
}

// Red is detected only by the colour in the style sheet; barIsRed needs the chunk rule's exact
// spacing, so rewording the widget's sheet breaks that check.
bool isRed(QLabel* l)
{
    return l->styleSheet().contains(QLatin1String("#FF6767"));
}

bool barIsRed(QProgressBar* b)
{
    return b->styleSheet().contains(QLatin1String("QProgressBar::chunk {background-color: #FF6767; }"));
}

// Each bullet text carries its index, so bulletPlacement can tie each grid item to its bullet.
HomePageConfig withBullets(int n)
{
    HomePageConfig c;
    c.title = QStringLiteral("标题");
    for (int i = 0; i < n; ++i)
        c.bullets << QStringLiteral("要点%1").arg(i);
    return c;
}

} // namespace

class TestBaseHomeWidget : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void header();
    void scanClicksEmitOnceEach();
    void bulletPlacement_data();
    void bulletPlacement();
    void bulletRowWidth();
    void pictureSizes();
    void everyFeatureConfig();
    void diskCardsFromTheMachine();
    void exactlyFortyPercentStaysGreen();
    void showingAgainMeasuresAgain();
    void unmeasurableSystemDrive();

private:
    // Pages never measure the real machine, even where a test does not care.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestBaseHomeWidget::initTestCase()
{
    // Created once, before any page is built; tests that need particular drives create their own
    // machine in their body.
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
}

void TestBaseHomeWidget::header()
{
    BaseHomeWidget page(ccleanHomeConfig());
    BaseInitHeaderWidget* h = page.header();
    QVERIFY(h);
    QCOMPARE(h->height(), 76);
    QCOMPARE(h->objectName(), QStringLiteral("BaseInitHeaderWidget"));
    QPushButton* b = h->scanButton();
    QCOMPARE(b->text(), QStringLiteral("一键扫描"));
    QCOMPARE(b->size(), QSize(120, 40));
    QCOMPARE(b->objectName(), QStringLiteral("scanBtn"));
    QVERIFY(h->styleSheet().contains(QLatin1String("stop: 0 #6EFD9E")));
    const QList<QLabel*> labels = h->findChildren<QLabel*>();
    bool titled = false;
    for (QLabel* l : labels)
        titled = titled || l->text() == QStringLiteral("垃圾清理，全面提升电脑速度");
    QVERIFY(titled);
}

void TestBaseHomeWidget::scanClicksEmitOnceEach()
{
    ktest::TestMachine tm(capacities(100 * GiB, 30 * GiB, 50 * GiB, 40 * GiB));
    BaseHomeWidget page(ccleanHomeConfig());
    page.resize(700, 536);
    page.show();
    // Each click emits sigStartScan once; nothing blocks a second scan while one is asked for.
    QSignalSpy spy(&page, &BaseHomeWidget::sigStartScan);
    QTest::mouseClick(page.header()->scanButton(), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QTest::mouseClick(page.header()->scanButton(), Qt::LeftButton);
    QCOMPARE(spy.count(), 2);
    // The page does not disable its button.
    QVERIFY(page.header()->scanButton()->isEnabled());
}

void TestBaseHomeWidget::bulletPlacement_data()
{
    QTest::addColumn<int>("count");
    // QPoint holds (row, column) as x and y. One or two bullets stack in one column; three or more
    // fill two columns row by row, so with three, row 1 holds a single item.
    QTest::addColumn<QList<QPoint>>("cells");   // (row, column) per bullet
    QTest::newRow("one") << 1 << QList<QPoint>{{0, 0}};
    QTest::newRow("two stack") << 2 << QList<QPoint>{{0, 0}, {1, 0}};
    QTest::newRow("three") << 3 << QList<QPoint>{{0, 0}, {0, 1}, {1, 0}};
    QTest::newRow("six") << 6 << QList<QPoint>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
}

void TestBaseHomeWidget::bulletPlacement()
{
    QFETCH(int, count);
    QFETCH(QList<QPoint>, cells);
    BaseHomeWidget page(withBullets(count));
    auto* grid = page.findChild<QGridLayout*>(QStringLiteral("bulletGrid"));
    QVERIFY(grid);
    QCOMPARE(grid->count(), count);
    QCOMPARE(grid->verticalSpacing(), 26);
    QCOMPARE(grid->horizontalSpacing(), 69);
    for (int i = 0; i < count; ++i) {
        int row = -1, col = -1, rs = 0, cs = 0;
        // Grid items are in bullet order, so item i must sit at cells[i] and its last label must
        // read bullet i.
        grid->getItemPosition(i, &row, &col, &rs, &cs);
        QCOMPARE(QPoint(row, col), cells.at(i));
        QVERIFY(grid->itemAt(i)->alignment() & Qt::AlignLeft);
        auto* text = grid->itemAt(i)->widget()->findChildren<QLabel*>().last();
        QCOMPARE(text->text(), QStringLiteral("要点%1").arg(i));
    }
}

void TestBaseHomeWidget::bulletRowWidth()
{
    BaseHomeWidget page(ccleanHomeConfig());
    const QList<QWidget*> rows = page.findChildren<QWidget*>(QStringLiteral("bulletItem"));
    QCOMPARE(rows.size(), 4);
    for (QWidget* row : rows) {
        QCOMPARE(row->height(), 20);
        const QList<QLabel*> labels = row->findChildren<QLabel*>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels.first()->size(), QSize(20, 20));
        QVERIFY(!labels.first()->pixmap(Qt::ReturnByValue).isNull());
        QLabel* text = labels.last();
        // The style sheet's 14 px font is what is measured.
        QCOMPARE(text->font().pixelSize(), 14);
        // The row is 29 px wider than its text's advance: 20 for the icon label and 9 more.
        QCOMPARE(row->width(), text->fontMetrics().horizontalAdvance(text->text()) + 29);
    }
}

void TestBaseHomeWidget::pictureSizes()
{
    HomePageConfig none;
    none.image = QStringLiteral(":/images/disk.svg");
    BaseHomeWidget a(none);
    // With no imageSize the picture is 182 by 182, and b shows that a size with a zero side is
    // treated the same way.
    QCOMPARE(a.findChild<QLabel*>(QStringLiteral("homePicture"))->size(), QSize(182, 182));
    none.imageSize = QSize(0, 50);
    BaseHomeWidget b(none);
    QCOMPARE(b.findChild<QLabel*>(QStringLiteral("homePicture"))->size(), QSize(182, 182));
    // A picture that cannot be loaded leaves an empty label of the fixed size.
    HomePageConfig missing;
    missing.image = QStringLiteral(":/images/no_such_picture.png");
    missing.imageSize = QSize(100, 80);
    BaseHomeWidget c(missing);
    QLabel* pic = c.findChild<QLabel*>(QStringLiteral("homePicture"));
    // A set size is applied even though the picture fails to load.
    QCOMPARE(pic->size(), QSize(100, 80));
    QVERIFY(pic->pixmap(Qt::ReturnByValue).isNull());
}

void TestBaseHomeWidget::everyFeatureConfig()
{
    const QList<NamedHomePageConfig> all = allHomePageConfigs();
    // Nine configs exist; for each one the picture must load at the config's size, and the title
    // and bullet count must carry through.
    QCOMPARE(all.size(), 9);
    for (const NamedHomePageConfig& n : all) {
        BaseHomeWidget page(n.config);
        QLabel* pic = page.findChild<QLabel*>(QStringLiteral("homePicture"));
        QVERIFY2(!pic->pixmap(Qt::ReturnByValue).isNull(), qPrintable(n.key));
        QCOMPARE(pic->size(), n.config.imageSize);
        QCOMPARE(page.findChild<QLabel*>(QStringLiteral("homeTitle"))->text(), n.config.title);
        QCOMPARE(page.findChildren<QWidget*>(QStringLiteral("bulletItem")).size(), n.config.bullets.size());
    }
    QCOMPARE(softwareMoveHomeConfig().bullets.size(), 2);
    QCOMPARE(weChatHomeConfig().imageSize, QSize(200, 149));
}

void TestBaseHomeWidget::diskCardsFromTheMachine()
{
    ktest::TestMachine tm(capacities(100 * GiB, 30 * GiB, 50 * GiB, 40 * GiB));
    QVERIFY(tm.isValid());
    BaseHomeWidget page(fileMoveHomeConfig());
    // Nothing is measured before the page is shown.
    QVERIFY(page.systemUsedLabel()->text().isEmpty());
    page.show();
    // C has 100 GiB total and 30 free, so 70 used, which is 70 percent and red. The bar counts
    // whole GB, with maximum 100 and value 70.
    QCOMPARE(page.systemUsedLabel()->text(), QStringLiteral("70.00 GB"));
    QCOMPARE(page.systemTotalLabel()->text(), QStringLiteral(" / 100.00 GB"));
    QCOMPARE(page.systemDiskBar()->maximum(), 100);
    QCOMPARE(page.systemDiskBar()->value(), 70);
    QVERIFY(isRed(page.systemUsedLabel()));
    QVERIFY(barIsRed(page.systemDiskBar()));
    // All drives: 150 GB, 80 GB used.
    QCOMPARE(page.allUsedLabel()->text(), QStringLiteral("80.00 GB"));
    QCOMPARE(page.allTotalLabel()->text(), QStringLiteral(" / 150.00 GB"));
    // 150 GB in all, with 70 + 10 used; 80 of 150 is about 53 percent, so this card is red too.
    QCOMPARE(page.allDisksBar()->maximum(), 150);
    QCOMPARE(page.allDisksBar()->value(), 80);
    QVERIFY(barIsRed(page.allDisksBar()));
}

void TestBaseHomeWidget::exactlyFortyPercentStaysGreen()
{
    ktest::TestMachine tm(capacities(100 * GiB, 60 * GiB, 100 * GiB, 59 * GiB));
    BaseHomeWidget page(reFileHomeConfig());
    page.show();
    // C uses 40 of 100, exactly 40 percent, and stays green, so red needs strictly more. D uses 41
    // of 100 GB.
    QCOMPARE(page.systemUsedLabel()->text(), QStringLiteral("40.00 GB"));
    QVERIFY(!isRed(page.systemUsedLabel()));
    QVERIFY(!barIsRed(page.systemDiskBar()));
    // 81 of 200 GB used across the drives: above 0.4.
    QCOMPARE(page.allUsedLabel()->text(), QStringLiteral("81.00 GB"));
    QVERIFY(barIsRed(page.allDisksBar()));
}

void TestBaseHomeWidget::showingAgainMeasuresAgain()
{
    ktest::TestMachine tm(capacities(100 * GiB, 30 * GiB, 50 * GiB, 40 * GiB));
    BaseHomeWidget page(dirMoveHomeConfig());
    page.show();
    QCOMPARE(page.systemUsedLabel()->text(), QStringLiteral("70.00 GB"));
    // C drops to 25 GB used, but the page keeps its old figures until it is shown again.
    setCapacities(tm, 100 * GiB, 75 * GiB);   // files were cleaned
    QCOMPARE(page.systemUsedLabel()->text(), QStringLiteral("70.00 GB"));
    page.hide();
    page.show();
    // Showing the page again reads 25 GB on C, which is 25 percent and green; with D's 10 GB used,
    // the all-drives card reads 35 GB.
    QCOMPARE(page.systemUsedLabel()->text(), QStringLiteral("25.00 GB"));
    QCOMPARE(page.systemDiskBar()->value(), 25);
    QVERIFY(!isRed(page.systemUsedLabel()));
    QCOMPARE(page.allUsedLabel()->text(), QStringLiteral("35.00 GB"));
}

void TestBaseHomeWidget::unmeasurableSystemDrive()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        kplat::Drive c = ktest::fixedDrive('C', 100 * GiB, 30 * GiB);
        // C stays in the list but is marked absent, and D has zero capacity, so no drive is
        // counted.
        c.type = kplat::DriveType::Absent;
        kplat::Drive dd = ktest::fixedDrive('D', 0, 0);
        d.drives = {c, dd};
    };
    ktest::TestMachine tm(o);
    BaseHomeWidget page(uninstallHomeConfig());
    page.show();
    // An unmeasurable system drive leaves the used label empty and the total label as only its
    // separator.
    QVERIFY(page.systemUsedLabel()->text().isEmpty());
    QCOMPARE(page.systemTotalLabel()->text(), QStringLiteral(" / "));
    QCOMPARE(page.systemDiskBar()->value(), 0);
    // No counted drive: 0 B of 0 B, and the bar stays an empty bar rather than
    // Qt's busy indicator.
    QCOMPARE(page.allUsedLabel()->text(), QStringLiteral("0 B"));
    QCOMPARE(page.allTotalLabel()->text(), QStringLiteral(" / 0 B"));
    QVERIFY(page.allDisksBar()->maximum() > page.allDisksBar()->minimum());
    QCOMPARE(page.allDisksBar()->value(), 0);
}

QTEST_MAIN(TestBaseHomeWidget)
#include "tst_basehomewidget.moc"
