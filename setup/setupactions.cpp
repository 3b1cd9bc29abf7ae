#include "setup/setupactions.h"

#include "setup/installrecord.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/keptfolders.h"
#include "platform/paths.h"
#include "platform/winmsg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>

#ifndef KESTRUNE_ASSET_BASE
#define KESTRUNE_ASSET_BASE "https://assets.orvelle.example"
#endif

namespace ksetup {

namespace {

constexpr int kCloseWaitMs = 3000;
// A program that keeps coming back (a keep-alive restarting it) is not
// chased for ever.
constexpr int kCloseRounds = 8;

} // namespace

bool writeInstallIni(const QString& folder, const QString& installerName)
{
    if (folder.isEmpty())
        return false;
    const QString host = hostFile(folder);
    if (host.isEmpty() || !kplat::makeDirsUnder(host))
        return false;
    // An earlier install's hand-over that no first start has taken yet is
    // the suite's and is replaced; anything else under the name, in any
    // letter case (a file of the user's, one the record says was there
    // before the suite came, a link), stays as it is: the main program is
    // given the installer's name on its command line as well.
    const QString name = entryOnDisk(host, QLatin1String(kInstallIniName));
    const bool ours = kinstall::holdsInstallIniHandOver(host, name);
    return kplat::writeFileUnder(host + QLatin1Char('/') + name, kinstall::installIniContent(installerName),
                                 ours ? kplat::WriteMode::Replace : kplat::WriteMode::CreateOnly, host)
        == kplat::WriteResult::Written;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString installCoreCommandLine(const QString& baseDir, const QString& runDir, bool desktopShortcut,
                               const QString& displayName)
{
    const QString core = joinPath(joinPath(baseDir, QStringLiteral("support")), QString::fromLatin1(kInstallCoreName));
    QString cmd = quoted(core) + QStringLiteral(" /S");
    if (desktopShortcut)
        cmd += QStringLiteral(" /DESKTOP=1");
    // Inside quotes a quote cannot be written: such a name is not passed.
    if (!displayName.isEmpty() && !displayName.contains(QLatin1Char('"')))
        cmd += QStringLiteral(" /APP_DISPLAY_NAME=") + quoted(displayName);
    cmd += QStringLiteral(" /D=") + shortPath(runDir);
    return cmd;
}

QString uninstallCoreParameters(const QString& runDir)
{
    return QStringLiteral("/S _?=") + shortPath(runDir);
}

QString tempFolderPath(const QString& name)
{
    const QString temp = kplat::tempPath();
    const QString folder = joinPath(kplat::windowsPath(temp), QStringLiteral("KestruneTemp"));
    const QString host = hostFile(folder);
    if (!host.isEmpty()) {
        // The folder is made, and used, only as a real folder of the temp
        // folder: a link in its place is removed itself (what it names is
        // never written into); a file of that name stays, and nothing can
        // be made below it.
        if (kplat::isSymLink(host))
            kplat::deleteFileUnder(host, temp);
        kplat::makeDirsUnder(host, temp);
    }
    return joinPath(folder, name);
}

QString newTempCoreFolder()
{
    const QString parent = tempFolderPath(QString());
    const QString host = hostFile(parent);
    if (host.isEmpty() || !kplat::isDirectory(host))
        return QString();
    // Made below the folder as reached confined, never through a link.
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString name = QStringLiteral("run-");
        for (int i = 0; i < 6; ++i)
            name += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
        const QString dir = host + QLatin1Char('/') + name;
        if (QFileInfo::exists(dir) || kplat::isSymLink(dir))
            continue;
        if (kplat::makeDirsUnder(dir, host))
            return kplat::windowsPath(dir);
    }
    return QString();
}

int removeStaleCoreCopies()
{
    const QString tempHost = hostFile(tempFolderPath(QString()));
    if (tempHost.isEmpty())
        return 0;
    const QDir temp(tempHost);
    QStringList copies;
    for (const QString& d : temp.entryList({QStringLiteral("run-*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        copies << temp.filePath(d);
    // Where the copy used to be kept, directly in the folder.
    const QString direct = temp.filePath(QString::fromLatin1(kUninstallCoreName));
    if (kplat::isRegularFile(direct))
        copies << direct;
    if (copies.isEmpty())
        return 0;
    // A core still at work (its front-end was killed, the core was not) keeps
    // its copy until a later run.
    const QList<kplat::ProcessInfo> processes = kplat::listProcesses();
    int removed = 0;
    for (const QString& copy : qAsConst(copies)) {
        bool running = false;
        for (const kplat::ProcessInfo& p : processes) {
            if (!p.imagePath.isEmpty() && kplat::isSameOrUnderHost(p.imagePath, copy)) {
                running = true;
                break;
            }
        }
        if (!running && kplat::deleteTreeUnder(copy, tempHost) == kplat::DeleteStatus::Deleted)
            ++removed;
    }
    return removed;
}

quint32 CoreRunner::run(const QString& commandLine, const kplat::StartOptions& options)
{
    quint32 error = 0;
    auto core = kplat::startCommandLine(commandLine, options, &error);
    if (!core)
        return error;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_core = core;
    }
    core->waitForExit(-1);
    const auto code = core->exitCode();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_core.reset();
    }
    return code ? *code : 1u;
}

void CoreRunner::terminate()
{
    std::shared_ptr<kplat::ChildProcess> core;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        core = m_core;
    }
    // The object keeps the process until it is reaped, so an ended core is
    // never mistaken for a process that got its id afterwards.
    if (core && core->terminate(kplat::kErrorCancelled))
        core->waitForExit(3000);
}

bool CoreRunner::isRunning()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_core != nullptr;
}

quint32 runInstallCore(CoreRunner& runner, const SetupConfig& config, const QString& runDir, bool desktopShortcut)
{
    kplat::StartOptions options;
    options.hidden = true;
    return runner.run(installCoreCommandLine(config.baseDir, runDir, desktopShortcut, config.appDisplayName), options);
}

namespace {

quint32 copyErrorCode(const QString& source)
{
    if (!QFileInfo::exists(source))
        return kplat::kErrorFileNotFound;
    switch (errno) {
    case EACCES:
    case EPERM:
        return kplat::kErrorAccessDenied;
    case ENOSPC:
        return 112;   // ERROR_DISK_FULL
    default:
        return 29;    // ERROR_WRITE_FAULT
    }
}

} // namespace

quint32 runUninstallCore(CoreRunner& runner, const QString& runDir)
{
    const QString source = joinPath(runDir, QString::fromLatin1(kUninstallCoreName));
    const QString sourceHost = hostFile(source);
    if (sourceHost.isEmpty() || !QFileInfo(sourceHost).isFile())
        return kplat::kErrorFileNotFound;
    removeStaleCoreCopies();
    const QString folder = newTempCoreFolder();
    if (folder.isEmpty())
        return kplat::kErrorAccessDenied;
    const QString copy = joinPath(folder, QString::fromLatin1(kUninstallCoreName));
    const QString copyHost = hostFile(copy);
    QString error;
    errno = 0;
    // Both ends reached confined: a link in either folder is never followed.
    kplat::MoveOptions confined;
    confined.srcRoot = hostFile(runDir);
    confined.dstRoot = hostFile(folder);
    if (!kplat::copyFileUnder(sourceHost, copyHost, confined, &error)) {
        const quint32 code = copyErrorCode(sourceHost);
        kplat::deleteTreeUnder(hostFile(folder), hostFile(folder));
        return code;
    }
    kplat::StartOptions options;
    options.hidden = true;
    options.elevated = true;
    const quint32 code = runner.run(quoted(copy) + QLatin1Char(' ') + uninstallCoreParameters(runDir), options);
    // The core has ended: its copy is of no more use.
    kplat::deleteTreeUnder(hostFile(folder), hostFile(tempFolderPath(QString())));
    return code;
}

bool runFolderHoldsUninstallCore(const QString& runDir)
{
    if (runDir.isEmpty())
        return false;
    const QString host = hostFile(joinPath(runDir, QString::fromLatin1(kUninstallCoreName)));
    return !host.isEmpty() && kplat::isRegularFile(host);
}

bool mayRemoveRunFolder(const QString& runDir, bool heldCoreAtStart)
{
    if (!heldCoreAtStart || runDir.isEmpty())
        return false;
    const QString host = hostFile(runDir);
    if (host.isEmpty() || !kplat::isDirectory(host))
        return false;
    return !kplat::isSharedSystemFolder(host);
}

namespace {

// The uninstaller's own parts, which outlive every other file of the suite so
// that an uninstall cut short, or one that could not remove everything, can
// always be run again: its core, its window description, the uninstaller
// (by its own name too, when it runs from the folder) and the record.
struct UninstallerParts {
    QString ownName;
    bool ownInFolder = false;

