/*
 * Shared mover helpers: path text cleaning, free-space measurement and target-drive choice through
 * the platform's Machine view of drives, the still-existing places held by open moves as read from
 * the stored move histories, and byte-for-byte comparison of files and trees. normalizePath gives
 * availableBytes, pickTargetDrive and openMoveTargets one path form to compare. sameFileContent
 * underlies holdsEveryFileOf, which the settle code uses to decide which side of an interrupted
 * move holds everything.
 */
#include "moverhelpers.h"

#include "kit/pathtext.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "platform/machine.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

bool isSystemDrive(const kplat::Machine& m, const kplat::Drive& d)
{
    // The system letter comparison is case-sensitive; only the C test upper-cases, so C counts as
    // a system drive whatever the machine reports.
    return d.letter == m.systemDriveLetter() || d.letter.toUpper() == QLatin1Char('C');
}

} // namespace

QString normalizePath(const QString& path)
{
    QString p = path.trimmed();
    if (p.isEmpty())
        return QString();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    p = QDir::cleanPath(p);
    // "C:" alone names the current folder of that drive; the root keeps its "/".
    if (p.size() == 2 && p.at(1) == QLatin1Char(':') && p.at(0).isLetter())
        p += QLatin1Char('/');
    return p;
}

qint64 availableBytes(const QString& path)
{
    const QString p = normalizePath(path);
    if (p.isEmpty())
        return -1;
    const auto machine = kplat::Machine::current();
    const auto drive = machine->driveOf(p);
    // An unknown drive or one that is not ready gives -1 before any file system query.
    if (!drive || !machine->isReady(drive->letter))
        return -1;
    // A drive with fixedFreeBytes of zero or more is measured by the machine, not by QStorageInfo.
    if (drive->fixedFreeBytes >= 0)
        return machine->freeBytes(drive->letter);
    // The nearest folder that exists decides; a target made later lands there.
    QString probe = p;
    // Climbs parent by parent while the text is longer than the drive's host root; with only
    // "E:/Moved" existing, "E:/Moved/New/Deep" is probed at "E:/Moved".
    while (probe.size() > drive->hostRoot.size() && !QFileInfo(probe).isDir())
        probe = QFileInfo(probe).path();
    const QStorageInfo si(probe);
    if (!si.isValid() || !si.isReady())
        return -1;
    return si.bytesAvailable();
}

QString pickTargetDrive(qint64 neededBytes, const QString& folderName)
{
    const auto machine = kplat::Machine::current();
    // Drives are tried in the machine's order and the first fit wins, so a later drive with more
    // room is never preferred.
    for (const kplat::Drive& d : machine->drives()) {
        const QString root = normalizePath(d.hostRoot);
        if (root.isEmpty() || isSystemDrive(*machine, d) || !machine->isReady(d.letter))
            continue;
        // A failed measurement (-1) is below any positive need, so that drive is skipped; a need
        // of zero or less skips the check.
        if (neededBytes > 0 && availableBytes(root) < neededBytes)
            continue;
        return root + QLatin1Char('/') + folderName;
    }
    return QString();
}

QString firstNonSystemDrive()
{
    const auto machine = kplat::Machine::current();
    for (const kplat::Drive& d : machine->drives()) {
        // No readiness check here, so a drive that is not ready still qualifies.
        const QString root = QDir::cleanPath(QDir::fromNativeSeparators(d.hostRoot));
        if (!root.isEmpty() && !isSystemDrive(*machine, d))
            return root;
    }
    return QDir::cleanPath(kplat::knownFolderPath(kplat::KnownFolder::Documents));
}

QStringList openMoveTargets(const QString& skipFolderKey, const QString& skipProgramFolder, QString* readError)
{
    const MoveHistories histories = CDataManager::instance()->readMoveHistories();
    // Without readError a failed read does not stop; the lists are used as they came back.
    if (!histories.ok && readError) {
        *readError = histories.errorText;
        return QStringList();
    }
    QStringList out;
    for (const DirMoveRecord& r : histories.folders)
        if (skipFolderKey.isEmpty() || r.itemKey != skipFolderKey)
            out << normalizePath(r.targetPath);
    for (const FileMoveRecord& r : histories.files)
        out << normalizePath(r.targetPath);
    // Program paths go through normalizeFsPath and machinePath and are compared
    // case-insensitively, so a skip folder in another spelling still matches; folders are skipped
    // by item key, files never.
    const QString skipProgram = skipProgramFolder.isEmpty()
                                  ? QString()
                                  : normalizePath(kplat::machinePath(normalizeFsPath(skipProgramFolder)));
    for (const SoftwareMoveRecord& r : histories.programs) {
        const QString p = normalizePath(kplat::machinePath(normalizeFsPath(r.targetPath)));
        if (skipProgram.isEmpty() || p.compare(skipProgram, Qt::CaseInsensitive) != 0)
            out << p;
    }
    // A record whose files are gone holds nothing.
    QStringList held;
    // isSymLink is asked first, so a link whose target is gone still counts as held.
    for (const QString& p : out)
        if (!p.isEmpty() && (kplat::isSymLink(p) || QFileInfo::exists(p)))
            held << p;
    return held;
}

bool holdsAnyOf(const QString& folder, const QStringList& paths)
{
    for (const QString& p : paths)
        if (kplat::isSameOrUnder(p, folder))
            return true;
    return false;
}

// Reads a in 64 KiB chunks and takes exactly as many bytes from b for each, so short reads on
// either file cannot misalign the comparison.
bool sameFileContent(const QString& a, const QString& b)
{
    if (!kplat::isRegularFile(a) || !kplat::isRegularFile(b) || QFileInfo(a).size() != QFileInfo(b).size())
        return false;
    const int fa = kplat::openFileForReading(a);
    const int fb = kplat::openFileForReading(b);
    // If either open fails the loop never runs and the result is false; only descriptors that
    // opened are closed.
    bool same = fa >= 0 && fb >= 0;
    QByteArray ba(1 << 16, Qt::Uninitialized);
    QByteArray bb(1 << 16, Qt::Uninitialized);
    while (same) {
        const ssize_t na = ::read(fa, ba.data(), size_t(ba.size()));
        if (na < 0 && errno == EINTR)
            continue;
        // End of a or a read error ends the loop; equal only when a ended with 0 and one more read
        // on b also gives 0, so a b that grew after the size check differs.
        if (na <= 0) {
            char extra;
            same = na == 0 && ::read(fb, &extra, 1) == 0;
            break;
        }
        ssize_t got = 0;
        // A b that ends early leaves got below na, which makes the result false.
        while (got < na) {
            const ssize_t nb = ::read(fb, bb.data() + got, size_t(na - got));
            if (nb < 0 && errno == EINTR)
                continue;
            if (nb <= 0)
                break;
            got += nb;
        }
        same = got == na && std::memcmp(ba.constData(), bb.constData(), size_t(na)) == 0;
    }
    if (fa >= 0)
        ::close(fa);
    if (fb >= 0)
        ::close(fb);
    return same;
}

bool holdsEveryFileOf(const QString& to, const QString& from)
{
    const QString base = QDir::cleanPath(from);
    const QString into = QDir::cleanPath(to);
    bool all = true;
    // Each file maps by swapping the from prefix: base "D:/A", file "D:/A/x/y.bin", into "E:/B"
    // compares with "E:/B/x/y.bin". With no file, all stays true.
    kplat::walkFiles(base, [&](const kplat::FileEntry& e) {
        all = sameFileContent(e.path, into + e.path.mid(base.size()));
        return all;
    });
    return all;
}
