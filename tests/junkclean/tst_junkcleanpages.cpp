// The junk cleaner's run page, detail dialog and clean dialogs, driven
// offscreen: texts and card order, the selection a card's box and the detail
// dialog make, the dialog's apply against a result that changed under it, the
// folder "查看" opens, the ring's pixels and ticks, and the dialogs' codes.

#include "kit/pathtext.h"
#include "kit/ui/overlaydialog.h"
#include "kit/ui/progressring.h"
#include "junkclean/junkselection.h"
#include "kit/ui/appicon.h"
#include "junkclean/ui/ccleanrunwidget.h"
#include "junkclean/ui/cleandetaildialog.h"
#include "junkclean/ui/junkcleandialogs.h"
#include "platform/backdrop.h"
#include "platform/fileicons.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/shelllinks.h"
#include "store/datamanager.h"
#include "tests/support/picturecolour.h"
#include "tests/support/screenbeneath.h"
#include "tests/support/testmachine.h"
#include "tests/support/threadcounts.h"
#include "junkfixture.h"
#include "tools/demomachine/demoexe.h"

#include <QCheckBox>
#include <QFile>
#include <QFileIconProvider>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <QThread>

#include <atomic>
#include <functional>

namespace {

// Every Chinese literal in the checks goes through here, read as UTF-8 bytes, so it compares equal
// to the texts the widgets show.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// Returns a grid's card widgets in the layout's item order, which the order checks treat as the
// display order. The page must have a child of that object name laid out by a QGridLayout.
QList<QWidget*> cardsOf(CCleanRunWidget* page, const char* grid)
{
    QList<QWidget*> out;
    auto* w = page->findChild<QWidget*>(QLatin1String(grid));
    auto* g = qobject_cast<QGridLayout*>(w->layout());
    for (int i = 0; i < g->count(); ++i)
        out << g->itemAt(i)->widget();
    return out;
}

// Reads the "itemName" property each card carries; a card without it yields an empty string.
QStringList namesOf(const QList<QWidget*>& cards)
{
    QStringList out;
    for (QWidget* c : cards)
        out << c->property("itemName").toString();
    return out;
}

// Returns the first card whose "itemName" matches, or nullptr when none does, which boxOf passes
// on as a null box.
QWidget* cardNamed(CCleanRunWidget* page, const char* grid, const QString& name)
{
    for (QWidget* c : cardsOf(page, grid))
        if (c->property("itemName").toString() == name)
            return c;
    return nullptr;
}

QCheckBox* boxOf(QWidget* card)
{
    // A null card gives a null box, so callers can write QVERIFY(box && ...) in one step.
    return card ? card->findChild<QCheckBox*>(QStringLiteral("cardCheck")) : nullptr;
}

// The item has no paths or sub-items, only a name, a source under "cleanup_catalog/test/" and a
// size; it counts as chosen unless told otherwise.
CCleanItem item(const QString& name, qint64 size, bool checked = true)
{
    CCleanItem i;
    i.name = name;
    i.source = QStringLiteral("cleanup_catalog/test/") + name;
    i.size = size;
    i.checked = checked;
    return i;
}

// Runs fn once the next modal dialog is up (polls for it).
void whenModal(std::function<void(QWidget*)> fn, QWidget** seen = nullptr)
{
    // The timer has no parent and deletes itself once it sees a modal; until then it keeps polling
    // every 10 ms. It must be started before the call that opens the dialog, because exec() blocks
    // that call and the timer then fires inside the dialog's own event loop.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, seen] {
        QWidget* modal = QApplication::activeModalWidget();
        // A modal that is registered but not yet shown is skipped, so fn never acts on a
        // half-opened dialog.
        if (!modal || !modal->isVisible())
            return;
        // Stopped before fn runs, so a modal that fn itself opens does not trigger this timer a
        // second time.
        timer->stop();
        timer->deleteLater();
        // Written before fn, so a test can wait on "seen" after the dialog has closed and know it
        // appeared.
        if (seen)
            *seen = modal;
        fn(modal);
    });
    timer->start();
}

void clickButton(QWidget* dialog, const char* name)
{
    // A failed QVERIFY2 records the failure and returns from this helper only; the calling test
    // carries on.
    auto* b = dialog->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY2(b, name);
    b->click();
}

void pressEscape(QWidget* w)
{
    // The key goes to the widget itself, so the dialog's own Escape handling is what gets tested.
    QTest::keyClick(w, Qt::Key_Escape);
}

// A software item with two folders (children) in one row and a plain row.
CCleanItem detailItem(const QString& root)
{
    // The totals the detail checks expect come from here: 300 for the log row plus 50 for the
    // cache row make 350.
    CCleanItem it = item(u("日志文件"), 350);
    it.expandable = true;
    const QString p1 = root + QStringLiteral("/Logs/a/one.log");
    const QString p2 = root + QStringLiteral("/Logs/b/two.log");
    const QString p3 = root + QStringLiteral("/Cache/three.bin");
    // The log row holds two folders, 100 and 200 bytes, whose sum is the row's 300.
    CCleanSubItem a;
    a.name = u("系统日志缓存");
    a.size = 300;
    a.paths = QStringList{p1, p2};
    CCleanChildItem c1;
    c1.name = root + QStringLiteral("/Logs/a");
    c1.size = 100;
    c1.paths = QStringList{p1};
    CCleanChildItem c2;
    c2.name = root + QStringLiteral("/Logs/b");
    c2.size = 200;
    c2.paths = QStringList{p2};
    a.children = {c1, c2};
    // The cache row has a path but no children, so the dialog gives it nothing to open.
    CCleanSubItem b;
    b.name = u("缓存");
    b.size = 50;
    b.paths = QStringList{p3};
    it.subItems = {a, b};
    // The item's paths list every file once; with p1 and p3 chosen the dialog starts at 100 + 50 =
    // 150 bytes.
    it.paths = QStringList{p1, p2, p3};
    // Selected as the user wrote them: another letter case and "\".
    it.selectedPaths = QStringList{QString(p1).toUpper().replace(QLatin1Char('/'), QLatin1Char('\\')), p3};
    return it;
}

