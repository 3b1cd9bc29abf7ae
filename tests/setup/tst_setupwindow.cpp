// The setup window offscreen, driven by its named controls with the real
// skins: the checks before an install, the bar and its timer, the close
// questions, ending a running core, the uninstall road with its event; and
// the built programs as processes: start-up log, second start, silent exit
// codes, a skin that cannot be loaded.

#include "cleandbfixture.h"
#include "setupfixture.h"

#include "setup/setupactions.h"
#include "setup/setupconfig.h"
#include "setup/uninstallevent.h"
#include "setup/ui/setupwindow.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/uistartup.h"
#include "platform/winmsg.h"

#include "tests/support/testmachine.h"
#include "tests/support/updaterwork.h"
#include "tests/support/testserver.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QRawFont>
#include <QScopeGuard>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <QtTest>

using namespace ksetup;
using namespace setupfixture;

namespace {

// One message box the window asked for, kept so a test can check its icon, text and default button
// afterwards; the button handed back is not stored here.
struct Box {
    QMessageBox::Icon icon;
    QString text;
    QMessageBox::StandardButton defaultButton;
};

// A window of either build over a test machine, its boxes and exits recorded.
struct Harness {
    std::unique_ptr<MainWindow> window;
    // Every call of the window's messageBox hook appends here in call order, including calls from
    // another window given this harness's hook, as agreementAndFolderChecked does with its second
    // window.
    QList<Box> boxes;
    QList<QMessageBox::StandardButton> answers;   // in order; then No/Ok
    // The codes passed to exitHook, in place of the window ending the process, so a test can check
    // that an exit was asked for and with which code.
    QList<int> exits;
    QElapsedTimer exitClock;

    // Builds a window of the build the config names and replaces its message box and exit with
    // recording hooks before it is created and shown. Returns create()'s result; the window is
    // shown either way, so each test checks the result itself.
    bool open(const SetupConfig& config)
    {
        window = std::make_unique<MainWindow>(config);
        // Pops the next scripted answer. With none left it gives No when No is offered and Ok
        // otherwise, so an unscripted question is declined and a close question never ends the
        // window by itself.
        window->messageBox = [this](QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton def) {
            boxes.append({icon, text, def});
            if (!answers.isEmpty())
                return answers.takeFirst();
            return (buttons & QMessageBox::No) ? QMessageBox::No : QMessageBox::Ok;
        };
        window->exitHook = [this](int code) { exits.append(code); };
        // The skins are taken from the built ui folder, and the caption depends on whether the
        // config is for an uninstall.
        const bool ok = window->create(binDir() + QStringLiteral("/ui"), setupCaption(config.uninstall));
        window->show();
        return ok;
    }
    // Finds a control by the name the skin gives it. A missing button fails the test, but QVERIFY2
    // returns only from click, so the caller's next lines still run.
    void click(const char* name)
    {
        QAbstractButton* b = window->button(QString::fromLatin1(name));
        QVERIFY2(b, name);
        b->click();
    }
    // Agrees to the uninstall and waits for it to end on the done page.
    void uninstallToTheDonePage()
    {
        // The one scripted Yes answers the confirmation box the uninstall button raises; any later
        // box gets the default No or Ok.
        answers = {QMessageBox::Yes};
        click("uninstall_btn");
        // The run goes off the window thread, so the check polls for up to 30 s for it to end,
        // then expects a zero exit code.
        QTRY_VERIFY_WITH_TIMEOUT(!window->isRunning(), 30000);
        QCOMPARE(window->lastExitCode(), 0u);
        // Page 2 is the page a successful run ends on; page 0 is the options page and page 1 the
        // progress page, as the other tests show.
        QCOMPARE(window->currentPage(), 2);
    }
};

// The install build, over the folder D:\Apps\Kestrune, with C:\dl as the folder where init places
// the core and where the setup's installer.log is later read.
SetupConfig installConfig()
{
    return configFor(QStringLiteral("D:\\Apps\\Kestrune"), QStringLiteral("C:\\dl"));
}

SetupConfig uninstallConfig()
{
    // The uninstall build over D:\Kestrune, the folder the uninstall tests fill and expect to be
    // emptied.
    SetupConfig u = configFor(QStringLiteral("D:\\Kestrune"), QStringLiteral("C:\\dl"));
    u.uninstall = true;
    return u;
}

// The report server an uninstall tells of its end; cleanup() forgets it.
bool serveUninstallReports(ktest::TestServer& server, QString* error)
{
    // A server that cannot start leaves the environment untouched and hands its reason back
    // through error.
    if (!server.start(error))
        return false;
    // Every report sent to this path is answered with accepted=true, and the server keeps the
    // requests so a test can read their JSON.
    server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({{QStringLiteral("accepted"), true}}));
    // The window reads the report server's address from this variable; cleanup() unsets it, and
    // the tests also unset it themselves once the uninstall is over.
    qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
    return true;
}

} // namespace

// QtTest runs each private slot as one test, calling init() before it and cleanup() after it. Each
// test gets its own test machine, whose Windows paths map onto host folders.
class TestSetupWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void agreementAndFolderChecked();
    void browsingAddsTheProjectFolder();
    void barCreepsAndInstallIniFollows();
    void failedRunShowsItsCode();
    void closeQuestions();
    void yesDuringRunEndsTheCore();
    void windowGoneDuringARunEndsItsCore();
    void uninstallRemovesFolderAndReports();
    void installFolderRemovedOffTheWindowThread();
    void unfinishedUninstallShowsWhatIsLeft();
    void unfinishedUninstallPageFitsItsText_data();
    void unfinishedUninstallPageFitsItsText();
    void uninstallDeclinedOrElevationRefused();
    void uninstallCardsHandOver();
    void licenseLinkOpensPrivacyPage();
    void optionsShowABoxInBothStates();
    void windowDrawsWithTheSuitesFont();
    void programStartupLogAndSecondStart();
    void programSilentExitCodes();
    void programWithoutSkinExitsOne();
    void programEndsOnlyTheBootstrapperParent();

private:
    // Remade in init() for every test, so no file written by one test is seen by the next.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestSetupWindow::initTestCase()
{
    QString error;
    // Test certificates are made and their authority trusted once, before any test starts a
    // TestServer.
    QVERIFY2(ktest::ensureTestCertificates(&error), qPrintable(error));
    QVERIFY(ktest::trustTestCertificateAuthority());
    // A skin that cannot be loaded is recorded instead of ending the test.
    SkinWindow::skinLoadFailed = [](const QString& message) { qWarning("skin not loaded: %s", qPrintable(message)); };
}

void TestSetupWindow::cleanup()
{
    // Removed even when a test failed before its own unset, so a later test never sends reports to
    // a server that is already gone.
    qunsetenv("KESTRUNE_SERVER_BASE");
    // Programs started on test machines are ended here, so a core or main program left by a failed
    // test does not run into the next one.
    endProgramsOnTestMachines();
}

void TestSetupWindow::init()
{
    // The old machine goes first, so its teardown is over before the new one is made, and the two
    // never exist together.
    m_machine.reset();
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    QVERIFY(m_machine->makeDir(QStringLiteral("C:\\dl")));
    // The helper program stands in as the core. Files beside it named .sleep and .exitcode set how
    // long it runs and the code it ends with, and it logs its name and arguments to started.log in
    // its folder.
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("C:\\dl\\support\\KestruneCore.exe")));
    // Reports counted by an earlier test must not carry into this one.
    ReportSession::instance().reset();
}

