/*
 * Runs the WeChat QR sign-in dialog. fetchQr asks the server for a code on a worker thread through
 * runServerCall, and showQr draws it. startPolling arms a single-shot timer whose pollTick asks
 * whether the code was scanned, re-arming after each failed answer and accepting on success. The
 * flags m_loading, m_pollInFlight and m_ended keep fetches and polls from overlapping and make
 * late answers do nothing once polling stopped or the dialog ended.
 */
#include "wxlogindialog.h"

#include "kit/ui/uihelpers.h"
#include "kit/ui/windowdrag.h"
#include "resources/resources.h"
#include "server/ui/dialogclosebutton.h"
#include "server/httpmanager.h"
#include "server/ui/serverpictures.h"
#include "server/ui/serverworker.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char kStatusStyle[] = "color:#666666;font-size:12px;background:transparent;border:none;";
const char kAgreementTextStyle[] = "color:#777777;font-size:12px;background:transparent;border:none;";
const char kLinkStyle[] =
    "QToolButton{border:none;background:transparent;color:#5D7CFF;font-size:12px;font-weight:500;padding:0;}"
    "QToolButton:hover{color:#5D7CFF;}";

QToolButton* linkButton(const QString& text, const QString& address, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QLatin1String(kLinkStyle));
    // The address is the one of the start-up data when the dialog was built.
    const QString bound = address.trimmed();
    // The button is the context, so the connection goes with it; a blank address makes the click
    // do nothing.
    QObject::connect(b, &QToolButton::clicked, b, [b, bound] {
        if (!bound.isEmpty())
            openServerUrlOrTell(b, bound);
    });
    return b;
}

QLabel* plainLabel(const QString& text, const char* style, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QLatin1String(style));
    return l;
}

} // namespace

WxLoginDialog::WxLoginDialog(QWidget* parent)
    : QDialog(parent)
{
    kestruneInitResources();
    // A new dialog starts from no code: a poll never asks about an old one.
    CHttpManager::instance()->clearQr();
    buildUi();
    // Deferred to the event loop so the constructor returns before the first server call starts.
    QTimer::singleShot(0, this, &WxLoginDialog::fetchQr);
}

WxLoginDialog::~WxLoginDialog()
{
    // Any answer still pending is ignored afterwards, since runServerCall's guard drops the
    // callback once the dialog is gone.
    stopPolling();
}

void WxLoginDialog::buildUi()
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground, false);
    setFixedSize(420, 360);
    // The unscoped style sheet reaches every child, which is why each child sets its own border
    // and background.
    setStyleSheet(QStringLiteral("background:#FFFFFF;border:1px solid #D8DDE8;border-radius:10px;"));

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 18, 20, 20);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    m_titleLabel = plainLabel(QStringLiteral("绑定用户"),
                              "color:#1A1A1A;font-size:18px;font-weight:700;background:transparent;border:none;", this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    header->addWidget(m_titleLabel);
    header->addStretch();
    m_closeButton = makeDialogCloseButton(this, QSize(28, 28));
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::reject);
    header->addWidget(m_closeButton);
    root->addLayout(header);
    root->addSpacing(22);

    auto* scanRow = new QHBoxLayout;
    scanRow->setContentsMargins(0, 0, 0, 0);
    scanRow->setSpacing(8);
    scanRow->addStretch();
    m_iconLabel = new QLabel(this);
    m_iconLabel->setFixedSize(28, 22);
    m_iconLabel->setAlignment(Qt::AlignCenter);
    m_iconLabel->setStyleSheet(QStringLiteral("background:transparent;border:none;"));
    m_iconLabel->setPixmap(renderSvg(QStringLiteral(":/images/icon-wechat.svg"), m_iconLabel->size(), m_iconLabel, true));
    scanRow->addWidget(m_iconLabel);
    m_scanTitleLabel = plainLabel(QStringLiteral("微信扫码绑定"),
                                  "color:#2A2A2A;font-size:18px;font-weight:700;background:transparent;border:none;", this);
    scanRow->addWidget(m_scanTitleLabel);
    scanRow->addStretch();
    root->addLayout(scanRow);
    root->addSpacing(22);

    m_qrFrame = new QLabel(this);
    m_qrFrame->setFixedSize(168, 168);
    m_qrFrame->setStyleSheet(QStringLiteral("background:#FFFFFF;border:1px solid #E5E5E5;border-radius:10px;"));
    m_qrLabel = new QLabel(m_qrFrame);
    m_qrLabel->setObjectName(QStringLiteral("qrLabel"));
    // Inset 12 px on each side of the 168 px frame, leaving 144 px for the code or the status
    // text.
    m_qrLabel->setGeometry(12, 12, 144, 144);
    m_qrLabel->setAlignment(Qt::AlignCenter);
    m_qrLabel->setWordWrap(true);
    m_qrLabel->setText(QStringLiteral("正在获取二维码"));
    m_qrLabel->setStyleSheet(QLatin1String(kStatusStyle));
    root->addWidget(m_qrFrame, 0, Qt::AlignHCenter);
    root->addSpacing(20);

    const MainInfo info = CHttpManager::instance()->mainInfo();
    auto* agreement = new QHBoxLayout;
    agreement->setContentsMargins(0, 0, 0, 0);
    agreement->setSpacing(2);
    agreement->addStretch();
    m_agreementLabel = plainLabel(QStringLiteral("扫码默认已阅读并同意"), kAgreementTextStyle, this);
    agreement->addWidget(m_agreementLabel);
    m_agreementButton = linkButton(QStringLiteral("用户协议"), info.protocolUrl, this);
    m_agreementButton->setObjectName(QStringLiteral("agreementButton"));
    agreement->addWidget(m_agreementButton);
    agreement->addWidget(plainLabel(QStringLiteral("与"), kAgreementTextStyle, this));
    m_privacyButton = linkButton(QStringLiteral("隐私政策"), info.memberUrl, this);
    m_privacyButton->setObjectName(QStringLiteral("privacyButton"));
    agreement->addWidget(m_privacyButton);
    agreement->addStretch();
    root->addLayout(agreement);
    root->addStretch();
}

