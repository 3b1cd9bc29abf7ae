/*
 * Builds the large-file mover's result page: a scrolling list with one row per category (tri-state
 * box, icon, name, size badge, expand arrow) and, under each expanded category, one painted row
 * per file. Around the list sit a select-all box, summary lines and a history button. m_categories
 * is the model, and m_views mirrors it index for index. Every check change writes the model first,
 * then pushes the result to the boxes with signals blocked. rebuildRows records in
 * m_sharedListings any path listed in more than one category, so checking one listing checks all
 * of them. startScanning, updateScanProgress, setScanResult and removeMovedFiles are the calls
 * that reset or change the model from outside.
 */
#include "filemoverunwidget.h"

#include "movers/ui/moverwidgets.h"

#include "kit/pathtext.h"
#include "kit/sizetext.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/homepageconfigs.h"
#include "kit/ui/uihelpers.h"
#include "movers/moverhelpers.h"
#include "movers/ui/moverresultframe.h"
#include "store/cachetables.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Number of file rows per block widget in buildFileRows. For example, 120 files are split into
// blocks of 50, 50 and 20.
const int kRowsPerBlock = 50;
// Used both in the list body's style sheet and directly on the select-all box.
const char kCheckBoxStyle[] = "QCheckBox { border:none; background:transparent; }"
                              "QCheckBox::indicator { width:15px; height:15px; }";
// Button look once a result is shown; showIdleButtons is given this in refreshSummary.
const char kIdleButtonStyle[] =
    "QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
    "border:none; border-radius:18px; font-size:14px; spacing:0px;}QPushButton:disabled { color:#FFFFFF; }";
// Button look while scanning; it differs from the idle look in corner radius, bold text and icon
// spacing.
const char kScanningButtonStyle[] =
    "QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color: #FFFFFF; "
    "border: none; border-radius: 20px; font-size: 14px; font-weight: 700;spacing: 6px;}"
    "QPushButton:disabled { color: #FFFFFF; }";

// The rows' looks, set once on the list body: a style sheet per row widget
// would cost more than the rows themselves.
QString listBodyStyle()
{
    // The selectors match the object names set in buildCategory and the badge property set by
    // updateCategoryHeader. There is no rule for "file" because file rows paint their own badges.
    return QStringLiteral("#listBody { background:#FFFFFF; }"
                          "QFrame#category { background:#FFFFFF;border:none;border-bottom:1px solid #E8E8E8; }"
                          "QLabel#categoryName { font-size:14px;color:#333333;border:none; }"
                          "QLabel#categoryBlank { font-size:12px;color:#666666;border:none; }"
                          "QPushButton#expand { border:none;background:transparent; }"
                          "QPushButton#expand:hover { background:transparent; }")
        + QString::fromLatin1(kCheckBoxStyle)
        + QStringLiteral("QLabel[badge=\"empty\"] { %1 }QLabel[badge=\"category\"] { %2 }")
              .arg(sizeBadgeStyle(true, false), sizeBadgeStyle(false, false));
}

// Zero or negative sizes give "empty" whatever the row type. For example, an empty category gets
// the grey style and a 5 MB category the category style.
const char* badgeKind(qint64 size, bool fileRow)
{
    if (size <= 0)
        return "empty";
    return fileRow ? "file" : "category";
}

QString summaryText(qint64 total, qint64 selected)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>可释放，已选择<span style=\"color:#FF6767;\">%2</span>")
        .arg(formatSizeNoSpace(total), formatSizeNoSpace(selected));
}

// Every box gets the shared check-indicator style and a pointing-hand cursor. Category boxes are
// tri-state; the select-all box is not.
QCheckBox* newCheckBox(QWidget* parent, bool tristate)
{
    auto* box = new QCheckBox(parent);
    box->setTristate(tristate);
    installCheckIndicatorStyle(box);
    box->setCursor(Qt::PointingHandCursor);
    return box;
}

// Where the list's columns start, in the rows' coordinates (the column
// titles' bar starts at the same x): the name title, the categories' size
// badges and the files' dates.
constexpr int kNameTitleX = 40;
constexpr int kSizeColumnX = 319;
constexpr int kDateColumnX = 469;

