#include "cachetables.h"

#include "cleandb.h"
#include "storedtimes.h"

#include "platform/heapgrowth.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

#include <sqlite3.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

const QString kSoftwareListLabel = QStringLiteral("软件专清");
const QString kSystemListLabel = QStringLiteral("系统瘦身");
const QString kCurrentUserLabel = QStringLiteral("当前启动项");
const QString kAllUsersLabel = QStringLiteral("所有用户启动项");
const QString kInvalidLabel = QStringLiteral("无效启动项");

struct WeChatCategoryInfo {
    const char* key;
    const char* label;
    const char* icon;
};

const WeChatCategoryInfo kWeChatCategories[] = {
    {"chat_images", "聊天图片", ":/images/chat_img.svg"},
    {"video_files", "视频文件", ":/images/video.svg"},
    {"moments_privacy", "朋友圈隐私", ":/images/pyq.svg"},
    {"cache_files", "缓存文件", ":/images/cache.svg"},
    {"recv_files", "接收文件", ":/images/receive.svg"},
    {"log_files", "日志文件", ":/images/log.svg"},
};

struct TweakInfo {
    const char* key;
    const char* title;
    const char* description;
    const char* glyph;
    const char* color;
};

const TweakInfo kTweaks[] = {
    {"disable_windows_update", "关闭Windows更新", "电脑老是自动重启", "更", "#48C6B6"},
    {"hide_shortcut_arrow", "隐藏快捷方式小箭头", "快捷方式小箭头看着不舒服", "箭", "#F6AE2D"},
    {"disable_taskbar_news", "关闭任务栏咨询和兴趣", "Windows推送的新闻和天气", "新", "#FF6A5C"},
    {"disable_uac", "关闭用户账户控制(UAC)", "打开软件再也不弹窗阻止了", "户", "#9BC53D"},
    {"hide_shield_icon", "隐藏图标小盾牌", "一键隐藏图标小盾牌", "盾", "#58CC7A"},
    {"show_file_extensions", "显示所有文件扩展名", "看不见文件的拓展名", "扩", "#40A9FF"},
    {"show_hidden_files", "显示所有隐藏文件", "文件找不到了", "隐", "#8D7DFF"},
    {"taskbar_seconds", "任务栏时间显示到秒", "电脑上面也可以看到秒了", "秒", "#FFA15A"},
    {"show_this_pc", "在桌面显示“此电脑”", "桌面“此电脑”图标不见了", "电", "#13C2C2"},
    {"show_recycle_bin", "在桌面显示回收站", "回收站图标不见了", "回", "#4D96FF"},
    {"show_control_panel", "在桌面显示控制面板", "控制面板入口不见了", "控", "#7A9E9F"},
    {"show_network", "在桌面显示网络", "网络图标不见了", "网", "#6C63FF"},
    {"hide_taskbar_search", "隐藏任务栏搜索框", "减少任务栏占用空间", "搜", "#5C7CFA"},
};

const TweakInfo* findTweak(const QString& key)
{
    for (const TweakInfo& t : kTweaks) {
        if (key == QLatin1String(t.key))
            return &t;
    }
    return nullptr;
}

