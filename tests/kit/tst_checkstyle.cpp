/*
 * Checks CheckIndicatorStyle, a proxy style that draws check-box and item-view check indicators
 * from SVG pictures chosen by state, and passes other primitives to its base style. Two helpers
 * paint into 40×40 transparent images. One draws through the style under test. The other renders
 * the expected picture with renderSvg and centres it, so each drawing test is a pixel comparison.
 * Other tests check several things: installCheckIndicatorStyle hands out one proxy that the
 * application owns; the application's style outlives the widgets; pictures are cached by state and
 * size; and a proxy built with no base takes the kind of the application's current style.
 */
#include "kit/ui/checkindicatorstyle.h"
#include "kit/ui/uihelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QTreeWidget>
#include <QtTest>

namespace {

// Draws one primitive through the given style into a fresh transparent 40×40 image. State_Enabled
// is always added to the state, so every comparison is of the enabled look; every caller here
// passes a null widget.
QImage paintIndicator(QStyle* style, QStyle::PrimitiveElement element, QStyle::State state, const QRect& rect,
                      QWidget* widget)
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    QStyleOptionButton opt;
    opt.rect = rect;
    opt.state = state | QStyle::State_Enabled;
    style->drawPrimitive(element, &opt, &p, widget);
    p.end();
    return img;
}

// Builds the image the style is expected to produce: the picture rendered at the rectangle's size
// and drawn centred on it. An empty rectangle falls back to 15×15. For QRect(20, 20, 0, 0) a
// 15-pixel picture lands at 20 + (0 − 15) / 2 = 20 − 7 = 13 on each axis, since integer division
// truncates toward zero.
QImage expectedIndicator(const QString& picture, const QRect& rect)
{
    QImage img(40, 40, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QSize size = rect.size().isEmpty() ? QSize(15, 15) : rect.size();
    const QPixmap pm = renderSvg(picture, size, nullptr, true);
    QPainter p(&img);
    p.drawPixmap(rect.x() + (rect.width() - pm.width()) / 2, rect.y() + (rect.height() - pm.height()) / 2, pm);
    p.end();
    return img;
}

} // namespace

class TestCheckStyle : public QObject {
    Q_OBJECT
private slots:
    void pictureForState_data();
    void pictureForState();
    void oneSharedStyleOverItsOwnBase();
    void applicationStyleSurvivesTheWidgets();
    void drawsTheChosenPictureCentred_data();
    void drawsTheChosenPictureCentred();
    void picturesAreCached();
    void otherElementsGoToTheBase();
    void checkBoxesAndItemViewsUseIt();
    void nullBaseFollowsTheApplicationStyle();
};

// The last two rows pin the precedence rules: State_NoChange wins even with State_On set, and a
// state with neither flag gets the unchecked picture, just as State_Off does.
void TestCheckStyle::pictureForState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("picture");
    QTest::newRow("off") << int(QStyle::State_Off) << ":/images/item_uncheck.svg";
    QTest::newRow("on") << int(QStyle::State_On) << ":/images/item_check.svg";
    QTest::newRow("partly") << int(QStyle::State_NoChange) << ":/images/item_midcheck.svg";
    QTest::newRow("partly wins over on") << int(QStyle::State_NoChange | QStyle::State_On) << ":/images/item_midcheck.svg";
    QTest::newRow("none") << int(QStyle::State_None) << ":/images/item_uncheck.svg";
}

void TestCheckStyle::pictureForState()
{
    QFETCH(int, state);
    QFETCH(QString, picture);
    // pictureFor is static, so the choice of picture is checked without any drawing.
    QCOMPARE(CheckIndicatorStyle::pictureFor(QStyle::State(state)), picture);
}

