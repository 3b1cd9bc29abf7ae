/*
 * Runs the program's main window: a navigation list whose rows switch a stack of pages, each page
 * past home created on first need through pages::pageEntry hooks. A timer refreshes the rows'
 * badges from the data manager's cached figures, and the rows past home stay locked at start until
 * those figures settle or none are cached. After start-up the window pre-scans pages one at a
 * time, fetches the server's start-up data on a worker thread and starts the updater for a newer
 * version once no page work runs. Hand-over messages pick a row or raise the window; quitting
 * waits for page work.
 */
#include "mainwindow.h"

#include "apptitlebarwidget.h"
#include "cachedfigures.h"
#include "homepage.h"
#include "pagefactory.h"
#include "quitcontrol.h"
#include "hostwindow.h"

#include "app/badgetext.h"
#include "app/startup.h"
#include "kit/ui/uihelpers.h"
#include "app/updatecheck.h"
#include "server/httpmanager.h"
#include "server/ui/personalcenterdialog.h"
#include "server/ui/serverpictures.h"
#include "store/datamanager.h"

#include "platform/processes.h"
#include "platform/winmsg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Indexed by navigation row, in the same order as kUnselectedIcons; a row past the end of either
// table falls back to the home icon.
const char* const kSelectedIcons[] = {
    ":/images/icon-home.svg",     ":/images/icon-disk.svg",     ":/images/icon-wechat.svg",
    ":/images/icon-fileout.svg",  ":/images/icon-dirmove.svg",  ":/images/icon-soft.svg",
    ":/images/icon-cf.svg",       ":/images/icon-rocket.svg",   ":/images/icon-computer.svg",
    ":/images/icon-del.svg",
};
const char* const kUnselectedIcons[] = {
    ":/images/icon-home_unselect.svg",    ":/images/icon_disk_unselect.svg",
    ":/images/icon-wechat_unselect.svg",  ":/images/icon-fileout_unselect.svg",
    ":/images/icon-dirmove_unselect.svg", ":/images/icon-soft_unselect.svg",
    ":/images/icon-cf_unselect.svg",      ":/images/icon-rocket_unselect.svg",
    ":/images/icon-computer_unselect.svg", ":/images/icon-del_unselect.svg",
};

// The name style of the selected row; kLabelUnselected differs only in colour, so switching rows
// changes no size or layout.
const char* const kLabelSelected =
    "background:transparent;background-color:transparent;font-size:14px;color:#35B15E;";
const char* const kLabelUnselected =
    "background:transparent;background-color:transparent;font-size:14px;color:#333333;";
// A badge's text size and padding: %1 and %2 pixels.
const char* const kBadgeStyle =
    "QLabel{background:#FB560A;color:#FFFFFF;font-size:%1px;border-radius:4px;padding:0 %2px;}";

// The navigation rows are 200 wide; a badge keeps this much clear of the edge.
constexpr int kNavRowWidth = 200;
constexpr int kNavRowMargin = 6;

QString badgeStyle(int pixelSize, int padding)
{
    return QString::fromLatin1(kBadgeStyle).arg(pixelSize).arg(padding);
}

// The size and padding are dynamic properties written by setMenuBadge. A badge not yet sized has
// neither, toInt gives 0, and the defaults 12 px and 6 px apply.
QString badgeStyleOf(const QLabel* badge)
{
    const int px = badge->property("badgePixelSize").toInt();
    const int pad = badge->property("badgePadding").toInt();
    return badgeStyle(px > 0 ? px : 12, pad > 0 ? pad : 6);
}

// Setting a style sheet polishes a polished widget again, even when the
// sheet is the one it has: the rows set theirs at every refresh and change.
void setStyleSheetIfChanged(QWidget* widget, const QString& sheet)
{
    if (widget && widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

// Badges refresh every 200 ms, queued pre-scans start 120 ms apart, and both the update launch and
// the quit poll page work every 100 ms.
constexpr int kBadgeIntervalMs = 200;
constexpr int kPreScanSpacingMs = 120;
constexpr int kWorkPollMs = 100;

// The right column's background picture, drawn as a style sheet's "image"
// would draw it (centred, scaled down to fit, the variant for the screen's
// pixel ratio), but read when it is first painted: decoding it is no part of
// putting the window on the screen.
class ContentPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // m_picture stays null until the first paint; QIcon::paint picks the size and pixel-ratio
    // variant for the target rectangle.
    void paintEvent(QPaintEvent*) override
    {
        if (m_picture.isNull())
            m_picture = QIcon(QStringLiteral(":/images/content-bg.png"));
        QPainter p(this);
        m_picture.paint(&p, rect(), Qt::AlignCenter);
    }

private:
    QIcon m_picture;
};

// Guards g_updaterLauncher, which setUpdaterLauncherForTesting writes and startUpdater reads.
QMutex g_launcherMutex;
MainWindow::UpdaterLauncher g_updaterLauncher;

// The launcher is copied under the lock and called after it is released, so a launcher that sets a
// launcher does not deadlock on the non-recursive mutex. With no launcher set, the updater is
// started detached.
bool startUpdater(const QString& program, const QStringList& args)
{
    MainWindow::UpdaterLauncher launcher;
    {
        QMutexLocker lock(&g_launcherMutex);
        launcher = g_updaterLauncher;
    }
    if (launcher)
        return launcher(program, args);
    return kplat::startDetached(program, args);
}

} // namespace

