/*
 * Writes frames as a looping animated GIF with one global palette. Every frame is flattened over
 * white, and its opaque pixels (alpha at least 128) are counted into one histogram. medianCut
 * reduces that histogram to at most 255 colours, which keeps index 255 for transparency. Each
 * frame is then mapped to palette indices. When every frame has the same transparent outline as
 * the first, each later frame carries only its changed rectangle, with unchanged pixels made
 * transparent. The indices are LZW-packed through BitWriter and split into sub-blocks.
 */
#include "gifwriter.h"

#include <QFile>
#include <QHash>
#include <QVector>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// medianCut is asked for at most 255 colours and never fills this index, so it marks transparency
// without clashing with a colour.
constexpr int kTransparent = 255;   // palette index of the transparent colour

struct Box {
    std::vector<QRgb> colors;   // unique opaque colours
    std::vector<int> counts;
};

// Opaque colour of a premultiplied pixel laid over white.
QRgb overWhite(QRgb p)
{
    // Premultiplied channels plus 255 − alpha give the blend over white: a half-transparent black
    // pixel (0, 0, 0, 128) becomes (127, 127, 127).
    const int a = qAlpha(p);
    const auto ch = [a](int c) { return qBound(0, c + (255 - a), 255); };
    return qRgb(ch(qRed(p)), ch(qGreen(p)), ch(qBlue(p)));
}

QVector<QRgb> medianCut(const QHash<QRgb, int>& histogram, int maxColors)
{
    struct Bucket {
        std::vector<std::pair<QRgb, int>> items;
    };
    std::vector<Bucket> buckets(1);
    for (auto it = histogram.cbegin(); it != histogram.cend(); ++it)
        buckets[0].items.emplace_back(it.key(), it.value());
    // With no opaque pixel at all, the palette is a single white entry.
    if (buckets[0].items.empty())
        return {qRgb(255, 255, 255)};

    const auto channel = [](QRgb c, int k) { return k == 0 ? qRed(c) : (k == 1 ? qGreen(c) : qBlue(c)); };
    // Splits until there are maxColors buckets, or until no bucket with two or more colours has a
    // nonzero range left.
    while (int(buckets.size()) < maxColors) {
        // Split the bucket with the widest channel range (weighted by pixels).
        int best = -1, bestChannel = 0;
        double bestScore = 0;
        for (int b = 0; b < int(buckets.size()); ++b) {
            const auto& items = buckets[b].items;
            if (items.size() < 2)
                continue;
            long pixels = 0;
            for (const auto& i : items)
                pixels += i.second;
            for (int k = 0; k < 3; ++k) {
                int lo = 255, hi = 0;
                for (const auto& i : items) {
                    lo = qMin(lo, channel(i.first, k));
                    hi = qMax(hi, channel(i.first, k));
                }
                // Channel range times the square root of the pixel count: a red range of 190 over
                // 100 pixels scores 1900, so busy buckets are split before rare wide ones.
                const double score = double(hi - lo) * std::sqrt(double(pixels));
                if (score > bestScore) {
                    bestScore = score;
                    best = b;
                    bestChannel = k;
                }
            }
        }
        // Every bucket is now a single colour or has zero range on all channels, so further splits
        // cannot separate anything.
        if (best < 0)
            break;
        auto& items = buckets[best].items;
        std::sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
            return channel(a.first, bestChannel) < channel(b.first, bestChannel);
        });
        // Split at the pixel-weighted median.
        long total = 0;
        for (const auto& i : items)
            total += i.second;
        long acc = 0;
        // The cut stays between 1 and size−1, so both halves keep at least one colour. For
        // example, counts 5, 1, 1, 1 reach acc 5 ≥ half of 8 at the first item, which splits them
        // into {5} and {1, 1, 1}.
        size_t cut = 1;
        for (size_t n = 0; n < items.size() - 1; ++n) {
            acc += items[n].second;
            cut = n + 1;
            if (acc * 2 >= total)
                break;
        }
        Bucket upper;
        upper.items.assign(items.begin() + long(cut), items.end());
        items.resize(cut);
        buckets.push_back(std::move(upper));
    }
    QVector<QRgb> palette;
    for (const Bucket& b : buckets) {
        double r = 0, g = 0, bl = 0, n = 0;
        for (const auto& i : b.items) {
            r += qRed(i.first) * double(i.second);
            g += qGreen(i.first) * double(i.second);
            bl += qBlue(i.first) * double(i.second);
            n += i.second;
        }
        // Each palette entry is the pixel-weighted mean of its bucket, rounded. Every bucket holds
        // at least one item, so n is positive.
        palette.append(qRgb(int(r / n + 0.5), int(g / n + 0.5), int(bl / n + 0.5)));
    }
    return palette;
}

