// The large-file mover's pages, offscreen, with the real scan, move and
// store on a machine whose D: is another file system: the result page's
// categories, check marks and texts (changed in place, also for thousands of
// files), the history dialog, and the page's scan, move (with a file that
// cannot be removed, and cancelled by the animation's cross) and restore.

#include "kit/sizetext.h"
#include "movers/largefilescan.h"
#include "movers/ui/filemoverestorewidget.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/filemovewidget.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "resources/resources.h"
#include "store/cachetables.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "store/movehistory.h"
#include "tests/movers/moverpagestest.h"
#include "tests/store/storetest.h"
#include "tests/support/screenbeneath.h"
#include "tests/support/testserver.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QFontMetrics>
#include <QtTest>

using moverstest::Dialogs;
using moverstest::waitUntil;

namespace {

// Builds a file entry whose name is the part of the path after the last '/'. The modification time
// is fixed so texts do not depend on the clock.
FileItem fileItem(const QString& path, qint64 size, bool checked = false)
{
    FileItem f;
    f.path = path;
    f.name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    f.size = size;
    f.modified = QDateTime(QDate(2025, 1, 2), QTime(3, 4));
    f.checked = checked;
    return f;
}

// The six categories; files (path, size) in the first and third.
QList<FileMoveGroup> sixGroups(const QList<FileItem>& downloads, const QList<FileItem>& wechat = {})
{
    // Makes one empty group per large-file rule, in rule order, so index 1 is the "压缩包" category.
    // Each totalSize is summed from the group's files so the badges and summary agree with the
    // files given.
    QList<FileMoveGroup> groups;
    for (const LargeFileRule& r : buildLargeFileRules()) {
        FileMoveGroup g;
        g.category = r.name;
        groups << g;
    }
    groups[0].files = downloads;
    groups[2].files = wechat;
    for (FileMoveGroup& g : groups)
        for (const FileItem& f : g.files)
            g.totalSize += f.size;
    return groups;
}

// A 1×1 rectangle at the widget's centre. Its topLeft() is used as the click point.
QRect centre(QWidget* w)
{
    return QRect(w->rect().center(), QSize(1, 1));
}

} // namespace

// Drives the file mover's pages with the real scan and store. Each test gets a fresh machine and a
// clean store state from init() and cleanup().
class TestFileMovePages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newResultPage();
    void categoryBoxesAndSelectAll();
    void expansionAndHeaderClicks();
    void movedFilesLeaveTheirCategories();
    void thousandsOfFilesToggleInPlace();
    void historyDialogChecksAndEmptyState();
    void historyDialogPaintsItsOwnWhite();
    void historyColumnsFitTheTable_data();
    void historyColumnsFitTheTable();
    void scanMoveAndRestoreEndToEnd();
    void cancelledAnimationMovesNothing();
    void filesListedTwiceCountOnce_data();
    void filesListedTwiceCountOnce();
    void columnsLineUpAndBadgesHoldTheirFigures();
    void noRoomIsToldWhenThePageIsOpened();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
    ktest::TestServer m_server;
};

// The usage-event endpoint is given an OK reply once for all tests.
void TestFileMovePages::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
    m_server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({}));
}

// Held results are dropped on both sides of building the machine so nothing from the last test or
// from setup is held. The history table must exist before pages read it.
void TestFileMovePages::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    QVERIFY(ensureFileMoveHisTable());
}

// Faults are cleared and pending store writes are flushed while the machine still exists, then
// held results are dropped and the machine is destroyed.
void TestFileMovePages::cleanup()
{
    kplat::faults::reset();
    CDataManager::instance()->flushBackgroundWrites();
    CDataManager::instance()->forgetHeldResults();
    m_machine.reset();
}

void TestFileMovePages::newResultPage()
{
    // A new result page starts scanning, with zero found and zero selected, and the default target
    // on D:.
    FileMoveRunWidget run;
    QVERIFY(run.isScanning());
    QCOMPARE(run.moveButton()->text(), QStringLiteral("扫描中"));
    QVERIFY(run.refreshButton()->isHidden());
    QCOMPARE(run.summaryLabel()->text(),
             QStringLiteral("发现<span style=\"color:#FF6767;\">0B</span>可释放，已选择<span style=\"color:#FF6767;\">0B</span>"));
    QCOMPARE(run.selectionLabel()->text(), selectionSummaryText(0, QStringLiteral("0B")));
    QVERIFY(run.selectionLabel()->text().contains(QStringLiteral("您已选择 </span><span style=\"color:#35B15E;\">0</span>")));
    QCOMPARE(run.targetPath(), m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家"));
    QCOMPARE(run.targetPathLabel()->text(), QStringLiteral("搬家到：D:/大文件搬家"));
    // The disk label describes drive C.
    QVERIFY(run.diskLabel()->text().startsWith(QStringLiteral("C盘(系统盘)共")));

    Dialogs dialogs;
    QSignalSpy clean(&run, &FileMoveRunWidget::cleanNowClicked);
    run.moveButton()->click();   // while scanning: nothing
    QVERIFY(dialogs.messages.isEmpty());
    // setScanResult ends the scan, so the button turns into "一键搬家". With nothing checked, a click
    // shows a hint and emits nothing.
    run.setScanResult(sixGroups({fileItem(QStringLiteral("/x/a.iso"), 100)}));
    QCOMPARE(run.moveButton()->text(), QStringLiteral("一键搬家"));
    run.moveButton()->click();   // nothing checked
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("请选择要搬家的目录！")});
    QCOMPARE(clean.count(), 0);

    // Beyond trimming and separators, ".." is resolved: D:\备份\..\大文件 becomes D:/大文件.
    run.setTargetPath(QStringLiteral("  D:\\备份\\..\\大文件\\ "));
    QCOMPARE(run.targetPath(), m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件"));
    QCOMPARE(run.targetPathLabel()->text(), QStringLiteral("搬家到：D:/大文件"));

    // Snapshots fill the categories that exist, in place.
    run.startScanning(buildLargeFileRules());
    QLabel* badge = run.groupBadge(1);
    LargeFileScanProgress p;
    p.categories << LargeFileCategoryProgress{QStringLiteral("下载目录"), 3 * 1048576, 1}
                 << LargeFileCategoryProgress{QStringLiteral("压缩包"), 2048, 1};
    p.totalBytes = 3 * 1048576 + 2048;
    run.updateScanProgress(p);
    QCOMPARE(run.groupBadge(1), badge);
    QCOMPARE(badge->text(), QStringLiteral("2.00KB"));
    QCOMPARE(badge->property("badge").toString(), QStringLiteral("category"));
    QCOMPARE(run.groupBadge(5)->text(), QStringLiteral("0B"));
    // The summary shows the snapshot's total: 3·1048576 + 2048 bytes, shown as 3.00MB.
    QVERIFY(run.summaryLabel()->text().startsWith(QStringLiteral("发现<span style=\"color:#FF6767;\">3.00MB</span>")));
    QVERIFY(!run.expandButton(0)->isVisibleTo(&run));   // nothing opens while scanning
}

