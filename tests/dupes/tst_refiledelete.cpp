// Deleting duplicate copies: the chosen copies go, one copy of every group
// always stays, and a result that no longer matches the disk (a cached one,
// hours old) deletes nothing it cannot vouch for.

#include "dupes/refiledelete.h"
#include "dupes/refilescan.h"
#include "platform/files.h"
#include "store/datamanager.h"
#include "tests/support/linkswapper.h"
#include "tests/support/testmachine.h"
#include "dupestest.h"

#include <QtTest>

#include <unistd.h>

using namespace dupestest;

namespace {

// A group of the given files, as a scan of them finds it.
ReFileGroup scannedGroup()
{
    const QList<ReFileGroup> groups = findDuplicateFiles(defaultScanRoots(), {});
    return groups.value(0);
}

QStringList reasons(const ReFileDeleteOutcome& o)
{
    QStringList out;
    for (const ReFileDeleteFailure& f : o.failures)
        out << f.reason;
    return out;
}

} // namespace

class TestReFileDelete : public QObject {
    Q_OBJECT
private slots:
    void init() { CDataManager::instance()->forgetHeldResults(); }
    void twoOfThreeCopies();
    void lastCopyIsNeverDeleted();
    void staleResultDeletesNothingUnproven();
    void copyEditedSinceTheScanStays();
    void linksPlantedAfterTheScan();
    void foldersSwappedForLinksWhileDeleting();
    void readOnlyInUseAndVanishedFiles();
    void pathsOutsideTheGroupsAreRefused();
    void pruneKeepsAllButOneCopyFreed();
};

void TestReFileDelete::twoOfThreeCopies()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(1, 300000));
    const ReFileGroup g = scannedGroup();
    QCOMPARE(g.files.size(), 3);
    ReFileDeleteOutcome out;
    QList<qint64> reports;
    QVERIFY(deleteDuplicateFiles({g}, {paths[1], paths[2]}, &out, [&](qint64 n) { reports << n; }));
    QCOMPARE(out.deleted, (QSet<QString>{paths[1], paths[2]}));
    QVERIFY(out.failures.isEmpty());
    QCOMPARE(out.freedBytes, qint64(600000));
    QCOMPARE(reports, (QList<qint64>{300000, 600000}));
    QVERIFY(QFileInfo::exists(paths[0]));
    QVERIFY(!QFileInfo::exists(paths[1]));
    QVERIFY(!QFileInfo::exists(paths[2]));
}

void TestReFileDelete::lastCopyIsNeverDeleted()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(2, 40000));
    const ReFileGroup g = scannedGroup();
    ReFileDeleteOutcome out;
    QVERIFY(deleteDuplicateFiles({g}, paths, &out));
    QCOMPARE(out.deleted.size(), 2);
    QCOMPARE(out.failures.size(), 1);
    QCOMPARE(out.failures[0].reason, QStringLiteral("最后一份副本，已保留"));
    QVERIFY(QFileInfo::exists(out.failures[0].path));

    // The survivor alone, chosen again: it stays.
    ReFileDeleteOutcome again;
    QVERIFY(!deleteDuplicateFiles({g}, {out.failures[0].path}, &again));
    QVERIFY(QFileInfo::exists(out.failures[0].path));
    QCOMPARE(again.vanished.size(), 0);
}

void TestReFileDelete::staleResultDeletesNothingUnproven()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(3, 70000);
    const QStringList paths = threeCopies(data);
    const ReFileGroup g = scannedGroup();

    // Since the scan: the only unchosen copy now holds other bytes of the
    // same size, and one chosen copy has grown.
    QByteArray changed = data;
    changed[100] = char(changed[100] ^ 1);
    QVERIFY(write(paths[0], changed));
    QVERIFY(write(paths[2], data + QByteArray("more")));
    ReFileDeleteOutcome out;
    QVERIFY(!deleteDuplicateFiles({g}, {paths[1], paths[2]}, &out));
    // The chosen copy that still matches becomes the one that stays.
    QCOMPARE(reasons(out), (QStringList{QStringLiteral("最后一份副本，已保留"), QStringLiteral("文件已变化")}));
    for (const QString& p : paths)
        QVERIFY(QFileInfo::exists(p));

    // With no matching copy at all, nothing in the group is touched.
    QVERIFY(write(paths[1], changed));
    ReFileDeleteOutcome none;
    QVERIFY(!deleteDuplicateFiles({g}, {paths[1]}, &none));
    QCOMPARE(reasons(none), QStringList{QStringLiteral("找不到内容相同的副本可保留")});
    QVERIFY(QFileInfo::exists(paths[1]));
}

