// What the setup front-end does to the machine, with real child processes
// (the stand-in program under the suite's names): closing the suite's
// programs, the uninstall core's copy and elevation, which run folder may be
// removed, and the hand-over of a row to a running or restarted main program.

#include "setup/installrecord.h"
#include "setup/setupactions.h"
#include "setup/setupconfig.h"

#include "app/startup.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/winmsg.h"

#include "setupfixture.h"

#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"
#include "tests/support/updaterwork.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace ksetup;
using namespace setupfixture;

namespace {

// The installer's hand-over to the first start, as it writes it.
const QByteArray kHandOver = "[Install]\r\r\nfilename=setup.exe\r\r\n";

// installer.log's lines without their CR CR LF.
QStringList setupLog(const ktest::TestMachine& m, const QString& dir)
{
    const QString text = readText(m.path(dir + QStringLiteral("\\installer.log")));
    QStringList lines = text.split(QStringLiteral("\r\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A started stand-in with a window, waited for until its window is known.
std::shared_ptr<kplat::ChildProcess> startWithWindow(const QString& windowsPath)
{
    auto child = kplat::startCommandLine(QLatin1Char('"') + windowsPath + QLatin1Char('"'), {}, nullptr);
    if (!child)
        return child;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 10000 && kplat::topLevelWindows(child->pid()).isEmpty())
        QTest::qWait(20);
    return child;
}

struct RecordingUi {
    QStringList warnings;
    QStringList questions;
    bool answer = true;
    SetupUi ui()
    {
        SetupUi u;
        u.warn = [this](const QString& t) { warnings << t; };
        u.askYesNo = [this](const QString& t) {
            questions << t;
            return answer;
        };
        return u;
    }
};

} // namespace

class TestSetupActions : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void closesEveryProcessOfTheName();
    void leavesAProgramThatAnsweredAndWorksOn();
    void terminatesOneWithoutWindow_data();
    void terminatesOneWithoutWindow();
    void noSnapshotIsNotClosed();
    void closeQuestionDeclined();
    void uninstallCoreRunsFromNewFolder();
    void staleCoreCopiesGoUnlessRunning();
    void failedCopyFailsTheRun();
    void refusedElevation();
    void runFolderRefusals();
    void onlyTheSuitesFilesGo();
    void uninstallerGoesLast();
    void onlyTheUninstallerLeft();
    void recordKeepsWhatWasThere();
    void recordOverAnEarlierInstall();
    void recordOfAFailedInstall();
    void unreadableRecordRemovesNothing_data();
    void unreadableRecordRemovesNothing();
    void namesLikeASaveCutShortAreTheUsers();
    void windowDescriptionIsTheSuitesKnownFiles();
    void recordPassesOverLeftoverCopies();
    void handOverAccepted();
    void handOverAccessDeniedRestarts();
    void handOverSilentWindowRestarts();
    void handOverWithoutProgram();
    void visibleWindowBeforeHidden();
    void filenameWithBlankStaysWhole();
    void bootstrapperName();
    void onlyThisRunsLeftoversAreEnded();
};

void TestSetupActions::cleanup()
{
    endProgramsOnTestMachines();
}

void TestSetupActions::init()
{
    qunsetenv("KESTRUNE_TEST_ELEVATED_RECEIVER");
    kplat::processtest::failSnapshots(false);
}

void TestSetupActions::closesEveryProcessOfTheName()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\K\\Update.exe")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Other\\Update.exe")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Update.exe.window"), ""));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Other\\Update.exe.window"), ""));
    auto a = startWithWindow(QStringLiteral("C:\\K\\Update.exe"));
    auto b = startWithWindow(QStringLiteral("C:\\K\\Update.exe"));
    auto other = startWithWindow(QStringLiteral("D:\\Other\\Update.exe"));
    QVERIFY(a && b && other);
    RecordingUi ui;
    QVERIFY(closeRunningProgram(ui.ui(), QStringLiteral("C:\\K"), QStringLiteral("Update.exe")));
    QVERIFY(ui.warnings.isEmpty());
    QVERIFY(a->waitForExit(1000));
    QVERIFY(b->waitForExit(1000));
    QCOMPARE(readText(m.path(QStringLiteral("C:\\K\\started.log"))).count(QStringLiteral("Update.exe closed")), 2);
    // The same name from another folder is not touched.
    QVERIFY(!other->waitForExit(200));
    QVERIFY(readText(m.path(QStringLiteral("D:\\Other\\started.log"))).indexOf(QStringLiteral("closed")) < 0);
    other->terminate(0);
}

void TestSetupActions::leavesAProgramThatAnsweredAndWorksOn()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\K\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Kestrune.exe.window"), ""));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Kestrune.exe.closekeep"), ""));
    auto p = startWithWindow(QStringLiteral("C:\\K\\Kestrune.exe"));
    QVERIFY(p);
    RecordingUi ui;
    QVERIFY(!closeRunningProgram(ui.ui(), QStringLiteral("C:\\K"), QStringLiteral("Kestrune.exe")));
    QCOMPARE(ui.warnings, QStringList{QStringLiteral("程序仍未关闭：Kestrune.exe，请手动结束后再试。")});
    // A program finishing a clean or a move is never cut off.
    QVERIFY(!p->waitForExit(500));
    QVERIFY(readText(m.path(QStringLiteral("C:\\K\\started.log"))).contains(QStringLiteral("Kestrune.exe close-kept")));
    p->terminate(0);
}

void TestSetupActions::terminatesOneWithoutWindow_data()
{
    QTest::addColumn<QByteArray>("sleepMs");
    QTest::addColumn<bool>("endsByItself");
    // Its work ends well within the wait: it is left to end, with its own
    // code, rather than cut off at once.
    QTest::newRow("ends within the wait") << QByteArray("300") << true;
    // Far longer than the wait (and the test): it is ended.
    QTest::newRow("never ends") << QByteArray("600000") << false;
}

