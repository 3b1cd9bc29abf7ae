/*
 * Builds and runs the personal-center dialog. buildUi reads the user state and device code once
 * and lays out a title row, avatar, a device row with a copy button and an account row with a
 * sign-in or sign-out button over a background picture. The bind button's text doubles as the
 * state: onBindClicked either logs out on a worker thread through runServerCall or runs
 * WxLoginDialog modally, then swaps the text. Dragging is handed to WindowDrag.
 */
#include "personalcenterdialog.h"

#include "kit/ui/uihelpers.h"
#include "kit/ui/windowdrag.h"
#include "resources/resources.h"
#include "server/ui/dialogclosebutton.h"
#include "server/httpmanager.h"
#include "server/systeminfo.h"
#include "server/ui/serverworker.h"
#include "server/ui/wxlogindialog.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// Flat text-only button used for both action links; the caller supplies the style sheet.
QToolButton* textButton(const QString& text, const QString& style, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style);
    return b;
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:#E5E5E5;border:none;"));
    return line;
}

} // namespace

QString personalCenterSignInText()
{
    return QStringLiteral("绑定微信");
}

QString personalCenterSignOutText()
{
    return QStringLiteral("退出");
}

PersonalCenterDialog::PersonalCenterDialog(QWidget* parent)
    : QDialog(parent)
{
    // Resources are registered before buildUi loads the :/images pictures.
    kestruneInitResources();
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    // The size is fixed before buildUi, which sizes the background and content to rect().
    setFixedSize(320, 384);
    setStyleSheet(QStringLiteral("QDialog{background:#F6FDEB;}QToolTip{background:#FFFFFF;color:#222222;"
                                 "border:1px solid #E5E5E5;padding:4px 8px;}"));
    buildUi();
}

PersonalCenterDialog::~PersonalCenterDialog() = default;

void PersonalCenterDialog::buildUi()
{
    // Read once: the bind button's text reflects the sign-in state at opening, not later server
    // changes.
    const UserInfo user = CHttpManager::instance()->userInfo();
    // The first call in the process computes the device code here on the GUI thread; later calls
    // copy it.
    m_storedDeviceCode = deviceCode(deviceCodeHolder());

    m_background = new QLabel(this);
    m_background->setGeometry(rect());
    m_background->setScaledContents(false);
    m_background->setStyleSheet(QStringLiteral("background:#F6FDEB;border:none;"));
    m_background->setPixmap(renderSvg(QStringLiteral(":/images/persion_bk.svg"), size(), m_background, false));
    // Kept at the bottom of the sibling order, beneath the content widget.
    m_background->lower();

    auto* content = new QWidget(this);
    content->setGeometry(rect());
    content->setStyleSheet(QStringLiteral("background:#F6FDEB;"));
    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(16, 16, 16, 19);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = new QLabel(QStringLiteral("个人中心"), content);
    m_titleLabel->setStyleSheet(QStringLiteral("color:#111111;font-size:16px;font-weight:800;background:transparent;"));
    header->addWidget(m_titleLabel);
    header->addStretch();
    m_closeButton = makeDialogCloseButton(content, QSize(14, 14));
    // Closing accepts, so exec returns Accepted both for a plain close and after a sign-out.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(m_closeButton);
    root->addLayout(header);
    root->addSpacing(26);

    m_avatarLabel = new QLabel(content);
    m_avatarLabel->setFixedSize(80, 80);
    m_avatarLabel->setAlignment(Qt::AlignCenter);
    m_avatarLabel->setStyleSheet(QStringLiteral("background:transparent;"));
    m_avatarLabel->setPixmap(loadHiDpiPixmap(QStringLiteral(":/images/avatar.png"), QSize(80, 80), m_avatarLabel));
    root->addWidget(m_avatarLabel, 0, Qt::AlignHCenter);
    root->addSpacing(26);

    auto* device = new QWidget(content);
    auto* deviceLayout = new QVBoxLayout(device);
    deviceLayout->setContentsMargins(0, 0, 0, 0);
    deviceLayout->setSpacing(12);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->setContentsMargins(0, 0, 0, 0);
    deviceRow->setSpacing(0);
    m_deviceCaption = new QLabel(QStringLiteral("设备ID"), device);
    m_deviceCaption->setAlignment(Qt::AlignCenter);
    m_deviceCaption->setStyleSheet(QStringLiteral("color:#666666;font-size:14px;background:transparent;"));
    deviceRow->addWidget(m_deviceCaption);
    deviceRow->addStretch();
    m_copyButton = textButton(QStringLiteral("复制设备ID"),
                              QStringLiteral("QToolButton{border:none;background:transparent;color:#35B15E;"
                                             "font-size:14px;padding:0;}QToolButton:hover{color:#35B15E;}"),
                              device);
    connect(m_copyButton, &QToolButton::clicked, this, &PersonalCenterDialog::copyDeviceId);
    deviceRow->addWidget(m_copyButton);
    deviceLayout->addLayout(deviceRow);
    deviceLayout->addWidget(separator(device));
    root->addWidget(device);

    auto* account = new QWidget(content);
    auto* accountLayout = new QVBoxLayout(account);
    accountLayout->setContentsMargins(0, 0, 0, 0);
    accountLayout->setSpacing(12);
    auto* accountRow = new QHBoxLayout;
    accountRow->setContentsMargins(0, 12, 0, 0);
    accountRow->setSpacing(0);
    m_accountCaption = new QLabel(QStringLiteral("会员ID"), account);
    m_accountCaption->setAlignment(Qt::AlignCenter);
    m_accountCaption->setStyleSheet(QStringLiteral("color:#666666;font-size:15px;background:transparent;"));
    accountRow->addWidget(m_accountCaption);
    accountRow->addStretch();
    auto* wechat = new QLabel(account);
    wechat->setFixedSize(18, 15);
    wechat->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    wechat->setPixmap(renderSvg(QStringLiteral(":/images/icon-wechat.svg"), wechat->size(), wechat, true));
    accountRow->addWidget(wechat);
    // The text picked here is the state onBindClicked reads back, so these two strings must stay
    // distinct.
    m_bindButton = textButton(user.isSignedIn() ? personalCenterSignOutText() : personalCenterSignInText(),
                              QStringLiteral("QToolButton{border:none;background:transparent;color:#35B15E;"
                                             "font-size:14px;padding:0;}"
                                             "QToolButton:hover{color:#35B15E;}"),
                              account);
    connect(m_bindButton, &QToolButton::clicked, this, &PersonalCenterDialog::onBindClicked);
    accountRow->addWidget(m_bindButton);
    accountLayout->addLayout(accountRow);
    accountLayout->addWidget(separator(account));
    root->addWidget(account);
    // The window is taller than its rows: the space stays below them.
    root->addStretch();
}

