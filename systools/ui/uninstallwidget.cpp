/*
 * Lists installed programs for uninstalling and runs each row's action. UninstallWidget stacks a
 * home page and UninstallRunWidget. The run page fills m_records from one of two sources: the data
 * manager's cached list, read asynchronously, or a scan on a low-priority thread that it polls
 * every 200 ms. It then turns the records of the current tab and sort order into tree rows, a
 * batch at a time. Clicking a row's action column deletes an installer package or starts the
 * program's uninstaller; failing that, it checks and removes the program's folder on a worker
 * thread. A watch timer then waits for the uninstaller to exit and rescans, keeping the list
 * shown.
 */
#include "uninstallwidget.h"

#include "kit/ui/messagebox.h"

#include "pageheader.h"

#include "kit/pathtext.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/homepageconfigs.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "kit/ui/appicon.h"
#include "platform/processes.h"
#include "server/httpmanager.h"
#include "store/datamanager.h"
#include "systools/installedapps.h"
#include "systools/uninstalllist.h"

#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// ---- tab buttons ----------------------------------------------------------

// A tab with its label and the number of programs in it, the checked one on
// the tab picture with a green bar along its bottom.
class GradientTabButton : public QPushButton {
public:
    // Checkable and focusless, so the exclusive button group in buildUi decides which tab looks
    // checked, and no focus frame is drawn; the height matches the 35 px tab bar.
    explicit GradientTabButton(QWidget* parent)
        : QPushButton(parent)
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(135, 35);
        setFocusPolicy(Qt::NoFocus);
    }

    // Stores both texts for paintEvent, which draws them itself; the count is kept as text, so 12
    // becomes "12".
    void setLabel(const QString& text, int count)
    {
        m_label = text;
        m_count = QString::number(count);
        setText(m_label);   // for accessibility and tests
        update();
    }
    QString countText() const { return m_count; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isChecked()) {
            // Stretched over the whole button, whatever the picture's proportions.
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            const QPixmap bg = renderSvg(QStringLiteral(":/images/tab_bg.svg"), size(), this, false);
            if (!bg.isNull())
                p.drawPixmap(rect(), bg);
            // A 2 px bar along the bottom edge: on a 35 px high tab it covers rows 33 and 34.
            p.fillRect(QRect(0, height() - 2, width(), 2), QColor(QStringLiteral("#6EFD9E")));
        }
        QFont labelFont = font();
        labelFont.setPixelSize(14);
        labelFont.setBold(isChecked());
        QFont countFont = font();
        countFont.setPixelSize(12);
        countFont.setBold(isChecked());
        const QFontMetrics lm(labelFont);
        const QFontMetrics cm(countFont);
        const int x = 22;
        p.setFont(labelFont);
        p.setPen(QColor(isChecked() ? QStringLiteral("#35B15E") : QStringLiteral("#666666")));
        // Centres the text vertically: the baseline is half the height plus the ascent minus half
        // the font height. With an ascent of 13 and a height of 16 on the 35 px tab, that is 17 +
        // 13 − 8 = 22.
        p.drawText(x, height() / 2 + lm.ascent() - lm.height() / 2, m_label);
        p.setFont(countFont);
        p.setPen(QColor(QStringLiteral("#FB560A")));
        // The count starts 26 px after the end of the label, measured with the label's own font.
        p.drawText(x + lm.horizontalAdvance(m_label) + 26, height() / 2 + cm.ascent() - cm.height() / 2, m_count);
    }

private:
    QString m_label;
    QString m_count = QStringLiteral("0");
};

// ---- cell delegates -------------------------------------------------------
// File-local: other pages have delegates of their own with the same roles.

// The item panel (background, icon) drawn by the style without its text,
// which the delegate then draws itself.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        // Dropping the focus state keeps the style from drawing a focus frame in the cell.
        opt.state &= ~QStyle::State_HasFocus;
        const QString text = opt.text;
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        // The text rectangle is taken while opt.text is still set, so it is the place the style
        // gives the text beside the icon; with no widget the whole cell is used.
        const QRect textRect = style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget) : opt.rect;
        // With the text cleared, drawControl paints only the panel and the icon; the subclass
        // draws the saved text.
        opt.text.clear();
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        // save and restore keep the font, pen and hints set by drawText from carrying over to
        // later cells painted with the same painter.
        painter->save();
        drawText(painter, opt, textRect, text);
        painter->restore();
    }

protected:
    virtual void drawText(QPainter* painter, const QStyleOptionViewItem& opt, const QRect& textRect,
                          const QString& text) const = 0;

    static QFont pixelFont(const QStyleOptionViewItem& opt, int px, bool bold)
    {
        QFont f = opt.font;
        f.setPixelSize(px);
        f.setBold(bold);
        return f;
    }
};

class NameTextDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;

protected:
    void drawText(QPainter* p, const QStyleOptionViewItem& opt, const QRect& textRect,
                  const QString& text) const override
    {
        if (text.isEmpty())
            return;
        const QFont f = pixelFont(opt, 14, false);
        QRect r = textRect;
        r.setLeft(r.left() + 4);
        // The name gets a 4 px inset and at most 212 px, and is cut with an ellipsis at that
        // width.
        r.setWidth(qMin(r.width(), 212));
        p->setFont(f);
        p->setPen(QColor(QStringLiteral("#333333")));
        p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(f).elidedText(text, Qt::ElideRight, 212));
    }
};

