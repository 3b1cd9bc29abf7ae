// The setup front-end's start-up rules without a window: the configuration
// from command line, own path and registry; path rules; installer.log bytes;
// Install.ini as the main program reads it back; the cores' command lines;
// and the layer pieces under them (named mutex, starts by Windows command
// line, the command line rebuilt from arguments).

#include "setup/setupactions.h"
#include "setup/setupconfig.h"

#include "app/startup.h"

#include "platform/environment.h"
#include "platform/namedmutex.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"

#include "setupfixture.h"

#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using namespace ksetup;
using kplat::RegValue;
using namespace setupfixture;

// Qt Test runs each private slot below as a test case through QTEST_GUILESS_MAIN. A slot ending in
// _data fills the row table for the slot of the same name without the suffix, and that slot runs
// once per row. Each test builds its own ktest::TestMachine, so the drives, registry and files it
// sets up are its own.
class TestSetupConfig : public QObject {
    Q_OBJECT
private slots:
    void configurationTable_data();
    void configurationTable();
    void projectFolderNames_data();
    void projectFolderNames();
    void registryInstallDir();
    void registryInstallDirBeyondItsBuffer();
    void uninstallBuildTargetsItsFolder();
    void optionValues();
    void shortFormComesOutLong();
    void mutexNames();
    void logLinesEndInCrCrLf();
    void logNamesFoldersAsTheyAre();
    void installIniBytesReadBack();
    void installIniNameWithBlank();
    void coreCommandLines();
    void namedMutexHeldForLife();
    void commandLineRoundTrip_data();
    void commandLineRoundTrip();
    void startByCommandLine();
    void refusedElevation();
    void terminatedCoreKeepsItsCode();
    void richEditOnlyFromSystemFolder();
};

void TestSetupConfig::configurationTable_data()
{
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("installDir");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("project");
    QTest::addColumn<bool>("silent");

    QTest::newRow("defaults") << QString() << "C:\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("forward slashes") << "--install-dir=D:/Apps" << "D:\\Apps\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("quoted blanks") << "--install-dir=\"D:\\My Apps\"" << "D:\\My Apps\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("unquoted blanks") << "--install-dir=D:\\My Apps" << "D:\\My\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("last part matches") << "--install-dir=D:\\apps\\KESTRUNE\\" << "D:\\apps\\KESTRUNE" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("drive root") << "--install-dir=C:\\" << "C:\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("empty project name") << "--project-dir-name= --install-dir=D:\\x" << "D:\\x\\Kestrune" << "Orvelle" << "Kestrune" << false;
    QTest::newRow("project dir") << "--install-dir=C:\\ --project-dir-name=Windows" << "C:\\Windows" << "Orvelle" << "Windows" << false;
    QTest::newRow("silent anywhere") << "--app-display-name=\"A --silent B\"" << "C:\\Kestrune" << "A --silent B" << "Kestrune" << true;
    QTest::newRow("silent") << "--silent --install-dir=E:\\Tools" << "E:\\Tools\\Kestrune" << "Orvelle" << "Kestrune" << true;
    // The system's full-path rule: each part's trailing blanks and dots go.
    QTest::newRow("trailing blanks") << "--install-dir=\"D:\\Apps   \"" << "D:\\Apps\\Kestrune" << "Orvelle" << "Kestrune" << false;
    // "D:\My Apps. \Sub..\" loses the ". " after My Apps and the ".." after Sub, which leaves
    // D:\My Apps\Sub before Kestrune is appended.
    QTest::newRow("blanks and dots in parts") << "--install-dir=\"D:\\My Apps. \\Sub..\\\"" << "D:\\My Apps\\Sub\\Kestrune"
                                              << "Orvelle" << "Kestrune" << false;
    // Trimming turns the last part "Kestrune  " into Kestrune, so it matches the project name and
    // is not appended again.
    QTest::newRow("project folder with blanks") << "--install-dir=\"D:\\Apps\\Kestrune  \"" << "D:\\Apps\\Kestrune"
                                                << "Orvelle" << "Kestrune" << false;
    // A dot inside a name is kept, but a ".." part steps up a folder: D:\a.b\..\c becomes D:\c.
    QTest::newRow("dots stay in a name") << "--install-dir=D:\\a.b\\..\\c" << "D:\\c\\Kestrune" << "Orvelle" << "Kestrune" << false;
}

