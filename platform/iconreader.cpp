/*
 * Reads icon images out of bytes without trusting them: an .ico file's image directory, or an
 * executable's resources, where an icon group (resource type 14) names its images (type 3) by id.
 * Bytes is a bounded little-endian view whose reads check nothing themselves, so each caller first
 * asks has(). peResourceSpan finds the section holding the resource directory from the headers.
 * iconImagesFromResources walks root, then type, then name, then the first language, to a data
 * entry. decodeImage turns each image span into an IconImage, trying PNG before a bitmap, and
 * iconImagesFromFileBytes chains all of this over a whole file in memory.
 */
#include "iconreader.h"

#include <cstring>

namespace kplat {

namespace {

// Bounded little-endian reads over bytes at hand; every caller checks has()
// first.
struct Bytes {
    const uchar* p = nullptr;
    qint64 n = 0;

    explicit Bytes(const QByteArray& b)
        : p(reinterpret_cast<const uchar*>(b.constData()))
        , n(b.size())
    {
    }
    Bytes(const uchar* data, qint64 size)
        : p(data)
        , n(size)
    {
    }
    // Compares len against n - off rather than computing off + len, so huge values cannot
    // overflow; with n=100, off=90 and len=20, 20 <= 10 fails.
    bool has(qint64 off, qint64 len) const { return off >= 0 && len >= 0 && off <= n && len <= n - off; }
    quint16 u16(qint64 off) const { return quint16(p[off] | (p[off + 1] << 8)); }
    quint32 u32(qint64 off) const
    {
        return quint32(p[off]) | (quint32(p[off + 1]) << 8) | (quint32(p[off + 2]) << 16) | (quint32(p[off + 3]) << 24);
    }
    quint32 be32(qint64 off) const
    {
        return (quint32(p[off]) << 24) | (quint32(p[off + 1]) << 16) | (quint32(p[off + 2]) << 8) | quint32(p[off + 3]);
    }
};

// Entries looked at in one resource directory; real ones hold a handful.
constexpr quint32 kMaxDirectoryEntries = 4096;

bool decodePng(const Bytes& b, IconImage* out)
{
    static const uchar sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes cover the 8-byte signature, the chunk length, "IHDR" at 12 and the big-endian width
    // and height at 16 and 20.
    if (!b.has(0, 24) || memcmp(b.p, sig, 8) != 0 || memcmp(b.p + 12, "IHDR", 4) != 0)
        return false;
    const quint32 w = b.be32(16);
    const quint32 h = b.be32(20);
    if (w == 0 || h == 0 || w > quint32(kMaxIconSide) || h > quint32(kMaxIconSide))
        return false;
    out->size = QSize(int(w), int(h));
    // The whole span is kept undecoded; argb is cleared so only one of the two forms is ever
    // filled.
    out->png = QByteArray(reinterpret_cast<const char*>(b.p), int(b.n));
    out->argb.clear();
    return true;
}

// A device-independent bitmap as icons store it: the colour rows (bottom-up)
// followed by a one-bit transparency mask, the header's height counting both.
bool decodeDib(const Bytes& b, IconImage* out)
{
    if (!b.has(0, 40))
        return false;
    const quint32 headerSize = b.u32(0);
    // The palette starts right after the header, so a header larger than the 40-byte minimum only
    // moves it.
    if (headerSize < 40 || !b.has(0, headerSize))
        return false;
    const qint32 w = qint32(b.u32(4));
    const qint32 h2 = qint32(b.u32(8));
    const quint16 bpp = b.u16(14);
    const quint32 compression = b.u32(16);
    const quint32 coloursUsed = b.u32(32);
    if (compression != 0 || w <= 0 || w > kMaxIconSide || h2 <= 0 || h2 > 2 * kMaxIconSide)
        return false;
    // The stored height counts colour rows plus mask rows: 64 gives 32 rows. A stored height of 1
    // halves to 0, so 1 is used as is.
    const int h = h2 / 2 > 0 ? h2 / 2 : h2;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return false;
    quint32 paletteEntries = 0;
    if (bpp <= 8) {
        // A zero count means the full palette for the depth, for example 16 entries at 4 bpp or
        // 256 at 8 bpp.
        paletteEntries = coloursUsed ? coloursUsed : (1u << bpp);
        if (paletteEntries > 256)
            return false;
    }
    const qint64 paletteOff = headerSize;
    if (!b.has(paletteOff, qint64(paletteEntries) * 4))
        return false;
    // Rows are padded to 4 bytes. At w=20 and 4 bpp that is 80 bits, (80+31)/32 = 3 words, 12
    // bytes; the one-bit mask row for w=20 takes 4 bytes.
    const qint64 xorStride = ((qint64(w) * bpp + 31) / 32) * 4;
    const qint64 andStride = ((qint64(w) + 31) / 32) * 4;
    const qint64 xorOff = paletteOff + qint64(paletteEntries) * 4;
    if (!b.has(xorOff, xorStride * h))
        return false;
    const qint64 andOff = xorOff + xorStride * h;
    // A missing mask is allowed; the pixels are then left opaque below.
    const bool hasMask = b.has(andOff, andStride * h);

    QVector<quint32> px(w * h);
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up, so output row y reads stored row h-1-y.
        const uchar* row = b.p + xorOff + xorStride * (h - 1 - y);
        for (int x = 0; x < w; ++x) {
            quint32 argb = 0;
            if (bpp == 32) {
                // Stored bytes are blue, green, red, alpha; they are packed here as ARGB.
                argb = (quint32(row[x * 4 + 3]) << 24) | (quint32(row[x * 4 + 2]) << 16) | (quint32(row[x * 4 + 1]) << 8)
                    | row[x * 4];
                anyAlpha = anyAlpha || row[x * 4 + 3] != 0;
            } else if (bpp == 24) {
                argb = 0xff000000u | (quint32(row[x * 3 + 2]) << 16) | (quint32(row[x * 3 + 1]) << 8) | row[x * 3];
            } else {
                // Indexed pixels are packed from the high bit. At 4 bpp and x=3, bitPos 12 selects
                // byte 1 and shift 8-4-4 = 0, the low nibble.
                const int bitPos = x * bpp;
                const uchar byte = row[bitPos / 8];
                const int shift = 8 - bpp - (bitPos % 8);
                const quint32 idx = (byte >> shift) & ((1u << bpp) - 1);
                // An index past the palette becomes opaque black, so no read goes beyond the
                // checked palette bytes.
                if (idx < paletteEntries) {
                    const qint64 e = paletteOff + qint64(idx) * 4;
                    argb = 0xff000000u | (quint32(b.p[e + 2]) << 16) | (quint32(b.p[e + 1]) << 8) | b.p[e];
                } else {
                    argb = 0xff000000u;
                }
            }
            px[y * w + x] = argb;
        }
    }
    // A 32-bit image with an alpha channel uses it; others take the mask.
    if (bpp != 32 || !anyAlpha) {
        for (int y = 0; y < h; ++y) {
            const uchar* mask = hasMask ? b.p + andOff + andStride * (h - 1 - y) : nullptr;
            for (int x = 0; x < w; ++x) {
                // Mask bits also run from the high bit. A set bit makes the pixel 0; otherwise
                // alpha is forced to 0xff, which also makes a 32-bit image whose alpha is all zero
                // opaque.
                const bool transparent = mask && (mask[x / 8] & (0x80 >> (x % 8)));
                quint32& v = px[y * w + x];
                v = transparent ? 0u : (v | 0xff000000u);
            }
        }
    }
    out->size = QSize(w, h);
    out->argb = std::move(px);
    out->png.clear();
    return true;
}

bool decodeImage(const Bytes& b, IconImage* out)
{
    // PNG is tried first, since a PNG's signature cannot pass as a bitmap header here.
    return decodePng(b, out) || decodeDib(b, out);
}

// A resource directory inside the section's bytes: its entries, bounded by
// the bytes there and by kMaxDirectoryEntries.
struct Directory {
    qint64 entriesOff = -1;
    quint32 count = 0;
};

bool readDirectory(const Bytes& s, qint64 off, Directory* d)
{
    if (!s.has(off, 16))
        return false;
    // Named and id entries are counted together. The count is clamped to the 8-byte entries that
    // fit after the 16-byte header: 80 bytes left allow 10.
    quint32 count = quint32(s.u16(off + 12)) + s.u16(off + 14);
    const qint64 room = (s.n - off - 16) / 8;
    count = quint32(qMin<qint64>(qMin<qint64>(count, room), kMaxDirectoryEntries));
    d->entriesOff = off + 16;
    d->count = count;
    return true;
}

struct Entry {
    quint32 name = 0;
    quint32 target = 0;
    // A high bit in the name marks a string name; a high bit in the target marks a subdirectory.
    // Offsets count from the root directory, hence r.base + offset().
    bool isId() const { return !(name & 0x80000000u); }
    bool isDirectory() const { return target & 0x80000000u; }
    qint64 offset() const { return qint64(target & 0x7fffffffu); }
};

Entry entryAt(const Bytes& s, const Directory& d, quint32 i)
{
    const qint64 e = d.entriesOff + qint64(i) * 8;
    return Entry{s.u32(e), s.u32(e + 4)};
}

// The resources as the loader sees them: the directory's place in the
// section, and the section's address to turn data addresses into offsets.
struct Resources {
    Bytes s;
    qint64 base = 0;        // offset of the root directory in the section's bytes
    quint32 sectionRva = 0;
};

bool subdirectoryOf(const Resources& r, const Directory& d, quint32 id, Directory* out)
{
    for (quint32 i = 0; i < d.count; ++i) {
        const Entry e = entryAt(r.s, d, i);
        // The first entry with the id decides: if it is not a directory, the search ends with
        // false.
        if (e.isId() && e.name == id)
            return e.isDirectory() && readDirectory(r.s, r.base + e.offset(), out);
    }
    return false;
}

// The data of a name's first language.
bool dataOfName(const Resources& r, const Entry& name, Bytes* data)
{
    Directory langs;
    if (!name.isDirectory() || !readDirectory(r.s, r.base + name.offset(), &langs) || langs.count == 0)
        return false;
    // Only the first language is used.
    const Entry lang = entryAt(r.s, langs, 0);
    if (lang.isDirectory())
        return false;
    const qint64 dataEntry = r.base + lang.offset();
    if (!r.s.has(dataEntry, 16))
        return false;
    // The data entry holds a loaded address and a size. With sectionRva 0x5000 and rva 0x5200, the
    // data sits at offset 0x200 of the section bytes.
    const quint32 rva = r.s.u32(dataEntry);
    const quint32 size = r.s.u32(dataEntry + 4);
    if (rva < r.sectionRva)
        return false;
    const qint64 off = qint64(rva - r.sectionRva);
    if (!r.s.has(off, size))
        return false;
    *data = Bytes(r.s.p + off, size);
    return true;
}

} // namespace

