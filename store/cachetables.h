#pragma once
// The nine scan-cache tables of clean.db: per module key one writer that
// replaces the table and the module's summary row in one transaction, one
// reader that rebuilds the feature's records, and one clearer. They run on the
// calling thread's own connection; the data manager calls the writers and
// clearers on its writer thread and the readers from its loads.

#include "dupes/refilegroup.h"
#include "junkclean/ccleanscanresult.h"
#include "movers/dirmoveentry.h"
#include "movers/filemovegroup.h"
#include "movers/softwaremoveitem.h"
#include "store/cachesummary.h"
#include "systools/installedapp.h"
#include "systools/startupitem.h"
#include "wechat/wechatcleanscanresult.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// "cclean"
bool saveCleanScanResultRows(const CCleanScanResult& result, const QDateTime& cacheTime);
bool loadCleanScanResultRows(CCleanScanResult* result, QDateTime* cacheTime);
void clearCacheCCleanTable();

// "wechat_clean"
bool writeCacheWeChatCleanTable(const WeChatCleanScanResult& result, const QDateTime& cacheTime);
bool readCacheWeChatCleanTable(WeChatCleanScanResult* result, QDateTime* cacheTime);
void clearCacheWeChatCleanTable();

// "file_move"
bool writeCacheFileMoveTable(const QList<FileMoveGroup>& groups, const QDateTime& cacheTime);
// The same with the figures the caller already has from cacheFigures(groups):
// a large result is not gone through twice for them.
bool writeCacheFileMoveTable(const QList<FileMoveGroup>& groups, const QDateTime& cacheTime, const CacheFigures& figures);
bool readCacheFileMoveTable(QList<FileMoveGroup>* groups, QDateTime* cacheTime);
void clearCacheFileMoveTable();

// "dir_move"
bool writeCacheDirMoveTable(const QList<DirMoveEntry>& entries, const QDateTime& cacheTime);
bool readCacheDirMoveTable(QList<DirMoveEntry>* entries, QDateTime* cacheTime);
void clearCacheDirMoveTable();

// "software_move"
bool writeCacheSoftwareMoveTable(const QList<SoftwareMoveItem>& items, const QDateTime& cacheTime);
bool readCacheSoftwareMoveTable(QList<SoftwareMoveItem>* items, QDateTime* cacheTime);
void clearCacheSoftwareMoveTable();

// "refile"
bool writeCacheReFileTable(const QList<ReFileGroup>& groups, const QDateTime& cacheTime);
bool readCacheReFileTable(QList<ReFileGroup>* groups, QDateTime* cacheTime);
void clearCacheReFileTable();

// "startup"
bool writeCacheStartupTable(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                            const QList<StartupItem>& invalid, const QDateTime& cacheTime);
bool readCacheStartupTable(QList<StartupItem>* currentUser, QList<StartupItem>* allUsers,
                           QList<StartupItem>* invalid, QDateTime* cacheTime);
void clearCacheStartupTable();

// "optimize": tweak key -> already in effect
bool writeCacheOptimizeTable(const QHash<QString, bool>& states, const QDateTime& cacheTime);
bool readCacheOptimizeTable(QHash<QString, bool>* states, QDateTime* cacheTime);
void clearCacheOptimizeTable();

// "installed_apps"
bool writeCacheInstalledAppsTable(const QList<InstalledApp>& apps, const QDateTime& cacheTime);
bool readCacheInstalledAppsTable(QList<InstalledApp>* apps, QDateTime* cacheTime);
void clearCacheInstalledAppsTable();

// ---- support ------------------------------------------------------------

// The summary figures each writer stores, computed from the records alone:
// the row count is the number of rows the writer inserts.
CacheFigures cacheFigures(const CCleanScanResult& result);
CacheFigures cacheFigures(const WeChatCleanScanResult& result);
CacheFigures cacheFigures(const QList<FileMoveGroup>& groups);
CacheFigures cacheFigures(const QList<DirMoveEntry>& entries);
CacheFigures cacheFigures(const QList<SoftwareMoveItem>& items);
CacheFigures cacheFigures(const QList<ReFileGroup>& groups);
CacheFigures cacheFigures(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                          const QList<StartupItem>& invalid);
CacheFigures cacheFigures(const QHash<QString, bool>& states);
CacheFigures cacheFigures(const QList<InstalledApp>& apps);

// "12.5 MB" -> 13107200; units B, KB, MB, GB, TB (any case); 0 when the text
// does not parse.
qint64 sizeTextToBytes(const QString& sizeText);

// What the large-file groups hold, each file once: a file two categories
// admit, or one reached through two nested roots of a category, is listed
// more than once but frees its bytes once. Paths are compared as the movers
// compare them (separators' form and letter case aside). A group that holds
// no files but a total (a scan's running totals) adds its total.
struct FileMoveFigures {
    qint64 totalBytes = 0;
    qint64 checkedBytes = 0;   // files checked in any of their listings
    int fileCount = 0;
    int checkedCount = 0;
};
FileMoveFigures fileMoveFigures(const QList<FileMoveGroup>& groups);
// The key fileMoveFigures compares listed files by.
QString fileMovePathKey(const QString& path);

// Sum of the records' byte counts (large files: fileMoveFigures' total).
qint64 totalSize(const QList<FileMoveGroup>& groups);
qint64 totalSize(const QList<DirMoveEntry>& entries);
qint64 totalSize(const QList<SoftwareMoveItem>& items);
qint64 totalSize(const QList<ReFileGroup>& groups);

// "系统应用" when name, folder or uninstall command mention Microsoft or
// Windows, else "常规软件".
QString installedAppTypeLabel(const InstalledApp& app);

// Completes key, label and icon from the WeChat category table when the key or
// the label is one of it.
void normalizeWeChatCategory(WeChatCategory& category);
// The six WeChat category keys in display order.
QStringList weChatCategoryKeys();

// The six large-file categories in display order.
QStringList largeFileCategoryOrder();

// The tweak display table; an unknown key gives the key itself as title and
// empty texts otherwise.
QString tweakTitle(const QString& key);
QString tweakDescription(const QString& key);
QString tweakIconText(const QString& key);
QString tweakIconColor(const QString& key);
// The thirteen tweak keys in the order of the tweak page's rows.
QStringList tweakKeys();
