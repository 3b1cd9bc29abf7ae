/*
 * Builds the junk-clean manager's overlay dialogs and the drawn button captions they use.
 * runJunkCleanDialog creates the progress card, hands it to the caller's starter, starts the
 * JunkCleanRing timer and runs the dialog modally. Each tick reads the dialog's "cleanupFinished"
 * property, which the starter's work is expected to set, and the dialog is accepted once the ring
 * reaches 100. The two follow-up cards share pictureCard, whose × rejects. Captions are drawn as
 * pixmaps (renderCaptionPixmap) into labels that prepareCaptionButton lays over the buttons.
 */
#include "junkcleandialogs.h"

#include "kit/ui/messagebox.h"

#include "kit/ui/overlaydialog.h"
#include "kit/ui/progressring.h"
#include "kit/ui/uihelpers.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

const char kGreenButtonStyle[] =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
    "border:none; border-radius:20px; font-size:16px; font-weight:600;}";

const char kTransparent[] = "background: transparent;";

// Uses the ratio of the screen under the widget's window, and falls back to the application's
// ratio when there is no widget or the window has no native handle yet, for example before it is
// shown.
qreal ratioFor(QWidget* widget)
{
    if (widget && widget->window() && widget->window()->windowHandle())
        return widget->window()->windowHandle()->devicePixelRatio();
    return qApp->devicePixelRatio();
}

// The object name "closeButton" lets the × be found by name; clicking it does nothing until a
// caller connects it.
QPushButton* closeButton(QWidget* parent)
{
    auto* b = new QPushButton(parent);
    b->setFixedSize(14, 14);
    b->setIcon(renderSvgIcon(QStringLiteral(":/images/close.svg"), QSize(14, 14), b, false));
    b->setIconSize(QSize(14, 14));
    b->setStyleSheet(QStringLiteral(
        "QPushButton{border:none;background:transparent;padding:0;} QPushButton:hover{background:transparent;}"));
    b->setObjectName(QStringLiteral("closeButton"));
    return b;
}

// The row at the top of a card with the × at its right.
QPushButton* addCloseRow(QVBoxLayout* layout, QWidget* panel, int rightMargin)
{
    // The 17 px top margin places the × near the card's corner. Callers pass 0 when the panel
    // layout already has side margins (the progress card) and 16 when it has none (the picture
    // cards).
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 17, rightMargin, 0);
    row->setSpacing(0);
    row->addStretch();
    QPushButton* b = closeButton(panel);
    row->addWidget(b);
    layout->addLayout(row);
    return b;
}

QLabel* pictureLabel(const QString& svg, const QSize& size, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setFixedSize(size);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(QLatin1String(kTransparent));
    l->setPixmap(renderSvg(svg, size, l, false));
    return l;
}

QLabel* centredText(const QString& text, const QString& style, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    l->setStyleSheet(style);
    return l;
}

// A fixed height of 40 with the style's 20 px radius gives fully rounded ends.
QPushButton* greenButton(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(120, 40);
    b->setStyleSheet(QLatin1String(kGreenButtonStyle));
    return b;
}

} // namespace

// ---------------------------------------------------------------- ring

JunkCleanRing::JunkCleanRing(QDialog* dialog, QLabel* ring, QLabel* percent)
    : QObject(dialog)
    , m_dialog(dialog)
    , m_ring(ring)
    , m_percent(percent)
{
    // of() finds the ring by this object name, and runJunkCleanDialog dereferences that result
    // without a check, so the two names must stay equal.
    setObjectName(QStringLiteral("junkCleanRing"));
    // The timer only gets its interval here; it does not run until start() is called.
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &JunkCleanRing::tick);
    // The filter sits on the dialog itself so that Escape and close requests reach eventFilter
    // before the dialog handles them.
    dialog->installEventFilter(this);
}

JunkCleanRing::~JunkCleanRing() = default;

JunkCleanRing* JunkCleanRing::of(QDialog* dialog)
{
    return dialog ? dialog->findChild<JunkCleanRing*>(QStringLiteral("junkCleanRing")) : nullptr;
}

void JunkCleanRing::start()
{
    m_timer.start();
}