// Each row holds the raw --project-dir-name value, the project name expected after parsing, and
// whether the value is recorded as refused. An empty value just leaves the default and is not
// refused. "Tools." loses its trailing dot and is accepted, while "\" \"" trims down to nothing
// and is refused.
void TestSetupConfig::projectFolderNames_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("project");
    QTest::addColumn<bool>("refused");
    QTest::newRow("empty") << "" << "Kestrune" << false;
    QTest::newRow("dot") << "." << "Kestrune" << true;
    QTest::newRow("dot dot") << ".." << "Kestrune" << true;
    QTest::newRow("dots") << "..." << "Kestrune" << true;
    QTest::newRow("quoted blank") << "\" \"" << "Kestrune" << true;
    QTest::newRow("dot and blanks") << "\". . \"" << "Kestrune" << true;
    QTest::newRow("backslash") << "a\\b" << "Kestrune" << true;
    QTest::newRow("slash") << "a/b" << "Kestrune" << true;
    QTest::newRow("up a folder") << "..\\Other" << "Kestrune" << true;
    QTest::newRow("drive") << "E:" << "Kestrune" << true;
    QTest::newRow("wild card") << "Kes*" << "Kestrune" << true;
    QTest::newRow("trailing dot") << "Tools." << "Tools" << false;
    QTest::newRow("chinese") << "清理工具" << "清理工具" << false;
}

// A product folder's name that would put the product into the chosen
// folder itself (or above it) is refused: the default stands, and the
// uninstaller started there looks for the product's own folder.
void TestSetupConfig::projectFolderNames()
{
    QFETCH(QString, value);
    QFETCH(QString, project);
    QFETCH(bool, refused);
    ktest::TestMachine m;
    // The chosen install folder exists and already holds a subfolder, so a refused name would have
    // pointed the product at a folder with content in it.
    QVERIFY(m.makeDir(QStringLiteral("D:\\资料\\照片")));
    // Every row runs through both builds: the installer from C:\dl, and the uninstaller started
    // from inside D:\资料.
    for (const bool uninstall : {false, true}) {
        const QString exe = uninstall ? QStringLiteral("D:\\资料\\uninst.exe") : QStringLiteral("C:\\dl\\setup.exe");
        const QString line = QLatin1Char('"') + exe + QStringLiteral("\" --base-dir=C:\\dl --install-dir=D:\\资料 --project-dir-name=")
            + value;
        const SetupConfig c = parseSetupConfig(uninstall, line, exe);
        QCOMPARE(c.projectDirName, project);
        QCOMPARE(c.installDir, QStringLiteral("D:\\资料\\") + project);
        // The refused value is kept with its quotes removed, so "\". . \"" is expected as ". . ".
        // An accepted value leaves the field empty.
        QCOMPARE(c.refusedProjectDirName, refused ? QString(value).remove(QLatin1Char('"')) : QString());
    }
}

void TestSetupConfig::configurationTable()
{
    QFETCH(QString, args);
    QFETCH(QString, installDir);
    QFETCH(QString, display);
    QFETCH(QString, project);
    QFETCH(bool, silent);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString exe = QStringLiteral("C:\\Users\\tester\\Downloads\\setup.exe");
    // The program path is quoted as Windows passes it, and the row's switches follow after one
    // blank.
    const QString line = QStringLiteral("\"") + exe + QStringLiteral("\" ") + args;
    const SetupConfig c = parseSetupConfig(false, line, exe);
    QCOMPARE(c.uninstall, false);
    QCOMPARE(c.installDir, installDir);
    QCOMPARE(c.appDisplayName, display);
    QCOMPARE(c.projectDirName, project);
    QCOMPARE(c.silent, silent);
    // With no --base-dir, the base is the folder of the running program and installerName is its
    // file name.
    QCOMPARE(c.baseDir, QStringLiteral("C:\\Users\\tester\\Downloads"));
    QCOMPARE(c.installerName, QStringLiteral("setup.exe"));
    // The install build leaves resourceRoot empty.
    QVERIFY(c.resourceRoot.isEmpty());
}

