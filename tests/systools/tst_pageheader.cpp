// The header row of the startup, tweak and uninstall pages at the width the
// main window gives a page: a long summary and a long disk summary never push
// the buttons out and are never cut at the right; texts that fit are drawn
// as they are.

#include "systools/ui/pageheader.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QImage>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QtTest>

namespace {

const QString kLongTitle = QStringLiteral("发现<span style=\"color:#FF6767;\">128</span>款应用可卸载，释放空间"
                                          "<span style=\"color:#FF6767;\">923.90MB</span>");
const QString kLongSubtitle = QStringLiteral("C盘(系统盘)共237.90GB，可用152.30GB，清理文件不影响系统正常使用");

// A page's inner width (the page's 700 pixels less its margins of 19 and 16)
// holding the row with the page's 120 x 40 action button after it.
struct HeaderHost {
    QWidget host;
    SystoolsPageHeader h;
    QPushButton* action = nullptr;

    explicit HeaderHost(int width)
    {
        host.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
        host.setFixedWidth(width);
        auto* v = new QVBoxLayout(&host);
        v->setContentsMargins(0, 0, 0, 0);
        h = buildSystoolsPageHeader(&host, kLongSubtitle);
        action = new QPushButton(QStringLiteral("一键卸载"), &host);
        action->setFixedSize(120, 40);
        h.row->addWidget(action);
        v->addLayout(h.row);
        h.summary->setText(kLongTitle);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
    }
};

// The columns of a widget's picture that hold anything but the white
// background: first and last, or -1.
QPair<int, int> inkColumns(QWidget* w)
{
    const QImage img = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int first = -1, last = -1;
    for (int x = 0; x < img.width(); ++x) {
        for (int y = 0; y < img.height(); ++y) {
            if (qGray(img.pixel(x, y)) < 200) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    const qreal ratio = img.devicePixelRatio();
    return {first < 0 ? -1 : int(first / ratio), last < 0 ? -1 : int(last / ratio)};
}

} // namespace

class TestPageHeader : public QObject {
    Q_OBJECT
private slots:
    void longTextsFitAPageWidth();
    void textsThatFitAreDrawnAsTheyAre();
};

void TestPageHeader::longTextsFitAPageWidth()
{
    HeaderHost t(665);
    // The buttons keep their place inside the row.
    QVERIFY(t.action->geometry().right() < t.host.width());
    QVERIFY(t.h.refresh->geometry().left() > t.h.summary->geometry().right());
    QVERIFY(t.h.summary->width() < t.h.summary->sizeHint().width());

    // The title is drawn smaller, whole: its ink ends inside the label, and
    // it still spans most of it.
    auto* summary = static_cast<HeaderTextLabel*>(t.h.summary);
    QVERIFY(summary->drawnPixelSize() < 20);
    QVERIFY(summary->drawnPixelSize() >= 14);
    const QPair<int, int> title = inkColumns(summary);
    QVERIFY(title.first >= 0);
    QVERIFY2(title.second < summary->width() - 2, qPrintable(QString::number(title.second)));
    QVERIFY(title.second > summary->width() * 3 / 4);

    // The drive line is drawn a little smaller and whole.
    auto* subtitle = static_cast<HeaderTextLabel*>(t.h.subtitle);
    QVERIFY(!subtitle->isElided());
    QVERIFY(subtitle->drawnPixelSize() >= 10);
    const QPair<int, int> whole = inkColumns(subtitle);
    QVERIFY2(whole.second < subtitle->width() - 1, qPrintable(QString::number(whole.second)));

    // A line longer than even that ends in an ellipsis inside its label and
    // shows itself whole as the tool tip.
    subtitle->setText(kLongSubtitle + kLongSubtitle);
    QVERIFY(subtitle->isElided());
    const QPair<int, int> sub = inkColumns(subtitle);
    QVERIFY(sub.second < subtitle->width() - 1);
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), subtitle->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(subtitle, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), kLongSubtitle + kLongSubtitle);
    QToolTip::hideText();
}

void TestPageHeader::textsThatFitAreDrawnAsTheyAre()
{
    HeaderHost t(1200);
    auto* summary = static_cast<HeaderTextLabel*>(t.h.summary);
    auto* subtitle = static_cast<HeaderTextLabel*>(t.h.subtitle);
    QCOMPARE(summary->drawnPixelSize(), 20);
    QVERIFY(!subtitle->isElided());
    // Same picture as a plain label with the same text and style.
    QLabel plain;
    plain.setTextFormat(Qt::RichText);
    plain.setStyleSheet(QStringLiteral("font-size:20px;font-weight:500;color:#000000;background:#FFFFFF;"));
    QFont f = plain.font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    plain.setFont(f);
    plain.setText(kLongTitle);
    plain.resize(summary->size());
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    QCOMPARE(inkColumns(summary), inkColumns(&plain));
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), subtitle->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(subtitle, &help);
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
}

QTEST_MAIN(TestPageHeader)
#include "tst_pageheader.moc"
