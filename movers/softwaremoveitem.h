#pragma once
// One installed program that the program mover can move (or has moved).

#include <QString>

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
