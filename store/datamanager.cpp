#include "datamanager.h"

#include "backgroundwriter.h"
#include "cachetables.h"
#include "cleandb.h"

#include <QMutexLocker>

namespace {

constexpr qint64 kFreshSeconds = 43200;

// The "nothing stored" mark and the queue must change together, also when the
// installed-program list is saved from a worker while the GUI thread clears.
QBasicMutex g_queueMutex;

} // namespace

CDataManager* CDataManager::instance()
{
    // Never destroyed: the manager lives until the process ends.
    static CDataManager* manager = new CDataManager;
    return manager;
}

CDataManager::CDataManager()
{
    for (std::atomic_bool& b : m_nothingStored)
        b = false;
}

bool CDataManager::isCacheFresh(const QDateTime& cacheTime)
{
    return isCacheFresh(cacheTime, QDateTime::currentDateTime());
}

bool CDataManager::isCacheFresh(const QDateTime& cacheTime, const QDateTime& now)
{
    if (!cacheTime.isValid())
        return false;
    return cacheTime.secsTo(now) < kFreshSeconds;
}

QString CDataManager::moduleKey(Module m)
{
    switch (m) {
    case ModCClean: return QStringLiteral("cclean");
    case ModWeChat: return QStringLiteral("wechat_clean");
    case ModFileMove: return QStringLiteral("file_move");
    case ModDirMove: return QStringLiteral("dir_move");
    case ModSoftwareMove: return QStringLiteral("software_move");
    case ModReFile: return QStringLiteral("refile");
    case ModStartup: return QStringLiteral("startup");
    case ModOptimize: return QStringLiteral("optimize");
    case ModInstalledApps: return QStringLiteral("installed_apps");
    case ModCount: break;
    }
    return QString();
}

void CDataManager::queueWrite(Module m, std::function<void()> write)
{
    QMutexLocker lock(&g_queueMutex);
    m_nothingStored[m] = false;
    runInBackground(moduleKey(m), std::move(write));
}

void CDataManager::queueClear(Module m)
{
    QMutexLocker lock(&g_queueMutex);
    m_nothingStored[m] = true;
    const QString key = moduleKey(m);
    runInBackground(key, [key] { clearCacheTable(key); });
}

bool CDataManager::loadModule(Module m, QDateTime& heldTime, const std::function<bool()>& readStored,
                              const std::function<void()>& emptyHeld)
{
    if (isCacheFresh(heldTime))
        return true;
    if (m_nothingStored[m]) {
        emptyHeld();
        heldTime = QDateTime();
        return false;
    }
    qint64 total = 0;
    qint64 checked = 0;
    int rows = 0;
    QDateTime storedTime;
    const bool usable = readScanCacheSummary(moduleKey(m), &total, &checked, &rows, &storedTime)
        && isCacheFresh(storedTime) && rows > 0;
    if (usable && readStored())
        return true;
    emptyHeld();
    heldTime = QDateTime();
    queueClear(m);
    return false;
}

void CDataManager::flushBackgroundWrites()
{
    ::flushBackgroundWrites();
}

bool CDataManager::flushBackgroundWrites(int timeoutMs)
{
    return ::flushBackgroundWrites(timeoutMs);
}

void CDataManager::forgetHeldResults()
{
    ::flushBackgroundWrites();
    {
        QMutexLocker lock(&m_startupMutex);
        m_currentUserStartupItems.clear();
        m_allUsersStartupItems.clear();
        m_invalidStartupItems.clear();
        m_startupTime = QDateTime();
    }
    {
        QMutexLocker lock(&m_installedAppsMutex);
        m_installedApps.clear();
        m_installedAppsTime = QDateTime();
    }
    m_cleanScanResult = CCleanScanResult();
    m_cleanScanTime = QDateTime();
    m_weChatCleanResult = WeChatCleanScanResult();
    m_weChatCleanTime = QDateTime();
    m_fileMoveGroups.clear();
    m_fileMoveTime = QDateTime();
    m_dirMoveItems.clear();
    m_dirMoveTime = QDateTime();
    m_softwareMoveItems.clear();
    m_softwareMoveTime = QDateTime();
    m_reFileGroups.clear();
    m_reFileTime = QDateTime();
    m_optimizeStates.clear();
    m_optimizeTime = QDateTime();
    for (std::atomic_bool& b : m_nothingStored)
        b = false;
}