void TestSetupActions::terminatesOneWithoutWindow()
{
    QFETCH(QByteArray, sleepMs);
    QFETCH(bool, endsByItself);
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\K\\Tamsel.exe")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Tamsel.exe.sleep"), sleepMs));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Tamsel.exe.exitcode"), "7"));
    auto p = kplat::startCommandLine(QStringLiteral("C:\\K\\Tamsel.exe"), {}, nullptr);
    QVERIFY(p);
    const auto cutOff = qScopeGuard([&p] { p->terminate(0); });
    // Its start line comes just before its sleep.
    QTRY_VERIFY_WITH_TIMEOUT(readText(m.path(QStringLiteral("C:\\K\\started.log"))).contains(QStringLiteral("Tamsel.exe")),
                             30000);
    RecordingUi ui;
    QVERIFY(closeRunningProgram(ui.ui(), QStringLiteral("C:\\K"), QStringLiteral("Tamsel.exe")));
    QVERIFY(ui.warnings.isEmpty());
    QVERIFY(p->waitForExit(30000));
    if (endsByItself)
        QCOMPARE(p->exitCode(), std::optional<quint32>(7));
    else
        QVERIFY(p->exitCode() != std::optional<quint32>(7));
}

void TestSetupActions::noSnapshotIsNotClosed()
{
    ktest::TestMachine m;
    kplat::processtest::failSnapshots(true);
    RecordingUi ui;
    QVERIFY(!closeRunningProgram(ui.ui(), QStringLiteral("C:\\K"), QStringLiteral("Kestrune.exe")));
    QCOMPARE(ui.warnings.size(), 1);
    QVERIFY(ui.warnings.first().contains(QStringLiteral("Kestrune.exe")));
    ui.answer = true;
    QVERIFY(!closeInstalledPrograms(ui.ui(), QStringLiteral("C:\\K")));
    kplat::processtest::failSnapshots(false);
    // Nothing of the suite runs: closed at once after the question.
    RecordingUi clean;
    QVERIFY(closeInstalledPrograms(clean.ui(), QStringLiteral("C:\\K")));
    QCOMPARE(clean.questions, QStringList{QStringLiteral("卸载前会检查并关闭正在运行的主程序、服务进程和升级程序，是否继续？")});
}

void TestSetupActions::closeQuestionDeclined()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\K\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\K\\Kestrune.exe.window"), ""));
    auto p = startWithWindow(QStringLiteral("C:\\K\\Kestrune.exe"));
    RecordingUi ui;
    ui.answer = false;
    QVERIFY(!closeInstalledPrograms(ui.ui(), QStringLiteral("C:\\K")));
    QVERIFY(!p->waitForExit(300));
    p->terminate(0);
}

void TestSetupActions::uninstallCoreRunsFromNewFolder()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("D:\\My Apps\\Kestrune\\Dunmere.exe")));
    // An old copy where earlier runs kept it is never the one run, and goes.
    QVERIFY(placeHelper(m, tempFolderPath(QStringLiteral("Dunmere.exe"))));
    const QString tempHost = m.path(tempFolderPath(QString()));
    // What each copy wrote beside itself, read as its folder is removed.
    QMap<QString, QString> logs;
    struct ResetFaults {
        ~ResetFaults() { kplat::faults::reset(); }
    } resetFaults;
    kplat::faults::beforeConfinedAction([&](const QString& path) {
        if (path.startsWith(tempHost) && path.endsWith(QLatin1String("/started.log")))
            logs.insert(QFileInfo(path).absolutePath(), readText(path));
    });
    CoreRunner runner;
    QCOMPARE(runUninstallCore(runner, QStringLiteral("D:\\My Apps\\Kestrune")), 0u);
    QCOMPARE(runUninstallCore(runner, QStringLiteral("D:\\My Apps\\Kestrune")), 0u);
    kplat::faults::reset();
    QCOMPARE(logs.size(), 2);
    for (auto it = logs.cbegin(); it != logs.cend(); ++it) {
        QVERIFY(QFileInfo(it.key()).fileName().startsWith(QLatin1String("run-")));
        QCOMPARE(QFileInfo(it.key()).absolutePath(), tempHost);
        QCOMPARE(it.value(), QStringLiteral("Dunmere.exe /S _?=D:\\My Apps\\Kestrune\n"));
    }
    // Each run's copy went when its core ended; the old one went with the first.
    QCOMPARE(QDir(tempHost).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSetupActions::staleCoreCopiesGoUnlessRunning()
{
    ktest::TestMachine m;
    const QString killed = tempFolderPath(QStringLiteral("run-killed1"));
    const QString working = tempFolderPath(QStringLiteral("run-working"));
    QVERIFY(placeHelper(m, killed + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(placeHelper(m, working + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(m.writeFile(working + QStringLiteral("\\Dunmere.exe.sleep"), "60000"));
    QVERIFY(m.writeFile(tempFolderPath(QStringLiteral("other.txt")), "not a copy"));
    // The core of a killed front-end still at work from its copy.
    auto core = kplat::startCommandLine(quoted(working + QStringLiteral("\\Dunmere.exe")), {}, nullptr);
    QVERIFY(core);
    QTRY_VERIFY(QFileInfo::exists(m.path(working + QStringLiteral("\\started.log"))));
    QCOMPARE(removeStaleCoreCopies(), 1);
    QVERIFY(!QFileInfo::exists(m.path(killed)));
    QVERIFY(QFileInfo::exists(m.path(working + QStringLiteral("\\Dunmere.exe"))));
    QVERIFY(QFileInfo::exists(m.path(tempFolderPath(QStringLiteral("other.txt")))));
    core->terminate(0);
    QVERIFY(core->waitForExit(10000));
    QCOMPARE(removeStaleCoreCopies(), 1);
    QVERIFY(!QFileInfo::exists(m.path(working)));
    QVERIFY(QFileInfo::exists(m.path(tempFolderPath(QStringLiteral("other.txt")))));
}

void TestSetupActions::failedCopyFailsTheRun()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    QVERIFY(placeHelper(m, tempFolderPath(QStringLiteral("Dunmere.exe"))));
    CoreRunner runner;
    kplat::faults::failCopyAfterFiles(0);
    const quint32 code = runUninstallCore(runner, QStringLiteral("D:\\Kestrune"));
    kplat::faults::reset();
    QVERIFY(code != 0);
    const QDir temp(m.path(tempFolderPath(QString())));
    QVERIFY(!QFileInfo::exists(temp.filePath(QStringLiteral("started.log"))));
    QVERIFY(temp.entryList({QStringLiteral("run-*")}, QDir::Dirs).isEmpty());
    // No core in the folder: the system's "file not found".
    QCOMPARE(runUninstallCore(runner, QStringLiteral("D:\\Gone")), kplat::kErrorFileNotFound);
}

void TestSetupActions::refusedElevation()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    kplat::setElevationRefused(true);
    CoreRunner runner;
    QCOMPARE(runUninstallCore(runner, QStringLiteral("D:\\Kestrune")), 1223u);
    kplat::setElevationRefused(false);
    QCOMPARE(runUninstallCore(runner, QStringLiteral("D:\\Kestrune")), 0u);
}

void TestSetupActions::runFolderRefusals()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("C:\\Dunmere.exe")));
    QVERIFY(placeHelper(m, QStringLiteral("C:\\Windows\\Dunmere.exe")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Apps\\Kestrune\\Dunmere.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Apps\\Kestrune\\Data\\clean.db"), "x"));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Tools\\notes.txt"), "mine"));

    // "C:\" with "--project-dir-name=Windows" is the Windows folder.
    const QString exe = QStringLiteral("C:\\uninst.exe");
    const SetupConfig windows = parseSetupConfig(true, exe + QStringLiteral(" --base-dir=C:\\ --project-dir-name=Windows"), exe);
    QCOMPARE(windows.installDir, QStringLiteral("C:\\Windows"));
    QVERIFY(runFolderHoldsUninstallCore(windows.installDir));
    QVERIFY(!removeRunFolder(windows.installDir, true));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Windows\\Dunmere.exe"))));
    // A drive root.
    QVERIFY(!mayRemoveRunFolder(QStringLiteral("C:\\"), runFolderHoldsUninstallCore(QStringLiteral("C:\\"))));
    // A folder that held no uninstall core when the run started.
    QVERIFY(!runFolderHoldsUninstallCore(QStringLiteral("D:\\Tools")));
    QVERIFY(!removeRunFolder(QStringLiteral("D:\\Tools"), false));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("D:\\Tools\\notes.txt"))));
    // The suite's own folder goes whole.
    QVERIFY(removeRunFolder(QStringLiteral("D:\\Apps\\Kestrune"), true));
    QVERIFY(!QFileInfo::exists(m.path(QStringLiteral("D:\\Apps\\Kestrune"))));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("D:\\Apps"))));
}

