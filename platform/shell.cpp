// Revealing files in the file manager; the AppUserModelID and web addresses
// are in shellapp.cpp.
#include "shell.h"

#include "machine.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace kplat {

namespace {

QMutex& shellMutex()
{
    static QMutex m;
    return m;
}

} // namespace

QString revealLogPath()
{
    return Machine::current()->stateDir() + QStringLiteral("/explorer.log");
}

bool revealInFileManager(const QString& path)
{
    if (path.trimmed().isEmpty())
        return false;
    // The argument explorer.exe gets, as one line of the log.
    QString arg = QStringLiteral("/select,") + windowsPath(path);
    arg.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QMutexLocker lock(&shellMutex());
    const QString log = revealLogPath();
    QDir().mkpath(QFileInfo(log).absolutePath());
    QFile f(log);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return f.write(arg.toUtf8() + '\n') > 0;
}

} // namespace kplat
