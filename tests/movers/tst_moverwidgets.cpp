// The movers' two text delegates, and the paths their pages show.

#include "movers/largefilescan.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/filemoverestorewidget.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/moverwidgets.h"
#include "movers/ui/softwaremoverunwidget.h"
#include "resources/resources.h"
#include "store/moverecords.h"
#include "tests/support/testmachine.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {

// The darkest grey level painted in a rectangle of the picture.
int darkest(const QImage& img, const QRect& r)
{
    // Starts at 255, the grey of a white pixel, and can only fall: one pixel of #333333 gives
    // qGray 51 and lowers the result to 0x33. A rectangle with no pixels, whose right lies left of
    // its left, leaves both loops unrun and returns 255, the same as an unpainted area.
    int level = 255;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            level = qMin(level, qGray(img.pixel(x, y)));
    return level;
}

} // namespace

// Qt Test runs each private slot below as a test function, in order.
class TestMoverWidgets : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls initTestCase once before the first test, so this call comes before every
    // widget the tests build.
    void initTestCase() { kestruneInitResources(); }
    void delegatesPaintTheirOwnText();
    // Each row gives a key naming which page and which of its texts to read, and the exact text
    // expected; pagesShowTheMachinesPaths runs once per row.
    void pagesShowTheMachinesPaths_data();
    void pagesShowTheMachinesPaths();
};

void TestMoverWidgets::delegatesPaintTheirOwnText()
{
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.setHeaderHidden(true);
    // The two columns take 150 + 200 = 350 of the 360 pixels, so both lie inside the viewport and
    // the long path has to be shortened to fit its 200.
    tree.setColumnWidth(0, 150);
    tree.setColumnWidth(1, 200);
    tree.resize(360, 80);
    // A white background with no border means every pixel the delegates leave unpainted has grey
    // 255, so darkest() measures the text alone.
    tree.setStyleSheet(QStringLiteral("QTreeWidget{background:#FFFFFF;border:none;}"));
    tree.setItemDelegateForColumn(0, new TypeTextDelegate(&tree));
    tree.setItemDelegateForColumn(1, new PathTextDelegate(&tree));
    auto* item = new QTreeWidgetItem(&tree, {QStringLiteral("下载 Downloads"),
                                             QStringLiteral("C:/Users/tester/Downloads/a very long path that is elided")});
    // With no current item the row is painted in its plain state, so only the delegates' own text
    // colours reach the picture.
    tree.setCurrentItem(nullptr);
    tree.show();
    // The grab has to come after the window is exposed, or the viewport may not have painted its
    // item yet.
    QVERIFY(QTest::qWaitForWindowExposed(&tree));
    // Converting to RGB32 lets pixel() return plain colours for qGray, whatever format the grab
    // came in.
    const QImage img = tree.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect row = tree.visualItemRect(item);
    // The grab is in device pixels while column positions and the row rectangle are logical, so
    // cell() scales them: at ratio 2, column 1 at x 150 and 200 wide becomes x 300 and 399 wide.
    const qreal ratio = img.devicePixelRatio();
    // Width and height are cut by one pixel so the rectangle stays inside its own cell and does
    // not reach the next column or row.
    auto cell = [&](int column) {
        const int x = tree.columnViewportPosition(column);
        return QRect(QPoint(qRound(x * ratio), qRound(row.top() * ratio)),
                     QSize(qRound(tree.columnWidth(column) * ratio) - 1, qRound(row.height() * ratio) - 1));
    };
    // Name text in #333333, path text in the lighter #999999, nothing darker.
    QVERIFY2(qAbs(darkest(img, cell(0)) - 0x33) <= 12, qPrintable(QString::number(darkest(img, cell(0)), 16)));
    // Antialiasing may shift the darkest pixel from the delegate's colour; 12 levels either side
    // of 0x99 accepts 141 to 165. On failure the message prints the measured level in hex.
    QVERIFY2(qAbs(darkest(img, cell(1)) - 0x99) <= 12, qPrintable(QString::number(darkest(img, cell(1)), 16)));
    // The path is elided inside its column: its last pixels stay white.
    const QRect path = cell(1);
    // A strip 2 pixels wide ending one pixel before the cell's last column: at ratio 1 column 1's
    // cell runs from x 150 to 348, so x 346 and 347 are read and must stay white.
    QCOMPARE(darkest(img, QRect(path.right() - 2, path.top(), 2, path.height())), 255);
}

void TestMoverWidgets::pagesShowTheMachinesPaths_data()
{
    QTest::addColumn<QString>("text");    // which text of which page
    QTest::addColumn<QString>("shown");   // what it reads
    QTest::newRow("folder row") << "folder row" << "C:/Users/tester/Downloads";
    QTest::newRow("folder row, moved") << "folder row moved" << "C:/Users/tester/Downloads";
    // Target texts are a fixed prefix followed by the machine path in slashed form, although the
    // page is handed a host path written with backslashes.
    QTest::newRow("folder target") << "folder target" << "迁移到：D:/目录迁移文件夹";
    QTest::newRow("large file's tool tip") << "large file" << "C:/Users/tester/Downloads/资料/a.iso";
    QTest::newRow("large-file target") << "large-file target" << "搬家到：D:/大文件搬家目录";
    // The history rows read table columns 3 and 4, and each tool tip is expected to equal its
    // cell's text.
    QTest::newRow("history, original folder") << "history source" << "C:/Users/tester/Downloads/资料";
    QTest::newRow("history, original folder's tip") << "history source tip" << "C:/Users/tester/Downloads/资料";
    QTest::newRow("history, moved to") << "history target" << "D:/大文件搬家目录";
    QTest::newRow("history, moved to's tip") << "history target tip" << "D:/大文件搬家目录";
    QTest::newRow("program row") << "program row" << "C:/Program Files/墨记";
    QTest::newRow("program target") << "program target" << "搬家到：D:/软件搬家文件夹";
}

