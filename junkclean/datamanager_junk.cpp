// The junk cleaner's operations of the data manager: scan and clean of the
// system drive, file deletion and the page-file move.

#include "store/datamanager.h"

#include "cleanengine.h"
#include "junkcleaner.h"
#include "junkscan.h"

namespace {

// Loads the installed-program list from its cache, and scans the machine for programs only when
// the cache fails to load. In both cases the list is read back through installedApps().
QList<InstalledApp> currentInstalledApps(CDataManager* dm)
{
    if (!dm->loadInstalledAppsCache())
        dm->scanInstalledApps();
    return dm->installedApps();
}

} // namespace

// The recycle bin, page file, hibernation and dump sizes are measured once, before the scan
// starts. The scan's probe items carry these figures.
CCleanScanResult CDataManager::scanJunk(const JunkScanProgress& progress)
{
    const JunkProbes probes = JunkProbes::measure();
    const QList<InstalledApp> installed = currentInstalledApps(this);
    return runJunkScan(installed, JunkRules::shipped(), progress, probes);
}

// Uses the same shipped rules and a current installed-program list, so the clean can plan the same
// roots that the scan used.
bool CDataManager::cleanJunk(const CCleanScanResult& result, QStringList* messages, qint64* freedBytes)
{
    const QList<InstalledApp> installed = currentInstalledApps(this);
    return runJunkClean(result, installed, JunkRules::shipped(), messages, freedBytes);
}

bool CDataManager::deleteFiles(const QStringList& paths, QString* errorText, bool scheduleAtReboot,
                               QStringList* lockedPaths, const QString& root)
{
    return deleteFileList(paths, errorText, nullptr, scheduleAtReboot, lockedPaths, root);
}

bool CDataManager::movePageFileOffSystemDrive(QString* errorText)
{
    return movePageFileToOtherDrive(errorText);
}
