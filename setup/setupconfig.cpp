/*
 * Turns the setup program's command line, its own path and a per-user registry value into a
 * SetupConfig, and supplies the path helpers used to build it. Windows-form text is mapped to a
 * host path through hostFile before any file test. longPath normalises a folder so that the
 * install core, Install.ini and the log all name the same one. parseSetupConfig fills in defaults,
 * lets the options override them, appends the project folder name and normalises last; for an
 * uninstall without --base-dir, it stages installer-ui below the temp folder through
 * stageUninstallUi and copyDirectory. resolveResourceRoot and resourceFolder then choose where the
 * window's files are read from.
 */
#include "setup/setupconfig.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ksetup {

namespace {

bool isSep(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

QString toBackslashes(QString s)
{
    s.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return s;
}

} // namespace

QString setupCaption(bool uninstall)
{
    return uninstall ? QStringLiteral("Orvelle 卸载") : QStringLiteral("Orvelle 安装");
}

QString exeDirectory(const QString& exePath)
{
    // Takes the later of the last '\' and the last '/': "C:\a\b.exe" gives "C:\a", and a bare name
    // gives ".".
    const int i = qMax(exePath.lastIndexOf(QLatin1Char('\\')), exePath.lastIndexOf(QLatin1Char('/')));
    return i < 0 ? QStringLiteral(".") : exePath.left(i);
}

QString exeFileName(const QString& exePath)
{
    const int i = qMax(exePath.lastIndexOf(QLatin1Char('\\')), exePath.lastIndexOf(QLatin1Char('/')));
    // Everything after the last separator, or the whole text when there is none.
    return i < 0 ? exePath : exePath.mid(i + 1);
}

QString joinPath(const QString& a, const QString& b)
{
    // Adds a backslash only when a does not already end in a separator: "C:\" and "x" give "C:\x",
    // while "C:\a" and "x" give "C:\a\x".
    if (a.isEmpty())
        return b;
    if (isSep(a.back()))
        return a + b;
    return a + QLatin1Char('\\') + b;
}

QString trimTrailingSeparators(const QString& p)
{
    QString s = p;
    while (s.size() > 3 && isSep(s.back()))
        s.chop(1);
    return s;
}

QString hostFile(const QString& windowsText)
{
    // Text starting with '/' is already a host path and is only cleaned.
    if (windowsText.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(windowsText);
    // A folder on no drive of the machine (a program run from the build's own
    // folder) comes back from windowsPath as its host path with "\".
    if (windowsText.startsWith(QLatin1Char('\\')) && !windowsText.startsWith(QLatin1String("\\\\")))
        return QDir::cleanPath(QString(windowsText).replace(QLatin1Char('\\'), QLatin1Char('/')));
    return kplat::machinePath(windowsText);
}

bool pathExists(const QString& windowsText)
{
    const QString h = hostFile(windowsText);
    // An empty host path counts as not existing.
    return !h.isEmpty() && QFileInfo::exists(h);
}

bool isFolder(const QString& windowsText)
{
    const QString h = hostFile(windowsText);
    return !h.isEmpty() && QFileInfo(h).isDir();
}

QString dropTrailingBlanksAndDots(const QString& path)
{
    const bool server = path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
    // Only paths with a drive letter or a server prefix are rewritten; relative text comes back
    // unchanged.
    if (!kplat::hasDriveLetter(path) && !server)
        return path;
    // After "C:" or the two separators before a server's name.
    QString out = path.left(2);
    QString part;
    // The loop runs to i == size so that the last part is flushed too; each separator is copied as
    // it was.
    for (int i = 2; i <= path.size(); ++i) {
        const bool end = i == path.size();
        if (!end && !isSep(path.at(i))) {
            part += path.at(i);
            continue;
        }
        // "." and ".." are kept as they are, while every other part loses its trailing blanks and
        // dots: "C:\Data. \x ." becomes "C:\Data\x".
        if (part != QLatin1String(".") && part != QLatin1String("..")) {
            while (!part.isEmpty() && (part.back() == QLatin1Char(' ') || part.back() == QLatin1Char('.')))
                part.chop(1);
        }
        out += part;
        if (!end)
            out += path.at(i);
        part.clear();
    }
    return out;
}

QString projectFolderName(const QString& value)
{
    QString name = value;
    // Trailing blanks and dots go first, as the system drops them; ".." thus becomes empty and is
    // refused.
    while (!name.isEmpty() && (name.back() == QLatin1Char(' ') || name.back() == QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.trimmed().isEmpty())
        return QString();
    // Control characters, or any character Windows forbids in a file name, refuse the whole name,
    // so the name never adds a separator or a drive.
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c))
            return QString();
    }
    return name;
}

