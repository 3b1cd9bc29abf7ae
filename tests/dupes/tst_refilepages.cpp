// The duplicate finder's pages, offscreen: the group widget's rows and single
// delete, the result page's tabs, lazy list, selection and pruning, and the
// finder page's scan, cache (read off the GUI thread) and batch clean with
// its dialogs.

#include "kit/ui/checkindicatorstyle.h"
#include "dupes/refilescan.h"
#include "dupes/ui/refilegroupwidget.h"
#include "dupes/ui/refilehomewidget.h"
#include "dupes/ui/refilerunwidget.h"
#include "dupes/ui/refilewidget.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "resources/resources.h"
#include "platform/paths.h"
#include "store/cachetables.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "tests/support/cacheloads.h"
#include "tests/support/modalhand.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"
#include "dupestest.h"

#include <QApplication>
#include <QCheckBox>
#include <QPointer>
#include <QTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <algorithm>

using namespace dupestest;
using ktest::ModalHand;

namespace {

ReFileEntry entry(const QString& path, qint64 size, const QDateTime& modified)
{
    ReFileEntry e;
    e.absoluteFilePath = path;
    e.fileName = path.section(QLatin1Char('/'), -1);
    e.size = size;
    e.lastModified = modified;
    return e;
}

// A group of n copies that exist nowhere (for the list's own behaviour).
ReFileGroup fakeGroup(const QString& name, const QString& category, int n, qint64 size, const QDateTime& t)
{
    ReFileGroup g;
    g.title = name;
    g.hash = name;
    g.category = category;
    for (int i = 0; i < n; ++i)
        g.files << entry(QStringLiteral("/nowhere/%1/%2").arg(name).arg(i), size, t.addSecs(-i));
    g.reclaimableBytes = qint64(n - 1) * size;
    return g;
}

QString messageText(QWidget* w)
{
    if (auto* box = qobject_cast<QMessageBox*>(w))
        return box->text();
    return QString();
}

// Answers the dialogs of a clean: Yes to the question, "关闭" in the done
// dialog (keeping its text), OK in message boxes (keeping theirs).
struct CleanDialogs {
    QStringList messages;
    QString doneText;
    ModalHand hand{[this](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            messages << box->text();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->button(QMessageBox::Ok)->click();
            return;
        }
        if (auto* freed = w->findChild<QLabel*>(QStringLiteral("cleanDoneFreed"))) {
            doneText = freed->text();
            ktest::pressButton(w, QStringLiteral("关闭"));
            return;
        }
        // The progress dialog closes itself, unless the test closes it.
        if (onProgress)
            onProgress(w);
    }};
    std::function<void(QWidget*)> onProgress;
};

// Every "refile" cache load asked for so far has answered and the page
// acted on it (shown the result or started its scan).
bool cacheLoadsSettled()
{
    return ktest::waitForCacheLoads(&CDataManager::loadReFileCacheAsync);
}

// The page asks for the cache first; the scan, when it starts, then ends.
void waitForScan(ReFileWidget& page)
{
    QVERIFY(cacheLoadsSettled());
    QTRY_VERIFY_WITH_TIMEOUT(!page.isScanning(), 30000);
}

void finishBuilding(ReFileRunWidget& run)
{
    QTRY_VERIFY_WITH_TIMEOUT(!run.isBuilding(), 10000);
}

// The page shown, a scan run from its start button, the list built.
void scanShown(ReFileWidget& page)
{
    page.resize(700, 536);
    page.show();
    page.startScan();
    waitForScan(page);
    finishBuilding(*page.runPage());
}

QSet<QString> groupPaths(const QList<ReFileGroup>& groups)
{
    QSet<QString> out;
    for (const ReFileGroup& g : groups)
        for (const ReFileEntry& e : g.files)
            out << e.absoluteFilePath;
    return out;
}

} // namespace

class TestReFilePages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { CDataManager::instance()->forgetHeldResults(); }
    void cleanup() { CDataManager::instance()->forgetHeldResults(); }

    void groupWidgetRowsAndSingleDelete();
    void keptCopyFollowsOneRule_data();
    void keptCopyFollowsOneRule();
    void groupWidgetShowsNamesAsPlainText();
    void rowToolTipNamesTheMachinesPath_data();
    void rowToolTipNamesTheMachinesPath();
    void singleDeleteRefusesTheLastCopy();
    void emptyResult();
    void lazyListBuildsAsTheUserScrolls();
    void tabsSortingAndPruning();
    void selectionSurvivesAPrune();
    void cleanButtonNeedsASelection();
    void finderScansCachesAndRescans();
    void freshCacheIsShownWithoutScanning();
    void storedCacheIsReadOffTheGuiThread();
    void scanAskedWhileTheCacheIsRead();
    void batchCleanRemovesGroupFromPageAndCache();
    void batchCleanFailuresAreListed();
    void singleDeleteUpdatesTheCache();
    void cleanGoesOnAfterItsDialogCloses();
    void pageGoesWhileItScans();

