#pragma once
// What every program of the suite with a window does right after its
// application object exists, so that the standard widgets speak the system's
// language and the system's font names reach a font that is installed.
// Library kplatformgui (Qt Gui; no widget, so the tray, the updater and the
// setup programs link it without the main window).

#include <QString>
#include <QStringList>

namespace kplat {

// Loads Qt's own Chinese texts (buttons of message boxes, file dialogs, the
// context menus of edits) and maps the system's user-interface font families
// to one installed family that holds both Latin letters and Chinese. Call once
// on the GUI thread after the QApplication is made. False when the Qt texts
// could not be found (the program still runs, in Qt's English).
bool prepareApplicationUi();

// The family names the programs ask for ("Microsoft YaHei UI", …).
QStringList systemUiFontFamilies();
// The installed family they are mapped to; empty when none of the candidates
// is installed.
QString installedUiFontFamily();

} // namespace kplat
