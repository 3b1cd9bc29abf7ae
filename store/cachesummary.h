#pragma once
// The figures of one feature's cached result: what its ScanCacheSummary row
// holds. Writers store them; the navigation badges and the home page read
// them (CDataManager::cacheSummary) without reading the feature's table.

#include <QDateTime>

// What a writer stores in the summary row of its module (sizes in bytes).
struct CacheFigures {
    qint64 totalBytes = 0;     // totalsize
    qint64 checkedBytes = 0;   // checksize
    int rowCount = 0;          // rowcount: rows of the table (items, files, programs ...)
};

// A feature's figures as the data manager knows them.
struct CacheSummary {
    // False while the stored figures are still being read (clean.db busy or
    // slow): the figures are then unknown, not zero.
    bool known = true;
    // A result younger than 12 hours exists: held in memory, or stored with
    // at least one row. Without one, the figures are zero.
    bool fresh = false;
    // The figures are those of the result held in memory (its records are at
    // hand through the feature's accessor), not of the stored summary row.
    bool held = false;
    qint64 totalBytes = 0;
    qint64 checkedBytes = 0;
    int rowCount = 0;
    QDateTime time;            // the result's cache time (null without one)
};
