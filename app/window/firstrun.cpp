#include "firstrun.h"

#include "app/startup.h"
#include "kit/installfolder.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "server/httpmanager.h"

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
    // Only the installer's hand-over is taken away: an Install.ini of any
    // other content, one the installer's record says was there before the
    // suite came, or a link under the name stays.
    const QString folder = kplat::applicationDirPath();
    if (kinstall::holdsInstallIniHandOver(folder))
        kplat::deleteFileUnder(installIniPath(), folder);
    return true;
}