// With start true the updater gets the "-start=1" switch; otherwise an empty switch is passed.
QStringList buildUpdaterArguments(const MainInfo& info, bool start, QWidget* window)
{
    return serverUpdaterArguments(info, start ? QStringLiteral("-start=1") : QString(), window);
}

// An empty function brings back the detached start in startUpdater.
void MainWindow::setUpdaterLauncherForTesting(UpdaterLauncher launcher)
{
    QMutexLocker lock(&g_launcherMutex);
    g_updaterLauncher = std::move(launcher);
}

// m_pages holds one slot per row, all null at first; slot 0 stays null because the home page is
// kept in m_homePage.
MainWindow::MainWindow(QWidget* parent, const MainWindowOptions& options)
    : QMainWindow(parent)
    , m_pages(pages::kRowCount, nullptr)
    , m_options(options)
{
    for (const char* p : kSelectedIcons)
        m_selectedIcons << QString::fromLatin1(p);
    for (const char* p : kUnselectedIcons)
        m_unselectedIcons << QString::fromLatin1(p);

    // Selecting row 0 runs onMenuChanged through the signal connected in buildNavigationList, so
    // the rows are styled before placeRowWidgets shows them.
    buildUi();
    m_navList->setCurrentRow(0);
    placeRowWidgets();

    // Without background work the window ends here: no pre-scans, start-up request or hand-over
    // receiver, and buildUi has left the badge timer stopped.
    if (!m_options.startBackgroundWork)
        return;
    // A zero-delay shot runs once the event loop turns, after construction has returned.
    QTimer::singleShot(0, this, &MainWindow::startPreScanQueue);
    // requestMain runs on the worker thread made in startMainInfoRequest, so the queued connection
    // delivers the update on this window's thread.
    connect(CHttpManager::instance(), &CHttpManager::signMainInfoUpdated, this, &MainWindow::onMainInfoUpdated,
            Qt::QueuedConnection);
    QTimer::singleShot(0, this, &MainWindow::startMainInfoRequest);

    m_receiver = new kplat::CopyDataReceiver(this);
    QPointer<MainWindow> self(this);
    // The handler holds a QPointer: a message arriving after the window is gone returns 0 instead
    // of touching it.
    m_receiver->setHandler([self](quint64, const QString& text) { return self ? self->handleCopyData(text) : 0; });
    connect(m_receiver, &kplat::CopyDataReceiver::closeRequested, this, &QWidget::close);
    connect(m_receiver, &kplat::CopyDataReceiver::activateRequested, this,
            [this] { navigateFromTip(pages::kTipFrontOnly); });
    // The window is registered under the title buildUi has set.
    m_receiver->registerWindow(windowTitle(), false);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildUi()
{
    // Frameless: minimizing and closing come from AppTitleBarWidget's signals, connected further
    // down.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setWindowTitle(QStringLiteral("Orvelle"));
    ensureTaskbarButton();
    setFixedSize(900, 600);

    auto* central = new QWidget(this);
    central->setStyleSheet(QStringLiteral("background:#F1F8F4;"));
    auto* centralLayout = new QHBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    setCentralWidget(central);

    auto* left = new QWidget(central);
    left->setFixedWidth(200);
    left->setObjectName(QStringLiteral("leftPanel"));
    left->setAttribute(Qt::WA_StyledBackground, true);
    left->setAutoFillBackground(true);
    left->setStyleSheet(QStringLiteral(
        "QWidget#leftPanel{border:none;border-image:url(:/images/left_bg.svg) 0 0 0 0 stretch stretch;}"));
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 15);
    leftLayout->setSpacing(0);

    auto* logoRow = new QWidget(left);
    logoRow->setFixedHeight(70);
    logoRow->setAttribute(Qt::WA_TranslucentBackground);
    logoRow->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    auto* logoLayout = new QHBoxLayout(logoRow);
    logoLayout->setContentsMargins(20, 13, 0, 31);
    logoLayout->setSpacing(8);
    auto* logo = new QLabel(logoRow);
    logo->setFixedSize(30, 30);
    logo->setAlignment(Qt::AlignCenter);
    // The logo is rendered at the label's 30×30 size, set on the line before.
    logo->setPixmap(renderSvg(QStringLiteral(":/images/logo.svg"), logo->size(), logo, true));
    logoLayout->addWidget(logo);
    auto* product = new QLabel(QStringLiteral("Orvelle"), logoRow);
    product->setAttribute(Qt::WA_TranslucentBackground);
    product->setAutoFillBackground(false);
    product->setStyleSheet(QStringLiteral("background:transparent;background-color:transparent;border:none;"
                                          "color:#000000;font-size:16px;font-weight:500;"));
    logoLayout->addWidget(product);
    logoLayout->addStretch();

    // buildNavigationList creates m_navList, so it must run before the list is added to the layout
    // below.
    buildNavigationList(left);
    leftLayout->addWidget(logoRow);
    leftLayout->addWidget(m_navList, 1);

    auto* bottomRow = new QWidget(left);
    bottomRow->setFixedHeight(30);
    bottomRow->setAttribute(Qt::WA_TranslucentBackground);
    bottomRow->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    auto* bottomLayout = new QHBoxLayout(bottomRow);
    bottomLayout->setContentsMargins(31, 0, 0, 0);
    bottomLayout->setSpacing(0);
    m_serviceButton = new QPushButton(QStringLiteral("联系客服"), bottomRow);
    m_serviceButton->setCursor(Qt::PointingHandCursor);
    m_serviceButton->setFixedHeight(30);
    m_serviceButton->setIcon(QIcon(loadHiDpiPixmap(QStringLiteral(":/images/lxkf.png"), QSize(20, 20), m_serviceButton)));
    m_serviceButton->setIconSize(QSize(20, 20));
    m_serviceButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;color:#333333;font-size:14px;font-weight:400;"
        "text-align:left;padding:0;spacing:9px;}QPushButton:hover{background:transparent;color:#35B15E;}"));
    bottomLayout->addWidget(m_serviceButton, 0, Qt::AlignLeft | Qt::AlignVCenter);
    bottomLayout->addStretch();
    leftLayout->addWidget(bottomRow);
    connect(m_serviceButton, &QPushButton::clicked, this, &MainWindow::openCustomerService);

    auto* right = new ContentPanel(central);
    right->setObjectName(QStringLiteral("bgPanel"));
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    m_titleBar = new AppTitleBarWidget(right);
    rightLayout->addWidget(m_titleBar);
    m_stack = new QStackedWidget(right);
    m_stack->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_stack->setStyleSheet(QStringLiteral("background:transparent;"));
    rightLayout->addWidget(m_stack, 1);

    centralLayout->addWidget(left, 0);
    centralLayout->addWidget(right, 1);

    // The home page is parented to the stack here but only added to it at the end of buildUi.
    m_homePage = new HomePage(m_stack);

    // The home page's scan state locks or unlocks the rows past home for as long as a scan runs.
    connect(m_homePage, &HomePage::scanRunningChanged, this, &MainWindow::setNavigationLocked);
    connect(m_homePage, &HomePage::requestNavigateToPage, this, &MainWindow::selectRow);
    connect(m_titleBar, &AppTitleBarWidget::signUserCenter, this, &MainWindow::showPersonalCenter);
    connect(m_titleBar, &AppTitleBarWidget::signMin, this, &MainWindow::minimizeWindow);
    connect(m_titleBar, &AppTitleBarWidget::signClose, this, &QWidget::close);

    // Ctrl+O anywhere in the window clears every cache the data manager holds.
    auto* clearAll = new QShortcut(QKeySequence(QStringLiteral("Ctrl+O")), this);
    clearAll->setContext(Qt::WindowShortcut);
    connect(clearAll, &QShortcut::activated, this, [] {
        if (CDataManager* dm = CDataManager::instance())
            dm->clearAllCaches();
    });

    // The rows are locked before the first refresh, so a start with nothing
    // cached opens them at that refresh instead of leaving them locked until
    // a one-click scan has run.
    setNavigationLocked(true);

    m_badgeTimer = new QTimer(this);
    m_badgeTimer->setInterval(kBadgeIntervalMs);
    connect(m_badgeTimer, &QTimer::timeout, this, &MainWindow::refreshMenuBadges);
    if (m_options.startBackgroundWork)
        m_badgeTimer->start();
    // The first refresh runs at once, not one interval later; it also feeds
    // releaseNavigationWhenStable, which can unlock the rows right away when no figure is cached.
    refreshMenuBadges();

    // The home page goes into the stack, which shows it (a show polishes a
    // widget and lays it out), once the first refresh has given it its
    // figures and its scan state: set after, each would polish it again.
    m_stack->addWidget(m_homePage);
}