// SQLite's own handle of a connection: the rows of the cache tables are
// bound and stepped through it, since the general query layer's per-value
// conversions would cost more than the database work itself.
sqlite3* sqliteHandle(QSqlDatabase db)
{
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// One cache table as its writer and its reader see it: the module it caches
// and its columns, in the order in which a writer gives the values of a row
// and a reader gets them back (by position, from 0).
struct CacheTable {
    const char* moduleKey;
    const char* columns;   // "type, file, size"

    QString key() const { return QString::fromLatin1(moduleKey); }
    QString name() const { return moduleCacheTable(key()); }
    int columnCount() const { return int(std::count(columns, columns + std::strlen(columns), ',')) + 1; }
};

// A text as UTF-8 in a buffer kept for the next row: no allocation per value
// once the buffer has grown. Text with surrogates goes through Qt's encoder,
// so that every text is stored exactly as toUtf8() gives it.
class Utf8Encoder {
public:
    Utf8View encode(const QString& text)
    {
        const int n = text.size();
        if (m_buffer.size() < n * 3)
            m_buffer.resize(n * 3);
        char* out = m_buffer.data();
        const auto* in = reinterpret_cast<const ushort*>(text.constData());
        int at = 0;
        for (int i = 0; i < n; ++i) {
            const ushort c = in[i];
            if (c < 0x80) {
                out[at++] = char(c);
            } else if (c < 0x800) {
                out[at++] = char(0xc0 | (c >> 6));
                out[at++] = char(0x80 | (c & 0x3f));
            } else if (c >= 0xd800 && c <= 0xdfff) {
                m_other = text.toUtf8();
                return {m_other.constData(), m_other.size()};
            } else {
                out[at++] = char(0xe0 | (c >> 12));
                out[at++] = char(0x80 | ((c >> 6) & 0x3f));
                out[at++] = char(0x80 | (c & 0x3f));
            }
        }
        return {out, at};
    }

private:
    QByteArray m_buffer;
    QByteArray m_other;
};

// The rows of one cache write. A write replaces the table and its summary row
// in one transaction when it fits in one chunk; a larger one commits every
// kChunkMs, and at once when an urgent write (a move history) waits, so that
// it never holds the file's lock for long. Its summary row keeps the row count
// 0 until the last chunk, so that what a reader sees in between counts as
// nothing cached, never as a mix of two results.
class CacheRowWriter {
public:
    CacheRowWriter(QSqlDatabase db, std::optional<CleanDbWriteTurn>* turn, int columns)
        : m_db(db), m_turn(turn), m_columns(columns), m_texts(size_t(columns)), m_times(size_t(columns))
    {
        m_chunk.start();
    }
    ~CacheRowWriter()
    {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
    }
    CacheRowWriter(const CacheRowWriter&) = delete;
    CacheRowWriter& operator=(const CacheRowWriter&) = delete;

    bool prepare(const QString& insertSql)
    {
        sqlite3* conn = sqliteHandle(m_db);
        const QByteArray sql = insertSql.toUtf8();
        return conn && sqlite3_prepare_v2(conn, sql.constData(), sql.size(), &m_stmt, nullptr) == SQLITE_OK;
    }

    // The values of the next row, one per column in the table's order. Text
    // columns are NOT NULL: a null text is stored as the empty one. Bytes
    // given as they are stay alive until insert().
    CacheRowWriter& text(const QString& value)
    {
        return m_at < m_columns ? utf8(m_texts[size_t(m_at)].encode(value)) : overrun();
    }
    CacheRowWriter& utf8(Utf8View value)
    {
        if (m_at >= m_columns)
            return overrun();
        sqlite3_bind_text(m_stmt, ++m_at, value.size > 0 ? value.data : "", value.size, SQLITE_STATIC);
        return *this;
    }
    CacheRowWriter& integer(qint64 value)
    {
        if (m_at >= m_columns)
            return overrun();
        sqlite3_bind_int64(m_stmt, ++m_at, value);
        return *this;
    }
    CacheRowWriter& flag(bool on) { return integer(on ? 1 : 0); }
    // A local time as clean.db keeps it (isoText).
    CacheRowWriter& time(const QDateTime& value)
    {
        return m_at < m_columns ? utf8(m_times[size_t(m_at)].text(value)) : overrun();
    }

    int rows() const { return m_rows; }
    bool committedAChunk() const { return m_committed; }

    // Runs the insert with the row's values; a row of too few or too many
    // values is not written and stops the write.
    bool insert()
    {
        const bool whole = m_at == m_columns;
        m_at = 0;
        if (!whole)
            return false;
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        if (rc != SQLITE_DONE)
            return false;
        ++m_rows;
        return (m_rows & 255) != 0 || yieldPoint();
    }

    // Between two steps of the write: commits the chunk when it has run long
    // enough or an urgent write waits. False when that commit failed.
    bool yieldPoint()
    {
        if (!CleanDbWriteTurn::urgentWaiting() && m_chunk.elapsed() < kChunkMs)
            return true;
        return commitChunk();
    }

private:
    static constexpr qint64 kChunkMs = 200;

    CacheRowWriter& overrun()
    {
        m_at = m_columns + 1;
        return *this;
    }

    bool commitChunk()
    {
        if (!m_db.commit())
            return false;
        m_committed = true;
        // Whoever waits for the turn goes first.
        m_turn->reset();
        m_turn->emplace(CleanDbWriteTurn::Bulk);
        m_chunk.restart();
        return beginWriteTransaction(m_db);
    }

    QSqlDatabase m_db;
    sqlite3_stmt* m_stmt = nullptr;
    std::optional<CleanDbWriteTurn>* m_turn;
    int m_columns;
    int m_at = 0;   // values given for the row under way
    std::vector<Utf8Encoder> m_texts;       // by column, alive until the step
    std::vector<StoredTimeWriter> m_times;  // by column, alive until the step
    QElapsedTimer m_chunk;
    int m_rows = 0;
    bool m_committed = false;
};

// Empties a cache table inside the write. A large one goes in ranges of ids,
// with a yield point between them: one DELETE of a million rows would hold the
// file for a second or more.
bool deleteAllRows(QSqlDatabase db, const QString& table, CacheRowWriter* sink)
{
    constexpr qint64 kRange = 20000;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT min(id), max(id) FROM %1").arg(table)) || !q.next())
        return false;
    const bool empty = q.value(0).isNull();
    const qint64 first = q.value(0).toLongLong();
    const qint64 last = q.value(1).toLongLong();
    q.finish();
    if (!empty && last - first >= kRange) {
        if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE id < :bound").arg(table)))
            return false;
        for (qint64 bound = first + kRange; bound <= last; bound += kRange) {
            q.bindValue(QStringLiteral(":bound"), bound);
            if (!q.exec() || !sink->yieldPoint())
                return false;
        }
    }
    return q.exec(QStringLiteral("DELETE FROM %1").arg(table));
}

// Gives the rows to the writer, each ended by insert(); false stops the write.
using RowInserter = std::function<bool(CacheRowWriter& row)>;

// The write frame of every cache table: empty the table, write the summary
// row, insert the rows with one prepared statement, stamp the final row count.
// Anything that fails rolls back what is open; a write that had committed
// chunks already is removed whole (summary row and rows), so that nothing
// cached is left rather than a part.
bool writeCacheRows(const CacheTable& table, const CacheFigures& figures, const QDateTime& cacheTime,
                    const RowInserter& insertRows)
{
    const QString moduleKey = table.key();
    const int columns = table.columnCount();
    // Each column's value is named after it (":type"); SQLite numbers the
    // names in that order, which is the order the writer binds them in.
    const QString names =
        QLatin1Char(':') + QString::fromLatin1(table.columns).replace(QLatin1String(", "), QLatin1String(", :"));
    const QString insertSql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                  .arg(table.name(), QLatin1String(table.columns), names);

    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return false;
    CacheTableAccess access(moduleKey, CacheTableAccess::Write);
    std::optional<CleanDbWriteTurn> turn;
    turn.emplace(CleanDbWriteTurn::Bulk);
    // Without a transaction of our own the delete below would take effect
    // alone; the old cache must then stay as it is.
    if (!beginWriteTransaction(db))
        return false;
    // The summary row first: from the first chunk committed on, readers find
    // nothing cached until the last one.
    bool ok = writeScanCacheSummary(db, moduleKey, figures.totalBytes, figures.checkedBytes, 0, cacheTime);
    CacheRowWriter sink(db, &turn, columns);
    ok = ok && deleteAllRows(db, table.name(), &sink);
    ok = ok && sink.prepare(insertSql) && insertRows(sink);
    ok = ok && writeScanCacheSummary(db, moduleKey, figures.totalBytes, figures.checkedBytes, sink.rows(), cacheTime);
    if (ok && db.commit())
        return true;
    db.rollback();
    if (sink.committedAChunk() && beginWriteTransaction(db)) {
        QSqlQuery q(db);
        if (deleteScanCacheSummary(db, moduleKey) && q.exec(QStringLiteral("DELETE FROM %1").arg(table.name()))
            && db.commit())
            return false;
        db.rollback();
    }
    return false;
}

// The UTF-16 length of well-formed UTF-8 of the Basic Multilingual Plane:
// every byte but the continuation bytes (10xxxxxx) starts a unit.
int plainUtf16Length(const uchar* s, int size)
{
    int continuations = 0;
    int i = 0;
#ifdef __SSE2__
    const __m128i top2 = _mm_set1_epi8(char(0xc0));
    const __m128i follow = _mm_set1_epi8(char(0x80));
    const __m128i one = _mm_set1_epi8(1);
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i isFollow = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, top2), follow), one);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(isFollow, _mm_setzero_si128()));
    }
    continuations = _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums));
#endif
    for (; i < size; ++i)
        continuations += (s[i] & 0xc0) == 0x80;
    return size - continuations;
}

// Decodes the common form of a stored text (well-formed UTF-8 of the Basic
// Multilingual Plane: every path, name and label a scan makes) into out, which
// holds exactly its plainUtf16Length units, and notes where its last "/"
// stands (-1: none). Anything else (a sequence for the planes above, an
// overlong form, a surrogate, a byte-order mark, a non-character, bytes that
// are not UTF-8) gives false before anything past the room is written:
// QString::fromUtf8 is its judge.
bool decodePlainUtf8(const uchar* s, int size, ushort* out, int* lastSlash)
{
    const uchar* const end = s + size;
    int n = 0;
    int slash = -1;
    while (s < end) {
#ifdef __SSE2__
        // Sixteen, or else eight, plain ASCII bytes at a time.
        if (end - s >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            if (_mm_movemask_epi8(v) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n + 8), _mm_unpackhi_epi8(v, zero));
                if (const uint slashes = uint(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('/')))))
                    slash = n + 31 - qCountLeadingZeroBits(slashes);
                n += 16;
                s += 16;
                continue;
            }
        }
