// The uninstall page's engine: how an uninstall command is split and started
// (a real program of the machine with its arguments, the Installer by its
// full path and only to remove the product, nothing by a relative name),
// installer-package files, the check before a program's folder is removed
// and the removal itself; and the list's tabs, orders and texts.

#include "platform/commands.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "systools/uninstallactions.h"
#include "systools/uninstalllist.h"
#include "tests/store/storetest.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <memory>

// Needed so a Verdict can sit in a QTest data column.
Q_DECLARE_METATYPE(ProgramFolderCheck::Verdict)

namespace {

// Builds an InstalledApp whose icon is its path, so an app with no path has no icon either. The
// "no folder, no icon" category row relies on this.
InstalledApp app(const QString& name, const QString& uninstall, const QString& path = QString(),
                 const QString& productCode = QString())
{
    InstalledApp a;
    a.name = name;
    a.uninstallString = uninstall;
    a.path = path;
    a.icon = path;
    a.productCode = productCode;
    return a;
}

// A program of the machine that writes its arguments, one a line, to a file.
bool writeArgsRecorder(ktest::TestMachine& m, const QString& windowsPath, const QString& argsFile)
{
    // The script prints each argument on its own line, keeping blanks inside an argument. It
    // writes to a .part file and moves it into place, so the args file appears only once complete
    // and waitForArgs never reads half of it.
    const QByteArray script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(argsFile) + ".part\"\nmv \""
        + QFile::encodeName(argsFile) + ".part\" \"" + QFile::encodeName(argsFile) + "\"\n";
    const QString host = m.path(windowsPath);
    return m.writeFile(host, script)
        && QFile::setPermissions(host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList waitForArgs(const QString& file)
{
    // Waits at most 500 × 10 ms, about 5 s, for the file to appear.
    for (int i = 0; i < 500 && !QFileInfo::exists(file); ++i)
        QTest::qWait(10);
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<not started>")};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestUninstallActions : public QObject {
    Q_OBJECT
private slots:
    void splitsCommands_data();
    void splitsCommands();
    void startsTheProgramWithItsArguments();
    void installerRemovesOnlyByProductCode();
    void refusesWhatIsNotAProgramOfTheMachine();
    void installerPackages();
    void folderCheck_data();
    void folderCheck();
    void folderRemoval();
    void keptFolders_data();
    void keptFolders();
    void foldersStayWhileMovesCannotBeRead_data();
    void foldersStayWhileMovesCannotBeRead();
    void categories_data();
    void categories();
    void sortOrders();
    void texts();
};

void TestUninstallActions::splitsCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("productCode");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("installer");
    // The product code shared by the Installer rows.
    const QString code = QStringLiteral("{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}");
    // Quotes group words and are removed. The third part becomes the single argument /D=C:\Program
    // Files\App.
    QTest::newRow("quoted with switches")
        << QStringLiteral("\"C:\\Program Files\\App\\uninst.exe\" /S /D=\"C:\\Program Files\\App\"") << QString()
        << QStringLiteral("C:\\Program Files\\App\\uninst.exe")
        << QStringList{QStringLiteral("/S"), QStringLiteral("/D=C:\\Program Files\\App")} << false;
    // Blanks around the command are ignored.
    QTest::newRow("quoted alone") << QStringLiteral("  \"C:\\App\\u.exe\"  ") << QString()
                                  << QStringLiteral("C:\\App\\u.exe") << QStringList() << false;
    QTest::newRow("quoted argument") << QStringLiteral("\"C:\\App\\u.exe\" \"a b\" c") << QString()
                                     << QStringLiteral("C:\\App\\u.exe")
                                     << QStringList{QStringLiteral("a b"), QStringLiteral("c")} << false;
    QTest::newRow("unquoted, no blanks") << QStringLiteral("C:\\App\\u.exe --uninstall") << QString()
                                         << QStringLiteral("C:\\App\\u.exe") << QStringList{QStringLiteral("--uninstall")}
                                         << false;
    // An empty quoted program is dropped and the rest is split again, so x becomes the program.
    QTest::newRow("empty quotes split whole") << QStringLiteral("\"\" x") << QString() << QStringLiteral("x")
                                              << QStringList() << false;
    // "/I" glued to the code is still read. The result is always the lowercase msiexec.exe with /x
    // and the code, and installerTool is set.
    QTest::newRow("msiexec /I with the key's code")
        << QStringLiteral("MsiExec.exe /I") + code << code << QStringLiteral("msiexec.exe")
        << QStringList{QStringLiteral("/x"), code} << true;
    // Given by full path and with a quiet switch, the Installer still gets just /x and the code.
    QTest::newRow("msiexec by path, quiet switch dropped")
        << QStringLiteral("\"C:\\Windows\\System32\\msiexec.exe\" /X") + code + QStringLiteral(" /qn") << code
        << QStringLiteral("msiexec.exe") << QStringList{QStringLiteral("/x"), code} << true;
    // With no productCode field, the code is taken from the command in the letter case it was
    // written.
    QTest::newRow("msiexec, code from the command") << QStringLiteral("msiexec /x ") + code.toLower() << QString()
                                                    << QStringLiteral("msiexec.exe")
                                                    << QStringList{QStringLiteral("/x"), code.toLower()} << true;
    // A package to install and no product code: no arguments, so there is nothing to remove by.
    QTest::newRow("msiexec installing a package") << QStringLiteral("msiexec /i C:\\evil.msi /qn") << QString()
                                                  << QStringLiteral("msiexec.exe") << QStringList() << true;
    QTest::newRow("blank") << QStringLiteral("   ") << QString() << QString() << QStringList() << false;
}

void TestUninstallActions::splitsCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, productCode);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(bool, installer);
    ktest::TestMachine m;
    const UninstallCommand c = parseUninstallCommand(app(QStringLiteral("App"), command, QString(), productCode));
    QCOMPARE(c.program, program);
    QCOMPARE(c.arguments, arguments);
    QCOMPARE(c.installerTool, installer);
}

