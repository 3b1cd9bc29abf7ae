/*
 * Builds the modal dialog that lets the user pick which sub-items, and which child folders within
 * them, of one cleanable item are selected, and writes that choice back into the item. The
 * constructor turns each sub-item into a DetailRow; it takes each check flag from the cached flags
 * when the item has no paths, and otherwise from whether any of the row's paths matches one of the
 * item's selected paths by normalized key. buildRow gives every row a clickable header line and,
 * for rows with children, a hidden list of child lines. Check-box signals go to onRowCheckChanged
 * and onChildCheckChanged, which edit the flags in m_rows and then call refreshRow to redraw the
 * header box, the size text and the summary. applyTo copies the flags into a CCleanItem, matching
 * sub-items and children by index.
 */
#include "cleandetaildialog.h"

#include "clickablecard.h"

#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/uihelpers.h"
#include "kit/pathtext.h"
#include "platform/paths.h"
#include "platform/shell.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const char kCheckStyle[] =
    "QCheckBox { background: transparent; border:none; spacing:0; }QCheckBox::indicator { width: 14px; height: 14px; }";
const char kIconButtonStyle[] =
    "QPushButton{border:none;background:transparent;padding:0;} QPushButton:hover{background:transparent;}";

// A left press within this many pixels of the dialog's top edge starts a window drag, because the
// frameless dialog has no title bar.
constexpr int kDragBand = 40;
// Header cells and child cells use the same widths so the columns line up; applyColumnWidths pins
// them again after layout changes.
constexpr int kNameWidth = 260;
constexpr int kSizeWidth = 210;
constexpr int kActionWidth = 50;
constexpr int kExpandWidth = 30;

// Returns true when any path's normalized key is in keys. Empty keys are skipped, so an empty path
// never counts as a match.
bool anyKeyIn(const QStringList& paths, const QSet<QString>& keys)
{
    for (const QString& p : paths) {
        const QString k = detailPathKey(p);
        if (!k.isEmpty() && keys.contains(k))
            return true;
    }
    return false;
}

// Header rows ask for a tristate box so they can show a partial selection of their children; child
// rows use a two-state box.
QCheckBox* rowCheckBox(QWidget* parent, bool tristate)
{
    auto* box = new QCheckBox(parent);
    box->setFixedSize(16, 16);
    box->setTristate(tristate);
    box->setStyleSheet(QLatin1String(kCheckStyle));
    installCheckIndicatorStyle(box);
    return box;
}

QLabel* columnLabel(const QString& text, const QString& style, int width, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(style);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setFixedWidth(width);
    return l;
}

} // namespace

// ---------------------------------------------------------------- row figures

