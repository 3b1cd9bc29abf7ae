/*
 * Builds and runs the junk cleaner's result page: a header with the running totals, a rescan
 * button and the clean button, then a scroll area holding two six-column grids of cards, one for
 * program items and one for system items. The manager drives the page through startScanning,
 * updateScanProgress and setScanResult; the last two both end in applyResult, which rebuilds the
 * grids only for a final result or a changed item count. The page keeps its own copy of the result
 * in currentResult. Card boxes and the detail dialog change the selection in that copy, and
 * refreshSelectionSummary recomputes its totals and the texts built from them. cleanNowClicked is
 * emitted only when no scan is running and something is selected.
 */
#include "ccleanrunwidget.h"

#include "kit/ui/messagebox.h"

#include "kit/ui/appicon.h"
#include "cleandetaildialog.h"
#include "clickablecard.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/overlaydialog.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "junkclean/junkselection.h"
#include "kit/pathtext.h"
#include "store/datamanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

// ---------------------------------------------------------------- card

ClickableCardWidget::ClickableCardWidget(QWidget* parent)
    : QWidget(parent)
{
}

ClickableCardWidget::~ClickableCardWidget() = default;

void ClickableCardWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // The callback runs on a left-button release; cards given no onClicked take no action on
    // clicks.
    if (event->button() == Qt::LeftButton && onClicked)
        onClicked();
}

namespace {

// Fixed card geometry. kCardHeight and kColumns also set the grid's minimum height in
// populateGrid.
constexpr int kCardWidth = 90;
constexpr int kCardHeight = 96;
constexpr int kIconBox = 52;
constexpr int kColumns = 6;

const char kScrollStyle[] =
    "QScrollArea { background: transparent; border: none; }QScrollBar:vertical { background: transparent; width: 6px; "
    "margin: 0; }QScrollBar::handle:vertical { background: #C8D7CC; border-radius: 3px; min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }QScrollBar::add-page:vertical, "
    "QScrollBar::sub-page:vertical { background: transparent; }";

const char kCheckStyle[] =
    "QCheckBox { background: transparent; border:none; spacing:0; }QCheckBox::indicator { width: 14px; height: 14px; }";

bool isPictureFile(const QString& path)
{
    static const QStringList suffixes = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                         QStringLiteral("bmp"), QStringLiteral("gif"), QStringLiteral("ico")};
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Qt resource paths count as pictures whatever their suffix. Suffixes are lowercased first, so
    // "logo.ICO" matches "ico".
    return path.startsWith(QLatin1String(":/")) || suffixes.contains(suffix);
}

QFileIconProvider& cardIconProvider()
{
    static std::once_flag once;
    // Held through a static pointer, not a static object, so no destructor runs for it at exit;
    // call_once creates it on first use only.
    static QFileIconProvider* provider = nullptr;
    std::call_once(once, [] { provider = new QFileIconProvider; });
    return *provider;
}

bool itemDisplayLess(const CCleanItem& a, const CCleanItem& b)
{
    // Larger items come first, and equal sizes are ordered by locale-aware name. Empty entries
    // therefore sink to the end, sorted by name among themselves.
    if (a.size != b.size)
        return a.size > b.size;
    return QString::localeAwareCompare(a.name, b.name) < 0;
}

QString headingText(const QString& category, qint64 total, qint64 selected)
{
    return QStringLiteral("<span style=\"color:#666666;\">%1</span><span style=\"color:#999999;\">（共</span>"
                          "<span style=\"color:#999999;\">%2</span><span style=\"color:#999999;\">，已选</span>"
                          "<span style=\"color:#FF6767;\">%3</span><span style=\"color:#999999;\">）</span>")
        .arg(category, formatSizeMaxGB(total), formatSizeMaxGB(selected));
}

QString plainHeading(const QString& category)
{
    return QStringLiteral("<span style=\"color:#666666;\">%1</span>").arg(category);
}

QWidget* separatorLine(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    return line;
}

