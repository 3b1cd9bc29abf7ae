/*
 * Builds and drives the move-history dialog: a five-column table whose first column holds check
 * boxes, an empty-state picture shown instead of rows when there are none, and a footer with a
 * summary line and a restore button. Each of setReading, setHistoryError and setRecords resets the
 * state, rebuilds the rows and refreshes the summary, so the footer reflects the latest of these
 * calls. Check changes come from a row (onItemChanged) or the check column's header
 * (onHeaderSectionClicked), and both update the header icon and the button. m_updatingRows stops
 * bulk changes from triggering a recount for every row. The button emits the checked ids, read
 * back from each row's UserRole data.
 */
#include "filemoverestorewidget.h"

#include "kit/pathtext.h"
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/uihelpers.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// The five column widths in order, check column first. They sum to 552 px, which fits in the 561
// px left by the dialog's fixed 600 px width minus its 20 and 19 px side margins.
const int kColumnWidths[] = {25, 124, 127, 136, 140};

} // namespace

FileMoveRestoreWidget::FileMoveRestoreWidget(QWidget* parent)
    : QDialog(parent)
{
    buildUi();
    // At this point there are no records, so the summary shows a count of 0 and the restore button
    // stays disabled and hidden.
    refreshSummary();
}

FileMoveRestoreWidget::~FileMoveRestoreWidget() = default;

void FileMoveRestoreWidget::buildUi()
{
    setModal(true);
    // The window is frameless, so the title bar built below, with its × button, takes the place of
    // the system title bar.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(600, 460);
    setWindowTitle(QStringLiteral("搬家记录"));
    setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 0, 19, 18);
    outer->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* titleRow = new QHBoxLayout(titleBar);
    titleRow->setContentsMargins(0, 10, 0, 10);
    titleRow->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("搬家记录"), titleBar);
    title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:700;color:#000000;"));
    titleRow->addWidget(title);
    titleRow->addStretch();
    auto* close = new QPushButton(QStringLiteral("×"), titleBar);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFixedSize(24, 24);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral(
        "QPushButton { border:none;background:transparent;color:#9A9A9A;font-size:20px; }"
        "QPushButton:hover { color:#5F5F5F; }"));
    // The × button closes the dialog through reject, the same as a cancel.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    titleRow->addWidget(close);
    outer->addWidget(titleBar);

    auto* body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background:transparent;"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 12, 0, 12);
    bodyLayout->setSpacing(0);

    m_table = new QTableWidget(0, 5, body);
    m_table->setHorizontalHeaderLabels({QString(), QStringLiteral("文件名称"), QStringLiteral("搬家日期"),
                                        QStringLiteral("原始目录"), QStringLiteral("搬家目录")});
    m_table->verticalHeader()->hide();
    // Editing, selection and focus are all off, so the only interactions are the check column's
    // boxes and the header click.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setAlternatingRowColors(false);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideRight);
    m_table->setFocusPolicy(Qt::NoFocus);
    // The columns have fixed widths and elide their texts: beside a vertical
    // scroll bar there would be only a few pixels of padding to scroll to.
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->verticalHeader()->setDefaultSectionSize(32);
    m_table->setStyleSheet(QStringLiteral(
        "QTableWidget { border:none; background:transparent; }QTableWidget::item { height: 32px; border:none; "
        "color:#555555; text-align:left;padding-left:9px;}QTableCornerButton::section { background:#F0F0F0; border:none; }"));
    installCheckIndicatorStyle(m_table);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
    // The style's own minimum (wider than the check-box column) would widen
    // the first column and push the row past the table's width.
    header->setMinimumSectionSize(kColumnWidths[0]);
    header->setStyleSheet(QStringLiteral(
        "QHeaderView { background:#F0F0F0; border:none; }QHeaderView::section {background:#F0F0F0;border:none;"
        "border-left:none;border-right:none;border-top:none;border-bottom:none;color:#333333;font-size:12px;"
        "height:34px;padding-left:9px;text-align:left;}"));
    // Applies each fixed width from kColumnWidths. The header items already exist from
    // setHorizontalHeaderLabels; the null check only guards the alignment call.
    for (int c = 0; c < 5; ++c) {
        m_table->setColumnWidth(c, kColumnWidths[c]);
        if (QTableWidgetItem* item = m_table->horizontalHeaderItem(c))
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // A click on the check column's header toggles every row; clicks on other columns are ignored
    // by the slot.
    connect(header, &QHeaderView::sectionClicked, this, &FileMoveRestoreWidget::onHeaderSectionClicked);
    connect(m_table, &QTableWidget::itemChanged, this, &FileMoveRestoreWidget::onItemChanged);
    bodyLayout->addWidget(m_table, 1);

    m_emptyState = new QWidget(body);
    auto* emptyLayout = new QVBoxLayout(m_emptyState);
    emptyLayout->setContentsMargins(0, 46, 0, 0);
    emptyLayout->setSpacing(7);
    auto* picture = new QLabel(m_emptyState);
    picture->setFixedSize(220, 196);
    picture->setAlignment(Qt::AlignCenter);
    // Picks the image by logical DPI over 96. For example, 144 dpi gives 1.5 and the 2x image, 288
    // dpi gives 3.0 and the 3x image, and anything at or below 96 is clamped to 1 and gives the 1x
    // image.
    const QScreen* screen = picture->screen();
    const qreal scale = qMax<qreal>(1.0, screen ? screen->logicalDotsPerInch() / 96.0 : 1.0);
    const QString path = scale > 2 ? QStringLiteral(":/images/record_empty_3x.png")
        : scale > 1               ? QStringLiteral(":/images/record_empty_2x.png")
                                  : QStringLiteral(":/images/record_empty_1x.png");
    QPixmap pm = loadHiDpiPixmap(path, QSize(220, 196), picture);
    // If the resource fails to load, a standard style icon at 128 px is used instead so the label
    // is never empty.
    if (pm.isNull())
        pm = style()->standardIcon(QStyle::SP_FileDialogDetailedView).pixmap(128, 128);
    picture->setPixmap(pm);
    emptyLayout->addWidget(picture, 0, Qt::AlignHCenter);
    auto* emptyText = new QLabel(QStringLiteral("暂无大文件搬家记录"), m_emptyState);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setStyleSheet(QStringLiteral("font-size:14px;color:#666666;background:transparent;"));
    emptyLayout->addWidget(emptyText, 0, Qt::AlignHCenter);
    emptyLayout->addStretch();
    // The table and the empty state both take stretch 1; rebuildRows shows exactly one of the two.
    bodyLayout->addWidget(m_emptyState, 1);
    bodyLayout->addStretch();
    outer->addWidget(body, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    m_summaryLabel = new QLabel(this);
    m_summaryLabel->setObjectName(QStringLiteral("summaryLabel"));
    // Rich text is needed because refreshSummary writes coloured HTML spans into this label.
    m_summaryLabel->setTextFormat(Qt::RichText);
    m_summaryLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    footer->addWidget(m_summaryLabel);
    footer->addStretch();
    m_restoreButton = new QPushButton(this);
    m_restoreButton->setObjectName(QStringLiteral("restoreButton"));
    m_restoreButton->setCursor(Qt::PointingHandCursor);
    m_restoreButton->setFixedSize(65, 16);
    m_restoreButton->setIcon(renderSvgIcon(QStringLiteral(":/images/revert.svg"), QSize(65, 16), m_restoreButton, true));
    m_restoreButton->setIconSize(QSize(65, 16));
    m_restoreButton->setToolTip(QStringLiteral("还原"));
    m_restoreButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none;background:transparent;padding:0px; }QPushButton:hover { background:transparent; }"
        "QPushButton:disabled { background:transparent; }"));
    connect(m_restoreButton, &QPushButton::clicked, this, &FileMoveRestoreWidget::onRestoreButtonClicked);
    // Hidden until a refresh finds at least one record.
    m_restoreButton->hide();
    footer->addWidget(m_restoreButton);
    outer->addLayout(footer);

    // Sets the empty-state layout and the table height before the dialog is first shown.
    rebuildRows();
}

