/*
 * Qt Test cases for the kplat file layer, each run inside a ktest::TestMachine that maps
 * Windows-style paths such as C:\Temp onto real folders, so that links, pipes, odd names and a
 * second file system can be set up for real. Each case builds a small tree through the machine and
 * injects failures with the global faults:: hooks. It then checks what deletes, walks, copies,
 * writes, renames, moves and reboot-time deletions report and leave on disk. makeVictim plants a
 * Docs folder that the tree reaches only through symbolic links, and victimIntact or snapshot then
 * prove that no "Under" call acted through such a link or outside its root. Injected faults
 * persist until faults::reset(), so each step that must run unhindered is preceded by one.
 */
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "tests/support/linkswapper.h"
#include "tests/support/pipes.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kplat;

// Each private slot is one Qt Test case; a slot with a _data twin runs once per row the twin adds,
// reading the row's columns with QFETCH.
class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void deleteStatuses();
    void readOnlyIsClearedNarrowly();
    void walksNeverFollowLinks();
    void walkStopsWhenAsked();
    void walkPassesOverSmallFiles();
    void hasLinkBelowFindsPlantedLinks();
    void removeTreeLeavesLinkTargets();
    void copyIsAtomicAndInjectable();
    void temporaryCopiesAreNoUserFiles();
    void renameInjection();
    void drivesAreOnDifferentFileSystems();
    void recycleBins();

    void confinedFileDelete_data();
    void confinedFileDelete();
    void confinedDeleteKeepsModeOfWhatStays();
    void confinedDeleteReachesNamesPathsCannotSpell();
    void namesWithNulNameNothing();
    void pipesAreNeverWaitedOn();
    void confinedTreeDelete();
    void confinedTreeFaultsAndStop();
    void swapAtTheWorstMomentNeverReachesTheTarget();
    void swapRaceOnTreeDelete();
    void makeDirsNeverThroughLinks();
    void wholeWritesAndAppendsNeverThroughLinks();
    void piecewiseWritesNeverThroughLinks();
    void emptyFoldersAndLinksConfined();
    void confinedRename();
    void moveAcrossFileSystems();
    void moveUndoesItselfAfterEveryFailure_data();
    void moveUndoesItselfAfterEveryFailure();
    void moveOfSingleFiles();
    void swapRaceOnMove();
    void deletionAtNextStart();
};

// Covers the three answers of the plain deleteFile: Deleted, Failed for a name with nothing there,
// and InUse for a file marked in use, a folder, or a file whose folder refuses changes.
void TestFiles::deleteStatuses()
{
    ktest::TestMachine tm;
    const QString dir = tm.path(QStringLiteral("C:\\Temp"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/a.tmp"), "a"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/b.tmp"), "b"));
    QCOMPARE(deleteFile(dir + QStringLiteral("/a.tmp")), DeleteStatus::Deleted);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/a.tmp")));
    // The second delete of the same name finds nothing, and a missing file is Failed rather than
    // Deleted.
    QCOMPARE(deleteFile(dir + QStringLiteral("/a.tmp")), DeleteStatus::Failed);   // missing
    faults::markInUse(dir + QStringLiteral("/b.tmp"));
    QCOMPARE(deleteFile(dir + QStringLiteral("/b.tmp")), DeleteStatus::InUse);
    QVERIFY(QFile::exists(dir + QStringLiteral("/b.tmp")));
    // A folder is refused like the target system's access-denied answer.
    QCOMPARE(deleteFile(dir), DeleteStatus::InUse);
    QVERIFY(QFileInfo(dir).isDir());
    // The superuser ignores permission bits and would delete c.tmp anyway, so the locked-folder
    // case only runs for an ordinary user.
    if (::geteuid() != 0) {
        // A folder that refuses changes makes its files "in use".
        QVERIFY(tm.writeFile(dir + QStringLiteral("/locked/c.tmp"), "c"));
        // The owner keeps read and search on the folder but loses write, so unlinking c.tmp is
        // refused by the system even though c.tmp itself is writable.
        QVERIFY(QFile::setPermissions(dir + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(deleteFile(dir + QStringLiteral("/locked/c.tmp")), DeleteStatus::InUse);
    }
}

// isReadOnly and clearReadOnly must touch only the owner's write bit, and only on the file itself,
// never on what a link names.
void TestFiles::readOnlyIsClearedNarrowly()
{
    ktest::TestMachine tm;
    const QString f = tm.path(QStringLiteral("C:\\Temp\\ro.txt"));
    QVERIFY(tm.writeFile(f, "x"));
    // 0440 gives read to owner and group and write to nobody, which isReadOnly must report.
    QVERIFY(::chmod(QFile::encodeName(f).constData(), 0440) == 0);
    QVERIFY(isReadOnly(f));
    QVERIFY(clearReadOnly(f));
    QVERIFY(!isReadOnly(f));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(f).constData(), &st) == 0);
    // 0440 plus owner write is 0640; a clear that also granted group or others write would give
    // 0660 or 0666 here.
    QCOMPARE(int(st.st_mode & 0777), 0640);   // owner write only; group and others unchanged

    // Never through a link: the target keeps its mode.
    const QString target = tm.path(QStringLiteral("C:\\Temp\\target.txt"));
    QVERIFY(tm.writeFile(target, "t"));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    const QString link = tm.path(QStringLiteral("C:\\Temp\\link.txt"));
    QVERIFY(QFile::link(target, link));
    // clearReadOnly on a link fails instead of changing the target's mode; deleting the link then
    // removes only the link, and the 0444 target stays read-only.
    QVERIFY(!clearReadOnly(link));
    QVERIFY(isReadOnly(target));
    QCOMPARE(deleteFile(link), DeleteStatus::Deleted);
    QVERIFY(QFile::exists(target));
}

// The real files hold 10 + 20 + 40 = 70 bytes; linkdir names a folder with a 1000-byte file and
// linkfile.bin names that same file, so any followed link would push the total to 1070 or more.
void TestFiles::walksNeverFollowLinks()
{
    ktest::TestMachine tm;
    const QString base = tm.path(QStringLiteral("C:\\Walk"));
    QVERIFY(tm.writeFileOfSize(base + QStringLiteral("/a.bin"), 10));
    QVERIFY(tm.writeFileOfSize(base + QStringLiteral("/sub/b.bin"), 20));
    QVERIFY(tm.writeFileOfSize(base + QStringLiteral("/.hidden/c.bin"), 40));
    QVERIFY(tm.writeFileOfSize(tm.path(QStringLiteral("C:\\Outside\\big.bin")), 1000));
    QVERIFY(QFile::link(tm.path(QStringLiteral("C:\\Outside")), base + QStringLiteral("/linkdir")));
    QVERIFY(QFile::link(tm.path(QStringLiteral("C:\\Outside\\big.bin")), base + QStringLiteral("/linkfile.bin")));

    QStringList seen;
    qint64 bytes = 0;
    walkFiles(base, [&](const FileEntry& e) {
        // Stripping base plus its separating slash leaves paths relative to the walk, such as
        // "sub/b.bin".
        seen.append(e.path.mid(base.size() + 1));
        bytes += e.size;
        return true;
    });
    // The walk's order is not part of the contract, so the list is sorted before comparing.
    seen.sort();
    QCOMPARE(seen, (QStringList{QStringLiteral(".hidden/c.bin"), QStringLiteral("a.bin"), QStringLiteral("sub/b.bin")}));
    QCOMPARE(bytes, 70);
    QCOMPARE(treeSize(base), 70);

    // With includeHidden off the whole .hidden folder is skipped, leaving 3 - 1 = 2 files.
    WalkOptions noHidden;
    noHidden.includeHidden = false;
    int count = 0;
    walkFiles(base, [&](const FileEntry&) { ++count; return true; }, noHidden);
    QCOMPARE(count, 2);

    // A link given as the root is not followed either.
    QCOMPARE(treeSize(base + QStringLiteral("/linkdir")), 0);
}

// The callback raises the shared stop flag at the fifth file; the walk checks it before the next
// entry, so exactly 5 callbacks run and walkFiles reports an unfinished walk by returning false.
void TestFiles::walkStopsWhenAsked()
{
    ktest::TestMachine tm;
    const QString base = tm.path(QStringLiteral("C:\\Many"));
    for (int i = 0; i < 50; ++i)
        QVERIFY(tm.writeFile(base + QStringLiteral("/f%1").arg(i), "x"));
    std::atomic_bool stop{false};
    WalkOptions o;
    o.stop = &stop;
    int n = 0;
    const bool finished = walkFiles(base, [&](const FileEntry&) {
        if (++n == 5)
            stop = true;
        return true;
    }, o);
    QVERIFY(!finished);
    QCOMPARE(n, 5);
}

// minFileSize is an inclusive lower bound: with 100, the 99-byte file is passed over while the
// 100-byte and 150-byte files are reported, including one in a subfolder.
void TestFiles::walkPassesOverSmallFiles()
{
    ktest::TestMachine tm;
    const QString dir = tm.path(QStringLiteral("C:\\Sizes"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/small"), QByteArray(99, 's')));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/exact"), QByteArray(100, 'e')));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/sub/large"), QByteArray(150, 'l')));
    WalkOptions o;
    o.minFileSize = 100;
    QStringList seen;
    walkFiles(dir, [&](const FileEntry& e) {
        seen << e.path.mid(dir.size() + 1);
        return true;
    }, o);
    seen.sort();
    QCOMPARE(seen, (QStringList{QStringLiteral("exact"), QStringLiteral("sub/large")}));
    seen.clear();
    // The size filter also holds when the root given is itself a file: the 99-byte small yields no
    // entry at all.
    walkFiles(dir + QStringLiteral("/small"), [&](const FileEntry& e) {
        seen << e.path;
        return true;
    }, o);
    QVERIFY(seen.isEmpty());
}

