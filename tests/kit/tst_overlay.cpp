/*
 * Tests the overlay dialog helpers against a real window. createOverlayDialog builds a frameless,
 * translucent modal dialog that covers the host's top-level window and holds a card panel of the
 * requested size. execWithDimMask, execOverlayDialog and openWithDimMask run that dialog over a
 * dark mask widget. Each test uses whileOpen to act from inside the dialog's own event loop,
 * records what it sees, and checks it after the run returns. Masks are found by masksOf; they are
 * hidden when the dialog ends but freed only when deferred deletes are sent, so tests flush those
 * before checking that none remain.
 */
#include "kit/ui/overlaydialog.h"
#include "platform/backdrop.h"
#include "platform/display.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

#include <functional>

namespace {

// Finds mask widgets by their exact stylesheet text among the host's direct children only. A mask
// parented deeper, or styled with any other string, is not counted, so a change to the mask's
// style must be mirrored here.
QList<QWidget*> masksOf(QWidget* host)
{
    QList<QWidget*> masks;
    for (QWidget* w : host->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w->styleSheet() == QLatin1String("background: rgba(0, 0, 0, 120);"))
            masks.append(w);
    return masks;
}

// Runs check once the dialog's own event loop is running.
void whileOpen(QDialog* dialog, std::function<void()> check)
{
    // Using dialog as the timer's context means the lambda is dropped if the dialog is deleted
    // before the timer fires. A zero delay makes it fire only once an event loop runs, which here
    // is the loop inside the dialog's exec. QTRY_VERIFY then waits for the dialog to be shown
    // before check runs.
    QTimer::singleShot(0, dialog, [dialog, check] {
        QTRY_VERIFY(dialog->isVisible());
        check();
    });
}

} // namespace

class TestOverlay : public QObject {
    Q_OBJECT
private slots:
    void cardCentredOverTheWindow();
    void acceptAndRejectCodes_data();
    void acceptAndRejectCodes();
    void withoutHostOrDialog();
    void hostWindowClosedWhileOpen();
    void cardPaintsItsPicture();
    void openWithoutWaiting();
    void maskWithoutCompositorShowsTheWindowDarkened_data();
    void maskWithoutCompositorShowsTheWindowDarkened();
    void opaqueDialogShowsItsOwnBackground_data();
    void opaqueDialogShowsItsOwnBackground();
};

void TestOverlay::cardCentredOverTheWindow()
{
    QWidget window;
    window.resize(900, 600);
    // Passing a nested widget as host checks that the dialog attaches to that widget's top-level
    // window, not to the inner page.
    auto* inner = new QWidget(&window);   // a page deep in the window
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QDialog* dialog = createOverlayDialog(inner, QSize(420, 401));
    QCOMPARE(dialog->parentWidget(), &window);
    QVERIFY(dialog->isModal());
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(dialog->testAttribute(Qt::WA_TranslucentBackground));
    // The dialog takes the whole window's size (900x600), while the panel keeps the size that was
    // asked for.
    QCOMPARE(dialog->size(), QSize(900, 600));
    QWidget* panel = overlayPanel(dialog);
    QVERIFY(panel);
    QCOMPARE(panel, dialog->findChild<QWidget*>(QStringLiteral("panel")));
    QVERIFY(dynamic_cast<OverlaySvgPanel*>(panel));
    QCOMPARE(panel->size(), QSize(420, 401));

    auto* ok = new QPushButton(QStringLiteral("确定"), panel);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    QRect panelGeometry;
    int masksWhileOpen = -1;
    QRect maskGeometry;
    // The lambda captures locals by reference; they stay alive because execWithDimMask blocks
    // until the click below ends the run.
    whileOpen(dialog, [&] {
        panelGeometry = panel->geometry();
        const QList<QWidget*> masks = masksOf(&window);
        masksWhileOpen = masks.size();
        if (!masks.isEmpty())
            maskGeometry = masks.first()->geometry();
        ok->click();
    });
    QCOMPARE(execWithDimMask(dialog, inner), int(QDialog::Accepted));
    QCOMPARE(panelGeometry.size(), QSize(420, 401));
    // Centred horizontally: (900 - 420) / 2 = 240. Vertically, (600 - 401) / 2 = 99.5, so either
    // 99 or 100 is accepted.
    QCOMPARE(panelGeometry.x(), 240);
    QVERIFY(qAbs(panelGeometry.y() - 99) <= 1);
    // Exactly one mask exists while the dialog is open, and it covers the whole window from its
    // origin.
    QCOMPARE(masksWhileOpen, 1);
    QCOMPARE(maskGeometry, QRect(0, 0, 900, 600));

    // The mask disappears at once and is freed by the event loop.
    const QList<QWidget*> after = masksOf(&window);
    for (QWidget* m : after)
        QVERIFY(!m->isVisible());
    // Processing DeferredDelete events runs the queued deleteLater calls, which is what actually
    // removes the hidden mask.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(masksOf(&window).isEmpty());
    delete dialog;
}

