// Renders the shared widgets and the pages built so far to PNG files, offscreen,
// so their look can be checked without clicking through the program.
//
//   ui-gallery [--out DIR]
//
// Prints the folder it writes. Each picture is written at device pixel ratios
// 1 and 2 ("name@1x.png", "name@2x.png"); the program runs itself once per
// ratio. Drive figures come from a fixed fake machine, never the real one.

#include "platform/display.h"
#include "platform/uistartup.h"
#include "gallery.h"

#include "kit/ui/cursorfilter.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    QString out;
    QString ratio;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = QString::fromLocal8Bit(argv[i]);
        if (key == QLatin1String("--out"))
            out = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == QLatin1String("--ratio"))
            ratio = QString::fromLocal8Bit(argv[i + 1]);
    }

    if (ratio.isEmpty()) {
        // Driver: one child run per ratio, each with its own scale factor.
        if (out.isEmpty()) {
            QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("kestrune-gallery-XXXXXX")));
            dir.setAutoRemove(false);
            out = dir.path();
        }
        QDir().mkpath(out);
        for (const char* r : {"1", "2"}) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(r));
            env.remove(QStringLiteral("QT_AUTO_SCREEN_SCALE_FACTOR"));
            env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(QString::fromLocal8Bit(argv[0]),
                        {QStringLiteral("--out"), out, QStringLiteral("--ratio"), QString::fromLatin1(r)});
            if (!child.waitForFinished(300000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
                std::fprintf(stderr, "ui-gallery: the run at ratio %s failed\n", r);
                return 1;
            }
        }
        std::printf("%s\n", qPrintable(QDir(out).absolutePath()));
        return 0;
    }

    // Only the scale factor set for this run decides the ratio; the offscreen
    // screen's own dots per inch would add a stray factor.
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    kplat::prepareApplicationUi();
    // The main program's look of message boxes and tool tips, so pictures
    // show dialogs as a user sees them.
    app.setStyleSheet(applicationStyleSheet());
    app.installEventFilter(new ClickableCursorFilter(&app));
    // The windows as a compositing desktop shows them (the offscreen display
    // counts as one without a compositor); pictures of the look without one
    // say so in their names.
    kplat::faults::setDisplayComposites(1);
    return runGallery(out, ratio.toInt()) ? 0 : 1;
}