// One file of an open category, drawn as one widget (thousands of them stay
// quick to build): its check box (the only part that takes clicks), the
// name, the size badge and the modification date, laid out as the category
// rows above it. The whole row tells the file's path as its tip.
class LargeFileRow : public QAbstractButton {
public:
    // All texts and the badge colour are fixed at construction, so painting thousands of rows
    // formats nothing. The grey and red colours match sizeBadgeStyle's empty and file-row colours.
    LargeFileRow(const FileItem& file, QWidget* parent)
        : QAbstractButton(parent)
        , m_name(file.name)
        , m_size(formatSizeNoSpace(file.size))
        , m_date(file.modified.toString(QStringLiteral("yyyy-MM-dd")))
        , m_badge(file.size <= 0 ? QColor(QStringLiteral("#D8D8D8")) : QColor(QStringLiteral("#FF6767")))
    {
        setCheckable(true);
        // The row starts from the model's checked flag. Later changes arrive through setChecked in
        // updateCheckBoxes.
        setChecked(file.checked);
        setFixedHeight(42);
        setToolTip(shownPath(file.path));
        setAccessibleName(file.name);
    }

    // Sums the painted pieces to 612 px. Its partial sums give the layout positions: 34 for the
    // name (box margin 9, box 15, gap 10), 313 for the badge (34 plus the name's 279), and 469 for
    // the date.
    QSize sizeHint() const override { return QSize(9 + 15 + 10 + 279 + 56 + 100 + 80 + 18 + 30 + 15, 42); }

protected:
    // Only the 15 px box, grown by 4 px on each side (x 5 to 27), counts as a hit, so clicking the
    // name or date does not toggle the row.
    bool hitButton(const QPoint& pos) const override { return boxRect().adjusted(-4, -4, 4, 4).contains(pos); }

    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionButton box;
        box.initFrom(this);
        box.rect = boxRect();
        // The indicator is drawn through the shared check-indicator style with the row's own
        // checked state, so it matches the real check boxes in the category rows.
        box.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
        CheckIndicatorStyle::shared()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &p, this);

        QFont text = font();
        text.setPixelSize(12);
        p.setFont(text);
        p.setPen(QColor(QStringLiteral("#666666")));
        // The name starts at x 34, just after the box and its 10 px gap, and is elided to 279 px
        // to end before the badge.
        const QRect name(34, 0, 279, height());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(text).elidedText(m_name, Qt::ElideRight, name.width()));
        p.drawText(QRect(kDateColumnX, 0, 80, height()), Qt::AlignLeft | Qt::AlignVCenter, m_date);

        // The badge's x of 313 lines up with the category badges. For the 42 px row, an 18 px
        // badge sits at y 12.
        const QRect badge(313, (height() - 18) / 2, sizeBadgeWidth(font()), 18);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_badge);
        p.drawRoundedRect(badge, 4, 4);
        QFont bold = font();
        bold.setPixelSize(10);
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, m_size);
    }

private:
    // For the 42 px row this gives a box at (9, 13), 15 by 15.
    QRect boxRect() const { return QRect(9, (height() - 15) / 2, 15, 15); }

    QString m_name;
    QString m_size;
    QString m_date;
    QColor m_badge;
};

} // namespace

// ---- header row --------------------------------------------------------------

ClickableHeaderRow::ClickableHeaderRow(QWidget* parent)
    : QWidget(parent)
{
}

ClickableHeaderRow::~ClickableHeaderRow() = default;

void ClickableHeaderRow::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    // Only left-button releases act, and only while a handler is set; updateCategoryHeader clears
    // the handler for categories that cannot expand.
    if (event->button() != Qt::LeftButton || !clickHandler)
        return;
    // The handler may rebuild what holds this row: it runs once this event
    // has been handled.
    std::function<void()> handler = clickHandler;
    QTimer::singleShot(0, qApp, handler);
}

// ---- landing page ------------------------------------------------------------

FileMoveHomeWidget::FileMoveHomeWidget(QWidget* parent)
    : BaseHomeWidget(fileMoveHomeConfig(), parent)
{
}

FileMoveHomeWidget::~FileMoveHomeWidget() = default;

// ---- helpers -----------------------------------------------------------------

