/*
 * Builds a simulated Windows machine in a temporary folder and checks that each feature of the
 * program finds content there, both through library calls in this process and through the
 * separately built tools it starts. The machine is chosen by the KESTRUNE_MACHINE_ROOT and
 * KESTRUNE_APP_DIR environment variables, which kplat::Machine only rereads on reload(). Each test
 * therefore follows a set order: build the machine, set the variables, reload, run its checks,
 * then clear the variables and reload again. The last step keeps later tests away from a temporary
 * folder that has already been deleted.
 */
#include "dupes/refilescan.h"
#include "movers/largefilescan.h"
#include "store/datamanager.h"
#include "platform/environment.h"
#include "platform/commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tools/demomachine/demomachine.h"
#include "wechat/wechatscan.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The run command depends on the demo machine: it must give every feature
// something to find.
class TestDemoMachine : public QObject {
    Q_OBJECT
private slots:
    void demoMachineHasContentForEveryFeature();
    void firstJunkScanIsStoredForTheProgram();
    void demoProgramsCanBeUninstalled();
    void weChatFolderFillsEveryCategory();
    void moversHaveSomethingInEveryCategoryAndAHistory();
    void helpAndUnknownOptionsCreateNothing_data();
    void helpAndUnknownOptionsCreateNothing();
};

namespace {

// The demo machine with uninstallers that do not wait.
bool makeQuickDemo(QTemporaryDir& dir, QString* error)
{
    // Only the root, uninstaller and wait time are set, so every other option keeps its default.
    demo::Options o;
    o.root = dir.filePath(QStringLiteral("m"));
    // KESTRUNE_TEST_BIN names the folder holding the built helper programs; the demo uninstaller
    // is copied from there into each program folder.
    o.uninstallerProgram = qEnvironmentVariable("KESTRUNE_TEST_BIN") + QStringLiteral("/demo-uninstaller");
    o.uninstallerSeconds = 0;
    return demo::makeDemoMachine(o, error);
}

} // namespace

