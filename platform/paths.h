#pragma once
// Paths. Inside the suite every path is a host path with "/" separators. Text
// in Windows form ("C:\Windows\Temp", registry values, command lines) is turned
// into a host path here, through the machine's drive table, and back.

#include <QString>
#include <QStringList>

namespace kplat {

// Windows-form text to a host path: "\" becomes "/", a drive letter is mapped
// through the drive table (an unknown letter maps to a folder that does not
// exist), "." and ".." are resolved. Text that already is a host path (starts
// with "/") is only cleaned; relative text stays relative. Quotes are not
// stripped: callers that accept quoted paths strip them first.
QString hostPath(const QString& windowsText);

// Host path to Windows form: "<letter>:\rest" for a path on a drive of the
// machine ("C:\" for a drive root); a path on no drive is returned with "\"
// separators. With forwardSlashes the separators stay "/" ("C:/rest").
QString windowsPath(const QString& hostPath, bool forwardSlashes = false);

// True when the text starts with a drive letter and a colon ("C:", "d:\x").
bool hasDriveLetter(const QString& text);

// Windows rules for cleaning a path text, on every platform: "\" and "/" both
// separate; the result uses "/"; duplicate separators, "." and ".." go; a ".."
// above a rooted path's root is dropped; no trailing separator except for a
// root ("C:/", "/"). The drive prefix ("C:") and a UNC prefix ("//server") are
// kept as written. Empty text gives empty text.
QString cleanWindowsPath(const QString& text);

// Resolves each component case-insensitively, as the target system's file
// system does: where the exact name does not exist, the first entry of the
// folder (in name order) that matches ignoring case is taken. Components that
// match nothing are kept as written, so the result may not exist.
QString resolveCase(const QString& hostPath);

// True when path equals root or lies below it, comparing case-insensitively
// after cleaning both.
bool isSameOrUnder(const QString& path, const QString& root);
// The same for host paths read from the file system, cleaned as host text:
// a backslash is part of a name there, never a separator, so a name such as
// "..\Temp\x" never reads as a climb.
bool isSameOrUnderHost(const QString& path, const QString& root);

// The host path that a full path names on the machine, with letter case
// resolved: Windows-form text with a drive ("C:\Program Files\App", cleaned
// with Windows rules) or a host path inside a drive's folder. Empty for text
// that names no place on the machine: relative or drive-relative text
// ("uninst.exe", "C:uninst.exe"), an unknown drive, a UNC name, a host path
// outside every drive. Surrounding blanks are ignored; quotes are not
// stripped. Whether anything exists there is not checked.
QString machinePath(const QString& text);

} // namespace kplat