// The installer reads a REG_SZ InstallDir under HKCU\Software\Kestrune as the parent folder when
// no --install-dir is given. Kestrune is then appended, so D:\Soft becomes D:\Soft\Kestrune.
void TestSetupConfig::registryInstallDir()
{
    ktest::TestMachine m;
    const QString exe = QStringLiteral("C:\\dl\\setup.exe");
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"),
                     RegValue::sz(QStringLiteral("D:\\Soft"))));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, QStringLiteral("D:\\Soft\\Kestrune"));
    // Another type or an empty text: the fixed default.
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"),
                     RegValue::expandSz(QStringLiteral("D:\\Soft"))));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, QStringLiteral("C:\\Kestrune"));
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"), RegValue::sz(QString())));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, QStringLiteral("C:\\Kestrune"));
    // The switch wins over the registry; the uninstall build never reads it.
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"),
                     RegValue::sz(QStringLiteral("D:\\Soft"))));
    QCOMPARE(parseSetupConfig(false, exe + QStringLiteral(" --install-dir=E:\\x"), exe).installDir,
             QStringLiteral("E:\\x\\Kestrune"));
    // The uninstall build takes the folder it was started from, here C:\Tools, and appends
    // Kestrune. The D:\Soft still in the registry plays no part.
    QCOMPARE(parseSetupConfig(true, exe + QStringLiteral(" --base-dir=C:\\b"), QStringLiteral("C:\\Tools\\uninst.exe")).installDir,
             QStringLiteral("C:\\Tools\\Kestrune"));
}

// The registry value is read into a buffer that holds 259 units plus the terminator. A longer
// value falls back to C:\Kestrune and is not cut short.
void TestSetupConfig::registryInstallDirBeyondItsBuffer()
{
    ktest::TestMachine m;
    const QString exe = QStringLiteral("C:\\dl\\setup.exe");
    QString fits = QStringLiteral("D:\\");
    // Starting from "D:\" (3 units), the loop adds 10-unit parts until one more would pass 259: 25
    // parts bring it to 253, and the next would make 263.
    while (fits.size() + 10 <= 259)
        fits += QStringLiteral("abcdefghi\\");
    // Six 'z' units bring 253 to exactly 259.
    fits += QString(259 - fits.size(), QLatin1Char('z'));
    QCOMPARE(fits.size(), 259);
    // 259 units and the terminator fill the buffer: the folder is used whole.
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"), RegValue::sz(fits)));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, fits + QStringLiteral("\\Kestrune"));
    // One unit more does not fit: not a cut-off folder, the fixed default.
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"),
                     RegValue::sz(fits + QStringLiteral("y"))));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, QStringLiteral("C:\\Kestrune"));
    // A longer value made of whole folders also falls back to the default; no prefix of it that
    // would fit is used in its place.
    QVERIFY(m.setReg(QStringLiteral("HKCU\\Software\\Kestrune"), QStringLiteral("InstallDir"),
                     RegValue::sz(fits + QStringLiteral("\\more\\folders"))));
    QCOMPARE(parseSetupConfig(false, exe, exe).installDir, QStringLiteral("C:\\Kestrune"));
}