QWidget* headingRow(const QString& svg, QLabel* heading, QWidget* parent)
{
    // The caller's label is created without a parent and is reparented into this row.
    auto* row = new QWidget(parent);
    row->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    auto* icon = new QLabel(row);
    icon->setFixedSize(16, 16);
    icon->setPixmap(renderSvg(svg, QSize(16, 16), icon, true));
    h->addWidget(icon);
    heading->setParent(row);
    heading->setTextFormat(Qt::RichText);
    heading->setStyleSheet(QStringLiteral("background:transparent; font-size:16px; font-weight:500;"));
    h->addWidget(heading);
    h->addStretch();
    return row;
}

QWidget* gridWidget(QGridLayout** grid, QWidget* parent, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QLatin1String(name));
    w->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* g = new QGridLayout(w);
    g->setContentsMargins(0, 0, 0, 0);
    g->setHorizontalSpacing(20);
    g->setVerticalSpacing(18);
    g->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    *grid = g;
    return w;
}

// An icon drawn for the card's picture label.
QPixmap cardPixmap(const QIcon& icon, QLabel* label)
{
    const qreal r = qMax<qreal>(1.0, label->devicePixelRatioF());
    // The icon is requested at device pixels and tagged with the ratio. Example: a 52-pixel label
    // at ratio 1.5 gets a 78 by 78 pixmap, which draws at 52 logical pixels.
    const QSize px(qRound(label->width() * r), qRound(label->height() * r));
    QPixmap pm = icon.pixmap(px).scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(r);
    return pm;
}

// The card's picture: the item's own picture, the provider's icons for what
// the item names, finally the standard folder icon. A program's item without
// a picture of its own gives none: its icon is read off the window thread.
QPixmap cardPicture(const CCleanItem& item, bool software, QLabel* label)
{
    const qreal r = qMax<qreal>(1.0, label->devicePixelRatioF());
    const QSize px(qRound(label->width() * r), qRound(label->height() * r));
    auto fromIcon = [&](const QIcon& icon) {
        if (icon.isNull())
            return QPixmap();
        QPixmap pm = icon.pixmap(px);
        pm.setDevicePixelRatio(r);
        return pm;
    };
    QPixmap pm;
    if (!item.icon.isEmpty()) {
        if (item.icon.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive)) {
            // SVG pictures are rendered straight at the label's size; other names are read only
            // when isPictureFile accepts them.
            pm = renderSvg(item.icon, label->size(), label, true);
        } else if (isPictureFile(item.icon)) {
            // Only pictures are read as pictures: a program handed to the
            // image readers could be taken for a headerless format and drawn
            // as noise; programs give their own icon below.
            QPixmap file(item.icon);
            if (!file.isNull()) {
                pm = file.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
                pm.setDevicePixelRatio(r);
            }
        }
    }
    if (pm.isNull() && item.source == QLatin1String("$Recycle.Bin"))
        pm = fromIcon(cardIconProvider().icon(QFileIconProvider::Trashcan));
    // A program item without its own picture returns a null pixmap here. createItemCard then shows
    // a placeholder and resolves the program's icon later.
    if (pm.isNull() && software)
        return QPixmap();
    if (pm.isNull() && !item.icon.isEmpty()) {
        // The icon text is treated as an icon location. The file's icon is used only when
        // parseIconLocation yields a file that exists.
        const QString file = parseIconLocation(item.icon);
        if (!file.isEmpty() && QFileInfo::exists(file))
            pm = fromIcon(sharedFileIconProvider().icon(QFileInfo(file)));
    }
    if (pm.isNull() && software && !item.source.isEmpty() && !item.name.isEmpty()) {
        const QString file = QDir(item.source).filePath(item.name);
        if (QFileInfo::exists(file))
            pm = fromIcon(cardIconProvider().icon(QFileInfo(file)));
    }
    if (pm.isNull())
        pm = fromIcon(QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    // Whatever the source was, the result is scaled to the label's device-pixel size with its
    // aspect kept.
    pm = pm.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(r);
    return pm;
}

} // namespace

// ---------------------------------------------------------------- page

CCleanRunWidget::CCleanRunWidget(QWidget* parent)
    : QWidget(parent)
{
    buildUi();
    // The page opens in the scanning state, with zero totals and the spinner on the clean button,
    // until a result arrives.
    startScanning();
}

CCleanRunWidget::~CCleanRunWidget() = default;

