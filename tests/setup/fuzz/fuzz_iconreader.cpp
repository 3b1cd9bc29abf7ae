// libFuzzer entry: any bytes as a program or an icon file, through the
// layer's icon reader with the indexes an icon location can name. Nothing
// may crash, read past the bytes, allocate without bound or hang.

#include "platform/iconreader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(kplat::kMaxIconFileBytes))
        return 0;
    const QByteArray file = QByteArray::fromRawData(reinterpret_cast<const char*>(data), int(size));
    for (int index : {0, 1, -1, -101}) {
        const QList<kplat::IconImage> images = kplat::iconImagesFromFileBytes(file, index);
        for (const kplat::IconImage& img : images) {
            // A bitmap holds exactly its pixels; a PNG its declared size.
            if (img.png.isEmpty() && img.argb.size() != img.size.width() * img.size.height())
                __builtin_trap();
            if (img.size.width() > kplat::kMaxIconSide || img.size.height() > kplat::kMaxIconSide)
                __builtin_trap();
        }
    }
    kplat::iconImagesFromIcoBytes(file);
    return 0;
}