QIcon largeFileCategoryIcon(const QString& name, QWidget* widget)
{
    // Chooses by substring of the category name: one marker maps to a bundled SVG, archive
    // categories get the system icon for a .zip file if one is available, and everything else
    // falls back to the directory icon.
    if (name.contains(QStringLiteral("微信")))
        return QIcon(QStringLiteral(":/images/wechat.svg"));
    if (name.contains(QStringLiteral("压缩"))) {
        const QIcon archive = sharedFileIconProvider().icon(QFileInfo(QStringLiteral("sample.zip")));
        if (!archive.isNull())
            return archive;
    }
    // Without a widget, the application style supplies the fallback icon.
    QStyle* style = widget ? widget->style() : QApplication::style();
    return style->standardIcon(QStyle::SP_DirIcon);
}

QString sizeBadgeStyle(bool empty, bool fileRow)
{
    // Grey for empty badges regardless of row type; otherwise red for file rows and orange for
    // categories. For example, (false, false) gives the orange category badge.
    const QString colour = empty ? QStringLiteral("#D8D8D8") : fileRow ? QStringLiteral("#FF6767") : QStringLiteral("#FF6A00");
    return QStringLiteral("background:%1;color:#FFFFFF;border:none;border-radius:4px;font-size:10px;font-weight:700;")
        .arg(colour);
}

QString selectionSummaryText(int count, const QString& sizeText)
{
    return QStringLiteral("<span style=\"color:#666666;\">您已选择 </span><span style=\"color:#35B15E;\">%1</span>"
                          "<span style=\"color:#666666;\"> 个大文件，可释放 </span><span style=\"color:#35B15E;\">%2</span>"
                          "<span style=\"color:#666666;\"> 磁盘大小</span>")
        .arg(count)
        .arg(sizeText);
}

// ---- the page ----------------------------------------------------------------

FileMoveRunWidget::FileMoveRunWidget(QWidget* parent)
    : MoverRunPage({QStringLiteral("一键搬家"), QStringLiteral("搬家到：%1"), QStringLiteral("选择搬家目标文件夹"),
                    QStringLiteral("请选择要搬家的目录！")},
                   parent)
{
    // The list has to exist before startScanning resets it, which is why buildUi runs first.
    buildUi();
    setTargetPath(firstNonSystemDrive() + QStringLiteral("/大文件搬家"));
    // With no rules the page starts in the scanning state with no categories, until the owner
    // calls startScanning with real rules or setScanResult.
    startScanning(QList<LargeFileRule>());
}

FileMoveRunWidget::~FileMoveRunWidget() = default;

void FileMoveRunWidget::buildUi()
{
    // The body resizes with the scroll area's width and never scrolls sideways; rows that are too
    // wide are cut off rather than scrolled.
    m_listArea = new QScrollArea;
    m_listArea->setFrameShape(QFrame::NoFrame);
    m_listArea->setWidgetResizable(true);
    m_listArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_listArea->setStyleSheet(QStringLiteral(
        "QScrollArea { border:none; background:#FFFFFF; }QScrollBar:vertical { width:8px; background:transparent; }"
        "QScrollBar::handle:vertical { background:#D9D9D9; border-radius:4px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0px; }"));
    m_listBody = new QWidget;
    m_listBody->setObjectName(QStringLiteral("listBody"));
    m_listBody->setStyleSheet(listBodyStyle());
    m_listLayout = new QVBoxLayout(m_listBody);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    // This stretch keeps the rows at the top. rebuildRows removes it along with the rows and adds
    // a new one at the end.
    m_listLayout->addStretch();
    m_listArea->setWidget(m_listBody);

    MoverResultFrame f = buildMoverResultFrame(this, m_listArea, QStringLiteral("一键搬家"), QMargins(9, 0, 15, 0));
    adoptFrame(f);
    m_moveButton->setStyleSheet(QStringLiteral(
        "QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
        "border:none; border-radius:18px; font-size:14px;}QPushButton:disabled { color:#FFFFFF; }"));

    auto* selectionRow = new QWidget(f.headerLayout->parentWidget());
    auto* selectionLayout = new QHBoxLayout(selectionRow);
    selectionLayout->setContentsMargins(19, 0, 0, 0);
    selectionLayout->setSpacing(0);
    m_selectionLabel = new QLabel(selectionRow);
    m_selectionLabel->setObjectName(QStringLiteral("selectionLabel"));
    m_selectionLabel->setTextFormat(Qt::RichText);
    m_selectionLabel->setStyleSheet(QStringLiteral("font-size:12px; color:#666666;"));
    selectionLayout->addWidget(m_selectionLabel);
    selectionLayout->addStretch();
    f.headerLayout->addWidget(selectionRow);

    m_selectAllCheckBox = newCheckBox(f.columnBar, false);
    m_selectAllCheckBox->setStyleSheet(QString::fromLatin1(kCheckBoxStyle));
    f.columnLayout->addWidget(m_selectAllCheckBox);
    f.columnLayout->addSpacing(10);
    // Fixed widths, so each title stands over its column whatever the font:
    // "大小" over the categories' badges, "修改日期" over the files' dates.
    addMoverColumnTitle(f.columnLayout, QStringLiteral("文件名"), kSizeColumnX - kNameTitleX);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("大小"), kDateColumnX - kSizeColumnX);
    addMoverColumnTitle(f.columnLayout, QStringLiteral("修改日期"), 0);
    f.columnLayout->addStretch();

    m_historyButton = new QPushButton(QStringLiteral("搬家记录"), f.footerLayout->parentWidget());
    m_historyButton->setCursor(Qt::PointingHandCursor);
    m_historyButton->setIcon(renderSvgIcon(QStringLiteral(":/images/record.svg"), QSize(12, 12), m_historyButton, true));
    m_historyButton->setIconSize(QSize(12, 12));
    m_historyButton->setFixedHeight(12);
    m_historyButton->setContentsMargins(0, 0, 0, 0);
    m_historyButton->setLayoutDirection(Qt::LeftToRight);
    m_historyButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none;background:transparent;color:#35B15E;font-size:12px; padding:0; spacing:4px; }"
        "QPushButton:hover { color:#27914A; }"));
    f.footerLayout->addWidget(m_historyButton, 0, Qt::AlignVCenter);

    connect(m_selectAllCheckBox, &QCheckBox::toggled, this, &FileMoveRunWidget::onSelectAllToggled);
    // The page only forwards the click; opening and filling the history dialog is left to whoever
    // connects historyClicked.
    connect(m_historyButton, &QPushButton::clicked, this, &FileMoveRunWidget::historyClicked);
}