void TestFileMovePages::categoryBoxesAndSelectAll()
{
    FileMoveRunWidget run;
    run.resize(700, 500);
    run.show();
    // Files of 3000, 2000 and 1000 bytes go in category 0, and one of 500 bytes in category 2.
    const QList<FileItem> files = {fileItem(QStringLiteral("/x/a.iso"), 3000), fileItem(QStringLiteral("/x/b.iso"), 2000),
                                   fileItem(QStringLiteral("/x/c.iso"), 1000)};
    run.setScanResult(sixGroups(files, {fileItem(QStringLiteral("/x/w.dat"), 500)}));

    // An empty category: grey "0B", no arrow, no row handler; its box ends
    // unchecked after a click.
    QCOMPARE(run.groupBadge(1)->text(), QStringLiteral("0B"));
    QCOMPARE(run.groupBadge(1)->property("badge").toString(), QStringLiteral("empty"));
    QVERIFY(!run.expandButton(1)->isVisibleTo(&run));
    QVERIFY(!run.headerRow(1)->clickHandler);
    run.groupBox(1)->click();
    QCOMPARE(run.groupBox(1)->checkState(), Qt::Unchecked);

    // A partly checked category checks all; a checked one unchecks all.
    run.setFileChecked(0, 1, true);
    QCOMPARE(run.groupBox(0)->checkState(), Qt::PartiallyChecked);
    run.groupBox(0)->click();
    QCOMPARE(run.groupBox(0)->checkState(), Qt::Checked);
    QCOMPARE(run.checkedFilePaths(), QStringList({QStringLiteral("/x/a.iso"), QStringLiteral("/x/b.iso"),
                                                  QStringLiteral("/x/c.iso")}));
    QCOMPARE(run.selectionLabel()->text(), selectionSummaryText(3, QStringLiteral("5.86KB")));
    run.groupBox(0)->click();
    QVERIFY(run.checkedFilePaths().isEmpty());

    // File by file up to all: select-all follows.
    run.toggleGroupExpanded(0);
    run.toggleGroupExpanded(2);
    // All of category 0 checked is not enough for select-all; the file in category 2 completes it,
    // and unchecking any file clears it again.
    for (int i = 0; i < 3; ++i)
        run.fileBox(0, i)->click();
    QVERIFY(!run.selectAllCheckBox()->isChecked());
    run.fileBox(2, 0)->click();
    QVERIFY(run.selectAllCheckBox()->isChecked());
    run.fileBox(0, 2)->click();
    QVERIFY(!run.selectAllCheckBox()->isChecked());
    QCOMPARE(run.groupBox(0)->checkState(), Qt::PartiallyChecked);

    // Select-all checks all four files and the category boxes. With a selection, the move button
    // emits once; a second select-all click clears everything.
    run.selectAllCheckBox()->click();
    QCOMPARE(run.checkedFilePaths().size(), 4);
    QVERIFY(run.fileBox(0, 2)->isChecked());
    QCOMPARE(run.groupBox(2)->checkState(), Qt::Checked);
    QSignalSpy clean(&run, &FileMoveRunWidget::cleanNowClicked);
    run.moveButton()->click();
    QCOMPARE(clean.count(), 1);
    run.selectAllCheckBox()->click();
    QVERIFY(run.checkedFilePaths().isEmpty());

    // During a scan select-all changes no file; the next result corrects it.
    run.startScanning(buildLargeFileRules());
    run.selectAllCheckBox()->click();
    QVERIFY(run.selectAllCheckBox()->isChecked());
    run.setScanResult(sixGroups(files));
    QVERIFY(!run.selectAllCheckBox()->isChecked());
    QVERIFY(run.checkedFilePaths().isEmpty());
    QVERIFY(!run.isExpanded(0));   // a new result starts closed
}

