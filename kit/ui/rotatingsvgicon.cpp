/*
 * Spins an SVG icon on a button. A helper object, a child of the button found again by its object
 * name, renders the SVG once into a cached pixmap. Every 16 ms it draws that pixmap rotated into a
 * new frame and sets the frame as the button's icon, turning once per second by a clock that
 * setClock can replace. setSource must provide a pixmap before start does anything.
 */
#include "rotatingsvgicon.h"

#include "uihelpers.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QPainter>

namespace {

qint64 realClock()
{
    // Started on the first call, so times count from the first use of the real clock.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

RotatingSvgIconHelper::Clock g_clock = &realClock;

} // namespace

void RotatingSvgIconHelper::setClock(Clock clock)
{
    // A null clock restores the real one.
    g_clock = clock ? clock : &realClock;
}

RotatingSvgIconHelper::RotatingSvgIconHelper(QAbstractButton* button)
    : QObject(button)
    , m_button(button)
{
    setObjectName(QLatin1String(objectNameTag));
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &RotatingSvgIconHelper::tick);
}

RotatingSvgIconHelper::~RotatingSvgIconHelper() = default;

RotatingSvgIconHelper* RotatingSvgIconHelper::find(QAbstractButton* button)
{
    if (!button)
        return nullptr;
    // Only direct children count: a helper of a nested button is not ours.
    QObject* o = button->findChild<QObject*>(QLatin1String(objectNameTag), Qt::FindDirectChildrenOnly);
    // The cast returns null for any other object that carries the same name.
    return dynamic_cast<RotatingSvgIconHelper*>(o);
}

RotatingSvgIconHelper* RotatingSvgIconHelper::ensure(QAbstractButton* button)
{
    if (!button)
        return nullptr;
    if (auto* h = find(button))
        return h;
    return new RotatingSvgIconHelper(button);
}

qint64 RotatingSvgIconHelper::now() const
{
    return g_clock();
}

void RotatingSvgIconHelper::setSource(const QString& svgPath, const QSize& size, bool trim)
{
    // Renders again only when path, size or trim changes or nothing is cached yet; m_renderCount
    // counts these renders.
    const bool redraw = svgPath != m_path || size != m_size || trim != m_trim || m_pixmap.isNull();
    m_path = svgPath;
    m_size = size;
    m_trim = trim;
    if (redraw) {
        m_pixmap = renderSvg(m_path, m_size, m_button, m_trim);
        ++m_renderCount;
    }
}

void RotatingSvgIconHelper::start()
{
    // A running animation is left alone, so a repeated start neither restarts the timer nor resets
    // the angle.
    if (!m_button || m_pixmap.isNull() || m_timer.isActive())
        return;
    m_startMs = now();
    m_angle = 0;
    showFrame();
    m_timer.start();
}

void RotatingSvgIconHelper::stop()
{
    m_timer.stop();
    // The button keeps the last frame as its icon; only the angle is reset.
    m_angle = 0;
}

void RotatingSvgIconHelper::tick()
{
    if (!m_button) {
        m_timer.stop();
        return;
    }
    const qint64 elapsed = m_startMs < 0 ? 0 : qMax<qint64>(0, now() - m_startMs);
    // For example, 1250 ms elapsed is 250 ms into the turn, so the angle is 90°.
    m_angle = double(elapsed % 1000) * 360.0 / 1000.0;
    showFrame();
}

void RotatingSvgIconHelper::showFrame()
{
    if (!m_button || m_pixmap.isNull())
        return;
    QPixmap frame(m_pixmap.size());
    frame.fill(Qt::transparent);
    {
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const double w = m_pixmap.width();
        const double h = m_pixmap.height();
        p.translate(w / 2.0, h / 2.0);
        p.rotate(m_angle);
        // The cached pixmap carries a device pixel ratio; draw it at its pixel
        // size in this unscaled frame.
        QPixmap src = m_pixmap;
        src.setDevicePixelRatio(1.0);
        p.drawPixmap(QRectF(-w / 2.0, -h / 2.0, w, h), src, QRectF(src.rect()));
    }
    // The frame takes the source's ratio back, so the icon shows at the same logical size.
    frame.setDevicePixelRatio(m_pixmap.devicePixelRatio());
    m_button->setIcon(QIcon(frame));
    m_button->setIconSize(m_size);
}

void startRotatingSvgIcon(QAbstractButton* button, const QString& svgPath, const QSize& size, bool trim)
{
    if (!button)
        return;
    RotatingSvgIconHelper* h = RotatingSvgIconHelper::ensure(button);
    h->setSource(svgPath, size, trim);
    h->start();
}

void stopRotatingSvgIcon(QAbstractButton* button)
{
    if (auto* h = RotatingSvgIconHelper::find(button))
        h->stop();
}
