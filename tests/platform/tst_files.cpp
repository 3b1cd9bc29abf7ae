#include "platform/files.h"
#include "platform/machine.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace kplat;

class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void deleteStatuses();
    void readOnlyIsClearedNarrowly();
    void walksNeverFollowLinks();
    void walkStopsWhenAsked();
    void hasLinkBelowFindsPlantedLinks();
    void removeTreeLeavesLinkTargets();
    void copyIsAtomicAndInjectable();
    void renameInjection();
    void drivesAreOnDifferentFileSystems();
    void recycleBins();
};

void TestFiles::deleteStatuses()
{
    ktest::TestMachine tm;
    const QString dir = tm.path(QStringLiteral("C:\\Temp"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/a.tmp"), "a"));
    QVERIFY(tm.writeFile(dir + QStringLiteral("/b.tmp"), "b"));
    QCOMPARE(deleteFile(dir + QStringLiteral("/a.tmp")), DeleteStatus::Deleted);
    QVERIFY(!QFile::exists(dir + QStringLiteral("/a.tmp")));
    QCOMPARE(deleteFile(dir + QStringLiteral("/a.tmp")), DeleteStatus::Failed);   // missing
    faults::markInUse(dir + QStringLiteral("/b.tmp"));
    QCOMPARE(deleteFile(dir + QStringLiteral("/b.tmp")), DeleteStatus::InUse);
    QVERIFY(QFile::exists(dir + QStringLiteral("/b.tmp")));
    // A folder is refused like the target system's access-denied answer.
    QCOMPARE(deleteFile(dir), DeleteStatus::InUse);
    QVERIFY(QFileInfo(dir).isDir());
    if (::geteuid() != 0) {
        // A folder that refuses changes makes its files "in use".
        QVERIFY(tm.writeFile(dir + QStringLiteral("/locked/c.tmp"), "c"));
        QVERIFY(QFile::setPermissions(dir + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(deleteFile(dir + QStringLiteral("/locked/c.tmp")), DeleteStatus::InUse);
    }
}

void TestFiles::readOnlyIsClearedNarrowly()
{
    ktest::TestMachine tm;
    const QString f = tm.path(QStringLiteral("C:\\Temp\\ro.txt"));
    QVERIFY(tm.writeFile(f, "x"));
    QVERIFY(::chmod(QFile::encodeName(f).constData(), 0440) == 0);
    QVERIFY(isReadOnly(f));
    QVERIFY(clearReadOnly(f));
    QVERIFY(!isReadOnly(f));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(f).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0640);   // owner write only; group and others unchanged

    // Never through a link: the target keeps its mode.
    const QString target = tm.path(QStringLiteral("C:\\Temp\\target.txt"));
    QVERIFY(tm.writeFile(target, "t"));
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0444) == 0);
    const QString link = tm.path(QStringLiteral("C:\\Temp\\link.txt"));
    QVERIFY(QFile::link(target, link));
    QVERIFY(!clearReadOnly(link));
    QVERIFY(isReadOnly(target));
    QCOMPARE(deleteFile(link), DeleteStatus::Deleted);
    QVERIFY(QFile::exists(target));
}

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
        seen.append(e.path.mid(base.size() + 1));
        bytes += e.size;
        return true;
    });
    seen.sort();
    QCOMPARE(seen, (QStringList{QStringLiteral(".hidden/c.bin"), QStringLiteral("a.bin"), QStringLiteral("sub/b.bin")}));
    QCOMPARE(bytes, 70);
    QCOMPARE(treeSize(base), 70);

    WalkOptions noHidden;
    noHidden.includeHidden = false;
    int count = 0;
    walkFiles(base, [&](const FileEntry&) { ++count; return true; }, noHidden);
    QCOMPARE(count, 2);

    // A link given as the root is not followed either.
    QCOMPARE(treeSize(base + QStringLiteral("/linkdir")), 0);
}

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