// The requests the emulated file manager got, one a line.
QStringList explorerRequests()
{
    // A missing or unreadable log counts as no requests, so a count taken before any "查看" request
    // is zero.
    QFile log(kplat::revealLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline, so size() is the number of
    // requests.
    return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The pixel at a logical point of a picture drawn finer than the screen.
QRgb pixel(const QPixmap& pm, int x, int y)
{
    // Logical points are scaled by the picture's device pixel ratio: at ratio 2, the point (95,
    // 25) reads image pixel (190, 50).
    const qreal r = pm.devicePixelRatio();
    return pm.toImage().pixel(qRound(x * r), qRound(y * r));
}

bool near(QRgb a, const char* colour)
{
    // Each channel must be within 11 of the named colour and alpha above 240, so faint antialiased
    // edges never match. For #35B15E (53, 177, 94) a pixel (60, 170, 94) matches; one with red 66
    // does not.
    const QColor c{QLatin1String(colour)};
    return qAbs(qRed(a) - c.red()) < 12 && qAbs(qGreen(a) - c.green()) < 12 && qAbs(qBlue(a) - c.blue()) < 12
           && qAlpha(a) > 240;
}

} // namespace

// Each slot builds its own page or dialog; the data manager is a shared singleton, so its held
// results are cleared around every test.
class TestJunkCleanPages : public QObject {
    Q_OBJECT
private slots:
    // Forgetting held results before and after each test keeps one test's scan result, cached in
    // the singleton, from reaching the next.
    void init() { CDataManager::instance()->forgetHeldResults(); }
    void cleanup() { CDataManager::instance()->forgetHeldResults(); }

    void newPageShowsTheScanningState();
    void programCardsGetIconsReadOffTheWindowThread();
    void programCardsFindTheProgramsIcon_data();
    void programCardsFindTheProgramsIcon();
    void resultTextsAndCardOrder();
    void snapshotsCoalesced();
    void cleanButtonNeedsASelection();
    void cardBoxLeavesRiskyRowsAndShowsRealState();

    void detailRowsStatesAndTotals();
    void detailApplyWritesTheChoice();
    void detailDragBand();
    void viewOpensAFolderNeverAFile();
    void detailDialogThroughThePage();
    void detailDialogAppliesToTheItemFoundAgain();

    void ringPixels();
    void ringTicks();
    void ringClosesOnlyAfterTheCleanAndTheDelay();
    void followUpDialogCodes();
};

// ---------------------------------------------------------------- run page

void TestJunkCleanPages::newPageShowsTheScanningState()
{
    ktest::TestMachine m;
    // Every test that reads the machine checks it first; a failed setup stops the test here.
    QVERIFY(m.isValid());
    CCleanRunWidget page;
    page.resize(700, 536);
    page.show();
    // A newly built page is in the scanning state without any call to startScanning.
    QVERIFY(page.isScanning());
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(),
             u("发现<span style=\"color:#FF6767;\">0.00GB</span>可释放，已选择<span style=\"color:#FF6767;\">0.00GB</span>"));
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("cleanButton"))->text(), u("扫描中"));
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("rescanButton"))->isHidden());
    QVERIFY(page.findChild<QWidget*>(QStringLiteral("hintBar"))->isHidden());
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("systemHeaderLabel"))->text(),
             u("<span style=\"color:#666666;\">系统不常用文件</span>"));
    QVERIFY(cardsOf(&page, "softwareGridWidget").isEmpty());
    const QList<QWidget*> sys = cardsOf(&page, "systemGridWidget");
    // Six fixed system cards exist before any result arrives, each at 0B, unchecked and disabled
    // because there is nothing to choose.
    QCOMPARE(sys.size(), 6);
    for (QWidget* c : sys) {
        QCOMPARE(c->findChild<QLabel*>(QStringLiteral("cardSize"))->text(), QStringLiteral("0B"));
        QCOMPARE(boxOf(c)->checkState(), Qt::Unchecked);
        QVERIFY(!boxOf(c)->isEnabled());
    }
}

void TestJunkCleanPages::resultTextsAndCardOrder()
{
    // Fixed capacity figures: the host's free space moves while other programs write.
    ktest::TestMachineOptions o;
    // Drive 0 becomes a fixed C drive of 270547681280 bytes with 69817188352 free. Divided by
    // 1073741824 these give 251.967 and 65.022, which the summary check expects as 251.97GB and
    // 65.02GB.
    o.tweak = [](kplat::MachineDescription& d) {
        d.drives[0] = ktest::fixedDrive(QLatin1Char('C'), 270547681280LL, 69817188352LL);
    };
    ktest::TestMachine m(o);
    QVERIFY(m.isValid());
    CCleanScanResult r;
    // Equal sizes go by name; seven cards wrap after the sixth.
    r.softwareItems = {item(QStringLiteral("banana"), 1024), item(QStringLiteral("apple"), 1024),
                       item(QStringLiteral("cherry"), 3 * 1048576), item(QStringLiteral("d"), 5),
                       item(QStringLiteral("e"), 4), item(QStringLiteral("f"), 3),
                       item(QStringLiteral("An item with a rather long name indeed"), 2, false)};
    // The found bin, with source "$Recycle.Bin", takes the fixed bin card's place; the one from
    // "elsewhere" is added, so six fixed cards become seven with two bins, and the found one comes
    // first.
    CCleanItem bin = item(u("回收站"), 2048);
    bin.source = QStringLiteral("$Recycle.Bin");
    CCleanItem otherBin = item(u("回收站"), 1);
    otherBin.source = QStringLiteral("elsewhere");
    r.systemItems = {bin, otherBin};
    CCleanRunWidget page;
    page.resize(700, 536);
    page.show();
    page.setScanResult(r);

    QVERIFY(!page.isScanning());
    QCOMPARE(page.findChild<QPushButton*>(QStringLiteral("cleanButton"))->text(), u("立即清理"));
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("rescanButton"))->isHidden());
    QVERIFY(!page.findChild<QWidget*>(QStringLiteral("hintBar"))->isHidden());
    const QList<QWidget*> soft = cardsOf(&page, "softwareGridWidget");
    QCOMPARE(namesOf(soft), QStringList({QStringLiteral("cherry"), QStringLiteral("apple"), QStringLiteral("banana"),
                                         QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f"),
                                         QStringLiteral("An item with a rather long name indeed")}));
    auto* grid = qobject_cast<QGridLayout*>(page.findChild<QWidget*>(QStringLiteral("softwareGridWidget"))->layout());
    // Six cards to a row, so the seventh card sits at row 1, column 0.
    QCOMPARE(grid->itemAtPosition(1, 0)->widget(), soft.at(6));
    // 3 * 1048576 bytes are shown as "3.00MB".
    QCOMPARE(soft.at(0)->findChild<QLabel*>(QStringLiteral("cardSize"))->text(), QStringLiteral("3.00MB"));
    auto* longName = soft.at(6)->findChild<QLabel*>(QStringLiteral("cardName"));
    // The long name is cut with U+2026 so that it fits in 88 pixels of the label's font.
    QVERIFY(longName->text().endsWith(QChar(0x2026)));
    QVERIFY(longName->fontMetrics().horizontalAdvance(longName->text()) <= 88);

    // The found recycle bin replaces its fixed entry; one from elsewhere
    // stands beside it.
    const QStringList sys = namesOf(cardsOf(&page, "systemGridWidget"));
    QCOMPARE(sys.size(), 7);
    QCOMPARE(sys.count(u("回收站")), 2);
    QCOMPARE(sys.first(), u("回收站"));

    // apple plus banana give the 2048; only the unchecked 2-byte item is left out of the chosen
    // sum.
    const qint64 softTotal = 3 * 1048576 + 2048 + 5 + 4 + 3 + 2;
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("softwareHeaderLabel"))->text(),
             u("<span style=\"color:#666666;\">软件专清</span><span style=\"color:#999999;\">（共</span>"
               "<span style=\"color:#999999;\">%1</span><span style=\"color:#999999;\">，已选</span>"
               "<span style=\"color:#FF6767;\">%2</span><span style=\"color:#999999;\">）</span>")
                 .arg(formatSizeMaxGB(softTotal), formatSizeMaxGB(softTotal - 2)));
    // Both system items are chosen by default, so 2048 + 1 = 2049 is added to the total and to the
    // chosen bytes alike.
    QCOMPARE(page.result().totalBytes, softTotal + 2049);
    QCOMPARE(page.result().selectedBytes, softTotal - 2 + 2049);
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(),
             CCleanRunWidget::scanSummaryText(softTotal + 2049, softTotal - 2 + 2049));
    QCOMPARE(page.findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(), systemDiskSummaryText());
    QVERIFY(systemDiskSummaryText().startsWith(u("C盘(系统盘)共251.97GB，可用65.02GB")));
}

