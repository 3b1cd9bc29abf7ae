// The main window's way to its first show: every widget of the home page and
// of the navigation rows is polished (its style sheets resolved) once, not
// again for each state the window gives it before it is shown. Polishing and
// laying out are most of building the window, so a widget placed before its
// first state is set costs the start a second round.
//
// An executable of its own: the application's style is replaced by one that
// counts the polishes, which no other test should run under.

#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "resources/resources.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"

#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProxyStyle>
#include <QtTest>

#include <memory>

namespace {

// The application's style, counting each widget's polishes (a style sheet's
// style polishes through it too).
class PolishCounter : public QProxyStyle {
public:
    using QProxyStyle::polish;
    void polish(QWidget* widget) override
    {
        ++counts[widget];
        QProxyStyle::polish(widget);
    }
    QHash<const QWidget*, int> counts;
};

// A widget as the failure tells it: its class and what it shows, and its
// parent's class.
QString describe(const QWidget* w)
{
    const auto* label = qobject_cast<const QLabel*>(w);
    return QStringLiteral("%1 \"%2\" in %3")
        .arg(QString::fromLatin1(w->metaObject()->className()), label ? label->text() : w->objectName(),
             QString::fromLatin1(w->parentWidget() ? w->parentWidget()->metaObject()->className() : "nothing"));
}

} // namespace

class TestWindowPolish : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void homePageAndRowsArePolishedOnceToTheFirstShow_data();
    void homePageAndRowsArePolishedOnceToTheFirstShow();

private:
    QPointer<PolishCounter> m_counter;
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestWindowPolish::initTestCase()
{
    kestruneInitResources();
    m_counter = new PolishCounter;
    QApplication::setStyle(m_counter);
}

void TestWindowPolish::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    for (int row = 1; row < pages::kRowCount; ++row)
        pages::setPageEntryForTesting(row, [row] {
            pages::PageEntry e;
            e.plain = true;
            e.create = [row] { return pages::createPlainPage(row); };
            return e;
        });
}

void TestWindowPolish::cleanup()
{
    for (int row = 1; row < pages::kRowCount; ++row)
        pages::setPageEntryForTesting(row, nullptr);
    CDataManager::instance()->flushBackgroundWrites();
    m_machine.reset();
}

void TestWindowPolish::homePageAndRowsArePolishedOnceToTheFirstShow_data()
{
    QTest::addColumn<bool>("cached");
    // Nothing found yet: the rows open at the first refresh.
    QTest::newRow("nothing cached") << false;
    // A start after a scan: badges, the figures and the "立即清理" state
    // are set before the window is shown, and the rows stay locked.
    QTest::newRow("figures cached") << true;
}

void TestWindowPolish::homePageAndRowsArePolishedOnceToTheFirstShow()
{
    QFETCH(bool, cached);
    QVERIFY(m_counter);
    if (cached) {
        CCleanScanResult junk;
        junk.totalBytes = 3LL * 1024 * 1024 * 1024;
        junk.selectedBytes = junk.totalBytes;
        CDataManager::instance()->setCleanScanResult(junk, false);
        DirMoveEntry d;
        d.size = 700LL * 1024 * 1024;
        CDataManager::instance()->setDirMoveCache({d}, false);
    }
    m_counter->counts.clear();
    MainWindowOptions quiet;
    quiet.startBackgroundWork = false;
    MainWindow w(nullptr, quiet);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The state the start gave the window, so both cases are what they say.
    QCOMPARE(w.homePage()->scanState(), cached ? int(HomePage::Found) : int(HomePage::Idle));
    QCOMPARE(w.isRowEnabled(4), !cached);
    if (cached)
        QVERIFY(!w.menuBadge(4).isEmpty());

    QList<QWidget*> widgets{w.homePage()};
    widgets += w.homePage()->findChildren<QWidget*>();
    for (int row = 0; row < w.navigationList()->count(); ++row) {
        QWidget* rowWidget = w.navigationList()->itemWidget(w.navigationList()->item(row));
        QVERIFY(rowWidget);
        widgets << rowWidget;
        widgets += rowWidget->findChildren<QWidget*>();
    }
    int checked = 0;
    for (const QWidget* widget : qAsConst(widgets)) {
        const int polishes = m_counter->counts.value(widget);
        QVERIFY2(polishes <= 1, qPrintable(QStringLiteral("%1 polished %2 times").arg(describe(widget)).arg(polishes)));
        checked += polishes;
    }
    // The count sees the window's widgets at all: shown, each was polished.
    QVERIFY2(checked > widgets.size() / 2, qPrintable(QStringLiteral("%1 of %2").arg(checked).arg(widgets.size())));
}

QTEST_MAIN(TestWindowPolish)
#include "tst_windowpolish.moc"