#endif
        if (end - s >= 8) {
            quint64 w;
            std::memcpy(&w, s, sizeof w);
            if ((w & 0x8080808080808080ull) == 0) {
                for (int k = 0; k < 8; ++k) {
                    if (s[k] == '/')
                        slash = n + k;
                    out[n + k] = s[k];
                }
                n += 8;
                s += 8;
                continue;
            }
        }
        const uchar c = *s;
        if (c < 0x80) {
            if (c == '/')
                slash = n;
            out[n++] = c;
            ++s;
        } else if (c >= 0xc2 && c < 0xe0 && end - s >= 2 && (s[1] & 0xc0) == 0x80) {
            out[n++] = ushort(((c & 0x1f) << 6) | (s[1] & 0x3f));
            s += 2;
        } else if (c >= 0xe0 && c < 0xf0 && end - s >= 3 && (s[1] & 0xc0) == 0x80 && (s[2] & 0xc0) == 0x80) {
            const ushort u = ushort(((c & 0x0f) << 12) | ((s[1] & 0x3f) << 6) | (s[2] & 0x3f));
            if (u < 0x800 || (u >= 0xd800 && u <= 0xdfff) || (u >= 0xfdd0 && u <= 0xfdef) || u == 0xfeff
                || u >= 0xfffe)
                return false;
            out[n++] = u;
            s += 3;
        } else {
            return false;
        }
    }
    *lastSlash = slash;
    return true;
}

// A stored text as QString::fromUtf8 reads it (a null text for NULL), made
// in one allocation of its exact size; with name, also the part after its
// last "/" (the file name of a "/" path, as mid after lastIndexOf gives it),
// found while decoding. A read of a million paths spends most of its own time
// here.
QString decodeText(Utf8View raw, QString* name = nullptr)
{
    if (!raw.data)
        return name ? (*name = QString()) : QString();
    const auto* bytes = reinterpret_cast<const uchar*>(raw.data);
    int slash = -1;
    QString text(plainUtf16Length(bytes, raw.size), Qt::Uninitialized);
    if (!decodePlainUtf8(bytes, raw.size, reinterpret_cast<ushort*>(text.data()), &slash)) {
        text = QString::fromUtf8(raw.data, raw.size);
        slash = text.lastIndexOf(QLatin1Char('/'));
    }
    if (name)
        *name = slash < 0 ? text : QString(text.constData() + slash + 1, text.size() - slash - 1);
    return text;
}

// What a reader learns of the stored result besides its rows.
struct StoredCache {
    qint64 totalBytes = 0;
    qint64 checkedBytes = 0;
    int rowCount = 0;   // of the summary row (a hint for reserving)
    QDateTime time;
};

// The rows of one cache table in the order of id, for a reader. They are read
// in chunks, each its own statement run, so that no reader holds the file's
// shared lock for long (a writer waits for every reader to let go before it
// commits); the module's table is not written in this process meanwhile. The
// rows are stepped through SQLite itself on the connection's own handle: the
// general query layer's per-value conversions would cost more than the read.
class CacheRows {
public:
    explicit CacheRows(const CacheTable& table)
        : m_moduleKey(table.key()), m_access(m_moduleKey, CacheTableAccess::Read)
    {
        m_sql = QStringLiteral("SELECT id, %1 FROM %2 WHERE id > ?1 ORDER BY id LIMIT %3")
                    .arg(QLatin1String(table.columns), table.name())
                    .arg(kChunkRows)
                    .toUtf8();
    }
    ~CacheRows()
    {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
    }
    CacheRows(const CacheRows&) = delete;
    CacheRows& operator=(const CacheRows&) = delete;

    // The summary must exist with a valid time and at least one row, and the
    // statement must be ready.
    bool open(StoredCache* stored)
    {
        QSqlDatabase db;
        if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
            return false;
        int rowCount = 0;
        if (!selectScanCacheSummary(db, m_moduleKey, &stored->totalBytes, &stored->checkedBytes, &stored->time,
                                    &rowCount)
            || rowCount <= 0)
            return false;
        stored->rowCount = rowCount;
        sqlite3* conn = sqliteHandle(db);
        if (!conn || sqlite3_prepare_v2(conn, m_sql.constData(), m_sql.size(), &m_stmt, nullptr) != SQLITE_OK) {
            m_failed = true;
            return false;
        }
        sqlite3_bind_int64(m_stmt, 1, std::numeric_limits<sqlite3_int64>::min());
        return true;
    }

    bool next()
    {
        for (;;) {
            const int rc = sqlite3_step(m_stmt);
            if (rc == SQLITE_ROW) {
                m_lastId = sqlite3_column_int64(m_stmt, 0);
                ++m_inChunk;
                return true;
            }
            // The chunk is done: let go of the shared lock before the next.
            sqlite3_reset(m_stmt);
            if (rc != SQLITE_DONE) {
                m_failed = true;
                return false;
            }
            if (m_inChunk < kChunkRows)
                return false;   // a short chunk was the last
            m_inChunk = 0;
            sqlite3_bind_int64(m_stmt, 1, m_lastId);
        }
    }

    // Column i of the table's columns: as text (NULL: a null text), as an
    // integer (what does not convert: 0), as a flag (not 0), as a stored
    // local time, or as UTF-8 bytes valid until the next row.
    QString text(int i) const { return decodeText(rawText(i)); }
    // A "/" path and its file name.
    QString path(int i, QString* name) const { return decodeText(rawText(i), name); }
    qint64 integer(int i) const { return sqlite3_column_int64(m_stmt, i + 1); }
    bool flag(int i) const { return integer(i) != 0; }
    QDateTime time(int i) const { return m_times.read(rawText(i)); }
    Utf8View rawText(int i) const
    {
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, i + 1));
        return utf8 ? Utf8View{utf8, sqlite3_column_bytes(m_stmt, i + 1)} : Utf8View();
    }
    bool failed() const { return m_failed; }

private:
    static constexpr int kChunkRows = 20000;

    QString m_moduleKey;
    CacheTableAccess m_access;
    QByteArray m_sql;
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3_int64 m_lastId = 0;
    int m_inChunk = 0;
    bool m_failed = false;
    mutable StoredTimeReader m_times;
};

// The read frame of every cache table: each row in the order of id handed to
// onRow (a CacheRows standing on it). False when nothing is cached (no
// summary row, no valid time, no rows) or the read failed.
template <class OnRow>
bool readCacheRows(const CacheTable& table, StoredCache* stored, OnRow&& onRow)
{
    CacheRows rows(table);
    if (!rows.open(stored))
        return false;
    while (rows.next())
        onRow(static_cast<const CacheRows&>(rows));
    return !rows.failed();
}

// A table of one record per row: make fills the record from the row, and
// false leaves the row out. Holding no record counts as nothing cached.
template <class Record, class Make>
bool readCacheRecords(const CacheTable& table, QList<Record>* records, QDateTime* cacheTime, Make make)
{
    if (!records || !cacheTime)
        return false;
    StoredCache stored;
    QList<Record> out;
    const bool read = readCacheRows(table, &stored, [&](const CacheRows& row) {
        Record r;
        if (make(row, r))
            out.append(r);
    });
    if (!read)
        return false;
    *records = out;
    *cacheTime = stored.time;
    return !out.isEmpty();
}

// The most rows a load sets aside room for ahead of reading them.
constexpr int kMaxReservedRows = 1 << 20;