// ---- the list ----------------------------------------------------------------

bool FileMoveRunWidget::isExpandable(int group) const
{
    // Nothing can expand while scanning, and a category without files never expands.
    return !m_scanning && group >= 0 && group < m_categories.size() && !m_categories.at(group).files.isEmpty();
}

void FileMoveRunWidget::rebuildRows()
{
    // Guards against calls before buildUi has created the layout.
    if (!m_listLayout)
        return;
    ++m_rebuildCount;
    // The old rows go once the event that led here has been handled.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // Views are rebuilt from index 0, so m_views[i] again corresponds to m_categories[i].
    m_views.clear();
    m_sharedListings.clear();
    // Maps each path key to every (category, file) position where it appears, and keeps only keys
    // with more than one. For example, a file listed as file 4 of category 0 and file 1 of
    // category 2 is kept as [(0,4),(2,1)].
    QHash<QString, QVector<QPair<int, int>>> listings;
    for (int i = 0; i < m_categories.size(); ++i)
        for (int j = 0; j < m_categories.at(i).files.size(); ++j)
            listings[fileMovePathKey(m_categories.at(i).files.at(j).path)].append(qMakePair(i, j));
    for (auto it = listings.cbegin(); it != listings.cend(); ++it)
        if (it.value().size() > 1)
            m_sharedListings.insert(it.key(), it.value());
    // buildCategory appends to m_views, so building the categories in order keeps the indices
    // aligned.
    for (int i = 0; i < m_categories.size(); ++i)
        buildCategory(i);
    m_listLayout->addStretch();
}

