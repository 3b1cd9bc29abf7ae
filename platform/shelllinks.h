#pragma once
// Shell links (.lnk): the target system's shortcut files, read and written in
// their binary format (header, item-ID list, link information, strings and
// extra-data blocks). Only the fields below are interpreted; everything else
// of an existing shortcut (times, attributes, hot key, tracker and property
// blocks, blocks this reader does not know) is kept byte for byte, so a
// rewritten shortcut differs from the old one only where a field changed.
//
// Shortcut files come from anywhere: every size and offset is checked against
// the data that holds it, and a file that does not follow the format (too
// short, a size that points past its end, a file larger than any shortcut)
// is refused as a whole.

#include <QByteArray>
#include <QString>

#include <optional>

namespace kplat {

// Texts as stored in Windows form ("C:\Program Files\App\app.exe").
struct ShellLink {
    QString targetPath;        // raw: environment variables as written, not expanded
    QString arguments;
    QString workingDirectory;
    QString iconLocation;
    int iconIndex = 0;

    bool operator==(const ShellLink& o) const
    {
        return targetPath == o.targetPath && arguments == o.arguments && workingDirectory == o.workingDirectory
            && iconLocation == o.iconLocation && iconIndex == o.iconIndex;
    }
    bool operator!=(const ShellLink& o) const { return !(*this == o); }
};

// No shortcut is larger than this; bigger files are refused unread.
constexpr qint64 kMaxShellLinkBytes = 1 << 20;

// The fields of a shortcut's bytes; nothing when they are not a shortcut.
std::optional<ShellLink> parseShellLink(const QByteArray& bytes);

// The bytes of a shortcut with the given fields. Without an original, a new
// shortcut (Unicode strings; for a target on a drive an item-ID list and link
// information naming it). With an original, the original with only the fields
// that differ changed; a changed target is written everywhere the original
// names its target (item-ID list, link information, the environment-variable
// block) and a stored relative path is worked out again from
// linkWindowsPath, the shortcut's own place (dropped when that is not given
// or the target lies on another drive). Nothing when the original is not a
// shortcut or a text cannot be stored (too long, a target that is not a full
// path).
std::optional<QByteArray> writeShellLink(const ShellLink& link, const QByteArray& original = QByteArray(),
                                         const QString& linkWindowsPath = QString());

// Reads a shortcut file (never through a link at its name).
bool loadShellLink(const QString& path, ShellLink* out);
// Writes a shortcut file: an existing one is changed in place as
// writeShellLink does (replaced whole, atomically, through the layer's
// confined replacement); a missing one is created.
bool saveShellLink(const QString& path, const ShellLink& link);

} // namespace kplat
