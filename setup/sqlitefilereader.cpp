/*
 * Reads an SQLite database image held in memory without the SQLite library: it checks the file
 * header, walks table b-trees page by page and decodes records of integers, texts and blobs.
 * findTableRoot walks the schema table on page 1 to find a table's root page; a TreeWalk then
 * visits that tree, handing each row to a callback or collecting its leaf pages.
 * cleanDbIdFromBytes uses these to take the first column of the newest row of the install or
 * session table, and when that gives nothing it scans raw bytes for an "ins_" number or a
 * UUID-shaped text. Each step checks offsets against the image and returns false or empty on
 * damage.
 */
#include "sqlitefilereader.h"

#include "setuptext.h"

#include <functional>
#include <vector>

namespace ksetup {

namespace {

// Only the first 15 bytes are compared; the literal's terminating zero is not part of the check.
const char kMagic[] = "SQLite format 3";
constexpr int kMagicLength = 15;
constexpr int kDatabaseHeaderSize = 100;
constexpr int kReservedBytesOffset = 20;
constexpr quint8 kInteriorTablePage = 5;
constexpr quint8 kLeafTablePage = 13;

// Expects i to lie within the image; callers check their offsets before reading.
inline quint8 byteAt(const QByteArray& b, qint64 i)
{
    return static_cast<quint8>(b.constData()[i]);
}

// Big-endian, as the file's multi-byte fields are: bytes 0x10 0x00 give 4096.
inline quint32 u16At(const QByteArray& b, qint64 i)
{
    return (quint32(byteAt(b, i)) << 8) | byteAt(b, i + 1);
}

inline quint32 u32At(const QByteArray& b, qint64 i)
{
    return (quint32(byteAt(b, i)) << 24) | (quint32(byteAt(b, i + 1)) << 16) | (quint32(byteAt(b, i + 2)) << 8)
           | byteAt(b, i + 3);
}

// Up to eight bytes add seven bits each, a set high bit meaning more follow, and a ninth byte adds
// all eight bits: 0x81 0x00 gives 128. Returns false when the bytes reach limit before the number
// ends.
bool varintAt(const char* data, qint64 start, qint64 limit, quint64* value, qint64* next)
{
    if (start < 0 || start >= limit)
        return false;
    quint64 v = 0;
    for (int i = 0; i < 9; ++i) {
        const qint64 at = start + i;
        if (at >= limit)
            return false;
        const quint8 b = static_cast<quint8>(data[at]);
        if (i == 8) {
            v = (v << 8) | b;
            *value = v;
            *next = at + 1;
            return true;
        }
        v = (v << 7) | (b & 0x7f);
        if (!(b & 0x80)) {
            *value = v;
            *next = at + 1;
            return true;
        }
    }
    return false;
}

// Content size of a serial type; false for the floating-point and reserved
// types, which the reader does not take.
bool serialTypeSize(quint64 type, quint64* size)
{
    // Serial types 1 to 6 are big-endian integers of 1, 2, 3, 4, 6 and 8 bytes; 8 and 9 are the
    // constants 0 and 1 with no content.
    static const quint64 kIntSizes[] = {0, 1, 2, 3, 4, 6, 8};
    if (type <= 6) {
        *size = kIntSizes[type];
        return true;
    }
    if (type == 8 || type == 9) {
        *size = 0;
        return true;
    }
    if (type >= 12) {
        *size = (type - (type % 2 ? 13 : 12)) / 2;
        return true;
    }
    return false;   // 7 (REAL), 10 and 11
}

bool decodeRecordAt(const char* p, qint64 len, QVector<SqliteValue>* values)
{
    quint64 headerSize = 0;
    qint64 off = 0;
    if (!varintAt(p, 0, len, &headerSize, &off))
        return false;
    // The header size counts its own varint and must fit in the payload; zero or a size beyond the
    // payload makes the record unreadable.
    if (headerSize == 0 || headerSize > quint64(len) || headerSize >= (quint64(1) << 32))
        return false;
    const qint64 h = qint64(headerSize);
    std::vector<quint64> types;
    // Each remaining header varint is one column's serial type; reading is limited to h, so a type
    // cannot run into the content.
    while (off < h) {
        quint64 t = 0;
        if (!varintAt(p, off, h, &t, &off))
            return false;
        types.push_back(t);
    }
    QVector<SqliteValue> out;
    out.reserve(int(types.size()));
    qint64 content = h;
    for (const quint64 t : types) {
        quint64 size = 0;
        if (!serialTypeSize(t, &size))
            return false;
        // Each column's size is checked against what is left of the payload before any of its
        // bytes are read.
        if (size > quint64(len - content))
            return false;
        SqliteValue v;
        if (t == 0) {
            v.kind = SqliteValue::Null;
        } else if (t <= 6) {
            quint64 x = 0;
            for (quint64 i = 0; i < size; ++i)
                x = (x << 8) | static_cast<quint8>(p[content + qint64(i)]);
            // Sign extension: a 1-byte 0xFF has bit 7 set, so the upper bits are filled and the
            // value is -1; an 8-byte value already fills all 64 bits.
            if (size < 8 && (x >> (8 * size - 1)) & 1)
                x |= ~quint64(0) << (8 * size);
            v.kind = SqliteValue::Integer;
            v.integer = qint64(x);
        } else if (t == 8 || t == 9) {
            v.kind = SqliteValue::Integer;
            v.integer = t == 9 ? 1 : 0;
        } else {
            v.kind = t % 2 ? SqliteValue::Text : SqliteValue::Blob;
            // Text bytes are kept undecoded; callers choose how to convert them.
            v.bytes = QByteArray(p + content, int(size));
        }
        content += qint64(size);
        out.append(std::move(v));
    }
    *values = std::move(out);
    return true;
}

// One walk over a table tree. It never enters a page twice, so a damaged file
// whose pages point back at each other ends instead of looping, and the work
// stays bounded by the size of the file.
struct TreeWalk {
    // Held by reference, so the image must outlive the walk.
    const QByteArray& file;
    quint32 pageSize;
    qint64 maxLocalPayload;   // larger payloads continue on overflow pages
    // One flag per page number, sized from the image's page count plus room for the 1-based
    // numbering.
    std::vector<bool> entered;
    // Called for each row; absent when only the leaf pages are wanted.
    std::function<void(quint64 rowid, QVector<SqliteValue>& values)> onRow;
    // When set, receives each leaf page number in visiting order.
    std::vector<quint32>* leafPages = nullptr;

