// The movers' shared helpers and the folder mover's records.

#include "movers/dirmoverecords.h"
#include "movers/moverhelpers.h"
#include "platform/environment.h"
#include "tests/support/testmachine.h"

#include <QStorageInfo>
#include <QtTest>

// Lets QList<kplat::Drive> be a QTest data column.
Q_DECLARE_METATYPE(kplat::Drive)

namespace {

// The per-user folder locations that equalLocationsAreListedOnce writes to.
const char kShellFolders[] = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

const qint64 kGiB = qint64(1) << 30;

// The tweak replaces the machine description's drive list and system drive; the lambda captures
// copies of both.
ktest::TestMachineOptions withDrives(const QList<kplat::Drive>& drives, QChar systemDrive = QLatin1Char('C'))
{
    ktest::TestMachineOptions opt;
    opt.tweak = [drives, systemDrive](kplat::MachineDescription& d) {
        d.drives = drives;
        d.systemDrive = systemDrive;
    };
    return opt;
}

kplat::Drive absentDrive(QChar letter)
{
    // Made as a fixed drive, then typed Absent, so only its type differs.
    kplat::Drive d = ktest::fixedDrive(letter, 100 * kGiB, 50 * kGiB);
    d.type = kplat::DriveType::Absent;
    return d;
}

} // namespace

class TestMoverHelpers : public QObject {
    Q_OBJECT
private slots:
    void normalizePathCases_data();
    void normalizePathCases();
    void sizeTexts_data();
    void sizeTexts();
    void pickTargetDrive_data();
    void pickTargetDrive();
    void availableBytesOfMissingFolders();
    void firstNonSystemDrive();
    void standardFolders();
    void favoritesWithoutProfileVariable();
    void equalLocationsAreListedOnce();
};

void TestMoverHelpers::normalizePathCases_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // Trimming, native separators, dropping the trailing slash except on a drive root, adding one
    // to a bare drive, and resolving dot segments.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    QTest::newRow("native, trailing, padded") << "  C:\\Users\\x\\ " << "C:/Users/x";
    QTest::newRow("drive root keeps its slash") << "C:\\" << "C:/";
    QTest::newRow("bare drive becomes its root") << "d:" << "d:/";
    QTest::newRow("dots and doubles") << "/a//b/./c/../d/" << "/a/b/d";
    QTest::newRow("host root") << "/" << "/";
}

void TestMoverHelpers::normalizePathCases()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(normalizePath(input), expected);
}

void TestMoverHelpers::sizeTexts_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("noSpace");
    QTest::addColumn<QString>("compact");
    // Negative input is where the two differ: noSpace keeps "-1B", compact gives "0B". From 1024
    // on the base is 1024 with two decimals, so 3·2^30/2 bytes gives "1.50GB".
    QTest::newRow("negative") << qint64(-1) << "-1B" << "0B";
    QTest::newRow("zero") << qint64(0) << "0B" << "0B";
    QTest::newRow("512") << qint64(512) << "512B" << "512B";
    QTest::newRow("1023") << qint64(1023) << "1023B" << "1023B";
    QTest::newRow("1024") << qint64(1024) << "1.00KB" << "1.00KB";
    QTest::newRow("1536") << qint64(1536) << "1.50KB" << "1.50KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.00MB" << "1.00MB";
    QTest::newRow("1.5 GiB") << qint64(3) * kGiB / 2 << "1.50GB" << "1.50GB";
    QTest::newRow("2 TiB") << qint64(2) * 1024 * kGiB << "2.00TB" << "2.00TB";
}

void TestMoverHelpers::sizeTexts()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, noSpace);
    QFETCH(QString, compact);
    QCOMPARE(formatSizeNoSpace(bytes), noSpace);
    QCOMPARE(formatSizeCompact(bytes), compact);
}

