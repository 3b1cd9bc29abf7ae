// The tweak page: the list built from the checks and the tweak cache, the
// count, toggles that apply and undo tweaks, a refused key with its failure
// dialog, a toggle while the cache is gone, and a rescan.

#include "modalwatcher.h"

#include "app/window/cachedfigures.h"
#include "platform/registry.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "systools/tweaks.h"
#include "systools/ui/optimizewidget.h"
#include "systools/ui/toggleswitch.h"
#include "tests/support/testmachine.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using kplat::Registry;
using kplat::RegValue;

namespace {

const QString kAdvanced = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");

void resetManager()
{
    CDataManager::instance()->clearOptimizeCache();
    CDataManager::instance()->forgetHeldResults();
}

int rowOf(const OptimizeRunWidget* page, const QString& key)
{
    for (int i = 0; i < page->items().size(); ++i)
        if (page->items().at(i).key == key)
            return i;
    return -1;
}

// The run page once its list is built (it reads the tweaks when the event
// loop runs), or null.
OptimizeRunWidget* builtRunPage(OptimizeWidget& w)
{
    w.preScan();
    OptimizeRunWidget* page = w.runPage();
    for (int i = 0; page && page->items().size() != 13 && i < 500; ++i)
        QTest::qWait(10);
    return page && page->items().size() == 13 ? page : nullptr;
}

} // namespace

class TestOptimizeWidget : public QObject {
    Q_OBJECT
private slots:
    void init() { resetManager(); }
    void cleanup() { resetManager(); }

    void buildsThirteenRowsFromTheChecks();
    void cachedStatesWinUntilARescan();
    void toggleAppliesAndUndoes();
    void refusedKeyShowsFailureAndSwitchReturns();
    void toggleWithoutCacheStoresAllRows();
    void badgeCountsWhatThePageCounts();
    void texts();
};

void TestOptimizeWidget::buildsThirteenRowsFromTheChecks()
{
    ktest::TestMachine m;
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("HideFileExt"), RegValue::dword(0)));   // in effect
    OptimizeWidget w;
    QCOMPARE(w.stack()->currentWidget(), w.homePage());
    OptimizeRunWidget* page = builtRunPage(w);
    QVERIFY(page);
    QCOMPARE(w.stack()->currentWidget(), page);
    QCOMPARE(page->tree()->topLevelItemCount(), 13);

    QStringList keys;
    for (const OptimizeItem& i : page->items())
        keys << i.key;
    QCOMPARE(keys, tweakKeys());
    // On an empty machine only the shortcut arrow is hidden already; here the
    // file extensions are shown too.
    QCOMPARE(page->countLabel()->text(), optimizeCountText(11));
    const OptimizeItem& ext = page->items().at(rowOf(page, QStringLiteral("show_file_extensions")));
    QVERIFY(!ext.needsOptimize && !ext.switchOn);
    QCOMPARE(ext.title, QStringLiteral("显示所有文件扩展名"));
    ToggleSwitch* s = page->switchAt(rowOf(page, QStringLiteral("show_file_extensions")));
    QVERIFY(s && !s->isChecked());
    QCOMPARE(s->toolTip(), QStringLiteral("当前项已优化，点击可取消优化"));
    ToggleSwitch* uac = page->switchAt(rowOf(page, QStringLiteral("disable_uac")));
    QVERIFY(uac->isChecked());
    QCOMPARE(uac->toolTip(), QStringLiteral("当前项可优化，点击立即处理"));

    // The build stored all thirteen states.
    CDataManager* dm = CDataManager::instance();
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadOptimizeCache());
    QCOMPARE(dm->optimizeItems().size(), 13);
    QCOMPARE(dm->optimizeItems().value(QStringLiteral("show_file_extensions")), true);
    QCOMPARE(dm->optimizeItems().value(QStringLiteral("disable_uac")), false);
}