void TestOverlay::acceptAndRejectCodes_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code");
    // Accept gives 1 and both reject paths give 0. done(7) shows that any code passed to done is
    // returned unchanged.
    QTest::newRow("accept button") << "accept" << 1;
    QTest::newRow("reject button") << "reject" << 0;
    QTest::newRow("escape") << "escape" << 0;
    QTest::newRow("done with a code") << "done" << 7;
}

void TestOverlay::acceptAndRejectCodes()
{
    QFETCH(QString, how);
    QFETCH(int, code);
    QWidget window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QDialog* dialog = createOverlayDialog(&window, QSize(320, 200));
    QWidget* panel = overlayPanel(dialog);
    auto* layout = new QVBoxLayout(panel);
    auto* yes = new QPushButton(QStringLiteral("确定"), panel);
    auto* no = new QPushButton(QStringLiteral("取消"), panel);
    layout->addWidget(yes);
    layout->addWidget(no);
    QObject::connect(yes, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(no, &QPushButton::clicked, dialog, &QDialog::reject);
    whileOpen(dialog, [&] {
        if (how == QLatin1String("accept"))
            QTest::mouseClick(yes, Qt::LeftButton);
        else if (how == QLatin1String("reject"))
            QTest::mouseClick(no, Qt::LeftButton);
        else if (how == QLatin1String("escape"))
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->done(7);
    });
    QCOMPARE(execWithDimMask(dialog, &window), code);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(masksOf(&window).isEmpty());
    dialog->deleteLater();
}

void TestOverlay::withoutHostOrDialog()
{
    // With no host, the dialog has no parent and takes the card size itself rather than a window's
    // size.
    QDialog* alone = createOverlayDialog(nullptr, QSize(320, 200));
    QVERIFY(!alone->parentWidget());
    QCOMPARE(alone->size(), QSize(320, 200));
    QCOMPARE(overlayPanel(alone)->size(), QSize(320, 200));
    delete alone;
    QCOMPARE(overlayPanel(nullptr), static_cast<QWidget*>(nullptr));

    QWidget window;
    window.resize(900, 600);
    window.show();
    // A null dialog gives 0 and leaves no mask behind, whether or not a host is given.
    QCOMPARE(execWithDimMask(nullptr, &window), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(masksOf(&window).isEmpty());
    QCOMPARE(execWithDimMask(nullptr, nullptr), 0);
}

void TestOverlay::hostWindowClosedWhileOpen()
{
    // The window goes away under the open dialog (the program quits, a page
    // is torn down): its mask and dialog go with it, and the call returns.
    QPointer<QWidget> window = new QWidget;
    window->resize(900, 600);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // QPointer fields become null when their objects are deleted, which is how the test sees that
    // the window, dialog and mask are all gone.
    QPointer<QDialog> dialog = createOverlayDialog(window, QSize(320, 200));
    QPointer<QWidget> mask;
    whileOpen(dialog, [&] {
        const QList<QWidget*> masks = masksOf(window);
        if (!masks.isEmpty())
            mask = masks.first();
        // Deleting the window from inside the dialog's loop also destroys the child dialog and the
        // mask, and the blocking call must still return 0.
        delete window.data();
    });
    QCOMPARE(execWithDimMask(dialog, window), 0);
    QVERIFY(!window);
    QVERIFY(!dialog);
    QVERIFY(!mask);

    // The run-and-delete form does not touch the gone dialog afterwards; a
    // dialog that outlives its run is deleted.
    window = new QWidget;
    window->resize(900, 600);
    window->show();
    dialog = createOverlayDialog(window, QSize(320, 200));
    whileOpen(dialog, [&] { delete window.data(); });
    // execOverlayDialog is expected to delete the dialog both when the host takes it down and when
    // the run ends normally, as the two null checks show.
    QCOMPARE(execOverlayDialog(dialog, window), 0);
    QVERIFY(!dialog);
    QWidget host;
    host.resize(900, 600);
    host.show();
    dialog = createOverlayDialog(&host, QSize(320, 200));
    whileOpen(dialog, [&] { dialog->accept(); });
    QCOMPARE(execOverlayDialog(dialog, &host), int(QDialog::Accepted));
    QVERIFY(!dialog);
}

void TestOverlay::cardPaintsItsPicture()
{
    QWidget host;
    OverlaySvgPanel panel(&host);
    panel.resize(332, 372);
    // Filling with transparent first means any pixel the panel does not paint keeps alpha 0, so
    // the corner and shadow checks measure only what the panel draws.
    QImage img(panel.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    panel.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pale green at the top of the sheet, white in its lower half, nothing
    // outside it.
    const QColor top = img.pixelColor(166, 12);
    QVERIFY(top.alpha() == 255 && top.green() > top.red());
    QCOMPARE(img.pixelColor(166, 300), QColor(Qt::white));
    QVERIFY(img.pixelColor(0, 0).alpha() < 40);
    // A soft shadow shows around the sheet, a little stronger on the right
    // (it is moved 1 to the right), fading outwards.
    const int left = img.pixelColor(3, 186).alpha();
    // x = 327 and x = 330 sit 5 and 2 pixels from the right edge. The shadow must be stronger at
    // 327 than at the left's 3, weaker further out at 330, and below alpha 30 overall.
    const int right = img.pixelColor(327, 186).alpha();
    const int farRight = img.pixelColor(330, 186).alpha();
    QVERIFY2(left >= 4 && right > left && farRight < right,
             qPrintable(QStringLiteral("%1 %2 %3").arg(left).arg(right).arg(farRight)));
    QVERIFY(right < 30);
}

void TestOverlay::openWithoutWaiting()
{
    // Shown modally over the darkened window; the call returns at once and
    // the mask goes with the dialog's end, or with the dialog itself.
    QWidget window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QDialog* dialog = createOverlayDialog(&window, QSize(320, 200));
    // openWithDimMask returns without waiting, so the dialog, its application modality and its
    // single mask can be checked straight away.
    openWithDimMask(dialog, &window);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(masksOf(&window).size(), 1);
    dialog->accept();
    // After accept the mask is still a child of the window, only hidden, until the deferred
    // deletes below run.
    QVERIFY(!masksOf(&window).first()->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(masksOf(&window).isEmpty());

    // The same dialog can be opened again after it was accepted. Deleting it outright also takes
    // its mask away once deferred deletes are flushed.
    openWithDimMask(dialog, &window);
    QCOMPARE(masksOf(&window).size(), 1);
    delete dialog;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(masksOf(&window).isEmpty());
}

void TestOverlay::maskWithoutCompositorShowsTheWindowDarkened_data()
{
    QTest::addColumn<int>("composites");
    QTest::newRow("no compositor") << 0;
    QTest::newRow("compositor") << 1;
}

// Around the card the user sees the window beneath, darkened: painted by the
// dialog itself where no compositor would show its transparent parts.
void TestOverlay::maskWithoutCompositorShowsTheWindowDarkened()
{
    QFETCH(int, composites);
    // Forces the platform's answer about compositing so both painting paths run on any test
    // machine. It is set back to -1 before any check, so a failing check, which returns from the
    // function, cannot leave it forced.
    kplat::faults::setDisplayComposites(composites);
    QWidget window;
    window.resize(900, 600);
    window.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    window.setAttribute(Qt::WA_StyledBackground);
    auto* mark = new QWidget(&window);
    mark->setAttribute(Qt::WA_StyledBackground);
    mark->setStyleSheet(QStringLiteral("background:#35B15E;"));
    mark->setGeometry(20, 20, 60, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QDialog* dialog = createOverlayDialog(&window, QSize(420, 401));
    QImage seen;
    bool paintedBeneath = false;
    whileOpen(dialog, [&] {
        // grab renders only what the dialog itself paints, so window content seen here must have
        // been painted beneath by the dialog, not blended in by a compositor.
        seen = dialog->grab().toImage();
        paintedBeneath = kplat::paintsBeneath(dialog);
        dialog->reject();
    });
    execWithDimMask(dialog, &window);
    delete dialog;
    kplat::faults::setDisplayComposites(-1);
    QVERIFY(!seen.isNull());
    QCOMPARE(paintedBeneath, !composites);
    // (5, 5) lies outside the centred card, on plain window background; (50, 50) lies on the green
    // mark, which spans 20 to 80.
    const QColor corner = seen.pixelColor(5, 5);
    const QColor onMark = seen.pixelColor(50, 50);
    if (composites) {
        // The compositor blends the window in: the dialog itself stays clear there.
        QCOMPARE(corner.alpha(), 0);
        return;
    }
    // White under 120/255 black, and the green square likewise darkened.
    QCOMPARE(corner.alpha(), 255);
    QVERIFY2(qAbs(corner.red() - 135) <= 3 && qAbs(corner.green() - 135) <= 3, qPrintable(corner.name()));
    QVERIFY2(qAbs(onMark.red() - 0x35 * 135 / 255) <= 3 && qAbs(onMark.green() - 0xB1 * 135 / 255) <= 3,
             qPrintable(onMark.name()));
}

void TestOverlay::opaqueDialogShowsItsOwnBackground_data()
{
    QTest::addColumn<int>("composites");
    QTest::newRow("no compositor") << 0;
    QTest::newRow("compositor") << 1;
}

// A dialog with a background of its own (a history list, a detail dialog)
// run over the darkened window: nothing of the window shows through it,
// also where its children leave their background transparent.
void TestOverlay::opaqueDialogShowsItsOwnBackground()
{
    QFETCH(int, composites);
    kplat::faults::setDisplayComposites(composites);
    QWidget window;
    window.resize(900, 600);
    window.setAttribute(Qt::WA_StyledBackground);
    window.setStyleSheet(QStringLiteral("background:#35B15E;"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // This is a plain QDialog with its own white background, not one from createOverlayDialog, so
    // it checks that execOverlayDialog paints nothing beneath such a dialog.
    auto* dialog = new QDialog(&window);
    dialog->setModal(true);
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    dialog->setFixedSize(600, 460);
    dialog->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto* layout = new QVBoxLayout(dialog);
    auto* body = new QWidget(dialog);
    // The transparent body covers the middle point (300, 230), so white there must come from the
    // dialog's own background, not from the window showing through.
    body->setStyleSheet(QStringLiteral("background:transparent;"));
    layout->addWidget(body);
    QImage seen;
    bool paintedBeneath = true;
    whileOpen(dialog, [&] {
        seen = dialog->grab().toImage();
        paintedBeneath = kplat::paintsBeneath(dialog);
        dialog->reject();
    });
    // No delete follows, because execOverlayDialog disposes of a dialog that outlives its run, as
    // hostWindowClosedWhileOpen checks.
    execOverlayDialog(dialog, &window);
    kplat::faults::setDisplayComposites(-1);
    QVERIFY(!seen.isNull());
    QVERIFY(!paintedBeneath);
    for (const QPoint& p : {QPoint(3, 3), QPoint(300, 230), QPoint(596, 456)})
        QCOMPARE(seen.pixelColor(p * seen.devicePixelRatio()), QColor(Qt::white));
}

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
