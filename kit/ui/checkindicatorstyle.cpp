/*
 * A proxy style that draws check box indicators and item-view check marks from SVG resource
 * pictures and leaves every other primitive to its base style. pictureFor picks the picture from
 * the option state. picture renders it at the rectangle's size and the widget's pixel ratio,
 * caching each pixmap under a key of path, size and ratio. drawPrimitive centres the pixmap in the
 * option's rectangle. shared makes one instance on first use, parented to the application, and
 * installCheckIndicatorStyle gives it to a widget.
 */
#include "checkindicatorstyle.h"

#include "uihelpers.h"
#include "platform/appstyle.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleOption>
#include <QWidget>

#include <cmath>

namespace {

int roundHalfAway(double v)
{
    // Rounds halves away from zero: 7.5 gives 8, -7.5 gives -8, 7.4 gives 7.
    return int(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

} // namespace

// A null base is replaced by the style kplat::newStyleLikeApplications returns, which QProxyStyle
// then uses as its base.
CheckIndicatorStyle::CheckIndicatorStyle(QStyle* base)
    : QProxyStyle(base ? base : kplat::newStyleLikeApplications())
{
}

CheckIndicatorStyle::~CheckIndicatorStyle() = default;

QString CheckIndicatorStyle::pictureFor(QStyle::State state)
{
    // NoChange is tested first, so a state carrying both NoChange and On shows the partly checked
    // picture.
    if (state & State_NoChange)
        return QStringLiteral(":/images/item_midcheck.svg");
    if (state & State_On)
        return QStringLiteral(":/images/item_check.svg");
    return QStringLiteral(":/images/item_uncheck.svg");
}

QPixmap CheckIndicatorStyle::picture(const QString& path, const QSize& size, const QWidget* widget) const
{
    // The drawing depends on the picture, the size and the ratio only.
    const qreal ratio = widget && widget->devicePixelRatioF() > 0 ? widget->devicePixelRatioF() : 1.0;
    // Example: the checked picture at 15×15 and ratio 2 gets the key path + "|15x15|2". Each new
    // size or ratio adds one more entry.
    const QString key = QStringLiteral("%1|%2x%3|%4").arg(path).arg(size.width()).arg(size.height()).arg(ratio);
    auto it = m_cache.constFind(key);
    if (it != m_cache.constEnd())
        return it.value();
    // renderSvg takes a non-const widget, hence the cast.
    const QPixmap pm = renderSvg(path, size, const_cast<QWidget*>(widget), true);
    m_cache.insert(key, pm);
    return pm;
}

void CheckIndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                        QPainter* painter, const QWidget* widget) const
{
    if ((element != PE_IndicatorCheckBox && element != PE_IndicatorItemViewItemCheck) || !option || !painter) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QRect r = option->rect;
    QSize size = r.size();
    // An invalid or empty rectangle falls back to 15×15, so a picture is still rendered.
    if (!size.isValid() || size.isEmpty())
        size = QSize(15, 15);
    const QPixmap pm = picture(pictureFor(option->state), size, widget);
    // If no pixmap could be rendered, the base style draws the indicator instead.
    if (pm.isNull()) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const qreal ratio = pm.devicePixelRatio() > 0 ? pm.devicePixelRatio() : 1.0;
    // The logical size comes from device pixels: a 30-pixel pixmap at ratio 2 is 15 wide, and in a
    // 21-wide rectangle it is placed at x + (21 − 15) / 2 = x + 3.
    const int w = roundHalfAway(pm.width() / ratio);
    const int h = roundHalfAway(pm.height() / ratio);
    painter->drawPixmap(r.x() + (r.width() - w) / 2, r.y() + (r.height() - h) / 2, pm);
}

CheckIndicatorStyle* CheckIndicatorStyle::shared()
{
    // A QPointer, so if the style is ever deleted the next call builds a new one instead of
    // returning a dangling pointer.
    static QPointer<CheckIndicatorStyle> style;
    if (!style) {
        style = new CheckIndicatorStyle;
        style->setParent(qApp);
    }
    return style;
}

void installCheckIndicatorStyle(QWidget* widget)
{
    if (!widget)
        return;
    widget->setStyle(CheckIndicatorStyle::shared());
}