QList<IconImage> iconImagesFromIcoBytes(const QByteArray& ico)
{
    const Bytes b(ico);
    QList<IconImage> out;
    // The header is reserved 0, type 1 and an image count; 16-byte entries follow from byte 6,
    // with the size at +8 and the offset at +12.
    if (!b.has(0, 6) || b.u16(0) != 0 || b.u16(2) != 1)
        return out;
    const int count = b.u16(4);
    if (count == 0 || count > kMaxIconImages || !b.has(6, qint64(count) * 16))
        return out;
    for (int i = 0; i < count; ++i) {
        const qint64 e = 6 + qint64(i) * 16;
        const quint32 size = b.u32(e + 8);
        const quint32 offset = b.u32(e + 12);
        // An entry pointing outside the bytes is skipped; the other images are still read.
        if (!b.has(offset, size))
            continue;
        IconImage img;
        if (decodeImage(Bytes(b.p + offset, size), &img))
            out.append(img);
    }
    return out;
}

bool peResourceSpan(const QByteArray& head, qint64 fileSize, PeResourceSpan* span)
{
    const Bytes b(head);
    if (!b.has(0, 64) || b.p[0] != 'M' || b.p[1] != 'Z')
        return false;
    // The word at 0x3c locates the "PE\0\0" signature. The COFF header follows it, with the
    // section count at +2 and the optional header's size at +16; the optional header starts 20
    // bytes later.
    const qint64 pe = b.u32(0x3c);
    if (!b.has(pe, 24) || memcmp(b.p + pe, "PE\0\0", 4) != 0)
        return false;
    const qint64 coff = pe + 4;
    const quint16 sections = b.u16(coff + 2);
    const quint16 optionalSize = b.u16(coff + 16);
    const qint64 opt = coff + 20;
    if (!b.has(opt, optionalSize) || optionalSize < 2 || sections == 0 || sections > 96)
        return false;
    const quint16 magic = b.u16(opt);
    qint64 countOff = 0;
    // 0x10b and 0x20b select the two optional-header layouts, which put the directory count at 92
    // or 108. Directories of 8 bytes follow; resources are the third, so at least 3 are required.
    if (magic == 0x10b)
        countOff = 92;
    else if (magic == 0x20b)
        countOff = 108;
    else
        return false;
    if (optionalSize < countOff + 4 + 3 * 8 || b.u32(opt + countOff) < 3)
        return false;
    const qint64 resourceEntry = opt + countOff + 4 + 2 * 8;
    const quint32 rva = b.u32(resourceEntry);
    const quint32 dirSize = b.u32(resourceEntry + 4);
    if (rva == 0 || dirSize < 16)
        return false;
    const qint64 table = opt + optionalSize;
    if (!b.has(table, qint64(sections) * 40))
        return false;
    for (int i = 0; i < sections; ++i) {
        const qint64 sh = table + qint64(i) * 40;
        const quint32 virtualSize = b.u32(sh + 8);
        const quint32 va = b.u32(sh + 12);
        const quint32 rawSize = b.u32(sh + 16);
        const quint32 rawOff = b.u32(sh + 20);
        // A section covers the directory address if it falls within the larger of its loaded and
        // stored sizes.
        const quint64 extent = qMax(virtualSize, rawSize);
        if (rva < va || quint64(rva) >= quint64(va) + extent)
            continue;
        if (qint64(rawOff) >= fileSize || rawSize == 0)
            return false;
        span->fileOffset = rawOff;
        // The read is bounded by the stored size, the end of the file and kMaxIconResourceBytes.
        span->size = qMin<qint64>(qMin<qint64>(rawSize, fileSize - rawOff), kMaxIconResourceBytes);
        span->sectionRva = va;
        span->directoryRva = rva;
        // The directory must start inside the bytes read. With va 0x3000, rva 0x3100 and a size of
        // 0x80, 0x100 < 0x80 fails.
        return rva - va < span->size;
    }
    return false;
}

