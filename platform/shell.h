#pragma once
// Small shell facilities: the process's explicit AppUserModelID, showing a
// file selected in the file manager ("explorer.exe /select,<path>"), and
// opening a folder in the file manager.
// Backend: openFolder is emulated here (shell.cpp); the others arrive with the
// main window and the duplicate finder.

#include <QString>
#include <QStringList>

namespace kplat {

bool setCurrentProcessAppUserModelId(const QString& id);
QString currentProcessAppUserModelId();
bool revealInFileManager(const QString& path);

// Opens a folder in the file manager: the path itself when it is a folder,
// else the folder that contains it (a file or a symbolic link is never handed
// to a program, so nothing found on the disk can be run this way). Never
// follows a link. False when no such folder exists. The emulation records
// each request in the machine's state; with a display it also hands the
// folder to the desktop.
bool openFolder(const QString& hostPath);
// The folders openFolder was asked to open on this machine, oldest first.
QStringList openedFolders();

} // namespace kplat
