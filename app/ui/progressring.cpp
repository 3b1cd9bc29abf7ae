/*
 * Paints a progress ring into a transparent pixmap sized for the widget's device pixel ratio. A
 * grey full ring is drawn first, and then a green arc for the clamped percentage is drawn over it.
 */
#include "progressring.h"

#include <QPainter>
#include <QPen>
#include <QWidget>

#include <algorithm>

QPixmap renderProgressRing(int percent, const QSize& size, QWidget* widget)
{
    if (size.isEmpty())
        return QPixmap();
    qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    if (ratio <= 0)
        ratio = 1.0;
    // The pixmap is allocated in device pixels, and all drawing below uses logical units.
    QPixmap pm(size * ratio);
    pm.setDevicePixelRatio(ratio);
    pm.fill(Qt::transparent);

    const qreal side = std::min(size.width(), size.height());
    // The pen is one fifteenth of the shorter side, but never under 2 px. For a 60x60 size the pen
    // is 4 and the box is (2, 2, 56, 56), inset by half the pen so the stroke stays inside the
    // pixmap.
    const qreal width = std::max<qreal>(2.0, side / 15.0);
    const QRectF box((size.width() - side) / 2 + width / 2, (size.height() - side) / 2 + width / 2, side - width,
                     side - width);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(QStringLiteral("#EEEEEE")), width, Qt::SolidLine, Qt::FlatCap));
    p.drawEllipse(box);
    const int pct = std::clamp(percent, 0, 100);
    if (pct > 0) {
        // A round cap is used only on a partial arc. At 100 % a full ellipse is drawn with a flat
        // cap, so no cap can overlap.
        QPen arc(QColor(QStringLiteral("#35B15E")), width, Qt::SolidLine, pct >= 100 ? Qt::FlatCap : Qt::RoundCap);
        p.setPen(arc);
        if (pct >= 100)
            p.drawEllipse(box);
        else
            // Qt counts angles anticlockwise from three o'clock in 1/16 degrees.
            p.drawArc(box, 90 * 16, -pct * 360 * 16 / 100);
    }
    return pm;
}
