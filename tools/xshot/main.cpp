// xshot <file.png> [delay-ms]: waits, then saves the whole screen of the X
// display to a PNG file. Exit code 0 when the file was written.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <cstdio>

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
    const QPixmap shot = screen->grabWindow(0);
    return !shot.isNull() && shot.save(args.at(1), "PNG") ? 0 : 1;
}
