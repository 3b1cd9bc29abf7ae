// The title bar and its menu, the message boxes' look and the pointing-hand
// cursors of the application.

#include "kit/ui/cursorfilter.h"
#include "app/window/apptitlebarwidget.h"
#include "resources/resources.h"
#include "server/httpmanager.h"
#include "tests/support/screenbeneath.h"
#include "tests/support/stubprogram.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// These are widget tests that need a GUI application. Each test gets a new test machine, and the
// shared HTTP manager is reset before each test.
class TestTitleBar : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void userName();
    void avatarAndNameAskForTheUserCentre();
    void buttonsAndDrag();
    void menuTogglesUnderItsButton();
    void menuCornersShowTheWindowBeneath_data();
    void menuCornersShowTheWindowBeneath();
    void updateEntryStartsTheUpdater();
    void messageBoxButtons_data();
    void messageBoxButtons();
    void pointingCursorsAlsoForLaterWidgets();

private:
    std::unique_ptr<ktest::TestMachine> m_machine;
};

// The resources are registered once for all tests; the title-bar buttons take their icons from
// them, and a later test checks that those icons are not null.
void TestTitleBar::initTestCase()
{
    kestruneInitResources();
}

// The manager's shared state is reset so that a reply or setting left by an earlier test cannot
// change the title bar's behaviour in the next one.
void TestTitleBar::init()
{
    m_machine = std::make_unique<ktest::TestMachine>();
    CHttpManager::instance()->resetForTesting();
}

void TestTitleBar::cleanup()
{
    m_machine.reset();
}

// Before any name is set, the bar shows its default. Names that are blank or null are ignored, so
// the previous name stays, and other names are shown trimmed.
void TestTitleBar::userName()
{
    AppTitleBarWidget bar;
    QCOMPARE(bar.height(), 64);
    QCOMPARE(bar.userName(), QStringLiteral("SM-38472"));
    bar.setUserName(QStringLiteral("   "));
    QCOMPARE(bar.userName(), QStringLiteral("SM-38472"));
    bar.setUserName(QStringLiteral("  小明 "));
    QCOMPARE(bar.userName(), QStringLiteral("小明"));
    bar.setUserName(QString());
    QCOMPARE(bar.userName(), QStringLiteral("小明"));

    // A nickname from the server is shown as the text it is: markup in it
    // neither formats the bar nor loads a picture it names.
    const QString picture = QDir(m_machine->root()).filePath(QStringLiteral("dot.png"));
    QImage dot(1, 1, QImage::Format_ARGB32);
    dot.fill(Qt::red);
    QVERIFY(dot.save(picture));
    const QString markup = QStringLiteral("<img src=\"%1\"><b>x</b>").arg(picture);
    bar.setUserName(markup);
    QCOMPARE(bar.userName(), markup);
    auto* label = bar.findChild<QLabel*>(QStringLiteral("userName"));
    QVERIFY(label);
    // The label must be at least as wide as the markup laid out as plain characters. Rendered as
    // rich text, the 1×1 picture and the bold "x" would be far narrower, so this check fails if
    // the text is taken as markup.
    QVERIFY(label->sizeHint().width() >= label->fontMetrics().horizontalAdvance(markup));
}

void TestTitleBar::avatarAndNameAskForTheUserCentre()
{
    AppTitleBarWidget bar;
    bar.show();
    QSignalSpy centre(&bar, &AppTitleBarWidget::signUserCenter);
    for (const char* name : {"userName", "userIcon"}) {
        auto* label = bar.findChild<QLabel*>(QString::fromLatin1(name));
        QVERIFY(label);
        QCOMPARE(label->cursor().shape(), Qt::PointingHandCursor);
        // A release of the right button is enough: the user-centre request does not depend on
        // which button was released.
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(3, 3), Qt::RightButton, Qt::NoButton, Qt::NoModifier);
        // Consumed by the bar: it never reaches the label.
        QVERIFY(QCoreApplication::sendEvent(label, &release));
    }
    QCOMPARE(centre.count(), 2);
    // A press alone does not ask for the user centre; only the release does, so the count stays at
    // 2.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar.findChild<QLabel*>(QStringLiteral("userName")), &press);
    QCOMPARE(centre.count(), 2);
}

