#include "softwaremoverunwidget.h"

#include "app/pathtext.h"
#include "app/sizetext.h"
#include "app/ui/rotatingsvgicon.h"
#include "app/ui/uihelpers.h"
#include "junkclean/ui/appicon.h"
#include "movers/moverhelpers.h"
#include "movers/ui/moverwidgets.h"
#include "platform/machine.h"
#include "platform/paths.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kRowsPerBatch = 12;
constexpr int kActionableRole = Qt::UserRole + 1;
const QString kLoadingIcon = QStringLiteral(":/images/loading.svg");

// The size column: the size on a badge that ends at the cell's centre,
// grey for nothing, orange for anything.
class SizeBadgeDelegate : public MoverCellDelegate {
public:
    using MoverCellDelegate::MoverCellDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt;
        const QString text = paintItemWithoutText(painter, option, index, &opt).trimmed();
        if (text.isEmpty())
            return;
        const qint64 size = index.data(Qt::UserRole).toLongLong();
        QFont font = opt.font;
        font.setBold(true);
        font.setPixelSize(10);
        const QRect badge(opt.rect.center().x() - 56, opt.rect.center().y() - 9, 56, 18);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(size <= 0 ? QStringLiteral("#D8D8D8") : QStringLiteral("#FB560A")));
        painter->drawRoundedRect(badge, 4, 4);
        painter->setPen(QColor(QStringLiteral("#FFFFFF")));
        painter->setFont(font);
        painter->drawText(badge, Qt::AlignCenter, text);
        painter->restore();
    }
};

// The action column: "搬家", "还原" or "不可搬" in green, centred.
class ActionTextDelegate : public MoverCellDelegate {
public:
    using MoverCellDelegate::MoverCellDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt;
        const QString text = paintItemWithoutText(painter, option, index, &opt);
        if (text.isEmpty())
            return;
        QFont font = opt.font;
        font.setPixelSize(14);
        font.setBold(false);
        painter->save();
        painter->setPen(QColor(QStringLiteral("#35B15E")));
        painter->setFont(font);
        painter->drawText(opt.rect, Qt::AlignCenter, text);
        painter->restore();
    }
};

QString sizeSortLabel(bool descending)
{
    return QStringLiteral("大小 %1").arg(descending ? QStringLiteral("↓") : QStringLiteral("↑"));
}

QString summary(int count, qint64 total)
{
    return QStringLiteral("发现<span style=\"color:#FF6767;\">%1</span>项可优化，可释放<span style=\"color:#FF6767;\">%2</span>")
        .arg(count)
        .arg(formatSizeNoSpace(total));
}

// A target on a drive of the machine reads as the user knows it ("D:/软件搬家").
QString targetDisplayText(const QString& path)
{
    if (path.startsWith(QLatin1Char('/')) && kplat::Machine::current()->driveOf(path))
        return kplat::windowsPath(path, true);
    return path;
}

} // namespace

SoftwareMoveRunWidget::SoftwareMoveRunWidget(QWidget* parent)
    : QWidget(parent)
{
    buildUi();
    setTargetPath(firstNonSystemDrive() + QStringLiteral("/软件搬家"));
    startScanning();
}

SoftwareMoveRunWidget::~SoftwareMoveRunWidget() = default;