// The tool runs in a child process, so its environment changes never reach this process and must
// be repeated here before the stored scan can be read back.
void TestDemoMachine::firstJunkScanIsStoredForTheProgram()
{
    // The run command's tool, as it runs it: the program then starts with
    // the junk figures of the demo machine.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("m"));
    const QString appDir = dir.filePath(QStringLiteral("m/C/Program Files/Kestrune"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_APP_DIR"), appDir);
    tool.setProcessEnvironment(env);
    // --reset together with --scan-junk builds the machine and also stores a first junk scan in
    // the program's data under the given application folder.
    tool.start(QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("make-demo-machine")),
               {root, QStringLiteral("--reset"), QStringLiteral("--scan-junk")});
    // waitForFinished returns false both on timeout and when the tool fails to start, so either
    // case fails here.
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    // Without reload the kplat calls would still use whatever machine was cached before the
    // variables changed.
    kplat::Machine::reload();
    CCleanScanResult stored;
    QDateTime time;
    QVERIFY(loadCleanScanResultRows(&stored, &time));
    QVERIFY(stored.totalBytes > 0);
    QVERIFY(!stored.systemItems.isEmpty() || !stored.softwareItems.isEmpty());
    // The stored time must count as fresh, so the program uses these figures instead of scanning
    // again at start.
    QVERIFY(CDataManager::isCacheFresh(time));
}

void TestDemoMachine::demoMachineHasContentForEveryFeature()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(makeQuickDemo(dir, &error), qPrintable(error));
    const QString root = dir.filePath(QStringLiteral("m"));
    // Building the machine sets KESTRUNE_MACHINE_ROOT in this process, so the kplat calls below
    // already see it.
    QCOMPARE(qEnvironmentVariable("KESTRUNE_MACHINE_ROOT"), root);
    const auto m = kplat::Machine::current();
    QCOMPARE(m->root(), root);
    QVERIFY(m->firstReadyNonSystemFixedDrive());
    // C is the system drive, so the first ready fixed drive other than the system one must be D.
    QCOMPARE(m->firstReadyNonSystemFixedDrive()->letter, QLatin1Char('D'));
    QVERIFY(kplat::recycleBinBytes() > 0);
    QVERIFY(kplat::treeSize(kplat::envPath(QStringLiteral("TEMP"))) > 0);
    QVERIFY(QFileInfo(kplat::knownFolderPath(kplat::KnownFolder::Videos)).isDir());
    // At least four programs are registered under the 32-bit uninstall key.
    QVERIFY(kplat::Registry::subKeys(QStringLiteral("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")).size() >= 4);
    QVERIFY(!kplat::Registry::valueNames(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")).isEmpty());
    // std::optional is compared as a whole, so an unknown service, which gives an empty state,
    // also fails here.
    QCOMPARE(kplat::services::state(QStringLiteral("wuauserv")), std::optional<kplat::ServiceState>(kplat::ServiceState::Running));
    QVERIFY(QFileInfo(kplat::homePath() + QStringLiteral("/Documents/WeChat Files")).isDir());
    // The duplicate finder's groups: photo, report, video, archive, song, ID
    // photo; the link to the photo is none of them.
    const QList<ReFileGroup> dupes = findDuplicateFiles(defaultScanRoots(), installedAppDirs());
    // The link to the photo is not counted, so exactly six groups are found and the first is the
    // video, held in three copies.
    QCOMPARE(dupes.size(), 6);
    QCOMPARE(dupes[0].category, QStringLiteral("video"));
    QCOMPARE(dupes[0].files.size(), 3);
    // Clearing the variable and reloading leaves no machine pointing into the folder that
    // QTemporaryDir deletes.
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    kplat::Machine::reload();
}

// A program's own uninstaller removes its folder and key; the Installer's
// tool removes its product; without a machine of its own the uninstaller
// refuses to act.
void TestDemoMachine::demoProgramsCanBeUninstalled()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(makeQuickDemo(dir, &error), qPrintable(error));
    const QString wechatKey = QStringLiteral("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\WeChat");
    // hostPath maps a Windows path inside the simulated machine to its real location under the
    // root.
    const QString wechatDir = kplat::hostPath(QStringLiteral("C:\\Program Files (x86)\\Tencent\\WeChat"));
    QVERIFY(kplat::Registry::keyExists(wechatKey));
    QVERIFY(QFileInfo(wechatDir + QStringLiteral("/uninst.exe")).isExecutable());

    // Started as the page starts it: from another folder, without the
    // machine in its environment (the settings beside it name the machine).
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The uninstaller must find its machine from the settings file beside it, not from the
    // environment.
    env.remove(QStringLiteral("KESTRUNE_MACHINE_ROOT"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir.path());
    p.start(wechatDir + QStringLiteral("/uninst.exe"), QStringList());
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(!kplat::Registry::keyExists(wechatKey));
    // The program's own folder is gone, while the sibling program in the same parent folder is
    // left in place.
    QVERIFY(!QFileInfo::exists(wechatDir));
    QVERIFY(QFileInfo(kplat::hostPath(QStringLiteral("C:\\Program Files (x86)\\Tencent\\QQNT"))).isDir());

    // The Installer's product.
    const QString pythonKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}");
    QVERIFY(kplat::Registry::value(pythonKey, QStringLiteral("UninstallString"))->toString().startsWith(QStringLiteral("MsiExec.exe /I{")));
    // The product code is passed in lower case, so the match must ignore case.
    const kplat::ToolResult r = kplat::runSystemTool(QStringLiteral("msiexec"), {QStringLiteral("/x"), QStringLiteral("{7b1a9c44-3f9a-4e1e-9a5b-0d2c1b6e8f10}")});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!kplat::Registry::keyExists(pythonKey));
    QVERIFY(!QFileInfo::exists(kplat::hostPath(QStringLiteral("C:\\Program Files\\Python312"))));
    // Removing the same product again gives 1605, the Windows Installer code for a product that is
    // not installed.
    QCOMPARE(kplat::runSystemTool(QStringLiteral("msiexec"), {QStringLiteral("/x"), QStringLiteral("{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}")}).exitCode, 1605);

    // A copy whose settings name a folder it does not lie in does nothing.
    const QString qqDir = kplat::hostPath(QStringLiteral("C:\\Program Files (x86)\\Tencent\\QQNT"));
    QSettings ini(qqDir + QStringLiteral("/uninst.ini"), QSettings::IniFormat);
    // The settings now name the parent folder rather than the uninstaller's own folder, so it must
    // refuse to act.
    ini.setValue(QStringLiteral("Uninstall/Folder"), QStringLiteral("C:\\Program Files (x86)\\Tencent"));
    ini.sync();
    // Exit code 2 means the uninstaller refused, and the folder check below confirms nothing was
    // removed.
    QCOMPARE(QProcess::execute(qqDir + QStringLiteral("/uninst.exe"), QStringList()), 2);
    QVERIFY(QFileInfo(qqDir).isDir());

    qunsetenv("KESTRUNE_MACHINE_ROOT");
    kplat::Machine::reload();
}