// m_rowWidgets is indexed like the list's rows, sized to match in buildNavigationList.
void MainWindow::placeRowWidgets()
{
    // As the home page: an item widget is shown when placed, so the rows
    // are placed once locked, with their badges and the selected row.
    for (int row = 0; row < m_navList->count(); ++row)
        m_navList->setItemWidget(m_navList->item(row), m_rowWidgets.at(row));
}

void MainWindow::buildNavigationList(QWidget* parent)
{
    m_navList = new QListWidget(parent);
    m_navList->setSpacing(0);
    m_navList->setContentsMargins(0, 0, 0, 0);
    m_navList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_navList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_navList->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_navList->setStyleSheet(QStringLiteral(
        "QListWidget{background:transparent;border:none;font-size:14px;padding-left:0px;padding-right:0px;"
        "padding-top:1px;padding-bottom:0px;outline:none;}"
        "QListWidget::item{padding:0px;border:none;outline:none;}"
        "QListWidget::item:selected{background:#FFFFFF;color:#35B15E;padding:1px;padding-right:3px;outline:none;"
        "border-top:1px solid #8CEFA9;border-bottom:1px solid #8CEFA9;border-right:3px solid #8CEFA9;}"
        "QListWidget QLabel{background:transparent;}"));
    // Each item starts with its row's label; the row widget copies it and the item's text is
    // cleared further down, so the list paints no second name under the widget.
    for (int row = 0; row < pages::kRowCount; ++row)
        m_navList->addItem(pages::rowLabel(row));
    // Four parallel vectors with one entry per row; each row's widgets are reached through the
    // row's index.
    m_rowWidgets.resize(m_navList->count());
    m_rowIcons.resize(m_navList->count());
    m_rowLabels.resize(m_navList->count());
    m_rowBadges.resize(m_navList->count());

    for (int row = 0; row < m_navList->count(); ++row) {
        QListWidgetItem* item = m_navList->item(row);
        const QString label = item->text();
        // 200 wide, matching kNavRowWidth, which setMenuBadge uses to keep badges inside the
        // column.
        item->setSizeHint(QSize(200, 44));
        // Parented to the viewport; placeRowWidgets attaches it to its item once the rows are
        // styled.
        auto* rowWidget = new QWidget(m_navList->viewport());
        rowWidget->setAttribute(Qt::WA_TranslucentBackground);
        rowWidget->setStyleSheet(QStringLiteral("background:transparent;"));
        auto* h = new QHBoxLayout(rowWidget);
        h->setContentsMargins(31, 0, 0, 0);
        h->setSpacing(9);
        auto* icon = new QLabel(rowWidget);
        icon->setFixedSize(14, 14);
        icon->setStyleSheet(QStringLiteral("background:transparent;"));
        setLabelSvg(icon, row < m_unselectedIcons.size() ? m_unselectedIcons.at(row)
                                                         : QStringLiteral(":/images/icon-home_unselect.svg"));
        auto* text = new QLabel(label, rowWidget);
        text->setAttribute(Qt::WA_TranslucentBackground);
        text->setAutoFillBackground(false);
        text->setStyleSheet(QString::fromLatin1(kLabelUnselected));
        // A fixed horizontal policy keeps the name at its size hint, the width setMenuBadge takes
        // to find where the badge starts.
        text->setSizePolicy(QSizePolicy::Fixed, text->sizePolicy().verticalPolicy());
        auto* badge = new QLabel(rowWidget);
        // No size properties are set yet, so this is the 12 px, 6 px default style.
        badge->setStyleSheet(badgeStyleOf(badge));
        badge->setFixedHeight(22);
        badge->setAlignment(Qt::AlignCenter);
        badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Badges stay hidden until setMenuBadge gives them text.
        badge->hide();
        h->addWidget(icon);
        h->addWidget(text);
        h->addSpacing(0);
        h->addWidget(badge, 0, Qt::AlignVCenter);
        h->addStretch();
        item->setText(QString());
        m_rowWidgets[row] = rowWidget;
        m_rowIcons[row] = icon;
        m_rowLabels[row] = text;
        m_rowBadges[row] = badge;
    }
    // Changing the current row, whether by click, selectRow or navigateFromTip, restyles the rows
    // and switches the page.
    connect(m_navList, &QListWidget::currentRowChanged, this, &MainWindow::onMenuChanged);
}