// One line of text in a fixed pixel size and colour, aligned in the cell
// with an inset from its right edge (the date and the action columns).
class PlainTextDelegate : public CellDelegate {
public:
    PlainTextDelegate(int pixelSize, const char* color, Qt::Alignment alignment, int rightInset, QObject* parent)
        : CellDelegate(parent)
        , m_pixelSize(pixelSize)
        , m_color(QString::fromLatin1(color))
        , m_alignment(alignment)
        , m_rightInset(rightInset)
    {
    }

protected:
    void drawText(QPainter* p, const QStyleOptionViewItem& opt, const QRect&, const QString& text) const override
    {
        if (text.isEmpty())
            return;
        p->setFont(pixelFont(opt, m_pixelSize, false));
        p->setPen(m_color);
        // Draws over the whole cell rather than the style's text rectangle, pulled in from the
        // right by the inset: 17 px for the action column. Vertical centring is always added to
        // the given alignment.
        p->drawText(opt.rect.adjusted(0, 0, -m_rightInset, 0), int(m_alignment | Qt::AlignVCenter), text);
    }

private:
    int m_pixelSize;
    QColor m_color;
    Qt::Alignment m_alignment;
    int m_rightInset;
};

class SizeBadgeDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;

protected:
    void drawText(QPainter* p, const QStyleOptionViewItem& opt, const QRect&, const QString& raw) const override
    {
        // Whitespace-only text counts as empty, so no badge is drawn for it.
        const QString text = raw.trimmed();
        if (text.isEmpty())
            return;
        QRect badge(0, 0, 70, 24);
        // A fixed 70×24 rounded badge, centred in the cell whatever the length of the size text.
        badge.moveCenter(opt.rect.center());
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor(QStringLiteral("#FB560A")));
        p->drawRoundedRect(badge, 4, 4);
        p->setFont(pixelFont(opt, 10, true));
        p->setPen(QColor(QStringLiteral("#FFFFFF")));
        p->drawText(badge, Qt::AlignCenter, text);
    }
};

// ---- helpers ----------------------------------------------------------------

// Program icons, read once per icon location, command and folder for the
// life of the program, off the window thread (the cache: GUI thread only).
QHash<QString, QIcon>& appIconCache()
{
    // A function-local static, built on first use and shared by every UninstallRunWidget, so an
    // icon resolved once serves later rows and pages.
    static QHash<QString, QIcon> cache;
    return cache;
}

QString appIconKey(const InstalledApp& app)
{
    // The key joins the three fields that icon resolution is given, so programs that differ in any
    // of them get separate entries.
    return QStringLiteral("%1|%2|%3").arg(app.icon, app.uninstallString, app.path);
}

// The record a row stands for, from its data roles.
InstalledApp probeOf(const QTreeWidgetItem* item)
{
    // Only the four identifying fields are filled and all others stay default, so
    // isSameInstalledApp compares a row by just what the row stores.
    InstalledApp probe;
    probe.name = item->data(0, UninstallRunWidget::NameRole).toString();
    probe.path = item->data(0, UninstallRunWidget::PathRole).toString();
    probe.packagePath = item->data(0, UninstallRunWidget::PackagePathRole).toString();
    probe.productCode = item->data(0, UninstallRunWidget::ProductCodeRole).toString();
    return probe;
}

const char kHeaderButtonStyle[] =
    "QPushButton { border:none; background:transparent; font-size:12px; color:#333333; padding:0; }"
    "QPushButton:hover { color:#35B15E; }";

// Rows are 56 px high with a bottom rule, selection paints nothing, and the vertical scroll bar is
// styled to zero width.
const char kTreeStyle[] =
    "QTreeWidget { border:none; background:#FFFFFF; outline:none; }"
    "QTreeWidget::item { height:56px; border-bottom:1px solid #E8E8E8; }"
    "QTreeWidget::item:selected { background:transparent; }"
    "QScrollBar:vertical { width:0px; background:transparent; }"
    "QScrollBar::handle:vertical { background:transparent; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }";

// How long the page waits for a stopped scan before leaving it to end by
// itself, and how long its destruction waits for its threads.
constexpr int kStopWaitMs = 200;
constexpr int kDestroyWaitMs = 5000;

} // namespace

// ============================================================================
// UninstallHomeWidget

UninstallHomeWidget::UninstallHomeWidget(QWidget* parent)
    : BaseHomeWidget(uninstallHomeConfig(), parent)
{
}

// ============================================================================
// UninstallRunWidget

UninstallRunWidget::UninstallRunWidget(QWidget* parent)
    : QWidget(parent)
{
    // The zero-interval batch timer fires once per pass of the event loop, so a long list is
    // filled a batch at a time between repaints and input; the progress timer polls a running scan
    // every 200 ms.
    m_batchTimer = new QTimer(this);
    m_batchTimer->setInterval(0);
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(200);
    m_watchTimer = new QTimer(this);
    m_watchTimer->setInterval(kWatchIntervalMs);
    // buildUi must run before the connections below, which use the buttons, tree, tab group and
    // timers it and the lines above create.
    buildUi();

    connect(m_dateHeaderButton, &QPushButton::clicked, this, &UninstallRunWidget::onDateSortClicked);
    connect(m_sizeHeaderButton, &QPushButton::clicked, this, &UninstallRunWidget::onSizeSortClicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &UninstallRunWidget::onRescanClicked);
    connect(m_actionButton, &QPushButton::clicked, this, &UninstallRunWidget::onCleanNowClicked);
    // The tab ids are the category values given in buildUi, so the clicked id is the category
    // itself.
    connect(m_tabGroup, &QButtonGroup::idClicked, this, [this](int id) {
        m_currentCategory = id;
        onTabClicked();
    });
    connect(m_tree, &QTreeWidget::itemClicked, this, &UninstallRunWidget::onTreeItemClicked);
    connect(m_batchTimer, &QTimer::timeout, this, &UninstallRunWidget::fillNextBatch);
    connect(m_progressTimer, &QTimer::timeout, this, &UninstallRunWidget::flushScanProgress);
    connect(m_watchTimer, &QTimer::timeout, this, &UninstallRunWidget::onPostActionRefreshTimeout);

    // The page starts loading its list as soon as it is built, before it is ever shown.
    startAppScan(false);
}

