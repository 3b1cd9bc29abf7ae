// The start-up rules without a window: switches, Install.ini, the lock
// file's name, hand-over texts, versions, the local manifest and the
// updater's command line.

#include "app/startup.h"
#include "app/updatecheck.h"
#include "tests/support/testmachine.h"

#include "platform/environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Every test runs without a GUI. Each test gets a new test machine, and the files it writes land
// in that machine's folder: the lock-file test checks that the program path lies there.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstRunArguments_data();
    void firstRunArguments();
    void tipNidSwitch_data();
    void tipNidSwitch();
    void handOverText_data();
    void handOverText();
    void lockFileIsNamedAfterTheProgramPath();
    void versionComparison_data();
    void versionComparison();
    void localVersion_data();
    void localVersion();
    void updaterArgumentLists();

private:
    void writeInstallIni(const QString& name);
    void writeManifest(const QByteArray& xml);
    std::unique_ptr<ktest::TestMachine> m_machine;
};

// A new machine is made before every test function and before every data row. An Install.ini or
// filelists.xml written by one row is therefore gone for the next, and the rows that expect no
// file depend on that.
void TestStartup::init()
{
    m_machine = std::make_unique<ktest::TestMachine>();
}

void TestStartup::cleanup()
{
    m_machine.reset();
}

// The name is written as raw UTF-8 with no trimming, so a row's blanks, as in " ini.exe ", reach
// the parser, which must trim them. If QVERIFY fails here it only leaves this helper; the test is
// still marked as failed.
void TestStartup::writeInstallIni(const QString& name)
{
    QFile f(installIniPath());
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[Install]\r\nfilename=" + name.toUtf8() + "\r\nother=1\r\n");
}

// The manifest goes next to the program as kplat::applicationDirPath reports it, which is where
// the local-version rows expect readLocalVersion to find it.
void TestStartup::writeManifest(const QByteArray& xml)
{
    QFile f(QDir(kplat::applicationDirPath()).filePath(QStringLiteral("filelists.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(xml);
}

// The rows pin these rules. A first run needs either the switch --frist=1 or an Install.ini with a
// non-empty filename. The installer name is taken from the last --filename only when the switch is
// present; otherwise it comes from Install.ini. Switch names ignore case, and values are trimmed.
void TestStartup::firstRunArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("ini");   // null: no Install.ini
    QTest::addColumn<bool>("firstRun");
    QTest::addColumn<QString>("name");
    // A null string skips the file. The empty literal "" in a later row does write an Install.ini,
    // one whose filename is empty, and that counts as no first run.
    const QString noIni;
    QTest::newRow("nothing") << QStringList{"prog"} << noIni << false << QString();
    QTest::newRow("both on the command line") << QStringList{"prog", "--frist=1", "--filename= setup_x.exe "}
                                              << "from_ini.exe" << true << "setup_x.exe";
    QTest::newRow("any case") << QStringList{"prog", "--FRIST=1", "--FileName=Setup.exe"} << noIni << true
                              << "Setup.exe";
    QTest::newRow("the last name counts") << QStringList{"prog", "--frist=1", "--filename=a.exe", "--filename=b.exe"}
                                          << noIni << true << "b.exe";
    QTest::newRow("name without the flag: Install.ini's") << QStringList{"prog", "--filename=cmd.exe"}
                                                          << "ini.exe" << true << "ini.exe";
    QTest::newRow("name without the flag, no Install.ini") << QStringList{"prog", "--filename=cmd.exe"} << noIni
                                                           << false << QString();
    QTest::newRow("flag without a name: Install.ini's") << QStringList{"prog", "--frist=1"} << " ini.exe "
                                                        << true << "ini.exe";
    QTest::newRow("flag alone, no Install.ini") << QStringList{"prog", "--frist=1"} << noIni << true << QString();
    QTest::newRow("Install.ini alone") << QStringList{"prog"} << "ini.exe" << true << "ini.exe";
    QTest::newRow("Install.ini without a name") << QStringList{"prog"} << "" << false << QString();
    // The value must be exactly 1: "12" does not start with a match that counts.
    QTest::newRow("flag must be whole") << QStringList{"prog", "--frist=12"} << noIni << false << QString();
}

void TestStartup::firstRunArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, ini);
    QFETCH(bool, firstRun);
    QFETCH(QString, name);
    // The file is written before parsing because parseFirstRunArguments reads Install.ini itself
    // as well as the arguments.
    if (!ini.isNull())
        writeInstallIni(ini);
    const FirstRunRequest r = parseFirstRunArguments(args);
    QCOMPARE(r.firstRun, firstRun);
    QCOMPARE(r.installerName, name);
}