void TestUninstallActions::startsTheProgramWithItsArguments()
{
    ktest::TestMachine m;
    // The recorder writes here, under the machine's root on the host.
    const QString args = m.root() + QStringLiteral("/args.txt");
    QVERIFY(writeArgsRecorder(m, QStringLiteral("C:\\Program Files\\My App\\uninst.exe"), args));
    QString error;
    qint64 pid = 0;
    // The command names the file in different letter case than it was created with, and quotes the
    // whole /D argument. The program is still found and the argument arrives without its quotes.
    QVERIFY2(launchUninstaller(app(QStringLiteral("My App"),
                                   QStringLiteral("\"c:\\program files\\MY APP\\uninst.exe\" /S \"/D=C:\\Program Files\\My App\""),
                                   QStringLiteral("C:/Program Files/My App")),
                               &error, &pid),
             qPrintable(error));
    QVERIFY(pid > 0);
    QCOMPARE(waitForArgs(args), (QStringList{QStringLiteral("/S"), QStringLiteral("/D=C:\\Program Files\\My App")}));
    // Waits up to 10 s for the first run to end before the second launch.
    QVERIFY(kplat::waitForProcessExit(pid, 10000));

    // Unquoted, with blanks in its path: the shortest prefix that is a file,
    // as the system reads it.
    QFile::remove(args);
    QVERIFY(launchUninstaller(app(QStringLiteral("My App"), QStringLiteral("C:\\Program Files\\My App\\uninst.exe /S")),
                              &error, &pid));
    // Only /S arrives, so no piece of the unquoted path was taken as an argument.
    QCOMPARE(waitForArgs(args), QStringList{QStringLiteral("/S")});
}

void TestUninstallActions::installerRemovesOnlyByProductCode()
{
    ktest::TestMachine m;
    const QString code = QStringLiteral("{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}");
    const QString key =
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + code;
    // An Uninstall entry under the product code, marked as an Installer product. A successful
    // removal deletes it.
    QVERIFY(m.setReg(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("Python"))));
    QVERIFY(m.setReg(key, QStringLiteral("WindowsInstaller"), kplat::RegValue::dword(1)));
    // A program named msiexec planted where a relative name would find it.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Users\\tester\\msiexec.exe"), "#!/bin/sh\n"));
    const QString cwd = QDir::currentPath();
    // The current folder holds the planted msiexec. It is restored right after the launch and
    // before any QVERIFY could return early.
    QDir::setCurrent(m.path(QStringLiteral("C:\\Users\\tester")));

    qint64 pid = 0;
    QString error;
    const bool started = launchUninstaller(app(QStringLiteral("Python"), QStringLiteral("MsiExec.exe /I") + code,
                                               QString(), code),
                                           &error, &pid);
    QDir::setCurrent(cwd);
    QVERIFY2(started, qPrintable(error));
    const auto calls = kplat::tooltest::calls();
    // Exactly one start, of the System32 Installer by full path with /x and the code, never the
    // planted file.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, m.path(QStringLiteral("C:\\Windows\\System32\\msiexec.exe")));
    QCOMPARE(calls.first().args, (QStringList{QStringLiteral("/x"), code}));
    QVERIFY(kplat::waitForProcessExit(pid, 10000));
    // The Installer ends with 0 and the product's entry is gone.
    QCOMPARE(kplat::emulatedProcessExitCode(pid), std::optional<int>(0));
    QVERIFY(!kplat::Registry::keyExists(key));

    // No product code anywhere: the Installer is not started.
    QVERIFY(!launchUninstaller(app(QStringLiteral("X"), QStringLiteral("msiexec /i C:\\evil.msi")), &error, &pid));
    // No start happens, and the error is the not-found text.
    QCOMPARE(error, QStringLiteral("未找到卸载程序"));
    // Still one recorded call, so the Installer was not started again.
    QCOMPARE(kplat::tooltest::calls().size(), 1);
}

