#pragma once
// Capacity of the machine's drives for the capacity cards and summary lines.
// Figures come from the platform layer's drive table, so a test machine with
// fixed capacities gives exact texts. Gigabyte figures are bytes / 2^30, not
// rounded; texts are formatSize texts.

#include <QString>

struct DiskSpace {
    double totalGB = 0;
    double usedGB = 0;
    double freeGB = 0;
    QString totalText;
    QString usedText;
    QString freeText;
};

// The drive that holds a path (host path, or Windows-form text such as "D:\").
// Zero figures and empty texts when the drive is unknown, not ready or cannot
// be measured.
void diskSpaceInfo(const QString& path, double* totalGB, double* usedGB, double* freeGB,
                   QString* totalText, QString* usedText, QString* freeText);
// The system drive, as diskSpaceInfo.
void systemDiskSpaceInfo(double* totalGB, double* usedGB, double* freeGB,
                         QString* totalText, QString* usedText, QString* freeText);
// The sum over every ready lettered drive with a capacity; with none counted
// the figures are 0 and the texts "0 B".
void allDisksSpaceInfo(double* totalGB, double* usedGB, double* freeGB,
                       QString* totalText, QString* usedText, QString* freeText);

// The same figures as one record.
DiskSpace diskSpace(const QString& path);
DiskSpace systemDiskSpace();
DiskSpace allDisksSpace();