// Every mover writes the machine's paths one way, "C:/Users/…", and never
// names the host folders that hold the drives.
void TestMoverWidgets::pagesShowTheMachinesPaths()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    // Each data row gets its own machine; its host root and the host folder of its D: drive are
    // what the check at the end looks for.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // m.path turns a machine path into the host path the pages are given; the expected texts are
    // the machine paths back, with forward slashes.
    const QString downloads = m.path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    const QString bigFiles = m.path(QStringLiteral("D:\\大文件搬家目录"));
    QVERIFY(m.makeDir(downloads));

    QString read;
    // The row key picks the page by its start: folder, large or history; any other key builds the
    // program page.
    if (text.startsWith(QLatin1String("folder"))) {
        DirMoveRunWidget run;
        // The entry's key, "downloads", is what rowForKey looks up below, and column 1 of that row
        // holds the shown path.
        run.setEntries({DirMoveEntry{QStringLiteral("downloads"), QStringLiteral("下载"), downloads, 4096}});
        run.setTargetPath(m.path(QStringLiteral("D:\\目录迁移文件夹")));
        if (text == QLatin1String("folder row moved"))
            run.setItemMoved(QStringLiteral("downloads"), true);
        read = text == QLatin1String("folder target") ? run.targetPathLabel()->text()
                                                      : run.rowForKey(QStringLiteral("downloads"))->text(1);
    } else if (text.startsWith(QLatin1String("large"))) {
        FileMoveRunWidget run;
        QList<FileMoveGroup> groups;
        // One empty group per large-file rule, with the single file put into the first group only;
        // 300 << 20 is 314572800 bytes.
        for (const LargeFileRule& r : buildLargeFileRules())
            groups << FileMoveGroup{r.name, {}, {}, 0};
        FileItem f;
        f.path = downloads + QStringLiteral("/资料/a.iso");
        f.name = QStringLiteral("a.iso");
        f.size = 300 << 20;
        groups[0].files << f;
        groups[0].totalSize = f.size;
        run.setScanResult(groups);
        run.setTargetPath(bigFiles);
        // Expanding group 0 asks for its file boxes; QTRY_VERIFY keeps processing events, up to
        // its timeout, until fileBox(0, 0) returns a widget.
        run.toggleGroupExpanded(0);
        QTRY_VERIFY(run.fileBox(0, 0));
        read = text == QLatin1String("large file") ? run.fileBox(0, 0)->toolTip() : run.targetPathLabel()->text();
    } else if (text.startsWith(QLatin1String("history"))) {
        FileMoveRestoreWidget dialog;
        FileMoveRecord r;
        r.id = 7;
        r.fileName = QStringLiteral("a.iso");
        r.moveDate = QStringLiteral("2025-01-02");
        r.sourceDir = downloads + QStringLiteral("/资料");
        r.targetDir = bigFiles;
        r.sourcePath = r.sourceDir + QStringLiteral("/a.iso");
        r.targetPath = r.targetDir + QStringLiteral("/a.iso");
        dialog.setRecords({r});
        // Column 3 is read for the source keys and column 4 for the target keys; QVERIFY ends the
        // row if the table has no such cell.
        const QTableWidgetItem* cell = dialog.table()->item(0, text.contains(QLatin1String("source")) ? 3 : 4);
        QVERIFY(cell);
        read = text.endsWith(QLatin1String("tip")) ? cell->toolTip() : cell->text();
    } else {
        SoftwareMoveRunWidget run;
        SoftwareMoveItem program;
        program.name = QStringLiteral("墨记");
        program.path = QStringLiteral("C:/Program Files/墨记");
        program.size = 4096;
        run.setItems({program});
        run.setTargetPath(m.path(QStringLiteral("D:\\软件搬家文件夹")));
        QTRY_VERIFY(run.tree()->topLevelItem(0));   // rows are built from the event loop
        read = text == QLatin1String("program row") ? run.tree()->topLevelItem(0)->text(1) : run.targetText();
    }
    QCOMPARE(read, shown);
    QVERIFY(!read.contains(m.root()));
    // Besides matching, the text may contain neither the machine's host root nor the host folder
    // behind D:, the two prefixes a host path would carry.
    QVERIFY(!read.contains(m.driveRoot(QLatin1Char('D'))));
}

// QTEST_MAIN creates a QApplication, which the widgets need, and runs the test object.
QTEST_MAIN(TestMoverWidgets)
#include "tst_moverwidgets.moc"