QString CCleanRunWidget::scanSummaryText(qint64 totalBytes, qint64 selectedBytes)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>可释放，已选择<span style=\"color:#FF6767;\">%2</span>")
        .arg(formatSizeGB(totalBytes), formatSizeGB(selectedBytes));
}

void CCleanRunWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background-color: white;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(19, 0, 16, 20);
    outer->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(13);
    auto* tips = new QLabel(this);
    tips->setFixedSize(40, 40);
    tips->setStyleSheet(QStringLiteral("background:transparent;"));
    tips->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), QSize(40, 40), tips, true));
    header->addWidget(tips);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    titleLabel = new QLabel(this);
    titleLabel->setObjectName(QStringLiteral("titleLabel"));
    titleLabel->setTextFormat(Qt::RichText);
    // The page is white, but its header lies over the window's own background.
    titleLabel->setStyleSheet(QStringLiteral("background:transparent; font-size:20px; font-weight:500; color:#000000;"));
    QFont tf = titleLabel->font();
    tf.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
    titleLabel->setFont(tf);
    subtitleLabel = new QLabel(this);
    subtitleLabel->setObjectName(QStringLiteral("subtitleLabel"));
    subtitleLabel->setStyleSheet(QStringLiteral("background:transparent; font-size:12px; color:#666666;"));
    subtitleLabel->setWordWrap(false);
    subtitleLabel->setFixedHeight(20);
    subtitleLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    texts->addWidget(titleLabel);
    texts->addWidget(subtitleLabel);
    followSystemDiskSummary(subtitleLabel);
    header->addLayout(texts);
    header->addStretch();
    rescanButton = new QPushButton(this);
    rescanButton->setObjectName(QStringLiteral("rescanButton"));
    rescanButton->setFixedSize(73, 18);
    rescanButton->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), rescanButton->size(), rescanButton, false));
    rescanButton->setIconSize(rescanButton->size());
    rescanButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    rescanButton->setCursor(Qt::PointingHandCursor);
    header->addWidget(rescanButton);
    cleanButton = new QPushButton(QStringLiteral("立即清理"), this);
    cleanButton->setObjectName(QStringLiteral("cleanButton"));
    cleanButton->setFixedSize(120, 40);
    cleanButton->setCursor(Qt::PointingHandCursor);
    // The button starts in its idle look; showCleanButton switches it between scanning and idle
    // later.
    applyCleanButtonStyle(false);
    header->addWidget(cleanButton);
    outer->addLayout(header);

    scrollArea = new QScrollArea(this);
    scrollArea->setWidgetResizable(true);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea->setStyleSheet(QLatin1String(kScrollStyle));
    // The content widget has no parent until setWidget hands it to the scroll area.
    scrollContent = new QWidget;
    scrollContent->setAttribute(Qt::WA_StyledBackground);
    scrollContent->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* content = new QVBoxLayout(scrollContent);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(16);

    auto* section = new QWidget(scrollContent);
    section->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* sv = new QVBoxLayout(section);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(0);
    sv->addWidget(separatorLine(section));
    hintBar = new QWidget(section);
    hintBar->setObjectName(QStringLiteral("hintBar"));
    hintBar->setFixedHeight(30);
    hintBar->setAttribute(Qt::WA_StyledBackground);
    hintBar->setStyleSheet(QStringLiteral("background:#FFF3DF;"));
    auto* hh = new QHBoxLayout(hintBar);
    hh->setContentsMargins(0, 0, 0, 0);
    hh->setSpacing(0);
    auto* hint = new QLabel(QStringLiteral("清理系统盘垃圾文件不会影响电脑的正常使用"), hintBar);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("font-size:12px; color:#F8960A;"));
    hh->addWidget(hint);
    // The hint stays hidden while scanning; applyResult shows it only for a finished result.
    hintBar->hide();
    sv->addWidget(hintBar);
    sv->addSpacing(16);
    // The heading labels are created without a parent; headingRow reparents them.
    softwareHeaderLabel = new QLabel;
    softwareHeaderLabel->setObjectName(QStringLiteral("softwareHeaderLabel"));
    sv->addWidget(headingRow(QStringLiteral(":/images/item_soft.svg"), softwareHeaderLabel, section));
    content->addWidget(section);

    content->addWidget(gridWidget(&softwareGrid, scrollContent, "softwareGridWidget"));
    content->addWidget(separatorLine(scrollContent));
    systemHeaderLabel = new QLabel;
    systemHeaderLabel->setObjectName(QStringLiteral("systemHeaderLabel"));
    content->addWidget(headingRow(QStringLiteral(":/images/nooftenuse.svg"), systemHeaderLabel, scrollContent));
    content->addWidget(gridWidget(&systemGrid, scrollContent, "systemGridWidget"));
    content->addStretch();
    scrollArea->setWidget(scrollContent);
    outer->addWidget(scrollArea, 1);

    connect(cleanButton, &QPushButton::clicked, this, &CCleanRunWidget::onCleanButtonClicked);
    // Rescan is forwarded unchanged to the manager, which decides whether a scan starts.
    connect(rescanButton, &QPushButton::clicked, this, &CCleanRunWidget::reScanClicked);
}

