/*
 * Shows the WeChat cleaner's scan as a header with running totals and one card per category.
 * During a scan it shows totals only and no card opens; with the final result, each category's
 * files can be opened, ticked and handed on for cleaning. The widget's copy of the result holds
 * all selection state: every checkbox handler writes the selected flag into it by category key,
 * and recomputeCategory, updateHeaderText and refreshCategorySummaries then derive counts, sizes
 * and selected bytes from its file lists. A category's body is built on first opening and deleted
 * on closing, and fills in batches, as a list or a thumbnail grid, as the scroll area nears its
 * end. Its handlers share a Body, whose updating flag keeps the select-all box and the item boxes
 * from driving each other.
 */
#include "wechatcleanresultwidget.h"

#include "kit/ui/messagebox.h"

#include "kit/pathtext.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/rotatingsvgicon.h"
#include "kit/ui/uihelpers.h"
#include "platform/shell.h"
#include "wechat/wechatscan.h"
#include "wechatthumbitemwidget.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Style of the select-all box and of each list row's box; the indicator itself comes from
// installCheckIndicatorStyle.
const char* const kCheckBoxStyle =
    "QCheckBox { spacing:7px; color:#333333; font-size:16px; background:transparent; border:none; }"
    "QCheckBox::indicator { width:15px; height:15px; }";

// The clean button during a scan; its disabled state repeats the enabled one, so the look does not
// depend on the enabled flag.
const char* const kScanningButtonStyle =
    "QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
    "color: #FFFFFF; border: none; border-radius: 20px; font-size: 14px; font-weight: 400;spacing: 6px;}"
    "QPushButton:disabled {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
    "color:#FFFFFF; border:none; border-radius:20px; font-size:14px; font-weight:400; spacing:6px;}";

// The clean button once a result is shown, slightly less rounded than while scanning; its disabled
// state again matches the enabled one.
const char* const kResultButtonStyle =
    "QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
    "color:#FFFFFF; border:none; border-radius:18px; font-size:14px; font-weight:400; spacing:0px; padding:0px;}"
    "QPushButton:disabled {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
    "color:#FFFFFF; border:none; border-radius:18px; font-size:14px; font-weight:400; spacing:0px; padding:0px;}";

// A category has something when either its bytes or its file count is above zero; applySummary
// then shows the count and size, otherwise "无需清理".
bool hasContent(const WeChatCategory& c)
{
    return c.totalBytes > 0 || c.fileCount > 0;
}

} // namespace

// The state of one open category body, shared by its handlers.
struct WeChatCleanResultWidget::Body {
    // Each handler looks the category up again by this key, so no pointer into the result's list
    // is kept across changes to that list.
    QString key;
    // True for a thumbnail grid (isThumbnailCategory), false for list rows.
    bool grid = false;
    // Entries built so far, which is also the index of the next one to build; it never passes the
    // category's file count.
    int shown = 0;
    // Entries built per batch: kGridBatch for a grid, kListBatch for a list.
    int batch = kListBatch;
    // Tiles per grid row; entry i is placed at row i / columns, column i % columns.
    int columns = kGridColumns;
    bool updating = false;   // boxes changed by code: their handlers stand aside
    // Boxes of the built entries, which select-all sets; guarded, so a box already deleted is
    // skipped.
    QList<QPointer<QCheckBox>> boxes;
    QPointer<QCheckBox> selectAll;
    QPointer<QWidget> widget;
    // The body's layout: the select-all row first, then either the list rows or the grid.
    QVBoxLayout* bodyLayout = nullptr;
    // Set only for a grid body; a list body leaves these null.
    QPointer<QWidget> gridWidget;
    QGridLayout* gridLayout = nullptr;
};

// Derives a category's selection and totals from its file list alone: it is selected when any file
// is, fileCount is the number of files and totalBytes their sizes added up. A category without
// files therefore reads zero, whatever a scan snapshot said.
void recomputeCategory(WeChatCategory& category)
{
    bool any = false;
    qint64 total = 0;
    for (const WeChatFileEntry& f : category.files) {
        any = any || f.selected;
        total += f.size;
    }
    category.selected = any;
    category.fileCount = category.files.size();
    category.totalBytes = total;
}