void TestUninstallActions::refusesWhatIsNotAProgramOfTheMachine()
{
    ktest::TestMachine m;
    // A file "uninst.exe" in the current folder is never what a bare name means.
    QTemporaryDir cwdDir;
    const QString planted = cwdDir.filePath(QStringLiteral("uninst.exe"));
    QVERIFY(writeArgsRecorder(m, planted, cwdDir.filePath(QStringLiteral("ran.txt"))));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(cwdDir.path());
    QString error;
    qint64 pid = 0;
    const bool relative = launchUninstaller(app(QStringLiteral("A"), QStringLiteral("uninst.exe /S")), &error, &pid);
    QDir::setCurrent(cwd);
    // The bare name is refused even though such a file sits in the current folder.
    QVERIFY(!relative);
    QCOMPARE(error, QStringLiteral("未找到卸载程序"));

    // Each of these is refused before anything runs, with the same not-found text.
    const QStringList refused = {
        QString(),                                          // blank
        QStringLiteral("\"C:\\Program Files\\Gone\\u.exe\""),   // missing
        QStringLiteral("\"C:\\Program Files\""),                // a folder
        QStringLiteral("C:uninst.exe"),                       // drive-relative
        QStringLiteral("\"Q:\\App\\u.exe\""),                  // no such drive
        QStringLiteral("\\\\server\\share\\u.exe"),             // another machine
    };
    for (const QString& command : refused) {
        error.clear();
        QVERIFY2(!launchUninstaller(app(QStringLiteral("A"), command), &error, &pid), qPrintable(command));
        QCOMPARE(error, QStringLiteral("未找到卸载程序"));
    }
    // The planted recorder never ran, so it left no file.
    QVERIFY(!QFileInfo::exists(cwdDir.filePath(QStringLiteral("ran.txt"))));

    // A file that exists but cannot run.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\App\\u.exe"), "not a program"));
    // A file that exists but cannot start gets a different message, the start-failure text, not
    // the not-found one.
    QVERIFY(!launchUninstaller(app(QStringLiteral("A"), QStringLiteral("\"C:\\Program Files\\App\\u.exe\"")), &error, &pid));
    QCOMPARE(error, QStringLiteral("卸载程序启动失败"));
}

void TestUninstallActions::installerPackages()
{
    ktest::TestMachine m;
    InstalledApp pkg;
    pkg.name = QStringLiteral("Setup");
    pkg.isInstallerPackage = true;
    QString error;
    // No package path gives the first message. A path whose file does not exist gives the second.
    QVERIFY(!deleteInstallerPackage(pkg, &error));
    QCOMPARE(error, QStringLiteral("未找到安装包文件"));
    pkg.packagePath = QStringLiteral("C:\\Users\\tester\\Downloads\\setup.exe");
    QVERIFY(!deleteInstallerPackage(pkg, &error));
    QCOMPARE(error, QStringLiteral("安装包文件不存在"));

    QVERIFY(m.writeFile(pkg.packagePath, "MZ"));
    // The file is made read-only, and the next delete is made to report InUse.
    QVERIFY(kplat::setReadOnly(m.path(pkg.packagePath), true));
    kplat::faults::failDeletesAfter(0, kplat::DeleteStatus::InUse, 1);
    QVERIFY(!deleteInstallerPackage(pkg, &error));
    // The in-use message, and the file is still there.
    QCOMPARE(error, QStringLiteral("安装包文件正在被占用，无法删除"));
    QVERIFY(QFileInfo::exists(m.path(pkg.packagePath)));
    QVERIFY(deleteInstallerPackage(pkg, &error));   // read-only, deleted as it stands
    QVERIFY(!QFileInfo::exists(m.path(pkg.packagePath)));
}

void TestUninstallActions::folderCheck_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ProgramFolderCheck::Verdict>("verdict");
    using V = ProgramFolderCheck;
    QTest::newRow("drive root") << QStringLiteral("C:\\") << V::SystemFolder;
    QTest::newRow("other drive's root") << QStringLiteral("D:") << V::SystemFolder;
    QTest::newRow("Windows") << QStringLiteral("C:\\Windows") << V::SystemFolder;
    QTest::newRow("below Windows") << QStringLiteral("C:\\WINDOWS\\System32\\Tools") << V::SystemFolder;
    // Quotes, a trailing backslash, forward slashes and letter case do not change which folder is
    // meant.
    QTest::newRow("Program Files") << QStringLiteral("\"C:\\Program Files\\\"") << V::SystemFolder;
    QTest::newRow("Program Files (x86)") << QStringLiteral("C:/program files (x86)") << V::SystemFolder;
    QTest::newRow("ProgramData") << QStringLiteral("C:\\ProgramData") << V::SystemFolder;
    QTest::newRow("Users") << QStringLiteral("C:\\Users") << V::SystemFolder;
    QTest::newRow("the profile") << QStringLiteral("C:\\Users\\tester") << V::SystemFolder;
    QTest::newRow("another profile") << QStringLiteral("C:\\Users\\Other") << V::SystemFolder;
    QTest::newRow("AppData") << QStringLiteral("C:\\Users\\tester\\AppData\\Roaming") << V::SystemFolder;
    QTest::newRow("Documents") << QStringLiteral("C:\\Users\\tester\\Documents") << V::SystemFolder;
    // D:\Data holds the user's Downloads, as set in folderCheck, so it is refused like a system
    // folder.
    QTest::newRow("holds Downloads") << QStringLiteral("D:\\Data") << V::SystemFolder;
    // A program's own folder inside Documents is removable, although Documents itself is not.
    QTest::newRow("a program in Documents") << QStringLiteral("C:\\Users\\tester\\Documents\\Mine") << V::Removable;
    // The folder the check takes as this suite's own.
    QTest::newRow("this suite's folder") << QStringLiteral("C:\\Program Files\\Kestrune") << V::HoldsThisSuite;
    // Vendor holds Tool, the other app in the list. Both the parent folder and Tool's own folder
    // are refused, naming Tool.
    QTest::newRow("above another program") << QStringLiteral("C:\\Program Files\\Vendor") << V::HoldsOtherProgram;
    QTest::newRow("another program's own") << QStringLiteral("C:\\Program Files\\Vendor\\Tool") << V::HoldsOtherProgram;
    QTest::newRow("own folder") << QStringLiteral("C:\\Program Files\\Mine") << V::Removable;
    QTest::newRow("own folder on D") << QStringLiteral("D:\\Games\\Mine") << V::Removable;
    // A missing folder, a blank path, a relative one and a link all give Missing.
    QTest::newRow("missing") << QStringLiteral("C:\\Program Files\\Gone") << V::Missing;
    QTest::newRow("blank") << QStringLiteral("  ") << V::Missing;
    QTest::newRow("relative") << QStringLiteral("Mine") << V::Missing;
    // A symbolic link to an existing folder also reads as Missing, so the check never follows one
    // to its target.
    QTest::newRow("a link to a folder") << QStringLiteral("C:\\Program Files\\Link") << V::Missing;
}

