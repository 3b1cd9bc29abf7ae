// make-demo-machine <root> [--reset]: creates a demo machine for the suite.
#include "demomachine.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    demo::Options o;
    o.reset = args.removeAll(QStringLiteral("--reset")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: make-demo-machine <machine-root> [--reset]\n");
        return 2;
    }
    o.root = QDir(args.first()).absolutePath();
    QString error;
    if (!demo::makeDemoMachine(o, &error)) {
        std::fprintf(stderr, "make-demo-machine: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(o.root));
    return 0;
}
