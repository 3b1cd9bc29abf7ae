#pragma once
// Version texts as the update window compares them, and the main program's
// single-instance lock, which the window waits on before starting it again.

#include <QList>
#include <QString>

namespace kupdate {

// Trimmed, then every leading "v" or "V" removed ("vv1.1" gives "1.1").
QString stripVersionPrefix(const QString& version);
// The runs of digits of the stripped text as numbers (one too large gives 0).
QList<int> versionParts(const QString& version);
// -1, 0 or 1 by the parts; a missing part counts as 0.
int compareVersions(const QString& a, const QString& b);

// The lock file the main program at programPath holds while it runs.
QString mainLockFilePath(const QString& programPath);
// One attempt without waiting: the lock could be taken (and was let go at
// once). A killed main program holds nothing.
bool isMainLockFree(const QString& programPath);
// Tries the lock max(1, ms / 200) times (100 ms each, then 200 ms of rest);
// true as soon as it was free.
bool waitForMainLockRelease(const QString& programPath, int milliseconds);

} // namespace kupdate