void TestSetupWindow::agreementAndFolderChecked()
{
    // The defaults of the install build: the configured folder in the box, all three options
    // ticked, and the bar's label at 0 %.
    Harness h;
    QVERIFY(h.open(installConfig()));
    QCOMPARE(h.window->editBox(QStringLiteral("install_dir"))->text(), QStringLiteral("D:\\Apps\\Kestrune"));
    QVERIFY(h.window->option(QStringLiteral("agree_check"))->isChecked());
    QVERIFY(h.window->option(QStringLiteral("desktop_check"))->isChecked());
    QVERIFY(h.window->option(QStringLiteral("startup_check"))->isChecked());
    QCOMPARE(h.window->label(QStringLiteral("progress_percent"))->text(), QStringLiteral("已完成 0%"));
    // With the agreement unticked, the install button raises one warning box and starts nothing;
    // the window stays on page 0.
    h.window->option(QStringLiteral("agree_check"))->setChecked(false);
    h.click("install_btn");
    QCOMPARE(h.boxes.size(), 1);
    QCOMPARE(h.boxes.at(0).text, QStringLiteral("请先勾选安装许可协议。"));
    QCOMPARE(h.boxes.at(0).icon, QMessageBox::Warning);
    QCOMPARE(h.window->currentPage(), 0);
    QVERIFY(!h.window->isRunning());
    // Escape and Return do nothing of their own.
    QTest::keyClick(h.window.get(), Qt::Key_Escape);
    QTest::keyClick(h.window.get(), Qt::Key_Return);
    // Neither key closed the window, asked for an exit or raised a box: the box count is still 1.
    QVERIFY(h.window->isVisible());
    QVERIFY(h.exits.isEmpty());
    QCOMPARE(h.boxes.size(), 1);

    // A skin without the folder box: nothing to install into.
    const QString skin = binDir() + QStringLiteral("/ui/installer.xml");
    // The real installer skin with its folder box removed. The replace is checked afterwards, so a
    // skin whose Edit line is written differently fails here instead of testing nothing.
    QString xml = readText(skin);
    xml.replace(QStringLiteral("<Edit name=\"install_dir\" pos=\"80,288,480,38\"/>"), QString());
    QVERIFY(!xml.contains(QStringLiteral("install_dir")));
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\skin\\noinstalldir.xml"), xml.toUtf8()));
    // The skin's SVG pictures are copied next to the edited skin so that it loads from its own
    // folder.
    for (const QString& f : QDir(binDir() + QStringLiteral("/ui")).entryList({QStringLiteral("*.svg")}))
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/ui/") + f, m_machine->path(QStringLiteral("C:\\skin")) + QLatin1Char('/') + f));
    SetupConfig c = installConfig();
    c.skinFile = QStringLiteral("noinstalldir.xml");
    Harness g;
    g.window = std::make_unique<MainWindow>(c);
    // The second window shares h's hooks, so its box lands in h.boxes as the second entry; g's own
    // lists stay empty.
    g.window->messageBox = h.window->messageBox;
    g.window->exitHook = h.window->exitHook;
    QVERIFY(g.window->create(m_machine->path(QStringLiteral("C:\\skin")), setupCaption(false)));
    // g is never shown; clicking its button still runs the checks, which refuse an install with no
    // folder box to read.
    g.window->button(QStringLiteral("install_btn"))->click();
    QCOMPARE(h.boxes.size(), 2);
    QCOMPARE(h.boxes.at(1).text, QStringLiteral("安装目录不能为空。"));
    QVERIFY(!g.window->isRunning());
}

void TestSetupWindow::browsingAddsTheProjectFolder()
{
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    Harness h;
    QVERIFY(h.open(installConfig()));
    QStringList asked;
    // Each call of the picker returns whatever answer holds at that moment, so clearing it later
    // makes the next browse a cancel.
    QString answer = m_machine->path(QStringLiteral("D:\\Apps"));
    h.window->pickFolder = [&](const QString& initial) {
        asked << initial;
        return answer;
    };
    h.click("browse_btn");
    // The picker starts at the nearest folder that exists.
    QCOMPARE(asked, QStringList{m_machine->path(QStringLiteral("D:\\Apps"))});
    // The picked D:\Apps gets the project folder Kestrune added to it.
    QCOMPARE(h.window->editBox(QStringLiteral("install_dir"))->text(), QStringLiteral("D:\\Apps\\Kestrune"));
    // Cancelled: the box keeps its text.
    answer.clear();
    h.click("browse_btn");
    QCOMPARE(h.window->editBox(QStringLiteral("install_dir"))->text(), QStringLiteral("D:\\Apps\\Kestrune"));
    // An emptied box starts from the default.
    h.window->editBox(QStringLiteral("install_dir"))->clear();
    h.click("browse_btn");
    QCOMPARE(h.window->editBox(QStringLiteral("install_dir"))->text(), QStringLiteral("C:\\Kestrune"));
    QCOMPARE(asked.last(), m_machine->driveRoot(QLatin1Char('C')));
}

void TestSetupWindow::barCreepsAndInstallIniFollows()
{
    // The core runs for 1600 ms, long enough for about 1600 / 80 = 20 ticks of the bar's timer
    // before the run ends.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.sleep"), "1600"));
    Harness h;
    QVERIFY(h.open(installConfig()));
    // The folder box's road: no slash conversion, the project folder added.
    h.window->editBox(QStringLiteral("install_dir"))->setText(QStringLiteral("D:\\My Apps"));
    h.window->option(QStringLiteral("desktop_check"))->setChecked(false);
    QList<int> seen;
    QProgressBar* bar = h.window->progress(QStringLiteral("progress_bar"));
    // Records every value the bar takes, so the whole creep can be checked after the run.
    connect(bar, &QProgressBar::valueChanged, this, [&](int v) { seen.append(v); });
    h.click("install_btn");
    QVERIFY(h.window->isRunning());
    // The bar's creep: one step per tick of an 80 ms timer of the window.
    int creepTimers = 0;
    // Counts the window's timers with an 80 ms interval: exactly one must be running while the
    // core runs.
    for (const QAbstractEventDispatcher::TimerInfo& t :
         QAbstractEventDispatcher::instance()->registeredTimers(h.window.get()))
        creepTimers += t.interval == 80 ? 1 : 0;
    QCOMPARE(creepTimers, 1);
    QCOMPARE(h.window->currentPage(), 1);
    QCOMPARE(h.window->label(QStringLiteral("progress_title"))->text(), QStringLiteral("正在安装中，请稍后"));
    // Starting the run already wrote the full folder back into the box.
    QCOMPARE(h.window->editBox(QStringLiteral("install_dir"))->text(), QStringLiteral("D:\\My Apps\\Kestrune"));
    // Neither a second click nor Escape may start a second core or stop the first one; started.log
    // later shows a single run.
    h.click("install_btn");   // ignored while running
    QTest::keyClick(h.window.get(), Qt::Key_Escape);
    // The run ends in about 1.6 s; 15 s leaves room on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->isRunning(), 15000);
    QCOMPARE(h.window->lastExitCode(), 0u);
    QCOMPARE(h.window->currentPage(), 2);
    QVERIFY(h.boxes.isEmpty());
    QVERIFY(h.exits.isEmpty());
    // 5, then one more per 80 ms tick, and 100 at the end.
    QVERIFY(seen.size() >= 5);
    QCOMPARE(seen.first(), 5);
    // Every value between the first and the last is one more than the one before; the last is
    // allowed to jump, for example from about 25 straight to 100 when the core ends.
    for (int i = 1; i + 1 < seen.size(); ++i)
        QCOMPARE(seen.at(i), seen.at(i - 1) + 1);
    QCOMPARE(seen.last(), 100);
    QCOMPARE(h.window->label(QStringLiteral("progress_percent"))->text(), QStringLiteral("已完成 100%"));
    // One core run, with the folder unquoted and last.
    QCOMPARE(readText(m_machine->path(QStringLiteral("C:\\dl\\support\\started.log"))),
             QStringLiteral("KestruneCore.exe /S /APP_DISPLAY_NAME=Orvelle /D=D:\\My Apps\\Kestrune\n"));
    // Install.ini is written into the install folder after a successful run.
    QCOMPARE(readText(m_machine->path(QStringLiteral("D:\\My Apps\\Kestrune\\Install.ini"))),
             QStringLiteral("[Install]\r\r\nfilename=setup.exe\r\r\n"));
}

