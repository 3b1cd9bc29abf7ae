#pragma once
// Windows with transparent parts (rounded corners, soft shadows, an overlay's
// see-through area) as a display shows them: a plain window of one colour
// stands for what lies beneath, and a window's own picture is read as the
// display puts it on the screen. Tests link Qt Widgets and kplatformgui.

#include "platform/display.h"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <memory>

namespace ktest {

// Answers kplat::displayComposites with the given value while it lives.
class DisplayComposites {
public:
    explicit DisplayComposites(bool composites) { kplat::faults::setDisplayComposites(composites ? 1 : 0); }
    ~DisplayComposites() { kplat::faults::setDisplayComposites(-1); }
    DisplayComposites(const DisplayComposites&) = delete;
    DisplayComposites& operator=(const DisplayComposites&) = delete;
};

// A frameless window of one colour over rect (global coordinates), shown:
// the desktop or the program's window beneath a pop-up.
inline std::unique_ptr<QWidget> plainWindowBeneath(const QRect& rect, const QColor& colour)
{
    auto w = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    w->setObjectName(QStringLiteral("plainWindowBeneath"));
    w->setAttribute(Qt::WA_StyledBackground);
    // For this window alone: a pop-up that is its child keeps its own look.
    w->setStyleSheet(QStringLiteral("#plainWindowBeneath{background:%1;}").arg(colour.name()));
    w->setGeometry(rect);
    w->show();
    return w;
}

// The colour a display without compositing shows for the window's pixel at
// p (logical coordinates): it takes the colour channels of the window's
// premultiplied picture and ignores its alpha, so a transparent pixel shows
// black.
inline QColor shownWithoutCompositing(QWidget* window, const QPoint& p)
{
    const QImage img = window->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint at = p * img.devicePixelRatio();
    const QRgb px = img.pixel(at);
    return QColor(qRed(px), qGreen(px), qBlue(px));
}

// The same for what the window last put on the screen (its backing store on
// the offscreen display), without painting it anew: a window that moved
// without painting again still shows its old picture there.
inline QColor lastShownWithoutCompositing(QWidget* window, const QPoint& p)
{
    QScreen* screen = window->screen();
    const QImage img = screen ? screen->grabWindow(window->winId()).toImage().convertToFormat(
                                    QImage::Format_ARGB32_Premultiplied)
                              : QImage();
    if (img.isNull())
        return QColor();
    const QRgb px = img.pixel(p * img.devicePixelRatio());
    return QColor(qRed(px), qGreen(px), qBlue(px));
}

} // namespace ktest