// Results are cached in m_renderedIcons under path, size and pixel ratio; e.g. a 14×14 icon at
// ratio 2 is keyed "path|14x14|2" and rendered only once.
void MainWindow::setLabelSvg(QLabel* label, const QString& path)
{
    if (!label)
        return;
    // The rows' icons are drawn again at every change of row: each picture
    // is rendered once per size and pixel ratio.
    const QString key = QStringLiteral("%1|%2x%3|%4")
                            .arg(path)
                            .arg(label->width())
                            .arg(label->height())
                            .arg(label->devicePixelRatioF());
    auto it = m_renderedIcons.constFind(key);
    if (it == m_renderedIcons.constEnd())
        it = m_renderedIcons.insert(key, renderSvg(path, label->size(), label, true));
    label->setPixmap(it.value());
}

int MainWindow::currentRow() const
{
    return m_navList ? m_navList->currentRow() : -1;
}

// Every row is restyled, then the chosen row's page is shown, created first if needed. A row of -1
// (nothing current) has no page, so only the restyle happens.
void MainWindow::onMenuChanged(int row)
{
    for (int i = 0; i < m_navList->count(); ++i) {
        const bool selected = i == row;
        const QString icon = selected
            ? (i < m_selectedIcons.size() ? m_selectedIcons.at(i) : QStringLiteral(":/images/icon-home.svg"))
            : (i < m_unselectedIcons.size() ? m_unselectedIcons.at(i) : QStringLiteral(":/images/icon-home_unselect.svg"));
        setLabelSvg(m_rowIcons.value(i), icon);
        setStyleSheetIfChanged(m_rowLabels.value(i), QString::fromLatin1(selected ? kLabelSelected : kLabelUnselected));
    }
    QWidget* page = pageForRow(row);
    if (!page)
        return;
    m_stack->setCurrentWidget(page);
    // Row 0, the home page, has no page entry, so no enter hook runs for it.
    if (row >= 1 && row < pages::kRowCount) {
        const pages::PageEntry entry = pages::pageEntry(row);
        if (entry.enter)
            entry.enter(page);
    }
}