QString longPath(const QString& p)
{
    if (p.isEmpty())
        return p;
    if (p.startsWith(QLatin1Char('\\')) && !p.startsWith(QLatin1String("\\\\")))
        return kplat::windowsPath(hostFile(p));   // on no drive: the host's spelling
    QString full = p;
    if (!kplat::hasDriveLetter(p) && !p.startsWith(QLatin1Char('/')) && !p.startsWith(QLatin1Char('\\'))) {
        // Relative text is taken from the current folder, as the system's
        // full-path rule does.
        const QString cwd = kplat::windowsPath(QDir::currentPath());
        full = joinPath(cwd, p);
    }
    // The system drops each part's trailing blanks and dots: one folder for
    // every spelling, so the core, Install.ini and the log agree on it.
    full = dropTrailingBlanksAndDots(full);
    const QString cleaned = kplat::cleanWindowsPath(full);
    // When cleanWindowsPath gives nothing, the text is returned as it was given.
    if (cleaned.isEmpty())
        return p;
    const QString host = kplat::machinePath(cleaned);   // letter case as on the disk
    // The disk's spelling is used only for a path that exists; a folder not yet made keeps the
    // cleaned text with backslashes.
    if (!host.isEmpty() && QFileInfo::exists(host))
        return kplat::windowsPath(host);
    return toBackslashes(cleaned);
}

bool sameFolder(const QString& a, const QString& b)
{
    // Both sides go through longPath first and are then compared without regard to letter case.
    return longPath(a).compare(longPath(b), Qt::CaseInsensitive) == 0;
}

QString shortPath(const QString& p)
{
    // Returns the path as given, with no conversion.
    return p;
}

QString getOptionValue(const QString& commandLine, const QString& name)
{
    const QString key = name + QLatin1Char('=');
    // The first occurrence of name= anywhere in the line is the one taken.
    const int at = commandLine.indexOf(key);
    if (at < 0)
        return QString();
    int i = at + key.size();
    // A quoted value runs to the next quote, or to the end when none closes it; an unquoted value
    // runs to the next blank. --install-dir="D:\My Apps" --silent gives D:\My Apps.
    if (i < commandLine.size() && commandLine.at(i) == QLatin1Char('"')) {
        ++i;
        const int end = commandLine.indexOf(QLatin1Char('"'), i);
        return end < 0 ? commandLine.mid(i) : commandLine.mid(i, end - i);
    }
    const int end = commandLine.indexOf(QLatin1Char(' '), i);
    return end < 0 ? commandLine.mid(i) : commandLine.mid(i, end - i);
}

bool hasSwitch(const QString& commandLine, const QString& name)
{
    // A plain substring test over the whole line.
    return commandLine.contains(name);
}

QString appendProjectDirName(const QString& path, const QString& name, bool commandLineRoad)
{
    // Only text from the command line has its '/' turned into '\'.
    QString p = commandLineRoad ? toBackslashes(path) : path;
    const QString trimmed = trimTrailingSeparators(p);
    if (name.isEmpty())
        return trimmed;
    // With no folder at all, the project folder goes on C:\.
    if (trimmed.isEmpty())
        return QStringLiteral("C:\\") + name;
    // The normalised path is checked so that a folder already ending in the project name, in any
    // letter case, does not get it twice. D:\Apps\foo with the name Foo stays D:\Apps\foo, while
    // D:\Apps becomes D:\Apps\Foo.
    QString candidate = trimTrailingSeparators(longPath(trimmed));
    if (candidate.isEmpty())
        candidate = trimmed;
    const int slash = candidate.lastIndexOf(QLatin1Char('\\'));
    if (slash >= 0 && candidate.mid(slash + 1).compare(name, Qt::CaseInsensitive) == 0)
        return candidate;
    return joinPath(trimmed, name);
}

QString makeInstanceMutexName(bool uninstall, const QString& exeFile)
{
    // Blanks, dots, separators and colons become '_': "setup 1.exe" gives "setup_1_exe".
    QString name = exeFile;
    for (QChar& c : name) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('/') || c == QLatin1Char(':')
            || c == QLatin1Char('\\'))
            c = QLatin1Char('_');
    }
    return QStringLiteral("Local\\") + (uninstall ? QStringLiteral("KestruneUninstaller_") : QStringLiteral("KestruneInstaller_"))
        + name;
}