void TestMoverHelpers::pickTargetDrive_data()
{
    QTest::addColumn<QList<kplat::Drive>>("drives");
    QTest::addColumn<QString>("systemDrive");
    QTest::addColumn<qint64>("needed");
    QTest::addColumn<QString>("expectedDrive");   // empty: none fits
    // The third figure is free space: D has 10 GiB free, so 10 GiB fits and 10 GiB + 1 does not.
    const kplat::Drive c = ktest::fixedDrive(QLatin1Char('C'), 100 * kGiB, 90 * kGiB);
    const kplat::Drive d = ktest::fixedDrive(QLatin1Char('D'), 100 * kGiB, 10 * kGiB);
    const kplat::Drive dFull = ktest::fixedDrive(QLatin1Char('D'), 100 * kGiB, 0);
    const kplat::Drive e = ktest::fixedDrive(QLatin1Char('E'), 100 * kGiB, 40 * kGiB);
    QTest::newRow("only C") << QList<kplat::Drive>{c} << "C" << qint64(1) << "";
    QTest::newRow("D has room") << QList<kplat::Drive>{c, d} << "C" << 10 * kGiB << "D";
    QTest::newRow("D too small, none else") << QList<kplat::Drive>{c, d} << "C" << 10 * kGiB + 1 << "";
    QTest::newRow("D too small, E has room") << QList<kplat::Drive>{c, d, e} << "C" << 20 * kGiB << "E";
    // With 0 needed, a drive with no free space is still chosen.
    QTest::newRow("nothing needed takes a full drive") << QList<kplat::Drive>{c, dFull, e} << "C" << qint64(0) << "D";
    QTest::newRow("a drive that is not ready is skipped") << QList<kplat::Drive>{c, absentDrive(QLatin1Char('D')), e}
                                                         << "C" << qint64(0) << "E";
    // With D as the system drive, E is expected even though C has 90 GiB free.
    QTest::newRow("system drive other than C") << QList<kplat::Drive>{c, d, e} << "D" << qint64(1) << "E";
}

void TestMoverHelpers::pickTargetDrive()
{
    QFETCH(QList<kplat::Drive>, drives);
    QFETCH(QString, systemDrive);
    QFETCH(qint64, needed);
    QFETCH(QString, expectedDrive);
    ktest::TestMachine m(withDrives(drives, systemDrive.at(0)));
    QVERIFY(m.isValid());
    const QString expected = expectedDrive.isEmpty()
        ? QString()
        : m.driveRoot(expectedDrive.at(0)) + QStringLiteral("/目录迁移文件夹");
    QCOMPARE(::pickTargetDrive(needed, QStringLiteral("目录迁移文件夹")), expected);
}

void TestMoverHelpers::availableBytesOfMissingFolders()
{
    {
        ktest::TestMachine m(withDrives({ktest::fixedDrive(QLatin1Char('C'), 100 * kGiB, 90 * kGiB),
                                         ktest::fixedDrive(QLatin1Char('D'), 100 * kGiB, 7 * kGiB),
                                         absentDrive(QLatin1Char('E'))}));
        // An empty path, a path on an absent drive, and a path on no drive all give -1. A missing
        // folder on a ready drive gives that drive's free space.
        QCOMPARE(availableBytes(QString()), qint64(-1));
        QCOMPARE(availableBytes(m.driveRoot(QLatin1Char('D')) + QStringLiteral("/新目标/子目录")), 7 * kGiB);
        QCOMPARE(availableBytes(m.driveRoot(QLatin1Char('E')) + QStringLiteral("/目标")), qint64(-1));
        QCOMPARE(availableBytes(m.root() + QStringLiteral("/not a drive")), qint64(-1));
    }
    // Real figures: a folder that does not exist yet is measured where it will be.
    ktest::TestMachine m;
    const QString d = m.driveRoot(QLatin1Char('D'));
    const qint64 atRoot = QStorageInfo(d).bytesAvailable();
    const qint64 missing = availableBytes(d + QStringLiteral("/目录迁移文件夹/Downloads"));
    QVERIFY(missing > 0);
    // Measured in two reads of a real disk, so within 64 MiB rather than equal.
    QVERIFY(qAbs(missing - atRoot) < 64 * 1024 * 1024);
}