void TestFileMovePages::expansionAndHeaderClicks()
{
    FileMoveRunWidget run;
    run.resize(700, 500);
    run.show();
    // Two files in category 0, shown and exposed so real mouse clicks reach the widgets.
    run.setScanResult(sixGroups({fileItem(QStringLiteral("/x/a.iso"), 3000), fileItem(QStringLiteral("/x/b.iso"), 2000)}));
    QVERIFY(QTest::qWaitForWindowExposed(&run));
    ClickableHeaderRow* header = run.headerRow(0);
    QVERIFY(run.expandButton(0)->isVisibleTo(&run));
    // A click on the row opens the category once the click is handled.
    QTest::mouseClick(header, Qt::LeftButton, Qt::NoModifier, QPoint(400, 20));
    QVERIFY(!run.isExpanded(0));
    QTRY_VERIFY(run.isExpanded(0));
    QVERIFY(run.fileBox(0, 1));
    QCOMPARE(run.fileBox(0, 1)->toolTip(), QStringLiteral("/x/b.iso"));
    // Only the box takes a click on the row.
    QAbstractButton* row = run.fileBox(0, 1);
    // Within a file row, a click at x=300 leaves the box alone and a click at x=16 checks it.
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(300, 21));
    QVERIFY(!row->isChecked());
    QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(16, 21));
    QVERIFY(row->isChecked());
    QCOMPARE(run.checkedFilePaths(), QStringList{QStringLiteral("/x/b.iso")});
    row->click();
    // The box and the arrow take their own clicks.
    QTest::mouseClick(run.groupBox(0), Qt::LeftButton, Qt::NoModifier, centre(run.groupBox(0)).topLeft());
    QTest::qWait(50);
    QVERIFY(run.isExpanded(0));
    QCOMPARE(run.groupBox(0)->checkState(), Qt::Checked);
    QTest::mouseClick(run.expandButton(0), Qt::LeftButton, Qt::NoModifier, centre(run.expandButton(0)).topLeft());
    QTest::qWait(50);
    QVERIFY(!run.isExpanded(0));
    QVERIFY(!run.fileBox(0, 0));
    // Right clicks do nothing; an index outside does nothing.
    QTest::mouseClick(header, Qt::RightButton, Qt::NoModifier, QPoint(400, 20));
    QTest::qWait(50);
    QVERIFY(!run.isExpanded(0));
    run.toggleGroupExpanded(17);
    run.setFileChecked(0, 9, true);
    run.setGroupChecked(-1, true);
    QCOMPARE(run.checkedFilePaths().size(), 2);
}

void TestFileMovePages::movedFilesLeaveTheirCategories()
{
    FileMoveRunWidget run;
    // a.iso is listed in category 0 and category 2. Category 0 is fully checked.
    QList<FileItem> files = {fileItem(QStringLiteral("/m/C/Users/T/Downloads/a.iso"), 3000),
                             fileItem(QStringLiteral("/m/C/Users/T/Downloads/b.iso"), 2000)};
    // The same file in two categories.
    run.setScanResult(sixGroups(files, {files[0]}));
    run.toggleGroupExpanded(2);
    run.setGroupChecked(0, true);
    // The removal path differs in case and uses backslashes, yet it still matches. Both listings
    // of a.iso go: category 0 keeps b.iso at 2000 bytes, and category 2 empties.
    run.removeMovedFiles({QStringLiteral("\\m\\C\\users\\t\\DOWNLOADS\\a.iso")});
    QCOMPARE(run.groups()[0].files.size(), 1);
    QCOMPARE(run.groups()[0].totalSize, qint64(2000));
    // Both entries went; the emptied category stays, closed for good.
    QCOMPARE(run.groups()[2].files.size(), 0);
    QCOMPARE(run.groups()[2].totalSize, qint64(0));
    QCOMPARE(run.groups().size(), 6);
    // The emptied category stays in the list with 0B, no arrow and no file rows, and the selection
    // keeps only b.iso.
    QCOMPARE(run.groupBadge(2)->text(), QStringLiteral("0B"));
    QVERIFY(!run.expandButton(2)->isVisibleTo(&run));
    QVERIFY(!run.fileBox(2, 0));
    QCOMPARE(run.checkedFilePaths(), QStringList{files[1].path});
    // An empty list and an empty path remove nothing.
    run.removeMovedFiles({});
    run.removeMovedFiles({QString()});
    QCOMPARE(run.groups()[0].files.size(), 1);
}

void TestFileMovePages::thousandsOfFilesToggleInPlace()
{
    FileMoveRunWidget run;
    run.resize(700, 500);
    run.show();
    QList<FileItem> files;
    // The 5000 files get zero-padded names and sizes that fall by one byte each.
    for (int i = 0; i < 5000; ++i)
        files << fileItem(QStringLiteral("/x/movie%1.mkv").arg(i, 4, 10, QLatin1Char('0')), 30000000 - i);
    run.setScanResult(sixGroups(files));
    // The times are only logged, not checked. What is checked is that no check change rebuilds the
    // list.
    QElapsedTimer t;
    t.start();
    run.toggleGroupExpanded(0);
    QCoreApplication::processEvents();
    const qint64 expandMs = t.elapsed();
    const int rebuilds = run.rebuildCount();
    // QPointer becomes null if a row widget is deleted, so the first and last rows prove that the
    // widgets survive the check changes.
    QPointer<QAbstractButton> first = run.fileBox(0, 0);
    QPointer<QAbstractButton> last = run.fileBox(0, 4999);
    QVERIFY(first && last);

    t.restart();
    // Fifty single clicks at steps of 97 reach at most index 4753. Then the category box checks
    // all (it was partial), select-all clears, and select-all checks again: 53 changes.
    for (int i = 0; i < 50; ++i)
        run.fileBox(0, i * 97)->click();
    run.groupBox(0)->click();      // partly checked: all of them
    run.selectAllCheckBox()->click();   // all checked: none
    run.selectAllCheckBox()->click();   // and all again
    QCoreApplication::processEvents();
    const qint64 toggleMs = t.elapsed();
    qInfo("5000 files: opened in %lld ms, 53 check changes in %lld ms", expandMs, toggleMs);

    QCOMPARE(run.rebuildCount(), rebuilds);   // no check change rebuilt the list
    QVERIFY(first && last);
    QCOMPARE(run.fileBox(0, 0), first.data());
    QVERIFY(last->isChecked());
    QCOMPARE(run.checkedFilePaths().size(), 5000);
    QCOMPARE(run.groupBox(0)->checkState(), Qt::Checked);
    // Unchecking the last file makes the category partial and leaves 4999 checked, still without a
    // rebuild.
    last->click();
    QCOMPARE(run.groupBox(0)->checkState(), Qt::PartiallyChecked);
    QCOMPARE(run.checkedFilePaths().size(), 4999);
    QCOMPARE(run.rebuildCount(), rebuilds);
}

