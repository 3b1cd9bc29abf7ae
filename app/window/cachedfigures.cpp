#include "cachedfigures.h"

#include "app/badgetext.h"
#include "store/cachetables.h"
#include "store/datamanager.h"

CachedFigure cachedRowFigure(CDataManager* dm, int row)
{
    CachedFigure f;
    if (!dm)
        return f;
    switch (row) {
    case 1:
        if ((f.fresh = dm->loadCleanScanResult()))
            f.value = dm->cleanScanResult().totalBytes;
        break;
    case 2:
        if ((f.fresh = dm->loadWeChatCleanCache()))
            f.value = dm->weChatCleanResult().totalBytes;
        break;
    case 3:
        if ((f.fresh = dm->loadFileMoveCache()))
            f.value = totalSize(dm->fileMoveGroups());
        break;
    case 4:
        if ((f.fresh = dm->loadDirMoveCache()))
            f.value = totalSize(dm->dirMoveItems());
        break;
    case 5:
        if ((f.fresh = dm->loadSoftwareMoveCache()))
            f.value = totalSize(dm->softwareMoveItems());
        break;
    case 6:
        if ((f.fresh = dm->loadReFileCache()))
            f.value = totalSize(dm->reFileGroups());
        break;
    case 7:
        if ((f.fresh = dm->loadStartupCache()))
            f.value = qint64(dm->currentUserStartupItems().size()) + dm->allUsersStartupItems().size()
                      + dm->invalidStartupItems().size();
        break;
    case 8:
        if ((f.fresh = dm->loadOptimizeCache()))
            f.value = dm->optimizeItems().size();
        break;
    case 9:
        if ((f.fresh = dm->loadInstalledAppsCache()))
            f.value = uninstallBadgeBytes(dm->installedApps());
        break;
    default:
        break;
    }
    return f;
}