void FileMoveRunWidget::buildCategory(int i)
{
    const FileMoveGroup& group = m_categories.at(i);
    CategoryView v;
    v.frame = new QFrame(m_listBody);
    v.frame->setObjectName(QStringLiteral("category"));
    auto* frameLayout = new QVBoxLayout(v.frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);

    v.header = new ClickableHeaderRow(v.frame);
    v.header->setFixedHeight(42);
    auto* row = new QHBoxLayout(v.header);
    row->setContentsMargins(9, 0, 15, 0);
    row->setSpacing(0);
    v.box = newCheckBox(v.header, true);
    // The initial state is derived from the files. For example, 1 of 3 checked shows partially
    // checked.
    v.box->setCheckState(groupCheckState(group));
    row->addWidget(v.box);
    row->addSpacing(10);
    auto* icon = new QLabel(v.header);
    icon->setFixedSize(24, 24);
    // The icon, name, badge and blank label let clicks pass through to the header row, where its
    // click handler can expand the category.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPixmap picture = largeFileCategoryIcon(group.category, this).pixmap(QSize(24, 24));
    if (!picture.isNull())
        icon->setPixmap(picture);
    row->addWidget(icon);
    row->addSpacing(8);
    v.name = new QLabel(v.header);
    v.name->setObjectName(QStringLiteral("categoryName"));
    v.name->setAttribute(Qt::WA_TransparentForMouseEvents);
    v.name->setFixedWidth(247);
    v.name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(v.name);
    v.badge = new QLabel(v.header);
    v.badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    v.badge->setAlignment(Qt::AlignCenter);
    v.badge->setFixedSize(sizeBadgeWidth(v.badge->font()), 18);
    row->addWidget(v.badge);
    row->addSpacing(123);
    auto* blank = new QLabel(v.header);
    blank->setObjectName(QStringLiteral("categoryBlank"));
    blank->setFixedWidth(80);
    blank->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(blank);
    row->addSpacing(18);
    v.expand = new QPushButton(v.header);
    v.expand->setObjectName(QStringLiteral("expand"));
    v.expand->setFixedSize(12, 7);
    row->addWidget(v.expand);
    row->addStretch();
    frameLayout->addWidget(v.header);

    // clicked fires only on user clicks, not on setCheckState. The captured index stays valid
    // until the next rebuild replaces these widgets.
    connect(v.box, &QCheckBox::clicked, this, [this, i](bool checked) {
        setGroupChecked(i, checked);
        refreshSummary();
    });
    connect(v.expand, &QPushButton::clicked, this, [this, i] { toggleGroupExpanded(i); });

    m_views.append(v);
    m_listLayout->addWidget(v.frame);
    // Must come after the append, because updateCategoryHeader looks up m_views[i].
    updateCategoryHeader(i);
    // m_expandedGroups outlives rebuilds, so a category left open (for example across
    // removeMovedFiles) gets its file rows back.
    if (m_expandedGroups.contains(i) && !group.files.isEmpty())
        buildFileRows(i);
}

void FileMoveRunWidget::updateCategoryHeader(int i)
{
    // Checks both lists, since progress updates can arrive before the views exist.
    if (i < 0 || i >= m_views.size() || i >= m_categories.size())
        return;
    CategoryView& v = m_views[i];
    const FileMoveGroup& group = m_categories.at(i);
    v.name->setText(group.category);
    v.badge->setText(formatSizeNoSpace(group.totalSize));
    const char* kind = badgeKind(group.totalSize, false);
    // The style sheet selects on the badge property, and Qt does not re-apply rules when a
    // property changes. The unpolish and polish are done only when the kind actually changes.
    if (v.badge->property("badge").toString() != QLatin1String(kind)) {
        v.badge->setProperty("badge", QString::fromLatin1(kind));
        v.badge->style()->unpolish(v.badge);
        v.badge->style()->polish(v.badge);
    }
    {
        // Blocked so the programmatic state change does not emit any signals from the box.
        const QSignalBlocker blocker(v.box);
        v.box->setCheckState(groupCheckState(group));
    }
    // A category that cannot expand gets neither the arrow nor a header click handler, so clicks
    // on its header do nothing.
    const bool expandable = isExpandable(i);
    v.expand->setVisible(expandable);
    if (expandable) {
        v.expand->setCursor(Qt::PointingHandCursor);
        const QString arrow = m_expandedGroups.contains(i) ? QStringLiteral(":/images/arrow_up.svg")
                                                          : QStringLiteral(":/images/arrow_down.svg");
        v.expand->setIcon(renderSvgIcon(arrow, v.expand->size(), v.expand, true));
        v.expand->setIconSize(v.expand->size());
        v.header->setCursor(Qt::PointingHandCursor);
        v.header->clickHandler = [this, i] { toggleGroupExpanded(i); };
    } else {
        v.header->unsetCursor();
        v.header->clickHandler = nullptr;
    }
}

