// bare_window: the reference of start_bench, a bare Qt Widgets window of the
// main window's size, shown at once.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