bool JunkCleanRing::finished() const
{
    // While the property is unset, the invalid QVariant gives false, so the clean counts as
    // running until the starter's work sets it.
    return m_dialog->property("cleanupFinished").toBool();
}

void JunkCleanRing::tick()
{
    // While running: 0, 1, …, 95 after 95 ticks (about 2.4 s), then it holds at 95. Once finished
    // it moves 95, 97, 99, 100, with qMin capping the last step. If the work finishes at once, 0
    // reaches 100 in 50 ticks.
    m_progress = finished() ? qMin(m_progress + 2, 100) : qMin(m_progress + 1, 95);
    m_ring->setPixmap(renderProgressRing(m_progress, QSize(120, 120), m_ring));
    m_percent->setText(QStringLiteral("%1%").arg(m_progress));
    // The flag makes the delayed accept be scheduled only once, even if tick is called again
    // directly after the timer has stopped.
    if (m_progress >= 100 && !m_closeScheduled) {
        m_closeScheduled = true;
        m_timer.stop();
        // With m_dialog as the context object, the lambda is dropped if the dialog is destroyed
        // first. The visibility check skips accept when a close button already closed the dialog
        // during the 450 ms delay.
        QTimer::singleShot(kCloseDelayMs, m_dialog, [d = m_dialog] {
            if (d->isVisible())   // not closed by hand meanwhile
                d->accept();
        });
    }
}

void JunkCleanRing::closeIfFinished()
{
    // Before the clean has finished, the × and "关闭" do nothing.
    if (finished())
        m_dialog->accept();
}

bool JunkCleanRing::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_dialog) {
        // The clean cannot be stopped half-way: the dialog stays until it has
        // finished and closes itself.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape is swallowed every time, even after the clean has finished, so QDialog never
            // turns it into a reject.
            event->accept();
            return true;
        }
        // A close request is refused only while the clean runs and no close is scheduled. After
        // that it passes through to the dialog.
        if (event->type() == QEvent::Close && !m_closeScheduled && !finished()) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QDialog* createJunkCleanDialog(QWidget* parent)
{
    QDialog* dialog = createOverlayDialog(parent, QSize(320, 360));
    QWidget* panel = overlayPanel(dialog);
    auto* v = new QVBoxLayout(panel);
    // The 28 px bottom margin sits under the "关闭" button.
    v->setContentsMargins(16, 0, 16, 28);
    v->setSpacing(0);
    QPushButton* x = addCloseRow(v, panel, 0);
    v->addSpacing(38);

    // The ring and the percent label share the holder's full 120 x 120 rectangle, so the
    // percentage text is centred over the ring. Both are transparent so the ring shows through.
    auto* holder = new QWidget(panel);
    holder->setFixedSize(120, 120);
    holder->setAttribute(Qt::WA_StyledBackground);
    holder->setStyleSheet(QLatin1String(kTransparent));
    auto* ring = new QLabel(holder);
    ring->setObjectName(QStringLiteral("ringLabel"));
    ring->setGeometry(0, 0, 120, 120);
    ring->setAlignment(Qt::AlignCenter);
    ring->setStyleSheet(QLatin1String(kTransparent));
    // Drawing the 0 % ring now keeps the ring visible before the first tick.
    ring->setPixmap(renderProgressRing(0, QSize(120, 120), ring));
    auto* percent = new QLabel(QStringLiteral("0%"), holder);
    percent->setObjectName(QStringLiteral("percentLabel"));
    percent->setGeometry(0, 0, 120, 120);
    percent->setAlignment(Qt::AlignCenter);
    percent->setStyleSheet(QStringLiteral("background: transparent; color:#35B15E; font-size:20px; font-weight:700;"));
    v->addWidget(holder, 0, Qt::AlignHCenter);
    v->addSpacing(26);
    v->addWidget(centredText(QStringLiteral("C盘正在清理中"),
                             QStringLiteral("font-size:18px; color:#666666; font-weight:500;"), panel));
    v->addStretch();
    QPushButton* close = greenButton(QStringLiteral("关闭"), panel);
    v->addWidget(close, 0, Qt::AlignHCenter);

    // The ring's QObject parent is the dialog, so it is destroyed with the dialog.
    auto* r = new JunkCleanRing(dialog, ring, percent);
    // Both buttons go through closeIfFinished rather than reject, so neither can end a clean that
    // is still running.
    QObject::connect(x, &QPushButton::clicked, r, &JunkCleanRing::closeIfFinished);
    QObject::connect(close, &QPushButton::clicked, r, &JunkCleanRing::closeIfFinished);
    return dialog;
}