    bool isPart(const QString& relative) const
    {
        const int slash = relative.indexOf(QLatin1Char('/'));
        if (slash >= 0)
            return sameName(relative.left(slash), kSkinFolderName);
        return sameName(relative, kUninstallCoreName) || sameName(relative, kUninstallerName)
            || sameName(relative, kSkinFolderName) || sameName(relative, kInstallRecordName)
            || (ownInFolder && relative.compare(ownName, Qt::CaseInsensitive) == 0);
    }
};

UninstallerParts uninstallerParts(const QString& runDir, const QString& ownProgram)
{
    UninstallerParts parts;
    parts.ownName = exeFileName(ownProgram);
    parts.ownInFolder = !ownProgram.isEmpty() && !parts.ownName.isEmpty()
        && sameFolder(exeDirectory(ownProgram), runDir);
    return parts;
}

struct Remover {
    QString runDir;    // Windows form
    QString runHost;
    SuiteRemoval* result;

    QString windowsOf(const QString& relative) const
    {
        return joinPath(runDir, QString(relative).replace(QLatin1Char('/'), QLatin1Char('\\')));
    }
    // The file or link at the relative path (its name as on the disk). One
    // that stays is left: the uninstall is not done while it is there. One
    // in use is also put on the system's list for its next start.
    void removeFile(const QString& relative)
    {
        const QString host = runHost + QLatin1Char('/') + relative;
        if (kplat::isDirectory(host))
            return;   // a folder of that name is not the suite's file
        kplat::ConfinedInfo info;
        const kplat::DeleteStatus s = kplat::deleteFileUnder(host, runHost, &info);
        if (s == kplat::DeleteStatus::Deleted || info.missing)
            return;
        if (s == kplat::DeleteStatus::InUse)
            kplat::scheduleDeleteAtReboot(host, runHost);
        result->left << windowsOf(relative);
    }
    // Each folder (relative) only when it is empty, deepest first.
    void removeEmptyFolders(const QStringList& relatives)
    {
        QStringList hosts;
        for (const QString& relative : relatives)
            hosts << runHost + QLatin1Char('/') + relative;
        kplat::removeEmptyDirsUnder(hosts, runHost);
    }
};

} // namespace

QString SuiteRemoval::word() const
{
    switch (outcome) {
    case Outcome::Removed: return QStringLiteral("ok");
    case Outcome::Kept: return QStringLiteral("kept");
    case Outcome::Incomplete: return QStringLiteral("incomplete");
    case Outcome::Refused: break;
    }
    return QStringLiteral("refused");
}

SuiteRemoval removeSuiteFiles(const QString& runDir, bool heldCoreAtStart, const QString& ownProgram)
{
    SuiteRemoval result;
    if (!mayRemoveRunFolder(runDir, heldCoreAtStart))
        return result;
    Remover r{runDir, hostFile(runDir), &result};
    const FolderOwnership owner = FolderOwnership::of(runDir);
    const UninstallerParts parts = uninstallerParts(runDir, ownProgram);
    if (owner.recordUnreadable()) {
        // Without the record, what the folder held before the suite came is
        // not known: nothing goes, and the record's place is named as what
        // keeps the uninstall from being done.
        result.left << joinPath(runDir, QLatin1String(kInstallRecordName));
        for (const QString& name : QDir(r.runHost).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
            if (!sameName(name, kInstallRecordName))
                result.kept << joinPath(runDir, name);
        }
        result.outcome = SuiteRemoval::Outcome::Incomplete;
        return result;
    }

    // What the suite wrote, wherever it is, and the folders it made once they
    // are empty; never what was there before it came, never anything else.
    // The manifest names the suite's program files: it goes after them, so
    // an uninstall cut short still knows them when run again; Install.ini,
    // a first start still to come, after it.
    QStringList folders;
    QStringList atTheEnd;   // the manifest, then Install.ini
    QStringList skin;
    // An entry of entriesBelow by the rule: a file removed at once (or
    // through later), a folder noted for once it is empty.
    const auto take = [&](const QString& entry, QStringList* emptied, QStringList* later) {
        const bool isFolder = entry.endsWith(QLatin1Char('/'));
        const QString relative = isFolder ? entry.chopped(1) : entry;
        if (isFolder) {
            if (owner.removesFolder(relative))
                *emptied << relative;
        } else if (owner.removesFile(relative)) {
            if (later && sameName(relative, kManifestName))
                later->prepend(relative);
            else if (later && sameName(relative, kInstallIniName))
                later->append(relative);
            else
                r.removeFile(relative);
        }
    };
    for (const QString& entry : entriesBelow(r.runHost)) {
        const QString relative = entry.endsWith(QLatin1Char('/')) ? entry.chopped(1) : entry;
        if (!parts.isPart(relative))
            take(entry, &folders, &atTheEnd);
        else if (relative.contains(QLatin1Char('/')) || sameName(relative, kSkinFolderName))
            skin << entry;
    }
    // The folders go while the manifest still names what was laid in them:
    // one cut off here is still known to be the suite's when run again.
    r.removeEmptyFolders(folders);
    for (const QString& relative : qAsConst(atTheEnd)) {
        if (result.left.isEmpty())
            r.removeFile(relative);
    }

    // Then the uninstaller, only once nothing else of the suite is left:
    // its core and window description, then itself, and its record last.
    if (result.left.isEmpty()) {
        if (owner.removesFile(entryOnDisk(r.runHost, QLatin1String(kUninstallCoreName))))
            r.removeFile(entryOnDisk(r.runHost, QLatin1String(kUninstallCoreName)));
        QStringList skinFolders;
        for (const QString& entry : qAsConst(skin))
            take(entry, &skinFolders, nullptr);
        r.removeEmptyFolders(skinFolders);
    }
    if (result.left.isEmpty()) {
        // The running uninstaller, whatever its name, is the suite's unless
        // the record names a file of the user's under it.
        const QString own = entryOnDisk(r.runHost, parts.ownName);
        if (parts.ownInFolder && !owner.wasThere(own, false))
            r.removeFile(own);
        const QString uninstaller = entryOnDisk(r.runHost, QLatin1String(kUninstallerName));
        if (owner.removesFile(uninstaller) && !(parts.ownInFolder && uninstaller.compare(own, Qt::CaseInsensitive) == 0))
            r.removeFile(uninstaller);
    }
    if (result.left.isEmpty() && owner.hasRecord())
        r.removeFile(QLatin1String(kInstallRecordName));

    // What stays of the folder's entries beyond the suite's own that could
    // not go is the user's; the folder itself goes only when nothing is left.
    const QStringList remaining = QDir(r.runHost).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : remaining) {
        const QString windows = joinPath(runDir, name);
        bool holdsLeft = false;
        for (const QString& left : qAsConst(result.left)) {
            if (left.compare(windows, Qt::CaseInsensitive) == 0
                || left.startsWith(windows + QLatin1Char('\\'), Qt::CaseInsensitive))
                holdsLeft = true;
        }
        if (!holdsLeft)
            result.kept << windows;
    }
    if (remaining.isEmpty()) {
        const kplat::KeptFolder kind = kplat::keptFolderKind(r.runHost);
        if (kind == kplat::KeptFolder::None || kind == kplat::KeptFolder::Suite)
            kplat::removeEmptyDirUnder(r.runHost);
    }
    if (!result.left.isEmpty())
        result.outcome = SuiteRemoval::Outcome::Incomplete;
    else if (!QFileInfo::exists(r.runHost))
        result.outcome = SuiteRemoval::Outcome::Removed;
    else
        result.outcome = SuiteRemoval::Outcome::Kept;
    return result;
}

