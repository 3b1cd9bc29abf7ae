/*
 * Keeps a registry of keys and typed values in an SQLite database at the current machine's
 * registry path, with one connection per thread. keyParts normalizes key paths: it expands hive
 * aliases, maps HKCR under HKLM\SOFTWARE\Classes and redirects the 32-bit view into Wow6432Node.
 * Paths and value names are stored lower-cased for lookup, next to their original-case names for
 * display. Each change runs through changeAt inside one immediate write transaction that commits
 * only on Ok, and rows in a deny table refuse writes to keys or single values. Values are encoded
 * to blobs by type and decoded on read, and listings are sorted in the target system's upper-case
 * order.
 */
#include "registry.h"

#include "machine.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>

namespace kplat {

// ---------------------------------------------------------------- RegValue

QString RegValue::toString() const
{
    // Binary data becomes one character per byte. None, and any other type, gives an empty string.
    switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        return data.toString();
    case RegType::MultiSz:
        return data.toStringList().join(QLatin1Char('\n'));
    case RegType::Dword:
        return QString::number(data.value<quint32>());
    case RegType::Qword:
        return QString::number(data.value<quint64>());
    case RegType::Binary:
        return QString::fromLatin1(data.toByteArray());
    case RegType::None:
        break;
    }
    return QString();
}

QStringList RegValue::toStringList() const
{
    // Other types give a one-element list, or an empty list when their string form is empty (an Sz
    // of "" gives []).
    if (type == RegType::MultiSz)
        return data.toStringList();
    const QString s = toString();
    return s.isEmpty() ? QStringList() : QStringList{s};
}

quint64 RegValue::toUInt64(bool* ok) const
{
    if (type == RegType::Dword) {
        if (ok)
            *ok = true;
        return data.value<quint32>();
    }
    if (type == RegType::Qword) {
        if (ok)
            *ok = true;
        return data.value<quint64>();
    }
    // Strings are parsed as trimmed decimal, so an Sz of " 42 " gives 42. Text that is not a
    // number gives 0 and sets *ok false.
    return toString().trimmed().toULongLong(ok, 10);
}

QVariant RegValue::toVariant() const
{
    switch (type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        return data.toString();
    case RegType::MultiSz:
        return data.toStringList();
    case RegType::Dword:
        // Dword becomes a signed int, so 0xFFFFFFFF reads back as -1.
        return int(data.value<quint32>());
    case RegType::Qword:
        return qlonglong(data.value<quint64>());
    case RegType::Binary:
        return data.toByteArray();
    case RegType::None:
        break;
    }
    return QVariant();
}

// ---------------------------------------------------------------- store

