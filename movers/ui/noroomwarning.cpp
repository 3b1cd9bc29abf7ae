/*
 * Holds the no-room warning until the user can see it. found() says it at once or marks it due,
 * and a Show on the watched widget later runs the recheck and says it if there is still no room.
 */
#include "noroomwarning.h"

#include "kit/ui/messagebox.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

NoRoomWarning::NoRoomWarning(QWidget* page, QWidget* onScreen, const QString& text, std::function<bool()> recheck,
                             std::function<bool()> busy)
    : QObject(page)
    , m_page(page)
    , m_onScreen(onScreen)
    , m_text(text)
    , m_recheck(std::move(recheck))
    , m_busy(std::move(busy))
{
    m_onScreen->installEventFilter(this);
}

void NoRoomWarning::found()
{
    if (m_onScreen->isVisible())
        tell();
    else
        m_due = true;
}

void NoRoomWarning::tell()
{
    // The due mark is cleared before the message, so one found() leads to at most one warning.
    m_due = false;
    showWarning(m_page, QStringLiteral("空间不足"), m_text);
}

bool NoRoomWarning::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_onScreen && event->type() == QEvent::Show && m_due) {
        // Once the list is on screen, and only if nothing has decided
        // meanwhile.
        QTimer::singleShot(0, this, [this] {
            // busy defers the warning: while a scan, cache read or move runs, the mark stays set.
            if (!m_due || !m_onScreen->isVisible() || (m_busy && m_busy()))
                return;
            m_due = false;
            // Without a recheck function there is still taken to be no room, and the warning is
            // said.
            if (!m_recheck || m_recheck())
                tell();
        });
    }
    return QObject::eventFilter(watched, event);
}
