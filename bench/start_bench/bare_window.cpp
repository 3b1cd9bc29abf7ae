// bare_window: the reference of start_bench, a bare Qt Widgets window of the
// main window's size, shown at once. With --raster it skips the display's
// OpenGL stack as the main program does (Qt::AA_ForceRasterWidgets): the
// like-for-like reference of the main program's own work.

#include <QApplication>
#include <QWidget>

#include <cstring>

int main(int argc, char* argv[])
{
    if (argc > 1 && std::strcmp(argv[1], "--raster") == 0)
        QApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