// Clears the records so no row can be checked while reading; refreshSummary then shows the reading
// line and hides the button.
void FileMoveRestoreWidget::setReading()
{
    m_reading = true;
    m_historyError.clear();
    m_records.clear();
    rebuildRows();
    refreshSummary();
}

// Like setReading, this clears the rows, so a restore cannot run on records that may be stale.
void FileMoveRestoreWidget::setHistoryError(const QString& text)
{
    m_reading = false;
    m_historyError = text;
    m_records.clear();
    rebuildRows();
    refreshSummary();
}

// The records replace the previous ones whole. Every row starts unchecked, so earlier check marks
// do not carry over.
void FileMoveRestoreWidget::setRecords(const QList<FileMoveRecord>& records)
{
    m_reading = false;
    m_historyError.clear();
    m_records = records;
    rebuildRows();
    refreshSummary();
}

void FileMoveRestoreWidget::rebuildRows()
{
    // Setting items and check states here emits itemChanged; the flag makes onItemChanged ignore
    // those signals until all rows exist.
    m_updatingRows = true;
    // Clearing to zero first deletes every old item before the new row count is set.
    m_table->setRowCount(0);
    m_table->setRowCount(m_records.size());
    for (int i = 0; i < m_records.size(); ++i) {
        const FileMoveRecord& r = m_records.at(i);
        auto* check = new QTableWidgetItem;
        check->setFlags((check->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        check->setCheckState(Qt::Unchecked);
        // The record id is stored on the check item so checkedRecordIds can read it straight from
        // the row, without looking back into m_records.
        check->setData(Qt::UserRole, QVariant::fromValue<qint64>(r.id));
        m_table->setItem(i, 0, check);
        auto* name = new QTableWidgetItem(r.fileName);
        name->setToolTip(r.fileName);
        m_table->setItem(i, 1, name);
        m_table->setItem(i, 2, new QTableWidgetItem(r.moveDate));
        // The path may be elided in its fixed-width column, so the full shown text is repeated as
        // the tooltip.
        auto* source = new QTableWidgetItem(shownPath(r.sourceDir));
        source->setToolTip(shownPath(r.sourceDir));
        m_table->setItem(i, 3, source);
        auto* target = new QTableWidgetItem(shownPath(r.targetDir));
        target->setToolTip(shownPath(r.targetDir));
        m_table->setItem(i, 4, target);
    }
    m_updatingRows = false;
    // Every row was just created unchecked, so the header box shows unchecked too.
    setHeaderChecked(false);
    const bool any = !m_records.isEmpty();
    m_restoreButton->setVisible(any);
    m_emptyState->setVisible(!any);
    // With rows present, the table may grow into the body. With none, it is held at the header's
    // height plus 2, so only the column bar shows above the empty state.
    if (any) {
        m_table->setMinimumHeight(0);
        m_table->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        m_table->setFixedHeight(m_table->horizontalHeader()->sizeHint().height() + 2);
    }
}

void FileMoveRestoreWidget::refreshSummary()
{
    // The row count always equals the number of records, because rebuildRows sizes the table from
    // m_records.
    const int n = m_table->rowCount();
    if (m_reading || !m_historyError.isEmpty()) {
        // Nothing is offered for a restore while the records are unknown.
        m_summaryLabel->setText(
            m_reading ? QStringLiteral("<span style=\"font-size:12px;color:#666666;\">正在读取搬家记录…</span>")
                      : QStringLiteral("<span style=\"font-size:12px;color:#FF2D2D;\">%1</span>")
                            .arg(m_historyError.toHtmlEscaped()));
        m_restoreButton->setEnabled(false);
        m_restoreButton->setVisible(false);
        return;
    }
    m_summaryLabel->setText(
        QStringLiteral("<span style=\"font-size:12px;color:#666666;\">共 </span><span style=\"font-size:12px;"
                       "color:#35B15E;\">%1</span><span style=\"font-size:12px;color:#666666;\"> 项搬家记录，你可以从搬家"
                       "目录还原到原始目录</span>")
            .arg(n));
    // The button is enabled only when at least one row is checked. For example, 4 records with
    // none checked shows the button but greyed out.
    m_restoreButton->setEnabled(n >= 1 && !checkedRecordIds().isEmpty());
    m_restoreButton->setVisible(n >= 1);
}

// Only stores the flag and swaps the header icon; the row check boxes are left unchanged.
void FileMoveRestoreWidget::setHeaderChecked(bool checked)
{
    m_headerChecked = checked;
    if (QTableWidgetItem* item = m_table->horizontalHeaderItem(0)) {
        item->setText(QString());
        item->setIcon(renderSvgIcon(checked ? QStringLiteral(":/images/item_check.svg")
                                            : QStringLiteral(":/images/item_uncheck.svg"),
                                    QSize(15, 15), m_table, true));
    }
}

void FileMoveRestoreWidget::onHeaderSectionClicked(int logicalIndex)
{
    if (logicalIndex != 0)
        return;
    // Flips the stored header state and applies it to every row. For example, 3 unchecked rows
    // with the header off all become checked. The flag suppresses onItemChanged for each row, so
    // the header icon is set once afterwards.
    m_updatingRows = true;
    m_headerChecked = !m_headerChecked;
    for (int i = 0; i < m_table->rowCount(); ++i)
        if (QTableWidgetItem* item = m_table->item(i, 0))
            item->setCheckState(m_headerChecked ? Qt::Checked : Qt::Unchecked);
    m_updatingRows = false;
    setHeaderChecked(m_headerChecked);
    refreshSummary();
}

void FileMoveRestoreWidget::onItemChanged(QTableWidgetItem* item)
{
    // Ignores null items, changes made during bulk updates, and changes in columns other than the
    // check column.
    if (!item || m_updatingRows || item->column() != 0)
        return;
    int count = 0;
    for (int i = 0; i < m_table->rowCount(); ++i)
        if (QTableWidgetItem* it = m_table->item(i, 0))
            if (it->checkState() == Qt::Checked)
                ++count;
    const int rows = m_table->rowCount();
    // The header is checked only when every row is checked, and never for an empty table. For
    // example, 2 of 3 checked leaves it unchecked, so the next header click checks all rows.
    setHeaderChecked(rows > 0 && count == rows);
    refreshSummary();
}

void FileMoveRestoreWidget::onRestoreButtonClicked()
{
    const QList<qint64> ids = checkedRecordIds();
    // Nothing is emitted when no row is checked; the owner receives only non-empty id lists.
    if (!ids.isEmpty())
        emit restoreClicked(ids);
}

QList<qint64> FileMoveRestoreWidget::checkedRecordIds() const
{
    // The ids come out in row order, which is the order the records were passed to setRecords.
    QList<qint64> ids;
    for (int i = 0; i < m_table->rowCount(); ++i) {
        const QTableWidgetItem* item = m_table->item(i, 0);
        if (item && item->checkState() == Qt::Checked)
            ids.append(item->data(Qt::UserRole).toLongLong());
    }
    return ids;
}