// What a large-file row costs the heap besides the characters of its path
// and name: the list's node and slot (and the slots left behind as the list
// grows), the two texts' headers and the rounding of their blocks.
constexpr qint64 kFileItemBytes = 160;

// Keeps a copy of raw bytes (the last group key seen), reusing its buffer.
void remember(QByteArray& copy, Utf8View raw)
{
    copy.resize(raw.size);
    if (raw.size > 0)
        memcpy(copy.data(), raw.data, size_t(raw.size));
}

bool sameBytes(Utf8View raw, const QByteArray& copy)
{
    return raw.size == copy.size() && (raw.size == 0 || memcmp(raw.data, copy.constData(), size_t(raw.size)) == 0);
}

// As QString::fromUtf8(QByteArray) reads it: up to a NUL.
QString textOf(Utf8View raw)
{
    return raw.data ? QString::fromUtf8(raw.data, int(qstrnlen(raw.data, uint(raw.size)))) : QString();
}

const CacheTable kCCleanTable{"cclean", "type, name, subname, icon, canextern, childname, risk, ischeck, size, source"};
const CacheTable kWeChatCleanTable{"wechat_clean", "type, file, size, ischeck"};
const CacheTable kFileMoveTable{"file_move", "type, file, size, time, ischeck"};
const CacheTable kDirMoveTable{"dir_move", "type, key, path, size, ischeck"};
const CacheTable kSoftwareMoveTable{"software_move", "name, path, size, icon, ischeck, registryRootPath, registrySubKey, "
                                                     "isWindowsInstaller"};
const CacheTable kReFileTable{"refile", "type, md5, file, time, size, ischeck"};
const CacheTable kStartupTable{"startup", "type, name, icon, second, path, enabled"};
const CacheTable kOptimizeTable{"optimize", "itemid, name, desc, iconText, iconColor, bcheck"};
const CacheTable kInstalledAppsTable{"installed_apps", "type, name, path, time, size, icon, uninstallString, productCode, "
                                                       "packagePath, isInstallerPackage"};

} // namespace

// ---------------------------------------------------------------- cclean

bool saveCleanScanResultRows(const CCleanScanResult& result, const QDateTime& cacheTime)
{
    return writeCacheRows(kCCleanTable, cacheFigures(result), cacheTime, [&](CacheRowWriter& row) {
        auto insert = [&](const QString& label, const CCleanItem& item, const QString& subname,
                          const QString& childname, bool checked, qint64 size) {
            return row.text(label).text(item.name).text(subname).text(item.icon).flag(item.expandable)
                .text(childname).flag(!item.safe).flag(checked).integer(size).text(item.source).insert();
        };
        const QList<QPair<QString, const QList<CCleanItem>*>> lists = {
            {kSoftwareListLabel, &result.softwareItems}, {kSystemListLabel, &result.systemItems}};
        for (const auto& list : lists) {
            for (const CCleanItem& item : *list.second) {
                if (item.subItems.isEmpty()) {
                    const QString child = item.source.isEmpty() ? item.name : item.source;
                    if (!insert(list.first, item, item.name, child, item.checked, item.size))
                        return false;
                    continue;
                }
                for (const CCleanSubItem& sub : item.subItems) {
                    if (sub.children.isEmpty()) {
                        const QString child = sub.selectedPaths.isEmpty() ? sub.name : sub.selectedPaths.first();
                        if (!insert(list.first, item, sub.name, child, sub.checked, sub.size))
                            return false;
                        continue;
                    }
                    for (const CCleanChildItem& c : sub.children) {
                        if (!insert(list.first, item, sub.name, c.name, c.checked, c.size))
                            return false;
                    }
                }
            }
        }
        return true;
    });
}

bool loadCleanScanResultRows(CCleanScanResult* result, QDateTime* cacheTime)
{
    if (!result || !cacheTime)
        return false;
    StoredCache stored;
    CCleanScanResult out;
    QHash<QString, int> softwareIndex;
    QHash<QString, int> systemIndex;
    // Per item of each list: sub-item name -> its index.
    QVector<QHash<QString, int>> softwareSubIndex;
    QVector<QHash<QString, int>> systemSubIndex;
    const bool read = readCacheRows(kCCleanTable, &stored, [&](const CacheRows& q) {
        const QString type = q.text(0);
        const QString name = q.text(1);
        const QString subname = q.text(2);
        const QString icon = q.text(3);
        const bool expandable = q.flag(4);
        const QString childname = q.text(5);
        const bool safe = !q.flag(6);
        const bool isChecked = q.flag(7);
        const qint64 size = q.integer(8);
        const QString source = q.text(9);

        const bool software = type == kSoftwareListLabel;
        QList<CCleanItem>& list = software ? out.softwareItems : out.systemItems;
        QHash<QString, int>& index = software ? softwareIndex : systemIndex;
        QVector<QHash<QString, int>>& subIndexes = software ? softwareSubIndex : systemSubIndex;
        auto it = index.constFind(name);
        int at;
        if (it == index.constEnd()) {
            CCleanItem item;
            item.name = name;
            item.icon = icon;
            item.expandable = expandable;
            item.safe = safe;
            item.source = source;
            item.checked = false;
            at = list.size();
            list.append(item);
            index.insert(name, at);
            subIndexes.append(QHash<QString, int>());
        } else {
            at = it.value();
        }
        CCleanItem& item = list[at];
        item.icon = icon;
        item.expandable = expandable;
        item.safe = safe;
        if (item.source.isEmpty())
            item.source = source;
        item.size += size;
        if (isChecked)
            item.checked = true;

        const bool itemRow = subname == name
            && ((!source.isEmpty() && childname == source) || childname == name);
        if (itemRow)
            return;

        QHash<QString, int>& subIndex = subIndexes[at];
        int subAt;
        const auto found = subIndex.constFind(subname);
        if (found != subIndex.constEnd()) {
            subAt = found.value();
        } else {
            CCleanSubItem sub;
            sub.name = subname;
            sub.checked = false;
            subAt = item.subItems.size();
            item.subItems.append(sub);
            subIndex.insert(subname, subAt);
        }
        CCleanSubItem& sub = item.subItems[subAt];
        sub.size += size;
        if (isChecked)
            sub.checked = true;
        if (childname.isEmpty() || childname == subname) {
            if (isChecked)
                sub.selectedPaths.append(childname.isEmpty() ? subname : childname);
        } else {
            CCleanChildItem child;
            child.name = childname;
            child.size = size;
            child.checked = isChecked;
            sub.children.append(child);
        }
    });
    if (!read)
        return false;
    out.totalBytes = stored.totalBytes;
    out.selectedBytes = stored.checkedBytes;
    *result = out;
    *cacheTime = stored.time;
    return !out.softwareItems.isEmpty() || !out.systemItems.isEmpty();
}

void clearCacheCCleanTable()
{
    clearCacheTable(kCCleanTable.key());
}

// ---------------------------------------------------------------- wechat_clean

bool writeCacheWeChatCleanTable(const WeChatCleanScanResult& result, const QDateTime& cacheTime)
{
    return writeCacheRows(kWeChatCleanTable, cacheFigures(result), cacheTime, [&](CacheRowWriter& row) {
        for (const WeChatCategory& c : result.categories) {
            for (const WeChatFileEntry& f : c.files) {
                if (!row.text(c.label).text(f.absolutePath).integer(f.size).flag(f.selected).insert())
                    return false;
            }
        }
        return true;
    });
}