void TestMoverHelpers::firstNonSystemDrive()
{
    {
        ktest::TestMachine m(withDrives({ktest::fixedDrive(QLatin1Char('C'), kGiB, kGiB), absentDrive(QLatin1Char('D')),
                                         ktest::fixedDrive(QLatin1Char('E'), kGiB, kGiB)}));
        // D comes back although it is absent.
        QCOMPARE(::firstNonSystemDrive(), m.driveRoot(QLatin1Char('D')));
    }
    ktest::TestMachine m(withDrives({ktest::fixedDrive(QLatin1Char('C'), kGiB, kGiB)}));
    // With only C, the user's Documents folder comes back.
    QCOMPARE(::firstNonSystemDrive(), m.path(QStringLiteral("C:\\Users\\tester\\Documents")));
}

void TestMoverHelpers::standardFolders()
{
    ktest::TestMachine m;
    const QList<DirMoveEntry> entries = buildDirMoveEntries();
    // Five entries in fixed order, each with key, title, a path under the user profile, and size
    // 0.
    QCOMPARE(entries.size(), 5);
    const QStringList keys = {QStringLiteral("downloads"), QStringLiteral("pictures"), QStringLiteral("videos"),
                              QStringLiteral("music"), QStringLiteral("favorites")};
    const QStringList titles = {QStringLiteral("下载"), QStringLiteral("图片"), QStringLiteral("视频"),
                                QStringLiteral("音乐"), QStringLiteral("收藏")};
    const QStringList folders = {QStringLiteral("Downloads"), QStringLiteral("Pictures"), QStringLiteral("Videos"),
                                 QStringLiteral("Music"), QStringLiteral("Favorites")};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(entries[i].key, keys[i]);
        QCOMPARE(entries[i].title, titles[i]);
        // None of them exists on disk; each is listed all the same.
        QCOMPARE(entries[i].path, m.path(QStringLiteral("C:\\Users\\tester\\") + folders[i]));
        QCOMPARE(entries[i].size, qint64(0));
    }
    QVERIFY(!QFileInfo::exists(entries[0].path));
}

void TestMoverHelpers::favoritesWithoutProfileVariable()
{
    ktest::TestMachineOptions opt;
    // A blank USERPROFILE falls back to the machine's user folder. One set with a trailing
    // backslash still gives a single separator before Favorites.
    opt.tweak = [](kplat::MachineDescription& d) { d.env.insert(QStringLiteral("USERPROFILE"), QStringLiteral("  ")); };
    ktest::TestMachine m(opt);
    QCOMPARE(favoritesPath(), m.path(QStringLiteral("C:\\Users\\tester\\Favorites")));

    ktest::TestMachineOptions other;
    other.tweak = [](kplat::MachineDescription& d) {
        d.env.insert(QStringLiteral("USERPROFILE"), QStringLiteral("D:\\Profiles\\Me\\"));
    };
    ktest::TestMachine moved(other);
    QCOMPARE(favoritesPath(), moved.path(QStringLiteral("D:\\Profiles\\Me\\Favorites")));
}

void TestMoverHelpers::equalLocationsAreListedOnce()
{
    ktest::TestMachine m;
    // Videos kept in the pictures folder (spelled differently): one folder, one row.
    QVERIFY(m.setReg(QString::fromLatin1(kShellFolders), QStringLiteral("My Pictures"),
                     kplat::RegValue::expandSz(QStringLiteral("%USERPROFILE%\\Media"))));
    QVERIFY(m.setReg(QString::fromLatin1(kShellFolders), QStringLiteral("My Video"),
                     kplat::RegValue::sz(QStringLiteral("C:\\Users\\tester\\media\\"))));
    const QList<DirMoveEntry> entries = buildDirMoveEntries();
    QStringList keys;
    for (const DirMoveEntry& e : entries)
        keys << e.key;
    QCOMPARE(keys, (QStringList{QStringLiteral("downloads"), QStringLiteral("pictures"), QStringLiteral("music"),
                                QStringLiteral("favorites")}));
    QCOMPARE(entries[1].path, m.path(QStringLiteral("C:\\Users\\tester\\Media")));
}

// QTEST_MAIN supplies main, creating the application and running every private slot.
QTEST_MAIN(TestMoverHelpers)
#include "tst_moverhelpers.moc"
