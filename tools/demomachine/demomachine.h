#pragma once
// Fills a machine root with realistic content for every feature of the suite:
// junk in the catalogue's cache folders, a recycle bin, installed programs in
// the Uninstall keys with their folders and working uninstallers (and one
// product of the Windows Installer), Run entries, large files, duplicate
// files, a WeChat data folder and a second drive.

#include <QString>

namespace demo {

struct Options {
    QString root;            // machine root to create (emptied first when reset is set)
    bool reset = false;
    QString userName = QStringLiteral("Demo");
    bool sparseLargeFiles = true;   // large files take no disk space
    // The programs' uninstallers: a copy of this program (demo-uninstaller)
    // in each program's folder. Empty: "demo-uninstaller" beside the running
    // program.
    QString uninstallerProgram;
    int uninstallerSeconds = 2;     // how long each uninstaller works
};

// Returns false (with a reason) when the machine could not be made.
bool makeDemoMachine(const Options& opt, QString* error);

// The movers' histories (make-demo-machine only): with KESTRUNE_APP_DIR set
// (the program's folder, whose Data/clean.db the program reads), the
// favorites folder and one large download are moved to D: by the movers'
// engines and recorded there. Nothing happens without it.
bool addMoveHistory(QString* error);

// Writes count small photographs (soft colour fields with a few shapes) into
// a host folder, named by pattern with the number (3 digits); every third
// ".jpg" is a portrait stored sideways with an EXIF rotation. The same seed
// gives the same pictures.
bool writePictures(const QString& folder, int count, const QString& pattern, quint32 seed, QString* error = nullptr);

// The suite as its installer leaves it: Kestrune.exe, Tamsel.exe and
// Pellorin.exe of binDir (hard links, else copies; a program not built is
// left out) in "C:\Program Files\Kestrune" of the machine, with the
// Install.ini the first start reads.
QString suiteInstallFolder(const QString& root);
bool installSuite(const QString& root, const QString& binDir, QString* error);
// The updater in the installation folder (make-demo-machine only): a copy of
// the built Update.exe and the installed manifest of version 1.0.5.
bool installUpdater(const QString& installDir, QString* error);

} // namespace demo
