/*
 * Shows the program mover's result list. A scan feeds snapshots through updateScanProgress and the
 * final list through setItems; each is sorted by size then name and turned into tree rows a batch
 * at a time by a zero-interval timer. Every row keeps its index into m_itemList in column 0's
 * Qt::UserRole, which is how clicks and the history error find the item again. Icons are requested
 * once per icon-and-folder key and cached for the page's life. The move button stays hidden, and
 * each row's action column starts a move or a restore.
 */
#include "softwaremoverunwidget.h"

#include "kit/pathtext.h"
#include "kit/sizetext.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "kit/ui/appicon.h"
#include "movers/moverhelpers.h"
#include "movers/softwaremove.h"
#include "movers/ui/moverresultframe.h"
#include "movers/ui/moverwidgets.h"
#include "platform/paths.h"
#include "store/cachetables.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRowsPerBatch = 12;
// Set on column 3 when a click there may start the row's move or restore. ActionTextDelegate reads
// this same role for red only when given a moved column, and this page gives it -1.
constexpr int kActionableRole = Qt::UserRole + 1;
// Lets an icon that arrives later find every row built for its key, including rows rebuilt since
// the request.
constexpr int kIconKeyRole = Qt::UserRole + 2;
const QString kLoadingIcon = QStringLiteral(":/images/loading.svg");

QString sizeSortLabel(bool descending)
{
    return QStringLiteral("大小 %1").arg(descending ? QStringLiteral("↓") : QStringLiteral("↑"));
}

// The icon of a row stands for its icon text and folder: read once for the
// page's life, whatever order or snapshot builds the row again.
QString iconKey(const SoftwareMoveItem& item)
{
    return item.icon + QLatin1Char('|') + item.path;
}

QString summary(int count, qint64 total)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>项可优化，可释放<span style=\"color:#FF6767;\">%2</span>")
        .arg(count)
        .arg(formatSizeNoSpace(total));
}

} // namespace

SoftwareMoveRunWidget::SoftwareMoveRunWidget(QWidget* parent)
    : QWidget(parent)
{
    buildUi();
    // The default target sits on the first non-system drive. It is set before scanning starts, so
    // the target label already has text.
    setTargetPath(firstNonSystemDrive() + QStringLiteral("/软件搬家"));
    startScanning();
}

SoftwareMoveRunWidget::~SoftwareMoveRunWidget() = default;

void SoftwareMoveRunWidget::buildUi()
{
    m_tree = createMoverTree(this, false);
    m_tree->setItemDelegateForColumn(0, new SoftwareTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(1, new PathTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(2, new SizeBadgeDelegate(m_tree));
    // A moved column of -1 keeps the action text green on every row.
    m_tree->setItemDelegateForColumn(3, new ActionTextDelegate(14, -1, m_tree));

    MoverResultFrame f = buildMoverResultFrame(this, m_tree, QStringLiteral("一键搬家"), QMargins(12, 0, 0, 0));
    m_summaryLabel = f.summaryLabel;
    m_diskLabel = f.diskLabel;
    m_refreshButton = f.refreshButton;
    m_targetPathLabel = f.targetPathLabel;
    m_selectPathButton = f.selectPathButton;
    // Kept hidden: moves are started from each row's action.
    m_moveButton = f.moveButton;
    m_historyErrorLabel = f.historyErrorLabel;
    m_moveButton->setEnabled(false);
    applyMoveButtonStyle(false);
    m_moveButton->hide();

    addMoverColumnTitle(f.columnLayout, QStringLiteral("软件"), 70);
    f.columnLayout->addSpacing(167);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("位置"), 200);
    f.columnLayout->addSpacing(132);
    m_sizeSortButton = new QPushButton(sizeSortLabel(m_sortDescending), f.columnBar);
    m_sizeSortButton->setCursor(Qt::PointingHandCursor);
    m_sizeSortButton->setFixedHeight(24);
    m_sizeSortButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; font-size:12px; color:#333333; padding:0; }"
        "QPushButton:hover { color:#35B15E; }"));
    f.columnLayout->addWidget(m_sizeSortButton);
    f.columnLayout->addSpacing(90);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("操作"), 40);
    f.columnLayout->addStretch();

    m_fillTimer = new QTimer(this);
    // With an interval of 0 the timer fires on each pass of the event loop, so row batches
    // interleave with painting and input.
    m_fillTimer->setInterval(0);
    connect(m_refreshButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::reScanClicked);
    connect(m_sizeSortButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::onSizeSortClicked);
    connect(m_tree, &QTreeWidget::itemClicked, this, &SoftwareMoveRunWidget::onTreeItemClicked);
    connect(m_selectPathButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::onSelectPathClicked);
    connect(m_fillTimer, &QTimer::timeout, this, &SoftwareMoveRunWidget::buildNextItemBatch);
}

