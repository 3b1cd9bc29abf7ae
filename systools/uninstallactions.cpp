/*
 * Turns an installed program's record into uninstall actions: parsing its stored uninstall
 * command, starting that uninstaller detached, deleting its installer package, and judging or
 * removing its install folder. parseUninstallCommand feeds launchUninstaller. checkProgramFolder
 * gives the verdict that programFolderRefusalText words. removeProgramFolder acts only on a
 * Removable verdict that carries a host folder, and checks the folder's kind again first. Every
 * failure is reported through an optional error string.
 */
#include "uninstallactions.h"

#include "kit/pathtext.h"
#include "platform/commands.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/keptfolders.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "systools/installedapps.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtGlobal>

namespace {

// The program started for any installer-tool command, whatever path or casing the stored command
// gave for it.
const QString kInstallerTool = QStringLiteral("msiexec.exe");

// The host file a program text names by a full path on the machine; empty
// for relative text and for anything that is not an existing file.
QString existingProgramFile(const QString& program)
{
    const QString host = kplat::machinePath(normalizeFsPath(program));
    if (host.isEmpty())
        return QString();
    return kplat::isRegularFile(host) ? host : QString();
}

// Searches all arguments joined by blanks for the first braced product code, so a switch fused to
// it still yields the code alone: ["/I{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"] gives the braced
// part. The pattern is built once and kept.
QString productCodeIn(const QStringList& arguments)
{
    static const QRegularExpression re(QStringLiteral(
        "\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}"));
    const QRegularExpressionMatch m = re.match(arguments.join(QLatin1Char(' ')));
    return m.hasMatch() ? m.captured(0) : QString();
}

// Callers may pass a null error when they want only the result.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// The folder of a record's path text on the machine; empty when it names no
// place there.
QString hostFolderOf(const QString& path)
{
    return kplat::machinePath(normalizeFsPath(path));
}

// Both System and UserData folders get the same SystemFolder verdict. None, and any value the
// switch does not name, ends as Removable.
ProgramFolderCheck::Verdict keptFolderVerdict(kplat::KeptFolder kind)
{
    switch (kind) {
    case kplat::KeptFolder::None: break;
    case kplat::KeptFolder::System:
    case kplat::KeptFolder::UserData: return ProgramFolderCheck::SystemFolder;
    case kplat::KeptFolder::Suite: return ProgramFolderCheck::HoldsThisSuite;
    case kplat::KeptFolder::MovedData: return ProgramFolderCheck::HoldsMovedData;
    case kplat::KeptFolder::MovesUnread: return ProgramFolderCheck::MovesUnreadable;
    }
    return ProgramFolderCheck::Removable;
}

} // namespace

// A blank command returns an empty program, which launchUninstaller reports as not found. A quoted
// program is taken between the first pair of quotes.
UninstallCommand parseUninstallCommand(const InstalledApp& app)
{
    UninstallCommand c;
    const QString command = app.uninstallString.trimmed();
    if (command.isEmpty())
        return c;
    if (command.startsWith(QLatin1Char('"'))) {
        const int close = command.indexOf(QLatin1Char('"'), 1);
        // close >= 2 needs at least one character between the quotes. Empty quotes or a missing
        // closing quote fall to the plain split below.
        if (close >= 2) {
            c.program = command.mid(1, close - 1);
            c.arguments = QProcess::splitCommand(command.mid(close + 1).trimmed());
        }
    }
    if (c.program.isEmpty()) {
        const QStringList parts = QProcess::splitCommand(command);
        if (!parts.isEmpty()) {
            c.program = parts.first();
            c.arguments = parts.mid(1);
        }
        // The target system reads an unquoted program with blanks in its
        // path ("C:\Program Files\App\uninst.exe /S") as the shortest
        // blank-separated prefix that names a file.
        if (!command.startsWith(QLatin1Char('"')) && existingProgramFile(c.program).isEmpty()) {
            for (int blank = command.indexOf(QLatin1Char(' ')); blank > 0;
                 blank = command.indexOf(QLatin1Char(' '), blank + 1)) {
                const QString prefix = command.left(blank);
                if (!existingProgramFile(prefix).isEmpty()) {
                    c.program = prefix;
                    c.arguments = QProcess::splitCommand(command.mid(blank + 1).trimmed());
                    break;
                }
            }
        }
    }
    // Matches any program text containing msiexec, such as a full path in other casing. The
    // record's own product code is preferred over one found in the arguments.
    if (c.program.contains(QLatin1String("msiexec"), Qt::CaseInsensitive)) {
        c.installerTool = true;
        // Only ever a removal: the command may carry any switch (an install
        // from a package, a repair), the product code is all that is kept.
        QString product = app.productCode.trimmed();
        if (product.isEmpty())
            product = productCodeIn(c.arguments);
        c.program = kInstallerTool;
        // With no product code, the arguments are left empty, and launchUninstaller reports that
        // as not found rather than starting the tool bare.
        c.arguments = product.isEmpty() ? QStringList() : QStringList{QStringLiteral("/x"), product};
    }
    return c;
}