// Only the first --tip-nid switch is read, even when it is bad: "x" followed by "5" gives 0, not
// 5. A value that is not a non-negative whole number gives 0, which stands for no row. Blanks
// around the number are allowed, and the switch name ignores case.
void TestStartup::tipNidSwitch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("row");
    QTest::newRow("none") << QStringList{"prog"} << 0;
    QTest::newRow("plain") << QStringList{"prog", "--tip-nid=3"} << 3;
    QTest::newRow("upper case, blanks") << QStringList{"prog", "--TIP-NID= 7 "} << 7;
    QTest::newRow("first one counts") << QStringList{"prog", "--tip-nid=2", "--tip-nid=5"} << 2;
    QTest::newRow("first one counts, even bad") << QStringList{"prog", "--tip-nid=x", "--tip-nid=5"} << 0;
    QTest::newRow("not a number") << QStringList{"prog", "--tip-nid=abc"} << 0;
    QTest::newRow("negative") << QStringList{"prog", "--tip-nid=-4"} << 0;
    QTest::newRow("ten") << QStringList{"prog", "--tip-nid=10"} << 10;
}

void TestStartup::tipNidSwitch()
{
    QFETCH(QStringList, args);
    QFETCH(int, row);
    QCOMPARE(parseTipNid(args), row);
}

// Hand-over text is stricter than the switch. The prefix ignores case and blanks may surround the
// number, but only digits may follow "=": no sign and no trailing text. At most one NUL may end
// the text, and nothing may follow it. Zero, numbers that are too long and oversized texts all
// give 0.
void TestStartup::handOverText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("row");
    const QChar nul(0);
    QTest::newRow("tip-nid=3") << "tip-nid=3" << 3;
    // A single trailing NUL, as a C string sent whole would carry, is dropped before parsing.
    QTest::newRow("with NUL") << QStringLiteral("tip-nid=3") + nul << 3;
    QTest::newRow("TIP-NID= 3 ") << "TIP-NID= 3 " << 3;
    QTest::newRow("blanks before") << "  tip-nid=9" << 9;
    QTest::newRow("foo") << "foo" << 0;
    QTest::newRow("ten") << "tip-nid=10" << 10;
    QTest::newRow("fifteen") << "tip-nid=15" << 15;
    QTest::newRow("zero") << "tip-nid=0" << 0;
    QTest::newRow("negative") << "tip-nid=-1" << 0;
    QTest::newRow("plus sign") << "tip-nid=+3" << 0;
    QTest::newRow("trailing text") << "tip-nid=3;rm" << 0;
    QTest::newRow("NUL inside") << QStringLiteral("tip-nid=3") + nul + QStringLiteral("4") << 0;
    QTest::newRow("two NULs") << QStringLiteral("tip-nid=3") + nul + nul << 0;
    QTest::newRow("no number") << "tip-nid=" << 0;
    // Ten digits are refused, even though "10" and "15" pass, so the parser limits the number's
    // length or its value.
    QTest::newRow("too long a number") << "tip-nid=1234567890" << 0;
    // The text is "tip-nid=3" plus 70 blanks. Trailing blanks alone are otherwise allowed, so this
    // row shows that the whole text has a length limit below 79 characters.
    QTest::newRow("oversized") << QStringLiteral("tip-nid=3") + QString(70, QLatin1Char(' ')) << 0;
    QTest::newRow("prefix only inside") << "x tip-nid=3" << 0;
}

void TestStartup::handOverText()
{
    QFETCH(QString, text);
    QFETCH(int, row);
    QCOMPARE(parseHandOverText(text), row);
}

// The lock is named "Kestrune_" followed by the lowercase hex MD5 of the program path in UTF-8,
// and it sits in the temp folder. Two installations therefore lock apart, while two starts from
// one folder share a lock.
void TestStartup::lockFileIsNamedAfterTheProgramPath()
{
    const QString path = mainLockFilePath();
    const QString md5 = QString::fromLatin1(
        QCryptographicHash::hash(kplat::applicationFilePath().toUtf8(), QCryptographicHash::Md5).toHex());
    // The check confirms that toHex gave the 32 lowercase hex digits the expected name is built
    // from.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(md5).hasMatch());
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("Kestrune_%1.lock").arg(md5));
    QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(kplat::tempPath()).absoluteFilePath());
    // Another installation folder, another lock; the same one, the same.
    QCOMPARE(kplat::programLockFilePath(QStringLiteral("Kestrune"), kplat::applicationFilePath()), path);
    QVERIFY(kplat::programLockFilePath(QStringLiteral("Kestrune"), QStringLiteral("/other/Kestrune.exe")) != path);
    // The program path lies in the test machine's folder, so the lock name above depends on that
    // folder.
    QCOMPARE(QFileInfo(kplat::applicationFilePath()).absolutePath(), m_machine->appDir());
    QCOMPARE(dumpDirectoryPath(), QDir(m_machine->appDir()).filePath(QStringLiteral("dump")));
}