QString registryInstallDir()
{
    const auto v = kplat::Registry::value(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"));
    // A missing value, or one that is not of string type, reads as no folder.
    if (!v || v->type != kplat::RegType::Sz)
        return QString();
    // The value is read into 260 units with its terminator: a longer text
    // does not fit and is not read at all (never a cut-off folder).
    QString s = v->data.toString();
    // The text ends at the first NUL, if it holds one.
    const int nul = s.indexOf(QChar(0));
    if (nul >= 0)
        s.truncate(nul);
    if (s.size() > 259)
        return QString();
    return s;
}

SetupConfig parseSetupConfig(bool uninstall, const QString& commandLine, const QString& exePath)
{
    SetupConfig c;
    c.baseDir = exeDirectory(exePath);
    c.silent = hasSwitch(commandLine, QStringLiteral("--silent"));
    c.uninstall = uninstall;
    // The starting folder is, for an install, the registry value or else the built-in default; for
    // an uninstall it is the folder the program runs from.
    if (!uninstall) {
        c.installDir = registryInstallDir();
        if (c.installDir.isEmpty())
            c.installDir = QStringLiteral("C:\\Kestrune");
    } else {
        c.installDir = exeDirectory(exePath);
    }
    // --base-dir, when given, replaces the program's own folder, and whether it was given also
    // decides the staging step at the end.
    const QString baseDir = getOptionValue(commandLine, QStringLiteral("--base-dir"));
    if (!baseDir.isEmpty())
        c.baseDir = baseDir;
    const QString skin = getOptionValue(commandLine, QStringLiteral("--skin-file"));
    if (!skin.isEmpty())
        c.skinFile = skin;
    const QString installer = getOptionValue(commandLine, QStringLiteral("--installer-name"));
    // Without --installer-name, the running program's own file name is used.
    c.installerName = installer.isEmpty() ? exeFileName(exePath) : installer;
    const QString project = getOptionValue(commandLine, QStringLiteral("--project-dir-name"));
    // A name that would put the product straight into the chosen folder (or
    // above it) is no product folder: the default stands, as for no value.
    const QString projectName = projectFolderName(project);
    // A value that was given but refused is kept in refusedProjectDirName, and the default name
    // takes its place.
    if (!project.isEmpty() && projectName.isEmpty())
        c.refusedProjectDirName = project;
    c.projectDirName = projectName.isEmpty() ? QString::fromLatin1(kDefaultProjectDirName) : projectName;
    const QString installDir = getOptionValue(commandLine, QStringLiteral("--install-dir"));
    // --install-dir replaces the starting folder, with '/' turned into '\'.
    if (!installDir.isEmpty())
        c.installDir = toBackslashes(installDir);
    // The project name is appended before longPath runs, so the appended form is normalised as
    // well.
    c.installDir = appendProjectDirName(c.installDir, c.projectDirName, true);
    const QString display = getOptionValue(commandLine, QStringLiteral("--app-display-name"));
    c.appDisplayName = display.isEmpty() ? QString::fromLatin1(kDefaultDisplayName) : display;
    c.installDir = longPath(c.installDir);
    // Only an uninstall without --base-dir stages its window files, and the folder returned
    // becomes baseDir.
    if (uninstall && baseDir.isEmpty())
        c.baseDir = stageUninstallUi(c.installDir, exeDirectory(exePath));
    return c;
}

bool copyDirectory(const QString& source, const QString& target)
{
    // Both sides are given in Windows form and mapped to host paths; an unmappable side, or a
    // target folder that cannot be made, fails at once.
    const QString src = hostFile(source);
    const QString dst = hostFile(target);
    if (src.isEmpty() || dst.isEmpty() || !kplat::makeDirsUnder(dst))
        return false;
    QDir dir(src);
    if (!dir.exists())
        return false;
    // Hidden and system entries are included, sorted by name.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                                    QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString from = joinPath(source, e.fileName());
        const QString to = joinPath(target, e.fileName());
        if (e.isSymLink())
            continue;   // a link in the resources is nobody's picture
        if (e.isDir()) {
            // Subfolders are copied by recursion, and the first failure returns false, leaving in
            // place whatever was already copied.
            if (!copyDirectory(from, to))
                return false;
        } else {
            // Never through a link that another program put in the target.
            const QString toHost = dst + QLatin1Char('/') + e.fileName();
            if (kplat::isSymLink(toHost) || QFileInfo::exists(toHost)) {
                // A target that cannot be deleted fails the copy rather than being written over.
                if (kplat::deleteFileUnder(toHost, dst) != kplat::DeleteStatus::Deleted)
                    return false;
            }
            if (!kplat::copyFileUnder(e.absoluteFilePath(), toHost))
                return false;
        }
    }
    return true;
}