QString uninstallerNotFoundText()
{
    return QStringLiteral("未找到卸载程序");
}

QString uninstallerStartFailedText()
{
    return QStringLiteral("卸载程序启动失败");
}

// Fails with a text for an empty program, an installer-tool command without arguments, a program
// that is not an existing file, or a failed start. The process id is written only on success.
bool launchUninstaller(const InstalledApp& app, QString* error, qint64* pid)
{
    const UninstallCommand c = parseUninstallCommand(app);
    if (c.program.isEmpty()) {
        setError(error, uninstallerNotFoundText());
        return false;
    }
    qint64 started = 0;
    if (c.installerTool) {
        if (c.arguments.isEmpty()) {
            setError(error, uninstallerNotFoundText());
            return false;
        }
        if (!kplat::startSystemToolDetached(QStringLiteral("msiexec"), c.arguments, &started)) {
            setError(error, uninstallerStartFailedText());
            return false;
        }
    } else {
        // The program is resolved to its host file again here, because the parsed text may still
        // be relative or point to nothing.
        const QString program = existingProgramFile(c.program);
        if (program.isEmpty()) {
            setError(error, uninstallerNotFoundText());
            return false;
        }
        if (!kplat::startDetached(program, c.arguments, QString(), &started)) {
            setError(error, uninstallerStartFailedText());
            return false;
        }
    }
    qInfo("uninstall: started %s for \"%s\" (process %lld)", qPrintable(c.program), qPrintable(app.name),
          static_cast<long long>(started));
    if (pid)
        *pid = started;
    return true;
}

// The package path must be a regular file on the machine. Its deletion is confined by
// deleteFileUnder, with no root given.
bool deleteInstallerPackage(const InstalledApp& app, QString* error)
{
    const QString text = normalizeFsPath(app.packagePath);
    if (text.isEmpty()) {
        setError(error, QStringLiteral("未找到安装包文件"));
        return false;
    }
    const QString host = kplat::machinePath(text);
    if (host.isEmpty() || !kplat::isRegularFile(host)) {
        setError(error, QStringLiteral("安装包文件不存在"));
        return false;
    }
    kplat::ConfinedInfo info;
    const kplat::DeleteStatus status = kplat::deleteFileUnder(host, QString(), &info);
    if (status == kplat::DeleteStatus::Deleted) {
        qInfo("uninstall: deleted installer package %s", qPrintable(text));
        return true;
    }
    // A file that vanished meanwhile is reported as missing rather than as a failed deletion; this
    // check comes before the in-use case.
    if (info.missing) {
        setError(error, QStringLiteral("安装包文件不存在"));
        return false;
    }
    setError(error, status == kplat::DeleteStatus::InUse ? QStringLiteral("安装包文件正在被占用，无法删除")
                                                         : QStringLiteral("安装包文件删除失败"));
    return false;
}

