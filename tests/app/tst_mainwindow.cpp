// The main window: rows and pages through the page factory, the start-up
// pre-scan queue, badges from the data manager, the start-up lock of the
// rows and Ctrl+O.

#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "resources/resources.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTimer>
#include <QFontMetrics>
#include <QtTest>

#include <memory>

// A feature page that records the window's calls.
class FakePage : public QWidget {
    Q_OBJECT
public:
    explicit FakePage(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        ++created;
    }
    void preScan() { preScans.append({property("row").toInt(), clock.elapsed()}); }
    bool enter()
    {
        ++entries;
        return true;
    }
    bool busy() const { return busyFlag; }

    static inline int created = 0;
    static inline QElapsedTimer clock;
    static inline QList<QPair<int, qint64>> preScans;
    int entries = 0;
    bool busyFlag = false;
};

namespace {

// The row's entry: a FakePage that knows its row.
// The window's tests do not depend on which feature pages exist: every row
// starts as a plain stand-in, and a test swaps in fake pages where it needs them.
void plainRow(int row)
{
    pages::setPageEntryForTesting(row, [row] {
        pages::PageEntry e;
        e.plain = true;
        e.create = [row] { return pages::createPlainPage(row); };
        return e;
    });
}

void fakeRow(int row)
{
    pages::setPageEntryForTesting(row, [row] {
        pages::PageEntry e = pages::featurePage<FakePage, &FakePage::preScan, &FakePage::enter, &FakePage::busy>();
        e.create = [row] {
            auto* p = new FakePage;
            p->setProperty("row", QVariant(row));
            return static_cast<QWidget*>(p);
        };
        return e;
    });
}

MainWindowOptions quiet()
{
    MainWindowOptions o;
    o.startBackgroundWork = false;
    return o;
}

CCleanScanResult junk(qint64 total, qint64 selected = 0)
{
    CCleanScanResult r;
    r.totalBytes = total;
    r.selectedBytes = selected;
    return r;
}

StartupItem startupItem(const QString& name, const QString& type)
{
    StartupItem s;
    s.name = name;
    s.command = QStringLiteral("C:\\P\\%1.exe").arg(name);
    s.type = type;
    s.enabled = true;
    return s;
}

// An entry switched off earlier ("[DISABLED]_" and its name).
StartupItem switchedOff(const QString& name, const QString& type)
{
    StartupItem s = startupItem(QStringLiteral("[DISABLED]_") + name, type);
    s.enabled = false;
    return s;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tenRowsWithPlainPagesUntilBuilt();
    void factoryNamesTheBuiltPages();
    void featurePageCreatedOnceAndEnteredEachTime();
    void preScanQueueRunsBuiltRowsInOrderAndSpaced();
    void badgesFollowTheDataManager();
    void countBadgesWaitForTheResultsThemselves();
    void ctrlOClearsEveryBadgeOnTheNextTick();
    void rowsOpenAtOnceWhenNothingIsCached();
    void rowsOpenWhenCachedFiguresAreStable();
    void homeScanLocksAndUnlocksTheRows();
    void longestBadgesFitTheirRows();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestMainWindow::initTestCase()
{
    kestruneInitResources();
}

void TestMainWindow::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    FakePage::created = 0;
    FakePage::preScans.clear();
    FakePage::clock.start();
    for (int row = 1; row < pages::kRowCount; ++row)
        plainRow(row);
}

void TestMainWindow::cleanup()
{
    for (int row = 0; row < pages::kRowCount; ++row)
        pages::setPageEntryForTesting(row, nullptr);
    CDataManager::instance()->flushBackgroundWrites();
    m_machine.reset();
}

void TestMainWindow::tenRowsWithPlainPagesUntilBuilt()
{
    MainWindow w(nullptr, quiet());
    QCOMPARE(w.navigationList()->count(), 10);
    const QStringList labels = {"首页", "C盘瘦身", "微信专清", "大文件搬家", "目录迁移",
                                "软件搬家", "重复文件", "电脑加速", "电脑优化", "卸载应用"};
    for (int row = 0; row < 10; ++row) {
        auto* rowWidget = w.navigationList()->itemWidget(w.navigationList()->item(row));
        QVERIFY(rowWidget);
        const QList<QLabel*> texts = rowWidget->findChildren<QLabel*>();
        QVERIFY(std::any_of(texts.begin(), texts.end(), [&](QLabel* l) { return l->text() == labels.at(row); }));
    }
    QCOMPARE(w.currentRow(), 0);
    QCOMPARE(w.pageStack()->currentWidget(), static_cast<QWidget*>(w.homePage()));
    QCOMPARE(w.pageStack()->count(), 1);

    // A row without a feature page gets a plain page, created on first
    // selection and only then.
    w.selectRow(3);
    QWidget* page = w.pageStack()->currentWidget();
    QCOMPARE(page, w.existingPage(3));
    QVERIFY(page);
    QCOMPARE(page->objectName(), QStringLiteral("plainPage"));
    QCOMPARE(page->property("row").toInt(), 3);
    QCOMPARE(w.pageStack()->count(), 2);
    w.selectRow(0);
    w.selectRow(3);
    QCOMPARE(w.pageStack()->count(), 2);
    QCOMPARE(w.pageStack()->currentWidget(), page);
    QVERIFY(!w.pageForRow(10));
    QVERIFY(!w.pageForRow(-1));
}

void TestMainWindow::factoryNamesTheBuiltPages()
{
    for (int row = 1; row < pages::kRowCount; ++row)
        pages::setPageEntryForTesting(row, nullptr);
    const QHash<int, const char*> built = {
        {1, "CCleanManagerWidget"}, {2, "WeChatCleanWidget"}, {3, "FileMoveWidget"}, {4, "DirMoveWidget"},
        {5, "SoftwareMoveWidget"}, {6, "ReFileWidget"}, {7, "Accelerate"}, {8, "OptimizeWidget"},
        {9, "UninstallWidget"},
    };
    for (auto it = built.cbegin(); it != built.cend(); ++it) {
        const pages::PageEntry e = pages::pageEntry(it.key());
        QVERIFY2(!e.plain, it.value());
        // The junk cleaner is never pre-scanned.
        QCOMPARE(bool(e.preScan), it.key() != 1);
        std::unique_ptr<QWidget> page(e.create());
        QCOMPARE(page->metaObject()->className(), it.value());
        QVERIFY(!page->parent());
    }
    QVERIFY(bool(pages::pageEntry(6).enter));
    QVERIFY(bool(pages::pageEntry(5).enter));
    QVERIFY(bool(pages::pageEntry(5).busy));
    QVERIFY(!pages::pageEntry(7).enter);
    QVERIFY(bool(pages::pageEntry(1).busy));
    QVERIFY(bool(pages::pageEntry(2).enter));
    QVERIFY(bool(pages::pageEntry(2).busy));
    QVERIFY(bool(pages::pageEntry(9).busy));
    // The quit waits while files or folders are moved.
    for (int row : {3, 4}) {
        QVERIFY(bool(pages::pageEntry(row).enter));
        QVERIFY(bool(pages::pageEntry(row).busy));
    }
}

void TestMainWindow::featurePageCreatedOnceAndEnteredEachTime()
{
    fakeRow(3);
    MainWindow w(nullptr, quiet());
    QCOMPARE(FakePage::created, 0);
    w.selectRow(3);
    QCOMPARE(FakePage::created, 1);
    auto* page = qobject_cast<FakePage*>(w.pageStack()->currentWidget());
    QVERIFY(page);
    QCOMPARE(page->entries, 1);
    w.selectRow(0);
    w.selectRow(3);
    QCOMPARE(FakePage::created, 1);
    QCOMPARE(page->entries, 2);
    // A hand-over for the current row runs the entry hook again.
    QCOMPARE(w.handleCopyData(QStringLiteral("tip-nid=3")), 1);
    QCOMPARE(page->entries, 3);
    QVERIFY(FakePage::preScans.isEmpty());

    // A page of another class gets no hook.
    pages::PageEntry e = pages::featurePage<FakePage, &FakePage::preScan, &FakePage::enter>();
    QWidget other;
    e.enter(&other);
    e.preScan(&other);
    QVERIFY(FakePage::preScans.isEmpty());
}

void TestMainWindow::preScanQueueRunsBuiltRowsInOrderAndSpaced()
{
    fakeRow(4);
    fakeRow(6);
    fakeRow(9);
    fakeRow(1);   // the junk cleaner is never pre-scanned
    MainWindow w(nullptr, quiet());
    w.startPreScanQueue();
    QTRY_COMPARE_WITH_TIMEOUT(FakePage::preScans.size(), 3, 5000);
    QTest::qWait(300);
    QCOMPARE(FakePage::preScans.size(), 3);
    QCOMPARE(FakePage::preScans.at(0).first, 4);
    QCOMPARE(FakePage::preScans.at(1).first, 6);
    QCOMPARE(FakePage::preScans.at(2).first, 9);
    QCOMPARE(w.preScannedRows(), QList<int>({4, 6, 9}));
    // Each step waits 120 ms after the one before; the plain rows between
    // them cost no step.
    QVERIFY2(FakePage::preScans.at(1).second - FakePage::preScans.at(0).second >= 115,
             qPrintable(QString::number(FakePage::preScans.at(1).second - FakePage::preScans.at(0).second)));
    QVERIFY(FakePage::preScans.at(2).second - FakePage::preScans.at(1).second >= 115);
    // Plain rows are not created by the queue, nor is row 1.
    for (int row : {1, 2, 3, 5, 7, 8})
        QVERIFY2(!w.existingPage(row), qPrintable(QString::number(row)));
    QCOMPARE(FakePage::created, 3);
}

void TestMainWindow::badgesFollowTheDataManager()
{
    CDataManager* dm = CDataManager::instance();
    // The installed programs are stored in clean.db. The badges read only its
    // summary rows: until the list is held, row 9 shows the stored total of
    // every program; once held, programs without uninstall information drop
    // out.
    InstalledApp counted;
    counted.name = QStringLiteral("Counted");
    counted.path = QStringLiteral("C:/Program Files/Counted");
    counted.uninstallString = QStringLiteral("C:\\Program Files\\Counted\\uninst.exe");
    counted.sizeText = QStringLiteral("1.5 GB");
    InstalledApp left = counted;
    left.name = QStringLiteral("Left out");
    left.path.clear();
    left.sizeText = QStringLiteral("7 GB");
    QVERIFY(writeCacheInstalledAppsTable({counted, left}, QDateTime::currentDateTime()));
    MainWindow w(nullptr, quiet());
    // The summary rows are read off the GUI thread: the badge follows at a
    // later refresh.
    QTRY_COMPARE((w.refreshMenuBadges(), w.menuBadge(9)), QStringLiteral("8.50GB"));
    for (int row = 0; row < 9; ++row)
        QCOMPARE(w.menuBadge(row), QString());
    QVERIFY(dm->loadInstalledAppsCache());

    dm->setCleanScanResult(junk(1536), false);
    FileMoveGroup g1, g2;
    g1.totalSize = 1073741824;
    g2.totalSize = 1073741824;
    dm->setFileMoveCache({g1, g2}, false);
    DirMoveEntry d;
    d.size = 1023;
    dm->setDirMoveCache({d}, false);
    ReFileGroup r;
    r.reclaimableBytes = 0;
    dm->setReFileCache({r}, false);   // fresh, but 0 bytes: no badge
    // Rows 7 and 8 count what their pages can still do: the entries not
    // switched off (an entry whose program is missing twice, under its key
    // and among the invalid ones), the tweaks not in effect.
    dm->setStartupItems({startupItem("a", "current_user"), switchedOff("x", "current_user"),
                         startupItem("b", "current_user"), startupItem("c", "current_user")},
                        {startupItem("d", "all_users"), switchedOff("y", "all_users")},
                        {startupItem("e", "invalid"), switchedOff("x", "invalid")}, false);
    QHash<QString, bool> tweaks;
    for (const char* k : {"disable_uac", "show_file_extensions", "show_hidden_files"})
        tweaks.insert(QString::fromLatin1(k), false);
    for (const char* k : {"hide_shortcut_arrow", "taskbar_seconds"})
        tweaks.insert(QString::fromLatin1(k), true);
    dm->setOptimizeCache(tweaks);

    w.refreshMenuBadges();
    QCOMPARE(w.menuBadge(0), QString());
    QCOMPARE(w.menuBadge(1), QStringLiteral("1.50KB"));
    QCOMPARE(w.menuBadge(2), QString());
    QCOMPARE(w.menuBadge(3), QStringLiteral("2.00GB"));
    QCOMPARE(w.menuBadge(4), QStringLiteral("1023B"));
    QCOMPARE(w.menuBadge(5), QString());
    QCOMPARE(w.menuBadge(6), QString());
    QCOMPARE(w.menuBadge(7), QStringLiteral("5项"));
    QCOMPARE(w.menuBadge(8), QStringLiteral("3项"));
    QCOMPARE(w.menuBadge(9), QStringLiteral("1.50GB"));

    // The badge is as wide as its text at 12 px with the style's padding of 6
    // on either side and 2 of air.
    auto* badge = w.navigationList()->itemWidget(w.navigationList()->item(1))->findChildren<QLabel*>().last();
    QFont f = badge->font();
    f.setPixelSize(12);
    QCOMPARE(badge->width(), QFontMetrics(f).horizontalAdvance(QStringLiteral("1.50KB")) + 16);

    // The home page follows the junk total.
    QCOMPARE(w.homePage()->scanState(), int(HomePage::Found));
    dm->setCleanScanResult(junk(0), false);
    w.refreshMenuBadges();
    QCOMPARE(w.menuBadge(1), QString());
    QCOMPARE(w.homePage()->scanState(), int(HomePage::Idle));
}

// The stored summary rows of the startup items and the tweaks count rows
// (every entry, every tweak key), not what the pages can still do: the
// badges of rows 7 and 8 show nothing until the results themselves are read.
void TestMainWindow::countBadgesWaitForTheResultsThemselves()
{
    CDataManager* dm = CDataManager::instance();
    const QDateTime now = QDateTime::currentDateTime();
    QVERIFY(writeCacheStartupTable({startupItem("a", "current_user"), switchedOff("x", "current_user")},
                                   {startupItem("d", "all_users")}, {}, now));
    QHash<QString, bool> tweaks;
    for (const QString& key : tweakKeys())
        tweaks.insert(key, key != QLatin1String("disable_uac"));
    QVERIFY(writeCacheOptimizeTable(tweaks, now));
    MainWindow w(nullptr, quiet());
    // The summary rows are read off the GUI thread.
    QTRY_VERIFY((w.refreshMenuBadges(), dm->cacheSummary(QStringLiteral("startup")).known
                 && dm->cacheSummary(QStringLiteral("optimize")).known));
    QCOMPARE(dm->cacheSummary(QStringLiteral("startup")).rowCount, 3);
    QCOMPARE(dm->cacheSummary(QStringLiteral("optimize")).rowCount, 13);
    w.refreshMenuBadges();
    QCOMPARE(w.menuBadge(7), QString());
    QCOMPARE(w.menuBadge(8), QString());

    QVERIFY(dm->loadStartupCache());
    QVERIFY(dm->loadOptimizeCache());
    w.refreshMenuBadges();
    QCOMPARE(w.menuBadge(7), QStringLiteral("2项"));
    QCOMPARE(w.menuBadge(8), QStringLiteral("1项"));
}

void TestMainWindow::ctrlOClearsEveryBadgeOnTheNextTick()
{
    CDataManager* dm = CDataManager::instance();
    dm->setCleanScanResult(junk(5 * 1048576), true);
    dm->setDirMoveCache({DirMoveEntry{QStringLiteral("downloads"), QStringLiteral("下载"), QStringLiteral("C:/x"), 4096}},
                        true);
    MainWindow w(nullptr, quiet());
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.refreshMenuBadges();
    QCOMPARE(w.menuBadge(1), QStringLiteral("5.00MB"));
    QCOMPARE(w.menuBadge(4), QStringLiteral("4.00KB"));

    w.badgeTimer()->start();
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(w.menuBadge(1), QString(), 1000);
    for (int row = 0; row < 10; ++row)
        QCOMPARE(w.menuBadge(row), QString());
    dm->flushBackgroundWrites();
    // Nothing comes back from clean.db either.
    QVERIFY(!dm->loadCleanScanResult());
    QVERIFY(!dm->loadDirMoveCache());
}

void TestMainWindow::rowsOpenAtOnceWhenNothingIsCached()
{
    MainWindow w(nullptr, quiet());
    QVERIFY(!w.isReleasePending());
    for (int row = 0; row < 10; ++row)
        QVERIFY2(w.isRowEnabled(row), qPrintable(QString::number(row)));
}

void TestMainWindow::rowsOpenWhenCachedFiguresAreStable()
{
    CDataManager* dm = CDataManager::instance();
    dm->setCleanScanResult(junk(4096), false);
    MainWindow w(nullptr, quiet());
    QVERIFY(w.isReleasePending());
    QVERIFY(w.isRowEnabled(0));
    for (int row = 1; row < 10; ++row)
        QVERIFY(!w.isRowEnabled(row));
    QCOMPARE(w.currentRow(), 0);

    // A figure still changing keeps the rows locked ...
    dm->setCleanScanResult(junk(8192), false);
    w.refreshMenuBadges();
    QVERIFY(w.isReleasePending());
    QVERIFY(!w.isRowEnabled(1));
    // ... the first refresh that repeats the texts before it opens them.
    w.refreshMenuBadges();
    QVERIFY(!w.isReleasePending());
    for (int row = 1; row < 10; ++row)
        QVERIFY(w.isRowEnabled(row));
}

void TestMainWindow::homeScanLocksAndUnlocksTheRows()
{
    fakeRow(2);
    MainWindow w(nullptr, quiet());
    w.selectRow(2);
    QCOMPARE(w.currentRow(), 2);
    auto* page = qobject_cast<FakePage*>(w.existingPage(2));
    QVERIFY(page);
    const int entriesBefore = page->entries;

    w.homePage()->setScanState(HomePage::Scanning);
    QCOMPARE(w.currentRow(), 0);
    for (int row = 1; row < 10; ++row)
        QVERIFY(!w.isRowEnabled(row));
    // A hand-over still selects a locked row.
    w.navigateFromTip(2);
    QCOMPARE(w.currentRow(), 2);
    w.selectRow(0);

    CDataManager::instance()->setCleanScanResult(junk(2048), false);
    w.homePage()->setScanState(HomePage::Found);
    for (int row = 1; row < 10; ++row)
        QVERIFY(w.isRowEnabled(row));
    // The unlock shows the current row again and refreshes the badges at once.
    QCOMPARE(w.currentRow(), 0);
    QCOMPARE(w.menuBadge(1), QStringLiteral("2.00KB"));
    QVERIFY(page->entries > entriesBefore);
}

// The longest figures a badge shows keep clear of the navigation column's
// edge, on the row with the longest name, and show whole.
void TestMainWindow::longestBadgesFitTheirRows()
{
    MainWindow w(nullptr, quiet());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    for (const QString& text : {QStringLiteral("999.99GB"), QStringLiteral("1023.99MB"), QStringLiteral("11.44GB")}) {
        for (int row = 1; row < pages::kRowCount; ++row)
            w.setMenuBadge(row, text);
        QApplication::processEvents();
        for (int row = 1; row < pages::kRowCount; ++row) {
            QLabel* badge = nullptr;
            for (QLabel* l : w.findChildren<QLabel*>())
                if (l->text() == text && l->isVisible() && l->parentWidget() && !badge) {
                    const QListWidget* list = w.findChild<QListWidget*>();
                    if (list && list->itemWidget(list->item(row)) == l->parentWidget())
                        badge = l;
                }
            QVERIFY2(badge, qPrintable(QString::number(row)));
            const QWidget* rowWidget = badge->parentWidget();
            // Inside the row with a few pixels to spare.
            QVERIFY2(badge->geometry().right() <= rowWidget->width() - 4,
                     qPrintable(QStringLiteral("row %1: %2 of %3").arg(row).arg(badge->geometry().right()).arg(rowWidget->width())));
            // The text fits the badge with at least 3 px either side.
            QFont f = badge->font();
            f.setPixelSize(badge->property("badgePixelSize").toInt());
            QVERIFY(QFontMetrics(f).horizontalAdvance(text) + 6 <= badge->width());
        }
    }
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
