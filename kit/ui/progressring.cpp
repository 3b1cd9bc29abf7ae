/*
 * Paints a percentage ring into an image at three times the window's device pixel ratio and
 * returns it as a pixmap whose ratio makes it show at the requested logical size.
 */
#include "progressring.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QWidget>

QPixmap renderProgressRing(int percent, const QSize& size, QWidget* widget)
{
    const int p = qBound(0, percent, 100);
    const int w = qMax(1, size.width());
    const int h = qMax(1, size.height());
    const QWidget* window = widget ? widget->window() : nullptr;
    const qreal ratio = window ? window->devicePixelRatioF() : qGuiApp->devicePixelRatio();
    // With a ratio of 2 and a 100 × 100 size, the scale is 6: a 600 × 600 image, a 48 px band and
    // a 24 px margin.
    const qreal scale = 3.0 * ratio;

    QImage image(qMax(1, qRound(w * scale)), qMax(1, qRound(h * scale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);

    const qreal thickness = 8 * scale;
    const qreal margin = 4 * scale;
    const QRectF outer(margin, margin, image.width() - 2 * margin, image.height() - 2 * margin);
    const QRectF inner = outer.adjusted(thickness, thickness, -thickness, -thickness);
    QPainterPath ring;
    ring.addEllipse(outer);
    QPainterPath hole;
    hole.addEllipse(inner);
    ring = ring.subtracted(hole);
    painter.fillPath(ring, QColor(QStringLiteral("#EEEEEE")));

    const QColor green(QStringLiteral("#35B15E"));
    if (p > 99) {
        painter.fillPath(ring, green);
    } else if (p > 0) {
        const qreal sweep = p / 100.0 * 360.0;
        const QRectF middle = outer.adjusted(thickness / 2, thickness / 2, -thickness / 2, -thickness / 2);
        QPainterPath arc;
        arc.arcMoveTo(middle, 90);
        // Starting at 90° and sweeping negatively runs clockwise from the top; 25 percent gives a
        // 90° sweep ending at three o'clock. The arc follows the band's midline and is stroked at
        // the band's width.
        arc.arcTo(middle, 90, -sweep);
        QPainterPathStroker stroker;
        stroker.setWidth(thickness);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.fillPath(stroker.createStroke(arc), green);
    }
    painter.end();

    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}