namespace {

const QChar kSep = QLatin1Char('\\');

// Matching ignores case. An unknown hive gives an empty string, which keyParts turns into an empty
// result.
QString canonicalHive(const QString& h)
{
    const QString u = h.toUpper();
    if (u == QLatin1String("HKEY_LOCAL_MACHINE") || u == QLatin1String("HKLM"))
        return QStringLiteral("HKEY_LOCAL_MACHINE");
    if (u == QLatin1String("HKEY_CURRENT_USER") || u == QLatin1String("HKCU"))
        return QStringLiteral("HKEY_CURRENT_USER");
    if (u == QLatin1String("HKEY_CLASSES_ROOT") || u == QLatin1String("HKCR"))
        return QStringLiteral("HKEY_CLASSES_ROOT");
    if (u == QLatin1String("HKEY_USERS") || u == QLatin1String("HKU"))
        return QStringLiteral("HKEY_USERS");
    if (u == QLatin1String("HKEY_CURRENT_CONFIG") || u == QLatin1String("HKCC"))
        return QStringLiteral("HKEY_CURRENT_CONFIG");
    return QString();
}

// Components of a key path after the view's redirection; empty on a bad hive.
QStringList keyParts(const QString& key, RegView view)
{
    QString s = key;
    s.replace(QLatin1Char('/'), kSep);
    // Forward slashes count as separators, and empty parts are dropped, so "HKLM//Software\" names
    // the same key as "HKLM\Software".
    QStringList parts = s.split(kSep, Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    parts[0] = canonicalHive(parts.at(0));
    if (parts.at(0).isEmpty())
        return {};
    // HKCR\.txt becomes HKEY_LOCAL_MACHINE\SOFTWARE\Classes\.txt.
    if (parts.at(0) == QLatin1String("HKEY_CLASSES_ROOT")) {
        parts[0] = QStringLiteral("HKEY_LOCAL_MACHINE");
        parts.insert(1, QStringLiteral("SOFTWARE"));
        parts.insert(2, QStringLiteral("Classes"));
    }
    // With View32, "HKLM\Software\Foo" becomes "HKEY_LOCAL_MACHINE\Software\Wow6432Node\Foo". A
    // path already under Wow6432Node is not redirected twice, and the hive alone is never
    // redirected.
    if (view == RegView::View32 && parts.size() >= 2 && parts.at(0) == QLatin1String("HKEY_LOCAL_MACHINE")
        && parts.at(1).compare(QLatin1String("SOFTWARE"), Qt::CaseInsensitive) == 0
        && (parts.size() < 3 || parts.at(2).compare(QLatin1String("Wow6432Node"), Qt::CaseInsensitive) != 0)) {
        parts.insert(2, QStringLiteral("Wow6432Node"));
    }
    return parts;
}

// This lower-case joined form is the stored key. Every lookup goes through it, which is what makes
// key matching ignore case.
QString lowerKey(const QStringList& parts)
{
    return parts.join(kSep).toLower();
}

// The destructor runs at thread exit through the thread_local, closing that thread's database.
struct Connection {
    QString path;
    sqlite3* db = nullptr;
    ~Connection() { close(); }
    void close()
    {
        if (db)
            sqlite3_close(db);
        db = nullptr;
        path.clear();
    }
};

// Opened with SQLITE_OPEN_NOMUTEX, a connection must not be used by two threads at once, so each
// thread keeps its own.
thread_local Connection t_conn;

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The open connection is reused while the machine's registry path is unchanged. A different path
// closes it and opens the new file, creating its folder and tables.
sqlite3* connection()
{
    const QString path = Machine::current()->registryDbPath();
    if (t_conn.db && t_conn.path == path)
        return t_conn.db;
    t_conn.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        if (db)
            sqlite3_close(db);
        return nullptr;
    }
    // Writers on other connections wait up to 10 s for a lock instead of failing at once.
    sqlite3_busy_timeout(db, 10000);
    // Hives have no key row. lpath and lparent are lower-case full paths, and name keeps the case
    // of the last component as first created.
    exec(db, "CREATE TABLE IF NOT EXISTS keys (lpath TEXT PRIMARY KEY, lparent TEXT NOT NULL, name TEXT NOT NULL)");
    exec(db, "CREATE INDEX IF NOT EXISTS keys_parent ON keys(lparent)");
    // One value per lower-case name per key, so setting "Foo" after "FOO" replaces it and stores
    // the new spelling.
    exec(db, "CREATE TABLE IF NOT EXISTS vals (lkey TEXT NOT NULL, lname TEXT NOT NULL, name TEXT NOT NULL,"
             " type INTEGER NOT NULL, data BLOB, PRIMARY KEY (lkey, lname))");
    // whole = 1 blocks the key and everything below it. whole = 0 blocks only the value lname of
    // that exact key.
    exec(db, "CREATE TABLE IF NOT EXISTS deny (lkey TEXT NOT NULL, lname TEXT, whole INTEGER NOT NULL)");
    t_conn.db = db;
    t_conn.path = path;
    return db;
}

// When prepare fails, m_stmt stays null and step() gives SQLITE_ERROR, so reads find no row and
// writes report failure.
class Stmt {
public:
    // The statement with its parameters bound to args, in order.
    template <class... Args>
    Stmt(sqlite3* db, const char* sql, const Args&... args)
    {
        if (db)
            sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        int i = 0;
        (bindAt(++i, args), ...);
    }
    ~Stmt()
    {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
    }
    bool ok() const { return m_stmt != nullptr; }
    void bind(int i, const QString& s)
    {
        const QByteArray u = s.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the text, since u dies at the end of this call.
        sqlite3_bind_text(m_stmt, i, u.constData(), u.size(), SQLITE_TRANSIENT);
    }
    void bindInt(int i, qint64 v) { sqlite3_bind_int64(m_stmt, i, v); }
    void bindBlob(int i, const QByteArray& b)
    {
        sqlite3_bind_blob(m_stmt, i, b.constData(), b.size(), SQLITE_TRANSIENT);
    }
    int step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
    QString text(int c) const
    {
        const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        // The byte count gives the length, rather than stopping at a NUL.
        return t ? QString::fromUtf8(t, sqlite3_column_bytes(m_stmt, c)) : QString();
    }
    qint64 integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    QByteArray blob(int c) const
    {
        const void* p = sqlite3_column_blob(m_stmt, c);
        return p ? QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(m_stmt, c)) : QByteArray();
    }
    // Steps a write to its end.
    bool done() { return step() == SQLITE_DONE; }

private:
    void bindAt(int i, const QString& s) { bind(i, s); }
    void bindAt(int i, int v) { bindInt(i, v); }
    void bindAt(int i, const QByteArray& b) { bindBlob(i, b); }