void TestFileMovePages::historyDialogChecksAndEmptyState()
{
    // With no records the empty state shows and the restore button is hidden. A header click only
    // turns the header's box, and a second click turns it back.
    FileMoveRestoreWidget d;
    QVERIFY(d.emptyState()->isVisibleTo(&d));
    QVERIFY(!d.restoreButton()->isVisibleTo(&d));
    QVERIFY(d.summaryLabel()->text().contains(QStringLiteral(">0</span>")));
    d.onHeaderSectionClicked(0);   // no rows: only the header's box turns
    QVERIFY(d.headerChecked());
    d.onHeaderSectionClicked(0);

    QList<FileMoveRecord> records;
    for (int i = 1; i <= 3; ++i) {
        FileMoveRecord r;
        // Ids 10, 20 and 30, with long names so the full name is checked in the tooltip.
        r.id = 10 * i;
        r.fileName = QStringLiteral("一个很长很长很长很长很长的文件名_%1.iso").arg(i);
        r.moveDate = QStringLiteral("2025-01-0%1").arg(i);
        r.sourceDir = QStringLiteral("/m/C/Users/T/Downloads");
        r.targetDir = QStringLiteral("/m/D/大文件搬家目录");
        records << r;
    }
    d.setRecords(records);
    QCOMPARE(d.table()->rowCount(), 3);
    QVERIFY(!d.emptyState()->isVisibleTo(&d));
    QVERIFY(d.restoreButton()->isVisibleTo(&d));
    // The restore button is shown but disabled until a row is checked.
    QVERIFY(!d.restoreButton()->isEnabled());
    QCOMPARE(d.table()->item(1, 1)->toolTip(), records[1].fileName);
    QVERIFY(d.summaryLabel()->text().contains(QStringLiteral(">3</span>")));

    // The header box follows the rows: checked only when every row is.
    for (int i = 0; i < 3; ++i)
        d.table()->item(i, 0)->setCheckState(Qt::Checked);
    QVERIFY(d.headerChecked());
    d.table()->item(1, 0)->setCheckState(Qt::Unchecked);
    QVERIFY(!d.headerChecked());
    QVERIFY(d.restoreButton()->isEnabled());
    // Only section 0 toggles the rows. From unchecked it checks every row, and restoreClicked
    // carries the ids in row order.
    d.onHeaderSectionClicked(2);   // another section: nothing
    QCOMPARE(d.checkedRecordIds(), (QList<qint64>{10, 30}));
    d.onHeaderSectionClicked(0);   // from unchecked: all rows
    QCOMPARE(d.checkedRecordIds(), (QList<qint64>{10, 20, 30}));

    QSignalSpy restore(&d, &FileMoveRestoreWidget::restoreClicked);
    d.restoreButton()->click();
    QCOMPARE(restore.count(), 1);
    QCOMPARE(restore[0][0].value<QList<qint64>>(), (QList<qint64>{10, 20, 30}));
    // New records replace the rows and clear every check. An empty list brings back the empty
    // state.
    d.setRecords(records.mid(2));
    QCOMPARE(d.table()->rowCount(), 1);
    QVERIFY(d.checkedRecordIds().isEmpty());
    QVERIFY(!d.headerChecked());
    d.setRecords({});
    QVERIFY(d.emptyState()->isVisibleTo(&d));
}

// The history is a white dialog over the darkened window: where its title,
// table and footer leave their background transparent the dialog's white
// shows, never the page beneath, also on a display without compositing.
void TestFileMovePages::historyDialogPaintsItsOwnWhite()
{
    const QString docs = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
    const QString moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/a.zip");
    // One record on D: gives the history table exactly one row.
    QVERIFY(CDataManager::instance()->addFileMoveRecord(docs + QStringLiteral("/a.zip"), moved, 6 * 1024 * 1024));
    // Held for the whole test so the page and dialog are drawn as on a display without
    // compositing.
    const ktest::DisplayComposites display(false);
    FileMoveWidget page;
    page.resize(900, 560);
    // The page is painted green, so any transparent spot that shows the page beneath would read
    // green, not white.
    page.setAttribute(Qt::WA_StyledBackground);
    page.setStyleSheet(QStringLiteral("FileMoveWidget{background:#35B15E;}"));
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QVERIFY(waitUntil([&] { return page.isHistoryKnown(); }));   // read off the GUI thread

    Dialogs dialogs;
    QImage seen;
    int rows = -1;
    // other is called with each modal widget that is neither a message nor a working or done
    // dialog. Only the history dialog is grabbed, after its read ends, and then it is closed with
    // its cross.
    dialogs.other = [&](QWidget* w) {
        auto* history = qobject_cast<FileMoveRestoreWidget*>(w);
        if (!history)
            return;
        QVERIFY(waitUntil([&] { return !history->isReading(); }));
        rows = history->table()->rowCount();
        seen = history->grab().toImage();
        ktest::pressButton(history, QStringLiteral("×"));
    };
    page.runPage()->historyButton()->click();
    QCOMPARE(rows, 1);
    QVERIFY(!seen.isNull());
    // Beside the title, under the one row, in the margins and beside the
    // summary.
    for (const QPoint& p : {QPoint(300, 3), QPoint(300, 300), QPoint(4, 230), QPoint(595, 230), QPoint(400, 452)})
        QVERIFY2(seen.pixelColor(p * seen.devicePixelRatio()) == QColor(Qt::white),
                 qPrintable(QStringLiteral("(%1, %2): %3")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(seen.pixelColor(p * seen.devicePixelRatio()).name())));
}