int runJunkCleanDialog(QWidget* parent, const std::function<void(QDialog*)>& starter)
{
    QDialog* dialog = createJunkCleanDialog(parent);
    // The starter runs before the ring starts and before the modal loop, so the work is already
    // under way when the animation begins. An empty starter is skipped.
    if (starter)
        starter(dialog);
    JunkCleanRing::of(dialog)->start();
    // The result is 1 (accepted) after a completed ring.
    return execOverlayDialog(dialog, parent);
}

// ---------------------------------------------------------------- follow-ups

namespace {

// The follow-up dialogs' card: the × (rejecting) at the top, then a picture.
struct PictureCard {
    QDialog* dialog;
    QWidget* panel;
    QVBoxLayout* layout;
};

// above and below are the gaps before and after the picture. The layout has no side or top
// margins, only bottomMargin, and spacing applies between every item.
PictureCard pictureCard(QWidget* parent, const QSize& cardSize, int bottomMargin, int spacing, int above,
                        const QString& svg, const QSize& pictureSize, int below)
{
    PictureCard c;
    c.dialog = createOverlayDialog(parent, cardSize);
    c.panel = overlayPanel(c.dialog);
    c.layout = new QVBoxLayout(c.panel);
    c.layout->setContentsMargins(0, 0, 0, bottomMargin);
    c.layout->setSpacing(spacing);
    QPushButton* x = addCloseRow(c.layout, c.panel, 16);
    // The × rejects, so exec returns 0 for it and for Escape.
    QObject::connect(x, &QPushButton::clicked, c.dialog, &QDialog::reject);
    c.layout->addSpacing(above);
    c.layout->addWidget(pictureLabel(svg, pictureSize, c.panel), 0, Qt::AlignHCenter);
    c.layout->addSpacing(below);
    return c;
}

} // namespace

int showJunkCleanDoneDialog(QWidget* parent, double cleanedGB)
{
    const PictureCard c = pictureCard(parent, QSize(320, 360), 28, 0, 37, QStringLiteral(":/images/complite.svg"),
                                      QSize(120, 120), 21);
    QVBoxLayout* v = c.layout;
    v->addWidget(centredText(QStringLiteral("清理完成"), QStringLiteral("font-size:18px; color:#000000; font-weight:500;"), c.panel));
    v->addSpacing(9);
    // Two decimals, e.g. 1.234 gives "1.23".
    v->addWidget(centredText(QStringLiteral("本次清理为您释放C盘空间%1GB").arg(cleanedGB, 0, 'f', 2),
                             QStringLiteral("font-size:14px; color:#999999;"), c.panel));
    v->addStretch();
    QPushButton* close = greenButton(QStringLiteral("关闭"), c.panel);
    close->setObjectName(QStringLiteral("acceptButton"));
    v->addWidget(close, 0, Qt::AlignHCenter);
    QObject::connect(close, &QPushButton::clicked, c.dialog, &QDialog::accept);
    return execOverlayDialog(c.dialog, parent);
}

