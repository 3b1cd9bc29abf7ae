/*
 * Shows the duplicate finder's results: category tabs with per-category reclaimable totals, a
 * header with the found and selected byte totals and a clean button, and a scrolling list of
 * ReFileGroupWidget rows. Groups arrive through setPartialGroups while a scan runs and through
 * setGroups or removeFiles afterwards. Each of these passes through applyGroups, which sorts the
 * groups, refreshes the tabs and rebuilds the list. The list is filled two widgets per
 * zero-interval timer tick, and more ticks start only while the view is within 160 pixels of the
 * list's end. m_checkStates holds the user's marks by path and is handed to each group widget, so
 * selection totals and paths cover built widgets and unbuilt groups alike.
 */
#include "refilerunwidget.h"

#include "kit/ui/headertextlabel.h"

#include "kit/sizetext.h"
#include "kit/ui/cleandialogs.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "dupes/refiledelete.h"
#include "dupes/refilekeep.h"
#include "dupes/ui/refilegroupwidget.h"
#include "platform/drivefigures.h"
#include "kit/pathtext.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

// Sort headers are plain text buttons that turn green on hover; updateSortTexts adds the arrow of
// the active sort.
const char kSortButtonStyle[] = "QPushButton { border:none; background:transparent; font-size:12px; color:#333333; "
                                "text-align:left; padding:0; }QPushButton:hover { color:#35B15E; }";
const char kHeaderLabelStyle[] = "height:32px;border:none;font-size:12px;color:#333333;";

// Rich text for m_title, which buildUi sets to Qt::RichText; both sizes are drawn in red.
QString summaryTitle(const QString& found, const QString& selected)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>可释放，已选择<span style=\"color:#FF6767;\">%2</span>")
        .arg(found, selected);
}

bool lessTitle(const ReFileGroup& a, const ReFileGroup& b)
{
    // Compares with the platform locale's collation rather than code points; it breaks every tie
    // of time or size between groups.
    return QString::localeAwareCompare(a.title, b.title) < 0;
}

// Newest first; equal times by name: the kept copy comes first.
bool newerFirst(const ReFileEntry& a, const ReFileEntry& b)
{
    return keepsBefore(a, b);
}

QDateTime firstModified(const ReFileGroup& g)
{
    // An empty group yields a null QDateTime. Callers sort the files first, so this is the first
    // file under the current file order.
    return g.files.isEmpty() ? QDateTime() : g.files.first().lastModified;
}

QFont pixelFont(const QFont& base, int px, bool bold)
{
    // Returns a changed copy; the widget's own font stays as it is.
    QFont f = base;
    f.setPixelSize(px);
    f.setBold(bold);
    return f;
}

} // namespace

// ---- ReFileTabButton -----------------------------------------------------------------

ReFileTabButton::ReFileTabButton(const QString& key, const QString& label, QWidget* parent)
    : QPushButton(parent)
    , m_label(label)
    , m_sizeText(QStringLiteral("0B"))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(48);
    setFocusPolicy(Qt::NoFocus);
    // tabButton, updateTabs and onTabClicked tell buttons apart by this property, the first member
    // of each pair from tabs().
    setProperty("tabKey", key);
    // The width is fixed from the texts, so it must be recomputed whenever they change.
    updateWidth();
}

ReFileTabButton::~ReFileTabButton() = default;

void ReFileTabButton::setTexts(const QString& label, const QString& sizeText)
{
    m_label = label;
    m_sizeText = sizeText;
    updateWidth();
    update();
}

void ReFileTabButton::updateWidth()
{
    const int labelWidth = QFontMetrics(pixelFont(font(), 14, false)).horizontalAdvance(m_label);
    const int sizeWidth = QFontMetrics(pixelFont(font(), 12, false)).horizontalAdvance(m_sizeText);
    // Label at 14px plus size text at 12px plus 24 pixels, never below 96. For a label 56 wide and
    // a size 20 wide: 56 + 20 + 24 = 100.
    setFixedWidth(std::max(96, labelWidth + sizeWidth + 24));
}

void ReFileTabButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    // Only the checked tab gets the SVG background and a 2-pixel green bar along its bottom edge.
    if (on) {
        QSvgRenderer bg(QStringLiteral(":/images/tab_bg.svg"));
        // A missing or invalid resource leaves the background unpainted.
        if (bg.isValid())
            bg.render(&p, QRectF(rect()));
        p.fillRect(QRect(0, height() - 2, width(), 2), QColor(QStringLiteral("#6EFD9E")));
    }
    // Centres one line vertically: on a 48-pixel button with a font of ascent 13 and height 16,
    // the baseline is 24 + 13 - 8 = 29.
    auto baseline = [this](const QFontMetrics& fm) { return height() / 2 + fm.ascent() - fm.height() / 2; };
    const QFont labelFont = pixelFont(font(), 14, on);
    const QFontMetrics lfm(labelFont);
    p.setFont(labelFont);
    p.setPen(QColor(on ? QStringLiteral("#35B15E") : QStringLiteral("#666666")));
    p.drawText(10, baseline(lfm), m_label);
    const QFont sizeFont = pixelFont(font(), 12, on);
    const QFontMetrics sfm(sizeFont);
    p.setFont(sizeFont);
    p.setPen(QColor(QStringLiteral("#FB560A")));
    // The size text starts 4 pixels after the label's end: x 10, plus the label width in the font
    // it was drawn with, plus 4.
    p.drawText(lfm.horizontalAdvance(m_label) + 14, baseline(sfm), m_sizeText);
}

// ---- ReFileRunWidget -----------------------------------------------------------------

QList<QPair<QString, QString>> ReFileRunWidget::tabs()
{
    // This order fixes the button ids in m_tabGroup and the order of the tab bar. A group whose
    // category matches no key counts only under "all".
    return {
        {QStringLiteral("all"), QStringLiteral("全部类型")}, {QStringLiteral("doc"), QStringLiteral("文档")},
        {QStringLiteral("image"), QStringLiteral("图片")},   {QStringLiteral("video"), QStringLiteral("视频")},
        {QStringLiteral("archive"), QStringLiteral("压缩包")},
    };
}

ReFileRunWidget::ReFileRunWidget(QWidget* parent)
    : QWidget(parent)
{
    // The widgets must exist before the calls below, which all dereference them.
    buildUi();
    updateTabs();
    updateSortTexts();
    // refreshSummary below recomputes the title from the empty list and gives the clean button its
    // idle look, since m_scanning starts false.
    m_title->setText(summaryTitle(QStringLiteral("0B"), QStringLiteral("0B")));
    setSubtitle(systemDiskSummaryText());
    refreshSummary();
}

ReFileRunWidget::~ReFileRunWidget() = default;

void ReFileRunWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background-color:transparent;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(19, 0, 16, 0);
    root->setSpacing(0);

    // Header.
    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 10);
    auto* row = new QHBoxLayout;
    row->setSpacing(13);
    auto* icon = new QLabel(header);
    icon->setFixedSize(40, 40);
    icon->setStyleSheet(QStringLiteral("background:transparent;"));
    icon->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), icon->size(), icon, true));
    row->addWidget(icon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_title = new QLabel(header);
    // RichText is needed for the coloured spans that summaryTitle produces.
    m_title->setTextFormat(Qt::RichText);
    m_title->setStyleSheet(QStringLiteral("font-size:20px;font-weight:700;color:#000000;"));
    texts->addWidget(m_title);
    // The drive line: drawn a little smaller where the header is narrow, cut
    // only beyond that (the same line as the movers' headers).
    m_subtitle = new HeaderTextLabel(HeaderTextLabel::ElideToFit, header);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    m_subtitle->setFixedHeight(20);
    m_subtitle->setWordWrap(false);
    m_subtitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A minimum width of 1 lets the layout shrink the label below its text, which gives the
    // elision room to act.
    m_subtitle->setMinimumWidth(1);
    // A narrow header shortens the line with "…" rather than cutting it.
    m_subtitle->installEventFilter(this);
    texts->addWidget(m_subtitle);
    // The drive's figures measured in the background arrive later.
    connect(kplat::DriveFigures::instance(), &kplat::DriveFigures::changed, this, [this] {
        if (m_subtitleText.startsWith(QStringLiteral("C盘(系统盘)共")))
            setSubtitle(systemDiskSummaryText());
    });
    row->addLayout(texts, 1);
    row->addStretch();
    m_refreshButton = new QPushButton(header);
    m_refreshButton->setFixedSize(73, 18);
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    m_refreshButton->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), m_refreshButton->size(), m_refreshButton));
    m_refreshButton->setIconSize(m_refreshButton->size());
    m_refreshButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    row->addWidget(m_refreshButton);
    row->addSpacing(9);
    // resetForScan and refreshSummary switch its text, icon and style between the scanning and
    // idle looks.
    m_cleanButton = new QPushButton(QStringLiteral("一键清理"), header);
    m_cleanButton->setFixedSize(120, 40);
    m_cleanButton->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_cleanButton);
    headerLayout->addLayout(row);
    root->addWidget(header);

    // Tab bar.
    auto* tabBar = new QWidget(this);
    // A plain QWidget paints style-sheet backgrounds and borders only with this attribute; without
    // it the top border would not show.
    tabBar->setAttribute(Qt::WA_StyledBackground);
    tabBar->setStyleSheet(QStringLiteral("background:transparent;border:none;border-top:1px solid #E8E8E8;"));
    auto* tabLayout = new QHBoxLayout(tabBar);
    tabLayout->setContentsMargins(0, 1, 0, 0);
    tabLayout->setSpacing(0);
    // Exclusive, so checking one tab unchecks the others; updateTabs still sets every button's
    // state from m_currentTab.
    m_tabGroup = new QButtonGroup(this);
    m_tabGroup->setExclusive(true);
    const auto tabList = tabs();
    for (int i = 0; i < tabList.size(); ++i) {
        auto* b = new ReFileTabButton(tabList[i].first, tabList[i].second, tabBar);
        m_tabGroup->addButton(b, i);
        m_tabButtons << b;
        tabLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, &ReFileRunWidget::onTabClicked);
    }
    tabLayout->addStretch();
    root->addWidget(tabBar);

    // List header.
    auto* listHeader = new QWidget(this);
    listHeader->setFixedHeight(32);
    listHeader->setAttribute(Qt::WA_StyledBackground);
    listHeader->setStyleSheet(QStringLiteral("background:#F0F0F0;border:none;"));
    auto* lh = new QHBoxLayout(listHeader);
    lh->setContentsMargins(9, 0, 17, 0);
    lh->setSpacing(0);
    auto* fileLabel = new QLabel(QStringLiteral("文件"), listHeader);
    fileLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fileLabel->setStyleSheet(QString::fromLatin1(kHeaderLabelStyle));
    lh->addWidget(fileLabel);
    // Fixed gaps place the date and size sort buttons at set offsets within the header.
    lh->addSpacing(228);
    m_dateSort = new QPushButton(listHeader);
    m_sizeSort = new QPushButton(listHeader);
    for (QPushButton* b : {m_dateSort, m_sizeSort}) {
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(32);
        b->setStyleSheet(QString::fromLatin1(kSortButtonStyle));
    }
    lh->addWidget(m_dateSort);
    lh->addSpacing(183);
    lh->addWidget(m_sizeSort);
    lh->addStretch();
    auto* actionLabel = new QLabel(QStringLiteral("操作"), listHeader);
    actionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    actionLabel->setStyleSheet(QString::fromLatin1(kHeaderLabelStyle));
    lh->addWidget(actionLabel);
    root->addWidget(listHeader);
    root->addSpacing(10);

    // The list.
    m_scroll = new QScrollArea(this);
    // The container follows the viewport's width. Both scroll bars are hidden, but the vertical
    // bar's value is still read and watched for lazy building.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { border:none; background:transparent; }QScrollBar:vertical { width:0px; background:transparent; }"
        "QScrollBar::handle:vertical { background:transparent; }QScrollBar::add-line:vertical, "
        "QScrollBar::sub-line:vertical { height:0px; }"));
    // It is created without a parent; setWidget reparents it into the scroll area.
    m_listContainer = new QWidget;
    m_listContainer->setStyleSheet(QStringLiteral("background:transparent;"));
    m_listLayout = new QVBoxLayout(m_listContainer);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(10);
    m_scroll->setWidget(m_listContainer);
    // A view that grows (the page shown for the first time, a larger window)
    // may need more widgets although nothing scrolled.
    m_scroll->viewport()->installEventFilter(this);
    root->addWidget(m_scroll, 1);

    // Zero interval: each timeout comes once the event loop has handled pending events, so
    // painting and input run between batches.
    m_batchTimer = new QTimer(this);
    m_batchTimer->setInterval(0);

    connect(m_refreshButton, &QPushButton::clicked, this, &ReFileRunWidget::reScanClicked);
    connect(m_cleanButton, &QPushButton::clicked, this, &ReFileRunWidget::onCleanButtonClicked);
    connect(m_dateSort, &QPushButton::clicked, this, &ReFileRunWidget::onDateSortClicked);
    connect(m_sizeSort, &QPushButton::clicked, this, &ReFileRunWidget::onSizeSortClicked);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &ReFileRunWidget::onGroupScrollValueChanged);
    connect(m_batchTimer, &QTimer::timeout, this, &ReFileRunWidget::buildNextGroupBatch);
}