void TestSetupActions::onlyTheSuitesFilesGo()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\uninst.exe"), "MZ"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\filelists.xml"),
                        "<filelist ID=\"1.0.6\">"
                        "<file localpath=\"\" name=\"Kestrune.exe\"/>"
                        "<file localpath=\"\\plugins\\deep\\\" name=\"extra.dll\"/>"
                        "<file localpath=\"..\" name=\"outside.txt\"/>"
                        "<file localpath=\"C:\\\" name=\"boot.ini\"/>"
                        "<file localpath=\"lang\" name=\"zh.qm\"/>"
                        "<file localpath=\"\" name=\"a:stream\"/>"
                        "</filelist>"));
    for (const char* f : {"Kestrune.exe", "Update.exe", "plugins\\deep\\extra.dll", "lang\\zh.qm",
                          "installer.log", "scan_cache.ini", "Data\\clean.db", "dump\\Kestrune_1.dmp",
                          "Update\\extract\\x.bin", "BackUp\\Kestrune.exe", "UpdateTools\\unzip.exe",
                          "installer-ui\\uninstaller.xml"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "the suite's"));
    QVERIFY(ktest::recordRunWork(m.path(dir), {"BackUp/Kestrune.exe"}, {"Update", "BackUp"}, {"Update/extract"}));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Install.ini"), kHandOver));
    // The user's, beside and among the suite's files.
    for (const char* f : {"notes.txt", "lang\\mine.txt", "Tamsel.exe\\inside.txt", "a"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QString::fromUtf8(f), "mine"));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Apps\\outside.txt"), "mine"));
    QVERIFY(m.writeFile(QStringLiteral("C:\\boot.ini"), "system"));
    // A link under a program's name is removed itself, never what it names.
    QVERIFY(m.writeFile(QStringLiteral("D:\\Private\\diary.txt"), "mine"));
    QVERIFY(QFile::link(m.path(QStringLiteral("D:\\Private\\diary.txt")), m.path(dir + QStringLiteral("\\Pellorin.exe"))));

    const SuiteRemoval r = removeSuiteFiles(dir, true);
    QCOMPARE(r.word(), QStringLiteral("kept"));
    QCOMPARE(r.left, QStringList());
    QCOMPARE(r.kept, (QStringList{dir + QStringLiteral("\\Tamsel.exe"), dir + QStringLiteral("\\a"),
                                  dir + QStringLiteral("\\lang"), dir + QStringLiteral("\\notes.txt")}));
    QStringList left;
    QDirIterator it(m.path(dir), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        left << it.next().mid(m.path(dir).size() + 1);
    left.sort();
    QCOMPARE(left, (QStringList{QStringLiteral("Tamsel.exe"), QStringLiteral("Tamsel.exe/inside.txt"), QStringLiteral("a"),
                                QStringLiteral("lang"), QStringLiteral("lang/mine.txt"), QStringLiteral("notes.txt")}));
    QCOMPARE(readText(m.path(QStringLiteral("D:\\Private\\diary.txt"))), QStringLiteral("mine"));
    QCOMPARE(readText(m.path(QStringLiteral("D:\\Apps\\outside.txt"))), QStringLiteral("mine"));
    QCOMPARE(readText(m.path(QStringLiteral("C:\\boot.ini"))), QStringLiteral("system"));

    // Once the user's files are gone, a run again removes the folder.
    for (const char* f : {"notes.txt", "lang\\mine.txt", "Tamsel.exe\\inside.txt", "a"})
        QVERIFY(QFile::remove(m.path(dir + QLatin1Char('\\') + QString::fromUtf8(f))));
    QVERIFY(QDir().rmdir(m.path(dir + QStringLiteral("\\Tamsel.exe"))));
    QVERIFY(QDir().rmdir(m.path(dir + QStringLiteral("\\lang"))));
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    const SuiteRemoval again = removeSuiteFiles(dir, true);
    QCOMPARE(again.word(), QStringLiteral("ok"));
    QVERIFY(!QFileInfo::exists(m.path(dir)));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("D:\\Apps"))));
}