// Checks run in this order: a folder that does not exist, then the kind of folder, then other
// programs. The first refusal found is returned.
ProgramFolderCheck checkProgramFolder(const InstalledApp& app, const QList<InstalledApp>& others)
{
    ProgramFolderCheck check;
    // Shown as the user knows the path: "C:\Program Files\App".
    check.folder = normalizeFsPath(app.path).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const QString host = hostFolderOf(app.path);
    if (host.isEmpty() || !kplat::isDirectory(host)) {
        check.verdict = ProgramFolderCheck::Missing;
        return check;
    }
    // The rule the Installer's removal shares: the system's shared folders,
    // the user's own folders (any profile's), this suite's folders and what
    // the movers keep are never a program's own.
    check.verdict = keptFolderVerdict(kplat::keptFolderKind(host));
    if (check.verdict != ProgramFolderCheck::Removable)
        return check;
    // Records that isSameInstalledApp matches are skipped, so the program never blocks itself. The
    // first other record whose folder isSameOrUnder finds against this one blocks it, and its name
    // is kept. For example, C:\Tools is refused while C:\Tools\Sub belongs to another record.
    for (const InstalledApp& other : others) {
        if (isSameInstalledApp(app, other))
            continue;
        const QString otherFolder = hostFolderOf(other.path);
        if (!otherFolder.isEmpty() && kplat::isSameOrUnder(otherFolder, host)) {
            check.verdict = ProgramFolderCheck::HoldsOtherProgram;
            check.otherProgram = other.name;
            return check;
        }
    }
    // hostFolder is filled only on this path, and removeProgramFolder requires it.
    check.verdict = ProgramFolderCheck::Removable;
    check.hostFolder = host;
    return check;
}

// Removable yields an empty text. Missing is the only refusal that does not name the folder.
QString programFolderRefusalText(const ProgramFolderCheck& check)
{
    switch (check.verdict) {
    case ProgramFolderCheck::SystemFolder:
        return QStringLiteral("安装目录“%1”是系统或公共目录，不能直接删除。").arg(check.folder);
    case ProgramFolderCheck::HoldsThisSuite:
        return QStringLiteral("安装目录“%1”包含本软件，不能直接删除。").arg(check.folder);
    case ProgramFolderCheck::HoldsMovedData:
        return QStringLiteral("安装目录“%1”中保存着搬家移过去的文件，不能直接删除。").arg(check.folder);
    case ProgramFolderCheck::MovesUnreadable:
        return QStringLiteral("无法读取搬家记录，不能确认安装目录“%1”中没有搬家移过去的文件，暂不能直接删除，请稍后再试。")
            .arg(check.folder);
    case ProgramFolderCheck::HoldsOtherProgram:
        return QStringLiteral("安装目录“%1”中还有其他软件（%2），不能直接删除。").arg(check.folder, check.otherProgram);
    case ProgramFolderCheck::Missing:
        return QStringLiteral("未找到安装目录。");
    case ProgramFolderCheck::Removable:
        break;
    }
    return QString();
}

// The stop flag is handed to the tree deletion, so a removal can end partway and report that it
// was stopped.
bool removeProgramFolder(const ProgramFolderCheck& check, QString* error, const std::atomic_bool* stop)
{
    if (check.verdict != ProgramFolderCheck::Removable || check.hostFolder.isEmpty()) {
        setError(error, programFolderRefusalText(check));
        return false;
    }
    // Checked again where the removal runs: a move may have put files there
    // since the user was asked.
    ProgramFolderCheck now = check;
    // Only the folder's kind is checked again; the other-program test is not repeated here.
    now.verdict = keptFolderVerdict(kplat::keptFolderKind(check.hostFolder));
    if (now.verdict != ProgramFolderCheck::Removable) {
        setError(error, programFolderRefusalText(now));
        return false;
    }
    kplat::ConfinedInfo info;
    kplat::TreeOptions opt;
    opt.stop = stop;
    const kplat::DeleteStatus status = kplat::deleteTreeUnder(check.hostFolder, QString(), &info, opt);
    qInfo("uninstall: removed folder %s: %d files, %lld bytes, %d in use, %d failed%s", qPrintable(check.folder),
          info.files, static_cast<long long>(info.bytes), int(info.inUse.size()), int(info.failed.size()),
          info.stopped ? ", stopped" : "");
    // Success needs a Deleted status and no stop. A stop is reported before an in-use count, even
    // when files were also in use.
    if (status == kplat::DeleteStatus::Deleted && !info.stopped)
        return true;
    if (info.stopped)
        setError(error, QStringLiteral("删除已中止，安装目录“%1”未完全删除。").arg(check.folder));
    else if (status == kplat::DeleteStatus::InUse)
        setError(error, QStringLiteral("安装目录“%1”中有 %2 个文件正在被占用，未能全部删除。")
                            .arg(check.folder)
                            .arg(info.inUse.size()));
    else
        setError(error, QStringLiteral("安装目录“%1”未能全部删除。").arg(check.folder));
    return false;
}