void TestSetupWindow::failedRunShowsItsCode()
{
    // The core ends with code 3.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.exitcode"), "3"));
    Harness h;
    QVERIFY(h.open(installConfig()));
    h.click("install_btn");
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->isRunning(), 15000);
    // A failed run sets the bar back to 0 and returns to page 0, with one critical box carrying
    // the code and no Install.ini written.
    QCOMPARE(h.window->progressValue(), 0);
    QCOMPARE(h.window->currentPage(), 0);
    QCOMPARE(h.boxes.size(), 1);
    QCOMPARE(h.boxes.at(0).text, QStringLiteral("执行失败，错误码: 3"));
    QCOMPARE(h.boxes.at(0).icon, QMessageBox::Critical);
    QVERIFY(!QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Apps\\Kestrune\\Install.ini"))));
    // A missing core: the system's code.
    QVERIFY(QFile::remove(m_machine->path(QStringLiteral("C:\\dl\\support\\KestruneCore.exe"))));
    h.click("install_btn");
    // This failure's box arrives after the click returns, so the count is polled until it reaches
    // 2.
    QTRY_VERIFY_WITH_TIMEOUT(h.boxes.size() == 2, 15000);
    QCOMPARE(h.boxes.at(1).text, QStringLiteral("执行失败，错误码: 2"));
}

void TestSetupWindow::closeQuestions()
{
    Harness h;
    QVERIFY(h.open(installConfig()));
    // The close button asks its question with No as the default. The harness answers No, so no
    // exit is recorded.
    h.click("closebtn");
    QCOMPARE(h.boxes.size(), 1);
    QCOMPARE(h.boxes.at(0).text, QStringLiteral("确定要关闭当前窗口吗？"));
    QCOMPARE(h.boxes.at(0).defaultButton, QMessageBox::No);
    QVERIFY(h.exits.isEmpty());
    // The system's close takes the same road.
    h.window->close();
    QCOMPARE(h.boxes.size(), 2);
    QVERIFY(h.exits.isEmpty());
    // After a successful install: the main program starts, no question.
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("D:\\Apps\\Kestrune\\Kestrune.exe")));
    h.click("install_btn");
    QTRY_VERIFY_WITH_TIMEOUT(h.window->isFinished() && !h.window->isRunning(), 15000);
    // After a finished install the close button asks nothing: it starts the main program and exits
    // with 0.
    h.click("closebtn");
    QCOMPARE(h.boxes.size(), 2);
    QCOMPARE(h.exits, QList<int>{0});
    // The started program writes its line a little later, so the check polls for it.
    QTRY_COMPARE(readText(m_machine->path(QStringLiteral("D:\\Apps\\Kestrune\\started.log"))),
                 QStringLiteral("Kestrune.exe --frist=1 --filename=setup.exe\n"));

    // The uninstaller closes before and after a run without a question.
    SetupConfig u = installConfig();
    u.uninstall = true;
    Harness w;
    QVERIFY(w.open(u));
    // In the uninstall build nothing is running yet, and closing exits with 0 at once.
    w.click("closebtn");
    QVERIFY(w.boxes.isEmpty());
    QCOMPARE(w.exits, QList<int>{0});
    // "done_btn" does nothing in the install build (it has none to click):
    // the names of the other build are ignored.
    h.window->notifyFromControl(QStringLiteral("click"), QStringLiteral("done_btn"));
    w.window->notifyFromControl(QStringLiteral("click"), QStringLiteral("launch_btn"));
    QCOMPARE(h.exits.size(), 1);
    QCOMPARE(w.exits.size(), 1);
}

void TestSetupWindow::yesDuringRunEndsTheCore()
{
    // Longer than the test may run: a close that waited for the core's own
    // end would never come back.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.sleep"), "600000"));
    Harness h;
    QVERIFY(h.open(installConfig()));
    h.click("install_btn");
    // This test's core, not one of another test running beside this one.
    const QString coreImage = m_machine->path(QStringLiteral("C:\\dl\\support\\KestruneCore.exe"));
    // Ends every process started from this test's core image when the test returns, even after a
    // failed check, so no ten-minute core is left behind.
    const auto leaveNoCore = qScopeGuard([&coreImage] {
        for (qint64 pid : kplat::findProcessesByImage(coreImage))
            kplat::terminateProcess(pid);
    });
    // The core may take time to appear after the click; its first pid is the one that must be gone
    // later.
    QTRY_VERIFY_WITH_TIMEOUT(!kplat::findProcessesByImage(coreImage).isEmpty(), 30000);
    const qint64 core = kplat::findProcessesByImage(coreImage).first();
    // No to the first close question keeps the run going; Yes to the second ends it.
    h.answers = {QMessageBox::No, QMessageBox::Yes};
    h.click("closebtn");
    // While a run is going, the close button asks whether to stop the install instead of the plain
    // close question.
    QCOMPARE(h.boxes.at(0).text, QStringLiteral("安装正在进行中，关闭窗口会中止当前安装。是否继续关闭？"));
    QVERIFY(h.exits.isEmpty());
    QVERIFY(h.window->isRunning());
    h.click("closebtn");
    QCOMPARE(h.exits, QList<int>{0});
    // The core is gone as soon as the second click returns, and the window is no longer running.
    QVERIFY(!kplat::isProcessRunning(core));
    QVERIFY(!h.window->isRunning());
}

// A host that outlives the window (this test is one) must not be left with
// a worker that reads the window's members after it is gone.
void TestSetupWindow::windowGoneDuringARunEndsItsCore()
{
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.sleep"), "600000"));
    const QString coreImage = m_machine->path(QStringLiteral("C:\\dl\\support\\KestruneCore.exe"));
    const auto leaveNoCore = qScopeGuard([&coreImage] {
        for (qint64 pid : kplat::findProcessesByImage(coreImage))
            kplat::terminateProcess(pid);
    });
    Harness h;
    QVERIFY(h.open(installConfig()));
    h.click("install_btn");
    QTRY_VERIFY_WITH_TIMEOUT(!kplat::findProcessesByImage(coreImage).isEmpty(), 30000);
    // Destroying the window in the middle of a run ends the core before the reset returns, since
    // the check that follows does not poll.
    h.window.reset();
    QVERIFY(kplat::findProcessesByImage(coreImage).isEmpty());
    // Destroying the window asks for no exit.
    QVERIFY(h.exits.isEmpty());
}