void TestJunkCleanPages::snapshotsCoalesced()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    CCleanRunWidget page;
    // However slow the machine, the next two reports come within the interval.
    page.setProgressIntervalMs(24 * 3600 * 1000);
    CCleanScanResult s;
    s.softwareItems = {item(QStringLiteral("a"), 10)};
    // The first report is always shown.
    page.updateScanProgress(s, QStringLiteral("/x"));
    QCOMPARE(page.result().totalBytes, qint64(10));
    QCOMPARE(page.result().currentPath, QStringLiteral("/x"));
    // Same counts right after: dropped.
    s.softwareItems[0].size = 20;
    page.updateScanProgress(s, QStringLiteral("/y"));
    QCOMPARE(page.result().totalBytes, qint64(10));
    // A new item: shown at once.
    s.softwareItems << item(QStringLiteral("b"), 5);
    // The item count changed, so the report is shown at once. The whole snapshot applies,
    // including the 20 from the dropped report: 20 + 5 = 25.
    page.updateScanProgress(s, QStringLiteral("/z"));
    QCOMPARE(page.result().totalBytes, qint64(25));
    QCOMPARE(cardsOf(&page, "softwareGridWidget").size(), 2);
    // Same counts once the interval has passed: shown, the cards stay as they are.
    QWidget* first = cardsOf(&page, "softwareGridWidget").first();
    // With a zero interval any report passes: 20 + 7 = 27. The first card is the same widget, so
    // an update with equal counts refreshes the cards in place instead of building new ones.
    page.setProgressIntervalMs(0);
    s.softwareItems[1].size = 7;
    page.updateScanProgress(s, QStringLiteral("/w"));
    QCOMPARE(page.result().totalBytes, qint64(27));
    QCOMPARE(cardsOf(&page, "softwareGridWidget").first(), first);
    // Progress reports never end the scan; only setScanResult does.
    QVERIFY(page.isScanning());
}

void TestJunkCleanPages::cleanButtonNeedsASelection()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    CCleanScanResult r;
    // Both items unchecked make the chosen total 0, which the clean button refuses.
    r.softwareItems = {item(QStringLiteral("a"), 100, false), item(QStringLiteral("b"), 40, false)};
    CCleanRunWidget page;
    page.show();
    page.setScanResult(r);
    QSignalSpy clean(&page, &CCleanRunWidget::cleanNowClicked);
    auto* button = page.findChild<QPushButton*>(QStringLiteral("cleanButton"));

    QString title, text;
    // Set up before the click, because the click runs the message box's loop and returns only
    // after the box is accepted.
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    button->click();
    QCOMPARE(title, u("提示"));
    QCOMPARE(text, u("请选择要清理的文件！"));
    // No cleanNowClicked signal when nothing is chosen; the prompt is all that happens.
    QCOMPARE(clean.count(), 0);

    // Clicking b's box chooses it, so the chosen total becomes its 40 bytes and the next click on
    // the clean button emits the signal.
    QTest::mouseClick(boxOf(cardNamed(&page, "softwareGridWidget", QStringLiteral("b"))), Qt::LeftButton);
    QCOMPARE(page.result().selectedBytes, qint64(40));
    button->click();
    QCOMPARE(clean.count(), 1);
}

void TestJunkCleanPages::cardBoxLeavesRiskyRowsAndShowsRealState()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const ktest::TestMachine& m = fx.m;
    // The fixture's files are scanned for real, so the card states come from actual paths,
    // including a risky Downloads file.
    const CCleanScanResult r = CDataManager::instance()->scanJunk();
    CCleanRunWidget page;
    page.show();
    page.setScanResult(r);
    const QString download = m.path(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"));
    QCheckBox* box = boxOf(cardNamed(&page, "softwareGridWidget", u("临时文件")));
    QVERIFY(box && box->isEnabled());
    // Partly checked because the risky Downloads row is left out of the fixture's default choice.
    QCOMPARE(box->checkState(), Qt::PartiallyChecked);   // the Downloads folder is not chosen

    // A click on a partly checked box clears everything rather than filling it in.
    QTest::mouseClick(box, Qt::LeftButton);   // something chosen: clears it all
    const CCleanItem* tmp = junkfixture::findItem(page.result().softwareItems, u("临时文件"));
    QCOMPARE(box->checkState(), Qt::Unchecked);
    QVERIFY(!tmp->checked);
    QVERIFY(tmp->selectedPaths.isEmpty());

    // A click on an empty box chooses every row except the risky ones, so the box is partly
    // checked again, not checked.
    QTest::mouseClick(box, Qt::LeftButton);   // nothing chosen: chooses all but the risky rows
    tmp = junkfixture::findItem(page.result().softwareItems, u("临时文件"));
    QVERIFY(tmp->checked);
    QVERIFY(!tmp->selectedPaths.isEmpty());
    QVERIFY(!tmp->selectedPaths.contains(download));
    QCOMPARE(box->checkState(), Qt::PartiallyChecked);
    // The page's chosen total must equal the sum recomputed from the items, so a card click
    // updates the page's total too.
    QCOMPARE(page.result().selectedBytes, selectedBytesOf(page.result().softwareItems)
                                              + selectedBytesOf(page.result().systemItems));

    // An empty card cannot be chosen.
    QCheckBox* empty = boxOf(cardNamed(&page, "softwareGridWidget", u("IE 浏览器")));
    // A card with nothing in it stays disabled and unchecked, so its box cannot be clicked.
    QVERIFY(empty && !empty->isEnabled());
    QCOMPARE(empty->checkState(), Qt::Unchecked);
}