void TestTitleBar::buttonsAndDrag()
{
    QWidget window;
    window.setFixedSize(900, 600);
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new AppTitleBarWidget(&window);
    layout->addWidget(bar);
    layout->addStretch();
    window.move(100, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy min(bar, &AppTitleBarWidget::signMin);
    QSignalSpy close(bar, &AppTitleBarWidget::signClose);
    QSignalSpy menu(bar, &AppTitleBarWidget::signMenu);
    // Minimize and close only emit their signals: the bar neither hides nor closes the window
    // itself.
    bar->findChild<QPushButton*>(QStringLiteral("btnMin"))->click();
    bar->findChild<QPushButton*>(QStringLiteral("btnClose"))->click();
    QCOMPARE(min.count(), 1);
    QCOMPARE(close.count(), 1);
    for (const char* name : {"btnMenu", "btnMin", "btnClose"}) {
        auto* b = bar->findChild<QPushButton*>(QString::fromLatin1(name));
        QCOMPARE(b->size(), QSize(12, 12));
        QVERIFY(!b->icon().isNull());
    }
    bar->findChild<QPushButton*>(QStringLiteral("btnMenu"))->click();
    QCOMPARE(menu.count(), 1);
    // This closes the menu that the click opened, before the drag part of the test begins.
    bar->titleMenuPopup()->hide();

    // The window follows the mouse's global movement: a move of (30, 25) from the grip point moves
    // the frame's top-left corner by the same (30, 25). QTRY waits because the window system
    // applies the move later.
    const QPoint start = window.frameGeometry().topLeft();
    const QPoint grip = bar->mapToGlobal(QPoint(40, 20));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(40, 20), grip, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 45), grip + QPoint(30, 25), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &move);
    QTRY_COMPARE(window.frameGeometry().topLeft(), start + QPoint(30, 25));
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(70, 45), grip + QPoint(30, 25), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &release);
    // Once the button is released the drag has ended, so a later move, even one whose state still
    // claims the left button, must leave the window where it is.
    QMouseEvent after(QEvent::MouseMove, QPointF(90, 45), grip + QPoint(50, 25), Qt::NoButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &after);
    QTest::qWait(20);
    QCOMPARE(window.frameGeometry().topLeft(), start + QPoint(30, 25));
}

// The popup is built on the first call and not before. It is a Qt::Popup whose top edge sits 6 px
// below the bottom centre of the menu button, with the popup centred on that point. A second call
// hides it, and a third shows the same frame again, placed anew under the button after the window
// has moved.
void TestTitleBar::menuTogglesUnderItsButton()
{
    QWidget window;
    window.resize(700, 200);
    auto* bar = new AppTitleBarWidget(&window);
    bar->setGeometry(0, 0, 700, 64);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!bar->titleMenuPopup());
    bar->showTitleMenu();
    QFrame* popup = bar->titleMenuPopup();
    QVERIFY(popup);
    QVERIFY(popup->isVisible());
    QCOMPARE(popup->objectName(), QStringLiteral("titleMenuPopup"));
    QVERIFY(popup->windowFlags() & Qt::Popup);
    auto* button = bar->findChild<QPushButton*>(QStringLiteral("btnMenu"));
    const QPoint anchor = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
    QCOMPARE(popup->pos(), QPoint(anchor.x() - popup->width() / 2, anchor.y() + 6));
    const QList<QPushButton*> items = popup->findChildren<QPushButton*>(QStringLiteral("titleMenuItem"));
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0)->text(), QStringLiteral("联系客服"));
    QCOMPARE(items.at(1)->text(), QStringLiteral("检查更新"));
    QCOMPARE(items.at(0)->size(), QSize(164, 44));

    bar->showTitleMenu();
    QVERIFY(!popup->isVisible());
    window.move(window.pos() + QPoint(40, 10));
    bar->showTitleMenu();
    // Both placements are computed from the button's current global position, so a stale position
    // from the first show would fail this check.
    QCOMPARE(bar->titleMenuPopup(), popup);   // shown again, not rebuilt
    QVERIFY(popup->isVisible());
    const QPoint moved = button->mapToGlobal(QPoint(button->width() / 2, button->height()));
    QCOMPARE(popup->pos(), QPoint(moved.x() - popup->width() / 2, moved.y() + 6));
    // An entry hides the menu.
    items.at(1)->click();
    QVERIFY(!popup->isVisible());
}