void TestUninstallActions::folderCheck()
{
    QFETCH(QString, path);
    QFETCH(ProgramFolderCheck::Verdict, verdict);
    ktest::TestMachine m;
    // Every row's folder exists except Gone and the Link, which is made below.
    for (const char* d : {"C:\\Windows\\System32\\Tools", "C:\\Program Files (x86)", "C:\\ProgramData",
                          "C:\\Users\\tester\\AppData\\Roaming", "C:\\Users\\Other", "C:\\Program Files\\Vendor\\Tool",
                          "C:\\Program Files\\Mine", "D:\\Games\\Mine", "C:\\Users\\tester\\Documents\\Mine",
                          "D:\\Data\\Downloads"})
        QVERIFY(m.makeDir(QString::fromLatin1(d)));
    // The user keeps Downloads on D:.
    QCOMPARE(kplat::Registry::setValue(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"),
                                      kplat::knownFolderValueName(kplat::KnownFolder::Downloads),
                                       kplat::RegValue::sz(QStringLiteral("D:\\Data\\Downloads"))),
             kplat::RegStatus::Ok);
    // Link is a host symbolic link to the Mine folder.
    QVERIFY(QFile::link(m.path(QStringLiteral("C:\\Program Files\\Mine")), m.path(QStringLiteral("C:\\Program Files\\Link"))));
    // The list of apps includes self, so an app is never refused for holding its own folder; Tool
    // is the only other program.
    const InstalledApp self = app(QStringLiteral("Mine"), QStringLiteral("u.exe"), path);
    const QList<InstalledApp> others = {self, app(QStringLiteral("Tool"), QStringLiteral("u.exe"), QStringLiteral("C:\\Program Files\\Vendor\\Tool"))};
    const ProgramFolderCheck check = checkProgramFolder(self, others);
    QCOMPARE(check.verdict, verdict);
    // hostFolder is filled only for a Removable verdict.
    QCOMPARE(check.hostFolder.isEmpty(), verdict != ProgramFolderCheck::Removable);
    if (verdict == ProgramFolderCheck::HoldsOtherProgram)
        QCOMPARE(check.otherProgram, QStringLiteral("Tool"));
    // Every refusal other than Missing has a text to show.
    if (verdict != ProgramFolderCheck::Removable && verdict != ProgramFolderCheck::Missing)
        QVERIFY(!programFolderRefusalText(check).isEmpty());
}

