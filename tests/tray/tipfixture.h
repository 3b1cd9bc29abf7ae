#pragma once
// clean.db fixtures for the tray program's tests, written by the main
// program's own store.

#include "store/cleandb.h"
#include "store/datamanager.h"
#include "store/tipitem.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace ktest {

// A summary row as the main program writes it; the time is kept to the second.
inline bool writeSummary(const QString& moduleKey, qint64 total, int rows, const QDateTime& time)
{
    QSqlDatabase db;
    return openThreadCleanDb(&db) && ensureCacheSchema(db) && writeScanCacheSummary(db, moduleKey, total, 0, rows, time);
}

inline bool removeSummary(const QString& moduleKey)
{
    QSqlDatabase db;
    return openThreadCleanDb(&db) && deleteScanCacheSummary(db, moduleKey);
}

inline bool writeTips(const QList<TipItem>& tips, qint64 intervalMinutes = 30)
{
    return CDataManager::instance()->saveTips(tips, intervalMinutes);
}

inline TipItem tip(int nid, const QString& title, const QString& desc = QStringLiteral("说明"))
{
    TipItem t;
    t.nid = nid;
    t.title = title;
    t.desc = desc;
    return t;
}

// Tip 7 with fresh summaries, so that its number can be filled.
inline bool writeTipSeven()
{
    return writeSummary(QStringLiteral("optimize"), 0, 13, QDateTime::currentDateTime())
        && writeTips({tip(7, QStringLiteral("%1项优化可开启"))});
}

} // namespace ktest
