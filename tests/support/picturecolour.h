#pragma once
// Pictures drawn at other sizes or through other scalings compare by the mean
// colour of their opaque pixels (tests of icons shown by the pages).

#include <QColor>
#include <QImage>
#include <QtGlobal>

namespace ktest {

// Invalid when the picture has no opaque pixel.
inline QColor meanOpaqueColour(const QImage& image)
{
    const QImage img = image.convertToFormat(QImage::Format_ARGB32);
    qint64 red = 0, green = 0, blue = 0, n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            if (qAlpha(p) < 200)
                continue;
            red += qRed(p);
            green += qGreen(p);
            blue += qBlue(p);
            ++n;
        }
    return n ? QColor(int(red / n), int(green / n), int(blue / n)) : QColor();
}

inline bool coloursNear(const QColor& a, const QColor& b, int tolerance = 24)
{
    return a.isValid() && b.isValid() && qAbs(a.red() - b.red()) <= tolerance
        && qAbs(a.green() - b.green()) <= tolerance && qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace ktest