// hasLinkBelow reports whether any component between base and the path is a link, the last one
// included.
void TestFiles::hasLinkBelowFindsPlantedLinks()
{
    ktest::TestMachine tm;
    const QString base = tm.path(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp"));
    QVERIFY(tm.writeFile(base + QStringLiteral("/real/x.tmp"), "x"));
    QVERIFY(!hasLinkBelow(base, base + QStringLiteral("/real/x.tmp")));
    QVERIFY(tm.makeDir(tm.path(QStringLiteral("D:\\Precious"))));
    QVERIFY(QFile::link(tm.path(QStringLiteral("D:\\Precious")), base + QStringLiteral("/planted")));
    // doc.txt need not exist: the link planted on the way is enough; a path whose folder is
    // missing has no link to find, so it answers false.
    QVERIFY(hasLinkBelow(base, base + QStringLiteral("/planted/doc.txt")));
    QVERIFY(hasLinkBelow(base, base + QStringLiteral("/planted")));
    QVERIFY(!hasLinkBelow(base, base + QStringLiteral("/missing/doc.txt")));
}

// removeTree deletes the link a/link itself and never descends into it, so Keep's doc.txt survives
// while all of Junk goes.
void TestFiles::removeTreeLeavesLinkTargets()
{
    ktest::TestMachine tm;
    const QString keep = tm.path(QStringLiteral("D:\\Keep\\doc.txt"));
    QVERIFY(tm.writeFile(keep, "precious"));
    const QString dir = tm.path(QStringLiteral("C:\\Junk"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/a/b/c.tmp"), "x"));
    QVERIFY(QFile::link(tm.path(QStringLiteral("D:\\Keep")), dir + QStringLiteral("/a/link")));
    QVERIFY(removeTree(dir));
    QVERIFY(!QFileInfo::exists(dir));
    QVERIFY(QFile::exists(keep));
}

// copyFile must keep size and modification time, leave nothing partial when a write fails, never
// replace an existing target, and refuse a link as its source.
void TestFiles::copyIsAtomicAndInjectable()
{
    ktest::TestMachine tm;
    const QString src = tm.path(QStringLiteral("C:\\Big\\movie.mkv"));
    // 3 MiB + 7 bytes is well past the 1 MiB write limit injected below, so that copy fails part
    // way through.
    QVERIFY(tm.writeFileOfSize(src, 3 * 1024 * 1024 + 7));
    const QString dstDir = tm.path(QStringLiteral("D:\\Moved"));
    QVERIFY(tm.makeDir(dstDir));
    QString err;
    QVERIFY(copyFile(src, dstDir + QStringLiteral("/movie.mkv"), &err));
    QCOMPARE(QFileInfo(dstDir + QStringLiteral("/movie.mkv")).size(), QFileInfo(src).size());
    QCOMPARE(QFileInfo(dstDir + QStringLiteral("/movie.mkv")).lastModified(), QFileInfo(src).lastModified());

    // A device that fails after 1 MiB: no partial file is left behind.
    faults::failWritesAfterBytes(dstDir, 1024 * 1024);
    // Writes under dstDir fail after 1 MiB, so this copy stops early; it returns false with a
    // message and leaves no again.mkv.
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/again.mkv"), &err));
    QVERIFY(!err.isEmpty());
    QVERIFY(!QFileInfo::exists(dstDir + QStringLiteral("/again.mkv")));
    // Only movie.mkv is left: listing Hidden files too shows no temporary copy remains beside it
    // either.
    QCOMPARE(QDir(dstDir).entryList(QDir::Files | QDir::Hidden).size(), 1);
    faults::reset();

    // failCopyAfterFiles(1) lets one copy through and fails the next, so one.mkv arrives and
    // two.mkv never appears.
    faults::failCopyAfterFiles(1);
    QVERIFY(copyFile(src, dstDir + QStringLiteral("/one.mkv")));
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/two.mkv")));
    QVERIFY(!QFileInfo::exists(dstDir + QStringLiteral("/two.mkv")));

    // Nothing at the target is ever replaced.
    faults::reset();
    QVERIFY(tm.writeFile(dstDir + QStringLiteral("/taken.mkv"), "keep me"));
    // taken.mkv already exists, so the copy fails and its "keep me" content is read back
    // unchanged.
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/taken.mkv"), &err));
    QFile taken(dstDir + QStringLiteral("/taken.mkv"));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("keep me"));

    // A link is never copied as if it were its target.
    QVERIFY(QFile::link(src, tm.path(QStringLiteral("C:\\Big\\link.mkv"))));
    faults::reset();
    // The source here is a link to movie.mkv; copyFile refuses it instead of copying the target's
    // bytes.
    QVERIFY(!copyFile(tm.path(QStringLiteral("C:\\Big\\link.mkv")), dstDir + QStringLiteral("/link.mkv")));
}

// What an interrupted copy leaves is never a user's file: it is not listed,
// counted or moved, and it can be swept.
void TestFiles::temporaryCopiesAreNoUserFiles()
{
    // The cases fix the name rule: the temporary-copy suffix must end the name, optionally
    // followed by digits only, and must follow something; alone, in the middle, or with more
    // letters after it, it is no match.
    QVERIFY(isTemporaryCopyName(QStringLiteral("video.mp4.kestrune-part")));
    QVERIFY(isTemporaryCopyName(QStringLiteral("a.bin.kestrune-part12")));
    QVERIFY(!isTemporaryCopyName(QStringLiteral(".kestrune-part")));
    QVERIFY(!isTemporaryCopyName(QStringLiteral("a.kestrune-part.txt")));
    QVERIFY(!isTemporaryCopyName(QStringLiteral("a.kestrune-partial")));
    QVERIFY(!isTemporaryCopyName(QStringLiteral("notes.txt")));

    ktest::TestMachine tm;
    const QString src = tm.path(QStringLiteral("C:\\Users\\tester\\Videos\\trip"));
    QVERIFY(tm.writeFile(src + QStringLiteral("/clip.mp4"), QByteArray(5000, 'c')));
    QVERIFY(tm.writeFile(src + QStringLiteral("/clip.mp4.kestrune-part"), QByteArray(700, 'c')));
    QVERIFY(tm.writeFile(src + QStringLiteral("/sub/old.bin.kestrune-part3"), QByteArray(900, 'o')));
    QStringList listed;
    walkFiles(src, [&](const FileEntry& e) {
        listed << e.path.mid(src.size() + 1);
        return true;
    });
    // Both temporary copies, one in a subfolder, are left out by default, so only clip.mp4 is
    // listed and treeSize counts 5000 bytes instead of 5000 + 700 + 900 = 6600.
    QCOMPARE(listed, QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(treeSize(src), qint64(5000));

    // Moved to another file system: the copies stay behind no more than the
    // folder does, and none arrives.
    const QString dst = tm.path(QStringLiteral("D:\\trip"));
    ConfinedInfo info;
    // Source and target are on different drives; src vanishing entirely shows the move removed the
    // temporary copies along with the folder.
    QCOMPARE(int(moveUnder(src, dst, MoveOptions(), &info)), int(MoveStatus::Moved));
    QVERIFY(!QFileInfo::exists(src));
    QStringList arrived;
    WalkOptions all;
    // includeTemporaryCopies is turned on here so that a temporary copy that had arrived would
    // show up in the list.
    all.includeTemporaryCopies = true;
    walkFiles(dst, [&](const FileEntry& e) {
        arrived << e.path.mid(dst.size() + 1);
        return true;
    }, all);
    QCOMPARE(arrived, QStringList{QStringLiteral("clip.mp4")});

    QVERIFY(tm.writeFile(dst + QStringLiteral("/a/b.kestrune-part"), "x"));
    QVERIFY(tm.writeFile(dst + QStringLiteral("/a/b.kestrune-part1"), "x"));
    // With dst as both tree and root, the two new copies under a/ are removed and counted, 2,
    // while clip.mp4 stays.
    QCOMPARE(removeTemporaryCopiesUnder(dst, dst), 2);
    QVERIFY(QFileInfo::exists(dst + QStringLiteral("/clip.mp4")));
    QVERIFY(!QFileInfo::exists(dst + QStringLiteral("/a/b.kestrune-part")));
}

// failRenameAfter(1) lets the first renamePath succeed and fails the second, which must leave b in
// place and fill err.
void TestFiles::renameInjection()
{
    ktest::TestMachine tm;
    // writeFile is given the Windows form directly here, unlike most cases that pass it through
    // tm.path first.
    QVERIFY(tm.writeFile(QStringLiteral("C:\\R\\a"), "a"));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\R\\b"), "b"));
    faults::failRenameAfter(1);
    QVERIFY(renamePath(tm.path(QStringLiteral("C:\\R\\a")), tm.path(QStringLiteral("C:\\R\\a2"))));
    QString err;
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\R\\b")), tm.path(QStringLiteral("C:\\R\\b2")), &err));
    QVERIFY(QFile::exists(tm.path(QStringLiteral("C:\\R\\b"))));
    // A rename never replaces what exists at the target.
    faults::reset();
    // With faults cleared, renaming b onto the existing a2 still fails: a2 keeps "a" and b stays.
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\R\\b")), tm.path(QStringLiteral("C:\\R\\a2")), &err));
    QVERIFY(QFile::exists(tm.path(QStringLiteral("C:\\R\\b"))));
    QFile a2(tm.path(QStringLiteral("C:\\R\\a2")));
    QVERIFY(a2.open(QIODevice::ReadOnly));
    QCOMPARE(a2.readAll(), QByteArray("a"));
}

// Two paths on drive C share a file system; C and D are compared only when D's folder lives under
// /dev/shm, the one setup the case treats as a second file system.
void TestFiles::drivesAreOnDifferentFileSystems()
{
    ktest::TestMachine tm;
    QVERIFY(sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.path(QStringLiteral("C:\\x\\y"))));
    if (!tm.driveRoot(QLatin1Char('D')).startsWith(QLatin1String("/dev/shm")))
        QSKIP("no second file system on this machine");
    QVERIFY(!sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.driveRoot(QLatin1Char('D'))));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\x.bin"), "x"));
    // renamePath does not fall back to copying, so a rename across file systems simply fails.
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\x.bin")), tm.path(QStringLiteral("D:\\x.bin"))));
}

// The bins hold 100 + 50 + 25 = 175 bytes across both drives, counting the file inside the nested
// $RDIR folder.
void TestFiles::recycleBins()
{
    ktest::TestMachine tm;
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt"), 100));
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$RDIR\\a"), 50));
    QVERIFY(tm.writeFileOfSize(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$R2.txt"), 25));
    QCOMPARE(recycleBinBytes(), 175);
    faults::markInUse(tm.path(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$R2.txt")));
    // With D's file in use, emptyRecycleBins returns this nonzero code; C's 150 bytes go and D's
    // 25 stay.
    QCOMPARE(emptyRecycleBins(), 0x80070020u);
    QCOMPARE(recycleBinBytes(), 25);
    faults::reset();
    // After reset every bin empties and 0 is returned, yet drive C's bin folder itself is kept.
    QCOMPARE(emptyRecycleBins(), 0u);
    QCOMPARE(recycleBinBytes(), 0);
    QVERIFY(QFileInfo(recycleBinFolder(QLatin1Char('C'))).isDir());
}

// ---------------------------------------------------------------- confined operations

namespace {

// Returns an empty array for a file that cannot be opened, so a missing file and an empty one
// compare alike; cases that must tell them apart use exists.
QByteArray contentOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Uses lstat, not stat, so a link counts as present even when it names nothing, and a link is
// never looked through.
bool exists(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The files below a folder with their contents, by relative path; links as
// "-> target".
QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    // Hidden and System include dot names and links; without FollowSymlinks a link to a folder is
    // listed but not entered, so the snapshot never reaches beyond the tree.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        const QFileInfo fi(p);
        const QString rel = p.mid(dir.size() + 1);
        if (fi.isSymLink()) {
            char target[4096];
            // readlink does not end the text with NUL, so only n bytes are taken; on failure n is
            // -1 and is clamped to 0, giving just "-> ".
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), target, sizeof target);
            out.insert(rel, "-> " + QByteArray(target, int(qMax<ssize_t>(n, 0))));
        }
        else if (fi.isFile())
            out.insert(rel, contentOf(p));
        else
            out.insert(rel + QLatin1Char('/'), QByteArray());
    }
    return out;
}

// Docs with a few precious files: what a hostile link points at.
QString makeVictim(ktest::TestMachine& tm, const QString& windowsDir = QStringLiteral("C:\\Docs"))
{
    // Each of the four files holds "precious " plus its own relative name, for example "precious
    // sub/a.tmp"; writeFile results are not checked here.
    const QString docs = tm.path(windowsDir);
    for (const char* n : {"a.tmp", "b.tmp", "doc.txt", "sub/a.tmp"})
        tm.writeFile(docs + QLatin1Char('/') + QLatin1String(n), QByteArray("precious ") + n);
    return docs;
}

bool victimIntact(const QString& docs)
{
    // Fails on any changed or missing file, since a missing one reads as empty; files added to
    // Docs are not noticed, which is why some cases compare whole snapshots instead.
    for (const char* n : {"a.tmp", "b.tmp", "doc.txt", "sub/a.tmp"})
        if (contentOf(docs + QLatin1Char('/') + QLatin1String(n)) != QByteArray("precious ") + n)
            return false;
    return true;
}

} // namespace

// Each row names a path and root for deleteFileUnder and the expected status, the expected
// info.missing flag, and whether anything still exists at the path afterwards.
void TestFiles::confinedFileDelete_data()
{
    QTest::addColumn<QString>("path");     // Windows form, or "raw:" + text after the C: folder
    QTest::addColumn<QString>("root");     // Windows form; empty: the drive's folder
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("missing");
    QTest::addColumn<bool>("stays");
    const int del = int(DeleteStatus::Deleted), use = int(DeleteStatus::InUse), fail = int(DeleteStatus::Failed);
    QTest::newRow("a file") << "C:\\Temp\\a.tmp" << "" << del << false << false;
    QTest::newRow("under a narrower root") << "C:\\Temp\\a.tmp" << "C:\\Temp" << del << false << false;
    // Root comparison ignores case: c:\TEMP still contains C:\Temp\a.tmp.
    QTest::newRow("root spelled in another case") << "C:\\Temp\\a.tmp" << "c:\\TEMP" << del << false << false;
    // A file may serve as its own root and is then deleted.
    QTest::newRow("a single file as its own root") << "C:\\Temp\\a.tmp" << "C:\\Temp\\a.tmp" << del << false << false;
    QTest::newRow("missing") << "C:\\Temp\\none.tmp" << "" << fail << true << false;
    QTest::newRow("missing folder on the way") << "C:\\Temp\\nodir\\x.tmp" << "" << fail << true << false;
    QTest::newRow("a folder") << "C:\\Temp\\dir" << "" << use << false << true;
    QTest::newRow("in use") << "C:\\Temp\\busy.tmp" << "" << use << false << true;
    QTest::newRow("outside its root") << "C:\\Docs\\doc.txt" << "C:\\Temp" << fail << false << true;
    // "raw:" text is appended to drive C's folder untranslated, so ".." survives into the path and
    // climbs from Temp to Docs; the delete is refused and Docs\doc.txt stays.
    QTest::newRow("climbing out with ..") << "raw:/Temp/../Docs/doc.txt" << "C:\\Temp" << fail << false << true;
    // hop is a link to Docs, so reaching doc.txt through it is refused.
    QTest::newRow("through a link") << "C:\\Temp\\hop\\doc.txt" << "" << fail << false << true;
    // A backslash is part of a name on this file system: a file in Docs whose
    // name reads as a climb into Temp lies outside Temp.
    QTest::newRow("a name that reads as under its root") << "raw:/Docs/..\\Temp\\x.txt" << "C:\\Temp" << fail << false << true;
    // odd\x.txt is one file name inside Temp, so it lies within the root and is deleted.
    QTest::newRow("a backslash in a name under its root") << "raw:/Temp/odd\\x.txt" << "C:\\Temp" << del << false << false;
    // file.lnk is itself a link to Docs\doc.txt: the link goes, the document stays.
    QTest::newRow("a link itself") << "C:\\Temp\\file.lnk" << "" << del << false << false;
    QTest::newRow("root on another drive") << "C:\\Temp\\a.tmp" << "D:\\" << fail << false << true;
    // The drive's own folder is never deleted, even with no narrower root given.
    QTest::newRow("the drive's folder") << "C:\\" << "" << fail << false << true;
    // This path climbs above the drive folders to tm.root()/elsewhere.txt, which lies on no drive
    // and is refused.
    QTest::newRow("not on a drive") << "raw:/../elsewhere.txt" << "" << fail << false << true;
}

void TestFiles::confinedFileDelete()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(int, status);
    QFETCH(bool, missing);
    QFETCH(bool, stays);
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Temp\\a.tmp"), 10));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Temp\\busy.tmp"), "b"));
    QVERIFY(tm.makeDir(QStringLiteral("C:\\Temp\\dir")));
    QVERIFY(tm.writeFile(tm.root() + QStringLiteral("/elsewhere.txt"), "e"));
    QVERIFY(QFile::link(docs, tm.path(QStringLiteral("C:\\Temp\\hop"))));
    QVERIFY(QFile::link(docs + QStringLiteral("/doc.txt"), tm.path(QStringLiteral("C:\\Temp\\file.lnk"))));
    faults::markInUse(tm.path(QStringLiteral("C:\\Temp\\busy.tmp")));
    // These two files are made with QFile under the drive folder so that the backslashes stay
    // inside the names rather than being translated as tm.path would do.
    for (const char* odd : {"/Docs/..\\Temp\\x.txt", "/Temp/odd\\x.txt"}) {
        QFile f(tm.driveRoot(QLatin1Char('C')) + QLatin1String(odd));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("odd") == 3);
    }

    // Windows-form paths go through tm.path; raw ones are joined to drive C's folder exactly as
    // written.
    const QString p = path.startsWith(QLatin1String("raw:")) ? tm.driveRoot(QLatin1Char('C')) + path.mid(4)
                                                             : tm.path(path);
    ConfinedInfo info;
    // An empty root column means no narrower root, passed as an empty QString.
    QCOMPARE(int(deleteFileUnder(p, root.isEmpty() ? QString() : tm.path(root), &info)), status);
    QCOMPARE(info.missing, missing);
    // cleanPath folds ".." so the raw rows check the entry they actually reach, such as
    // Docs/doc.txt; exists uses lstat, so a link left in place still counts.
    QCOMPARE(exists(QDir::cleanPath(p)), stays);
    QVERIFY(victimIntact(docs));
    // A deletion counts exactly one file and names nothing in the inUse or failed lists.
    if (status == int(DeleteStatus::Deleted)) {
        QCOMPARE(info.files, 1);
        QVERIFY(info.inUse.isEmpty() && info.failed.isEmpty());
    } else if (!missing) {
        // What stayed is named once, in the list of its kind.
        QCOMPARE((status == int(DeleteStatus::InUse) ? info.inUse : info.failed).size(), 1);
        QVERIFY(!info.error.isEmpty());
    }
    // Only the plain row checks the byte count: the 10 bytes written for a.tmp.
    if (QTest::currentDataTag() == QByteArray("a file"))
        QCOMPARE(info.bytes, qint64(10));
}