void TestSetupWindow::uninstallRemovesFolderAndReports()
{
    ktest::TestServer server;
    QString error;
    QVERIFY2(serveUninstallReports(server, &error), qPrintable(error));
    // The built Dunmere.exe, not the helper, is placed in the folder, together with a two-byte
    // stub main program.
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/Dunmere.exe"), QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe"), "MZ"));
    cleandbfixture::Content c;
    c.installIds = QStringList{QStringLiteral("ins_1717400000123")};
    c.sessionIds = QStringList{QStringLiteral("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3c")};
    // A database under Data holding one install id and one session id, which the report sent at
    // the end must carry.
    QVERIFY(cleandbfixture::makeWithStore(m_machine->path(QStringLiteral("D:\\Kestrune\\Data\\clean.db")), c));
    const SetupConfig u = uninstallConfig();
    Harness h;
    QVERIFY(h.open(u));
    h.answers = {QMessageBox::Yes};
    h.click("uninstall_btn");
    // The uninstall button first asks whether to go on, which closes the running programs first;
    // the scripted Yes accepts.
    QCOMPARE(h.boxes.at(0).text, QStringLiteral("卸载前会检查并关闭正在运行的主程序、服务进程和升级程序，是否继续？"));
    // The progress title changes as soon as the click returns, before the run has ended.
    QCOMPARE(h.window->label(QStringLiteral("progress_title"))->text(), QStringLiteral("正在卸载中，请稍后"));
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->isRunning(), 30000);
    QCOMPARE(h.window->lastExitCode(), 0u);
    QCOMPARE(h.window->currentPage(), 2);
    // The whole install folder is gone after the run.
    QVERIFY(!QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Kestrune"))));
    // The core removed clean.db: the ids were read before it ran.
    const auto requests = server.requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0).json.value(QStringLiteral("installId")).toString(), QStringLiteral("ins_1717400000123"));
    QCOMPARE(requests.at(0).json.value(QStringLiteral("sessionId")).toString(),
             QStringLiteral("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3c"));
    // The done button of the uninstall build exits with 0.
    h.click("done_btn");
    QCOMPARE(h.exits, QList<int>{0});
    qunsetenv("KESTRUNE_SERVER_BASE");
}

void TestSetupWindow::installFolderRemovedOffTheWindowThread()
{
    ktest::TestServer server;
    QString error;
    QVERIFY2(serveUninstallReports(server, &error), qPrintable(error));
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/Dunmere.exe"), QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    // The suite's own files the core knows nothing of (the updater's work
    // folder, minidumps) go; what the user put there stays.
    for (int i = 0; i < 20; ++i)
        QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\Update\\extract\\part%1.bin").arg(i),
                                     QByteArray(4096, 'x')));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\dump\\Kestrune_1_2.dmp"), "dump"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\notes.txt"), "kept by the user"));
    const QString folderHost = m_machine->path(QStringLiteral("D:\\Kestrune"));
    // The updater's work folders Update and Update/extract are recorded for this folder, marking
    // them as the suite's to remove.
    QVERIFY(ktest::recordRunWork(folderHost, {}, {"Update"}, {"Update/extract"}));
    QAtomicInt onWindowThread;
    QAtomicInt elsewhere;
    // The thread running the test is the window's thread, and the counters below are compared
    // against it.
    QThread* const windowThread = QThread::currentThread();
    // The hook refers to this function's counters: gone with it, whatever fails.
    struct ResetFaults {
        ~ResetFaults() { kplat::faults::reset(); }
    } resetFaults;
    // Counts each confined file action below the install folder by the thread it runs on; actions
    // on other paths are ignored.
    kplat::faults::beforeConfinedAction([&](const QString& path) {
        if (!path.startsWith(folderHost))
            return;
        if (QThread::currentThread() == windowThread)
            onWindowThread.ref();
        else
            elsewhere.ref();
    });
    const SetupConfig u = uninstallConfig();
    Harness h;
    QVERIFY(h.open(u));
    h.uninstallToTheDonePage();
    // The hook goes before the checks, and ResetFaults removes it again if the helper above
    // returned early.
    kplat::faults::reset();
    qunsetenv("KESTRUNE_SERVER_BASE");
    // A failure inside uninstallToTheDonePage returns only from that helper, so the test stops
    // here instead of checking a folder the uninstall never reached.
    if (QTest::currentTestFailed())
        return;
    // Only the user's file is left, unchanged: every file and folder of the suite is gone, hidden
    // entries included.
    QCOMPARE(QDir(folderHost).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("notes.txt")});
    QCOMPARE(readText(folderHost + QStringLiteral("/notes.txt")), QStringLiteral("kept by the user"));
    // The removals ran off the window thread and never on it.
    QVERIFY(elsewhere.loadAcquire() > 0);
    QCOMPARE(onWindowThread.loadAcquire(), 0);
    // The log lines appear in this order: the end of the run, the kept entry, then the install
    // folder itself kept because it is not empty.
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))
                .contains(QStringLiteral("setup_finished code=0\r\r\n"
                                         "remove_install_dir kept_entry path=D:\\Kestrune\\notes.txt\r\r\n"
                                         "remove_install_dir kept dir=D:\\Kestrune\r\r\n")));
}

// A file of the suite that cannot go (here one held open): the done page
// says the uninstall is not finished, names the file and the uninstaller to
// run again, which stays with its core.
void TestSetupWindow::unfinishedUninstallShowsWhatIsLeft()
{
    ktest::TestServer server;
    QString error;
    QVERIFY2(serveUninstallReports(server, &error), qPrintable(error));
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/Dunmere.exe"), QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\uninst.exe"), "MZ"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\Data\\clean.db"), "the suite's"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\dump\\Kestrune_1_2.dmp"), "dump"));
    struct ResetFaults {
        ~ResetFaults() { kplat::faults::reset(); }
    } resetFaults;
    // The database is reported as held open, so the uninstall cannot remove it.
    kplat::faults::markInUse(m_machine->path(QStringLiteral("D:\\Kestrune\\Data\\clean.db")));
    Harness h;
    QVERIFY(h.open(uninstallConfig()));
    // Before the run, the done page's title is the one for a finished uninstall.
    QCOMPARE(h.window->label(QStringLiteral("done_title"))->text(), QStringLiteral("卸载完成"));
    h.uninstallToTheDonePage();
    qunsetenv("KESTRUNE_SERVER_BASE");
    if (QTest::currentTestFailed())
        return;
    // After the run, the title is the one for an unfinished uninstall, and the detail names the
    // stuck file and the uninstaller to run again.
    QCOMPARE(h.window->label(QStringLiteral("done_title"))->text(), QStringLiteral("卸载未完成"));
    QCOMPARE(h.window->label(QStringLiteral("done_detail"))->text(),
             QStringLiteral("以下文件未能删除：\nD:\\Kestrune\\Data\\clean.db\n"
                            "请关闭正在使用它们的程序或重启电脑后，再次运行 D:\\Kestrune\\uninst.exe 完成卸载。"));
    QVERIFY(h.window->label(QStringLiteral("done_detail"))->wordWrap());
    // Dunmere.exe and the uninstaller stay next to the stuck file, while the dump folder is
    // removed.
    for (const char* kept : {"D:\\Kestrune\\Dunmere.exe", "D:\\Kestrune\\uninst.exe", "D:\\Kestrune\\Data\\clean.db"})
        QVERIFY2(QFileInfo::exists(m_machine->path(QString::fromLatin1(kept))), kept);
    QVERIFY(!QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Kestrune\\dump"))));
    h.click("done_btn");
    QCOMPARE(h.exits, QList<int>{0});

    // Many files left: the first two, and how many more.
    QCOMPARE(incompleteUninstallText({QStringLiteral("D:\\K\\a"), QStringLiteral("D:\\K\\b"), QStringLiteral("D:\\K\\c"),
                                      QStringLiteral("D:\\K\\d")},
                                     QStringLiteral("D:\\K\\uninst.exe")),
             QStringLiteral("以下文件未能删除：\nD:\\K\\a\nD:\\K\\b\n（另有 2 个文件）\n"
                            "请关闭正在使用它们的程序或重启电脑后，再次运行 D:\\K\\uninst.exe 完成卸载。"));
}