void TestFileMovePages::historyColumnsFitTheTable_data()
{
    QTest::addColumn<int>("count");
    // 14 records are more than the table shows at once, which brings up a vertical scroll bar.
    QTest::newRow("a few records") << 5;
    QTest::newRow("more than the table shows at once") << 14;
}

// The five columns keep their widths (the check-box column too) and fit the
// table: no horizontal scroll bar, also beside a vertical one.
void TestFileMovePages::historyColumnsFitTheTable()
{
    QFETCH(int, count);
    FileMoveRestoreWidget d;
    QList<FileMoveRecord> records;
    for (int i = 1; i <= count; ++i) {
        FileMoveRecord r;
        r.id = i;
        r.fileName = QStringLiteral("ubuntu-22.04-desktop-amd64_%1.iso").arg(i);
        r.moveDate = QStringLiteral("2025-01-02");
        r.sourceDir = QStringLiteral("/m/C/Users/Demo/Documents/下载的安装包");
        r.targetDir = QStringLiteral("/m/D/大文件搬家目录");
        records << r;
    }
    d.setRecords(records);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QHeaderView* header = d.table()->horizontalHeader();
    // Fixed section widths of 25, 124, 127, 136 and 140, 552 in total. The vertical bar appears
    // only beyond 10 rows, and no horizontal bar appears either way.
    const QList<int> widths{25, 124, 127, 136, 140};
    for (int c = 0; c < widths.size(); ++c)
        QCOMPARE(header->sectionSize(c), widths.at(c));
    QCOMPARE(d.table()->verticalScrollBar()->isVisible(), count > 10);
    QVERIFY(!d.table()->horizontalScrollBar()->isVisible());
    QCOMPARE(d.table()->horizontalScrollBar()->value(), 0);
    // The first column's box lies in that column, left of the file name.
    const QRect box = d.table()->visualRect(d.table()->model()->index(0, 0));
    QCOMPARE(box.width(), 25);
    QCOMPARE(d.table()->visualRect(d.table()->model()->index(0, 1)).left(), box.right() + 1);
}

