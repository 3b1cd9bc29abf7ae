#include "messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QGridLayout>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

// Every rule the box needs is its own, so a page's style sheet above it
// changes nothing of its look.
const char* const kBoxStyle =
    "SuiteMessageBox { background:#FFFFFF; }"
    "QLabel { color:#333333; font-size:14px; background:transparent; border:none; }";
// The buttons carry their rules themselves: a page's style sheet cascades into
// the box (its parent chain) and, for buttons, wins over the box's own rules.
const char* const kButtonStyle =
    "QPushButton { min-width:80px; max-width:160px; min-height:30px; max-height:30px; padding:0 14px;"
    " border-radius:4px; font-size:13px; background:#FFFFFF; color:#555555; border:1px solid #D6D6D6; }"
    "QPushButton:hover { color:#35B15E; border-color:#35B15E; }"
    "QPushButton[accept=\"true\"] { background:#35B15E; color:#FFFFFF; border:none; }"
    "QPushButton[accept=\"true\"]:hover { background:#2EA254; color:#FFFFFF; }"
    "QPushButton[accept=\"true\"]:pressed { background:#27914A; }"
    "QPushButton:focus { outline:none; }";

bool isAcceptRole(QMessageBox::ButtonRole role)
{
    return role == QMessageBox::AcceptRole || role == QMessageBox::YesRole || role == QMessageBox::ApplyRole;
}

QColor iconColour(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Warning:
        return QColor(0xFF, 0x9F, 0x2E);
    case QMessageBox::Critical:
        return QColor(0xFF, 0x67, 0x67);
    default:
        break;
    }
    return QColor(0x35, 0xB1, 0x5E);
}

} // namespace

QPixmap messageIconPixmap(QMessageBox::Icon icon, int size, qreal ratio)
{
    const int px = qMax(1, qRound(size * ratio));
    QPixmap pm(px, px);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(iconColour(icon));
    p.drawEllipse(QRectF(0.5, 0.5, px - 1.0, px - 1.0));
    QPen pen(Qt::white, px * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal c = px / 2.0;
    // A stroke down the middle and a dot: the "i" and the "!".
    const auto strokeAndDot = [&](qreal from, qreal to, qreal dot) {
        p.drawLine(QPointF(c, px * from), QPointF(c, px * to));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(c, px * dot), px * 0.065, px * 0.065);
    };
    switch (icon) {
    case QMessageBox::NoIcon:
        break;
    case QMessageBox::Information:
        strokeAndDot(0.44, 0.72, 0.29);
        break;
    case QMessageBox::Warning:
        strokeAndDot(0.25, 0.56, 0.72);
        break;
    case QMessageBox::Critical:
        p.drawLine(QPointF(px * 0.34, px * 0.34), QPointF(px * 0.66, px * 0.66));
        p.drawLine(QPointF(px * 0.66, px * 0.34), QPointF(px * 0.34, px * 0.66));
        break;
    case QMessageBox::Question: {
        QPainterPath hook;
        hook.moveTo(px * 0.37, px * 0.38);
        hook.cubicTo(px * 0.37, px * 0.2, px * 0.63, px * 0.2, px * 0.63, px * 0.37);
        hook.cubicTo(px * 0.63, px * 0.48, c, px * 0.47, c, px * 0.6);
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(c, px * 0.75), px * 0.065, px * 0.065);
        break;
    }
    }
    p.end();
    pm.setDevicePixelRatio(ratio);
    return pm;
}

SuiteMessageBox::SuiteMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
    : QMessageBox(icon, title, text, buttons, parent)
    , m_host(parent ? parent->window() : nullptr)
{
    setObjectName(QStringLiteral("suiteMessageBox"));
    setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        setDefaultButton(defaultButton);
    else if (buttons & QMessageBox::No)
        setDefaultButton(QMessageBox::No);
    else if (buttons & QMessageBox::Cancel)
        setDefaultButton(QMessageBox::Cancel);
    // The texts a user of the system knows, whatever translations are loaded:
    // one button reads "确定"; of two, the accepting one "确定" and the other "取消".
    const QList<QAbstractButton*> all = QMessageBox::buttons();
    for (QAbstractButton* b : all) {
        if (all.size() == 1)
            b->setText(QStringLiteral("确定"));
        else if (all.size() == 2)
            b->setText(isAcceptRole(buttonRole(b)) ? QStringLiteral("确定") : QStringLiteral("取消"));
    }
    for (QAbstractButton* b : all) {
        b->setProperty("accept", isAcceptRole(buttonRole(b)));
        b->setCursor(Qt::PointingHandCursor);
        b->setIcon(QIcon());   // the style's stock pictures on buttons are not the program's look
        b->setStyleSheet(QString::fromLatin1(kButtonStyle));
    }
    setStyleSheet(QString::fromLatin1(kBoxStyle));
    applyOwnIcon();
}

void SuiteMessageBox::applyOwnIcon()
{
    // Our icon in the system's place: the box still reports its kind.
    if (auto* iconLabel = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"))) {
        iconLabel->setPixmap(messageIconPixmap(icon(), 32, devicePixelRatioF()));
        iconLabel->setFixedSize(40, 36);
        iconLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Room around the text (the box lays itself out anew when its icon is set).
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setContentsMargins(0, 6, 0, 0);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) {
        grid->setContentsMargins(26, 24, 26, 18);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(20);
    }
}

void SuiteMessageBox::changeEvent(QEvent* event)
{
    QMessageBox::changeEvent(event);
    // A style change makes the box take the style's icon again.
    if (event->type() == QEvent::StyleChange)
        applyOwnIcon();
}

void SuiteMessageBox::centreOnHost()
{
    QRect r(QPoint(0, 0), frameGeometry().size());
    if (m_host && m_host->isVisible())
        r.moveCenter(m_host->frameGeometry().center());
    else if (QScreen* screen = QGuiApplication::primaryScreen())
        r.moveCenter(screen->availableGeometry().center());
    else
        return;
    move(r.topLeft());
}

void SuiteMessageBox::showEvent(QShowEvent* event)
{
    applyOwnIcon();
    QMessageBox::showEvent(event);
    // The box has its final size only now (the text wrapped, the buttons laid
    // out), and once more after the first layout pass.
    centreOnHost();
    QTimer::singleShot(0, this, [this] { centreOnHost(); });
}

QMessageBox::StandardButton showMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    SuiteMessageBox box(parent, icon, title, text, buttons, defaultButton);
    const int r = box.exec();
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::StandardButton(r);
}

void showInformation(QWidget* parent, const QString& title, const QString& text)
{
    showMessage(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

void showWarning(QWidget* parent, const QString& title, const QString& text)
{
    showMessage(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void showCritical(QWidget* parent, const QString& title, const QString& text)
{
    showMessage(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

bool askQuestion(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                 const QString& rejectText)
{
    SuiteMessageBox box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No);
    box.button(QMessageBox::Yes)->setText(acceptText);
    box.button(QMessageBox::No)->setText(rejectText);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}
