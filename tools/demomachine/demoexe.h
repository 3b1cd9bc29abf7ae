/*
 * Builds a small 32-bit Windows executable in memory whose resources hold an icon group painted
 * with QPainter, and writes it to disk. writeProgram paints the artwork at four sizes with
 * programArtwork and passes the images to programBytes. programBytes asks resourceSection for a
 * resource section laid out for a fixed load address, then wraps it in DOS, PE and section headers
 * plus a three-byte code section. resourceSection stores images narrower than 48 pixels as
 * bitmap-plus-mask blobs (dibImage) and larger ones as PNG (pngImage), and links directories, data
 * entries and blobs by offset. put16 and put32 write little-endian values into buffers the callers
 * have already sized, and alignUp rounds the offsets.
 */
#pragma once
// The demo machine's programs: small valid Windows executables (32-bit, GUI
// subsystem, an entry point that returns 0) whose resources carry an icon
// group of our own artwork, so every page shows a program's own icon.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QString>

namespace demo {

namespace exe {

// Writes v low byte first at offset at; every caller presizes the buffer so that both bytes fall
// inside it.
inline void put16(QByteArray& b, int at, quint16 v)
{
    b[at] = char(v & 0xff);
    b[at + 1] = char(v >> 8);
}

// Writes v as four bytes, lowest first; for example 0x400000 becomes 00 00 40 00.
inline void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xff);
}

// Rounds v up to the next multiple of a: alignUp(1030, 0x200) is 1536, and alignUp(1024, 0x200)
// stays 1024.
inline int alignUp(int v, int a)
{
    return (v + a - 1) / a * a;
}

// A 32-bit bitmap with its transparency mask, as icon resources hold them.
inline QByteArray dibImage(const QImage& src)
{
    // Straight (non-premultiplied) ARGB, so the colour and alpha bytes copied below are the values
    // the icon format expects.
    const QImage img = src.convertToFormat(QImage::Format_ARGB32);
    const int w = img.width();
    const int h = img.height();
    // The mask has one bit per pixel, with each row padded to 32 bits: a width of 16 or 32 gives 4
    // bytes per row.
    const int maskStride = (w + 31) / 32 * 4;
    // A 40-byte header, 4 bytes per pixel and the mask, zero-filled; a 16×16 image takes 40 + 1024
    // + 64 = 1128 bytes.
    QByteArray b(40 + w * h * 4 + maskStride * h, '\0');
    put32(b, 0, 40);
    put32(b, 4, quint32(w));
    // The height is doubled because the header of an icon image covers the colour rows followed by
    // the mask rows.
    put32(b, 8, quint32(h * 2));
    put16(b, 12, 1);
    put16(b, 14, 32);
    // The image size is colour plus mask bytes; the compression field at offset 16 stays zero
    // (uncompressed).
    put32(b, 20, quint32(w * h * 4 + maskStride * h));
    int at = 40;
    // Rows are stored bottom-up, as bitmaps keep them, and each pixel is written as blue, green,
    // red, alpha.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            b[at++] = char(qBlue(line[x]));
            b[at++] = char(qGreen(line[x]));
            b[at++] = char(qRed(line[x]));
            b[at++] = char(qAlpha(line[x]));
        }
    }
    // Mask rows are also bottom-up. A set bit marks a fully transparent pixel, most significant
    // bit first: x = 9 sets 0x40 in the row's second byte. Partly transparent pixels keep a clear
    // bit and rely on alpha.
    for (int y = h - 1; y >= 0; --y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (qAlpha(line[x]) == 0)
                b[at + x / 8] = char(b[at + x / 8] | (0x80 >> (x % 8)));
        // Steps by the padded stride, not by w / 8, so each row starts on its 4-byte boundary.
        at += maskStride;
    }
    return b;
}

// Encodes the image as PNG into a byte array through a QBuffer that writes into it.
inline QByteArray pngImage(const QImage& img)
{
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return data;
}