void TestSetupConfig::uninstallBuildTargetsItsFolder()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("D:\\Kestrune\\installer-ui")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\installer-ui\\uninstaller.xml"), "<Window/>"));
    const QString exe = QStringLiteral("D:\\Kestrune\\uninst.exe");
    const SetupConfig c = parseSetupConfig(true, QLatin1Char('"') + exe + QLatin1Char('"'), exe);
    QVERIFY(c.uninstall);
    // The uninstaller's own folder already ends in the project name, so it is the install folder
    // as it stands.
    QCOMPARE(c.installDir, QStringLiteral("D:\\Kestrune"));
    // The window's resources are staged in the temp folder.
    const QString staged = kplat::windowsPath(kplat::tempPath()) + QStringLiteral("\\KestruneUninstallUI\\Resources");
    QCOMPARE(c.baseDir, staged);
    // The staged copy keeps the file's bytes, and it sits under ui rather than installer-ui.
    QCOMPARE(readAll(m.path(staged + QStringLiteral("\\ui\\uninstaller.xml"))), QByteArray("<Window/>"));
    QCOMPARE(resolveResourceRoot(c), staged);
    QCOMPARE(resourceFolder(c.baseDir), staged + QStringLiteral("\\ui"));

    // "--base-dir=" suppresses the staging; resources come from there.
    QVERIFY(m.makeDir(QStringLiteral("C:\\skin\\ui")));
    // Both switches are read from the same line, so the value of --base-dir (C:\skin) becomes
    // baseDir as it is.
    const SetupConfig b = parseSetupConfig(true, exe + QStringLiteral(" --base-dir=C:\\skin"), exe);
    QCOMPARE(b.baseDir, QStringLiteral("C:\\skin"));
    QCOMPARE(resolveResourceRoot(b), QStringLiteral("C:\\skin"));

    // Started from another folder, the project folder is appended; nothing
    // to stage there, so the program's own folder stays the base.
    const SetupConfig t = parseSetupConfig(true, QStringLiteral("D:\\Tools\\uninst.exe"), QStringLiteral("D:\\Tools\\uninst.exe"));
    QCOMPARE(t.installDir, QStringLiteral("D:\\Tools\\Kestrune"));
    // Nothing exists under D:\Tools\Kestrune\installer-ui, so no staging folder takes the place of
    // the program's folder.
    QCOMPARE(t.baseDir, QStringLiteral("D:\\Tools"));
}

// getOptionValue returns a quoted value without its quotes and an unquoted one up to the next
// blank. A quote that is never closed runs to the end of the line, and a switch that is absent
// gives a null QString.
void TestSetupConfig::optionValues()
{
    const QString line = QStringLiteral("\"C:\\a b\\setup.exe\" --base-dir=\"C:\\x y\" --skin-file=s.xml --installer-name=\"unterminated");
    QCOMPARE(getOptionValue(line, QStringLiteral("--base-dir")), QStringLiteral("C:\\x y"));
    QCOMPARE(getOptionValue(line, QStringLiteral("--skin-file")), QStringLiteral("s.xml"));
    QCOMPARE(getOptionValue(line, QStringLiteral("--installer-name")), QStringLiteral("unterminated"));
    QCOMPARE(getOptionValue(line, QStringLiteral("--install-dir")), QString());
    // joinPath adds no second separator after a drive root, and with an empty base it returns the
    // name alone.
    QCOMPARE(joinPath(QStringLiteral("C:\\"), QStringLiteral("a")), QStringLiteral("C:\\a"));
    QCOMPARE(joinPath(QStringLiteral("C:\\x"), QStringLiteral("a")), QStringLiteral("C:\\x\\a"));
    QCOMPARE(joinPath(QString(), QStringLiteral("a")), QStringLiteral("a"));
    // Trailing backslashes and slashes both go, but a drive root keeps its one backslash: "C:\\"
    // becomes "C:\".
    QCOMPARE(trimTrailingSeparators(QStringLiteral("C:\\\\")), QStringLiteral("C:\\"));
    QCOMPARE(trimTrailingSeparators(QStringLiteral("C:\\x\\/")), QStringLiteral("C:\\x"));
    // A bare file name has "." as its folder, and forward slashes count as separators when the
    // file name is taken.
    QCOMPARE(exeDirectory(QStringLiteral("setup.exe")), QStringLiteral("."));
    QCOMPARE(exeFileName(QStringLiteral("C:/a/setup.exe")), QStringLiteral("setup.exe"));
}

