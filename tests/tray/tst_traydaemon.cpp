// The tray program's daemon with a stand-in main program (a real process
// with a registered window): the hand-over through the popup's button, the
// icon and the menu, the close request, and a second copy of Tamsel.exe.

#include "tipfixture.h"

#include "server/serviceinstall.h"
#include "tests/support/modalhand.h"
#include "standin.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"
#include "tray/ui/notifywidget.h"
#include "tray/ui/traydaemon.h"

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/services.h"
#include "platform/sessions.h"
#include "platform/tray.h"
#include "platform/winmsg.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <future>
#include <memory>
#include <unistd.h>

namespace {

const QString kTipArg = QStringLiteral("Kestrune.exe --tip-nid=7");

using ktest::StandIn;
using ktest::writeTipSeven;


QStringList started(const QString& folder)
{
    return ktest::stubLog(folder, QStringLiteral("started.log"));
}

// Waits, handling events, until the condition holds.
bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        if (condition())
            return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return condition();
}

// Runs an event loop until the application is asked to quit (0) or the time
// runs out (-1).
int runUntilQuit(int ms)
{
    // The application's own loop, which takes the quit and is ready for the
    // next one afterwards.
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    limit.start(ms);
    return QCoreApplication::exec();
}

} // namespace

class TrayDaemonTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void popupButtonHandsOver_data();
    void popupButtonHandsOver();
    void answeredCloseIsNotCutOff();
    void iconClickActivatesOnly();
    void absentMainProgramStartsWithoutArguments();
    void networkDown();
    void exitMenuEndsEverything();
    void closeRequestEndsTheProgram();
    void noTrayStillShowsThePopup();
    void iconAppearsWhenATrayDoes();
    void secondCopyExitsAndCloseEndsTheFirst();
};

void TrayDaemonTest::init()
{
    kplat::traytest::reset();
    kplat::traytest::setShellAccepts(true);
}

void TrayDaemonTest::cleanup()
{
    kplat::traytest::reset();
}

void TrayDaemonTest::popupButtonHandsOver_data()
{
    QTest::addColumn<QString>("mainProgram");   // how the stand-in runs; empty: none runs
    QTest::addColumn<QStringList>("windowLog");  // what the stand-in saw, in order
    QTest::addColumn<bool>("restarted");        // started again with the row
    const QString sent = QStringLiteral("copydata 1 tip-nid=7\\0");
    QTest::newRow("accepted") << QStringLiteral("--window=accept")
                              << QStringList{QStringLiteral("activate"), sent} << false;
    QTest::newRow("only a hidden window") << QStringLiteral("--window=accept --hidden")
                                          << QStringList{QStringLiteral("activate"), sent} << false;
    QTest::newRow("refused") << QStringLiteral("--window=refuse")
                             << QStringList{QStringLiteral("activate"), sent, QStringLiteral("close"),
                                            QStringLiteral("ended")}
                             << true;
    // Denied (an elevated main program): never reaches the handler.
    QTest::newRow("denied") << QStringLiteral("--window=deny")
                            << QStringList{QStringLiteral("activate"), QStringLiteral("close"), QStringLiteral("ended")}
                            << true;
    // Hung on the message: not answered in time, its close not answered
    // either, so it is ended by force (no "ended" of its own).
    QTest::newRow("silent") << QStringLiteral("--window=silent") << QStringList{QStringLiteral("activate"), sent}
                            << true;
    QTest::newRow("absent") << QString() << QStringList() << true;
    QTest::newRow("elsewhere ignored") << QStringLiteral("elsewhere") << QStringList() << true;
}

void TrayDaemonTest::popupButtonHandsOver()
{
    QFETCH(QString, mainProgram);
    QFETCH(QStringList, windowLog);
    QFETCH(bool, restarted);
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    QVERIFY(ktest::installStubProgram(m.appDir(), QStringLiteral("Kestrune.exe")));

    StandIn main;
    StandIn other;
    if (mainProgram == QLatin1String("elsewhere")) {
        // A main program of another installation: the same program, another folder.
        QVERIFY(other.start(m.root() + QStringLiteral("/other"), {QStringLiteral("--window=accept")}));
    } else if (!mainProgram.isEmpty()) {
        QVERIFY(main.start(m.appDir(), mainProgram.split(QLatin1Char(' '))));
    }

    TrayDaemon daemon;
    BottomRightNotifyWidget* popup = daemon.popup();
    QVERIFY(popup);
    popup->reopen();
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->currentNid(), 7);
    popup->cleanButton()->click();

    QVERIFY(!popup->isVisible());   // handed over: the popup goes
    if (main.process) {
        QVERIFY(waitFor([&] { return main.log().size() >= windowLog.size() + 1; }));
        QCOMPARE(main.log().mid(1), windowLog);
        if (restarted)
            QVERIFY(main.ended(1000));
        else
            QVERIFY(!main.ended(200));
    }
    if (other.process)
        QCOMPARE(other.log().size(), 1);   // only its own "window" line: never reached
    if (restarted)
        QVERIFY(waitFor([&] { return started(m.appDir()) == QStringList{kTipArg}; }));
    else
        QVERIFY(started(m.appDir()).isEmpty());
}

