#include "shell.h"

#include "files.h"
#include "machine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace kplat {

namespace {

QString openRequestLog()
{
    return QDir(Machine::current()->stateDir()).filePath(QStringLiteral("shell-open-folder.log"));
}

// A desktop to hand folders to: a display that is not the offscreen one the
// tests and the screenshot tools use.
bool haveDesktop()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

bool openFolder(const QString& hostPath)
{
    if (hostPath.trimmed().isEmpty())
        return false;
    QString folder = QDir::cleanPath(QDir::fromNativeSeparators(hostPath));
    if (!QDir::isAbsolutePath(folder))
        return false;
    if (!isDirectory(folder)) {
        const int slash = folder.lastIndexOf(QLatin1Char('/'));
        folder = slash <= 0 ? QStringLiteral("/") : folder.left(slash);
        if (!isDirectory(folder))
            return false;
    }

    QFile log(openRequestLog());
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(folder.toUtf8() + '\n');

    if (haveDesktop()) {
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty())
            QProcess::startDetached(opener, {folder});   // an absolute path: never read as an option
    }
    return true;
}

QStringList openedFolders()
{
    QFile log(openRequestLog());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            out.append(QString::fromUtf8(line));
    return out;
}

} // namespace kplat