void SoftwareMoveRunWidget::applyMoveButtonStyle(bool busy)
{
    if (!m_moveButton)
        return;
    const QString radius = busy ? QStringLiteral("20px") : QStringLiteral("18px");
    const QString spacing = busy ? QStringLiteral("6px") : QStringLiteral("0px");
    m_moveButton->setStyleSheet(
        QStringLiteral("QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
                       "color:#FFFFFF; border:none; border-radius:%1; font-size:14px; font-weight:700; spacing:%2; "
                       "padding:0px;}QPushButton:disabled {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 "
                       "#6EFD9E, stop:1 #35B15E);color:#FFFFFF; border:none; border-radius:%1; font-size:14px; "
                       "font-weight:700; spacing:%2; padding:0px;}")
            .arg(radius, spacing));
}

void SoftwareMoveRunWidget::startScanning()
{
    // While m_scanning is true, updateScanProgress accepts snapshots and refreshSummary leaves the
    // button alone.
    m_scanning = true;
    m_itemList.clear();
    m_fillList.clear();
    m_nextRow = 0;
    m_filling = false;
    // Clearing the lists and stopping the timer keeps a pending tick from adding rows from the old
    // list.
    m_fillTimer->stop();
    m_tree->clear();
    showSummary(0, 0);
    m_moveButton->setText(QStringLiteral("扫描中"));
    startRotatingSvgIcon(m_moveButton, kLoadingIcon, QSize(20, 20), false);
    m_moveButton->setEnabled(false);
    m_moveButton->setFixedSize(120, 40);
    applyMoveButtonStyle(true);
    // The scanning look is prepared but the button stays hidden, and refresh is hidden too, for
    // the whole scan.
    m_moveButton->hide();
    m_refreshButton->hide();
}

void SoftwareMoveRunWidget::showSummary(int count, qint64 total)
{
    m_summaryLabel->setText(summary(count, total));
    m_diskLabel->setText(systemDiskSummaryText());
}

void SoftwareMoveRunWidget::sortByCurrentOrder()
{
    const bool descending = m_sortDescending;
    // Equal sizes fall back to a locale-aware name order, so such rows keep the same order across
    // rebuilds even though std::sort is not stable.
    std::sort(m_itemList.begin(), m_itemList.end(), [descending](const SoftwareMoveItem& a, const SoftwareMoveItem& b) {
        if (a.size == b.size)
            return QString::localeAwareCompare(a.name, b.name) < 0;
        return descending ? a.size > b.size : a.size < b.size;
    });
}

void SoftwareMoveRunWidget::updateScanProgress(const SoftwareMoveScanProgress& progress)
{
    if (!m_scanning)
        return;
    // Each snapshot replaces the whole list, sorted in the button's current order, and rebuilds
    // every row.
    m_itemList = progress.items;
    sortByCurrentOrder();
    rebuildRows();
    refreshSummary();
}