QString detailPathKey(const QString& path)
{
    // Backslashes are replaced explicitly as well, so the key is the same on every platform. For
    // example, "C:\Temp\" and "c:/temp" both become "c:/temp", because cleanPath drops the
    // trailing slash and the result is lowercased.
    return QDir::cleanPath(QDir::fromNativeSeparators(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).toLower();
}

// A leaf row counts its own size when checked. A row with children ignores its own size and flag
// and sums only the checked children: children of 100 and 50 bytes with only the second checked
// give 50.
qint64 detailRowSelectedBytes(const DetailRow& row)
{
    if (row.children.isEmpty())
        return row.checked ? row.size : 0;
    qint64 n = 0;
    for (const DetailChildRow& c : row.children)
        if (c.checked)
            n += c.size;
    return n;
}

qint64 detailSelectedBytes(const QVector<DetailRow>& rows)
{
    qint64 n = 0;
    for (const DetailRow& r : rows)
        n += detailRowSelectedBytes(r);
    return n;
}

// The state is derived from the children, so with three children and two checked the result is
// PartiallyChecked, even if row.checked says otherwise.
Qt::CheckState detailRowCheckState(const DetailRow& row)
{
    if (row.children.isEmpty())
        return row.checked ? Qt::Checked : Qt::Unchecked;
    int on = 0;
    for (const DetailChildRow& c : row.children)
        if (c.checked)
            ++on;
    if (on == 0)
        return Qt::Unchecked;
    return on == row.children.size() ? Qt::Checked : Qt::PartiallyChecked;
}

// ---------------------------------------------------------------- dragging

DraggableDetailDialog::DraggableDetailDialog(QWidget* parent)
    : QDialog(parent)
{
}

DraggableDetailDialog::~DraggableDetailDialog() = default;

void DraggableDetailDialog::mousePressEvent(QMouseEvent* event)
{
    // The offset between the cursor and the frame's top-left corner is kept so the window moves
    // with the cursor instead of jumping to it.
    if (event->button() == Qt::LeftButton && event->pos().y() <= kDragBand) {
        dragging = true;
        dragOffset = event->globalPos() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void DraggableDetailDialog::mouseMoveEvent(QMouseEvent* event)
{
    // The window follows the cursor only while a drag is active and the left button is still held.
    if (dragging && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - dragOffset);
        event->accept();
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void DraggableDetailDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // Any left-button release ends the drag, even when the press began outside the band.
    if (event->button() == Qt::LeftButton)
        dragging = false;
    QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------- dialog

CCleanDetailDialog::CCleanDetailDialog(const CCleanItem& item, QWidget* parent)
    : DraggableDetailDialog(parent)
    , m_itemSize(item.size)
    , m_restored(item.paths.isEmpty())
{
    // A result restored from the cache has no file lists: its rows take the
    // flags the cache kept.
    QSet<QString> selected;
    // Selected paths become a set of normalized keys, so matching ignores case, separator style
    // and trailing slashes.
    for (const QString& p : item.selectedPaths) {
        const QString k = detailPathKey(p);
        if (!k.isEmpty())
            selected.insert(k);
    }
    for (const CCleanSubItem& s : item.subItems) {
        DetailRow row;
        row.name = s.name;
        // When the sub-item has no paths, its selectedPaths are used as the row's paths so the row
        // still carries something to match and to return.
        row.paths = s.paths.isEmpty() ? s.selectedPaths : s.paths;
        row.size = s.size;
        for (const CCleanChildItem& c : s.children) {
            DetailChildRow child;
            child.name = c.name;
            child.paths = c.paths.isEmpty() ? c.selectedPaths : c.paths;
            child.size = c.size;
            // A child is checked when any of its paths is among the item's selected keys, or from
            // its stored flag for a restored item.
            child.checked = m_restored ? c.checked : anyKeyIn(child.paths, selected);
            row.children.append(child);
        }
        // A leaf row gets its own flag; a row with children is checked when at least one child is
        // checked.
        if (row.children.isEmpty()) {
            row.checked = m_restored ? s.checked : anyKeyIn(row.paths, selected);
        } else {
            for (const DetailChildRow& c : qAsConst(row.children))
                row.checked = row.checked || c.checked;
        }
        m_rows.append(row);
    }

    setWindowTitle(QStringLiteral("请选择需要的清理项"));
    setFixedSize(660, 460);
    // The dialog is frameless, so DraggableDetailDialog's drag band takes the place of a title
    // bar.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setModal(true);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QPushButton{border:none;background:transparent;}QCheckBox{background:transparent;}"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("detailDialogPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral(
        "#detailDialogPanel{border-image:url(:/images/content-bg.png) 0 0 0 0 stretch stretch;}"));
    outer->addWidget(panel);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(18, 14, 18, 18);
    v->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("请选择需要的清理项"), panel);
    title->setStyleSheet(QStringLiteral("background:transparent;font-size:18px; color:#222222; font-weight:500;"));
    header->addWidget(title);
    header->addStretch();
    auto* close = new QPushButton(panel);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFixedSize(20, 20);
    close->setIcon(renderSvgIcon(QStringLiteral(":/images/close.svg"), QSize(14, 14), close, false));
    close->setIconSize(QSize(14, 14));
    close->setStyleSheet(QLatin1String(kIconButtonStyle));
    header->addWidget(close);
    v->addLayout(header);

    m_summary = new QLabel(panel);
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_summary->setTextFormat(Qt::RichText);
    m_summary->setStyleSheet(QStringLiteral("background:transparent;font-size:16px; color:#333333;"));
    v->addWidget(m_summary);

    m_scroll = new QScrollArea(panel);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border:none; }QScrollBar:vertical { background: transparent; width: 6px; "
        "margin: 0; }QScrollBar::handle:vertical { background: #C8D7CC; border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"));
    // The content widget has no parent yet; QScrollArea::setWidget below takes ownership of it.
    auto* content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* cv = new QVBoxLayout(content);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(14);
    for (int i = 0; i < m_rows.size(); ++i)
        buildRow(i, content);
    // The trailing stretch keeps the rows packed at the top when they are fewer than the visible
    // height.
    cv->addStretch();
    m_scroll->setWidget(content);
    v->addWidget(m_scroll, 1);

    applyColumnWidths();
    // A change in the scroll range means the content height changed, so the column widths are
    // applied again.
    if (QScrollBar* bar = m_scroll->verticalScrollBar())
        connect(bar, &QScrollBar::rangeChanged, this, [this] { applyColumnWidths(); });
    // The close button accepts the dialog; until applyTo runs, the selection exists only in
    // m_rows.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    refreshSummary();
}

