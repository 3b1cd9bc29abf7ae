/*
 * Tests the byte-count formatters, isNearlyZero and the disk-space queries. The disk tests build a
 * ktest::TestMachine whose drive list is set through the tweak callback, where fixedDrive takes a
 * letter, a total and a free byte count. They check isValid and then query while the machine is in
 * scope. systemDiskSpaceInfo reports only drive C. allDisksSpaceInfo and allDisksSpace add up the
 * drives that are present and have capacity. diskSpace resolves a path, in Windows form or as a
 * host path, to one drive. Results come both as GB numbers in units of 2^30 bytes and as formatted
 * texts.
 */
#include "kit/diskspace.h"
#include "kit/sizetext.h"
#include "tests/support/testmachine.h"

#include <QStorageInfo>
#include <QtTest>

namespace {

// 2^30 bytes, the unit behind every GB figure: 100 * GiB is reported as 100.0.
constexpr qint64 GiB = 1073741824;

} // namespace

class TestSizeText : public QObject {
    Q_OBJECT
private slots:
    void formatSizeTable_data();
    void formatSizeTable();
    void nearlyZero();
    void systemDriveFigures();
    void driveOfAPath();
    void allDrivesSumReadyLetteredDrives();
    void noCountedDriveGivesZeroTexts();
    void unmeasurableSystemDriveGivesEmptyTexts();
    void freeSpaceIsTheVolumesNotTheUsers();
};

void TestSizeText::freeSpaceIsTheVolumesNotTheUsers()
{
    // Drive C measured on the host: its free figure is the volume's free
    // bytes, including what is reserved from ordinary users.
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    const QStorageInfo volume(tm.driveRoot('C'));
    QVERIFY(volume.isValid());
    const double slack = 256.0 * 1048576;
    // The free figure may move while the test runs, so it need only be within 256 MiB of
    // bytesFree.
    const double freeBytes = systemDiskSpace().freeGB * double(GiB);
    QVERIFY2(qAbs(freeBytes - double(volume.bytesFree())) < slack,
             qPrintable(QStringLiteral("%1 vs %2").arg(freeBytes).arg(volume.bytesFree())));
    // Only when free and available bytes differ by more than 1 GiB (4 × 256 MiB) can the test show
    // the figure is not bytesAvailable.
    if (qAbs(double(volume.bytesFree()) - double(volume.bytesAvailable())) > 4 * slack)
        QVERIFY(qAbs(freeBytes - double(volume.bytesAvailable())) > slack);
    const DiskSpace s = systemDiskSpace();
    // Used is derived as total minus free.
    QCOMPARE(s.usedGB, s.totalGB - s.freeGB);
}

void TestSizeText::formatSizeTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Negative counts print as "0 B". Counts below 1024 print as whole bytes. Each larger unit is
    // a step of 1024 and prints two decimals. TB is the top unit, so 2^50 prints as 1024.00 TB.
    // 1048575 bytes is 1023.999 KB, which rounds to "1024.00 KB" instead of moving up to MB.
    QTest::newRow("negative") << qint64(-1) << "0 B";
    QTest::newRow("very negative") << qint64(-5 * GiB) << "0 B";
    QTest::newRow("zero") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1.00 KB";
    QTest::newRow("1536") << qint64(1536) << "1.50 KB";
    QTest::newRow("just under 1 MB") << qint64(1048575) << "1024.00 KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.00 MB";
    QTest::newRow("1 GB") << qint64(GiB) << "1.00 GB";
    QTest::newRow("1.5 GB") << qint64(GiB + GiB / 2) << "1.50 GB";
    QTest::newRow("1 TB") << qint64(1099511627776) << "1.00 TB";
    QTest::newRow("2^50") << (qint64(1) << 50) << "1024.00 TB";
    // 1023.5 GiB prints without a thousands separator.
    QTest::newRow("no grouping") << qint64(1023) * GiB + GiB / 2 << "1023.50 GB";
}

void TestSizeText::formatSizeTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatSize(bytes), text);
    // The compact forms drop the blank; only NoSpace keeps a negative count.
    const QString compact = QString(text).remove(QLatin1Char(' '));
    QCOMPARE(formatSizeCompact(bytes), compact);
    // For a negative count, NoSpace prints the raw number, e.g. -1 gives "-1B", while the compact
    // form gives "0B".
    QCOMPARE(formatSizeNoSpace(bytes), bytes < 0 ? QString::number(bytes) + QLatin1Char('B') : compact);
}

void TestSizeText::nearlyZero()
{
    QVERIFY(isNearlyZero(0.0));
    // The cut-off lies between 9e-7 and 2e-6, the same on both sides of zero.
    QVERIFY(isNearlyZero(9e-7));
    QVERIFY(isNearlyZero(-9e-7));
    QVERIFY(!isNearlyZero(2e-6));
    QVERIFY(!isNearlyZero(-1.0));
}