void CCleanRunWidget::applyCleanButtonStyle(bool scanningFlag)
{
    if (!cleanButton)
        return;
    const QString body = QStringLiteral(
        "background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; border:none; "
        "border-radius:%1; font-size:14px; font-weight:%2; spacing:%3; padding:0px;")
        .arg(scanningFlag ? QStringLiteral("20px") : QStringLiteral("18px"),
             scanningFlag ? QStringLiteral("700") : QStringLiteral("600"),
             scanningFlag ? QStringLiteral("6px") : QStringLiteral("0px"));
    // The same body is used for the disabled state, so a disabled button keeps its colours. While
    // scanning, the larger radius, bolder text and 6 px spacing leave room for the spinner.
    cleanButton->setStyleSheet(QStringLiteral("QPushButton {%1}QPushButton:disabled {%1}").arg(body));
}

void CCleanRunWidget::showCleanButton(bool scanningFlag, int spinnerSize)
{
    // Any running spinner is stopped before the icon is cleared. The button is then enabled in
    // both states; onCleanButtonClicked ignores clicks during a scan.
    stopRotatingSvgIcon(cleanButton);
    cleanButton->setIcon(QIcon());
    if (scanningFlag) {
        cleanButton->setText(QStringLiteral("扫描中"));
        startRotatingSvgIcon(cleanButton, QStringLiteral(":/images/loading.svg"), QSize(spinnerSize, spinnerSize), false);
    } else {
        cleanButton->setText(QStringLiteral("立即清理"));
    }
    cleanButton->setFixedSize(120, 40);
    cleanButton->setEnabled(true);
    applyCleanButtonStyle(scanningFlag);
    cleanButton->repaint();
}

void CCleanRunWidget::startScanning()
{
    currentResult = CCleanScanResult();
    scanning = true;
    titleLabel->setText(scanSummaryText(0, 0));
    subtitleLabel->setText(systemDiskSummaryText());
    showCleanButton(true, 18);
    rescanButton->hide();
    hintBar->hide();
    softwareHeaderLabel->setText(plainHeading(QStringLiteral("软件专清")));
    systemHeaderLabel->setText(plainHeading(QStringLiteral("系统不常用文件")));
    // Clearing with an empty list still leaves the six fixed system entries in the system grid,
    // because categoryDisplayItems adds them.
    populateGrid(softwareGrid, {});
    populateGrid(systemGrid, {});
    // Invalidating the timer lets the next progress update through at once.
    progressTimer.invalidate();
}

void CCleanRunWidget::updateScanProgress(const CCleanScanResult& result, const QString& currentPath)
{
    CCleanScanResult copy = result;
    copy.currentPath = currentPath;
    // An update is dropped only when the timer has run less than progressIntervalMs and both item
    // counts are unchanged. An update that adds an item is therefore shown immediately.
    if (progressTimer.isValid() && copy.softwareItems.size() == currentResult.softwareItems.size()
        && copy.systemItems.size() == currentResult.systemItems.size() && progressTimer.elapsed() < progressIntervalMs)
        return;
    progressTimer.start();
    applyResult(copy, true);
}

void CCleanRunWidget::setScanResult(const CCleanScanResult& result)
{
    applyResult(result, false);
    // The next scan's first progress update is not throttled by this result.
    progressTimer.invalidate();
}

