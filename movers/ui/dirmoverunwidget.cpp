/*
 * Keeps the folder mover's result rows in a QTreeWidget and tells the owner what the user asked
 * for; no file work happens here. Each row keeps its state in item data (key, source folder, shown
 * size, moved flag, scanned size), and m_entryList holds the matching DirMoveEntry values;
 * setItemMoved keeps the two in step. The page is filled by startScanning, then repeated
 * updateScanProgress snapshots, then setEntries, and only after that by setItemMoved. Every change
 * the page makes to check states itself runs under m_updatingChecks, so the itemChanged and
 * toggled handlers ignore it and react only to the user.
 */
#include "dirmoverunwidget.h"

#include "kit/pathtext.h"
#include "kit/sizetext.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/homepageconfigs.h"
#include "kit/ui/uihelpers.h"
#include "movers/moverhelpers.h"
#include "movers/ui/moverresultframe.h"
#include "movers/ui/moverwidgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTreeWidget>

namespace {

// Sets a flag for the length of a scope (the page's own check changes).
class FlagScope {
public:
    // Scopes are not meant to nest: the destructor writes false rather than the earlier value, so
    // an inner scope would clear the flag while an outer one still needs it.
    explicit FlagScope(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~FlagScope() { m_flag = false; }

private:
    bool& m_flag;
};

} // namespace

DirMoveHomeWidget::DirMoveHomeWidget(QWidget* parent)
    : BaseHomeWidget(dirMoveHomeConfig(), parent)
{
}

DirMoveHomeWidget::~DirMoveHomeWidget() = default;

// The table is built once and shared by all calls; keys are matched exactly, so letter case
// counts.
QIcon dirMoveItemIcon(const QString& key, QWidget* widget)
{
    static const QHash<QString, QString> pictures = {
        {QStringLiteral("downloads"), QStringLiteral(":/images/download.svg")},
        {QStringLiteral("pictures"), QStringLiteral(":/images/picture.svg")},
        {QStringLiteral("videos"), QStringLiteral(":/images/dir_video.svg")},
        {QStringLiteral("music"), QStringLiteral(":/images/music.svg")},
        {QStringLiteral("favorites"), QStringLiteral(":/images/Favorite.svg")},
    };
    const auto it = pictures.constFind(key);
    if (it != pictures.constEnd())
        return renderSvgIcon(it.value(), QSize(24, 24), widget, true);
    // With no widget the application style supplies the fallback folder icon.
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->standardIcon(QStyle::SP_DirIcon);
}

QString dirMoveDiskSummaryText()
{
    return systemDiskSummaryText(QStringLiteral("迁移目录不影响系统正常使用"));
}

// Example: count 5 and bytes as formatted by formatSizeNoSpace fill %1 with "5" and %2 with the
// size text, shown in the red span.
QString dirMoveSummaryText(int count, qint64 bytes)
{
    return QStringLiteral("发现%1项可优化，可释放<span style=\"color:#FF6767;\">%2</span>")
        .arg(count)
        .arg(formatSizeNoSpace(bytes));
}

DirMoveRunWidget::DirMoveRunWidget(QWidget* parent)
    : MoverRunPage({QStringLiteral("一键迁移"), QStringLiteral("迁移到：%1"), QStringLiteral("选择迁移目标文件夹"),
                    QStringLiteral("请选择要迁移的目录！")},
                   parent)
{
    // The default target is a folder named "目录迁移" on the first drive found by firstNonSystemDrive.
    buildUi();
    setTargetPath(firstNonSystemDrive() + QStringLiteral("/目录迁移"));
    // An empty list leaves the page in the scanning state with no rows until the owner starts a
    // real scan or sets entries.
    startScanning(QList<DirMoveEntry>());
}

DirMoveRunWidget::~DirMoveRunWidget() = default;

void DirMoveRunWidget::buildUi()
{
    // The column titles below are placed with fixed pixel spacings, so changing a tree column's
    // width means changing the matching spacing as well.
    m_tree = createMoverTree(this, true);
    MoverResultFrame f = buildMoverResultFrame(this, m_tree, QStringLiteral("一键迁移"), QMargins(9, 0, 0, 0));
    adoptFrame(f);
    applyMoveButtonStyle(false);

    m_selectAllCheckBox = new QCheckBox(f.columnBar);
    m_selectAllCheckBox->setTristate(false);
    m_selectAllCheckBox->setFixedSize(15, 15);
    installCheckIndicatorStyle(m_selectAllCheckBox);
    m_selectAllCheckBox->setStyleSheet(QStringLiteral(
        "QCheckBox { border:none; background:transparent; margin:0; padding:0; spacing:0; }"
        "QCheckBox::indicator { width:15px; height:15px; }"));
    f.columnLayout->addWidget(m_selectAllCheckBox, 0, Qt::AlignVCenter);
    f.columnLayout->addSpacing(10);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("类型"), 70);
    f.columnLayout->addSpacing(142);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("位置"), 200);
    f.columnLayout->addSpacing(132);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("大小"), 40);
    f.columnLayout->addSpacing(90);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("操作"), 40);
    f.columnLayout->addStretch();

    // Each column has its own delegate; column 3 is the clickable action text that
    // onTreeItemClicked reacts to.
    m_tree->setItemDelegateForColumn(0, new TypeTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(1, new PathTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(2, new SizeBadgeDelegate(m_tree));
    m_tree->setItemDelegateForColumn(3, new ActionTextDelegate(12, 2, m_tree));

    connect(m_selectAllCheckBox, &QCheckBox::toggled, this, &DirMoveRunWidget::onSelectAllToggled);
    connect(m_tree, &QTreeWidget::itemChanged, this, &DirMoveRunWidget::onTreeItemChanged);
    connect(m_tree, &QTreeWidget::itemClicked, this, &DirMoveRunWidget::onTreeItemClicked);
}

void DirMoveRunWidget::applyMoveButtonStyle(bool busy)
{
    if (m_moveButton)
        m_moveButton->setStyleSheet(moverButtonStyle(busy));
}

// m_scanning is set first, so the check handlers ignore anything that happens while the rows are
// rebuilt.
void DirMoveRunWidget::startScanning(const QList<DirMoveEntry>& entries)
{
    m_scanning = true;
    m_entryList = entries;
    {
        FlagScope scope(m_updatingChecks);
        m_selectAllCheckBox->setChecked(false);
        m_tree->clear();
    }
    m_summaryLabel->setText(dirMoveSummaryText(0, 0));
    m_diskLabel->setText(dirMoveDiskSummaryText());
    showScanningButtons(moverButtonStyle(true));
    rebuildRows();
}

// Snapshots arriving after setEntries or a stop are dropped because m_scanning is false by then.
void DirMoveRunWidget::updateScanProgress(const DirMoveScanProgress& progress)
{
    if (!m_scanning)
        return;
    m_entryList = progress.items;
    // Only rows that already exist are updated; rows come from the entries passed to
    // startScanning, and a snapshot never adds any. Key, source and scanned size keep what
    // rebuildRows set; only setEntries refreshes them.
    const int n = qMin(m_tree->topLevelItemCount(), progress.items.size());
    FlagScope scope(m_updatingChecks);
    for (int i = 0; i < n; ++i) {
        const DirMoveEntry& e = progress.items.at(i);
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        row->setText(0, e.title);
        row->setText(1, shownPath(e.path));
        row->setText(2, formatSizeNoSpace(e.size));
        row->setData(2, kShownSizeRole, e.size);
    }
    m_summaryLabel->setText(dirMoveSummaryText(progress.items.size(), progress.totalBytes));
}

// The select-all box is cleared under the flag, so its toggled signal does not uncheck the rows a
// second time.
void DirMoveRunWidget::setEntries(const QList<DirMoveEntry>& entries)
{
    m_scanning = false;
    m_entryList = entries;
    {
        FlagScope scope(m_updatingChecks);
        m_selectAllCheckBox->setChecked(false);
    }
    rebuildRows();
    refreshSummary();
}

// Every row starts unchecked and not moved; moved marks have to be set again with setItemMoved
// after each rebuild.
void DirMoveRunWidget::rebuildRows()
{
    {
        FlagScope scope(m_updatingChecks);
        m_tree->clear();
        for (const DirMoveEntry& e : m_entryList) {
            auto* row = new QTreeWidgetItem(m_tree);
            row->setIcon(0, dirMoveItemIcon(e.key, this));
            row->setText(0, e.title);
            row->setText(1, shownPath(e.path));
            row->setText(2, formatSizeNoSpace(e.size));
            // When the histories cannot be read the action column stays empty, and
            // onTreeItemClicked ignores clicks on it.
            row->setText(3, m_historyError.isEmpty() ? QStringLiteral("迁移") : QString());
            row->setData(0, kKeyRole, e.key);
            row->setData(1, kSourceRole, e.path);
            row->setData(2, kShownSizeRole, e.size);
            // The shown size and the moved flag share column 2 under different roles; kKeyRole and
            // kShownSizeRole share a role value but live in different columns.
            row->setData(2, kMovedRole, false);
            row->setData(2, kScannedSizeRole, e.size);
            row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
            row->setCheckState(0, Qt::Unchecked);
        }
    }
    syncSelectAllState();
}

// Moved rows count neither in the number nor in the bytes; checked and unchecked rows count alike,
// so the summary shows everything still movable.
void DirMoveRunWidget::refreshSummary()
{
    int count = 0;
    qint64 bytes = 0;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_tree->topLevelItem(i);
        if (row->data(2, kMovedRole).toBool())
            continue;
        ++count;
        bytes += row->data(2, kShownSizeRole).toLongLong();
    }
    m_summaryLabel->setText(dirMoveSummaryText(count, bytes));
    m_diskLabel->setText(dirMoveDiskSummaryText());
    showIdleButtons(moverButtonStyle(false));
}

