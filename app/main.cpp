#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);

    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::Window);
    window.setWindowTitle(QStringLiteral("Orvelle"));
    window.setFixedSize(900, 600);
    window.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    window.show();
    return app.exec();
}
