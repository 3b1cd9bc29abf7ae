// The program mover's pages: the result page's rows, batches, order, clicks
// and target; the page's scan, cache and history merge; a move and a restore
// through the working and finish dialogs; the warnings; and row 5 of the main
// window moving the demo machine's program to D: and back.

#include "kit/sizetext.h"
#include "kit/ui/appicon.h"
#include "app/window/cachedfigures.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "movers/softwaremove.h"
#include "movers/ui/softwaremovedialogs.h"
#include "movers/ui/softwaremoverunwidget.h"
#include "movers/ui/softwaremovewidget.h"
#include "platform/fileicons.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "resources/resources.h"
#include "store/cachetables.h"
#include "demowindow.h"
#include "softwarefixture.h"
#include "tests/store/storetest.h"
#include "tests/support/threadcounts.h"
#include "tools/demomachine/demoexe.h"
#include "tools/demomachine/demomachine.h"

#include <QApplication>
#include <QRegularExpression>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace swtest;

namespace {

// Answers every modal window while it lives: message boxes with OK, finish
// dialogs with "关闭"; the working dialog is watched (its percentages) and,
// when asked, its "关闭" is clicked the moment it shows 100 %.
class DialogScript {
public:
    DialogScript()
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    QStringList events;
    QStringList percents;
    bool clickCloseAtEnd = false;
    std::function<void()> whileWorking;

private:
    void poll()
    {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            events << box->windowTitle() + QLatin1Char('|') + box->text();
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
            return;
        }
        if (auto* percent = w->findChild<QLabel*>(QStringLiteral("cleanProgressPercent"))) {
            if (!w->property("scriptSeen").toBool()) {
                w->setProperty("scriptSeen", true);
                for (QLabel* l : w->findChildren<QLabel*>())
                    if (l->text().startsWith(QStringLiteral("正在")))
                        events << l->text();
                if (whileWorking)
                    whileWorking();
            }
            if (percents.isEmpty() || percents.last() != percent->text())
                percents << percent->text();
            if (clickCloseAtEnd && percent->text() == QLatin1String("100%")) {
                for (QPushButton* b : w->findChildren<QPushButton*>())
                    if (b->text() == QStringLiteral("关闭"))
                        b->click();
            }
            return;
        }
        if (auto* detail = w->findChild<QLabel*>(QStringLiteral("cleanDoneFreed"))) {
            events << detail->text();
            for (QPushButton* b : w->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("关闭"))
                    b->click();
        }
    }
    QTimer m_timer;
};

SoftwareMoveItem program(const QString& name, qint64 size, bool moved = false, bool msi = false)
{
    SoftwareMoveItem i;
    i.name = name;
    i.path = QStringLiteral("C:/Apps/") + name;
    i.size = size;
    i.moved = moved;
    i.isWindowsInstaller = msi;
    if (moved)
        i.originalPath = QStringLiteral("C:/Old/") + name;
    return i;
}

int rowOf(SoftwareMoveRunWidget* run, const QString& name)
{
    const QList<SoftwareMoveItem> items = run->items();
    for (int i = 0; i < items.size(); ++i)
        if (items.at(i).name == name)
            return i;
    return -1;
}

QStringList names(const QList<SoftwareMoveItem>& items)
{
    QStringList out;
    for (const SoftwareMoveItem& i : items)
        out << i.name;
    out.sort();
    return out;
}

// The figures of the result page's header, "发现N项可优化，可释放X": N and X.
QPair<int, QString> headerFigures(SoftwareMoveRunWidget* run)
{
    static const QRegularExpression re(QStringLiteral("发现<span[^>]*>(\\d+)</span>项可优化，可释放<span[^>]*>([^<]*)</span>"));
    const QRegularExpressionMatch m = re.match(run->summaryText());
    return m.hasMatch() ? qMakePair(m.captured(1).toInt(), m.captured(2)) : qMakePair(-1, QString());
}

// A second program beside Foo, with its own folder and Uninstall entry.
Program barProgram()
{
    Program p;
    p.folder = QStringLiteral("C:\\Program Files\\Bar");
    p.subKey = QStringLiteral("Bar");
    p.name = QStringLiteral("Bar");
    return p;
}

