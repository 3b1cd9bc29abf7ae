/*
 * Draws the main window's title bar. An avatar and a user name sit on the right, followed by three
 * 12 px buttons for menu, minimise and close. Releasing the mouse on the avatar or name emits
 * signUserCenter. The minimise and close buttons only emit signals. The menu button emits signMenu
 * and then toggles a popup that is built on first use from kMenuEntries. Presses, moves and
 * releases on the bar itself go to m_drag, which acts on the top-level window. Each menu item
 * hides the popup and hands its key to onTitleMenuAction, which opens the service address or
 * starts Update.exe detached.
 */
#include "apptitlebarwidget.h"

#include "app/updatecheck.h"
#include "app/window/hostwindow.h"
#include "kit/ui/uihelpers.h"
#include "server/httpmanager.h"
#include "server/ui/serverpictures.h"

#include "platform/backdrop.h"
#include "platform/processes.h"

#include <QApplication>
#include <QFile>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

// The menu's white surface with a small triangle pointing up at the button.
class TitleMenuSurface : public QFrame {
public:
    // The translucent background keeps everything outside the painted path see-through.
    explicit TitleMenuSurface(QWidget* parent)
        : QFrame(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    ~TitleMenuSurface() override = default;

protected:
    // The top 10 px hold only the arrow. Its apex is at the centre of the top edge and its base is
    // 16 px wide at y = 10. It is united with the rounded body so that both fill as one shape.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 10, width(), height() - 10), 12, 12);
        QPainterPath arrow;
        const qreal mid = width() / 2;
        arrow.moveTo(mid, 0);
        arrow.lineTo(mid - 8, 10);
        arrow.lineTo(mid + 8, 10);
        arrow.closeSubpath();
        p.drawPath(path.united(arrow));
    }
};

class TitleMenuItemWidget : public QWidget {
public:
    TitleMenuItemWidget(bool showDivider, QWidget* parent)
        : QWidget(parent)
        , m_showDivider(showDivider)
    {
        // Without this attribute, a plain QWidget subclass does not paint its style-sheet
        // background, including the hover colour.
        setAttribute(Qt::WA_StyledBackground);
    }
    ~TitleMenuItemWidget() override = default;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (!m_showDivider)
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(QStringLiteral("#EAEAEA")));
        // The rule is inset by 18 px on each side: for a width of 164 it spans x 18 to 146.
        p.drawRect(QRect(18, height() - 1, width() - 36, 1));
    }

private:
    bool m_showDivider;
};

// The key is what onTitleMenuAction compares, and divider draws a rule under the item.
struct MenuEntry {
    const char* key;
    const char* text;
    const char* icon;
    bool divider;
};

// Items appear top-down in this order, and each key must match a branch of onTitleMenuAction or
// its click does nothing.
const MenuEntry kMenuEntries[] = {
    {"service", "联系客服", ":/images/service.svg", true},
    {"update", "检查更新", ":/images/update_check.svg", false},
};

} // namespace