bool onlyUninstallerLeft(const QString& runDir, const QString& ownProgram)
{
    if (runDir.isEmpty() || !isFolder(runDir) || runFolderHoldsUninstallCore(runDir))
        return false;
    const UninstallerParts parts = uninstallerParts(runDir, ownProgram);
    if (!pathExists(joinPath(runDir, QLatin1String(kUninstallerName)))
        && !(parts.ownInFolder && pathExists(ownProgram)))
        return false;
    // Any file of the suite's beside the uninstaller is work left for the
    // core; what was there before the suite came, and anything of the
    // user's, is none. Folders the suite made go with the removal.
    const FolderOwnership owner = FolderOwnership::of(runDir);
    if (owner.recordUnreadable())
        return false;
    for (const QString& entry : entriesBelow(hostFile(runDir))) {
        // The setup's own log goes with the removal: a run whose window
        // description is gone may have had to write it here.
        if (entry.endsWith(QLatin1Char('/')) || parts.isPart(entry) || sameName(entry, "installer.log"))
            continue;
        if (owner.removesFile(entry))
            return false;
    }
    return true;
}

bool removeRunFolder(const QString& runDir, bool heldCoreAtStart)
{
    return removeSuiteFiles(runDir, heldCoreAtStart).outcome == SuiteRemoval::Outcome::Removed;
}