// A read-only file is still deleted; when deletion of a read-only file fails because it is in use,
// its permissions afterwards equal those before the attempt and it still reads as read-only.
void TestFiles::confinedDeleteKeepsModeOfWhatStays()
{
    ktest::TestMachine tm;
    const QString ro = tm.path(QStringLiteral("C:\\w\\ro.bin"));
    const QString busy = tm.path(QStringLiteral("C:\\w\\busy.bin"));
    QVERIFY(tm.writeFileOfSize(ro, 10) && tm.writeFileOfSize(busy, 10));
    QVERIFY(setReadOnly(ro, true) && setReadOnly(busy, true));
    const QFile::Permissions before = QFileInfo(busy).permissions();
    QCOMPARE(deleteFileUnder(ro), DeleteStatus::Deleted);
    QVERIFY(!exists(ro));
    faults::markInUse(busy);
    QCOMPARE(deleteFileUnder(busy), DeleteStatus::InUse);
    QCOMPARE(QFileInfo(busy).permissions(), before);
    QVERIFY(isReadOnly(busy));
}

void TestFiles::confinedDeleteReachesNamesPathsCannotSpell()
{
    ktest::TestMachine tm;
    // A path beyond the system's length limit is reached one folder at a time.
    QString deep = tm.path(QStringLiteral("C:\\Deep"));
    // Each pass adds 201 bytes, a slash and 200 letters, until the encoded path reaches 4200
    // bytes, longer than the usual 4096-byte path limit on Linux, so no single call could name the
    // file.
    while (QFile::encodeName(deep).size() < 4200)
        deep += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    // makeDirsUnder builds the deep chain step by step, and copyFileUnder writes a 123-byte file
    // at its end.
    QVERIFY(makeDirsUnder(deep));
    const QString src = tm.path(QStringLiteral("C:\\seed.bin"));
    QVERIFY(tm.writeFileOfSize(src, 123));
    const QString longFile = deep + QStringLiteral("/junk.tmp");
    QString err;
    QVERIFY2(copyFileUnder(src, longFile, MoveOptions(), &err), qPrintable(err));
    // QFileInfo hands the whole path to the system, which rejects it as too long, so the existing
    // file reads as absent.
    QVERIFY(!QFileInfo::exists(longFile));   // what a name-based check sees: "already gone"
    ConfinedInfo info;
    // deleteFileUnder still reaches it and reports its 123 bytes; the second attempt finds
    // nothing, answering Failed with missing set.
    QCOMPARE(deleteFileUnder(longFile, QString(), &info), DeleteStatus::Deleted);
    QCOMPARE(info.bytes, qint64(123));
    info = ConfinedInfo();
    QCOMPARE(deleteFileUnder(longFile, QString(), &info), DeleteStatus::Failed);
    QVERIFY(info.missing);
    QCOMPARE(deleteTreeUnder(tm.path(QStringLiteral("C:\\Deep"))), DeleteStatus::Deleted);
    QVERIFY(!exists(tm.path(QStringLiteral("C:\\Deep"))));

    // A name that is not valid text goes with its folder.
    const QString odd = tm.path(QStringLiteral("C:\\Odd"));
    QVERIFY(tm.makeDir(odd));
    // The name bytes are not valid text; the file is made with a raw open so no conversion alters
    // them, and O_EXCL makes sure it is new.
    const QByteArray raw = QFile::encodeName(odd) + "/bad\xff\xfe.tmp";
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    // The tree delete removes the undecodable name with its folder, confirmed by lstat on the raw
    // bytes.
    QCOMPARE(deleteTreeUnder(odd), DeleteStatus::Deleted);
    struct stat st;
    QVERIFY(::lstat(raw.constData(), &st) != 0 && !exists(odd));
}