void TestSetupActions::uninstallerGoesLast()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    const QString host = m.path(dir);
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    for (const char* f : {"uninst.exe", "Kestrune.exe", "Tamsel.exe", "Data\\clean.db", "plugins\\p.dll",
                          "installer-ui\\uninstaller.xml", "dump\\Kestrune_20240301_101500_123_42.dmp"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "the suite's"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\filelists.xml"),
                        "<filelist ID=\"1.0.6\"><file localpath=\"plugins\" name=\"p.dll\"/></filelist>"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Install.ini"), kHandOver));
    QStringList order;
    struct ResetFaults {
        ~ResetFaults() { kplat::faults::reset(); }
    } resetFaults;
    kplat::faults::beforeConfinedAction([&](const QString& path) {
        if (path.startsWith(host + QLatin1Char('/')))
            order << path.mid(host.size() + 1);
    });
    // The running uninstaller under another name goes with uninst.exe.
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Orvelle-uninstall.exe"), "MZ"));
    const SuiteRemoval r = removeSuiteFiles(dir, true, dir + QStringLiteral("\\Orvelle-uninstall.exe"));
    kplat::faults::reset();
    QCOMPARE(r.word(), QStringLiteral("ok"));
    QVERIFY(!QFileInfo::exists(host));
    const auto at = [&](const char* name) { return order.indexOf(QLatin1String(name)); };
    for (const char* f : {"Kestrune.exe", "Tamsel.exe", "Data/clean.db", "dump/Kestrune_20240301_101500_123_42.dmp",
                          "filelists.xml"})
        QVERIFY2(at(f) >= 0 && at(f) < at("Install.ini"), f);
    // The manifest names the plug-in's folder: that goes first, so a run cut
    // off in between still knows it as the suite's.
    QVERIFY(at("plugins/p.dll") >= 0 && at("plugins/p.dll") < at("plugins"));
    QVERIFY(at("plugins") < at("filelists.xml"));
    QVERIFY(at("Install.ini") < at("Dunmere.exe"));
    QVERIFY(at("Dunmere.exe") < at("installer-ui/uninstaller.xml"));
    QVERIFY(at("installer-ui/uninstaller.xml") < at("Orvelle-uninstall.exe"));
    QCOMPARE(order.last(), QStringLiteral("uninst.exe"));
}

// What an uninstall cut short in its last steps leaves: the uninstaller
// without its core, nothing else of the suite.
void TestSetupActions::onlyTheUninstallerLeft()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    QVERIFY(!onlyUninstallerLeft(dir));   // no folder
    QVERIFY(m.writeFile(dir + QStringLiteral("\\notes.txt"), "mine"));
    QVERIFY(!onlyUninstallerLeft(dir));   // no uninstaller
    QVERIFY(m.writeFile(dir + QStringLiteral("\\installer-ui\\uninstaller.xml"), "<Window/>"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\uninst.exe"), "MZ"));
    QVERIFY(onlyUninstallerLeft(dir));
    // The running program under its own name counts as the uninstaller.
    QVERIFY(QFile::rename(m.path(dir + QStringLiteral("\\uninst.exe")), m.path(dir + QStringLiteral("\\remove.exe"))));
    QVERIFY(!onlyUninstallerLeft(dir));
    QVERIFY(onlyUninstallerLeft(dir, dir + QStringLiteral("\\remove.exe")));
    // Any file of the suite beside it, or the core: not done yet.
    for (const char* f : {"Dunmere.exe", "Install.ini", "Kestrune.exe", "filelists.xml", "Data\\clean.db",
                          "dump\\Kestrune_20240301_101500_123_42.dmp"}) {
        const QString path = dir + QLatin1Char('\\') + QLatin1String(f);
        QVERIFY(m.writeFile(path, QLatin1String(f) == QLatin1String("Install.ini") ? kHandOver : QByteArray("the suite's")));
        QVERIFY2(!onlyUninstallerLeft(dir, dir + QStringLiteral("\\remove.exe")), f);
        const QString top = m.path(dir + QLatin1Char('\\') + QString::fromLatin1(f).section(QLatin1Char('\\'), 0, 0));
        QVERIFY(QFileInfo(top).isDir() ? QDir(top).removeRecursively() : QFile::remove(top));
    }
    QVERIFY(onlyUninstallerLeft(dir, dir + QStringLiteral("\\remove.exe")));
    // The user's files, also in a folder under one of the suite's names and
    // an Install.ini of theirs, are no work left; the suite's database among
    // them is.
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Data\\mine.db"), "mine"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Install.ini"), "[Install]\r\ntheme=dark\r\n"));
    QVERIFY(onlyUninstallerLeft(dir, dir + QStringLiteral("\\remove.exe")));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Data\\clean.db"), "the suite's"));
    QVERIFY(!onlyUninstallerLeft(dir, dir + QStringLiteral("\\remove.exe")));
}

namespace {

// The entries below a folder, "/"-separated, folders ending in "/".
QStringList entriesOf(const ktest::TestMachine& m, const QString& dir)
{
    QStringList out = entriesBelow(m.path(dir));
    out.sort();
    return out;
}

} // namespace