private:
    ktest::TestServer m_server;
};

void TestReFilePages::initTestCase()
{
    kestruneInitResources();
    // Usage events go to a server of the test's own on the loopback address.
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
    m_server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({}));
}

void TestReFilePages::groupWidgetRowsAndSingleDelete()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(1, 20000));
    // One time for all three: the kept copy is then the first name.
    const QDateTime same = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 60);
    for (const QString& p : paths) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::ReadWrite) && f.setFileTime(same, QFileDevice::FileModificationTime));
    }
    const ReFileGroup g = findDuplicateFiles(defaultScanRoots(), {}).value(0);
    ReFileGroupWidget w(g);
    QCOMPARE(w.rowCount(), 3);
    QVERIFY(!w.rowCheckBox(0)->isChecked());
    QVERIFY(w.rowCheckBox(1)->isChecked());
    QCOMPARE(w.checkedCount(), 2);
    QCOMPARE(w.checkedBytes(), qint64(40000));
    QCOMPARE(w.checkedPaths(), (QStringList{paths[1], paths[2]}));

    // Double-clicking a row's size badge shows its file in the file manager.
    QLabel* badge = nullptr;
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("19.53KB") && l->property("rowIndex").toInt() == 2)
            badge = l;
    QVERIFY(badge);
    QTest::mouseDClick(badge, Qt::LeftButton);
    QFile log(kplat::revealLogPath());
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).trimmed(),
             QStringLiteral("/select,C:\\Users\\tester\\Music\\c.jpg"));

    // A read-only copy is deleted by its row's action, without a question.
    QVERIFY(kplat::setReadOnly(paths[1], true));
    QSignalSpy deleted(&w, &ReFileGroupWidget::fileDeleted);
    QSignalSpy changed(&w, &ReFileGroupWidget::selectionChanged);
    w.deleteRow(1);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted[0][0].toString(), paths[1]);
    QVERIFY(changed.count() >= 1);
    QVERIFY(!QFileInfo::exists(paths[1]));
    QVERIFY(w.isRowDeleted(1));
    QCOMPARE(w.checkedCount(), 1);
    QCOMPARE(w.checkedPaths(), QStringList{paths[2]});
    QVERIFY(!w.rowDeleteButton(1)->isEnabled());
    w.deleteRow(1);   // a deleted row does nothing
    w.deleteRow(7);   // nor a row that does not exist
    QCOMPARE(deleted.count(), 1);
}

void TestReFilePages::keptCopyFollowsOneRule_data()
{
    // Each copy: "folder/name@milliseconds after a whole second".
    QTest::addColumn<QStringList>("copies");
    QTest::addColumn<QString>("kept");
    QTest::newRow("a copy's name, same time") << QStringList{QStringLiteral("Downloads/安装包 (2).zip@0"),
                                                             QStringLiteral("Downloads/安装包.zip@0")}
                                              << QStringLiteral("Downloads/安装包.zip");
    QTest::newRow("within one second") << QStringList{QStringLiteral("Downloads/b.zip@700"),
                                                      QStringLiteral("Downloads/a.zip@300")}
                                       << QStringLiteral("Downloads/a.zip");
    QTest::newRow("the newer copy") << QStringList{QStringLiteral("Downloads/安装包.zip@0"),
                                                   QStringLiteral("Downloads/安装包 (2).zip@5000")}
                                    << QStringLiteral("Downloads/安装包 (2).zip");
    QTest::newRow("one name in two folders") << QStringList{QStringLiteral("Downloads/x.zip@10"),
                                                            QStringLiteral("Documents/x.zip@900")}
                                             << QStringLiteral("Documents/x.zip");
    QTest::newRow("three copies") << QStringList{QStringLiteral("Music/报告 - 副本.pdf@100"),
                                                 QStringLiteral("Documents/报告.pdf@999"),
                                                 QStringLiteral("Downloads/报告.pdf.bak@0")}
                                  << QStringLiteral("Documents/报告.pdf");
}

