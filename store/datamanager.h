#pragma once
// CDataManager: the process-wide data manager of the main program. It holds the
// latest result of every feature with its time, mirrors them into clean.db
// through one background writer, answers freshness, and keeps the move
// histories, identifiers and tips. Feature engines that the subsystems specify
// as members of this class are defined in their own folders (junkclean/,
// systools/, movers/, wechat/); this header declares them all.

#include "junkclean/ccleanscanresult.h"
#include "systools/installedapp.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>

class CDataManager {
public:
    static CDataManager* instance();

    // Freshness rule: valid and less than 43200 s old; a future time is fresh.
    static bool isCacheFresh(const QDateTime& cacheTime);

    // ---- junk cleaner (junkclean/) --------------------------------------
    using JunkScanProgress = std::function<void(const CCleanScanResult& snapshot, const QString& currentPath)>;
    // Runs on the calling thread; honours QThread::isInterruptionRequested().
    CCleanScanResult scanJunk(const JunkScanProgress& progress = JunkScanProgress());
    // Cleans the checked items; messages get one text per performed action.
    // freedBytes (may be null) receives the bytes actually removed.
    bool cleanJunk(const CCleanScanResult& result, QStringList* messages, qint64* freedBytes = nullptr);
    bool deleteFiles(const QStringList& paths, QString* errorText);
    bool movePageFileOffSystemDrive(QString* errorText);

    void setCleanScanResult(const CCleanScanResult& result, bool persist);
    void clearCleanScanResult();
    const CCleanScanResult& cleanScanResult() const { return m_cleanScanResult; }
    bool loadCleanScanResult();

    // ---- installed programs (systools/) ----------------------------------
    void scanInstalledApps();
    QList<InstalledApp> installedApps();
    bool loadInstalledAppsCache();
    void clearInstalledAppsCache();

private:
    CDataManager();
    ~CDataManager() = default;

    CCleanScanResult m_cleanScanResult;
    QDateTime m_cleanScanTime;

    QList<InstalledApp> m_installedApps;
    QDateTime m_installedAppsTime;
    QMutex m_installedAppsMutex;   // guards the list and its time
    QMutex m_appScanMutex;         // held for one whole scan; taken before m_installedAppsMutex
};
