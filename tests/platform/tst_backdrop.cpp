// What translucent windows paint beneath their content on a display without
// compositing: the screen under them, taken as they are shown (also after
// they placed themselves while being shown, and again at every show), taken
// along when they move, or a picture given by the caller. Offscreen, and on
// a real X display without a compositor (Xvfb), where transparent pixels
// really show black and a moved window's pixels really go with it.

#include "platform/backdrop.h"
#include "tests/support/screenbeneath.h"
#include "tests/support/xvfbdisplay.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

namespace {

// A translucent pop-up with a rounded white sheet, as the suite's pop-ups are.
class RoundedPopup : public QWidget {
public:
    explicit RoundedPopup(const QPoint& placeWhenShown = QPoint(-1, -1))
        : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
        , m_placeWhenShown(placeWhenShown)
    {
        setAttribute(Qt::WA_TranslucentBackground);
        setFixedSize(200, 120);
        auto* sheet = new QWidget(this);
        sheet->setObjectName(QStringLiteral("sheet"));
        sheet->setAttribute(Qt::WA_StyledBackground);
        sheet->setStyleSheet(QStringLiteral("#sheet{background:#FFFFFF;border-radius:12px;}"));
        sheet->setGeometry(rect());
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        if (m_placeWhenShown.x() >= 0)
            move(m_placeWhenShown);   // as a window that places itself when shown
    }

private:
    QPoint m_placeWhenShown;
};

// The screen in two colours: left half and right half.
struct TwoColourDesk {
    QColor left{QStringLiteral("#78C8FF")};
    QColor right{QStringLiteral("#FFC878")};
    QRect screen = QGuiApplication::primaryScreen()->geometry();
    std::unique_ptr<QWidget> window = ktest::plainWindowBeneath(screen, left);
    TwoColourDesk()
    {
        auto* half = new QWidget(window.get());
        half->setAttribute(Qt::WA_StyledBackground);
        half->setStyleSheet(QStringLiteral("background:%1;").arg(right.name()));
        half->setGeometry(screen.width() / 2, 0, screen.width() - screen.width() / 2, screen.height());
        half->show();
    }
};

// The colour the screen shows at a global point.
QColor onScreen(const QPoint& p)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->grabWindow(0, p.x(), p.y(), 1, 1).toImage().pixelColor(0, 0) : QColor();
}

} // namespace

// Run by TestBackdrop::onARealDisplay as a program of its own on an Xvfb
// display, which has no compositor.
class TestBackdropOnDisplay : public QObject {
    Q_OBJECT
private slots:
    void cornersShowTheScreenBeneathAlsoAfterMoves();
};

void TestBackdropOnDisplay::cornersShowTheScreenBeneathAlsoAfterMoves()
{
    QVERIFY(!kplat::displayComposites());   // asked of the display itself
    TwoColourDesk desk;
    QVERIFY(QTest::qWaitForWindowExposed(desk.window.get()));
    const int middle = desk.screen.width() / 2;
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(QPoint(middle - 1, 10)), desk.left, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(QPoint(middle, 10)), desk.right, 60000);

    {
        // This display shows a window's transparent pixels black.
        RoundedPopup bare;
        bare.move(middle - 300, 450);
        bare.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bare));
        QTRY_COMPARE_WITH_TIMEOUT(onScreen(bare.geometry().center()), QColor(Qt::white), 60000);
        QCOMPARE(onScreen(bare.geometry().topLeft()), QColor(Qt::black));
    }

    RoundedPopup popup;
    QVERIFY(kplat::paintScreenBeneath(&popup));
    popup.move(middle - 300, 200);   // over the left half
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(popup.geometry().center()), QColor(Qt::white), 60000);
    for (const QPoint& corner : {popup.geometry().topLeft(), popup.geometry().bottomRight()})
        QCOMPARE(onScreen(corner), desk.left);   // not black

    // Dragged in small steps over the border onto the right half, as a
    // window follows the mouse.
    for (int step = 1; step <= 12; ++step) {
        kplat::moveOverScreen(&popup, popup.pos() + QPoint(30, -5));
        QCoreApplication::processEvents();
    }
    QCOMPARE(popup.pos(), QPoint(middle + 60, 140));
    // The display carried the window's pixels along; once it has painted
    // itself again its corners show what lies beneath the new place.
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(popup.geometry().topLeft()), desk.right, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(popup.geometry().bottomRight()), desk.right, 60000);
    QCOMPARE(onScreen(popup.geometry().topRight()), desk.right);
    QCOMPARE(onScreen(popup.geometry().center()), QColor(Qt::white));

    // Back across the border: the left corners over the left half again.
    kplat::moveOverScreen(&popup, QPoint(middle - 40, 300));
    QTRY_COMPARE_WITH_TIMEOUT(onScreen(popup.geometry().bottomLeft()), desk.left, 60000);
    QCOMPARE(onScreen(popup.geometry().topRight()), desk.right);
}

class TestBackdrop : public QObject {
    Q_OBJECT
private slots:
    void nothingChangesWhereTheDisplayComposites();
    void screenTakenAtEveryShow();
    void screenTakenWherePlacedWhileShown();
    void screenTakenAlongWhenMoved();
    void pictureLiesWhereItsAnchorLies();
    void onARealDisplay();
};

