#include "pageheader.h"

#include "app/ui/uihelpers.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The smallest size a shrinking header text is drawn in; below it the text
// is scaled down further rather than cut.
constexpr int kMinShrinkPixelSize = 14;

int pixelSizeOf(const QFont& f)
{
    return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
}

// The label's text laid out on one line in a font.
void layOut(QTextDocument& doc, const QString& text, bool rich, const QFont& font)
{
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    if (rich)
        doc.setHtml(text);
    else
        doc.setPlainText(text);
}

} // namespace

HeaderTextLabel::HeaderTextLabel(Fit fit, QWidget* parent)
    : QLabel(parent)
    , m_fit(fit)
{
}

QSize HeaderTextLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

int HeaderTextLabel::drawnPixelSize() const
{
    const int full = pixelSizeOf(font());
    if (m_fit != ShrinkToFit)
        return full;
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    const int width = contentsRect().width();
    QTextDocument doc;
    for (int px = full; px > kMinShrinkPixelSize; --px) {
        QFont f = font();
        f.setPixelSize(px);
        layOut(doc, text(), rich, f);
        if (doc.idealWidth() <= width)
            return px;
    }
    return qMin(full, kMinShrinkPixelSize);
}

bool HeaderTextLabel::isElided() const
{
    return m_fit == ElideToFit && fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void HeaderTextLabel::paintEvent(QPaintEvent* event)
{
    const QRect cr = contentsRect();
    if (m_fit == ElideToFit) {
        if (!isElided()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(foregroundRole()));
        p.drawText(cr, int(Qt::AlignLeft | Qt::AlignVCenter), fontMetrics().elidedText(text(), Qt::ElideRight, cr.width()));
        return;
    }
    const int px = drawnPixelSize();
    if (px == pixelSizeOf(font())) {
        QLabel::paintEvent(event);
        return;
    }
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    QFont f = font();
    f.setPixelSize(px);
    QTextDocument doc;
    layOut(doc, text(), rich, f);
    // Below the floor the whole line is scaled down rather than cut.
    const qreal scale = doc.idealWidth() > cr.width() ? cr.width() / doc.idealWidth() : 1.0;
    const qreal height = doc.size().height() * scale;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.translate(cr.left(), cr.top() + (cr.height() - height) / 2.0);
    p.scale(scale, scale);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = palette();
    ctx.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    doc.documentLayout()->draw(&p, ctx);
}

bool HeaderTextLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

SystoolsPageHeader buildSystoolsPageHeader(QWidget* parent, const QString& subtitle)
{
    SystoolsPageHeader h;
    h.row = new QHBoxLayout;
    h.row->setContentsMargins(0, 0, 0, 0);
    h.row->setSpacing(13);
    auto* tips = new QLabel(parent);
    tips->setFixedSize(40, 40);
    tips->setPixmap(renderSvg(QStringLiteral(":/images/tips.svg"), tips->size(), tips, true));
    h.row->addWidget(tips);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(4);
    h.summary = new HeaderTextLabel(HeaderTextLabel::ShrinkToFit, parent);
    h.summary->setTextFormat(Qt::RichText);
    h.summary->setStyleSheet(QStringLiteral("font-size:20px;font-weight:500;color:#000000;"));
    QFont f = h.summary->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    h.summary->setFont(f);
    h.subtitle = new HeaderTextLabel(HeaderTextLabel::ElideToFit, parent);
    h.subtitle->setText(subtitle);
    h.subtitle->setStyleSheet(QStringLiteral("font-size:12px;color:#666666;"));
    h.subtitle->setFixedHeight(20);
    h.subtitle->setWordWrap(false);
    h.subtitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    texts->addWidget(h.summary);
    texts->addWidget(h.subtitle);
    h.row->addLayout(texts, 1);
    h.row->addStretch();

    h.refresh = new QPushButton(parent);
    h.refresh->setFixedSize(73, 18);
    h.refresh->setIcon(renderSvgIcon(QStringLiteral(":/images/refresh.svg"), h.refresh->size(), h.refresh));
    h.refresh->setIconSize(h.refresh->size());
    h.refresh->setCursor(Qt::PointingHandCursor);
    h.refresh->setStyleSheet(QStringLiteral(
        "QPushButton { border:none; background:transparent; padding:0; }QPushButton:hover { background:transparent; }"));
    h.row->addWidget(h.refresh);
    return h;
}

void applyActionButtonStyle(QPushButton* button)
{
    button->setStyleSheet(QStringLiteral(
        "QPushButton {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF;"
        "border:none;border-radius:20px;font-size:14px;font-weight:700; padding:0px;}"
        "QPushButton:disabled {background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);"
        "color:#FFFFFF;border:none;border-radius:20px;font-size:14px;font-weight:700; padding:0px;}"));
}