// Whatever order the walk or the cache hands the copies over in, and after a
// round trip through clean.db (which keeps whole seconds), the same copy is
// kept: by the group's widget, by the page for a group without one, by the
// page in every order it shows, and by the deletion of every copy.
void TestReFilePages::keptCopyFollowsOneRule()
{
    QFETCH(QStringList, copies);
    QFETCH(QString, kept);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QDateTime t = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch() - 3600);
    QList<ReFileEntry> files;
    for (const QString& c : copies) {
        const QString rel = c.section(QLatin1Char('@'), 0, 0);
        files << entry(QStringLiteral("/u/") + rel, 4096, t.addMSecs(c.section(QLatin1Char('@'), 1).toInt()));
    }
    const QString keptPath = QStringLiteral("/u/") + kept;
    auto keptBy = [](const QStringList& selected, const QList<ReFileEntry>& all) {
        QStringList left;
        for (const ReFileEntry& e : all)
            if (!selected.contains(e.absoluteFilePath))
                left << e.absoluteFilePath;
        return left;
    };

    std::sort(files.begin(), files.end(), [](const ReFileEntry& a, const ReFileEntry& b) {
        return a.absoluteFilePath < b.absoluteFilePath;
    });
    do {
        ReFileGroup g;
        g.title = QStringLiteral("汇总1");
        g.hash = QStringLiteral("h");
        g.category = QStringLiteral("archive");
        g.files = files;
        g.reclaimableBytes = 4096 * (files.size() - 1);

        ReFileGroupWidget w(g);
        QCOMPARE(keptBy(w.checkedPaths(), files), QStringList{keptPath});

        // The page, with the group not yet built, then built, in every order.
        ReFileRunWidget run;
        run.setGroups({g});
        QCOMPARE(keptBy(run.selectedFilePaths(), files), QStringList{keptPath});
        run.resize(700, 500);
        run.show();
        finishBuilding(run);
        QCOMPARE(keptBy(run.selectedFilePaths(), files), QStringList{keptPath});
        run.dateSortButton()->click();   // oldest first
        finishBuilding(run);
        QCOMPARE(keptBy(run.selectedFilePaths(), files), QStringList{keptPath});
        run.sizeSortButton()->click();
        finishBuilding(run);
        QCOMPARE(keptBy(run.selectedFilePaths(), files), QStringList{keptPath});

        // Read back from clean.db, as after a restart.
        CDataManager* dm = CDataManager::instance();
        dm->setReFileCache({g}, true);
        dm->flushBackgroundWrites();
        dm->forgetHeldResults();
        QVERIFY(dm->loadReFileCache());
        const QList<ReFileGroup> back = dm->reFileGroups();
        QCOMPARE(back.size(), 1);
        ReFileGroupWidget restored(back.first());
        QCOMPARE(keptBy(restored.checkedPaths(), back.first().files), QStringList{keptPath});
        ReFileRunWidget again;
        again.setGroups(back);
        QCOMPARE(keptBy(again.selectedFilePaths(), back.first().files), QStringList{keptPath});
        dm->clearReFileCache();
    } while (std::next_permutation(files.begin(), files.end(), [](const ReFileEntry& a, const ReFileEntry& b) {
        return a.absoluteFilePath < b.absoluteFilePath;
    }));
}

void TestReFilePages::groupWidgetShowsNamesAsPlainText()
{
    const QDateTime t = QDateTime::currentDateTime();
    ReFileGroup g;
    g.files << entry(QStringLiteral("/x/<b>b<b>&amp;<i>.jpg"), 6000, t)
            << entry(QStringLiteral("/y/a very long name that goes on and on and on and never seems to end at all.jpg"),
                     6000, t);
    ReFileGroupWidget w(g);
    QLabel* name = w.rowNameLabel(0);
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(name->text(), QStringLiteral("<b>b<b>&amp;<i>.jpg"));
    QVERIFY(name->toolTip().contains(QStringLiteral("&lt;b&gt;b&lt;b&gt;&amp;amp;&lt;i&gt;.jpg")));
    QVERIFY(!name->toolTip().contains(QStringLiteral("<b>")));
    QVERIFY(w.rowNameLabel(1)->text().endsWith(QChar(0x2026)));
    QCOMPARE(w.rowNameLabel(1)->width(), 225);
}

void TestReFilePages::rowToolTipNamesTheMachinesPath_data()
{
    QTest::addColumn<QString>("file");    // on the test machine, Windows form
    QTest::addColumn<QString>("shown");   // the tool tip's path line
    QTest::newRow("documents") << QStringLiteral("C:\\Users\\tester\\Documents\\素材\\旅行vlog.mp4")
                               << QStringLiteral("C:/Users/tester/Documents/素材/旅行vlog.mp4");
    QTest::newRow("another drive") << QStringLiteral("D:\\资料\\旅行vlog.mp4") << QStringLiteral("D:/资料/旅行vlog.mp4");
    QTest::newRow("markup in a folder's name") << QStringLiteral("C:\\Users\\tester\\<i>x</i>\\旅行vlog.mp4")
                                               << QStringLiteral("C:/Users/tester/&lt;i&gt;x&lt;/i&gt;/旅行vlog.mp4");
}