// The rows pin these rules. Surrounding blanks and one leading v or V are dropped. Parts are split
// on ".", "-" and "_" and compared as numbers, so 10 is above 9. A missing part counts as 0: "1.1"
// equals "1.1.0", and an empty version equals "0.0".
void TestStartup::versionComparison_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("v1.0.10 > 1.0.9") << "v1.0.10" << "1.0.9" << 1;
    QTest::newRow("V1.0.5 == 1.0.5") << " V1.0.5 " << "1.0.5" << 0;
    QTest::newRow("1.1 > 1.0.9") << "1.1" << "1.0.9" << 1;
    QTest::newRow("1.1 == 1.1.0") << "1.1" << "1.1.0" << 0;
    QTest::newRow("1.0.9 < 1.0.10") << "1.0.9" << "1.0.10" << -1;
    QTest::newRow("empty == 0") << "" << "0.0" << 0;
    QTest::newRow("other separators") << "2-0_1" << "2.0.1" << 0;
    QTest::newRow("only one v removed") << "vv2" << "1" << 1;
}

// Each row is also checked swapped, so every case proves the comparison is antisymmetric as well.
void TestStartup::versionComparison()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    QCOMPARE(compareVersionNumbers(a, b), order);
    QCOMPARE(compareVersionNumbers(b, a), -order);
}

// The root element's ID, trimmed, wins over any entry. With an empty or missing ID, the version
// comes from the entry named exactly "Kestrune.exe", and a later such entry wins even if its
// version is empty. An ID read before the XML breaks still counts; broken XML without an ID gives
// an empty version.
void TestStartup::localVersion_data()
{
    QTest::addColumn<QByteArray>("xml");   // empty: no manifest
    QTest::addColumn<QString>("version");
    QTest::newRow("no manifest") << QByteArray() << QString();
    QTest::newRow("root ID wins") << QByteArray("<filelist ID=\" 1.2.3 \"><file name=\"Kestrune.exe\" version=\"9.9\"/></filelist>")
                                  << "1.2.3";
    QTest::newRow("empty ID: the entry") << QByteArray("<filelist ID=\"\"><file name=\"Update.exe\" version=\"7\"/>"
                                                       "<file name=\"Kestrune.exe\" version=\"1.0.8\"/></filelist>")
                                         << "1.0.8";
    QTest::newRow("later entry wins, even empty") << QByteArray("<filelist><file name=\"Kestrune.exe\" version=\"1.0.8\"/>"
                                                                "<file name=\"Kestrune.exe\" version=\"\"/></filelist>")
                                                  << QString();
    QTest::newRow("name is case-sensitive") << QByteArray("<filelist><file name=\"kestrune.exe\" version=\"1.0.8\"/></filelist>")
                                            << QString();
    QTest::newRow("ID before broken XML") << QByteArray("<filelist ID=\"2.0\"><file name=\"Kestrune.exe\" version=\"1\"><oops></filelist>")
                                          << "2.0";
    QTest::newRow("broken XML without ID") << QByteArray("<filelist><file name=\"Kestrune.exe\" version=\"1\"><oops></filelist>")
                                           << QString();
}

void TestStartup::localVersion()
{
    QFETCH(QByteArray, xml);
    QFETCH(QString, version);
    // An empty row writes no manifest and relies on the fresh machine having none.
    if (!xml.isEmpty())
        writeManifest(xml);
    QCOMPARE(readLocalVersion(), version);
    // Whenever no local version is found, the fallback is "1.0.5".
    QCOMPARE(localVersionOrDefault(), version.isEmpty() ? QStringLiteral("1.0.5") : version);
}

// The start switch comes first. After it come the trimmed base URL and the latest version as
// given, then the current version with a "v" added, then the host frame. Its centre, 549 and 349,
// agrees with QRect::center: right() is 100 + 900 - 1 = 999, and (100 + 999) / 2 = 549; likewise
// (50 + 649) / 2 = 349.
void TestStartup::updaterArgumentLists()
{
    MainInfo info;
    info.remoteUrl = QStringLiteral(" https://dl.example/app ");
    info.latestVersionNo = QStringLiteral("v1.0.10");
    const QRect frame(100, 50, 900, 600);
    QCOMPARE(updaterArguments(info, QStringLiteral("-start=1"), frame),
             QStringList({"-start=1", "--base-url=https://dl.example/app", "--latest-version=v1.0.10",
                          "--current-version=v1.0.5", "--host-x=100", "--host-y=50", "--host-width=900",
                          "--host-height=600", "--host-center-x=549", "--host-center-y=349"}));
    writeManifest("<filelist ID=\"1.0.9\"/>");
    // An empty MainInfo and no frame leave out the base, latest-version and host switches. The
    // current version now comes from the manifest's ID, 1.0.9.
    QCOMPARE(updaterArguments(MainInfo(), QStringLiteral("-start=0"), std::nullopt),
             QStringList({"-start=0", "--current-version=v1.0.9"}));
    // An empty start switch is left out rather than passed as an empty argument.
    QCOMPARE(updaterArguments(MainInfo(), QString(), std::nullopt), QStringList({"--current-version=v1.0.9"}));
    QCOMPARE(updaterPath(), QDir(m_machine->appDir()).filePath(QStringLiteral("Update.exe")));
}

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