void CDataManager::clearAllCaches()
{
    clearStartupCache();
    clearInstalledAppsCache();
    clearCleanScanResult();
    clearWeChatCleanCache();
    clearFileMoveCache();
    clearDirMoveCache();
    clearSoftwareMoveCache();
    clearReFileCache();
    clearOptimizeCache();
}

// ---------------------------------------------------------------- cclean

void CDataManager::setCleanScanResult(const CCleanScanResult& result, bool persist)
{
    m_cleanScanResult = result;
    m_cleanScanTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const CCleanScanResult copy = m_cleanScanResult;
    const QDateTime time = m_cleanScanTime;
    queueWrite(ModCClean, [copy, time] { saveCleanScanResultRows(copy, time); });
}

void CDataManager::clearCleanScanResult()
{
    m_cleanScanResult = CCleanScanResult();
    m_cleanScanTime = QDateTime();
    queueClear(ModCClean);
}

bool CDataManager::loadCleanScanResult()
{
    return loadModule(
        ModCClean, m_cleanScanTime,
        [this] {
            CCleanScanResult result;
            QDateTime time;
            if (!loadCleanScanResultRows(&result, &time) || !isCacheFresh(time))
                return false;
            m_cleanScanResult = result;
            m_cleanScanTime = time;
            return true;
        },
        [this] { m_cleanScanResult = CCleanScanResult(); });
}

// ---------------------------------------------------------------- wechat_clean

void CDataManager::setWeChatCleanResult(const WeChatCleanScanResult& result, bool persist)
{
    m_weChatCleanResult = result;
    m_weChatCleanTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const WeChatCleanScanResult copy = m_weChatCleanResult;
    const QDateTime time = m_weChatCleanTime;
    queueWrite(ModWeChat, [copy, time] { writeCacheWeChatCleanTable(copy, time); });
}

void CDataManager::clearWeChatCleanCache()
{
    m_weChatCleanResult = WeChatCleanScanResult();
    m_weChatCleanTime = QDateTime();
    queueClear(ModWeChat);
}

bool CDataManager::loadWeChatCleanCache()
{
    return loadModule(
        ModWeChat, m_weChatCleanTime,
        [this] {
            WeChatCleanScanResult result;
            QDateTime time;
            if (!readCacheWeChatCleanTable(&result, &time) || !isCacheFresh(time))
                return false;
            m_weChatCleanResult = result;
            m_weChatCleanTime = time;
            return true;
        },
        [this] { m_weChatCleanResult = WeChatCleanScanResult(); });
}

// ---------------------------------------------------------------- file_move

void CDataManager::setFileMoveCache(const QList<FileMoveGroup>& groups, bool persist)
{
    m_fileMoveGroups = groups;
    m_fileMoveTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const QList<FileMoveGroup> copy = m_fileMoveGroups;
    const QDateTime time = m_fileMoveTime;
    queueWrite(ModFileMove, [copy, time] { writeCacheFileMoveTable(copy, time); });
}

void CDataManager::clearFileMoveCache()
{
    m_fileMoveGroups.clear();
    m_fileMoveTime = QDateTime();
    queueClear(ModFileMove);
}

bool CDataManager::loadFileMoveCache()
{
    return loadModule(
        ModFileMove, m_fileMoveTime,
        [this] {
            QList<FileMoveGroup> groups;
            QDateTime time;
            if (!readCacheFileMoveTable(&groups, &time) || !isCacheFresh(time))
                return false;
            m_fileMoveGroups = groups;
            m_fileMoveTime = time;
            return true;
        },
        [this] { m_fileMoveGroups.clear(); });
}

// ---------------------------------------------------------------- dir_move