UninstallRunWidget::~UninstallRunWidget()
{
    // The watch timer stops first, so no tick starts a new scan during teardown.
    m_watchTimer->stop();
    if (m_folderRemoval)
        m_folderRemoval->stop = true;
    if (QThread* t = m_scanThread.data()) {
        t->requestInterruption();
        t->quit();
        // The scan thread joins the left-over threads, so that waitForThreads below waits for it
        // along with any earlier stopped scan.
        m_leftThreads.append(m_scanThread);
    }
    m_scanThread = nullptr;
    // The threads stop at their next check; they are never terminated.
    waitForThreads(kDestroyWaitMs);
}

void UninstallRunWidget::waitForThreads(int msecs)
{
    // Each thread is waited for up to msecs in turn, so the total wait can reach msecs times the
    // number of threads; threads already deleted by their deleteLater read null and are skipped.
    for (const QPointer<QThread>& t : qAsConst(m_leftThreads))
        if (t)
            t->wait(msecs);
    if (m_folderThread)
        m_folderThread->wait(msecs);
}

void UninstallRunWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background-color:white;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(19, 0, 16, 0);
    layout->setSpacing(0);

    // 1, 2: header row, then a line.
    auto* headerBox = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(headerBox);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(0);
    // The shared header supplies the title and subtitle labels, the refresh button and the row
    // that the action button is added to.
    const SystoolsPageHeader top = buildSystoolsPageHeader(headerBox, systemDiskSummaryText());
    m_titleLabel = top.summary;
    m_subtitleLabel = top.subtitle;
    followSystemDiskSummary(m_subtitleLabel);
    m_refreshButton = top.refresh;
    m_actionButton = new QPushButton(QStringLiteral("一键卸载"), headerBox);
    m_actionButton->setFixedSize(120, 40);
    applyActionButtonStyle(m_actionButton);
    m_actionButton->setEnabled(false);
    top.row->addWidget(m_actionButton);
    headerLayout->addLayout(top.row);
    headerLayout->addSpacing(14);
    auto* line = new QFrame(headerBox);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    headerLayout->addWidget(line);
    headerLayout->addSpacing(0);
    layout->addWidget(headerBox);

    // 3: tabs. The installer-package tab exists but is never placed.
    auto* tabBar = new QWidget(this);
    tabBar->setFixedHeight(35);
    auto* tabLayout = new QHBoxLayout(tabBar);
    tabLayout->setContentsMargins(0, 0, 0, 0);
    tabLayout->setSpacing(0);
    auto* regular = new GradientTabButton(tabBar);
    auto* system = new GradientTabButton(tabBar);
    // Parented to the page rather than the tab bar, and not added to the button group: it only
    // carries the count of programs outside the two shown categories.
    auto* package = new GradientTabButton(this);
    regular->setLabel(QStringLiteral("常规软件"), 0);
    system->setLabel(QStringLiteral("系统应用"), 0);
    package->setLabel(QStringLiteral("安装包清理"), 0);
    package->hide();
    m_regularTab = regular;
    m_systemTab = system;
    m_packageTab = package;
    tabLayout->addWidget(regular);
    tabLayout->addWidget(system);
    tabLayout->addStretch();
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    // Button ids are the category values; checkCurrentTab looks the button up by the current
    // category.
    m_tabGroup->addButton(regular, RegularAppCategory);
    m_tabGroup->addButton(system, SystemAppCategory);
    regular->setChecked(true);
    layout->addWidget(tabBar);

    // 4: column header.
    auto* columns = new QWidget(this);
    columns->setAttribute(Qt::WA_StyledBackground, true);
    columns->setFixedHeight(32);
    columns->setStyleSheet(QStringLiteral("background:#F0F0F0;"));
    auto* columnLayout = new QHBoxLayout(columns);
    columnLayout->setContentsMargins(12, 0, 17, 0);
    columnLayout->setSpacing(0);
    auto* nameLabel = new QLabel(QStringLiteral("软件名称"), columns);
    auto* actionLabel = new QLabel(QStringLiteral("操作"), columns);
    for (QLabel* l : {nameLabel, actionLabel})
        l->setStyleSheet(QStringLiteral("font-size:12px;color:#333333;"));
    m_dateHeaderButton = new QPushButton(dateHeaderText(m_sortMode), columns);
    m_sizeHeaderButton = new QPushButton(sizeHeaderText(m_sortMode), columns);
    for (QPushButton* b : {m_dateHeaderButton, m_sizeHeaderButton}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(24);
        b->setStyleSheet(QLatin1String(kHeaderButtonStyle));
    }
    columnLayout->addWidget(nameLabel);
    // The fixed spacings place the date and size header buttons over the tree's columns, whose
    // widths are set below.
    columnLayout->addSpacing(249);
    columnLayout->addWidget(m_dateHeaderButton);
    columnLayout->addSpacing(145);
    columnLayout->addWidget(m_sizeHeaderButton);
    columnLayout->addStretch();
    columnLayout->addWidget(actionLabel);
    layout->addWidget(columns);

    // 5: the rows.
    m_tree = new QTreeWidget(this);
    installCheckIndicatorStyle(m_tree);
    // Four columns: name with icon, install date, size badge and action text; onTreeItemClicked
    // acts only on column 3.
    m_tree->setColumnCount(4);
    m_tree->setColumnWidth(0, 312);
    m_tree->setColumnWidth(1, 130);
    m_tree->setColumnWidth(2, 140);
    m_tree->setColumnWidth(3, 42);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    // No selection and no focus: a row is used only through its action column.
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setIconSize(QSize(32, 32));
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setStyleSheet(QLatin1String(kTreeStyle));
    m_tree->setItemDelegateForColumn(0, new NameTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(1, new PlainTextDelegate(12, "#666666", Qt::AlignLeft, 0, m_tree));
    m_tree->setItemDelegateForColumn(2, new SizeBadgeDelegate(m_tree));
    m_tree->setItemDelegateForColumn(3, new PlainTextDelegate(14, "#FF6767", Qt::AlignRight, 17, m_tree));
    layout->addWidget(m_tree, 1);
}