// The three categories whose body is a thumbnail grid instead of a list of rows.
bool isThumbnailCategory(const QString& key)
{
    return key == QLatin1String("chat_images") || key == QLatin1String("video_files")
        || key == QLatin1String("cache_files");
}

// Colours text with the accent red for the rich-text title. The text is HTML-escaped first, so a
// size string cannot add markup.
QString accentHtml(const QString& text)
{
    return QStringLiteral("<span style=\"color:#FF6767;\">%1</span>").arg(text.toHtmlEscaped());
}

ClickableWidget::ClickableWidget(QWidget* parent)
    : QWidget(parent)
{
}

// The callback runs only on a left press with a callback set; the press then goes on to QWidget's
// handler in either case.
void ClickableWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && m_callback) {
        // The callback may rebuild what holds this widget: keep it alive.
        const auto callback = m_callback;
        callback();
    }
    QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------- the view

WeChatCleanResultWidget::WeChatCleanResultWidget(QWidget* parent)
    : QWidget(parent)
{
    // buildUi must run first, because beginScan writes into the labels and buttons it creates.
    buildUi();
    beginScan();
}

WeChatCleanResultWidget::~WeChatCleanResultWidget() = default;

void WeChatCleanResultWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background-color: #FFFFFF;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header row, left to right: status icon, title above the status line, stretch, rescan button,
    // clean button. fitTitle relies on these widths and margins.
    auto* header = new QWidget(this);
    m_header = header;
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(19, 16, 16, 12);
    hl->setSpacing(6);

    m_iconLabel = new QLabel(header);
    m_iconLabel->setFixedSize(40, 40);
    m_iconLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    m_iconLabel->setPixmap(renderSvg(QStringLiteral(":/images/nothing_clean.svg"), QSize(40, 40), m_iconLabel, true));
    hl->addWidget(m_iconLabel, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(0);
    m_titleLabel = new QLabel(header);
    // Rich text, so that accentHtml's coloured spans show; fitTitle measures the plain copy
    // instead.
    m_titleLabel->setTextFormat(Qt::RichText);
    m_titleLabel->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 500; color: #000000;").arg(kTitlePixelSize));
    QFont titleFont = m_titleLabel->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_titleLabel->setFont(titleFont);
    m_statusLabel = new QLabel(header);
    m_statusLabel->setFixedHeight(18);
    m_statusLabel->setStyleSheet(QStringLiteral("font-size: 12px; color: #666666;"));
    texts->addWidget(m_titleLabel);
    texts->addWidget(m_statusLabel);
    hl->addLayout(texts);
    hl->addStretch();

    // Hidden while scanning (beginScan) and shown again with a result (showResult).
    m_reScanButton = new QPushButton(header);
    m_reScanButton->setFixedSize(73, 18);
    m_reScanButton->setCursor(Qt::PointingHandCursor);
    m_reScanButton->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), m_reScanButton->size(), m_reScanButton, false));
    m_reScanButton->setIconSize(m_reScanButton->size());
    m_reScanButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    connect(m_reScanButton, &QPushButton::clicked, this, &WeChatCleanResultWidget::reScanClicked);
    hl->addWidget(m_reScanButton, 0, Qt::AlignVCenter);
    hl->addSpacing(9);

    m_cleanButton = new QPushButton(QStringLiteral("立即清理"), header);
    m_cleanButton->setFixedSize(120, 40);
    m_cleanButton->setCursor(Qt::PointingHandCursor);
    m_cleanButton->setStyleSheet(QString::fromLatin1(kResultButtonStyle));
    connect(m_cleanButton, &QPushButton::clicked, this, &WeChatCleanResultWidget::onCleanButton);
    hl->addWidget(m_cleanButton, 0, Qt::AlignVCenter);
    root->addWidget(header);
    root->addSpacing(11);

    auto* sepRow = new QHBoxLayout;
    sepRow->setContentsMargins(19, 0, 12, 0);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    sepRow->addWidget(line);
    root->addLayout(sepRow);

    auto* content = new QWidget;
    // Ignored horizontally, so the content follows the scroll area's width instead of widening it;
    // there is no horizontal scroll bar.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_contentLayout = new QVBoxLayout(content);
    m_contentLayout->setContentsMargins(16, 12, 16, 16);
    m_contentLayout->setSpacing(14);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setWidgetResizable(true);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_scrollArea->setStyleSheet(QStringLiteral(
        "QScrollArea { background: #FFFFFF; border: none; }"
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: #D7E7DA; border-radius: 5px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    m_scrollArea->setWidget(content);
    root->addWidget(m_scrollArea, 1);
}

void WeChatCleanResultWidget::onCleanButton()
{
    // The button stays enabled during a scan, but a click does nothing then.
    if (m_scanning)
        return;
    // selectedBytes is the sum updateHeaderText last took over the selected files. With nothing
    // selected, the user is asked to select files and cleanClicked is not emitted.
    if (m_result.selectedBytes > 0) {
        emit cleanClicked();
        return;
    }
    showInformation(this, QStringLiteral("提示"), QStringLiteral("请选择要删除的文件！"));
}

void WeChatCleanResultWidget::beginScan()
{
    m_scanning = true;
    // Starts from an empty result with one placeholder category per key of weChatCategoryOrder, so
    // every card shows from the start; the summary labels belonged to the old cards.
    m_result = WeChatCleanScanResult();
    m_summaries.clear();
    for (const QString& key : weChatCategoryOrder())
        m_result.categories.append(makeWeChatCategory(key));
    updateHeaderText();
    m_statusLabel->setText(QStringLiteral("请稍候，扫描完成后会自动展示分类结果"));
    m_cleanButton->setText(QStringLiteral("扫描中"));
    m_cleanButton->setEnabled(true);
    m_cleanButton->setFixedSize(120, 40);
    m_cleanButton->setStyleSheet(QString::fromLatin1(kScanningButtonStyle));
    startRotatingSvgIcon(m_cleanButton, QStringLiteral(":/images/loading.svg"), QSize(20, 20), false);
    m_reScanButton->hide();
    fitTitle();
    // With m_scanning set, buildCategoryCard makes no card expandable.
    rebuildCategories();
}

void WeChatCleanResultWidget::setScanningProgress(const WeChatCleanScanProgress& progress)
{
    // Progress that arrives after showResult is dropped, so it cannot overwrite the final result.
    if (!m_scanning)
        return;
    m_result.totalBytes = progress.totalBytes;
    m_result.selectedBytes = progress.selectedBytes;
    // Snapshots carry totals but no files and update the matching category in place. A snapshot
    // with an unknown key is appended, but it gets a card only at the next rebuild, since only
    // existing summary labels are refreshed.
    for (const WeChatCategory& snap : progress.categories) {
        if (WeChatCategory* c = findCategory(snap.key)) {
            c->label = snap.label;
            c->icon = snap.icon;
            c->totalBytes = snap.totalBytes;
            c->fileCount = snap.fileCount;
            c->selected = snap.selected;
        } else {
            m_result.categories.append(snap);
        }
    }
    setScanningTitle(progress.totalBytes);
    refreshCategorySummaries();
}

void WeChatCleanResultWidget::showResult(const WeChatCleanScanResult& result)
{
    m_scanning = false;
    m_result = result;
    // The counts and sizes shown come from each category's file list, not from the totals the
    // result carried.
    for (WeChatCategory& c : m_result.categories)
        recomputeCategory(c);
    updateHeaderText();
    m_statusLabel->setText(m_result.totalBytes != 0 ? QStringLiteral("已按分类整理微信专清结果，可直接查看并清理")
                                                    : QStringLiteral("您的微信很干净，暂未发现可清理文件"));
    // Stops the loading spin and clears its icon before the button takes the result style.
    stopRotatingSvgIcon(m_cleanButton);
    m_cleanButton->setIcon(QIcon());
    m_cleanButton->setIconSize(QSize());
    m_cleanButton->setText(QStringLiteral("立即清理"));
    m_cleanButton->setEnabled(true);
    m_cleanButton->setFixedSize(120, 40);
    m_cleanButton->setStyleSheet(QString::fromLatin1(kResultButtonStyle));
    m_cleanButton->update();
    m_reScanButton->show();
    fitTitle();
    rebuildCategories();
}

void WeChatCleanResultWidget::updateHeaderText()
{
    // During a scan the categories hold snapshot totals without files, so recomputing them would
    // read zero; the running total is shown instead.
    if (m_scanning) {
        setScanningTitle(m_result.totalBytes);
        return;
    }
    qint64 total = 0;
    qint64 selected = 0;
    // Recomputes each category, then sums all bytes and the selected files' bytes into the result;
    // onCleanButton reads the selected sum.
    for (WeChatCategory& c : m_result.categories) {
        recomputeCategory(c);
        total += c.totalBytes;
        for (const WeChatFileEntry& f : c.files)
            if (f.selected)
                selected += f.size;
    }
    m_result.totalBytes = total;
    m_result.selectedBytes = selected;
    const QString t = formatSizeMaxGB(total);
    const QString s = formatSizeMaxGB(selected);
    setTitle(QStringLiteral("发现%1可释放，已选择%2").arg(accentHtml(t), accentHtml(s)),
             QStringLiteral("发现%1可释放，已选择%2").arg(t, s));
}

void WeChatCleanResultWidget::setScanningTitle(qint64 found)
{
    const QString f = formatSizeMaxGB(found);
    setTitle(QStringLiteral("正在扫描微信文件... 已发现%1").arg(accentHtml(f)),
             QStringLiteral("正在扫描微信文件... 已发现%1").arg(f));
}

void WeChatCleanResultWidget::setTitle(const QString& html, const QString& plain)
{
    m_titleLabel->setText(html);
    // The plain form is kept for measuring, since the HTML tags would count in a measured width.
    m_titlePlain = plain;
    fitTitle();
}

void WeChatCleanResultWidget::fitTitle()
{
    // The title shares its row with the buttons: a long pair of sizes is set
    // a little smaller rather than cut off.
    const int others = 19 + 16 + 40 + 12 + (m_reScanButton->isHidden() ? 0 : 73 + 9 + 12) + 120 + 12;
    // others adds the header's side margins, the icon, the gaps, the rescan button with its gap
    // when it is shown, and the clean button; what is left is the title's room.
    const int available = m_header->width() - others;
    int px = kTitlePixelSize;
    // Tries sizes from kTitlePixelSize downward and keeps the first whose width fits; when none
    // fits, the loop ends on kTitleMinPixelSize. The font matches the label's weight 500 and
    // letter spacing 1, so the measurement matches what is drawn.
    for (; px > kTitleMinPixelSize; --px) {
        QFont f = m_titleLabel->font();
        f.setPixelSize(px);
        f.setWeight(QFont::Medium);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
        if (QFontMetrics(f).horizontalAdvance(m_titlePlain) <= available)
            break;
    }
    // Restyles only when the size changed; m_titlePixelSize remembers the last size set.
    if (px == m_titlePixelSize)
        return;
    m_titlePixelSize = px;
    m_titleLabel->setStyleSheet(QStringLiteral("font-size: %1px; font-weight: 500; color: #000000;").arg(px));
}

void WeChatCleanResultWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width changes the room left beside the buttons.
    fitTitle();
}