void CCleanRunWidget::applyResult(const CCleanScanResult& result, bool scanningFlag)
{
    // The old counts are read before currentResult is replaced, so the grid check below can
    // compare them with the new ones.
    const int softCount = currentResult.softwareItems.size();
    const int sysCount = currentResult.systemItems.size();
    currentResult = result;
    scanning = scanningFlag;
    titleLabel->setText(scanSummaryText(result.totalBytes, result.selectedBytes));
    subtitleLabel->setText(systemDiskSummaryText());
    showCleanButton(scanningFlag, 20);
    rescanButton->setVisible(!scanningFlag);
    hintBar->setVisible(!scanningFlag);
    refreshHeadings();
    // During a scan with unchanged counts, only the texts change, and the cards keep the sizes of
    // the result they were built from.
    if (!scanningFlag || softCount != result.softwareItems.size() || sysCount != result.systemItems.size()) {
        // Painting is held off while both grids are rebuilt, so no half-built state is drawn.
        scrollArea->setUpdatesEnabled(false);
        populateGrid(softwareGrid, currentResult.softwareItems);
        populateGrid(systemGrid, currentResult.systemItems);
        scrollArea->setUpdatesEnabled(true);
        scrollArea->viewport()->update();
    }
    refreshSelectionSummary();
}

QList<CCleanItem> CCleanRunWidget::categoryDisplayItems(const QList<CCleanItem>& items, bool software)
{
    QList<CCleanItem> out = items;
    if (!software) {
        // A fixed entry is added only when no scanned item has its name and source. Example: a
        // scanned recycle-bin item of 2 MB stays, and the empty fixed one is not added.
        for (const CCleanItem& fixed : fixedJunkSystemItems())
            if (!findJunkItem(items, fixed.name, fixed.source))
                out.append(fixed);
    }
    std::sort(out.begin(), out.end(), itemDisplayLess);
    return out;
}

void CCleanRunWidget::populateGrid(QGridLayout* grid, const QList<CCleanItem>& items)
{
    while (QLayoutItem* li = grid->takeAt(0)) {
        if (QWidget* w = li->widget()) {
            // Old cards are hidden at once and deleted later, so they disappear before the
            // deferred delete runs.
            w->hide();
            w->deleteLater();
        }
        delete li;
    }
    // The category is told apart by which grid was passed in.
    const bool software = grid == softwareGrid;
    const QList<CCleanItem> shown = categoryDisplayItems(items, software);
    // Cards fill row by row: card i goes to row i / 6 and column i % 6, so eight cards give six
    // cards in row 0 and two in row 1.
    for (int i = 0; i < shown.size(); ++i)
        grid->addWidget(createItemCard(shown.at(i), software), i / kColumns, i % kColumns, Qt::AlignLeft | Qt::AlignTop);
    grid->invalidate();
    // The height the rows need, also while the new cards are not shown yet
    // (a layout's size hint leaves hidden widgets out).
    const int rows = (shown.size() + kColumns - 1) / kColumns;
    // Example: eight cards make two rows, so the height is 2 × 96 + 18 (the vertical spacing) =
    // 210.
    if (QWidget* parent = grid->parentWidget())
        parent->setMinimumHeight(rows > 0 ? rows * kCardHeight + (rows - 1) * grid->verticalSpacing() : 0);
}