// The box is checked only when at least one unmoved row exists and every such row is checked.
// Example: 5 rows, 2 moved, 3 checked gives checked; when all rows are moved notMoved is 0 and the
// box is cleared.
void DirMoveRunWidget::syncSelectAllState()
{
    int notMoved = 0;
    int checked = 0;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_tree->topLevelItem(i);
        if (row->data(2, kMovedRole).toBool())
            continue;
        ++notMoved;
        if (row->checkState(0) == Qt::Checked)
            ++checked;
    }
    // Blocking the signal keeps this sync from reaching onSelectAllToggled, which would otherwise
    // overwrite the rows' check states.
    const QSignalBlocker blocker(m_selectAllCheckBox);
    FlagScope scope(m_updatingChecks);
    m_selectAllCheckBox->setChecked(notMoved >= 1 && checked == notMoved);
}

// Rows are taken in tree order and matched to m_entryList by key, using the first entry that has
// that key; a checked row whose key has no entry adds nothing.
QList<DirMoveEntry> DirMoveRunWidget::selectedEntries() const
{
    QList<DirMoveEntry> out;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = m_tree->topLevelItem(i);
        if (row->checkState(0) != Qt::Checked || row->data(2, kMovedRole).toBool())
            continue;
        const QString key = row->data(0, kKeyRole).toString();
        for (const DirMoveEntry& e : m_entryList) {
            if (e.key == key) {
                out.append(e);
                break;
            }
        }
    }
    return out;
}