void TestReFileDelete::copyEditedSinceTheScanStays()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(9, 50000);
    const QStringList paths = threeCopies(data);
    const ReFileGroup g = scannedGroup();
    // A chosen copy edited in place since the scan, its size unchanged.
    QByteArray edited = data;
    edited[25000] = char(edited[25000] ^ 0x20);
    QVERIFY(write(paths[2], edited));
    ReFileDeleteOutcome out;
    QVERIFY(deleteDuplicateFiles({g}, {paths[1], paths[2]}, &out));
    QCOMPARE(out.deleted, QSet<QString>{paths[1]});
    QCOMPARE(reasons(out), QStringList{QStringLiteral("文件已变化")});
    QCOMPARE(out.freedBytes, qint64(50000));
    QFile f(paths[2]);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), edited);
}

void TestReFileDelete::linksPlantedAfterTheScan()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(4, 50000);
    const QStringList paths = threeCopies(data);
    const ReFileGroup g = scannedGroup();
    // b becomes a link to a, c a second name of a: deleting either must not
    // be taken for deleting a copy.
    QVERIFY(QFile::remove(paths[1]));
    QVERIFY(QFile::link(paths[0], paths[1]));
    QVERIFY(QFile::remove(paths[2]));
    QCOMPARE(::link(QFile::encodeName(paths[0]).constData(), QFile::encodeName(paths[2]).constData()), 0);
    ReFileDeleteOutcome out;
    QVERIFY(!deleteDuplicateFiles({g}, {paths[1], paths[2]}, &out));
    QCOMPARE(reasons(out), (QStringList{QStringLiteral("文件已变化"), QStringLiteral("与保留的副本是同一文件")}));
    QVERIFY(kplat::isSymLink(paths[1]));
    QVERIFY(QFileInfo::exists(paths[2]));
    QCOMPARE(hashFileSha256(paths[0]), g.hash);

    // A folder on the way swapped for a link to a folder elsewhere: the
    // deletion never reaches through it.
    const QString inner = docs(QStringLiteral("sub/d.jpg"));
    QVERIFY(write(inner, data));
    ReFileGroup g2 = scannedGroup();
    QVERIFY(QDir(docs(QStringLiteral("sub"))).exists());
    const QString elsewhere = m.path(QStringLiteral("C:\\Elsewhere"));
    QVERIFY(QDir().rename(docs(QStringLiteral("sub")), elsewhere));
    QVERIFY(QFile::link(elsewhere, docs(QStringLiteral("sub"))));
    ReFileDeleteOutcome out2;
    QVERIFY(!deleteDuplicateFiles({g2}, {inner}, &out2));
    QCOMPARE(reasons(out2), QStringList{QStringLiteral("删除失败")});
    QVERIFY(QFileInfo::exists(elsewhere + QStringLiteral("/d.jpg")));
}

void TestReFileDelete::foldersSwappedForLinksWhileDeleting()
{
    // Another program swaps the folder of the copies for a link to a folder
    // holding files of the same names, size and content, again and again,
    // while the copies are deleted: nothing there is ever touched.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const int kFiles = 20;
    const QByteArray data = content(9, 6000);
    const QString sub = docs(QStringLiteral("sub"));
    const QString elsewhere = m.path(QStringLiteral("C:\\Elsewhere"));
    for (int i = 0; i < kFiles; ++i)
        QVERIFY(write(elsewhere + QStringLiteral("/d%1.bin").arg(i), data));
    QVERIFY(write(downloads(QStringLiteral("keep.bin")), data));
    int swaps = 0;
    for (int round = 0; round < 15; ++round) {
        QVERIFY(kplat::removeTree(sub));
        QStringList chosen;
        for (int i = 0; i < kFiles; ++i) {
            chosen << sub + QStringLiteral("/d%1.bin").arg(i);
            QVERIFY(write(chosen.last(), data));
        }
        const ReFileGroup g = scannedGroup();
        QCOMPARE(g.files.size(), kFiles + 1);
        ReFileDeleteOutcome out;
        {
            ktest::LinkSwapper swapper({sub}, elsewhere);
            deleteDuplicateFiles({g}, chosen, &out);
            swapper.stop();
            swaps += swapper.swaps();
        }
        for (int i = 0; i < kFiles; ++i)
            QVERIFY2(QFileInfo(elsewhere + QStringLiteral("/d%1.bin").arg(i)).size() == 6000, qPrintable(QString::number(round)));
        QVERIFY(QFileInfo::exists(downloads(QStringLiteral("keep.bin"))));
        QCOMPARE(out.freedBytes, qint64(6000) * out.deleted.size());
    }
    QVERIFY(swaps > 0);
}