AppTitleBarWidget::AppTitleBarWidget(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(64);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(19, 16, 16, 22);
    layout->setSpacing(0);
    // The leading stretch pushes the avatar, the name and the buttons to the right edge.
    layout->addStretch();

    m_userIcon = new QLabel(this);
    m_userIcon->setFixedSize(24, 24);
    m_userIcon->setCursor(Qt::PointingHandCursor);
    // Both labels are filtered so that their mouse releases reach eventFilter.
    m_userIcon->installEventFilter(this);
    layout->addWidget(m_userIcon);
    layout->addSpacing(8);

    // This text stays until setUserName receives a non-blank name.
    m_userName = new QLabel(QStringLiteral("SM-38472"), this);
    // The name comes from the server: markup in it is text, never a format
    // or a picture to load.
    m_userName->setTextFormat(Qt::PlainText);
    m_userName->setFixedHeight(20);
    m_userName->setCursor(Qt::PointingHandCursor);
    m_userName->installEventFilter(this);
    layout->addWidget(m_userName);
    layout->addSpacing(35);

    m_btnMenu = new QPushButton(this);
    m_btnMenu->setFixedSize(12, 12);
    layout->addWidget(m_btnMenu);
    layout->addSpacing(21);
    m_btnMin = new QPushButton(this);
    m_btnMin->setFixedSize(12, 12);
    layout->addWidget(m_btnMin);
    layout->addSpacing(21);
    m_btnClose = new QPushButton(this);
    m_btnClose->setFixedSize(12, 12);
    layout->addWidget(m_btnClose);

    connect(m_btnMenu, &QPushButton::clicked, this, [this] {
        // The signal goes out before the popup is toggled.
        emit signMenu();
        showTitleMenu();
    });
    connect(m_btnMin, &QPushButton::clicked, this, &AppTitleBarWidget::signMin);
    connect(m_btnClose, &QPushButton::clicked, this, &AppTitleBarWidget::signClose);

    m_userIcon->setObjectName(QStringLiteral("userIcon"));
    m_userName->setObjectName(QStringLiteral("userName"));
    m_btnMenu->setObjectName(QStringLiteral("btnMenu"));
    m_btnMin->setObjectName(QStringLiteral("btnMin"));
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    // The selectors match the object names set above.
    setStyleSheet(QStringLiteral(
        "AppTitleBarWidget{background-color:#F1F8F4;border-bottom:1px solid #E7EFEA;}"
        "QLabel#userIcon{border-radius:10px;background:#E0E0E0;}"
        "QLabel#userName{background:transparent;color:#666666;font-size:13px;}"
        "QPushButton#btnMenu,QPushButton#btnMin,QPushButton#btnClose{border:none;background:transparent;padding:0px;}"
        "QPushButton#btnMenu:hover,QPushButton#btnMin:hover,QPushButton#btnClose:hover"
        "{background:transparent;border-radius:0px;}"));
    m_userIcon->setStyleSheet(QStringLiteral("image: url(:/images/avatar.png);"));

    m_btnMenu->setIcon(renderSvgIcon(QStringLiteral(":/images/menu.svg"), m_btnMenu->size(), m_btnMenu, true));
    m_btnMenu->setIconSize(m_btnMenu->size());

    // The minimise bar is a 10 x 2 stroke centred in the button.
    const QSize minSize = m_btnMin->size();
    // A non-positive ratio is treated as 1. The 10x2 stroke lands at (1, 5) in the 12x12 button,
    // because (12-10)/2 = 1 and (12-2)/2 = 5.
    const qreal ratio = m_btnMin->devicePixelRatioF() > 0 ? m_btnMin->devicePixelRatioF() : 1.0;
    QPixmap minPixmap(minSize * ratio);
    minPixmap.setDevicePixelRatio(ratio);
    minPixmap.fill(Qt::transparent);
    {
        QPainter p(&minPixmap);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QSvgRenderer svg(QStringLiteral(":/images/min.svg"));
        if (svg.isValid())
            svg.render(&p, QRectF((minSize.width() - 10) / 2, (minSize.height() - 2) / 2, 10, 2));
    }
    m_btnMin->setIcon(QIcon(minPixmap));
    m_btnMin->setIconSize(minSize);

    m_btnClose->setIcon(renderSvgIcon(QStringLiteral(":/images/close.svg"), m_btnClose->size(), m_btnClose, true));
    m_btnClose->setIconSize(m_btnClose->size());
}

AppTitleBarWidget::~AppTitleBarWidget() = default;

void AppTitleBarWidget::setUserName(const QString& name)
{
    if (!m_userName)
        return;
    const QString trimmed = name.trimmed();
    // A blank name is ignored, and the previous text is kept.
    if (!trimmed.isEmpty())
        m_userName->setText(trimmed);
}

QString AppTitleBarWidget::userName() const
{
    return m_userName ? m_userName->text() : QString();
}

bool AppTitleBarWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A release with any button counts, and the event is consumed, so the label itself never sees
    // it.
    if ((watched == m_userIcon || watched == m_userName) && event->type() == QEvent::MouseButtonRelease) {
        emit signUserCenter();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void AppTitleBarWidget::mousePressEvent(QMouseEvent* event)
{
    // m_drag receives press, then move, then release; press and move also get the top-level
    // window.
    m_drag.press(window(), event);
    QWidget::mousePressEvent(event);
}

void AppTitleBarWidget::mouseMoveEvent(QMouseEvent* event)
{
    m_drag.move(window(), event);
    QWidget::mouseMoveEvent(event);
}

void AppTitleBarWidget::mouseReleaseEvent(QMouseEvent* event)
{
    m_drag.release(event);
    QWidget::mouseReleaseEvent(event);
}

void AppTitleBarWidget::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
}

