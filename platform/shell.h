#pragma once
// Small shell facilities: the process's explicit AppUserModelID, showing a
// file selected in the file manager ("explorer.exe /select,<path>") and
// opening a folder in it ("explorer.exe <folder>"), and opening web addresses.

#include <QString>
#include <QStringList>
#include <QUrl>

class QWidget;

namespace kplat {

bool setCurrentProcessAppUserModelId(const QString& id);
QString currentProcessAppUserModelId();

// Opens the file manager on the folder of a file with the file selected
// ("explorer.exe /select,<path in Windows form>"); the file need not exist.
// The emulated shell appends that argument as one line to
// "<machine state>/explorer.log". False for an empty path or when the
// request could not be recorded.
bool revealInFileManager(const QString& path);
// The log the emulated shell writes.
QString revealLogPath();

// Opens an address with the desktop's default handler (the browser for a web
// page). Callers check what they hand over: server-supplied addresses only
// when they are http or https. The emulation records each request in the
// machine's state (openedUrls); with a display it hands http and https
// addresses to the desktop, and without one the emulated Explorer takes the
// address as a line of explorer.log, as it does a folder. False for an empty
// or invalid address, or when nothing took it (no handler on the desktop, the
// log not writable): the caller then tells the user.
bool openUrl(const QUrl& url);
// Appends one request to the emulated Explorer's log (revealLogPath).
bool recordExplorerRequest(const QString& argument);
// The addresses openUrl was asked to open on this machine, oldest first.
QStringList openedUrls();

// Opens a folder in the file manager: the path itself when it is a folder,
// else the folder that holds it. A file or a link is never handed to a
// program, so nothing found on the disk is run this way; no link is
// followed. False when there is no such folder or the request could not be
// recorded. The emulated shell appends the folder in Windows form as one line
// to the log above; with a desktop it also hands the folder to the desktop's
// file manager.
bool openFolder(const QString& hostPath);

// The system's folder chooser (library kplatformwidgets): the machine's
// drives as roots, starting at startWindowsPath ("D:\\Backup"; a folder not
// on the machine starts at the first drive), centred on parent's window.
// Answers the chosen folder in Windows form, or an empty text when the user
// cancelled. Only folders on the machine's ready drives can be chosen.
QString chooseFolder(QWidget* parent, const QString& caption, const QString& startWindowsPath);

// True when there is a desktop to hand requests to: a display that is not the
// offscreen one of the tests and the screenshot tools.
bool shellDesktopAvailable();

} // namespace kplat