qint64 parentProcessId(qint64 pid)
{
    const auto snap = kplat::processSnapshot();
    if (!snap)
        return 0;
    for (const kplat::ProcessInfo& p : *snap) {
        if (p.pid == pid)
            return p.parentPid;
    }
    return 0;
}

QString processImagePath(qint64 pid)
{
    const auto info = kplat::processInfo(pid);
    if (!info || info->imagePath.isEmpty())
        return QString();
    return kplat::windowsPath(info->imagePath);
}

bool processExeName(qint64 pid, QString* name)
{
    const QString path = processImagePath(pid);
    const QString n = exeFileName(path);
    if (path.isEmpty() || n.isEmpty())
        return false;
    if (name)
        *name = n;
    return true;
}

bool isParentSetupBootstrapper(const QString& fileName)
{
    return fileName.startsWith(QLatin1String("Kestrune-Setup"), Qt::CaseSensitive);
}

bool endBootstrapperParent()
{
    const qint64 parent = parentProcessId(kplat::currentProcessId());
    QString name;
    if (parent == 0 || !processExeName(parent, &name) || !isParentSetupBootstrapper(name))
        return false;
    return kplat::terminateProcess(parent);
}

namespace {

QString closeFailedText(const QString& name)
{
    return QStringLiteral("无法关闭正在运行的程序：") + name + QStringLiteral("，请手动关闭后再试。");
}

QString stillRunningText(const QString& name)
{
    return QStringLiteral("程序仍未关闭：") + name + QStringLiteral("，请手动结束后再试。");
}

// The first process of the name that runs from target; 0 when none.
qint64 findFromFolder(const QList<kplat::ProcessInfo>& snapshot, const QString& name, const QString& target)
{
    for (const kplat::ProcessInfo& p : snapshot) {
        if (p.exeName.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!target.isEmpty()) {
            if (p.imagePath.isEmpty())
                continue;
            if (longPath(kplat::windowsPath(p.imagePath)).compare(target, Qt::CaseInsensitive) != 0)
                continue;
        }
        return p.pid;
    }
    return 0;
}

} // namespace