// The resource section: RT_ICON 1..N and one RT_GROUP_ICON naming them, all
// in the Chinese (PRC) language; offsets relative to the section, addresses
// from its load address.
inline QByteArray resourceSection(const QList<QImage>& images, quint32 sectionRva)
{
    const int n = images.size();
    QList<QByteArray> blobs;
    for (const QImage& img : images)
        blobs.append(img.width() >= 48 ? pngImage(img) : dibImage(img));
    // The group directory is a 6-byte header (reserved, type 1 for icons, count) plus 14 bytes per
    // image; four images give 62 bytes.
    QByteArray group(6 + 14 * n, '\0');
    put16(group, 2, 1);
    put16(group, 4, quint16(n));
    for (int i = 0; i < n; ++i) {
        const int e = 6 + 14 * i;
        const int side = images[i].width();
        // Width and height are single bytes, so 256 is written as 0.
        group[e] = char(side >= 256 ? 0 : side);
        group[e + 1] = char(side >= 256 ? 0 : side);
        // Planes 1 and 32 bits per pixel, then the blob's byte count, then resource ID i + 1,
        // which matches the RT_ICON entries written below.
        put16(group, e + 4, 1);
        put16(group, e + 6, 32);
        put32(group, e + 8, quint32(blobs[i].size()));
        put16(group, e + 12, quint16(i + 1));
    }

    const int root = 0;
    // Layout: root directory (16-byte header and 2 entries), icon-type directory with n entries,
    // group-type directory with 1 entry, n + 1 language directories of 24 bytes, n + 1 data
    // entries of 16 bytes, then the blobs. For n = 4: iconType 32, groupType 80, langs 104,
    // dataEntries 224, and the first blob at 304.
    const int iconType = root + 16 + 2 * 8;
    const int groupType = iconType + 16 + n * 8;
    const int langs = groupType + 16 + 8;            // n + 1 language directories
    const int dataEntries = langs + (n + 1) * (16 + 8);
    int dataAt = alignUp(dataEntries + (n + 1) * 16, 8);
    QList<int> dataOffsets;
    QList<QByteArray> datas = blobs;
    datas.append(group);
    // Each blob's offset is recorded and the next start is rounded to 8; the group blob comes
    // last, at index n.
    for (const QByteArray& d : datas) {
        dataOffsets.append(dataAt);
        dataAt = alignUp(dataAt + d.size(), 8);
    }
    // Sized to the end of the last padded blob and zero-filled, so every header field not written
    // below reads as zero.
    QByteArray s(dataAt, '\0');
    // Writes only the count of ID entries at +14; the named-entry count at +12 stays zero.
    auto directory = [&](int at, int count) { put16(s, at + 14, quint16(count)); };
    // An entry is an ID and a target. A target with the high bit set is the offset of a
    // subdirectory; without it, the offset of a data entry.
    auto entry = [&](int at, quint32 id, quint32 target) {
        put32(s, at, id);
        put32(s, at + 4, target);
    };
    directory(root, 2);
    // Type IDs appear in ascending order, 3 (icon) before 14 (group icon), each pointing at its
    // own type directory.
    entry(root + 16, 3, 0x80000000u | quint32(iconType));
    entry(root + 24, 14, 0x80000000u | quint32(groupType));
    directory(iconType, n);
    for (int i = 0; i < n; ++i)
        entry(iconType + 16 + 8 * i, quint32(i + 1), 0x80000000u | quint32(langs + i * 24));
    directory(groupType, 1);
    // The group, ID 1, takes the last language directory, index n, whose data is the group blob.
    entry(groupType + 16, 1, 0x80000000u | quint32(langs + n * 24));
    for (int i = 0; i <= n; ++i) {
        const int lang = langs + i * 24;
        directory(lang, 1);
        entry(lang + 16, 0x0804, quint32(dataEntries + i * 16));
        const int de = dataEntries + i * 16;
        // Data entries hold addresses from the load address, not section offsets: a blob at offset
        // 304 in a section loaded at 0x2000 gets 0x2130.
        put32(s, de, sectionRva + quint32(dataOffsets[i]));
        put32(s, de + 4, quint32(datas[i].size()));
        // Copies the blob over the zeros reserved for it; the length is unchanged, so the section
        // size stays dataAt.
        s.replace(dataOffsets[i], datas[i].size(), datas[i]);
    }
    return s;
}

} // namespace exe