void TestUninstallActions::folderRemoval()
{
    ktest::TestMachine m;
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Mine\\a.exe"), "MZ"));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Mine\\sub\\b.dat"), "data"));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Outside\\keep.dat"), "keep"));
    const InstalledApp mine = app(QStringLiteral("Mine"), QStringLiteral("u.exe"), QStringLiteral("C:\\Program Files\\Mine"));
    // No other programs are installed, so only the folder itself decides.
    ProgramFolderCheck check = checkProgramFolder(mine, {});
    QCOMPARE(check.verdict, ProgramFolderCheck::Removable);
    // The folder keeps the Windows form of the path.
    QCOMPARE(check.folder, QStringLiteral("C:\\Program Files\\Mine"));

    // A file in use stays; the removal says so and leaves what it could not take.
    kplat::faults::failDeletesAfter(1, kplat::DeleteStatus::InUse, 1);
    QString error;
    // A delete during the removal reports InUse. The call fails and the folder stays.
    QVERIFY(!removeProgramFolder(check, &error));
    QVERIFY2(error.contains(QStringLiteral("正在被占用")), qPrintable(error));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Mine"))));

    // The folder swapped for a link after the check: the link goes, never
    // what it points to.
    QVERIFY(QDir(m.path(QStringLiteral("C:\\Program Files\\Mine"))).removeRecursively());
    QVERIFY(QFile::link(m.path(QStringLiteral("C:\\Program Files\\Outside")), m.path(QStringLiteral("C:\\Program Files\\Mine"))));
    // Only what survives matters here: the old check still names Mine, now a link to Outside.
    removeProgramFolder(check, &error);
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Outside\\keep.dat"))));

    // A refused folder is never removed.
    const ProgramFolderCheck refused =
        checkProgramFolder(app(QStringLiteral("X"), QStringLiteral("u"), QStringLiteral("C:\\Program Files")), {});
    QVERIFY(!removeProgramFolder(refused, &error));
    QCOMPARE(error, programFolderRefusalText(refused));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Outside\\keep.dat"))));

    // And an ordinary one goes entirely.
    QFile::remove(m.path(QStringLiteral("C:\\Program Files\\Mine")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Mine\\sub\\b.dat"), "data"));
    // The check is made again because the folder changed since the last one.
    check = checkProgramFolder(mine, {});
    QVERIFY(removeProgramFolder(check, &error));
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Mine"))));
}

void TestUninstallActions::keptFolders_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ProgramFolderCheck::Verdict>("verdict");
    using V = ProgramFolderCheck;
    // Adds one row of name, path and verdict.
    auto row = [](const char* name, const QString& path, V::Verdict v) { QTest::newRow(name) << path << v; };
    const QString profile = QStringLiteral("C:\\Users\\tester");
    // What the movers keep.
    row("folder mover's target", QStringLiteral("D:\\目录迁移文件夹"), V::HoldsMovedData);
    row("an open folder move", QStringLiteral("D:\\目录迁移文件夹\\Downloads"), V::HoldsMovedData);
    row("large-file mover's target", QStringLiteral("D:\\大文件搬家目录"), V::HoldsMovedData);
    row("program mover's target", QStringLiteral("D:\\软件搬家文件夹"), V::HoldsMovedData);
    // D:\Apps holds the open program move at D:\Apps\Moved, and D:\Stash holds a moved file, so
    // both are kept.
    row("holds an open program move", QStringLiteral("D:\\Apps"), V::HoldsMovedData);
    row("an open program move", QStringLiteral("D:\\Apps\\Moved"), V::HoldsMovedData);
    row("holds an open file move", QStringLiteral("D:\\Stash"), V::HoldsMovedData);
    // Every profile's own folders.
    row("another user's Documents", QStringLiteral("C:\\Users\\Other\\Documents"), V::SystemFolder);
    row("Public Documents", QStringLiteral("C:\\Users\\Public\\Documents"), V::SystemFolder);
    row("Public Desktop", QStringLiteral("C:\\Users\\Public\\Desktop"), V::SystemFolder);
    row("Default profile", QStringLiteral("C:\\Users\\Default"), V::SystemFolder);
    row("Desktop", profile + QStringLiteral("\\Desktop"), V::SystemFolder);
    row("Downloads", profile + QStringLiteral("\\Downloads"), V::SystemFolder);
    row("OneDrive", profile + QStringLiteral("\\OneDrive"), V::SystemFolder);
    // A OneDrive folder with a suffix after a dash is kept like the plain one.
    row("a company's OneDrive", profile + QStringLiteral("\\OneDrive - Contoso"), V::SystemFolder);
    // AppData and the system's folders in it and in ProgramData.
    row("AppData", profile + QStringLiteral("\\AppData"), V::SystemFolder);
    row("Local", profile + QStringLiteral("\\AppData\\Local"), V::SystemFolder);
    row("LocalLow", profile + QStringLiteral("\\AppData\\LocalLow"), V::SystemFolder);
    row("Local Programs", profile + QStringLiteral("\\AppData\\Local\\Programs"), V::SystemFolder);
    row("Roaming Microsoft", profile + QStringLiteral("\\AppData\\Roaming\\Microsoft"), V::SystemFolder);
    row("below Roaming Microsoft", profile + QStringLiteral("\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"),
        V::SystemFolder);
    row("Local Microsoft", profile + QStringLiteral("\\AppData\\Local\\Microsoft"), V::SystemFolder);
    row("another user's Roaming Microsoft", QStringLiteral("C:\\Users\\Other\\AppData\\Roaming\\Microsoft"),
        V::SystemFolder);
    row("ProgramData Microsoft", QStringLiteral("C:\\ProgramData\\Microsoft"), V::SystemFolder);
    row("the temporary folder", profile + QStringLiteral("\\AppData\\Local\\Temp"), V::SystemFolder);
    row("recycle bin", QStringLiteral("C:\\$Recycle.Bin"), V::SystemFolder);
    row("in a recycle bin", QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21-1"), V::SystemFolder);
    // The suite's own folder and what is in it.
    row("the suite's data", QStringLiteral("C:\\Program Files\\Kestrune\\Data"), V::HoldsThisSuite);
    // A program's own folder below them all stays its own.
    row("a program in Local", profile + QStringLiteral("\\AppData\\Local\\Foo"), V::Removable);
    row("a program in Local Programs", profile + QStringLiteral("\\AppData\\Local\\Programs\\Foo"), V::Removable);
    row("a program in Roaming", profile + QStringLiteral("\\AppData\\Roaming\\Foo"), V::Removable);
    row("a program in ProgramData", QStringLiteral("C:\\ProgramData\\Foo"), V::Removable);
    // D:\Games\Foo lies on the same drive as the movers' folders but not inside any of them.
    row("a program beside the movers' folders", QStringLiteral("D:\\Games\\Foo"), V::Removable);
}

// The folder check of the uninstall page and the Installer's removal of a
// product refuse the same folders: the Installer ends with 1603 and leaves
// the folder and the product's entry as they were.
void TestUninstallActions::keptFolders()
{
    QFETCH(QString, path);
    QFETCH(ProgramFolderCheck::Verdict, verdict);
    // Called on both sides of building the machine, so each row starts from what this row's
    // machine holds.
    CDataManager::instance()->forgetHeldResults();
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    CDataManager::instance()->forgetHeldResults();
    // A file in the row's folder. Whether it survives shows whether the folder was removed.
    QVERIFY(m.writeFile(path + QStringLiteral("\\keep.dat"), "the user's"));
    for (const char* d : {"C:\\Users\\Other\\Documents", "C:\\Users\\Public\\Documents", "C:\\Users\\Default",
                          "D:\\目录迁移文件夹\\Downloads", "D:\\Apps\\Moved", "D:\\Stash"})
        QVERIFY(m.makeDir(QString::fromUtf8(d)));
    // The target of the file move recorded below.
    QVERIFY(m.writeFile(QStringLiteral("D:\\Stash\\video.mp4"), "video"));
    // Open moves: the user's Downloads, a program and a large file, the last
    // two into folders the user chose.
    DirMoveEntry downloads;
    downloads.key = QStringLiteral("downloads");
    downloads.title = QStringLiteral("下载");
    downloads.path = m.path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    CDataManager* dm = CDataManager::instance();
    // Records the Downloads move into the folder mover's target, giving it an open move.
    QVERIFY(dm->addDirMoveRecord(downloads, downloads.path, m.path(QStringLiteral("D:\\目录迁移文件夹\\Downloads"))));
    SoftwareMoveItem moved;
    moved.name = QStringLiteral("Moved");
    moved.path = QStringLiteral("C:/Program Files/Moved");
    QVERIFY(dm->addSoftwareMoveRecord(moved, QStringLiteral("C:\\Program Files\\Moved"), QStringLiteral("D:\\Apps\\Moved")));
    // The 5 is the byte length of "video", the moved file's content.
    QVERIFY(dm->addFileMoveRecord(m.path(QStringLiteral("C:\\Users\\tester\\Videos\\video.mp4")),
                                  m.path(QStringLiteral("D:\\Stash\\video.mp4")), 5));

    const InstalledApp self = app(QStringLiteral("Mine"), QStringLiteral("u.exe"), path);
    // The list holds only self, so no other program can be the reason for a refusal.
    const ProgramFolderCheck check = checkProgramFolder(self, {self});
    QCOMPARE(check.verdict, verdict);
    if (verdict != ProgramFolderCheck::Removable)
        QVERIFY(!programFolderRefusalText(check).isEmpty());

    const QString code = QStringLiteral("{6C2F3F11-0B3A-4E59-9D61-2D8E1F0A7B42}");
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + code;
    QVERIFY(m.setReg(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("Mine"))));
    // InstallLocation ends in a backslash here. The Installer must read it as the same folder.
    QVERIFY(m.setReg(key, QStringLiteral("InstallLocation"), kplat::RegValue::sz(path + QLatin1Char('\\'))));
    QVERIFY(m.setReg(key, QStringLiteral("WindowsInstaller"), kplat::RegValue::dword(1)));
    // Runs the Installer directly, not through launchUninstaller, so its own folder rule is what
    // gets tested.
    const kplat::ToolResult r = kplat::runSystemTool(QStringLiteral("msiexec"), {QStringLiteral("/x"), code});
    const bool refused = verdict != ProgramFolderCheck::Removable;
    // When refused, the Installer ends with 1603 and both the file and the entry remain. When
    // removable, it ends with 0 and both are gone.
    QCOMPARE(r.exitCode, refused ? 1603 : 0);
    QCOMPARE(QFileInfo::exists(m.path(path + QStringLiteral("\\keep.dat"))), refused);
    QCOMPARE(kplat::Registry::value(key, QStringLiteral("DisplayName")).has_value(), refused);
    // The open moves' files are where their rows say.
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("D:\\Stash\\video.mp4"))));
}