void TestFileMovePages::scanMoveAndRestoreEndToEnd()
{
    const QString docs = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
    const qint64 mib = 1024 * 1024;
    // Three 6 MiB archives qualify. A 4 MiB one is written to show the rule's size limit leaves it
    // out.
    for (const char* name : {"a.zip", "b.zip", "c.zip"})
        QVERIFY(m_machine->writeFileOfSize(docs + QLatin1Char('/') + QLatin1String(name), 6 * mib));
    QVERIFY(m_machine->writeFileOfSize(docs + QStringLiteral("/small.zip"), 4 * mib));   // below the rule's size

    FileMoveWidget page;
    // The page reads its history off the GUI thread as soon as it is built, so the test waits for
    // that before scanning.
    QVERIFY(waitUntil([&] { return page.isHistoryKnown(); }));   // read off the GUI thread
    page.resize(900, 560);
    page.show();
    const int eventsBefore = m_server.requests(QStringLiteral("/v1/appar/point")).size();
    page.startScan();
    QVERIFY(waitUntil([&] { return !page.isScanning() && !page.isRestoring(); }));
    FileMoveRunWidget* run = page.runPage();
    QCOMPARE(page.stack()->currentWidget(), run);
    QCOMPARE(run->groups()[1].category, QStringLiteral("压缩包"));
    QCOMPARE(run->groups()[1].files.size(), 3);
    const QString target = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录");
    QCOMPARE(run->targetPath(), target);
    // The scan sends one usage event, for the large-file module. The cache holds the three
    // archives.
    QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), eventsBefore + 1));
    const QJsonObject event = m_server.requests(QStringLiteral("/v1/appar/point")).last().json;
    QCOMPARE(event.value("module").toString(), QStringLiteral("large_file_move"));
    QCOMPARE(CDataManager::instance()->fileMoveGroups()[1].files.size(), 3);

    // Move the three; the second cannot be removed after its copy.
    run->setGroupChecked(1, true);
    // Deletes are made to fail as in use so that b.zip is copied but not removed.
    kplat::faults::failDeletesAfter(1, kplat::DeleteStatus::InUse, 1);
    Dialogs dialogs;
    dialogs.busy = [&] { return page.isMoving(); };
    QSignalSpy clean(&page, &FileMoveWidget::cleanNowClicked);
    // The done text counts the two moved files, 2 × 6 MiB = 12.00MB. The message names b.zip by
    // its Windows path and reason.
    run->moveButton()->click();
    QVERIFY(dialogs.working.contains(QStringLiteral("正在搬家中，请稍后")));
    QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("搬家完成")});
    QCOMPARE(dialogs.doneDetails, QStringList{QStringLiteral("本次搬家为您搬移空间12.00MB")});
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("以下文件未能搬家：\nC:/Users/tester/Documents/b.zip（文件正在被使用）")});
    QCOMPARE(clean.count(), 1);
    QVERIFY(!page.isMoving());
    // Only a.zip and c.zip reach the target; b.zip stays at its source, only two records are
    // written, and the category and cache keep just b.zip.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("a.zip"), QStringLiteral("c.zip")}));
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/b.zip")));
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 2);
    QCOMPARE(run->groups()[1].files.size(), 1);
    QCOMPARE(run->groups()[1].files[0].path, docs + QStringLiteral("/b.zip"));
    QCOMPARE(CDataManager::instance()->fileMoveGroups()[1].files.size(), 1);

    // One record is older than a month: it is listed all the same.
    {
        storetest::Inspect in;
        // Backdates a.zip's record by 45 days straight in the table, to show that the list is not
        // cut off by age.
        QVERIFY(in.exec(QStringLiteral("UPDATE FileMoveHis SET move_date = date('now', 'localtime', '-45 day') "
                                       "WHERE file_name = 'a.zip'")));
    }
    int rowsShown = -1;
    int rowsLeft = -1;
    // Within the history dialog, a.zip is row 1 because the rows are newest first. Restoring it
    // leaves one row after the dialog reads again, and then the dialog is closed.
    dialogs.other = [&](QWidget* w) {
        auto* history = qobject_cast<FileMoveRestoreWidget*>(w);
        if (!history)
            return;
        // The records are read off the GUI thread.
        QVERIFY(waitUntil([&] { return !history->isReading(); }));
        rowsShown = history->table()->rowCount();
        // Newest first: c.zip today, then a.zip.
        QCOMPARE(history->table()->item(1, 1)->text(), QStringLiteral("a.zip"));
        history->table()->item(1, 0)->setCheckState(Qt::Checked);
        history->restoreButton()->click();
        QVERIFY(waitUntil([&] { return !history->isReading(); }));
        rowsLeft = history->table()->rowCount();
        ktest::pressButton(history, QStringLiteral("×"));
    };
    run->historyButton()->click();
    QCOMPARE(rowsShown, 2);
    QCOMPARE(rowsLeft, 1);
    // Once closed, the page no longer holds the dialog.
    QVERIFY(!page.historyDialog());
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/a.zip")));
    QVERIFY(!QFileInfo::exists(target + QStringLiteral("/a.zip")));
    // Back in its category, unchecked; the cache follows.
    const QList<FileMoveGroup> after = run->groups();
    QCOMPARE(after[1].files.size(), 2);
    bool found = false;
    for (const FileItem& f : after[1].files)
        if (f.path == docs + QStringLiteral("/a.zip")) {
            found = true;
            QVERIFY(!f.checked);
        }
    QVERIFY(found);
    QCOMPARE(CDataManager::instance()->fileMoveGroups()[1].files.size(), 2);
    QCOMPARE(CDataManager::instance()->openFileMoveRecords().size(), 1);
}