void TestCheckStyle::oneSharedStyleOverItsOwnBase()
{
    QCheckBox a, b;
    installCheckIndicatorStyle(&a);
    installCheckIndicatorStyle(&b);
    // A null widget is passed on purpose; the test only needs the call to return without
    // disturbing the proxy already installed.
    installCheckIndicatorStyle(nullptr);
    auto* sa = dynamic_cast<CheckIndicatorStyle*>(a.style());
    QVERIFY(sa);
    QCOMPARE(b.style(), a.style());
    // The proxy owns a base made for it, never the application's style, and
    // the application owns the proxy.
    QVERIFY(sa->baseStyle() != QApplication::style());
    // A matching objectName with a different object means the base is a separate instance of the
    // same kind as the application's style.
    QCOMPARE(sa->baseStyle()->objectName(), QApplication::style()->objectName());
    QCOMPARE(sa->parent(), qApp);
}

void TestCheckStyle::applicationStyleSurvivesTheWidgets()
{
    // QPointer turns null when its object is deleted, so the checks below catch either style being
    // destroyed along with the fifty check boxes.
    QPointer<QStyle> app = QApplication::style();
    QPointer<QStyle> shared;
    {
        for (int i = 0; i < 50; ++i) {
            auto* box = new QCheckBox;
            installCheckIndicatorStyle(box);
            shared = box->style();
            delete box;
        }
    }
    QVERIFY(app);
    QVERIFY(shared);
    // shared() must return the very proxy that installCheckIndicatorStyle put on the widgets.
    QCOMPARE(QPointer<QStyle>(CheckIndicatorStyle::shared()), shared);
    QCheckBox later;
    // A widget the proxy was never installed on still gets the application's style, so installing
    // on one widget does not change the application-wide style.
    QCOMPARE(later.style(), app.data());
}

void TestCheckStyle::drawsTheChosenPictureCentred_data()
{
    QTest::addColumn<int>("element");
    QTest::addColumn<int>("state");
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QString>("picture");
    QTest::newRow("checked box") << int(QStyle::PE_IndicatorCheckBox) << int(QStyle::State_On) << QRect(10, 10, 15, 15) << ":/images/item_check.svg";
    QTest::newRow("partly checked") << int(QStyle::PE_IndicatorCheckBox) << int(QStyle::State_NoChange | QStyle::State_On) << QRect(10, 10, 15, 15) << ":/images/item_midcheck.svg";
    // A non-square rectangle: the picture is rendered at 20×14 and centred, which checks that the
    // drawing follows the rectangle and not a fixed size.
    QTest::newRow("unchecked item") << int(QStyle::PE_IndicatorItemViewItemCheck) << int(QStyle::State_Off) << QRect(5, 7, 20, 14) << ":/images/item_uncheck.svg";
    QTest::newRow("empty rectangle") << int(QStyle::PE_IndicatorCheckBox) << int(QStyle::State_On) << QRect(20, 20, 0, 0) << ":/images/item_check.svg";
}

void TestCheckStyle::drawsTheChosenPictureCentred()
{
    QFETCH(int, element);
    QFETCH(int, state);
    QFETCH(QRect, rect);
    QFETCH(QString, picture);
    const QImage got = paintIndicator(CheckIndicatorStyle::shared(), QStyle::PrimitiveElement(element),
                                      QStyle::State(state), rect, nullptr);
    const QImage want = expectedIndicator(picture, rect);
    QCOMPARE(got, want);
    // Something was drawn: the pictures exist.
    bool any = false;
    for (int y = 0; y < got.height() && !any; ++y)
        for (int x = 0; x < got.width() && !any; ++x)
            any = qAlpha(got.pixel(x, y)) > 0;
    QVERIFY(any);
}

void TestCheckStyle::picturesAreCached()
{
    CheckIndicatorStyle style;   // over a base of the application style's kind
    // A freshly built proxy has drawn nothing, so its cache starts empty.
    QCOMPARE(style.cachedPictureCount(), 0);
    for (int i = 0; i < 10; ++i)
        paintIndicator(&style, QStyle::PE_IndicatorCheckBox, QStyle::State_On, QRect(0, 0, 15, 15), nullptr);
    // Ten draws with the same state and size add only one entry.
    QCOMPARE(style.cachedPictureCount(), 1);
    paintIndicator(&style, QStyle::PE_IndicatorCheckBox, QStyle::State_Off, QRect(0, 0, 15, 15), nullptr);
    paintIndicator(&style, QStyle::PE_IndicatorCheckBox, QStyle::State_Off, QRect(0, 0, 14, 14), nullptr);
    // State_On at 15, State_Off at 15 and State_Off at 14 make three entries, so both the state
    // and the size are part of the cache key.
    QCOMPARE(style.cachedPictureCount(), 3);
}