namespace {

// The single character that stands for the part of a path left out when it is shortened to fit.
const QString kEllipsis(QChar(0x2026));

// True when a line of the done page stands for the Windows path: the path
// itself, or the path with its middle left out, the drive at the start and
// the file's whole name at the end still there.
bool showsPath(const QString& shown, const QString& path)
{
    // A path that was not shortened must match exactly.
    if (shown == path)
        return true;
    // A shortened line must hold exactly one ellipsis, which splits it into a head and a tail.
    if (shown.count(kEllipsis) != 1)
        return false;
    const int at = shown.indexOf(kEllipsis);
    const QString head = shown.left(at);
    const QString tail = shown.mid(at + 1);
    return head.startsWith(path.left(3)) && path.startsWith(head) && tail.endsWith(path.section(QLatin1Char('\\'), -1))
           && path.endsWith(tail) && head.size() + tail.size() < path.size();
}

// The lines a paragraph takes in the font at the width, wrapped at words as
// a word-wrapping label wraps it; the widest line's width in *widest.
int laidOutLines(const QString& paragraph, const QFont& font, int width, qreal* widest)
{
    // The paragraph is laid out line by line at the label's width, with word wrapping only; text
    // with no space in it is not broken.
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        *widest = qMax(*widest, line.naturalTextWidth());
        ++lines;
    }
    layout.endLayout();
    return lines;
}

QString rectText(const QRect& r)
{
    // Formats a rectangle as x,y wxh for the failure messages.
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

void TestSetupWindow::unfinishedUninstallPageFitsItsText_data()
{
    QTest::addColumn<QString>("folder");
    // Each row gives one install folder and the files below it that stay in use.
    QTest::addColumn<QStringList>("stuck");   // below the folder, the suite's files that cannot go
    const QStringList database = {QStringLiteral("Data\\clean.db"), QStringLiteral("Data\\clean.db-journal"),
                                  QStringLiteral("scan_cache.ini")};
    // Two files, so both are named and no count line follows.
    QTest::newRow("short paths") << QStringLiteral("D:\\Kestrune") << QStringList(database.mid(0, 2));
    QTest::newRow("long Chinese folders")
        << QStringLiteral("D:\\常用软件安装目录\\工具软件\\系统清理与优化工具集合\\第二层很长的文件夹名称用于测试换行显示")
        << database;
    // One folder name with no space, wider than the window: it cannot wrap, so it must be
    // shortened to fit.
    QTest::newRow("one long folder name without spaces")
        << QStringLiteral("D:\\SystemCleanupAndOptimizationToolsCollectionInstalledHereOnPurposeWithAFolderNameFar"
                          "LongerThanTheWindowIsWideAndNotASingleSpaceInItToBreakTheLine")
        << database;
    QStringList many = database;
    // Twelve dump files with two-digit numbers, 00 to 11, bring the row to 3 + 12 = 15 files left.
    for (int i = 0; i < 12; ++i)
        many << QStringLiteral("dump\\Kestrune_20261214_1015%1_123_4242.dmp").arg(i, 2, 10, QLatin1Char('0'));
    QTest::newRow("many files")
        << QStringLiteral("D:\\Program Files\\常用软件安装目录\\系统清理与优化工具集合\\Kestrune") << many;
}

// However long the paths, the done page of an unfinished uninstall shows its
// title, the files left and the whole instruction inside the window, nothing
// clipped and nothing over anything else.
void TestSetupWindow::unfinishedUninstallPageFitsItsText()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, stuck);
    ktest::TestServer server;
    QString error;
    QVERIFY2(serveUninstallReports(server, &error), qPrintable(error));
    // The uninstall build runs from this row's folder, with a stub uninstaller next to it that the
    // instruction must name.
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/Dunmere.exe"),
                         folder + QStringLiteral("\\Dunmere.exe")));
    QVERIFY(m_machine->writeFile(folder + QStringLiteral("\\uninst.exe"), "MZ"));
    struct ResetFaults {
        ~ResetFaults() { kplat::faults::reset(); }
    } resetFaults;
    QStringList left;
    // Every stuck file is written and marked as in use, so the uninstall leaves each of them
    // behind.
    for (const QString& file : qAsConst(stuck)) {
        left << folder + QLatin1Char('\\') + file;
        QVERIFY(m_machine->writeFile(left.last(), "the suite's"));
        kplat::faults::markInUse(m_machine->path(left.last()));
    }
    SetupConfig config = uninstallConfig();
    // The window is pointed at this row's folder instead of D:\Kestrune.
    config.installDir = folder;
    Harness h;
    QVERIFY(h.open(config));
    h.uninstallToTheDonePage();
    qunsetenv("KESTRUNE_SERVER_BASE");
    if (QTest::currentTestFailed())
        return;
    // The files marked in use are still on disk after the uninstall.
    for (const QString& path : qAsConst(left))
        QVERIFY2(QFileInfo::exists(m_machine->path(path)), qPrintable(path));

    QLabel* image = h.window->label(QStringLiteral("done_image"));
    QLabel* title = h.window->label(QStringLiteral("done_title"));
    QLabel* detail = h.window->label(QStringLiteral("done_detail"));
    QAbstractButton* done = h.window->button(QStringLiteral("done_btn"));
    QVERIFY(image && title && detail && done);
    QCOMPARE(title->text(), QStringLiteral("卸载未完成"));

    const QRect area = detail->contentsRect();
    const QFont font = detail->font();
    const QFontMetrics metrics(font);
    // As the label lays it out at its width: inside its rectangle.
    const int flags = int(detail->alignment()) | Qt::TextWordWrap;
    // The label's font lays the whole text out at its contents width with word wrapping; the space
    // needed must fit inside the label.
    const QRect needed = metrics.boundingRect(QRect(0, 0, area.width(), 100000), flags, detail->text());
    QVERIFY2(needed.width() <= area.width() && needed.height() <= area.height(),
             qPrintable(QStringLiteral("the text needs %1x%2 px, the label has %3x%4:\n%5")
                            .arg(needed.width())
                            .arg(needed.height())
                            .arg(area.width())
                            .arg(area.height())
                            .arg(detail->text())));
    // The label's own preferred height at its width must not be more than the height it was given.
    QVERIFY(detail->heightForWidth(detail->width()) <= detail->height());

    // The text: the files left, each on one line of its own, then the whole
    // instruction naming the uninstaller.
    const QStringList lines = detail->text().split(QLatin1Char('\n'));
    const int shown = qMin(int(left.size()), 2);
    // One header line, up to two named files, a count line when more than two are left, and the
    // instruction. With 15 files that makes 1 + 2 + 1 + 1 = 5 lines.
    QCOMPARE(lines.size(), 1 + shown + (left.size() > 2 ? 1 : 0) + 1);
    QCOMPARE(lines.first(), QStringLiteral("以下文件未能删除："));
    QStringList named;
    for (int i = 1; i <= shown; ++i) {
        const QString& line = lines.at(i);
        // Each named line must stand for a different stuck file and, laid out alone, take one line
        // no wider than the label.
        const auto it = std::find_if(left.cbegin(), left.cend(), [&](const QString& p) { return showsPath(line, p); });
        QVERIFY2(it != left.cend(), qPrintable(line));
        QVERIFY2(!named.contains(*it), qPrintable(line));
        named << *it;
        qreal widest = 0;
        QVERIFY2(laidOutLines(line, font, area.width(), &widest) == 1 && widest <= area.width(),
                 qPrintable(QStringLiteral("%1 is %2 px wide in a label of %3")
                                .arg(line)
                                .arg(widest)
                                .arg(area.width())));
    }
    if (left.size() > 2)
        QCOMPARE(lines.at(shown + 1), QStringLiteral("（另有 %1 个文件）").arg(left.size() - 2));
    const QString before = QStringLiteral("请关闭正在使用它们的程序或重启电脑后，再次运行 ");
    const QString after = QStringLiteral(" 完成卸载。");
    const QString instruction = lines.last();
    QVERIFY2(instruction.startsWith(before) && instruction.endsWith(after), qPrintable(instruction));
    // The uninstaller's path is taken from between the fixed parts of the instruction. It may be
    // shortened, but it must fit on one line of the label.
    const QString uninstaller = instruction.mid(before.size(), instruction.size() - before.size() - after.size());
    QVERIFY2(showsPath(uninstaller, folder + QStringLiteral("\\uninst.exe")), qPrintable(uninstaller));
    QVERIFY2(metrics.horizontalAdvance(uninstaller) <= area.width(), qPrintable(uninstaller));

    int paragraphLines = 0;
    qreal widest = 0;
    // The lines are laid out one by one, because each line of the text starts a new paragraph in
    // the label.
    for (const QString& line : lines)
        paragraphLines += laidOutLines(line, font, area.width(), &widest);
    QVERIFY2(widest <= area.width(), qPrintable(QString::number(widest)));
    // The total number of lines at the font's line spacing must fit the label's height.
    QVERIFY2(paragraphLines * metrics.lineSpacing() <= area.height(),
             qPrintable(QStringLiteral("%1 lines of %2 px in %3 px")
                            .arg(paragraphLines)
                            .arg(metrics.lineSpacing())
                            .arg(area.height())));
    const QRect titleNeeds =
        title->fontMetrics().boundingRect(title->contentsRect(), int(title->alignment()), title->text());
    // The title must fit its label without being clipped.
    QVERIFY2(title->contentsRect().contains(titleNeeds), qPrintable(rectText(titleNeeds)));
    const QPixmap picture = image->pixmap(Qt::ReturnByValue);
    // The picture is compared in device-independent pixels, so a high-DPI pixmap still has to
    // match the label's size.
    QVERIFY(!picture.isNull() && picture.size() / picture.devicePixelRatio() == image->size());

    // The four parts of the page: shown, inside the window, apart.
    const QList<QWidget*> parts = {image, title, detail, done};
    QList<QRect> places;
    for (QWidget* part : parts) {
        QVERIFY2(part->isVisible(), qPrintable(part->objectName()));
        // Each part's rectangle in window coordinates must lie inside the window.
        places << QRect(part->mapTo(h.window.get(), QPoint(0, 0)), part->size());
        QVERIFY2(h.window->rect().contains(places.last()),
                 qPrintable(part->objectName() + QLatin1Char(' ') + rectText(places.last())));
    }
    // No two of the four rectangles may overlap.
    for (int i = 0; i < places.size(); ++i) {
        for (int j = i + 1; j < places.size(); ++j)
            QVERIFY2(!places.at(i).intersects(places.at(j)),
                     qPrintable(parts.at(i)->objectName() + QLatin1Char(' ') + rectText(places.at(i))
                                + QStringLiteral(" / ") + parts.at(j)->objectName() + QLatin1Char(' ')
                                + rectText(places.at(j))));
    }
    h.click("done_btn");
    QCOMPARE(h.exits, QList<int>{0});
}

