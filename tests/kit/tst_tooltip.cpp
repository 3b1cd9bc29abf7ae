// A tool tip is a window of its own that takes its look from the widget it
// is shown for. Many pages clear their backgrounds with a rule that names no
// widget ("background:transparent;"), which reaches the tip too: on a display
// that does not composite, a tip without a background shows black. Every tip
// keeps the suite's white look, on a first show and when a showing tip is
// reused for another widget.
#include "kit/ui/cursorfilter.h"

#include <QApplication>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

QWidget* shownTip()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    }
    return nullptr;
}

} // namespace

class TestToolTip : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qApp->setStyleSheet(applicationStyleSheet());
        qApp->installEventFilter(new ClickableCursorFilter(qApp));
    }
    void cleanup() { QToolTip::hideText(); }

    void tipsKeepTheirLook_data()
    {
        QTest::addColumn<QString>("pageRule");
        QTest::newRow("no rule of the page") << QString();
        QTest::newRow("cleared background") << QStringLiteral("background:transparent;");
        QTest::newRow("cleared background and border") << QStringLiteral("background:transparent;border:none;");
        QTest::newRow("cleared widgets beside the page's own tip rule") << QStringLiteral(
            "QWidget { background:transparent; border:none; }"
            "QToolTip { background:#FFFFFF; color:#222222; border:1px solid #D9D9D9; }");
    }
    void tipsKeepTheirLook()
    {
        QFETCH(QString, pageRule);
        QWidget window;
        window.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
        auto* body = new QWidget(&window);
        body->setStyleSheet(pageRule);
        auto* layout = new QVBoxLayout(body);
        auto* first = new QLabel(QStringLiteral("旅行vlog.mp4"), body);
        auto* second = new QLabel(QStringLiteral("旅行vlog.mp4"), body);
        layout->addWidget(first);
        layout->addWidget(second);
        auto* outer = new QVBoxLayout(&window);
        outer->addWidget(body);
        window.resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The first show makes the tip; the second reuses it while it shows.
        const QStringList texts{QStringLiteral("路径：C:/Users/Demo/Videos/旅行vlog.mp4"),
                                QStringLiteral("路径：C:/Users/Demo/Documents/素材/一段更长的路径/旅行vlog.mp4")};
        const QList<QLabel*> targets{first, second};
        for (int i = 0; i < 2; ++i) {
            QToolTip::showText(targets.at(i)->mapToGlobal(QPoint(4, 4)), texts.at(i), targets.at(i));
            QWidget* tip = shownTip();
            QVERIFY2(tip, "no tip shown");
            QCOMPARE(QToolTip::text(), texts.at(i));
            const QImage picture = tip->grab().toImage();
            QVERIFY(picture.width() > 4 && picture.height() > 4);
            const int y = picture.height() / 2;
            QCOMPARE(QColor(picture.pixel(picture.width() - 3, y)).name(QColor::HexArgb), QStringLiteral("#ffffffff"));
            QCOMPARE(QColor(picture.pixel(2, 2)).name(QColor::HexArgb), QStringLiteral("#ffffffff"));
            QCOMPARE(QColor(picture.pixel(0, y)).name(QColor::HexArgb), QStringLiteral("#ffd9d9d9"));
            // The whole text fits the tip as it is styled.
            QVERIFY2(tip->width() >= tip->sizeHint().width() && tip->height() >= tip->sizeHint().height(),
                     qPrintable(QStringLiteral("%1x%2 for %3x%4")
                                    .arg(tip->width())
                                    .arg(tip->height())
                                    .arg(tip->sizeHint().width())
                                    .arg(tip->sizeHint().height())));
        }
    }
};

QTEST_MAIN(TestToolTip)
#include "tst_tooltip.moc"