bool ReFileRunWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A taller viewport can leave empty space below the last widget without any scroll event, so a
    // resize also checks whether to build more.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
        maybeBuildMore();
    // Re-applies the stored full text after each resize; setSubtitle skips setText when the label
    // already holds that text.
    if (watched == m_subtitle && event->type() == QEvent::Resize)
        setSubtitle(m_subtitleText);
    return QWidget::eventFilter(watched, event);
}

void ReFileRunWidget::setSubtitle(const QString& text)
{
    // The full text is kept apart from the label, so a resize can re-apply it and the DriveFigures
    // handler can check its prefix.
    m_subtitleText = text;
    if (m_subtitle->text() != text)
        m_subtitle->setText(text);
}

void ReFileRunWidget::applyCleanButtonStyle(bool scanning)
{
    const QString tpl = QStringLiteral(
        "QPushButton {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF;"
        "border:none;border-radius:%1;font-size:14px;font-weight:%2; spacing:%3; padding:0px;}"
        "QPushButton:disabled {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
        "color:#FFFFFF;border:none;border-radius:%1;font-size:14px;font-weight:%2; spacing:%3; padding:0px;}");
    // Scanning uses a 20px radius on the 40-pixel-high button, bold text and 6 pixels between
    // spinner and text. Idle uses an 18px radius, normal weight and no spacing. The disabled rule
    // repeats the enabled one.
    if (scanning)
        m_cleanButton->setStyleSheet(tpl.arg(QStringLiteral("20px"), QStringLiteral("700"), QStringLiteral("6px")));
    else
        m_cleanButton->setStyleSheet(tpl.arg(QStringLiteral("18px"), QStringLiteral("400"), QStringLiteral("0px")));
}

void ReFileRunWidget::updateSortTexts()
{
    // Only the active sort shows an arrow: down for descending, up for ascending.
    auto arrow = [](bool active, bool descending) {
        if (!active)
            return QString();
        return descending ? QStringLiteral("↓") : QStringLiteral("↑");
    };
    m_dateSort->setText(QStringLiteral("最后修改时间 %1").arg(arrow(m_sortMode == 0, m_dateDescending)));
    m_sizeSort->setText(QStringLiteral("大小 %1").arg(arrow(m_sortMode == 1, m_sizeDescending)));
}

ReFileTabButton* ReFileRunWidget::tabButton(const QString& key) const
{
    // A linear search over the tab buttons; an unknown key gives nullptr.
    for (ReFileTabButton* b : m_tabButtons)
        if (b->property("tabKey").toString() == key)
            return b;
    return nullptr;
}

void ReFileRunWidget::clearListWidgets()
{
    // Taking items until none are left removes the widgets and the trailing stretch alike; delete
    // item frees only the layout item.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The row is hidden now and deleted later. This can run from a group widget's own
            // fileDeleted signal through onRowFileDeleted, so deleting the sender at once would
            // destroy it inside its own emit.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // m_built must be emptied with the layout, because its indices are read as matching
    // m_visibleGroups.
    m_built.clear();
}

void ReFileRunWidget::resetForScan()
{
    // Set first, so refreshSummary calls made before a final result keep the clean button in its
    // scanning look.
    m_scanning = true;
    m_allGroups.clear();
    m_visibleGroups.clear();
    m_builtCount = 0;
    m_building = false;
    // A pending batch for the old list must not fire into the cleared one.
    m_batchTimer->stop();
    // Tab and marks reset with the result; the sort mode and its directions stay.
    m_currentTab = QStringLiteral("all");
    m_checkStates.clear();
    clearListWidgets();
    updateTabs();
    m_title->setText(summaryTitle(QStringLiteral("0B"), QStringLiteral("0B")));
    setSubtitle(systemDiskSummaryText());
    m_cleanButton->setText(QStringLiteral("扫描中"));
    startRotatingSvgIcon(m_cleanButton, QStringLiteral(":/images/loading.svg"), QSize(20, 20), false);
    // The button stays enabled during a scan; onCleanButtonClicked ignores clicks until the scan
    // ends.
    m_cleanButton->setEnabled(true);
    m_cleanButton->setFixedSize(120, 40);
    applyCleanButtonStyle(true);
    // refreshSummary shows the button again once m_scanning is false.
    m_refreshButton->hide();
}