QList<DirMoveEntry> DirMoveRunWidget::entries() const
{
    return m_entryList;
}

QTreeWidgetItem* DirMoveRunWidget::rowForKey(const QString& key) const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        if (row->data(0, kKeyRole).toString() == key)
            return row;
    }
    return nullptr;
}

// Returns the size measured by the scan, not the shown one, so a moved row still reports its
// scanned size; 0 when no row has the key.
qint64 DirMoveRunWidget::sizeForKey(const QString& key) const
{
    const QTreeWidgetItem* row = rowForKey(key);
    return row ? row->data(2, kScannedSizeRole).toLongLong() : 0;
}

// Moving a row shows 0 bytes and the "还原" action; unmoving it shows the scanned size again.
// Example: scanned 2048 bytes, moved true gives a shown size of 0, moved false gives 2048 again.
void DirMoveRunWidget::setItemMoved(const QString& key, bool moved)
{
    QTreeWidgetItem* row = rowForKey(key);
    if (row) {
        FlagScope scope(m_updatingChecks);
        const QString source = row->data(1, kSourceRole).toString();
        const qint64 shown = moved ? 0 : row->data(2, kScannedSizeRole).toLongLong();
        row->setData(2, kMovedRole, moved);
        row->setText(3, !m_historyError.isEmpty() ? QString() : moved ? QStringLiteral("还原") : QStringLiteral("迁移"));
        row->setText(1, shownPath(source));
        row->setData(2, kShownSizeRole, shown);
        row->setText(2, formatSizeNoSpace(shown));
        row->setCheckState(0, Qt::Unchecked);
        // The entry list follows the row, so entries() reports 0 bytes for a moved folder.
        for (DirMoveEntry& e : m_entryList) {
            if (e.key == key) {
                e.path = source;
                e.size = shown;
                break;
            }
        }
        m_tree->viewport()->update();
    }
    // These run even when no row has the key, so the summary and the box are refreshed regardless.
    syncSelectAllState();
    refreshSummary();
}