QPushButton* UninstallRunWidget::tabButton(int category) const
{
    switch (category) {
    // Any other category, such as LeftoverAppCategory, gives null.
    case RegularAppCategory: return m_regularTab;
    case SystemAppCategory: return m_systemTab;
    case PackageAppCategory: return m_packageTab;
    default: return nullptr;
    }
}

// ---- scanning ---------------------------------------------------------------

void UninstallRunWidget::startAppScan(bool keepList)
{
    // Only one load at a time: a request while a scan or cache read runs is ignored.
    if (m_scanning || m_loadingCache)
        return;
    // The cache is read off the GUI thread: a clean.db another program holds
    // must not stop the window.
    m_loadingCache = true;
    m_keepList = keepList;
    updateActionButton();
    // Each load gets a new generation number. A callback whose number is no longer current,
    // because a later load or stopScanThread raised it, does nothing.
    const quint64 generation = ++m_loadGeneration;
    CDataManager::instance()->loadInstalledAppsCacheAsync(this, [this, keepList, generation](bool loaded) {
        if (generation != m_loadGeneration)
            return;
        m_loadingCache = false;
        // A scan started meanwhile owns the list, so the cached one is not shown.
        if (m_scanning)
            return;
        // With no cache the real scan runs, keeping or clearing the rows as asked.
        if (!loaded) {
            runAppScan(keepList);
            return;
        }
        // A cached list replaces the rows at once, so the keep-list state ends here.
        m_keepList = false;
        m_records = CDataManager::instance()->installedApps();
        updateTabCounts();
        ensureValidTab();
        updateActionButton();
        checkCurrentTab();
        rebuildList();
        updateHeaderTexts();
    });
}

void UninstallRunWidget::runAppScan(bool keepList)
{
    CDataManager* dm = CDataManager::instance();
    m_scanning = true;
    m_keepList = keepList;
    // keepList leaves the rows and counts on screen during the rescan. The progress timer is not
    // started, so the rows change only when the scan ends.
    if (keepList) {
        updateActionButton();
        m_lastSeenCount = m_records.size();
    } else {
        m_records.clear();
        m_pendingRows.clear();
        m_filled = 0;
        m_batchActive = false;
        // -1 never equals a list size, so the first progress poll shows even an empty result.
        m_lastSeenCount = -1;
        clearList();
        m_titleLabel->setText(QStringLiteral("正在扫描已安装应用..."));
        m_subtitleLabel->setText(systemDiskSummaryText());
        updateActionButton();
        updateTabCounts();
        m_progressTimer->start();
    }

    QThread* thread = QThread::create([dm] { dm->scanInstalledApps(); });
    QPointer<UninstallRunWidget> self(this);
    // The QPointer lets a thread that outlives the page finish without calling into it; the thread
    // pointer tells onScanThreadFinished which scan ended.
    connect(thread, &QThread::finished, this, [self, thread] {
        if (self)
            self->onScanThreadFinished(thread);
    });
    // The thread object deletes itself once finished; m_scanThread and m_leftThreads hold it
    // through QPointers, which then read null.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_scanThread = thread;
    thread->start(QThread::LowPriority);
}

void UninstallRunWidget::stopScanThread()
{
    m_progressTimer->stop();
    // Drops entries whose threads are already gone before another may be added.
    m_leftThreads.removeAll(QPointer<QThread>());
    if (QThread* t = m_scanThread.data()) {
        if (t->isRunning()) {
            // The scan checks the request between entries and while it
            // measures a folder, then gives up its lock; a thread that has
            // not got there within the wait ends by itself and is ignored.
            t->requestInterruption();
            t->quit();
            // A scan that does not end within 200 ms is kept in m_leftThreads for the destructor
            // to wait on.
            if (!t->wait(kStopWaitMs))
                m_leftThreads.append(m_scanThread);
        }
    }
    m_scanThread = nullptr;
    m_scanning = false;
    m_keepList = false;
    // A cache read under way no longer starts anything.
    m_loadingCache = false;
    ++m_loadGeneration;
}

void UninstallRunWidget::flushScanProgress()
{
    // Polls only a scan that shows its progress; a keep-list rescan is picked up once, when it
    // finishes.
    if (!m_scanning || m_keepList)
        return;
    const QList<InstalledApp> apps = CDataManager::instance()->installedApps();
    // Progress is judged by the number of records alone: an unchanged count skips the whole
    // update.
    if (apps.size() == m_lastSeenCount)
        return;
    const int category = m_currentCategory;
    m_records = apps;
    m_lastSeenCount = apps.size();
    updateTabCounts();
    ensureValidTab();
    checkCurrentTab();
    // When the tab did not change, rows for new records are added to those already shown, and the
    // view stays in place; a changed tab rebuilds the list.
    if (category == m_currentCategory)
        appendMissingRows(0);
    else
        rebuildList();
    updateHeaderTexts();
}

