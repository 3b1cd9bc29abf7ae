// The sign-in dialog and the personal centre with the test server scripted:
// texts, results, the polling rhythm and its end, links, and the copy of the
// device code; and the loader of the QR picture.

#include "servertest.h"

#include "platform/shell.h"
#include "server/serverurl.h"
#include "server/systeminfo.h"
#include "server/ui/personalcenterdialog.h"
#include "server/ui/serverpictures.h"
#include "server/ui/wxlogindialog.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include "tests/support/modalhand.h"

#include <QMessageBox>
#include <QtTest>

using namespace servertest;
using ktest::ServerReply;

namespace {

// Drives WxLoginDialog and PersonalCenterDialog against the scripted test server held by the
// servertest Fixture. It also tests the free functions that decode QR pictures from data URLs and
// that filter addresses before they are opened. initTestCase starts the server once, and init
// calls f.fresh() and installs default replies before each test, so each test changes only the
// replies it needs. Modal windows are ended by LoginDialogRejecter or answered by ModalHand, so a
// failing test cannot hang. signIn() puts the client in a signed-in state with token "tok" through
// a direct poll request, and imageBytes and pngDataUrl build real 40×40 pictures for decoding.
QByteArray imageBytes(const char* format, QSize size = QSize(40, 40))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    img.save(&b, format);
    return bytes;
}

QString pngDataUrl()
{
    // This is the default qrUrl in init, so every dialog that fetches a code gets a picture that
    // decodes.
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(imageBytes("PNG").toBase64());
}

bool hasPicture(const QLabel* label)
{
    // A null pixmap means the label has only text, as when a code failed to load.
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// Ends any modal sign-in dialog after ms, so a failing test never waits on it
// for ever. Only while the test function that armed it runs: a timer left
// from an earlier function would cut off a later function's sign-in.
class LoginDialogRejecter {
public:
    // The timer is a member, so it stops when the rejecter is destroyed; a const local therefore
    // bounds it to the enclosing test function.
    explicit LoginDialogRejecter(int ms)
    {
        m_timer.setSingleShot(true);
        // The dialogs are looked up when the timer fires. That way it also reaches a sign-in
        // dialog created and run modally inside a button click.
        QObject::connect(&m_timer, &QTimer::timeout, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<WxLoginDialog*>(w))
                    d->reject();
        });
        m_timer.start(ms);
    }

private:
    QTimer m_timer;
};

// A limit no sign-in meets, however busy the machine.
constexpr int kNoSignInLastsMs = 120000;

} // namespace

class TestServerDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void pictureFromDataUrl_data();
    void pictureFromDataUrl();
    void oversizedPicturesAreRefused();
    void openableAddresses_data();
    void openableAddresses();

    void signInPollsAtAnIntervalUntilConfirmed();
    void closingStopsPolling();
    void newDialogForgetsTheOldCode();
    void fetchFailureTexts();
    void answerAfterTheDialogIsGone();
    void linksOpenOnlyWebPages();
    void dragOnlyFromTheTop();

    void personalCentreStates();
    void copyDeviceCode();
    void signOut();
    void signInFromThePersonalCentre();

private:
    void signIn()
    {
        // The request is made directly so no dialog is needed. The records are cleared afterwards,
        // so later request counts start from zero.
        f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "tok"}}));
        QVERIFY(Fixture::client()->requestWxPoll());
        f.server.clearRecords();
    }
    // One fixture serves every test function; its server is started once in initTestCase.
    Fixture f;
};

void TestServerDialogs::initTestCase()
{
    QString error;
    QVERIFY2(f.startServer(&error), qPrintable(error));
}

void TestServerDialogs::init()
{
    f.fresh();
    // sceneId is sent as a number, and polls later send it back as the string "31".
    f.server.setReply(kWxQr, ServerReply::ok({{"qrUrl", pngDataUrl()}, {"sceneId", 31}}));
    // By default a poll never confirms, so a dialog keeps polling until it is closed or rejected.
    f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 0}}));
    f.server.setReply(kMain, ServerReply::ok({{"nickname", "Wei"}}));
    f.server.setReply(kLogout, ServerReply::ok({}));
}