bool readCacheWeChatCleanTable(WeChatCleanScanResult* result, QDateTime* cacheTime)
{
    if (!result || !cacheTime)
        return false;
    StoredCache stored;
    QList<WeChatCategory> seen;   // in order of first appearance
    QHash<QString, int> byType;
    QByteArray lastType;
    int at = -1;
    const bool read = readCacheRows(kWeChatCleanTable, &stored, [&](const CacheRows& q) {
        // Rows of one category follow each other: look up only on a change.
        const Utf8View rawType = q.rawText(0);
        if (at < 0 || !sameBytes(rawType, lastType)) {
            const QString type = textOf(rawType);
            auto it = byType.constFind(type);
            if (it == byType.constEnd()) {
                WeChatCategory c;
                c.key = type;
                c.label = type;
                c.selected = false;
                // Completing from the category table depends on key and
                // label only, which the files never change.
                normalizeWeChatCategory(c);
                at = seen.size();
                seen.append(c);
                byType.insert(type, at);
            } else {
                at = it.value();
            }
            remember(lastType, rawType);
        }
        WeChatCategory& c = seen[at];
        // Filled in place: no copy of a finished record.
        c.files.append(WeChatFileEntry());
        WeChatFileEntry& f = c.files.last();
        f.absolutePath = q.path(1, &f.fileName);
        f.size = q.integer(2);
        f.selected = q.flag(3);
        c.totalBytes += f.size;
        if (f.selected)
            c.selected = true;
    });
    if (!read)
        return false;
    for (WeChatCategory& c : seen)
        c.fileCount = c.files.size();

    WeChatCleanScanResult out;
    for (const QString& key : weChatCategoryKeys()) {
        for (const WeChatCategory& c : qAsConst(seen)) {
            if (c.key == key) {
                out.categories.append(c);
                break;
            }
        }
    }
    out.totalBytes = stored.totalBytes;
    out.selectedBytes = stored.checkedBytes;
    *result = out;
    *cacheTime = stored.time;
    return !out.categories.isEmpty();
}

void clearCacheWeChatCleanTable()
{
    clearCacheTable(kWeChatCleanTable.key());
}

// ---------------------------------------------------------------- file_move

bool writeCacheFileMoveTable(const QList<FileMoveGroup>& groups, const QDateTime& cacheTime)
{
    return writeCacheFileMoveTable(groups, cacheTime, cacheFigures(groups));
}

bool writeCacheFileMoveTable(const QList<FileMoveGroup>& groups, const QDateTime& cacheTime, const CacheFigures& figures)
{
    return writeCacheRows(kFileMoveTable, figures, cacheTime, [&](CacheRowWriter& row) {
        for (const FileMoveGroup& g : groups) {
            // The group's name is encoded once, not per row.
            const QByteArray category = g.category.toUtf8();
            for (const FileItem& f : g.files) {
                if (!row.utf8({category.constData(), category.size()}).text(f.path).integer(f.size)
                         .time(f.modified).flag(f.checked).insert())
                    return false;
            }
        }
        return true;
    });
}

bool readCacheFileMoveTable(QList<FileMoveGroup>* groups, QDateTime* cacheTime)
{
    if (!groups || !cacheTime)
        return false;
    StoredCache stored;
    QList<FileMoveGroup> seen;   // in order of first appearance
    QHash<QString, int> byName;
    QByteArray lastType;
    int at = -1;
    kplat::HeapGrowth growth;
    const bool read = readCacheRows(kFileMoveTable, &stored, [&](const CacheRows& q) {
        // Rows of one group follow each other: look up only on a change.
        const Utf8View rawType = q.rawText(0);
        if (at < 0 || !sameBytes(rawType, lastType)) {
            const QString type = textOf(rawType);
            auto it = byName.constFind(type);
            if (it == byName.constEnd()) {
                FileMoveGroup g;
                g.category = type;
                at = seen.size();
                seen.append(g);
                byName.insert(type, at);
            } else {
                at = it.value();
            }
            remember(lastType, rawType);
        }
        FileMoveGroup& g = seen[at];
        g.files.append(FileItem());
        FileItem& f = g.files.last();
        f.path = q.path(1, &f.name);
        growth.made(kFileItemBytes + 2 * qint64(f.path.size() + f.name.size()));
        f.size = q.integer(2);
        f.modified = q.time(3);
        f.checked = q.flag(4);
        g.totalSize += f.size;
    });
    if (!read)
        return false;

    QList<FileMoveGroup> out;
    const QStringList fixed = largeFileCategoryOrder();
    for (const QString& name : fixed) {
        const auto it = byName.constFind(name);
        if (it != byName.constEnd()) {
            out.append(seen.at(it.value()));
        } else {
            FileMoveGroup g;
            g.category = name;
            out.append(g);
        }
    }
    for (const FileMoveGroup& g : qAsConst(seen)) {
        if (!fixed.contains(g.category))
            out.append(g);
    }
    *groups = out;
    *cacheTime = stored.time;
    return true;
}

void clearCacheFileMoveTable()
{
    clearCacheTable(kFileMoveTable.key());
}

// ---------------------------------------------------------------- dir_move

bool writeCacheDirMoveTable(const QList<DirMoveEntry>& entries, const QDateTime& cacheTime)
{
    return writeCacheRows(kDirMoveTable, cacheFigures(entries), cacheTime, [&](CacheRowWriter& row) {
        for (const DirMoveEntry& e : entries) {
            if (!row.text(e.title).text(e.key).text(e.path).integer(e.size).flag(true).insert())
                return false;
        }
        return true;
    });
}

bool readCacheDirMoveTable(QList<DirMoveEntry>* entries, QDateTime* cacheTime)
{
    return readCacheRecords(kDirMoveTable, entries, cacheTime, [](const CacheRows& q, DirMoveEntry& e) {
        e.title = q.text(0);
        e.key = q.text(1);
        e.path = q.text(2);
        e.size = q.integer(3);
        return true;
    });
}

void clearCacheDirMoveTable()
{
    clearCacheTable(kDirMoveTable.key());
}

// ---------------------------------------------------------------- software_move

bool writeCacheSoftwareMoveTable(const QList<SoftwareMoveItem>& items, const QDateTime& cacheTime)
{
    return writeCacheRows(kSoftwareMoveTable, cacheFigures(items), cacheTime, [&](CacheRowWriter& row) {
        for (const SoftwareMoveItem& s : items) {
            if (!row.text(s.name).text(s.path).integer(s.size).text(s.icon).flag(true).text(s.registryRootPath)
                     .text(s.registrySubKey).flag(s.isWindowsInstaller).insert())
                return false;
        }
        return true;
    });
}

bool readCacheSoftwareMoveTable(QList<SoftwareMoveItem>* items, QDateTime* cacheTime)
{
    return readCacheRecords(kSoftwareMoveTable, items, cacheTime, [](const CacheRows& q, SoftwareMoveItem& s) {
        s.name = q.text(0);
        s.path = q.text(1);
        s.size = q.integer(2);
        s.icon = q.text(3);
        s.registryRootPath = q.text(5);
        s.registrySubKey = q.text(6);
        s.isWindowsInstaller = q.flag(7);
        return true;
    });
}

