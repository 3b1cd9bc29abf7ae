// Update.exe: brings the installed files of its folder up to date from the
// update server the main program names, then starts the main program again.

#include "updater/ui/updatewindow.h"

#include "platform/uistartup.h"

#include <QApplication>
#include <QFont>

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    // Chinese texts in the standard widgets and one installed font family
    // for the system's font names, as in every program of the suite.
    kplat::prepareApplicationUi();
    app.setFont(QFont(QStringLiteral("Microsoft YaHei"), 9));
    kupdate::UpdateWindow window(app.arguments());
    window.show();
    return app.exec();
}