    sqlite3_stmt* m_stmt = nullptr;
};

// Integers are stored as decimal text, so Dword 42 becomes "42". MultiSz {"a","b"} becomes
// "a\0b\0".
QByteArray encode(const RegValue& v)
{
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        return v.data.toString().toUtf8();
    case RegType::MultiSz: {
        // Entries separated by NUL, as the target system stores them.
        QByteArray out;
        for (const QString& s : v.data.toStringList()) {
            out += s.toUtf8();
            out += '\0';
        }
        return out;
    }
    case RegType::Dword:
        return QByteArray::number(v.data.value<quint32>());
    case RegType::Qword:
        return QByteArray::number(v.data.value<quint64>());
    case RegType::Binary:
        return v.data.toByteArray();
    case RegType::None:
        break;
    }
    return v.data.toByteArray();
}

// Unknown type numbers keep their raw bytes. Dword text wider than 32 bits is cut to its low 32
// bits.
RegValue decode(int type, const QByteArray& b)
{
    RegValue v;
    v.type = static_cast<RegType>(type);
    switch (v.type) {
    case RegType::Sz:
    case RegType::ExpandSz:
        v.data = QString::fromUtf8(b);
        break;
    case RegType::MultiSz: {
        QStringList l;
        for (const QByteArray& part : b.split('\0'))
            l.append(QString::fromUtf8(part));
        // "a\0b\0" splits into a, b and a trailing empty piece. The piece is dropped because the
        // blob ends in NUL.
        if (!l.isEmpty() && b.endsWith('\0'))
            l.removeLast();
        v.data = l;
        break;
    }
    case RegType::Dword:
        v.data = QVariant::fromValue(quint32(b.toULongLong()));
        break;
    case RegType::Qword:
        v.data = QVariant::fromValue(quint64(b.toULongLong()));
        break;
    default:
        v.data = b;
        break;
    }
    return v;
}

bool keyRowExists(sqlite3* db, const QString& lpath)
{
    return Stmt(db, "SELECT 1 FROM keys WHERE lpath = ?", lpath).step() == SQLITE_ROW;
}

// Hives always exist.
bool keyExistsParts(sqlite3* db, const QStringList& parts)
{
    return parts.size() == 1 || keyRowExists(db, lowerKey(parts));
}

// Scans every deny row. A rule covers the key itself or paths below it; the separator in the
// prefix test keeps "hklm\ab" from matching a rule on "hklm\a". With valueName null, only
// whole-key rules count.
bool isDenied(sqlite3* db, const QStringList& parts, const QString* valueName)
{
    Stmt s(db, "SELECT lkey, lname, whole FROM deny");
    const QString lk = lowerKey(parts);
    while (s.step() == SQLITE_ROW) {
        const QString dk = s.text(0);
        const bool under = lk == dk || lk.startsWith(dk + kSep);
        if (!under)
            continue;
        if (s.integer(2) != 0)
            return true;
        if (valueName && lk == dk && s.text(1) == valueName->toLower())
            return true;
    }
    return false;
}

// Inserts every level from the first key below the hive down to the key itself. For HKLM\A\B that
// is "hkey_local_machine\a", then "hkey_local_machine\a\b". Existing rows, and their stored case,
// are left as they are. For a hive alone the loop does nothing and returns true.
bool ensureKey(sqlite3* db, const QStringList& parts)
{
    for (int i = 2; i <= parts.size(); ++i) {
        const QStringList sub = parts.mid(0, i);
        if (!Stmt(db, "INSERT OR IGNORE INTO keys (lpath, lparent, name) VALUES (?, ?, ?)", lowerKey(sub),
                  lowerKey(parts.mid(0, i - 1)), sub.last())
                 .done())
            return false;
    }
    return true;
}

class WriteTxn {
public:
    explicit WriteTxn(sqlite3* db)
        : m_db(db)
    {
        // IMMEDIATE takes the write lock at the start, so the checks and writes in a body see one
        // consistent state.
        m_ok = db && exec(db, "BEGIN IMMEDIATE");
    }
    // A transaction that was begun but never committed is rolled back here. This covers every
    // non-Ok return from a body.
    ~WriteTxn()
    {
        if (m_ok && !m_done)
            exec(m_db, "ROLLBACK");
    }
    bool ok() const { return m_ok; }
    bool commit()
    {
        // Set before COMMIT, so the destructor does not roll back a second time after a failed
        // commit.
        m_done = true;
        if (exec(m_db, "COMMIT"))
            return true;
        exec(m_db, "ROLLBACK");
        return false;
    }

private:
    sqlite3* m_db;
    bool m_ok = false;
    bool m_done = false;
};