bool closeRunningProgram(const SetupUi& ui, const QString& folder, const QString& name)
{
    auto warn = [&](const QString& text) {
        if (ui.warn)
            ui.warn(text);
    };
    const QString target = longPath(joinPath(folder, name));
    for (int round = 0; round < kCloseRounds; ++round) {
        const auto snapshot = kplat::processSnapshot();
        if (!snapshot) {
            // Not knowing what runs is no proof that nothing does.
            warn(closeFailedText(name));
            return false;
        }
        const qint64 pid = findFromFolder(*snapshot, name, target);
        if (pid == 0)
            return true;
        bool answered = false;
        for (const kplat::WindowInfo& w : kplat::topLevelWindows(pid)) {
            if (kplat::postCloseMessage(w.id))
                answered = true;
        }
        if (kplat::waitForProcessExit(pid, kCloseWaitMs))
            continue;
        if (answered) {
            // It took the request and is finishing something (a clean, a
            // move): cutting it off could leave a user's files half done.
            warn(stillRunningText(name));
            return false;
        }
        if (!kplat::terminateProcess(pid) && kplat::isProcessRunning(pid)) {
            warn(closeFailedText(name));
            return false;
        }
        if (!kplat::waitForProcessExit(pid, kCloseWaitMs)) {
            warn(stillRunningText(name));
            return false;
        }
    }
    warn(stillRunningText(name));
    return false;
}