int nearest(const QVector<QRgb>& palette, QRgb c)
{
    int best = 0;
    int bestD = INT_MAX;
    for (int i = 0; i < palette.size(); ++i) {
        const int dr = qRed(c) - qRed(palette[i]);
        const int dg = qGreen(c) - qGreen(palette[i]);
        const int db = qBlue(c) - qBlue(palette[i]);
        // Squared distance weighted 3, 4 and 2 for red, green and blue; on a tie, the lower index
        // is kept.
        const int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

// Packs variable-width codes least significant bit first, as GIF's LZW stream expects; with codes
// of at most 12 bits, the accumulator stays under 20 bits.
class BitWriter {
public:
    void write(quint32 code, int bits)
    {
        m_acc |= code << m_bits;
        m_bits += bits;
        while (m_bits >= 8) {
            m_bytes.append(char(m_acc & 0xff));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    // Pads the last partial byte with zero bits.
    QByteArray finish()
    {
        if (m_bits > 0)
            m_bytes.append(char(m_acc & 0xff));
        m_acc = 0;
        m_bits = 0;
        return m_bytes;
    }

private:
    quint32 m_acc = 0;
    int m_bits = 0;
    QByteArray m_bytes;
};

// LZW with 8-bit minimum code size, the dictionary restarted when full.
QByteArray lzwEncode(const std::vector<quint8>& indices)
{
    const int minCodeSize = 8;
    const quint32 clearCode = 1u << minCodeSize;
    // tree[code * 256 + byte] holds the code for that string extended by the byte, with 0 meaning
    // none yet; assigned codes start at 258, so 0 is never a real entry.
    std::vector<quint16> tree(4096 * 256, 0);
    BitWriter out;
    // Codes start at 9 bits: 256 is clear, 257 is end, and new strings get 258 upward.
    int codeSize = minCodeSize + 1;
    quint32 maxCode = clearCode + 1;
    out.write(clearCode, codeSize);
    // An empty frame is encoded as just clear followed by end.
    if (indices.empty()) {
        out.write(clearCode + 1, codeSize);
        return out.finish();
    }
    quint32 cur = indices[0];
    for (size_t i = 1; i < indices.size(); ++i) {
        const quint32 next = indices[i];
        quint16& slot = tree[cur * 256 + next];
        // The extended string is already known, so the encoder keeps extending it instead of
        // emitting a code.
        if (slot) {
            cur = slot;
            continue;
        }
        out.write(cur, codeSize);
        slot = quint16(++maxCode);
        // The width grows when the last assigned code reaches the next power of two: code 512
        // moves the width to 10 bits, and code 2048 moves it to 12.
        if (maxCode >= (1u << codeSize))
            ++codeSize;
        // At 4095 the 12-bit table is full. A clear code tells the decoder to restart, and the
        // tree and width are reset to match.
        if (maxCode == 4095) {
            out.write(clearCode, codeSize);
            std::fill(tree.begin(), tree.end(), 0);
            codeSize = minCodeSize + 1;
            maxCode = clearCode + 1;
        }
        cur = next;
    }
    out.write(cur, codeSize);
    // A clear before the end code returns the decoder to 9 bits, the width the end code is written
    // at.
    out.write(clearCode, codeSize);
    out.write(clearCode + 1, minCodeSize + 1);
    return out.finish();
}

void put16(QByteArray& b, int v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}

} // namespace

bool writeAnimatedGif(const QString& fileName, const QList<QImage>& framesIn, int delay, QString* error)
{
    if (framesIn.isEmpty()) {
        if (error)
            *error = QStringLiteral("no frames");
        return false;
    }
    // All frames are read at the first frame's width and height.
    const QSize size = framesIn.first().size();
    const int w = size.width();
    const int h = size.height();
    QList<QImage> frames;
    for (const QImage& f : framesIn)
        frames.append(f.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    QHash<QRgb, int> histogram;
    for (const QImage& f : frames) {
        for (int y = 0; y < h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < w; ++x)
                if (qAlpha(line[x]) >= 128)
                    ++histogram[overWhite(line[x])];
        }
    }
    const QVector<QRgb> palette = medianCut(histogram, 255);
    // Caches each distinct flattened colour's palette index, so nearest() runs once per colour
    // rather than once per pixel.
    QHash<QRgb, int> lookup;
    std::vector<std::vector<quint8>> indexed;
    for (const QImage& f : frames) {
        std::vector<quint8> idx(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(f.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                quint8 v = kTransparent;
                if (qAlpha(line[x]) >= 128) {
                    const QRgb c = overWhite(line[x]);
                    auto it = lookup.constFind(c);
                    if (it == lookup.constEnd())
                        it = lookup.insert(c, nearest(palette, c));
                    v = quint8(it.value());
                }
                idx[size_t(y) * size_t(w) + size_t(x)] = v;
            }
        }
        indexed.push_back(std::move(idx));
    }

    // Deltas are safe only when no pixel ever turns transparent again.
    bool sameOutline = true;
    // Compares each frame's transparency mask with the first frame's; a single mismatch turns off
    // deltas for the whole file.
    for (size_t k = 1; k < indexed.size() && sameOutline; ++k)
        for (size_t i = 0; i < indexed[k].size(); ++i)
            if ((indexed[k][i] == kTransparent) != (indexed[0][i] == kTransparent)) {
                sameOutline = false;
                break;
            }

    QByteArray gif("GIF89a");
    put16(gif, w);
    put16(gif, h);
    gif.append(char(0xF7));   // global table of 256 entries, 8 bits per channel
    // Background colour index, then a pixel aspect ratio of 0, meaning none is given.
    gif.append(char(kTransparent));
    gif.append(char(0));
    // The table is always written with 256 entries; slots past the palette are white.
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < palette.size() ? palette[i] : qRgb(255, 255, 255);
        gif.append(char(qRed(c)));
        gif.append(char(qGreen(c)));
        gif.append(char(qBlue(c)));
    }
    // Loop forever.
    gif.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

    for (size_t k = 0; k < indexed.size(); ++k) {
        QRect region(0, 0, w, h);
        std::vector<quint8> pixels = indexed[k];
        // Delta frame: finds the bounding box of the pixels that differ from the previous frame.
        if (sameOutline && k > 0) {
            const auto& prev = indexed[k - 1];
            int minX = w, minY = h, maxX = -1, maxY = -1;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const size_t i = size_t(y) * size_t(w) + size_t(x);
                    if (pixels[i] != prev[i]) {
                        minX = qMin(minX, x);
                        maxX = qMax(maxX, x);
                        minY = qMin(minY, y);
                        maxY = qMax(maxY, y);
                    } else {
                        // An unchanged pixel becomes transparent, so with disposal 1 the decoder
                        // keeps the previous frame's pixel there.
                        pixels[i] = kTransparent;   // keep what is shown
                    }
                }
            // A QRect built from two points is inclusive. With no change, a 1×1 rectangle at the
            // origin is sent; its pixel is already transparent, so the frame only adds its delay.
            region = maxX < 0 ? QRect(0, 0, 1, 1) : QRect(QPoint(minX, minY), QPoint(maxX, maxY));
        }
        std::vector<quint8> sub;
        sub.reserve(size_t(region.width()) * size_t(region.height()));
        for (int y = region.top(); y <= region.bottom(); ++y)
            for (int x = region.left(); x <= region.right(); ++x)
                sub.push_back(pixels[size_t(y) * size_t(w) + size_t(x)]);

        // Graphic control: disposal 1 (keep) for deltas, 2 (clear) otherwise.
        gif.append("\x21\xF9\x04", 3);
        // Packed field: disposal method in bits 2 to 4, and bit 0 set to say a transparent index
        // follows.
        gif.append(char(((sameOutline ? 1 : 2) << 2) | 1));
        // Delay in hundredths of a second, little-endian like every GIF word.
        put16(gif, delay);
        gif.append(char(kTransparent));
        gif.append(char(0));
        // Image descriptor, placing the frame's rectangle within the canvas.
        gif.append(char(0x2C));
        put16(gif, region.x());
        put16(gif, region.y());
        put16(gif, region.width());
        put16(gif, region.height());
        // No local colour table and not interlaced; the next byte is the LZW minimum code size 8,
        // matching lzwEncode.
        gif.append(char(0));
        gif.append(char(8));
        const QByteArray data = lzwEncode(sub);
        // Data goes out in sub-blocks of at most 255 bytes, each after its length byte; a
        // zero-length block ends the image.
        for (int pos = 0; pos < data.size(); pos += 255) {
            const int n = qMin(255, data.size() - pos);
            gif.append(char(n));
            gif.append(data.constData() + pos, n);
        }
        gif.append(char(0));
    }
    // GIF trailer byte.
    gif.append(char(0x3B));

    QFile f(fileName);
    // The whole file is built in memory and written at once; a failed open or a short write
    // returns the file's error text.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(gif) != gif.size()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