// ---------------------------------------------------------------- detail dialog

void TestJunkCleanPages::detailRowsStatesAndTotals()
{
    // No machine is needed: the dialog works from the item alone and reads no files.
    const CCleanItem it = detailItem(QStringLiteral("/m/C"));
    CCleanDetailDialog d(it);
    QCOMPARE(d.rows().size(), 2);
    const DetailRow& logs = d.rows().at(0);
    // Child 0 is checked because the uppercased, backslashed p1 in selectedPaths still matches its
    // path.
    QVERIFY(logs.children.at(0).checked);    // matched ignoring case and separators
    QVERIFY(!logs.children.at(1).checked);
    QCOMPARE(detailRowCheckState(logs), Qt::PartiallyChecked);
    QVERIFY(d.rows().at(1).checked);
    // 100 from the log row plus 50 from the cache row, out of 350.
    QCOMPARE(d.summaryLabel()->text(), u("您已选择 <span style=\"color:#12C97C;\">150B</span>，共 "
                                         "<span style=\"color:#12C97C;\">350B</span>"));
    QCOMPARE(logs.sizeLabel->text(), u("共 300B，已选 100B"));

    // The row's box chooses all its folders; a folder's box clears one.
    logs.checkBox->click();
    QCOMPARE(logs.checkBox->checkState(), Qt::Checked);
    QVERIFY(logs.children.at(1).checked);
    QVERIFY(logs.children.at(1).checkBox->isChecked());
    QCOMPARE(logs.sizeLabel->text(), u("共 300B，已选 300B"));
    // Clearing the 100-byte folder leaves 200 in the row and 200 + 50 = 250 in all.
    logs.children.at(0).checkBox->click();
    QCOMPARE(logs.checkBox->checkState(), Qt::PartiallyChecked);
    QCOMPARE(logs.sizeLabel->text(), u("共 300B，已选 200B"));
    QCOMPARE(detailSelectedBytes(d.rows()), qint64(250));
    // From partly checked a row goes to fully checked: 300 + 50 = 350.
    logs.checkBox->click();   // partly checked -> checked: everything
    QCOMPARE(detailSelectedBytes(d.rows()), qint64(350));
    // From checked it goes to unchecked, leaving only the cache row's 50.
    logs.checkBox->click();   // checked -> unchecked: nothing of the row
    QCOMPARE(detailRowCheckState(logs), Qt::Unchecked);
    QCOMPARE(detailSelectedBytes(d.rows()), qint64(50));

    // Rows open and close; a row without folders has nothing to open.
    QVERIFY(logs.childrenContainer->isHidden());
    logs.expandButton->click();
    QVERIFY(!logs.childrenContainer->isHidden());
    logs.expandButton->click();
    QVERIFY(logs.childrenContainer->isHidden());
    const DetailRow& cache = d.rows().at(1);
    QVERIFY(!cache.expandButton->isEnabled());
    QVERIFY(cache.expandButton->icon().isNull());
    // A row without children has no container at all; code handling rows must check it for null.
    QVERIFY(!cache.childrenContainer);
}

void TestJunkCleanPages::detailApplyWritesTheChoice()
{
    CCleanItem it = detailItem(QStringLiteral("/m/C"));
    // Two folders that share a file put it in once.
    it.subItems[0].children[1].paths << it.subItems[0].children[0].paths;
    CCleanDetailDialog d(it);
    // setCheckState sets the state directly instead of stepping through the click cycle.
    d.rows().at(0).checkBox->setCheckState(Qt::Checked);     // the whole log row
    d.rows().at(1).checkBox->setCheckState(Qt::Unchecked);   // not the cache row
    CCleanItem target = it;
    // The choice is written to a copy, so "it" keeps its paths for reading p1 and p2 below.
    d.applyTo(&target);
    const QString p1 = it.subItems[0].children[0].paths.first();
    const QString p2 = it.subItems[0].children[1].paths.first();
    QCOMPARE(target.selectedPaths, QStringList({p1, p2}));
    QVERIFY(target.checked);
    QVERIFY(target.subItems[0].checked);
    QCOMPARE(target.subItems[0].selectedPaths, QStringList({p1, p2}));
    QVERIFY(target.subItems[0].children[1].checked);
    QVERIFY(!target.subItems[1].checked);
    QVERIFY(target.subItems[1].selectedPaths.isEmpty());
    // 100 + 200 from the log row; the cleared cache row adds nothing.
    QCOMPARE(selectedGroupBytes(target), qint64(300));

    // Everything cleared: the item is no longer chosen.
    d.rows().at(0).checkBox->setCheckState(Qt::Unchecked);
    // With every row cleared, the item's own flag and its selected paths are cleared too.
    d.applyTo(&target);
    QVERIFY(!target.checked);
    QVERIFY(target.selectedPaths.isEmpty());
    QCOMPARE(itemCheckState(target), Qt::Unchecked);

    // An item restored from the cache carries flags, no files: its rows show
    // and keep the flags.
    CCleanItem restored = detailItem(QStringLiteral("/m/C"));
    restored.paths.clear();
    restored.selectedPaths.clear();
    for (CCleanSubItem& s : restored.subItems) {
        s.paths.clear();
        for (CCleanChildItem& c : s.children)
            c.paths.clear();
    }
    restored.subItems[0].children[0].checked = false;
    restored.subItems[0].children[1].checked = true;
    restored.subItems[1].checked = false;
    CCleanDetailDialog r(restored);
    QCOMPARE(detailSelectedBytes(r.rows()), qint64(200));
    // Checking the cache row adds its 50: 200 + 50 = 250, kept in flags because there are no paths
    // to write.
    r.rows().at(1).checkBox->click();
    CCleanItem back = restored;
    r.applyTo(&back);
    QVERIFY(back.checked);
    QVERIFY(back.subItems[0].children[1].checked);
    QVERIFY(back.subItems[1].checked);
    QCOMPARE(selectedGroupBytes(back), qint64(250));
}