// The key a call names (after the view's redirection) on the thread's
// connection to the registry; false when the hive is not one, the key is
// shorter than the call needs, or there is no connection.
struct KeyAt {
    // A leastParts of 2 refuses a hive on its own.
    KeyAt(const QString& key, RegView view, int leastParts = 1)
        : parts(keyParts(key, view)), db(connection()), m_leastParts(leastParts)
    {
    }
    explicit operator bool() const { return !parts.isEmpty() && parts.size() >= m_leastParts && db; }
    QString lower() const { return lowerKey(parts); }

    const QStringList parts;
    sqlite3* const db;

private:
    int m_leastParts;
};

// The frame of every change: body runs inside one write transaction, which
// is committed when body answers Ok and rolled back otherwise.
template <class Body>
RegStatus changeAt(const KeyAt& at, Body body)
{
    if (!at)
        return RegStatus::Error;
    WriteTxn t(at.db);
    if (!t.ok())
        return RegStatus::Error;
    const RegStatus status = body(at.db);
    // Returning here lets WriteTxn's destructor roll back anything the body wrote.
    if (status != RegStatus::Ok)
        return status;
    return t.commit() ? RegStatus::Ok : RegStatus::Error;
}

// The target system keeps names in the order of their upper-case forms
// ("[DISABLED]_x" after the letters).
bool nameLess(const QString& a, const QString& b)
{
    const int c = a.toUpper().compare(b.toUpper());
    // Names equal apart from case are ordered by their exact characters, so the order is always
    // the same.
    return c != 0 ? c < 0 : a < b;
}

// The names sql (one parameter: the key in lower case) gives for the key, in
// the target system's order.
QStringList sortedNames(const KeyAt& at, const char* sql)
{
    QStringList out;
    if (!at)
        return out;
    // Rows give original-case names; only the lookup uses the lower-case key.
    Stmt s(at.db, sql, at.lower());
    while (s.step() == SQLITE_ROW)
        out.append(s.text(0));
    std::sort(out.begin(), out.end(), nameLess);
    return out;
}

// Each call adds a row, outside any transaction. Repeated calls add more rows, and allowAllWrites
// removes them all.
void deny(const KeyAt& at, const QString* valueName)
{
    if (!at)
        return;
    if (valueName)
        Stmt(at.db, "INSERT INTO deny (lkey, lname, whole) VALUES (?, ?, 0)", at.lower(), valueName->toLower()).step();
    else
        Stmt(at.db, "INSERT INTO deny (lkey, lname, whole) VALUES (?, NULL, 1)", at.lower()).step();
}

} // namespace

// Gives an empty string for a bad hive. Hive names come out in full upper-case form; other
// components keep their case.
QString Registry::canonicalKey(const QString& key, RegView view)
{
    return keyParts(key, view).join(kSep);
}

bool Registry::keyExists(const QString& key, RegView view)
{
    const KeyAt at(key, view);
    return at && keyExistsParts(at.db, at.parts);
}

QStringList Registry::subKeys(const QString& key, RegView view)
{
    // A 64-bit listing of SOFTWARE shows Wow6432Node like any key; a 32-bit
    // listing of the redirected branch must not show itself again.
    return sortedNames(KeyAt(key, view), "SELECT name FROM keys WHERE lparent = ?");
}

QStringList Registry::valueNames(const QString& key, RegView view)
{
    return sortedNames(KeyAt(key, view), "SELECT name FROM vals WHERE lkey = ?");
}

std::optional<RegValue> Registry::value(const QString& key, const QString& name, RegView view)
{
    const KeyAt at(key, view);
    if (!at)
        return std::nullopt;
    // The value name is lower-cased, so matching ignores case.
    Stmt s(at.db, "SELECT type, data FROM vals WHERE lkey = ? AND lname = ?", at.lower(), name.toLower());
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    return decode(int(s.integer(0)), s.blob(1));
}

