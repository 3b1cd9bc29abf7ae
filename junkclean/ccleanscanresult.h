#pragma once
// The junk cleaner's scan result: two lists of found items with their sub-items
// and children, passed by value between the scan worker, the pages, the clean
// engine and the data manager. Plain values; copies are independent.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct CCleanChildItem {
    QString name;
    QStringList selectedPaths;
    QStringList paths;
    qint64 size = 0;
    bool checked = true;
};

struct CCleanSubItem {
    QString name;
    QStringList selectedPaths;
    QStringList paths;
    QList<CCleanChildItem> children;
    qint64 size = 0;
    bool checked = true;
};

struct CCleanItem {
    QString name;          // display name; also selects the clean action of system items
    QString icon;          // resource path or application icon file
    QString source;        // origin, measured folder, or "$Recycle.Bin" / "$VirtualMemory" / "$HibernateFile"
    QStringList selectedPaths;
    QStringList paths;
    QList<CCleanSubItem> subItems;
    qint64 size = 0;
    bool checked = true;
    bool expandable = false;   // stored as canextern
    bool safe = false;         // stored inverted as risk
};

struct CCleanScanResult {
    QList<CCleanItem> softwareItems;   // "软件专清"
    QList<CCleanItem> systemItems;     // "系统瘦身"
    qint64 totalBytes = 0;
    qint64 selectedBytes = 0;
    QString currentPath;               // progress snapshots only; never cached
};

Q_DECLARE_METATYPE(CCleanScanResult)
