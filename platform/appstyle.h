#pragma once

class QStyle;

namespace kplat {

// A new style of the application style's kind, for a QProxyStyle to own: a
// proxy owns its base, and the application's style must stay the
// application's. Null when no such style can be made; the proxy then takes
// Qt's default for the desktop.
QStyle* newStyleLikeApplications();

} // namespace kplat