// Two rows of a group often have the same name: the tool tip's path tells
// them apart, written as the machine's path.
void TestReFilePages::rowToolTipNamesTheMachinesPath()
{
    QFETCH(QString, file);
    QFETCH(QString, shown);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QDateTime t = QDateTime::currentDateTime();
    ReFileGroup g;
    g.files << entry(m.path(file), 6000, t)
            << entry(m.path(QStringLiteral("C:\\Users\\tester\\Downloads\\旅行vlog.mp4")), 6000, t);
    ReFileGroupWidget w(g);
    const QString tip = w.rowNameLabel(0)->toolTip();
    QCOMPARE(tip, QStringLiteral("<p style='white-space:pre'>文件名：旅行vlog.mp4<br/>路径：%1</p>").arg(shown));
    QVERIFY(!tip.contains(m.root()));
    QVERIFY(!tip.contains(m.driveRoot(QLatin1Char('D'))));
    QVERIFY(w.rowNameLabel(1)->toolTip().contains(QStringLiteral("路径：C:/Users/tester/Downloads/旅行vlog.mp4")));
}

void TestReFilePages::singleDeleteRefusesTheLastCopy()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(2, 30000);
    const QString a = docs(QStringLiteral("a.bin")), b = downloads(QStringLiteral("b.bin"));
    QVERIFY(write(a, data));
    QVERIFY(write(b, data));
    const ReFileGroup g = findDuplicateFiles(defaultScanRoots(), {}).value(0);
    ReFileGroupWidget w(g);
    QVERIFY(QFile::remove(a));   // gone since the scan
    QStringList seen;
    ModalHand hand([&](QWidget* d) {
        seen << messageText(d);
        if (auto* box = qobject_cast<QMessageBox*>(d))
            box->button(QMessageBox::Ok)->click();
    });
    QSignalSpy deleted(&w, &ReFileGroupWidget::fileDeleted);
    w.deleteRow(1);
    QCOMPARE(deleted.count(), 0);
    QVERIFY(QFileInfo::exists(b));
    QCOMPARE(seen, QStringList{QStringLiteral("删除失败：C:\\Users\\tester\\Downloads\\b.bin\n最后一份副本，已保留")});
    QVERIFY(w.rowDeleteButton(1)->isEnabled());

    // The copy that vanished leaves its row.
    w.deleteRow(0);
    QCOMPARE(deleted.count(), 1);
    QVERIFY(w.isRowDeleted(0));
}

void TestReFilePages::emptyResult()
{
    ReFileRunWidget run;
    run.resize(700, 500);
    run.show();
    run.setGroups({});
    finishBuilding(run);
    QVERIFY(run.builtWidgets().isEmpty());
    QLabel* none = run.findChild<QLabel*>(QStringLiteral("refileEmptyLabel"));
    QVERIFY(none);
    QTRY_VERIFY(none->isVisible());
    QCOMPARE(none->text(), QStringLiteral("未发现重复文件"));
    for (const auto& tab : ReFileRunWidget::tabs())
        QCOMPARE(run.tabButton(tab.first)->sizeText(), QStringLiteral("0B"));
    QCOMPARE(run.titleLabel()->text().count(QStringLiteral(">0B<")), 2);
    QCOMPARE(run.cleanButton()->text(), QStringLiteral("一键清理"));
    QVERIFY(run.refreshButton()->isVisible());
    QVERIFY(run.subtitleLabel()->text().startsWith(QStringLiteral("C盘(系统盘)共")));

    run.resetForScan();
    QVERIFY(run.isScanning());
    QCOMPARE(run.cleanButton()->text(), QStringLiteral("扫描中"));
    QVERIFY(!run.refreshButton()->isVisible());
    QSignalSpy clean(&run, &ReFileRunWidget::cleanNowClicked);
    run.cleanButton()->click();   // nothing while scanning
    QCOMPARE(clean.count(), 0);
}