void TestFiles::hasLinkBelowFindsPlantedLinks()
{
    ktest::TestMachine tm;
    const QString base = tm.path(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp"));
    QVERIFY(tm.writeFile(base + QStringLiteral("/real/x.tmp"), "x"));
    QVERIFY(!hasLinkBelow(base, base + QStringLiteral("/real/x.tmp")));
    QVERIFY(tm.makeDir(tm.path(QStringLiteral("D:\\Precious"))));
    QVERIFY(QFile::link(tm.path(QStringLiteral("D:\\Precious")), base + QStringLiteral("/planted")));
    QVERIFY(hasLinkBelow(base, base + QStringLiteral("/planted/doc.txt")));
    QVERIFY(hasLinkBelow(base, base + QStringLiteral("/planted")));
    QVERIFY(!hasLinkBelow(base, base + QStringLiteral("/missing/doc.txt")));
}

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

void TestFiles::copyIsAtomicAndInjectable()
{
    ktest::TestMachine tm;
    const QString src = tm.path(QStringLiteral("C:\\Big\\movie.mkv"));
    QVERIFY(tm.writeFileOfSize(src, 3 * 1024 * 1024 + 7));
    const QString dstDir = tm.path(QStringLiteral("D:\\Moved"));
    QVERIFY(tm.makeDir(dstDir));
    QString err;
    QVERIFY(copyFile(src, dstDir + QStringLiteral("/movie.mkv"), &err));
    QCOMPARE(QFileInfo(dstDir + QStringLiteral("/movie.mkv")).size(), QFileInfo(src).size());
    QCOMPARE(QFileInfo(dstDir + QStringLiteral("/movie.mkv")).lastModified(), QFileInfo(src).lastModified());

    // A device that fails after 1 MiB: no partial file is left behind.
    faults::failWritesAfterBytes(dstDir, 1024 * 1024);
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/again.mkv"), &err));
    QVERIFY(!err.isEmpty());
    QVERIFY(!QFileInfo::exists(dstDir + QStringLiteral("/again.mkv")));
    QCOMPARE(QDir(dstDir).entryList(QDir::Files | QDir::Hidden).size(), 1);
    faults::reset();

    faults::failCopyAfterFiles(1);
    QVERIFY(copyFile(src, dstDir + QStringLiteral("/one.mkv")));
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/two.mkv")));
    QVERIFY(!QFileInfo::exists(dstDir + QStringLiteral("/two.mkv")));

    // Nothing at the target is ever replaced.
    faults::reset();
    QVERIFY(tm.writeFile(dstDir + QStringLiteral("/taken.mkv"), "keep me"));
    QVERIFY(!copyFile(src, dstDir + QStringLiteral("/taken.mkv"), &err));
    QFile taken(dstDir + QStringLiteral("/taken.mkv"));
    QVERIFY(taken.open(QIODevice::ReadOnly));
    QCOMPARE(taken.readAll(), QByteArray("keep me"));

    // A link is never copied as if it were its target.
    QVERIFY(QFile::link(src, tm.path(QStringLiteral("C:\\Big\\link.mkv"))));
    faults::reset();
    QVERIFY(!copyFile(tm.path(QStringLiteral("C:\\Big\\link.mkv")), dstDir + QStringLiteral("/link.mkv")));
}

void TestFiles::renameInjection()
{
    ktest::TestMachine tm;
    QVERIFY(tm.writeFile(QStringLiteral("C:\\R\\a"), "a"));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\R\\b"), "b"));
    faults::failRenameAfter(1);
    QVERIFY(renamePath(tm.path(QStringLiteral("C:\\R\\a")), tm.path(QStringLiteral("C:\\R\\a2"))));
    QString err;
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\R\\b")), tm.path(QStringLiteral("C:\\R\\b2")), &err));
    QVERIFY(QFile::exists(tm.path(QStringLiteral("C:\\R\\b"))));
    // A rename never replaces what exists at the target.
    faults::reset();
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\R\\b")), tm.path(QStringLiteral("C:\\R\\a2")), &err));
    QVERIFY(QFile::exists(tm.path(QStringLiteral("C:\\R\\b"))));
    QFile a2(tm.path(QStringLiteral("C:\\R\\a2")));
    QVERIFY(a2.open(QIODevice::ReadOnly));
    QCOMPARE(a2.readAll(), QByteArray("a"));
}

void TestFiles::drivesAreOnDifferentFileSystems()
{
    ktest::TestMachine tm;
    QVERIFY(sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.path(QStringLiteral("C:\\x\\y"))));
    if (!tm.driveRoot(QLatin1Char('D')).startsWith(QLatin1String("/dev/shm")))
        QSKIP("no second file system on this machine");
    QVERIFY(!sameFileSystem(tm.driveRoot(QLatin1Char('C')), tm.driveRoot(QLatin1Char('D'))));
    QVERIFY(tm.writeFile(QStringLiteral("C:\\x.bin"), "x"));
    QVERIFY(!renamePath(tm.path(QStringLiteral("C:\\x.bin")), tm.path(QStringLiteral("D:\\x.bin"))));
}

void TestFiles::recycleBins()
{
    ktest::TestMachine tm;
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$R1.txt"), 100));
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21\\$RDIR\\a"), 50));
    QVERIFY(tm.writeFileOfSize(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$R2.txt"), 25));
    QCOMPARE(recycleBinBytes(), 175);
    faults::markInUse(tm.path(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21\\$R2.txt")));
    QCOMPARE(emptyRecycleBins(), 0x80070020u);
    QCOMPARE(recycleBinBytes(), 25);
    faults::reset();
    QCOMPARE(emptyRecycleBins(), 0u);
    QCOMPARE(recycleBinBytes(), 0);
    QVERIFY(QFileInfo(recycleBinFolder(QLatin1Char('C'))).isDir());
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
