/*
 * Moves a window with a left-button drag. press stores the pointer's offset from the frame's
 * corner, and move places the frame at the pointer minus that offset.
 */
#include "windowdrag.h"

#include <QMouseEvent>
#include <QWidget>

bool WindowDrag::press(QWidget* window, QMouseEvent* event, bool allowed)
{
    if (!window || event->button() != Qt::LeftButton || !allowed)
        return false;
    m_dragging = true;
    m_offset = event->globalPos() - window->frameGeometry().topLeft();
    event->accept();
    return true;
}

bool WindowDrag::move(QWidget* window, QMouseEvent* event)
{
    // Checks the held buttons, since a move event has no triggering button.
    if (!window || !m_dragging || !(event->buttons() & Qt::LeftButton))
        return false;
    window->move(event->globalPos() - m_offset);
    event->accept();
    return true;
}

void WindowDrag::release(QMouseEvent* event)
{
    // Other buttons' releases keep the drag going.
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
}
