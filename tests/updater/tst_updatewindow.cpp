// Update's window in process: versions, states, the command line, the
// progress text, a whole run against a local server and the start of the
// main program after it.

#include "updatefixture.h"

#include "updater/ui/updatewindow.h"
#include "updater/updatehttp.h"
#include "updater/updateversion.h"

#include "tests/support/screenbeneath.h"
#include "tests/support/testmachine.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScopeGuard>
#include <QtTest>

using kupdate::UpdateWindow;
using State = kupdate::UpdateWindow::State;

// Registers State as a metatype so that QTest::addColumn<State> in states_data and QFETCH(State,
// ...) in states can carry it through a data row.
Q_DECLARE_METATYPE(UpdateWindow::State)

namespace {

// Puts a program name in front of the switches, so the window gets a command line whose first
// element is the program and whose switches follow.
QStringList argv(const QStringList& args)
{
    return QStringList{QStringLiteral("Update.exe")} + args;
}

} // namespace

class TestUpdateWindow : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the sign of compareVersions(a, b): -1 when a is older, 0 when equal, 1 when
    // newer. The parts compare as numbers, so 5 < 10 gives -1 for v1.0.5 against 1.0.10, where a
    // text comparison would order them the other way.
    void versions_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("prefix dropped, parts as numbers") << "v1.0.5" << "1.0.10" << -1;
        QTest::newRow("every leading v") << "vv1.1" << "1.1.0" << 0;
        QTest::newRow("upper V") << "V1.0.1" << "v1.0.1" << 0;
        // A version with parts is newer than a text with none.
        QTest::newRow("no parts") << "V1.0.1" << "--" << 1;
        QTest::newRow("longer newer") << "1.0" << "1.0.0.1" << -1;
        // The second part does not fit an int, and the row expects it to compare equal to 1.0. So
        // it ends up weighing like a 0. Row two shows that a missing part also counts as 0.
        QTest::newRow("too large part") << "1.99999999999" << "1.0" << 0;
    }
    // Both orders are checked, so every row also proves the comparison is antisymmetric. For the 0
    // rows this means equal both ways.
    void versions()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(kupdate::compareVersions(a, b), order);
        QCOMPARE(kupdate::compareVersions(b, a), -order);
    }

    void versionTexts()
    {
        // Surrounding spaces are trimmed and every leading v or V is dropped, whatever its case.
        QCOMPARE(kupdate::stripVersionPrefix(" vV1.2 "), QStringLiteral("1.2"));
        // Each run of digits is one part, so the letters of a suffix such as -beta7 are skipped
        // and its 7 becomes a fourth part.
        QCOMPARE(kupdate::versionParts("v1.0.5-beta7"), (QList<int>{1, 0, 5, 7}));
        // A text without digits has no parts. The no-parts row of versions_data rests on this.
        QVERIFY(kupdate::versionParts("--").isEmpty());
    }

    // Each row fixes what the constructor settles on from the switches alone: the state, the title
    // and action texts, the action button's visibility and enabled flag, whether progress shows,
    // and the stacked page index.
    void states_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("actionShown");
        QTest::addColumn<bool>("actionEnabled");
        QTest::addColumn<bool>("progressShown");
        QTest::addColumn<int>("page");
        QTest::newRow("no switches") << QStringList() << State::Latest << "Orvelle"
                                     << "恭喜您已经是最新版本，无需升级！" << true << false << false << 0;
        QTest::newRow("same version") << QStringList{"--current-version=v1.0.5", "--latest-version=1.0.5"}
                                      << State::Latest << "Orvelle" << "恭喜您已经是最新版本，无需升级！" << true
                                      << false << false << 0;
        // With -start=0 and a newer latest version the window offers an enabled upgrade action.
        // The base URL points at port 1 on loopback, but no request is made, because nothing runs
        // until the action is clicked.
        QTest::newRow("from the menu") << QStringList{"-start=0", "--base-url=http://127.0.0.1:1/u/",
                                                      "--current-version=v1.0.5", "--latest-version=1.0.10"}
                                       << State::NewVersion << "发现新版本" << "立即升级" << true << true << false
                                       << 0;
    }
    void states()
    {
        QFETCH(QStringList, args);
        QFETCH(State, state);
        // The window is built but never shown, so only the constructor's work is being checked.
        UpdateWindow w(argv(args));
        QCOMPARE(w.state(), state);
        QFETCH(QString, title);
        QCOMPARE(w.titleText(), title);
        QFETCH(QString, action);
        QCOMPARE(w.actionText(), action);
        QFETCH(bool, actionShown);
        QCOMPARE(w.actionVisible(), actionShown);
        QFETCH(bool, actionEnabled);
        QCOMPARE(w.actionEnabled(), actionEnabled);
        QFETCH(bool, progressShown);
        QCOMPARE(w.progressVisible(), progressShown);
        QFETCH(int, page);
        QCOMPARE(w.stackPage(), page);
    }

    void arguments()
    {
        {
            UpdateWindow w(argv({"--host-x=100", "--host-y=50", "--host-width=800", "--host-height=600"}));
            // The four host switches make the host rectangle, and the window is centred on it. For
            // QRect(100, 50, 800, 600) the centre is (499, 349), and pos() is that point minus
            // half the window's size.
            QCOMPARE(w.hostRect(), QRect(100, 50, 800, 600));
            QVERIFY(!w.hasHostCenter());
            QCOMPARE(w.pos(), QRect(100, 50, 800, 600).center() - QPoint(w.width() / 2, w.height() / 2));
        }
        {
            // Size first, then position: the position keeps the far edges.
            UpdateWindow w(argv({"--host-width=800", "--host-height=600", "--host-x=100", "--host-y=50"}));
            // The size switches come first and make (0, 0, 800, 600). Setting x to 100 then moves
            // only the left edge, leaving the right edge at 799, so the width becomes 700.
            // Likewise y = 50 leaves a height of 550.
            QCOMPARE(w.hostRect(), QRect(100, 50, 700, 550));
        }
        {
            // The centre wins; a missing y counts as 0.
            UpdateWindow w(argv({"--host-x=100", "--host-y=50", "--host-width=800", "--host-height=600",
                                 "--host-center-x=300"}));
            // A centre given by switches takes the place of the host rectangle's centre, even when
            // only its x was given.
            QVERIFY(w.hasHostCenter());
            QCOMPARE(w.hostCenter(), QPoint(300, 0));
            QCOMPARE(w.pos(), QPoint(300 - w.width() / 2, 0 - w.height() / 2));
        }
        {
            UpdateWindow w(argv({"-start= 1 ", "--base-url= http://x/ ", "--work-dir=/w", "--latest-version=2",
                                 "-start=1", "--base-url=http://y/"}));
            QVERIFY(w.startedByMain());
            QCOMPARE(w.baseUrl(), QStringLiteral("http://y/"));
            QCOMPARE(w.workDir(), QStringLiteral("/w"));
        }
        {
            ktest::TestMachine machine;
            UpdateWindow w(argv({"--base-url=http://y/"}));
            // Without --work-dir, the work folder falls back to the application folder of the test
            // machine.
            QCOMPARE(w.workDir(), machine.appDir());
        }
    }

    void cornersShowWhatLiesBeneath_data()
    {
        QTest::addColumn<bool>("composites");
        QTest::newRow("no compositor") << false;
        QTest::newRow("compositor") << true;
    }
    // Around its rounded sheet and soft shadow the window is transparent:
    // without a compositor it paints there what lies beneath it, never
    // black, also after it was dragged elsewhere.
    void cornersShowWhatLiesBeneath()
    {
        // Each row runs the whole check once with compositing off and once with it on.
        QFETCH(bool, composites);
        const ktest::DisplayComposites display(composites);
        const QColor left(QStringLiteral("#78C8FF"));
        const QColor right(QStringLiteral("#FFC878"));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // A window the size of the whole screen, painted in the left colour. A child widget covers
        // its right half in the other colour, so one sampled pixel tells which half lies beneath
        // it.
        const auto desktop = ktest::plainWindowBeneath(screen, left);
        auto* rightHalf = new QWidget(desktop.get());
        rightHalf->setAttribute(Qt::WA_StyledBackground);
        rightHalf->setStyleSheet(QStringLiteral("background:%1;").arg(right.name()));
        // The right half starts at width / 2 and takes the remainder, so an odd width is still
        // covered. For a width of 1921 it starts at 960 and is 961 wide.
        rightHalf->setGeometry(screen.width() / 2, 0, screen.width() - screen.width() / 2, screen.height());
        rightHalf->show();
        QVERIFY(QTest::qWaitForWindowExposed(desktop.get()));

        // Same current and latest version: the window is up to date and starts no run while this
        // check samples it.
        UpdateWindow w(argv({"--current-version=v1.0.5", "--latest-version=1.0.5"}));
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Centred on the screen, across the border of the two halves.
        QVERIFY(w.geometry().left() < screen.width() / 2 && w.geometry().right() >= screen.width() / 2);
        // Samples the colour the window shows at p as if nothing blended it: its own painting, or
        // the backdrop where it leaves the pixel transparent.
        auto shown = [&](const QPoint& p) { return ktest::shownWithoutCompositing(&w, p); };
        const QPoint corner(0, 0);
        if (composites) {
            QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
            // With a compositor the corner pixel is left fully transparent, and sampled without
            // blending it reads as black.
            QCOMPARE(shown(corner), QColor(Qt::black));   // transparent, for the compositor to blend
            return;
        }
        // The window straddles the middle of the screen. Its top-left corner therefore lies over
        // the left half, and its bottom-right corner over the right half.
        QCOMPARE(shown(corner), left);
        QCOMPARE(shown(QPoint(w.width() - 1, w.height() - 1)), right);

        // Dragged by its top band up and to the left, partly off its old
        // place: beneath its new corners lies what it never covered before.
        const QPoint from = w.pos();
        // A press in the top band, 10 pixels down and 100 pixels in from the left, starts a drag.
        const QPoint press(100, 10);
        QTest::mousePress(&w, Qt::LeftButton, Qt::NoModifier, press);
        // The move is built by hand with LeftButton in its buttons, so the window reads it as
        // dragging. The global target is 100 pixels up and 100 pixels to the left of the press.
        const QPoint to = w.mapToGlobal(press) - QPoint(100, 100);
        QMouseEvent move(QEvent::MouseMove, w.mapFromGlobal(to), to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&w, &move);
        QTest::mouseRelease(&w, Qt::LeftButton, Qt::NoModifier, w.mapFromGlobal(to));
        // The window moves by exactly the drag's offset.
        QCOMPARE(w.pos(), from - QPoint(100, 100));
        QCOMPARE(shown(corner), left);
        QCOMPARE(shown(QPoint(w.width() - 1, w.height() - 1)), right);
        // A point inside the sheet, away from its rounded edges, shows the sheet's own white, not
        // the backdrop.
        QCOMPARE(shown(QPoint(20, 300)), QColor(Qt::white));
    }

    void progressTextStartsAtSixty()
    {
        // Started by the main program with a base URL and a newer version, the constructor already
        // sits on page 1. Its progress is at 60 % with the action hidden. The port-1 address
        // leaves nothing to reach.
        UpdateWindow w(argv({"-start=1", "--base-url=http://127.0.0.1:1/", "--latest-version=9"}));
        QCOMPARE(w.progressText(), QStringLiteral("已完成 60%"));
        QCOMPARE(w.progressBarValue(), 60);
        QVERIFY(w.progressVisible());
        QVERIFY(!w.actionVisible());
        QCOMPARE(w.stackPage(), 1);
    }

    void missingBaseUrl()
    {
        ktest::TestMachine machine;
        // Started with -start=1 but without --base-url, the window fails at once instead of
        // running.
        UpdateWindow w(argv({"-start=1", "--current-version=v1.0.5", "--latest-version=1.0.6"}));
        w.show();
        QCOMPARE(w.state(), State::Failed);
        QCOMPARE(w.titleText(), QStringLiteral("更新参数缺失"));
        QCOMPARE(w.actionText(), QStringLiteral("再试一次"));
        QCOMPARE(w.progressText(), QStringLiteral("已完成 0%"));
        // The bar's fill says what its text says.
        QCOMPARE(w.progressBarValue(), 0);
        // Retrying cannot help while the base URL is still missing, so the same failure stays.
        w.onActionClicked();
        QCOMPARE(w.state(), State::Failed);
        QCOMPARE(w.titleText(), QStringLiteral("更新参数缺失"));
    }

    // An error page is shown as its words, cut to the title's width; the
    // title never renders markup.
    void failureTitleIsPlainAndShort()
    {
        UpdateWindow w(argv({"--base-url=http://x/", "--latest-version=9"}));
        // An error message that carries a whole HTML page with a body of more than 4000
        // characters.
        const QString page = QStringLiteral("Error transferring - server replied: Not Found | <html><head><title>404"
                                            "</title></head><body><h1>Not Found</h1><p>%1</p></body></html>")
                                 .arg(QString(4000, QLatin1Char('x')));
        // The result is fed in directly. The window was never started, so no request is made.
        w.onUpdateFinished(false, page, false);
        QCOMPARE(w.state(), State::Failed);
        QVERIFY(!w.titleText().contains(QLatin1Char('<')));
        QVERIFY(w.titleText().size() < 60);
        QVERIFY(w.titleText().startsWith(QStringLiteral("Error")));
        // plainFailureText drops the tags and joins the words with spaces, cut to at most 120
        // characters. The title is cut further to under 60.
        const QString plain = kupdate::plainFailureText(page);
        QVERIFY2(plain.contains(QStringLiteral("Not Found | Not Found xxx")), qPrintable(plain));
        QVERIFY(plain.size() <= 120);
        // A short error page: its words, exactly.
        w.onUpdateFinished(false, QStringLiteral("Forbidden | <html><body><b>No</b> entry</body></html>"), false);
        QCOMPARE(w.titleText(), QStringLiteral("Forbidden | No entry"));
        // An empty message falls back to the generic failure title.
        w.onUpdateFinished(false, QString(), false);
        QCOMPARE(w.titleText(), QStringLiteral("更新失败"));
    }

    void launchWaitsForTheMainLock()
    {
        ktest::TestMachine machine;
        const QString dir = machine.appDir();
        const QString program = QDir(dir).filePath("Kestrune.exe");
        // A file at the main program's path, so the launch has a program to start.
        QVERIFY(ktest::writeBytes(program, "main"));
        UpdateWindow w(argv({"--base-url=http://x/", "--latest-version=9"}));
        QStringList started;
        // Replaces the real process start. It records the program and working folder and reports
        // success.
        w.setProgramStarterForTesting([&](const QString& p, const QString& wd) {
            started << p << wd;
            return true;
        });
        // The launch gives up waiting for the lock after 600 ms, so the blocked click settles
        // quickly.
        w.setLockWaitMsForTesting(600);
        w.show();
        // A successful finish turns the action into the start-program button.
        w.onUpdateFinished(true, QString(), false);
        QCOMPARE(w.actionText(), QStringLiteral("立即启动"));

        // A main program still quitting holds its lock.
        QProcess holder;
        // The guard kills the lock holder however the test ends, including when a QVERIFY returns
        // early.
        auto endHolder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished();
        });
        // A helper process next to the test binary, told to hold the lock file that
        // mainLockFilePath gives for the program.
        holder.start(QCoreApplication::applicationDirPath() + "/kupdatestandin",
                     {"--lock=" + kupdate::mainLockFilePath(program)});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(QFileInfo::exists(kupdate::mainLockFilePath(program)));
        QTest::qWait(200);
        // The lock is held. After the wait set above, the click gives up.
        w.onActionClicked();
        // The blocked launch leaves the window visible with the start button still enabled, so the
        // user can click again. The starter was never called.
        QTRY_COMPARE(w.titleText(), QStringLiteral("主程序正在退出，请稍后重试"));
        QVERIFY(started.isEmpty());
        QVERIFY(w.isVisible());
        QCOMPARE(w.actionText(), QStringLiteral("立即启动"));
        QVERIFY(w.actionEnabled());

        holder.kill();
        QVERIFY(holder.waitForFinished());
        // With the holder gone the lock is free. The click starts the program with its own folder
        // as the working folder, then hides the window.
        w.onActionClicked();
        QTRY_COMPARE(started, (QStringList{program, dir}));
        QTRY_VERIFY(!w.isVisible());
    }

    // No program file exists in the application folder. The click only hides the window and never
    // calls the starter.
    void launchWithoutMainProgramCloses()
    {
        ktest::TestMachine machine;
        UpdateWindow w(argv({"--base-url=http://x/", "--latest-version=9"}));
        bool started = false;
        // The assignment's value is true, so the lambda records the call and reports success in
        // one expression.
        w.setProgramStarterForTesting([&](const QString&, const QString&) { return started = true; });
        w.show();
        w.onUpdateFinished(true, QString(), false);
        w.onActionClicked();
        QVERIFY(!w.isVisible());
        QVERIFY(!started);
    }

    // A run from the window against a local server, then "立即启动".
    void wholeRunThenRestart()
    {
        ktest::TestMachine machine;
        const QString dir = machine.appDir();
        ktest::TestServer server(ktest::plainHttp());
        QVERIFY(server.start());
        ktest::ManifestFile main;
        main.name = "Kestrune.exe";
        main.content = "old";
        // The machine holds version 1.0.5 with the old content and its manifest. The server offers
        // 1.0.6 with the new content.
        QVERIFY(ktest::installFiles(dir, "1.0.5", {main}));
        main.content = "new";
        ktest::serveUpdate(server, "1.0.6", {main});

        // The base URL ends in /update/, matching the paths that serveUpdate answers on.
        UpdateWindow w(argv({"-start=1", "--base-url=" + server.baseUrl() + "/update/", "--current-version=v1.0.5",
                             "--latest-version=1.0.6"}));
        QStringList started;
        w.setProgramStarterForTesting([&](const QString& p, const QString&) {
            started << p;
            return true;
        });
        w.show();
        // Shown with -start=1, the window is already running and hides its action.
        QCOMPARE(w.state(), State::Running);
        QVERIFY(!w.actionVisible());
        QTRY_COMPARE_WITH_TIMEOUT(w.state(), State::Succeeded, 30000);
        QCOMPARE(w.titleText(), QStringLiteral("更新完成"));
        QCOMPARE(w.progressText(), QStringLiteral("已完成 100%"));
        QCOMPARE(w.progressBarValue(), 100);
        QCOMPARE(w.actionText(), QStringLiteral("立即启动"));
        QCOMPARE(ktest::readBytes(QDir(dir).filePath("Kestrune.exe")), QByteArray("new"));
        // Shown again (restored from the task bar): no second run.
        const int manifests = server.count("/update/filelists.xml");
        // A hide and show, as when the window is restored from the taskbar. The unchanged manifest
        // request count then proves no second run started.
        w.hide();
        w.show();
        QTest::qWait(300);
        QCOMPARE(w.state(), State::Succeeded);
        QCOMPARE(server.count("/update/filelists.xml"), manifests);
        w.onActionClicked();
        // The click starts the updated program at its path in the application folder.
        QTRY_COMPARE(started, QStringList{QDir(dir).filePath("Kestrune.exe")});
    }

    // A failed run offers "再试一次"; the retry shows "发现新版本" while it runs.
    void retryAfterFailure()
    {
        ktest::TestMachine machine;
        ktest::TestServer server(ktest::plainHttp());
        QVERIFY(server.start());
        // The manifest request answers with HTTP 500, so the first run fails.
        server.setReply("/update/filelists.xml", ktest::ServerReply::httpError(500, "down"));
        UpdateWindow w(argv({"-start=1", "--base-url=" + server.baseUrl() + "/update/", "--latest-version=9"}));
        w.show();
        QTRY_COMPARE_WITH_TIMEOUT(w.state(), State::Failed, 30000);
        QCOMPARE(w.actionText(), QStringLiteral("再试一次"));
        // Now the manifest request stalls. With the 1.5 s transfer timeout set next, the retry
        // fails by timeout instead of hanging.
        server.setReply("/update/filelists.xml", ktest::ServerReply::stall().after(0));
        // The timeout belongs to a process-wide HTTP manager instance, so it is set back to the
        // default at the end.
        kupdate::CHttpManager::instance()->setTransferTimeout(1500);
        w.onActionClicked();
        // The retry puts the window straight back into Running with the new-version title, before
        // any reply comes.
        QCOMPARE(w.state(), State::Running);
        QCOMPARE(w.titleText(), QStringLiteral("发现新版本"));
        QTRY_COMPARE_WITH_TIMEOUT(w.state(), State::Failed, 30000);
        kupdate::CHttpManager::instance()->setTransferTimeout(kupdate::CHttpManager::kDefaultTransferTimeoutMs);
    }
};

QTEST_MAIN(TestUpdateWindow)
#include "tst_updatewindow.moc"
