#pragma once
// Installation of the keep-alive service Pellorin and the start of the tray
// program Tamsel, as the first-run report does them.

#include "platform/services.h"

#include <QString>

// "KestruneMainService"
QString keepAliveServiceName();
// "Kestrune.exe 后台守护服务，负责周期检测并弹出清理提示。"
QString keepAliveServiceDescription();

// When Pellorin.exe lies in the program's folder: creates the service (own
// process, automatic start, `"<Pellorin.exe>" --service`), or reconfigures an
// existing one and restarts it (stopping a running one first, waiting up to
// stopWaitMs); a new one first runs at the next start of the system. Then
// starts Tamsel.exe from the same folder when it exists. Failures are logged
// with their error code and reported to nobody; a service that cannot be
// created ends the work before the tray start.
void installOrRefreshService(int stopWaitMs = 15000);

// Polls the service's state every pollMs until it is `wanted` (true) or
// limitMs have passed or the state cannot be read (false).
bool waitForServiceState(const QString& name, kplat::ServiceState wanted, int limitMs, int pollMs = 200);
