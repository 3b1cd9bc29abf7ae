#pragma once
// Program icons and catalogue pictures, the one reader of every page that
// shows programs (junk clean, program mover, uninstall, startup items).

#include <QIcon>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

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

// The program's icon without waiting for the disk on the window thread: the
// candidates are looked at and the icon read and decoded on a thread of
// their own; done(icon) runs later on the window thread, unless context is
// gone by then. A candidate may name any file of the program: the icon is
// the one of the first candidate that carries one itself (a program, an
// icon file, a shortcut's icon or target), else of a program in the folder
// a candidate names or lies in, or the folder above (its install folder, an
// uninstaller's or a data file's folder; never a folder the system or
// several programs share). Only where no file of the program carries one:
// the generic file or folder icon; no candidate, the style's desktop icon.
// The page shows appIconPlaceholder() meanwhile. Window thread only.
void resolveAppIconLater(const QString& iconLocation, const QString& commandLine, const QString& installLocation,
                         QObject* context, std::function<void(const QIcon& icon)> done);
QIcon appIconPlaceholder();
// The icon of a file found off the window thread: find runs on the readers'
// thread and names the file (a host path) or nothing; done(file, icon) then
// runs on the window thread, unless context is gone: the program's icon
// found from that file as above, else the generic file or folder icon; a
// null icon when find gave nothing.
void fileIconLater(std::function<QString()> find, QObject* context,
                   std::function<void(const QString& file, const QIcon& icon)> done);
// Icons still being read (tests and the gallery wait for none).
int appIconReadsPending();

// The resource path of a catalogue picture name ("image\hsz.png" gives
// ":/images/hsz.png"), with its "@2x" or "@3x" variant on a screen of more
// than 96 dots per inch when that resource exists. SVG names get no variant.
QString resolveImagePath(const QString& name);
// The same for a given scale (screen dots per inch / 96, at least 1).
QString resolveImagePathForScale(const QString& name, qreal scale);