namespace {

// Where the uninstaller logs when its window description cannot be staged:
// never the folder it removes, where its log would be a file of the suite's
// left behind, or written into a log of the user's.
QString unstagedBaseDir(const QString& tempWin, const QString& installDir, const QString& programDir)
{
    // A program that does not run from the folder being removed logs beside itself.
    if (!sameFolder(programDir, installDir))
        return programDir;
    const QString folder = joinPath(tempWin, QStringLiteral("KestruneUninstallLog"));
    const QString host = hostFile(folder);
    // Otherwise the log goes to a folder of its own below temp.
    if (!host.isEmpty() && kplat::makeDirsUnder(host))
        return folder;
    return programDir;
}

} // namespace

QString stageUninstallUi(const QString& installDir, const QString& programDir)
{
    // Without an install folder there is nothing to stage, and the program's folder serves.
    if (installDir.isEmpty())
        return programDir;
    const QString tempWin = kplat::windowsPath(kplat::tempPath());
    const QString parent = joinPath(tempWin, QStringLiteral("KestruneUninstallUI"));
    const QString staging = joinPath(parent, QStringLiteral("Resources"));
    const QString parentHost = hostFile(parent);
    // Each failed step falls back to unstagedBaseDir rather than returning a partly staged path.
    if (parentHost.isEmpty() || !kplat::makeDirsUnder(parentHost))
        return unstagedBaseDir(tempWin, installDir, programDir);
    const QString stagingHost = hostFile(staging);
    // Whatever an earlier run left at Resources, a link included, is deleted within the parent
    // first, so no old file mixes with this copy.
    if (QFileInfo::exists(stagingHost) || kplat::isSymLink(stagingHost))
        kplat::deleteTreeUnder(stagingHost, parentHost);
    if (!kplat::makeDirsUnder(stagingHost, parentHost))
        return unstagedBaseDir(tempWin, installDir, programDir);
    if (!copyDirectory(joinPath(installDir, QStringLiteral("installer-ui")), joinPath(staging, QStringLiteral("ui"))))
        return unstagedBaseDir(tempWin, installDir, programDir);
    return staging;
}

QString resolveResourceRoot(const SetupConfig& config)
{
    auto has = [](const QString& dir, const char* sub) { return isFolder(joinPath(dir, QString::fromLatin1(sub))); };
    // baseDir wins when it holds either folder, then installDir; when neither holds one, baseDir
    // is used anyway.
    if (has(config.baseDir, "ui") || has(config.baseDir, "installer-ui"))
        return config.baseDir;
    if (!config.installDir.isEmpty() && (has(config.installDir, "installer-ui") || has(config.installDir, "ui")))
        return config.installDir;
    return config.baseDir;
}

QString resourceFolder(const QString& resourceRoot)
{
    const QString ui = joinPath(resourceRoot, QStringLiteral("ui"));
    // ui is preferred, and installer-ui is returned even when it does not exist.
    if (isFolder(ui))
        return ui;
    return joinPath(resourceRoot, QStringLiteral("installer-ui"));
}

void writeSetupLog(const QString& dir, const QString& line)
{
    const QString file = hostFile(joinPath(dir, QStringLiteral("installer.log")));
    // A folder that cannot be mapped to a host path gets no log.
    if (file.isEmpty())
        return;
    // UTF-8, so every name is written as it is. A text-mode stream of the
    // target system writes each LF as CR LF after the line's own CR. The
    // folder may be the install folder: a link at the log's name is never
    // written through.
    kplat::appendFileUnder(file, line.toUtf8() + "\r\r\n");
}

QString ownCommandLine(const QString& exePath, const QStringList& args)
{
    // The program's path comes first, then the arguments, joined by kplat::windowsCommandLine.
    return kplat::windowsCommandLine(QStringList{exePath} + args);
}

} // namespace ksetup
