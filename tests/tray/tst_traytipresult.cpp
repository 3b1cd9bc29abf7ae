// What a click on the tip popup's button gives the user when the main
// program can be neither handed the row nor started anew: a main program
// that took the close but is still finishing its work is brought forward as
// it is; otherwise the popup says in one line why nothing opened. And the
// tray menu's separator is a line one can see.

#include "tipfixture.h"

#include "standin.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"
#include "tray/ui/notifywidget.h"
#include "tray/ui/traydaemon.h"

#include "platform/tray.h"
#include "platform/uistartup.h"
#include "platform/winmsg.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

using ktest::StandIn;
using ktest::writeTipSeven;

} // namespace

class TrayTipResultTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        kplat::traytest::reset();
        kplat::traytest::setShellAccepts(true);
    }
    void cleanup() { kplat::traytest::reset(); }
    void finishingMainProgramIsBroughtForward();
    void failedStartIsSaidInThePopup();
    void menuSeparatorIsALine();
};

void TrayTipResultTest::finishingMainProgramIsBroughtForward()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    StandIn main;
    // Refuses the row, takes the close and goes on with its work far longer
    // than the tray program waits for it.
    QVERIFY(main.start(m.appDir(), {QStringLiteral("--window=refuse"), QStringLiteral("--close-after-ms=600000")}));
    tray::HandOverLimits limits;
    limits.closeAnsweredWaitMs = 300;
    TrayDaemon daemon(nullptr, limits);
    BottomRightNotifyWidget* popup = daemon.popup();
    popup->reopen();
    QVERIFY(popup->isVisible());
    popup->cleanButton()->click();

    // Brought forward as it is (no row: it is closing), and the popup goes.
    QVERIFY(!popup->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(main.log().mid(1),
                              (QStringList{QStringLiteral("activate"), QStringLiteral("copydata 1 tip-nid=7\\0"),
                                           QStringLiteral("close"), QStringLiteral("activate")}),
                              20000);
    QVERIFY(main.running());   // its work is never cut off
    QVERIFY(ktest::stubLog(m.appDir(), QStringLiteral("started.log")).isEmpty());   // no second copy
}

void TrayTipResultTest::failedStartIsSaidInThePopup()
{
    ktest::TestMachine m;
    QVERIFY(writeTipSeven());
    // No main program in the tray program's folder: nothing runs, nothing starts.
    QVERIFY(!QFileInfo::exists(QDir(m.appDir()).filePath(QStringLiteral("Kestrune.exe"))));
    TrayDaemon daemon;
    BottomRightNotifyWidget* popup = daemon.popup();
    popup->reopen();
    QVERIFY(!popup->noticeLabel()->isVisible());
    popup->cleanButton()->click();

    QVERIFY(popup->isVisible());
    QVERIFY(popup->noticeLabel()->isVisible());
    QCOMPARE(popup->noticeLabel()->text(), QStringLiteral("无法启动主程序，请重新安装后再试"));
    QCOMPARE(daemon.failureText(), popup->noticeLabel()->text());
    // One line, inside the popup, between the texts and the button.
    const QFontMetrics fm(popup->noticeLabel()->font());
    QVERIFY(fm.horizontalAdvance(popup->noticeLabel()->text()) <= popup->noticeLabel()->width());
    QVERIFY(popup->noticeLabel()->geometry().bottom() < popup->cleanButton()->geometry().top());
    QVERIFY(popup->noticeLabel()->geometry().top() > popup->descriptionLabel()->geometry().top());

    // The next tip starts clean.
    popup->reopen();
    QVERIFY(!popup->noticeLabel()->isVisible());
}

void TrayTipResultTest::menuSeparatorIsALine()
{
    ktest::TestMachine m;
    TrayDaemon daemon;
    QMenu* menu = daemon.trayMenu();
    QVERIFY(menu);
    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("显示主界面"));
    QVERIFY(actions.at(1)->isSeparator());
    QCOMPARE(actions.at(2)->text(), QStringLiteral("退出"));

    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    const QImage shot = menu->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    const QRect gap = menu->actionGeometry(actions.at(1));
    QVERIFY(gap.height() > 0);
    // Across the gap, one row is drawn in the suite's line colour over the
    // middle half of the menu's width, whatever shades the desktop's theme
    // gives its menus (the style's own separator is a faint shade of them,
    // which a desktop with white menus does not show at all).
    const QColor lineColour(0xD9, 0xD9, 0xD9);
    const QColor background = shot.pixelColor(QPoint(int(gap.center().x() * ratio), int((gap.top() - 2) * ratio)));
    QVERIFY(background.lightness() - lineColour.lightness() >= 24);
    bool line = false;
    for (int y = int(gap.top() * ratio); y <= int(gap.bottom() * ratio) && !line; ++y) {
        int drawn = 0;
        const int from = int((gap.left() + gap.width() / 4) * ratio);
        const int to = int((gap.right() - gap.width() / 4) * ratio);
        for (int x = from; x <= to; ++x)
            if (shot.pixelColor(x, y).rgb() == lineColour.rgb())
                ++drawn;
        line = drawn == to - from + 1;
    }
    QVERIFY2(line, "no visible line between the entries");
}

// The tray program's own start: its attributes and the suite's fonts, so
// the menu is drawn as the user sees it.
int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setAttribute(Qt::AA_UseSoftwareOpenGL);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    kplat::prepareApplicationUi();
    TrayTipResultTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_traytipresult.moc"
