#pragma once
// What the server client reports about the machine: the device code (the
// server's name for this machine, also computed by the setup front-end from
// the same three sources), the Windows version text of the User-Agent, the
// screen resolution and the size and use of the system disk. All of it is read
// through the platform layer.

#include <QString>

// The process-wide device-code holder, created empty on first use and never
// freed; null only if it could not be created.
QString* deviceCodeHolder();
// A copy of the device code; the first call computes it into the holder. Safe
// when several threads ask for the first time at once: the code is computed
// once and every caller gets the same text.
QString deviceCode(QString* holder);
// The lower-case hexadecimal MD5 of the UTF-8 text of the volume serial, the
// processor name and the baseboard text, empty ones left out, joined by "|".
QString computeDeviceCode();
// The text computeDeviceCode hashes.
QString deviceCodeSource();

// "<ProductName> <major>.<minor>.<build>", or "Windows <major>.<minor>..."
// without a product name.
QString osVersionText();
// "<width>*<height>" of the primary screen, empty without one.
QString screenResolutionText();
// Total and used bytes of "C:/", 0 when they cannot be read.
qint64 systemDiskTotalBytes();
qint64 systemDiskUsedBytes();
bool systemDiskUsage(qint64* total, qint64* used);

// A registry value as trimmed text ("HKEY_LOCAL_MACHINE\..." and the value
// name); numbers give their decimal text; empty when missing.
QString readRegistryString(const QString& keyPath, const QString& valueName);
QString processorName();
// "<maker>|<product>", each trimmed; a lone "|" when both are missing.
QString baseBoardText();
// The system volume's serial in lower-case hexadecimal without leading zeros,
// empty when it cannot be read.
QString systemVolumeSerial();
