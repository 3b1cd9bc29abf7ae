/*
 * Paints a soft shadow for a card in a separate widget that is a sibling of the card and sits just
 * beneath it. attachCardShadow creates a CardShadow in the card's parent. The shadow watches the
 * card's events and, through follow, keeps its own rectangle a margin larger than the card, shows
 * and hides with it, and stays stacked under it. paintEvent reuses a cached image until the
 * widget's device-pixel size or ratio changes. render then draws the card's rounded shape, blurs
 * it with Qt's blur and tints it with the colour.
 */
#include "cardshadow.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

// Qt's own blur, the one its drop-shadow effect uses (exported by Qt Widgets).
Q_DECL_IMPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                int transposed = 0);

namespace {

class CardShadow : public QWidget {
public:
    CardShadow(QWidget* card, qreal blur, const QPointF& offset, const QColor& colour, int corner)
        : QWidget(card->parentWidget())
        , m_card(card)
        , m_blur(blur)
        , m_offset(offset)
        , m_colour(colour)
        , m_corner(corner)
    {
        // The shadow spreads past the card's edges, so mouse events pass through it to whatever
        // lies beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // No background is filled before painting, so the transparent parts of the image stay
        // see-through over the parent.
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        // Placing the shadow once here puts it in place before the card sends its first event.
        card->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_card) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ZOrderChange:
                follow();
                break;
            default:
                break;
            }
        }
        // Returning false lets the card still receive every event; the filter only watches.
        return false;
    }

    void paintEvent(QPaintEvent*) override
    {
        const qreal ratio = devicePixelRatioF();
        // The image is rebuilt only when its device-pixel size or ratio no longer match, for
        // example after follow resized the widget or the window moved to a screen with another
        // ratio. Otherwise a repaint just copies the cached pixels.
        if (m_image.isNull() || m_image.size() != size() * ratio || !qFuzzyCompare(m_image.devicePixelRatio(), ratio))
            m_image = render(ratio);
        QPainter p(this);
        p.drawImage(QPoint(0, 0), m_image);
    }

private:
    // Example: blur 12 and offset (0, 4) give 12 + 4 + 2 = 18 pixels on every side. Fractions are
    // truncated, and the extra 2 leaves room beyond the blur.
    int margin() const { return int(m_blur) + int(qMax(qAbs(m_offset.x()), qAbs(m_offset.y()))) + 2; }

    void follow()
    {
        // m_card is a QPointer, so it reads null once the card is destroyed; the shadow is then
        // left where it is.
        if (!m_card)
            return;
        const int m = margin();
        setGeometry(m_card->geometry().adjusted(-m, -m, m, m));
        setVisible(m_card->isVisible());
        // stackUnder needs both widgets in the same parent, which the constructor ensures by
        // creating the shadow in the card's parent.
        stackUnder(m_card);
    }

    QImage render(qreal ratio) const
    {
        const QSize px = size() * ratio;
        QImage shape(px, QImage::Format_ARGB32_Premultiplied);
        shape.fill(0);
        {
            QPainter p(&shape);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(ratio, ratio);
            const int m = margin();
            QPainterPath path;
            // The card's shape sits at the margin, shifted by the offset, with the card's logical
            // size. The painter's scale maps it onto device pixels.
            path.addRoundedRect(QRectF(QPointF(m, m) + m_offset, QSizeF(m_card->size())), m_corner, m_corner);
            p.fillPath(path, Qt::black);
        }
        QImage blurred(px, QImage::Format_ARGB32_Premultiplied);
        blurred.fill(0);
        {
            QPainter p(&blurred);
            // Only the alpha channel is blurred, with the radius in device pixels, so the blur
            // keeps the same logical width at any ratio.
            qt_blurImage(&p, shape, m_blur * ratio, false, true);
        }
        {
            QPainter p(&blurred);
            // SourceIn keeps the blurred alpha and replaces the colour with m_colour: the blur
            // gives the shape, m_colour gives the tint.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(blurred.rect(), m_colour);
        }
        // With the ratio set, drawing the image at (0, 0) covers exactly the widget's logical
        // size.
        blurred.setDevicePixelRatio(ratio);
        return blurred;
    }

    QPointer<QWidget> m_card;
    qreal m_blur;
    QPointF m_offset;
    QColor m_colour;
    int m_corner;
    // The last rendered shadow; it stays null until the first paint.
    mutable QImage m_image;
};

} // namespace

QWidget* attachCardShadow(QWidget* card, qreal blurRadius, const QPointF& offset, const QColor& colour,
                          int cornerRadius)
{
    // Without a parent there is nothing for the shadow to be a sibling in, so no widget is made.
    if (!card || !card->parentWidget())
        return nullptr;
    return new CardShadow(card, blurRadius, offset, colour, cornerRadius);
}