void SoftwareMoveRunWidget::setItems(const QList<SoftwareMoveItem>& items)
{
    // Clearing m_scanning first lets the fill's closing refreshSummary restore the idle buttons.
    m_scanning = false;
    m_itemList = items;
    // A new list comes largest first, whatever order the button last chose.
    std::sort(m_itemList.begin(), m_itemList.end(), [](const SoftwareMoveItem& a, const SoftwareMoveItem& b) {
        if (a.size == b.size)
            return QString::localeAwareCompare(a.name, b.name) < 0;
        return a.size > b.size;
    });
    rebuildRows();
}

SoftwareMoveItem SoftwareMoveRunWidget::itemAt(int index) const
{
    // An index out of range gives a default item. Its empty name is what setHistoryError uses to
    // skip such a row.
    return index >= 0 && index < m_itemList.size() ? m_itemList.at(index) : SoftwareMoveItem();
}

void SoftwareMoveRunWidget::setTargetPath(const QString& path)
{
    m_targetPath = QDir::cleanPath(QString(path.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/')));
    m_targetPathLabel->setText(targetText());
}

QString SoftwareMoveRunWidget::summaryText() const
{
    return m_summaryLabel->text();
}

QString SoftwareMoveRunWidget::targetText() const
{
    return QStringLiteral("搬家到：%1").arg(shownPath(m_targetPath));
}

QString SoftwareMoveRunWidget::sizeSortText() const
{
    return m_sizeSortButton->text();
}

void SoftwareMoveRunWidget::onSizeSortClicked()
{
    // The button flips the order and rebuilds every row, starting the fill again from the first
    // item.
    m_sortDescending = !m_sortDescending;
    m_sizeSortButton->setText(sizeSortLabel(m_sortDescending));
    sortByCurrentOrder();
    rebuildRows();
}

void SoftwareMoveRunWidget::rebuildRows()
{
    m_fillTimer->stop();
    m_tree->clear();
    // The fill works from a copy. Row indices still match m_itemList, because every change to it
    // here is followed by a rebuild.
    m_fillList = m_itemList;
    m_nextRow = 0;
    m_filling = true;
    // An empty list ends the fill at once without a timer tick, so the summary and buttons still
    // update.
    if (m_fillList.isEmpty())
        finishFill();
    else
        m_fillTimer->start();
}

QString SoftwareMoveRunWidget::actionText(const SoftwareMoveItem& item)
{
    // A moved program shows 还原 even if it is an installer entry. An unmoved installer entry shows
    // 不可搬 and is not actionable. Anything else shows 搬家.
    return item.moved ? QStringLiteral("还原") : item.isWindowsInstaller ? QStringLiteral("不可搬") : QStringLiteral("搬家");
}

void SoftwareMoveRunWidget::setHistoryError(const QString& text)
{
    // Repeating the same text does nothing, so the rows are not walked again.
    if (text == m_historyError)
        return;
    m_historyError = text;
    setMoverHistoryError(m_historyErrorLabel, m_moveButton, text);
    // Only rows built so far are updated here. Rows the fill builds later read m_historyError when
    // they are made.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        const SoftwareMoveItem item = itemAt(row->data(0, Qt::UserRole).toInt());
        if (item.name.isEmpty())
            continue;
        row->setText(3, text.isEmpty() ? actionText(item) : QString());
        // An unmoved installer entry stays non-actionable even when the error is cleared.
        row->setData(3, kActionableRole, text.isEmpty() && (item.moved || !item.isWindowsInstaller));
    }
    m_tree->viewport()->update();
}

void SoftwareMoveRunWidget::buildNextItemBatch()
{
    // Guards against a tick arriving after the fill has ended or been reset.
    if (!m_tree || !m_filling) {
        m_fillTimer->stop();
        return;
    }
    // n counts rows in this tick, while m_nextRow carries over between ticks. Thirty items take
    // 12, 12 and 6 rows over three ticks, and the third tick finishes the fill.
    for (int n = 0; n < kRowsPerBatch && m_nextRow < m_fillList.size(); ++n, ++m_nextRow) {
        const SoftwareMoveItem& item = m_fillList.at(m_nextRow);
        // Without the histories no row offers a move or a restore.
        const bool blocked = !m_historyError.isEmpty();
        const bool actionable = !blocked && (item.moved || !item.isWindowsInstaller);
        auto* row = new QTreeWidgetItem(m_tree);
        row->setText(0, item.name);
        // The program's icon is read off the window thread; the placeholder
        // stands until it comes.
        const QString key = iconKey(item);
        row->setData(0, kIconKeyRole, key);
        const auto known = m_icons.constFind(key);
        if (known != m_icons.constEnd()) {
            row->setIcon(0, *known);
        } else {
            row->setIcon(0, appIconPlaceholder());
            requestIcon(item, key);
        }
        row->setData(0, Qt::UserRole, m_nextRow);
        row->setText(1, item.path);
        row->setText(2, formatSizeNoSpace(item.size));
        // SizeBadgeDelegate colours the badge by this value.
        row->setData(2, Qt::UserRole, item.size);
        row->setText(3, blocked ? QString() : actionText(item));
        row->setData(3, kActionableRole, actionable);
    }
    refreshSummary();
    if (m_nextRow >= m_fillList.size()) {
        m_fillTimer->stop();
        finishFill();
    }
}

void SoftwareMoveRunWidget::requestIcon(const SoftwareMoveItem& item, const QString& key)
{
    // Marking the key before the answer comes stops a rebuild from asking again for an icon still
    // on its way.
    if (m_iconsAsked.contains(key))
        return;
    m_iconsAsked.insert(key);
    // The answer updates every row currently showing this key, not just the row that asked.
    resolveAppIconLater(item.icon, QString(), item.path, m_tree, [this, key](const QIcon& icon) {
        m_icons.insert(key, icon);
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_tree->topLevelItem(i);
            if (row->data(0, kIconKeyRole).toString() == key)
                row->setIcon(0, icon);
        }
    });
}