// The record taken before an install names what was there; the uninstall
// leaves all of it, also the files under names the suite writes, and takes
// what the suite wrote beside and into it.
void TestSetupActions::recordKeepsWhatWasThere()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    const QStringList mine = {"installer.log", "Data\\clean.db", "Update\\x.zip", "Update\\extract\\old.bin",
                              "Update\\notes.txt", "dump\\Kestrune_20230101_000000_000_1.dmp", "UpdateTools\\unzip.exe"};
    for (const QString& f : mine)
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + f, f.toUtf8()));
    QVERIFY(m.makeDir(dir + QStringLiteral("\\Update\\empty")));
    const QStringList before = entriesOf(m, dir);
    const InstallRecordTaken taken = takeInstallRecord(dir);
    QCOMPARE(taken.error, 0u);
    QVERIFY(taken.written);
    QVERIFY(!taken.madeFolder);
    QVERIFY(QFileInfo::exists(m.path(dir + QLatin1Char('\\') + QLatin1String(kInstallRecordName))));

    // The core, then the suite's programs at work: among them a save cut
    // short (its temporary name beside its target).
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    for (const char* f : {"uninst.exe", "Kestrune.exe", "filelists.xml", "scan_cache.ini",
                          "Data\\clean.db-journal", "dump\\Kestrune_20240301_101500_123_42.dmp",
                          "Update\\filelists.xml", "Update\\Kestrune.exe.zip", "Update\\extract-1\\a\\b.bin",
                          "Update\\update-journal.json.kestrune-part", "BackUp\\Kestrune.exe",
                          "installer-ui\\uninstaller.xml"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "the suite's"));
    // The updater's run had its work on record first; the user's extract
    // was in its way, so it unpacked into a folder of its own.
    QVERIFY(ktest::recordRunWork(m.path(dir),
                                 {"Update/filelists.xml", "Update/Kestrune.exe.zip", "Update/update-journal.json",
                                  "BackUp/Kestrune.exe"},
                                 {"BackUp"}, {"Update/extract-1"}));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Install.ini"), kHandOver));
    // Put there by the user since: not the suite's either.
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Update\\later.txt"), "mine"));

    const SuiteRemoval r = removeSuiteFiles(dir, true);
    QCOMPARE(r.word(), QStringLiteral("kept"));
    QStringList expected = before;
    expected << QStringLiteral("Update/later.txt");
    expected.sort();
    QCOMPARE(entriesOf(m, dir), expected);
    for (const QString& f : mine)
        QCOMPARE(readText(m.path(dir + QLatin1Char('\\') + f)), f);
    QCOMPARE(r.kept, (QStringList{dir + QStringLiteral("\\Data"), dir + QStringLiteral("\\Update"),
                                  dir + QStringLiteral("\\UpdateTools"), dir + QStringLiteral("\\dump"),
                                  dir + QStringLiteral("\\installer.log")}));
}

// An install over an earlier one: what the earlier record names, and is
// still there, stays the user's; what the earlier install wrote stays the
// suite's; without an earlier record nothing is known of before. A file of
// another's under the record's name is never replaced.
void TestSetupActions::recordOverAnEarlierInstall()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Data\\mine.db"), "mine"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\notes.txt"), "mine"));
    QVERIFY(takeInstallRecord(dir).written);
    for (const char* f : {"uninst.exe", "Kestrune.exe", "Data\\clean.db", "dump\\Kestrune_20240301_101500_123_42.dmp",
                          "scan_cache.ini"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "the suite's"));
    const InstallRecordTaken again = takeInstallRecord(dir);
    QVERIFY(again.written);
    QCOMPARE(again.record.entries(), (QStringList{QStringLiteral("Data"), QStringLiteral("notes.txt")}));
    QCOMPARE(again.record.entriesIn(QStringLiteral("Data")), QStringList{QStringLiteral("mine.db")});
    QVERIFY(readInstallRecord(dir).has_value());
    QCOMPARE(readInstallRecord(dir)->entries(), again.record.entries());

    // The earlier record's names of what has gone since are dropped: the
    // suite may write under such a name now.
    QVERIFY(QFile::remove(m.path(dir + QStringLiteral("\\notes.txt"))));
    const InstallRecordTaken third = takeInstallRecord(dir);
    QCOMPARE(third.record.entries(), QStringList{QStringLiteral("Data")});

    // An install made without a record: what was there before it is not
    // known, and what the suite wrote never becomes the user's.
    const QString old = QStringLiteral("D:\\Old\\Kestrune");
    for (const char* f : {"uninst.exe", "Kestrune.exe", "Data\\clean.db", "dump\\Kestrune_20240301_101500_123_42.dmp",
                          "dump\\other.dmp", "installer.log", "photos\\a.jpg"})
        QVERIFY(m.writeFile(old + QLatin1Char('\\') + QLatin1String(f), "x"));
    const InstallRecordTaken over = takeInstallRecord(old);
    QVERIFY(over.written);
    QCOMPARE(over.record.entries(), QStringList());
    QCOMPARE(over.record.foldersInside(), QStringList());

    // Another's file under the record's name: left as it is, the install
    // does not go on.
    const QString foreign = QStringLiteral("D:\\Foreign\\Kestrune");
    QVERIFY(m.writeFile(foreign + QLatin1Char('\\') + QLatin1String(kInstallRecordName), "not a record"));
    const InstallRecordTaken refused = takeInstallRecord(foreign);
    QCOMPARE(refused.error, 183u);
    QVERIFY(!refused.written);
    QCOMPARE(readText(m.path(foreign + QLatin1Char('\\') + QLatin1String(kInstallRecordName))), QStringLiteral("not a record"));
}

// After a failed core: a folder that holds nothing new loses the record
// again (and goes, when the record made it); one the core laid files into
// keeps it.
void TestSetupActions::recordOfAFailedInstall()
{
    ktest::TestMachine m;
    const QString made = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m.makeDir(QStringLiteral("D:\\Apps")));
    const InstallRecordTaken fresh = takeInstallRecord(made);
    QVERIFY(fresh.written && fresh.madeFolder);
    dropUnusedInstallRecord(made, fresh);
    QVERIFY(!QFileInfo::exists(m.path(made)));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("D:\\Apps"))));

    const QString users = QStringLiteral("D:\\Kestrune");
    QVERIFY(m.writeFile(users + QStringLiteral("\\Data\\mine.db"), "mine"));
    const InstallRecordTaken mine = takeInstallRecord(users);
    QVERIFY(mine.written && !mine.madeFolder);
    dropUnusedInstallRecord(users, mine);
    QCOMPARE(entriesOf(m, users), (QStringList{QStringLiteral("Data/"), QStringLiteral("Data/mine.db")}));

    const InstallRecordTaken laid = takeInstallRecord(users);
    QVERIFY(m.writeFile(users + QStringLiteral("\\Data\\clean.db"), "the suite's"));
    dropUnusedInstallRecord(users, laid);
    QVERIFY(readInstallRecord(users).has_value());
    QVERIFY(readInstallRecord(users)->had(QStringLiteral("data")));
}

