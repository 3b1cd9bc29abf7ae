#include "firstrun.h"

#include "app/startup.h"
#include "server/httpmanager.h"

#include <QFile>

bool handleFirstRunArguments(const QStringList& args)
{
    const FirstRunRequest request = parseFirstRunArguments(args);
    if (!request.firstRun) {
        qDebug("8");
        return false;
    }
    CHttpManager* http = CHttpManager::instance();
    http->setInstallerFileName(request.installerName);
    qDebug("9");
    if (!http->requestAppConfig())
        return false;   // Install.ini stays for the next start
    QFile::remove(installIniPath());
    return true;
}