void CDataManager::setDirMoveCache(const QList<DirMoveEntry>& entries, bool persist)
{
    m_dirMoveItems = entries;
    m_dirMoveTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const QList<DirMoveEntry> copy = m_dirMoveItems;
    const QDateTime time = m_dirMoveTime;
    queueWrite(ModDirMove, [copy, time] { writeCacheDirMoveTable(copy, time); });
}

void CDataManager::clearDirMoveCache()
{
    m_dirMoveItems.clear();
    m_dirMoveTime = QDateTime();
    queueClear(ModDirMove);
}

bool CDataManager::loadDirMoveCache()
{
    return loadModule(
        ModDirMove, m_dirMoveTime,
        [this] {
            QList<DirMoveEntry> entries;
            QDateTime time;
            if (!readCacheDirMoveTable(&entries, &time) || !isCacheFresh(time))
                return false;
            m_dirMoveItems = entries;
            m_dirMoveTime = time;
            return true;
        },
        [this] { m_dirMoveItems.clear(); });
}

// ---------------------------------------------------------------- software_move

void CDataManager::setSoftwareMoveCache(const QList<SoftwareMoveItem>& items, bool persist)
{
    m_softwareMoveItems = items;
    m_softwareMoveTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const QList<SoftwareMoveItem> copy = m_softwareMoveItems;
    const QDateTime time = m_softwareMoveTime;
    queueWrite(ModSoftwareMove, [copy, time] { writeCacheSoftwareMoveTable(copy, time); });
}

void CDataManager::clearSoftwareMoveCache()
{
    m_softwareMoveItems.clear();
    m_softwareMoveTime = QDateTime();
    queueClear(ModSoftwareMove);
}

bool CDataManager::loadSoftwareMoveCache()
{
    return loadModule(
        ModSoftwareMove, m_softwareMoveTime,
        [this] {
            QList<SoftwareMoveItem> items;
            QDateTime time;
            if (!readCacheSoftwareMoveTable(&items, &time) || !isCacheFresh(time))
                return false;
            m_softwareMoveItems = items;
            m_softwareMoveTime = time;
            return true;
        },
        [this] { m_softwareMoveItems.clear(); });
}

// ---------------------------------------------------------------- refile

void CDataManager::setReFileCache(const QList<ReFileGroup>& groups, bool persist)
{
    m_reFileGroups = groups;
    m_reFileTime = QDateTime::currentDateTime();
    if (!persist)
        return;
    const QList<ReFileGroup> copy = m_reFileGroups;
    const QDateTime time = m_reFileTime;
    queueWrite(ModReFile, [copy, time] { writeCacheReFileTable(copy, time); });
}

void CDataManager::clearReFileCache()
{
    m_reFileGroups.clear();
    m_reFileTime = QDateTime();
    queueClear(ModReFile);
}

bool CDataManager::loadReFileCache()
{
    return loadModule(
        ModReFile, m_reFileTime,
        [this] {
            QList<ReFileGroup> groups;
            QDateTime time;
            if (!readCacheReFileTable(&groups, &time) || !isCacheFresh(time))
                return false;
            m_reFileGroups = groups;
            m_reFileTime = time;
            return true;
        },
        [this] { m_reFileGroups.clear(); });
}

// ---------------------------------------------------------------- optimize

void CDataManager::setOptimizeCache(const QHash<QString, bool>& states)
{
    m_optimizeStates = states;
    m_optimizeTime = QDateTime::currentDateTime();
    const QHash<QString, bool> copy = m_optimizeStates;
    const QDateTime time = m_optimizeTime;
    queueWrite(ModOptimize, [copy, time] { writeCacheOptimizeTable(copy, time); });
}

void CDataManager::clearOptimizeCache()
{
    m_optimizeStates.clear();
    m_optimizeTime = QDateTime();
    queueClear(ModOptimize);
}