void UninstallRunWidget::onScanThreadFinished(QThread* thread)
{
    // A scan stopped earlier and left to end by itself is not this page's.
    if (thread != m_scanThread.data())
        return;
    CDataManager* dm = CDataManager::instance();
    const QList<InstalledApp> apps = dm->installedApps();
    // Each scan this page owns is reported with the total size and the number of programs found.
    CHttpManager::instance()->reportEvent(
        UsageEvent::scanResult(QStringLiteral("app_uninstall"), installedAppsBytes(apps), apps.size()));
    if (!m_keepList) {
        // One last poll picks up records found since the previous tick before the timer stops.
        flushScanProgress();
        m_progressTimer->stop();
    }
    m_records = dm->installedApps();
    m_scanning = false;
    m_keepList = false;
    m_lastSeenCount = m_records.size();
    updateActionButton();
    updateTabCounts();
    ensureValidTab();
    checkCurrentTab();
    // The full rebuild puts every row in sort order, which rows appended during progress need not
    // be in.
    rebuildList();
    updateHeaderTexts();
    // The watch ends when the watched program is no longer among the records or the watch has run
    // kWatchTickLimit ticks; otherwise it goes on with the watch timer.
    if (m_watching && (!containsApp(m_watchedRecord) || m_watchTicks >= kWatchTickLimit)) {
        // The uninstall is done: the program mover's list (and its badge)
        // loses what is no longer installed, before that page is opened.
        dm->dropUninstalledSoftwareAsync(nullptr, {});
        endWatch();
    }
    m_scanThread = nullptr;
}

void UninstallRunWidget::onRescanClicked()
{
    emit reScanClicked();
    // The cached list is cleared before startAppScan reads the cache.
    CDataManager::instance()->clearInstalledAppsCache();
    startAppScan(false);
}

void UninstallRunWidget::onCleanNowClicked()
{
    // Programs are uninstalled row by row; the button carries no action.
    if (m_scanning)
        return;
}

// ---- tabs, sorting and texts --------------------------------------------------

void UninstallRunWidget::onTabClicked()
{
    if (m_tabGroup) {
        // The group is exclusive, so at most one tab is checked; with none checked, the current
        // category's tab is checked again.
        if (QAbstractButton* checked = m_tabGroup->checkedButton())
            m_currentCategory = m_tabGroup->id(checked);
        else
            checkCurrentTab();
    }
    rebuildList();
    updateHeaderTexts();
}

void UninstallRunWidget::checkCurrentTab()
{
    if (QAbstractButton* b = m_tabGroup->button(m_currentCategory))
        b->setChecked(true);
}

void UninstallRunWidget::updateTabCounts()
{
    int regular = 0;
    int system = 0;
    int other = 0;
    // Every record outside the regular and system categories counts towards the hidden
    // installer-package tab.
    for (const InstalledApp& a : qAsConst(m_records)) {
        const int c = appCategory(a);
        if (c == RegularAppCategory)
            ++regular;
        else if (c == SystemAppCategory)
            ++system;
        else
            ++other;
    }
    // The casts hold because buildUi creates all three tab pointers as GradientTabButtons.
    static_cast<GradientTabButton*>(m_regularTab)->setLabel(QStringLiteral("常规软件"), regular);
    static_cast<GradientTabButton*>(m_systemTab)->setLabel(QStringLiteral("系统应用"), system);
    static_cast<GradientTabButton*>(m_packageTab)->setLabel(QStringLiteral("安装包清理"), other);
}

bool UninstallRunWidget::categoryHasItems(int category) const
{
    for (const InstalledApp& a : m_records)
        if (appCategory(a) == category)
            return true;
    return false;
}

void UninstallRunWidget::ensureValidTab()
{
    // The leftover category has no tab, so it falls back to the regular one.
    if (m_currentCategory == LeftoverAppCategory)
        m_currentCategory = RegularAppCategory;
    // Otherwise the first of regular, system and package with any record becomes current; with no
    // records at all the category stays as it is.
    if (categoryHasItems(m_currentCategory))
        return;
    for (int c : {RegularAppCategory, SystemAppCategory, PackageAppCategory}) {
        if (categoryHasItems(c)) {
            m_currentCategory = c;
            return;
        }
    }
}

QList<InstalledApp> UninstallRunWidget::visibleApps() const
{
    return visibleAppsOf(m_records, m_currentCategory, m_sortMode);
}

void UninstallRunWidget::onDateSortClicked()
{
    // From any other sort, a size sort included, a date click starts at newest first; a second
    // click turns it to oldest first.
    m_sortMode = m_sortMode == SortDateNewestFirst ? SortDateOldestFirst : SortDateNewestFirst;
    m_dateHeaderButton->setText(dateHeaderText(m_sortMode));
    // Both header texts are set again, since each is derived from the one shared sort mode.
    m_sizeHeaderButton->setText(sizeHeaderText(m_sortMode));
    rebuildList();
    updateHeaderTexts();
}

void UninstallRunWidget::onSizeSortClicked()
{
    // Likewise, a size click starts at largest first and then alternates.
    m_sortMode = m_sortMode == SortSizeLargestFirst ? SortSizeSmallestFirst : SortSizeLargestFirst;
    m_dateHeaderButton->setText(dateHeaderText(m_sortMode));
    m_sizeHeaderButton->setText(sizeHeaderText(m_sortMode));
    rebuildList();
    updateHeaderTexts();
}