void TestUninstallActions::foldersStayWhileMovesCannotBeRead_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("refused");
    // clean.db as an earlier run left it, damaged since.
    QTest::newRow("not a database") << "header" << true;
    QTest::newRow("garbled pages") << "garbled" << true;
    QTest::newRow("history tables of another program") << "foreign" << true;
    // Another program holds it in an exclusive transaction past the wait.
    QTest::newRow("held by another connection") << "held" << true;
    // Read fine: histories whose open moves lie elsewhere, or none at all.
    QTest::newRow("histories read fine") << "sound" << false;
    QTest::newRow("no clean.db yet") << "fresh" << false;
}

// The open moves cannot be read: a folder no other rule keeps might hold what
// a mover moved there, so neither the uninstall page nor the Installer removes
// it, and the page says why; histories read fine (also empty ones) leave a
// program's folder removable.
void TestUninstallActions::foldersStayWhileMovesCannotBeRead()
{
    QFETCH(QString, state);
    QFETCH(bool, refused);
    // A machine created without a clean.db, to which the rows add their own.
    const std::unique_ptr<ktest::TestMachine> m = storetest::freshMachine();
    QVERIFY(m->isValid());
    const QString folder = QStringLiteral("D:\\Games\\Foo");
    const QString kept = m->path(folder + QStringLiteral("\\save\\moved.dat"));
    const int deadlineMs = urgentWriteDeadlineMs();
    // The deadline is restored on every exit path, including a QVERIFY that returns early.
    auto restoreDeadline = qScopeGuard([deadlineMs] { setUrgentWriteDeadlineMs(deadlineMs); });
    if (state != QLatin1String("fresh")) {
        // "held" writes a sound clean.db and makes it unreadable only through the lock below.
        const QString damage = state == QLatin1String("held") ? QStringLiteral("sound") : state;
        QVERIFY(!storetest::writeEarlierCleanDb(damage).isEmpty());
    }
    std::unique_ptr<storetest::Inspect> holder;
    if (state == QLatin1String("held")) {
        holder = std::make_unique<storetest::Inspect>();
        // Another connection takes an exclusive transaction, and the write deadline drops to 300
        // ms, so waiting for it gives up quickly.
        QVERIFY(holder->exec(QStringLiteral("BEGIN EXCLUSIVE")));
        setUrgentWriteDeadlineMs(300);
    }
    // Writes the moved file and the program's exe. It is used again to refill the folder after a
    // successful removal.
    auto fill = [&] { return m->writeFile(kept, "moved here") && m->writeFile(folder + QStringLiteral("\\foo.exe"), "MZ"); };
    QVERIFY(fill());

    const InstalledApp foo = app(QStringLiteral("Foo"), QStringLiteral("u.exe"), folder);
    const ProgramFolderCheck check = checkProgramFolder(foo, {foo});
    QCOMPARE(check.verdict, refused ? ProgramFolderCheck::MovesUnreadable : ProgramFolderCheck::Removable);
    if (refused) {
        const QString text = programFolderRefusalText(check);
        QVERIFY2(text.contains(QStringLiteral("搬家记录")) && text.contains(folder), qPrintable(text));
    }

    // A check made while the histories could still be read: the removal
    // looks again and refuses with the same words.
    ProgramFolderCheck earlier;
    // A Removable check built by hand, as if made before the histories became unreadable.
    // hostFolder holds the host path.
    earlier.verdict = ProgramFolderCheck::Removable;
    earlier.folder = folder;
    earlier.hostFolder = m->path(folder);
    QString error;
    // The removal checks again. It refuses when the histories cannot be read, with the same text a
    // fresh check gives, and otherwise removes the folder.
    QCOMPARE(removeProgramFolder(earlier, &error), !refused);
    QCOMPARE(QFileInfo::exists(kept), refused);
    if (refused)
        QCOMPARE(error, programFolderRefusalText(check));
    else
        QVERIFY(fill());

    // The Installer's removal of the product shares the rule: 1603, nothing touched.
    const QString code = QStringLiteral("{0D5C8E27-41B6-4F0A-9A3E-7C1B2D4E6F80}");
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + code;
    QVERIFY(m->setReg(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(QStringLiteral("Foo"))));
    // Here InstallLocation has no trailing backslash.
    QVERIFY(m->setReg(key, QStringLiteral("InstallLocation"), kplat::RegValue::sz(folder)));
    QVERIFY(m->setReg(key, QStringLiteral("WindowsInstaller"), kplat::RegValue::dword(1)));
    const kplat::ToolResult r = kplat::runSystemTool(QStringLiteral("msiexec"), {QStringLiteral("/x"), code});
    QCOMPARE(r.exitCode, refused ? 1603 : 0);
    QCOMPARE(QFileInfo::exists(kept), refused);
    QCOMPARE(kplat::Registry::value(key, QStringLiteral("DisplayName")).has_value(), refused);
    // Ends the other connection's exclusive transaction.
    holder.reset();
}

