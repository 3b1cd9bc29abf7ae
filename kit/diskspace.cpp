/*
 * Turns platform drive figures into DiskSpace records: driveSpace measures one lettered drive,
 * diskSpace and systemDiskSpace choose which letter, and allDisksSpace sums every ready lettered
 * drive. A missing machine, an unknown drive or a failed measurement yields a default record of
 * zeros and empty texts. The *Info functions only copy a record's six fields out through whichever
 * pointers are non-null.
 */
#include "diskspace.h"

#include "sizetext.h"

#include "platform/machine.h"
#include "platform/paths.h"

namespace {

// Bytes per gibibyte, 2^30: 107374182400 bytes gives exactly 100.0.
constexpr double kGiB = 1073741824.0;

template <typename T>
void put(T* out, const T& value)
{
    // Callers pass null for any figure they do not want, so every out pointer is optional.
    if (out)
        *out = value;
}

void spread(const DiskSpace& s, double* totalGB, double* usedGB, double* freeGB,
            QString* totalText, QString* usedText, QString* freeText)
{
    put(totalGB, s.totalGB);
    put(usedGB, s.usedGB);
    put(freeGB, s.freeGB);
    put(totalText, s.totalText);
    put(usedText, s.usedText);
    put(freeText, s.freeText);
}

DiskSpace driveSpace(const kplat::Machine& m, QChar letter)
{
    DiskSpace s;
    // A drive that is not ready is never asked for its sizes; the record stays all zeros with
    // empty texts.
    if (!m.isReady(letter))
        return s;
    const qint64 total = m.totalBytes(letter);
    const qint64 free = m.volumeFreeBytes(letter);
    if (total < 0 || free < 0)
        return s;
    s.totalGB = double(total) / kGiB;
    s.freeGB = double(free) / kGiB;
    // Used is derived, not measured: 100.0 total and 37.5 free give 62.5.
    s.usedGB = s.totalGB - s.freeGB;
    s.totalText = formatSize(total);
    s.usedText = formatSize(total - free);
    s.freeText = formatSize(free);
    return s;
}

} // namespace

DiskSpace diskSpace(const QString& path)
{
    const auto m = kplat::Machine::current();
    if (!m || path.isEmpty())
        return DiskSpace();
    const QString host = kplat::hostPath(path);
    const auto d = m->driveOf(host);
    return d ? driveSpace(*m, d->letter) : DiskSpace();
}

DiskSpace systemDiskSpace()
{
    const auto m = kplat::Machine::current();
    return m ? driveSpace(*m, m->systemDriveLetter()) : DiskSpace();
}

DiskSpace allDisksSpace()
{
    qint64 totalBytes = 0;
    double usedBytes = 0;
    double freeBytes = 0;
    // Drives that fail the letter, readiness or capacity checks add nothing; with no machine or no
    // drive counted, every sum stays 0.
    if (const auto m = kplat::Machine::current()) {
        for (const kplat::Drive& d : m->drives()) {
            const QChar letter = d.letter.toUpper();
            // Upper-casing first counts a lower-case "d" like "D"; anything outside A–Z is
            // skipped.
            if (letter < QLatin1Char('A') || letter > QLatin1Char('Z') || !m->isReady(letter))
                continue;
            const qint64 total = m->totalBytes(letter);
            const qint64 free = m->volumeFreeBytes(letter);
            // Unlike driveSpace, a zero total is also skipped here, so a drive reporting no
            // capacity adds nothing.
            if (total <= 0 || free < 0)
                continue;
            totalBytes += total;
            usedBytes += double(total - free);
            freeBytes += double(free);
        }
    }
    DiskSpace s;
    s.totalGB = double(totalBytes) / kGiB;
    s.usedGB = usedBytes / kGiB;
    s.freeGB = freeBytes / kGiB;
    s.totalText = formatSize(totalBytes);
    // The used and free texts are formatted from the summed gigabyte figures turned back into
    // bytes.
    s.usedText = formatSize(qint64(s.usedGB * kGiB));
    s.freeText = formatSize(qint64(s.freeGB * kGiB));
    return s;
}

void diskSpaceInfo(const QString& path, double* totalGB, double* usedGB, double* freeGB,
                   QString* totalText, QString* usedText, QString* freeText)
{
    spread(diskSpace(path), totalGB, usedGB, freeGB, totalText, usedText, freeText);
}

void systemDiskSpaceInfo(double* totalGB, double* usedGB, double* freeGB,
                         QString* totalText, QString* usedText, QString* freeText)
{
    spread(systemDiskSpace(), totalGB, usedGB, freeGB, totalText, usedText, freeText);
}

void allDisksSpaceInfo(double* totalGB, double* usedGB, double* freeGB,
                       QString* totalText, QString* usedText, QString* freeText)
{
    spread(allDisksSpace(), totalGB, usedGB, freeGB, totalText, usedText, freeText);
}
