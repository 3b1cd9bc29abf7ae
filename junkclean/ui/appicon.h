#pragma once
// Program icons and catalogue pictures for the junk-clean, program-move and
// uninstall pages.

#include <QIcon>
#include <QString>
#include <QStringList>

// The host paths that could give a program's icon, in the order they are
// tried, keeping only those that exist as a file or folder: the file of the
// icon location, the program named by the icon location, the program of the
// command line, the install folder. The texts are Windows-form registry
// values; they are found on the machine case-insensitively.
QStringList appIconCandidates(const QString& iconLocation, const QString& commandLine,
                              const QString& installLocation);

// The file icon of the first candidate that gives one; else the fallback when
// it is not null; else the style's desktop icon.
QIcon resolveAppIcon(const QString& iconLocation, const QString& commandLine,
                     const QString& installLocation, const QIcon& fallback = QIcon());

// The resource path of a catalogue picture name ("image\hsz.png" gives
// ":/images/hsz.png"), with its "@2x" or "@3x" variant on a screen of more
// than 96 dots per inch when that resource exists. SVG names get no variant.
QString resolveImagePath(const QString& name);
// The same for a given scale (screen dots per inch / 96, at least 1).
QString resolveImagePathForScale(const QString& name, qreal scale);