void FileMoveRunWidget::buildFileRows(int i)
{
    CategoryView& v = m_views[i];
    const FileMoveGroup& group = m_categories.at(i);
    // Built apart and put in place whole: rows added to a shown widget would
    // each be shown on their own later.
    v.files = new QWidget;
    auto* column = new QVBoxLayout(v.files);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    v.fileBoxes.clear();
    v.fileBoxes.reserve(group.files.size());
    // Rows in blocks: a widget with thousands of direct children costs the
    // painter a pass over all its siblings for each of them.
    QWidget* block = nullptr;
    QVBoxLayout* blockLayout = nullptr;
    for (int j = 0; j < group.files.size(); ++j) {
        // Starts a new block every kRowsPerBlock rows, at j equal to 0, 50, 100 and so on.
        if (j % kRowsPerBlock == 0) {
            block = new QWidget(v.files);
            blockLayout = new QVBoxLayout(block);
            blockLayout->setContentsMargins(0, 0, 0, 0);
            blockLayout->setSpacing(0);
            column->addWidget(block);
        }
        auto* row = new LargeFileRow(group.files.at(j), block);
        blockLayout->addWidget(row);
        // The row's toggled signal fires on user clicks. Changes pushed from the model in
        // updateCheckBoxes are signal-blocked and do not re-enter setFileChecked.
        connect(row, &QAbstractButton::toggled, this, [this, i, j](bool checked) {
            setFileChecked(i, j, checked);
            refreshSummary();
        });
        // fileBoxes[j] is the row for files[j], which updateCheckBoxes and fileBox rely on.
        v.fileBoxes.append(row);
    }
    // The block of file rows goes below the header inside the category frame.
    static_cast<QVBoxLayout*>(v.frame->layout())->addWidget(v.files);
}

void FileMoveRunWidget::dropFileRows(int i)
{
    CategoryView& v = m_views[i];
    // Nothing to do for a collapsed category.
    if (!v.files)
        return;
    v.files->hide();
    // Deferred deletion, since this can run from a click inside one of the rows being removed. The
    // pointer is cleared at once so it is not used again.
    v.files->deleteLater();
    v.files = nullptr;
    v.fileBoxes.clear();
}

void FileMoveRunWidget::updateCheckBoxes(int i)
{
    if (i < 0 || i >= m_views.size())
        return;
    CategoryView& v = m_views[i];
    const QList<FileItem>& files = m_categories.at(i).files;
    // Only rows whose state differs are touched. A collapsed category has no file rows, so only
    // its header box is updated.
    for (int j = 0; j < v.fileBoxes.size() && j < files.size(); ++j) {
        QAbstractButton* box = v.fileBoxes.at(j);
        if (box->isChecked() == files.at(j).checked)
            continue;
        const QSignalBlocker blocker(box);
        box->setChecked(files.at(j).checked);
    }
    const QSignalBlocker blocker(v.box);
    v.box->setCheckState(groupCheckState(m_categories.at(i)));
}

Qt::CheckState FileMoveRunWidget::groupCheckState(const FileMoveGroup& group) const
{
    int checked = 0;
    for (const FileItem& f : group.files)
        if (f.checked)
            ++checked;
    // A category with no files counts as unchecked; otherwise all checked gives checked and some
    // checked gives partially checked.
    if (checked == 0)
        return Qt::Unchecked;
    return checked == group.files.size() ? Qt::Checked : Qt::PartiallyChecked;
}

void FileMoveRunWidget::checkOtherListings(int group, int file, bool checked, QSet<int>* touchedGroups)
{
    // Most lists have no shared paths, so this usually returns early.
    if (m_sharedListings.isEmpty())
        return;
    const auto it = m_sharedListings.constFind(fileMovePathKey(m_categories.at(group).files.at(file).path));
    if (it == m_sharedListings.constEnd())
        return;
    // Every listing of the path is set, including the one passed in, and the category of each is
    // recorded for refreshing.
    for (const QPair<int, int>& at : it.value()) {
        // Positions outside the current lists are skipped.
        if (at.first >= m_categories.size() || at.second >= m_categories.at(at.first).files.size())
            continue;
        m_categories[at.first].files[at.second].checked = checked;
        touchedGroups->insert(at.first);
    }
}

void FileMoveRunWidget::setGroupChecked(int group, bool checked)
{
    if (group < 0 || group >= m_categories.size())
        return;
    // The category itself is always refreshed, even if it has no shared files.
    QSet<int> touched{group};
    for (int j = 0; j < m_categories.at(group).files.size(); ++j) {
        m_categories[group].files[j].checked = checked;
        checkOtherListings(group, j, checked, &touched);
    }
    // Each affected category's boxes are refreshed once, after all the model changes are made.
    for (int g : qAsConst(touched))
        updateCheckBoxes(g);
}