void TestFiles::namesWithNulNameNothing()
{
    // The system reads a path only up to a NUL: text from the machine (a
    // registry value, a shortcut) that holds one would otherwise act on a
    // shorter path than the one every check looked at.
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    // Every call gets a path that continues after a NUL; cut at the NUL it would name Docs,
    // doc.txt, Empty, Fresh or Out itself, so each call must refuse.
    const QString cut = QString(QChar(0)) + QStringLiteral("\\x");
    const QString doc = docs + QStringLiteral("/doc.txt");
    const QString outside = tm.path(QStringLiteral("C:\\Out"));
    QVERIFY(tm.makeDir(outside));

    QCOMPARE(deleteTreeUnder(docs + cut), DeleteStatus::Failed);
    QCOMPARE(deleteTreeUnder(docs + QStringLiteral("/sub") + cut), DeleteStatus::Failed);
    QCOMPARE(deleteFileUnder(doc + cut), DeleteStatus::Failed);
    QCOMPARE(deleteFile(doc + cut), DeleteStatus::Failed);
    // removeTree succeeds because nothing exists at the full path, yet Docs stays whole, as the
    // later victimIntact shows.
    QVERIFY(removeTree(docs + cut));   // nothing is at that path
    const QString empty = tm.path(QStringLiteral("C:\\Empty"));
    QVERIFY(tm.makeDir(empty));
    QVERIFY(!removeEmptyDirUnder(empty + cut));
    QVERIFY(QFileInfo(empty).isDir());
    QVERIFY(renameUnder(doc + cut, outside + QStringLiteral("/doc.txt")) != MoveStatus::Moved);
    QVERIFY(moveUnder(docs + cut, outside + QStringLiteral("/Docs")) != MoveStatus::Moved);
    QVERIFY(!scheduleDeleteAtReboot(doc + cut));
    QVERIFY(!setReadOnly(doc + cut, true));
    QVERIFY(!isRegularFile(doc + cut) && !isDirectory(docs + cut));
    // -1 is the failed descriptor from openFileForReading.
    QCOMPARE(openFileForReading(doc + cut), -1);
    QVERIFY(victimIntact(docs));
    QVERIFY(!isReadOnly(doc));
    QVERIFY(QDir(outside).isEmpty());

    // Nothing is made at the shorter path either.
    const QString fresh = tm.path(QStringLiteral("C:\\Fresh"));
    // The creating calls must fail too, and neither Fresh nor anything in Out may appear.
    QVERIFY(!makeDirsUnder(fresh + cut));
    QVERIFY(!copyFileUnder(doc, fresh + cut));
    QVERIFY(!replaceFileUnder(outside + QStringLiteral("/new.txt") + cut, "x"));
    QVERIFY(!copyFile(doc, outside + QStringLiteral("/copy.txt") + cut));
    QVERIFY(!exists(fresh));
    QVERIFY(QDir(outside).isEmpty());
}

void TestFiles::pipesAreNeverWaitedOn()
{
    ktest::TestMachine tm;
    const QString pipe = tm.path(QStringLiteral("C:\\Temp\\pipe.bin"));
    const QString copy = tm.path(QStringLiteral("C:\\Temp\\copy.bin"));
    QVERIFY(tm.makeDir(QFileInfo(pipe).path()));
    // A reader opening a FIFO blocks until a writer appears, so openFileForReading and
    // copyFileUnder must refuse the pipe without waiting; endsWithoutWriter runs each call with no
    // writer at the other end.
    QVERIFY(ktest::makePipe(pipe));
    int fd = 0;
    QVERIFY(ktest::endsWithoutWriter(pipe, [&] { fd = openFileForReading(pipe); }));
    QCOMPARE(fd, -1);
    bool copied = true;
    QVERIFY(ktest::endsWithoutWriter(pipe, [&] { copied = copyFileUnder(pipe, copy); }));
    QVERIFY(!copied);
    QVERIFY(!exists(copy));
}

// Links to Docs and to doc.txt sit inside Junk next to ordinary files and one file marked in use.
void TestFiles::confinedTreeDelete()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString junk = tm.path(QStringLiteral("C:\\Junk"));
    QVERIFY(tm.writeFileOfSize(junk + QStringLiteral("/a.tmp"), 100));
    QVERIFY(tm.writeFileOfSize(junk + QStringLiteral("/sub/b.tmp"), 20));
    QVERIFY(tm.writeFileOfSize(junk + QStringLiteral("/sub/deeper/c.tmp"), 3));
    QVERIFY(tm.writeFileOfSize(junk + QStringLiteral("/.hidden/d"), 4));
    QVERIFY(tm.writeFile(junk + QStringLiteral("/sub/busy.tmp"), "busy"));
    QVERIFY(QFile::link(docs, junk + QStringLiteral("/sub/link")));
    QVERIFY(QFile::link(docs + QStringLiteral("/doc.txt"), junk + QStringLiteral("/filelink")));
    faults::markInUse(junk + QStringLiteral("/sub/busy.tmp"));

    ConfinedInfo info;
    int reported = 0;
    TreeOptions o;
    o.removed = [&](const QString&, qint64) { ++reported; };
    // The four files hold 100 + 20 + 3 + 4 = 127 bytes; the two links are removed and counted as
    // files but add no bytes, giving files 6, bytes 127 and 6 callbacks; the in-use busy.tmp makes
    // the result InUse.
    QCOMPARE(deleteTreeUnder(junk, QString(), &info, o), DeleteStatus::InUse);
    QCOMPARE(info.inUse, QStringList{junk + QStringLiteral("/sub/busy.tmp")});
    QVERIFY(info.failed.isEmpty());
    QCOMPARE(info.files, 6);           // four files and two links
    QCOMPARE(info.bytes, qint64(127));
    QCOMPARE(reported, 6);
    // Only sub, kept because busy.tmp is still in it, and busy.tmp remain; Junk itself stays as it
    // is not empty.
    QCOMPARE(snapshot(junk).keys(), (QStringList{QStringLiteral("sub/"), QStringLiteral("sub/busy.tmp")}));
    QVERIFY(victimIntact(docs));

    faults::reset();
    QCOMPARE(deleteTreeUnder(junk), DeleteStatus::Deleted);
    QVERIFY(!exists(junk));
    info = ConfinedInfo();
    // Unlike deleteFileUnder, a tree that is already gone is reported as Deleted, with missing
    // set.
    QCOMPARE(deleteTreeUnder(junk, QString(), &info), DeleteStatus::Deleted);
    QVERIFY(info.missing);

    // Emptied, the folder itself stays; a narrower root holds.
    QVERIFY(tm.writeFile(junk + QStringLiteral("/x/y.tmp"), "y"));
    o = TreeOptions();
    // keepTop empties Junk but keeps the folder; Junk is also the root here, which the delete
    // stays within.
    o.keepTop = true;
    QCOMPARE(deleteTreeUnder(junk, junk, nullptr, o), DeleteStatus::Deleted);
    QVERIFY(QFileInfo(junk).isDir() && QDir(junk).isEmpty());
    // Docs lies outside the root Junk and the drive folder is never a tree to delete, so both fail
    // and Docs stays whole.
    QCOMPARE(deleteTreeUnder(docs, junk), DeleteStatus::Failed);
    QCOMPARE(deleteTreeUnder(tm.driveRoot(QLatin1Char('C'))), DeleteStatus::Failed);
    QVERIFY(victimIntact(docs));
    // A link given as the tree is removed itself.
    QVERIFY(QFile::link(docs, tm.path(QStringLiteral("C:\\Planted"))));
    // Given a link as the tree, deleteTreeUnder removes the link only; Docs behind it is
    // untouched.
    QCOMPARE(deleteTreeUnder(tm.path(QStringLiteral("C:\\Planted"))), DeleteStatus::Deleted);
    QVERIFY(!exists(tm.path(QStringLiteral("C:\\Planted"))) && victimIntact(docs));
}

void TestFiles::confinedTreeFaultsAndStop()
{
    ktest::TestMachine tm;
    const QString junk = tm.path(QStringLiteral("C:\\Junk"));
    // fill writes ten one-byte files; left counts the files still in Junk.
    auto fill = [&] {
        for (int i = 0; i < 10; ++i)
            tm.writeFile(junk + QStringLiteral("/f%1.tmp").arg(i), "x");
    };
    auto left = [&] { return QDir(junk).entryList(QDir::Files).size(); };

    fill();
    // With deletes failing as InUse after three succeed, one file is refused and the other nine
    // still go: the tree delete continues past an in-use file and names it once in inUse.
    faults::failDeletesAfter(3, DeleteStatus::InUse);
    ConfinedInfo info;
    QCOMPARE(deleteTreeUnder(junk, QString(), &info), DeleteStatus::InUse);
    QCOMPARE(left(), 1);
    QCOMPARE(info.inUse.size(), 1);

    faults::reset();
    fill();
    // With Failed and a -1 third argument, two files go and the other eight stay, and the result
    // is Failed.
    faults::failDeletesAfter(2, DeleteStatus::Failed, -1);
    QCOMPARE(deleteTreeUnder(junk), DeleteStatus::Failed);
    QCOMPARE(left(), 8);

    faults::reset();
    fill();
    std::atomic_bool stop{false};
    TreeOptions o;
    o.stop = &stop;
    int n = 0;
    // The removed callback raises stop after the fifth removal, so five files go, five stay, and
    // the result is Failed with stopped set.
    o.removed = [&](const QString&, qint64) {
        if (++n == 5)
            stop = true;
    };
    info = ConfinedInfo();
    QCOMPARE(deleteTreeUnder(junk, QString(), &info, o), DeleteStatus::Failed);
    QVERIFY(info.stopped);
    QCOMPARE(left(), 5);
}

