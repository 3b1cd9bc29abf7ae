/*
 * Builds the tweak page as a stack of a landing page and a run page that lists each tweak as a row
 * with a badge, a description and a switch. The run page's constructor queues a build that first
 * loads the tweak cache off the GUI thread. It then takes each tweak's state from the cache when
 * the cache loaded and holds the key, else from the tweak's check, and writes every state it found
 * back to the cache. Toggling a switch applies or undoes one tweak, then rewrites the cache and
 * the count. A rescan clears the cache and swaps in a new run page, whose constructor starts a
 * fresh build.
 */
#include "optimizewidget.h"

#include "kit/ui/messagebox.h"

#include "pageheader.h"
#include "toggleswitch.h"

#include "kit/ui/homepageconfigs.h"
#include "kit/ui/uihelpers.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "systools/tweaks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char kRowOpenTip[] = "当前项可优化，点击立即处理";
const char kRowDoneTip[] = "当前项已优化，点击可取消优化";

// The tooltip follows needsOptimize, not the switch. After a successful toggle the two agree,
// because switchOn is set to needsOptimize.
QString switchTip(bool needsOptimize)
{
    return QString::fromUtf8(needsOptimize ? kRowOpenTip : kRowDoneTip);
}

// A transparent cell of a tweak row with its row layout.
QWidget* rowCell(int left, int right, int spacing, QHBoxLayout** layout)
{
    // The cell's layout is handed back through the out parameter so the caller can fill it. Only
    // the left and right margins are set, which leaves vertical room to the 56-pixel row.
    auto* cell = new QWidget;
    cell->setStyleSheet(QStringLiteral("background:transparent;"));
    *layout = new QHBoxLayout(cell);
    (*layout)->setContentsMargins(left, 0, right, 0);
    (*layout)->setSpacing(spacing);
    return cell;
}

// The states the page's rows stand for: key -> in effect.
QHash<QString, bool> rowStates(const QList<OptimizeItem>& items)
{
    // Each entry is the inverse of needsOptimize. For example, A with needsOptimize=true and B
    // with false give {A:false, B:true}. A repeated key keeps its last row's value.
    QHash<QString, bool> states;
    for (const OptimizeItem& i : items)
        states.insert(i.key, !i.needsOptimize);
    return states;
}

} // namespace

QString optimizeCountText(int count)
{
    // The label it goes into is rich text, so the span shows the number in red. For example, 3
    // gives "发现<span …>3</span>项可优化".
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>项可优化").arg(count);
}

QColor iconColorOrDefault(const QString& color)
{
    const QColor c(color);
    // An empty or unparseable name gives an invalid QColor, and the badge then falls back to
    // #48C6B6.
    return c.isValid() ? c : QColor(QStringLiteral("#48C6B6"));
}