void TestSetupWindow::uninstallDeclinedOrElevationRefused()
{
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    const SetupConfig u = uninstallConfig();
    Harness h;
    QVERIFY(h.open(u));
    // No to the confirmation box: no run starts, and the page stays 0.
    h.answers = {QMessageBox::No};
    h.click("uninstall_btn");
    QVERIFY(!h.window->isRunning());
    QCOMPARE(h.window->currentPage(), 0);
    // The platform layer is told to refuse elevation, so the uninstall that Yes starts cannot run.
    kplat::setElevationRefused(true);
    h.answers = {QMessageBox::Yes};
    h.click("uninstall_btn");
    QTRY_VERIFY_WITH_TIMEOUT(!h.window->isRunning(), 15000);
    // The refusal is set back before the checks so that later tests start without it.
    kplat::setElevationRefused(false);
    // The refused elevation comes back as this exit code, shown in a box, with the page back at 0
    // and Dunmere.exe still in place.
    QCOMPARE(h.window->lastExitCode(), 1223u);
    QCOMPARE(h.boxes.last().text, QStringLiteral("执行失败，错误码: 1223"));
    QCOMPARE(h.window->currentPage(), 0);
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Kestrune\\Dunmere.exe"))));
}

void TestSetupWindow::uninstallCardsHandOver()
{
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    const SetupConfig u = uninstallConfig();
    Harness h;
    QVERIFY(h.open(u));
    // The service card hands over to the main program and exits with 0 at once.
    h.click("service_card_btn");
    QCOMPARE(h.exits, QList<int>{0});
    // The program is started, not waited for: its first line may take a while
    // on a busy machine.
    QTRY_VERIFY_WITH_TIMEOUT(readText(m_machine->path(QStringLiteral("D:\\Kestrune\\started.log")))
                                 .contains(QStringLiteral("Kestrune.exe --frist=1 --filename=setup.exe --tip-nid=5")),
                             30000);
}

void TestSetupWindow::licenseLinkOpensPrivacyPage()
{
    // The asset base the privacy link is built on; it is unset right after the click.
    qputenv("KESTRUNE_ASSET_BASE", "https://assets.test.example/");
    Harness h;
    QVERIFY(h.open(installConfig()));
    h.click("license_link");
    qunsetenv("KESTRUNE_ASSET_BASE");
    // The link is the asset base followed by murralt/page/privacy.html, as recorded by
    // kplat::openedUrls.
    QCOMPARE(kplat::openedUrls(), QStringList{QStringLiteral("https://assets.test.example/murralt/page/privacy.html")});
}

namespace {

// The pixels of a check box's indicator, as the widget draws itself.
QImage indicatorPicture(QCheckBox* box)
{
    QStyleOptionButton option;
    // Takes the box's state and geometry, so the style reports where it draws the indicator.
    option.initFrom(box);
    const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
    // Only the indicator's rectangle is grabbed, converted to ARGB32 so that every pixel read has
    // an alpha value.
    return box->grab(r).toImage().convertToFormat(QImage::Format_ARGB32);
}

// True when the picture has a frame: on every side a line of pixels in the
// middle third that stand out from the window's white background.
bool hasFrame(const QImage& image)
{
    // Ink is a pixel more opaque than half, with at least one channel below 235, so it stands out
    // from white.
    auto ink = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.alpha() > 128 && (c.red() < 235 || c.green() < 235 || c.blue() < 235);
    };
    const int w = image.width();
    const int h = image.height();
    // Pictures smaller than 9 px in either direction are too small to scan and count as having no
    // frame.
    if (w < 9 || h < 9)
        return false;
    auto sideHasInk = [&](bool vertical, bool far) {
        // Scan inwards from the side, in its middle third, for the frame.
        for (int depth = 0; depth < qMin(w, h) / 3; ++depth) {
            int hits = 0;
            for (int t = (vertical ? h : w) / 3; t < 2 * (vertical ? h : w) / 3; ++t) {
                const int x = vertical ? (far ? w - 1 - depth : depth) : t;
                const int y = vertical ? t : (far ? h - 1 - depth : depth);
                if (ink(x, y))
                    ++hits;
            }
            // For an 18 x 18 picture the scan covers depths 0 to 5 and positions 6 to 11, and
            // needs at least 6 - 1 = 5 inked pixels at one depth.
            if (hits >= (vertical ? h : w) / 3 - 1)
                return true;
        }
        return false;
    };
    // All four sides need a frame line; a box drawn on three sides fails.
    return sideHasInk(true, false) && sideHasInk(true, true) && sideHasInk(false, false) && sideHasInk(false, true);
}

} // namespace