void TestReFilePages::lazyListBuildsAsTheUserScrolls()
{
    const QDateTime t = QDateTime::currentDateTime();
    QList<ReFileGroup> groups;
    for (int i = 0; i < 100; ++i)
        groups << fakeGroup(QStringLiteral("g%1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("doc"), 3, 10000 + i,
                            t.addSecs(-i * 60));
    ReFileRunWidget run;
    run.resize(700, 500);
    run.show();
    run.setGroups(groups);
    // Building pauses once the view is filled (160 pixels beyond it).
    QTRY_VERIFY(run.builtWidgets().size() > 0);
    QTest::qWait(100);
    const int firstBatch = run.builtWidgets().size();
    QVERIFY2(firstBatch > 0 && firstBatch < 20, qPrintable(QString::number(firstBatch)));
    QVERIFY(run.isBuilding());
    const qint64 before = run.selectedBytes();
    const int beforeCount = run.selectedCount();
    QCOMPARE(beforeCount, 200);
    QCOMPARE(run.selectedFilePaths().size(), 200);

    // Scrolling to the end, again and again, builds the rest two at a time.
    QScrollBar* bar = run.scrollArea()->verticalScrollBar();
    for (int i = 0; i < 200 && run.isBuilding(); ++i) {
        bar->setValue(bar->maximum());
        QTest::qWait(5);
    }
    QVERIFY(!run.isBuilding());
    QCOMPARE(run.builtWidgets().size(), 100);
    QCOMPARE(run.selectedBytes(), before);
    QCOMPARE(run.selectedCount(), beforeCount);
}

void TestReFilePages::tabsSortingAndPruning()
{
    const QDateTime t = QDateTime::currentDateTime();
    ReFileRunWidget run;
    run.resize(700, 500);
    run.show();
    const ReFileGroup pics = fakeGroup(QStringLiteral("pics"), QStringLiteral("image"), 3, 1000, t.addDays(-2));
    const ReFileGroup docs2 = fakeGroup(QStringLiteral("docs"), QStringLiteral("doc"), 2, 5000, t.addDays(-1));
    run.setGroups({pics, docs2});
    finishBuilding(run);
    QCOMPARE(run.tabButton(QStringLiteral("all"))->sizeText(), QStringLiteral("6.84KB"));
    QCOMPARE(run.tabButton(QStringLiteral("image"))->sizeText(), QStringLiteral("1.95KB"));
    QCOMPARE(run.tabButton(QStringLiteral("video"))->sizeText(), QStringLiteral("0B"));
    QVERIFY(run.tabButton(QStringLiteral("all"))->isChecked());

    // A tab without groups: an empty list.
    run.tabButton(QStringLiteral("video"))->click();
    finishBuilding(run);
    QCOMPARE(run.currentTab(), QStringLiteral("video"));
    QVERIFY(run.builtWidgets().isEmpty());
    QVERIFY(run.selectedFilePaths().isEmpty());
    run.tabButton(QStringLiteral("all"))->click();
    finishBuilding(run);

    // Size order by default; the first press on the date button sorts oldest first.
    QCOMPARE(run.visibleGroupList()[0].title, QStringLiteral("docs"));
    QCOMPARE(run.dateSortButton()->text(), QStringLiteral("最后修改时间 "));
    QCOMPARE(run.sizeSortButton()->text(), QStringLiteral("大小 ↓"));
    run.dateSortButton()->click();
    finishBuilding(run);
    QCOMPARE(run.dateSortButton()->text(), QStringLiteral("最后修改时间 ↑"));
    QCOMPARE(run.sizeSortButton()->text(), QStringLiteral("大小 "));
    QCOMPARE(run.visibleGroupList()[0].title, QStringLiteral("pics"));
    QCOMPARE(run.visibleGroupList()[0].files[0].lastModified, t.addDays(-2).addSecs(-2));

    // Pruning: one of two drops the group; one of three keeps (n-1) x size.
    run.removeFiles({docs2.files[0].absoluteFilePath, pics.files[0].absoluteFilePath});
    finishBuilding(run);
    QCOMPARE(run.groups().size(), 1);
    QCOMPARE(run.groups()[0].title, QStringLiteral("pics"));
    QCOMPARE(run.groups()[0].files.size(), 2);
    QCOMPARE(run.groups()[0].reclaimableBytes, qint64(1000));
    QCOMPARE(run.tabButton(QStringLiteral("all"))->sizeText(), QStringLiteral("1000B"));
    QCOMPARE(run.tabButton(QStringLiteral("doc"))->sizeText(), QStringLiteral("0B"));
}

void TestReFilePages::selectionSurvivesAPrune()
{
    const QDateTime t = QDateTime::currentDateTime();
    ReFileRunWidget run;
    run.resize(700, 500);
    run.show();
    const ReFileGroup a = fakeGroup(QStringLiteral("a"), QStringLiteral("doc"), 3, 9000, t);
    const ReFileGroup b = fakeGroup(QStringLiteral("b"), QStringLiteral("doc"), 3, 8000, t.addSecs(-600));
    run.setGroups({a, b});
    finishBuilding(run);
    QCOMPARE(run.builtWidgets().size(), 2);
    ReFileGroupWidget* wa = run.builtWidgets()[0];
    QCOMPARE(wa->group().title, QStringLiteral("a"));
    // The user keeps the second copy of a and also marks its first.
    wa->rowCheckBox(1)->setChecked(false);
    wa->rowCheckBox(0)->setChecked(true);
    const QStringList chosen = wa->checkedPaths();
    QCOMPARE(chosen.size(), 2);

    run.removeFiles({b.files[2].absoluteFilePath});
    finishBuilding(run);
    QCOMPARE(run.builtWidgets()[0]->checkedPaths(), chosen);
    // A sort keeps the marks as well; a new result starts over.
    run.sizeSortButton()->click();
    finishBuilding(run);
    QCOMPARE(run.builtWidgets().last()->group().title, QStringLiteral("a"));
    QCOMPARE(run.builtWidgets().last()->checkedPaths().size(), 2);
    QVERIFY(!run.builtWidgets().last()->checkedPaths().contains(a.files[1].absoluteFilePath));
    run.setGroups({a});
    finishBuilding(run);
    QVERIFY(!run.builtWidgets()[0]->rowCheckBox(0)->isChecked());
}

void TestReFilePages::cleanButtonNeedsASelection()
{
    const QDateTime t = QDateTime::currentDateTime();
    ReFileRunWidget run;
    run.resize(700, 500);
    run.show();
    run.setGroups({fakeGroup(QStringLiteral("a"), QStringLiteral("doc"), 2, 9000, t)});
    finishBuilding(run);
    run.builtWidgets()[0]->rowCheckBox(1)->setChecked(false);
    QVERIFY(run.selectedFilePaths().isEmpty());
    QStringList seen;
    ModalHand hand([&](QWidget* d) {
        seen << messageText(d);
        if (auto* box = qobject_cast<QMessageBox*>(d))
            box->button(QMessageBox::Ok)->click();
    });
    QSignalSpy clean(&run, &ReFileRunWidget::cleanNowClicked);
    run.cleanButton()->click();
    QCOMPARE(seen, QStringList{QStringLiteral("请选择要删除的文件！")});
    QCOMPARE(clean.count(), 0);
    run.builtWidgets()[0]->rowCheckBox(1)->setChecked(true);
    run.cleanButton()->click();
    QCOMPARE(clean.count(), 1);
}

void TestReFilePages::finderScansCachesAndRescans()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(3, 80000);
    QVERIFY(write(docs(QStringLiteral("x.png")), data));
    QVERIFY(write(downloads(QStringLiteral("x (1).png")), data));
    ReFileWidget page;
    page.resize(700, 536);
    page.show();
    QCOMPARE(page.stack()->currentWidget(), page.homePage());
    QVERIFY(!page.showCachedResult());
    m_server.clearRecords();
    emit page.homePage()->sigStartScan();
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    waitForScan(page);
    QCOMPARE(page.runPage()->groups().size(), 1);
    // The finished scan is reported: what it found, in bytes and files.
    QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), 1));
    const QJsonObject event = m_server.requests(QStringLiteral("/v1/appar/point")).at(0).json;
    QCOMPARE(event.value(QStringLiteral("module")).toString(), QStringLiteral("duplicate_file"));
    QCOMPARE(event.value(QStringLiteral("eventCode")).toString(), QStringLiteral("scan_result"));
    QCOMPARE(event.value(QStringLiteral("page")).toString(), QStringLiteral("main"));
    QCOMPARE(event.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QCOMPARE(event.value(QStringLiteral("scanSizeBytes")).toVariant().toLongLong(), qint64(80000));
    QCOMPARE(event.value(QStringLiteral("scanItemCount")).toInt(), 2);
    QCOMPARE(event.value(QStringLiteral("cleanSizeBytes")).toVariant().toLongLong(), qint64(0));
    CDataManager* dm = CDataManager::instance();
    dm->flushBackgroundWrites();
    qint64 total = 0, checked = 0;
    int rows = 0;
    QDateTime time;
    QVERIFY(readScanCacheSummary(QStringLiteral("refile"), &total, &checked, &rows, &time));
    QCOMPARE(rows, 2);
    QCOMPARE(total, qint64(80000));

    // The re-scan button forgets the cache and finds the new copy too.
    QVERIFY(write(music(QStringLiteral("x.png")), data));
    page.runPage()->refreshButton()->click();
    waitForScan(page);
    QCOMPARE(page.runPage()->groups().value(0).files.size(), 3);
    QCOMPARE(dm->reFileGroups().value(0).reclaimableBytes, qint64(160000));

    // Read back after a restart of the program: (n - 1) x size again.
    dm->forgetHeldResults();
    QVERIFY(dm->loadReFileCache());
    QCOMPARE(dm->reFileGroups().value(0).reclaimableBytes, qint64(160000));
}