bool DirMoveRunWidget::hasCheckedRows() const
{
    return !selectedEntries().isEmpty();
}

// Ignored while scanning, and when the change came from syncSelectAllState or another of the
// page's own updates.
void DirMoveRunWidget::onSelectAllToggled(bool checked)
{
    if (m_updatingChecks || m_scanning)
        return;
    {
        FlagScope scope(m_updatingChecks);
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_tree->topLevelItem(i);
            const bool moved = row->data(2, kMovedRole).toBool();
            // Moved rows are always left unchecked, whatever the box says.
            row->setCheckState(0, !moved && checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    refreshSummary();
}

// Setting data in columns 1 to 3 also emits itemChanged; only column 0, where the check box sits,
// is handled.
void DirMoveRunWidget::onTreeItemChanged(QTreeWidgetItem* item, int column)
{
    if (!item || m_updatingChecks || m_scanning || column != 0)
        return;
    // A moved row may not stay checked: the user's check is undone here under the flag, so this
    // handler is not run again for it.
    if (item->data(2, kMovedRole).toBool()) {
        FlagScope scope(m_updatingChecks);
        item->setCheckState(0, Qt::Unchecked);
    }
    syncSelectAllState();
    refreshSummary();
}

// Only clicks on the action column count, and not while scanning or while the histories are in
// error; rows without a key emit nothing.
void DirMoveRunWidget::onTreeItemClicked(QTreeWidgetItem* item, int column)
{
    if (!item || m_scanning || column != 3 || !m_historyError.isEmpty())
        return;
    const QString key = item->data(0, kKeyRole).toString();
    if (!key.isEmpty())
        emit moveItemClicked(key);
}

void DirMoveRunWidget::historyErrorChanged()
{
    // Without the histories no row offers a move or a restore.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        // Check states and sizes stay as they are; only the action text changes, following the
        // same rule as setItemMoved.
        QTreeWidgetItem* row = m_tree->topLevelItem(i);
        const bool moved = row->data(2, kMovedRole).toBool();
        row->setText(3, !m_historyError.isEmpty() ? QString() : moved ? QStringLiteral("还原") : QStringLiteral("迁移"));
    }
    m_tree->viewport()->update();
}
