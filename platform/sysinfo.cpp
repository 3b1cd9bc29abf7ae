/*
 * Answers system queries (drive serial numbers, OS version, screen DPI and size, memory figures)
 * from the current Machine and its Registry. It also converts text to and from the ANSI code page
 * through a GBK codec, falling back to Latin-1 when that codec is unavailable.
 */
#include "sysinfo.h"

#include "machine.h"
#include "registry.h"

#include <QTextCodec>

namespace kplat {

std::optional<quint32> volumeSerialNumber(QChar driveLetter)
{
    const auto m = Machine::current();
    const auto d = m->drive(driveLetter);
    // A drive that exists but is not ready yields nothing, as a missing drive does.
    if (!d || !m->isReady(driveLetter))
        return std::nullopt;
    return d->serial;
}

std::optional<quint32> volumeSerialNumberOfRoot(const QString& windowsRoot)
{
    // Only a bare root such as "C:\" is accepted: three characters, an ASCII letter, a colon and a
    // backslash. "c:\" is looked up as 'C', while "C:" or "C:\x" yield nothing.
    if (windowsRoot.size() != 3 || !windowsRoot.at(0).isLetter() || windowsRoot.at(0).unicode() > 127
        || windowsRoot.at(1) != QLatin1Char(':') || windowsRoot.at(2) != QLatin1Char('\\'))
        return std::nullopt;
    return volumeSerialNumber(windowsRoot.at(0).toUpper());
}

std::optional<OsVersion> osVersion()
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // Only the major number is required. Minor and build keep the values OsVersion gives them when
    // their registry values are missing.
    const auto major = Registry::value(key, QStringLiteral("CurrentMajorVersionNumber"));
    if (!major)
        return std::nullopt;
    OsVersion v;
    v.major = int(major->toUInt64());
    if (const auto minor = Registry::value(key, QStringLiteral("CurrentMinorVersionNumber")))
        v.minor = int(minor->toUInt64());
    if (const auto build = Registry::value(key, QStringLiteral("CurrentBuildNumber")))
        v.build = int(build->toUInt64());
    return v;
}

int screenDpi()
{
    const int dpi = Machine::current()->screenDpi();
    // A DPI of zero or below falls back to 96.
    return dpi > 0 ? dpi : 96;
}

std::optional<ScreenSize> primaryScreenSize()
{
    const MachineDescription& d = Machine::current()->description();
    if (d.screenWidth <= 0 || d.screenHeight <= 0)
        return std::nullopt;
    return ScreenSize{d.screenWidth, d.screenHeight};
}

std::optional<PerformanceInfo> performanceInfo()
{
    const MachineDescription& d = Machine::current()->description();
    // A zero page size means the memory figures are unknown.
    if (d.pageSize == 0)
        return std::nullopt;
    return PerformanceInfo{d.commitLimitPages, d.physicalTotalPages, d.pageSize};
}

namespace {

QTextCodec* ansiCodec()
{
    // Looked up once, on first use; it may be null, which selects the Latin-1 paths below.
    static QTextCodec* const codec = QTextCodec::codecForName("GBK");
    return codec;
}

} // namespace

QString fromAnsiCodePage(const QByteArray& bytes)
{
    QTextCodec* c = ansiCodec();
    return c ? c->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QByteArray toAnsiCodePage(const QString& text, bool* exact)
{
    QTextCodec* c = ansiCodec();
    if (!c) {
        bool ok = true;
        QByteArray out;
        for (const QChar ch : text) {
            // Each character below 256 becomes its own byte, and any other becomes '?' and clears
            // exact. For example, "aé€" gives 'a', 0xE9, '?' with exact false.
            ok = ok && ch.unicode() < 256;
            out.append(ch.unicode() < 256 ? char(ch.unicode()) : '?');
        }
        if (exact)
            *exact = ok;
        return out;
    }
    QTextCodec::ConverterState state(QTextCodec::DefaultConversion);
    const QByteArray out = c->fromUnicode(text.constData(), text.size(), &state);
    // The text is exact only when the codec met no character it could not map.
    if (exact)
        *exact = state.invalidChars == 0;
    return out;
}

} // namespace kplat