void TestReFilePages::freshCacheIsShownWithoutScanning()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const ReFileGroup g = fakeGroup(QStringLiteral("cached"), QStringLiteral("image"), 2, 7000, QDateTime::currentDateTime());
    CDataManager::instance()->setReFileCache({g}, false);
    ReFileWidget page;
    page.preScan();
    QVERIFY(cacheLoadsSettled());
    QVERIFY(!page.isScanning());
    QCOMPARE(page.stack()->currentWidget(), page.homePage());   // a pre-scan leaves the page alone
    QCOMPARE(page.runPage()->groups().size(), 1);
    QVERIFY(page.showCachedResult());
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    emit page.homePage()->sigStartScan();
    QVERIFY(cacheLoadsSettled());
    QVERIFY(!page.isScanning());
    QCOMPARE(page.runPage()->groups().value(0).title, QStringLiteral("cached"));
}

void TestReFilePages::storedCacheIsReadOffTheGuiThread()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const ReFileGroup g = fakeGroup(QStringLiteral("stored"), QStringLiteral("doc"), 3, 5000, QDateTime::currentDateTime());
    CDataManager* dm = CDataManager::instance();
    dm->setReFileCache({g}, true);
    dm->forgetHeldResults();   // as after a restart: only clean.db has it

    // The summary row and the groups are read on worker threads: nothing
    // arrives before the event loop runs.
    ReFileWidget page;
    page.showCachedResult();
    QCOMPARE(page.stack()->currentWidget(), page.homePage());
    QVERIFY(page.runPage()->groups().isEmpty());
    QVERIFY(dm->reFileGroups().isEmpty());
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    QCOMPARE(groupPaths(page.runPage()->groups()), groupPaths({g}));
    QVERIFY(!page.isScanning());

    // A page destroyed while its read runs is never called back; the data
    // manager still gets the result.
    dm->forgetHeldResults();
    auto* gone = new ReFileWidget;
    gone->preScan();
    gone->showCachedResult();
    delete gone;
    QVERIFY(cacheLoadsSettled());
    QCOMPARE(groupPaths(dm->reFileGroups()), groupPaths({g}));

    // Nothing cached: the scan asked for never starts for a page that is gone.
    dm->clearReFileCache();
    dm->forgetHeldResults();
    m_server.clearRecords();
    gone = new ReFileWidget;
    gone->preScan();
    delete gone;
    QVERIFY(cacheLoadsSettled());
    QTest::qWait(50);
    QVERIFY(m_server.requests(QStringLiteral("/v1/appar/point")).isEmpty());
}