void PersonalCenterDialog::copyDeviceId()
{
    // A blank code gives no copy and no tooltip.
    const QString text = m_storedDeviceCode.trimmed();
    if (text.isEmpty())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
    // Bottom centre of the button in screen coordinates, so the 1.5-second tooltip appears just
    // below it.
    const QPoint at = m_copyButton->mapToGlobal(QPoint(m_copyButton->width() / 2, m_copyButton->height()));
    QToolTip::showText(at, QStringLiteral("复制成功"), m_copyButton, QRect(), 1500);
}

void PersonalCenterDialog::onBindClicked()
{
    // Sign-out path when the text is the sign-out text; any other text opens the sign-in dialog.
    if (m_bindButton->text() == personalCenterSignOutText()) {
        // Disabled until the answer arrives, so repeated clicks cannot send several logout
        // requests.
        m_bindButton->setEnabled(false);
        // The callback runs on the GUI thread and is dropped if this dialog was destroyed
        // meanwhile.
        runServerCall<bool>(this, [] { return CHttpManager::instance()->requestLogout(); }, [this](const bool& ok) {
            m_bindButton->setEnabled(true);
            // A failed logout leaves the button text and the dialog as they were.
            if (!ok)
                return;
            m_bindButton->setText(personalCenterSignInText());
            accept();
        });
        return;
    }
    WxLoginDialog login(this);
    // Centres the login dialog on this one: frame centre (500, 400) and login rect centre (210,
    // 180) move it to (290, 220).
    login.move(frameGeometry().center() - login.rect().center());
    // Only an accepted login, which WxLoginDialog gives after a successful poll, flips the text;
    // the user state is not reread.
    if (login.exec() == QDialog::Accepted)
        m_bindButton->setText(personalCenterSignOutText());
}

void PersonalCenterDialog::mousePressEvent(QMouseEvent* event)
{
    // The drag helper takes the press when it starts a move; otherwise the dialog handles it.
    if (!m_drag.press(this, event))
        QDialog::mousePressEvent(event);
}

void PersonalCenterDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.move(this, event))
        QDialog::mouseMoveEvent(event);
}

void PersonalCenterDialog::mouseReleaseEvent(QMouseEvent* event)
{
    // The helper always sees the release, and the base class sees it too.
    m_drag.release(event);
    QDialog::mouseReleaseEvent(event);
}

void PersonalCenterDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
}