void clearCacheSoftwareMoveTable()
{
    clearCacheTable(kSoftwareMoveTable.key());
}

// ---------------------------------------------------------------- refile

bool writeCacheReFileTable(const QList<ReFileGroup>& groups, const QDateTime& cacheTime)
{
    return writeCacheRows(kReFileTable, cacheFigures(groups), cacheTime, [&](CacheRowWriter& row) {
        for (const ReFileGroup& g : groups) {
            // The group's texts are encoded once, not per row.
            const QByteArray category = g.category.toUtf8();
            const QByteArray hash = g.hash.toUtf8();
            for (const ReFileEntry& f : g.files) {
                if (!row.utf8({category.constData(), category.size()}).utf8({hash.constData(), hash.size()})
                         .text(f.absoluteFilePath).time(f.lastModified).integer(f.size).flag(true).insert())
                    return false;
            }
        }
        return true;
    });
}

bool readCacheReFileTable(QList<ReFileGroup>* groups, QDateTime* cacheTime)
{
    if (!groups || !cacheTime)
        return false;
    StoredCache stored;
    QList<ReFileGroup> out;
    QHash<QString, int> byHash;
    QByteArray lastHash;
    // Most groups share a category: its text is made once and shared.
    QByteArray lastRawCategory;
    QString lastCategory;
    int at = -1;
    const bool read = readCacheRows(kReFileTable, &stored, [&](const CacheRows& q) {
        if (at < 0) {
            // Groups have two files or more. The count comes from the file,
            // so a damaged one is bounded: beyond that the table grows as
            // rows come.
            byHash.reserve(qBound(0, stored.rowCount, kMaxReservedRows) / 2 + 1);
        }
        // Rows of one group follow each other: look up only on a change.
        const Utf8View rawMd5 = q.rawText(1);
        if (at < 0 || !sameBytes(rawMd5, lastHash)) {
            const QString md5 = textOf(rawMd5);
            int& slot = byHash[md5];   // index + 1; 0 for a hash not seen yet
            if (slot == 0) {
                ReFileGroup g;
                g.hash = md5;
                g.files.reserve(4);   // most groups hold two to four copies
                const Utf8View rawCategory = q.rawText(0);
                if (out.isEmpty() || !sameBytes(rawCategory, lastRawCategory)) {
                    lastCategory = textOf(rawCategory);
                    remember(lastRawCategory, rawCategory);
                }
                g.category = lastCategory;
                at = out.size();
                out.append(g);
                slot = at + 1;
            } else {
                at = slot - 1;
            }
            remember(lastHash, rawMd5);
        }
        ReFileGroup& g = out[at];
        g.files.append(ReFileEntry());
        ReFileEntry& f = g.files.last();
        f.absoluteFilePath = q.path(2, &f.fileName);
        f.lastModified = q.time(3);
        f.size = q.integer(4);
    });
    if (!read)
        return false;
    QVector<QString> titles;   // by file count, each made once
    for (ReFileGroup& g : out) {
        const int n = g.files.size();
        if (n >= titles.size())
            titles.resize(n + 1);
        if (titles[n].isNull())
            titles[n] = QStringLiteral("%1个重复文件").arg(n);
        g.title = titles[n];
        // What deleting all copies but one frees, as the scan counts it; the
        // stored rows carry only each file's own size.
        g.reclaimableBytes = qint64(n - 1) * g.files.first().size;
    }
    *groups = out;
    *cacheTime = stored.time;
    return !out.isEmpty();
}

void clearCacheReFileTable()
{
    clearCacheTable(kReFileTable.key());
}

// ---------------------------------------------------------------- startup

bool writeCacheStartupTable(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                            const QList<StartupItem>& invalid, const QDateTime& cacheTime)
{
    return writeCacheRows(kStartupTable, cacheFigures(currentUser, allUsers, invalid), cacheTime,
                          [&](CacheRowWriter& row) {
        const QList<QPair<QString, const QList<StartupItem>*>> lists = {
            {kCurrentUserLabel, &currentUser}, {kAllUsersLabel, &allUsers}, {kInvalidLabel, &invalid}};
        for (const auto& list : lists) {
            for (const StartupItem& s : *list.second) {
                if (!row.text(list.first).text(s.name).text(QString()).integer(s.delayMs).text(s.command)
                         .flag(s.enabled).insert())
                    return false;
            }
        }
        return true;
    });
}

bool readCacheStartupTable(QList<StartupItem>* currentUser, QList<StartupItem>* allUsers,
                           QList<StartupItem>* invalid, QDateTime* cacheTime)
{
    if (!currentUser || !allUsers || !invalid || !cacheTime)
        return false;
    StoredCache stored;
    QList<StartupItem> cur, all, bad;
    const bool read = readCacheRows(kStartupTable, &stored, [&](const CacheRows& q) {
        const QString label = q.text(0);
        StartupItem s;
        s.name = q.text(1);
        s.delayMs = int(q.integer(3));
        s.command = q.text(4);
        s.enabled = q.flag(5);
        if (label == kCurrentUserLabel) {
            s.type = QStringLiteral("current_user");
            cur.append(s);
        } else if (label == kAllUsersLabel) {
            s.type = QStringLiteral("all_users");
            all.append(s);
        } else {
            s.type = QStringLiteral("invalid");
            bad.append(s);
        }
    });
    if (!read)
        return false;
    // The table keeps list membership only; an invalid entry finds its Run key
    // again through its twin in the list of that key. Each twin stands for
    // one entry: the same name and command under both keys gives two invalid
    // entries, the first of the current user's key, the second of all users'.
    QVector<bool> curTaken(cur.size()), allTaken(all.size());
    const auto takeTwin = [](const StartupItem& s, const QList<StartupItem>& list, QVector<bool>& taken) {
        for (int i = 0; i < list.size(); ++i) {
            if (!taken.at(i) && list.at(i).name == s.name && list.at(i).command == s.command) {
                taken[i] = true;
                return true;
            }
        }
        return false;
    };
    for (StartupItem& s : bad) {
        if (takeTwin(s, cur, curTaken))
            s.keyType = QStringLiteral("current_user");
        else if (takeTwin(s, all, allTaken))
            s.keyType = QStringLiteral("all_users");
    }
    for (StartupItem& s : cur)
        s.keyType = s.type;
    for (StartupItem& s : all)
        s.keyType = s.type;
    *currentUser = cur;
    *allUsers = all;
    *invalid = bad;
    *cacheTime = stored.time;
    return !cur.isEmpty() || !all.isEmpty() || !bad.isEmpty();
}

void clearCacheStartupTable()
{
    clearCacheTable(kStartupTable.key());
}

// ---------------------------------------------------------------- optimize