void TestBackdrop::nothingChangesWhereTheDisplayComposites()
{
    const ktest::DisplayComposites display(true);
    RoundedPopup popup;
    QVERIFY(!kplat::paintScreenBeneath(&popup));
    QVERIFY(!kplat::paintPictureBeneath(&popup, QPixmap(10, 10), nullptr));
    QVERIFY(!kplat::paintsBeneath(&popup));
    QVERIFY(popup.testAttribute(Qt::WA_TranslucentBackground));
    kplat::moveOverScreen(&popup, QPoint(30, 40));   // a plain move
    QCOMPARE(popup.pos(), QPoint(30, 40));
    kplat::moveOverScreen(nullptr, QPoint());
    QVERIFY(!kplat::paintScreenBeneath(nullptr));
}

void TestBackdrop::screenTakenAtEveryShow()
{
    const ktest::DisplayComposites display(false);
    TwoColourDesk desk;
    QVERIFY(QTest::qWaitForWindowExposed(desk.window.get()));
    RoundedPopup popup;
    QVERIFY(kplat::paintScreenBeneath(&popup));
    QVERIFY(kplat::paintScreenBeneath(&popup));   // once is enough; twice changes nothing
    QVERIFY(kplat::paintsBeneath(&popup));
    QVERIFY(!popup.testAttribute(Qt::WA_TranslucentBackground));
    const QList<QPair<QPoint, QColor>> places{{QPoint(50, 50), desk.left},
                                              {QPoint(desk.screen.width() - 250, 50), desk.right}};
    for (const auto& place : places) {
        popup.move(place.first);
        popup.show();
        QVERIFY(QTest::qWaitForWindowExposed(&popup));
        QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 0)), place.second);
        QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(199, 119)), place.second);
        QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(100, 60)), QColor(Qt::white));
        popup.hide();
    }
}

void TestBackdrop::screenTakenWherePlacedWhileShown()
{
    const ktest::DisplayComposites display(false);
    TwoColourDesk desk;
    QVERIFY(QTest::qWaitForWindowExposed(desk.window.get()));
    RoundedPopup popup(QPoint(desk.screen.width() - 250, 300));
    kplat::paintScreenBeneath(&popup);
    popup.move(50, 50);   // over the left half until it is shown
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QCOMPARE(popup.pos(), QPoint(desk.screen.width() - 250, 300));
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 0)), desk.right);
}

void TestBackdrop::screenTakenAlongWhenMoved()
{
    const ktest::DisplayComposites display(false);
    TwoColourDesk desk;
    QVERIFY(QTest::qWaitForWindowExposed(desk.window.get()));
    RoundedPopup popup;
    kplat::paintScreenBeneath(&popup);
    const int middle = desk.screen.width() / 2;
    popup.move(middle - 100, 200);   // across the border of the halves
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 0)), desk.left);
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(199, 0)), desk.right);
    // Up and to the right: the top corners lie where it never was.
    kplat::moveOverScreen(&popup, QPoint(middle - 20, 150));
    QCOMPARE(popup.pos(), QPoint(middle - 20, 150));
    // The display moves a window's pixels along with it: the window paints
    // itself again, or its old place's picture would stay on the screen.
    QTRY_COMPARE(ktest::lastShownWithoutCompositing(&popup, QPoint(199, 0)), desk.right);
    QCOMPARE(ktest::lastShownWithoutCompositing(&popup, QPoint(0, 0)), desk.left);
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 0)), desk.left);
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(199, 0)), desk.right);
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(199, 119)), desk.right);
    kplat::moveOverScreen(&popup, QPoint(middle - 20, 150));   // where it is: nothing to take
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 119)), desk.left);
}

void TestBackdrop::pictureLiesWhereItsAnchorLies()
{
    const ktest::DisplayComposites display(false);
    QWidget anchor(nullptr, Qt::Window | Qt::FramelessWindowHint);
    anchor.setGeometry(100, 100, 300, 200);
    anchor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&anchor));
    QPixmap picture(300, 200);
    picture.fill(QColor(QStringLiteral("#35B15E")));
    RoundedPopup popup;
    QVERIFY(kplat::paintPictureBeneath(&popup, picture, &anchor));
    QVERIFY(kplat::paintsBeneath(&popup));
    popup.move(250, 250);   // its lower right corner beyond the anchor
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    QCOMPARE(ktest::shownWithoutCompositing(&popup, QPoint(0, 0)), QColor(QStringLiteral("#35B15E")));
    // Beyond the anchor the picture ends: the window's own colour, not black.
    const QColor outside = ktest::shownWithoutCompositing(&popup, QPoint(199, 119));
    QCOMPARE(outside, popup.palette().color(QPalette::Window));
}

void TestBackdrop::onARealDisplay()
{
    ktest::XvfbDisplay x;
    QString why;
    QVERIFY2(x.start(&why), qPrintable(why));
    QProcess child;
    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("KESTRUNE_BACKDROP_ON_DISPLAY"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted(60000));
    QVERIFY(child.waitForFinished(600000));
    const QString output = QString::fromUtf8(child.readAll());
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("PASS   : TestBackdropOnDisplay::cornersShowTheScreenBeneathAlsoAfterMoves()")),
             qPrintable(output));
}

int main(int argc, char** argv)
{
    // The part that runs on the real display (see onARealDisplay).
    if (qEnvironmentVariable("KESTRUNE_BACKDROP_ON_DISPLAY") == QLatin1String("1")) {
        QApplication app(argc, argv);
        TestBackdropOnDisplay test;
        return QTest::qExec(&test, argc, argv);
    }
    QApplication app(argc, argv);
    TestBackdrop test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_backdrop.moc"