void TestReFilePages::scanAskedWhileTheCacheIsRead()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(9, 30000);
    QVERIFY(write(docs(QStringLiteral("y.png")), data));
    QVERIFY(write(downloads(QStringLiteral("y.png")), data));

    // The pre-scan and the start button before the cache is known: one scan.
    {
        m_server.clearRecords();
        ReFileWidget page;
        page.preScan();
        page.startScan();
        QVERIFY(!page.isScanning());
        waitForScan(page);
        QCOMPARE(page.runPage()->groups().size(), 1);
        QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), 1));
        QTest::qWait(50);
        QCOMPARE(m_server.requests(QStringLiteral("/v1/appar/point")).size(), 1);
    }

    // A stored result still being read when the user asks for a new scan:
    // the scan wins, the late result never reaches the page.
    const ReFileGroup g = fakeGroup(QStringLiteral("stored"), QStringLiteral("doc"), 2, 5000, QDateTime::currentDateTime());
    CDataManager* dm = CDataManager::instance();
    dm->setReFileCache({g}, true);
    dm->forgetHeldResults();
    ReFileWidget page;
    page.showCachedResult();   // the read starts off the GUI thread
    page.onReScanClicked();
    QVERIFY(page.isScanning());
    waitForScan(page);
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    QCOMPARE(page.runPage()->groups().size(), 1);
    QCOMPARE(page.runPage()->groups().value(0).files.size(), 2);
    QVERIFY(!groupPaths(page.runPage()->groups()).contains(g.files.value(0).absoluteFilePath));
    QVERIFY(!groupPaths(dm->reFileGroups()).contains(g.files.value(0).absoluteFilePath));
}

void TestReFilePages::batchCleanRemovesGroupFromPageAndCache()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(4, 1024 * 1024), QStringLiteral(".mp4"));
    const QByteArray other = content(5, 6000);
    QVERIFY(write(docs(QStringLiteral("keep1.txt")), other));
    QVERIFY(write(downloads(QStringLiteral("keep2.txt")), other));
    ReFileWidget page;
    scanShown(page);
    QCOMPARE(page.runPage()->groups().size(), 2);
    // Only the video group is chosen.
    for (ReFileGroupWidget* w : page.runPage()->builtWidgets())
        if (w->group().category == QLatin1String("doc"))
            w->rowCheckBox(1)->setChecked(false);
    QCOMPARE(page.runPage()->selectedFilePaths().size(), 2);

    CleanDialogs dialogs;
    QSignalSpy cleaned(&page, &ReFileWidget::cleanNowClicked);
    page.onCleanNowClicked();
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("是否确定要清理重复文件")});
    QCOMPARE(dialogs.doneText, QStringLiteral("本次清理为您节约空间2.00MB"));
    QCOMPARE(cleaned.count(), 1);
    QCOMPARE(page.runPage()->groups().size(), 1);
    QCOMPARE(page.runPage()->groups()[0].category, QStringLiteral("doc"));
    int left = 0;
    for (const QString& p : paths)
        left += QFileInfo::exists(p) ? 1 : 0;
    QCOMPARE(left, 1);
    CDataManager* dm = CDataManager::instance();
    QCOMPARE(dm->reFileGroups().size(), 1);
    dm->forgetHeldResults();
    QVERIFY(dm->loadReFileCache());
    QCOMPARE(groupPaths(dm->reFileGroups()),
             (QSet<QString>{docs(QStringLiteral("keep1.txt")), downloads(QStringLiteral("keep2.txt"))}));
}