void TestSetupActions::unreadableRecordRemovesNothing_data()
{
    QTest::addColumn<QByteArray>("record");   // empty: a folder under the name
    kinstall::InstallRecord later;
    later.add(QStringLiteral("installer.log"));
    QByteArray laterVersion = later.encode();
    laterVersion.replace("\"version\": 1", "\"version\": 2");
    QTest::newRow("a record of a later version") << laterVersion;
    QTest::newRow("another's file") << QByteArray("the user's own notes");
    QTest::newRow("a folder") << QByteArray();
}

// Something under the record's name that this uninstaller cannot read as a
// record: what the folder held before is not known, so nothing is removed,
// and the removal says it is not done.
void TestSetupActions::unreadableRecordRemovesNothing()
{
    QFETCH(QByteArray, record);
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    for (const char* f : {"uninst.exe", "installer.log", "Data\\clean.db", "dump\\Kestrune_1_2.dmp",
                          "BackUp\\Kestrune.exe", "Update\\mine.zip"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "maybe the user's"));
    const QString recordPath = dir + QLatin1Char('\\') + QLatin1String(kInstallRecordName);
    if (record.isEmpty())
        QVERIFY(m.writeFile(recordPath + QStringLiteral("\\inside.txt"), "inside"));
    else
        QVERIFY(m.writeFile(recordPath, record));
    const QStringList before = entriesOf(m, dir);
    const SuiteRemoval r = removeSuiteFiles(dir, true);
    QCOMPARE(r.word(), QStringLiteral("incomplete"));
    QCOMPARE(r.left, QStringList{recordPath});
    QCOMPARE(entriesOf(m, dir), before);
    QVERIFY(!onlyUninstallerLeft(dir, dir + QStringLiteral("\\uninst.exe")));
}

// A user's file whose name ends in a dot and six letters or digits, beside a
// file of the suite's: taken for a save cut short only beside the few files
// the suite saves that way.
// The install lays the window description as built; only its files are the
// suite's in installer-ui, so every one of them must be known by name.
void TestSetupActions::windowDescriptionIsTheSuitesKnownFiles()
{
    QStringList known;
    for (const char* f : kSkinFiles)
        known << QString::fromLatin1(f);
    known.sort();
    QStringList built = QDir(binDir() + QStringLiteral("/installer-ui")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    built.sort();
    QCOMPARE(built, known);
    const SuiteFiles suite;
    for (const QString& f : known)
        QVERIFY2(suite.writesFile(QStringLiteral("installer-ui/") + f), qPrintable(f));
    for (const char* f : {"installer-ui/mine.txt", "installer-ui/sub/mine2.txt", "installer-ui/sub/logo.svg"})
        QVERIFY2(!suite.writesFile(QLatin1String(f)), f);
    QVERIFY(suite.makesFolder(QStringLiteral("installer-ui")));
    QVERIFY(!suite.makesFolder(QStringLiteral("installer-ui/sub")));
}

void TestSetupActions::namesLikeASaveCutShortAreTheUsers()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(takeInstallRecord(dir).written);
    for (const char* f : {"uninst.exe", "Kestrune.exe", "installer.log", "scan_cache.ini", "filelists.xml",
                          "Data\\clean.db", "UpdateTools\\unzip.exe"})
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + QLatin1String(f), "the suite's"));
    // A run of the updater cut off while it wrote its journal.
    QVERIFY(ktest::recordRunWork(m.path(dir), {"Update/update-journal.json"}, {"Update"}));
    // Names of the user's that only look like a save cut short, beside
    // every file the suite saves whole.
    const QStringList mine = {"Data\\clean.db.backup", "installer.log.backup", "Kestrune.exe.before",
                              "filelists.xml.backup", "Data\\clean.db.Ab12Cd", "scan_cache.ini.backup",
                              "uninst-record.json.backup", "UpdateTools\\unzip.exe.backup",
                              "scan_cache.ini.Ab12Cd", "Update\\update-journal.json.XyZ987"};
    // The layer's temporary copies, which only a write cut off leaves.
    const QStringList cutShort = {"scan_cache.ini.kestrune-part", "Update\\update-journal.json.kestrune-part2",
                                  "UpdateTools\\unzip.exe.kestrune-part", "Data\\clean.db.kestrune-part",
                                  "uninst-record.json.kestrune-part1"};
    for (const QString& f : mine + cutShort)
        QVERIFY(m.writeFile(dir + QLatin1Char('\\') + f, f.toUtf8()));
    const SuiteRemoval r = removeSuiteFiles(dir, true);
    QCOMPARE(r.word(), QStringLiteral("kept"));
    QStringList expected;
    for (QString f : mine) {
        QCOMPARE(readText(m.path(dir + QLatin1Char('\\') + f)), f);
        expected << f.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    expected << QStringLiteral("Data/") << QStringLiteral("Update/") << QStringLiteral("UpdateTools/");
    expected.sort();
    QCOMPARE(entriesOf(m, dir), expected);
}

