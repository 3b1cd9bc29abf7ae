#include "thumbnails.h"

#include <QMutex>
#include <QMutexLocker>

namespace kplat {

namespace {

QMutex& providerMutex()
{
    static QMutex m;
    return m;
}

faults::ThumbnailProvider& provider()
{
    static faults::ThumbnailProvider p;
    return p;
}

} // namespace

QImage shellThumbnail(const QString& path, const QSize& pixelSize)
{
    faults::ThumbnailProvider p;
    {
        QMutexLocker lock(&providerMutex());
        p = provider();
    }
    if (p)
        return p(path, pixelSize);
    // No thumbnail cache here: the caller falls back to its own decoding and
    // the file-type icon.
    return QImage();
}

QImage shellThumbnail(const QString& path, int size)
{
    return shellThumbnail(path, QSize(size, size));
}

namespace faults {

void setThumbnailProvider(ThumbnailProvider p)
{
    QMutexLocker lock(&providerMutex());
    provider() = std::move(p);
}

} // namespace faults

} // namespace kplat