QList<QPair<QString, RegValue>> Registry::values(const QString& key, RegView view)
{
    QList<QPair<QString, RegValue>> out;
    const KeyAt at(key, view);
    if (!at)
        return out;
    Stmt s(at.db, "SELECT name, type, data FROM vals WHERE lkey = ?", at.lower());
    while (s.step() == SQLITE_ROW)
        out.append({s.text(0), decode(int(s.integer(1)), s.blob(2))});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return nameLess(a.first, b.first); });
    return out;
}

RegStatus Registry::createKey(const QString& key, RegView view)
{
    const KeyAt at(key, view);
    return changeAt(at, [&](sqlite3* db) {
        // The existence check comes first, so an existing key, or any hive, gives Ok even under a
        // deny rule.
        if (keyExistsParts(db, at.parts))
            return RegStatus::Ok;
        if (isDenied(db, at.parts, nullptr))
            return RegStatus::AccessDenied;
        return ensureKey(db, at.parts) ? RegStatus::Ok : RegStatus::Error;
    });
}

RegStatus Registry::setValue(const QString& key, const QString& name, const RegValue& v, RegView view)
{
    // A leastParts of 2 refuses values directly on a hive. A None type is refused before any
    // transaction starts.
    const KeyAt at(key, view, 2);
    if (v.type == RegType::None)
        return RegStatus::Error;
    return changeAt(at, [&](sqlite3* db) {
        if (isDenied(db, at.parts, &name))
            return RegStatus::AccessDenied;
        // Missing keys along the path are created with the value.
        if (!ensureKey(db, at.parts))
            return RegStatus::Error;
        return Stmt(db, "INSERT OR REPLACE INTO vals (lkey, lname, name, type, data) VALUES (?, ?, ?, ?, ?)",
                    at.lower(), name.toLower(), name, int(v.type), encode(v))
                       .done()
            ? RegStatus::Ok
            : RegStatus::Error;
    });
}

RegStatus Registry::deleteValue(const QString& key, const QString& name, RegView view)
{
    const KeyAt at(key, view);
    return changeAt(at, [&](sqlite3* db) {
        // Missing comes before denied, so a denied value that does not exist reports NotFound.
        if (!keyExistsParts(db, at.parts)
            || Stmt(db, "SELECT 1 FROM vals WHERE lkey = ? AND lname = ?", at.lower(), name.toLower()).step()
                != SQLITE_ROW)
            return RegStatus::NotFound;
        if (isDenied(db, at.parts, &name))
            return RegStatus::AccessDenied;
        return Stmt(db, "DELETE FROM vals WHERE lkey = ? AND lname = ?", at.lower(), name.toLower()).done()
            ? RegStatus::Ok
            : RegStatus::Error;
    });
}

RegStatus Registry::deleteTree(const QString& key, RegView view)
{
    // A leastParts of 2 keeps a whole hive from being deleted. Hives have no row, so keyRowExists
    // would not find one anyway.
    const KeyAt at(key, view, 2);
    return changeAt(at, [&](sqlite3* db) {
        const QString lk = at.lower();
        if (!keyRowExists(db, lk))
            return RegStatus::NotFound;
        // Anything denied at or below the key blocks the whole deletion.
        Stmt d(db, "SELECT lkey FROM deny");
        while (d.step() == SQLITE_ROW) {
            const QString dk = d.text(0);
            // Blocks when a rule sits on the key, below it or above it. This includes value-only
            // rules, since only lkey is read.
            if (dk == lk || dk.startsWith(lk + kSep) || lk.startsWith(dk + kSep))
                return RegStatus::AccessDenied;
        }
        // Rows below the key: lk + "\" ... lk + "]" ("]" follows "\" in code order).
        const QString lo = lk + kSep;
        const QString hi = lk + QLatin1Char(']');
        // ?1 to ?3 are bound to lk, lo and hi. Values go first, then keys, both inside the one
        // transaction.
        for (const char* sql : {"DELETE FROM vals WHERE lkey = ?1 OR (lkey >= ?2 AND lkey < ?3)",
                                "DELETE FROM keys WHERE lpath = ?1 OR (lpath >= ?2 AND lpath < ?3)"}) {
            if (!Stmt(db, sql, lk, lo, hi).done())
                return RegStatus::Error;
        }
        return RegStatus::Ok;
    });
}

void Registry::denyWrites(const QString& key, RegView view)
{
    deny(KeyAt(key, view), nullptr);
}

void Registry::denyValueWrites(const QString& key, const QString& valueName, RegView view)
{
    deny(KeyAt(key, view), &valueName);
}

void Registry::allowAllWrites()
{
    // Without a connection nothing is removed.
    if (sqlite3* db = connection())
        exec(db, "DELETE FROM deny");
}

} // namespace kplat