void SoftwareMoveRunWidget::buildUi()
{
    setStyleSheet(QStringLiteral("background-color:transparent;"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(19, 0, 16, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 10);
    headerLayout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(13);
    auto* tips = new QLabel(header);
    tips->setFixedSize(40, 40);
    tips->setStyleSheet(QStringLiteral("background:transparent;"));
    tips->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), tips->size(), tips, true));
    top->addWidget(tips);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    m_summaryLabel = new QLabel(header);
    m_summaryLabel->setTextFormat(Qt::RichText);
    m_summaryLabel->setStyleSheet(QStringLiteral("font-size:20px;font-weight:500;color:#000000;"));
    QFont summaryFont = m_summaryLabel->font();
    summaryFont.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    m_summaryLabel->setFont(summaryFont);
    m_diskLabel = new QLabel(header);
    m_diskLabel->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    m_diskLabel->setFixedHeight(20);
    m_diskLabel->setWordWrap(false);
    m_diskLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    texts->addWidget(m_summaryLabel);
    texts->addWidget(m_diskLabel);
    top->addLayout(texts, 1);
    top->addStretch();
    m_refreshButton = new QPushButton(header);
    m_refreshButton->setFixedSize(73, 18);
    m_refreshButton->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), m_refreshButton->size(), m_refreshButton));
    m_refreshButton->setIconSize(m_refreshButton->size());
    m_refreshButton->setCursor(Qt::PointingHandCursor);
    m_refreshButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    top->addWidget(m_refreshButton);
    top->addSpacing(9);
    // Kept hidden: moves are started from each row's action.
    m_moveButton = new QPushButton(QStringLiteral("一键搬家"), header);
    m_moveButton->setFixedSize(120, 40);
    m_moveButton->setEnabled(false);
    applyMoveButtonStyle(false);
    m_moveButton->hide();
    top->addWidget(m_moveButton);
    headerLayout->addLayout(top);
    headerLayout->addSpacing(14);
    auto* separatorBox = new QWidget(header);
    auto* separatorLayout = new QHBoxLayout(separatorBox);
    separatorLayout->setContentsMargins(0, 0, 0, 0);
    separatorLayout->setSpacing(0);
    auto* line = new QFrame(separatorBox);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("border:none; background-color:#E8E8E8;"));
    separatorLayout->addWidget(line);
    headerLayout->addWidget(separatorBox);
    headerLayout->addSpacing(8);
    layout->addWidget(header);

    auto* columns = new QWidget(this);
    columns->setFixedSize(664, 32);
    columns->setStyleSheet(QStringLiteral("background:#F0F0F0;border:none;"));
    auto* columnsLayout = new QHBoxLayout(columns);
    columnsLayout->setContentsMargins(12, 0, 0, 0);
    columnsLayout->setSpacing(0);
    auto columnLabel = [columns](const QString& text, int width) {
        auto* l = new QLabel(text, columns);
        l->setFixedWidth(width);
        l->setStyleSheet(QStringLiteral("font-size:12px;color:#333333;"));
        return l;
    };
    columnsLayout->addWidget(columnLabel(QStringLiteral("软件"), 70));
    columnsLayout->addSpacing(167);
    columnsLayout->addWidget(columnLabel(QStringLiteral("位置"), 200));
    columnsLayout->addSpacing(132);
    m_sizeSortButton = new QPushButton(sizeSortLabel(m_sortDescending), columns);
    m_sizeSortButton->setCursor(Qt::PointingHandCursor);
    m_sizeSortButton->setFixedHeight(24);
    m_sizeSortButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; font-size:12px; color:#333333; padding:0; }"
        "QPushButton:hover { color:#35B15E; }"));
    columnsLayout->addWidget(m_sizeSortButton);
    columnsLayout->addSpacing(90);
    columnsLayout->addWidget(columnLabel(QStringLiteral("操作"), 40));
    columnsLayout->addStretch();
    layout->addWidget(columns);

    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(4);
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setUniformRowHeights(true);
    m_tree->setAlternatingRowColors(false);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setIconSize(QSize(24, 24));
    m_tree->setStyleSheet(QStringLiteral(
        "QTreeWidget { border:none; background:#FFFFFF; outline:0; }QTreeView { outline:0; }"
        "QTreeWidget::item { height: 42px; border-bottom: 1px solid #E8E8E8; padding-left:9px; padding-right:14px; }"
        "QTreeView::branch { image:none; image:none; }"));
    m_tree->setColumnWidth(0, 170);
    m_tree->setColumnWidth(1, 300);
    m_tree->setColumnWidth(2, 140);
    m_tree->setColumnWidth(3, 20);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setItemDelegateForColumn(0, new SoftwareTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(1, new PathTextDelegate(m_tree));
    m_tree->setItemDelegateForColumn(2, new SizeBadgeDelegate(m_tree));
    m_tree->setItemDelegateForColumn(3, new ActionTextDelegate(m_tree));
    layout->addWidget(m_tree, 1);
    layout->addSpacing(18);

    auto* footer = new QWidget(this);
    footer->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    auto* footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(0, 8, 0, 15);
    footerLayout->setSpacing(10);
    m_targetPathLabel = new QLabel(footer);
    m_targetPathLabel->setTextFormat(Qt::PlainText);
    m_targetPathLabel->setStyleSheet(QStringLiteral("background:transparent;font-size:13px;color:#666666;"));
    m_selectPathButton = new QPushButton(QStringLiteral("选择位置"), footer);
    m_selectPathButton->setCursor(Qt::PointingHandCursor);
    m_selectPathButton->setStyleSheet(QStringLiteral(
        "QPushButton { border:none;background:transparent;color:#35B15E;font-size:13px; }"
        "QPushButton:hover { color:#27914A; }"));
    footerLayout->addWidget(m_targetPathLabel);
    footerLayout->addWidget(m_selectPathButton);
    footerLayout->addStretch();
    layout->addWidget(footer);

    m_fillTimer = new QTimer(this);
    m_fillTimer->setInterval(0);
    connect(m_refreshButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::reScanClicked);
    connect(m_sizeSortButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::onSizeSortClicked);
    connect(m_tree, &QTreeWidget::itemClicked, this, &SoftwareMoveRunWidget::onTreeItemClicked);
    connect(m_selectPathButton, &QPushButton::clicked, this, &SoftwareMoveRunWidget::onSelectPathClicked);
    connect(m_fillTimer, &QTimer::timeout, this, &SoftwareMoveRunWidget::buildNextItemBatch);
}

