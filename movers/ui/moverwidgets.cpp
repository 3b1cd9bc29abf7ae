/*
 * Paints the cells of the mover result trees. Every delegate first has the style draw the item
 * bare, with background, selection, check box and icon but no text and no focus frame, then draws
 * the text itself. The name and path columns get elided text in a fixed pixel size and colour, the
 * size column a rounded badge, and the action column centred text coloured by a flag on a sibling
 * cell. sizeBadgeWidth gives the width the badge takes, measured from the widest figure it is
 * meant to hold.
 */
#include "moverwidgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

QString MoverCellDelegate::paintItemWithoutText(QPainter* painter, const QStyleOptionViewItem& option,
                                                const QModelIndex& index, QStyleOptionViewItem* out) const
{
    *out = option;
    initStyleOption(out, index);
    // Clearing the focus state keeps the style from drawing a focus frame around the current cell.
    out->state &= ~QStyle::State_HasFocus;
    const QString text = out->text;
    // The text is emptied before drawControl so the style paints everything except the text; the
    // caller gets the text back and draws it itself.
    out->text.clear();
    // An option without a widget falls back to the application style, so painting works outside a
    // view too.
    QStyle* style = out->widget ? out->widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, out, painter, out->widget);
    return text;
}

MoverTextDelegate::MoverTextDelegate(int pixelSize, const QColor& colour, int leftShift, QObject* parent)
    : MoverCellDelegate(parent)
    , m_pixelSize(pixelSize)
    , m_colour(colour)
    , m_leftShift(leftShift)
{
}

MoverTextDelegate::~MoverTextDelegate() = default;

void MoverTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt;
    const QString text = paintItemWithoutText(painter, option, index, &opt);
    // An empty text leaves the cell exactly as the style drew it.
    if (text.isEmpty())
        return;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();

    QFont font = opt.font;
    font.setPixelSize(m_pixelSize);
    font.setBold(false);
    // The style's text rectangle already sits after the check box and icon, and the shift comes on
    // top of it. With TypeTextDelegate's shift of 4, a rectangle starting at x 40 now starts at
    // 44, and it is 4 px narrower, because only its left edge moves.
    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    rect.setLeft(rect.left() + m_leftShift);
    // Eliding is measured with the font set up here rather than the option's, so the ellipsis
    // falls where the drawn text really ends.
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
    // Saving and restoring the painter keeps the font and pen changes from leaking into the view's
    // later painting.
    painter->save();
    painter->setFont(font);
    painter->setPen(m_colour);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, elided);
    painter->restore();
}

TypeTextDelegate::TypeTextDelegate(QObject* parent)
    : MoverTextDelegate(14, QColor(QStringLiteral("#333333")), 4, parent)
{
}

TypeTextDelegate::~TypeTextDelegate() = default;

PathTextDelegate::PathTextDelegate(QObject* parent)
    : MoverTextDelegate(12, QColor(QStringLiteral("#999999")), 0, parent)
{
}

PathTextDelegate::~PathTextDelegate() = default;

int sizeBadgeWidth(const QFont& base)
{
    QFont f = base;
    f.setBold(true);
    f.setPixelSize(10);
    // The text is measured with 6 px on each side. If "9999.99MB" measured 50 px, the badge would
    // be 62 px; if it measured 40 px, the result is raised to 56.
    return qMax(56, QFontMetrics(f).horizontalAdvance(QStringLiteral("9999.99MB")) + 2 * 6);
}

SizeBadgeDelegate::SizeBadgeDelegate(QObject* parent)
    : MoverCellDelegate(parent)
{
}

SizeBadgeDelegate::~SizeBadgeDelegate() = default;

void SizeBadgeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt;
    // Trimming means a cell holding only spaces gets no badge.
    const QString text = paintItemWithoutText(painter, option, index, &opt).trimmed();
    if (text.isEmpty())
        return;
    // The colour follows the size stored at Qt::UserRole, not the text. A missing value reads as 0
    // and so gives a grey badge.
    const qint64 size = index.data(Qt::UserRole).toLongLong();
    const QColor badge(size <= 0 ? QStringLiteral("#D8D8D8") : QStringLiteral("#FB560A"));
    const QPoint centre = opt.rect.center();
    const int width = sizeBadgeWidth(opt.font);
    // The badge ends one pixel left of the cell's centre line and is vertically centred. For a
    // centre of (200, 20) and a width of 56, it spans x 144 to 199 and y 11 to 28.
    const QRect rect(centre.x() - width, centre.y() - 9, width, 18);
    QFont font = opt.font;
    font.setBold(true);
    font.setPixelSize(10);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(badge);
    painter->drawRoundedRect(rect, 4, 4);
    painter->setPen(QColor(QStringLiteral("#FFFFFF")));
    painter->setFont(font);
    painter->drawText(rect, Qt::AlignCenter, text);
    painter->restore();
}

ActionTextDelegate::ActionTextDelegate(int pixelSize, int movedColumn, QObject* parent)
    : MoverCellDelegate(parent)
    , m_pixelSize(pixelSize)
    , m_movedColumn(movedColumn)
{
}

ActionTextDelegate::~ActionTextDelegate() = default;

void ActionTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt;
    const QString text = paintItemWithoutText(painter, option, index, &opt);
    if (text.isEmpty())
        return;
    // The flag comes from the same row's movedColumn cell at Qt::UserRole + 1. A negative column
    // skips the lookup, so the text is never red.
    const bool moved = m_movedColumn >= 0 && index.sibling(index.row(), m_movedColumn).data(Qt::UserRole + 1).toBool();
    QFont font = opt.font;
    font.setPixelSize(m_pixelSize);
    font.setBold(false);
    painter->save();
    painter->setPen(QColor(moved ? QStringLiteral("#FF5A5F") : QStringLiteral("#35B15E")));
    painter->setFont(font);
    // The text is centred on the whole cell rectangle, not on the style's text rectangle, so any
    // check box or icon space is ignored.
    painter->drawText(opt.rect, Qt::AlignCenter, text);
    painter->restore();
}