void TestSizeText::systemDriveFigures()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        // The system figures come only from C (100 GiB total, 30 free, so 70 used); D is not
        // counted.
        d.drives = {ktest::fixedDrive('C', 100 * GiB, 30 * GiB), ktest::fixedDrive('D', 50 * GiB, 40 * GiB)};
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    double total = -1, used = -1, free = -1;
    QString totalText, usedText, freeText;
    systemDiskSpaceInfo(&total, &used, &free, &totalText, &usedText, &freeText);
    QCOMPARE(total, 100.0);
    QCOMPARE(used, 70.0);
    QCOMPARE(free, 30.0);
    QCOMPARE(totalText, QStringLiteral("100.00 GB"));
    QCOMPARE(usedText, QStringLiteral("70.00 GB"));
    QCOMPARE(freeText, QStringLiteral("30.00 GB"));
    // Null outputs are allowed.
    systemDiskSpaceInfo(nullptr, nullptr, nullptr, nullptr, &usedText, nullptr);
    QCOMPARE(usedText, QStringLiteral("70.00 GB"));
}

void TestSizeText::driveOfAPath()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        d.drives = {ktest::fixedDrive('C', 100 * GiB, 30 * GiB), ktest::fixedDrive('D', 50 * GiB, 40 * GiB)};
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    // Windows-form text and host paths name the same drive.
    const DiskSpace a = diskSpace(QStringLiteral("D:\\Data"));
    const DiskSpace b = diskSpace(tm.driveRoot('D') + QStringLiteral("/x/y"));
    QCOMPARE(a.totalText, QStringLiteral("50.00 GB"));
    QCOMPARE(a.usedText, QStringLiteral("10.00 GB"));
    QCOMPARE(b.freeText, QStringLiteral("40.00 GB"));
    // A letter the machine does not have, and a path on no drive.
    const DiskSpace none = diskSpace(QStringLiteral("Q:\\"));
    QCOMPARE(none.totalGB, 0.0);
    QVERIFY(none.totalText.isEmpty());
    QVERIFY(diskSpace(QStringLiteral("/definitely/not/a/drive")).usedText.isEmpty());
}

void TestSizeText::allDrivesSumReadyLetteredDrives()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        kplat::Drive e = ktest::fixedDrive('E', 500 * GiB, 500 * GiB);
        // Without its Absent type, E would add 500 GB to every sum.
        e.type = kplat::DriveType::Absent;      // an empty card reader
        kplat::Drive f = ktest::fixedDrive('F', 0, 0);    // no capacity
        d.drives = {ktest::fixedDrive('C', 100 * GiB, 30 * GiB), ktest::fixedDrive('D', 50 * GiB, 40 * GiB), e, f};
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    double total = 0, used = 0, free = 0;
    QString totalText, usedText, freeText;
    allDisksSpaceInfo(&total, &used, &free, &totalText, &usedText, &freeText);
    // Only C and D count: 100 + 50 = 150 total, 70 + 10 = 80 used, 30 + 40 = 70 free.
    QCOMPARE(total, 150.0);
    QCOMPARE(used, 80.0);
    QCOMPARE(free, 70.0);
    QCOMPARE(totalText, QStringLiteral("150.00 GB"));
    QCOMPARE(usedText, QStringLiteral("80.00 GB"));
    QCOMPARE(freeText, QStringLiteral("70.00 GB"));
}

void TestSizeText::noCountedDriveGivesZeroTexts()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        kplat::Drive c = ktest::fixedDrive('C', 100 * GiB, 30 * GiB);
        c.type = kplat::DriveType::Absent;
        d.drives = {c, ktest::fixedDrive('D', 0, 0)};
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    // With no drive counted, the sums are zero and the texts read "0 B", not empty.
    const DiskSpace s = allDisksSpace();
    QCOMPARE(s.totalGB, 0.0);
    QCOMPARE(s.usedGB, 0.0);
    QCOMPARE(s.totalText, QStringLiteral("0 B"));
    QCOMPARE(s.usedText, QStringLiteral("0 B"));
    QCOMPARE(s.freeText, QStringLiteral("0 B"));
}

void TestSizeText::unmeasurableSystemDriveGivesEmptyTexts()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        kplat::Drive c = ktest::fixedDrive('C', 100 * GiB, 30 * GiB);
        c.type = kplat::DriveType::Absent;
        d.drives = {c, ktest::fixedDrive('D', 50 * GiB, 40 * GiB)};
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    // Outputs start as 7 and "x" so the test proves every one is overwritten.
    double total = 7, used = 7, free = 7;
    QString totalText = QStringLiteral("x"), usedText = QStringLiteral("x"), freeText = QStringLiteral("x");
    systemDiskSpaceInfo(&total, &used, &free, &totalText, &usedText, &freeText);
    QCOMPARE(total, 0.0);
    QCOMPARE(used, 0.0);
    QCOMPARE(free, 0.0);
    // An absent C gives zeros and empty texts, even though D is present.
    QVERIFY(totalText.isEmpty() && usedText.isEmpty() && freeText.isEmpty());
}

QTEST_GUILESS_MAIN(TestSizeText)
#include "tst_sizetext.moc"