void TestJunkCleanPages::detailDragBand()
{
    // Only a band at the top of the dialog drags it: a press at y 40 moves the window by (30, 20),
    // and one at y 41 does not move it.
    CCleanDetailDialog d(detailItem(QStringLiteral("/m/C")));
    d.move(100, 100);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    auto drag = [&d](int y) {
        const QPoint from(200, y);
        const QPoint start = d.pos();
        // The events are sent synchronously and straight to the dialog, so the position can be
        // read as soon as sendEvent returns.
        QMouseEvent press(QEvent::MouseButtonPress, from, d.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &press);
        const QPoint to = from + QPoint(30, 20);
        QMouseEvent move(QEvent::MouseMove, to, d.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, to, d.mapToGlobal(to), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &release);
        return d.pos() - start;
    };
    QCOMPARE(drag(40), QPoint(30, 20));
    QCOMPARE(drag(41), QPoint(0, 0));
}

void TestJunkCleanPages::viewOpensAFolderNeverAFile()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // The folder gets a real file and a symbolic link to the Windows folder, so each kind of path
    // has a case below.
    const QString dir = m.path(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp"));
    const QString file = dir + QStringLiteral("/setup.exe");
    QVERIFY(m.writeFile(file, "MZ"));
    const QString link = dir + QStringLiteral("/linked");
    QVERIFY(QFile::link(m.path(QStringLiteral("C:\\Windows")), link));

    // The layer's call: a folder itself; for a file, a link or a path that is
    // gone, the folder that holds it; nothing outside any folder.
    struct Case {
        QString path;
        bool ok;
        QString opened;
    };
    // A link counts as an entry of its folder and is not followed to its target. A gone file opens
    // its parent only while that parent still exists; an empty or relative path opens nothing.
    const QList<Case> cases = {
        {dir, true, dir},
        {file, true, dir},
        {link, true, dir},
        {dir + QStringLiteral("/gone.tmp"), true, dir},
        {dir + QStringLiteral("/gone/deeper.tmp"), false, QString()},
        {QString(), false, QString()},
        {QStringLiteral("relative/path"), false, QString()},
    };
    for (const Case& c : cases) {
        // Counting before and after makes earlier lines in the log irrelevant; a success must add
        // exactly one request.
        const int before = explorerRequests().size();
        QCOMPARE(kplat::openFolder(c.path), c.ok);
        const QStringList after = explorerRequests();
        QCOMPARE(after.size(), before + (c.ok ? 1 : 0));
        if (c.ok)
            QCOMPARE(after.last(), kplat::windowsPath(c.opened));
    }

    // "查看" in the dialog asks for the folder of its line.
    CCleanItem it = detailItem(m.path(QStringLiteral("C:\\Windows")));
    // The first "查看" button answers for the line renamed to the file: the request is the file's
    // folder, not the file.
    it.subItems[0].children[0].name = file;   // even a line naming a file
    CCleanDetailDialog d(it);
    const QList<QPushButton*> views = d.findChildren<QPushButton*>(QStringLiteral("detailViewButton"));
    QCOMPARE(views.size(), 2);
    views.first()->click();
    QCOMPARE(explorerRequests().last(), kplat::windowsPath(dir));
}

void TestJunkCleanPages::detailDialogThroughThePage()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    QWidget window;
    window.resize(900, 600);
    auto* page = new CCleanRunWidget(&window);
    page->resize(700, 536);
    window.show();
    page->setScanResult(r);
    const QString logs = u("日志文件");
    QWidget* card = cardNamed(page, "softwareGridWidget", logs);
    QVERIFY(card);
    const qint64 selectedBefore = page->result().selectedBytes;
    const qint64 itemSelectedBefore = selectedGroupBytes(*junkfixture::findItem(page->result().softwareItems, logs));
    QVERIFY(itemSelectedBefore > 0);

    // Escape: nothing changes. The dialog paints its own background over
    // the darkened window, also without a compositor: nothing beneath it.
    QWidget* seen = nullptr;
    bool wasDetail = false;
    bool paintedBeneath = true;
    // Without a compositor while this object lives; it is reset once the dialog has been checked.
    std::unique_ptr<ktest::DisplayComposites> display = std::make_unique<ktest::DisplayComposites>(false);
    whenModal([&](QWidget* w) {
        wasDetail = qobject_cast<CCleanDetailDialog*>(w);
        // Read inside the dialog's loop, while it is up over the darkened window.
        paintedBeneath = kplat::paintsBeneath(w);
        pressEscape(w);
    }, &seen);
    // A point inside the card but away from its box, so the click opens the dialog instead of
    // toggling the choice.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(45, 80));
    // QTRY allows for the dialog closing later than the click returns.
    QTRY_VERIFY(seen && !page->isDetailDialogOpen());
    display.reset();
    QVERIFY(wasDetail);
    QVERIFY(!paintedBeneath);
    // Escape applies nothing: the chosen total is unchanged.
    QCOMPARE(page->result().selectedBytes, selectedBefore);

    // Every row cleared, closed with its button: applied, shown and cached;
    // a second click meanwhile opens nothing.
    seen = nullptr;
    int dialogs = 0;
    whenModal([&](QWidget* w) {
        auto* d = qobject_cast<CCleanDetailDialog*>(w);
        QVERIFY(d);
        ++dialogs;
        // A second click on the card while the dialog is open must not open another one; "dialogs"
        // stays at 1.
        QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(45, 80));
        QTest::qWait(30);
        // Only rows not already unchecked are set, so no row steps through another state.
        for (const DetailRow& row : d->rows())
            if (row.checkBox->checkState() != Qt::Unchecked)
                row.checkBox->setCheckState(Qt::Unchecked);
        clickButton(d, "closeButton");
    }, &seen);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(45, 80));
    QTRY_VERIFY(seen && !page->isDetailDialogOpen());
    QTest::qWait(30);
    QVERIFY(!QApplication::activeModalWidget());
    QCOMPARE(dialogs, 1);
    const CCleanItem* after = junkfixture::findItem(page->result().softwareItems, logs);
    QVERIFY(!after->checked);
    QVERIFY(after->selectedPaths.isEmpty());
    // The total drops by exactly the item's earlier choice.
    QCOMPARE(page->result().selectedBytes, selectedBefore - itemSelectedBefore);
    QCOMPARE(boxOf(cardNamed(page, "softwareGridWidget", logs))->checkState(), Qt::Unchecked);
    // The data manager holds the same figure, and after forgetting it, reloading from the cache
    // still shows the item unchosen, so the choice was written out.
    QCOMPARE(dm->cleanScanResult().selectedBytes, page->result().selectedBytes);
    dm->forgetHeldResults();
    QVERIFY(dm->loadCleanScanResult());
    QVERIFY(!junkfixture::findItem(dm->cleanScanResult().softwareItems, logs)->checked);

    // During a scan the card opens nothing.
    page->startScanning();
    page->updateScanProgress(r, QString());
    QTest::mouseClick(cardNamed(page, "softwareGridWidget", logs), Qt::LeftButton, {}, QPoint(45, 80));
    QTest::qWait(50);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!page->isDetailDialogOpen());
}

