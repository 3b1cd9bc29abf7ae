#include "cachedfigures.h"

#include "app/badgetext.h"
#include "store/datamanager.h"
#include "systools/startupitems.h"
#include "systools/tweaks.h"

CachedFigure cachedRowFigure(CDataManager* dm, int row)
{
    // The data manager's summary figures: the held result's, or the stored
    // summary row's, never a whole table (this runs every 200 ms).
    static const char* const keys[] = {nullptr,   "cclean",   "wechat_clean", "file_move",      "dir_move",
                                       "software_move", "refile", "startup",     "optimize", "installed_apps"};
    CachedFigure f;
    if (!dm || row < 1 || row > 9)
        return f;
    const CacheSummary s = dm->cacheSummary(QLatin1String(keys[row]));
    f.known = s.known;
    if (!(f.fresh = s.fresh))
        return f;
    if (row == 7 || row == 8) {
        // What the page can still do: the startup entries not switched off,
        // the tweaks not in effect. The summary row counts every stored row
        // (each entry, each tweak key), so the figure waits for the result
        // itself, which the page reads back when it is built.
        if (!s.held) {
            f.known = false;
            return f;
        }
        f.value = row == 7 ? startupItemsToOptimize(dm->currentUserStartupItems(), dm->allUsersStartupItems(),
                                                    dm->invalidStartupItems())
                           : tweaksToOptimize(dm->optimizeItems());
    } else if (row == 9) {
        // The programs without uninstall information do not count; that needs
        // the list, which is at hand once held (else the stored total).
        const QList<InstalledApp> apps = dm->installedApps();
        f.value = apps.isEmpty() ? s.totalBytes : uninstallBadgeBytes(apps);
    } else {
        f.value = s.totalBytes;
    }
    return f;
}