void TestReFilePages::batchCleanFailuresAreListed()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(6, 9000), QStringLiteral(".doc"));
    ReFileWidget page;
    scanShown(page);
    const QStringList chosen = page.runPage()->selectedFilePaths();
    QCOMPARE(chosen.size(), 2);
    for (const QString& p : chosen)
        kplat::faults::markInUse(p);
    CleanDialogs dialogs;
    page.onCleanNowClicked();
    QCOMPARE(dialogs.doneText, QString());
    QCOMPARE(dialogs.messages.size(), 2);
    QStringList lines = dialogs.messages[1].split(QLatin1Char('\n'));
    QCOMPARE(lines.takeFirst(), QStringLiteral("以下文件清理失败："));
    QCOMPARE(lines.size(), 2);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(lines[i], QStringLiteral("%1（文件正在被使用）").arg(kplat::windowsPath(chosen[i], true)));
    QVERIFY(lines[0].startsWith(QStringLiteral("C:/Users/tester/")));
    QCOMPARE(page.runPage()->groups().value(0).files.size(), 3);
    for (const QString& p : paths)
        QVERIFY(QFileInfo::exists(p));
}

void TestReFilePages::singleDeleteUpdatesTheCache()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    threeCopies(content(7, 12000), QStringLiteral(".zip"));
    ReFileWidget page;
    scanShown(page);
    ReFileGroupWidget* w = page.runPage()->builtWidgets().value(0);
    QVERIFY(w);
    const QString gone = w->group().files[1].absoluteFilePath;
    w->deleteRow(1);
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(page.runPage()->groups().value(0).files.size(), 2);
    CDataManager* dm = CDataManager::instance();
    dm->forgetHeldResults();
    QVERIFY(dm->loadReFileCache());
    QCOMPARE(dm->reFileGroups().value(0).files.size(), 2);
    QVERIFY(!groupPaths(dm->reFileGroups()).contains(gone));
}

void TestReFilePages::cleanGoesOnAfterItsDialogCloses()
{
    // The user closes the progress dialog while the delete still runs: the
    // page stays busy for the quit path until it ends, and no second delete
    // (which could keep the copy the first one removes) starts meanwhile.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(9, 20000), QStringLiteral(".pdf"));
    ReFileWidget page;
    scanShown(page);
    const QStringList chosen = page.runPage()->selectedFilePaths();
    QCOMPARE(chosen.size(), 2);

    QSemaphore entered;
    QSemaphore gate;
    kplat::faults::beforeConfinedAction([&](const QString&) {
        entered.release();
        gate.acquire();
    });
    CleanDialogs dialogs;
    dialogs.onProgress = [&](QWidget* w) {
        // Closed with its cross once the delete is held.
        QTRY_VERIFY(entered.available() > 0);
        ktest::pressButton(w, QStringLiteral("×"));
    };
    page.onCleanNowClicked();
    QVERIFY(page.isCleaning());

    // A second clean and a single delete are refused while it runs.
    page.onCleanNowClicked();
    ReFileGroupWidget* w = page.runPage()->builtWidgets().value(0);
    QVERIFY(w);
    w->deleteRow(0);
    QCOMPARE(dialogs.messages, (QStringList{QStringLiteral("是否确定要清理重复文件"),
                                            QStringLiteral("重复文件正在清理中，请稍后"),
                                            QStringLiteral("重复文件正在清理中，请稍后")}));
    for (const QString& p : paths)
        QVERIFY(QFileInfo::exists(p));   // the first removal is still held

    gate.release(100);
    QTRY_VERIFY_WITH_TIMEOUT(!page.isCleaning(), 10000);
    kplat::faults::beforeConfinedAction(nullptr);
    // The outcome reaches the page once the task has ended.
    QTRY_COMPARE(page.runPage()->groups().size(), 0);
    QCOMPARE(dialogs.doneText, QString());   // the dialog was closed before the end
    for (const QString& p : paths)
        QCOMPARE(QFileInfo::exists(p), !chosen.contains(p));
}

void TestReFilePages::pageGoesWhileItScans()
{
    // The scan stops at its next file or block when asked; the page waits
    // for that and never terminates the thread.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(8, 4 * 1024 * 1024);
    for (int i = 0; i < 24; ++i)
        QVERIFY(write(docs(QStringLiteral("big/%1.bin").arg(i)), data));
    auto* page = new ReFileWidget;
    page->startScan();
    QVERIFY(cacheLoadsSettled());   // nothing cached: the scan has started
    QVERIFY(page->isScanning());
    QTest::qWait(20);
    delete page;
    // A page of its own again scans the same files to the end.
    ReFileWidget again;
    again.startScan();
    waitForScan(again);
    QCOMPARE(again.runPage()->groups().value(0).files.size(), 24);
}

QTEST_MAIN(TestReFilePages)
#include "tst_refilepages.moc"
