#pragma once
// What the uninstall page does with one program: start its own uninstaller
// (or the Windows Installer for a product of the Installer), delete an
// installer-package file, and, when no uninstaller can be started, check and
// remove the program's folder.
//
// The uninstall command comes from the Uninstall keys, which any program of
// the user can write: a program is started only when it names an existing
// file by a full path on the machine (never a name looked up in the current
// folder), and the Installer only as the system's own tool by its full path,
// only to remove the product.

#include "systools/installedapp.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

// How an uninstall command is started.
struct UninstallCommand {
    QString program;          // as written in the command; for the Installer "msiexec.exe"
    QStringList arguments;
    bool installerTool = false;   // the Windows Installer removes the product
};

// Splits the record's uninstall command: a quoted program is the text between
// the first two quotes, its arguments the rest split as a command line;
// otherwise the whole command is split as a command line and its first part is
// the program. A program whose name contains "msiexec" (any case) is the
// Installer, with the arguments "/x" and the record's product code (or the
// product code written in the command when the record has none; no arguments
// when neither gives one).
UninstallCommand parseUninstallCommand(const InstalledApp& app);

// Error texts of the actions (shown to the user).
QString uninstallerNotFoundText();      // "未找到卸载程序"
QString uninstallerStartFailedText();   // "卸载程序启动失败"

// Starts the record's uninstaller detached. The program of the command must be
// a full path naming an existing file on the machine; an unquoted path with
// blanks is taken, as the target system takes it, as the shortest
// blank-separated prefix that names an existing file. The Installer runs by
// the system's full path (kplat::startSystemToolDetached) with exactly "/x"
// and the product code. On success pid receives the process id; on failure
// error receives one of the texts above.
bool launchUninstaller(const InstalledApp& app, QString* error = nullptr, qint64* pid = nullptr);

// Deletes the record's installer-package file (confined; a read-only file is
// deleted as it stands). Errors: "未找到安装包文件" for an empty path,
// "安装包文件不存在" when no file is there, else the reason it stayed.
bool deleteInstallerPackage(const InstalledApp& app, QString* error = nullptr);

// Whether the record's folder may be removed when no uninstaller could be
// started.
struct ProgramFolderCheck {
    enum Verdict {
        Removable,
        Missing,          // no folder given, or none there (a link is no folder)
        SystemFolder,     // shared by the system or all programs, or the user's own (a profile, its
                          // standard folders, OneDrive), or one above them (kplat::keptFolderKind)
        HoldsThisSuite,   // the folder of this program, one in it or one above it
        HoldsOtherProgram,// the folder of another listed program or one above it
        HoldsMovedData,   // a mover's target folder, or one holding what an open move keeps
        MovesUnreadable   // none of the above, but the move histories could not be read, so it
                          // may hold what an open move keeps: refused until they can be
    };
    Verdict verdict = Missing;
    QString folder;         // the record's folder as shown ("C:\Program Files\App")
    QString hostFolder;     // the host path to remove (Removable only)
    QString otherProgram;   // HoldsOtherProgram: that program's name
};
// others: the listed programs (the record itself among them is skipped).
ProgramFolderCheck checkProgramFolder(const InstalledApp& app, const QList<InstalledApp>& others);
// The message for a folder that is refused, naming why.
QString programFolderRefusalText(const ProgramFolderCheck& check);

// Removes a folder that checkProgramFolder found removable, with everything in
// it, confined (no link on the way is followed). Goes on past files that
// cannot go and answers false (with the reason) when anything stayed. stop
// ends it early (false).
bool removeProgramFolder(const ProgramFolderCheck& check, QString* error = nullptr,
                         const std::atomic_bool* stop = nullptr);