QList<IconImage> iconImagesFromResources(const QByteArray& section, const PeResourceSpan& span, int index)
{
    QList<IconImage> out;
    if (span.directoryRva < span.sectionRva)
        return out;
    // base is where the resource directory sits within the section bytes.
    Resources r{Bytes(section), qint64(span.directoryRva - span.sectionRva), span.sectionRva};
    Directory root;
    Directory groups;
    Directory icons;
    // Both the group list (14) and the image list (3) must exist, or no icon is returned.
    if (!readDirectory(r.s, r.base, &root) || !subdirectoryOf(r, root, 14, &groups)
        || !subdirectoryOf(r, root, 3, &icons))
        return out;
    Entry group;
    bool found = false;
    // A non-negative index counts every group entry, named ones included. A negative one matches
    // an id: -101 finds id 101.
    if (index >= 0) {
        if (quint32(index) < groups.count) {
            group = entryAt(r.s, groups, quint32(index));
            found = true;
        }
    } else {
        for (quint32 i = 0; i < groups.count && !found; ++i) {
            const Entry e = entryAt(r.s, groups, i);
            if (e.isId() && qint64(e.name) == -qint64(index)) {
                group = e;
                found = true;
            }
        }
    }
    Bytes dir(nullptr, 0);
    if (!found || !dataOfName(r, group, &dir))
        return out;
    // Group data repeats the icon file's header, but its entries are 14 bytes each and carry an
    // image id at +12 instead of an offset.
    if (!dir.has(0, 6) || dir.u16(0) != 0 || dir.u16(2) != 1)
        return out;
    const int count = qMin<int>(dir.u16(4), kMaxIconImages);
    for (int i = 0; i < count; ++i) {
        const qint64 e = 6 + qint64(i) * 14;
        if (!dir.has(e, 14))
            break;
        const quint16 id = dir.u16(e + 12);
        // Images are matched by id in a linear search. The first match ends the search whether or
        // not it decodes.
        for (quint32 k = 0; k < icons.count; ++k) {
            const Entry icon = entryAt(r.s, icons, k);
            if (!icon.isId() || icon.name != id)
                continue;
            Bytes data(nullptr, 0);
            IconImage img;
            if (dataOfName(r, icon, &data) && decodeImage(data, &img))
                out.append(img);
            break;
        }
    }
    return out;
}

QList<IconImage> iconImagesFromFileBytes(const QByteArray& bytes, int index)
{
    if (bytes.startsWith("MZ")) {
        PeResourceSpan span;
        // Only the first 64 KiB are handed over as headers; the full size still bounds the
        // section.
        if (!peResourceSpan(bytes.left(64 * 1024), bytes.size(), &span))
            return {};
        return iconImagesFromResources(bytes.mid(int(span.fileOffset), int(span.size)), span, index);
    }
    return iconImagesFromIcoBytes(bytes);
}

} // namespace kplat
