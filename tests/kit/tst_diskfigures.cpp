// The drive figures the pages show (the home page's cards, the pages' "C盘
// (系统盘)共…，可用…" line, the movers' space checks) on a drive whose
// figures were recorded: asked on the window thread they never walk the
// drive, yet they hold a clean or a move at once and files added from
// outside once the background measurement arrives, which the shown labels
// then follow by themselves.

#include "kit/diskspace.h"
#include "kit/pathtext.h"
#include "kit/sizetext.h"
#include "kit/ui/basehomewidget.h"
#include "kit/ui/homepageconfigs.h"
#include "kit/ui/uihelpers.h"
#include "movers/moverhelpers.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "tests/support/testmachine.h"
#include "tests/support/threadcounts.h"

#include <QLabel>
#include <QThread>
#include <QtTest>

#include <atomic>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

qint64 freeOf(char letter)
{
    return kplat::Machine::current()->freeBytes(QLatin1Char(letter));
}

QString compact(qint64 bytes)
{
    return formatSize(bytes).remove(QLatin1Char(' '));
}

} // namespace

class TestDiskFigures : public QObject {
    Q_OBJECT
private slots:
    void windowThreadNeverWalksADrive();
};

void TestDiskFigures::windowThreadNeverWalksADrive()
{
    // Both drives on one file system: the move below is a rename that takes
    // a gigabyte (a sparse file) from C: to D:.
    ktest::TestMachineOptions o;
    o.driveDOnOtherFileSystem = false;
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives) {
            dr.fixedTotalBytes = dr.letter == QLatin1Char('C') ? 256 * GiB : 1000 * GiB;
            dr.fixedFreeBytes = dr.letter == QLatin1Char('C') ? 38 * GiB : 612 * GiB;
        }
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    const QString junk = tm.path(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp\\junk.tmp"));
    const QString film = tm.path(QStringLiteral("C:\\Users\\tester\\Videos\\film.mp4"));
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp\\junk.tmp"), 50 * MiB));
    {
        QVERIFY(QDir().mkpath(QFileInfo(film).path()));
        QFile f(film);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(GiB));
    }
    QVERIFY(tm.makeDir(QStringLiteral("D:\\新目标")));
    // Many small files too, so a walk would be a real one.
    for (int i = 0; i < 2000; ++i)
        QVERIFY(tm.writeFile(QStringLiteral("C:\\Windows\\WinSxS\\m%1.manifest").arg(i), "manifest"));
    QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
    tm.reload();

    ktest::ThreadCounts walks;
    kplat::faults::beforeDriveWalk([&](const QString&) { walks.count(); });

    // What the pages show.
    BaseHomeWidget home{HomePageConfig()};
    home.show();
    QLabel summary;
    summary.setText(systemDiskSummaryText());
    followSystemDiskSummary(&summary);
    const qint64 cTotal = 256 * GiB;
    qint64 cFree = 38 * GiB;
    qint64 dFree = 612 * GiB;
    auto checkAtOnce = [&](const char* when) {
        auto differs = [when](qint64 got, qint64 want) {
            return QStringLiteral("%1: %2 instead of %3").arg(QLatin1String(when)).arg(got).arg(want).toUtf8();
        };
        const qint64 c = freeOf('C');
        QVERIFY2(c == cFree, differs(c, cFree).constData());
        QVERIFY2(kplat::Machine::current()->volumeFreeBytes(QLatin1Char('C')) == cFree, when);
        const qint64 d = freeOf('D');
        QVERIFY2(d == dFree, differs(d, dFree).constData());
        QVERIFY2(availableBytes(tm.path(QStringLiteral("C:\\Users\\tester\\Downloads\\新目录"))) == cFree, when);
        QVERIFY2(availableBytes(tm.path(QStringLiteral("D:\\新目标"))) == dFree, when);
        QVERIFY2(systemDiskSpace().freeText == formatSize(cFree), when);
        QVERIFY2(diskSpace(tm.path(QStringLiteral("D:\\新目标"))).freeText == formatSize(dFree), when);
        QVERIFY2(systemDiskSummaryText().contains(QStringLiteral("可用") + compact(cFree)), when);
        QVERIFY2(allDisksSpace().freeText == formatSize(cFree + dFree), when);
    };
    checkAtOnce("as recorded");
    QCOMPARE(home.systemUsedLabel()->text(), formatSize(cTotal - cFree));

    // A clean: the figures hold it the moment it is done.
    QCOMPARE(kplat::deleteFileUnder(junk), kplat::DeleteStatus::Deleted);
    cFree += 50 * MiB;
    checkAtOnce("after a clean");
    // A move to the other drive shifts both at once.
    QCOMPARE(kplat::moveUnder(film, tm.path(QStringLiteral("D:\\新目标\\film.mp4"))), kplat::MoveStatus::Moved);
    cFree += GiB;
    dFree -= GiB;
    checkAtOnce("after a move");
    QCOMPARE(walks.window.load(), 0);

    // Files another program adds count once the drive is measured again, in
    // the background; the labels shown follow without being asked.
    QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Users\\tester\\Downloads\\setup.exe"), 5 * MiB));
    cFree -= 5 * MiB;
    QTRY_COMPARE_WITH_TIMEOUT(freeOf('C'), cFree, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(summary.text().contains(QStringLiteral("可用") + compact(cFree)), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(home.systemUsedLabel()->text(), formatSize(cTotal - cFree), 5000);
    checkAtOnce("after files came from outside");

    QCOMPARE(walks.window.load(), 0);
    QVERIFY(walks.other.load() > 0);
    kplat::faults::beforeDriveWalk(nullptr);
}

QTEST_MAIN(TestDiskFigures)
#include "tst_diskfigures.moc"