void TestCheckStyle::otherElementsGoToTheBase()
{
    // A radio button is not a check indicator, so the proxy's output must match its base's pixel
    // for pixel.
    const QImage viaProxy = paintIndicator(CheckIndicatorStyle::shared(), QStyle::PE_IndicatorRadioButton,
                                           QStyle::State_On, QRect(10, 10, 15, 15), nullptr);
    const QImage viaBase = paintIndicator(CheckIndicatorStyle::shared()->baseStyle(), QStyle::PE_IndicatorRadioButton,
                                          QStyle::State_On, QRect(10, 10, 15, 15), nullptr);
    QCOMPARE(viaProxy, viaBase);
}

void TestCheckStyle::checkBoxesAndItemViewsUseIt()
{
    // A real check box in each state draws the matching picture.
    const QList<QPair<Qt::CheckState, QString>> states = {
        {Qt::Checked, QStringLiteral(":/images/item_check.svg")},
        {Qt::PartiallyChecked, QStringLiteral(":/images/item_midcheck.svg")},
        {Qt::Unchecked, QStringLiteral(":/images/item_uncheck.svg")},
    };
    for (const auto& s : states) {
        QCheckBox box;
        // Tristate is needed, or setCheckState would not keep Qt::PartiallyChecked.
        box.setTristate(true);
        // A transparent background, zero spacing and a 14px indicator make the 14×14 widget show
        // nothing but the indicator, so it can be compared with the bare picture.
        box.setStyleSheet(QStringLiteral("QCheckBox { background: transparent; spacing:0; }"
                                         "QCheckBox::indicator { width: 14px; height: 14px; }"));
        installCheckIndicatorStyle(&box);
        box.setCheckState(s.first);
        box.resize(14, 14);
        QImage img(14, 14, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground leaves the window background out, so only the
        // style's drawing reaches the image.
        box.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        const QPixmap pm = renderSvg(s.second, QSize(14, 14), &box, true);
        QImage want(14, 14, QImage::Format_ARGB32_Premultiplied);
        want.fill(Qt::transparent);
        QPainter p(&want);
        p.drawPixmap((14 - pm.width()) / 2, (14 - pm.height()) / 2, pm);
        p.end();
        QCOMPARE(img, want);
    }
}

void TestCheckStyle::nullBaseFollowsTheApplicationStyle()
{
    // Not Qt's desktop default: the application's own choice of style.
    const QString before = QApplication::style()->objectName();
    // Picks a style that differs from the current one, so that following the application's choice
    // can be told apart from keeping the old kind: "windows", in any case, becomes Fusion, and
    // anything else becomes Windows.
    const QString other = before.compare(QLatin1String("windows"), Qt::CaseInsensitive) == 0
        ? QStringLiteral("Fusion") : QStringLiteral("Windows");
    QApplication::setStyle(other);
    QPointer<QStyle> app = QApplication::style();
    {
        CheckIndicatorStyle style;
        QCOMPARE(style.baseStyle()->objectName(), app->objectName());
        QVERIFY(style.baseStyle() != app.data());
    }
    // The application's style must survive the destruction of a proxy whose base was modelled on
    // it.
    QVERIFY(app);
    // The program's own style sheet wraps the application's style; the kind
    // underneath still counts.
    qApp->setStyleSheet(QStringLiteral("QToolTip{background:#FFFFFF;}"));
    {
        CheckIndicatorStyle style;
        // Compared in lower case because the name given to setStyle and the style's objectName
        // need not agree in case.
        QCOMPARE(style.baseStyle()->objectName().toLower(), other.toLower());
    }
    // Restores the style sheet and style, so later tests see the application as it was.
    qApp->setStyleSheet(QString());
    QApplication::setStyle(before);
}

QTEST_MAIN(TestCheckStyle)
#include "tst_checkstyle.moc"