void TestServerDialogs::pictureFromDataUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("format");
    const QString png = QString::fromLatin1(imageBytes("PNG").toBase64());
    const QString jpeg = QString::fromLatin1(imageBytes("JPG").toBase64());
    QTest::newRow("png data URL") << "data:image/png;base64," + png << true << "png";
    // The format is returned as written, so capitals stay capitals. Bare Base64, or a prefix
    // without ';', gives no hint but still decodes.
    QTest::newRow("prefix in capitals") << "DATA:IMAGE/PNG;BASE64," + png << true << "PNG";
    QTest::newRow("bare Base64") << png << true << "";
    QTest::newRow("no ';' means no hint") << "data:image/png," + png << true << "";
    // The hint says PNG but the bytes are JPEG. The picture still loads, so a wrong hint does not
    // stop decoding.
    QTest::newRow("wrong hint") << "data:image/png;base64," + jpeg << true << "png";
    QTest::newRow("line breaks in the Base64") << "data:image/png;base64," + png.left(20) + "\r\n" + png.mid(20) << true
                                               << "png";
    QTest::newRow("data: without comma") << "data:image/png;base64" << false << "png";
    // A leading blank means the text is not taken as a data URL, and it is not valid Base64
    // either.
    QTest::newRow("blank before data:") << " data:image/png;base64," + png << false << "";
    QTest::newRow("not a picture") << "data:image/png;base64,AAAA" << false << "png";
    QTest::newRow("empty payload") << "data:image/png;base64,   " << false << "png";
    QTest::newRow("empty") << "" << false << "";
}

void TestServerDialogs::pictureFromDataUrl()
{
    QFETCH(QString, text);
    QFETCH(bool, loads);
    QFETCH(QString, format);
    QCOMPARE(dataUrlImageFormat(text), format);
    const QPixmap p = pixmapFromDataUrl(text);
    QCOMPARE(!p.isNull(), loads);
    if (loads)
        QCOMPARE(p.size(), QSize(40, 40));
}

void TestServerDialogs::oversizedPicturesAreRefused()
{
    // Only the width, kMaxQrImageSide + 1, is over the limit. The picture is tiny in bytes, so the
    // side limit alone refuses it.
    const QString huge = QStringLiteral("data:image/png;base64,")
                         + QString::fromLatin1(imageBytes("PNG", QSize(kMaxQrImageSide + 1, 2)).toBase64());
    QVERIFY(pixmapFromDataUrl(huge).isNull());
    QString longText = pngDataUrl();
    longText += QString(kMaxQrTextLength, QLatin1Char('A'));
    QVERIFY(pixmapFromDataUrl(longText).isNull());
    QVERIFY(!pixmapFromDataUrl(pngDataUrl()).isNull());
}

void TestServerDialogs::openableAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("opened");
    // The address is trimmed and its scheme lowered. Anything that is not http or https with a
    // host becomes an empty QUrl, whose toString is "".
    QTest::newRow("https") << "https://m.example/terms" << "https://m.example/terms";
    QTest::newRow("http, blanks around") << "  http://127.0.0.1:8080/kf?a=1 " << "http://127.0.0.1:8080/kf?a=1";
    QTest::newRow("capital scheme") << "HTTPS://m.example" << "https://m.example";
    QTest::newRow("file") << "file:///etc/passwd" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
    QTest::newRow("program") << "C:\\Windows\\system32\\cmd.exe" << "";
    QTest::newRow("ftp") << "ftp://m.example" << "";
    QTest::newRow("no host") << "https://" << "";
    QTest::newRow("empty") << "" << "";
}

void TestServerDialogs::openableAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, opened);
    QCOMPARE(openableServerUrl(text).toString(), opened);
}