void TestOptimizeWidget::cachedStatesWinUntilARescan()
{
    ktest::TestMachine m;
    // A fresh cache that says UAC is off, which the registry does not.
    CDataManager::instance()->setOptimizeCache({{QStringLiteral("disable_uac"), true}});
    OptimizeWidget w;
    OptimizeRunWidget* page = builtRunPage(w);
    QVERIFY(page);
    QVERIFY(!page->items().at(rowOf(page, QStringLiteral("disable_uac"))).needsOptimize);
    // Keys the cache lacks came from their checks.
    QVERIFY(!page->items().at(rowOf(page, QStringLiteral("hide_shortcut_arrow"))).needsOptimize);
    QVERIFY(page->items().at(rowOf(page, QStringLiteral("taskbar_seconds"))).needsOptimize);

    QPointer<OptimizeRunWidget> old = page;
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(!old);
    page = w.runPage();
    QVERIFY(page && page != old);
    QCOMPARE(w.stack()->currentWidget(), page);
    QTRY_COMPARE(page->items().size(), 13);
    QVERIFY(page->items().at(rowOf(page, QStringLiteral("disable_uac"))).needsOptimize);
}

void TestOptimizeWidget::toggleAppliesAndUndoes()
{
    ktest::TestMachine m;
    OptimizeWidget w;
    OptimizeRunWidget* page = builtRunPage(w);
    QVERIFY(page);
    const int row = rowOf(page, QStringLiteral("show_hidden_files"));
    ToggleSwitch* s = page->switchAt(row);
    QVERIFY(s->isChecked());

    s->setChecked(false);   // as a click does: apply
    QVERIFY(isHiddenFilesShown());
    QVERIFY(!page->items().at(row).needsOptimize);
    QVERIFY(!s->isChecked());
    QCOMPARE(s->toolTip(), QStringLiteral("当前项已优化，点击可取消优化"));
    QCOMPARE(page->countLabel()->text(), optimizeCountText(11));
    QCOMPARE(CDataManager::instance()->optimizeItems().value(QStringLiteral("show_hidden_files")), true);
    QCOMPARE(CDataManager::instance()->optimizeItems().size(), 13);

    s->setChecked(true);    // undo
    QVERIFY(!isHiddenFilesShown());
    QVERIFY(page->items().at(row).needsOptimize);
    QCOMPARE(page->countLabel()->text(), optimizeCountText(12));
    QCOMPARE(CDataManager::instance()->optimizeItems().value(QStringLiteral("show_hidden_files")), false);
}

void TestOptimizeWidget::refusedKeyShowsFailureAndSwitchReturns()
{
    ktest::TestMachine m;
    OptimizeWidget w;
    OptimizeRunWidget* page = builtRunPage(w);
    QVERIFY(page);
    Registry::denyWrites(QStringLiteral("HKEY_CLASSES_ROOT\\lnkfile"));
    const int row = rowOf(page, QStringLiteral("hide_shortcut_arrow"));
    ToggleSwitch* s = page->switchAt(row);
    QVERIFY(!s->isChecked());   // hidden already: switched off

    ModalWatcher watcher;
    bool switchBackWhileShown = false;
    watcher.arm([&](QDialog*) { switchBackWhileShown = !s->isChecked(); });
    s->setChecked(true);        // undo, refused
    QVERIFY(watcher.seen());
    QCOMPARE(watcher.title(), QStringLiteral("提示"));
    QCOMPARE(watcher.text(), QStringLiteral("处理失败，请重试。"));
    QCOMPARE(watcher.icon(), QMessageBox::Warning);
    QCOMPARE(watcher.parent(), page);
    QVERIFY(switchBackWhileShown);
    QVERIFY(!s->isChecked());
    QVERIFY(s->isEnabled());
    QVERIFY(!page->items().at(row).needsOptimize);
    QCOMPARE(page->countLabel()->text(), optimizeCountText(12));
    QVERIFY(isShortcutArrowHidden());
    QCOMPARE(CDataManager::instance()->optimizeItems().value(QStringLiteral("hide_shortcut_arrow")), true);

    // The switch still works once the key accepts writes again.
    Registry::allowAllWrites();
    s->setChecked(true);
    QVERIFY(!isShortcutArrowHidden());
    QVERIFY(page->items().at(row).needsOptimize);
}

