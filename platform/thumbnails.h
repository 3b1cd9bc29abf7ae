#pragma once
// The shell's cached thumbnails of files (the WeChat cleaner's picture tiles
// show them for videos and other files the program does not decode itself).
// Only a thumbnail the shell already holds is handed out: asking never makes
// the shell decode a file or extract an icon.
// Backend: this platform keeps no thumbnail cache, so there is never one;
// tests install a provider of their own. Library kplatformgui (Qt Gui).

#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

namespace kplat {

// The cached thumbnail of a file, at least as large as pixelSize in one
// direction when the shell has one that large (it may be larger); a null image
// when the shell holds none. Any thread.
QImage shellThumbnail(const QString& path, const QSize& pixelSize);
// The same for a square of size × size pixels.
QImage shellThumbnail(const QString& path, int size);

namespace faults {
// Tests: answers shellThumbnail in place of the platform; an empty function
// restores the platform. The provider may be called from any thread.
using ThumbnailProvider = std::function<QImage(const QString& path, const QSize& pixelSize)>;
void setThumbnailProvider(ThumbnailProvider provider);
} // namespace faults

} // namespace kplat