CCleanDetailDialog::~CCleanDetailDialog() = default;

void CCleanDetailDialog::buildRow(int index, QWidget* content)
{
    // The row's widget pointers are stored in m_rows, and the lambdas below capture index, so each
    // row's position in m_rows must stay fixed once it is built.
    DetailRow& row = m_rows[index];
    const bool hasChildren = !row.children.isEmpty();
    auto* block = new QFrame(content);
    block->setStyleSheet(QStringLiteral("QFrame{background:transparent;border:none;}"));
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(0);

    auto* head = new ClickableCardWidget(block);
    head->setObjectName(QStringLiteral("detailRowHeader"));
    head->setFixedHeight(32);
    head->setAttribute(Qt::WA_StyledBackground);
    head->setStyleSheet(QStringLiteral("background:#F0F0F0;border-radius:0px;"));
    head->setCursor(hasChildren ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Clicking the header toggles the child list; toggleRow ignores rows without children.
    head->onClicked = [this, index] { toggleRow(index); };
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(14, 0, 15, 0);
    h->setSpacing(0);
    // The header box starts in the state derived from the children, which can be partial.
    QCheckBox* box = rowCheckBox(head, true);
    box->setObjectName(QStringLiteral("detailRowCheck"));
    box->setCheckState(detailRowCheckState(row));
    row.checkBox = box;
    h->addWidget(box);
    h->addSpacing(12);
    h->addWidget(columnLabel(row.name, QStringLiteral("font-size:15px; color:#333333;"), kNameWidth, head), 0, Qt::AlignLeft);
    h->addSpacing(12);
    // The size label is left empty here and filled in by refreshRow at the end of buildRow.
    row.sizeLabel = columnLabel(QString(), QStringLiteral("font-size:13px; color:#333333;"), kSizeWidth, head);
    row.sizeLabel->setObjectName(QStringLiteral("detailRowSize"));
    h->addWidget(row.sizeLabel, 0, Qt::AlignLeft);
    h->addSpacing(12);
    row.actionLabel = columnLabel(QStringLiteral("操作"), QStringLiteral("font-size:13px; color:#333333;"), kActionWidth, head);
    h->addWidget(row.actionLabel);
    h->addSpacing(12);
    auto* expand = new QPushButton(head);
    expand->setObjectName(QStringLiteral("detailRowExpand"));
    expand->setFixedSize(kExpandWidth, 24);
    expand->setCursor(hasChildren ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Leaf rows have nothing to expand, so their arrow button is disabled and, through
    // updateExpandIcon, shows no icon.
    expand->setEnabled(hasChildren);
    expand->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;padding:0;} QPushButton:disabled{background:transparent;}"));
    row.expandButton = expand;
    h->addWidget(expand);
    bv->addWidget(head);

    if (hasChildren) {
        auto* box2 = new QWidget(block);
        box2->setObjectName(QStringLiteral("detailRowChildren"));
        auto* kv = new QVBoxLayout(box2);
        kv->setContentsMargins(0, 0, 0, 4);
        kv->setSpacing(0);
        for (int c = 0; c < row.children.size(); ++c) {
            DetailChildRow& child = row.children[c];
            auto* line = new QWidget(box2);
            line->setObjectName(QStringLiteral("detailChildLine"));
            line->setFixedHeight(32);
            auto* lh = new QHBoxLayout(line);
            lh->setContentsMargins(14, 0, 14, 0);
            lh->setSpacing(0);
            QCheckBox* cb = rowCheckBox(line, false);
            cb->setObjectName(QStringLiteral("detailChildCheck"));
            cb->setChecked(child.checked);
            child.checkBox = cb;
            lh->addWidget(cb);
            lh->addSpacing(12);
            // The full path goes in the tooltip, while the label shows it elided to the name
            // column's width.
            const QString shown = kplat::windowsPath(child.name);
            QLabel* path = columnLabel(QString(), QStringLiteral("font-size:14px; color:#444444;"), kNameWidth, line);
            path->setToolTip(shown);
            // The label is polished first so its font metrics reflect the style sheet's 14px font
            // before the text is elided.
            path->ensurePolished();
            path->setText(path->fontMetrics().elidedText(shown, Qt::ElideRight, kNameWidth));
            lh->addWidget(path, 0, Qt::AlignLeft);
            lh->addSpacing(12);

            auto* sizeCell = new QWidget(line);
            sizeCell->setFixedWidth(kSizeWidth);
            auto* sh = new QHBoxLayout(sizeCell);
            sh->setContentsMargins(0, 0, 0, 0);
            sh->setSpacing(0);
            auto* pill = new QLabel(formatSizeMaxGB(child.size), sizeCell);
            pill->setFixedSize(76, 24);
            pill->setStyleSheet(QStringLiteral(
                "background:#FF6767;color:#FFFFFF;border-radius:8px;font-size:12px;font-weight:400;padding-left:12px;"));
            sh->addWidget(pill, 0, Qt::AlignLeft | Qt::AlignVCenter);
            sh->addStretch();
            child.sizeCell = sizeCell;
            lh->addWidget(sizeCell, 0, Qt::AlignLeft);
            lh->addSpacing(12);

            auto* viewCell = new QWidget(line);
            viewCell->setFixedWidth(kActionWidth);
            auto* vh = new QHBoxLayout(viewCell);
            vh->setContentsMargins(0, 0, 0, 0);
            vh->setSpacing(0);
            auto* view = new QPushButton(QStringLiteral("查看"), viewCell);
            view->setObjectName(QStringLiteral("detailViewButton"));
            view->setFixedSize(52, 24);
            view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            view->setCursor(Qt::PointingHandCursor);
            view->setStyleSheet(QStringLiteral("QPushButton{color:#12C97C;font-size:14px;border:none;background:transparent;"
                                               "text-align:left;padding:0;} QPushButton:hover{color:#0FA867;}"));
            vh->addWidget(view, 0, Qt::AlignLeft | Qt::AlignVCenter);
            vh->addStretch();
            child.viewCell = viewCell;
            lh->addWidget(viewCell, 0, Qt::AlignLeft);
            lh->addSpacing(12);
            auto* spacer = new QWidget(line);
            spacer->setFixedWidth(kExpandWidth);
            child.spacer = spacer;
            lh->addWidget(spacer);
            lh->addStretch();

            kv->addWidget(line);
            auto* sep = new QFrame(box2);
            sep->setFrameShape(QFrame::HLine);
            sep->setFixedHeight(1);
            sep->setStyleSheet(QStringLiteral("border:none;background:#E6EFEA;"));
            kv->addWidget(sep);

            // A scanned folder is shown in the file manager, never handed to
            // a program that could run what it holds.
            const QString folder = child.name;
            connect(view, &QPushButton::clicked, this, [folder] {
                if (!folder.isEmpty())
                    kplat::openFolder(folder);
            });
            // The handler captures both the row index and the child index c, so it knows exactly
            // which flag to update.
            connect(cb, &QCheckBox::stateChanged, this, [this, index, c](int state) { onChildCheckChanged(index, c, state); });
        }
        // Child lists start hidden, which matches row.expanded starting false.
        box2->hide();
        row.childrenContainer = box2;
        bv->addWidget(box2);
    }
    updateExpandIcon(index);
    // The header box is connected only after its initial state is set, so building the row does
    // not trigger onRowCheckChanged.
    connect(box, &QCheckBox::stateChanged, this, [this, index](int state) { onRowCheckChanged(index, state); });
    connect(expand, &QPushButton::clicked, this, [this, index] { toggleRow(index); });
    content->layout()->addWidget(block);
    refreshRow(index);
}

void CCleanDetailDialog::refreshRow(int index)
{
    // Indices outside m_rows are ignored, here and in every per-row handler below.
    if (index < 0 || index >= m_rows.size())
        return;
    DetailRow& row = m_rows[index];
    if (row.sizeLabel)
        row.sizeLabel->setText(QStringLiteral("共 %1，已选 %2")
                                   .arg(formatSizeMaxGB(row.size), formatSizeMaxGB(detailRowSelectedBytes(row))));
    if (row.checkBox) {
        // Signals are blocked while the header box is set. Otherwise a child change that yields
        // PartiallyChecked would reach onRowCheckChanged as "on" and check every child.
        const QSignalBlocker block(row.checkBox.data());
        row.checkBox->setCheckState(detailRowCheckState(row));
    }
    refreshSummary();
}

void CCleanDetailDialog::refreshSummary()
{
    // The total shown is the item's own size, not the sum of the row sizes.
    if (m_summary)
        m_summary->setText(QStringLiteral("您已选择 <span style=\"color:#12C97C;\">%1</span>，共 "
                                          "<span style=\"color:#12C97C;\">%2</span>")
                               .arg(formatSizeMaxGB(detailSelectedBytes(m_rows)), formatSizeMaxGB(m_itemSize)));
}

void CCleanDetailDialog::onRowCheckChanged(int index, int state)
{
    if (index < 0 || index >= m_rows.size())
        return;
    DetailRow& row = m_rows[index];
    // Any state other than Unchecked counts as on. A user click on an unchecked tristate box
    // yields PartiallyChecked, which checks all children, and refreshRow then shows the box as
    // Checked.
    const bool on = state != Qt::Unchecked;
    row.checked = on;
    for (DetailChildRow& c : row.children) {
        c.checked = on;
        if (c.checkBox) {
            // Each child box is set with signals blocked, so onChildCheckChanged does not run once
            // per child.
            const QSignalBlocker block(c.checkBox.data());
            c.checkBox->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    }
    refreshRow(index);
}

void CCleanDetailDialog::onChildCheckChanged(int index, int child, int state)
{
    if (index < 0 || index >= m_rows.size() || child < 0 || child >= m_rows[index].children.size())
        return;
    DetailRow& row = m_rows[index];
    row.children[child].checked = state != Qt::Unchecked;
    // The row flag is recomputed from scratch as the OR of the children's flags.
    row.checked = false;
    for (const DetailChildRow& c : qAsConst(row.children))
        row.checked = row.checked || c.checked;
    refreshRow(index);
}

void CCleanDetailDialog::toggleRow(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    DetailRow& row = m_rows[index];
    if (row.children.isEmpty() || !row.childrenContainer)
        return;
    row.expanded = !row.expanded;
    row.childrenContainer->setVisible(row.expanded);
    updateExpandIcon(index);
    // The column widths are applied again on the next event-loop turn, after the layout has
    // reacted to the child list being shown or hidden.
    QTimer::singleShot(0, this, [this] { applyColumnWidths(); });
}

void CCleanDetailDialog::updateExpandIcon(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    DetailRow& row = m_rows[index];
    if (!row.expandButton)
        return;
    // Rows without children get an empty icon, so no arrow is drawn.
    if (row.children.isEmpty()) {
        row.expandButton->setIcon(QIcon());
        return;
    }
    const QString svg = row.expanded ? QStringLiteral(":/images/arrow_up.svg") : QStringLiteral(":/images/arrow_down.svg");
    row.expandButton->setIcon(renderSvgIcon(svg, QSize(12, 7), row.expandButton, false));
    row.expandButton->setIconSize(QSize(12, 7));
}

void CCleanDetailDialog::applyColumnWidths()
{
    for (DetailRow& row : m_rows) {
        if (row.sizeLabel)
            row.sizeLabel->setFixedWidth(kSizeWidth);
        if (row.actionLabel)
            row.actionLabel->setFixedWidth(kActionWidth);
        if (row.expandButton)
            row.expandButton->setFixedWidth(kExpandWidth);
        for (DetailChildRow& c : row.children) {
            if (c.sizeCell)
                c.sizeCell->setFixedWidth(kSizeWidth);
            if (c.viewCell)
                c.viewCell->setFixedWidth(kActionWidth);
            if (c.spacer)
                c.spacer->setFixedWidth(kExpandWidth);
        }
    }
}

void CCleanDetailDialog::applyTo(CCleanItem* target) const
{
    if (!target)
        return;
    // A leaf row contributes its own paths when checked; a row with children contributes only its
    // checked children's paths.
    QStringList selected;
    bool anyRow = false;
    for (const DetailRow& row : m_rows) {
        if (row.children.isEmpty()) {
            if (row.checked)
                selected += row.paths;
        } else {
            for (const DetailChildRow& c : row.children)
                if (c.checked)
                    selected += c.paths;
        }
        // anyRow records whether any row is at least partly checked; it becomes the item's flag
        // when the item was restored from the cache.
        anyRow = anyRow || detailRowCheckState(row) != Qt::Unchecked;
    }
    // Duplicates are removed because the same path may be listed under more than one row or child.
    selected.removeDuplicates();
    target->selectedPaths = m_restored ? QStringList() : selected;
    // An item from the cache has no files to list: its flags carry the choice.
    target->checked = m_restored ? anyRow : !selected.isEmpty();

    // Rows and sub-items are matched by position up to the shorter list; any extra sub-items keep
    // their previous flags and paths.
    const int n = qMin(m_rows.size(), target->subItems.size());
    for (int k = 0; k < n; ++k) {
        const DetailRow& row = m_rows.at(k);
        CCleanSubItem& s = target->subItems[k];
        const bool rowFlag = detailRowCheckState(row) != Qt::Unchecked;
        s.checked = rowFlag;
        s.selectedPaths.clear();
        if (row.children.isEmpty()) {
            // A checked leaf takes the sub-item's own paths, not the row's fallback list, so a
            // restored leaf ends up with empty selectedPaths and only its flag set.
            if (rowFlag)
                s.selectedPaths = s.paths;
            continue;
        }
        // Children are also matched by position, and each checked child adds its paths to the
        // sub-item's selection.
        const int m = qMin(row.children.size(), s.children.size());
        for (int l = 0; l < m; ++l) {
            CCleanChildItem& c = s.children[l];
            c.checked = row.children.at(l).checked;
            c.selectedPaths = c.checked ? c.paths : QStringList();
            if (c.checked)
                s.selectedPaths += c.paths;
        }
        s.selectedPaths.removeDuplicates();
        // For a scanned item, the sub-item counts as checked only when some checked child actually
        // has paths; a checked child with no paths leaves it unchecked.
        s.checked = m_restored ? rowFlag : !s.selectedPaths.isEmpty();
    }
}
