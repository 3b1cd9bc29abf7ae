/*
 * Turns a navigation row into a PageEntry: rows 1 to 9 get a feature page through featurePage with
 * that page's own pre-scan, entry and busy hooks, and every other row gets a plain entry whose
 * page only shows the row's label and a notice. A test table, when it is not empty, is looked up
 * first and replaces the switch for the rows it holds. rowLabel gives the title that
 * createPlainPage shows.
 */
#include "pagefactory.h"

#include <QHash>
#include <QLabel>
#include <QStringList>
#include <QVariant>
#include <QVBoxLayout>

// Feature pages (one include per page).
#include "dupes/ui/refilewidget.h"
#include "movers/ui/softwaremovewidget.h"
#include "systools/ui/accelerate.h"
#include "systools/ui/optimizewidget.h"
#include "systools/ui/uninstallwidget.h"
#include "junkclean/ui/ccleanmanagerwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "movers/ui/filemovewidget.h"
#include "wechat/ui/wechatcleanwidget.h"

namespace pages {

namespace {

PageEntry plainPage(int row)
{
    PageEntry e;
    e.plain = true;
    // The row is captured by value, so each call of create builds a new page. No preScan, enter or
    // busy hook is set, so nothing is pre-scanned, entered or waited for on this row.
    e.create = [row] { return createPlainPage(row); };
    return e;
}

QHash<int, std::function<PageEntry()>>& testEntries()
{
    // A function-local static is built on first use, so tests can register entries at any time;
    // the table lives for the whole process.
    static QHash<int, std::function<PageEntry()>> entries;
    return entries;
}

} // namespace

void setPageEntryForTesting(int row, std::function<PageEntry()> entry)
{
    // An empty function removes the row, which gives the switch's entry back.
    if (entry)
        testEntries().insert(row, std::move(entry));
    else
        testEntries().remove(row);
}

PageEntry pageEntry(int row)
{
    // With no overrides registered the lookup is skipped. An override's stored function is called
    // on every pageEntry call, so each call gets a new entry.
    if (!testEntries().isEmpty()) {
        const auto it = testEntries().constFind(row);
        if (it != testEntries().constEnd())
            return it.value()();
    }
    switch (row) {
    case 1:
        // Row 1 passes nullptr as its pre-scan hook, so the start-up queue calls nothing for it;
        // restoreCachedResult still runs each time the row is selected.
        return featurePage<CCleanManagerWidget, nullptr, &CCleanManagerWidget::restoreCachedResult,
                           &CCleanManagerWidget::isCleanRunning>();
    case 2:
        return featurePage<WeChatCleanWidget, &WeChatCleanWidget::preScan, &WeChatCleanWidget::restoreCachedResult,
                           &WeChatCleanWidget::isCleaning>();
    case 3:
        // Row 3's pre-scan hook is loadOrStartScan, not a method named preScan.
        return featurePage<FileMoveWidget, &FileMoveWidget::loadOrStartScan, &FileMoveWidget::restoreCachedResult,
                           &FileMoveWidget::isMoving>();
    case 4:
        return featurePage<DirMoveWidget, &DirMoveWidget::preScan, &DirMoveWidget::restoreCachedResult,
                           &DirMoveWidget::isMoving>();
    case 5:
        return featurePage<SoftwareMoveWidget, &SoftwareMoveWidget::preScan, &SoftwareMoveWidget::showCachedResult,
                           &SoftwareMoveWidget::isBusy>();
    case 6:
        return featurePage<ReFileWidget, &ReFileWidget::preScan, &ReFileWidget::showCachedResult,
                           &ReFileWidget::isCleaning>();
    // Rows 7 and 8 have no entry hook and no busy query, so the quit path never waits on them; row
    // 9 has a busy query but no entry hook.
    case 7: return featurePage<Accelerate, &Accelerate::preScan, nullptr>();
    case 8: return featurePage<OptimizeWidget, &OptimizeWidget::preScan, nullptr>();
    case 9: return featurePage<UninstallWidget, &UninstallWidget::preScan, nullptr, &UninstallWidget::isBusy>();
    // Row 0, and any number outside 1 to 9 including negatives, gets a plain entry.
    default: return plainPage(row);
    }
}

QString rowLabel(int row)
{
    static const QStringList labels = {
        QStringLiteral("首页"),     QStringLiteral("C盘瘦身"),  QStringLiteral("微信专清"),
        QStringLiteral("大文件搬家"), QStringLiteral("目录迁移"), QStringLiteral("软件搬家"),
        QStringLiteral("重复文件"),  QStringLiteral("电脑加速"), QStringLiteral("电脑优化"),
        QStringLiteral("卸载应用"),
    };
    // A row outside the list, for example -1 or 10, gives an empty string, and a plain page then
    // has an empty title.
    return row >= 0 && row < labels.size() ? labels.at(row) : QString();
}

QWidget* createPlainPage(int row)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("plainPage"));
    // Every plain page has the same object name, so this property is what tells which row a page
    // was built for.
    page->setProperty("row", QVariant(row));
    auto* layout = new QVBoxLayout(page);
    // The bottom margin of 80 is larger than the top margin of 40, so the two labels, centred by
    // the stretches above and below them, sit a little above the middle.
    layout->setContentsMargins(40, 40, 40, 80);
    layout->setSpacing(12);
    layout->addStretch();
    auto* title = new QLabel(rowLabel(row), page);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("background:transparent;font-size:24px;font-weight:500;color:#000000;"));
    layout->addWidget(title);
    auto* note = new QLabel(QStringLiteral("该功能即将上线，敬请期待"), page);
    note->setAlignment(Qt::AlignCenter);
    note->setStyleSheet(QStringLiteral("background:transparent;font-size:14px;color:#666666;"));
    layout->addWidget(note);
    layout->addStretch();
    return page;
}

} // namespace pages