void SoftwareMoveRunWidget::applyMoveButtonStyle(bool busy)
{
    if (!m_moveButton)
        return;
    const QString radius = busy ? QStringLiteral("20px") : QStringLiteral("18px");
    const QString spacing = busy ? QStringLiteral("6px") : QStringLiteral("0px");
    m_moveButton->setStyleSheet(
        QStringLiteral("QPushButton {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
                       "color:#FFFFFF; border:none; border-radius:%1; font-size:14px; font-weight:700; spacing:%2; "
                       "padding:0px;}QPushButton:disabled {background: qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 "
                       "#6EFD9E, stop:1 #35B15E);color:#FFFFFF; border:none; border-radius:%1; font-size:14px; "
                       "font-weight:700; spacing:%2; padding:0px;}")
            .arg(radius, spacing));
}

void SoftwareMoveRunWidget::startScanning()
{
    m_scanning = true;
    m_itemList.clear();
    m_fillList.clear();
    m_nextRow = 0;
    m_filling = false;
    m_fillTimer->stop();
    m_tree->clear();
    showSummary(0, 0);
    m_moveButton->setText(QStringLiteral("扫描中"));
    startRotatingSvgIcon(m_moveButton, kLoadingIcon, QSize(20, 20), false);
    m_moveButton->setEnabled(false);
    m_moveButton->setFixedSize(120, 40);
    applyMoveButtonStyle(true);
    m_moveButton->hide();
    m_refreshButton->hide();
}

void SoftwareMoveRunWidget::showSummary(int count, qint64 total)
{
    m_summaryLabel->setText(summary(count, total));
    m_diskLabel->setText(systemDiskSummaryText());
}

void SoftwareMoveRunWidget::sortByCurrentOrder()
{
    const bool descending = m_sortDescending;
    std::sort(m_itemList.begin(), m_itemList.end(), [descending](const SoftwareMoveItem& a, const SoftwareMoveItem& b) {
        if (a.size == b.size)
            return QString::localeAwareCompare(a.name, b.name) < 0;
        return descending ? a.size > b.size : a.size < b.size;
    });
}

void SoftwareMoveRunWidget::updateScanProgress(const SoftwareMoveScanProgress& progress)
{
    if (!m_scanning)
        return;
    m_itemList = progress.items;
    sortByCurrentOrder();
    rebuildRows();
    showSummary(m_itemList.size(), progress.total);
}

void SoftwareMoveRunWidget::setItems(const QList<SoftwareMoveItem>& items)
{
    m_scanning = false;
    m_itemList = items;
    // A new list comes largest first, whatever order the button last chose.
    std::sort(m_itemList.begin(), m_itemList.end(), [](const SoftwareMoveItem& a, const SoftwareMoveItem& b) {
        if (a.size == b.size)
            return QString::localeAwareCompare(a.name, b.name) < 0;
        return a.size > b.size;
    });
    rebuildRows();
}