void TestFiles::swapAtTheWorstMomentNeverReachesTheTarget()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString temp = tm.path(QStringLiteral("C:\\Temp"));
    const QString junk = temp + QStringLiteral("/junk");
    // Just before each removal, after the folders were opened, the folder is
    // moved away and a link to Docs takes its place.
    auto swapOnce = [&](const QString& folder) {
        // The hook is copied by value, so the once-only flag lives in a shared_ptr that every copy
        // sees; only the first confined action triggers the swap.
        auto done = std::make_shared<bool>(false);
        faults::beforeConfinedAction([=](const QString&) {
            if (*done)
                return;
            *done = true;
            // The real folder moves to ".moved" and a link to Docs takes its name, just after the
            // operation opened its folders.
            QDir().rename(folder, folder + QStringLiteral(".moved"));
            QFile::link(docs, folder);
        });
    };
    // reset clears faults and hooks, wipes C:\Temp and recreates the three junk files with "junk"
    // as content.
    auto reset = [&] {
        faults::reset();
        QVERIFY(removeTree(temp));
        for (const char* n : {"a.tmp", "b.tmp", "sub/a.tmp"})
            QVERIFY(tm.writeFile(junk + QLatin1Char('/') + QLatin1String(n), "junk"));
    };

    reset();
    swapOnce(junk);
    // The delete still succeeds, and the file removed is the real one now under junk.moved, not
    // Docs\a.tmp behind the new link.
    QCOMPARE(deleteFileUnder(junk + QStringLiteral("/a.tmp")), DeleteStatus::Deleted);
    QVERIFY(victimIntact(docs));
    QVERIFY(!exists(junk + QStringLiteral(".moved/a.tmp")));   // the real junk file went

    reset();
    swapOnce(junk);
    // The tree delete's result is left unchecked; only Docs matters, and it must stay whole
    // whether the top folder or sub is swapped.
    deleteTreeUnder(junk);
    QVERIFY(victimIntact(docs));

    reset();
    swapOnce(junk + QStringLiteral("/sub"));
    deleteTreeUnder(junk);
    QVERIFY(victimIntact(docs));

    // A move whose source folder is swapped moves the real folder's files
    // or nothing, never the link's target.
    reset();
    swapOnce(junk);
    // D:\Moved is made first so the moves below have a parent for their target.
    QVERIFY(makeDirsUnder(tm.path(QStringLiteral("D:\\Moved"))));
    moveUnder(junk, tm.path(QStringLiteral("D:\\Moved\\junk")));
    QVERIFY(victimIntact(docs));
    reset();
    swapOnce(junk + QStringLiteral("/sub"));
    moveUnder(junk, tm.path(QStringLiteral("D:\\Moved\\junk2")));
    QVERIFY(victimIntact(docs));
}

void TestFiles::swapRaceOnTreeDelete()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    for (int i = 0; i < 40; ++i)
        QVERIFY(tm.writeFile(docs + QStringLiteral("/sub/f%1.tmp").arg(i), "precious"));
    const QString temp = tm.path(QStringLiteral("C:\\Temp"));
    const QString junk = temp + QStringLiteral("/junk");
    int swaps = 0;
    int refused = 0;
    // 150 rounds give the background swapper many chances to replace junk or junk/sub with a link
    // to Docs mid-delete; Docs also holds 40 extra files under sub to be reached.
    for (int round = 0; round < 150; ++round) {
        QVERIFY(removeTree(temp));
        for (int i = 0; i < 40; ++i)
            QVERIFY(tm.writeFile(junk + QStringLiteral("/sub/f%1.tmp").arg(i), "junk"));
        QVERIFY(tm.writeFile(junk + QStringLiteral("/a.tmp"), "junk"));
        {
            ktest::LinkSwapper swapper({junk + QStringLiteral("/sub"), junk}, docs);
            // A delete that refuses because a link appeared counts as refused, not as an error;
            // only damage to Docs fails the case.
            if (deleteTreeUnder(junk) != DeleteStatus::Deleted)
                ++refused;
            swapper.stop();
            swaps += swapper.swaps();
        }
        for (int i = 0; i < 40; ++i)
            QVERIFY2(contentOf(docs + QStringLiteral("/sub/f%1.tmp").arg(i)) == "precious",
                     qPrintable(QStringLiteral("round %1 reached the link's target").arg(round)));
        QVERIFY(victimIntact(docs));
    }
    qDebug("%d swaps, %d deletions refused a link", swaps, refused);
    // At least one swap must have happened over all rounds, or the race was never exercised.
    QVERIFY(swaps > 0);
}

// makeDirsUnder makes nested folders, succeeds when they already exist, and refuses a link on the
// way, a link or a file at any step, and a path outside its root, creating nothing in each
// refusal.
void TestFiles::makeDirsNeverThroughLinks()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    QString err;
    QVERIFY(makeDirsUnder(tm.path(QStringLiteral("C:\\New\\a\\b")), QString(), &err));
    QVERIFY(QFileInfo(tm.path(QStringLiteral("C:\\New\\a\\b"))).isDir());
    QVERIFY(makeDirsUnder(tm.path(QStringLiteral("C:\\New\\a\\b"))));   // already there
    QVERIFY(QFile::link(docs, tm.path(QStringLiteral("C:\\New\\hop"))));
    QVERIFY(!makeDirsUnder(tm.path(QStringLiteral("C:\\New\\hop\\x")), QString(), &err));
    QVERIFY(!err.isEmpty());
    QVERIFY(!exists(docs + QStringLiteral("/x")));
    // A link at the final name is refused as well, not only one on the way.
    QVERIFY(!makeDirsUnder(tm.path(QStringLiteral("C:\\New\\hop"))));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\New\\file"), "f"));
    QVERIFY(!makeDirsUnder(tm.path(QStringLiteral("C:\\New\\file\\x"))));
    // With root C:\New, C:\Other\x is refused and not even C:\Other is made.
    QVERIFY(!makeDirsUnder(tm.path(QStringLiteral("C:\\Other\\x")), tm.path(QStringLiteral("C:\\New"))));
    QVERIFY(!exists(tm.path(QStringLiteral("C:\\Other"))));
}

