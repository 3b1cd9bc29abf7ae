// xshot <file.png> [delay-ms]: waits, then saves what the X display shows,
// cropped to the windows on it (the bare background of the screen is cut
// away), to a PNG file. Exit code 0 when the file was written.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

namespace {

// Bounding box of the pixels that differ from the background colour, taken
// from the bottom-right corner where no window of ours is placed.
QRect contentRect(const QImage& img)
{
    const QRgb bg = img.pixel(img.width() - 1, img.height() - 1);
    int left = img.width(), top = img.height(), right = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (line[x] == bg)
                continue;
            left = qMin(left, x);
            right = qMax(right, x);
            top = qMin(top, y);
            bottom = qMax(bottom, y);
        }
    }
    return right < 0 ? img.rect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: xshot <file.png> [delay-ms]\n");
        return 2;
    }
    if (args.size() > 2)
        QThread::msleep(args.at(2).toULong());
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    if (shot.isNull())
        return 1;
    return shot.copy(contentRect(shot)).save(args.at(1), "PNG") ? 0 : 1;
}