void TestOptimizeWidget::toggleWithoutCacheStoresAllRows()
{
    ktest::TestMachine m;
    OptimizeWidget w;
    OptimizeRunWidget* page = builtRunPage(w);
    QVERIFY(page);
    CDataManager* dm = CDataManager::instance();
    dm->clearOptimizeCache();   // as after Ctrl+O, or once the cache expired
    page->switchAt(rowOf(page, QStringLiteral("taskbar_seconds")))->setChecked(false);
    QCOMPARE(dm->optimizeItems().size(), 13);
    QCOMPARE(dm->optimizeItems().value(QStringLiteral("taskbar_seconds")), true);
    QCOMPARE(dm->optimizeItems().value(QStringLiteral("hide_shortcut_arrow")), true);
    QCOMPARE(dm->optimizeItems().value(QStringLiteral("disable_uac")), false);

    // A toggle that agrees with the row already only records the position.
    const int row = rowOf(page, QStringLiteral("disable_uac"));
    emit page->switchAt(row)->toggled(true);
    QVERIFY(page->items().at(row).needsOptimize && page->items().at(row).switchOn);
    QVERIFY(!isUacDisabled());
}

// The navigation badge counts the tweaks not yet in effect, as the page's
// count does: after the list is built, after a tweak is applied or undone,
// after a rescan, and after a restart once the page has read the cache.
void TestOptimizeWidget::badgeCountsWhatThePageCounts()
{
    ktest::TestMachine m;
    // In effect: the shortcut arrow (absent), the file extensions, seconds.
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("HideFileExt"), RegValue::dword(0)));
    QVERIFY(m.setReg(kAdvanced, QStringLiteral("ShowSecondsInSystemClock"), RegValue::dword(1)));
    CDataManager* dm = CDataManager::instance();
    const auto check = [&](OptimizeRunWidget* page, int expected) {
        QCOMPARE(page->countLabel()->text(), optimizeCountText(expected));
        const CachedFigure badge = cachedRowFigure(dm, 8);
        QVERIFY(badge.known && badge.fresh);
        QCOMPARE(badge.value, qint64(expected));
    };

    auto w = std::make_unique<OptimizeWidget>();
    OptimizeRunWidget* page = builtRunPage(*w);
    QVERIFY(page);
    check(page, 10);
    if (QTest::currentTestFailed())
        return;
    page->switchAt(rowOf(page, QStringLiteral("show_hidden_files")))->setChecked(false);
    QVERIFY(isHiddenFilesShown());
    check(page, 9);
    if (QTest::currentTestFailed())
        return;
    page->switchAt(rowOf(page, QStringLiteral("show_file_extensions")))->setChecked(true);
    QVERIFY(!isFileExtensionsShown());
    check(page, 10);
    if (QTest::currentTestFailed())
        return;

    QPointer<OptimizeRunWidget> old = page;
    QTest::mouseClick(page->refreshButton(), Qt::LeftButton);
    QTRY_VERIFY(!old);
    page = w->runPage();
    QTRY_COMPARE(page->items().size(), 13);
    check(page, 10);
    if (QTest::currentTestFailed())
        return;

    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    w = std::make_unique<OptimizeWidget>();
    page = builtRunPage(*w);
    QVERIFY(page);
    check(page, 10);
}

void TestOptimizeWidget::texts()
{
    QCOMPARE(optimizeCountText(3), QStringLiteral("发现<span style=\"color:#FF6767;\">3</span>项可优化"));
    QCOMPARE(iconColorOrDefault(QStringLiteral("no colour")).name(), QStringLiteral("#48c6b6"));
    QCOMPARE(iconColorOrDefault(QStringLiteral("#F6AE2D")).name(), QStringLiteral("#f6ae2d"));
}

QTEST_MAIN(TestOptimizeWidget)
#include "tst_optimizewidget.moc"
