// Every page of the main window that shows the system drive's figures (the
// home page's disk bar, the landing pages' disk cards, the run pages'
// "C盘(系统盘)共…，可用…" lines) shows them anew by itself once a clean
// removed files, whichever page the user looks at and whether or not it is
// open at the time.

#include "kit/sizetext.h"
#include "kit/ui/basehomewidget.h"
#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tests/support/testmachine.h"

#include <QLabel>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

QString compact(qint64 bytes)
{
    return formatSize(bytes).remove(QLatin1Char(' '));
}

// Holds the layer's background measurements of the drives until opened, so
// that only what the clean itself tells can bring the new figures to the
// pages. Static: a walk let go at the end outlives the test function.
std::atomic_bool g_walksOpen{true};

QList<QLabel*> driveLines(QWidget* page)
{
    QList<QLabel*> lines;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(QStringLiteral("C盘(系统盘)共")))
            lines.append(l);
    return lines;
}

} // namespace

class TestPageDriveFigures : public QObject {
    Q_OBJECT
private slots:
    void everyPageFollowsAClean();
};

void TestPageDriveFigures::everyPageFollowsAClean()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives) {
            dr.fixedTotalBytes = dr.letter == QLatin1Char('C') ? 256 * GiB : 1000 * GiB;
            dr.fixedFreeBytes = dr.letter == QLatin1Char('C') ? 38 * GiB : 612 * GiB;
        }
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    const QString junkWin = QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp\\junk.tmp");
    QVERIFY(tm.writeFileOfSize(junkWin, 300 * MiB));
    QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
    tm.reload();

    // The window goes after the walks are let go (a page's thread may be
    // waiting in one).
    std::unique_ptr<MainWindow> windowHolder;
    g_walksOpen = false;
    kplat::faults::beforeDriveWalk([](const QString&) {
        while (!g_walksOpen)
            QThread::msleep(5);
    });
    struct OpenWalks {
        ~OpenWalks()
        {
            g_walksOpen = true;
            kplat::faults::beforeDriveWalk(nullptr);
        }
    } openWalks;

    MainWindowOptions options;
    options.startBackgroundWork = false;
    windowHolder = std::make_unique<MainWindow>(nullptr, options);
    MainWindow& window = *windowHolder;
    window.show();
    // Every row's page, as the user finds it when opening the row.
    QHash<int, QWidget*> pages;
    for (int row = 1; row <= 9; ++row) {
        QWidget* page = window.pageForRow(row);
        QVERIFY(page);
        pages.insert(row, page);
    }
    window.selectRow(9);   // the uninstall page is the one in front

    const qint64 cTotal = 256 * GiB;
    const qint64 before = 38 * GiB;
    const qint64 after = before + 300 * MiB;
    QMap<int, int> linesOfRow;
    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        for (QLabel* l : driveLines(it.value())) {
            QVERIFY2(l->text().contains(QStringLiteral("可用") + compact(before)), qPrintable(l->text()));
            ++linesOfRow[it.key()];
        }
    }
    // The junk cleaner, the three movers, the duplicate finder and the
    // uninstall page each show the line (so the checks below cannot pass on
    // pages that show none).
    for (int row : {1, 3, 4, 5, 6, 9})
        QVERIFY2(linesOfRow.value(row) > 0, qPrintable(QStringLiteral("row %1 shows no drive line").arg(row)));
    // The landing pages' disk cards, where one has been shown (the others
    // fill theirs when they are shown).
    QList<BaseHomeWidget*> landings;
    for (QWidget* page : qAsConst(pages))
        for (BaseHomeWidget* l : page->findChildren<BaseHomeWidget*>())
            if (!l->systemUsedLabel()->text().isEmpty())
                landings.append(l);
    QVERIFY(!landings.isEmpty());
    for (BaseHomeWidget* l : qAsConst(landings))
        QCOMPARE(l->systemUsedLabel()->text(), formatSize(cTotal - before));
    QCOMPARE(window.homePage()->diskUsedLabel()->text(), formatSize(cTotal - before));

    // The clean: one file removed by the layer's confined call.
    QCOMPARE(kplat::deleteFileUnder(tm.path(junkWin)), kplat::DeleteStatus::Deleted);
    QCOMPARE(kplat::Machine::current()->freeBytes(QLatin1Char('C')), after);

    for (auto it = pages.cbegin(); it != pages.cend(); ++it) {
        const QList<QLabel*> lines = driveLines(it.value());
        QCOMPARE(lines.size(), linesOfRow.value(it.key()));
        for (QLabel* l : lines) {
            QTRY_VERIFY2_WITH_TIMEOUT(l->text().contains(QStringLiteral("可用") + compact(after)),
                                      qPrintable(QStringLiteral("row %1: %2").arg(it.key()).arg(l->text())), 10000);
        }
    }
    for (BaseHomeWidget* l : qAsConst(landings))
        QTRY_COMPARE_WITH_TIMEOUT(l->systemUsedLabel()->text(), formatSize(cTotal - after), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.homePage()->diskUsedLabel()->text(), formatSize(cTotal - after), 10000);
}

QTEST_MAIN(TestPageDriveFigures)
#include "tst_pagedrivefigures.moc"