void TestUninstallActions::categories_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uninstall");
    QTest::addColumn<int>("category");
    // Each row gives a label, name, folder, uninstall command and expected category.
    const char* const rows[][5] = {
        {"regular", "WeChat", "C:/Program Files/Tencent/WeChat", "\"C:\\Program Files\\Tencent\\WeChat\\uninst.exe\"", "0"},
        {"windows in the name", "Realtek Driver (WINDOWS 10)", "C:/Realtek", "C:\\Realtek\\u.exe", "2"},
        {"windows in the folder", "Tool", "C:/Program Files/WindowsPowerShell/Tool", "C:\\x\\u.exe", "2"},
        {"windows in the command", "Tool", "C:/Tool", "C:\\WiNdOwS\\u.exe", "2"},
        {"microsoft", "Microsoft Edge", "C:/Edge", "C:\\Edge\\setup.exe", "2"},
        {"store app", "App", "C:/Program Files/WindowsApps/App", "C:\\a\\u.exe", "2"},
        {"blank command", "Tool", "C:/Tool", "   ", "1"},
        {"no folder, no icon", "Tool", "", "C:\\Tool\\u.exe", "1"},
    };
    for (const auto& r : rows)
        QTest::newRow(r[0]) << QString::fromUtf8(r[1]) << QString::fromUtf8(r[2]) << QString::fromUtf8(r[3])
                            << QByteArray(r[4]).toInt();
}