bool WxLoginDialog::isPolling() const
{
    // True while a poll request is out or the next tick is scheduled.
    return m_pollInFlight || (m_pollTimer && m_pollTimer->isActive());
}

void WxLoginDialog::fetchQr()
{
    // A fetch already running, or a finished dialog, ignores further calls.
    if (m_loading || m_ended)
        return;
    m_loading = true;
    // Stopping clears m_pollInFlight, so an older poll's answer that arrives later is discarded.
    stopPolling();
    // The picture goes; the waiting text stays until the answer is in.
    m_qrLabel->clear();
    m_qrLabel->setText(QStringLiteral("正在获取二维码"));
    // The result and the code travel back in one value, since the code is read on the worker
    // thread right after the request.
    struct Fetched {
        bool ok = false;
        QString qr;
    };
    runServerCall<Fetched>(this, [] {
        Fetched f;
        f.ok = CHttpManager::instance()->requestWxQr();
        if (f.ok)
            f.qr = CHttpManager::instance()->qrUrl();
        return f;
    }, [this](const Fetched& f) {
        m_loading = false;
        // A failed request or a blank code shows the failure text and starts no polling.
        if (!f.ok || f.qr.trimmed().isEmpty()) {
            m_qrLabel->setText(QStringLiteral("二维码获取失败"));
            return;
        }
        showQr(f.qr);
        startPolling();
    });
}

void WxLoginDialog::showQr(const QString& qr)
{
    const QPixmap pixmap = pixmapFromDataUrl(qr);
    if (pixmap.isNull()) {
        m_qrLabel->setText(QStringLiteral("二维码加载失败"));
        return;
    }
    m_qrLabel->clear();
    // Scaled in device pixels and tagged with the ratio, so at ratio 1.5 the 144 px label gets a
    // sharp 216 px picture.
    QPixmap scaled = pixmap.scaled(m_qrLabel->size() * m_qrLabel->devicePixelRatioF(), Qt::KeepAspectRatio,
                                   Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(m_qrLabel->devicePixelRatioF());
    m_qrLabel->setPixmap(scaled);
}

void WxLoginDialog::startPolling()
{
    if (m_ended)
        return;
    // Created once and single-shot, so the next tick is scheduled only after the previous answer,
    // kPollIntervalMs after it.
    if (!m_pollTimer) {
        m_pollTimer = new QTimer(this);
        m_pollTimer->setSingleShot(true);
        connect(m_pollTimer, &QTimer::timeout, this, &WxLoginDialog::pollTick);
    }
    m_pollTimer->start(kPollIntervalMs);
}

void WxLoginDialog::stopPolling()
{
    m_pollInFlight = false;
    if (m_pollTimer)
        m_pollTimer->stop();
}

void WxLoginDialog::pollTick()
{
    // Returning here does not re-arm the timer; a running poll or fetch re-arms it from its own
    // callback.
    if (m_pollInFlight || m_loading || m_ended)
        return;
    // Without a code nothing is asked, and polling stops because the timer is not re-armed.
    if (CHttpManager::instance()->qrUrl().trimmed().isEmpty())
        return;
    m_pollInFlight = true;
    runServerCall<bool>(this, [] {
        const bool ok = CHttpManager::instance()->requestWxPoll();
        // The start-up data carries the new user's name; its failure does
        // not undo the sign-in.
        if (ok)
            CHttpManager::instance()->requestMain();
        return ok;
    }, [this](const bool& ok) {
        if (!m_pollInFlight)
            return;   // polling was stopped meanwhile
        m_pollInFlight = false;
        // Success accepts the dialog, which ends polling through done; a failed poll waits for the
        // next tick.
        if (ok)
            accept();
        else
            startPolling();
    });
}

void WxLoginDialog::done(int result)
{
    // Accept, reject and the close button all come through here; m_ended makes later fetchQr and
    // startPolling calls return at once.
    m_ended = true;
    stopPolling();
    QDialog::done(result);
}

void WxLoginDialog::closeEvent(QCloseEvent* event)
{
    stopPolling();
    QDialog::closeEvent(event);
}

void WxLoginDialog::mousePressEvent(QMouseEvent* event)
{
    // Drags start only from the top 48 px, the title row; presses below go to the dialog.
    if (!m_drag.press(this, event, event->pos().y() <= 48))
        QDialog::mousePressEvent(event);
}

void WxLoginDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drag.move(this, event))
        QDialog::mouseMoveEvent(event);
}

void WxLoginDialog::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.release(event);
    QDialog::mouseReleaseEvent(event);
}
