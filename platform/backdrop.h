#pragma once
// Translucent windows on a display that does not composite (library
// kplatformwidgets). Such a display shows the transparent parts of a window
// (rounded corners, soft shadows, the see-through area of an overlay) black.
// These calls make the window opaque there and paint, beneath its own
// content, a picture of what lies under it. On a display that composites
// (display.h) they leave the window as it is.

class QPixmap;
class QPoint;
class QWidget;

namespace kplat {

// For a translucent top-level window that is not shown yet (a pop-up, a
// tip, a frameless dialog): each time it is shown, the screen under it is
// taken before it appears and painted beneath its content. True when the
// window paints it (the display does not composite).
bool paintScreenBeneath(QWidget* window);

// Moves a window, also one given to paintScreenBeneath: what lies beneath
// its new place is taken along (where it covered itself, from its earlier
// picture), so dragging it leaves nothing of the old place under it.
void moveOverScreen(QWidget* window, const QPoint& topLeft);

// For a translucent window over one of the program's own windows (an
// overlay dialog over its darkened main window): picture, taken by the
// caller, is painted beneath its content where anchor lies. True when the
// window paints it (the display does not composite).
bool paintPictureBeneath(QWidget* window, const QPixmap& picture, QWidget* anchor);

// True when the window paints a picture beneath its content (one of the
// calls above took effect).
bool paintsBeneath(const QWidget* window);

} // namespace kplat
