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
    out->state &= ~QStyle::State_HasFocus;
    const QString text = out->text;
    out->text.clear();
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
    if (text.isEmpty())
        return;
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();

    QFont font = opt.font;
    font.setPixelSize(m_pixelSize);
    font.setBold(false);
    QRect rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
    rect.setLeft(rect.left() + m_leftShift);
    const QString elided = QFontMetrics(font).elidedText(text, Qt::ElideRight, rect.width());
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