void TrayDaemonTest::answeredCloseIsNotCutOff()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    StandIn main;
    // Refuses the row, takes the close and needs 3.5 s to finish its work.
    QVERIFY(main.start(m.appDir(), {QStringLiteral("--window=refuse"), QStringLiteral("--close-after-ms=3500")}));
    TrayDaemon daemon;
    daemon.popup()->reopen();
    daemon.popup()->cleanButton()->click();
    QVERIFY(main.ended(1000));
    // It ended by itself once its work was done, not by force.
    QCOMPARE(main.log().mid(1), (QStringList{QStringLiteral("activate"), QStringLiteral("copydata 1 tip-nid=7\\0"),
                                             QStringLiteral("close"), QStringLiteral("ended")}));
    QVERIFY(waitFor([&] { return started(m.appDir()) == QStringList{kTipArg}; }));
}

void TrayDaemonTest::iconClickActivatesOnly()
{
    ktest::TestMachine m;
    StandIn main;
    QVERIFY(main.start(m.appDir(), {QStringLiteral("--window=accept")}));
    TrayDaemon daemon;
    QVERIFY(daemon.trayIcon()->isAdded());
    QCOMPARE(kplat::traytest::events(), QStringList{QStringLiteral("add Orvelle")});
    emit daemon.trayIcon()->activated();
    QVERIFY(waitFor([&] { return main.log().size() >= 2; }));
    QTest::qWait(300);
    QCOMPARE(main.log().mid(1), QStringList{QStringLiteral("activate")});   // no row for nid 0
    QVERIFY(started(m.appDir()).isEmpty());

    // "显示主界面" does the same.
    QMenu* menu = daemon.trayMenu();
    QVERIFY(menu);
    QAction* show = nullptr;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("显示主界面"))
            show = a;
    QVERIFY(show);
    show->trigger();
    QVERIFY(waitFor([&] { return main.log().size() >= 3; }));
    QCOMPARE(main.log().last(), QStringLiteral("activate"));
}

void TrayDaemonTest::absentMainProgramStartsWithoutArguments()
{
    ktest::TestMachine m;
    QVERIFY(ktest::installStubProgram(m.appDir(), QStringLiteral("Kestrune.exe")));
    TrayDaemon daemon;
    QVERIFY(daemon.openMainProgram(0));
    QVERIFY(waitFor([&] { return started(m.appDir()) == QStringList{QStringLiteral("Kestrune.exe")}; }));
}

void TrayDaemonTest::networkDown()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    QVERIFY(ktest::installStubProgram(m.appDir(), QStringLiteral("Kestrune.exe")));
    QVERIFY(kplat::sessionstate::setNetworkConnected(false));
    TrayDaemon daemon;
    daemon.popup()->reopen();
    QString title, text;
    ktest::ModalHand hand([&](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            title = box->windowTitle();
            text = box->text();
            box->accept();
        }
    });
    daemon.popup()->cleanButton()->click();
    QCOMPARE(hand.count(), 1);
    QCOMPARE(title, QStringLiteral("网络不可用"));
    QCOMPARE(text, QStringLiteral("当前无网络，请联网后继续。"));
    QVERIFY(daemon.popup()->isVisible());   // nothing handed over
    QTest::qWait(300);
    QVERIFY(started(m.appDir()).isEmpty());
}

void TrayDaemonTest::exitMenuEndsEverything()
{
    ktest::TestMachine m;
    // The keep-alive service, running.
    QVERIFY(ktest::installStubProgram(m.appDir(), QStringLiteral("Pellorin.exe")));
    kplat::ServiceConfig c;
    c.name = keepAliveServiceName();
    c.displayName = c.name;
    c.commandLine = QStringLiteral("\"%1\" --service").arg(kplat::windowsPath(m.appDir() + QStringLiteral("/Pellorin.exe")));
    QCOMPARE(kplat::services::create(c), kplat::services::kSuccess);
    QCOMPARE(kplat::services::start(c.name), kplat::services::kSuccess);
    const qint64 servicePid = kplat::services::processId(c.name);
    StandIn main;
    QVERIFY(main.start(m.appDir(), {QStringLiteral("--window=accept")}));

    TrayDaemon daemon;
    QAction* quit = nullptr;
    for (QAction* a : daemon.trayMenu()->actions())
        if (a->text() == QStringLiteral("退出"))
            quit = a;
    QVERIFY(quit);
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(runUntilQuit(15000), 0);
    QVERIFY(daemon.isShutDown());
    QCOMPARE(kplat::traytest::events(), (QStringList{QStringLiteral("add Orvelle"), QStringLiteral("remove")}));
    QVERIFY(main.ended(1000));
    QCOMPARE(main.log().mid(1), (QStringList{QStringLiteral("close"), QStringLiteral("ended")}));
    QVERIFY(waitForServiceState(c.name, kplat::ServiceState::Stopped, 5000));
    QVERIFY(kplat::waitForProcessExit(servicePid, 5000));
}

