#pragma once
// The registry of the emulated machine: a typed, hierarchical store kept in a
// SQLite file in the machine root, safe to use from several threads and
// processes of the suite at once.
//
// Key paths are written as on the target system, "HKEY_LOCAL_MACHINE\SOFTWARE\X"
// (the short hive names HKLM, HKCU, HKCR, HKU, HKCC and "/" separators are
// accepted too). Key and value names compare case-insensitively and keep the
// spelling they were created with. Listings come back sorted case-insensitively,
// by the names' upper-case forms as the target system keeps them.
// The empty value name is the key's default value.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace kplat {

enum class RegType : int {
    None = 0,
    Sz = 1,
    ExpandSz = 2,
    Binary = 3,
    Dword = 4,
    MultiSz = 7,
    Qword = 11,
};

struct RegValue {
    RegType type = RegType::None;
    QVariant data;   // QString (Sz, ExpandSz), QStringList (MultiSz), quint32, quint64, QByteArray

    static RegValue sz(const QString& s) { return {RegType::Sz, s}; }
    static RegValue expandSz(const QString& s) { return {RegType::ExpandSz, s}; }
    static RegValue multiSz(const QStringList& l) { return {RegType::MultiSz, l}; }
    static RegValue dword(quint32 v) { return {RegType::Dword, QVariant::fromValue(v)}; }
    static RegValue qword(quint64 v) { return {RegType::Qword, QVariant::fromValue(v)}; }
    static RegValue binary(const QByteArray& b) { return {RegType::Binary, b}; }

    // Text form: the text of Sz/ExpandSz, decimal for Dword/Qword, entries
    // joined by "\n" for MultiSz, Latin-1 for Binary.
    QString toString() const;
    // The entries of a MultiSz, a one-entry list for any other non-empty text.
    QStringList toStringList() const;
    // The number of a Dword/Qword, or of a text that parses as a decimal number.
    quint64 toUInt64(bool* ok = nullptr) const;
    // What the native-format settings reader of the target system would give:
    // QString, QStringList, int (Dword), qlonglong (Qword) or QByteArray.
    QVariant toVariant() const;
};

// Which registry view a call uses. Default is the 64-bit view (no redirection);
// View32 redirects HKEY_LOCAL_MACHINE\SOFTWARE to its Wow6432Node branch as the
// target system does for 32-bit programs.
enum class RegView { Default, View32, View64 };

enum class RegStatus { Ok, NotFound, AccessDenied, Error };

class Registry {
public:
    static bool keyExists(const QString& key, RegView view = RegView::Default);
    static QStringList subKeys(const QString& key, RegView view = RegView::Default);
    static QStringList valueNames(const QString& key, RegView view = RegView::Default);
    static std::optional<RegValue> value(const QString& key, const QString& name,
                                         RegView view = RegView::Default);
    // All values of a key, sorted by name case-insensitively.
    static QList<QPair<QString, RegValue>> values(const QString& key, RegView view = RegView::Default);

    // Writes create missing keys. A write into a key (or onto a value) that a
    // test made refuse writes gives AccessDenied and changes nothing.
    static RegStatus createKey(const QString& key, RegView view = RegView::Default);
    static RegStatus setValue(const QString& key, const QString& name, const RegValue& v,
                              RegView view = RegView::Default);
    static RegStatus deleteValue(const QString& key, const QString& name,
                                 RegView view = RegView::Default);
    // Deletes the key with all its sub-keys and values.
    static RegStatus deleteTree(const QString& key, RegView view = RegView::Default);

    // The canonical form of a key path ("HKEY_LOCAL_MACHINE\A\B"), after the
    // view's redirection; empty for a path with an unknown hive.
    static QString canonicalKey(const QString& key, RegView view = RegView::Default);

    // Test support: make a key (with everything below it) or one value of it
    // refuse writes, until allowAllWrites().
    static void denyWrites(const QString& key, RegView view = RegView::Default);
    static void denyValueWrites(const QString& key, const QString& valueName,
                                RegView view = RegView::Default);
    static void allowAllWrites();
};

} // namespace kplat
