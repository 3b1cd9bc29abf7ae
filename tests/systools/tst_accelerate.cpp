// The startup page: pre-scan with and without a fresh cache, the sections and
// the summary line, the check boxes, "一键加速" on working and broken entries
// (no working program loses its Run value), refused writes, the details
// dialog outliving its card, a page destroyed during its scan, and a rescan
// that leaves the summary and the buttons in view.

#include "modalwatcher.h"
#include "app/window/cachedfigures.h"
#include "kit/ui/appicon.h"
#include "platform/fileicons.h"
#include "platform/files.h"

#include "platform/registry.h"
#include "store/datamanager.h"
#include "systools/ui/accelerate.h"
#include "systools/ui/startupitemcard.h"
#include "systools/ui/startupmodulewidget.h"
#include "tests/support/picturecolour.h"
#include "tests/support/testmachine.h"
#include "tests/support/threadcounts.h"
#include "tests/support/testserver.h"
#include "tools/demomachine/demoexe.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QThread>
#include <QtTest>

#include <atomic>

using kplat::Registry;
using kplat::RegValue;

namespace {

const QString kRunCu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString kRunLm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

void resetManager()
{
    CDataManager::instance()->clearStartupCache();
    CDataManager::instance()->forgetHeldResults();
}

// Two working entries and a broken one for the current user (one of them
// written without quotes, one with a variable), a working and a broken one
// for all users, the broken ones sharing a name.
bool seed(ktest::TestMachine& m)
{
    return m.writeFile(QStringLiteral("C:\\Program Files\\App\\app.exe"), "MZ")
        && m.setReg(kRunCu, QStringLiteral("App"), RegValue::sz(QStringLiteral("C:\\Program Files\\App\\app.exe -tray")))
        && m.setReg(kRunCu, QStringLiteral("Env"), RegValue::expandSz(QStringLiteral("%ProgramFiles%\\App\\app.exe")))
        && m.setReg(kRunCu, QStringLiteral("Gone"), RegValue::sz(QStringLiteral("\"C:\\Gone\\gone.exe\"")))
        && m.setReg(kRunLm, QStringLiteral("App"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\App\\app.exe\"")))
        && m.setReg(kRunLm, QStringLiteral("Gone"), RegValue::sz(QStringLiteral("C:\\Gone\\gone.exe")));
}

QStringList cardNames(StartupModuleWidget* s)
{
    QStringList out;
    for (StartupItemCard* c : s->cards())
        out << c->item().name;
    return out;
}

int delaySum(const QList<StartupItem>& items)
{
    int sum = 0;
    for (const StartupItem& s : items)
        sum += s.delayMs;
    return sum;
}

QString listText(const QList<int>& values)
{
    QStringList texts;
    for (int v : values)
        texts << QString::number(v);
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

void waitForScan(Accelerate& page)
{
    QTRY_VERIFY_WITH_TIMEOUT(!page.isScanning(), 10000);
}

} // namespace

class TestAccelerate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init() { resetManager(); }
    void cleanup() { resetManager(); }

    void preScanWithoutCacheScans();
    void preScanWithFreshCacheShowsIt();
    void checkBoxesAndSummary();
    void accelerateSwitchesOffAndRemovesOnlyWhatItShould();
    void switchedOffEntriesStayOff();
    void figuresCountOnlyEntriesStillOn();
    void secondsCountOnlyTickedEntriesStillOn_data();
    void secondsCountOnlyTickedEntriesStillOn();
    void emptySelectionAndRefusedWrites();
    void detailsDialogOutlivesItsCard();
    void pageDestroyedDuringScan();
    void cardsGetProgramIconsReadOffTheWindowThread();
    void rescanKeepsTheHeaderInView_data();
    void rescanKeepsTheHeaderInView();

private:
    ktest::TestServer m_server;
};

void TestAccelerate::initTestCase()
{
    // Usage events go to a server of our own on the loopback address.
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
}