void TestReFileDelete::readOnlyInUseAndVanishedFiles()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(5, 9000);
    QStringList paths = threeCopies(data);
    const QString fourth = pictures(QStringLiteral("d.jpg"));
    QVERIFY(write(fourth, data));
    paths << fourth;
    const ReFileGroup g = scannedGroup();
    QCOMPARE(g.files.size(), 4);
    QVERIFY(kplat::setReadOnly(paths[1], true));
    kplat::faults::markInUse(paths[2]);
    QVERIFY(QFile::remove(paths[3]));
    ReFileDeleteOutcome out;
    QVERIFY(deleteDuplicateFiles({g}, {paths[1], paths[2], paths[3]}, &out));
    QCOMPARE(out.deleted, QSet<QString>{paths[1]});
    QCOMPARE(out.vanished, QSet<QString>{paths[3]});
    QCOMPARE(reasons(out), QStringList{QStringLiteral("文件正在被使用")});
    QCOMPARE(out.freedBytes, qint64(9000));
    QVERIFY(QFileInfo::exists(paths[2]));
}

void TestReFileDelete::pathsOutsideTheGroupsAreRefused()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QStringList paths = threeCopies(content(6, 9000));
    const QString stranger = docs(QStringLiteral("other.txt"));
    QVERIFY(write(stranger, content(7, 9000)));
    const ReFileGroup g = scannedGroup();
    ReFileDeleteOutcome out;
    // Spelled with a detour, a group's path is still recognised.
    const QString detour = folder(kplat::KnownFolder::Downloads) + QStringLiteral("/../Downloads/b.jpg");
    QVERIFY(deleteDuplicateFiles({g}, {stranger, detour}, &out));
    QCOMPARE(reasons(out), QStringList{QStringLiteral("不在重复文件列表中")});
    QVERIFY(QFileInfo::exists(stranger));
    QCOMPARE(out.deleted, QSet<QString>{paths[1]});

    // A cached group whose copies lie outside the searched folders (the
    // folders moved since): nothing there is deleted.
    const QString outsideA = m.path(QStringLiteral("C:\\Data\\a.jpg"));
    const QString outsideB = m.path(QStringLiteral("C:\\Data\\b.jpg"));
    QVERIFY(write(outsideA, content(6, 9000)));
    QVERIFY(write(outsideB, content(6, 9000)));
    ReFileGroup stale = g;
    stale.files[0].absoluteFilePath = outsideA;
    stale.files[1].absoluteFilePath = outsideB;
    stale.files.removeLast();
    ReFileDeleteOutcome outside;
    QVERIFY(!deleteDuplicateFiles({stale}, {outsideB}, &outside));
    QCOMPARE(reasons(outside), QStringList{QStringLiteral("不在扫描的文件夹中")});
    QVERIFY(QFileInfo::exists(outsideB));
}

void TestReFileDelete::pruneKeepsAllButOneCopyFreed()
{
    auto entry = [](const QString& p, qint64 size) {
        ReFileEntry e;
        e.absoluteFilePath = p;
        e.size = size;
        return e;
    };
    ReFileGroup three;
    three.files = {entry("/a", 10), entry("/b", 10), entry("/c", 10)};
    three.reclaimableBytes = 20;
    ReFileGroup two;
    two.files = {entry("/x", 5), entry("/y", 5)};
    two.reclaimableBytes = 5;
    const QList<ReFileGroup> pruned = pruneReFileGroups({three, two}, {QStringLiteral("/a"), QStringLiteral("/y")});
    QCOMPARE(pruned.size(), 1);
    QCOMPARE(pruned[0].files.size(), 2);
    QCOMPARE(pruned[0].reclaimableBytes, qint64(10));
    QCOMPARE(pruneReFileGroups({three}, {}).value(0).reclaimableBytes, qint64(20));
}

QTEST_GUILESS_MAIN(TestReFileDelete)
#include "tst_refiledelete.moc"
