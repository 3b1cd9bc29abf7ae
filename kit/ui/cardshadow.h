#pragma once
// A soft shadow under a card, painted by a widget of its own just beneath
// the card in the same parent. Unlike a graphics effect on the card, the
// shadow is drawn once per repaint of the area it covers: a card whose
// texts change never paints its shadow over an older one (grey rectangles
// growing below and beside it on some displays).

#include <QColor>
#include <QPointF>

class QWidget;

// Follows the card (moves, resizes, shows and hides with it); owned by the
// card's parent. blurRadius as QGraphicsDropShadowEffect's.
QWidget* attachCardShadow(QWidget* card, qreal blurRadius, const QPointF& offset, const QColor& colour,
                          int cornerRadius);