void TestAccelerate::preScanWithoutCacheScans()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    Accelerate page;
    QCOMPARE(page.stack()->currentWidget(), page.homePage());
    page.preScan();
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    QVERIFY(page.isScanning());
    QCOMPARE(page.accelerateButton()->text(), QStringLiteral("扫描中"));
    QVERIFY(!page.accelerateButton()->isEnabled());
    QVERIFY(page.refreshButton()->isHidden());
    page.preScan();   // ignored while scanning
    waitForScan(page);

    QCOMPARE(page.accelerateButton()->text(), QStringLiteral("一键加速"));
    QVERIFY(page.accelerateButton()->isEnabled());
    QVERIFY(!page.refreshButton()->isHidden());
    QCOMPARE(cardNames(page.currentUserSection()),
             (QStringList{QStringLiteral("App"), QStringLiteral("Env"), QStringLiteral("Gone")}));
    QCOMPARE(cardNames(page.allUsersSection()), (QStringList{QStringLiteral("App"), QStringLiteral("Gone")}));
    QCOMPARE(cardNames(page.invalidSection()), (QStringList{QStringLiteral("Gone"), QStringLiteral("Gone")}));
    QVERIFY(page.invalidSection()->emptyLabel()->isHidden());
    CDataManager* dm = CDataManager::instance();
    const int ms = delaySum(dm->currentUserStartupItems()) + delaySum(dm->allUsersStartupItems())
        + delaySum(dm->invalidStartupItems());
    QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(7, ms / 1000.0));
    // One usage event for the scan, with the number of entries.
    QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), 1));
    const QJsonObject event = m_server.requests(QStringLiteral("/v1/appar/point")).last().json;
    QCOMPARE(event.value(QStringLiteral("module")).toString(), QStringLiteral("pc_accelerate"));
    QCOMPARE(event.value(QStringLiteral("eventCode")).toString(), QStringLiteral("scan_result"));
    QCOMPARE(event.value(QStringLiteral("page")).toString(), QStringLiteral("main"));
    QCOMPARE(event.value(QStringLiteral("result")).toString(), QStringLiteral("success"));
    QCOMPARE(event.value(QStringLiteral("scanItemCount")).toInt(), 7);
    QCOMPARE(event.value(QStringLiteral("scanSizeBytes")).toInt(), 0);
    QCOMPARE(event.value(QStringLiteral("cleanItemCount")).toInt(), 0);
    QCOMPARE(accelerateSummaryText(7, 2.25),
             QStringLiteral("发现<span style=\"color:#FF6767;\">7</span>项可优化，可加速<span "
                            "style=\"color:#FF6767;\">2.3</span>秒"));
}

void TestAccelerate::preScanWithFreshCacheShowsIt()
{
    ktest::TestMachine m;
    StartupItem a{QStringLiteral("Cached"), QStringLiteral("C:\\x.exe"), QStringLiteral("current_user"), 1500, true,
                  QStringLiteral("current_user")};
    CDataManager::instance()->setStartupItems({a}, {}, {}, true);
    CDataManager::instance()->forgetHeldResults();   // only clean.db has it now
    Accelerate page;
    page.preScan();
    // The cache is read off the GUI thread; the page looks busy meanwhile.
    waitForScan(page);
    QCOMPARE(page.accelerateButton()->text(), QStringLiteral("一键加速"));
    QCOMPARE(cardNames(page.currentUserSection()), QStringList{QStringLiteral("Cached")});
    QVERIFY(!page.currentUserSection()->emptyLabel()->isVisibleTo(&page));
    QVERIFY(page.allUsersSection()->emptyLabel()->isVisibleTo(&page));
    QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(1, 1.5));
}

void TestAccelerate::checkBoxesAndSummary()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    Accelerate page;
    page.resize(900, 560);
    page.show();
    page.preScan();
    waitForScan(page);
    StartupItemCard* card = page.currentUserSection()->cards().first();
    QCheckBox* box = card->checkBox();
    QCOMPARE(box->checkState(), Qt::Checked);
    const QString before = page.summaryLabel()->text();

    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->checkState(), Qt::Unchecked);
    CDataManager* dm = CDataManager::instance();
    const int all = delaySum(dm->currentUserStartupItems()) + delaySum(dm->allUsersStartupItems())
        + delaySum(dm->invalidStartupItems());
    QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(7, (all - card->item().delayMs) / 1000.0));
    QVERIFY(page.summaryLabel()->text() != before);

    // A partly checked box goes to unchecked, never through the third state.
    box->setCheckState(Qt::PartiallyChecked);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->checkState(), Qt::Unchecked);
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->checkState(), Qt::Checked);
    QCOMPARE(page.summaryLabel()->text(), before);
}

