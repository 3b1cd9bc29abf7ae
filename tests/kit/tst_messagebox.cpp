// The suite's one message box: its own look whatever the page's style, our
// icons, the text as written with room around it, centred on the window, and
// the helpers every page calls (the cleaners' confirmations included).
#include "kit/ui/cleandialogs.h"
#include "kit/ui/messagebox.h"

#include "tests/support/modalhand.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <functional>

namespace {

struct Seen {
    QString objectName;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QRect box;
    QRect textRect;
    QColor textColour;
    bool textFits = false;
    QRect inWindow;
    QImage iconImage;
    QString defaultText;
    QStringList buttons;
    QColor acceptColour;   // drawn at the accepting button's left edge, mid-height
};

// Opens a box with open(), records it, and answers with the button of text answer.
Seen seeBox(const std::function<void()>& open, const QString& answer)
{
    Seen seen;
    ktest::ModalHand hand([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        QTest::qWait(50);
        seen.objectName = box->objectName();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.format = box->textFormat();
        seen.box = box->frameGeometry();
        if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
            seen.textRect = QRect(label->mapTo(box, QPoint(0, 0)), label->size());
            seen.textColour = label->palette().color(QPalette::WindowText);
            // The whole text is shown: wrapped lines fit the label, the label the box.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                 : label->sizeHint().height();
            seen.textFits = label->height() >= needed && label->width() >= (label->wordWrap() ? 1 : label->sizeHint().width())
                && QRect(QPoint(0, 0), box->size()).contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size()));
        }
        if (auto* icon = box->findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label")))
            seen.iconImage = icon->pixmap(Qt::ReturnByValue).toImage();
        if (box->defaultButton())
            seen.defaultText = box->defaultButton()->text();
        for (QAbstractButton* b : box->buttons()) {
            seen.buttons << b->text();
            if (b->property("accept").toBool())
                seen.acceptColour = b->grab().toImage().pixelColor(6, b->height() / 2);
        }
        for (QAbstractButton* b : box->buttons())
            if (b->text() == answer) {
                b->click();
                return;
            }
        box->reject();
    });
    open();
    return seen;
}

} // namespace

class TestMessageBox : public QObject {
    Q_OBJECT
private slots:
    void ownLookCentredOnTheWindow();
    void questionsDefaultToTheSafeAnswer();
    void cleanersConfirmationsAreTheSuitesBox();
};