void TestSetupConfig::shortFormComesOutLong()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("D:\\Program Stuff\\Kestrune")));
    // Spelt as on the disk when it exists; its full form otherwise.
    QCOMPARE(longPath(QStringLiteral("d:\\PROGRAM STUFF\\kestrune")), QStringLiteral("D:\\Program Stuff\\Kestrune"));
    QCOMPARE(longPath(QStringLiteral("D:\\Nope\\..\\New")), QStringLiteral("D:\\New"));
    // On the test machine the short form of this folder is expected to read the same as its long
    // form.
    QCOMPARE(shortPath(QStringLiteral("D:\\Program Stuff")), QStringLiteral("D:\\Program Stuff"));
    const QString exe = QStringLiteral("C:\\setup.exe");
    // The parsed install folder goes through the same long-path spelling. Its last part KESTRUNE
    // then matches the project name, so nothing is appended.
    QCOMPARE(parseSetupConfig(false, exe + QStringLiteral(" --install-dir=\"d:\\program stuff\\KESTRUNE\""), exe).installDir,
             QStringLiteral("D:\\Program Stuff\\Kestrune"));
}

void TestSetupConfig::mutexNames()
{
    QCOMPARE(makeInstanceMutexName(false, QStringLiteral("setup.exe")), QStringLiteral("Local\\KestruneInstaller_setup_exe"));
    QCOMPARE(makeInstanceMutexName(true, QStringLiteral("my un:inst/x\\.exe")),
             QStringLiteral("Local\\KestruneUninstaller_my_un_inst_x__exe"));
}

void TestSetupConfig::logLinesEndInCrCrLf()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    writeSetupLog(QStringLiteral("C:\\dl"), QStringLiteral("startup"));
    writeSetupLog(QStringLiteral("C:\\dl"), QStringLiteral("base_dir=C:\\dl"));
    // Each call appends one line ending in CR CR LF to installer.log in the given folder, and
    // earlier lines stay in front.
    QCOMPARE(readAll(m.path(QStringLiteral("C:\\dl\\installer.log"))), QByteArray("startup\r\r\nbase_dir=C:\\dl\r\r\n"));
    // A folder that cannot take the file drops the line without a word.
    writeSetupLog(QStringLiteral("C:\\missing"), QStringLiteral("x"));
    // writeSetupLog does not make the missing folder.
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\missing\\installer.log"))));
}

// Folder names of any script are written as they are (UTF-8), never as
// question marks, so the log can say which folder it kept.
void TestSetupConfig::logNamesFoldersAsTheyAre()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    const QString line = QStringLiteral("remove_install_dir kept dir=D:\\资料\\Café");
    writeSetupLog(QStringLiteral("C:\\dl"), line);
    // The file holds the text's UTF-8 bytes, then CR CR LF.
    QCOMPARE(readAll(m.path(QStringLiteral("C:\\dl\\installer.log"))), line.toUtf8() + "\r\r\n");
}

void TestSetupConfig::installIniBytesReadBack()
{
    ktest::TestMachine m;
    const QString folder = kplat::windowsPath(m.appDir());
    // An empty target folder is refused, and writeInstallIni reports this as false.
    QVERIFY(!writeInstallIni(QString(), QStringLiteral("setup.exe")));
    // An earlier install's hand-over, not yet taken by a first start, is the
    // suite's: replaced whole.
    QVERIFY(m.writeFile(m.appDir() + QStringLiteral("/Install.ini"),
                        "[Install]\r\r\nfilename=Kestrune-Setup-1.0.4-with-a-longer-name.exe\r\r\n"));
    QVERIFY(writeInstallIni(folder, QStringLiteral("setup.exe")));
    QCOMPARE(readAll(m.appDir() + QStringLiteral("/Install.ini")), QByteArray("[Install]\r\r\nfilename=setup.exe\r\r\n"));
    // readInstallFileName reads the file from the application folder that writeInstallIni was
    // given here, and returns the filename entry.
    QCOMPARE(readInstallFileName(), QStringLiteral("setup.exe"));
    // A folder that does not exist yet is made.
    QVERIFY(writeInstallIni(QStringLiteral("D:\\New\\Kestrune"), QStringLiteral("Kestrune-Setup.exe")));
    QCOMPARE(readAll(m.path(QStringLiteral("D:\\New\\Kestrune\\Install.ini"))),
             QByteArray("[Install]\r\r\nfilename=Kestrune-Setup.exe\r\r\n"));
}