void FileMoveRunWidget::setFileChecked(int group, int file, bool checked)
{
    // Out-of-range indices, for example from a row signal that arrives after a rebuild, change
    // nothing.
    if (group < 0 || group >= m_categories.size() || file < 0 || file >= m_categories.at(group).files.size())
        return;
    m_categories[group].files[file].checked = checked;
    QSet<int> touched{group};
    checkOtherListings(group, file, checked, &touched);
    for (int g : qAsConst(touched))
        updateCheckBoxes(g);
}

void FileMoveRunWidget::toggleGroupExpanded(int group)
{
    if (group < 0 || group >= m_categories.size() || m_categories.at(group).files.isEmpty())
        return;
    // The expanded set is updated even before views exist, so buildCategory can open the category
    // later.
    if (m_expandedGroups.contains(group))
        m_expandedGroups.remove(group);
    else
        m_expandedGroups.insert(group);
    if (group >= m_views.size())
        return;
    // Existing rows are always dropped first, so the category never holds two sets. Rows are
    // rebuilt only if the category is now open and still expandable, which excludes scanning.
    dropFileRows(group);
    if (m_expandedGroups.contains(group) && isExpandable(group))
        buildFileRows(group);
    updateCategoryHeader(group);
}

// ---- states and texts --------------------------------------------------------

void FileMoveRunWidget::uncheckSelectAllQuietly()
{
    // Blocked so unchecking the box does not reach onSelectAllToggled and uncheck every file.
    const QSignalBlocker blocker(m_selectAllCheckBox);
    m_selectAllCheckBox->setChecked(false);
}

void FileMoveRunWidget::startScanning(const QList<LargeFileRule>& rules)
{
    m_scanning = true;
    m_categories.clear();
    m_expandedGroups.clear();
    // One empty category per rule, with only its name and roots, so headers show during the scan.
    // None of them can expand while m_scanning is set.
    for (const LargeFileRule& rule : rules) {
        FileMoveGroup g;
        g.category = rule.name;
        g.roots = rule.roots;
        m_categories.append(g);
    }
    uncheckSelectAllQuietly();
    m_summaryLabel->setText(summaryText(0, 0));
    m_diskLabel->setText(systemDiskSummaryText());
    m_selectionLabel->setText(selectionSummaryText(0, QStringLiteral("0B")));
    showScanningButtons(QString::fromLatin1(kScanningButtonStyle));
    rebuildRows();
}

void FileMoveRunWidget::updateScanProgress(const LargeFileScanProgress& progress)
{
    // Progress arriving after setScanResult has ended the scan is ignored.
    if (!m_scanning)
        return;
    // Only categories present in both lists are updated. For example, 5 categories and progress
    // for 3 update the first 3.
    const int n = qMin(m_categories.size(), progress.categories.size());
    for (int i = 0; i < n; ++i) {
        m_categories[i].category = progress.categories.at(i).category;
        m_categories[i].totalSize = progress.categories.at(i).totalBytes;
        // Only the headers change; no rows are rebuilt during a scan.
        updateCategoryHeader(i);
    }
    m_summaryLabel->setText(summaryText(progress.totalBytes, 0));
    m_selectionLabel->setText(selectionSummaryText(0, QStringLiteral("0B")));
}

void FileMoveRunWidget::setScanResult(const QList<FileMoveGroup>& groups)
{
    m_scanning = false;
    m_categories = groups;
    // Indices in the new result may refer to different categories, so every category starts
    // collapsed.
    m_expandedGroups.clear();
    uncheckSelectAllQuietly();
    rebuildRows();
    refreshSummary();
}