void UninstallRunWidget::updateHeaderTexts()
{
    const QList<InstalledApp> visible = visibleApps();
    // The title counts and sums only the records of the current tab.
    m_titleLabel->setText(uninstallTitleText(visible.size(), installedAppsBytes(visible), m_scanning));
    m_subtitleLabel->setText(systemDiskSummaryText());
    updateActionButton();
}

void UninstallRunWidget::updateActionButton()
{
    // A rescan that keeps the list runs out of sight: the refresh button stays and the action
    // button keeps its normal text.
    const bool visibleScan = (m_scanning || m_loadingCache) && !m_keepList;
    m_refreshButton->setVisible(!visibleScan);
    m_refreshButton->setEnabled(true);
    m_actionButton->show();
    applyActionButtonStyle(m_actionButton);
    if (visibleScan) {
        m_actionButton->setText(QStringLiteral("扫描中"));
        startRotatingSvgIcon(m_actionButton, QStringLiteral(":/images/loading.svg"), QSize(18, 18), false);
        m_actionButton->setEnabled(true);
        m_actionButton->setCursor(Qt::ArrowCursor);
    } else {
        stopRotatingSvgIcon(m_actionButton);
        m_actionButton->setText(QStringLiteral("一键卸载"));
        m_actionButton->setEnabled(true);
        m_actionButton->setIcon(QIcon());
        m_actionButton->setCursor(Qt::PointingHandCursor);
    }
}

// ---- rows -------------------------------------------------------------------

void UninstallRunWidget::clearList()
{
    m_batchTimer->stop();
    m_pendingRows.clear();
    m_filled = 0;
    m_batchActive = false;
    // m_updating marks tree changes the page makes itself, and updates are held off so that
    // clearing repaints once.
    m_updating = true;
    m_tree->setUpdatesEnabled(false);
    m_tree->clear();
    m_tree->setUpdatesEnabled(true);
    m_updating = false;
}

void UninstallRunWidget::rebuildList()
{
    clearList();
    m_pendingRows = visibleApps();
    m_filled = 0;
    m_batchActive = true;
    if (!m_pendingRows.isEmpty()) {
        // The first batch of up to kBatchSize rows is added at once and the rest follow from
        // fillNextBatch, one batch per timer tick, so n rows take n / kBatchSize passes, rounded
        // up.
        const int n = qMin(kBatchSize, m_pendingRows.size());
        m_updating = true;
        m_tree->setUpdatesEnabled(false);
        for (int i = 0; i < n; ++i)
            addAppRow(m_pendingRows.at(i));
        m_tree->setUpdatesEnabled(true);
        m_updating = false;
        m_filled = n;
        if (m_filled < m_pendingRows.size()) {
            m_batchTimer->start();
            return;
        }
    }
    // Reached with an empty list or one that fit in the first batch; it resets the batch state set
    // above.
    stopBatchFill();
}

void UninstallRunWidget::fillNextBatch()
{
    if (!m_batchActive) {
        m_batchTimer->stop();
        return;
    }
    const int end = qMin(m_filled + kBatchSize, m_pendingRows.size());
    m_updating = true;
    m_tree->setUpdatesEnabled(false);
    for (int i = m_filled; i < end; ++i)
        addAppRow(m_pendingRows.at(i));
    m_tree->setUpdatesEnabled(true);
    m_updating = false;
    m_filled = end;
    // The last batch ends the fill and frees the pending list.
    if (m_filled >= m_pendingRows.size())
        stopBatchFill();
}

void UninstallRunWidget::stopBatchFill()
{
    m_batchTimer->stop();
    m_batchActive = false;
    m_pendingRows.clear();
    m_filled = 0;
}

void UninstallRunWidget::appendMissingRows(int from)
{
    // Rows still waiting in a batch are among the missing ones: they are
    // added here, and the batch must not add them a second time.
    if (m_batchActive)
        stopBatchFill();
    const QList<InstalledApp> visible = visibleApps();
    m_updating = true;
    m_tree->setUpdatesEnabled(false);
    // Each visible record is looked up among the rows, so rows already there are never doubled.
    // New ones go to the end of the tree, and the next rebuildList restores the sort order.
    for (int i = qMax(0, from); i < visible.size(); ++i)
        if (findRowFor(visible.at(i)) < 0)
            addAppRow(visible.at(i));
    m_tree->setUpdatesEnabled(true);
    m_updating = false;
}

void UninstallRunWidget::addAppRow(const InstalledApp& app)
{
    auto* item = new QTreeWidgetItem(m_tree);
    const QString iconKey = appIconKey(app);
    // The icon key on the row lets the icon callback find every row that shows this program.
    item->setData(0, IconKeyRole, iconKey);
    const auto icon = appIconCache().constFind(iconKey);
    if (icon != appIconCache().constEnd()) {
        item->setIcon(0, *icon);
    } else {
        // A placeholder shows until the icon is read; the callback in requestAppIcon then replaces
        // it.
        item->setIcon(0, appIconPlaceholder());
        requestAppIcon(app, iconKey);
    }
    item->setText(0, app.name);
    item->setText(1, displayDateText(app.installDate));
    item->setText(2, displaySizeText(app.sizeText));
    // The action column reads "清理" for an installer package and "卸载" otherwise; runRowAction takes
    // the matching path.
    item->setText(3, app.isInstallerPackage ? QStringLiteral("清理") : QStringLiteral("卸载"));
    // The identity roles on column 0 are what probeOf reads back to match a row to its record.
    item->setData(0, NameRole, app.name);
    item->setData(0, PathRole, app.path);
    item->setData(0, PackagePathRole, app.packagePath);
    item->setData(0, ProductCodeRole, app.productCode);
}