void TestMessageBox::ownLookCentredOnTheWindow()
{
    QWidget window;
    window.setGeometry(140, 90, 900, 600);
    // A page style that must not reach the box.
    auto* page = new QWidget(&window);
    page->setStyleSheet(QStringLiteral("QLabel { color:#FF0000; font-size:30px; } QPushButton { background:#000000; }"));
    page->setGeometry(window.rect());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const Seen seen = seeBox([&] { showWarning(page, QStringLiteral("提示"), QStringLiteral("<b>C:\\a.txt</b> 未能删除")); },
                             QStringLiteral("确定"));
    QCOMPARE(seen.objectName, QStringLiteral("suiteMessageBox"));
    QCOMPARE(seen.text, QStringLiteral("<b>C:\\a.txt</b> 未能删除"));
    QCOMPARE(seen.format, Qt::PlainText);
    QCOMPARE(seen.icon, QMessageBox::Warning);
    QCOMPARE(seen.textColour, QColor(0x33, 0x33, 0x33));
    QCOMPARE(seen.buttons, QStringList{QStringLiteral("确定")});
    // Our own drawing of the warning, not the style's.
    QVERIFY(!seen.iconImage.isNull());
    const QImage ours = messageIconPixmap(QMessageBox::Warning, 32, seen.iconImage.devicePixelRatio()).toImage();
    QCOMPARE(seen.iconImage.convertToFormat(QImage::Format_ARGB32), ours.convertToFormat(QImage::Format_ARGB32));
    // Centred on the window, with room around the text.
    const QPoint centre = window.frameGeometry().center();
    QVERIFY2((seen.box.center() - centre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(seen.box.center().x()).arg(seen.box.center().y())
                            .arg(centre.x()).arg(centre.y())));
    QVERIFY2(seen.textRect.left() >= 26 + 32, qPrintable(QString::number(seen.textRect.left())));
    QVERIFY(seen.textRect.top() >= 20);
    QVERIFY(seen.textFits);

    // A long question wraps inside the box instead of being cut.
    const QString longText = QStringLiteral("确定删除选中的 12 个重复文件吗？每组至少保留一个文件，删除后无法恢复。"
                                            "被删除的文件不进入回收站，请确认这些文件已不再需要。");
    const Seen wrapped = seeBox([&] { askQuestion(page, QStringLiteral("重复文件"), longText); }, QStringLiteral("取消"));
    QCOMPARE(wrapped.text, longText);
    QVERIFY(wrapped.textFits);
    QCOMPARE(wrapped.acceptColour, QColor(0x35, 0xB1, 0x5E));

    // A page whose style has no selector (it reaches every widget below it)
    // still leaves the box its own buttons.
    auto* plain = new QWidget(&window);
    plain->setStyleSheet(QStringLiteral("background-color:white;"));
    plain->setGeometry(window.rect());
    plain->show();
    const Seen onPlain = seeBox([&] { askQuestion(plain, QStringLiteral("卸载应用"), QStringLiteral("删除目录？"),
                                                  QStringLiteral("删除目录"), QStringLiteral("取消")); },
                                QStringLiteral("取消"));
    QCOMPARE(onPlain.acceptColour, QColor(0x35, 0xB1, 0x5E));
}

void TestMessageBox::questionsDefaultToTheSafeAnswer()
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool answer = true;
    Seen seen = seeBox([&] { answer = askQuestion(&window, QStringLiteral("卸载应用"), QStringLiteral("删除目录？"),
                                                  QStringLiteral("删除目录"), QStringLiteral("取消")); },
                       QStringLiteral("取消"));
    QVERIFY(!answer);
    QCOMPARE(seen.icon, QMessageBox::Question);
    QCOMPARE(seen.defaultText, QStringLiteral("取消"));
    QVERIFY(seen.buttons.contains(QStringLiteral("删除目录")));
    seen = seeBox([&] { answer = askQuestion(&window, QStringLiteral("卸载应用"), QStringLiteral("删除目录？"),
                                             QStringLiteral("删除目录"), QStringLiteral("取消")); },
                  QStringLiteral("删除目录"));
    QVERIFY(answer);
    // Escape is the safe answer too.
    seen = seeBox([&] { answer = askQuestion(&window, QStringLiteral("t"), QStringLiteral("x")); }, QString());
    QVERIFY(!answer);
}

// The WeChat cleaner's and the duplicate finder's confirmations and reports
// go through the cleaners' helpers: the same box.
void TestMessageBox::cleanersConfirmationsAreTheSuitesBox()
{
    QWidget window;
    window.resize(900, 600);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    bool yes = false;
    Seen seen = seeBox([&] { yes = askYesNo(&window, QStringLiteral("重复文件"), QStringLiteral("确定删除？")); },
                       QStringLiteral("确定"));
    QVERIFY(yes);
    QCOMPARE(seen.objectName, QStringLiteral("suiteMessageBox"));
    QCOMPARE(seen.buttons.size(), 2);
    QVERIFY(seen.buttons.contains(QStringLiteral("取消")));
    QCOMPARE(seen.defaultText, QStringLiteral("取消"));
    seen = seeBox([&] { showPlainTextMessage(&window, QMessageBox::Information, QStringLiteral("微信专清"),
                                             QStringLiteral("a<br>b")); },
                  QStringLiteral("确定"));
    QCOMPARE(seen.objectName, QStringLiteral("suiteMessageBox"));
    QCOMPARE(seen.format, Qt::PlainText);
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