// The bytes of a program carrying the images as its icon.
inline QByteArray programBytes(const QList<QImage>& images)
{
    using namespace exe;
    // The resources load at 0x2000, the page after the code at 0x1000; the file holds 0x400 bytes
    // of headers and code, then the section padded to 0x200.
    const quint32 rsrcRva = 0x2000;
    const QByteArray rsrc = resourceSection(images, rsrcRva);
    const int rsrcRaw = alignUp(rsrc.size(), 0x200);
    QByteArray f(0x400 + rsrcRaw, '\0');
    // The MZ signature, and at 0x3c the offset of the PE signature, placed at 0x40.
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3c, 0x40);
    f.replace(0x40, 4, QByteArray("PE\0\0", 4));
    // The COFF file header follows the 4-byte signature directly.
    const int coff = 0x44;
    put16(f, coff, 0x014c);         // i386
    put16(f, coff + 2, 2);          // .text, .rsrc
    put16(f, coff + 16, 0xe0);      // optional header of PE32
    put16(f, coff + 18, 0x0102);    // executable, 32-bit
    const int opt = coff + 20;
    // PE32 magic, and the linker major version byte at +2.
    put16(f, opt, 0x10b);
    f[opt + 2] = 14;
    // Size of code is one 0x200 file block; size of initialised data is the padded resource
    // section.
    put32(f, opt + 4, 0x200);
    put32(f, opt + 8, quint32(rsrcRaw));
    put32(f, opt + 16, 0x1000);     // entry point
    // Base of code, then base of data (the resources).
    put32(f, opt + 20, 0x1000);
    put32(f, opt + 24, rsrcRva);
    // Image base, then section alignment 0x1000 and file alignment 0x200.
    put32(f, opt + 28, 0x400000);
    put32(f, opt + 32, 0x1000);
    put32(f, opt + 36, 0x200);
    // Operating-system and subsystem major versions are both 6.
    put16(f, opt + 40, 6);
    put16(f, opt + 48, 6);
    // Size of image ends at the resource section rounded to a page: a 9000-byte section gives
    // 0x2000 + 0x3000 = 0x5000.
    put32(f, opt + 56, rsrcRva + quint32(alignUp(rsrc.size(), 0x1000)));
    // Size of headers: every header fits in the first 0x200-byte file block.
    put32(f, opt + 60, 0x200);
    put16(f, opt + 68, 2);          // Windows GUI
    put16(f, opt + 70, 0x8100);     // NX compatible, terminal-server aware
    // Stack reserve and commit, then heap reserve and commit.
    put32(f, opt + 72, 0x100000);
    put32(f, opt + 76, 0x1000);
    put32(f, opt + 80, 0x100000);
    put32(f, opt + 84, 0x1000);
    // Sixteen data-directory slots; slot 2, written next, is the resource directory.
    put32(f, opt + 92, 16);
    put32(f, opt + 96 + 2 * 8, rsrcRva);
    put32(f, opt + 96 + 2 * 8 + 4, quint32(rsrc.size()));
    // The section table follows the 0xe0-byte optional header.
    const int sec = opt + 0xe0;
    f.replace(sec, 5, QByteArray(".text"));
    // .text has a virtual size of 3 (the three code bytes), sits at 0x1000, and has one 0x200 raw
    // block at file offset 0x200.
    put32(f, sec + 8, 3);
    put32(f, sec + 12, 0x1000);
    put32(f, sec + 16, 0x200);
    put32(f, sec + 20, 0x200);
    // Section flags: code, executable, readable.
    put32(f, sec + 36, 0x60000020);
    f.replace(sec + 40, 5, QByteArray(".rsrc"));
    // .rsrc has its exact virtual size and its padded raw size at file offset 0x400; its flags
    // mark initialised, readable data.
    put32(f, sec + 48, quint32(rsrc.size()));
    put32(f, sec + 52, rsrcRva);
    put32(f, sec + 56, quint32(rsrcRaw));
    put32(f, sec + 60, 0x400);
    put32(f, sec + 76, 0x40000040);
    // xor eax, eax; ret
    f[0x200] = char(0x31);
    f[0x201] = char(0xc0);
    f[0x202] = char(0xc3);
    // The bytes after the section up to rsrcRaw stay zero as padding.
    f.replace(0x400, rsrc.size(), rsrc);
    return f;
}

