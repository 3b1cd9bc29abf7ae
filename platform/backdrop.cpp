#include "backdrop.h"

#include "display.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace kplat {

namespace {

const char kBackdropName[] = "kplatBackdrop";

// What the screen shows in rect (global coordinates); null where it cannot
// be read (the offscreen display outside the program's own windows).
QPixmap grabScreen(const QRect& rect)
{
    if (rect.isEmpty())
        return QPixmap();
    QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QPixmap();
    const QPoint at = rect.topLeft() - screen->geometry().topLeft();
    return screen->grabWindow(0, at.x(), at.y(), rect.width(), rect.height());
}

// Where a widget's top left corner lies on the screen. A window's own
// geometry is where it is placed even before its native window follows (a
// window moved while hidden is shown there).
QPoint globalTopLeft(const QWidget* w)
{
    return w->isWindow() ? w->geometry().topLeft() : w->mapToGlobal(QPoint(0, 0));
}

// The window's place on the screen: its frameless client area.
QRect screenRect(const QWidget* window)
{
    return QRect(globalTopLeft(window), window->size());
}

// Paints the picture beneath the window's own painting. With an anchor the
// picture lies where the anchor lies; without one, where it was taken.
class Backdrop : public QObject {
public:
    Backdrop(QWidget* window, bool fromScreen)
        : QObject(window)
        , m_window(window)
        , m_fromScreen(fromScreen)
    {
        setObjectName(QLatin1String(kBackdropName));
    }

    bool fromScreen() const { return m_fromScreen; }
    const QPixmap& picture() const { return m_picture; }
    QPoint pictureAt() const { return m_anchor ? globalTopLeft(m_anchor) : m_at; }

    void setPicture(const QPixmap& picture, const QPoint& at)
    {
        m_picture = picture;
        m_at = at;
        m_anchor = nullptr;
    }
    void setPicture(const QPixmap& picture, QWidget* anchor)
    {
        m_picture = picture;
        m_anchor = anchor;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window)
            return false;
        switch (event->type()) {
        case QEvent::Show:
            // Sent before the window appears: the screen there still shows
            // what lies beneath it.
            if (m_fromScreen && !event->spontaneous())
                takeScreen();
            break;
        case QEvent::Move:
            // Placed again while being shown (by its own show handling),
            // before it appears. A window already on the screen covers its
            // new place: moveOverScreen took that along.
            if (m_fromScreen && m_window->isVisible() && !onScreen())
                takeScreen();
            break;
        case QEvent::Hide:
            if (m_fromScreen && !event->spontaneous())
                m_picture = QPixmap();
            break;
        case QEvent::Paint:
            paint();
            break;
        default:
            break;
        }
        return false;
    }

private:
    bool onScreen() const
    {
        const QWindow* handle = m_window->windowHandle();
        return handle && handle->isVisible();
    }

    void takeScreen() { setPicture(grabScreen(screenRect(m_window)), screenRect(m_window).topLeft()); }

    void paint()
    {
        QPainter p(m_window);
        p.fillRect(m_window->rect(), m_window->palette().window());
        if (!m_picture.isNull())
            p.drawPixmap(pictureAt() - globalTopLeft(m_window), m_picture);
    }

    QWidget* m_window;
    bool m_fromScreen;
    QPixmap m_picture;
    QPoint m_at;
    QPointer<QWidget> m_anchor;
};

Backdrop* backdropOf(const QWidget* window)
{
    if (!window)
        return nullptr;
    for (QObject* child : window->children())
        if (child->objectName() == QLatin1String(kBackdropName))
            if (auto* b = dynamic_cast<Backdrop*>(child))
                return b;
    return nullptr;
}

Backdrop* installBackdrop(QWidget* window, bool fromScreen)
{
    Backdrop* b = backdropOf(window);
    if (!b) {
        b = new Backdrop(window, fromScreen);
        window->installEventFilter(b);
    }
    // Opaque from now on: the window paints every pixel itself.
    window->setAttribute(Qt::WA_TranslucentBackground, false);
    return b;
}

} // namespace

bool paintScreenBeneath(QWidget* window)
{
    if (!window || displayComposites())
        return false;
    installBackdrop(window, true);
    return true;
}

void moveOverScreen(QWidget* window, const QPoint& topLeft)
{
    if (!window)
        return;
    Backdrop* b = backdropOf(window);
    const QPoint offset = window->geometry().topLeft() - window->frameGeometry().topLeft();
    const QRect from = screenRect(window);
    const QRect to(topLeft + offset, window->size());
    const bool takeAlong = b && b->fromScreen() && window->isVisible() && window->windowHandle()
        && window->windowHandle()->isVisible() && to.topLeft() != from.topLeft();
    if (takeAlong) {
        // The screen at the new place shows, where the window covers it,
        // the window itself: there the earlier picture holds what is beneath.
        QPixmap beneath = grabScreen(to);
        if (!beneath.isNull() && !b->picture().isNull()) {
            QPainter p(&beneath);
            p.drawPixmap(b->pictureAt() - to.topLeft(), b->picture());
        }
        b->setPicture(beneath, to.topLeft());
    }
    window->move(topLeft);
    // The display carries the window's pixels along, the old place's
    // picture with them: the window paints itself again.
    if (takeAlong)
        window->update();
}

bool paintPictureBeneath(QWidget* window, const QPixmap& picture, QWidget* anchor)
{
    if (!window || displayComposites())
        return false;
    installBackdrop(window, false)->setPicture(picture, anchor);
    return true;
}

bool paintsBeneath(const QWidget* window)
{
    return backdropOf(window) != nullptr;
}

} // namespace kplat
