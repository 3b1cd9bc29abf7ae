#pragma once
// Shell thumbnails of files (the WeChat cleaner's picture tiles).
// Backend: arrives with the WeChat result view; the emulation decodes pictures
// with Qt's image readers.

#include <QImage>
#include <QString>

namespace kplat {

// A thumbnail no larger than size × size; a null image when there is none.
QImage shellThumbnail(const QString& path, int size);

} // namespace kplat
