/*
 * Answers whether the display shows translucent windows as translucent, either from a test
 * override or from a probe of the platform made once per process.
 */
#include "display.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#include <atomic>
#include <mutex>

#include <xcb/xcb.h>

namespace kplat {

namespace {

// Any value of zero or more overrides the probe (zero means false); -1 defers to the probe. It is
// read before the cached answer, so setting it works even after the first call.
std::atomic<int> g_forced{-1};

// An X display has a compositing manager when someone owns the selection
// "_NET_WM_CM_S<screen>".
bool x11Composites()
{
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return false;
    }
    // For example, a connection whose default screen is 0 asks about "_NET_WM_CM_S0".
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    bool owned = false;
    // Passing 1 (only if it exists) leaves the atom uncreated, so no compositing manager gives
    // XCB_ATOM_NONE and the answer is false.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, quint16(name.size()), name.constData()), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        xcb_get_selection_owner_reply_t* owner =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
        owned = owner && owner->owner != XCB_WINDOW_NONE;
        free(owner);
    }
    free(atom);
    xcb_disconnect(c);
    return owned;
}

} // namespace

bool displayComposites()
{
    const int forced = g_forced.load();
    if (forced >= 0)
        return forced != 0;
    static std::once_flag once;
    static bool composites = false;
    // The probe runs once; later changes to the display or compositor are not seen.
    std::call_once(once, [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("xcb"))
            composites = x11Composites();
        else
            composites = platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("windows")
                || platform == QLatin1String("cocoa");
    });
    return composites;
}

namespace faults {
void setDisplayComposites(int composites)
{
    g_forced.store(composites);
}
} // namespace faults

} // namespace kplat