void ReFileRunWidget::setGroups(const QList<ReFileGroup>& groups)
{
    // A new result: the marks of the last one mean nothing for it.
    m_checkStates.clear();
    applyGroups(groups, false);
}

void ReFileRunWidget::setPartialGroups(const QList<ReFileGroup>& groups)
{
    // Partial results arriving after setGroups or removeFiles has ended the scanning state are
    // dropped, so a late one cannot replace a final result.
    if (m_scanning)
        applyGroups(groups, true);
}

void ReFileRunWidget::applyGroups(const QList<ReFileGroup>& groups, bool scanning)
{
    // setGroups and removeFiles both pass false, so either of them ends the page's scanning state.
    m_scanning = scanning;
    m_allGroups = groups;
    for (ReFileGroup& g : m_allGroups)
        std::stable_sort(g.files.begin(), g.files.end(), newerFirst);
    // Groups with the newest files come first, ties by title. This is the order groups() returns;
    // the shown list is sorted again by visibleGroups.
    std::stable_sort(m_allGroups.begin(), m_allGroups.end(), [](const ReFileGroup& a, const ReFileGroup& b) {
        const QDateTime ta = firstModified(a), tb = firstModified(b);
        if (ta != tb)
            return ta > tb;
        return lessTitle(a, b);
    });
    updateTabs();
    rebuildGroupList();
    // During a scan the clean button keeps its spinner; a final or pruned result switches it back
    // here.
    if (!scanning)
        refreshSummary();
}

void ReFileRunWidget::updateTabs()
{
    // Each group adds its bytes twice, to "all" and to its category. Groups of 3 MB in doc and 2
    // MB in image give all 5 MB, doc 3 MB, image 2 MB, and 0B for the rest.
    QHash<QString, qint64> sums;
    for (const ReFileGroup& g : qAsConst(m_allGroups)) {
        sums[QStringLiteral("all")] += g.reclaimableBytes;
        sums[g.category] += g.reclaimableBytes;
    }
    for (ReFileTabButton* b : qAsConst(m_tabButtons)) {
        const QString key = b->property("tabKey").toString();
        b->setTexts(b->label(), formatSizeNoSpace(sums.value(key, 0)));
        b->show();
        // The checked state follows m_currentTab, so resetForScan's return to "all" shows at once.
        b->setChecked(key == m_currentTab);
    }
}

void ReFileRunWidget::onTabClicked()
{
    // Without a sender, or on the current tab, nothing happens, so clicking the checked tab does
    // not rebuild the list.
    const QString key = sender() ? sender()->property("tabKey").toString() : QString();
    if (key.isEmpty() || key == m_currentTab)
        return;
    m_currentTab = key;
    updateTabs();
    rebuildGroupList();
    refreshSummary();
}

QList<ReFileGroup> ReFileRunWidget::visibleGroups() const
{
    QList<ReFileGroup> out;
    // These are copies, so the sorts below never touch m_allGroups.
    for (const ReFileGroup& g : m_allGroups)
        if (m_currentTab == QLatin1String("all") || g.category == m_currentTab)
            out << g;
    const bool bySize = m_sortMode == 1;
    const bool sizeDesc = m_sizeDescending;
    const bool dateDesc = m_dateDescending;
    for (ReFileGroup& g : out) {
        // Files follow the chosen column and direction; equal sizes or equal whole-second times
        // fall back to keepsBefore.
        std::stable_sort(g.files.begin(), g.files.end(), [&](const ReFileEntry& a, const ReFileEntry& b) {
            if (bySize) {
                if (a.size != b.size)
                    return sizeDesc ? a.size > b.size : a.size < b.size;
                return keepsBefore(a, b);
            }
            // Times as the kept copy's rule reads them (whole seconds).
            const qint64 ta = a.lastModified.toSecsSinceEpoch(), tb = b.lastModified.toSecsSinceEpoch();
            if (ta != tb)
                return dateDesc ? ta > tb : ta < tb;
            return keepsBefore(a, b);
        });
    }
    // Groups sort by reclaimable bytes, or by the time of their first file under the order just
    // set: in ascending date mode that is the group's oldest file, in descending mode its newest.
    // Ties go by title.
    std::stable_sort(out.begin(), out.end(), [&](const ReFileGroup& a, const ReFileGroup& b) {
        if (bySize) {
            if (a.reclaimableBytes != b.reclaimableBytes)
                return sizeDesc ? a.reclaimableBytes > b.reclaimableBytes : a.reclaimableBytes < b.reclaimableBytes;
            return lessTitle(a, b);
        }
        const QDateTime ta = firstModified(a), tb = firstModified(b);
        if (ta != tb)
            return dateDesc ? ta > tb : ta < tb;
        return lessTitle(a, b);
    });
    return out;
}