// What a program of the suite was writing when it was cut off, found in a
// folder about to be installed into, is not taken for the user's.
void TestSetupActions::recordPassesOverLeftoverCopies()
{
    ktest::TestMachine m;
    const QString dir = QStringLiteral("D:\\Kestrune");
    QVERIFY(m.writeFile(dir + QStringLiteral("\\uninst-record.json.kestrune-part"), "{"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Data\\clean.db.kestrune-part1"), "cut short"));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\notes.txt"), "mine"));
    // Another product's uninstaller is no install of this suite.
    QVERIFY(m.writeFile(dir + QStringLiteral("\\uninst.exe"), "another's"));
    const InstallRecordTaken taken = takeInstallRecord(dir);
    QVERIFY(taken.written);
    QCOMPARE(taken.record.entries(), (QStringList{QStringLiteral("Data"), QStringLiteral("notes.txt"),
                                                  QStringLiteral("uninst.exe")}));
    QCOMPARE(taken.record.entriesIn(QStringLiteral("Data")), QStringList());
    QVERIFY(placeHelper(m, dir + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(m.writeFile(dir + QStringLiteral("\\Kestrune.exe"), "the suite's"));
    const SuiteRemoval r = removeSuiteFiles(dir, true);
    QCOMPARE(r.word(), QStringLiteral("kept"));
    QCOMPARE(entriesOf(m, dir), (QStringList{QStringLiteral("Data/"), QStringLiteral("notes.txt"), QStringLiteral("uninst.exe")}));
}

void TestSetupActions::handOverAccepted()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.window"), ""));
    auto p = startWithWindow(QStringLiteral("D:\\Kestrune\\Kestrune.exe"));
    QVERIFY(p);
    RecordingUi ui;
    MainProgramHandover h(configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl")), QString(), ui.ui());
    h.launch_to_page(5);
    const QStringList log = setupLog(m, QStringLiteral("C:\\dl"));
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0), QStringLiteral("launch_to_page begin nid=5 install_dir=D:\\Kestrune task_install_dir= "
                                       "app_path=D:\\Kestrune\\Kestrune.exe app_exists=1 work_dir=D:\\Kestrune"));
    QVERIFY2(log.at(1).startsWith(QStringLiteral("send_tip_nid ok nid=5 hwnd=")), qPrintable(log.at(1)));
    QCOMPARE(log.at(2), QStringLiteral("launch_to_page reused_running_instance nid=5"));
    QVERIFY(readText(m.path(QStringLiteral("D:\\Kestrune\\started.log"))).contains(QStringLiteral("Kestrune.exe copydata tip-nid=5")));
    p->terminate(0);
}

void TestSetupActions::handOverAccessDeniedRestarts()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.window"), ""));
    // An elevated main program refuses the message.
    qputenv("KESTRUNE_TEST_ELEVATED_RECEIVER", "1");
    auto elevated = startWithWindow(QStringLiteral("D:\\Kestrune\\Kestrune.exe"));
    qunsetenv("KESTRUNE_TEST_ELEVATED_RECEIVER");
    QVERIFY(elevated);
    RecordingUi ui;
    MainProgramHandover h(configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl")), QStringLiteral("D:\\Kestrune"),
                          ui.ui());
    h.launch_to_page(1);
    QVERIFY(elevated->waitForExit(1000));
    const QStringList log = setupLog(m, QStringLiteral("C:\\dl"));
    QVERIFY(log.size() >= 6);
    QVERIFY2(log.at(1).startsWith(QStringLiteral("send_tip_nid failed nid=1 hwnd=")) && log.at(1).endsWith(QStringLiteral(" gle=5 result=0")),
             qPrintable(log.at(1)));
    QCOMPARE(log.at(2), QStringLiteral("launch_to_page access_denied_restart nid=1"));
    QCOMPARE(log.at(3), QStringLiteral("launch_to_page access_denied_restart_closed nid=1"));
    QCOMPARE(log.at(4), QStringLiteral("launch_to_page shell_execute nid=1 rc=42 params=--frist=1 --filename=setup.exe --tip-nid=1"));
    QVERIFY2(log.last().startsWith(QStringLiteral("launch_to_page post_launch_delivery_ok nid=1 attempt=")), qPrintable(log.last()));
    const QString started = readText(m.path(QStringLiteral("D:\\Kestrune\\started.log")));
    QVERIFY(started.contains(QStringLiteral("Kestrune.exe closed")));
    QVERIFY(started.contains(QStringLiteral("Kestrune.exe --frist=1 --filename=setup.exe --tip-nid=1")));
    QVERIFY(started.contains(QStringLiteral("Kestrune.exe copydata tip-nid=1")));
    // Only this test's copies: a program of that name may belong to another
    // test running beside this one.
    for (qint64 pid : kplat::findProcessesByImage(m.path(QStringLiteral("D:\\Kestrune\\Kestrune.exe")))) {
        kplat::terminateProcess(pid);
        kplat::waitForProcessExit(pid, 3000);
    }
}

void TestSetupActions::handOverSilentWindowRestarts()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.window"), ""));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.mute"), ""));
    // Only this test's copies, whichever way the test ends: a program of
    // that name may belong to another test running beside this one.
    const auto endCopies = qScopeGuard([&m] {
        for (qint64 pid : kplat::findProcessesByImage(m.path(QStringLiteral("D:\\Kestrune\\Kestrune.exe")))) {
            kplat::terminateProcess(pid);
            kplat::waitForProcessExit(pid, 30000);
        }
    });
    auto silent = startWithWindow(QStringLiteral("D:\\Kestrune\\Kestrune.exe"));
    QVERIFY(silent);
    // Only the running copy is silent; the one started next answers.
    QVERIFY(QFile::remove(m.path(QStringLiteral("D:\\Kestrune\\Kestrune.exe.mute"))));
    RecordingUi ui;
    MainProgramHandover h(configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl")), QString(), ui.ui());
    h.launch_to_page(1);
    // The silent copy had the request before a new copy was started.
    const QStringList started = ktest::stubLog(m.path(QStringLiteral("D:\\Kestrune")), QStringLiteral("started.log"));
    const int heard = started.indexOf(QStringLiteral("Kestrune.exe mute"));
    QVERIFY2(heard >= 0, qPrintable(started.join('\n')));
    QVERIFY2(heard < started.indexOf(QStringLiteral("Kestrune.exe --frist=1 --filename=setup.exe --tip-nid=1")),
             qPrintable(started.join('\n')));
    const QStringList log = setupLog(m, QStringLiteral("C:\\dl"));
    QVERIFY(log.size() >= 4);
    QVERIFY2(log.at(1).endsWith(QStringLiteral(" gle=1460 result=0")), qPrintable(log.at(1)));
    QCOMPARE(log.at(2), QStringLiteral("launch_to_page shell_execute nid=1 rc=42 params=--frist=1 --filename=setup.exe --tip-nid=1"));
    QVERIFY2(log.last().startsWith(QStringLiteral("launch_to_page post_launch_delivery_ok nid=1 attempt=")), qPrintable(log.join('\n')));
}