void TestTitleBar::menuCornersShowTheWindowBeneath_data()
{
    QTest::addColumn<bool>("composites");
    QTest::newRow("no compositor") << false;
    QTest::newRow("compositor") << true;
}

// Around its rounded white surface the menu is transparent: a display that
// composites blends the window in, one that does not shows what the menu
// paints there itself, which must be the window beneath, never black.
void TestTitleBar::menuCornersShowTheWindowBeneath()
{
    // The display's compositing state for this row is held for the whole function.
    QFETCH(bool, composites);
    const ktest::DisplayComposites display(composites);
    const QColor colour(QStringLiteral("#78C8FF"));
    const auto window = ktest::plainWindowBeneath(QRect(0, 0, 700, 300), colour);
    auto* bar = new AppTitleBarWidget(window.get());
    bar->setGeometry(0, 0, 600, 64);
    bar->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    bar->showTitleMenu();
    QFrame* popup = bar->titleMenuPopup();
    QVERIFY(popup && popup->isVisible());
    // The popup must lie over the window so that the window's colour is what lies beneath its
    // transparent corners.
    QVERIFY(window->geometry().contains(popup->geometry()));
    // The two points, one pixel in from the top corners, lie outside the rounded white surface.
    const QList<QPoint> corners{QPoint(1, 1), QPoint(popup->width() - 2, 1)};
    for (const QPoint& corner : corners) {
        const QColor shown = ktest::shownWithoutCompositing(popup, corner);
        if (composites) {
            QVERIFY(popup->testAttribute(Qt::WA_TranslucentBackground));
            // With a compositor, the menu leaves these pixels transparent. Read without
            // compositing they come out dark, since the blending is the compositor's job.
            QVERIFY2(shown.value() < 60, qPrintable(shown.name()));   // left to the compositor
        } else {
            // Without a compositor, the menu paints the window's colour there itself, which must
            // be within 40 per channel of #78C8FF.
            QVERIFY2(qAbs(shown.red() - colour.red()) <= 40 && qAbs(shown.green() - colour.green()) <= 40
                         && qAbs(shown.blue() - colour.blue()) <= 40,
                     qPrintable(shown.name()));
        }
    }
    // The surface itself is still the menu's white.
    QCOMPARE(ktest::shownWithoutCompositing(popup, QPoint(popup->width() - 24, 40)),
             QColor(Qt::white));
    popup->hide();
}