// Unlike pageForRow, this never creates a page: rows not yet opened give nullptr.
QWidget* MainWindow::existingPage(int row) const
{
    if (row == 0)
        return m_homePage;
    return row > 0 && row < m_pages.size() ? m_pages.at(row) : nullptr;
}

// Pages are made on first request by the row's create hook, or as a plain page without one, and
// added to the stack once; rows outside the list give nullptr.
QWidget* MainWindow::pageForRow(int row)
{
    if (row == 0)
        return m_homePage;
    if (row < 1 || row >= pages::kRowCount)
        return nullptr;
    if (!m_pages.at(row)) {
        const pages::PageEntry entry = pages::pageEntry(row);
        QWidget* page = entry.create ? entry.create() : pages::createPlainPage(row);
        m_pages[row] = page;
        m_stack->addWidget(page);
    }
    return m_pages.at(row);
}

// Only fills an empty slot: an out-of-range row, a null page, or a row that already has a page
// leaves everything unchanged. The stack takes the page as a child.
void MainWindow::setPageForRow(int row, QWidget* page)
{
    if (row < 1 || row >= pages::kRowCount || !page || m_pages.at(row))
        return;
    m_pages[row] = page;
    m_stack->addWidget(page);
}

// Going through the list makes currentRowChanged run onMenuChanged; onMenuChanged is only called
// directly when there is no list.
void MainWindow::selectRow(int row)
{
    if (m_navList)
        m_navList->setCurrentRow(row);
    else
        onMenuChanged(row);
}

// ---- pre-scan queue ----------------------------------------------------------

void MainWindow::startPreScanQueue()
{
    // Rows 2 to 9 are queued; row 1 is never pre-scanned, and startPageScan also refuses it.
    m_preScanRows = {2, 3, 4, 5, 6, 7, 8, 9};
    m_preScanIndex = 0;
    runNextPreScan();
}

// Each call starts one scan and schedules the next 120 ms later, spreading the pages' pre-scans
// over time instead of starting them together.
void MainWindow::runNextPreScan()
{
    // Rows whose page is a plain stand-in have nothing to pre-scan: they are
    // passed over without creating anything or spending a step's spacing.
    while (m_preScanIndex < m_preScanRows.size() && pages::pageEntry(m_preScanRows.at(m_preScanIndex)).plain)
        ++m_preScanIndex;
    // Quitting stops the queue at the next step.
    if (m_preScanIndex >= m_preScanRows.size() || m_quitting)
        return;
    const int row = m_preScanRows.at(m_preScanIndex++);
    startPageScan(row);
    // The next step is scheduled only while rows remain; if the remaining rows are all plain, that
    // step finds nothing and ends.
    if (m_preScanIndex < m_preScanRows.size())
        QTimer::singleShot(kPreScanSpacingMs, this, &MainWindow::runNextPreScan);
}

// pageForRow creates the page if needed, so a pre-scan builds its page before the row is ever
// opened. Rows that got a pre-scan are recorded in m_preScanned.
void MainWindow::startPageScan(int row)
{
    if (row < 2 || row >= pages::kRowCount)
        return;
    const pages::PageEntry entry = pages::pageEntry(row);
    if (entry.plain)
        return;
    QWidget* page = pageForRow(row);
    if (page && entry.preScan) {
        entry.preScan(page);
        m_preScanned.append(row);
    }
}

// ---- badges and the start-up lock -------------------------------------------

void MainWindow::refreshMenuBadges()
{
    // Runs every 200 ms once started, at unlock, and once from buildUi; without a data manager
    // nothing changes.
    CDataManager* dm = CDataManager::instance();
    if (!dm)
        return;
    // The home row never shows a badge.
    setMenuBadge(0, QString());

    // Row 1's figure is read once and used both for the home page's junk total and for row 1's
    // badge.
    const CachedFigure junk = cachedRowFigure(dm, 1);
    if (m_homePage) {
        m_homePage->applyJunkTotal(junk.value);
        m_homePage->refreshSummary();
    }

    QStringList texts;
    bool anyCached = false;
    for (int row = 1; row < pages::kRowCount; ++row) {
        const CachedFigure figure = row == 1 ? junk : cachedRowFigure(dm, row);
        // One fresh figure is enough to make the release wait for stable badges.
        anyCached = anyCached || figure.fresh;
        // Rows 7 and 8 show counts; every other row shows a size.
        if (row == 7 || row == 8)
            texts << countBadgeText(figure.value);
        else
            texts << formatBadgeSize(figure.value);
    }

    // texts[i] belongs to row i + 1, since the list starts at row 1.
    for (int i = 0; i < texts.size(); ++i)
        setMenuBadge(i + 1, texts.at(i));
    releaseNavigationWhenStable(texts, anyCached);
}