void SoftwareMoveRunWidget::finishFill()
{
    m_filling = false;
    refreshSummary();
}

void SoftwareMoveRunWidget::refreshSummary()
{
    // A moved program is listed to be restored, but has nothing more to
    // free: the header counts what the navigation badge counts.
    const QList<SoftwareMoveItem> offered = unmovedSoftware(m_itemList);
    showSummary(offered.size(), totalSize(offered));
    // During a scan only the header changes, and the button keeps its scanning setup.
    if (m_scanning)
        return;
    // Once the scan is over, the button gets its idle look but stays hidden, and refresh comes
    // back. Repeating this after each batch leaves the same state.
    stopRotatingSvgIcon(m_moveButton);
    m_moveButton->setIcon(QIcon());
    m_moveButton->setIconSize(QSize(0, 0));
    m_moveButton->setText(QStringLiteral("一键搬家"));
    m_moveButton->setEnabled(false);
    m_moveButton->setFixedSize(120, 40);
    applyMoveButtonStyle(false);
    m_moveButton->hide();
    m_refreshButton->show();
}

void SoftwareMoveRunWidget::onTreeItemClicked(QTreeWidgetItem* item, int column)
{
    // Clicks during a scan, or outside the action column, are ignored.
    if (!item || m_scanning || column != 3)
        return;
    if (item->data(3, kActionableRole).toBool())
        emit moveItemClicked(item->data(0, Qt::UserRole).toInt());
}

void SoftwareMoveRunWidget::onSelectPathClicked()
{
    // A target starting with "/" is used as the starting folder as it stands; any other form is
    // passed through kplat::hostPath first.
    const QString start = m_targetPath.startsWith(QLatin1Char('/')) ? m_targetPath : kplat::hostPath(m_targetPath);
    const QString chosen = chooseTargetFolder(this, QStringLiteral("选择搬家目标文件夹"), start);
    // Cancelling the chooser leaves the target unchanged and emits nothing.
    if (chosen.isEmpty())
        return;
    setTargetPath(chosen);
    emit selectTargetPathClicked();
}