void TestJunkCleanPages::detailDialogAppliesToTheItemFoundAgain()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const CCleanItem logs = detailItem(QStringLiteral("/m/C"));
    CCleanScanResult r;
    r.softwareItems = {logs, item(QStringLiteral("other"), 10)};
    QWidget window;
    window.resize(900, 600);
    auto* page = new CCleanRunWidget(&window);
    window.show();
    page->setScanResult(r);

    // A new result without the item arrives while the dialog is open: the
    // choice has nothing to go to.
    CCleanScanResult without;
    without.softwareItems = {item(QStringLiteral("other"), 10)};
    QWidget* seen = nullptr;
    whenModal([&](QWidget* w) {
        // The result is replaced while the dialog is open; on close the item cannot be found, so
        // nothing is applied and "other" is left as it was.
        page->setScanResult(without);
        auto* d = qobject_cast<CCleanDetailDialog*>(w);
        d->rows().at(1).checkBox->click();
        clickButton(d, "closeButton");
    }, &seen);
    QTest::mouseClick(cardNamed(page, "softwareGridWidget", logs.name), Qt::LeftButton, {}, QPoint(45, 80));
    QTRY_VERIFY(seen && !page->isDetailDialogOpen() && !QApplication::activeModalWidget());
    QCOMPARE(page->result().softwareItems.size(), 1);
    QCOMPARE(page->result().softwareItems.first().name, QStringLiteral("other"));

    // The item moved in a new result: the choice goes to it, not to the
    // place it held.
    page->setScanResult(r);
    CCleanScanResult moved;
    moved.softwareItems = {item(QStringLiteral("first"), 5), logs};
    seen = nullptr;
    whenModal([&](QWidget* w) {
        // logs now sits at index 1. Its starting choice is 100 + 50; clearing the cache row leaves
        // 100, which lands at index 1, while "first" at index 0 stays chosen.
        page->setScanResult(moved);
        auto* d = qobject_cast<CCleanDetailDialog*>(w);
        d->rows().at(1).checkBox->click();   // clears the cache row
        clickButton(d, "closeButton");
    }, &seen);
    QTest::mouseClick(cardNamed(page, "softwareGridWidget", logs.name), Qt::LeftButton, {}, QPoint(45, 80));
    QTRY_VERIFY(seen && !page->isDetailDialogOpen() && !QApplication::activeModalWidget());
    QCOMPARE(page->result().softwareItems.at(0).name, QStringLiteral("first"));
    QVERIFY(page->result().softwareItems.at(0).checked);
    QCOMPARE(selectedGroupBytes(page->result().softwareItems.at(1)), qint64(100));
}

// ---------------------------------------------------------------- ring and dialogs

void TestJunkCleanPages::ringPixels()
{
    const QSize s(120, 120);
    // At 25 the arc starts at 12 o'clock and runs clockwise to 3 o'clock; the rest of the circle
    // shows the grey track.
    const QPixmap quarter = renderProgressRing(25, s);
    QCOMPARE(quarter.size() / quarter.devicePixelRatio(), s);
    QVERIFY(near(pixel(quarter, 95, 25), "#35B15E"));    // between 12 and 3 o'clock
    QVERIFY(near(pixel(quarter, 60, 115), "#EEEEEE"));   // 6 o'clock: track
    QVERIFY(near(pixel(quarter, 5, 60), "#EEEEEE"));     // 9 o'clock: track
    // The centre and the corners lie off the ring and stay fully transparent.
    QCOMPARE(qAlpha(pixel(quarter, 60, 60)), 0);         // the middle stays clear
    QCOMPARE(qAlpha(pixel(quarter, 0, 0)), 0);

    const QPixmap none = renderProgressRing(0, s);
    QVERIFY(near(pixel(none, 60, 5), "#EEEEEE"));
    QVERIFY(near(pixel(none, 95, 25), "#EEEEEE"));
    // Negative values are drawn as 0.
    QCOMPARE(renderProgressRing(-7, s).toImage(), none.toImage());

    const QPixmap full = renderProgressRing(150, s);
    // Values above 100 are drawn as 100: green at all four compass points and in between.
    QCOMPARE(full.toImage(), renderProgressRing(100, s).toImage());
    for (const QPoint& p : {QPoint(60, 5), QPoint(115, 60), QPoint(60, 115), QPoint(5, 60), QPoint(95, 25)})
        QVERIFY2(near(pixel(full, p.x(), p.y()), "#35B15E"), qPrintable(QStringLiteral("%1,%2").arg(p.x()).arg(p.y())));
}

void TestJunkCleanPages::ringTicks()
{
    // A long clean: 1 % per tick up to 95, then 97, 99, 100 once it is done.
    QScopedPointer<QDialog> d(createJunkCleanDialog(nullptr));
    // The ring is found from the dialog; ticks are driven by hand here, so no timer sets the pace.
    JunkCleanRing* ring = JunkCleanRing::of(d.data());
    auto* percent = d->findChild<QLabel*>(QStringLiteral("percentLabel"));
    QCOMPARE(percent->text(), QStringLiteral("0%"));
    // While the clean runs, each tick adds 1 and stops at 95, so 120 ticks end at 95.
    for (int i = 1; i <= 120; ++i) {
        ring->tick();
        QCOMPARE(ring->progress(), qMin(i, 95));
    }
    QCOMPARE(percent->text(), QStringLiteral("95%"));
    QVERIFY(!ring->closeScheduled());
    // The ring reads this dynamic property on each tick to learn that the clean is done.
    d->setProperty("cleanupFinished", true);
    QList<int> last;
    for (int i = 0; i < 3; ++i) {
        ring->tick();
        last << ring->progress();
    }
    // After that each tick adds 2, capped at 100: 95, 97, 99, 100; reaching 100 schedules the
    // close.
    QCOMPARE(last, QList<int>({97, 99, 100}));
    QVERIFY(ring->closeScheduled());
    // A tick after the close is scheduled leaves 100 showing.
    ring->tick();
    QCOMPARE(percent->text(), QStringLiteral("100%"));

    // A clean that ends after n ticks needs ceil((100 - n) / 2) more.
    QScopedPointer<QDialog> quick(createJunkCleanDialog(nullptr));
    JunkCleanRing* q = JunkCleanRing::of(quick.data());
    // 31 ticks give 31. Then 33, 35 ... 99 take 34 ticks and 100 one more: ceil(69 / 2) = 35.
    for (int i = 0; i < 31; ++i)
        q->tick();
    quick->setProperty("cleanupFinished", true);
    int more = 0;
    while (!q->closeScheduled()) {
        q->tick();
        ++more;
    }
    QCOMPARE(more, 35);
}