SoftwareMoveItem SoftwareMoveRunWidget::itemAt(int index) const
{
    return index >= 0 && index < m_itemList.size() ? m_itemList.at(index) : SoftwareMoveItem();
}

void SoftwareMoveRunWidget::setTargetPath(const QString& path)
{
    m_targetPath = QDir::cleanPath(QString(path.trimmed()).replace(QLatin1Char('\\'), QLatin1Char('/')));
    m_targetPathLabel->setText(targetText());
}

QString SoftwareMoveRunWidget::summaryText() const
{
    return m_summaryLabel->text();
}

QString SoftwareMoveRunWidget::targetText() const
{
    return QStringLiteral("搬家到：%1").arg(targetDisplayText(m_targetPath));
}

QString SoftwareMoveRunWidget::sizeSortText() const
{
    return m_sizeSortButton->text();
}

void SoftwareMoveRunWidget::onSizeSortClicked()
{
    m_sortDescending = !m_sortDescending;
    m_sizeSortButton->setText(sizeSortLabel(m_sortDescending));
    sortByCurrentOrder();
    rebuildRows();
}

void SoftwareMoveRunWidget::rebuildRows()
{
    m_fillTimer->stop();
    m_tree->clear();
    m_fillList = m_itemList;
    m_nextRow = 0;
    m_filling = true;
    if (m_fillList.isEmpty())
        finishFill();
    else
        m_fillTimer->start();
}

void SoftwareMoveRunWidget::buildNextItemBatch()
{
    if (!m_tree || !m_filling) {
        m_fillTimer->stop();
        return;
    }
    for (int n = 0; n < kRowsPerBatch && m_nextRow < m_fillList.size(); ++n, ++m_nextRow) {
        const SoftwareMoveItem& item = m_fillList.at(m_nextRow);
        const bool actionable = item.moved || !item.isWindowsInstaller;
        auto* row = new QTreeWidgetItem(m_tree);
        row->setText(0, item.name);
        row->setIcon(0, resolveAppIcon(item.icon, QString(), item.path));
        row->setData(0, Qt::UserRole, m_nextRow);
        row->setText(1, item.path);
        row->setText(2, formatSizeNoSpace(item.size));
        row->setData(2, Qt::UserRole, item.size);
        row->setText(3, item.moved ? QStringLiteral("还原")
                                   : item.isWindowsInstaller ? QStringLiteral("不可搬") : QStringLiteral("搬家"));
        row->setData(3, kActionableRole, actionable);
    }
    refreshSummary();
    if (m_nextRow >= m_fillList.size()) {
        m_fillTimer->stop();
        finishFill();
    }
}

void SoftwareMoveRunWidget::finishFill()
{
    m_filling = false;
    refreshSummary();
}

void SoftwareMoveRunWidget::refreshSummary()
{
    qint64 total = 0;
    for (const SoftwareMoveItem& item : qAsConst(m_itemList))
        total += item.size;
    showSummary(m_itemList.size(), total);
    if (m_scanning)
        return;
    stopRotatingSvgIcon(m_moveButton);
    m_moveButton->setIcon(QIcon());
    m_moveButton->setIconSize(QSize(0, 0));
    m_moveButton->setText(QStringLiteral("一键搬家"));
    m_moveButton->setEnabled(false);
    m_moveButton->setFixedSize(120, 40);
    applyMoveButtonStyle(false);
    m_moveButton->hide();
    m_refreshButton->show();
}

void SoftwareMoveRunWidget::onTreeItemClicked(QTreeWidgetItem* item, int column)
{
    if (!item || m_scanning || column != 3)
        return;
    if (item->data(3, kActionableRole).toBool())
        emit moveItemClicked(item->data(0, Qt::UserRole).toInt());
}

void SoftwareMoveRunWidget::onSelectPathClicked()
{
    const QString start = m_targetPath.startsWith(QLatin1Char('/')) ? m_targetPath : kplat::hostPath(m_targetPath);
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("选择搬家目标文件夹"), start,
                                                             QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    setTargetPath(chosen);
    emit selectTargetPathClicked();
}
