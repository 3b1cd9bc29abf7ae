#pragma once
// What the display can do for the programs' windows. Library kplatformgui.

namespace kplat {

// True when a compositing window manager shows translucent windows as
// translucent; false on a display without one (the transparent parts of a
// window would show black) and on the offscreen display of the tests and the
// picture tools. Asked once per process.
bool displayComposites();

namespace faults {
// Tests: answer displayComposites with this value (-1 restores the display's).
void setDisplayComposites(int composites);
} // namespace faults

} // namespace kplat