void TestFileMovePages::cancelledAnimationMovesNothing()
{
    const QString downloads = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    QVERIFY(m_machine->writeFile(downloads + QStringLiteral("/keep.iso"), "stay"));
    FileMoveWidget page;
    QVERIFY(waitUntil([&] { return page.isHistoryKnown(); }));   // read off the GUI thread
    page.resize(900, 560);
    page.show();
    // One checked file is set directly as the result, with no scan.
    page.runPage()->setScanResult(sixGroups({fileItem(downloads + QStringLiteral("/keep.iso"), 4, true)}));
    page.runPage()->setTargetPath(m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/搬家"));
    Dialogs dialogs;
    // With cancelAnimation set, the working animation is closed by its cross. Nothing moves, no
    // done dialog shows, no signal is sent and the check stays.
    dialogs.cancelAnimation = true;
    QSignalSpy clean(&page, &FileMoveWidget::cleanNowClicked);
    page.runPage()->moveButton()->click();
    QCOMPARE(dialogs.working, QStringList{QStringLiteral("正在搬家中，请稍后")});
    QVERIFY(dialogs.doneTitles.isEmpty());
    QCOMPARE(clean.count(), 0);
    QVERIFY(QFileInfo::exists(downloads + QStringLiteral("/keep.iso")));
    QVERIFY(CDataManager::instance()->openFileMoveRecords().isEmpty());
    QCOMPARE(page.runPage()->checkedFilePaths().size(), 1);

    // A target nothing can be restored from is refused before anything.
    page.runPage()->setTargetPath(QStringLiteral("C:\\Windows"));
    dialogs.cancelAnimation = false;
    page.runPage()->moveButton()->click();
    QCOMPARE(dialogs.messages.size(), 1);
    QVERIFY(dialogs.messages[0].startsWith(QStringLiteral("不能搬家到该位置：C:/Windows")));
    QCOMPARE(dialogs.working.size(), 1);
    QVERIFY(QFileInfo::exists(downloads + QStringLiteral("/keep.iso")));

    // A target folder that cannot be made (a file stands in its way) is
    // said before anything moves.
    const QString blocker = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/占位");
    QVERIFY(m_machine->writeFile(blocker, "a file"));
    page.runPage()->setTargetPath(blocker + QStringLiteral("/搬家"));
    page.runPage()->moveButton()->click();
    QCOMPARE(dialogs.messages.size(), 2);
    QCOMPARE(dialogs.messages[1], QStringLiteral("无法创建搬家目标文件夹：D:/占位/搬家"));
    QCOMPARE(dialogs.working.size(), 1);
    QVERIFY(QFileInfo::exists(downloads + QStringLiteral("/keep.iso")));
    QVERIFY(CDataManager::instance()->openFileMoveRecords().isEmpty());
}

void TestFileMovePages::filesListedTwiceCountOnce_data()
{
    // Files (Windows path, MiB); listings over all categories; what they free.
    QTest::addColumn<QStringList>("files");
    // Sizes are given in MiB, one per file.
    QTest::addColumn<QList<int>>("mebibytes");
    QTest::addColumn<int>("listings");
    QTest::addColumn<int>("freedMiB");
    // Two files make three listings, because one of them is listed twice, but they free only 30 +
    // 25 = 55 MiB.
    QTest::newRow("archive in Downloads: two categories")
        << QStringList{QStringLiteral("C:\\Users\\tester\\Downloads\\ubuntu-22.04-desktop-amd64.iso"),
                       QStringLiteral("C:\\Users\\tester\\Downloads\\video.mp4")}
        << QList<int>{30, 25} << 3 << 55;
    // One row in the logs (TEMP lies inside LOCALAPPDATA, both its roots),
    // one in the temporary files.
    QTest::newRow("log in TEMP inside LOCALAPPDATA: two listings")
        << QStringList{QStringLiteral("%TEMP%\\trace.log")} << QList<int>{6} << 2 << 6;
    // One file, one listing, 7 MiB.
    QTest::newRow("nothing listed twice")
        << QStringList{QStringLiteral("C:\\Users\\tester\\Documents\\项目资料.zip")} << QList<int>{7} << 1 << 7;
}

void TestFileMovePages::filesListedTwiceCountOnce()
{
    QFETCH(QStringList, files);
    QFETCH(QList<int>, mebibytes);
    QFETCH(int, listings);
    QFETCH(int, freedMiB);
    const qint64 mib = 1024 * 1024;
    const qint64 freed = freedMiB * mib;
    // "%TEMP%" paths are built on the machine's TEMP, with the 6-character prefix dropped and
    // backslashes turned into slashes; the others are mapped through the machine.
    const QString temp = kplat::envPath(QStringLiteral("TEMP"));
    for (int i = 0; i < files.size(); ++i) {
        QString path = files.at(i);
        path = path.startsWith(QLatin1String("%TEMP%")) ? temp + path.mid(6).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                                        : m_machine->path(path);
        QVERIFY(m_machine->writeFileOfSize(path, mebibytes.at(i) * mib));
    }

    // The scan lists every admission, and its running total counts each file once.
    LargeFileScanProgress last;
    // A direct scan: the listings count every admission, while the last progress total and
    // totalSize count each file once.
    const QList<FileMoveGroup> scanned = scanLargeFiles(buildLargeFileRules(), [&](const LargeFileScanProgress& p) { last = p; });
    int listed = 0;
    for (const FileMoveGroup& g : scanned)
        listed += g.files.size();
    QCOMPARE(listed, listings);
    QCOMPARE(last.totalBytes, freed);
    QCOMPARE(totalSize(scanned), freed);

    // The page's scan: its title, the badge's figures, the stored summary row
    // and the reported scan size.
    FileMoveWidget page;
    QVERIFY(waitUntil([&] { return page.isHistoryKnown(); }));   // read off the GUI thread
    page.resize(900, 560);
    page.show();
    const int eventsBefore = m_server.requests(QStringLiteral("/v1/appar/point")).size();
    page.startScan();
    QVERIFY(waitUntil([&] { return !page.isScanning() && !page.isRestoring(); }));
    FileMoveRunWidget* run = page.runPage();
    // Through the page, the same single count appears in the summary, in the stored summary row
    // and in the usage event. The event's item count is the number of distinct files.
    const QString freedText = formatSizeNoSpace(freed);
    QCOMPARE(run->summaryLabel()->text(),
             QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>可释放，已选择<span style=\"color:#FF6767;\">0B</span>")
                 .arg(freedText));
    CDataManager* dm = CDataManager::instance();
    QCOMPARE(dm->cacheSummary(QStringLiteral("file_move")).totalBytes, freed);
    QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), eventsBefore + 1));
    const QJsonObject event = m_server.requests(QStringLiteral("/v1/appar/point")).last().json;
    QCOMPARE(event.value(QStringLiteral("scanSizeBytes")).toVariant().toLongLong(), freed);
    QCOMPARE(event.value(QStringLiteral("scanItemCount")).toInt(), files.size());

    // A check mark on one listing of the largest file follows it to its
    // other listings; the selection holds it once.
    int first = 0;
    while (run->groups().at(first).files.isEmpty())
        ++first;
    const FileItem chosen = run->groups().at(first).files.at(0);
    auto listingsChecked = [&](bool checked) {
        int n = 0;
        for (const FileMoveGroup& g : run->groups())
            for (const FileItem& f : g.files)
                n += f.path == chosen.path && f.checked == checked;
        return n;
    };
    const int chosenListings = listingsChecked(false);
    run->toggleGroupExpanded(first);
    QVERIFY(run->fileBox(first, 0));
    run->fileBox(first, 0)->click();
    QCOMPARE(listingsChecked(true), chosenListings);
    QCOMPARE(run->selectionLabel()->text(), selectionSummaryText(1, formatSizeNoSpace(chosen.size)));
    run->fileBox(first, 0)->click();
    QCOMPARE(listingsChecked(false), chosenListings);

    // Every listing checked: each file is chosen once, in the texts and the cache.
    run->selectAllCheckBox()->click();
    QCOMPARE(run->selectionLabel()->text(), selectionSummaryText(files.size(), freedText));
    QVERIFY(run->summaryLabel()->text().endsWith(QStringLiteral("已选择<span style=\"color:#FF6767;\">%1</span>").arg(freedText)));
    // The cache summary counts bytes once but rows per listing, in memory and, after the flush, in
    // the stored row.
    dm->setFileMoveCache(run->groups(), true);
    const CacheSummary held = dm->cacheSummary(QStringLiteral("file_move"));
    QCOMPARE(held.totalBytes, freed);
    QCOMPARE(held.checkedBytes, freed);
    QCOMPARE(held.rowCount, listings);   // the table still holds every listing
    dm->flushBackgroundWrites();
    qint64 total = 0;
    qint64 checked = 0;
    int rows = 0;
    QDateTime time;
    QVERIFY(readScanCacheSummary(QStringLiteral("file_move"), &total, &checked, &rows, &time));
    QCOMPARE(total, freed);
    QCOMPARE(checked, freed);
    QCOMPARE(rows, listings);
    // Each category's badge still shows what it lists.
    for (int i = 0; i < run->groups().size(); ++i)
        QCOMPARE(run->groupBadge(i)->text(), formatSizeNoSpace(run->groups().at(i).totalSize));
}

