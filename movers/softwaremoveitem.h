#pragma once
// One installed program that the program mover can move (or has moved), and
// the progress snapshot of the listing.

#include <QList>
#include <QMetaType>
#include <QString>

#include <functional>

struct SoftwareMoveItem {
    QString name;               // DisplayName, trimmed
    QString path;               // install folder ("/" separators); the current one once moved
    QString icon;               // icon source text
    qint64 size = 0;            // bytes
    QString registryRootPath;   // Uninstall root the entry was found under, as listed
    QString registrySubKey;     // the entry's sub-key under that root
    bool isWindowsInstaller = false;
    QString originalPath;       // for a moved program: the folder it came from; not cached
    bool moved = false;         // row stands for a moved program; not cached
};

// A snapshot of the listing; crosses threads in a queued signal.
struct SoftwareMoveScanProgress {
    QList<SoftwareMoveItem> items;   // the rows accepted so far, in the order found, with the bytes counted
    qint64 total = 0;                // bytes counted so far over all rows
    QString currentPath;             // the path counted last (a file, or a folder sized from its entry)
};
Q_DECLARE_METATYPE(SoftwareMoveScanProgress)

using SoftwareMoveProgressCallback = std::function<void(const SoftwareMoveScanProgress&)>;
// A counted file (or a folder sized from its entry) and its bytes.
using SoftwareSizeCallback = std::function<void(const QString& path, qint64 bytes)>;
