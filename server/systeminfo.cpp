/*
 * Collects machine facts for the server client from the registry, the environment and the platform
 * layer. The device code is an MD5 over the volume serial, processor name and baseboard text,
 * computed once and kept in a heap string that deviceCode fills under a mutex. The OS version,
 * screen size and C: disk figures are read again on every call.
 */
#include "systeminfo.h"

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QStringList>

namespace {
const char kCurrentVersionKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
} // namespace

QString* deviceCodeHolder()
{
    static QString* holder = new QString;
    return holder;
}

QString deviceCode(QString* holder)
{
    // A null holder yields an empty code without taking the mutex.
    if (!holder)
        return QString();
    // Two threads asking for the first code at once must not both compute
    // and write the holder.
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    // The MD5 hex text is never empty, so after the first fill every later call only copies the
    // holder.
    if (holder->isEmpty())
        *holder = computeDeviceCode();
    return *holder;
}

QString deviceCodeSource()
{
    QStringList parts;
    // Empty parts are dropped; baseBoardText is never empty, so it always contributes. Serial
    // "a1b2c3", processor "CPU X" and board "M|P" give "a1b2c3|CPU X|M|P".
    for (const QString& p : {systemVolumeSerial(), processorName(), baseBoardText()})
        if (!p.isEmpty())
            parts.append(p);
    return parts.join(QLatin1Char('|'));
}

QString computeDeviceCode()
{
    return QString::fromLatin1(
        QCryptographicHash::hash(deviceCodeSource().toUtf8(), QCryptographicHash::Md5).toHex());
}

QString readRegistryString(const QString& keyPath, const QString& valueName)
{
    const auto v = kplat::Registry::value(keyPath, valueName);
    return v ? v->toString().trimmed() : QString();
}

QString processorName()
{
    QString name = readRegistryString(
        QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
        QStringLiteral("ProcessorNameString"));
    if (name.isEmpty())
        name = kplat::envValue(QStringLiteral("PROCESSOR_IDENTIFIER"));
    return name.trimmed();
}

QString baseBoardText()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS");
    return QStringLiteral("%1|%2").arg(readRegistryString(key, QStringLiteral("BaseBoardManufacturer")),
                                       readRegistryString(key, QStringLiteral("BaseBoardProduct")));
}

QString systemVolumeSerial()
{
    QString drive = kplat::envValue(QStringLiteral("SystemDrive")).trimmed();
    // An unset SystemDrive falls back to C:.
    if (drive.isEmpty())
        drive = QStringLiteral("C:");
    // Only the first character, upper-cased, is passed on; a value not starting with a letter
    // gives an empty serial.
    if (!drive.at(0).isLetter())
        return QString();
    const auto serial = kplat::volumeSerialNumber(drive.at(0).toUpper());
    return serial ? QString::number(*serial, 16) : QString();
}

QString osVersionText()
{
    const QString product = readRegistryString(QLatin1String(kCurrentVersionKey), QStringLiteral("ProductName"));
    const QString build = readRegistryString(QLatin1String(kCurrentVersionKey), QStringLiteral("CurrentBuildNumber"));
    const auto v = kplat::osVersion();
    // A missing platform version shows as 0.0.
    QString version = QStringLiteral("%1.%2").arg(v ? v->major : 0).arg(v ? v->minor : 0);
    if (!build.isEmpty())
        version += QLatin1Char('.') + build;
    else if (v && v->build >= 0)
        version += QLatin1Char('.') + QString::number(v->build);
    if (product.isEmpty())
        return QStringLiteral("Windows ") + version;
    return QStringLiteral("%1 %2").arg(product, version);
}

QString screenResolutionText()
{
    const auto s = kplat::primaryScreenSize();
    return s ? QStringLiteral("%1*%2").arg(s->width).arg(s->height) : QString();
}

bool systemDiskUsage(qint64* total, qint64* used)
{
    qint64 t = 0, u = 0;
    // Always drive C, not the SystemDrive that systemVolumeSerial reads.
    const QChar c = QLatin1Char('C');
    const auto m = kplat::Machine::current();
    bool ok = false;
    if (m->isReady(c)) {
        const qint64 tb = m->totalBytes(c);
        const qint64 fb = m->freeBytes(c);
        // Figures are taken only when free space fits inside a positive total; 500 GB total with
        // 120 GB free gives 380 GB used.
        if (tb > 0 && fb >= 0 && fb <= tb) {
            t = tb;
            u = tb - fb;
            ok = true;
        }
    }
    // Outputs are written even on failure, as zeros, and null pointers are skipped, so each
    // wrapper below asks for just one figure.
    if (total)
        *total = t;
    if (used)
        *used = u;
    return ok;
}

qint64 systemDiskTotalBytes()
{
    qint64 t = 0;
    systemDiskUsage(&t, nullptr);
    return t;
}

qint64 systemDiskUsedBytes()
{
    qint64 u = 0;
    systemDiskUsage(nullptr, &u);
    return u;
}
