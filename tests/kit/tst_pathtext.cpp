/*
 * Table tests for the path and size text helpers. Each _data function lists input and expected
 * output rows, and the matching test function fetches one row and compares a single call. The
 * command-path, icon-location and executable-path parsers are checked on quoting, separator
 * cleanup and edge inputs. The size formatters are checked on unit boundaries. The drive summary
 * and shownPath run against a ktest::TestMachine whose description can be tweaked before it is
 * built.
 */
#include "kit/pathtext.h"
#include "tests/support/testmachine.h"

#include <QtTest>

namespace {

// 2^30 bytes, the binary gigabyte used by both size formatters.
constexpr qint64 GiB = 1073741824;

} // namespace

class TestPathText : public QObject {
    Q_OBJECT
private slots:
    void normalizeCommandPathTable_data();
    void normalizeCommandPathTable();
    void parseIconLocationTable_data();
    void parseIconLocationTable();
    void parseExecutablePathTable_data();
    void parseExecutablePathTable();
    void formatSizeMaxGBTable_data();
    void formatSizeMaxGBTable();
    void formatSizeGBTable_data();
    void formatSizeGBTable();
    void summaryOfTheSystemDrive();
    void summaryOfAnUnmeasurableDrive();
    void shownPathTable_data();
    void shownPathTable();
};

void TestPathText::normalizeCommandPathTable_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("blank") << "   " << "";
    // Surrounding blanks and one pair of quotes are removed, backslashes become slashes, and ".."
    // removes the folder before it.
    QTest::newRow("quoted, blanks, dotdot") << "  \"C:\\Program Files\\App\\..\\Tool\\run.exe\"  "
                                            << "C:/Program Files/Tool/run.exe";
    QTest::newRow("one quote stays") << "\"" << "\"";
    // Only the outermost pair of quotes is stripped. A lone quote, or an opening quote with no
    // partner, stays in the text.
    QTest::newRow("only one pair removed") << "\"\"C:\\a\"\"" << "\"C:/a\"";
    QTest::newRow("opening quote only") << "\"C:\\a b\\c.exe" << "\"C:/a b/c.exe";
    QTest::newRow("doubled separators") << "D:\\\\Games//x\\.\\y" << "D:/Games/x/y";
    QTest::newRow("case kept") << "c:\\WINDOWS\\System32" << "c:/WINDOWS/System32";
    QTest::newRow("drive root") << "C:\\" << "C:/";
    // ".." above a drive root is dropped rather than leaving the root, while the UNC row keeps its
    // leading double slash.
    QTest::newRow("dotdot above root") << "C:\\..\\x" << "C:/x";
    QTest::newRow("unc") << "\\\\server\\share\\app.exe" << "//server/share/app.exe";
    // A trailing separator is removed, except on a bare drive root, which stays "C:/".
    QTest::newRow("trailing separator") << "C:\\Program Files\\App\\" << "C:/Program Files/App";
}

void TestPathText::normalizeCommandPathTable()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(normalizeCommandPath(in), out);
}

void TestPathText::parseIconLocationTable_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("empty") << "  " << "";
    QTest::newRow("plain path") << "C:\\App\\app.exe" << "C:/App/app.exe";
    QTest::newRow("index") << "C:\\App\\app.exe,0" << "C:/App/app.exe";
    // A trailing ",index" is removed only when the text after the last comma reads as an integer,
    // possibly negative or padded with blanks.
    QTest::newRow("negative index") << "C:\\App\\app.exe,-101" << "C:/App/app.exe";
    QTest::newRow("index with blanks") << "C:\\App\\app.exe, 3 " << "C:/App/app.exe";
    // "v2.ico" is not an integer, so the comma is part of the file name and everything is kept.
    QTest::newRow("not an integer") << "C:\\App\\app,v2.ico" << "C:/App/app,v2.ico";
    QTest::newRow("last comma counts") << "C:\\a,b\\app.exe,2" << "C:/a,b/app.exe";
    QTest::newRow("quoted with index after") << "\"C:\\Program Files\\App\\app.exe\",0" << "C:/Program Files/App/app.exe";
    // Inside quotes a comma is part of the path. Text after the closing quote, such as an index,
    // is dropped.
    QTest::newRow("quoted comma inside") << "\"C:\\a,1\\app.exe\"" << "C:/a,1/app.exe";
    QTest::newRow("leading quote without partner") << "\"C:\\App\\app.exe,1" << "\"C:/App/app.exe";
    QTest::newRow("empty quotes") << "\"\",5" << "";
    // A comma at the very start is not taken as an index separator, so the text comes back
    // unchanged.
    QTest::newRow("comma first") << ",5" << ",5";
}

void TestPathText::parseIconLocationTable()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(parseIconLocation(in), out);
}

void TestPathText::parseExecutablePathTable_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("quoted with switches") << "\"C:\\Program Files\\App\\uninst.exe\" /S /x=1"
                                          << "C:/Program Files/App/uninst.exe";
    QTest::newRow("unquoted spaces and exe") << "C:\\Program Files\\My App\\Setup.EXE /uninstall"
                                             << "C:/Program Files/My App/Setup.EXE";
    // Without ".exe" the path ends at the first blank.
    QTest::newRow("no exe: first blank") << "MsiExec /X{1234}" << "MsiExec";
    QTest::newRow("quote never closed") << "\"C:\\App\\run.exe -q" << "C:/App/run.exe -q";
    // The cut is made right after the first ".exe", case-insensitively, even when it begins a
    // folder name, so "tools.exec" becomes "tools.exe".
    QTest::newRow("exe starts a folder name") << "C:\\tools.exec\\bin\\run.exe -a" << "C:/tools.exe";
    QTest::newRow("exe at the start") << ".exe file" << ".exe";
    QTest::newRow("no blank") << "C:\\App\\tool.com" << "C:/App/tool.com";
    QTest::newRow("blanks around") << "   C:\\App\\run.exe   " << "C:/App/run.exe";
}

