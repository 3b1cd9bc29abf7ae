#pragma once
// Path, name and size texts shared by the junk cleaner, the system tools, the
// movers, the duplicate finder and the uninstall manager. The path helpers
// read Windows-form text from the registry and the rules catalogue (a
// display-icon location, a command line, an install folder) and keep Windows
// rules on every platform: "\" and "/" both separate, drive letters stay as
// written, the letter case is kept, nothing touches the disk. Their results
// are Windows-form paths with "/" separators; kplat::hostPath maps them to the
// machine. They accept host paths too (a rooted "/" path to them).

#include <QString>

// Trimmed, one pair of surrounding double quotes removed, "/" separators,
// cleaned ("." and ".." segments and doubled separators gone). Empty for
// empty input.
QString normalizeCommandPath(const QString& text);
// The file of a display-icon location: a path, optionally quoted, optionally
// followed by "," and an icon index (a sign allowed).
QString parseIconLocation(const QString& iconLocation);
// The program of a command line: the quoted part, else the text up to and
// including the first ".exe" (in its written case), else the text before the
// first blank.
QString parseExecutablePath(const QString& commandLine);
// The same program text as written, before any cleaning (variables such as
// %windir% are still in it): parseExecutablePath is this, normalised.
QString commandProgramText(const QString& commandLine);

// Trimmed, one pair of surrounding double quotes removed, "/" separators,
// cleaned with Windows rules. "  \"C:\\Users\\a\\..\\b\\\"  " gives "C:/Users/b".
QString normalizeFsPath(const QString& path);
// A registry icon location ("\"C:\\x\\app.exe\",0") to its path ("C:/x/app.exe").
QString iconLocationPath(const QString& iconLocation);
// A path as the user reads it: the machine's own path, by its drive letter
// ("C:/Users/Demo/Documents/a.mp4"), never the host folder that holds the
// drive. Slashes, as Qt writes paths, unless a text shows the system's own
// form with backslashes ("C:\Users\Demo\Documents\a.mp4"). Windows-form text
// is cleaned and given those separators; empty text stays empty; a host path
// on no drive of the machine (which no scan or move produces) keeps its host
// text, given those separators.
enum class PathSeparators { Slashes, Backslashes };
QString shownPath(const QString& path, PathSeparators separators = PathSeparators::Slashes);
// Key under which program, folder and catalogue names are compared: a ".exe"
// name reduced to its base name, lower case, letters and digits only.
QString normalizeAppKey(const QString& text);

// Compact size texts of the junk-clean pages, without a space before the
// unit: "1023B", "1.00KB", "1024.00KB", "5120.00GB" (GB is the largest unit);
// a negative count prints as a negative number of bytes.
QString formatSizeMaxGB(qint64 bytes);
// Always gigabytes: "0.00GB" for one mebibyte.
QString formatSizeGB(qint64 bytes);

// "C盘(系统盘)共…，可用…，清理文件不影响系统正常使用" with the system drive's
// size and free space, measured on every call.
QString systemDiskSummaryText();
// The same line with another ending after the second comma
// ("迁移目录不影响系统正常使用" on the folder mover's page).
QString systemDiskSummaryText(const QString& ending);