void TestSetupConfig::installIniNameWithBlank()
{
    ktest::TestMachine m;
    QVERIFY(writeInstallIni(kplat::windowsPath(m.appDir()), QStringLiteral("Kestrune-Setup (1).exe")));
    // The blank and the parentheses come back inside the name, so the value is read up to the end
    // of its line.
    QCOMPARE(readInstallFileName(), QStringLiteral("Kestrune-Setup (1).exe"));
}

void TestSetupConfig::coreCommandLines()
{
    // The core is support\KestruneCore.exe under the base folder, quoted. /S comes first.
    // /DESKTOP=1 appears only when the flag is true and the display name only when it is
    // non-empty. /D= comes last and unquoted.
    QCOMPARE(installCoreCommandLine(QStringLiteral("C:\\dl"), QStringLiteral("D:\\Apps\\Kestrune"), true, QStringLiteral("Orvelle")),
             QStringLiteral("\"C:\\dl\\support\\KestruneCore.exe\" /S /DESKTOP=1 /APP_DISPLAY_NAME=\"Orvelle\" /D=D:\\Apps\\Kestrune"));
    // A trailing backslash on the base gives no double separator. The blank in "D:\My Apps" stays
    // inside the last, unquoted /D= value.
    QCOMPARE(installCoreCommandLine(QStringLiteral("C:\\dl\\"), QStringLiteral("D:\\My Apps\\Kestrune"), false, QString()),
             QStringLiteral("\"C:\\dl\\support\\KestruneCore.exe\" /S /D=D:\\My Apps\\Kestrune"));
    // A display name with a quote would end the quoted value early and pass
    // the rest as switches of its own: it is left out.
    QCOMPARE(installCoreCommandLine(QStringLiteral("C:\\dl"), QStringLiteral("D:\\K"), false, QStringLiteral("Or\" /D=C:\\Windows")),
             QStringLiteral("\"C:\\dl\\support\\KestruneCore.exe\" /S /D=D:\\K"));
    // The uninstall core gets /S and _?= with the folder, also unquoted.
    QCOMPARE(uninstallCoreParameters(QStringLiteral("D:\\My Apps\\Kestrune")), QStringLiteral("/S _?=D:\\My Apps\\Kestrune"));
    // Split the way Windows splits it, the quoted display name with a blank comes out as one
    // argument without its quotes.
    const QStringList split = kplat::splitCommandLine(
        installCoreCommandLine(QStringLiteral("C:\\dl"), QStringLiteral("D:\\K"), true, QStringLiteral("Orvelle 清理")));
    QCOMPARE(split, (QStringList{QStringLiteral("C:\\dl\\support\\KestruneCore.exe"), QStringLiteral("/S"),
                                 QStringLiteral("/DESKTOP=1"), QStringLiteral("/APP_DISPLAY_NAME=Orvelle 清理"),
                                 QStringLiteral("/D=D:\\K")}));
}