QWidget* CCleanRunWidget::createItemCard(const CCleanItem& item, bool software)
{
    // The card has no parent yet; addWidget in populateGrid places it in the grid's widget.
    auto* card = new ClickableCardWidget;
    card->setObjectName(QStringLiteral("junkCard"));
    card->setProperty("itemName", item.name);
    card->setProperty("itemSource", item.source);
    card->setFixedSize(kCardWidth, kCardHeight);
    card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QString name = item.name;
    const QString source = item.source;
    // Only expandable program items with sub-items open the detail dialog on a click; other cards
    // are selected only through their box.
    if (software && item.expandable && !item.subItems.isEmpty()) {
        card->setCursor(Qt::PointingHandCursor);
        // Name and source are captured instead of a pointer, because the result list can be
        // replaced before the click arrives.
        card->onClicked = [this, name, source] {
            if (detailDialogOpen)
                return;
            // The dialog is opened from the event loop rather than inside the mouse release. The
            // detailDialogOpen check drops clicks while a dialog is open.
            QTimer::singleShot(0, this, [this, name, source] { openDetailDialog(name, source, true); });
        };
    }

    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);

    auto* box = new QWidget(card);
    box->setFixedSize(kIconBox, kIconBox);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* icon = new QLabel(box);
    icon->setFixedSize(kIconBox, kIconBox);
    icon->setAlignment(Qt::AlignCenter);
    const QPixmap picture = cardPicture(item, software, icon);
    if (!picture.isNull()) {
        icon->setPixmap(picture);
    } else {
        icon->setPixmap(cardPixmap(appIconPlaceholder(), icon));
        // The item's source is passed as the third text, in the install-location place of
        // resolveAppIcon, and the label is updated when the icon arrives.
        resolveAppIconLater(item.icon, QString(), item.source, icon,
                            [icon](const QIcon& own) { icon->setPixmap(cardPixmap(own, icon)); });
    }

    auto* check = new QCheckBox(box);
    check->setObjectName(QStringLiteral("cardCheck"));
    check->setFixedSize(14, 14);
    check->move(kIconBox - 14, kIconBox - 14);
    // Tri-state lets the box show an item that is only partly selected.
    check->setTristate(true);
    check->setStyleSheet(QLatin1String(kCheckStyle));
    installCheckIndicatorStyle(check);
    // An empty item gets a disabled, unchecked box, whatever its flags say.
    if (item.size > 0) {
        check->setCheckState(itemCheckState(item));
        check->setEnabled(true);
        check->setCursor(Qt::PointingHandCursor);
    } else {
        check->setCheckState(Qt::Unchecked);
        check->setEnabled(false);
        check->setCursor(Qt::ArrowCursor);
    }
    // toggleCard ignores the state Qt has just set and works out the new selection itself.
    connect(check, &QCheckBox::stateChanged, this, [this, name, source, software] { toggleCard(name, source, software); });

    auto* nameLabel = new QLabel(card);
    nameLabel->setObjectName(QStringLiteral("cardName"));
    nameLabel->setAlignment(Qt::AlignCenter);
    nameLabel->setWordWrap(false);
    nameLabel->setFixedWidth(kCardWidth);
    nameLabel->setFixedHeight(18);
    nameLabel->setStyleSheet(QStringLiteral("font-size:12px; color:#333333;"));
    nameLabel->ensurePolished();
    // The label is polished first so that the stylesheet font is in place before measuring. The
    // name is elided to the width minus 2 px, and the full name stays in the tooltip.
    nameLabel->setText(nameLabel->fontMetrics().elidedText(item.name, Qt::ElideRight, qMax(0, nameLabel->width() - 2)));
    nameLabel->setToolTip(item.name);

    auto* sizeLabel = new QLabel(formatSizeMaxGB(item.size), card);
    sizeLabel->setObjectName(QStringLiteral("cardSize"));
    sizeLabel->setAlignment(Qt::AlignCenter);
    sizeLabel->setFixedHeight(18);
    // The badge is orange for an item holding bytes and grey for an empty one.
    sizeLabel->setStyleSheet(QStringLiteral("background-color:%1; color:#FFFFFF; border-radius:3px; border:none; "
                                            "padding:2px 6px; font-size:10px;")
                                 .arg(item.size > 0 ? QStringLiteral("#FB560A") : QStringLiteral("#D9D9D9")));

    v->addWidget(box, 0, Qt::AlignHCenter);
    v->addSpacing(4);
    v->addWidget(nameLabel);
    v->addSpacing(2);
    v->addWidget(sizeLabel, 0, Qt::AlignHCenter);
    return card;
}