    TreeWalk(const QByteArray& f, quint32 size)
        : file(f), pageSize(size)
    {
        // The usable part of a page leaves out the reserved bytes at its end;
        // a table leaf keeps a payload on the page when it is at most the
        // usable size minus 35.
        const qint64 reserved = f.size() > kReservedBytesOffset ? byteAt(f, kReservedBytesOffset) : 0;
        // With a 4096-byte page and no reserved bytes this is 4061; a negative result makes every
        // row on a leaf fail.
        maxLocalPayload = qint64(size) - reserved - 35;
        // A zero page size leaves entered empty; walk refuses a zero page size before indexing it.
        if (size > 0)
            entered.assign(std::size_t(f.size() / size) + 2, false);
    }

    bool walk(quint32 page, int depth)
    {
        // Depth is bounded by kMaxTreeDepth, so a long chain of interior pages cannot recurse
        // without end.
        if (pageSize == 0 || page == 0 || depth > kMaxTreeDepth)
            return false;
        // Pages are numbered from 1: page 3 of a 4096-byte file starts at byte 8192.
        const quint64 start = quint64(page - 1) * pageSize;
        const quint64 length = quint64(file.size());
        // The whole page must lie in the image; comparing against length - start keeps start +
        // pageSize from overflowing.
        if (start >= length || pageSize > length - start)
            return false;
        // A page reached a second time fails the whole walk, so rows are never reported twice.
        if (entered[page])
            return false;
        entered[page] = true;

        const qint64 pageStart = qint64(start);
        const qint64 pageEnd = pageStart + pageSize;
        // Page 1 begins with the 100-byte database header, so its b-tree header starts at offset
        // 100 within the page.
        const qint64 header = pageStart + (page == 1 ? kDatabaseHeaderSize : 0);
        if (header + 8 > pageEnd)
            return false;
        const quint8 type = byteAt(file, header);
        // Byte 0 of the b-tree header is the page type and bytes 3 and 4 the cell count; an
        // interior page's header is 12 bytes, with the right-most child at bytes 8 to 11.
        const quint32 cells = u16At(file, header + 3);

        if (type == kInteriorTablePage) {
            if (header + 12 > pageEnd)
                return false;
            const qint64 pointers = header + 12;
            if (pointers + 2 * qint64(cells) > pageEnd)
                return false;
            // Children are walked in cell order, left to right, and any failing child fails the
            // whole walk.
            for (quint32 i = 0; i < cells; ++i) {
                const qint64 cell = u16At(file, pointers + 2 * i);
                // The cell offset is relative to the page, and the four-byte child page number
                // must lie inside it.
                if (cell + 4 > qint64(pageSize))
                    return false;
                if (!walk(u32At(file, pageStart + cell), depth + 1))
                    return false;
            }
            const quint32 right = u32At(file, header + 8);
            // A right-most child of zero counts as damage.
            return right != 0 && walk(right, depth + 1);
        }

        if (type != kLeafTablePage)
            return false;
        const qint64 pointers = header + 8;
        if (pointers + 2 * qint64(cells) > pageEnd)
            return false;
        // Leaf pages are recorded before their rows are decoded, and also when no row callback is
        // set.
        if (leafPages)
            leafPages->push_back(page);
        if (!onRow)
            return true;
        // Cells of a valid page never overlap, so together they fit in it; a
        // page whose pointers all name one large cell would otherwise cost
        // pages times cells times its size.
        qint64 cellBytes = 0;
        for (quint32 i = 0; i < cells; ++i) {
            const qint64 cell = pageStart + u16At(file, pointers + 2 * i);
            if (cell >= pageEnd)
                return false;
            quint64 payloadLength = 0;
            quint64 rowid = 0;
            qint64 at = 0;
            // A table leaf cell holds the payload length, the rowid, then the payload; both
            // varints must end inside the page.
            if (!varintAt(file.constData(), cell, pageEnd, &payloadLength, &at)
                || !varintAt(file.constData(), at, pageEnd, &rowid, &at))
                return false;
            // Payloads that would continue on overflow pages are refused, so only rows held wholly
            // on their leaf are read.
            if (maxLocalPayload < 0 || payloadLength > quint64(maxLocalPayload))
                return false;
            if (payloadLength > quint64(pageEnd - at))
                return false;
            cellBytes += at + qint64(payloadLength) - cell;
            if (cellBytes > qint64(pageSize))
                return false;
            QVector<SqliteValue> values;
            if (!decodeRecordAt(file.constData() + at, qint64(payloadLength), &values))
                return false;
            // values is passed as a mutable reference so the callback may move it out.
            onRow(rowid, values);
        }
        return true;
    }
};

bool readPageSize(const QByteArray& file, quint32* pageSize)
{
    if (file.size() < kDatabaseHeaderSize)
        return false;
    if (file.left(kMagicLength) != QByteArray(kMagic, kMagicLength))
        return false;
    // Bytes 16 and 17 hold the page size; the value 1 stands for 65536, which two bytes cannot
    // hold.
    const quint32 raw = u16At(file, 16);
    if (raw == 0)
        return false;
    *pageSize = raw == 1 ? 65536 : raw;
    return true;
}

// Root page of the named table from the schema table on page 1.
bool findTableRoot(const QByteArray& file, const QByteArray& table, quint32* pageSize, quint32* root)
{
    if (!readPageSize(file, pageSize))
        return false;
    quint32 found = 0;
    TreeWalk schema(file, *pageSize);
    // Schema rows hold type, name, table name, root page and SQL; the first "table" row with a
    // matching name and a positive root page is kept, and later rows are ignored.
    schema.onRow = [&](quint64, QVector<SqliteValue>& v) {
        if (found != 0 || v.size() < 4)
            return;
        if (v[0].kind != SqliteValue::Text || v[1].kind != SqliteValue::Text || v[3].kind != SqliteValue::Integer)
            return;
        if (v[0].bytes != "table" || v[1].bytes != table)
            return;
        if (v[3].integer > 0)
            found = quint32(quint64(v[3].integer));
    };
    // Damage anywhere in the schema tree fails the lookup, even after the table was found.
    if (!schema.walk(1, 0) || found == 0)
        return false;
    *root = found;
    return true;
}

QString latin1(const QByteArray& bytes, qint64 start, qint64 length)
{
    // Each byte becomes one character; callers pass only ranges of ASCII digits, letters, '_' and
    // '-'.
    return QString::fromLatin1(bytes.constData() + start, int(length));
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

bool readVarint(const QByteArray& bytes, qint64 start, qint64 limit, quint64* value, qint64* next)
{
    if (!value || !next)
        return false;
    // limit is clamped to the array, so a larger value from the caller cannot lead to reads past
    // its end.
    if (limit > bytes.size())
        limit = bytes.size();
    return varintAt(bytes.constData(), start, limit, value, next);
}

bool decodeRecord(const QByteArray& payload, QVector<SqliteValue>* values)
{
    if (!values)
        return false;
    return decodeRecordAt(payload.constData(), payload.size(), values);
}

bool collectTableRows(const QByteArray& file, quint32 pageSize, quint32 page, QVector<SqliteRow>* rows)
{
    if (!rows)
        return false;
    TreeWalk w(file, pageSize);
    w.onRow = [rows](quint64 rowid, QVector<SqliteValue>& values) {
        SqliteRow r;
        r.rowid = rowid;
        r.values = std::move(values);
        rows->append(std::move(r));
    };
    return w.walk(page, 0);
}

bool newestRowText(const QByteArray& file, const QByteArray& table, QString* text)
{
    quint32 pageSize = 0;
    quint32 root = 0;
    if (!text || !findTableRoot(file, table, &pageSize, &root))
        return false;
    // Only the newest row is kept; the others are checked and dropped.
    bool any = false;
    quint64 newestRowid = 0;
    QVector<SqliteValue> newest;
    TreeWalk w(file, pageSize);
    w.onRow = [&](quint64 rowid, QVector<SqliteValue>& values) {
        // On equal rowids the first row seen stays; only a strictly greater rowid replaces it.
        if (!any || rowid > newestRowid) {
            any = true;
            newestRowid = rowid;
            newest = std::move(values);
        }
    };
    if (!w.walk(root, 0) || !any)
        return false;
    // The id must be a non-empty text in the first column; an integer, blob or NULL there leaves
    // the decision to the fallback.
    if (newest.isEmpty() || newest[0].kind != SqliteValue::Text || newest[0].bytes.isEmpty())
        return false;
    // A text that starts with a zero byte is no id; the fallback decides.
    const QString id = utf8ToWideLenient(newest[0].bytes);
    if (id.isEmpty())
        return false;
    *text = id;
    return true;
}

QString scanInstallIdText(const QByteArray& bytes)
{
    static const QByteArray prefix("ins_");
    qint64 bestStart = -1;
    qint64 bestLength = 0;
    qint64 from = 0;
    const qint64 n = bytes.size();
    // Finds each "ins_" followed by decimal digits and keeps the longest run, ties keeping the
    // earliest: in "ins_12 ins_345" the result is "ins_345".
    while (from < n) {
        const int at = bytes.indexOf(prefix, int(from));
        if (at < 0)
            break;
        qint64 end = at + prefix.size();
        while (end < n && bytes.at(int(end)) >= '0' && bytes.at(int(end)) <= '9')
            ++end;
        const qint64 length = end - at;
        // A bare prefix without digits is never taken.
        if (length > prefix.size() && length > bestLength) {
            bestStart = at;
            bestLength = length;
        }
        // Scanning resumes after the digits, so matches never overlap.
        from = end;
    }
    return bestStart < 0 ? QString() : latin1(bytes, bestStart, bestLength);
}

QString scanUuidText(const QByteArray& bytes)
{
    const qint64 n = bytes.size();
    const char* p = bytes.constData();
    // The first match in byte order wins; only the 8-4-4-4-12 shape of hex digits in either case
    // is checked, not what precedes or follows it.
    for (qint64 i = 0; i + 36 <= n; ++i) {
        if (p[i + 8] != '-' || p[i + 13] != '-' || p[i + 18] != '-' || p[i + 23] != '-')
            continue;
        bool ok = true;
        for (int k = 0; k < 36 && ok; ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                continue;
            ok = isHexDigit(p[i + k]);
        }
        if (ok)
            return latin1(bytes, i, 36);
    }
    return QString();
}

QString scanSessionPagesForUuid(const QByteArray& file)
{
    quint32 pageSize = 0;
    quint32 root = 0;
    // Only the session table's leaf pages are searched, and their bytes include page headers and
    // free space as well as records.
    if (!findTableRoot(file, QByteArrayLiteral("session"), &pageSize, &root))
        return QString();
    std::vector<quint32> leaves;
    TreeWalk w(file, pageSize);
    w.leafPages = &leaves;
    // A damaged tree gives no pages at all rather than a partial scan.
    if (!w.walk(root, 0))
        return QString();
    for (const quint32 page : leaves) {
        // Shares the image's bytes without copying; the walk already checked each page lies within
        // the image.
        const QByteArray bytes = QByteArray::fromRawData(file.constData() + qint64(page - 1) * pageSize,
                                                         int(pageSize));
        const QString id = scanUuidText(bytes);
        if (!id.isEmpty())
            return id;
    }
    return QString();
}

QString cleanDbIdFromBytes(const QByteArray& file, const QByteArray& prefix)
{
    // Only these two prefixes are known; any other gives an empty id.
    const bool install = prefix == "ins_";
    const bool session = prefix == "ses_";
    if (!install && !session)
        return QString();
    QString id;
    if (newestRowText(file, install ? QByteArrayLiteral("install") : QByteArrayLiteral("session"), &id))
        return id;
    // For a session the fallback looks for a UUID, not a "ses_" text; the prefix only chooses the
    // table and the scan.
    return install ? scanInstallIdText(file) : scanSessionPagesForUuid(file);
}

} // namespace ksetup
