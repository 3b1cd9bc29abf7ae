/*
 * Builds the frameless, always-on-top popup and feeds it from a TipRotation over tips loaded once
 * at construction. Each reopen asks the rotation for its next content and hides when there is
 * none. Otherwise it clears the notice, replaces the labels only when they changed and places the
 * window at the bottom right of the primary screen's free area. Both buttons only call the
 * callbacks given by the owner; without a close callback, the close button and a close event both
 * just hide the popup. Images come from per-scale resource folders.
 */
#include "notifywidget.h"

#include "resources/trayresources.h"

#include "platform/backdrop.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

int scaleFor(qreal ratio)
{
    // Rounds the device pixel ratio up to a resource scale: 1.0 gives 1, 1.25 and 2.0 give 2, 2.5
    // gives 3.
    return ratio <= 1.0 ? 1 : (ratio <= 2.0 ? 2 : 3);
}

} // namespace

QString scaledResourcePath(const QString& fileName, qreal ratio)
{
    // "robot.png" at ratio 1.5 becomes ":/2/robot.png".
    return QStringLiteral(":/%1/%2").arg(scaleFor(ratio)).arg(fileName);
}

QPixmap loadScaledPixmap(const QString& fileName, const QSize& logicalSize, qreal ratio)
{
    kestruneInitTrayResources();
    const int scale = scaleFor(ratio);
    QPixmap pm(scaledResourcePath(fileName, ratio));
    if (pm.isNull())
        return pm;
    // The image is brought to exactly logical size times scale, e.g. 22 x 22 at scale 2 is 44 x
    // 44, and the pixel ratio set below makes it draw at 22 x 22 logical pixels.
    const QSize want = logicalSize * scale;
    if (pm.size() != want)
        pm = pm.scaled(want, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pm.setDevicePixelRatio(scale);
    return pm;
}

// An empty dbPath means the program's clean.db for both the rotation and loadTips; the tips read
// here are never reloaded.
BottomRightNotifyWidget::BottomRightNotifyWidget(std::function<void()> onClean, std::function<void()> onClose,
                                                 QWidget* parent, const QString& dbPath)
    : QWidget(parent)
    , m_onClean(std::move(onClean))
    , m_onClose(std::move(onClose))
    , m_rotation(dbPath.isEmpty() ? tray::tipDatabasePath() : dbPath,
                 tray::loadTips(dbPath.isEmpty() ? tray::tipDatabasePath() : dbPath))
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The popup appears without taking focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    // The rounded corners show what lies beneath, also where the display
    // does not composite.
    kplat::paintScreenBeneath(this);
    setFixedSize(400, 234);
    setStyleSheet(QStringLiteral("background:transparent;"));
    // Read once; every pixmap below is loaded for this ratio only.
    const qreal ratio = devicePixelRatioF();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("notifyPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    // The outer widget stays transparent; this panel carries the white fill and the 12 px rounded
    // corners.
    panel->setStyleSheet(QStringLiteral("#notifyPanel{background:#FFFFFF;border-radius:12px;}"));
    outer->addWidget(panel);

    auto* col = new QVBoxLayout(panel);
    col->setContentsMargins(14, 12, 16, 16);
    col->setSpacing(22);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* logo = new QLabel(panel);
    logo->setFixedSize(22, 22);
    logo->setStyleSheet(QStringLiteral("background:transparent;"));
    logo->setPixmap(loadScaledPixmap(QStringLiteral("robot.png"), QSize(22, 22), ratio));
    titleRow->addWidget(logo, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* product = new QLabel(QStringLiteral("Orvelle"), panel);
    product->setStyleSheet(QStringLiteral(
        "font-family:'Microsoft YaHei';font-size:16px;color:#000000;font-weight:500;background:transparent;"));
    titleRow->addWidget(product, 0, Qt::AlignLeft | Qt::AlignVCenter);
    titleRow->addStretch();
    m_closeButton = new QPushButton(panel);
    m_closeButton->setFixedSize(14, 14);
    m_closeButton->setCursor(Qt::PointingHandCursor);
    m_closeButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;padding:0;}QPushButton:hover{background:transparent;}"));
    m_closeButton->setIcon(QIcon(loadScaledPixmap(QStringLiteral("close.png"), QSize(14, 14), ratio)));
    m_closeButton->setIconSize(QSize(14, 14));
    titleRow->addWidget(m_closeButton, 0, Qt::AlignRight | Qt::AlignTop);
    col->addLayout(titleRow);

    auto* contentRow = new QHBoxLayout;
    contentRow->setContentsMargins(22, 0, 0, 0);
    contentRow->setSpacing(17);
    auto* picture = new QLabel(panel);
    picture->setFixedSize(80, 85);
    picture->setStyleSheet(QStringLiteral("background:transparent;"));
    picture->setPixmap(loadScaledPixmap(QStringLiteral("msg_icon.png"), QSize(80, 85), ratio));
    contentRow->addWidget(picture, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_headline = new QLabel(QStringLiteral("Orvelle"), panel);
    m_headline->setTextFormat(Qt::RichText);
    m_headline->setStyleSheet(QStringLiteral(
        "font-family:'Microsoft YaHei';font-size:18px;color:#000000;font-weight:500;background:transparent;"));
    texts->addWidget(m_headline, 0, Qt::AlignLeft | Qt::AlignTop);
    m_description = new QLabel(QStringLiteral("智能安全清理C盘垃圾，快速释放空间，提升电脑运行速度"), panel);
    m_description->setStyleSheet(QStringLiteral("font-family:'Microsoft YaHei';letter-spacing: normal;font-size:14px;"
                                                "color:#999999;background:transparent;"));
    m_description->setFixedWidth(248);
    m_description->setTextFormat(Qt::RichText);
    m_description->setWordWrap(true);
    m_description->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    texts->addWidget(m_description, 0, Qt::AlignLeft);
    texts->addStretch();
    contentRow->addLayout(texts, 1);
    col->addLayout(contentRow);
    col->addStretch();

    m_cleanButton = new QPushButton(QStringLiteral("立即清理"), panel);
    m_cleanButton->setFixedSize(368, 46);
    m_cleanButton->setCursor(Qt::PointingHandCursor);
    m_cleanButton->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;border-radius:23px;background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, "
        "stop:1 #35B15E);color:#FFFFFF;font-family:'Microsoft YaHei';font-size:16px;font-weight:700;}"
        "QPushButton:hover{opacity:0.92;}"));
    col->addWidget(m_cleanButton, 0, Qt::AlignBottom | Qt::AlignHCenter);

    // Over the free band between the texts and the button, outside the
    // layout, so the popup's parts keep their places when it shows.
    m_notice = new QLabel(panel);
    m_notice->setObjectName(QStringLiteral("notifyNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(QStringLiteral(
        "font-family:'Microsoft YaHei';font-size:13px;color:#FF6767;background:transparent;"));
    // y = 234 - 16 - 46 - 24 = 148: the button's top lies at 172, so this 20 px line ends 4 px
    // above it; x 16 and width 368 match the centred button.
    m_notice->setGeometry(16, 234 - 16 - 46 - 24, 368, 20);
    m_notice->hide();

    // Without a close callback the button only hides the popup, which a later timer turn can show
    // again.
    connect(m_closeButton, &QPushButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
        else
            hide();
    });
    connect(m_cleanButton, &QPushButton::clicked, this, [this] {
        if (m_onClean)
            m_onClean();
    });
}

