// The shell-link file format. A shortcut is: a 76-byte header (its flags say
// which parts follow), an optional item-ID list, optional link information,
// up to five counted strings (name, relative path, working folder, arguments,
// icon location) and extra-data blocks ended by a block of size 0.
//
// The shortcut is kept as those raw parts. Reading interprets the parts that
// hold the fields of ShellLink; writing replaces only the parts whose field
// changed and copies every other byte as it was.

#include "shelllinks.h"

#include "environment.h"
#include "files.h"
#include "machine.h"
#include "paths.h"
#include "sysinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

namespace {

// 0x4C is 76. parseLink requires the first dword of the file to equal this value, and newLink
// writes it there.
constexpr int kHeaderSize = 0x4C;
constexpr int kFlagsAt = 0x14;
constexpr int kIconIndexAt = 0x38;
constexpr int kShowCommandAt = 0x3C;
// parseLink rejects any file that does not carry these 16 bytes at offset 4, and newLink writes
// them there.
const unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// The shell's "This PC" folder, first item of a path's item-ID list.
const unsigned char kMyComputerClsid[16] = {0xE0, 0x4F, 0xD0, 0x20, 0xEA, 0x3A, 0x69, 0x10,
                                            0xA2, 0xD8, 0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};

// Only these bits are read or changed. setFlag touches one bit at a time, so any other bits in the
// header's flags pass through unchanged.
enum LinkFlag : quint32 {
    HasLinkTargetIDList = 0x1,
    HasLinkInfo = 0x2,
    HasName = 0x4,
    HasRelativePath = 0x8,
    HasWorkingDir = 0x10,
    HasArguments = 0x20,
    HasIconLocation = 0x40,
    IsUnicode = 0x80,
    HasExpString = 0x200,
    HasExpIcon = 0x4000,
};

// Signatures of extra-data blocks, each stored as the second dword of its block (offset 4).
// blockIndex matches on it.
constexpr quint32 kEnvironmentBlock = 0xA0000001;
constexpr quint32 kSpecialFolderBlock = 0xA0000005;
constexpr quint32 kIconEnvironmentBlock = 0xA0000007;
constexpr quint32 kKnownFolderBlock = 0xA000000B;
constexpr quint32 kVistaIdListBlock = 0xA000000C;
// Size of both environment blocks: size, signature, 260 ANSI and 260 UTF-16 characters.
constexpr int kEnvironmentBlockSize = 0x314;
// The ANSI field follows the block's size and signature dwords. The UTF-16 field starts at 8 + 260
// = 268, and 268 + 520 = 788 = 0x314, the whole block.
constexpr int kEnvAnsiAt = 8;
constexpr int kEnvAnsiBytes = 260;
constexpr int kEnvUnicodeAt = kEnvAnsiAt + kEnvAnsiBytes;
constexpr int kEnvUnicodeBytes = 520;

// The signature found at offset 4 of a file entry's extension block. idListPath scans for it and
// fileEntryItem writes it.
constexpr quint32 kFileEntryExtension = 0xBEEF0004;

// The string section, in file order.
enum Slot { NameSlot, RelativePathSlot, WorkingDirSlot, ArgumentsSlot, IconLocationSlot, SlotCount };
// Indexed by Slot, so entry s is the header flag that says whether string s is present.
const quint32 kSlotFlag[SlotCount] = {HasName, HasRelativePath, HasWorkingDir, HasArguments, HasIconLocation};

// ---------------------------------------------------------------- little-endian bytes

quint16 rd16(const QByteArray& b, qint64 at)
{
    // There is no bounds check here: callers make sure at + 2 (or at + 4 in rd32) does not exceed
    // b.size().
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint16(p[0] | (p[1] << 8));
}

quint32 rd32(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

QByteArray le16(quint16 v)
{
    QByteArray b(2, '\0');
    b[0] = char(v & 0xFF);
    b[1] = char(v >> 8);
    return b;
}

QByteArray le32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

// Overwrites in place, so b must already hold at + 4 bytes; the header always holds 76.
void put32(QByteArray& b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Writes each UTF-16 code unit low byte first; a surrogate pair stays two units. The result has no
// terminator.
QByteArray utf16le(const QString& s)
{
    QByteArray b;
    b.reserve(s.size() * 2);
    for (const QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

QString fromUtf16le(const QByteArray& b, qint64 at, qint64 bytes)
{
    QString s;
    s.reserve(int(bytes / 2));
    // The loop stops before an odd trailing byte, so 5 bytes give 2 characters.
    for (qint64 i = 0; i + 1 < bytes; i += 2)
        s.append(QChar(rd16(b, at + i)));
    return s;
}

// A NUL-terminated 8-bit string that starts at `at` and ends before `end`.
std::optional<QString> ansiZ(const QByteArray& b, qint64 at, qint64 end)
{
    // Fails unless a NUL lies in [at, end); the bytes before it are decoded with the ANSI code
    // page.
    if (at < 0 || at >= end || end > b.size())
        return std::nullopt;
    const void* nul = std::memchr(b.constData() + at, 0, size_t(end - at));
    if (!nul)
        return std::nullopt;
    const qint64 len = static_cast<const char*>(nul) - (b.constData() + at);
    return fromAnsiCodePage(b.mid(int(at), int(len)));
}

// A NUL-terminated UTF-16 string that starts at `at` and ends before `end`.
std::optional<QString> utf16Z(const QByteArray& b, qint64 at, qint64 end)
{
    if (at < 0 || end > b.size())
        return std::nullopt;
    // Steps in 2-byte units from `at`. A string with no 16-bit zero before `end`, or with at >=
    // end, yields nullopt.
    for (qint64 i = at; i + 1 < end; i += 2) {
        if (rd16(b, i) == 0)
            return fromUtf16le(b, at, i - at);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- the parts

struct Link {
    // Each part is kept as raw bytes so that serialize can copy unchanged parts back byte for
    // byte. The header is the 76 bytes, with the flags at 0x14.
    QByteArray header;
    QByteArray idList;              // the item IDs with their terminator, without the list's size
    QByteArray linkInfo;            // the whole structure
    QByteArray strings[SlotCount];  // character bytes as stored
    QList<QByteArray> blocks;       // whole extra-data blocks
    // Begins at the first block whose size is below 4. It is empty when the data ended without
    // such a block.
    QByteArray tail;                // the terminal block and anything after it, as read

    // The flags are always read from the header, so setFlag, fieldsOf and serialize see the same
    // bits.
    quint32 flags() const { return rd32(header, kFlagsAt); }
    void setFlags(quint32 f) { put32(header, kFlagsAt, f); }
    void setFlag(quint32 f, bool on) { setFlags(on ? (flags() | f) : (flags() & ~f)); }
    bool unicode() const { return flags() & IsUnicode; }
    // Returns the first block with that signature, or -1. Blocks hold at least 8 bytes: parseLink
    // rejects smaller ones and the writers build larger ones.
    int blockIndex(quint32 signature) const
    {
        for (int i = 0; i < blocks.size(); ++i)
            if (rd32(blocks.at(i), 4) == signature)
                return i;
        return -1;
    }
};

// An item-ID list: items of a 2-byte size (at least 2) ending exactly with a
// size of 0 at the end of the data.
bool validIdList(const QByteArray& ids)
{
    // Example: the bytes 04 00 xx xx 00 00 hold one 4-byte item, then the terminator at 4, and 4 +
    // 2 = 6 equals the size, so the list is valid. Bytes after the terminator, or a missing
    // terminator, make it invalid.
    qint64 pos = 0;
    while (pos + 2 <= ids.size()) {
        const quint16 size = rd16(ids, pos);
        if (size == 0)
            return pos + 2 == ids.size();
        if (size < 2 || pos + size > ids.size())
            return false;
        pos += size;
    }
    return false;
}

// The target named by link information: the local base path and the common
// path suffix, or for a network target its share name and the suffix. Nothing
// when the structure is malformed.
std::optional<QString> linkInfoTarget(const QByteArray& li)
{
    const qint64 size = li.size();
    // The first dword must equal the whole structure's size. A header of at least 0x24 bytes
    // carries the UTF-16 offsets at 28 and 32; a smaller one has only the 8-bit offsets.
    if (size < 0x1C || rd32(li, 0) != quint32(size))
        return std::nullopt;
    const quint32 headerSize = rd32(li, 4);
    if (headerSize < 0x1C || headerSize > size)
        return std::nullopt;
    const quint32 flags = rd32(li, 8);
    const bool unicode = headerSize >= 0x24;
    auto text = [&](quint32 ansiOffset, quint32 unicodeOffset) -> std::optional<QString> {
        if (unicode && unicodeOffset != 0)
            return utf16Z(li, unicodeOffset, size);
        return ansiZ(li, ansiOffset, size);
    };
    // The suffix comes from the offset at 24, or its UTF-16 form from 32. It is read first, so a
    // bad suffix fails either kind of target.
    const auto suffix = text(rd32(li, 24), unicode ? rd32(li, 32) : 0);
    if (!suffix)
        return std::nullopt;
    // Flag 0x1 means a local target. The volume structure at offset 12 is only bounds-checked, and
    // the base path comes from 16, or its UTF-16 form from 28; an empty suffix leaves the base as
    // the whole target.
    if (flags & 0x1) {
        const quint32 volumeAt = rd32(li, 12);
        if (qint64(volumeAt) + 16 > size)
            return std::nullopt;
        const quint32 volumeSize = rd32(li, volumeAt);
        if (volumeSize < 16 || qint64(volumeAt) + volumeSize > size)
            return std::nullopt;
        const auto base = text(rd32(li, 16), unicode ? rd32(li, 28) : 0);
        if (!base)
            return std::nullopt;
        return *base + *suffix;
    }
    // Flag 0x2 means a network target, described by the structure at offset 20. Its name is in
    // UTF-16 when the name offset exceeds 0x14 and the structure is at least 0x1C bytes, else in
    // 8-bit text.
    if (flags & 0x2) {
        const quint32 at = rd32(li, 20);
        if (qint64(at) + 0x14 > size)
            return std::nullopt;
        const quint32 cnrlSize = rd32(li, at);
        if (cnrlSize < 0x14 || qint64(at) + cnrlSize > size)
            return std::nullopt;
        const quint32 netNameAt = rd32(li, at + 8);
        std::optional<QString> share;
        if (netNameAt > 0x14 && cnrlSize >= 0x1C)
            share = utf16Z(li, qint64(at) + rd32(li, at + 20), qint64(at) + cnrlSize);
        else
            share = ansiZ(li, qint64(at) + netNameAt, qint64(at) + cnrlSize);
        if (!share)
            return std::nullopt;
        // A share of "\\srv\docs" with suffix "a.txt" gives "\\srv\docs\a.txt"; with an empty
        // suffix, the share alone.
        return suffix->isEmpty() ? *share : *share + QLatin1Char('\\') + *suffix;
    }
    // With neither flag set the result is an empty, not absent, target. parseLink accepts it, and
    // fieldsOf then falls back to the item-ID list.
    return QString();
}

// The name in a file entry's extension block, by the block's version.
std::optional<QString> extensionName(const QByteArray& item, qint64 blockAt)
{
    // The block needs 8 bytes for its size, version and signature, and versions below 3 are
    // rejected.
    if (blockAt + 8 > item.size())
        return std::nullopt;
    const quint16 blockSize = rd16(item, blockAt);
    const quint16 version = rd16(item, blockAt + 2);
    const qint64 end = blockAt + blockSize;
    if (blockSize < 8 || end > item.size() || version < 3)
        return std::nullopt;
    // The name's offset inside the block depends on the version: 46 for 9 and up, 42 for 8, 38 for
    // 7, and 20 for 3 to 6. Version 3 with 20 is what fileEntryItem writes.
    const qint64 nameAt = blockAt + (version >= 9 ? 46 : version >= 8 ? 42 : version >= 7 ? 38 : 20);
    return utf16Z(item, nameAt, end);
}

// The path an item-ID list names, for lists of "This PC", a drive and file
// entries; empty for any other list.
QString idListPath(const QByteArray& ids)
{
    QString drive;
    QStringList parts;
    qint64 pos = 0;
    while (pos + 2 <= ids.size()) {
        const quint16 size = rd16(ids, pos);
        // An item of under 3 bytes, including the 2-byte terminator, ends the walk; the path built
        // so far is returned.
        if (size < 3 || pos + size > ids.size())
            break;
        const QByteArray item = ids.mid(int(pos), size);
        pos += size;
        // Items of type 0x1F are skipped. Types whose bits under 0x70 equal 0x20 supply the drive
        // text from byte 3, given a trailing backslash, so "C:" becomes "C:\".
        const quint8 type = quint8(item.at(2));
        if (type == 0x1F)
            continue;
        if ((type & 0x70) == 0x20) {
            const auto d = ansiZ(item, 3, item.size());
            if (!d || d->size() < 2)
                return QString();
            drive = *d;
            if (!drive.endsWith(QLatin1Char('\\')))
                drive += QLatin1Char('\\');
            continue;
        }
        // Any other type, or a 0x30-group item before a drive, makes the whole list unusable as a
        // path.
        if ((type & 0x70) != 0x30 || drive.isEmpty())
            return QString();
        std::optional<QString> name;
        // Looks for the extension block's signature from offset 4 on; the first match decides the
        // name. Without a usable match, the 8-bit name at offset 14 is used, the offset where
        // fileEntryItem puts the short name.
        for (qint64 i = 4; i + 8 <= item.size() && !name; ++i) {
            if (rd32(item, i + 4) == kFileEntryExtension)
                name = extensionName(item, i);
        }
        if (!name || name->isEmpty())
            name = ansiZ(item, 14, item.size());
        if (!name || name->isEmpty())
            return QString();
        parts.append(*name);
    }
    // With drive "C:\" and parts {"Users", "x.txt"} this gives "C:\Users\x.txt"; with no drive
    // item it gives an empty text.
    return drive.isEmpty() ? QString() : drive + parts.join(QLatin1Char('\\'));
}

QString environmentBlockText(const QByteArray& block)
{
    // A non-empty UTF-16 field wins; otherwise the ANSI field is used, and an empty text results
    // when neither holds a terminated string.
    const auto unicode = utf16Z(block, kEnvUnicodeAt, kEnvUnicodeAt + kEnvUnicodeBytes);
    if (unicode && !unicode->isEmpty())
        return *unicode;
    const auto ansi = ansiZ(block, kEnvAnsiAt, kEnvAnsiAt + kEnvAnsiBytes);
    return ansi ? *ansi : QString();
}

std::optional<QByteArray> environmentBlock(quint32 signature, const QString& text)
{
    bool exact = true;
    const QByteArray ansi = toAnsiCodePage(text, &exact);
    const QByteArray unicode = utf16le(text);
    // Each field must keep at least one NUL, so the text may fill at most 259 ANSI bytes and 259
    // UTF-16 units.
    if (ansi.size() >= kEnvAnsiBytes || unicode.size() >= kEnvUnicodeBytes)
        return std::nullopt;
    QByteArray b = le32(kEnvironmentBlockSize) + le32(signature);
    // Both fields are zero-padded to full width, so the block is exactly 0x314 bytes, the size
    // parseLink requires.
    b += ansi + QByteArray(kEnvAnsiBytes - ansi.size(), '\0');
    b += unicode + QByteArray(kEnvUnicodeBytes - unicode.size(), '\0');
    return b;
}

std::optional<Link> parseLink(const QByteArray& b)
{
    const qint64 n = b.size();
    // Data shorter than the header or longer than kMaxShellLinkBytes is rejected before any part
    // is read.
    if (n < kHeaderSize || n > kMaxShellLinkBytes)
        return std::nullopt;
    if (rd32(b, 0) != quint32(kHeaderSize) || std::memcmp(b.constData() + 4, kLinkClsid, 16) != 0)
        return std::nullopt;
    Link l;
    l.header = b.left(kHeaderSize);
    const quint32 f = l.flags();
    qint64 pos = kHeaderSize;
    // The 2-byte list size is not stored in idList; serialize writes it again from idList's size.
    if (f & HasLinkTargetIDList) {
        if (pos + 2 > n)
            return std::nullopt;
        const quint16 size = rd16(b, pos);
        pos += 2;
        if (pos + size > n)
            return std::nullopt;
        l.idList = b.mid(int(pos), size);
        if (!validIdList(l.idList))
            return std::nullopt;
        pos += size;
    }
    if (f & HasLinkInfo) {
        if (pos + 4 > n)
            return std::nullopt;
        // The link information's size dword counts itself, so the structure is kept whole.
        // Anything under 0x1C bytes, or anything linkInfoTarget cannot read, rejects the file.
        const quint32 size = rd32(b, pos);
        if (size < 0x1C || pos + qint64(size) > n)
            return std::nullopt;
        l.linkInfo = b.mid(int(pos), int(size));
        if (!linkInfoTarget(l.linkInfo))
            return std::nullopt;
        pos += size;
    }
    // String counts are in characters, so in a Unicode link a count of 5 takes 10 bytes.
    const int charBytes = (f & IsUnicode) ? 2 : 1;
    for (int s = 0; s < SlotCount; ++s) {
        if (!(f & kSlotFlag[s]))
            continue;
        if (pos + 2 > n)
            return std::nullopt;
        const qint64 bytes = qint64(rd16(b, pos)) * charBytes;
        pos += 2;
        if (pos + bytes > n)
            return std::nullopt;
        l.strings[s] = b.mid(int(pos), int(bytes));
        pos += bytes;
    }
    // Blocks are read until data runs out or a size under 4 appears. Sizes 4 to 7 and blocks past
    // the end reject the file.
    while (pos < n) {
        if (pos + 4 > n)
            return std::nullopt;
        const quint32 size = rd32(b, pos);
        if (size < 4) {
            l.tail = b.mid(int(pos));
            break;
        }
        if (size < 8 || pos + qint64(size) > n)
            return std::nullopt;
        const QByteArray block = b.mid(int(pos), int(size));
        const quint32 sig = rd32(block, 4);
        // Environment and icon-environment blocks must have exactly the fixed size, so their
        // fields at fixed offsets can be read safely.
        if ((sig == kEnvironmentBlock || sig == kIconEnvironmentBlock) && size != quint32(kEnvironmentBlockSize))
            return std::nullopt;
        if (sig == kVistaIdListBlock && !validIdList(block.mid(8)))
            return std::nullopt;
        l.blocks.append(block);
        pos += size;
    }
    return l;
}

QString slotText(const Link& l, Slot s)
{
    const QByteArray& raw = l.strings[s];
    // An absent string has empty bytes and so gives an empty text.
    return l.unicode() ? fromUtf16le(raw, 0, raw.size()) : fromAnsiCodePage(raw);
}

ShellLink fieldsOf(const Link& l)
{
    ShellLink out;
    const quint32 f = l.flags();
    // The target is taken from the environment block (only while HasExpString is set), else the
    // link information, else the item-ID list. The first non-empty one wins, and the environment
    // text keeps its %variables% unexpanded.
    const int env = l.blockIndex(kEnvironmentBlock);
    if ((f & HasExpString) && env >= 0)
        out.targetPath = environmentBlockText(l.blocks.at(env));
    if (out.targetPath.isEmpty() && (f & HasLinkInfo))
        out.targetPath = linkInfoTarget(l.linkInfo).value_or(QString());
    if (out.targetPath.isEmpty() && (f & HasLinkTargetIDList))
        out.targetPath = idListPath(l.idList);
    out.arguments = slotText(l, ArgumentsSlot);
    out.workingDirectory = slotText(l, WorkingDirSlot);
    out.iconLocation = slotText(l, IconLocationSlot);
    // The icon index is stored as a signed value, so 0xFFFFFFFF reads as -1.
    out.iconIndex = int(qint32(rd32(l.header, kIconIndexAt)));
    return out;
}

// ---------------------------------------------------------------- writing

// "C:\a\b" -> {"C:", "a", "b"}; nothing for text that is not a full path on a drive.
std::optional<QStringList> driveComponents(const QString& windowsText)
{
    // Only "X:" or "X:" followed by a separator is accepted. "c:/a//b" gives {"C:", "a", "b"}
    // (empty parts dropped, drive upper-cased), while "C:\a\..\b" is refused.
    if (windowsText.size() < 2 || !hasDriveLetter(windowsText))
        return std::nullopt;
    if (windowsText.size() > 2 && windowsText.at(2) != QLatin1Char('\\') && windowsText.at(2) != QLatin1Char('/'))
        return std::nullopt;
    QString t = windowsText;
    t.replace(QLatin1Char('/'), QLatin1Char('\\'));
    QStringList parts = t.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    for (const QString& p : parts)
        if (p == QLatin1String(".") || p == QLatin1String(".."))
            return std::nullopt;
    parts[0] = parts.at(0).toUpper();
    return parts;
}

QString shortName(const QString& name)
{
    // A dot at position 0 does not start an extension, so ".bashrc" is all base.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot + 1) : QString();
    auto plain = [](const QString& s, int max) {
        QString o;
        for (const QChar c : s)
            if (c.unicode() < 128 && c.isLetterOrNumber() && o.size() < max)
                o.append(c.toUpper());
        return o;
    };
    QString b = plain(base, 8);
    const QString e = plain(ext, 3);
    if (b.isEmpty())
        b = QStringLiteral("ITEM");
    // If any character was dropped or cut, the base is shortened to 6 plus "~1". For example, "My
    // Documents" becomes "MYDOCU~1", while "report.txt" stays "REPORT.TXT".
    if (b.size() < base.size() || e.size() < ext.size())
        b = b.left(6) + QStringLiteral("~1");
    return e.isEmpty() ? b : b + QLatin1Char('.') + e;
}

QByteArray fileEntryItem(const QString& name, bool folder)
{
    QByteArray data;
    // 0x31 marks a folder and 0x32 a file. The size and time are written as zero, and the
    // attribute word is 0x10 for a folder, 0x20 for a file.
    data.append(char(folder ? 0x31 : 0x32));
    data.append('\0');
    data += le32(0);                            // size
    data += le32(0);                            // modification time (DOS form)
    data += le16(folder ? 0x10 : 0x20);         // attributes
    data += shortName(name).toLatin1() + QByteArray(1, '\0');
    // The count includes the 2-byte item size, so the extension block starts at an even offset in
    // the item.
    if ((2 + data.size()) % 2)
        data.append('\0');
    const int blockAt = 2 + data.size();
    // Version-3 layout: 20 bytes before the name, as extensionName reads it. The block's size is
    // patched in after the name and the trailing offset word are appended.
    QByteArray block = le16(0) + le16(3) + le32(kFileEntryExtension) + le32(0) + le32(0) + le16(0x14) + le16(0);
    block += utf16le(name) + le16(0);
    block += le16(quint16(blockAt));
    block.replace(0, 2, le16(quint16(block.size())));
    data += block;
    // For "a.txt": 12 fixed bytes plus "A.TXT" and its NUL make 18, blockAt is 20, and the block
    // is 20 + 10 + 2 + 2 = 34 bytes, so the item is 2 + 18 + 34 = 54 bytes.
    return le16(quint16(2 + data.size())) + data;
}

std::optional<QByteArray> buildIdList(const QString& windowsPath)
{
    const auto parts = driveComponents(windowsPath);
    if (!parts)
        return std::nullopt;
    // The first item is 2 + 1 + 1 + 16 = 0x14 bytes. The drive item is "C:\" after its size and
    // type, zero-padded to 0x19 bytes.
    QByteArray ids = le16(0x14) + QByteArray(1, char(0x1F)) + QByteArray(1, char(0x50))
                   + QByteArray(reinterpret_cast<const char*>(kMyComputerClsid), 16);
    QByteArray drive = le16(0x19) + QByteArray(1, char(0x2F)) + (parts->at(0) + QLatin1Char('\\')).toLatin1();
    drive += QByteArray(0x19 - drive.size(), '\0');
    ids += drive;
    // Every component but the last is written as a folder. The last one is a folder only if the
    // host path is a folder now.
    const bool targetIsFolder = QFileInfo(hostPath(windowsPath)).isDir();
    for (int i = 1; i < parts->size(); ++i) {
        const QByteArray item = fileEntryItem(parts->at(i), i + 1 < parts->size() || targetIsFolder);
        // Item sizes and the list size are 2-byte fields, so anything over 0xFFFF cannot be
        // stored.
        if (item.size() > 0xFFFF)
            return std::nullopt;
        ids += item;
    }
    ids += le16(0);
    if (ids.size() > 0xFFFF)
        return std::nullopt;
    return ids;
}

std::optional<QByteArray> buildLinkInfo(const QString& windowsPath, quint32 headerSize)
{
    const auto parts = driveComponents(windowsPath);
    if (!parts)
        return std::nullopt;
    QString path = parts->join(QLatin1Char('\\'));
    // A bare drive becomes "C:\" so that the base path names its root.
    if (parts->size() == 1)
        path += QLatin1Char('\\');
    bool exact = true;
    const QByteArray ansi = toAnsiCodePage(path, &exact);
    // The long header, which adds UTF-16 copies, is used when the path does not convert exactly to
    // the ANSI code page or the old structure already had it.
    if (!exact || headerSize >= 0x24)
        headerSize = 0x24;
    else
        headerSize = 0x1C;
    const auto machine = Machine::current();
    const auto drive = machine->drive(parts->at(0).at(0));
    // An unknown drive gets type 0 and serial 0. The volume structure is 17 (0x11) bytes with an
    // empty label at its offset 0x10.
    const quint32 driveType = !drive ? 0 : drive->type == DriveType::Removable ? 2 : 3;
    const QByteArray volume = le32(0x11) + le32(driveType) + le32(drive ? drive->serial : 0) + le32(0x10)
                            + QByteArray(1, '\0');
    const quint32 volumeAt = headerSize;
    const quint32 baseAt = volumeAt + quint32(volume.size());
    // The whole path is the base, and the suffix is a lone NUL. For "C:\a" with the short header:
    // volume at 28, base at 45, suffix at 50, 51 bytes in all.
    const quint32 suffixAt = baseAt + quint32(ansi.size()) + 1;
    QByteArray body = volume + ansi + QByteArray(1, '\0') + QByteArray(1, '\0');
    quint32 baseUnicodeAt = 0;
    quint32 suffixUnicodeAt = 0;
    if (headerSize >= 0x24) {
        baseUnicodeAt = headerSize + quint32(body.size());
        body += utf16le(path) + le16(0);
        suffixUnicodeAt = headerSize + quint32(body.size());
        body += le16(0);
    }
    // Flag 0x1 marks a local target; the network offset is 0.
    QByteArray header = le32(headerSize + quint32(body.size())) + le32(headerSize) + le32(0x1) + le32(volumeAt)
                      + le32(baseAt) + le32(0) + le32(suffixAt);
    if (headerSize >= 0x24)
        header += le32(baseUnicodeAt) + le32(suffixUnicodeAt);
    return header + body;
}

// The target relative to the shortcut's folder, ".\x" or "..\..\x"; empty when
// either is unknown or they lie on different drives.
QString relativeTarget(const QString& linkWindowsPath, const QString& target)
{
    const auto link = driveComponents(linkWindowsPath);
    const auto to = driveComponents(target);
    if (!link || !to || link->at(0).compare(to->at(0), Qt::CaseInsensitive) != 0)
        return QString();
    // The shortcut's own file name is dropped, so comparison starts from its folder.
    const QStringList from = link->mid(0, link->size() - 1);
    int common = 0;
    while (common < from.size() && common < to->size()
           && from.at(common).compare(to->at(common), Qt::CaseInsensitive) == 0)
        ++common;
    QStringList rel;
    for (int i = common; i < from.size(); ++i)
        rel << QStringLiteral("..");
    if (rel.isEmpty())
        rel << QStringLiteral(".");
    rel += to->mid(common);
    // Link "C:\Users\me\Desktop\x.lnk" and target "C:\Users\me\app\a.exe" share 3 parts, so the
    // result is "..\app\a.exe". A target in the link's own folder gives ".\a.exe".
    return rel.join(QLatin1Char('\\'));
}

bool setString(Link& l, Slot s, const QString& text)
{
    // An empty text removes the string and clears its flag, so serialize writes no count for it.
    if (text.isEmpty()) {
        l.strings[s].clear();
        l.setFlag(kSlotFlag[s], false);
        return true;
    }
    QByteArray raw;
    if (l.unicode()) {
        raw = utf16le(text);
        // Counts are 16-bit, so a string may hold at most 0xFFFF characters. In an ANSI link the
        // text must also convert exactly. On failure the slot is left as it was.
        if (text.size() > 0xFFFF)
            return false;
    } else {
        bool exact = true;
        raw = toAnsiCodePage(text, &exact);
        if (!exact || raw.size() > 0xFFFF)
            return false;
    }
    l.strings[s] = raw;
    l.setFlag(kSlotFlag[s], true);
    return true;
}

bool setTarget(Link& l, const QString& text, const QString& linkWindowsPath)
{
    // Flags are read once, before any change, so every later test refers to the parts the shortcut
    // had before this call.
    const quint32 f = l.flags();
    // A '%' marks the environment form. The raw text goes into the environment block, and the
    // expanded text builds the item-ID list, link information and relative path.
    const bool environmentForm = text.contains(QLatin1Char('%'));
    const QString expanded = environmentForm ? expandEnvironmentStrings(text) : text;

    // The raw form with variables lives in the environment block only.
    const int env = l.blockIndex(kEnvironmentBlock);
    if (environmentForm) {
        const auto block = environmentBlock(kEnvironmentBlock, text);
        if (!block)
            return false;
        if (env >= 0)
            l.blocks[env] = *block;
        else
            l.blocks.append(*block);
        l.setFlag(HasExpString, true);
    } else if (f & HasExpString) {
        if (env >= 0)
            l.blocks.removeAt(env);
        l.setFlag(HasExpString, false);
    }

    // An empty target removes both the item-ID list and the link information.
    if (text.isEmpty()) {
        l.idList.clear();
        l.linkInfo.clear();
        l.setFlag(HasLinkTargetIDList, false);
        l.setFlag(HasLinkInfo, false);
    } else {
        // The item-ID list is rebuilt when the shortcut had one, or when it had no link
        // information, so a non-empty target always gets at least one stored form.
        if ((f & HasLinkTargetIDList) || !(f & HasLinkInfo)) {
            const auto ids = buildIdList(expanded);
            if (!ids)
                return false;
            l.idList = *ids;
            l.setFlag(HasLinkTargetIDList, true);
            // Blocks that point into the old list mean nothing in the new one.
            for (int i = l.blocks.size() - 1; i >= 0; --i) {
                const quint32 sig = rd32(l.blocks.at(i), 4);
                if (sig == kSpecialFolderBlock || sig == kKnownFolderBlock)
                    l.blocks.removeAt(i);
                else if (sig == kVistaIdListBlock)
                    l.blocks[i] = le32(quint32(8 + ids->size())) + le32(kVistaIdListBlock) + *ids;
            }
        }
        // Link information is rebuilt only if it was there, keeping its header size unless
        // buildLinkInfo must use the long one. A failure part way leaves `l` half-changed, but
        // writeShellLink then returns nullopt and discards it.
        if (f & HasLinkInfo) {
            const quint32 headerSize = l.linkInfo.size() >= 8 ? rd32(l.linkInfo, 4) : 0x24;
            const auto info = buildLinkInfo(expanded, headerSize);
            if (!info)
                return false;
            l.linkInfo = *info;
        }
    }
    // The relative path is rewritten only if the shortcut had one. An empty result, such as a
    // target on another drive, removes it.
    if (f & HasRelativePath)
        return setString(l, RelativePathSlot, relativeTarget(linkWindowsPath, expanded));
    return true;
}

Link newLink()
{
    Link l;
    // A new shortcut is Unicode with no parts, opens a normal window, and ends with the size-0
    // terminal block as its tail.
    l.header = QByteArray(kHeaderSize, '\0');
    put32(l.header, 0, kHeaderSize);
    std::memcpy(l.header.data() + 4, kLinkClsid, 16);
    put32(l.header, kFlagsAt, IsUnicode);
    put32(l.header, kShowCommandAt, 1);   // a normal window
    l.tail = le32(0);
    return l;
}

std::optional<QByteArray> serialize(const Link& l)
{
    const quint32 f = l.flags();
    QByteArray out = l.header;
    // Parts are written in the order parseLink reads them, so a parsed link with no changes
    // serializes to the same bytes.
    if (f & HasLinkTargetIDList) {
        if (l.idList.size() > 0xFFFF)
            return std::nullopt;
        out += le16(quint16(l.idList.size())) + l.idList;
    }
    if (f & HasLinkInfo)
        out += l.linkInfo;
    for (int s = 0; s < SlotCount; ++s) {
        if (!(f & kSlotFlag[s]))
            continue;
        // The count is written in characters, half the byte size in a Unicode link.
        const int count = l.unicode() ? l.strings[s].size() / 2 : l.strings[s].size();
        out += le16(quint16(count)) + l.strings[s];
    }
    for (const QByteArray& b : l.blocks)
        out += b;
    out += l.tail;
    if (out.size() > kMaxShellLinkBytes)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> readLinkFile(const QString& path)
{
    return readSmallFile(path, kMaxShellLinkBytes);
}

} // namespace

std::optional<ShellLink> parseShellLink(const QByteArray& bytes)
{
    const auto l = parseLink(bytes);
    if (!l)
        return std::nullopt;
    return fieldsOf(*l);
}

std::optional<QByteArray> writeShellLink(const ShellLink& link, const QByteArray& original,
                                         const QString& linkWindowsPath)
{
    // Each requested field is compared with the one read from the original, and only changed
    // fields are rewritten. For a new shortcut the comparison is against empty defaults, so empty
    // fields add nothing.
    Link l;
    ShellLink current;
    if (original.isEmpty()) {
        l = newLink();
        // A new shortcut names its target the way the shell writes one: as an
        // item-ID list and as link information.
        if (!link.targetPath.isEmpty())
            l.setFlags(l.flags() | HasLinkTargetIDList | HasLinkInfo);
    } else {
        const auto parsed = parseLink(original);
        if (!parsed)
            return std::nullopt;
        l = *parsed;
        current = fieldsOf(l);
    }
    if (link.targetPath != current.targetPath && !setTarget(l, link.targetPath, linkWindowsPath))
        return std::nullopt;
    if (link.arguments != current.arguments && !setString(l, ArgumentsSlot, link.arguments))
        return std::nullopt;
    if (link.workingDirectory != current.workingDirectory && !setString(l, WorkingDirSlot, link.workingDirectory))
        return std::nullopt;
    if (link.iconLocation != current.iconLocation) {
        if (!setString(l, IconLocationSlot, link.iconLocation))
            return std::nullopt;
        // A shortcut whose icon location was written with variables keeps it
        // in its own block as well.
        const int i = l.blockIndex(kIconEnvironmentBlock);
        if ((l.flags() & HasExpIcon) && i >= 0) {
            const auto block = environmentBlock(kIconEnvironmentBlock, link.iconLocation);
            if (!block)
                return std::nullopt;
            l.blocks[i] = *block;
        }
    }
    if (link.iconIndex != current.iconIndex)
        put32(l.header, kIconIndexAt, quint32(qint32(link.iconIndex)));
    return serialize(l);
}

bool loadShellLink(const QString& path, ShellLink* out)
{
    const auto bytes = readLinkFile(path);
    if (!bytes)
        return false;
    const auto link = parseShellLink(*bytes);
    if (!link)
        return false;
    // out may be null, in which case the call only checks that the file reads as a shortcut.
    if (out)
        *out = *link;
    return true;
}

bool saveShellLink(const QString& path, const ShellLink& link)
{
    const QString windows = windowsPath(path);
    // An existing shortcut is edited in place. When nothing changed, the bytes equal the original
    // and the file is not written at all.
    if (isRegularFile(path)) {
        const auto original = readLinkFile(path);
        if (!original)
            return false;
        const auto bytes = writeShellLink(link, *original, windows);
        if (!bytes)
            return false;
        return *bytes == *original || replaceFileUnder(path, *bytes);
    }
    const auto bytes = writeShellLink(link, QByteArray(), windows);
    if (!bytes)
        return false;
    QFile f(path);
    // NewOnly makes the open fail for any other existing path, so only a missing file is created.
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    return f.write(*bytes) == bytes->size() && f.flush();
}

} // namespace kplat
