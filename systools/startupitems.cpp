#include "startupitems.h"

#include "kit/pathtext.h"
#include "platform/environment.h"
#include "platform/paths.h"

#include <QFileInfo>
#include <QStringList>

const QString kDisabledStartupPrefix = QStringLiteral("[DISABLED]_");

QString startupPlainName(const QString& valueName)
{
    if (!valueName.startsWith(kDisabledStartupPrefix))
        return valueName;
    return valueName.mid(kDisabledStartupPrefix.size());
}

int startupItemsToOptimize(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                           const QList<StartupItem>& invalid)
{
    int count = 0;
    for (const QList<StartupItem>* list : {&currentUser, &allUsers, &invalid})
        for (const StartupItem& item : *list)
            count += item.enabled ? 1 : 0;
    return count;
}

namespace {

// A regular file (or a link to one) at a host path, letter case resolved as
// the target file system does.
QString existingFile(const QString& host)
{
    if (host.isEmpty())
        return QString();
    const QString resolved = kplat::resolveCase(host);
    return QFileInfo(resolved).isFile() ? resolved : QString();
}

// The file itself, else with ".exe" added when the name has no extension.
QString existingProgram(const QString& host)
{
    QString found = existingFile(host);
    if (found.isEmpty() && QFileInfo(host).suffix().isEmpty())
        found = existingFile(host + QStringLiteral(".exe"));
    return found;
}

} // namespace

QString startupRunKey(const QString& type)
{
    if (type == QLatin1String("current_user"))
        return QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    if (type == QLatin1String("all_users"))
        return QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    return QString();
}

QString startupIconPath(const QString& command)
{
    // Variables are expanded before cleaning, so a ".." after a variable
    // climbs from the variable's folder, not from the variable's name.
    const QString program = commandProgramText(command);
    if (program.isEmpty())
        return QString();
    return kplat::cleanWindowsPath(kplat::expandEnvironmentStrings(program));
}

QString startupProgramPath(const QString& command)
{
    const QString program = startupIconPath(command);
    if (program.isEmpty())
        return QString();
    if (program.startsWith(QLatin1String("//")))
        return program;
    if (kplat::hasDriveLetter(program) || program.startsWith(QLatin1Char('/')))
        return existingProgram(kplat::hostPath(program));
    if (program.contains(QLatin1Char('/')))
        return QString();   // relative to a working folder the entry does not name

    // A bare name: where the system looks for it when it starts the entry.
    QStringList folders;
    const QString windows = kplat::envValue(QStringLiteral("WINDIR"));
    if (!windows.trimmed().isEmpty())
        folders << windows + QStringLiteral("\\System32") << windows;
    const QStringList searchPath = kplat::envValue(QStringLiteral("PATH")).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& f : searchPath)
        folders << kplat::expandEnvironmentStrings(f.trimmed());
    for (const QString& f : folders) {
        if (!kplat::hasDriveLetter(f))
            continue;
        const QString found = existingProgram(kplat::hostPath(f + QLatin1Char('\\') + program));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}