void WeChatCleanResultWidget::applySummary(QLabel* label, const WeChatCategory& c) const
{
    if (hasContent(c)) {
        label->setTextFormat(Qt::RichText);
        label->setStyleSheet(QStringLiteral("font-size: 14px; color: #999999; border:none; background:transparent;"));
        label->setText(QStringLiteral("<span style=\"color:#999999;\">共</span><span style=\"color:#FF6767;\">%1</span>"
                                      "<span style=\"color:#999999;\">个文件 </span><span style=\"color:#FF6767;\">%2</span>")
                           .arg(c.fileCount)
                           .arg(formatSizeMaxGB(c.totalBytes)));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("font-size: 14px; color: #35B15E; border:none; background:transparent;"));
        label->setText(QStringLiteral("无需清理"));
    }
}

void WeChatCleanResultWidget::refreshCategorySummaries()
{
    // Updates labels in place by key; a category without a summary label is skipped.
    for (const WeChatCategory& c : qAsConst(m_result.categories))
        if (QLabel* label = m_summaries.value(c.key))
            applySummary(label, c);
}

void WeChatCleanResultWidget::rebuildCategories()
{
    // Deletes every card together with its body; the trailing stretch item has no widget, so only
    // the item is deleted. The maps are cleared next because their entries pointed into the
    // deleted cards.
    while (QLayoutItem* item = m_contentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_summaries.clear();
    m_cards.clear();
    m_toggles.clear();
    m_bodies.clear();
    for (const WeChatCategory& c : qAsConst(m_result.categories))
        m_contentLayout->addWidget(buildCategoryCard(c));
    // A trailing stretch keeps the cards packed at the top.
    m_contentLayout->addStretch();
}

QWidget* WeChatCleanResultWidget::categoryCard(const QString& key) const
{
    // Null when the key has no card or its card is gone.
    return m_cards.value(key).data();
}

QWidget* WeChatCleanResultWidget::categoryBody(const QString& key) const
{
    // Null unless that category's body is open.
    return m_bodies.value(key).data();
}

void WeChatCleanResultWidget::toggleCategory(const QString& key)
{
    // Does nothing for a category that cannot expand, since no toggle was stored for it.
    const auto toggle = m_toggles.value(key);
    if (toggle)
        toggle();
}

QWidget* WeChatCleanResultWidget::buildCategoryCard(const WeChatCategory& category)
{
    // A card opens only when a result is shown and the category has bytes, a count and a file
    // list.
    const bool expandable =
        !m_scanning && category.totalBytes > 0 && category.fileCount > 0 && !category.files.isEmpty();

    auto* card = new QFrame;
    card->setAttribute(Qt::WA_StyledBackground, true);
    card->setObjectName(QStringLiteral("wechatCategoryCard"));
    card->setStyleSheet(QStringLiteral(
        "QFrame#wechatCategoryCard { background-color: #FFFFFF; border: 1px solid #E8E8E8; border-radius: 4px; }"));
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(0, 0, 0, 0);
    cardLayout->setSpacing(0);

    auto* header = new ClickableWidget(card);
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setObjectName(QStringLiteral("wechatCategoryHeader"));
    header->setFixedHeight(44);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    header->setStyleSheet(QStringLiteral("QWidget#wechatCategoryHeader{background:transparent;border:none;}"));
    header->setCursor(expandable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(11, 0, 15, 0);
    hl->setSpacing(10);

    auto* icon = new QLabel(header);
    icon->setFixedSize(24, 24);
    icon->setStyleSheet(QStringLiteral("border:none; background:transparent;"));
    // An SVG is rendered and any other path is loaded as an image; when that fails or there is no
    // icon, the style's standard icon is used.
    QPixmap pm;
    if (category.icon.endsWith(QLatin1String(".svg"), Qt::CaseInsensitive))
        pm = renderSvg(category.icon, icon->size(), icon, true);
    else if (!category.icon.isEmpty())
        pm = QPixmap(category.icon);
    if (pm.isNull())
        pm = style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(24, 24);
    if (!pm.isNull()) {
        // Scaled to 24 by 24 logical pixels at the pixmap's own device pixel ratio, so it stays
        // sharp on high-density screens.
        const qreal dpr = pm.devicePixelRatio();
        pm = pm.scaled(QSize(24, 24) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pm.setDevicePixelRatio(dpr);
    }
    icon->setPixmap(pm);
    // The labels pass clicks through to the header, whose callback toggles the card.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* title = new QLabel(category.label, header);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: #000000; border:none; background:transparent;"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* summary = new QLabel(header);
    summary->setAttribute(Qt::WA_TransparentForMouseEvents);
    applySummary(summary, category);
    // Kept by key, so selection changes and progress can rewrite the summary without a rebuild.
    m_summaries.insert(category.key, summary);

    auto* arrow = new QPushButton(header);
    arrow->setFixedSize(12, 7);
    arrow->setStyleSheet(QStringLiteral("QPushButton{border:none; background:transparent;} QPushButton:hover{background:transparent;}"));
    // The arrow takes the header's cursor, which is a pointing hand only when the card can open.
    arrow->setCursor(header->cursor());
    arrow->setEnabled(expandable);
    const QSize arrowSize = arrow->size();
    if (expandable) {
        arrow->setIcon(renderSvgIcon(QStringLiteral(":/images/arrow_down.svg"), arrowSize, arrow, true));
        arrow->setIconSize(arrowSize);
    } else {
        arrow->hide();
    }

    hl->addWidget(icon, 0, Qt::AlignVCenter);
    hl->addWidget(title, 0, Qt::AlignVCenter);
    hl->addStretch();
    hl->addWidget(summary, 0, Qt::AlignVCenter);
    if (expandable) {
        hl->addSpacing(42);
        hl->addWidget(arrow, 0, Qt::AlignVCenter);
    }
    cardLayout->addWidget(header);

    m_cards.insert(category.key, card);
    if (expandable) {
        const QString key = category.key;
        QPointer<QFrame> cardPtr(card);
        QPointer<QPushButton> arrowPtr(arrow);
        // Card and arrow are held by guarded pointers and checked first; cardLayout belongs to the
        // card, so it is used only while the card exists.
        auto toggle = [this, key, cardPtr, cardLayout, arrowPtr, arrowSize] {
            if (!cardPtr || !arrowPtr)
                return;
            QPointer<QWidget> body = m_bodies.value(key);
            // The body is built on first opening and added hidden, then shown by the branch below.
            if (!body) {
                body = buildCategoryBody(key);
                body->hide();
                cardLayout->addWidget(body);
                cardPtr->adjustSize();
                m_bodies.insert(key, body);
            }
            if (body->isHidden()) {
                body->show();
                arrowPtr->setIcon(renderSvgIcon(QStringLiteral(":/images/arrow_up.svg"), arrowSize, arrowPtr, true));
            } else {
                // Closing deletes the body and forgets it, so the next opening rebuilds it from
                // the current selection and its batches start again at zero.
                cardLayout->removeWidget(body);
                body->hide();
                body->deleteLater();
                m_bodies.remove(key);
                arrowPtr->setIcon(renderSvgIcon(QStringLiteral(":/images/arrow_down.svg"), arrowSize, arrowPtr, true));
            }
        };
        // The header and the arrow run the same toggle. The arrow's connection ends with the card,
        // and m_toggles lets toggleCategory run the toggle too.
        header->setCallback(toggle);
        connect(arrow, &QPushButton::clicked, card, toggle);
        m_toggles.insert(key, toggle);
    }
    return card;
}

QWidget* WeChatCleanResultWidget::buildCategoryBody(const QString& key)
{
    auto* widget = new QWidget;
    widget->setStyleSheet(QStringLiteral("background-color: #FAFCFA; border-top: 1px solid #EEF4EF;"));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);
    const WeChatCategory* category = findCategory(key);
    // A key that is not in the result gives an empty but styled body.
    if (!category)
        return widget;

    // Shared by the scroll, select-all and item handlers, whose connections keep it alive.
    auto body = std::make_shared<Body>();
    body->key = key;
    body->widget = widget;
    body->bodyLayout = layout;

    auto* row = new QWidget(widget);
    row->setFixedHeight(44);
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    auto* selectAll = new QCheckBox(QStringLiteral("全选"), row);
    installCheckIndicatorStyle(selectAll);
    selectAll->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
    // Starts from the category's selected flag.
    selectAll->setChecked(category->selected);
    rl->addWidget(selectAll, 0, Qt::AlignVCenter);
    rl->addStretch();
    layout->addWidget(row);
    body->selectAll = selectAll;

    // Grid or list is decided here; the first batch is built at once and the rest as the view
    // scrolls.
    if (isThumbnailCategory(key)) {
        body->grid = true;
        body->batch = kGridBatch;
        auto* grid = new QWidget(widget);
        grid->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        body->gridLayout = new QGridLayout(grid);
        body->gridLayout->setContentsMargins(10, 10, 10, 10);
        body->gridLayout->setHorizontalSpacing(10);
        body->gridLayout->setVerticalSpacing(10);
        body->gridLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addWidget(grid);
        body->gridWidget = grid;
        addThumbnailBatch(body);
    } else {
        body->batch = kListBatch;
        addListBatch(body);
    }

    QScrollBar* bar = m_scrollArea->verticalScrollBar();
    // Every open body listens to the same scroll bar. When the bar comes within 240 pixels of its
    // maximum and this body still has unbuilt entries, the next batch is added; with a maximum of
    // 2000, any value from 1760 up adds one.
    connect(bar, &QScrollBar::valueChanged, widget, [this, body, bar](int value) {
        const WeChatCategory* c = findCategory(body->key);
        if (!c || body->shown >= c->files.size() || value < bar->maximum() - 240)
            return;
        if (body->grid)
            addThumbnailBatch(body);
        else
            addListBatch(body);
    });

    // Sets every built box while updating is raised, so the boxes' handlers stand aside. It then
    // marks all of the category's files, built or not, and refreshes once.
    connect(selectAll, &QCheckBox::toggled, widget, [this, body](bool checked) {
        if (body->updating)
            return;
        body->updating = true;
        for (const QPointer<QCheckBox>& box : qAsConst(body->boxes))
            if (box)
                box->setChecked(checked);
        body->updating = false;
        if (WeChatCategory* c = findCategory(body->key)) {
            for (WeChatFileEntry& f : c->files)
                f.selected = checked;
            c->selected = checked;
            refreshAfterSelection(body->key);
        }
    });
    return widget;
}

void WeChatCleanResultWidget::addThumbnailBatch(const std::shared_ptr<Body>& body)
{
    const WeChatCategory* c = findCategory(body->key);
    if (!c || !body->gridWidget)
        return;
    // Builds from shown up to shown plus batch, capped at the file count: with 30 files, a batch
    // of 12 and 24 shown, this call builds entries 24 to 29.
    const int end = qMin(body->shown + body->batch, c->files.size());
    for (int i = body->shown; i < end; ++i) {
        const WeChatFileEntry& f = c->files.at(i);
        auto* tile = new WeChatThumbItemWidget(body->gridWidget);
        tile->loadThumbnail(f.absolutePath);
        tile->setChecked(f.selected);
        tile->setCaption(formatSizeMaxGB(f.size));
        tile->setToolTip(f.fileName + QLatin1Char('\n') + shownPath(f.absolutePath, PathSeparators::Backslashes));
        // The index is the entry's place in the category's files; onItemToggled checks that it is
        // still in range.
        connect(tile->checkBox(), &QCheckBox::toggled, tile,
                [this, body, i](bool checked) { onItemToggled(body, i, checked); });
        const QString path = f.absolutePath;
        // Both tile buttons reveal the file in the file manager.
        connect(tile->openButton(), &QToolButton::clicked, tile, [path] { revealFile(path); });
        connect(tile->folderButton(), &QToolButton::clicked, tile, [path] { revealFile(path); });
        body->boxes.append(tile->checkBox());
        body->gridLayout->addWidget(tile, i / body->columns, i % body->columns);
    }
    body->shown = end;
    // The height holds rows of kSide, with 10 pixels between rows and a 10-pixel margin above and
    // below. With 4 columns and 10 shown, there are 3 rows and the minimum height is 3 × kSide +
    // 40.
    const int rows = (body->shown + body->columns - 1) / body->columns;
    body->gridWidget->setMinimumHeight(rows * WeChatThumbItemWidget::kSide + qMax(0, rows - 1) * 10 + 20);
}

void WeChatCleanResultWidget::addListBatch(const std::shared_ptr<Body>& body)
{
    const WeChatCategory* c = findCategory(body->key);
    if (!c || !body->widget)
        return;
    // Same batching as the grid; the rows go below the select-all row in the body's layout.
    const int end = qMin(body->shown + body->batch, c->files.size());
    for (int i = body->shown; i < end; ++i) {
        const WeChatFileEntry& f = c->files.at(i);
        auto* row = new QWidget(body->widget);
        row->setFixedHeight(44);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(0);
        auto* box = new QCheckBox(f.fileName, row);
        installCheckIndicatorStyle(box);
        box->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
        box->setChecked(f.selected);
        box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        box->setToolTip(shownPath(f.absolutePath, PathSeparators::Backslashes));
        rl->addWidget(box, 1, Qt::AlignVCenter);
        rl->addStretch();
        auto* size = new QLabel(formatSizeMaxGB(f.size), row);
        size->setStyleSheet(QStringLiteral("font-size:12px; color:#FF6767; background:transparent; border:none;"));
        rl->addWidget(size, 0, Qt::AlignVCenter);
        rl->addSpacing(30);
        auto* view = new QPushButton(QStringLiteral("查看"), row);
        view->setCursor(Qt::PointingHandCursor);
        view->setStyleSheet(QStringLiteral("QPushButton{border:none; background:transparent; color:#35B15E; font-size:12px;}"
                                           "QPushButton:hover{background:transparent; color:#2EA454;}"));
        rl->addWidget(view, 0, Qt::AlignVCenter);
        const QString path = f.absolutePath;
        // The row is the connection's context, so the connection ends when the row does.
        connect(view, &QPushButton::clicked, row, [path] { revealFile(path); });
        connect(box, &QCheckBox::toggled, row, [this, body, i](bool checked) { onItemToggled(body, i, checked); });
        body->boxes.append(box);
        body->bodyLayout->addWidget(row);
    }
    body->shown = end;
}

void WeChatCleanResultWidget::onItemToggled(const std::shared_ptr<Body>& body, int index, bool checked)
{
    // A change made through select-all has already been applied to the whole category.
    if (body->updating)
        return;
    WeChatCategory* c = findCategory(body->key);
    if (!c || index < 0 || index >= c->files.size())
        return;
    c->files[index].selected = checked;
    // all and any are taken over every file of the category, including entries not built yet.
    bool all = true;
    bool any = false;
    for (const WeChatFileEntry& f : qAsConst(c->files)) {
        all = all && f.selected;
        any = any || f.selected;
    }
    // Setting select-all while updating is raised keeps its handler from setting every box again.
    body->updating = true;
    if (body->selectAll) {
        // A grid's select-all is made two-state before it is set.
        if (body->grid)
            body->selectAll->setTristate(false);
        body->selectAll->setChecked(all);
    }
    body->updating = false;
    c->selected = any;
    refreshAfterSelection(body->key);
}

void WeChatCleanResultWidget::refreshAfterSelection(const QString& key)
{
    // updateHeaderText recomputes every category and sums the selected bytes that onCleanButton
    // checks; the summaries then show the new totals.
    if (WeChatCategory* c = findCategory(key))
        recomputeCategory(*c);
    updateHeaderText();
    refreshCategorySummaries();
}

WeChatCategory* WeChatCleanResultWidget::findCategory(const QString& key)
{
    // Linear search by key. The pointer is valid only until the result's category list changes, so
    // callers do not keep it.
    for (WeChatCategory& c : m_result.categories)
        if (c.key == key)
            return &c;
    return nullptr;
}

void WeChatCleanResultWidget::revealFile(const QString& path)
{
    // Opening the file manager at the path is left to the platform layer.
    kplat::revealInFileManager(path);
}
