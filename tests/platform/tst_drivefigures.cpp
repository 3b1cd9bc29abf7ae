// A drive whose capacity figures are written in the machine's description
// still shows what happens on it: its free bytes are the figure at creation,
// plus what was removed from its folder since, less what was added.
#include "platform/files.h"
#include "platform/machine.h"

#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"

#include <QtTest>

#include <atomic>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 GiB = 1024 * MiB;

ktest::TestMachineOptions fixedFigures()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives) {
            dr.fixedTotalBytes = dr.letter == QLatin1Char('C') ? 256 * GiB : 1000 * GiB;
            dr.fixedFreeBytes = dr.letter == QLatin1Char('C') ? 38 * GiB : 612 * GiB;
        }
    };
    return o;
}

qint64 freeOf(char letter)
{
    return kplat::Machine::current()->freeBytes(QLatin1Char(letter));
}

} // namespace

class DriveFiguresTest : public QObject {
    Q_OBJECT
private slots:
    void figuresWithoutARecordStayAsWritten()
    {
        ktest::TestMachine tm(fixedFigures());
        QVERIFY(tm.isValid());
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Temp\\a.bin"), 3 * MiB));
        QCOMPARE(freeOf('C'), 38 * GiB);
    }

    void cleaningRaisesTheFreeBytes()
    {
        ktest::TestMachine tm(fixedFigures());
        QVERIFY(tm.isValid());
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp\\junk.tmp"), 50 * MiB));
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Windows\\keep.dll"), 2 * MiB));
        QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
        tm.reload();
        QCOMPARE(freeOf('C'), 38 * GiB);
        QCOMPARE(kplat::Machine::current()->totalBytes(QLatin1Char('C')), 256 * GiB);

        QCOMPARE(kplat::deleteFileUnder(tm.path(QStringLiteral("C:\\Users\\tester\\AppData\\Local\\Temp\\junk.tmp"))),
                 kplat::DeleteStatus::Deleted);
        // Asked again at once, as the page does right after its clean.
        QCOMPARE(freeOf('C'), 38 * GiB + 50 * MiB);
        QCOMPARE(kplat::Machine::current()->volumeFreeBytes(QLatin1Char('C')), 38 * GiB + 50 * MiB);
    }

    void movingToAnotherDriveShiftsTheFreeBytes()
    {
        // Both drives on one file system, so the gigabyte is a rename of a
        // sparse file: the figures count a file's size, as the system does.
        ktest::TestMachineOptions o = fixedFigures();
        o.driveDOnOtherFileSystem = false;
        ktest::TestMachine tm(o);
        QVERIFY(tm.isValid());
        const qint64 size = GiB;
        {
            const QString film = tm.path(QStringLiteral("C:\\Users\\tester\\Videos\\film.mp4"));
            QVERIFY(QDir().mkpath(QFileInfo(film).path()));
            QFile f(film);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(size));
        }
        QVERIFY(tm.makeDir(QStringLiteral("D:\\新目标")));
        QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
        tm.reload();
        QCOMPARE(freeOf('C'), 38 * GiB);
        QCOMPARE(freeOf('D'), 612 * GiB);

        QCOMPARE(kplat::moveUnder(tm.path(QStringLiteral("C:\\Users\\tester\\Videos\\film.mp4")),
                                  tm.path(QStringLiteral("D:\\新目标\\film.mp4"))),
                 kplat::MoveStatus::Moved);
        QCOMPARE(freeOf('C'), 38 * GiB + size);
        QCOMPARE(freeOf('D'), 612 * GiB - size);
    }

    // Files added from outside the program count once the brief cache ends.
    void filesAddedOutsideCountAfterAWhile()
    {
        ktest::TestMachine tm(fixedFigures());
        QVERIFY(tm.isValid());
        QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
        tm.reload();
        QCOMPARE(freeOf('C'), 38 * GiB);
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\Users\\tester\\Downloads\\setup.exe"), 5 * MiB));
        QTRY_COMPARE_WITH_TIMEOUT(freeOf('C'), 38 * GiB - 5 * MiB, 5000);
    }

    // A walk that runs beside deletions may see a file gone before its bytes
    // are counted: such a walk is never kept, so each figure asked after a
    // deletion holds it once (a loop: the walk must meet that moment).
    void measuringBesideDeletionsCountsEachOnce()
    {
        ktest::TestMachine tm(fixedFigures());
        QVERIFY(tm.isValid());
        const int kFiles = 400;
        const qint64 kSize = 64 * 1024;
        auto file = [](int i) { return QStringLiteral("C:\\Temp\\f%1.bin").arg(i); };
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(tm.writeFileOfSize(file(i), kSize));
        QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
        tm.reload();
        std::atomic_bool done{false};
        ktest::JoinedThread measurer([&] {
            while (!done.load())
                freeOf('C');
        });
        struct Stop {
            std::atomic_bool& done;
            ~Stop() { done = true; }   // before the measurer is waited for
        } stop{done};
        for (int i = 0; i < kFiles; ++i) {
            QCOMPARE(kplat::deleteFileUnder(tm.path(file(i))), kplat::DeleteStatus::Deleted);
            QCOMPARE(freeOf('C'), 38 * GiB + (i + 1) * kSize);
        }
    }

    void freeBytesStayWithinTheDrive()
    {
        ktest::TestMachineOptions o;
        o.tweak = [](kplat::MachineDescription& d) {
            d.drives[0].fixedTotalBytes = 100 * MiB;
            d.drives[0].fixedFreeBytes = 1 * MiB;
        };
        ktest::TestMachine tm(o);
        QVERIFY(tm.isValid());
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\big.bin"), 4 * MiB));
        QVERIFY(kplat::Machine::recordDriveFigures(tm.root()));
        tm.reload();
        // More added than the figure had free: nothing free, never negative.
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\more.bin"), 3 * MiB));
        QCOMPARE(kplat::deleteFileUnder(tm.path(QStringLiteral("C:\\big.bin"))), kplat::DeleteStatus::Deleted);
        QCOMPARE(freeOf('C'), 2 * MiB);
        QVERIFY(tm.writeFileOfSize(QStringLiteral("C:\\huge.bin"), 9 * MiB));
        QCOMPARE(kplat::deleteFileUnder(tm.path(QStringLiteral("C:\\more.bin"))), kplat::DeleteStatus::Deleted);
        QCOMPARE(freeOf('C'), qint64(0));
    }
};

QTEST_GUILESS_MAIN(DriveFiguresTest)
#include "tst_drivefigures.moc"
