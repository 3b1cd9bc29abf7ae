#pragma once
// A small read-only reader of the SQLite 3 database file format, enough to find
// an ordinary rowid table through the schema table on page 1 and read its rows,
// with no SQLite library. The uninstaller reads the main program's install and
// session ids with it just before the program files (and clean.db) are removed.
//
// The bytes are untrusted: every offset and length is checked against the page
// it belongs to, a page is entered at most once per walk and the descent is
// bounded, a payload that spills to overflow pages fails cleanly, and every
// failure ends in an empty result, never a crash or a misread.

#include <QByteArray>
#include <QString>
#include <QVector>

namespace ksetup {

struct SqliteValue {
    enum Kind { Null, Integer, Text, Blob };
    Kind kind = Null;
    qint64 integer = 0;   // an integer column's value; 0 otherwise
    QByteArray bytes;     // a text or blob column's stored bytes; empty otherwise
};

struct SqliteRow {
    quint64 rowid = 0;
    QVector<SqliteValue> values;
};

// Files outside 1 byte to 16 MiB are not read.
constexpr qint64 kMaxCleanDbBytes = 16 * 1024 * 1024;
// A valid table tree is a few levels deep; SQLite itself never descends
// further than this.
constexpr int kMaxTreeDepth = 20;

// SQLite's variable-length integer at start; every byte read must lie before
// limit. next receives the offset after it.
bool readVarint(const QByteArray& bytes, qint64 start, qint64 limit, quint64* value, qint64* next);

// The values of one record. A floating-point or reserved serial type, a header
// or value reaching past the payload fails the whole record.
bool decodeRecord(const QByteArray& payload, QVector<SqliteValue>* values);

// Appends the rows of the table tree rooted at page, in key order. Index pages,
// overflowing payloads, a page outside the file, a page reached twice and a
// tree deeper than kMaxTreeDepth fail.
bool collectTableRows(const QByteArray& file, quint32 pageSize, quint32 page, QVector<SqliteRow>* rows);

// The first column of the row with the greatest rowid of the named table
// (exact, case-sensitive name), as text of at least one character.
bool newestRowText(const QByteArray& file, const QByteArray& table, QString* text);

// The longest "ins_" followed by digits anywhere in the bytes (the earliest of
// equal length); empty when there is none.
QString scanInstallIdText(const QByteArray& bytes);
// The first UUID text (8-4-4-4-12 hexadecimal digits, either case) in the bytes.
QString scanUuidText(const QByteArray& bytes);
// The first UUID text on the leaf pages of the session table; empty when the
// table's pages cannot be located through an intact schema and tree.
QString scanSessionPagesForUuid(const QByteArray& file);

// An id from the bytes of clean.db: the newest row of install ("ins_") or
// session ("ses_"), else the fallback scan of that prefix; empty otherwise.
QString cleanDbIdFromBytes(const QByteArray& file, const QByteArray& prefix);

} // namespace ksetup