void TestSetupConfig::namedMutexHeldForLife()
{
    ktest::TestMachine m;
    bool existed = true;
    // create reports through its second argument whether the name was already held when it
    // returned.
    auto first = kplat::NamedMutex::create(QStringLiteral("Local\\KestruneInstaller_setup_exe"), &existed);
    QVERIFY(first);
    QVERIFY(!existed);
    // A second handle on the same name still succeeds, and is told the name existed.
    auto second = kplat::NamedMutex::create(QStringLiteral("Local\\KestruneInstaller_setup_exe"), &existed);
    QVERIFY(second);
    QVERIFY(existed);
    // The other build and another file name have their own.
    QVERIFY(kplat::NamedMutex::create(QStringLiteral("Local\\KestruneUninstaller_setup_exe"), &existed));
    QVERIFY(!existed);
    QVERIFY(kplat::NamedMutex::create(QStringLiteral("Local\\KestruneInstaller_setup_1__exe"), &existed));
    QVERIFY(!existed);
    // The name is free again once every holder has gone.
    first.reset();
    kplat::NamedMutex::create(QStringLiteral("Local\\KestruneInstaller_setup_exe"), &existed);
    QVERIFY(existed);   // the second holder is still there
    second.reset();
    // With both holders gone the name counts as new again.
    QVERIFY(kplat::NamedMutex::create(QStringLiteral("Local\\KestruneInstaller_setup_exe"), &existed));
    QVERIFY(!existed);
}

void TestSetupConfig::commandLineRoundTrip_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    // Arguments with blanks are quoted, and a quote inside is escaped with a backslash. A trailing
    // backslash is doubled before the closing quote, so "D:\a b\" does not escape it, and an empty
    // argument becomes "".
    QTest::newRow("plain") << QStringList{"C:\\a\\setup.exe", "--silent"} << "C:\\a\\setup.exe --silent";
    QTest::newRow("switch value") << QStringList{"C:\\a b\\setup.exe", "--install-dir=D:\\My Apps"}
                                  << "\"C:\\a b\\setup.exe\" --install-dir=\"D:\\My Apps\"";
    QTest::newRow("quote inside") << QStringList{"x.exe", "--app-display-name=A \"B\""}
                                  << "x.exe --app-display-name=\"A \\\"B\\\"\"";
    QTest::newRow("trailing backslash") << QStringList{"x.exe", "D:\\a b\\"} << "x.exe \"D:\\a b\\\\\"";
    QTest::newRow("empty") << QStringList{"x.exe", ""} << "x.exe \"\"";
}

void TestSetupConfig::commandLineRoundTrip()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    // Building the line and splitting it again must each reproduce the other column of the row.
    QCOMPARE(kplat::windowsCommandLine(args), line);
    QCOMPARE(kplat::splitCommandLine(line), args);
    // The setup's own option reading finds a quoted switch's value whole.
    if (args.size() > 1 && args.at(1).startsWith(QLatin1String("--install-dir=")))
        QCOMPARE(getOptionValue(line, QStringLiteral("--install-dir")), QStringLiteral("D:\\My Apps"));
}