// What an uninstaller leaves of a program: neither its entry nor its folder.
bool uninstall(const ktest::TestMachine& m, const Program& p)
{
    return Registry::deleteTree(p.root + QLatin1Char('\\') + p.subKey) == kplat::RegStatus::Ok
        && QDir(m.path(p.folder)).removeRecursively();
}

const char kFooFolder[] = "C:\\Program Files\\Foo";

// A machine whose only other drive (D) has no room, with one program
// installed on C (kFooFolder); null when it could not be made.
std::unique_ptr<ktest::TestMachine> machineWithoutRoomOnD()
{
    ktest::TestMachineOptions smallD;
    smallD.tweak = [](kplat::MachineDescription& d) {
        d.drives[1].fixedFreeBytes = 1000;
        d.drives[1].fixedTotalBytes = 1000000;
    };
    CDataManager::instance()->forgetHeldResults();
    auto m = std::make_unique<ktest::TestMachine>(smallD);
    CDataManager::instance()->forgetHeldResults();
    Program p;
    p.folder = QString::fromUtf8(kFooFolder);
    if (!installFiles(*m, &p) || !installReferences(*m, p))
        return nullptr;
    return m;
}

} // namespace

// The scan (or the cache read) has ended, the list is filled and the
// histories, read off the GUI thread, are known.
#define WAIT_FOR_SCAN(page)                                                                                       \
    QTRY_VERIFY_WITH_TIMEOUT(!(page)->isScanning() && !(page)->runPage()->isFilling() && (page)->isHistoryKnown(), \
                             20000)

class TestSoftwareMovePages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { kestruneInitResources(); }
    void resultPageRows();
    void resultPageClicksAndOrder();
    void rowsGetProgramIconsReadOffTheWindowThread();
    void progressSteps();
    void scanMoveAndRestore();
    void warnings();
    void noRoomIsToldWhenTheListIsOpened();
    void cachedResult();
    void cachedListLeavesProgramsNoLongerInstalled();
    void headerCountsWhatTheBadgeCounts();
    void rowFiveMovesTheDemoProgram();
};

void TestSoftwareMovePages::resultPageRows()
{
    auto m = storetest::freshMachine();
    SoftwareMoveRunWidget run;
    QVERIFY(run.isScanning());
    run.setItems({});
    QVERIFY(!run.isFilling());
    QCOMPARE(run.summaryText(), QStringLiteral("发现<span style=\"color:#FF6767;\">0</span>项可优化，可释放"
                                               "<span style=\"color:#FF6767;\">0B</span>"));
    QList<SoftwareMoveItem> many;
    for (int i = 0; i < 25; ++i)
        many << program(QStringLiteral("P%1").arg(i, 2, 10, QLatin1Char('0')), 1024 * (i + 1));
    run.setItems(many);
    QCOMPARE(run.tree()->topLevelItemCount(), 0);
    // Twelve rows a tick of the fill timer, the summary after each batch.
    QList<int> batches;
    while (run.isFilling() && batches.size() < 10) {
        QMetaObject::invokeMethod(&run, "buildNextItemBatch", Qt::DirectConnection);
        batches << run.tree()->topLevelItemCount();
    }
    QCOMPARE(batches, (QList<int>{12, 24, 25}));
    QCOMPARE(run.tree()->topLevelItem(0)->text(0), QStringLiteral("P24"));   // largest first
    QCOMPARE(run.tree()->topLevelItem(0)->text(2), QStringLiteral("25.00KB"));
    QVERIFY(run.summaryText().contains(QStringLiteral(">25<")));
    // The target folder as the user reads it.
    run.setTargetPath(QStringLiteral("D:\\Apps\\"));
    QCOMPARE(run.targetPath(), QStringLiteral("D:/Apps"));
    QCOMPARE(run.targetText(), QStringLiteral("搬家到：D:/Apps"));
    run.setTargetPath(m->path(QStringLiteral("D:\\软件搬家文件夹")));
    QCOMPARE(run.targetText(), QStringLiteral("搬家到：D:/软件搬家文件夹"));
}

