#pragma once
// Small shell facilities: the process's explicit AppUserModelID and showing a
// file selected in the file manager ("explorer.exe /select,<path>").
// Backend: arrives with the main window and the duplicate finder.

#include <QString>

namespace kplat {

bool setCurrentProcessAppUserModelId(const QString& id);
QString currentProcessAppUserModelId();
bool revealInFileManager(const QString& path);

} // namespace kplat