void ReFileRunWidget::onDateSortClicked()
{
    m_sortMode = 0;
    // Every click flips the direction, even when switching from size; with the starting values the
    // first date click sorts oldest first.
    m_dateDescending = !m_dateDescending;
    updateSortTexts();
    rebuildGroupList();
    // Rebuilt widgets read m_checkStates, so selections survive a re-sort.
    refreshSummary();
}

void ReFileRunWidget::onSizeSortClicked()
{
    m_sortMode = 1;
    // Size is the starting mode, descending, so the first size click sorts smallest first.
    m_sizeDescending = !m_sizeDescending;
    updateSortTexts();
    rebuildGroupList();
    refreshSummary();
}

void ReFileRunWidget::rebuildGroupList()
{
    // Stopped first, so no batch for the old list runs between the clear and the recompute.
    m_batchTimer->stop();
    clearListWidgets();
    m_visibleGroups = visibleGroups();
    m_builtCount = 0;
    m_building = true;
    // An empty list finishes at once; otherwise the first batch runs on the next pass of the event
    // loop.
    if (m_visibleGroups.isEmpty())
        finishBuilding();
    else
        m_batchTimer->start();
}

void ReFileRunWidget::buildNextGroupBatch()
{
    // A timeout left over after building ended only stops the timer.
    if (!m_building) {
        m_batchTimer->stop();
        return;
    }
    // Up to two widgets per tick. m_builtCount is the next index into m_visibleGroups, so
    // m_built[i] always belongs to group i.
    for (int n = 0; n < 2 && m_builtCount < m_visibleGroups.size(); ++n) {
        // The widget gets m_checkStates to read the user's marks for its rows.
        auto* w = new ReFileGroupWidget(m_visibleGroups[m_builtCount], m_listContainer, &m_checkStates);
        connect(w, &ReFileGroupWidget::selectionChanged, this, &ReFileRunWidget::onGroupSelectionChanged);
        connect(w, &ReFileGroupWidget::fileDeleted, this, &ReFileRunWidget::onRowFileDeleted);
        connect(w, &ReFileGroupWidget::rowCheckToggled, this,
                [this](const QString& path, bool checked) { m_checkStates.insert(path, checked); });
        m_built << w;
        m_listLayout->addWidget(w);
        ++m_builtCount;
    }
    // Unbuilt groups count through unbuiltSelection, so the totals are complete before every
    // widget exists.
    refreshSummary();
    // Stopped after each batch; maybeBuildMore restarts the timer only when the list's end is
    // near, so unseen groups stay unbuilt.
    m_batchTimer->stop();
    if (m_builtCount < m_visibleGroups.size())
        maybeBuildMore();
    else
        finishBuilding();
}

void ReFileRunWidget::maybeBuildMore()
{
    if (!m_building || m_builtCount >= m_visibleGroups.size())
        return;
    const int value = m_scroll->verticalScrollBar()->value();
    const int viewport = m_scroll->viewport()->height();
    // Build when the view's bottom is within 160 pixels of the list's end. Scroll 0, viewport 400
    // and list 500 give 560 ≥ 500, so a batch starts; a list 700 high waits for scrolling.
    if (value + viewport + 160 >= m_listContainer->sizeHint().height() && !m_batchTimer->isActive())
        m_batchTimer->start();
}

void ReFileRunWidget::onGroupScrollValueChanged(int)
{
    maybeBuildMore();
}