void TestAccelerate::accelerateSwitchesOffAndRemovesOnlyWhatItShould()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    Accelerate page;
    page.preScan();
    waitForScan(page);
    // Leave the all-users entries alone: their "Gone" shares a name with the
    // current user's.
    for (StartupItemCard* c : page.allUsersSection()->cards())
        c->checkBox()->setChecked(false);
    for (StartupItemCard* c : page.invalidSection()->cards())
        if (c->item().keyType == QLatin1String("all_users"))
            c->checkBox()->setChecked(false);

    page.onCleanupClicked();
    // Working programs are switched off, never deleted, whatever their
    // command looks like; the broken entry is removed.
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("[DISABLED]_App"))->toString(),
             QStringLiteral("C:\\Program Files\\App\\app.exe -tray"));
    QCOMPARE(Registry::value(kRunCu, QStringLiteral("[DISABLED]_Env"))->type, kplat::RegType::ExpandSz);
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("App")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("Gone")));
    QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_Gone")));
    QVERIFY(Registry::value(kRunLm, QStringLiteral("App")));
    QVERIFY(Registry::value(kRunLm, QStringLiteral("Gone")));

    QVERIFY(page.currentUserSection()->cards().isEmpty());
    QVERIFY(page.currentUserSection()->emptyLabel()->isVisibleTo(&page));
    QCOMPARE(cardNames(page.allUsersSection()), (QStringList{QStringLiteral("App"), QStringLiteral("Gone")}));
    QCOMPARE(cardNames(page.invalidSection()), QStringList{QStringLiteral("Gone")});
    QCOMPARE(page.invalidSection()->cards().first()->item().keyType, QStringLiteral("all_users"));
}

// An entry switched off earlier is shown unticked, under the name it had,
// with its state; "一键加速" leaves it as it is, even when the user ticks it.
void TestAccelerate::switchedOffEntriesStayOff()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    QVERIFY(m.setReg(kRunCu, QStringLiteral("[DISABLED]_Old"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\App\\app.exe\" /old"))));
    Accelerate page;
    page.resize(900, 560);
    page.show();
    page.preScan();
    waitForScan(page);
    StartupItemCard* off = nullptr;
    for (StartupItemCard* c : page.currentUserSection()->cards())
        if (c->item().name == QLatin1String("[DISABLED]_Old"))
            off = c;
    QVERIFY(off);
    QCOMPARE(off->checkBox()->checkState(), Qt::Unchecked);
    QCOMPARE(off->findChild<QLabel*>(QStringLiteral("startupCardName"))->text(), QStringLiteral("Old"));
    QCOMPARE(off->findChild<QLabel*>(QStringLiteral("startupCardBadge"))->text(), QStringLiteral("未启用"));
    // The entries and the seconds count only what can still be switched off.
    CDataManager* dm = CDataManager::instance();
    const int all = delaySum(dm->currentUserStartupItems()) + delaySum(dm->allUsersStartupItems())
        + delaySum(dm->invalidStartupItems());
    QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(7, (all - off->item().delayMs) / 1000.0));

    // First with the selection as shown, then with only the entry ticked.
    for (bool onlyIt : {false, true}) {
        if (onlyIt)
            for (StartupModuleWidget* s : {page.currentUserSection(), page.allUsersSection(), page.invalidSection()})
                for (StartupItemCard* c : s->cards())
                    c->checkBox()->setChecked(c->item().name == QLatin1String("[DISABLED]_Old"));
        page.onCleanupClicked();
        QVERIFY(!Registry::value(kRunCu, QStringLiteral("[DISABLED]_[DISABLED]_Old")));
        QCOMPARE(Registry::value(kRunCu, QStringLiteral("[DISABLED]_Old"))->toString(),
                 QStringLiteral("\"C:\\Program Files\\App\\app.exe\" /old"));
        QVERIFY(cardNames(page.currentUserSection()).contains(QStringLiteral("[DISABLED]_Old")));
    }
    // A fresh scan finds it unchanged.
    page.startScan();
    waitForScan(page);
    QVERIFY(cardNames(page.currentUserSection()).contains(QStringLiteral("[DISABLED]_Old")));
    QVERIFY(!cardNames(page.currentUserSection()).contains(QStringLiteral("[DISABLED]_[DISABLED]_Old")));
}