void showOptimizeFailure(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    // OK is both the only button and the default one.
    showMessage(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// ---- landing page -----------------------------------------------------------

OptimizeHomeWidget::OptimizeHomeWidget(QWidget* parent)
    : BaseHomeWidget(optimizeHomeConfig(), parent)
{
}

// ---- tweak list ---------------------------------------------------------------

OptimizeRunWidget::OptimizeRunWidget(QWidget* parent)
    : QWidget(parent)
{
    setStyleSheet(QStringLiteral("background-color:white;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(19, 0, 16, 20);
    layout->setSpacing(16);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 10);
    headerLayout->setSpacing(0);
    // The summary, subtitle and refresh button come from the shared header builder. Only the
    // subtitle text is specific to this page.
    const SystoolsPageHeader top =
        buildSystoolsPageHeader(header, QStringLiteral("优化加速电脑运行速度，不影响系统正常使用"));
    QHBoxLayout* row = top.row;
    m_countLabel = top.summary;
    m_subtitleLabel = top.subtitle;
    m_refreshButton = top.refresh;
    headerLayout->addLayout(row);
    layout->addWidget(header);

    // The column strip stands in for the tree's hidden header. Its name label (300) and action box
    // (90) match tree columns 0 and 2, and the description takes the rest.
    auto* columns = new QWidget(this);
    columns->setFixedHeight(32);
    columns->setAttribute(Qt::WA_StyledBackground);
    columns->setStyleSheet(QStringLiteral("background:#F0F0F0;"));
    auto* columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(12, 0, 12, 0);
    columnsLayout->setSpacing(0);
    const QString columnStyle = QStringLiteral("font-size:12px;color:#333333;");
    auto* nameColumn = new QLabel(QStringLiteral("名称"), columns);
    nameColumn->setFixedWidth(300);
    nameColumn->setStyleSheet(columnStyle);
    auto* descColumn = new QLabel(QStringLiteral("描述"), columns);
    descColumn->setStyleSheet(columnStyle);
    auto* actionBox = new QWidget(columns);
    actionBox->setFixedWidth(90);
    auto* actionLayout = new QHBoxLayout(actionBox);
    actionLayout->setContentsMargins(0, 0, 18, 0);
    actionLayout->setSpacing(0);
    actionLayout->addStretch();
    auto* actionColumn = new QLabel(QStringLiteral("操作"), actionBox);
    actionColumn->setStyleSheet(columnStyle);
    actionLayout->addWidget(actionColumn, 0, Qt::AlignRight | Qt::AlignVCenter);
    columnsLayout->addWidget(nameColumn);
    columnsLayout->addWidget(descColumn, 1);
    columnsLayout->addWidget(actionBox, 0, Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(columns);

    // The rows are display-only: nothing can be selected, focused or edited. The scroll bars are
    // off and also styled to zero width.
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(3);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setColumnWidth(0, 300);
    m_tree->setColumnWidth(1, 274);
    m_tree->setColumnWidth(2, 90);
    m_tree->setStyleSheet(QStringLiteral(
        "QTreeWidget { border:none; background:transparent; outline:none; }QTreeWidget::item { height:56px; "
        "border-bottom:1px solid #E8E8E8; }QTreeWidget::item:selected { background:transparent; }QScrollBar:vertical "
        "{ width:0px; background:transparent; }QScrollBar::handle:vertical { background:transparent; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }"));
    layout->addWidget(m_tree, 1);

    // Refresh goes through onRescanClicked, which tells the manager first and then rebuilds if
    // this page still exists.
    connect(m_refreshButton, &QPushButton::clicked, this, &OptimizeRunWidget::onRescanClicked);
    // The registry is read once the page exists and the event loop runs.
    QTimer::singleShot(0, this, &OptimizeRunWidget::buildOptimizeItems);
}

OptimizeRunWidget::~OptimizeRunWidget() = default;

ToggleSwitch* OptimizeRunWidget::switchAt(int row) const
{
    // This is a linear search over the switch-to-row map. Each row index is inserted once per
    // rebuild, so at most one switch matches.
    for (auto it = m_switchRows.cbegin(); it != m_switchRows.cend(); ++it)
        if (it.value() == row)
            return it.key();
    return nullptr;
}

bool OptimizeRunWidget::resolveOptimizeState(const QString& key, const std::function<bool()>& check)
{
    // Without a cache entry and without a check, the state is false, meaning the tweak counts as
    // not in effect.
    bool state = false;
    if (m_cacheLoaded && m_cachedStates.contains(key))
        state = m_cachedStates.value(key);
    else if (check)
        state = check();
    // The state is recorded whichever way it was found, so the cache written after the build holds
    // every key.
    m_newStates.insert(key, state);
    return state;
}

void OptimizeRunWidget::buildOptimizeItems()
{
    // The cached states are read off the GUI thread: a clean.db another
    // program holds must not stop the window.
    const quint64 generation = ++m_buildGeneration;
    // Each call bumps the generation, and the callback compares it with the value it captured. A
    // load that finishes after a newer build has started is dropped, so only the latest build
    // fills the rows.
    CDataManager::instance()->loadOptimizeCacheAsync(this, [this, generation](bool loaded) {
        if (generation == m_buildGeneration)
            buildOptimizeItemsFrom(loaded);
    });
}

void OptimizeRunWidget::buildOptimizeItemsFrom(bool cacheLoaded)
{
    m_items.clear();
    CDataManager* dm = CDataManager::instance();
    m_cacheLoaded = cacheLoaded;
    // When the cache did not load, the map is empty and every state comes from the tweak's check.
    m_cachedStates = m_cacheLoaded ? dm->optimizeItems() : QHash<QString, bool>();
    m_newStates.clear();
    for (const QString& key : tweakKeys()) {
        const bool inEffect = resolveOptimizeState(key, tweakCheck(key));
        OptimizeItem item;
        item.key = key;
        item.title = tweakTitle(key);
        item.problem = tweakDescription(key);
        item.glyph = tweakIconText(key);
        item.color = tweakIconColor(key);
        // Both fields are the inverse of the state, so the switch starts on exactly when the tweak
        // is not in effect.
        item.needsOptimize = !inEffect;
        item.switchOn = !inEffect;
        m_items.append(item);
    }
    // The cache is written before the rows are built, so the next build can read all states
    // without running the checks.
    dm->setOptimizeCache(m_newStates);
    rebuildOptimizeRows();
    updateOptimizeCount();
}

void OptimizeRunWidget::rebuildOptimizeRows()
{
    // The map is emptied together with the tree, so no switch from the old rows stays mapped to a
    // row index.
    m_switchRows.clear();
    m_tree->clear();
    for (int i = 0; i < m_items.size(); ++i) {
        const OptimizeItem& item = m_items.at(i);
        auto* treeItem = new QTreeWidgetItem(m_tree);
        treeItem->setSizeHint(0, QSize(0, 56));

        QHBoxLayout* nameLayout = nullptr;
        QWidget* nameCell = rowCell(12, 8, 10, &nameLayout);
        auto* badge = new QLabel(item.glyph, nameCell);
        badge->setFixedSize(28, 28);
        badge->setAlignment(Qt::AlignCenter);
        badge->setStyleSheet(QStringLiteral("background:%1;color:#FFFFFF;border-radius:6px;font-size:13px;font-weight:700;")
                                 .arg(iconColorOrDefault(item.color).name()));
        auto* title = new QLabel(item.title, nameCell);
        title->setStyleSheet(QStringLiteral("font-size:14px;color:#333333;"));
        title->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        nameLayout->addWidget(badge);
        nameLayout->addWidget(title);
        nameLayout->addStretch();

        QHBoxLayout* problemLayout = nullptr;
        QWidget* problemCell = rowCell(0, 8, 0, &problemLayout);
        auto* problem = new QLabel(item.problem, problemCell);
        problem->setStyleSheet(QStringLiteral("font-size:14px;color:#999999;"));
        problem->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        problemLayout->addWidget(problem, 0, Qt::AlignLeft | Qt::AlignVCenter);

        QHBoxLayout* switchLayout = nullptr;
        QWidget* switchCell = rowCell(0, 14, 0, &switchLayout);
        switchLayout->addStretch();
        auto* toggle = new ToggleSwitch(switchCell);
        toggle->setChecked(item.switchOn);
        toggle->setEnabled(true);
        toggle->setCursor(Qt::PointingHandCursor);
        toggle->setToolTip(switchTip(item.needsOptimize));
        // Every switch shares this one slot, which finds its row through sender() in m_switchRows.
        connect(toggle, &ToggleSwitch::toggled, this, &OptimizeRunWidget::onSwitchToggled);
        switchLayout->addWidget(toggle);

        m_tree->setItemWidget(treeItem, 0, nameCell);
        m_tree->setItemWidget(treeItem, 1, problemCell);
        m_tree->setItemWidget(treeItem, 2, switchCell);
        m_switchRows.insert(toggle, i);
    }
}

void OptimizeRunWidget::updateOptimizeCount()
{
    // The count is derived from the rows' in-effect map, so it always reflects m_items as it
    // stands.
    m_countLabel->setText(optimizeCountText(tweaksToOptimize(rowStates(m_items))));
}

bool OptimizeRunWidget::applyOptimizeItem(const QString& key, bool apply)
{
    return applyTweak(key, apply);
}

void OptimizeRunWidget::onRescanClicked()
{
    // Receivers of the signal may remove this page, and the guard skips the rebuild once the
    // widget is gone.
    QPointer<OptimizeRunWidget> self(this);
    emit reScanClicked();
    if (self)
        buildOptimizeItems();
}

void OptimizeRunWidget::onSwitchToggled(bool checked)
{
    auto* toggle = qobject_cast<ToggleSwitch*>(sender());
    if (!toggle || !m_switchRows.contains(toggle))
        return;
    const int row = m_switchRows.value(toggle);
    if (row < 0 || row >= m_items.size())
        return;
    OptimizeItem& item = m_items[row];
    // A switch that now matches needsOptimize already shows the current state, so only the record
    // and the count change. Otherwise the user asked for a change: for example, turning off a row
    // with needsOptimize=true calls applyTweak(key, true).
    if (checked == item.needsOptimize) {
        item.switchOn = checked;
        updateOptimizeCount();
        return;
    }

    // The switch is disabled during the call so it cannot be toggled again meanwhile.
    toggle->setEnabled(false);
    const bool ok = applyOptimizeItem(item.key, item.needsOptimize);
    toggle->setEnabled(true);
    if (!ok) {
        // Signals are blocked so that restoring the old position does not re-enter this slot.
        toggle->blockSignals(true);
        toggle->setChecked(item.switchOn);
        showOptimizeFailure(this, QMessageBox::Warning, QStringLiteral("提示"), QStringLiteral("处理失败，请重试。"));
        toggle->blockSignals(false);
        return;
    }
    // The flip happens only after a successful apply, and the switch record follows it.
    item.needsOptimize = !item.needsOptimize;
    item.switchOn = item.needsOptimize;

    // Without a loaded cache the page's own rows give the other twelve
    // states, so the cache never shrinks to the one toggled key.
    CDataManager* dm = CDataManager::instance();
    QHash<QString, bool> states = dm->loadOptimizeCache() ? dm->optimizeItems() : rowStates(m_items);
    // The value stored is the in-effect state, which is the inverse of the new needsOptimize.
    states.insert(item.key, !item.needsOptimize);
    dm->setOptimizeCache(states);

    toggle->blockSignals(true);
    // The switch is set to the recorded position with signals blocked, so no second toggle is
    // handled.
    toggle->setChecked(item.switchOn);
    toggle->blockSignals(false);
    toggle->setToolTip(switchTip(item.needsOptimize));
    updateOptimizeCount();
}

// ---- manager -------------------------------------------------------------------

OptimizeWidget::OptimizeWidget(QWidget* parent)
    : QWidget(parent)
{
    m_stack = new QStackedWidget(this);
    m_homePage = new OptimizeHomeWidget(this);
    m_stack->addWidget(m_homePage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_stack);
    // The home page is added first, so it is index 0 and the run page is index 1. The run page's
    // build is already queued by its constructor.
    createRunPage();
    m_stack->setCurrentWidget(m_homePage);
    // Starting from the landing page only brings up the run page, which has built or is building
    // its rows.
    connect(m_homePage, &BaseHomeWidget::sigStartScan, this, &OptimizeWidget::startScan);
}

OptimizeWidget::~OptimizeWidget() = default;

void OptimizeWidget::createRunPage()
{
    m_runPage = new OptimizeRunWidget(this);
    m_stack->addWidget(m_runPage);
    connect(m_runPage, &OptimizeRunWidget::reScanClicked, this, &OptimizeWidget::onReScanClicked);
}

void OptimizeWidget::preScan()
{
    startScan();
}

void OptimizeWidget::startScan()
{
    m_stack->setCurrentWidget(m_runPage);
}

void OptimizeWidget::onReScanClicked()
{
    emit reScanClicked();
    // The cache is cleared before the new page exists. The new page's build is queued by its
    // constructor, so it runs after this.
    CDataManager::instance()->clearOptimizeCache();
    // m_runPage is a QPointer, so it is null if the old page is already gone.
    if (m_runPage) {
        m_stack->removeWidget(m_runPage);
        // This runs inside a signal emitted from the old page's own slot, so deleteLater keeps
        // that page alive until its call returns.
        m_runPage->deleteLater();
    }
    createRunPage();
    m_stack->setCurrentWidget(m_runPage);
}