bool showRemainingSpaceDialog(QWidget* parent, double gigabytes)
{
    const PictureCard c = pictureCard(parent, QSize(420, 401), 36, 10, 45, QStringLiteral(":/images/ccleanlast.svg"),
                                      QSize(200, 120), 19);
    QDialog* dialog = c.dialog;
    QWidget* panel = c.panel;
    QVBoxLayout* v = c.layout;
    auto* title = centredText(QStringLiteral("<span style=\"color:#000000;\">C盘还有</span><span style=\"color:#FF6767;\">%1GB</span>"
                                             "<span style=\"color:#000000;\">空间未释放</span>")
                                  .arg(gigabytes, 0, 'f', 2),
                              QStringLiteral("font-size:18px; color:#000000; font-weight:500;"), panel);
    // The three spans need the text read as HTML: black, then the red amount (two decimals), then
    // black.
    title->setTextFormat(Qt::RichText);
    v->addWidget(title);
    auto* holder = new QWidget(panel);
    auto* hh = new QHBoxLayout(holder);
    hh->setContentsMargins(35, 0, 34, 0);
    hh->setSpacing(0);
    auto* warn = centredText(QStringLiteral("您的电脑性能正在极速下降，即将变得卡顿，甚至会出现微信等软件无法正常使用的情况"),
                             QStringLiteral("font-size:14px; color:#FF8D4C;"), holder);
    // The warning wraps inside the holder's 35/34 px side margins.
    warn->setWordWrap(true);
    hh->addWidget(warn);
    v->addWidget(holder);
    v->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(41, 0, 41, 0);
    buttons->setSpacing(18);
    // The same style is used for the normal, hover and pressed states, so the button face does not
    // change. The caption pixmap is sized from the label, which prepareCaptionButton resized to
    // the button's 120 x 40. The accessible name carries the caption because the button's own text
    // is empty.
    auto makeButton = [&](const QString& caption, const QString& base, const QColor& colour, const char* name) {
        auto* b = new QPushButton(panel);
        b->setObjectName(QLatin1String(name));
        b->setFixedSize(120, 40);
        const QString style = QStringLiteral("QPushButton{%1}QPushButton:hover{%1}QPushButton:pressed{%1}").arg(base);
        prepareCaptionButton(b, caption, style);
        if (auto* label = b->findChild<QLabel*>())
            label->setPixmap(renderCaptionPixmap(caption, colour, label->size(), label));
        b->setAccessibleName(caption);
        buttons->addWidget(b);
        return b;
    };
    QPushButton* giveUp = makeButton(
        QStringLiteral("放弃清理"),
        QStringLiteral("background:#FFFFFF;color:#999999; border:1px solid #E8E8E8; border-radius:20px; font-size:16px; "
                       "font-weight:600; padding:0px;"),
        QColor(QStringLiteral("#999999")), "rejectButton");
    QPushButton* goOn = makeButton(
        QStringLiteral("继续清理"),
        QStringLiteral("background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
                       "border:none; border-radius:20px; font-size:16px; font-weight:600; padding:0px;"),
        QColor(QStringLiteral("#FFFFFF")), "acceptButton");
    v->addLayout(buttons);
    QObject::connect(giveUp, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(goOn, &QPushButton::clicked, dialog, &QDialog::accept);
    // Only "继续清理" accepts, so × and "放弃清理" both give false.
    return execOverlayDialog(dialog, parent) == QDialog::Accepted;
}

int showCleanMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    return showMessage(parent, icon, QStringLiteral("温馨提示"), text, QMessageBox::Ok);
}

// ---------------------------------------------------------------- drawing

void prepareCaptionButton(QPushButton* button, const QString& caption, const QString& style)
{
    Q_UNUSED(caption)
    if (!button)
        return;
    // The button's own text is cleared so it is not painted under the caption label.
    button->setText(QString());
    button->setStyleSheet(style);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* label = new QLabel(button);
    label->setAlignment(Qt::AlignCenter);
    // Clicks pass through the label to the button underneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    layout->addWidget(label);
    // The label takes the button's whole face, so the caption is laid out now.
    label->resize(button->size());
}

QPixmap renderCaptionPixmap(const QString& text, const QColor& color, const QSize& size, QWidget* widget)
{
    const qreal r = ratioFor(widget);
    // The image is sized in physical pixels, at least 1 x 1. For example, 120 x 40 at a ratio of
    // 1.5 gives 180 x 60.
    QImage img(qMax(1, qRound(size.width() * r)), qMax(1, qRound(size.height() * r)), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The painter lives in its own block so it has finished with the image before fromImage
        // reads it.
        QPainter painter(&img);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        QFont font(QStringLiteral("Microsoft YaHei"));
        // The pixel size is scaled by the ratio so the text shows at 16 logical pixels; at 1.5 it
        // is 24 device pixels.
        font.setPixelSize(qRound(16 * r));
        font.setWeight(63);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(img.rect(), Qt::AlignCenter, text);
    }
    QPixmap pm = QPixmap::fromImage(img);
    // Tagging the pixmap with the ratio makes the label show it at its logical size instead of
    // enlarged.
    pm.setDevicePixelRatio(r);
    return pm;
}