void TestSetupWindow::optionsShowABoxInBothStates()
{
    {
        Harness h;
        QVERIFY(h.open(installConfig()));
        // Every option of the install skin, ticked and unticked, must show a framed box.
        for (const char* name : {"agree_check", "desktop_check", "startup_check"}) {
            QCheckBox* box = h.window->option(QString::fromLatin1(name));
            QVERIFY(box);
            for (const bool ticked : {true, false}) {
                box->setChecked(ticked);
                const QImage picture = indicatorPicture(box);
                QVERIFY2(hasFrame(picture), qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(ticked)));
                // Ticked and unticked differ at the box's centre (the tick, the fill).
                if (ticked) {
                    // The centre colour while ticked is compared with the centre colour once the
                    // box is unticked; then the tick is restored for the unticked pass that
                    // follows.
                    const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
                    box->setChecked(false);
                    const QImage off = indicatorPicture(box);
                    QVERIFY(off.pixelColor(off.width() / 2, off.height() / 2) != centre);
                    box->setChecked(true);
                }
            }
        }
    }
    // A skin whose Options name no pictures still shows a box.
    QString xml = readText(binDir() + QStringLiteral("/ui/installer.xml"));
    // The option pictures are removed from the skin, and the check afterwards makes sure none of
    // them is left.
    xml.replace(QStringLiteral(" normalimage=\"check_off.svg\" selectedimage=\"check_on.svg\""), QString());
    QVERIFY(!xml.contains(QStringLiteral("normalimage")));
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\skin\\plain.xml"), xml.toUtf8()));
    for (const QString& f : QDir(binDir() + QStringLiteral("/ui")).entryList({QStringLiteral("*.svg")}))
        QVERIFY(QFile::copy(binDir() + QStringLiteral("/ui/") + f, m_machine->path(QStringLiteral("C:\\skin")) + QLatin1Char('/') + f));
    SetupConfig c = installConfig();
    c.skinFile = QStringLiteral("plain.xml");
    MainWindow plain(c);
    // Exits of this window are swallowed, so nothing it does ends the test.
    plain.exitHook = [](int) {};
    QVERIFY(plain.create(m_machine->path(QStringLiteral("C:\\skin")), setupCaption(false)));
    plain.show();
    for (const bool ticked : {true, false}) {
        plain.option(QStringLiteral("agree_check"))->setChecked(ticked);
        QVERIFY2(hasFrame(indicatorPicture(plain.option(QStringLiteral("agree_check")))), ticked ? "ticked" : "unticked");
    }
}

// Latin letters and digits come from the face the Chinese beside them
// comes from, the main window's font choice, in every control of the skin.
void TestSetupWindow::windowDrawsWithTheSuitesFont()
{
    // The font family the suite installs; an empty result means the font is missing.
    const QString family = kplat::installedUiFontFamily();
    QVERIFY2(!family.isEmpty(), "Noto Sans CJK SC is not installed (scripts/deps.sh)");
    // Both builds are checked, with the controls each skin has.
    for (const bool uninstall : {false, true}) {
        Harness h;
        QVERIFY(h.open(uninstall ? uninstallConfig() : installConfig()));
        QList<QWidget*> controls = {h.window->label(QStringLiteral("progress_percent")),
                                    h.window->button(QStringLiteral("closebtn"))};
        if (!uninstall) {
            controls << h.window->option(QStringLiteral("agree_check")) << h.window->editBox(QStringLiteral("install_dir"))
                     << h.window->button(QStringLiteral("install_btn"));
        } else {
            controls << h.window->button(QStringLiteral("uninstall_btn"));
        }
        for (QWidget* w : controls) {
            QVERIFY(w);
            // Every control's font must resolve to the suite's family and not to a substitute.
            QCOMPARE(QFontInfo(w->font()).family(), family);
            // Mixed Chinese, Latin letters and digits laid out in the control's font.
            QTextLayout layout(QStringLiteral("已完成 42% Orvelle C盘"), w->font());
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            // Every glyph run, Latin and digits included, must come from the suite's family,
            // compared case-insensitively.
            for (const QGlyphRun& run : layout.glyphRuns())
                QCOMPARE(run.rawFont().familyName().toLower(), family.toLower());
        }
    }
}

namespace {

struct ProgramRun {
    // Stays -1 when no run has happened yet.
    int exitCode = -1;
    bool finished = false;
};

ProgramRun runProgram(const ktest::TestMachine& m, const QString& windowsExe, const QStringList& args, int ms = 20000)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable is removed so the program finds its folders from where it was started, and the
    // offscreen platform keeps it from needing a display.
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(m.path(windowsExe), args);
    ProgramRun r;
    // A run that does not end in time is killed and given 3 s to go. finished stays false, so the
    // caller can tell a timeout from a real exit.
    r.finished = p.waitForFinished(ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(3000);
    }
    r.exitCode = p.exitCode();
    return r;
}

bool placeSetup(const ktest::TestMachine& m)
{
    if (!placeProgram(m, binDir() + QStringLiteral("/setup.exe"), QStringLiteral("C:\\dl\\setup.exe")))
        return false;
    for (const QString& f : QDir(binDir() + QStringLiteral("/ui")).entryList(QDir::Files)) {
        if (!placeProgram(m, binDir() + QStringLiteral("/ui/") + f, QStringLiteral("C:\\dl\\ui\\") + f))
            return false;
    }
    return true;
}

} // namespace