// A program writing its own file in a folder someone else can write into
// (an install folder): a link at the name, or on the way, never sends the
// content anywhere else, and a file is either its old content or the whole
// new one.
void TestFiles::wholeWritesAndAppendsNeverThroughLinks()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString base = tm.path(QStringLiteral("C:\\App"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/Tools")));
    QVERIFY(QFile::link(docs + QStringLiteral("/doc.txt"), base + QStringLiteral("/Tools/tool.exe")));
    QVERIFY(QFile::link(docs, base + QStringLiteral("/hop")));
    QVERIFY(QFile::link(docs + QStringLiteral("/a.tmp"), base + QStringLiteral("/log.txt")));

    // Replace: a link at the name is replaced itself, what it names stays.
    QString err;
    // The final true makes the written file executable; the next call omits it and the result is
    // not executable; neither grants write to others. The link at tool.exe is replaced by a
    // regular file.
    QCOMPARE(writeFileUnder(base + QStringLiteral("/Tools/tool.exe"), "tool", WriteMode::Replace, base, &err, true),
             WriteResult::Written);
    QVERIFY(isRegularFile(base + QStringLiteral("/Tools/tool.exe")));
    QCOMPARE(contentOf(base + QStringLiteral("/Tools/tool.exe")), QByteArray("tool"));
    QVERIFY(QFileInfo(base + QStringLiteral("/Tools/tool.exe")).isExecutable());
    QVERIFY(!QFileInfo(base + QStringLiteral("/Tools/tool.exe")).permission(QFile::WriteOther));
    QCOMPARE(writeFileUnder(base + QStringLiteral("/Tools/tool.exe"), "tool 2", WriteMode::Replace, base),
             WriteResult::Written);
    QCOMPARE(contentOf(base + QStringLiteral("/Tools/tool.exe")), QByteArray("tool 2"));
    QVERIFY(!QFileInfo(base + QStringLiteral("/Tools/tool.exe")).isExecutable());
    // A link on the way, a folder at the name, a place outside the root.
    QCOMPARE(writeFileUnder(base + QStringLiteral("/hop/planted.txt"), "x", WriteMode::Replace, base, &err),
             WriteResult::Failed);
    QVERIFY(!err.isEmpty());
    QCOMPARE(writeFileUnder(base + QStringLiteral("/Tools"), "x", WriteMode::Replace, base), WriteResult::Failed);
    QVERIFY(isDirectory(base + QStringLiteral("/Tools")));
    QCOMPARE(writeFileUnder(docs + QStringLiteral("/new.txt"), "x", WriteMode::Replace, base), WriteResult::Failed);
    QCOMPARE(writeFileUnder(base + QStringLiteral("/Missing/new.txt"), "x", WriteMode::Replace, base),
             WriteResult::Failed);
    QVERIFY(!exists(base + QStringLiteral("/Missing")));

    // CreateOnly: anything at the name stays as it is.
    QVERIFY(tm.writeFile(base + QStringLiteral("/mine.ini"), "mine"));
    // CreateOnly returns Exists for both a file and a link at the name, leaving both as they are,
    // and writes only where the name is free.
    QCOMPARE(writeFileUnder(base + QStringLiteral("/mine.ini"), "ours", WriteMode::CreateOnly, base), WriteResult::Exists);
    QCOMPARE(contentOf(base + QStringLiteral("/mine.ini")), QByteArray("mine"));
    QVERIFY(QFile::link(docs + QStringLiteral("/b.tmp"), base + QStringLiteral("/linked.ini")));
    QCOMPARE(writeFileUnder(base + QStringLiteral("/linked.ini"), "ours", WriteMode::CreateOnly, base),
             WriteResult::Exists);
    QVERIFY(isSymLink(base + QStringLiteral("/linked.ini")));
    QCOMPARE(writeFileUnder(base + QStringLiteral("/new.ini"), "ours", WriteMode::CreateOnly, base), WriteResult::Written);
    QCOMPARE(contentOf(base + QStringLiteral("/new.ini")), QByteArray("ours"));

    // A device that fails, a file in use: the old content stays whole and no
    // temporary copy is left beside it.
    faults::failWritesAfterBytes(base, 3);
    QCOMPARE(writeFileUnder(base + QStringLiteral("/new.ini"), "longer content", WriteMode::Replace, base),
             WriteResult::Failed);
    faults::reset();
    faults::markInUse(base + QStringLiteral("/new.ini"));
    QCOMPARE(writeFileUnder(base + QStringLiteral("/new.ini"), "other", WriteMode::Replace, base), WriteResult::Failed);
    faults::reset();
    QCOMPARE(contentOf(base + QStringLiteral("/new.ini")), QByteArray("ours"));
    QCOMPARE(QDir(base).entryList({QStringLiteral("*kestrune-part*")}, QDir::AllEntries | QDir::Hidden), QStringList());

    // What writes cut off left beside a file goes with removeTemporaryCopiesOf;
    // another file's copies, and what a link there names, stay.
    for (const char* n : {"/new.ini.kestrune-part", "/new.ini.kestrune-part2", "/other.ini.kestrune-part"})
        QVERIFY(tm.writeFile(base + QLatin1String(n), "cut short"));
    QVERIFY(QFile::link(docs + QStringLiteral("/a.tmp"), base + QStringLiteral("/new.ini.kestrune-part3")));
    QCOMPARE(removeTemporaryCopiesOf(base + QStringLiteral("/new.ini"), base), 3);
    QCOMPARE(QDir(base).entryList({QStringLiteral("*kestrune-part*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
             QStringList{QStringLiteral("other.ini.kestrune-part")});
    QCOMPARE(contentOf(base + QStringLiteral("/new.ini")), QByteArray("ours"));

    // Appending: a new file, then at its end; never through a link.
    QVERIFY(appendFileUnder(base + QStringLiteral("/Tools/run.log"), "one\n", base));
    QVERIFY(appendFileUnder(base + QStringLiteral("/Tools/run.log"), "two\n", base));
    QCOMPARE(contentOf(base + QStringLiteral("/Tools/run.log")), QByteArray("one\ntwo\n"));
    // log.txt is a link to Docs\a.tmp, so the append is refused with a message; a link on the way
    // or a target outside base are refused too.
    QVERIFY(!appendFileUnder(base + QStringLiteral("/log.txt"), "evil", base, &err));
    QVERIFY(!err.isEmpty());
    QVERIFY(!appendFileUnder(base + QStringLiteral("/hop/a.tmp"), "evil", base));
    QVERIFY(!appendFileUnder(docs + QStringLiteral("/a.tmp"), "evil", base));
    const QString pipe = base + QStringLiteral("/pipe.log");
    QVERIFY(ktest::makePipe(pipe));
    bool appended = true;
    // Opening a FIFO for writing blocks until a reader appears, so appendFileUnder must refuse the
    // pipe without waiting.
    QVERIFY(ktest::endsWithoutWriter(pipe, [&] { appended = appendFileUnder(pipe, "x", base); }));
    QVERIFY(!appended);
    QVERIFY(victimIntact(docs));
}

// A download written as it arrives into a folder others can write into: the
// pieces never reach what a link names, and until the write is put in place
// the path holds what it held.
void TestFiles::piecewiseWritesNeverThroughLinks()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    // A full snapshot, unlike victimIntact, also catches a new file or link appearing in Docs.
    const QMap<QString, QByteArray> docsBefore = snapshot(docs);
    const QString base = tm.path(QStringLiteral("C:\\App"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/Dl")));
    QVERIFY(QFile::link(docs + QStringLiteral("/doc.txt"), base + QStringLiteral("/Dl/pkg.zip")));
    QVERIFY(QFile::link(docs, base + QStringLiteral("/hop")));
    auto parts = [&](const QString& dir) {
        return QDir(dir).entryList({QStringLiteral("*kestrune-part*")}, QDir::AllEntries | QDir::Hidden | QDir::System);
    };

    // A link at the name stays until the whole file replaces it, itself.
    {
        // Until commit the pieces go to one temporary copy beside the name, and pkg.zip stays a
        // link; commit then puts the whole file in place.
        FileWriterUnder w(base + QStringLiteral("/Dl/pkg.zip"), WriteMode::Replace, base);
        QString err;
        QVERIFY2(w.open(&err), qPrintable(err));
        QVERIFY(w.isOpen());
        QVERIFY(w.write("one ", &err));
        QVERIFY(w.write(QByteArray(3 * 1024 * 1024, 'x'), &err));
        QVERIFY(isSymLink(base + QStringLiteral("/Dl/pkg.zip")));
        QCOMPARE(parts(base + QStringLiteral("/Dl")).size(), 1);
        QVERIFY(isTemporaryCopyName(parts(base + QStringLiteral("/Dl")).constFirst()));
        QCOMPARE(w.commit(&err), WriteResult::Written);
    }
    QVERIFY(isRegularFile(base + QStringLiteral("/Dl/pkg.zip")));
    QCOMPARE(contentOf(base + QStringLiteral("/Dl/pkg.zip")), "one " + QByteArray(3 * 1024 * 1024, 'x'));
    // Without the executable flag the committed file is not executable, unlike swapped.zip below,
    // written with it set.
    QVERIFY(!QFileInfo(base + QStringLiteral("/Dl/pkg.zip")).isExecutable());
    QCOMPARE(parts(base + QStringLiteral("/Dl")), QStringList());

    // A folder swapped for a link while the pieces come: they still go
    // where the write began, never into what the link names.
    {
        FileWriterUnder w(base + QStringLiteral("/Dl/swapped.zip"), WriteMode::Replace, base, true);
        QVERIFY(w.open());
        QVERIFY(w.write("first"));
        // Dl is renamed away and replaced by a link to Docs between two writes; the second piece
        // and the commit still land in the real folder, now Dl.real.
        QVERIFY(QDir().rename(base + QStringLiteral("/Dl"), base + QStringLiteral("/Dl.real")));
        QVERIFY(QFile::link(docs, base + QStringLiteral("/Dl")));
        QVERIFY(w.write(" second"));
        QCOMPARE(w.commit(), WriteResult::Written);
    }
    QCOMPARE(contentOf(base + QStringLiteral("/Dl.real/swapped.zip")), QByteArray("first second"));
    QVERIFY(QFileInfo(base + QStringLiteral("/Dl.real/swapped.zip")).isExecutable());
    // Removing the link and renaming Dl.real back restores Dl for the cases that follow.
    QVERIFY(QFile::remove(base + QStringLiteral("/Dl")));
    QVERIFY(QDir().rename(base + QStringLiteral("/Dl.real"), base + QStringLiteral("/Dl")));

    // A link on the way, a folder at the name, a place outside the root, a
    // missing folder: nothing is opened, nothing made.
    for (const QString& bad : {base + QStringLiteral("/hop/planted.zip"), base + QStringLiteral("/Dl"),
                               docs + QStringLiteral("/new.zip"), base + QStringLiteral("/Missing/new.zip")}) {
        // For each bad target, open fails with a message, the writer stays closed, write fails,
        // and commit reports Failed.
        FileWriterUnder w(bad, WriteMode::Replace, base);
        QString err;
        QVERIFY2(!w.open(&err), qPrintable(bad));
        QVERIFY(!err.isEmpty());
        QVERIFY(!w.isOpen());
        QVERIFY(!w.write("x"));
        QCOMPARE(w.commit(), WriteResult::Failed);
    }
    QVERIFY(!exists(base + QStringLiteral("/Missing")));

    // Cut off before it is put in place, by the object's end, cancel(), a
    // device that fails or a file marked in use: the old content stays whole
    // and no temporary copy stays beside it.
    const QString pkg = base + QStringLiteral("/Dl/pkg.zip");
    {
        // The writer is destroyed without commit, so its pieces are thrown away and pkg.zip keeps
        // its old content.
        FileWriterUnder w(pkg, WriteMode::Replace, base);
        QVERIFY(w.open());
        QVERIFY(w.write("never put in place"));
    }
    {
        FileWriterUnder w(pkg, WriteMode::Replace, base);
        QVERIFY(w.open());
        QVERIFY(w.write("cancelled"));
        w.cancel();
        QCOMPARE(w.commit(), WriteResult::Failed);
    }
    // The limit is 10 bytes: "12345" fits in 5, and the next 10 bytes would make 15, so that write
    // fails with a message and commit reports Failed.
    faults::failWritesAfterBytes(base, 10);
    {
        FileWriterUnder w(pkg, WriteMode::Replace, base);
        QVERIFY(w.open());
        QVERIFY(w.write("12345"));
        QString err;
        QVERIFY(!w.write("6789012345", &err));
        QVERIFY(!err.isEmpty());
        QCOMPARE(w.commit(), WriteResult::Failed);
    }
    faults::reset();
    faults::markInUse(pkg);
    // A file marked in use already makes open fail, before any piece is written.
    QVERIFY(!FileWriterUnder(pkg, WriteMode::Replace, base).open());
    faults::reset();
    // After all four cut-off writes, pkg.zip still holds the first committed content and Dl holds
    // no temporary copy.
    QCOMPARE(contentOf(pkg), "one " + QByteArray(3 * 1024 * 1024, 'x'));
    QCOMPARE(parts(base + QStringLiteral("/Dl")), QStringList());

    // CreateOnly: anything at the name, there at the start or put there
    // meanwhile, stays as it is.
    QVERIFY(!FileWriterUnder(pkg, WriteMode::CreateOnly, base).open());
    {
        // CreateOnly is checked again at commit: a link put at late.zip after open makes commit
        // return Exists, keeps the link and removes the temporary copy.
        FileWriterUnder w(base + QStringLiteral("/Dl/late.zip"), WriteMode::CreateOnly, base);
        QVERIFY(w.open());
        QVERIFY(w.write("ours"));
        QVERIFY(QFile::link(docs + QStringLiteral("/a.tmp"), base + QStringLiteral("/Dl/late.zip")));
        QCOMPARE(w.commit(), WriteResult::Exists);
    }
    QVERIFY(isSymLink(base + QStringLiteral("/Dl/late.zip")));
    QCOMPARE(parts(base + QStringLiteral("/Dl")), QStringList());
    QCOMPARE(snapshot(docs), docsBefore);
}

void TestFiles::emptyFoldersAndLinksConfined()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString base = tm.path(QStringLiteral("C:\\Work"));
    QVERIFY(QDir().mkpath(base + QStringLiteral("/empty")));
    QVERIFY(tm.writeFile(base + QStringLiteral("/full/keep.txt"), "keep"));
    QVERIFY(QFile::link(docs, base + QStringLiteral("/hop")));

    // Only an empty folder goes; one with anything in it stays whole.
    QVERIFY(removeEmptyDirUnder(base + QStringLiteral("/empty"), base));
    QVERIFY(!exists(base + QStringLiteral("/empty")));
    QVERIFY(removeEmptyDirUnder(base + QStringLiteral("/empty")));   // nothing there
    QString err;
    QVERIFY(!removeEmptyDirUnder(base + QStringLiteral("/full"), base, &err));
    QVERIFY(!err.isEmpty());
    QCOMPARE(contentOf(base + QStringLiteral("/full/keep.txt")), QByteArray("keep"));
    // Never through a link, nor the link itself, nor outside the root.
    QVERIFY(QDir().mkpath(docs + QStringLiteral("/hollow")));
    // A folder reached through the hop link, the link itself and a folder outside the root base
    // are all refused and left in place.
    QVERIFY(!removeEmptyDirUnder(base + QStringLiteral("/hop/hollow")));
    QVERIFY(!removeEmptyDirUnder(base + QStringLiteral("/hop")));
    QVERIFY(isDirectory(docs + QStringLiteral("/hollow")));
    QVERIFY(isSymLink(base + QStringLiteral("/hop")));
    QVERIFY(QDir().mkpath(tm.path(QStringLiteral("C:\\Elsewhere\\e"))));
    QVERIFY(!removeEmptyDirUnder(tm.path(QStringLiteral("C:\\Elsewhere\\e")), base));
    QVERIFY(isDirectory(tm.path(QStringLiteral("C:\\Elsewhere\\e"))));

    // A link is copied as a link, with its own target text, never replacing.
    QVERIFY(QFile::link(QStringLiteral("../Docs/doc.txt"), base + QStringLiteral("/rel")));
    QVERIFY(copyLinkUnder(base + QStringLiteral("/rel"), base + QStringLiteral("/full/rel")));
    const auto linkText = [](const QString& p) {
        QByteArray b(4096, 0);
        // readlink fills at most 4096 bytes and returns the length used; the helper returns empty
        // on error.
        const ssize_t n = ::readlink(QFile::encodeName(p).constData(), b.data(), size_t(b.size()));
        return n < 0 ? QByteArray() : b.left(int(n));
    };
    QCOMPARE(linkText(base + QStringLiteral("/full/rel")), QByteArray("../Docs/doc.txt"));
    // copyLinkUnder refuses an existing target, a source that is not a link, and a target reached
    // through a link; Docs gains no planted entry.
    QVERIFY(!copyLinkUnder(base + QStringLiteral("/rel"), base + QStringLiteral("/full/keep.txt")));
    QCOMPARE(contentOf(base + QStringLiteral("/full/keep.txt")), QByteArray("keep"));
    QVERIFY(!copyLinkUnder(base + QStringLiteral("/full/keep.txt"), base + QStringLiteral("/notalink")));
    QVERIFY(!copyLinkUnder(base + QStringLiteral("/rel"), base + QStringLiteral("/hop/planted")));
    QVERIFY(!exists(docs + QStringLiteral("/planted")));
}

void TestFiles::confinedRename()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString r = tm.path(QStringLiteral("C:\\R"));
    QVERIFY(tm.writeFile(r + QStringLiteral("/a"), "a"));
    QVERIFY(tm.writeFile(r + QStringLiteral("/b"), "b"));
    QVERIFY(tm.writeFile(r + QStringLiteral("/dir/inner"), "i"));
    QCOMPARE(renameUnder(r + QStringLiteral("/a"), r + QStringLiteral("/a2")), MoveStatus::Moved);
    QCOMPARE(contentOf(r + QStringLiteral("/a2")), QByteArray("a"));
    // Nothing at the target is replaced.
    ConfinedInfo info;
    // Renaming b onto the existing a2 fails; both keep their content.
    QCOMPARE(renameUnder(r + QStringLiteral("/b"), r + QStringLiteral("/a2"), MoveOptions(), &info), MoveStatus::Failed);
    QCOMPARE(contentOf(r + QStringLiteral("/a2")), QByteArray("a"));
    QCOMPARE(contentOf(r + QStringLiteral("/b")), QByteArray("b"));
    // A file in use below a folder holds the folder.
    faults::markInUse(r + QStringLiteral("/dir/inner"));
    // A file in use anywhere below a folder makes renaming the folder report InUse; after reset
    // the same rename succeeds with its contents.
    QCOMPARE(renameUnder(r + QStringLiteral("/dir"), r + QStringLiteral("/dir2")), MoveStatus::InUse);
    faults::reset();
    QCOMPARE(renameUnder(r + QStringLiteral("/dir"), r + QStringLiteral("/dir2")), MoveStatus::Moved);
    QCOMPARE(contentOf(r + QStringLiteral("/dir2/inner")), QByteArray("i"));
    // Links: never as the source, never on the way at either end.
    QVERIFY(QFile::link(docs, r + QStringLiteral("/hop")));
    // Unlike deleteFileUnder, renameUnder refuses a link as its source, and refuses one on the way
    // at either end.
    QCOMPARE(renameUnder(r + QStringLiteral("/hop"), r + QStringLiteral("/hop2")), MoveStatus::Failed);
    QCOMPARE(renameUnder(r + QStringLiteral("/hop/doc.txt"), r + QStringLiteral("/stolen")), MoveStatus::Failed);
    QCOMPARE(renameUnder(r + QStringLiteral("/b"), r + QStringLiteral("/hop/b")), MoveStatus::Failed);
    QVERIFY(victimIntact(docs) && !exists(docs + QStringLiteral("/b")));
    // Roots hold at both ends.
    MoveOptions o;
    // dstRoot confines the target and srcRoot the source; either way out of the root into Docs is
    // refused.
    o.dstRoot = r;
    QCOMPARE(renameUnder(r + QStringLiteral("/b"), docs + QStringLiteral("/b"), o), MoveStatus::Failed);
    o = MoveOptions();
    o.srcRoot = r;
    QCOMPARE(renameUnder(docs + QStringLiteral("/doc.txt"), r + QStringLiteral("/doc.txt"), o), MoveStatus::Failed);
    QVERIFY(victimIntact(docs));
    // Missing source; injected failure.
    info = ConfinedInfo();
    QCOMPARE(renameUnder(r + QStringLiteral("/none"), r + QStringLiteral("/none2"), MoveOptions(), &info),
             MoveStatus::Failed);
    QVERIFY(info.missing);
    // failRenameAfter(0) fails the very first rename, and b stays.
    faults::failRenameAfter(0);
    QCOMPARE(renameUnder(r + QStringLiteral("/b"), r + QStringLiteral("/b2")), MoveStatus::Failed);
    QVERIFY(exists(r + QStringLiteral("/b")));
    faults::reset();
    // Across file systems renameUnder does not fall back to copying: it fails with an error naming
    // another file system, and b stays.
    if (!sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.driveRoot(QLatin1Char('D')))) {
        info = ConfinedInfo();
        QCOMPARE(renameUnder(r + QStringLiteral("/b"), tm.path(QStringLiteral("D:\\b")), MoveOptions(), &info),
                 MoveStatus::Failed);
        QVERIFY(info.error.contains(QLatin1String("another file system")));
        QVERIFY(exists(r + QStringLiteral("/b")));
    }
}

namespace {

// A program folder: a large file, nested folders, an empty folder and a link.
QMap<QString, QByteArray> makeProgram(ktest::TestMachine& tm, const QString& dir)
{
    // 1.5 MiB of bytes patterned from i * 31 + 7 wraps through all byte values, so any misplaced
    // or missing chunk changes the compared content.
    QByteArray big(1536 * 1024, Qt::Uninitialized);
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 31 + 7);
    tm.writeFile(dir + QStringLiteral("/app.exe"), big);
    tm.writeFile(dir + QStringLiteral("/data/x.dat"), "x data");
    tm.writeFile(dir + QStringLiteral("/data/deep/y.dat"), "y data");
    tm.writeFile(dir + QStringLiteral("/.config"), "hidden");
    tm.makeDir(dir + QStringLiteral("/empty"));
    // A relative link to app.exe, to be moved as a link.
    QFile::link(QStringLiteral("app.exe"), dir + QStringLiteral("/app.lnk"));
    // x.dat gets an old modification time of 1500000000 seconds since the epoch, which moves must
    // preserve; the file is opened first because setFileTime works on an open file.
    const QDateTime old = QDateTime::fromSecsSinceEpoch(1500000000);
    QFile f(dir + QStringLiteral("/data/x.dat"));
    f.open(QIODevice::ReadWrite);
    f.setFileTime(old, QFileDevice::FileModificationTime);
    return snapshot(dir);
}

// True when drives C and D lie on different file systems, the condition for a move to copy and
// delete.
bool otherFileSystem(ktest::TestMachine& tm)
{
    return !sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.driveRoot(QLatin1Char('D')));
}

} // namespace

