/*
 * Table tests of the badge texts. Byte and item counts become short badge strings, size texts
 * parse back to bytes, and the uninstall badge totals only programs that have uninstall
 * information. Each table row feeds one function call through QFETCH. The last test builds records
 * by hand to check which of them count toward the total.
 */
#include <limits>
#include "app/badgetext.h"

#include <QtTest>

class TestBadgeText : public QObject {
    Q_OBJECT
private slots:
    void formatBadgeSizeTable_data();
    void formatBadgeSizeTable();
    void countBadgeTextTable_data();
    void countBadgeTextTable();
    void parseSizeTextTable_data();
    void parseSizeTextTable();
    void uninstallBadgeLeavesOutProgramsWithoutInfo();
};

void TestBadgeText::formatBadgeSizeTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // Non-positive byte counts give an empty string, which hides the badge.
    QTest::newRow("negative") << qint64(-5) << QString();
    QTest::newRow("zero hides") << qint64(0) << QString();
    QTest::newRow("1 byte") << qint64(1) << "1B";
    QTest::newRow("1023") << qint64(1023) << "1023B";
    // Units change at each power of 1024 and keep two decimals, so 1536 bytes is 1.50KB.
    QTest::newRow("1024") << qint64(1024) << "1.00KB";
    QTest::newRow("1536") << qint64(1536) << "1.50KB";
    QTest::newRow("1 MiB") << qint64(1048576) << "1.00MB";
    // One byte short of 1 GiB is 1023.999999 MB, which rounds to 1024.00MB at two decimals instead
    // of moving up to GB.
    QTest::newRow("just below 1 GiB") << qint64(1073741823) << "1024.00MB";
    QTest::newRow("1 GiB") << qint64(1073741824) << "1.00GB";
    // GB is the largest unit, so 3 TiB is 3 × 1024 GB, shown as 3072.00GB.
    QTest::newRow("3 TiB in GB") << qint64(3) * 1099511627776 << "3072.00GB";
}

void TestBadgeText::formatBadgeSizeTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatBadgeSize(bytes), text);
}

void TestBadgeText::countBadgeTextTable_data()
{
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("text");
    // As with sizes, counts at or below zero give the empty text that hides the badge.
    QTest::newRow("negative") << qint64(-1) << QString();
    QTest::newRow("zero hides") << qint64(0) << QString();
    QTest::newRow("one") << qint64(1) << QStringLiteral("1项");
    QTest::newRow("thirteen") << qint64(13) << QStringLiteral("13项");
}

void TestBadgeText::countBadgeTextTable()
{
    QFETCH(qint64, count);
    QFETCH(QString, text);
    QCOMPARE(countBadgeText(count), text);
}

void TestBadgeText::parseSizeTextTable_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("bytes");
    // 1.5 × 1073741824 = 1610612736. A blank may separate number and unit, and the unit is read in
    // any case.
    QTest::newRow("1.5 gb, lower case") << "1.5 gb" << qint64(1610612736);
    QTest::newRow("1KB with blanks") << "  1KB  " << qint64(1024);
    QTest::newRow("12B") << "12B" << qint64(12);
    // 1.0009 × 1024 = 1024.92, truncated to 1024 rather than rounded.
    QTest::newRow("fraction truncated") << "1.0009KB" << qint64(1024);
    QTest::newRow("mixed case MB") << "2.25 Mb" << qint64(2359296);
    // Every text that does not parse gives 0: a TB unit, a sign, two numbers, or a value past 64
    // bits.
    QTest::newRow("TB is no badge unit") << "1 TB" << qint64(0);
    QTest::newRow("no number") << "MB" << qint64(0);
    QTest::newRow("no unit") << "12" << qint64(0);
    QTest::newRow("unknown") << "未知" << qint64(0);
    QTest::newRow("negative") << "-3 MB" << qint64(0);
    QTest::newRow("two numbers") << "1 2 KB" << qint64(0);
    QTest::newRow("beyond 64 bits") << "99999999999999999999 GB" << qint64(0);
}

void TestBadgeText::parseSizeTextTable()
{
    QFETCH(QString, text);
    QFETCH(qint64, bytes);
    QCOMPARE(parseSizeText(text), bytes);
}

void TestBadgeText::uninstallBadgeLeavesOutProgramsWithoutInfo()
{
    // Builds a record that sets only the fields the uninstall-info check and the byte total read.
    auto app = [](const QString& path, const QString& icon, const QString& uninstall, bool package,
                  const QString& size) {
        InstalledApp a;
        a.name = QStringLiteral("x");
        a.path = path;
        a.icon = icon;
        a.uninstallString = uninstall;
        a.isInstallerPackage = package;
        a.sizeText = size;
        return a;
    };
    const InstalledApp full = app(QStringLiteral("C:/P/A"), QString(), QStringLiteral("u.exe"), false, QStringLiteral("1 MB"));
    const InstalledApp iconOnly = app(QString(), QStringLiteral("C:/P/b.exe,0"), QStringLiteral("u.exe"), false,
                                      QStringLiteral("2 MB"));
    const InstalledApp noFolderNoIcon = app(QStringLiteral("  "), QStringLiteral(" "), QStringLiteral("u.exe"), false,
                                            QStringLiteral("4 MB"));
    const InstalledApp noUninstall = app(QStringLiteral("C:/P/C"), QString(), QStringLiteral("  "), false,
                                         QStringLiteral("8 MB"));
    const InstalledApp package = app(QString(), QString(), QString(), true, QStringLiteral("16 MB"));

    QVERIFY(!lacksUninstallInfo(full));
    QVERIFY(!lacksUninstallInfo(iconOnly));
    // A path and icon made only of blanks count as empty, so this record lacks info even though it
    // has an uninstall command.
    QVERIFY(lacksUninstallInfo(noFolderNoIcon));
    QVERIFY(lacksUninstallInfo(noUninstall));
    // An installer package never lacks info, though every field but its size is empty.
    QVERIFY(!lacksUninstallInfo(package));
    // Only full, iconOnly and package count, giving 1 + 2 + 16 MiB. The 4 MiB and 8 MiB records
    // are left out.
    QCOMPARE(uninstallBadgeBytes({full, iconOnly, noFolderNoIcon, noUninstall, package}),
             qint64(1 + 2 + 16) * 1048576);
    // Huge texts in a planted cache give the largest figure, never a wrapped one.
    const InstalledApp huge = app(QStringLiteral("C:/P/H"), QString(), QStringLiteral("u.exe"), false,
                                  QStringLiteral("8000000000 GB"));
    // One huge record is 8000000000 × 1073741824 ≈ 8.59e18 bytes, which is under the qint64
    // maximum of about 9.22e18. Two of them pass that maximum, so the sum must saturate.
    QCOMPARE(uninstallBadgeBytes({huge, huge, full}), std::numeric_limits<qint64>::max());
}

QTEST_GUILESS_MAIN(TestBadgeText)
#include "tst_badgetext.moc"