void TestTitleBar::updateEntryStartsTheUpdater()
{
    QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window.setFixedSize(900, 600);
    auto* bar = new AppTitleBarWidget(&window);
    window.move(100, 50);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // No Update.exe: nothing.
    bar->onTitleMenuAction(QStringLiteral("update"));
    // The wait gives any start that might wrongly happen time to be logged before the log is
    // checked.
    QTest::qWait(100);
    QVERIFY(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty());

    // The stub program logs each command line it is started with to started.log, and that log is
    // what this test reads.
    QVERIFY(ktest::installStubProgram(m_machine->appDir(), QStringLiteral("Update.exe")));
    bar->onTitleMenuAction(QStringLiteral("update"));
    // An unknown action starts nothing: the log ends up with exactly one line, from the update
    // action.
    bar->onTitleMenuAction(QStringLiteral("unknown"));
    QTRY_VERIFY_WITH_TIMEOUT(!ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")).isEmpty(), 5000);
    // Starting the updater leaves the window's frame alone, and the host switches in the log are
    // taken from that frame.
    QCOMPARE(window.frameGeometry(), QRect(100, 50, 900, 600));
    QCOMPARE(ktest::stubLog(m_machine->appDir(), QStringLiteral("started.log")),
             QStringList({"Update.exe -start=0 --current-version=v1.0.5 --host-x=100 --host-y=50 --host-width=900 "
                          "--host-height=600 --host-center-x=549 --host-center-y=349"}));

    MainInfo info;
    info.remoteUrl = QStringLiteral("https://dl.example");
    info.latestVersionNo = QStringLiteral(" 1.2 ");
    // With no window there are no host switches. The latest version is trimmed but gets no "v",
    // while the current version does.
    QCOMPARE(buildMenuUpdaterArguments(info, nullptr).mid(0, 4),
             QStringList({"-start=0", "--base-url=https://dl.example", "--latest-version=1.2",
                          "--current-version=v1.0.5"}));
    // A base that is no web address is not handed on: the updater starts as
    // it does without one.
    for (const char* base : {"file:///C:/Windows", "\\\\host\\share", "ftp://dl.example", "https://"}) {
        info.remoteUrl = QString::fromLatin1(base);
        QCOMPARE(buildMenuUpdaterArguments(info, nullptr).mid(0, 3),
                 QStringList({"-start=0", "--latest-version=1.2", "--current-version=v1.0.5"}));
    }
}

// In these rows, a lone button is always labelled 确定. In a pair, Abort, Cancel, Close, Discard and
// No get 取消 and the rest get 确定, so Ignore with Open gives 确定 twice. Help keeps its own text, and
// a box with three standard buttons keeps Qt's texts.
void TestTitleBar::messageBoxButtons_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QStringList>("texts");
    using B = QMessageBox;
    QTest::newRow("Yes No") << int(B::Yes | B::No) << QStringList{"确定", "取消"};
    QTest::newRow("Ok Cancel") << int(B::Ok | B::Cancel) << QStringList{"确定", "取消"};
    QTest::newRow("Save Discard") << int(B::Save | B::Discard) << QStringList{"确定", "取消"};
    QTest::newRow("Retry Abort") << int(B::Retry | B::Abort) << QStringList{"确定", "取消"};
    QTest::newRow("Apply Close") << int(B::Apply | B::Close) << QStringList{"确定", "取消"};
    QTest::newRow("Ignore Open") << int(B::Ignore | B::Open) << QStringList{"确定", "确定"};
    QTest::newRow("one Close") << int(B::Close) << QStringList{"确定"};
    QTest::newRow("one No") << int(B::No) << QStringList{"确定"};
    QTest::newRow("Yes No Cancel keep") << int(B::Yes | B::No | B::Cancel) << QStringList{"&Yes", "&No", "Cancel"};
    QTest::newRow("Help Ok") << int(B::Help | B::Ok) << QStringList{"确定", "Help"};
}

void TestTitleBar::messageBoxButtons()
{
    QFETCH(int, buttons);
    QFETCH(QStringList, texts);
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("x"),
                    QMessageBox::StandardButtons(buttons));
    // The filter is installed only around show(), since it styles the box on show. The checks
    // after it is removed show that the texts and the style sheet stay.
    ClickableCursorFilter filter;
    qApp->installEventFilter(&filter);
    box.show();   // the filter styles the box when it is shown
    qApp->removeEventFilter(&filter);
    // Texts in any order: the box lays its buttons out by platform rules.
    QStringList shown;
    for (QAbstractButton* b : box.buttons())
        shown << b->text();
    std::sort(shown.begin(), shown.end());
    std::sort(texts.begin(), texts.end());
    QCOMPARE(shown, texts);
    QVERIFY(box.styleSheet().contains(QLatin1String("QMessageBox { background-color:#FFFFFF; }")));
    box.hide();
}

// applyPointingCursors gives the pointing hand to buttons and list viewports but not to labels.
// The app-wide filter then gives it to widgets created later once they are shown, which
// processEvents delivers, and to menus when they pop up.
void TestTitleBar::pointingCursorsAlsoForLaterWidgets()
{
    ClickableCursorFilter filter;
    qApp->installEventFilter(&filter);
    QWidget top;
    auto* layout = new QVBoxLayout(&top);
    auto* button = new QPushButton(QStringLiteral("b"), &top);
    auto* list = new QListWidget(&top);
    auto* label = new QLabel(QStringLiteral("l"), &top);
    layout->addWidget(button);
    layout->addWidget(list);
    layout->addWidget(label);
    applyPointingCursors(&top);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(list->viewport()->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);
    top.show();
    auto* later = new QPushButton(QStringLiteral("later"), &top);
    layout->addWidget(later);
    later->show();
    QCoreApplication::processEvents();
    QCOMPARE(later->cursor().shape(), Qt::PointingHandCursor);
    QMenu menu;
    menu.addAction(QStringLiteral("a"));
    menu.popup(QPoint(0, 0));
    QCOMPARE(menu.cursor().shape(), Qt::PointingHandCursor);
    menu.hide();
    applyPointingCursors(nullptr);
    qApp->removeEventFilter(&filter);
}

QTEST_MAIN(TestTitleBar)
#include "tst_titlebar.moc"
