// The shell facilities of the main program: its AppUserModelID and opening
// web addresses.
#include "shell.h"

#include "machine.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>

namespace kplat {

namespace {

QMutex g_appIdMutex;
QString g_appId;

QString urlLogPath()
{
    return QDir(Machine::current()->stateDir()).filePath(QStringLiteral("shell-open-url.log"));
}

} // namespace

bool shellDesktopAvailable()
{
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

bool setCurrentProcessAppUserModelId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128 || id.contains(QLatin1Char(' ')))
        return false;
    QMutexLocker lock(&g_appIdMutex);
    g_appId = id;
    return true;
}

QString currentProcessAppUserModelId()
{
    QMutexLocker lock(&g_appIdMutex);
    return g_appId;
}

bool openUrl(const QUrl& url)
{
    if (url.isEmpty() || !url.isValid())
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    QDir().mkpath(Machine::current()->stateDir());
    QFile log(urlLogPath());
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    log.write(text.toUtf8() + '\n');
    log.close();
    const QString scheme = url.scheme().toLower();
    const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
    if (shellDesktopAvailable() && web) {
        // With a desktop the desktop's handler opens it; a desktop without
        // one opens nothing, and the caller tells the user.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        // The fully encoded form starts with the scheme, so it is never read as an option.
        return !opener.isEmpty() && QProcess::startDetached(opener, {text});
    }
    // Without a handler the emulated shell takes the request as Explorer
    // takes a folder: one line of its log.
    return recordExplorerRequest(text);
}

QStringList openedUrls()
{
    QFile log(urlLogPath());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : log.readAll().split('\n'))
        if (!line.isEmpty())
            out.append(QString::fromUtf8(line));
    return out;
}

} // namespace kplat