void TestJunkCleanPages::ringClosesOnlyAfterTheCleanAndTheDelay()
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    QDialog* d = createJunkCleanDialog(&window);
    QSignalSpy done(d, &QDialog::finished);
    JunkCleanRing* ring = JunkCleanRing::of(d);
    // Shown without blocking, so the test goes on while the dialog is up.
    openWithDimMask(d, &window);
    QVERIFY(QTest::qWaitForWindowExposed(d));

    // While the clean runs nothing closes it.
    pressEscape(d);
    d->close();
    clickButton(d, "closeButton");
    QTest::qWait(20);
    QVERIFY(d->isVisible());
    QCOMPARE(done.count(), 0);

    d->setProperty("cleanupFinished", true);
    while (!ring->closeScheduled())
        ring->tick();
    // Timers never fire early: still open well inside the 450 ms.
    QTest::qWait(250);
    QVERIFY(d->isVisible());
    // The delay ends it exactly once, with Accepted.
    QTRY_COMPARE(done.count(), 1);
    QCOMPARE(done.first().first().toInt(), int(QDialog::Accepted));
    delete d;

    // Once the clean is done, its buttons close it at once, and the ring's
    // own close does not end it a second time.
    QDialog* e = createJunkCleanDialog(&window);
    QSignalSpy ended(e, &QDialog::finished);
    openWithDimMask(e, &window);
    e->setProperty("cleanupFinished", true);
    while (!JunkCleanRing::of(e)->closeScheduled())
        JunkCleanRing::of(e)->tick();
    // After the finish, the close button ends the dialog at once with Accepted.
    clickButton(e, "closeButton");
    QVERIFY(!e->isVisible());
    QCOMPARE(e->result(), int(QDialog::Accepted));
    // Waiting past the delay shows the scheduled close does not emit finished a second time.
    QTest::qWait(JunkCleanRing::kCloseDelayMs + 100);
    QCOMPARE(ended.count(), 1);
    delete e;
}

void TestJunkCleanPages::followUpDialogCodes()
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    QString text;
    whenModal([&](QWidget* w) {
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text().startsWith(u("本次清理")))
                text = l->text();
        clickButton(w, "acceptButton");
    });
    // The accept button returns 1; 2.375 is shown with two decimals as "2.38GB".
    QCOMPARE(showJunkCleanDoneDialog(&window, 2.375), 1);
    QCOMPARE(text, u("本次清理为您释放C盘空间2.38GB"));
    whenModal([](QWidget* w) { clickButton(w, "closeButton"); });
    // The close button and Escape both return 0.
    QCOMPARE(showJunkCleanDoneDialog(&window, 1), 0);
    whenModal([](QWidget* w) { pressEscape(w); });
    QCOMPARE(showJunkCleanDoneDialog(&window, 1), 0);

    QString title;
    bool captionsLetClicksThrough = false;
    whenModal([&](QWidget* w) {
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text().contains(u("空间未释放")))
                title = l->text();
        auto* b = w->findChild<QPushButton*>(QStringLiteral("acceptButton"));
        // The button has no text of its own; a child label carries a picture as its caption.
        // childAt finding nothing at the centre means that label passes clicks on to the button.
        captionsLetClicksThrough = b->text().isEmpty() && b->findChild<QLabel*>()
                                   && !b->childAt(b->rect().center()) && !b->findChild<QLabel*>()->pixmap(Qt::ReturnByValue).isNull();
        b->click();
    });
    // Accept gives true, and 12.4 appears as ">12.40GB<" inside the title's markup.
    QVERIFY(showRemainingSpaceDialog(&window, 12.4));
    QVERIFY(title.contains(QStringLiteral(">12.40GB<")));
    QVERIFY(captionsLetClicksThrough);
    whenModal([](QWidget* w) { clickButton(w, "rejectButton"); });
    // Reject and close both give false.
    QVERIFY(!showRemainingSpaceDialog(&window, 1));
    whenModal([](QWidget* w) { clickButton(w, "closeButton"); });
    QVERIFY(!showRemainingSpaceDialog(&window, 1));

    QString boxTitle, okText;
    whenModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        boxTitle = box->windowTitle();
        okText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    // Only the title and the Ok text are checked; the message "x" is not.
    showCleanMessageBox(&window, QMessageBox::Warning, QStringLiteral("x"));
    QCOMPARE(boxTitle, u("温馨提示"));
    QCOMPARE(okText, u("确定"));
}

// A program's card is built without reading the program file on the window
// thread: the desktop icon stands in, then the program's own icon, read on
// the readers' thread, takes its place.
void TestJunkCleanPages::programCardsGetIconsReadOffTheWindowThread()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString program = m.path(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    QVERIFY(m.makeDir(QStringLiteral("C:\\Program Files\\App")));
    QString error;
    // A 64 KiB program whose icon the checks below must tell apart from the placeholder icon.
    QVERIFY2(demo::writeProgram(program, QStringLiteral("wps"), 64 * 1024, &error), qPrintable(error));
    // Counts icon reads separately for the window thread and for other threads.
    ktest::ThreadCounts reads;
    // The hook runs before each icon read and records the thread it runs on.
    kplat::faults::beforeIconRead([&](const QString&) { reads.count(); });
    CCleanScanResult r;
    CCleanItem app = item(QStringLiteral("App"), 4096);
    // The card names the program by its Windows path, which the page resolves through the test
    // machine.
    app.icon = QStringLiteral("C:\\Program Files\\App\\app.exe");
    app.source = QStringLiteral("C:\\Program Files\\App");
    r.softwareItems = {app};
    CCleanRunWidget page;
    page.resize(700, 536);
    page.show();
    page.setScanResult(r);
    // Waits up to 10 s for every pending icon read to finish before the counts are checked.
    QTRY_COMPARE_WITH_TIMEOUT(appIconReadsPending(), 0, 10000);
    // No read on the window thread, and at least one elsewhere.
    QCOMPARE(reads.window.load(), 0);
    QVERIFY(reads.other.load() > 0);
    // Cleared here because the hook refers to "reads", which lives only as long as this test.
    kplat::faults::beforeIconRead(nullptr);

    const QList<QWidget*> cards = cardsOf(&page, "softwareGridWidget");
    QCOMPARE(cards.size(), 1);
    QImage shown;
    // The widest picture among the card's labels is taken as its icon.
    for (QLabel* l : cards.first()->findChildren<QLabel*>())
        if (const QPixmap p = l->pixmap(Qt::ReturnByValue); !p.isNull() && p.width() > shown.width())
            shown = p.toImage();
    QVERIFY(!shown.isNull());
    const QColor own = ktest::meanOpaqueColour(kplat::fileIcon(program).pixmap(shown.size()).toImage());
    // The program's icon must differ from the placeholder, or the match below would prove nothing.
    QVERIFY(!ktest::coloursNear(own, ktest::meanOpaqueColour(appIconPlaceholder().pixmap(shown.size()).toImage())));
    const QColor seen = ktest::meanOpaqueColour(shown);
    QVERIFY2(ktest::coloursNear(seen, own), qPrintable(seen.name() + QLatin1Char(' ') + own.name()));
}

