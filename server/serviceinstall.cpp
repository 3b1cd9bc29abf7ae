/*
 * Registers the keep-alive program from the application folder as an automatically started Windows
 * service, then launches the tray program. installOrRefreshService creates the service, or
 * rewrites an existing one's configuration and later stops it, waits through waitForServiceState
 * and starts it again. Each service call goes through kplat::services and returns a code compared
 * with kSuccess.
 */
#include "serviceinstall.h"

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace svc = kplat::services;

QString keepAliveServiceName()
{
    return QStringLiteral("KestruneMainService");
}

QString keepAliveServiceDescription()
{
    return QStringLiteral("Kestrune.exe") + QStringLiteral(" 后台守护服务，负责周期检测并弹出清理提示。");
}

bool waitForServiceState(const QString& name, kplat::ServiceState wanted, int limitMs, int pollMs)
{
    QElapsedTimer t;
    t.start();
    while (true) {
        if (t.elapsed() >= limitMs)
            return false;
        const auto s = svc::state(name);
        // An unreadable state ends the wait at once with false instead of polling until the limit.
        if (!s)
            return false;
        if (*s == wanted)
            return true;
        // qMax keeps each sleep at 1 ms or more, so a zero or negative pollMs cannot spin the loop
        // without pausing.
        QThread::msleep(ulong(qMax(1, pollMs)));
    }
}

void installOrRefreshService(int stopWaitMs)
{
    const QDir dir(kplat::applicationDirPath());
    const QString servicePath = dir.filePath(QStringLiteral("Pellorin.exe"));
    const QString trayPath = dir.filePath(QStringLiteral("Tamsel.exe"));
    if (!QFileInfo(servicePath).isFile())
        return;
    const QString name = keepAliveServiceName();
    // The quotes keep a program path containing spaces as a single argument before --service.
    const QString commandLine = QStringLiteral("\"%1\" --service").arg(kplat::windowsPath(servicePath));

    // Taken before creation, so the stop and restart below apply only to a service that was
    // already there.
    const bool existed = svc::exists(name);
    if (existed) {
        const int rc = svc::changeConfig(name, kplat::ServiceStartType::Auto, commandLine, name);
        // A failed reconfiguration is only logged; the existing service is still restarted with
        // whatever configuration it keeps.
        if (rc != svc::kSuccess)
            qWarning().noquote() << QStringLiteral("更改服务配置失败，错误码：%1").arg(rc);
    } else {
        kplat::ServiceConfig c;
        c.name = name;
        c.displayName = name;
        c.commandLine = commandLine;
        c.startType = kplat::ServiceStartType::Auto;
        c.ownProcess = true;
        const int rc = svc::create(c);
        if (rc != svc::kSuccess) {
            qWarning().noquote() << QStringLiteral("创建服务失败，错误码：%1").arg(rc);
            return;
        }
    }
    svc::setDescription(name, keepAliveServiceDescription());

    if (existed && svc::state(name) == kplat::ServiceState::Running) {
        // When the stop fails the wait is skipped, and the start is still tried.
        if (svc::stop(name) == svc::kSuccess)
            waitForServiceState(name, kplat::ServiceState::Stopped, stopWaitMs);
    }
    if (existed) {
        const int rc = svc::start(name);
        if (rc == svc::kSuccess)
            qDebug().noquote() << QStringLiteral("服务启动成功！");
        else if (rc != svc::kAlreadyRunning)
            qWarning().noquote() << QStringLiteral("启动服务失败，错误码：%1").arg(rc);
    }
    if (QFileInfo(trayPath).isFile() && !kplat::startDetached(trayPath, QStringList(), dir.path()))
        qWarning("the tray program could not be started");
}