void TestUninstallActions::categories()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QFETCH(QString, uninstall);
    QFETCH(int, category);
    InstalledApp a = app(name, uninstall, path);
    QCOMPARE(appCategory(a), category);
    // An installer package always gets PackageAppCategory, whatever its other fields hold.
    a.isInstallerPackage = true;
    QCOMPARE(appCategory(a), int(PackageAppCategory));
}

void TestUninstallActions::sortOrders()
{
    auto dated = [](const char* name, const char* date, const char* size) {
        InstalledApp a = app(QString::fromUtf8(name), QStringLiteral("u.exe"), QStringLiteral("C:/x"));
        a.installDate = QString::fromUtf8(date);
        a.sizeText = QString::fromUtf8(size);
        return a;
    };
    // "未知" and "20250101" are not valid dates. Valid ones use yyyy-MM-dd, as texts shows for
    // displayDateText.
    const QList<InstalledApp> records = {dated("b", "2025-01-02", "10MB"), dated("a", "2025-01-02", "1.5GB"),
                                         dated("c", "未知", "700B"), dated("d", "2026-03-01", "未知"),
                                         dated("e", "2024-12-31", "10MB"), dated("f", "20250101", "2KB")};
    auto names = [](const QList<InstalledApp>& l) {
        QString s;
        for (const InstalledApp& a : l)
            s += a.name;
        return s;
    };
    // Invalid dates last in both orders; equal dates (and two invalid ones) by name.
    QCOMPARE(names(visibleAppsOf(records, 0, SortDateNewestFirst)), QStringLiteral("dabecf"));
    // Oldest first gives e, a, b, d, with c and f still last.
    QCOMPARE(names(visibleAppsOf(records, 0, SortDateOldestFirst)), QStringLiteral("eabdcf"));
    // Equal sizes by name; an unknown size counts as nothing.
    QCOMPARE(names(visibleAppsOf(records, 0, SortSizeLargestFirst)), QStringLiteral("abefcd"));
    QCOMPARE(names(visibleAppsOf(records, 0, SortSizeSmallestFirst)), QStringLiteral("dcfbea"));
    // All records are category 0, so tab 2 shows none of them.
    QCOMPARE(names(visibleAppsOf(records, 2, SortDateNewestFirst)), QString());
}

void TestUninstallActions::texts()
{
    // Blanks around the text are trimmed and the unit is upper-cased. A blank inside, a number
    // with nothing after its point or nothing before it, no unit, and TB all give the unknown
    // marker.
    const QList<QPair<QString, QString>> sizes = {
        {QStringLiteral("1.25gb"), QStringLiteral("1.25GB")}, {QStringLiteral(" 700b "), QStringLiteral("700B")},
        {QStringLiteral("1.5MB"), QStringLiteral("1.5MB")},   {QStringLiteral("12 MB"), QStringLiteral("未知")},
        {QStringLiteral("1.TB"), QStringLiteral("未知")},     {QStringLiteral("3TB"), QStringLiteral("未知")},
        {QStringLiteral(".5KB"), QStringLiteral("未知")},     {QString(), QStringLiteral("未知")},
        {QStringLiteral("未知"), QStringLiteral("未知")},     {QStringLiteral("42"), QStringLiteral("未知")},
    };
    for (const auto& s : sizes)
        QCOMPARE(displaySizeText(s.first), s.second);
    QCOMPARE(displayDateText(QStringLiteral("2026-09-12")), QStringLiteral("2026-09-12"));
    // The compact form and the impossible February 30 both give the unknown marker.
    QCOMPARE(displayDateText(QStringLiteral("20260912")), QStringLiteral("未知"));
    QCOMPARE(displayDateText(QStringLiteral("2026-02-30")), QStringLiteral("未知"));
    // The date header shows ↓ for order 0 and ↑ for order 1, and the size header ↓ for 2 and ↑ for
    // 3. Any other order shows the bare header.
    QCOMPARE(dateHeaderText(0), QStringLiteral("安装时间 ↓"));
    QCOMPARE(dateHeaderText(1), QStringLiteral("安装时间 ↑"));
    QCOMPARE(dateHeaderText(2), QStringLiteral("安装时间"));
    QCOMPARE(sizeHeaderText(2), QStringLiteral("大小 ↓"));
    QCOMPARE(sizeHeaderText(3), QStringLiteral("大小 ↑"));
    QCOMPARE(sizeHeaderText(1), QStringLiteral("大小"));
    // 1536 bytes is 1536 / 1024 = 1.50KB, printed with two decimals. The flag changes the wording,
    // and zero bytes prints as 0B.
    QCOMPARE(uninstallTitleText(3, 1536, false),
             QStringLiteral("发现<span style=\"color:#FF6767;\">3</span>款应用可卸载，释放空间<span "
                            "style=\"color:#FF6767;\">1.50KB</span>"));
    QCOMPARE(uninstallTitleText(0, 0, true),
             QStringLiteral("已发现<span style=\"color:#FF6767;\">0</span>款，释放空间<span "
                            "style=\"color:#FF6767;\">0B</span>"));
}

QTEST_GUILESS_MAIN(TestUninstallActions)
#include "tst_uninstallactions.moc"
