/*
 * Draws a one-line label inside its contents width without widening the layout. drawnPixelSize
 * picks the size: for ElideToFit a small step down and then a fixed floor, for ShrinkToFit a step
 * down to fourteen pixels. paintEvent draws with that size, eliding or scaling the text, and
 * leaves painting to QLabel when nothing changes. isElided drives the automatic tool tip in event.
 */
#include "headertextlabel.h"

#include <QAbstractTextDocumentLayout>
#include <QHelpEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>

namespace {

// The smallest size a shrinking header text is drawn in; below it the text
// is scaled down further rather than cut.
constexpr int kMinShrinkPixelSize = 14;
// A plain line (the drive line) is first drawn up to this many pixels
// smaller, and cut only when even that does not fit.
constexpr int kPlainShrinkPixels = 2;
constexpr int kMinPlainPixelSize = 10;

// Fonts set in points report a pixel size of -1, so the size is then read from QFontInfo, the
// resolved font.
int pixelSizeOf(const QFont& f)
{
    return f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
}

// The label's text laid out on one line in a font.
void layOut(QTextDocument& doc, const QString& text, bool rich, const QFont& font)
{
    // With no margin, idealWidth is the text's own width and compares directly with contentsRect.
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
    // A zero minimum width lets the layout narrow the label freely; the text adapts instead of
    // pushing the row wider.
    return QSize(0, QLabel::minimumSizeHint().height());
}

int HeaderTextLabel::drawnPixelSize() const
{
    const int full = pixelSizeOf(font());
    const int width = contentsRect().width();
    if (m_fit != ShrinkToFit) {
        // A 16 px font tries 16 and 15 and otherwise returns the floor 14, whether it fits or not;
        // a font of 10 px or less is returned unchanged.
        const int floor = qMin(full, qMax(kMinPlainPixelSize, full - kPlainShrinkPixels));
        for (int px = full; px > floor; --px) {
            QFont f = font();
            f.setPixelSize(px);
            if (QFontMetrics(f).horizontalAdvance(text()) <= width)
                return px;
        }
        return floor;
    }
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    QTextDocument doc;
    for (int px = full; px > kMinShrinkPixelSize; --px) {
        QFont f = font();
        f.setPixelSize(px);
        layOut(doc, text(), rich, f);
        if (doc.idealWidth() <= width)
            return px;
    }
    // A 20 px font tries 20 down to 15 and then returns 14; a font already at 14 px or less is
    // returned unchanged.
    return qMin(full, kMinShrinkPixelSize);
}

bool HeaderTextLabel::isElided() const
{
    if (m_fit != ElideToFit)
        return false;
    QFont f = font();
    f.setPixelSize(drawnPixelSize());
    return QFontMetrics(f).horizontalAdvance(text()) > contentsRect().width();
}

void HeaderTextLabel::paintEvent(QPaintEvent* event)
{
    const QRect cr = contentsRect();
    if (m_fit == ElideToFit) {
        const int px = drawnPixelSize();
        if (px == pixelSizeOf(font()) && !isElided()) {
            QLabel::paintEvent(event);
            return;
        }
        QFont f = font();
        f.setPixelSize(px);
        QPainter p(this);
        p.setFont(f);
        p.setPen(palette().color(foregroundRole()));
        p.drawText(cr, int(Qt::AlignLeft | Qt::AlignVCenter),
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, cr.width()));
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
    // The document layout draws in the palette's Text colour, so that colour is set to the label's
    // foreground colour.
    ctx.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    doc.documentLayout()->draw(&p, ctx);
}

bool HeaderTextLabel::event(QEvent* event)
{
    // Only when no tool tip of its own is set; returning true skips QLabel's handling of the
    // event.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}
