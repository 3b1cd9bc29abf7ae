// ToggleSwitch: its signal on every real change, the knob's slide, clicks,
// silent changes and what it paints.

#include "systools/ui/toggleswitch.h"

#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Renders the switch and its children into an image of the widget's own size. The image is filled
// transparent first, so pixels the switch never paints keep alpha 0 and can be told apart from the
// track.
QImage paint(ToggleSwitch& s)
{
    QImage img(s.size(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    s.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

void finishSlide(ToggleSwitch& s)
{
    // Polls until the slide has stopped, for at most 2000 ms. A slide that never ends fails the
    // test here, instead of a later offset check failing with a confusing value.
    QTRY_COMPARE_WITH_TIMEOUT(s.animation()->state(), QAbstractAnimation::Stopped, 2000);
}

} // namespace

class TestToggleSwitch : public QObject {
    Q_OBJECT
private slots:
    void startsOffAtStandardSize();
    void setCheckedSignalsOnlyRealChanges();
    void clicksToggleAndQuickClicksReverse();
    void blockedSignalsStillSlide();
    void paintsTrackAndKnob();
};

void TestToggleSwitch::startsOffAtStandardSize()
{
    ToggleSwitch s;
    QCOMPARE(s.size(), QSize(40, 20));
    QVERIFY(!s.isChecked());
    QCOMPARE(s.offset(), 0);
    // Reads offset through the property system as well, so the value must be exposed as a Qt
    // property and not only through the getter.
    QCOMPARE(s.property("offset").toInt(), 0);
    QCOMPARE(s.animation()->duration(), 150);
}

void TestToggleSwitch::setCheckedSignalsOnlyRealChanges()
{
    ToggleSwitch s;
    QSignalSpy spy(&s, &ToggleSwitch::toggled);
    s.setChecked(false);
    QCOMPARE(spy.count(), 0);
    // Setting the value the switch already has starts no slide either.
    QCOMPARE(s.animation()->state(), QAbstractAnimation::Stopped);
    s.setChecked(true);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    s.setChecked(true);
    QCOMPARE(spy.count(), 1);
    finishSlide(s);
    // Checked puts the knob at offset 20. In the 40 by 20 widget the knob covers x 0 to 19 when
    // off and x 20 to 39 when on, which the paint test samples at x 10 and x 30.
    QCOMPARE(s.offset(), 20);
}

void TestToggleSwitch::clicksToggleAndQuickClicksReverse()
{
    ToggleSwitch s;
    s.show();
    // The clicks below need a shown, exposed window.
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    QSignalSpy spy(&s, &ToggleSwitch::toggled);

    // Any point of the widget toggles it. This click lands near the top-left corner and the
    // reversing one lands on the right half.
    QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    // Emitted at once, before the knob has moved.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QVERIFY(s.offset() < 20);
    QCOMPARE(s.animation()->endValue().toInt(), 20);

    // After 60 of the 150 ms the knob is between its ends. The reversing click must start the new
    // slide from that offset rather than jumping to an end first.
    QTest::qWait(60);
    const int midway = s.offset();
    QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(30, 10));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    QCOMPARE(s.animation()->startValue().toInt(), midway);
    QCOMPARE(s.animation()->endValue().toInt(), 0);
    finishSlide(s);
    QCOMPARE(s.offset(), 0);

    // Only the left button toggles, so a right click changes neither the state nor the signal
    // count.
    QTest::mouseClick(&s, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
    QCOMPARE(spy.count(), 2);
    QVERIFY(!s.isChecked());
}

void TestToggleSwitch::blockedSignalsStillSlide()
{
    ToggleSwitch s;
    QSignalSpy spy(&s, &ToggleSwitch::toggled);
    // Blocked signals hide toggled, but the state still changes and the knob still slides.
    s.blockSignals(true);
    s.setChecked(true);
    s.blockSignals(false);
    QCOMPARE(spy.count(), 0);
    QVERIFY(s.isChecked());
    finishSlide(s);
    QCOMPARE(s.offset(), 20);
}

void TestToggleSwitch::paintsTrackAndKnob()
{
    ToggleSwitch s;
    QImage off = paint(s);
    // Off shows a light grey track at x 30 and the white knob at x 10. On turns the track green at
    // x 5 and moves the knob to x 30.
    QCOMPARE(off.pixelColor(30, 10), QColor(220, 220, 220));
    QCOMPARE(off.pixelColor(10, 10), QColor(Qt::white));
    QCOMPARE(off.pixelColor(0, 0).alpha(), 0);   // rounded corner

    s.setChecked(true);
    finishSlide(s);
    QImage on = paint(s);
    QCOMPARE(on.pixelColor(5, 10), QColor(0, 200, 83));
    QCOMPARE(on.pixelColor(30, 10), QColor(Qt::white));
    QCOMPARE(on.pixelColor(39, 0).alpha(), 0);
}

QTEST_MAIN(TestToggleSwitch)
#include "tst_toggleswitch.moc"