void TestJunkCleanPages::programCardsFindTheProgramsIcon_data()
{
    // The path a card holds for its program, and whether the program's own
    // icon is found from it (else the generic icon stands).
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("own");
    // Each row gives the path a card holds and whether the program's own icon should be found from
    // it.
    QTest::newRow("the program") << "C:\\Program Files\\App\\app.exe" << true;
    QTest::newRow("its install folder") << "C:\\Program Files\\App" << true;
    QTest::newRow("its uninstaller") << "C:\\Program Files\\App\\uninst.exe" << true;
    QTest::newRow("an uninstaller in a folder of its own") << "C:\\Program Files\\App\\uninstall\\unins000.exe" << true;
    QTest::newRow("a data file") << "C:\\Program Files\\App\\data\\cache.bin" << true;
    QTest::newRow("a shortcut") << "C:\\Users\\tester\\Desktop\\App.lnk" << true;
    QTest::newRow("a folder without a program") << "C:\\Program Files\\Notes" << false;
    // The programs folder itself is everybody's: its stray program is no
    // program's icon.
    QTest::newRow("a file in a shared folder") << "C:\\Program Files\\stray.dat" << false;
}

// Whatever file of a program a card names, the card shows the program's own
// icon where one of its files carries it (the program mover's and the
// uninstall list's icon), read off the window thread; the generic icon only
// where none does. The startup cards' reader finds the same.
void TestJunkCleanPages::programCardsFindTheProgramsIcon()
{
    QFETCH(QString, path);
    QFETCH(bool, own);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QString error;
    const QString program = m.path(QStringLiteral("C:\\Program Files\\App\\app.exe"));
    QVERIFY(m.makeDir(QStringLiteral("C:\\Program Files\\App")));
    QVERIFY2(demo::writeProgram(program, QStringLiteral("wps"), 64 * 1024, &error), qPrintable(error));
    // An uninstaller without an icon and one with an icon of another look
    // (the installer's), a data file, a shortcut to the program, a folder of
    // notes, and a stray program of another look.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\App\\uninst.exe"), "MZ"));
    QVERIFY(m.makeDir(QStringLiteral("C:\\Program Files\\App\\uninstall")));
    // An uninstaller with an icon of another look, in a folder of its own.
    QVERIFY2(demo::writeProgram(m.path(QStringLiteral("C:\\Program Files\\App\\uninstall\\unins000.exe")),
                                QStringLiteral("qq"), 64 * 1024, &error),
             qPrintable(error));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\App\\data\\cache.bin"), "data"));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Notes\\readme.txt"), "notes"));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\stray.dat"), "data"));
    // A stray program of another look in the shared folder, so "not own" also means "not this
    // one".
    QVERIFY2(demo::writeProgram(m.path(QStringLiteral("C:\\Program Files\\stray.exe")), QStringLiteral("qq"), 64 * 1024,
                                &error),
             qPrintable(error));
    QVERIFY(m.makeDir(QStringLiteral("C:\\Users\\tester\\Desktop")));
    kplat::ShellLink link;
    // The shortcut's target is written with %ProgramFiles%, so it must be expanded before it leads
    // to the program.
    link.targetPath = QStringLiteral("%ProgramFiles%\\App\\app.exe");
    QVERIFY(kplat::saveShellLink(m.path(QStringLiteral("C:\\Users\\tester\\Desktop\\App.lnk")), link));

    ktest::ThreadCounts reads;
    kplat::faults::beforeIconRead([&](const QString&) { reads.count(); });
    CCleanScanResult r;
    CCleanItem app = item(QStringLiteral("App"), 4096);
    app.icon = path;
    r.softwareItems = {app};
    CCleanRunWidget page;
    page.resize(700, 536);
    page.show();
    page.setScanResult(r);
    // The startup cards' reader, from the same file.
    QIcon fromFile;
    bool fileDone = false;
    // The startup cards' reader takes a host path with its letter case resolved.
    const QString host = kplat::resolveCase(kplat::hostPath(path));
    // The reader calls back with the icon on the page's thread; "fileDone" records that the
    // callback ran.
    fileIconLater([host] { return host; }, &page, [&](const QString&, const QIcon& icon) {
        fromFile = icon;
        fileDone = true;
    });
    QTRY_COMPARE_WITH_TIMEOUT(appIconReadsPending(), 0, 10000);
    // By the time no reads are pending, the startup reader's callback has run too.
    QVERIFY(fileDone);
    QCOMPARE(reads.window.load(), 0);
    kplat::faults::beforeIconRead(nullptr);

    const QList<QWidget*> cards = cardsOf(&page, "softwareGridWidget");
    QCOMPARE(cards.size(), 1);
    QImage shown;
    for (QLabel* l : cards.first()->findChildren<QLabel*>())
        if (const QPixmap p = l->pixmap(Qt::ReturnByValue); !p.isNull() && p.width() > shown.width())
            shown = p.toImage();
    QVERIFY(!shown.isNull());
    const QColor ownColour = ktest::meanOpaqueColour(kplat::fileIcon(program).pixmap(shown.size()).toImage());
    const QColor seen = ktest::meanOpaqueColour(shown);
    const QColor read = ktest::meanOpaqueColour(fromFile.pixmap(shown.size()).toImage());
    // Where the program's icon should be found, both the card and the startup reader show it.
    // Otherwise neither matches the program or the stray program in the shared folder.
    if (own) {
        QVERIFY2(ktest::coloursNear(seen, ownColour), qPrintable(seen.name() + QLatin1Char(' ') + ownColour.name()));
        QVERIFY2(ktest::coloursNear(read, ownColour), qPrintable(read.name() + QLatin1Char(' ') + ownColour.name()));
    } else {
        QVERIFY2(!ktest::coloursNear(seen, ownColour), qPrintable(seen.name()));
        const QColor stray = ktest::meanOpaqueColour(
            kplat::fileIcon(m.path(QStringLiteral("C:\\Program Files\\stray.exe"))).pixmap(shown.size()).toImage());
        QVERIFY2(!ktest::coloursNear(seen, stray), qPrintable(seen.name()));
        QVERIFY2(!ktest::coloursNear(read, stray), qPrintable(read.name()));
    }
}

// QTEST_MAIN builds a QApplication, which the widgets need, and runs the private slots in order.
QTEST_MAIN(TestJunkCleanPages)
#include "tst_junkcleanpages.moc"