void UninstallRunWidget::requestAppIcon(const InstalledApp& app, const QString& key)
{
    // Each key is asked for once per page, even if its rows are rebuilt before the icon arrives.
    if (m_iconsAsked.contains(key))
        return;
    m_iconsAsked.insert(key);
    resolveAppIconLater(app.icon, app.uninstallString, app.path, m_tree, [this, key](const QIcon& icon) {
        appIconCache().insert(key, icon);
        // Several rows may share a key, so every row is checked and each match gets the icon, not
        // only the row that asked.
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_tree->topLevelItem(i);
            if (row->data(0, IconKeyRole).toString() == key)
                row->setIcon(0, icon);
        }
    });
}

int UninstallRunWidget::findRowFor(const InstalledApp& app) const
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (isSameInstalledApp(probeOf(m_tree->topLevelItem(i)), app))
            return i;
    return -1;
}

void UninstallRunWidget::removeRowFor(const InstalledApp& app)
{
    const int row = findRowFor(app);
    // The row is taken from the tree and deleted; a record with no row is ignored.
    if (row >= 0)
        delete m_tree->takeTopLevelItem(row);
}

bool UninstallRunWidget::containsApp(const InstalledApp& app) const
{
    for (const InstalledApp& a : m_records)
        if (isSameInstalledApp(a, app))
            return true;
    return false;
}

void UninstallRunWidget::removeAppFromPage(const InstalledApp& app)
{
    const int category = m_currentCategory;
    // Walking backwards keeps removeAt from skipping the entry after a removed one, so every
    // matching record goes, duplicates included.
    for (int i = m_records.size() - 1; i >= 0; --i)
        if (isSameInstalledApp(m_records.at(i), app))
            m_records.removeAt(i);
    updateTabCounts();
    ensureValidTab();
    // If the tab stayed, only the row goes and the rest of the list keeps its place.
    if (category == m_currentCategory) {
        removeRowFor(app);
    } else {
        // The tab shown changed: its button follows.
        checkCurrentTab();
        rebuildList();
    }
    updateHeaderTexts();
}

InstalledApp UninstallRunWidget::recordForItem(QTreeWidgetItem* item) const
{
    if (!item)
        return InstalledApp();
    const InstalledApp probe = probeOf(item);
    // The record is looked up among the visible records, which hold all its fields; a row with no
    // match yields an empty record.
    for (const InstalledApp& a : visibleApps())
        if (isSameInstalledApp(probe, a))
            return a;
    return InstalledApp();
}

// ---- the row action -------------------------------------------------------------

void UninstallRunWidget::onTreeItemClicked(QTreeWidgetItem* item, int column)
{
    // Only clicks on the action column act.
    if (column != 3 || !item)
        return;
    const InstalledApp app = recordForItem(item);
    // An empty or blank name means no record matched the row.
    if (app.name.trimmed().isEmpty())
        return;
    runRowAction(app);
}

void UninstallRunWidget::showFailure(const QString& text)
{
    showWarning(this, QStringLiteral("提示"), text);
}

void UninstallRunWidget::runRowAction(const InstalledApp& app)
{
    // One folder removal at a time; the rows stay usable otherwise.
    if (m_folderThread)
        return;
    // An installer package is deleted on the spot; on failure the page keeps it and shows why.
    if (app.isInstallerPackage) {
        QString error;
        if (!deleteInstallerPackage(app, &error)) {
            showFailure(QStringLiteral("“%1”的安装包未能删除：%2。").arg(app.name, error));
            return;
        }
        removeAppFromPage(app);
        CDataManager::instance()->removeInstalledApp(app);
        emit cleanNowClicked();
        return;
    }

    QString error;
    qint64 pid = 0;
    // A started uninstaller runs on its own; the page watches its process id and rescans once it
    // exits.
    if (launchUninstaller(app, &error, &pid)) {
        beginPostActionWatch(&app, true, pid);
        emit cleanNowClicked();
        return;
    }

    // No uninstaller could be started: the folder may go instead, when it is
    // the program's own and the user agrees. Whether it is reads the disk and
    // the move histories, so it is found out on a thread of its own.
    QList<InstalledApp> known = m_records;
    // The check gets both the page's records and the data manager's current list, overlap and all.
    known += CDataManager::instance()->installedApps();
    // The job is shared by the worker and the page: the worker fills check, and the page reads it
    // once the thread has finished.
    auto job = std::make_shared<FolderRemoval>();
    job->app = app;
    job->launchError = error;
    startFolderThread(job, [job, known] { job->check = checkProgramFolder(job->app, known); },
                      &UninstallRunWidget::onFolderCheckFinished);
}