// Every figure of the page's result counts the entries "一键加速" can still
// switch off or remove: the summary line, the scan's usage event and the
// navigation badge agree after a scan, after "一键加速" and after a rescan.
namespace {

// Startup entries of every kind: on, switched off, on with its program
// missing, switched off with its program missing, and one of all users.
bool placeMixedEntries(ktest::TestMachine& m)
{
    const QString app = QStringLiteral("\"C:\\Program Files\\App\\app.exe\"");
    return m.writeFile(QStringLiteral("C:\\Program Files\\App\\app.exe"), "MZ")
        && m.setReg(kRunCu, QStringLiteral("App"), RegValue::sz(app))
        && m.setReg(kRunCu, QStringLiteral("[DISABLED]_Old"), RegValue::sz(app + QStringLiteral(" /old")))
        && m.setReg(kRunCu, QStringLiteral("Gone"), RegValue::sz(QStringLiteral("C:\\Gone\\gone.exe")))
        && m.setReg(kRunCu, QStringLiteral("[DISABLED]_Lost"), RegValue::sz(QStringLiteral("C:\\Lost\\lost.exe")))
        && m.setReg(kRunLm, QStringLiteral("Tool"), RegValue::sz(app + QStringLiteral(" /tool")));
}

} // namespace

// An entry switched off already counts nowhere; an entry whose program is
// missing counts under its key and under "无效启动项".
void TestAccelerate::figuresCountOnlyEntriesStillOn()
{
    ktest::TestMachine m;
    QVERIFY(placeMixedEntries(m));
    CDataManager* dm = CDataManager::instance();
    const QString events = QStringLiteral("/v1/appar/point");

    // The figures of the page and of the badge, and the scan events this
    // test's pages sent so far, each with its page's figure. An earlier test
    // function's page may still have an event on its way, which arrives
    // among this one's: the events are told by their figures, each figure
    // sent at least as often as this test's scans gave it.
    const int before = m_server.requests(events).size();
    QList<int> scanCounts;
    const auto check = [&](Accelerate& page, int expected, int scans, int scanCount) {
        int ms = 0;
        for (StartupModuleWidget* s : {page.currentUserSection(), page.allUsersSection(), page.invalidSection()})
            ms += s->checkedDelaySum();
        QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(expected, ms / 1000.0));
        const CachedFigure badge = cachedRowFigure(dm, 7);
        QVERIFY(badge.known && badge.fresh);
        QCOMPARE(badge.value, qint64(expected));
        if (scans > scanCounts.size())
            scanCounts << scanCount;
        QCOMPARE(scanCounts.size(), scans);
        const auto sent = [&] {
            QList<int> counts;
            const QList<ktest::RecordedRequest> all = m_server.requests(events);
            for (int i = before; i < all.size(); ++i) {
                if (all.at(i).json.value(QStringLiteral("module")).toString() == QLatin1String("pc_accelerate"))
                    counts << all.at(i).json.value(QStringLiteral("scanItemCount")).toInt();
            }
            return counts;
        };
        const auto allSent = [&] {
            const QList<int> counts = sent();
            for (int c : qAsConst(scanCounts)) {
                if (counts.count(c) < scanCounts.count(c))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(allSent(), qPrintable(QStringLiteral("sent %1, this test's scans %2")
                                                          .arg(listText(sent()), listText(scanCounts))),
                                  60000);
    };

    Accelerate page;
    page.preScan();
    waitForScan(page);
    // App, Gone, Gone again under "无效启动项", Tool.
    QCOMPARE(cardNames(page.invalidSection()),
             (QStringList{QStringLiteral("Gone"), QStringLiteral("[DISABLED]_Lost")}));
    check(page, 4, 1, 4);
    if (QTest::currentTestFailed())
        return;

    // App and Tool are switched off, Gone is removed; the two entries that
    // were off already stay, unticked, and no longer count.
    page.onCleanupClicked();
    QStringList left = cardNames(page.currentUserSection());
    left.sort();
    QCOMPARE(left, (QStringList{QStringLiteral("[DISABLED]_Lost"), QStringLiteral("[DISABLED]_Old")}));
    QVERIFY(page.allUsersSection()->cards().isEmpty());
    check(page, 0, 1, 4);   // "一键加速" is no scan
    if (QTest::currentTestFailed())
        return;

    // A rescan finds five entries, every one of them off.
    page.startScan();
    waitForScan(page);
    QCOMPARE(page.currentUserSection()->cardCount() + page.allUsersSection()->cardCount()
                 + page.invalidSection()->cardCount(),
             5);
    check(page, 0, 2, 0);
    if (QTest::currentTestFailed())
        return;

    // After a restart the stored lists give the same figure once the page
    // has read them back.
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    Accelerate restarted;
    restarted.preScan();
    waitForScan(restarted);
    QCOMPARE(restarted.invalidSection()->cardCount(), 1);
    check(restarted, 0, 2, 0);   // nor is showing the cache
}

// The seconds of the summary line are what "一键加速" saves: the cost of the
// ticked entries that are still switched on. Ticking one that is off already
// adds nothing, as it adds nothing to the count; an entry whose program is
// missing counts under its key and under "无效启动项", as in the count.
// Cards are named "section/name", the section being cu, lm or invalid.
void TestAccelerate::secondsCountOnlyTickedEntriesStillOn_data()
{
    QTest::addColumn<QStringList>("ticked");
    QTest::addColumn<QStringList>("counted");

    QTest::newRow("nothing ticked") << QStringList() << QStringList();
    QTest::newRow("only an entry switched off")
        << QStringList{QStringLiteral("cu/[DISABLED]_Old")} << QStringList();
    QTest::newRow("switched off and on")
        << QStringList{QStringLiteral("cu/App"), QStringLiteral("cu/[DISABLED]_Old")}
        << QStringList{QStringLiteral("cu/App")};
    QTest::newRow("switched off, program missing, both sections")
        << QStringList{QStringLiteral("cu/[DISABLED]_Lost"), QStringLiteral("invalid/[DISABLED]_Lost")}
        << QStringList();
    QTest::newRow("on, program missing, both sections")
        << QStringList{QStringLiteral("cu/Gone"), QStringLiteral("invalid/Gone"), QStringLiteral("invalid/[DISABLED]_Lost")}
        << QStringList{QStringLiteral("cu/Gone"), QStringLiteral("invalid/Gone")};
    QTest::newRow("everything ticked")
        << QStringList{QStringLiteral("cu/App"), QStringLiteral("cu/[DISABLED]_Old"), QStringLiteral("cu/Gone"),
                       QStringLiteral("cu/[DISABLED]_Lost"), QStringLiteral("lm/Tool"), QStringLiteral("invalid/Gone"),
                       QStringLiteral("invalid/[DISABLED]_Lost")}
        << QStringList{QStringLiteral("cu/App"), QStringLiteral("cu/Gone"), QStringLiteral("lm/Tool"),
                       QStringLiteral("invalid/Gone")};
}

void TestAccelerate::secondsCountOnlyTickedEntriesStillOn()
{
    QFETCH(QStringList, ticked);
    QFETCH(QStringList, counted);
    ktest::TestMachine m;
    QVERIFY(placeMixedEntries(m));
    Accelerate page;
    page.preScan();
    waitForScan(page);

    const QList<QPair<QString, StartupModuleWidget*>> sections{
        {QStringLiteral("cu"), page.currentUserSection()},
        {QStringLiteral("lm"), page.allUsersSection()},
        {QStringLiteral("invalid"), page.invalidSection()}};
    QStringList shown;
    int expectedMs = 0;
    for (const auto& section : sections) {
        for (StartupItemCard* c : section.second->cards()) {
            const QString id = section.first + QLatin1Char('/') + c->item().name;
            shown << id;
            c->checkBox()->setChecked(ticked.contains(id));
            if (counted.contains(id))
                expectedMs += c->item().delayMs;
        }
    }
    for (const QString& id : qAsConst(ticked))
        QVERIFY2(shown.contains(id), qPrintable(id));
    // The count does not follow the ticks: App, Gone twice, Tool.
    QCOMPARE(page.summaryLabel()->text(), accelerateSummaryText(4, expectedMs / 1000.0));
}

void TestAccelerate::emptySelectionAndRefusedWrites()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    Accelerate page;
    page.preScan();
    waitForScan(page);
    for (StartupModuleWidget* s : {page.currentUserSection(), page.allUsersSection(), page.invalidSection()})
        for (StartupItemCard* c : s->cards())
            c->checkBox()->setChecked(false);
    ModalWatcher watcher;
    watcher.arm();
    page.onCleanupClicked();
    QVERIFY(watcher.seen());
    QCOMPARE(watcher.title(), QStringLiteral("提示"));
    QCOMPARE(watcher.text(), QStringLiteral("请选择要优化的项！"));

    // Entries whose key refuses writes stay, on screen and in the registry.
    Registry::denyWrites(kRunLm);
    for (StartupItemCard* c : page.allUsersSection()->cards())
        c->checkBox()->setChecked(true);
    page.onCleanupClicked();
    QCOMPARE(cardNames(page.allUsersSection()), (QStringList{QStringLiteral("App"), QStringLiteral("Gone")}));
    QVERIFY(page.allUsersSection()->cards().first()->isChecked());
    QVERIFY(Registry::value(kRunLm, QStringLiteral("App")));
    QCOMPARE(page.invalidSection()->cardCount(), 2);
}

