#pragma once
// What every program of the suite with a window does right after its
// application object exists, so that the standard widgets speak the system's
// language and the system's font names reach a font that is installed.
// Library kplatformgui (Qt Gui; no widget, so the tray, the updater and the
// setup programs link it without the main window).

#include <QFont>
#include <QString>
#include <QStringList>

namespace kplat {

// Loads Qt's own Chinese texts (buttons of message boxes, file dialogs, the
// context menus of edits), maps the system's user-interface font families
// to one installed family that holds both Latin letters and Chinese and makes
// applicationUiFont the application's font. Call once on the GUI thread after
// the QApplication is made. False when the Qt texts could not be found (the
// program still runs, in Qt's English).
bool prepareApplicationUi();

// The one font of every window of the suite: "Microsoft YaHei UI", 9 pt,
// drawn smooth, with the system's font names mapped to the installed family
// (so digits and Latin letters come from the same face as the Chinese).
QFont applicationUiFont();

// The family names the programs ask for ("Microsoft YaHei UI", …).
QStringList systemUiFontFamilies();
// The installed family they are mapped to; empty when none of the candidates
// is installed.
QString installedUiFontFamily();

} // namespace kplat