void TestServerDialogs::signInPollsAtAnIntervalUntilConfirmed()
{
    // Two unconfirmed answers and then a confirmation, so exactly three polls are expected.
    f.server.queueReplies(kWxPoll, {ServerReply::ok({{"isLogin", 0}}), ServerReply::ok({{"isLogin", 0}}),
                                    ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "tok-9"}})});
    WxLoginDialog d;
    QCOMPARE(d.qrLabel()->text(), QStringLiteral("正在获取二维码"));
    QCOMPARE(d.findChild<QLabel*>(QStringLiteral("titleLabel"))->text(), QStringLiteral("绑定用户"));
    QCOMPARE(d.size(), QSize(420, 360));
    // If no confirmation ever comes, exec returns Rejected and the comparison fails instead of
    // waiting for ever.
    const LoginDialogRejecter rejecter(kNoSignInLastsMs);
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    QVERIFY(hasPicture(d.qrLabel()));
    QVERIFY(!d.isPolling());
    const QList<ktest::RecordedRequest> polls = f.server.requests(kWxPoll);
    QCOMPARE(polls.size(), 3);
    // Never back to back: each poll waits for the pause after the last answer.
    for (int i = 1; i < polls.size(); ++i)
        QVERIFY2(polls[i].receivedMs - polls[i - 1].receivedMs >= WxLoginDialog::kPollIntervalMs * 9 / 10,
                 qPrintable(QString::number(polls[i].receivedMs - polls[i - 1].receivedMs)));
    QCOMPARE(polls.first().json.value("sceneId").toString(), QStringLiteral("31"));
    // The confirmed sign-in is followed by the start-up data with the new token.
    QVERIFY(f.server.waitForRequests(kMain, 1));
    QCOMPARE(f.server.requests(kMain).first().json.value("accessToken").toString(), QStringLiteral("tok-9"));
    QCOMPARE(Fixture::client()->userInfo().accessToken, QStringLiteral("tok-9"));
}

void TestServerDialogs::closingStopsPolling()
{
    // The dialog is made on the heap and shown without exec, so the test can keep running, click
    // close and check it afterwards.
    auto* d = new WxLoginDialog;
    d->show();
    QTRY_VERIFY(hasPicture(d->qrLabel()));
    // Waiting for the first poll proves polling had started before the close.
    QTRY_COMPARE_WITH_TIMEOUT(f.server.count(kWxPoll), 1, 5000);
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
    QCOMPARE(d->result(), int(QDialog::Rejected));
    QVERIFY(!d->isPolling());
    const int polls = f.server.count(kWxPoll);
    // Polling would have asked again within one interval.
    QTest::qWait(WxLoginDialog::kPollIntervalMs + 500);
    QCOMPARE(f.server.count(kWxPoll), polls);
    delete d;
}

void TestServerDialogs::newDialogForgetsTheOldCode()
{
    QVERIFY(Fixture::client()->requestWxQr());
    QVERIFY(!Fixture::client()->qrUrl().isEmpty());
    f.server.setReply(kWxQr, ServerReply::httpError(500));
    WxLoginDialog d;
    QVERIFY(Fixture::client()->qrUrl().isEmpty());
    QTRY_COMPARE(d.qrLabel()->text(), QStringLiteral("二维码获取失败"));
    // The code fetch failed and no scene was received, so not even one poll may follow within an
    // interval.
    QTest::qWait(WxLoginDialog::kPollIntervalMs + 300);
    QCOMPARE(f.server.count(kWxPoll), 0);
}

void TestServerDialogs::fetchFailureTexts()
{
    struct Case {
        const char* name;
        ServerReply reply;
        QString text;
    };
    const QList<Case> cases = {
        {"refused", ServerReply::withSuccess(false, {{"qrUrl", pngDataUrl()}}), QStringLiteral("二维码获取失败")},
        {"empty code", ServerReply::ok({{"qrUrl", "  "}, {"sceneId", 1}}), QStringLiteral("二维码获取失败")},
        {"not a picture", ServerReply::ok({{"qrUrl", "data:image/png;base64,AAAA"}, {"sceneId", 1}}),
         QStringLiteral("二维码加载失败")},
    };
    for (const Case& k : cases) {
        f.server.setReply(kWxQr, k.reply);
        WxLoginDialog d;
        QTRY_VERIFY2(d.qrLabel()->text() == k.text, k.name);
        QVERIFY2(!hasPicture(d.qrLabel()), k.name);
    }
}