void ReFileRunWidget::finishBuilding()
{
    // The notice appears only for a final or pruned result; an empty list during a scan just means
    // nothing has been found yet.
    if (m_visibleGroups.isEmpty() && !m_scanning) {
        auto* empty = new QLabel(QStringLiteral("未发现重复文件"), m_listContainer);
        empty->setObjectName(QStringLiteral("refileEmptyLabel"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setFixedHeight(160);
        empty->setStyleSheet(QStringLiteral("font-size:14px;color:#999999;background:transparent;"));
        m_listLayout->addWidget(empty);
    }
    // The stretch goes last, so rows stay packed at the top when they are shorter than the view.
    m_listLayout->addStretch();
    // From now on, timeouts and scroll or resize checks build nothing.
    m_building = false;
    refreshSummary();
}

QStringList ReFileRunWidget::unbuiltSelection(const ReFileGroup& group) const
{
    // The same copy stays as in a built widget, whatever the order.
    const int newest = keptCopyIndex(group.files);
    QStringList out;
    for (int i = 0; i < group.files.size(); ++i) {
        const QString& path = group.files[i].absoluteFilePath;
        // A stored mark wins; otherwise every file but keptCopyIndex's is checked. With three
        // files, kept index 0 and a stored false for file 1, only file 2 is selected.
        const bool checked = m_checkStates.contains(path) ? m_checkStates.value(path) : i != newest;
        if (checked)
            out << path;
    }
    return out;
}

int ReFileRunWidget::selectedCount() const
{
    int count = 0;
    for (int i = 0; i < m_visibleGroups.size(); ++i)
        count += i < m_built.size() ? m_built[i]->checkedCount() : unbuiltSelection(m_visibleGroups[i]).size();
    return count;
}

qint64 ReFileRunWidget::selectedBytes() const
{
    qint64 bytes = 0;
    for (int i = 0; i < m_visibleGroups.size(); ++i) {
        if (i < m_built.size()) {
            bytes += m_built[i]->checkedBytes();
            continue;
        }
        const ReFileGroup& g = m_visibleGroups[i];
        const QStringList paths = unbuiltSelection(g);
        for (const ReFileEntry& f : g.files)
            if (paths.contains(f.absoluteFilePath))
                bytes += f.size;
    }
    return bytes;
}

void ReFileRunWidget::refreshSummary()
{
    qint64 found = 0;
    // found covers only the current tab's groups.
    for (const ReFileGroup& g : qAsConst(m_visibleGroups))
        found += g.reclaimableBytes;
    m_title->setText(summaryTitle(formatSizeNoSpace(found), formatSizeNoSpace(selectedBytes())));
    setSubtitle(systemDiskSummaryText());
    // The button returns to its idle look only outside a scan: text instead of spinner, and the
    // refresh button shown again.
    if (!m_scanning) {
        m_cleanButton->setText(QStringLiteral("一键清理"));
        stopRotatingSvgIcon(m_cleanButton);
        m_cleanButton->setIcon(QIcon());
        m_cleanButton->setEnabled(true);
        m_cleanButton->setFixedSize(120, 40);
        applyCleanButtonStyle(false);
        m_refreshButton->show();
    }
}

void ReFileRunWidget::onGroupSelectionChanged()
{
    // During a scan a check change leaves the header alone; the next batch's refresh shows it.
    if (!m_scanning)
        refreshSummary();
}

QStringList ReFileRunWidget::selectedFilePaths() const
{
    QStringList out;
    for (int i = 0; i < m_visibleGroups.size(); ++i)
        out << (i < m_built.size() ? m_built[i]->checkedPaths() : unbuiltSelection(m_visibleGroups[i]));
    return out;
}

void ReFileRunWidget::onCleanButtonClicked()
{
    // The button keeps its spinner but stays enabled during a scan, so clicks are swallowed here.
    if (m_scanning)
        return;
    if (selectedFilePaths().isEmpty()) {
        showPlainTextMessage(this, QMessageBox::Information, QStringLiteral("提示"), QStringLiteral("请选择要删除的文件！"));
        return;
    }
    emit cleanNowClicked();
}

void ReFileRunWidget::removeFiles(const QSet<QString>& paths)
{
    if (paths.isEmpty())
        return;
    // Marks of removed paths go; the others stay for the rebuilt list.
    for (const QString& p : paths)
        m_checkStates.remove(p);
    // The same result, less the removed files: the user's marks stay.
    applyGroups(pruneReFileGroups(m_allGroups, paths), false);
}

void ReFileRunWidget::onRowFileDeleted(const QString& path)
{
    // The list is pruned before the signal, so a handler calling groups() already sees the groups
    // without this path.
    removeFiles({path});
    emit singleFileDeleted(path);
}