void TestFiles::moveAcrossFileSystems()
{
    ktest::TestMachine tm;
    if (!otherFileSystem(tm))
        QSKIP("no second file system on this machine");
    const QString src = tm.path(QStringLiteral("C:\\Prog"));
    const QString dst = tm.path(QStringLiteral("D:\\Moved\\Prog"));
    const auto before = makeProgram(tm, src);
    QVERIFY(makeDirsUnder(tm.path(QStringLiteral("D:\\Moved"))));
    ConfinedInfo info;
    qint64 lastProgress = 0;
    MoveOptions o;
    o.progress = [&](qint64 done) { lastProgress = done; };
    // Moving between file systems copies the tree and then removes the source; the target must
    // equal the source snapshot, keep app.lnk as a link and keep x.dat's time.
    QCOMPARE(moveUnder(src, dst, o, &info), MoveStatus::Moved);
    QVERIFY(!exists(src));
    QCOMPARE(snapshot(dst), before);
    QVERIFY(QFileInfo(dst + QStringLiteral("/app.lnk")).isSymLink());
    QCOMPARE(QFileInfo(dst + QStringLiteral("/data/x.dat")).lastModified().toSecsSinceEpoch(), qint64(1500000000));
    // Four files count, app.exe, x.dat, y.dat and .config; the link does not, unlike in
    // deleteTreeUnder. Bytes are 1572864 + 6 + 6 + 6 from the three six-byte contents, and the
    // last progress report equals that total.
    QCOMPARE(info.files, 4);
    QCOMPARE(info.bytes, qint64(1536 * 1024 + 6 + 6 + 6));
    QCOMPARE(lastProgress, info.bytes);
    QVERIFY(info.failed.isEmpty());

    // Back again; then a target that exists is never replaced.
    QCOMPARE(moveUnder(dst, src), MoveStatus::Moved);
    QCOMPARE(snapshot(src), before);
    QVERIFY(tm.writeFile(dst + QStringLiteral("/keep.txt"), "keep"));
    // With keep.txt already at the target the move fails, the source keeps its snapshot and the
    // target holds only keep.txt.
    QCOMPARE(moveUnder(src, dst), MoveStatus::Failed);
    QCOMPARE(snapshot(src), before);
    QCOMPARE(snapshot(dst).keys(), QStringList{QStringLiteral("keep.txt")});
}

void TestFiles::moveUndoesItselfAfterEveryFailure_data()
{
    // fault picks the injection set up in the switch below; status is the MoveStatus the move must
    // return.
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    const int use = int(MoveStatus::InUse), fail = int(MoveStatus::Failed);
    QTest::newRow("copy fails after two files") << 0 << fail;
    QTest::newRow("device fills up") << 1 << fail;
    QTest::newRow("a file in use") << 2 << use;
    QTest::newRow("a source file cannot be deleted") << 3 << fail;
    QTest::newRow("a source file turns out in use") << 4 << use;
    QTest::newRow("stopped during the copy") << 5 << fail;
    QTest::newRow("a source file changes meanwhile") << 6 << fail;
}