void AppTitleBarWidget::buildTitleMenu()
{
    // The popup is built once and reused, and it is destroyed along with window().
    if (m_menuPopup)
        return;
    m_menuPopup = new QFrame(window(), Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    m_menuPopup->setAttribute(Qt::WA_TranslucentBackground);
    // Around the rounded surface and its shadow, where a display without
    // compositing would show black: the window beneath.
    kplat::paintScreenBeneath(m_menuPopup);
    m_menuPopup->setObjectName(QStringLiteral("titleMenuPopup"));
    auto* outer = new QVBoxLayout(m_menuPopup);
    // The equal side margins keep the surface centred in the popup, so the arrow's apex lies on
    // the popup's horizontal centre. The bottom margin leaves room for the shadow.
    outer->setContentsMargins(10, 0, 10, 10);
    outer->setSpacing(0);

    auto* surface = new TitleMenuSurface(m_menuPopup);
    surface->setObjectName(QStringLiteral("titleMenuSurface"));
    surface->setStyleSheet(QStringLiteral("#titleMenuItem:hover { background:#F8FBF9; }"
                                          "#titleMenuDivider { background:#EAEAEA; }"));
    auto* shadow = new QGraphicsDropShadowEffect(surface);
    shadow->setBlurRadius(32);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 40));
    surface->setGraphicsEffect(shadow);
    auto* items = new QVBoxLayout(surface);
    // The top margin of 18 clears the 10 px strip where the arrow is drawn.
    items->setContentsMargins(0, 18, 0, 8);
    items->setSpacing(0);

    for (const MenuEntry& entry : kMenuEntries) {
        const QString key = QString::fromLatin1(entry.key);
        const QPixmap icon = renderSvg(QString::fromLatin1(entry.icon), QSize(14, 14), m_menuPopup, false);
        auto* item = new TitleMenuItemWidget(entry.divider, surface);
        auto* itemLayout = new QVBoxLayout(item);
        itemLayout->setContentsMargins(0, 0, 0, 0);
        itemLayout->setSpacing(0);
        auto* button = new QPushButton(QIcon(icon), QString::fromUtf8(entry.text), item);
        button->setObjectName(QStringLiteral("titleMenuItem"));
        button->setCursor(Qt::PointingHandCursor);
        button->setFixedSize(164, 44);
        button->setIconSize(QSize(14, 14));
        button->setStyleSheet(QStringLiteral(
            "QPushButton#titleMenuItem {border:none; background:transparent; color:#333333; font-size:14px; "
            "font-weight:400; text-align:left; padding-left:18px; padding-right:18px; spacing:9px; }"));
        // The key is captured by value. The popup is hidden before the action runs.
        connect(button, &QPushButton::clicked, this, [this, key] {
            if (m_menuPopup)
                m_menuPopup->hide();
            onTitleMenuAction(key);
        });
        itemLayout->addWidget(button);
        items->addWidget(item);
    }
    outer->addWidget(surface);
    // Sizing here makes width() valid when showTitleMenu positions the popup.
    m_menuPopup->adjustSize();
}

void AppTitleBarWidget::showTitleMenu()
{
    buildTitleMenu();
    if (!m_menuPopup)
        return;
    // A click while the popup is open closes it instead of reopening it.
    if (m_menuPopup->isVisible()) {
        m_menuPopup->hide();
        return;
    }
    // The anchor is the bottom centre of the menu button in screen coordinates. The popup is
    // centred on it, 6 px below, so the arrow points up at the button.
    const QPoint anchor = m_btnMenu->mapToGlobal(QPoint(m_btnMenu->width() / 2, m_btnMenu->height()));
    m_menuPopup->move(anchor.x() - m_menuPopup->width() / 2, anchor.y() + 6);
    m_menuPopup->show();
    m_menuPopup->raise();
}

void AppTitleBarWidget::onTitleMenuAction(const QString& key)
{
    if (key == QLatin1String("service")) {
        openServerUrlOrTell(this, CHttpManager::instance()->mainInfo().customerUrl);
    } else if (key == QLatin1String("update")) {
        const QString updater = updaterPath();
        // When Update.exe is missing, nothing happens and nothing is reported.
        if (QFile::exists(updater))
            kplat::startDetached(updater, buildMenuUpdaterArguments(CHttpManager::instance()->mainInfo(), this));
    }
}

QStringList buildMenuUpdaterArguments(const MainInfo& info, QWidget* widget)
{
    // "-start=0" marks a start from the menu; the rest of the arguments come from
    // serverUpdaterArguments.
    return serverUpdaterArguments(info, QStringLiteral("-start=0"), widget);
}