// Our artwork of a program's icon at side × side pixels: a rounded tile of
// the program's colours with a simple mark.
inline QImage programArtwork(const QString& key, int side)
{
    // Painted premultiplied and converted to straight ARGB on return.
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Every mark is drawn on a 64-unit grid scaled to the image: side 16 gives a factor of 0.25.
    p.scale(side / 64.0, side / 64.0);
    struct Look { const char* key; QColor a; QColor b; int mark; };
    static const Look looks[] = {
        {"wechat", QColor(0x2d, 0xc1, 0x00), QColor(0x1f, 0x9e, 0x00), 0},
        {"qq", QColor(0x12, 0xb7, 0xf5), QColor(0x0a, 0x84, 0xd6), 1},
        {"chrome", QColor(0xf2, 0xf4, 0xf7), QColor(0xd8, 0xdd, 0xe4), 2},
        {"edge", QColor(0x1f, 0xc8, 0xb0), QColor(0x0c, 0x6f, 0xd1), 3},
        {"wps", QColor(0xf2, 0x4c, 0x3d), QColor(0xc9, 0x2a, 0x1f), 4},
        {"music", QColor(0xe6, 0x31, 0x3c), QColor(0xb8, 0x17, 0x22), 5},
        {"video", QColor(0xff, 0x8a, 0x00), QColor(0xff, 0x55, 0x2e), 6},
        {"zip", QColor(0x3a, 0x3f, 0x47), QColor(0x22, 0x26, 0x2b), 7},
        {"python", QColor(0x36, 0x70, 0xa0), QColor(0xff, 0xd0, 0x3b), 8},
        {"netdisk", QColor(0x2f, 0x80, 0xff), QColor(0x1a, 0x5c, 0xd6), 9},
        {"notes", QColor(0x8e, 0x5c, 0xe8), QColor(0x6a, 0x3d, 0xc4), 10},
        {"cloud", QColor(0x2b, 0x8c, 0xe6), QColor(0x16, 0x62, 0xb8), 9},
        {"shield", QColor(0x2f, 0x6e, 0xd8), QColor(0x1c, 0x4c, 0xa8), 11},
        {"keyboard", QColor(0x6b, 0x77, 0x85), QColor(0x4a, 0x54, 0x60), 12},
        {"sync", QColor(0x8e, 0x5c, 0xe8), QColor(0x4f, 0x2c, 0x9e), 13},
    };
    // An unknown key keeps the first look; the keys in the table are distinct, so at most one
    // matches.
    Look look = looks[0];
    for (const Look& l : looks)
        if (key == QLatin1String(l.key))
            look = l;
    QLinearGradient g(0, 0, 0, 64);
    g.setColorAt(0, look.a);
    g.setColorAt(1, look.b);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(3, 3, 58, 58), 13, 13);
    // Mark 2 sits on a light tile, so its ink is blue; every other mark is white.
    const QColor ink = look.mark == 2 ? QColor(0x3c, 0x7b, 0xe8) : QColor(Qt::white);
    p.setBrush(ink);
    // The round-capped stroke used by marks 4, 5, 7 and 13.
    QPen line(ink, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (look.mark) {
    case 0:   // two speech bubbles
        p.drawEllipse(QRectF(11, 15, 27, 22));
        p.setBrush(QColor(255, 255, 255, 210));
        p.drawEllipse(QRectF(27, 27, 26, 21));
        break;
    case 1:   // a round figure
        p.drawEllipse(QRectF(20, 12, 24, 26));
        p.drawEllipse(QRectF(15, 32, 34, 20));
        break;
    case 2:   // three rings
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(0xe8, 0x4a, 0x3c), 7));
        // Angles are in sixteenths of a degree; the three 120° arcs starting at 90, 210 and 330
        // close the circle.
        p.drawArc(QRectF(13, 13, 38, 38), 90 * 16, 120 * 16);
        p.setPen(QPen(QColor(0x2f, 0xa8, 0x55), 7));
        p.drawArc(QRectF(13, 13, 38, 38), 210 * 16, 120 * 16);
        p.setPen(QPen(QColor(0xf5, 0xc2, 0x18), 7));
        p.drawArc(QRectF(13, 13, 38, 38), 330 * 16, 120 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3c, 0x7b, 0xe8));
        p.drawEllipse(QRectF(24, 24, 16, 16));
        break;
    case 3: {   // a wave
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap));
        QPainterPath wave;
        wave.moveTo(14, 40);
        wave.cubicTo(18, 14, 50, 12, 50, 32);
        wave.cubicTo(50, 44, 30, 46, 28, 36);
        p.drawPath(wave);
        break;
    }
    case 4: {   // a W
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        QPainterPath w;
        w.moveTo(14, 20);
        w.lineTo(22, 45);
        w.lineTo(32, 26);
        w.lineTo(42, 45);
        w.lineTo(50, 20);
        p.drawPath(w);
        break;
    }
    case 5:   // a note
        p.drawEllipse(QRectF(17, 36, 14, 12));
        p.setPen(line);
        p.drawLine(QPointF(29, 41), QPointF(29, 16));
        p.drawLine(QPointF(29, 16), QPointF(44, 20));
        break;
    case 6: {   // play
        QPainterPath tri;
        tri.moveTo(24, 16);
        tri.lineTo(48, 32);
        tri.lineTo(24, 48);
        tri.closeSubpath();
        p.drawPath(tri);
        break;
    }
    case 7: {   // a 7
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        QPainterPath seven;
        seven.moveTo(18, 18);
        seven.lineTo(46, 18);
        seven.lineTo(28, 48);
        p.drawPath(seven);
        break;
    }
    case 8:   // two tiles
        p.setBrush(QColor(0x36, 0x70, 0xa0));
        p.drawRoundedRect(QRectF(12, 12, 24, 24), 6, 6);
        p.setBrush(QColor(0xff, 0xd0, 0x3b));
        p.drawRoundedRect(QRectF(28, 28, 24, 24), 6, 6);
        break;
    case 9:   // a cloud
        p.drawEllipse(QRectF(12, 28, 22, 18));
        p.drawEllipse(QRectF(22, 18, 24, 24));
        p.drawEllipse(QRectF(34, 28, 18, 18));
        p.drawRect(QRectF(22, 36, 22, 10));
        break;
    case 10:   // a page with lines
        p.drawRoundedRect(QRectF(16, 12, 32, 40), 4, 4);
        // The page's lines use the tile's second colour, so they show against the white page.
        p.setPen(QPen(look.b, 3.5, Qt::SolidLine, Qt::RoundCap));
        for (int y : {22, 30, 38})
            p.drawLine(QPointF(22, y), QPointF(42, y));
        break;
    case 11: {   // a shield
        QPainterPath shield;
        shield.moveTo(32, 12);
        shield.lineTo(48, 18);
        shield.cubicTo(48, 36, 42, 46, 32, 52);
        shield.cubicTo(22, 46, 16, 36, 16, 18);
        shield.closeSubpath();
        p.drawPath(shield);
        break;
    }
    case 12:   // keys
        // Two rows of three keys, 14 units apart across and 13 down.
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawRoundedRect(QRectF(13 + c * 14, 20 + r * 13, 10, 9), 2, 2);
        break;
    case 13:   // two arrows in a circle
        p.setBrush(Qt::NoBrush);
        p.setPen(line);
        p.drawArc(QRectF(17, 17, 30, 30), 30 * 16, 150 * 16);
        p.drawArc(QRectF(17, 17, 30, 30), 210 * 16, 150 * 16);
        break;
    // Marks 0 to 13 each have a case; any other value leaves a plain tile.
    default:
        break;
    }
    p.end();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Writes the program at the path with its artwork in four sizes, grown to
// size bytes (the rest sparse, as the demo's large files are).
inline bool writeProgram(const QString& hostPath, const QString& artworkKey, qint64 size, QString* error)
{
    // Four images, which become icon IDs 1 to 4 in the resource section.
    QList<QImage> images;
    for (int side : {16, 32, 48, 256})
        images.append(programArtwork(artworkKey, side));
    const QByteArray bytes = programBytes(images);
    QFile f(hostPath);
    // When size does not exceed the executable's length, the file keeps exactly the executable's
    // bytes. Otherwise resize extends it with zeros.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()
        || (size > bytes.size() && !f.resize(size))) {
        // The message is the file's error text followed by the path.
        if (error)
            *error = f.errorString() + QStringLiteral(": ") + hostPath;
        return false;
    }
    return true;
}

} // namespace demo
