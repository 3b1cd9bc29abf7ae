// make-demo-machine <root> [--reset]: creates a demo machine for the suite.
// make-demo-machine <root> --start-system: what the system does at its next
// start on an existing machine (the deletions put off until then).
#include "demomachine.h"

#include "platform/files.h"
#include "platform/machine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    demo::Options o;
    o.reset = args.removeAll(QStringLiteral("--reset")) > 0;
    const bool startSystem = args.removeAll(QStringLiteral("--start-system")) > 0;
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: make-demo-machine <machine-root> [--reset | --start-system]\n");
        return 2;
    }
    o.root = QDir(args.first()).absolutePath();
    if (startSystem) {
        qputenv("KESTRUNE_MACHINE_ROOT", QFile::encodeName(o.root));
        kplat::Machine::reload();
        for (const QString& stayed : kplat::runPendingRebootDeletes())
            std::fprintf(stderr, "make-demo-machine: not deleted at start: %s\n", qPrintable(stayed));
        return 0;
    }
    QString error;
    if (!demo::makeDemoMachine(o, &error) || !demo::addMoveHistory(&error)) {
        std::fprintf(stderr, "make-demo-machine: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s\n", qPrintable(o.root));
    return 0;
}