BottomRightNotifyWidget::~BottomRightNotifyWidget() = default;

void BottomRightNotifyWidget::reopen()
{
    const tray::TipRotation::Content c = m_rotation.next();
    // Hidden means no tip could be filled and no fresh junk total exists.
    if (c.kind == tray::TipRotation::Kind::Hidden) {
        hide();
        return;
    }
    showNotice(QString());
    // An unchanged junk total keeps the labels' previous text.
    if (c.labelsChanged) {
        m_headline->setText(c.headlineHtml);
        m_description->setText(c.descriptionHtml);
    }
    placeBottomRight();
}

void BottomRightNotifyWidget::showNotice(const QString& text)
{
    m_notice->setText(text);
    m_notice->setVisible(!text.isEmpty());
    // Raised because it lies over layout widgets and would otherwise be drawn beneath them.
    if (!text.isEmpty())
        m_notice->raise();
}

int BottomRightNotifyWidget::intervalMs() const
{
    return m_rotation.intervalMs();
}

// 0 after a junk summary or for a tip without a nid.
int BottomRightNotifyWidget::currentNid() const
{
    return m_rotation.currentNid();
}

void BottomRightNotifyWidget::placeBottomRight()
{
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // availableGeometry leaves out the taskbar; on a free area of 1920 x 1040 from 0,0 the
        // top-left becomes 1919 - 400 - 19 = 1500 and 1039 - 234 - 19 = 786.
        kplat::moveOverScreen(this, QPoint(area.right() - width() - 19, area.bottom() - height() - 19));
        show();
        raise();
        return;
    }
    // Without a primary screen the popup shows wherever it last was.
    show();
}

void BottomRightNotifyWidget::closeEvent(QCloseEvent* event)
{
    // With a callback the close goes through it and is accepted; without one the popup hides and
    // the ignored event keeps it from being closed.
    if (m_onClose) {
        m_onClose();
        event->accept();
        return;
    }
    hide();
    event->ignore();
}