// The WeChat cleaner finds something in each of its six categories, and its
// chat pictures are real pictures.
void TestDemoMachine::weChatFolderFillsEveryCategory()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(makeQuickDemo(dir, &error), qPrintable(error));
    // The program folder is placed beside the machine in the temporary folder, so anything the
    // scan writes stays inside it.
    qputenv("KESTRUNE_APP_DIR", QFile::encodeName(dir.filePath(QStringLiteral("app"))));
    WeChatScanWorker worker;
    QList<WeChatCleanScanResult> results;
    connect(&worker, &WeChatScanWorker::finished, this, [&](const WeChatCleanScanResult& r) { results << r; });
    worker.startScan();
    // The worker reports through a signal, so the event loop is run for up to 30 seconds until
    // exactly one result has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 30000);
    QCOMPARE(results.first().categories.size(), 6);
    for (const WeChatCategory& c : results.first().categories)
        QVERIFY2(c.fileCount > 0, qPrintable(c.key));
    // Chat images come first among the categories.
    const WeChatCategory& images = results.first().categories.first();
    QCOMPARE(images.key, QStringLiteral("chat_images"));
    QVERIFY(images.fileCount >= 19);   // more than one batch of tiles
    // canRead checks the file's contents, so a placeholder with only an image extension fails.
    QImageReader reader(images.files.first().absolutePath);
    QVERIFY(reader.canRead());
    qunsetenv("KESTRUNE_APP_DIR");
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    kplat::Machine::reload();
}


// The large-file mover finds files in each of its six categories; the
// histories show a moved folder and a moved file.
void TestDemoMachine::moversHaveSomethingInEveryCategoryAndAHistory()
{
    QTemporaryDir dir;
    QString error;
    QVERIFY2(makeQuickDemo(dir, &error), qPrintable(error));
    // The scan runs against the machine set by makeQuickDemo, with one group for each rule
    // category.
    const QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules());
    QCOMPARE(groups.size(), 6);
    for (const FileMoveGroup& g : groups)
        QVERIFY2(!g.files.isEmpty(), qPrintable(g.category));

    const QByteArray appDir = QFile::encodeName(dir.filePath(QStringLiteral("m/C/Program Files/Kestrune")));
    qputenv("KESTRUNE_APP_DIR", appDir);
    // Anything the data manager already holds is dropped, so the records read below come from the
    // store under the new application folder.
    CDataManager::instance()->forgetHeldResults();
    QVERIFY2(demo::addMoveHistory(&error), qPrintable(error));
    const QList<DirMoveRecord> folders = CDataManager::instance()->dirMoveRecords();
    QCOMPARE(folders.size(), 1);
    QCOMPARE(folders[0].itemKey, QStringLiteral("favorites"));
    // The favorites folder was moved with five files, and its original location has no files left.
    QCOMPARE(QDir(folders[0].targetPath).entryList(QDir::Files).size(), 5);
    QVERIFY(QDir(kplat::homePath() + QStringLiteral("/Favorites")).entryList(QDir::Files).isEmpty());
    const QList<FileMoveRecord> files = CDataManager::instance()->openFileMoveRecords();
    QCOMPARE(files.size(), 1);
    QVERIFY(QFileInfo(files[0].targetPath).isFile());
    // The moved file exists only at its target.
    QVERIFY(!QFileInfo::exists(files[0].sourcePath));
    // The program's first scan fills the folder cache.
    QVERIFY(CDataManager::instance()->dirMoveItems().isEmpty());
    // Results are dropped again so later tests do not see records from a folder about to be
    // deleted.
    CDataManager::instance()->forgetHeldResults();
    qunsetenv("KESTRUNE_APP_DIR");
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    kplat::Machine::reload();
}

// The macro creates a QCoreApplication without a GUI, and the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestDemoMachine)
#include "tst_demomachine.moc"

void TestDemoMachine::helpAndUnknownOptionsCreateNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // usageOnStdout chooses which stream must carry the usage text: standard output for help,
    // standard error for errors.
    QTest::addColumn<bool>("usageOnStdout");
    QTest::newRow("--help alone") << QStringList{QStringLiteral("--help")} << 0 << true;
    // -h is accepted even after a root and still creates nothing.
    QTest::newRow("-h after a root") << QStringList{QStringLiteral("m"), QStringLiteral("-h")} << 0 << true;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("m"), QStringLiteral("--colour")} << 2 << false;
    QTest::newRow("unknown option alone") << QStringList{QStringLiteral("--verbose")} << 2 << false;
    // A root is required, so --reset alone counts as a usage error.
    QTest::newRow("no root") << QStringList{QStringLiteral("--reset")} << 2 << false;
}

void TestDemoMachine::helpAndUnknownOptionsCreateNothing()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, usageOnStdout);
    QTemporaryDir dir;
    QProcess tool;
    // The working folder is the empty temporary folder, so a relative root such as m would be
    // created inside it if the tool acted.
    tool.setWorkingDirectory(dir.path());
    tool.start(QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("make-demo-machine")), args);
    QVERIFY(tool.waitForFinished(60000));
    // A crash would give an abnormal exit whose exit code means nothing, so the exit status is
    // checked first.
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    QVERIFY((usageOnStdout ? out : err).contains(QStringLiteral("usage: make-demo-machine")));
    // Nothing was made: no machine in a folder named after the option, none
    // in the named root.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
