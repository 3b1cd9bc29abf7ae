#pragma once
// System information the suite reads from the machine: volume serial numbers,
// the OS version numbers, the screen's pixel density and the memory figures.
// Processor and baseboard names are registry values and are read through the
// registry by the features themselves.

#include <QByteArray>
#include <QChar>
#include <QString>
#include <optional>

namespace kplat {

// Serial number of the volume in a drive; nullopt when the drive is not ready.
std::optional<quint32> volumeSerialNumber(QChar driveLetter);
// The same for a volume named by its root in Windows form, as the volume query
// takes it: a drive letter, a colon and one backslash ("C:\"). Any other text
// (no backslash, two of them, a folder) names no volume.
std::optional<quint32> volumeSerialNumberOfRoot(const QString& windowsRoot);

struct OsVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};
// From "HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows NT\CurrentVersion"
// (CurrentMajorVersionNumber, CurrentMinorVersionNumber, CurrentBuildNumber);
// nullopt when the machine has no version recorded.
std::optional<OsVersion> osVersion();

// Horizontal pixel density of the screen (dots per inch), 96 when unknown.
int screenDpi();

struct ScreenSize {
    int width = 0;
    int height = 0;
};
// The primary screen's size in device-independent pixels; nullopt when the
// machine has no screen.
std::optional<ScreenSize> primaryScreenSize();

struct PerformanceInfo {
    quint32 commitLimitPages = 0;
    quint32 physicalTotalPages = 0;
    quint32 pageSize = 0;
};
// The system's performance figures; nullopt when the query fails.
std::optional<PerformanceInfo> performanceInfo();

// The system's 8-bit ("ANSI") code page, code page 936 (GBK) on the
// Simplified Chinese system the suite targets: what the console tools print
// and what the 8-bit fields of file formats hold.
QString fromAnsiCodePage(const QByteArray& bytes);
// exact (may be null) tells whether every character had a code; the others
// become "?".
QByteArray toAnsiCodePage(const QString& text, bool* exact = nullptr);

} // namespace kplat