void FileMoveRunWidget::removeMovedFiles(const QStringList& paths)
{
    QSet<QString> keys;
    for (const QString& p : paths) {
        const QString key = fileMovePathKey(p);
        // Empty and "." keys are skipped.
        if (!key.isEmpty() && key != QLatin1String("."))
            keys.insert(key);
    }
    if (keys.isEmpty())
        return;
    // Each category keeps the files not moved, and its total is recomputed from them. For example,
    // files of 3 GB and 1 GB with the 3 GB one moved leave a total of 1 GB. Kept files keep their
    // check marks.
    for (FileMoveGroup& g : m_categories) {
        QList<FileItem> kept;
        qint64 total = 0;
        for (const FileItem& f : g.files) {
            if (keys.contains(fileMovePathKey(f.path)))
                continue;
            kept.append(f);
            total += f.size;
        }
        g.files = kept;
        g.totalSize = total;
    }
    uncheckSelectAllQuietly();
    rebuildRows();
    // Runs after the rebuild so the select-all box reflects the remaining files; refreshSummary
    // also syncs it again.
    syncSelectAllState();
    refreshSummary();
}

void FileMoveRunWidget::refreshSummary()
{
    // A file listed in two categories is one file to free and to move.
    const FileMoveFigures figures = fileMoveFigures(m_categories);
    const qint64 total = figures.totalBytes;
    const qint64 selected = figures.checkedBytes;
    const int count = figures.checkedCount;
    m_summaryLabel->setText(summaryText(total, selected));
    m_selectionLabel->setText(selectionSummaryText(count, formatSizeNoSpace(selected)));
    m_diskLabel->setText(systemDiskSummaryText());
    // Running this here keeps the select-all box correct after every change of check state.
    syncSelectAllState();
    // A refresh also ends the scanning look of the buttons.
    showIdleButtons(QString::fromLatin1(kIdleButtonStyle));
}

void FileMoveRunWidget::syncSelectAllState()
{
    // Counts listings, not distinct paths. With no files at all the box stays unchecked.
    int files = 0;
    int checked = 0;
    for (const FileMoveGroup& g : m_categories) {
        files += g.files.size();
        for (const FileItem& f : g.files)
            if (f.checked)
                ++checked;
    }
    const QSignalBlocker blocker(m_selectAllCheckBox);
    // The blocker already stops toggled; the flag also stops onSelectAllToggled if it is reached
    // another way.
    m_syncingSelectAll = true;
    m_selectAllCheckBox->setChecked(files > 0 && checked == files);
    m_syncingSelectAll = false;
}

void FileMoveRunWidget::onSelectAllToggled(bool checked)
{
    // Ignored while syncing or scanning, because during a scan there are no files to check.
    if (m_syncingSelectAll || m_scanning)
        return;
    for (int i = 0; i < m_categories.size(); ++i) {
        // Every listing is set to the same value, so shared paths need no extra handling here.
        for (FileItem& f : m_categories[i].files)
            f.checked = checked;
        updateCheckBoxes(i);
    }
    refreshSummary();
}

QList<FileMoveGroup> FileMoveRunWidget::groups() const
{
    // Returns a copy of the model, including each file's checked flag.
    return m_categories;
}

QStringList FileMoveRunWidget::checkedFilePaths() const
{
    // Paths are returned in category order. A checked path listed in two categories is returned
    // once for each listing, since shared listings are kept checked together.
    QStringList out;
    for (const FileMoveGroup& g : m_categories)
        for (const FileItem& f : g.files)
            if (f.checked && !f.path.isEmpty())
                out.append(f.path);
    return out;
}

bool FileMoveRunWidget::hasCheckedRows() const
{
    return !checkedFilePaths().isEmpty();
}

// ---- accessors for tests and the gallery ---------------------------------------

ClickableHeaderRow* FileMoveRunWidget::headerRow(int group) const
{
    // Each accessor returns null for an out-of-range index.
    return group >= 0 && group < m_views.size() ? m_views.at(group).header : nullptr;
}

QCheckBox* FileMoveRunWidget::groupBox(int group) const
{
    return group >= 0 && group < m_views.size() ? m_views.at(group).box : nullptr;
}

QLabel* FileMoveRunWidget::groupBadge(int group) const
{
    return group >= 0 && group < m_views.size() ? m_views.at(group).badge : nullptr;
}

QPushButton* FileMoveRunWidget::expandButton(int group) const
{
    return group >= 0 && group < m_views.size() ? m_views.at(group).expand : nullptr;
}

QAbstractButton* FileMoveRunWidget::fileBox(int group, int file) const
{
    if (group < 0 || group >= m_views.size())
        return nullptr;
    // Empty for a collapsed category, so fileBox returns null until it is expanded.
    const QList<QAbstractButton*>& boxes = m_views.at(group).fileBoxes;
    return file >= 0 && file < boxes.size() ? boxes.at(file) : nullptr;
}
