// Reading an icon from a file on the machine: through the layer's open (a
// pipe or a link at the name is refused), the headers first, then only the
// resource section, both bounded. Kept apart from the parser, which the fuzz
// target builds without the rest of the layer.
#include "iconreader.h"

#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kplat {

QList<IconImage> iconImagesFromFile(const QString& hostPath, int index)
{
    faults::runBeforeIconRead(hostPath);
    const int fd = openFileForReading(hostPath);
    if (fd < 0)
        return {};
    QList<IconImage> out;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        auto readAt = [fd](qint64 off, qint64 len) {
            QByteArray buf(int(len), Qt::Uninitialized);
            qint64 got = 0;
            while (got < len) {
                const ssize_t n = pread(fd, buf.data() + got, size_t(len - got), off_t(off + got));
                if (n <= 0)
                    break;
                got += n;
            }
            buf.truncate(int(got));
            return buf;
        };
        const qint64 size = st.st_size;
        const QByteArray head = readAt(0, qMin<qint64>(size, 64 * 1024));
        if (head.startsWith("MZ")) {
            PeResourceSpan span;
            if (peResourceSpan(head, size, &span))
                out = iconImagesFromResources(readAt(span.fileOffset, span.size), span, index);
        } else if (size <= kMaxIconFileBytes) {
            out = iconImagesFromIcoBytes(size <= head.size() ? head : readAt(0, size));
        }
    }
    ::close(fd);
    return out;
}

} // namespace kplat
