/*
 * Gathers machine facts for the setup front-end. Registry texts below HKEY_LOCAL_MACHINE,
 * environment variables and the system volume's serial feed deviceCodeText, and computeDeviceCode
 * hashes the joined parts with MD5. deviceCode keeps the result in a function-local static string
 * guarded by a function-local mutex, so calls are serialised and a non-empty code is computed only
 * once. resetDeviceCodeCache clears that string under the same lock. osDisplayName combines the
 * registry's product name and build text with the platform's version numbers.
 */
#include "setupdevice.h"

#include "setuptext.h"

#include "platform/environment.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

#include <QCryptographicHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

namespace ksetup {

namespace {

// Created on first use, so the lock exists before any caller of deviceCode or resetDeviceCodeCache
// takes it.
QMutex& cacheMutex()
{
    static QMutex m;
    return m;
}

QString& cache()
{
    static QString code;
    return code;
}

// Registry text that carries its terminator or embedded zeros keeps only the part before the first
// U+0000.
QString upToZero(const QString& s)
{
    const int z = s.indexOf(QChar(0));
    return z < 0 ? s : s.left(z);
}

} // namespace

QString readHklmString(const QString& key, const QString& valueName)
{
    // An absent value and a value of a non-string type both give an empty result, so callers treat
    // missing and wrong data alike.
    const auto v = kplat::Registry::value(QStringLiteral("HKEY_LOCAL_MACHINE\\") + key, valueName);
    if (!v || (v->type != kplat::RegType::Sz && v->type != kplat::RegType::ExpandSz))
        return QString();
    QString text = upToZero(v->data.toString());
    int end = text.size();
    // Only spaces are stripped, and only at the end: "Intel(R)  " becomes "Intel(R)", while
    // leading blanks and tabs stay.
    while (end > 0 && text.at(end - 1) == QLatin1Char(' '))
        --end;
    text.truncate(end);
    return text;
}

QString readEnvironmentString(const QString& name)
{
    const QString v = kplat::envValue(name);
    return v.isNull() ? QString() : v;
}

QString cpuName()
{
    const QString name = readHklmString(QStringLiteral("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"),
                                        QStringLiteral("ProcessorNameString"));
    // An empty or missing registry name falls back to PROCESSOR_IDENTIFIER as given, so the hashed
    // text depends on which source answered.
    return name.isEmpty() ? readEnvironmentString(QStringLiteral("PROCESSOR_IDENTIFIER")) : name;
}

QString baseboardText()
{
    const QString key = QStringLiteral("HARDWARE\\DESCRIPTION\\System\\BIOS");
    // With neither value the result is "|", which deviceCodeText reads as no baseboard.
    return readHklmString(key, QStringLiteral("BaseBoardManufacturer")) + QLatin1Char('|')
           + readHklmString(key, QStringLiteral("BaseBoardProduct"));
}

QString systemVolumeSerial()
{
    QString root = readEnvironmentString(QStringLiteral("SystemDrive"));
    if (root.isEmpty())
        root = QStringLiteral("C:");
    // Without SystemDrive the root is "C:\"; a value such as "C:" gains its backslash, so the
    // platform call is always given a root folder.
    if (!root.endsWith(QLatin1Char('\\')))
        root += QLatin1Char('\\');
    const auto serial = kplat::volumeSerialNumberOfRoot(root);
    // Lower-case hexadecimal without padding: serial 0x0A1B2C3D gives "a1b2c3d".
    return serial ? QString::number(*serial, 16) : QString();
}

QString md5Hex(const QString& text)
{
    // wideToUtf8 stops at the first zero, so a text starting with U+0000 gives an empty hash
    // rather than the hash of nothing.
    const QByteArray utf8 = wideToUtf8(text);
    if (utf8.isEmpty())
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Md5).toHex());
}

QString deviceCodeText()
{
    QStringList parts;
    const QString serial = systemVolumeSerial();
    if (!serial.isEmpty())
        parts << serial;
    const QString cpu = cpuName();
    if (!cpu.isEmpty())
        parts << cpu;
    const QString board = baseboardText();
    // Parts keep the fixed order serial, processor, board, and missing ones are left out rather
    // than left empty: without a serial the text is "<cpu>|<maker>|<product>".
    if (board != QLatin1String("|"))
        parts << board;
    return parts.join(QLatin1Char('|'));
}

QString computeDeviceCode()
{
    const QString text = deviceCodeText();
    // With no parts, hashing is skipped and the code is empty, which deviceCode computes again at
    // its next call.
    return text.isEmpty() ? QString() : md5Hex(text);
}

QString deviceCode()
{
    QMutexLocker lock(&cacheMutex());
    // Empty means either not yet computed or computed as nothing; in both cases the computation
    // runs again.
    if (cache().isEmpty())
        cache() = computeDeviceCode();
    return cache();
}

void resetDeviceCodeCache()
{
    QMutexLocker lock(&cacheMutex());
    cache().clear();
}

QString osDisplayName()
{
    const QString key = QStringLiteral("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    const QString product = readHklmString(key, QStringLiteral("ProductName"));
    const QString buildText = readHklmString(key, QStringLiteral("CurrentBuildNumber"));
    // When the version query fails, a default-constructed OsVersion supplies the numbers.
    const kplat::OsVersion v = kplat::osVersion().value_or(kplat::OsVersion());
    QString version = QStringLiteral("%1.%2.").arg(v.major).arg(v.minor);
    // The registry's build text is preferred over the numeric build, e.g. "10.0." followed by
    // "19045".
    version += buildText.isEmpty() ? QString::number(v.build) : buildText;
    return (product.isEmpty() ? QStringLiteral("Windows") : product) + QLatin1Char(' ') + version;
}

} // namespace ksetup