void CCleanRunWidget::toggleCard(const QString& name, const QString& source, bool software)
{
    // The item is found in the page's own copy, by name and source, in the list of the card's
    // category.
    QList<CCleanItem>& list = software ? currentResult.softwareItems : currentResult.systemItems;
    CCleanItem* item = findJunkItem(list, name, source);
    auto* check = qobject_cast<QCheckBox*>(sender());
    if (item) {
        // A click on a box that shows anything selected clears the item; on
        // an empty one it selects it. Qt's own tri-state order would make a
        // partly selected item impossible to clear with clicks.
        setWholeItemSelected(item, itemCheckState(*item) == Qt::Unchecked);
        refreshSelectionSummary();
    }
    if (check) {
        // The box is reset with its signals blocked, so the reset does not call toggleCard again.
        // It shows the item's real state: selecting an item whose sub-items are all opt-in leaves
        // the box unchecked.
        const QSignalBlocker block(check);
        check->setCheckState(item && item->size > 0 ? itemCheckState(*item) : Qt::Unchecked);
    }
}

void CCleanRunWidget::refreshHeadings()
{
    softwareHeaderLabel->setText(headingText(QStringLiteral("软件专清"), totalBytesOf(currentResult.softwareItems),
                                             selectedBytesOf(currentResult.softwareItems)));
    systemHeaderLabel->setText(headingText(QStringLiteral("系统不常用文件"), totalBytesOf(currentResult.systemItems),
                                           selectedBytesOf(currentResult.systemItems)));
}

void CCleanRunWidget::refreshSelectionSummary()
{
    // Totals are recomputed from the flags before any text that shows them.
    recomputeTotals(&currentResult);
    titleLabel->setText(scanSummaryText(currentResult.totalBytes, currentResult.selectedBytes));
    refreshHeadings();
    // Once a scan has ended, the clean button is enabled again here.
    if (!scanning)
        cleanButton->setEnabled(true);
}

void CCleanRunWidget::onCleanButtonClicked()
{
    if (scanning)
        return;
    // A clean is requested only with something selected; otherwise the user is asked to select
    // files.
    if (currentResult.selectedBytes > 0) {
        emit cleanNowClicked();
        return;
    }
    showInformation(this, QStringLiteral("提示"), QStringLiteral("请选择要清理的文件！"));
}

void CCleanRunWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The content is kept at least as wide as the viewport, and the subtitle text is rebuilt for
    // the new size.
    if (scrollArea && scrollContent && scrollArea->viewport() && scrollArea->viewport()->width() > 0)
        scrollContent->setMinimumWidth(scrollArea->viewport()->width());
    if (subtitleLabel)
        subtitleLabel->setText(systemDiskSummaryText());
}

void CCleanRunWidget::openDetailDialog(const QString& name, const QString& source, bool software)
{
    // A scan replaces the result under the dialog; its rows would describe
    // nothing that stays. The dialog opens on finished results only.
    if (detailDialogOpen || scanning)
        return;
    const QList<CCleanItem>& items = software ? currentResult.softwareItems : currentResult.systemItems;
    const CCleanItem* target = findJunkItem(items, name, source);
    if (!target)
        return;
    // The flag is set before the modal loop, so a click on another card while the dialog runs is
    // dropped.
    detailDialogOpen = true;
    QPointer<CCleanRunWidget> self(this);
    // The dialog works on a copy of the item; the page changes only if the dialog is accepted
    // below.
    QPointer<CCleanDetailDialog> dialog = new CCleanDetailDialog(*target, this);
    const int code = execWithDimMask(dialog, this);
    // The modal loop can outlive the page, so nothing on it is touched after it is gone.
    if (!self)
        return;   // the page went away while the dialog ran
    detailDialogOpen = false;
    if (!dialog)
        return;
    // Looked up again: while the dialog ran, a new result may have replaced
    // the one it was opened on.
    QList<CCleanItem>& now = software ? currentResult.softwareItems : currentResult.systemItems;
    CCleanItem* current = findJunkItem(now, name, source);
    // The change is applied only when the dialog was accepted, no scan has started and the item
    // still exists. The grid is rebuilt and the result is stored as final in the data manager.
    if (code == QDialog::Accepted && !scanning && current) {
        dialog->applyTo(current);
        populateGrid(software ? softwareGrid : systemGrid, now);
        refreshSelectionSummary();
        CDataManager::instance()->setCleanScanResult(currentResult, true);
    }
    // Deleted here because, as a child of the page, it would otherwise live until the page is
    // destroyed.
    delete dialog.data();
}