bool CDataManager::loadOptimizeCache()
{
    return loadModule(
        ModOptimize, m_optimizeTime,
        [this] {
            QHash<QString, bool> states;
            QDateTime time;
            if (!readCacheOptimizeTable(&states, &time) || !isCacheFresh(time))
                return false;
            m_optimizeStates = states;
            m_optimizeTime = time;
            return true;
        },
        [this] { m_optimizeStates.clear(); });
}

// ---------------------------------------------------------------- startup

void CDataManager::setStartupItems(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                                   const QList<StartupItem>& invalid, bool persist)
{
    QMutexLocker lock(&m_startupMutex);
    m_currentUserStartupItems = currentUser;
    m_allUsersStartupItems = allUsers;
    m_invalidStartupItems = invalid;
    m_startupTime = QDateTime::currentDateTime();
    if (persist)
        saveStartupSnapshot();
}

void CDataManager::saveStartupSnapshot()
{
    QMutexLocker lock(&m_startupMutex);
    if (!m_startupTime.isValid())
        return;
    const QList<StartupItem> cur = m_currentUserStartupItems;
    const QList<StartupItem> all = m_allUsersStartupItems;
    const QList<StartupItem> bad = m_invalidStartupItems;
    const QDateTime time = m_startupTime;
    // Queued under the lock, so snapshots reach the writer in the order of
    // the changes they carry and the latest one wins.
    queueWrite(ModStartup, [cur, all, bad, time] { writeCacheStartupTable(cur, all, bad, time); });
}

void CDataManager::clearStartupCache()
{
    QMutexLocker lock(&m_startupMutex);
    m_currentUserStartupItems.clear();
    m_allUsersStartupItems.clear();
    m_invalidStartupItems.clear();
    m_startupTime = QDateTime();
    queueClear(ModStartup);
}

bool CDataManager::loadStartupCache()
{
    QMutexLocker lock(&m_startupMutex);
    return loadModule(
        ModStartup, m_startupTime,
        [this] {
            QList<StartupItem> cur, all, bad;
            QDateTime time;
            if (!readCacheStartupTable(&cur, &all, &bad, &time) || !isCacheFresh(time))
                return false;
            m_currentUserStartupItems = cur;
            m_allUsersStartupItems = all;
            m_invalidStartupItems = bad;
            m_startupTime = time;
            return true;
        },
        [this] {
            m_currentUserStartupItems.clear();
            m_allUsersStartupItems.clear();
            m_invalidStartupItems.clear();
        });
}

QList<StartupItem> CDataManager::currentUserStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    return m_currentUserStartupItems;
}

QList<StartupItem> CDataManager::allUsersStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    return m_allUsersStartupItems;
}

QList<StartupItem> CDataManager::invalidStartupItems() const
{
    QMutexLocker lock(&m_startupMutex);
    return m_invalidStartupItems;
}

// ---------------------------------------------------------------- installed_apps

QList<InstalledApp> CDataManager::installedApps()
{
    QMutexLocker lock(&m_installedAppsMutex);
    return m_installedApps;
}

bool CDataManager::loadInstalledAppsCache()
{
    QMutexLocker lock(&m_installedAppsMutex);
    return loadModule(
        ModInstalledApps, m_installedAppsTime,
        [this] {
            QList<InstalledApp> apps;
            QDateTime time;
            if (!readCacheInstalledAppsTable(&apps, &time) || !isCacheFresh(time))
                return false;
            m_installedApps = apps;
            m_installedAppsTime = time;
            return true;
        },
        [this] { m_installedApps.clear(); });
}

void CDataManager::clearInstalledAppsCache()
{
    QMutexLocker lock(&m_installedAppsMutex);
    m_installedApps.clear();
    m_installedAppsTime = QDateTime();
    queueClear(ModInstalledApps);
}

void CDataManager::saveInstalledAppsInBackground(const QList<InstalledApp>& apps, const QDateTime& time)
{
    if (apps.isEmpty() || !time.isValid()) {
        queueClear(ModInstalledApps);
        return;
    }
    queueWrite(ModInstalledApps, [apps, time] { writeCacheInstalledAppsTable(apps, time); });
}