void TestFiles::moveUndoesItselfAfterEveryFailure()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    ktest::TestMachine tm;
    if (!otherFileSystem(tm))
        QSKIP("no second file system on this machine");
    const QString src = tm.path(QStringLiteral("C:\\Prog"));
    const QString moved = tm.path(QStringLiteral("D:\\Moved"));
    const QString dst = moved + QStringLiteral("/Prog");
    auto before = makeProgram(tm, src);
    QVERIFY(makeDirsUnder(moved));
    std::atomic_bool stop{false};
    bool changed = false;
    MoveOptions o;
    switch (fault) {
    // Case 0 fails after two files are copied; case 1 lets D:\Moved take only 1 MiB, less than
    // app.exe alone; cases 3 and 4 fail source deletes after two or three succeed, so already
    // removed source files must come back.
    case 0: faults::failCopyAfterFiles(2); break;
    case 1: faults::failWritesAfterBytes(moved, 1024 * 1024); break;
    case 2: faults::markInUse(src + QStringLiteral("/data/deep/y.dat")); break;
    case 3: faults::failDeletesAfter(2, DeleteStatus::Failed); break;
    case 4: faults::failDeletesAfter(3, DeleteStatus::InUse); break;
    case 5:
        o.stop = &stop;
        // The first progress report raises stop, ending the move during the copy.
        o.progress = [&](qint64) { stop = true; };
        break;
    case 6:
        // Once the copy is complete, just before the first source file goes,
        // another source file is written to: deleting it would lose that.
        faults::beforeConfinedAction([&](const QString& p) {
            // The hook ignores the action on the source folder itself and fires once; it appends
            // to a source file other than the one about to go and records the same text in before,
            // so the restored source must keep the new bytes.
            if (p == src || changed)
                return;
            changed = true;
            const QString victim = p.endsWith(QLatin1String("/.config")) ? QStringLiteral("data/x.dat")
                                                                         : QStringLiteral(".config");
            QFile f(src + QLatin1Char('/') + victim);
            QVERIFY(f.open(QIODevice::Append));
            f.write(" and more");
            before[victim] += " and more";
        });
        break;
    }
    ConfinedInfo info;
    QCOMPARE(int(moveUnder(src, dst, o, &info)), status);
    faults::reset();
    // Whatever failed, the source must match its snapshot, the target must not exist, D:\Moved
    // must be empty and an error must be set; stopped is set only when the move was stopped.
    QCOMPARE(snapshot(src), before);
    QVERIFY(!exists(dst));
    QVERIFY(QDir(moved).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    QVERIFY(!info.error.isEmpty());
    QCOMPARE(info.stopped, fault == 5);
}

void TestFiles::moveOfSingleFiles()
{
    ktest::TestMachine tm;
    const QString src = tm.path(QStringLiteral("C:\\Big\\movie.mkv"));
    const QString dst = tm.path(QStringLiteral("D:\\Moved\\movie.mkv"));
    QVERIFY(tm.writeFileOfSize(src, 2 * 1024 * 1024 + 3));
    const QByteArray content = contentOf(src);
    QVERIFY(makeDirsUnder(tm.path(QStringLiteral("D:\\Moved"))));

    faults::markInUse(src);
    // A source in use refuses the move; failDeletesAfter(0, InUse) lets the copy finish but
    // refuses the first delete, so the copy is removed again and the source keeps its content.
    QCOMPARE(moveUnder(src, dst), MoveStatus::InUse);
    faults::reset();
    faults::failDeletesAfter(0, DeleteStatus::InUse);
    QCOMPARE(moveUnder(src, dst), MoveStatus::InUse);
    QVERIFY(!exists(dst) && contentOf(src) == content);
    faults::reset();

    MoveOptions o;
    o.srcRoot = tm.path(QStringLiteral("C:\\Big"));
    o.dstRoot = tm.path(QStringLiteral("D:\\Moved"));
    QCOMPARE(moveUnder(src, dst, o), MoveStatus::Moved);
    QVERIFY(!exists(src) && contentOf(dst) == content);
    // Back within the roots; out of them never.
    std::swap(o.srcRoot, o.dstRoot);
    QCOMPARE(moveUnder(dst, tm.path(QStringLiteral("C:\\Elsewhere.mkv")), o), MoveStatus::Failed);
    QCOMPARE(moveUnder(dst, src, o), MoveStatus::Moved);
    QCOMPARE(contentOf(src), content);
    // Within one file system it is a rename.
    QCOMPARE(moveUnder(src, tm.path(QStringLiteral("C:\\movie.mkv"))), MoveStatus::Moved);
    QCOMPARE(contentOf(tm.path(QStringLiteral("C:\\movie.mkv"))), content);
}

void TestFiles::swapRaceOnMove()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    for (int i = 0; i < 20; ++i)
        QVERIFY(tm.writeFile(docs + QStringLiteral("/sub/f%1.tmp").arg(i), "precious"));
    const QString temp = tm.path(QStringLiteral("C:\\Temp"));
    const QString prog = temp + QStringLiteral("/prog");
    const QString moved = tm.path(QStringLiteral("D:\\Moved"));
    int swaps = 0;
    // Over 60 rounds the swapper replaces prog/sub with a link to Docs' sub while the move runs;
    // Docs and its 20 extra files must stay whole every round.
    for (int round = 0; round < 60; ++round) {
        QVERIFY(removeTree(temp) && removeTree(moved) && makeDirsUnder(moved));
        for (int i = 0; i < 20; ++i)
            QVERIFY(tm.writeFile(prog + QStringLiteral("/sub/g%1.tmp").arg(i), "mine"));
        {
            ktest::LinkSwapper swapper({prog + QStringLiteral("/sub")}, docs + QStringLiteral("/sub"));
            moveUnder(prog, moved + QStringLiteral("/prog"));
            swapper.stop();
            swaps += swapper.swaps();
        }
        QVERIFY(victimIntact(docs));
        // The target holds no copy of the link's target (a link copied as a
        // link is harmless).
        walkFiles(moved, [&](const FileEntry& e) {
            // QVERIFY leaves its function on failure with a bare return, which the bool-returning
            // walk callback cannot do, so it runs inside an immediately called lambda.
            [&] { QVERIFY2(contentOf(e.path) == "mine", qPrintable(e.path)); }();
            return true;
        });
        for (int i = 0; i < 20; ++i) {
            QVERIFY(contentOf(docs + QStringLiteral("/sub/f%1.tmp").arg(i)) == "precious");
            // Every file of the program is somewhere, whole: in the source or
            // the target, in its folder or in the name the swapper gave it.
            const QString g = QStringLiteral("/g%1.tmp").arg(i);
            // Each g file must be found whole in one of four places: source or target, under sub
            // or under the sub.real name the swapper moved the folder to.
            bool found = false;
            for (const QString& base : {prog, moved + QStringLiteral("/prog")})
                for (const char* sub : {"/sub", "/sub.real"})
                    found = found || contentOf(base + QLatin1String(sub) + g) == "mine";
            QVERIFY2(found, qPrintable(QStringLiteral("round %1 lost %2").arg(round).arg(g)));
        }
    }
    // At least one swap must have happened across all rounds, or the race was never exercised.
    QVERIFY(swaps > 0);
}

void TestFiles::deletionAtNextStart()
{
    ktest::TestMachine tm;
    const QString docs = makeVictim(tm);
    const QString locked = tm.path(QStringLiteral("C:\\Temp\\locked.tmp"));
    QVERIFY(tm.writeFile(locked, "l"));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\Temp\\sub\\doc.txt"), "junk"));
    QString err;
    QVERIFY(scheduleDeleteAtReboot(locked, QString(), &err));
    QCOMPARE(pendingRebootDeletes(), QStringList{locked});
    const auto v = Registry::value(
        QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"),
        QStringLiteral("PendingFileRenameOperations"));
    QVERIFY(v && v->type == RegType::MultiSz);
    QCOMPARE(v->data.toStringList(), (QStringList{QStringLiteral("\\??\\C:\\Temp\\locked.tmp"), QString()}));
    // A folder, a name with nothing there and a file outside the given root are refused; the file
    // in sub is accepted.
    QVERIFY(!scheduleDeleteAtReboot(tm.path(QStringLiteral("C:\\Temp")), QString(), &err));        // a folder
    QVERIFY(!scheduleDeleteAtReboot(tm.path(QStringLiteral("C:\\Temp\\none")), QString(), &err));  // nothing there
    QVERIFY(!scheduleDeleteAtReboot(docs + QStringLiteral("/doc.txt"), tm.path(QStringLiteral("C:\\Temp"))));
    QVERIFY(scheduleDeleteAtReboot(tm.path(QStringLiteral("C:\\Temp\\sub\\doc.txt"))));
    // The list holds Windows text: a name with a backslash would read there
    // as another path (here the documents' doc.txt), so it is refused.
    const QString odd = tm.path(QStringLiteral("C:\\Temp")) + QStringLiteral("/..\\Docs\\doc.txt");
    QVERIFY(tm.writeFile(odd, "junk") && exists(odd));
    // The odd file's name holds backslashes; written to the list as Windows text it would read as
    // Docs\doc.txt, so scheduling refuses it and the list keeps two entries.
    QVERIFY(!scheduleDeleteAtReboot(odd, QString(), &err));
    QCOMPARE(pendingRebootDeletes().size(), 2);
    // Scheduling deletes nothing by itself; locked.tmp stays until the pending list is run.
    QVERIFY(exists(locked));   // nothing goes before the start

    // Before the start, the folder of one of them is swapped for a link.
    QVERIFY(QDir().rename(tm.path(QStringLiteral("C:\\Temp\\sub")), tm.path(QStringLiteral("C:\\Temp\\sub.real"))));
    QVERIFY(QFile::link(docs, tm.path(QStringLiteral("C:\\Temp\\sub"))));
    // Sub became a link to Docs before the run, so its entry is left undone and returned,
    // locked.tmp is deleted, Docs stays whole and the list is emptied.
    QCOMPARE(runPendingRebootDeletes(), QStringList{tm.path(QStringLiteral("C:\\Temp\\sub\\doc.txt"))});
    QVERIFY(!exists(locked));
    QVERIFY(victimIntact(docs));
    QVERIFY(pendingRebootDeletes().isEmpty());

    // With writes to the list denied, scheduling fails with a message; allowAllWrites lifts the
    // denial afterwards.
    Registry::denyValueWrites(QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager"),
                              QStringLiteral("PendingFileRenameOperations"));
    QVERIFY(tm.writeFile(locked, "l"));
    QVERIFY(!scheduleDeleteAtReboot(locked, QString(), &err));
    QVERIFY(!err.isEmpty());
    Registry::allowAllWrites();
}

// Runs the TestFiles cases from a main without a GUI application object.
QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
