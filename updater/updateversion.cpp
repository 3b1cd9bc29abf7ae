/*
 * Compares version strings number by number, and tests the main program's single-instance lock,
 * either once or by polling until it is free.
 */
#include "updateversion.h"

#include "platform/environment.h"
#include "platform/filelock.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace kupdate {

QString stripVersionPrefix(const QString& version)
{
    QString v = version.trimmed();
    // Every leading 'v' or 'V' is removed, so "vV2" gives "2".
    while (v.startsWith(QLatin1Char('v')) || v.startsWith(QLatin1Char('V')))
        v.remove(0, 1);
    return v;
}

QList<int> versionParts(const QString& version)
{
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]+"));
    QList<int> parts;
    // Runs of non-digits separate the parts: "V1.0-rc2" gives 1, 0, 2.
    for (const QString& p : stripVersionPrefix(version).split(nonDigits, Qt::SkipEmptyParts)) {
        bool ok = false;
        const int n = p.toInt(&ok, 10);
        // A part too large for int counts as 0.
        parts.append(ok ? n : 0);
    }
    return parts;
}

int compareVersions(const QString& a, const QString& b)
{
    const QList<int> pa = versionParts(a);
    const QList<int> pb = versionParts(b);
    // A missing part counts as 0, so "1.0" equals "1.0.0".
    for (int i = 0; i < qMax(pa.size(), pb.size()); ++i) {
        const int x = i < pa.size() ? pa.at(i) : 0;
        const int y = i < pb.size() ? pb.at(i) : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

QString mainLockFilePath(const QString& programPath)
{
    return kplat::programLockFilePath(QStringLiteral("Kestrune"), QFileInfo(programPath).absoluteFilePath());
}

bool isMainLockFree(const QString& programPath)
{
    kplat::FileLock lock(mainLockFilePath(programPath));
    // Taking the lock without waiting shows that no running program holds it.
    if (!lock.tryLock(0))
        return false;
    lock.unlock();
    return true;
}

bool waitForMainLockRelease(const QString& programPath, int milliseconds)
{
    kplat::FileLock lock(mainLockFilePath(programPath));
    // For 15000 ms this gives 75 attempts, each waiting up to 100 ms and then sleeping 200 ms, so
    // a held lock is given up after about 22.5 s.
    const int attempts = qMax(1, milliseconds / 200);
    for (int i = 0; i < attempts; ++i) {
        if (lock.tryLock(100)) {
            lock.unlock();
            return true;
        }
        QThread::msleep(200);
    }
    return false;
}

} // namespace kupdate