// Empty text hides the badge. Unchanged text skips the resize, so the 200 ms refresh only
// re-measures badges whose figure changed.
void MainWindow::setMenuBadge(int row, const QString& text)
{
    QLabel* badge = m_rowBadges.value(row);
    if (!badge)
        return;
    if (text.isEmpty()) {
        badge->hide();
        return;
    }
    if (badge->text() != text) {
        badge->setText(text);
        // The badge holds its text with the style's padding and a little air,
        // and stays inside the navigation column: a long figure is drawn a
        // size smaller rather than reaching the column's edge.
        const QLabel* label = m_rowLabels.value(row);
        const int labelWidth = label ? label->sizeHint().width() : 0;
        // Where the badge starts: the row's margin, the icon, and two gaps of
        // the row's spacing (the empty spacer between name and badge adds none).
        const int available = kNavRowWidth - kNavRowMargin - (31 + 14 + 2 * 9 + labelWidth);
        // The loop tries 12 px down to 9 px and, at each size, padding 6 down to 3, taking the
        // first that fits. E.g. a name 56 wide leaves 200 − 6 − (31 + 14 + 18 + 56) = 75; text 40
        // wide at 12 px needs 40 + 12 + 4 = 56, so it fits at 12 px with padding 6.
        int px = 9;
        int pad = 3;
        int width = -1;
        int advance = 0;
        for (int size = 12; size >= 9 && width < 0; --size) {
            QFont f = badge->font();
            f.setPixelSize(size);
            advance = QFontMetrics(f).horizontalAdvance(text);
            for (int padding = 6; padding >= 3 && width < 0; --padding) {
                if (advance + 2 * padding + 4 <= available) {
                    px = size;
                    pad = padding;
                    width = advance + 2 * padding + 4;
                }
            }
        }
        // Nothing fits: the smallest text and padding all the same.
        if (width < 0)
            width = advance + 2 * pad + 4;
        badge->setProperty("badgePixelSize", px);
        badge->setProperty("badgePadding", pad);
        setStyleSheetIfChanged(badge, badgeStyleOf(badge));
        badge->setFixedWidth(width);
    }
    // The badge is shown even when its text is unchanged, as it may have been hidden by an earlier
    // empty text.
    badge->show();
}

// A hidden badge reads as empty, whatever text it still holds.
QString MainWindow::menuBadge(int row) const
{
    QLabel* badge = m_rowBadges.value(row);
    return badge && !badge->isHidden() ? badge->text() : QString();
}

