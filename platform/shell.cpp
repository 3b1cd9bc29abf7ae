// Revealing files and opening folders in the file manager; the
// AppUserModelID and web addresses are in shellapp.cpp.

#include "shell.h"

#include "files.h"
#include "machine.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QStandardPaths>

namespace kplat {

namespace {

QMutex& shellMutex()
{
    static QMutex m;
    return m;
}

// Appends one request to the emulated explorer's log.
bool logExplorerArgument(QString arg)
{
    arg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QMutexLocker lock(&shellMutex());
    const QString log = revealLogPath();
    QDir().mkpath(QFileInfo(log).absolutePath());
    QFile f(log);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return f.write(arg.toUtf8() + '\n') > 0;
}

} // namespace

bool recordExplorerRequest(const QString& argument)
{
    return logExplorerArgument(argument);
}

QString revealLogPath()
{
    return Machine::current()->stateDir() + QStringLiteral("/explorer.log");
}

bool revealInFileManager(const QString& path)
{
    if (path.trimmed().isEmpty())
        return false;
    // The argument explorer.exe gets, as one line of the log.
    return logExplorerArgument(QStringLiteral("/select,") + windowsPath(path));
}

bool openFolder(const QString& hostPath)
{
    if (hostPath.trimmed().isEmpty())
        return false;
    QString folder = QDir::cleanPath(hostPath);
    if (!QDir::isAbsolutePath(folder))
        return false;
    if (!isDirectory(folder)) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
        if (!isDirectory(folder))
            return false;
    }
    if (!logExplorerArgument(windowsPath(folder)))
        return false;
    if (shellDesktopAvailable()) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty())
            QProcess::startDetached(opener, {folder});   // an absolute path: never read as an option
    }
    return true;
}

} // namespace kplat
