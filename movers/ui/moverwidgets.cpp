#include "moverwidgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QWidget>

MoverTextDelegate::MoverTextDelegate(int pixelSize, const QColor& colour, int leftShift, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_pixelSize(pixelSize)
    , m_colour(colour)
    , m_leftShift(leftShift)
{
}

MoverTextDelegate::~MoverTextDelegate() = default;

void MoverTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.state &= ~QStyle::State_HasFocus;
    const QString text = opt.text;
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    if (text.isEmpty())
        return;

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