void TestPathText::parseExecutablePathTable()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(parseExecutablePath(in), out);
}

void TestPathText::formatSizeMaxGBTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0B";
    // Below 1024 the count is printed as whole bytes. From there each unit has two decimals:
    // 1048575 / 1024 = 1023.999 rounds to "1024.00KB" yet stays in KB because it is below 1048576.
    QTest::newRow("1023") << qint64(1023) << "1023B";
    QTest::newRow("1024") << qint64(1024) << "1.00KB";
    QTest::newRow("just under 1 MB") << qint64(1048575) << "1024.00KB";
    QTest::newRow("1 MB") << qint64(1048576) << "1.00MB";
    QTest::newRow("just under 1 GB") << qint64(1073741823) << "1024.00MB";
    QTest::newRow("1.5 GB") << qint64(GiB + GiB / 2) << "1.50GB";
    // GB is the largest unit, so 5 TiB reads 5 * 1024 = 5120.00GB.
    QTest::newRow("five TiB") << qint64(5) * 1024 * GiB << "5120.00GB";
    // Negative counts stay in bytes with their sign.
    QTest::newRow("negative") << qint64(-42) << "-42B";
}

void TestPathText::formatSizeMaxGBTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatSizeMaxGB(bytes), text);
}

void TestPathText::formatSizeGBTable_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // formatSizeGB always uses GB with two decimals, so 1 MB = 1/1024 GB rounds to 0.00GB.
    QTest::newRow("1 MB") << qint64(1048576) << "0.00GB";
    QTest::newRow("zero") << qint64(0) << "0.00GB";
    QTest::newRow("2.25 GB") << qint64(2 * GiB + GiB / 4) << "2.25GB";
    QTest::newRow("2 TB") << qint64(2048) * GiB << "2048.00GB";
}

void TestPathText::formatSizeGBTable()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(formatSizeGB(bytes), text);
}

void TestPathText::summaryOfTheSystemDrive()
{
    ktest::TestMachineOptions o;
    // The tweak edits the machine description before the machine is built. Only drive C should
    // reach the summary, so other drives get deliberately different totals and free space.
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives) {
            dr.fixedTotalBytes = dr.letter == QLatin1Char('C') ? 120 * GiB : 500 * GiB;
            // 35 * GiB + GiB / 2 gives 35.50GB free and 120 * GiB gives 120.00GB total, matching
            // the expected text.
            dr.fixedFreeBytes = dr.letter == QLatin1Char('C') ? 35 * GiB + GiB / 2 : 1;
        }
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    QCOMPARE(systemDiskSummaryText(),
             QStringLiteral("C盘(系统盘)共120.00GB，可用35.50GB，清理文件不影响系统正常使用"));
}

void TestPathText::summaryOfAnUnmeasurableDrive()
{
    ktest::TestMachineOptions o;
    o.tweak = [](kplat::MachineDescription& d) {
        for (kplat::Drive& dr : d.drives)
            if (dr.letter == QLatin1Char('C'))
                dr.type = kplat::DriveType::Absent;
    };
    ktest::TestMachine tm(o);
    QVERIFY(tm.isValid());
    // With C absent the sizes are left empty, while the rest of the sentence stays unchanged.
    QCOMPARE(systemDiskSummaryText(), QStringLiteral("C盘(系统盘)共，可用，清理文件不影响系统正常使用"));
}

void TestPathText::shownPathTable_data()
{
    // Paths as the test machine's host holds them ("host:" before Windows text
    // on the machine), or text as it stands.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("backslashes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << "" << false << "";
    QTest::newRow("a file on C") << "host:C:\\Users\\tester\\Documents\\素材\\旅行vlog.mp4" << false
                                 << "C:/Users/tester/Documents/素材/旅行vlog.mp4";
    QTest::newRow("the system's form") << "host:C:\\Users\\tester\\Documents\\a.mp4" << true
                                       << "C:\\Users\\tester\\Documents\\a.mp4";
    QTest::newRow("a drive on another file system") << "host:D:\\资料\\b c.zip" << false << "D:/资料/b c.zip";
    QTest::newRow("a drive's root") << "host:D:\\" << false << "D:/";
    QTest::newRow("Windows text, cleaned") << "C:\\Program Files\\App\\..\\Tool\\" << false
                                           << "C:/Program Files/Tool";
    QTest::newRow("Windows text, backslashes") << "D:/软件搬家文件夹/Foo" << true << "D:\\软件搬家文件夹\\Foo";
}

void TestPathText::shownPathTable()
{
    QFETCH(QString, path);
    QFETCH(bool, backslashes);
    QFETCH(QString, shown);
    ktest::TestMachine tm;
    QVERIFY(tm.isValid());
    // Rows starting with "host:" are mapped onto a real path under the test machine's host. Other
    // rows pass through unchanged as raw Windows text.
    if (path.startsWith(QLatin1String("host:")))
        path = tm.path(path.mid(5));
    const QString text = shownPath(path, backslashes ? PathSeparators::Backslashes : PathSeparators::Slashes);
    QCOMPARE(text, shown);
    // However a host path is mapped, the host's own root must not appear in the shown text. An
    // empty root skips this check.
    QVERIFY(tm.root().isEmpty() || !text.contains(tm.root()));
}

QTEST_GUILESS_MAIN(TestPathText)
#include "tst_pathtext.moc"