bool closeInstalledPrograms(const SetupUi& ui, const QString& runDir)
{
    if (!ui.askYesNo
        || !ui.askYesNo(QStringLiteral("卸载前会检查并关闭正在运行的主程序、服务进程和升级程序，是否继续？")))
        return false;
    for (const char* name : {"Kestrune.exe", "Update.exe", "Pellorin.exe", "Tamsel.exe"}) {
        if (!closeRunningProgram(ui, runDir, QString::fromLatin1(name)))
            return false;
    }
    return true;
}

QString MainProgramHandover::folder() const
{
    return m_runDir.isEmpty() ? m_config.installDir : m_runDir;
}

bool MainProgramHandover::findMainProgramWindow(quint64* window) const
{
    const QString target = longPath(joinPath(m_config.installDir, QString::fromLatin1(kMainProgramName)));
    if (target.isEmpty())
        return false;
    const auto snapshot = kplat::processSnapshot();
    if (!snapshot)
        return false;
    quint64 hidden = 0;
    for (const kplat::ProcessInfo& p : *snapshot) {
        if (p.pid == 0 || p.imagePath.isEmpty())
            continue;
        if (longPath(kplat::windowsPath(p.imagePath)).compare(target, Qt::CaseInsensitive) != 0)
            continue;
        for (const kplat::WindowInfo& w : kplat::topLevelWindows(p.pid)) {
            if (w.owned)
                continue;
            if (w.visible) {
                if (window)
                    *window = w.id;
                return true;
            }
            if (hidden == 0)
                hidden = w.id;
        }
    }
    if (hidden != 0 && window)
        *window = hidden;
    return hidden != 0;
}

bool MainProgramHandover::send_tip_nid(int nid, quint32* error) const
{
    if (error)
        *error = 0;
    const QString n = QString::number(nid);
    quint64 window = 0;
    if (!findMainProgramWindow(&window)) {
        if (error)
            *error = 2;
        writeSetupLog(m_config.baseDir, QStringLiteral("send_tip_nid target_window_missing nid=") + n);
        return false;
    }
    const kplat::SendStatus status = kplat::sendCopyData(window, 1, QStringLiteral("tip-nid=") + n + QChar(0),
                                                         sendTimeoutMs);
    if (status == kplat::SendStatus::Accepted) {
        kplat::activateWindow(window);
        writeSetupLog(m_config.baseDir,
                      QStringLiteral("send_tip_nid ok nid=%1 hwnd=%2").arg(n).arg(window));
        return true;
    }
    quint32 gle = 0;
    switch (status) {
    case kplat::SendStatus::AccessDenied: gle = 5; break;      // ERROR_ACCESS_DENIED
    case kplat::SendStatus::TimedOut: gle = 1460; break;       // ERROR_TIMEOUT
    case kplat::SendStatus::NoWindow: gle = 1400; break;       // ERROR_INVALID_WINDOW_HANDLE
    default: gle = 0; break;
    }
    if (error)
        *error = gle;
    writeSetupLog(m_config.baseDir,
                  QStringLiteral("send_tip_nid failed nid=%1 hwnd=%2 gle=%3 result=0").arg(n).arg(window).arg(gle));
    return false;
}