void TestSetupActions::handOverWithoutProgram()
{
    ktest::TestMachine m;
    QVERIFY(m.makeDir(QStringLiteral("C:\\dl")));
    RecordingUi ui;
    MainProgramHandover h(configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl")), QString(), ui.ui());
    quint32 error = 0;
    QVERIFY(!h.send_tip_nid(10, &error));
    QCOMPARE(error, 2u);
    h.launch_to_page(10);
    const QStringList log = setupLog(m, QStringLiteral("C:\\dl"));
    QCOMPARE(log.last(), QStringLiteral("launch_to_page shell_execute nid=10 rc=2 params=--frist=1 --filename=setup.exe --tip-nid=10"));
    QVERIFY(log.contains(QStringLiteral("send_tip_nid target_window_missing nid=10")));
}

void TestSetupActions::visibleWindowBeforeHidden()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Elsewhere\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.window"), ""));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Elsewhere\\Kestrune.exe.window"), ""));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.hidden"), ""));
    RecordingUi ui;
    const MainProgramHandover h(configFor(QStringLiteral("d:\\kestrune"), QStringLiteral("C:\\dl")), QString(), ui.ui());
    // The same program from another folder is no target.
    auto other = startWithWindow(QStringLiteral("D:\\Elsewhere\\Kestrune.exe"));
    quint64 window = 0;
    QVERIFY(!h.findMainProgramWindow(&window));
    auto hidden = startWithWindow(QStringLiteral("D:\\Kestrune\\Kestrune.exe"));
    QVERIFY(h.findMainProgramWindow(&window));
    QCOMPARE(window, kplat::topLevelWindows(hidden->pid()).value(0).id);
    QVERIFY(QFile::remove(m.path(QStringLiteral("D:\\Kestrune\\Kestrune.exe.hidden"))));
    auto visible = startWithWindow(QStringLiteral("D:\\Kestrune\\Kestrune.exe"));
    QVERIFY(h.findMainProgramWindow(&window));
    QCOMPARE(window, kplat::topLevelWindows(visible->pid()).value(0).id);
    for (auto& p : {other, hidden, visible})
        p->terminate(0);
}

void TestSetupActions::filenameWithBlankStaysWhole()
{
    ktest::TestMachine m;
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    SetupConfig c = configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl"));
    c.installerName = QStringLiteral("Kestrune-Setup (1).exe");
    RecordingUi ui;
    MainProgramHandover h(c, QString(), ui.ui());
    const QString params = h.startParameters();
    QCOMPARE(params, QStringLiteral("--frist=1 --filename=\"Kestrune-Setup (1).exe\""));
    const FirstRunRequest r = parseFirstRunArguments(kplat::splitCommandLine(QStringLiteral("x.exe ") + params).mid(1));
    QVERIFY(r.firstRun);
    QCOMPARE(r.installerName, QStringLiteral("Kestrune-Setup (1).exe"));
    h.launchMainProgram();
    QTRY_VERIFY(readText(m.path(QStringLiteral("D:\\Kestrune\\started.log"))).contains(QStringLiteral("Kestrune-Setup (1).exe")));
    // A name with a quote cannot be passed whole: it is left out.
    c.installerName = QStringLiteral("a\" --tip-nid=3 \"b.exe");
    QCOMPARE(MainProgramHandover(c, QString(), ui.ui()).startParameters(), QStringLiteral("--frist=1"));
}

void TestSetupActions::bootstrapperName()
{
    QVERIFY(isParentSetupBootstrapper(QStringLiteral("Kestrune-Setup.exe")));
    QVERIFY(isParentSetupBootstrapper(QStringLiteral("Kestrune-Setup_1.0.5.exe")));
    QVERIFY(!isParentSetupBootstrapper(QStringLiteral("kestrune-setup.exe")));
    QVERIFY(!isParentSetupBootstrapper(QStringLiteral("My Kestrune-Setup.exe")));
    QCOMPARE(parentProcessId(kplat::currentProcessId()), qint64(::getppid()));
    QString name;
    QVERIFY(processExeName(kplat::currentProcessId(), &name));
    QCOMPARE(name, QStringLiteral("tst_setupactions"));
    // This test's parent is no bootstrapper: it is left alone.
    QVERIFY(!endBootstrapperParent());
}

// What a test function leaves running on its machines is ended after it, but
// never a program of another run of the same test beside this one (another
// build's suite on the same computer), whose machines are named alike.
void TestSetupActions::onlyThisRunsLeftoversAreEnded()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(placeHelper(m, QStringLiteral("D:\\Left\\Kestrune.exe")));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Left\\Kestrune.exe.sleep"), "600000"));
    QTemporaryDir other(QDir::tempPath() + QLatin1Char('/') + QCoreApplication::applicationName()
                        + QStringLiteral("-XXXXXX"));
    QVERIFY(other.isValid());
    const QString foreignExe = other.filePath(QStringLiteral("Kestrune.exe"));
    QVERIFY(QFile::copy(helperPath(), foreignExe));
    QVERIFY(QFile::setPermissions(foreignExe, QFile::permissions(helperPath())));
    {
        QFile sleep(foreignExe + QStringLiteral(".sleep"));
        QVERIFY(sleep.open(QIODevice::WriteOnly) && sleep.write("600000") == 6);
    }
    QProcess foreign;
    foreign.start(foreignExe, QStringList());
    QVERIFY(foreign.waitForStarted(60000));
    struct EndForeign {
        QProcess& p;
        ~EndForeign()
        {
            p.kill();
            p.waitForFinished(30000);
        }
    } endForeign{foreign};
    auto mine = kplat::startCommandLine(QStringLiteral("D:\\Left\\Kestrune.exe"), {}, nullptr);
    QVERIFY(mine);
    QTRY_VERIFY_WITH_TIMEOUT(!kplat::findProcessesByImage(m.path(QStringLiteral("D:\\Left\\Kestrune.exe"))).isEmpty()
                                 && !kplat::findProcessesByImage(foreignExe).isEmpty(),
                             60000);
    endProgramsOnTestMachines();
    QVERIFY(mine->waitForExit(60000));
    QVERIFY(kplat::isProcessRunning(foreign.processId()));
}

QTEST_GUILESS_MAIN(TestSetupActions)
#include "tst_setupactions.moc"