bool writeCacheOptimizeTable(const QHash<QString, bool>& states, const QDateTime& cacheTime)
{
    return writeCacheRows(kOptimizeTable, cacheFigures(states), cacheTime, [&](CacheRowWriter& row) {
        for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
            const QString& key = it.key();
            if (!row.text(key).text(tweakTitle(key)).text(tweakDescription(key)).text(tweakIconText(key))
                     .text(tweakIconColor(key)).flag(it.value()).insert())
                return false;
        }
        return true;
    });
}

bool readCacheOptimizeTable(QHash<QString, bool>* states, QDateTime* cacheTime)
{
    if (!states || !cacheTime)
        return false;
    StoredCache stored;
    QHash<QString, bool> out;
    if (!readCacheRows(kOptimizeTable, &stored, [&](const CacheRows& q) { out.insert(q.text(0), q.flag(5)); }))
        return false;
    *states = out;
    *cacheTime = stored.time;
    return !out.isEmpty();
}

void clearCacheOptimizeTable()
{
    clearCacheTable(kOptimizeTable.key());
}

// ---------------------------------------------------------------- installed_apps

bool writeCacheInstalledAppsTable(const QList<InstalledApp>& apps, const QDateTime& cacheTime)
{
    return writeCacheRows(kInstalledAppsTable, cacheFigures(apps), cacheTime, [&](CacheRowWriter& row) {
        for (const InstalledApp& a : apps) {
            // Installer packages are not stored.
            if (a.isInstallerPackage)
                continue;
            if (!row.text(installedAppTypeLabel(a)).text(a.name).text(a.path).text(a.installDate).text(a.sizeText)
                     .text(a.icon).text(a.uninstallString).text(a.productCode).text(a.packagePath).flag(false)
                     .insert())
                return false;
        }
        return true;
    });
}

bool readCacheInstalledAppsTable(QList<InstalledApp>* apps, QDateTime* cacheTime)
{
    return readCacheRecords(kInstalledAppsTable, apps, cacheTime, [](const CacheRows& q, InstalledApp& a) {
        if (q.flag(9))
            return false;
        a.name = q.text(1);
        a.path = q.text(2);
        a.installDate = q.text(3);
        a.sizeText = q.text(4);
        a.icon = q.text(5);
        a.uninstallString = q.text(6);
        a.productCode = q.text(7);
        a.packagePath = q.text(8);
        a.isInstallerPackage = false;
        return true;
    });
}

void clearCacheInstalledAppsTable()
{
    clearCacheTable(kInstalledAppsTable.key());
}

// ---------------------------------------------------------------- support

CacheFigures cacheFigures(const CCleanScanResult& result)
{
    CacheFigures f;
    f.totalBytes = result.totalBytes;
    f.checkedBytes = result.selectedBytes;
    // One row per item without sub-items, sub-item without children, child.
    for (const QList<CCleanItem>* list : {&result.softwareItems, &result.systemItems}) {
        for (const CCleanItem& item : *list) {
            if (item.subItems.isEmpty()) {
                ++f.rowCount;
                continue;
            }
            for (const CCleanSubItem& sub : item.subItems)
                f.rowCount += sub.children.isEmpty() ? 1 : sub.children.size();
        }
    }
    return f;
}

CacheFigures cacheFigures(const WeChatCleanScanResult& result)
{
    CacheFigures f;
    f.totalBytes = result.totalBytes;
    f.checkedBytes = result.selectedBytes;
    for (const WeChatCategory& c : result.categories)
        f.rowCount += c.files.size();
    return f;
}

CacheFigures cacheFigures(const QList<FileMoveGroup>& groups)
{
    const FileMoveFigures figures = fileMoveFigures(groups);
    CacheFigures f;
    f.totalBytes = figures.totalBytes;
    f.checkedBytes = figures.checkedBytes;
    // Rows as written: one per listing.
    for (const FileMoveGroup& g : groups)
        f.rowCount += g.files.size();
    return f;
}

CacheFigures cacheFigures(const QList<DirMoveEntry>& entries)
{
    CacheFigures f;
    f.totalBytes = f.checkedBytes = totalSize(entries);
    f.rowCount = entries.size();
    return f;
}

CacheFigures cacheFigures(const QList<SoftwareMoveItem>& items)
{
    CacheFigures f;
    f.totalBytes = f.checkedBytes = totalSize(items);
    f.rowCount = items.size();
    return f;
}

CacheFigures cacheFigures(const QList<ReFileGroup>& groups)
{
    CacheFigures f;
    f.totalBytes = f.checkedBytes = totalSize(groups);
    for (const ReFileGroup& g : groups)
        f.rowCount += g.files.size();
    return f;
}

CacheFigures cacheFigures(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                          const QList<StartupItem>& invalid)
{
    CacheFigures f;
    f.rowCount = currentUser.size() + allUsers.size() + invalid.size();
    return f;
}

CacheFigures cacheFigures(const QHash<QString, bool>& states)
{
    CacheFigures f;
    f.rowCount = states.size();
    return f;
}

CacheFigures cacheFigures(const QList<InstalledApp>& apps)
{
    CacheFigures f;
    for (const InstalledApp& a : apps) {
        // Installer packages are not stored, but their sizes count.
        const qint64 bytes = sizeTextToBytes(a.sizeText);
        f.totalBytes = bytes > std::numeric_limits<qint64>::max() - f.totalBytes ? std::numeric_limits<qint64>::max()
                                                                                : f.totalBytes + bytes;
        if (!a.isInstallerPackage)
            ++f.rowCount;
    }
    return f;
}

qint64 sizeTextToBytes(const QString& sizeText)
{
    const QString text = sizeText.trimmed().toUpper();
    if (text.isEmpty())
        return 0;
    static const QRegularExpression re(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)\\s*(B|KB|MB|GB|TB)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = m.captured(2);
    double multiplier = 1;
    if (unit == QLatin1String("KB"))
        multiplier = 1024.0;
    else if (unit == QLatin1String("MB"))
        multiplier = 1048576.0;
    else if (unit == QLatin1String("GB"))
        multiplier = 1073741824.0;
    else if (unit == QLatin1String("TB"))
        multiplier = 1099511627776.0;
    // A text beyond the 64-bit range (a broken registry value) gives the
    // largest count rather than an undefined conversion.
    const double bytes = value * multiplier;
    if (!(bytes < 9223372036854775807.0))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(bytes);
}

QString fileMovePathKey(const QString& path)
{
    QString p = path.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p).toLower();
}

