/*
 * Finds the tray program beside the service program, checks whether a process of that image runs,
 * and starts it in the active user's session when none does; runKeepAliveService repeats this
 * until the service is stopped, at the interval checkIntervalMs picks.
 */
#include "keepalive.h"

#include "server/serviceinstall.h"

#include "platform/environment.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sessions.h"

#include <QDir>
#include <QFileInfo>

namespace keepalive {

QString trayProgramPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("Tamsel.exe"));
}

bool isTrayProgramRunning(const QString& trayPath)
{
    return !kplat::findProcessesByImage(trayPath).isEmpty();
}

bool launchInUserSession(const QString& trayPath)
{
    return kplat::startInActiveUserSession(trayPath, QFileInfo(trayPath).absolutePath());
}

int checkIntervalMs(const QStringList& args)
{
    // Outside tests the arguments are ignored; the variable must be exactly "1" for any override
    // to count.
    if (qEnvironmentVariable("KESTRUNE_TEST_HOOKS") != QLatin1String("1"))
        return kCheckIntervalMs;
    static const QString kPrefix = QStringLiteral("--test-interval-ms=");
    for (const QString& a : args) {
        if (a.startsWith(kPrefix)) {
            bool ok = false;
            const int ms = a.mid(kPrefix.size()).toInt(&ok);
            // The first valid value wins: "--test-interval-ms=250" gives 250, while "=0", "=-5" or
            // "=abc" are skipped and later arguments are still tried.
            if (ok && ms > 0)
                return ms;
        }
    }
    return kCheckIntervalMs;
}

int runKeepAliveService(int intervalMs)
{
    const QString trayPath = trayProgramPath();
    return kplat::services::runAsService(keepAliveServiceName(), [&](const std::function<bool(int)>& stopRequested) {
        // The first check comes one interval after the start.
        while (!stopRequested(intervalMs)) {
            if (!isTrayProgramRunning(trayPath))
                launchInUserSession(trayPath);   // a failed start is tried again at the next check
        }
    });
}

} // namespace keepalive
