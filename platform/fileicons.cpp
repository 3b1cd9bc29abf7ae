/*
 * Turns icon images read by iconreader into Qt pictures and icons. iconImage decodes one entry:
 * PNG bytes are decoded only when they declare the expected size, and raw ARGB pixels are copied
 * row by row. The other functions gather the images that are not null. fileIconPictures and
 * iconFromPictures split the work, so decoding can run on any thread and only the pixmaps are made
 * on the window thread.
 */
#include "fileicons.h"

#include <QBuffer>
#include <QImageReader>
#include <QPixmap>

namespace kplat {

QImage iconImage(const IconImage& image)
{
    if (!image.png.isEmpty()) {
        QByteArray data = image.png;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        // The header was checked already; the reader is told again so no
        // other size is ever allocated.
        if (reader.size() != image.size)
            return QImage();
        const QImage img = reader.read();
        // A decoder that produced any other size also gives a null picture rather than a scaled or
        // cut one.
        return img.size() == image.size ? img.convertToFormat(QImage::Format_ARGB32) : QImage();
    }
    const int w = image.size.width();
    const int h = image.size.height();
    // Raw pixels need exactly width times height values; a 16x16 image needs 256, and any other
    // count gives null.
    if (w <= 0 || h <= 0 || image.argb.size() != w * h)
        return QImage();
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), image.argb.constData() + y * w, size_t(w) * 4);
    return img;
}

QIcon iconFromImages(const QList<IconImage>& images)
{
    QIcon icon;
    for (const IconImage& i : images) {
        const QImage img = iconImage(i);
        if (!img.isNull())
            icon.addPixmap(QPixmap::fromImage(img));
    }
    return icon;
}

QIcon fileIcon(const QString& hostPath, int index)
{
    return iconFromImages(iconImagesFromFile(hostPath, index));
}

QList<QImage> fileIconPictures(const QString& hostPath, int index)
{
    QList<QImage> out;
    for (const IconImage& i : iconImagesFromFile(hostPath, index)) {
        const QImage img = iconImage(i);
        if (!img.isNull())
            out.append(img);
    }
    return out;
}

QIcon iconFromPictures(const QList<QImage>& pictures)
{
    QIcon icon;
    for (const QImage& img : pictures)
        icon.addPixmap(QPixmap::fromImage(img));
    return icon;
}

} // namespace kplat