void TestSoftwareMovePages::resultPageClicksAndOrder()
{
    auto m = storetest::freshMachine();
    SoftwareMoveRunWidget run;
    run.resize(700, 500);
    QList<int> clicked;
    connect(&run, &SoftwareMoveRunWidget::moveItemClicked, [&](int row) { clicked << row; });
    run.setItems({program(QStringLiteral("b"), 5), program(QStringLiteral("a"), 5), program(QStringLiteral("Msi"), 9, false, true),
                  program(QStringLiteral("Moved"), 0, true)});
    QTRY_VERIFY(!run.isFilling());
    QStringList names, actions;
    for (int i = 0; i < run.tree()->topLevelItemCount(); ++i) {
        names << run.tree()->topLevelItem(i)->text(0);
        actions << run.tree()->topLevelItem(i)->text(3);
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Msi"), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("Moved")}));
    QCOMPARE(actions, (QStringList{QStringLiteral("不可搬"), QStringLiteral("搬家"), QStringLiteral("搬家"), QStringLiteral("还原")}));
    auto click = [&](int row, int column) {
        QTreeWidgetItem* item = run.tree()->topLevelItem(row);
        emit run.tree()->itemClicked(item, column);
    };
    click(0, 3);   // not movable
    click(1, 1);   // another column
    QVERIFY(clicked.isEmpty());
    click(1, 3);
    click(3, 3);
    QCOMPARE(clicked, (QList<int>{1, 3}));
    QCOMPARE(run.itemAt(3).name, QStringLiteral("Moved"));
    QCOMPARE(run.itemAt(7).name, QString());
    // While scanning, nothing answers.
    run.startScanning();
    SoftwareMoveScanProgress p;
    p.items = {program(QStringLiteral("x"), 1)};
    p.total = 1;
    run.updateScanProgress(p);
    QTRY_VERIFY(!run.isFilling());
    click(0, 3);
    QCOMPARE(clicked.size(), 2);

    // The chosen order holds for snapshots; a new list comes largest first
    // while the button keeps its text.
    QCOMPARE(run.sizeSortText(), QStringLiteral("大小 ↓"));
    for (QPushButton* b : run.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("大小 ↓"))
            b->click();
    QCOMPARE(run.sizeSortText(), QStringLiteral("大小 ↑"));
    run.setItems({program(QStringLiteral("small"), 1), program(QStringLiteral("big"), 100)});
    QTRY_VERIFY(!run.isFilling());
    QCOMPARE(run.tree()->topLevelItem(0)->text(0), QStringLiteral("big"));
    QCOMPARE(run.sizeSortText(), QStringLiteral("大小 ↑"));
}

// The rows are built without reading a program file on the window thread:
// each shows the placeholder, and the program's own icon, read on the
// readers' thread, replaces it; rows built again in another order keep it
// without a new read.
void TestSoftwareMovePages::rowsGetProgramIconsReadOffTheWindowThread()
{
    auto m = storetest::freshMachine();
    const QString exe = m->path(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    QVERIFY(m->makeDir(QStringLiteral("C:\\Program Files\\App")));
    QString error;
    QVERIFY2(demo::writeProgram(exe, QStringLiteral("wps"), 64 * 1024, &error), qPrintable(error));
    const QImage own = kplat::fileIcon(exe).pixmap(32, 32).toImage();
    const QImage placeholder = appIconPlaceholder().pixmap(32, 32).toImage();
    QVERIFY(!own.isNull());
    QVERIFY(own != placeholder);

    ktest::ThreadCounts reads;
    kplat::faults::beforeIconRead([&](const QString&) { reads.count(); });
    SoftwareMoveRunWidget run;
    SoftwareMoveItem app = program(QStringLiteral("App"), 4096);
    app.path = QStringLiteral("C:/Program Files/App");
    app.icon = QStringLiteral("\"C:\\Program Files\\App\\app.exe\",0");
    run.setItems({app, program(QStringLiteral("Other"), 1)});
    QMetaObject::invokeMethod(&run, "buildNextItemBatch", Qt::DirectConnection);
    QCOMPARE(run.tree()->topLevelItemCount(), 2);
    QTreeWidgetItem* row = run.tree()->topLevelItem(0);
    QCOMPARE(row->text(0), QStringLiteral("App"));
    QCOMPARE(row->icon(0).pixmap(32, 32).toImage(), placeholder);
    QTRY_COMPARE_WITH_TIMEOUT(appIconReadsPending(), 0, 10000);
    QCOMPARE(reads.window.load(), 0);
    QVERIFY(reads.other.load() > 0);
    QCOMPARE(run.tree()->topLevelItem(0)->icon(0).pixmap(32, 32).toImage(), own);

    // Another order builds the rows anew: the icon is there at once.
    const int readsBefore = reads.other.load();
    for (QPushButton* b : run.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("大小 ↓"))
            b->click();
    QMetaObject::invokeMethod(&run, "buildNextItemBatch", Qt::DirectConnection);
    row = run.tree()->topLevelItem(1);
    QCOMPARE(row->text(0), QStringLiteral("App"));
    QCOMPARE(row->icon(0).pixmap(32, 32).toImage(), own);
    QCOMPARE(appIconReadsPending(), 0);
    QCOMPARE(reads.window.load(), 0);
    QCOMPARE(reads.other.load(), readsBefore);
    kplat::faults::beforeIconRead(nullptr);
}

void TestSoftwareMovePages::progressSteps()
{
    QCOMPARE(moveProgressStep(500 * 1024), 9);
    QCOMPARE(moveProgressStep(2 * 1024 * 1024), 5);
    QCOMPARE(moveProgressStep(4 * 1024 * 1024), 3);
    QCOMPARE(moveProgressStep(8 * 1024 * 1024), 2);
    QCOMPARE(moveProgressStep(100LL * 1024 * 1024), 1);
    QCOMPARE(moveProgressStep(0), 9);
}

void TestSoftwareMovePages::scanMoveAndRestore()
{
    auto m = storetest::freshMachine();
    Program p;
    p.folder = QStringLiteral("C:\\Program Files\\Foo");
    QVERIFY(installFiles(*m, &p) && installReferences(*m, p));
    const auto files = tree(m->path(p.folder));
    SoftwareMoveWidget page;
    page.resize(900, 560);
    page.show();
    page.startScan();
    QVERIFY(page.showsResultPage());
    WAIT_FOR_SCAN(&page);
    SoftwareMoveRunWidget* run = page.runPage();
    QCOMPARE(run->targetText(), QStringLiteral("搬家到：D:/软件搬家文件夹"));
    const int row = rowOf(run, QStringLiteral("Foo"));
    QVERIFY(row >= 0);
    QCOMPARE(CDataManager::instance()->softwareMoveItems().size(), run->items().size());

    DialogScript script;
    bool busyWhileWorking = false;
    script.whileWorking = [&] { busyWhileWorking = page.isBusy(); };
    // A click on "关闭" right when the work has ended keeps its result.
    script.clickCloseAtEnd = true;
    emit run->moveItemClicked(row);
    QVERIFY(busyWhileWorking);
    QVERIFY(!page.isBusy());
    QCOMPARE(script.events.first(), QStringLiteral("正在搬家中，请稍后"));
    QCOMPARE(script.events.last(), QStringLiteral("本次搬家为您搬移空间") + formatSizeCompact(run->itemAt(rowOf(run, QStringLiteral("Foo"))).size));
    QCOMPARE(tree(m->path(QStringLiteral("D:\\软件搬家文件夹\\Foo"))), files);
    QCOMPARE(references(*m, p), referencesTo(QStringLiteral("D:\\软件搬家文件夹\\Foo")));
    // Listed once, as moved, from the history; the cache holds only programs
    // in their listed place.
    QTRY_VERIFY(!run->isFilling());
    const SoftwareMoveItem moved = run->itemAt(rowOf(run, QStringLiteral("Foo")));
    QVERIFY(moved.moved);
    QCOMPARE(moved.originalPath, QStringLiteral("C:/Program Files/Foo"));
    for (const SoftwareMoveItem& i : CDataManager::instance()->softwareMoveItems())
        QVERIFY(i.name != QLatin1String("Foo"));

    script.events.clear();
    script.clickCloseAtEnd = false;
    emit run->moveItemClicked(rowOf(run, QStringLiteral("Foo")));
    QCOMPARE(script.events.first(), QStringLiteral("正在还原中，请稍后"));
    QVERIFY(script.events.last().startsWith(QStringLiteral("本次还原为您还原空间")));
    QCOMPARE(tree(m->path(p.folder)), files);
    QCOMPARE(references(*m, p), referencesTo(p.folder));
    QTRY_VERIFY(!run->isFilling());
    const SoftwareMoveItem back = run->itemAt(rowOf(run, QStringLiteral("Foo")));
    QVERIFY(!back.moved);
    QCOMPARE(back.path, QStringLiteral("C:/Program Files/Foo"));
    const QList<SoftwareMoveItem> rows = run->items();
    QCOMPARE(std::count_if(rows.begin(), rows.end(), [](const SoftwareMoveItem& i) { return i.name == QLatin1String("Foo"); }),
             1);
}

void TestSoftwareMovePages::warnings()
{
    const std::unique_ptr<ktest::TestMachine> machine = machineWithoutRoomOnD();
    QVERIFY(machine);
    const ktest::TestMachine& m = *machine;
    SoftwareMoveWidget page;
    page.resize(900, 560);
    page.show();
    DialogScript script;
    page.startScan();
    WAIT_FOR_SCAN(&page);
    // No drive has room: the user is told, and the first target stays.
    QCOMPARE(script.events, QStringList{QStringLiteral("空间不足|未找到空间充足的非C盘目标目录，请手动选择搬家位置。")});
    SoftwareMoveRunWidget* run = page.runPage();
    run->setTargetPath(m.path(QStringLiteral("D:\\软件搬家文件夹")));
    script.events.clear();
    emit run->moveItemClicked(rowOf(run, QStringLiteral("Foo")));
    QCOMPARE(script.events, QStringList{QStringLiteral("空间不足|目标磁盘剩余空间不足，无法完成当前搬家。")});

    // The engine's refusal reaches the user as it is.
    run->setTargetPath(m.path(QStringLiteral("C:\\Target")));
    kplat::processtest::failSnapshots(true);
    script.events.clear();
    emit run->moveItemClicked(rowOf(run, QStringLiteral("Foo")));
    kplat::processtest::failSnapshots(false);
    QCOMPARE(script.events, (QStringList{QStringLiteral("正在搬家中，请稍后"),
                                         QStringLiteral("软件搬家|无法确认软件是否正在运行，未搬家")}));
    QVERIFY(QFileInfo(m.path(QString::fromUtf8(kFooFolder))).isDir());
}

// A list found behind another page (the start-up pre-scan) with no drive of
// room for it is told when the user opens the list, not lost.
void TestSoftwareMovePages::noRoomIsToldWhenTheListIsOpened()
{
    const std::unique_ptr<ktest::TestMachine> machine = machineWithoutRoomOnD();
    QVERIFY(machine);
    DialogScript script;
    SoftwareMoveWidget page;
    page.resize(900, 560);
    // The start-up pre-scan, while the user looks at another page.
    page.preScan();
    WAIT_FOR_SCAN(&page);
    QVERIFY(rowOf(page.runPage(), QStringLiteral("Foo")) >= 0);
    QVERIFY(script.events.isEmpty());

    // The user selects the row: the page, then its list, is shown.
    page.show();
    QVERIFY(page.showCachedResult());
    QTRY_VERIFY_WITH_TIMEOUT(!script.events.isEmpty(), 20000);
    QCOMPARE(script.events, QStringList{QStringLiteral("空间不足|未找到空间充足的非C盘目标目录，请手动选择搬家位置。")});
    QVERIFY(page.showsResultPage());
}

void TestSoftwareMovePages::cachedResult()
{
    auto m = storetest::freshMachine();
    SoftwareMoveWidget page;
    QVERIFY(!page.showCachedResult());
    QVERIFY(!page.showsResultPage());
    CDataManager::instance()->setSoftwareMoveCache({}, false);
    QVERIFY(page.showCachedResult());
    QTRY_VERIFY(page.showsResultPage());
    QVERIFY(page.runPage()->items().isEmpty());

    // A scan asked to stop ends without being terminated.
    m->setReg(kUninstall + QStringLiteral("\\A"), QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("A")));
    m->setReg(kUninstall + QStringLiteral("\\A"), QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\A")));
    CDataManager::instance()->clearSoftwareMoveCache();
    page.preScan();
    QVERIFY(page.isScanning());
    page.stopScan();
    QVERIFY(!page.isScanning());
    page.preScan();
    WAIT_FOR_SCAN(&page);
    QCOMPARE(page.runPage()->items().size(), 1);
}

// A program uninstalled after the list was made leaves the list the page
// shows from the cache, the cache itself (held and stored) and the badge's
// figure, whether the list is held or read back at the next start.
void TestSoftwareMovePages::cachedListLeavesProgramsNoLongerInstalled()
{
    auto m = storetest::freshMachine();
    Program foo;
    foo.folder = QString::fromUtf8(kFooFolder);
    Program bar = barProgram();
    QVERIFY(installFiles(*m, &foo) && installFiles(*m, &bar));
    CDataManager* dm = CDataManager::instance();
    qint64 fooSize = 0;
    {
        SoftwareMoveWidget page;
        page.preScan();
        WAIT_FOR_SCAN(&page);
        QCOMPARE(names(page.runPage()->items()), (QStringList{QStringLiteral("Bar"), QStringLiteral("Foo")}));
        fooSize = page.runPage()->itemAt(rowOf(page.runPage(), QStringLiteral("Foo"))).size;
        QVERIFY(fooSize > 0);

        // Held in memory: the row is selected after the uninstall.
        QVERIFY(uninstall(*m, bar));
        QVERIFY(page.showCachedResult());
        QTRY_VERIFY_WITH_TIMEOUT(page.showsResultPage() && !page.runPage()->isFilling()
                                     && names(page.runPage()->items()) == QStringList{QStringLiteral("Foo")},
                                 20000);
        QCOMPARE(names(dm->softwareMoveItems()), QStringList{QStringLiteral("Foo")});
        QCOMPARE(cachedRowFigure(dm, 5).value, fooSize);
        QCOMPARE(headerFigures(page.runPage()), qMakePair(1, formatSizeNoSpace(fooSize)));
    }
    dm->flushBackgroundWrites();
    QList<SoftwareMoveItem> stored;
    QDateTime storedTime;
    QVERIFY(readCacheSoftwareMoveTable(&stored, &storedTime));
    QCOMPARE(names(stored), QStringList{QStringLiteral("Foo")});

    // Read back at the next start: Foo is gone meanwhile.
    QVERIFY(uninstall(*m, foo));
    dm->forgetHeldResults();
    SoftwareMoveWidget page;
    page.preScan();
    WAIT_FOR_SCAN(&page);
    QVERIFY(page.runPage()->items().isEmpty());
    QVERIFY(dm->softwareMoveItems().isEmpty());
    QCOMPARE(cachedRowFigure(dm, 5).value, qint64(0));
}

// After a move the page's header and the navigation badge give one figure:
// the programs still in their listed place; the moved one is listed (to be
// restored) but counted by neither.
void TestSoftwareMovePages::headerCountsWhatTheBadgeCounts()
{
    auto m = storetest::freshMachine();
    Program foo;
    foo.folder = QString::fromUtf8(kFooFolder);
    Program bar = barProgram();
    QVERIFY(installFiles(*m, &foo) && installReferences(*m, foo) && installFiles(*m, &bar));
    QVERIFY(m->writeFileOfSize(bar.folder + QStringLiteral("\\more.bin"), 3 * 1024 * 1024));
    CDataManager* dm = CDataManager::instance();
    SoftwareMoveWidget page;
    page.resize(900, 560);
    page.show();
    page.startScan();
    WAIT_FOR_SCAN(&page);
    SoftwareMoveRunWidget* run = page.runPage();
    auto badge = [dm] { return formatSizeNoSpace(cachedRowFigure(dm, 5).value); };
    QCOMPARE(headerFigures(run), qMakePair(int(dm->softwareMoveItems().size()), badge()));

    DialogScript script;
    emit run->moveItemClicked(rowOf(run, QStringLiteral("Foo")));
    QVERIFY2(script.events.last().startsWith(QStringLiteral("本次搬家")), qPrintable(script.events.join('\n')));
    QTRY_VERIFY(!run->isFilling());
    QVERIFY(run->itemAt(rowOf(run, QStringLiteral("Foo"))).moved);
    const qint64 barSize = run->itemAt(rowOf(run, QStringLiteral("Bar"))).size;
    QCOMPARE(cachedRowFigure(dm, 5).value, totalSize(dm->softwareMoveItems()));
    QCOMPARE(headerFigures(run), qMakePair(int(dm->softwareMoveItems().size()), badge()));
    QVERIFY(barSize > 0);
    QVERIFY(cachedRowFigure(dm, 5).value >= barSize);

    script.events.clear();
    emit run->moveItemClicked(rowOf(run, QStringLiteral("Foo")));
    QVERIFY2(script.events.last().startsWith(QStringLiteral("本次还原")), qPrintable(script.events.join('\n')));
    QTRY_VERIFY(!run->isFilling());
    QVERIFY(!run->itemAt(rowOf(run, QStringLiteral("Foo"))).moved);
    QCOMPARE(headerFigures(run), qMakePair(int(dm->softwareMoveItems().size()), badge()));
}

// The demo machine's program goes to D: and back through row 5 of the main
// window, its shortcuts, Run entry, service and task following.
void TestSoftwareMovePages::rowFiveMovesTheDemoProgram()
{
    QString error;
    moverstest::DemoWindowMachine machine(5, &error);
    QVERIFY2(machine.ok(), qPrintable(error));
    const MainWindowOptions quiet = moverstest::DemoWindowMachine::quiet();
    {
        MainWindow w(nullptr, quiet);
        w.selectRow(5);
        auto* page = qobject_cast<SoftwareMoveWidget*>(w.pageForRow(5));
        QVERIFY(page);
        page->startScan();
        WAIT_FOR_SCAN(page);
        SoftwareMoveRunWidget* run = page->runPage();
        const int row = rowOf(run, QStringLiteral("墨记笔记"));
        QVERIFY(row >= 0);
        DialogScript script;
        emit run->moveItemClicked(row);
        QVERIFY2(script.events.last().startsWith(QStringLiteral("本次搬家")), qPrintable(script.events.join('\n')));
        const QString moved = QStringLiteral("D:\\软件搬家文件夹\\MojiNotes");
        QVERIFY(QFileInfo(kplat::hostPath(moved + QStringLiteral("\\MojiNotes.exe"))).isFile());
        kplat::ShellLink link;
        QVERIFY(kplat::loadShellLink(kplat::hostPath(QStringLiteral("C:\\Users\\Demo\\Desktop\\墨记笔记.lnk")), &link));
        QCOMPARE(link.targetPath, moved + QStringLiteral("\\MojiNotes.exe"));
        QCOMPARE(valueText(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"),
                           QStringLiteral("MojiNotes")),
                 QLatin1Char('"') + moved + QStringLiteral("\\MojiNotes.exe\" --minimized"));
        QCOMPARE(kplat::services::config(QStringLiteral("MojiNotesSync"))->commandLine,
                 QLatin1Char('"') + moved + QStringLiteral("\\NotesSync.exe\" --service"));
        QCOMPARE(taskCommand(QStringLiteral("\\MojiNotes\\每日备份")), moved + QStringLiteral("\\MojiNotes.exe"));

        QTRY_VERIFY(!run->isFilling());
        script.events.clear();
        emit run->moveItemClicked(rowOf(run, QStringLiteral("墨记笔记")));
        QVERIFY2(script.events.last().startsWith(QStringLiteral("本次还原")), qPrintable(script.events.join('\n')));
        const QString home = QStringLiteral("C:\\Program Files\\MojiNotes");
        QVERIFY(QFileInfo(kplat::hostPath(home + QStringLiteral("\\MojiNotes.exe"))).isFile());
        QVERIFY(!QFileInfo::exists(kplat::hostPath(moved)));
        QVERIFY(kplat::loadShellLink(kplat::hostPath(QStringLiteral("C:\\Users\\Demo\\Desktop\\墨记笔记.lnk")), &link));
        QCOMPARE(link.targetPath, home + QStringLiteral("\\MojiNotes.exe"));
        QCOMPARE(kplat::services::config(QStringLiteral("MojiNotesSync"))->commandLine,
                 QLatin1Char('"') + home + QStringLiteral("\\NotesSync.exe\" --service"));
    }
}

QTEST_MAIN(TestSoftwareMovePages)
#include "tst_softwaremovepages.moc"