void TestAccelerate::detailsDialogOutlivesItsCard()
{
    ktest::TestMachine m;
    QVERIFY(m.setReg(kRunCu, QStringLiteral("Empty"), RegValue::sz(QString())));
    Accelerate page;
    page.resize(900, 560);
    page.show();
    page.preScan();
    waitForScan(page);
    QPointer<StartupItemCard> card = page.currentUserSection()->cards().first();
    QCOMPARE(card->item().type, QStringLiteral("invalid"));

    QStringList texts;
    ModalWatcher watcher;
    watcher.arm([&](QDialog* dialog) {
        for (QLabel* l : dialog->findChildren<QLabel*>())
            texts << l->text();
        for (QTextEdit* t : dialog->findChildren<QTextEdit*>())
            texts << t->toPlainText();
        // A scan ending now replaces every card under the open dialog.
        page.startScan();
        QTRY_VERIFY(!page.isScanning());
    });
    QTest::mouseClick(card, Qt::LeftButton, Qt::NoModifier, QPoint(45, 80));   // on the name, not the box
    QTRY_VERIFY(watcher.seen());
    QCOMPARE(watcher.title(), QStringLiteral("启动项详情"));
    QCOMPARE(watcher.parent(), page.currentUserSection());
    QVERIFY(texts.contains(QStringLiteral("无")));       // no command
    QVERIFY(texts.contains(QStringLiteral("无效启动项")));
    QVERIFY(texts.contains(QStringLiteral("未启用")) || texts.contains(QStringLiteral("已启用")));
    QTRY_VERIFY(!card);   // the old card went once control was back
    QCOMPARE(page.currentUserSection()->cardCount(), 1);

    // A click on the check box itself opens nothing.
    ModalWatcher none;
    none.arm();
    QTest::mouseClick(page.currentUserSection()->cards().first()->checkBox(), Qt::LeftButton);
    QTest::qWait(50);
    QVERIFY(!none.seen());
}