void TestSetupWindow::programStartupLogAndSecondStart()
{
    QVERIFY(placeSetup(*m_machine));
    // The core runs for 4 s, so the first setup is still running when the second starts.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.sleep"), "4000"));
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    first.setProcessEnvironment(env);
    first.start(m_machine->path(QStringLiteral("C:\\dl\\setup.exe")),
                {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\My Apps")});
    QVERIFY(first.waitForStarted());
    // started.log appears once the first setup has started its core.
    QTRY_VERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("C:\\dl\\support\\started.log"))));
    // A second start of the same file ends at once with 0 and logs nothing.
    const ProgramRun second = runProgram(*m_machine, QStringLiteral("C:\\dl\\setup.exe"), {QStringLiteral("--silent")});
    QVERIFY(second.finished);
    QCOMPARE(second.exitCode, 0);
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
    const QString log = readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")));
    QCOMPARE(log.count(QStringLiteral("startup\r\r\n")), 1);
    // The exact log of the silent run: the folder it was given with the project folder added, the
    // resolved names and folders, the window created hidden, and the run's end with code 0.
    const QString expected = QStringLiteral(
        "startup\r\r\nbase_dir=C:\\dl\r\r\ninstall_dir=D:\\My Apps\\Kestrune\r\r\nskin_file=\r\r\nallow_reentry=0\r\r\n"
        "mutex_last_error=0\r\r\napp_display_name=Orvelle\r\r\nproject_dir_name=Kestrune\r\r\nsilent_mode=1\r\r\n"
        "resource_root=C:\\dl\r\r\nresource_folder=C:\\dl\\ui\r\r\nriched20=fail\r\r\ncreate_window_ok\r\r\n"
        "show_window_hidden\r\r\nsetup_finished code=0\r\r\n");
    QCOMPARE(log, expected);
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\My Apps\\Kestrune\\Install.ini"))));
    // With "--allow-reentry" a second start runs beside the first.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.sleep"), "2000"));
    first.start(m_machine->path(QStringLiteral("C:\\dl\\setup.exe")), QStringList{QStringLiteral("--silent")});
    QVERIFY(first.waitForStarted());
    // Polls until the new run has logged its startup line, the second in the file.
    QTRY_VERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log"))).count(QStringLiteral("startup\r\r\n")) == 2);
    const ProgramRun reentry = runProgram(*m_machine, QStringLiteral("C:\\dl\\setup.exe"),
                                          {QStringLiteral("--silent"), QStringLiteral("--allow-reentry")});
    QVERIFY(reentry.finished);
    QVERIFY(first.waitForFinished(20000));
    const QString after = readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")));
    QCOMPARE(after.count(QStringLiteral("startup\r\r\n")), 3);
    // The run with --allow-reentry logs a third startup with allow_reentry=1, and 183 as the
    // mutex's last error while the other run holds it.
    QVERIFY(after.contains(QStringLiteral("allow_reentry=1\r\r\nmutex_last_error=183\r\r\n")));
}

void TestSetupWindow::programSilentExitCodes()
{
    QVERIFY(placeSetup(*m_machine));
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.exitcode"), "3"));
    ProgramRun r = runProgram(*m_machine, QStringLiteral("C:\\dl\\setup.exe"), {QStringLiteral("--silent")});
    QVERIFY(r.finished);
    // In silent mode the program's exit code is the core's exit code.
    QCOMPARE(r.exitCode, 3);
    // A core whose code has no low bits still fails the run.
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.exitcode"), "0"));
    QVERIFY(QFile::remove(m_machine->path(QStringLiteral("C:\\dl\\support\\KestruneCore.exe"))));
    r = runProgram(*m_machine, QStringLiteral("C:\\dl\\setup.exe"), {QStringLiteral("--silent")});
    // With the core file gone, the program exits with the code the system gave and logs it as the
    // run's end.
    QCOMPARE(r.exitCode, 2);   // the system's "file not found"
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log"))).contains(QStringLiteral("setup_finished code=2\r\r\n")));

    // The uninstaller's silent run that cannot start (a program that will
    // not close) ends at once with a log line instead of waiting for ever.
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/uninst.exe"), QStringLiteral("D:\\Kestrune\\uninst.exe")));
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("D:\\Kestrune\\Dunmere.exe")));
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Kestrune\\installer-ui")));
    for (const QString& f : QDir(binDir() + QStringLiteral("/installer-ui")).entryList(QDir::Files))
        QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/installer-ui/") + f,
                             QStringLiteral("D:\\Kestrune\\installer-ui\\") + f));
    // Process snapshots are allowed again, so the uninstaller can look for running programs.
    kplat::processtest::failSnapshots(false);
    QVERIFY(placeProgram(*m_machine, helperPath(), QStringLiteral("D:\\Kestrune\\Kestrune.exe")));
    // The sidecar files make the helper open a top-level window and keep running when asked to
    // close.
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.window"), ""));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Kestrune\\Kestrune.exe.closekeep"), ""));
    auto busy = kplat::startCommandLine(QStringLiteral("D:\\Kestrune\\Kestrune.exe"), {}, nullptr);
    QVERIFY(busy);
    // The uninstall starts only once the busy program's window exists.
    QTRY_VERIFY(!kplat::topLevelWindows(busy->pid()).isEmpty());
    // The program's boxes are answered by its test switch: Yes to the
    // question, then the warning that the main program did not close.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    env.insert(QStringLiteral("KESTRUNE_SETUP_TEST_ANSWER"), QStringLiteral("yes"));
    p.setProcessEnvironment(env);
    p.start(m_machine->path(QStringLiteral("D:\\Kestrune\\uninst.exe")), {QStringLiteral("--silent")});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), kSilentNotStartedExitCode);
    // The uninstaller writes its log under this folder in the temp directory instead of next to
    // itself.
    const QString staged = kplat::windowsPath(kplat::tempPath()) + QStringLiteral("\\KestruneUninstallUI\\Resources");
    const QString ulog = readText(m_machine->path(staged + QStringLiteral("\\installer.log")));
    QVERIFY2(ulog.contains(QStringLiteral("silent_run_not_started reason=programs_not_closed\r\r\n")), qPrintable(ulog));
    // The uninstall did not start, so Dunmere.exe is still in place.
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Kestrune\\Dunmere.exe"))));
    busy->terminate(0);
}

void TestSetupWindow::programWithoutSkinExitsOne()
{
    // setup.exe alone, with no ui folder next to it.
    QVERIFY(placeProgram(*m_machine, binDir() + QStringLiteral("/setup.exe"), QStringLiteral("C:\\bare\\setup.exe")));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
    env.insert(QStringLiteral("KESTRUNE_SETUP_TEST_ANSWER"), QStringLiteral("yes"));
    p.setProcessEnvironment(env);
    p.start(m_machine->path(QStringLiteral("C:\\bare\\setup.exe")), QStringList());
    QVERIFY(p.waitForFinished(20000));
    // Without its skin the program exits with 1 and names installer.xml on its standard error.
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("installer.xml")));
}

void TestSetupWindow::programEndsOnlyTheBootstrapperParent()
{
    QVERIFY(placeSetup(*m_machine));
    // Only a parent whose name begins with "Kestrune-Setup" exactly is ended
    // when the setup exits.
    for (const QString& name : {QStringLiteral("Kestrune-Setup_1.0.5.exe"), QStringLiteral("kestrune-setup.exe")}) {
        const QString parent = QStringLiteral("C:\\boot\\") + name;
        QVERIFY(placeHelper(*m_machine, parent));
        // The helper acting as the parent starts the silent setup from the command line in its
        // .spawn file.
        QVERIFY(m_machine->writeFile(parent + QStringLiteral(".spawn"), "\"C:\\dl\\setup.exe\" --silent"));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("KESTRUNE_APP_DIR"));
        p.setProcessEnvironment(env);
        p.start(m_machine->path(parent), QStringList());
        QVERIFY(p.waitForFinished(30000));
        const bool bootstrapper = name.startsWith(QLatin1String("Kestrune-Setup"));
        // A parent with the prefix is ended when the setup exits, which QProcess sees as a crash
        // exit. The other parent ends by itself and logs that it outlived the setup.
        QCOMPARE(p.exitStatus() == QProcess::CrashExit, bootstrapper);
        QCOMPARE(readText(m_machine->path(QStringLiteral("C:\\boot\\started.log"))).contains(name + QStringLiteral(" outlived")),
                 !bootstrapper);
    }
    // Both silent runs ended with code 0, whichever parent started them.
    QCOMPARE(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log"))).count(QStringLiteral("setup_finished code=0")), 2);
}

// Creates the application and runs every test slot of the class in order.
QTEST_MAIN(TestSetupWindow)
#include "tst_setupwindow.moc"