void UninstallRunWidget::startFolderThread(const std::shared_ptr<FolderRemoval>& job,
                                           const std::function<void()>& work, void (UninstallRunWidget::*done)())
{
    QThread* thread = QThread::create(work);
    QPointer<UninstallRunWidget> self(this);
    // The member function runs on the GUI thread once the thread has finished, and only if the
    // page still exists.
    connect(thread, &QThread::finished, this, [self, done] {
        if (self)
            (self.data()->*done)();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // While m_folderThread is set, runRowAction refuses any other row action.
    m_folderRemoval = job;
    m_folderThread = thread;
    thread->start();
}

void UninstallRunWidget::onFolderCheckFinished()
{
    const std::shared_ptr<FolderRemoval> job = m_folderRemoval;
    // The job is taken and the members cleared first, so the page counts as idle again before any
    // message or question is shown.
    m_folderRemoval.reset();
    m_folderThread = nullptr;
    if (!job)
        return;
    const InstalledApp& app = job->app;
    const QString& error = job->launchError;
    const ProgramFolderCheck& check = job->check;
    // With no folder found, only the launch error is reported; any other verdict short of
    // Removable adds the reason from programFolderRefusalText.
    if (check.verdict == ProgramFolderCheck::Missing) {
        showFailure(QStringLiteral("无法卸载“%1”：%2。").arg(app.name, error));
        return;
    }
    if (check.verdict != ProgramFolderCheck::Removable) {
        showFailure(QStringLiteral("无法卸载“%1”：%2。\n%3").arg(app.name, error, programFolderRefusalText(check)));
        return;
    }
    // Deleting needs the user's agreement; cancelling leaves everything as it was.
    if (!askQuestion(this, QStringLiteral("卸载应用"),
                     QStringLiteral("无法启动“%1”的卸载程序（%2）。\n\n是否直接删除它的安装目录？\n%3\n\n"
                                    "目录中的全部文件将被永久删除，无法恢复。")
                         .arg(app.name, error, check.folder),
                     QStringLiteral("删除目录"), QStringLiteral("取消")))
        return;
    startFolderRemoval(app, check);
}

void UninstallRunWidget::startFolderRemoval(const InstalledApp& app, const ProgramFolderCheck& check)
{
    auto job = std::make_shared<FolderRemoval>();
    job->app = app;
    // The removal runs on a new job, since the check's job has already been released.
    job->check = check;
    // The stop flag's address goes to the worker, so the destructor can ask a running removal to
    // stop.
    startFolderThread(job, [job] { job->ok = removeProgramFolder(job->check, &job->error, &job->stop); },
                      &UninstallRunWidget::onFolderRemovalFinished);
}

void UninstallRunWidget::onFolderRemovalFinished()
{
    const std::shared_ptr<FolderRemoval> job = m_folderRemoval;
    m_folderRemoval.reset();
    m_folderThread = nullptr;
    if (!job)
        return;
    // A partial removal is reported with the worker's error, and the record stays listed.
    if (!job->ok) {
        showFailure(QStringLiteral("“%1”的安装目录未能全部删除：%2").arg(job->app.name, job->error));
        return;
    }
    // Nothing to wait for: the first tick rescans.
    beginPostActionWatch(&job->app, true, 0);
    emit cleanNowClicked();
}

// ---- watching a started uninstaller ---------------------------------------------

void UninstallRunWidget::beginPostActionWatch(const InstalledApp* record, bool started, qint64 pid)
{
    // Watching needs a started action and a record; otherwise the list is refreshed at once, kept
    // on screen.
    m_watching = started && record;
    m_watchTicks = 0;
    m_watchedPid = pid;
    m_rescanStarted = false;
    m_watchedRecord = record ? *record : InstalledApp();
    if (!m_watching) {
        CDataManager::instance()->clearInstalledAppsCache();
        startAppScan(true);
        return;
    }
    m_watchTimer->start();
}

void UninstallRunWidget::onPostActionRefreshTimeout()
{
    // A tick during a scan is skipped and not counted.
    if (m_scanning)
        return;
    ++m_watchTicks;
    // While the uninstaller process runs, a tick only counts.
    if (kplat::isProcessRunning(m_watchedPid))
        return;
    // Once the process has exited, the first tick starts one keep-list rescan with the cache
    // cleared. A later tick with no scan running ends the watch, unless onScanThreadFinished has
    // ended it already.
    if (!m_rescanStarted) {
        m_rescanStarted = true;
        CDataManager::instance()->clearInstalledAppsCache();
        startAppScan(true);
        return;
    }
    endWatch();
}

void UninstallRunWidget::endWatch()
{
    // Resets every watch field, so the next beginPostActionWatch starts from nothing.
    m_watching = false;
    m_watchTicks = 0;
    m_watchedRecord = InstalledApp();
    m_watchedPid = 0;
    m_rescanStarted = false;
    m_watchTimer->stop();
}

// ============================================================================
// UninstallWidget

UninstallWidget::UninstallWidget(QWidget* parent)
    : QWidget(parent)
{
    m_homePage = new UninstallHomeWidget;
    m_runPage = new UninstallRunWidget;
    // createFeatureStack is given both pages and returns the stack that startScan switches.
    m_stack = createFeatureStack(this, m_homePage, m_runPage);

    connect(m_homePage, &BaseHomeWidget::sigStartScan, this, &UninstallWidget::startScan);
    connect(m_runPage, &UninstallRunWidget::reScanClicked, this, &UninstallWidget::onReScanClicked);
    connect(m_runPage, &UninstallRunWidget::cleanNowClicked, this, &UninstallWidget::onCleanNowClicked);
}

UninstallWidget::~UninstallWidget() = default;

void UninstallWidget::preScan()
{
    // Starting only shows the run page; its list has been loading since the page was built.
    startScan();
}

void UninstallWidget::stopScan()
{
    m_runPage->stopScanThread();
}

bool UninstallWidget::isBusy() const
{
    return m_runPage->isRemovingFolder();
}

void UninstallWidget::startScan()
{
    m_stack->setCurrentWidget(m_runPage);
}

void UninstallWidget::onReScanClicked()
{
    emit reScanClicked();
}

void UninstallWidget::onCleanNowClicked()
{
    emit cleanNowClicked();
}