void TestAccelerate::pageDestroyedDuringScan()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    for (int i = 0; i < 20; ++i)
        QVERIFY(m.setReg(kRunCu, QStringLiteral("Entry%1").arg(i), RegValue::sz(QStringLiteral("C:\\x%1.exe").arg(i))));
    {
        Accelerate page;
        page.startScan();
        QVERIFY(page.isScanning());
    }   // the destructor asks the scan to stop and waits for its thread
    // Stopped or finished, the scan never leaves half a list behind.
    const int held = CDataManager::instance()->currentUserStartupItems().size();
    QVERIFY2(held == 0 || held == 23, qPrintable(QString::number(held)));
    QTest::qWait(20);   // the thread's queued end finds no page
}

// The cards are built without reading a program file on the window thread:
// the desktop icon stands in, then the program's own icon, read on the
// readers' thread, takes its place.
void TestAccelerate::cardsGetProgramIconsReadOffTheWindowThread()
{
    ktest::TestMachine m;
    QVERIFY(seed(m));
    const QString program = m.path(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    QString error;
    QVERIFY2(demo::writeProgram(program, QStringLiteral("wps"), 64 * 1024, &error), qPrintable(error));
    ktest::ThreadCounts reads;
    kplat::faults::beforeIconRead([&](const QString&) { reads.count(); });
    Accelerate page;
    page.resize(900, 560);
    page.show();
    page.preScan();
    waitForScan(page);
    QTRY_COMPARE_WITH_TIMEOUT(appIconReadsPending(), 0, 10000);
    QCOMPARE(reads.window.load(), 0);
    QVERIFY(reads.other.load() > 0);
    kplat::faults::beforeIconRead(nullptr);

    StartupItemCard* card = nullptr;
    for (StartupItemCard* c : page.currentUserSection()->cards())
        if (c->item().name == QLatin1String("App"))
            card = c;
    QVERIFY(card);
    // The picture is the largest label of the card holding a pixmap: the
    // program's own icon now, not the desktop icon.
    QImage shown;
    for (QLabel* l : card->findChildren<QLabel*>())
        if (const QPixmap p = l->pixmap(Qt::ReturnByValue); !p.isNull() && p.width() > shown.width())
            shown = p.toImage();
    QVERIFY(!shown.isNull());
    const QColor own = ktest::meanOpaqueColour(kplat::fileIcon(program).pixmap(shown.size()).toImage());
    const QColor placeholder = ktest::meanOpaqueColour(appIconPlaceholder().pixmap(shown.size()).toImage());
    QVERIFY(!ktest::coloursNear(own, placeholder));
    const QColor seen = ktest::meanOpaqueColour(shown);
    QVERIFY2(ktest::coloursNear(seen, own), qPrintable(seen.name() + QLatin1Char(' ') + own.name()));
}

// A rescan leaves the page where it was: its summary and both buttons in
// view. The button the user pressed disappears while the scan runs, and
// every card of the old result goes when it ends; neither may carry the
// page down to its cards.
void TestAccelerate::rescanKeepsTheHeaderInView_data()
{
    QTest::addColumn<int>("working");   // current user, program present
    QTest::addColumn<int>("broken");    // current user, program missing: also under "无效启动项"
    QTest::addColumn<int>("allUsers");
    QTest::addColumn<int>("height");    // asked of the page
    QTest::addColumn<bool>("byKey");    // the button pressed with the space bar
    QTest::addColumn<bool>("tick");     // a card of the old result clicked while the scan runs

    QTest::newRow("one long section") << 40 << 0 << 0 << 560 << false << false;
    QTest::newRow("every section") << 10 << 10 << 10 << 560 << false << false;
    QTest::newRow("every section, by key") << 10 << 10 << 10 << 560 << true << false;
    // The page at the least height it takes (the landing page's): a few
    // entries are enough to reach below it.
    QTest::newRow("a few, low page") << 5 << 2 << 1 << 0 << false << false;
    QTest::newRow("a card ticked during the scan") << 10 << 10 << 10 << 560 << false << true;
}

void TestAccelerate::rescanKeepsTheHeaderInView()
{
    QFETCH(int, working);
    QFETCH(int, broken);
    QFETCH(int, allUsers);
    QFETCH(int, height);
    QFETCH(bool, byKey);
    QFETCH(bool, tick);
    ktest::TestMachine m;
    const QString app = QStringLiteral("\"C:\\Program Files\\App\\app.exe\"");
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\App\\app.exe"), "MZ"));
    for (int i = 0; i < working; ++i)
        QVERIFY(m.setReg(kRunCu, QStringLiteral("Works%1").arg(i), RegValue::sz(app)));
    for (int i = 0; i < broken; ++i)
        QVERIFY(m.setReg(kRunCu, QStringLiteral("Gone%1").arg(i),
                         RegValue::sz(QStringLiteral("C:\\Gone\\gone%1.exe").arg(i))));
    for (int i = 0; i < allUsers; ++i)
        QVERIFY(m.setReg(kRunLm, QStringLiteral("Shared%1").arg(i), RegValue::sz(app)));

    Accelerate page;
    page.resize(900, height);
    page.show();
    QVERIFY(QTest::qWaitForWindowActive(&page));
    page.preScan();
    waitForScan(page);
    QCOMPARE(page.currentUserSection()->cardCount() + page.allUsersSection()->cardCount()
                 + page.invalidSection()->cardCount(),
             working + 2 * broken + allUsers);
    auto* scroll = page.runPage()->findChild<QScrollArea*>();
    QVERIFY(scroll);
    QWidget* viewport = scroll->viewport();
    QScrollBar* bar = scroll->verticalScrollBar();
    // The cards reach below the page's bottom edge: the page can scroll.
    QTRY_VERIFY(bar->maximum() > 0);
    const int before = bar->value();
    QCOMPARE(before, 0);

    const auto outOfView = [&] {
        QStringList out;
        const QList<QPair<QString, QWidget*>> parts{{QStringLiteral("summary"), page.summaryLabel()},
                                                   {QStringLiteral("refresh"), page.refreshButton()},
                                                   {QStringLiteral("accelerate"), page.accelerateButton()}};
        for (const auto& part : parts) {
            const QRect r(part.second->mapTo(viewport, QPoint(0, 0)), part.second->size());
            if (!part.second->isVisible() || !viewport->rect().contains(r))
                out << QStringLiteral("%1 at %2,%3 %4x%5")
                           .arg(part.first)
                           .arg(r.x())
                           .arg(r.y())
                           .arg(r.width())
                           .arg(r.height());
        }
        return out.join(QStringLiteral("; "));
    };
    QCOMPARE(outOfView(), QString());

    if (byKey) {
        page.refreshButton()->setFocus(Qt::TabFocusReason);
        QVERIFY(page.refreshButton()->hasFocus());
        QTest::keyClick(page.refreshButton(), Qt::Key_Space);
    } else {
        QTest::mouseClick(page.refreshButton(), Qt::LeftButton);
    }
    QVERIFY(page.isScanning());
    QVERIFY(page.refreshButton()->isHidden());
    QCOMPARE(bar->value(), before);
    if (tick) {
        // The scan's end is a queued call: it cannot come before this click.
        QCheckBox* box = page.currentUserSection()->cards().first()->checkBox();
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->hasFocus());
        QCOMPARE(bar->value(), before);
    }
    waitForScan(page);
    // What the end of the scan left for the event loop (the old cards'
    // deletion, the content's new layout) has happened too.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(page.currentUserSection()->cardCount() + page.allUsersSection()->cardCount()
                 + page.invalidSection()->cardCount(),
             working + 2 * broken + allUsers);

    QCOMPARE(outOfView(), QString());
    QCOMPARE(bar->value(), before);
    // The button pressed has the focus again, as before the press; a card
    // the user gave it meanwhile leaves it with its section.
    QCOMPARE(QApplication::focusWidget(),
             tick ? static_cast<QWidget*>(page.currentUserSection()) : page.refreshButton());
}

QTEST_MAIN(TestAccelerate)
#include "tst_accelerate.moc"