QString MainProgramHandover::startParameters(const QString& extra) const
{
    QString params = QStringLiteral("--frist=1");
    const QString name = m_config.installerName;
    if (!name.isEmpty() && !name.contains(QLatin1Char('"'))) {
        const bool blank = name.contains(QLatin1Char(' ')) || name.contains(QLatin1Char('\t'));
        params += QStringLiteral(" --filename=") + (blank ? quoted(name) : name);
    }
    if (!extra.isEmpty())
        params += QLatin1Char(' ') + extra;
    return params;
}

int MainProgramHandover::shellOpen(const QString& app, const QString& params, const QString& workDir) const
{
    kplat::StartOptions options;
    options.workingDir = workDir;
    quint32 error = 0;
    auto child = kplat::startCommandLine(quoted(app) + QLatin1Char(' ') + params, options, &error);
    if (!child)
        return error == kplat::kErrorFileNotFound ? 2 : error == kplat::kErrorAccessDenied ? 5 : 31;
    return 42;   // the system's answer for a started program is above 32
}

void MainProgramHandover::launchMainProgram() const
{
    const QString dir = folder();
    shellOpen(joinPath(dir, QString::fromLatin1(kMainProgramName)), startParameters(), dir);
}

void MainProgramHandover::launch_to_page(int nid) const
{
    const QString n = QString::number(nid);
    const QString dir = folder();
    const QString app = joinPath(dir, QString::fromLatin1(kMainProgramName));
    writeSetupLog(m_config.baseDir,
                  QStringLiteral("launch_to_page begin nid=") + n + QStringLiteral(" install_dir=") + m_config.installDir
                      + QStringLiteral(" task_install_dir=") + m_runDir + QStringLiteral(" app_path=") + app
                      + QStringLiteral(" app_exists=") + (pathExists(app) ? QStringLiteral("1") : QStringLiteral("0"))
                      + QStringLiteral(" work_dir=") + dir);
    quint32 error = 0;
    if (send_tip_nid(nid, &error)) {
        writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page reused_running_instance nid=") + n);
        return;
    }
    if (error == 5) {
        writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page access_denied_restart nid=") + n);
        if (!closeRunningProgram(m_ui, dir, QString::fromLatin1(kMainProgramName))) {
            writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page access_denied_restart_close_failed nid=") + n);
            return;
        }
        writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page access_denied_restart_closed nid=") + n);
    }
    const QString params = startParameters(QStringLiteral("--tip-nid=") + n);
    const int rc = shellOpen(app, params, dir);
    writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page shell_execute nid=") + n + QStringLiteral(" rc=")
                                        + QString::number(rc) + QStringLiteral(" params=") + params);
    if (rc <= 32)
        return;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        QThread::msleep(retryPauseMs);
        if (send_tip_nid(nid)) {
            writeSetupLog(m_config.baseDir, QStringLiteral("launch_to_page post_launch_delivery_ok nid=") + n
                                                + QStringLiteral(" attempt=") + QString::number(attempt));
            return;
        }
    }
}

bool systemRichEditAvailable()
{
    const QString systemRoot = kplat::envValue(QStringLiteral("SystemRoot"));
    const QString dll = joinPath(joinPath(systemRoot.isEmpty() ? QStringLiteral("C:\\Windows") : systemRoot,
                                          QStringLiteral("System32")),
                                 QStringLiteral("Riched20.dll"));
    const QString host = hostFile(dll);
    return !host.isEmpty() && kplat::isRegularFile(host);
}

QString privacyPolicyUrl()
{
    QString base = qEnvironmentVariable("KESTRUNE_ASSET_BASE").trimmed();
    if (!base.startsWith(QLatin1String("https://")) && !base.startsWith(QLatin1String("http://")))
        base = QString::fromLatin1(KESTRUNE_ASSET_BASE);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/murralt/page/privacy.html");
}

} // namespace ksetup