// Row 0 is never locked. Locking clears the items' enabled and selectable flags, disables the row
// widgets and forces the unselected name style.
void MainWindow::setNavigationLocked(bool locked)
{
    if (!m_navList)
        return;
    for (int row = 1; row < m_navList->count(); ++row) {
        QListWidgetItem* item = m_navList->item(row);
        QWidget* rowWidget = m_rowWidgets.value(row);
        if (!item || !rowWidget)
            continue;
        if (locked) {
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
            rowWidget->setEnabled(false);
            setStyleSheetIfChanged(rowWidget, QStringLiteral("background:transparent;"));
            if (QLabel* icon = m_rowIcons.value(row))
                icon->setEnabled(false);
            setStyleSheetIfChanged(m_rowLabels.value(row), QString::fromLatin1(kLabelUnselected));
            if (QLabel* badge = m_rowBadges.value(row))
                setStyleSheetIfChanged(badge, badgeStyleOf(badge));
        } else {
            item->setFlags(item->flags() | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            rowWidget->setEnabled(true);
            setStyleSheetIfChanged(rowWidget, QStringLiteral("background:transparent;"));
            if (QLabel* icon = m_rowIcons.value(row))
                icon->setEnabled(true);
            if (QLabel* badge = m_rowBadges.value(row))
                setStyleSheetIfChanged(badge, badgeStyleOf(badge));
        }
    }
    // A locked row cannot stay current, so a selection on rows 1 to 9 moves back to home.
    const int current = m_navList->currentRow();
    if (locked) {
        if (current >= 1 && current <= 9)
            m_navList->setCurrentRow(0);
    } else {
        // Unlocking runs onMenuChanged again to restore the current row's selected style, which
        // locking replaced, and refreshes the badges at once.
        onMenuChanged(current);
        refreshMenuBadges();
    }
}

// Reads the item's flag, the state setNavigationLocked sets; out-of-range rows count as disabled.
bool MainWindow::isRowEnabled(int row) const
{
    QListWidgetItem* item = m_navList ? m_navList->item(row) : nullptr;
    return item && (item->flags() & Qt::ItemIsEnabled);
}

// Unlocks once. With nothing cached it unlocks at once; otherwise it waits for two refreshes in a
// row with the same badge texts. E.g. first fresh texts set the count to 1, an identical next
// refresh makes it 2 and unlocks; a change in between starts the count at 1 again.
void MainWindow::releaseNavigationWhenStable(const QStringList& texts, bool anyCached)
{
    if (!m_releasePending)
        return;
    bool release = !anyCached;
    if (!release) {
        if (texts == m_lastBadgeTexts) {
            ++m_stableCount;
        } else {
            m_lastBadgeTexts = texts;
            m_stableCount = 1;
        }
        release = m_stableCount >= 2;
    }
    if (!release)
        return;
    // m_releasePending is cleared before unlocking, so the refresh inside setNavigationLocked
    // returns here without unlocking again.
    m_releasePending = false;
    m_stableCount = 0;
    m_lastBadgeTexts.clear();
    setNavigationLocked(false);
}

// ---- hand-over ----------------------------------------------------------------

int MainWindow::handleCopyData(const QString& text)
{
    const int row = parseHandOverText(text);
    if (row <= 0)
        return 0;
    navigateFromTip(row);
    return 1;
}

void MainWindow::navigateFromTip(int row)
{
    // Rows outside the list fall back to home. If the row is already current, setCurrentRow would
    // emit nothing, so onMenuChanged is called directly to show the page and run its enter hook
    // again.
    if (row != pages::kTipFrontOnly && m_navList) {
        if (row < 0 || row >= m_navList->count())
            row = 0;
        qDebug("hand-over: row %d", row);
        if (row == m_navList->currentRow())
            onMenuChanged(row);
        else
            m_navList->setCurrentRow(row);
    } else {
        qDebug("hand-over: to the front");
    }
    // showNormal restores a minimized or maximized window; raise and activateWindow then bring it
    // to the front.
    if (isMinimized() || isMaximized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// ---- start-up data and update -------------------------------------------------

void MainWindow::startMainInfoRequest()
{
    // The request runs on a new thread so it never blocks the window; the thread deletes itself
    // when done, and the result arrives through signMainInfoUpdated.
    QThread* thread = QThread::create([] { CHttpManager::instance()->requestMain(); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void MainWindow::onMainInfoUpdated()
{
    if (!m_titleBar)
        return;
    const MainInfo info = CHttpManager::instance()->mainInfo();
    const UserInfo user = CHttpManager::instance()->userInfo();
    // A blank nickname falls back to the device name. A switch value of 0 hides the service
    // button, which nothing here shows again.
    m_titleBar->setUserName(user.nickname.trimmed().isEmpty() ? info.deviceName : user.nickname);
    if (info.leftBottomSwitch == 0 && m_serviceButton)
        m_serviceButton->hide();

    const QString latest = normalizeVersionText(info.latestVersionNo);
    const QString current = normalizeVersionText(localVersionOrDefault());
    // The update starts at most once at a time, and only when the latest version is non-empty and
    // compareVersionNumbers ranks it above the local version.
    if (m_updateLaunched || latest.isEmpty() || compareVersionNumbers(latest, current) <= 0)
        return;
    m_updateLaunched = true;
    launchUpdateWhenIdle();
}

void MainWindow::launchUpdateWhenIdle()
{
    // The updater ends this program: it waits while a page cleans, deletes
    // or moves files.
    if (isPageWorkRunning()) {
        // Polled every 100 ms until no page work runs.
        QTimer::singleShot(kWorkPollMs, this, &MainWindow::launchUpdateWhenIdle);
        return;
    }
    if (m_quitting)
        return;
    // On success the quit is deferred to the next event-loop turn; on failure m_updateLaunched is
    // cleared, so a later start-up data update can try again.
    if (launchUpdater(CHttpManager::instance()->mainInfo(), true))
        QTimer::singleShot(0, this, [this] { quitApplication(false); });
    else
        m_updateLaunched = false;
}

bool MainWindow::launchUpdater(const MainInfo& info, bool start)
{
    // The updater starts only when its file exists, the base address is a web address and a latest
    // version is given; any missing one returns false.
    const QString updater = updaterPath();
    if (!QFile::exists(updater))
        return false;
    if (updaterBaseUrl(info).isEmpty() || info.latestVersionNo.trimmed().isEmpty())
        return false;
    return startUpdater(updater, buildUpdaterArguments(info, start, this));
}

void MainWindow::openCustomerService()
{
    openServerUrlOrTell(this, CHttpManager::instance()->mainInfo().customerUrl);
}

// ---- closing and quitting -----------------------------------------------------

bool MainWindow::isPageWorkRunning() const
{
    // The pages run their cleans, deletions and moves under a modal progress
    // or confirmation dialog.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != this)
        return true;
    for (int row = 1; row < m_pages.size(); ++row) {
        QWidget* page = m_pages.at(row);
        if (!page)
            continue;
        const pages::PageEntry entry = pages::pageEntry(row);
        if (entry.busy && entry.busy(page))
            return true;
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Once quitting, closes are accepted without starting the quit again.
    if (m_quitting) {
        event->accept();
        return;
    }
    // Read before quitApplication, which decides from it whether the process ends at once.
    const bool homeScan = m_homePage && m_homePage->isScanRunning();
    // While a page's file work runs the window stays to show that the
    // program is finishing; the quit goes on when the work has ended.
    if (isPageWorkRunning())
        event->ignore();
    else
        event->accept();
    quitApplication(homeScan);
}

// m_quitting makes this run once; it also stops the pre-scan queue and any pending update launch.
void MainWindow::quitApplication(bool homeScanRunning)
{
    if (m_quitting)
        return;
    m_quitting = true;
    if (m_badgeTimer)
        m_badgeTimer->stop();
    if (!isPageWorkRunning()) {
        finishQuit(homeScanRunning);
        return;
    }
    // A clean, delete or move is under way: the window stays, says that it
    // is finishing, and the quit goes on when the work has ended.
    showFinishingNotice();
    m_waitTimer = new QTimer(this);
    m_waitTimer->setInterval(kWorkPollMs);
    // The home scan's state is read again when the work ends, since it may have changed while
    // waiting.
    connect(m_waitTimer, &QTimer::timeout, this, [this] {
        if (isPageWorkRunning())
            return;
        m_waitTimer->stop();
        finishQuit(m_homePage && m_homePage->isScanRunning());
    });
    m_waitTimer->start();
}

// Shown once; the label covers the whole window, and show() brings the window back if it was
// hidden.
void MainWindow::showFinishingNotice()
{
    if (m_finishingLabel)
        return;
    show();
    m_finishingLabel = new QLabel(QStringLiteral("正在完成当前操作，完成后将自动退出…"), this);
    m_finishingLabel->setObjectName(QStringLiteral("finishingNotice"));
    m_finishingLabel->setAlignment(Qt::AlignCenter);
    m_finishingLabel->setStyleSheet(QStringLiteral(
        "QLabel#finishingNotice{background:rgba(0,0,0,150);color:#FFFFFF;font-size:16px;font-weight:500;}"));
    m_finishingLabel->setGeometry(rect());
    m_finishingLabel->show();
    m_finishingLabel->raise();
}

// A running home scan gets a watchdog value of 0 and ends the process at once; otherwise 120 is
// passed and the application quits through its event loop.
void MainWindow::finishQuit(bool homeScanRunning)
{
    quitcontrol::startQuitWatchdog(homeScanRunning ? 0 : 120);
    if (homeScanRunning) {
        terminateImmediately();
        return;
    }
    hide();
    // Queued, so the quit runs after the current event has finished.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

// The native window is destroyed and pending events processed so the window is gone from the
// screen before the process ends.
void MainWindow::terminateImmediately()
{
    hide();
    if (windowHandle())
        destroy();
    QCoreApplication::processEvents();
    quitcontrol::terminateProcess(0);
}

// ---- window -------------------------------------------------------------------

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Reported once the window is up: making the report reads the device's
    // identifiers, which is no part of showing the window.
    if (m_options.startBackgroundWork)
        QTimer::singleShot(0, this, [] {
            CHttpManager::instance()->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open")));
        });
    // The hand-over receiver's visibility follows the window's.
    if (m_receiver)
        m_receiver->setVisible(true);
}

void MainWindow::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    if (m_receiver)
        m_receiver->setVisible(false);
}

// The taskbar button is ensured before minimizing, so the minimized window can be restored from
// the taskbar.
void MainWindow::minimizeWindow()
{
    ensureTaskbarButton();
    applyNativeIcons();
    showMinimized();
}

void MainWindow::ensureTaskbarButton()
{
    // A tool window has no taskbar button; the main window is a normal one.
    if ((windowFlags() & Qt::WindowType_Mask) == Qt::Tool)
        setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
    applyNativeIcons();
}

void MainWindow::applyNativeIcons()
{
    // The program's icon, as main sets it for the application once this
    // window is up (decoding the icon file here would only make the same
    // pictures, on the window's way). Until then the window has none of its
    // own and takes the application's when it comes.
    const QIcon appIcon = QApplication::windowIcon();
    if (!appIcon.isNull())
        setWindowIcon(appIcon);
}

// The shade darkens the window but lets mouse events through; the dialog runs modally on top of
// it.
void MainWindow::showPersonalCenter()
{
    QPointer<QWidget> shade = new QWidget(this);
    shade->setObjectName(QStringLiteral("personalCenterShade"));
    shade->setAttribute(Qt::WA_StyledBackground);
    shade->setAttribute(Qt::WA_TransparentForMouseEvents);
    shade->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 88);"));
    shade->setGeometry(rect());
    shade->show();
    shade->raise();

    QPointer<PersonalCenterDialog> dialog = new PersonalCenterDialog(this);
    dialog->raise();
    const QRect r = dialog->frameGeometry();
    // Centres the dialog on the window's frame; e.g. a frame centred at (700, 400) and a 360×240
    // dialog give (520, 280).
    dialog->move(frameGeometry().center() - QPoint(r.width() / 2, r.height() / 2));
    dialog->exec();
    // The window and with it the dialog may be gone when the program quit
    // while the dialog ran.
    if (dialog)
        dialog->deleteLater();
    if (shade) {
        shade->hide();
        shade->deleteLater();
    }
}