// The titles stand over their columns whatever the font ("大小" over the
// categories' badges, "修改日期" over the files' dates), and a badge holds the
// longest figure it shows with room at both ends.
void TestFileMovePages::columnsLineUpAndBadgesHoldTheirFigures()
{
    const QString docs = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
    // Two 6 MiB archives give category 1 two file rows.
    for (const char* name : {"a.zip", "b.zip"})
        QVERIFY(m_machine->writeFileOfSize(docs + QLatin1Char('/') + QLatin1String(name), 6 * 1024 * 1024));
    FileMoveWidget page;
    page.resize(900, 560);
    page.show();
    page.startScan();
    QVERIFY(waitUntil([&] { return !page.isScanning() && !page.isRestoring(); }));
    FileMoveRunWidget* run = page.runPage();
    QCOMPARE(run->groups()[1].files.size(), 2);
    // The category is opened only if the scan left it closed, so the date column exists to
    // measure.
    if (!run->isExpanded(1))
        run->toggleGroupExpanded(1);
    QApplication::processEvents();
    QLabel* sizeTitle = nullptr;
    QLabel* dateTitle = nullptr;
    // The column titles are found by their text among all labels on the result page.
    for (QLabel* l : run->findChildren<QLabel*>()) {
        if (l->text() == QStringLiteral("大小"))
            sizeTitle = l;
        if (l->text() == QStringLiteral("修改日期"))
            dateTitle = l;
    }
    QVERIFY(sizeTitle && dateTitle);
    QAbstractButton* fileRow = run->fileBox(1, 0);
    QVERIFY(fileRow);
    // The date title's left edge sits at a fixed offset within a file row. The size title's left
    // edge matches the category badge.
    QCOMPARE(dateTitle->mapToGlobal(QPoint(0, 0)).x(), fileRow->mapToGlobal(QPoint(469, 0)).x());
    QCOMPARE(sizeTitle->mapToGlobal(QPoint(0, 0)).x(), run->groupBadge(1)->mapToGlobal(QPoint(0, 0)).x());
    // The badge must fit "9999.99MB" at 10 px bold with 12 px to spare.
    QFont badgeFont = run->groupBadge(1)->font();
    badgeFont.setPixelSize(10);
    badgeFont.setBold(true);
    QVERIFY(run->groupBadge(1)->width() >= QFontMetrics(badgeFont).horizontalAdvance(QStringLiteral("9999.99MB")) + 12);
}

void TestFileMovePages::noRoomIsToldWhenThePageIsOpened()
{
    // D: has no room for what the scan finds.
    m_machine.reset();
    CDataManager::instance()->forgetHeldResults();
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives) {
            if (dr.letter == QLatin1Char('D')) {
                dr.fixedTotalBytes = 1000000;
                dr.fixedFreeBytes = 1000;
            }
        }
    };
    m_machine = std::make_unique<ktest::TestMachine>(o);
    CDataManager::instance()->forgetHeldResults();
    QVERIFY(ensureFileMoveHisTable());
    const QString docs = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
    QVERIFY(m_machine->writeFileOfSize(docs + QStringLiteral("/a.zip"), 6 * 1024 * 1024));

    Dialogs dialogs;
    FileMoveWidget page;
    page.resize(900, 560);
    QVERIFY(waitUntil([&] { return page.isHistoryKnown(); }));
    // The start-up pre-scan, while the user looks at another page.
    page.loadOrStartScan();
    QVERIFY(waitUntil([&] { return !page.isScanning() && !page.isRestoring(); }));
    QCOMPARE(page.runPage()->groups()[1].files.size(), 1);
    QVERIFY(dialogs.messages.isEmpty());

    // The user opens the page: now it is said.
    page.show();
    QVERIFY(waitUntil([&] { return !dialogs.messages.isEmpty(); }));
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("未找到空间充足的非C盘目标目录，请手动选择搬家位置。")});
}

QTEST_MAIN(TestFileMovePages)
#include "tst_filemovepages.moc"