void TestSetupConfig::startByCommandLine()
{
    ktest::TestMachine m;
    // placeHelper puts a helper program at the path. The tests control it through files beside it:
    // .exitcode sets its exit code, .sleep makes it wait, and started.log gets one line per start
    // with its file name and arguments.
    QVERIFY(placeHelper(m, QStringLiteral("C:\\My Tools\\core.exe")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\My Tools\\core.exe.exitcode"), "7"));
    // The start resets error to 0 on success, so any other starting value shows that it was
    // written.
    quint32 error = 99;
    auto child = kplat::startCommandLine(QStringLiteral("\"C:\\My Tools\\core.exe\" /S /D=D:\\My Apps"), {}, &error);
    QVERIFY(child);
    QCOMPARE(error, 0u);
    QVERIFY(child->waitForExit(10000));
    QCOMPARE(child->exitCode(), std::optional<quint32>(7));
    QCOMPARE(readAll(m.path(QStringLiteral("C:\\My Tools\\started.log"))),
             QByteArray("core.exe /S /D=D:\\My Apps\n"));
    // Nothing at the path: the system's "file not found".
    QVERIFY(!kplat::startCommandLine(QStringLiteral("\"C:\\none.exe\" /S"), {}, &error));
    // The start fails and hands back the system code for a missing file.
    QCOMPARE(error, kplat::kErrorFileNotFound);
    // A file that is no program.
    QVERIFY(m.writeFile(QStringLiteral("C:\\text.exe"), "MZ"));
    QVERIFY(!kplat::startCommandLine(QStringLiteral("C:\\text.exe"), {}, &error));
    QCOMPARE(error, kplat::kErrorBadExeFormat);
}

void TestSetupConfig::refusedElevation()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\t\\core.exe")));
    quint32 error = 0;
    kplat::StartOptions elevated;
    elevated.elevated = true;
    // setElevationRefused makes each elevated start act as if the user said no. The call then
    // fails with kErrorCancelled, and the program never runs, so started.log is not written.
    kplat::setElevationRefused(true);
    QVERIFY(!kplat::startCommandLine(QStringLiteral("C:\\t\\core.exe /S"), elevated, &error));
    QCOMPARE(error, kplat::kErrorCancelled);
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\t\\started.log"))));
    // An unelevated start is not asked about.
    auto plain = kplat::startCommandLine(QStringLiteral("C:\\t\\core.exe /S"), {}, &error);
    QVERIFY(plain);
    QVERIFY(plain->waitForExit(10000));
    // With the refusal switched off, the elevated start goes through.
    kplat::setElevationRefused(false);
    auto granted = kplat::startCommandLine(QStringLiteral("C:\\t\\core.exe /E"), elevated, &error);
    QVERIFY(granted);
    QVERIFY(granted->waitForExit(10000));
    // The log holds the unelevated /S start and the granted /E start, and no line from the refused
    // one.
    QCOMPARE(readAll(m.path(QStringLiteral("C:\\t\\started.log"))), QByteArray("core.exe /S\ncore.exe /E\n"));
}

void TestSetupConfig::terminatedCoreKeepsItsCode()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\t\\core.exe")));
    // The helper sleeps 20000 ms, which keeps it running while the test ends it.
    QVERIFY(m.writeFile(QStringLiteral("C:\\t\\core.exe.sleep"), "20000"));
    CoreRunner runner;
    quint32 code = 0;
    {
        // run blocks until the core ends, so it runs on a worker thread while this thread waits
        // for isRunning and then calls terminate.
        ktest::JoinedThread worker([&] { code = runner.run(QStringLiteral("C:\\t\\core.exe"), {}); });
        QTRY_VERIFY_WITH_TIMEOUT(runner.isRunning(), 30000);
        runner.terminate();
        QVERIFY(worker.wait(60000));
    }
    // The code of the ending: a core that had slept its 20 s out would have
    // ended by itself with 0.
    QCOMPARE(code, kplat::kErrorCancelled);
    // Once the run has ended there is nothing to end: no process id is
    // reached again.
    QVERIFY(!runner.isRunning());
    // A second terminate after the run has ended must return without touching any process.
    runner.terminate();

    auto child = kplat::startCommandLine(QStringLiteral("C:\\t\\core.exe"), {}, nullptr);
    QVERIFY(child);
    // terminate ends the child with the given code and returns true while the child is still
    // running.
    QVERIFY(child->terminate(1223));
    QVERIFY(child->waitForExit(5000));
    // After waitForExit has seen the end, terminate returns false, and the exit code stays at the
    // 1223 given when the child was ended.
    QVERIFY(!child->terminate(5));   // reaped: its id may belong to another process now
    QCOMPARE(child->exitCode(), std::optional<quint32>(1223));
}

void TestSetupConfig::richEditOnlyFromSystemFolder()
{
    ktest::TestMachine m;
    // A copy beside the installer counts for nothing.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Users\\tester\\Downloads\\Riched20.dll"), "MZ"));
    // Riched20.dll beside the installer in Downloads is not enough. Only the copy in
    // C:\Windows\System32 makes systemRichEditAvailable true.
    QVERIFY(!systemRichEditAvailable());
    QVERIFY(m.writeFile(QStringLiteral("C:\\Windows\\System32\\Riched20.dll"), "MZ"));
    QVERIFY(systemRichEditAvailable());
}

// The test runs without a GUI application object, since none of its cases opens a window.
QTEST_GUILESS_MAIN(TestSetupConfig)
#include "tst_setupconfig.moc"