void TestServerDialogs::answerAfterTheDialogIsGone()
{
    // The delay lets the inner scope destroy the dialog before the answer arrives.
    f.server.setReply(kWxQr, ServerReply::ok({{"qrUrl", pngDataUrl()}, {"sceneId", 5}}).after(400));
    {
        WxLoginDialog d;
        QTRY_COMPARE(f.server.count(kWxQr), 1);
    }
    // The answer comes to a destroyed dialog: nothing happens, the client keeps the code.
    QTRY_COMPARE(Fixture::client()->sceneId(), 5);
    // The short wait lets any queued handling of the late answer run while this test is still
    // active.
    QTest::qWait(100);
}

void TestServerDialogs::linksOpenOnlyWebPages()
{
    // One address has blanks around it and the other uses the file scheme.
    f.server.setReply(kMain, ServerReply::ok({{"protocolUrl", " https://m.example/terms "},
                                              {"memberUrl", "file:///etc/passwd"}}));
    QVERIFY(Fixture::client()->requestMain());
    WxLoginDialog d;
    auto* agreement = d.findChild<QToolButton*>(QStringLiteral("agreementButton"));
    auto* privacy = d.findChild<QToolButton*>(QStringLiteral("privacyButton"));
    QCOMPARE(agreement->text(), QStringLiteral("用户协议"));
    QCOMPARE(privacy->text(), QStringLiteral("隐私政策"));
    // Addresses are bound when the dialog is built.
    f.server.setReply(kMain, ServerReply::ok({{"protocolUrl", "https://changed.example"}}));
    // The client now holds a new address, but the dialog built above must keep the old one.
    QVERIFY(Fixture::client()->requestMain());
    QStringList told;
    // Each message box is recorded and closed with Ok, so the refusal notice does not block the
    // clicks.
    ktest::ModalHand hand([&told](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            told << box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    agreement->click();
    privacy->click();
    // The platform layer is asked to open the web page only; the user hears
    // of the other.
    QCOMPARE(kplat::openedUrls(), QStringList{QStringLiteral("https://m.example/terms")});
    QCOMPARE(told, QStringList{QStringLiteral("无法打开链接：file:///etc/passwd")});

    // Empty addresses do nothing.
    f.server.setReply(kMain, ServerReply::ok({}));
    QVERIFY(Fixture::client()->requestMain());
    WxLoginDialog empty;
    empty.findChild<QToolButton*>(QStringLiteral("agreementButton"))->click();
    // The list still holds the single page opened earlier, so clicking with an empty address added
    // nothing.
    QCOMPARE(kplat::openedUrls().size(), 1);
}

void TestServerDialogs::dragOnlyFromTheTop()
{
    WxLoginDialog d;
    d.move(100, 100);
    d.show();
    // Press, move and release are sent straight to the dialog with matching local and global
    // points; the move carries the held left button.
    auto drag = [&d](QPoint at, QPoint by) {
        const QPoint global = d.mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &press);
        QMouseEvent move(QEvent::MouseMove, at + by, global + by, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, at + by, global + by, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&d, &release);
    };
    const QPoint start = d.pos();
    // A press 10 px from the top moves the dialog by the drag. A press at 120 px leaves it where
    // the first drag put it.
    drag(QPoint(200, 10), QPoint(30, 20));
    QCOMPARE(d.pos(), start + QPoint(30, 20));
    drag(QPoint(200, 120), QPoint(30, 20));
    QCOMPARE(d.pos(), start + QPoint(30, 20));
}

void TestServerDialogs::personalCentreStates()
{
    {
        // The signed-out state is checked in its own scope, before signIn() changes the client.
        PersonalCenterDialog d;
        QCOMPARE(d.size(), QSize(320, 384));
        QCOMPARE(d.bindButton()->text(), QStringLiteral("绑定微信"));
        QCOMPARE(d.copyButton()->text(), QStringLiteral("复制设备ID"));
    }
    signIn();
    PersonalCenterDialog d;
    QCOMPARE(d.bindButton()->text(), QStringLiteral("退出"));
    // The close button ends it as accepted, in every state.
    d.show();
    d.findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    QCOMPARE(d.result(), int(QDialog::Accepted));
}

void TestServerDialogs::copyDeviceCode()
{
    // Setting the clipboard first proves the copy replaced its content. The tooltip must appear
    // and then hide on its own within 5 s.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    PersonalCenterDialog d;
    d.show();
    d.copyButton()->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), deviceCode(deviceCodeHolder()));
    QCOMPARE(QGuiApplication::clipboard()->text().size(), 32);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("复制成功"));
    QTRY_VERIFY_WITH_TIMEOUT(!QToolTip::isVisible(), 5000);
}