namespace {

// Whether fileMovePathKey(path) is path.toLower(): nothing to trim, no
// backslash, and nothing cleanPath would change (no empty, "." or ".."
// component, no trailing separator but the root's).
bool isPlainPath(const QChar* p, int n)
{
    if (n == 0)
        return true;
    if (p[0].isSpace() || p[n - 1].isSpace())
        return false;
    if (n > 1 && p[n - 1] == QLatin1Char('/'))
        return false;
    int componentStart = 0;
    for (int i = 0; i <= n; ++i) {
        const ushort c = i < n ? p[i].unicode() : ushort('/');
        if (c == '\\')
            return false;
        if (c != '/')
            continue;
        const int len = i - componentStart;
        if (i < n || componentStart < n) {
            if (len == 0 && i > 0)
                return false;   // "//"
            if (len == 1 && p[componentStart] == QLatin1Char('.'))
                return false;
            if (len == 2 && p[componentStart] == QLatin1Char('.') && p[componentStart + 1] == QLatin1Char('.'))
                return false;
        }
        componentStart = i + 1;
    }
    return true;
}

// A 64-bit hash of a key's UTF-16 units, eight bytes at a time.
quint64 hashUnits(const ushort* u, int n)
{
    quint64 h = 0x9e3779b97f4a7c15ull ^ quint64(n);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        quint64 w;
        std::memcpy(&w, u + i, sizeof w);
        h = (h ^ w) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    quint64 tail = 0;
    for (int k = 0; i < n; ++i, ++k)
        tail |= quint64(u[i]) << (16 * k);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h;
}

// The hash of fileMovePathKey(path). A plain path is lowered into a buffer
// kept between calls (QString::toLower's mapping: one unit for one, which
// holds for every unit but surrogates and U+0130); anything else takes the
// key itself.
quint64 pathKeyHash(const QString& path, std::vector<ushort>* buffer)
{
    const int n = path.size();
    const QChar* p = path.constData();
    if (isPlainPath(p, n)) {
        if (int(buffer->size()) < n)
            buffer->resize(size_t(n));
        ushort* out = buffer->data();
        bool simple = true;
        for (int i = 0; i < n; ++i) {
            const ushort c = p[i].unicode();
            if (c < 0x80) {
                out[i] = (c >= 'A' && c <= 'Z') ? ushort(c + 32) : c;
            } else if ((c >= 0xd800 && c <= 0xdfff) || c == 0x130) {
                simple = false;
                break;
            } else {
                out[i] = QChar::toLower(c);
            }
        }
        if (simple)
            return hashUnits(out, n);
    }
    const QString key = fileMovePathKey(path);
    return hashUnits(reinterpret_cast<const ushort*>(key.constData()), key.size());
}

} // namespace

FileMoveFigures fileMoveFigures(const QList<FileMoveGroup>& groups)
{
    // Every listing by the hash of its key, in listing order; listings of one
    // key are found by sorting, and only they are compared by key.
    struct Listing {
        quint64 hash;
        int group;
        int file;
    };
    FileMoveFigures out;
    std::vector<Listing> listings;
    size_t count = 0;
    for (const FileMoveGroup& g : groups)
        count += size_t(g.files.size());
    listings.reserve(count);
    std::vector<ushort> buffer;
    for (int gi = 0; gi < groups.size(); ++gi) {
        const FileMoveGroup& g = groups.at(gi);
        if (g.files.isEmpty()) {
            out.totalBytes += g.totalSize;
            continue;
        }
        for (int fi = 0; fi < g.files.size(); ++fi)
            listings.push_back({pathKeyHash(g.files.at(fi).path, &buffer), gi, fi});
    }
    // Within one hash the listings stay in listing order, so a file's first
    // listing gives its size, as it always has.
    std::sort(listings.begin(), listings.end(), [](const Listing& a, const Listing& b) {
        if (a.hash != b.hash)
            return a.hash < b.hash;
        return a.group != b.group ? a.group < b.group : a.file < b.file;
    });
    const auto fileAt = [&](const Listing& l) -> const FileItem& { return groups.at(l.group).files.at(l.file); };
    const auto count1 = [&](qint64 size, bool checked) {
        ++out.fileCount;
        out.totalBytes += size;
        if (checked) {
            out.checkedBytes += size;
            ++out.checkedCount;
        }
    };
    for (size_t i = 0; i < listings.size();) {
        size_t end = i + 1;
        while (end < listings.size() && listings[end].hash == listings[i].hash)
            ++end;
        if (end == i + 1) {
            const FileItem& f = fileAt(listings[i]);
            count1(f.size, f.checked);
        } else {
            // Listings of one hash: one file per distinct key (two keys may
            // share a hash), in order of first listing.
            QVector<QString> keys;
            QVector<qint64> sizes;
            QVector<bool> checked;
            for (size_t k = i; k < end; ++k) {
                const FileItem& f = fileAt(listings[k]);
                const QString key = fileMovePathKey(f.path);
                const int at = keys.indexOf(key);
                if (at < 0) {
                    keys.append(key);
                    sizes.append(f.size);
                    checked.append(f.checked);
                } else if (f.checked) {
                    checked[at] = true;
                }
            }
            for (int k = 0; k < keys.size(); ++k)
                count1(sizes.at(k), checked.at(k));
        }
        i = end;
    }
    return out;
}

qint64 totalSize(const QList<FileMoveGroup>& groups)
{
    return fileMoveFigures(groups).totalBytes;
}

qint64 totalSize(const QList<DirMoveEntry>& entries)
{
    qint64 sum = 0;
    for (const DirMoveEntry& e : entries)
        sum += e.size;
    return sum;
}

qint64 totalSize(const QList<SoftwareMoveItem>& items)
{
    qint64 sum = 0;
    for (const SoftwareMoveItem& s : items)
        sum += s.size;
    return sum;
}

qint64 totalSize(const QList<ReFileGroup>& groups)
{
    qint64 sum = 0;
    for (const ReFileGroup& g : groups)
        sum += g.reclaimableBytes;
    return sum;
}

QString installedAppTypeLabel(const InstalledApp& app)
{
    const QString text = QStringList{app.name, app.path, app.uninstallString}.join(QLatin1Char('|')).toLower();
    if (text.contains(QLatin1String("microsoft")) || text.contains(QLatin1String("windows")))
        return QStringLiteral("系统应用");
    return QStringLiteral("常规软件");
}

namespace {

struct WeChatCategoryText {
    QString key;
    QString label;
    QString icon;
};

// The category table as texts, made once.
const QVector<WeChatCategoryText>& weChatCategoryTexts()
{
    static const QVector<WeChatCategoryText> texts = [] {
        QVector<WeChatCategoryText> out;
        for (const WeChatCategoryInfo& info : kWeChatCategories)
            out.append({QString::fromUtf8(info.key), QString::fromUtf8(info.label), QString::fromUtf8(info.icon)});
        return out;
    }();
    return texts;
}

} // namespace

void normalizeWeChatCategory(WeChatCategory& category)
{
    for (const WeChatCategoryText& t : weChatCategoryTexts()) {
        if (category.key == t.key || category.label == t.label) {
            category.key = t.key;
            category.label = t.label;
            category.icon = t.icon;
            return;
        }
    }
}

QStringList weChatCategoryKeys()
{
    QStringList out;
    for (const WeChatCategoryInfo& info : kWeChatCategories)
        out << QString::fromUtf8(info.key);
    return out;
}

QStringList largeFileCategoryOrder()
{
    return {QStringLiteral("下载目录"), QStringLiteral("压缩包"), QStringLiteral("微信小程序目录"),
            QStringLiteral("企业微信更新目录"), QStringLiteral("临时文件"), QStringLiteral("日志文件")};
}

QString tweakTitle(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->title) : key;
}

QString tweakDescription(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->description) : QString();
}

QString tweakIconText(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->glyph) : QString();
}

QString tweakIconColor(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->color) : QString();
}

QStringList tweakKeys()
{
    QStringList keys;
    for (const TweakInfo& t : kTweaks)
        keys.append(QLatin1String(t.key));
    return keys;
}
