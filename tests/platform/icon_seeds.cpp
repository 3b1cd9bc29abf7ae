// Seed corpus of the icon reader's fuzz target: the demo machine's programs
// and icon files of the same pictures.
//   icon-seeds <folder>
#include "tools/demomachine/demoexe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    int n = 0;
    for (const char* key : {"wechat", "chrome", "music", "zip"}) {
        // Small images only, so each seed stays within the fuzzer's length.
        QList<QImage> images;
        for (int side : {16, 32, 48})
            images.append(demo::programArtwork(QString::fromLatin1(key), side));
        QFile exe(out.filePath(QStringLiteral("program%1.exe").arg(n)));
        if (!exe.open(QIODevice::WriteOnly) || exe.write(demo::programBytes(images)) < 0)
            return 1;
        QByteArray ico(6 + 16 * images.size(), '\0');
        demo::exe::put16(ico, 2, 1);
        demo::exe::put16(ico, 4, quint16(images.size()));
        for (int i = 0; i < images.size(); ++i) {
            const QByteArray blob = images[i].width() >= 48 ? demo::exe::pngImage(images[i]) : demo::exe::dibImage(images[i]);
            demo::exe::put32(ico, 6 + 16 * i + 8, quint32(blob.size()));
            demo::exe::put32(ico, 6 + 16 * i + 12, quint32(ico.size()));
            ico.append(blob);
        }
        QFile icon(out.filePath(QStringLiteral("icon%1.ico").arg(n)));
        if (!icon.open(QIODevice::WriteOnly) || icon.write(ico) < 0)
            return 1;
        ++n;
    }
    return 0;
}