void TestServerDialogs::signOut()
{
    signIn();
    {
        // Refused: the button comes back, the user stays signed in, the dialog stays.
        f.server.setReply(kLogout, ServerReply::httpError(500));
        PersonalCenterDialog d;
        d.show();
        d.bindButton()->click();
        // The button is disabled as soon as it is clicked and enabled again when the failure
        // arrives.
        QVERIFY(!d.bindButton()->isEnabled());
        QTRY_VERIFY(d.bindButton()->isEnabled());
        QCOMPARE(d.bindButton()->text(), QStringLiteral("退出"));
        QVERIFY(d.isVisible());
        QVERIFY(Fixture::client()->userInfo().isSignedIn());
    }
    // The delay keeps the sign-out in flight, so the second click lands on a disabled button.
    f.server.setReply(kLogout, ServerReply::ok({}).after(300));
    PersonalCenterDialog d;
    d.show();
    d.bindButton()->click();
    // No second sign-out while the first is in flight.
    QVERIFY(!d.bindButton()->isEnabled());
    d.bindButton()->click();
    QTRY_VERIFY(!d.isVisible());
    QCOMPARE(d.result(), int(QDialog::Accepted));
    QCOMPARE(d.bindButton()->text(), QStringLiteral("绑定微信"));
    // Two requests: one from the refused attempt and one from this one. Both carry the token "tok"
    // set by signIn().
    QCOMPARE(f.server.count(kLogout), 2);
    QCOMPARE(f.server.requests(kLogout).last().json.value("accessToken").toString(), QStringLiteral("tok"));
    QVERIFY(!Fixture::client()->userInfo().isSignedIn());
}

void TestServerDialogs::signInFromThePersonalCentre()
{
    f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "tok-3"}}));
    // The refresh of the start-up data after the sign-in fails: the sign-in stands.
    f.server.setReply(kMain, ServerReply::httpError(500));
    PersonalCenterDialog d;
    d.show();
    const LoginDialogRejecter rejecter(kNoSignInLastsMs);
    // Runs the sign-in dialog modally until the server confirms.
    d.bindButton()->click();
    QCOMPARE(d.bindButton()->text(), QStringLiteral("退出"));
    QVERIFY(d.isVisible());
    QCOMPARE(Fixture::client()->userInfo().accessToken, QStringLiteral("tok-3"));
    // Only one start-up data request was made, and it failed, yet the token from the poll is kept.
    QCOMPARE(f.server.count(kMain), 1);

    // A cancelled sign-in leaves the button as it was.
    Fixture::client()->resetForTesting();
    f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 0}}));
    PersonalCenterDialog again;
    again.show();
    const LoginDialogRejecter cancel(1500);
    again.bindButton()->click();
    QCOMPARE(again.bindButton()->text(), QStringLiteral("绑定微信"));
}

QTEST_MAIN(TestServerDialogs)
#include "tst_serverdialogs.moc"
