/*
 * Packs a list of images into one ICO byte stream and writes it to a file. writeIcon first encodes
 * each image: images 256 pixels wide or more become PNG data, and the rest become a 32-bit bitmap
 * with an AND mask. It then writes the 6-byte header and one 16-byte directory entry per image,
 * whose offsets point past the directory. Last, it appends the encoded blobs in the same order.
 */
#include "icowriter.h"

#include <QBuffer>
#include <QFile>

namespace {

// Low byte first, as ICO and BMP fields require; only the low 16 bits of v are kept.
void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

void put32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xff));
}

QByteArray bitmapEntry(const QImage& src)
{
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    // Each mask row holds one bit per pixel, padded to a multiple of 4 bytes: a width of 48 gives
    // ((48 + 31) / 32) * 4 = 8 bytes.
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray b;
    // Header fields in order: size 40, width, doubled height, one plane, 32 bits, no compression,
    // pixel data size, and four zero resolution and palette fields.
    put32(b, 40);
    put32(b, quint32(w));
    put32(b, quint32(h * 2));   // colour rows and mask rows
    put16(b, 1);
    put16(b, 32);
    put32(b, 0);
    put32(b, quint32(w * h * 4 + maskStride * h));
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    // Rows go bottom-up, and each colour is stored as B, G, R, A with the straight alpha of the
    // ARGB32 conversion.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            b.append(char(qBlue(line[x])));
            b.append(char(qGreen(line[x])));
            b.append(char(qRed(line[x])));
            b.append(char(qAlpha(line[x])));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        QByteArray row(maskStride, '\0');
        // A set bit marks a fully transparent pixel, with the most significant bit first in each
        // byte.
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        b.append(row);
    }
    return b;
}

QByteArray pngEntry(const QImage& img)
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return data;
}

} // namespace

bool writeIcon(const QString& fileName, const QList<QImage>& images, QString* error)
{
    QList<QByteArray> blobs;
    for (const QImage& img : images)
        blobs.append(img.width() >= 256 ? pngEntry(img) : bitmapEntry(img));
    QByteArray ico;
    put16(ico, 0);
    put16(ico, 1);
    put16(ico, images.size());
    // Blob data starts after the header and directory: three images put the first blob at 6 + 16 *
    // 3 = 54.
    quint32 offset = quint32(6 + 16 * images.size());
    for (int i = 0; i < images.size(); ++i) {
        const QImage& img = images.at(i);
        // A side of 256 or more is stored as 0, which readers take as 256.
        ico.append(char(img.width() >= 256 ? 0 : img.width()));
        ico.append(char(img.height() >= 256 ? 0 : img.height()));
        ico.append(char(0));
        ico.append(char(0));
        put16(ico, 1);
        put16(ico, 32);
        put32(ico, quint32(blobs.at(i).size()));
        put32(ico, offset);
        offset += quint32(blobs.at(i).size());
    }
    for (const QByteArray& b : blobs)
        ico.append(b);
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(ico) != ico.size()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
