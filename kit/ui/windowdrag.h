#pragma once
// Moving a frameless window by dragging it with the left button: the window's
// mouse handlers pass their events here first and fall back to the base
// handlers when these return false.

#include <QPoint>

class QMouseEvent;
class QWidget;

class WindowDrag {
public:
    // A left-button press starts a drag when `allowed` (for instance: within
    // the title strip); the event is then accepted and true returned.
    bool press(QWidget* window, QMouseEvent* event, bool allowed = true);
    // While dragging with the left button held, moves the window with the
    // pointer; true when it did.
    bool move(QWidget* window, QMouseEvent* event);
    // A left-button release ends the drag. The caller still passes every
    // release to its base handler.
    void release(QMouseEvent* event);
    bool isDragging() const { return m_dragging; }

private:
    bool m_dragging = false;
    QPoint m_offset;   // global press position minus the frame's top-left corner
};