void TrayDaemonTest::closeRequestEndsTheProgram()
{
    ktest::TestMachine m;
    TrayDaemon daemon;
    QVERIFY(daemon.popupTimer()->isActive());
    const QList<kplat::WindowInfo> windows = kplat::topLevelWindows(kplat::currentProcessId());
    QCOMPARE(windows.size(), 1);
    QVERIFY(!windows.first().visible);
    const kplat::WindowId w = windows.first().id;
    auto closed = std::async(std::launch::async, [w] { return kplat::postCloseMessage(w); });
    // Without an icon and a timer it would be of no use, and it would keep
    // the keep-alive service from starting a new one: it quits.
    QCOMPARE(runUntilQuit(10000), 0);
    QVERIFY(closed.get());
    QVERIFY(daemon.isShutDown());
    QVERIFY(!daemon.popupTimer()->isActive());
    QVERIFY(!daemon.trayIcon()->isAdded());
}

void TrayDaemonTest::noTrayStillShowsThePopup()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    kplat::traytest::setShellAccepts(false);
    TrayDaemon daemon;
    QVERIFY(!daemon.trayIcon()->isAdded());
    QVERIFY(daemon.popupTimer()->isActive());
    QCOMPARE(daemon.popupTimer()->interval(), 30 * 60000);
    // Offscreen without the switch there is no tray either.
    kplat::traytest::reset();
    kplat::TrayIcon icon;
    QVERIFY(!icon.add(QStringLiteral(":/icon/Kestrune.ico"), QStringLiteral("Orvelle")));
}

// A tray that comes up after the program takes the icon that waited; once
// the program has shut down, none waits.
void TrayDaemonTest::iconAppearsWhenATrayDoes()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    {
        kplat::traytest::setShellAccepts(false);
        TrayDaemon daemon;
        QVERIFY(!daemon.trayIcon()->isAdded());
        QVERIFY(daemon.trayIcon()->isWaitingForTray());
        QSignalSpy later(daemon.trayIcon(), &kplat::TrayIcon::addedLater);
        kplat::traytest::setShellAccepts(true);
        QVERIFY(later.wait(30000));
        QVERIFY(daemon.trayIcon()->isAdded());
        QVERIFY(!daemon.trayIcon()->isWaitingForTray());
        QCOMPARE(kplat::traytest::events(), (QStringList{QStringLiteral("add Orvelle"), QStringLiteral("add Orvelle")}));
        daemon.shutdown();
        QVERIFY(!daemon.trayIcon()->isAdded());
        QCOMPARE(kplat::traytest::events().last(), QStringLiteral("remove"));
    }

    // Shut down while it waits: it waits no more.
    kplat::traytest::setShellAccepts(false);
    TrayDaemon waiting;
    QVERIFY(!waiting.trayIcon()->isAdded());
    QVERIFY(waiting.trayIcon()->isWaitingForTray());
    waiting.shutdown();
    QVERIFY(!waiting.trayIcon()->isWaitingForTray());
}

void TrayDaemonTest::secondCopyExitsAndCloseEndsTheFirst()
{
    ktest::TestMachine m;
    QVERIFY(ktest::placeBuiltProgram(QStringLiteral("Tamsel.exe"), m.appDir()));
    const QString program = QDir(m.appDir()).filePath(QStringLiteral("Tamsel.exe"));
    QProcess first;
    first.start(program, QStringList());
    QVERIFY(first.waitForStarted(5000));
    QVERIFY(waitFor([&] { return !kplat::topLevelWindows(first.processId()).isEmpty(); }));

    QProcess second;
    second.start(program, QStringList());
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);

    const kplat::WindowId w = kplat::topLevelWindows(first.processId()).first().id;
    QVERIFY(kplat::postCloseMessage(w));
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);
}

QTEST_MAIN(TrayDaemonTest)
#include "tst_traydaemon.moc"
