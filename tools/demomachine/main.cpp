// make-demo-machine <root> [--reset] [--scan-junk]: creates a demo machine for
// the suite; with --scan-junk it then runs the junk cleaner's scan on it and
// stores the result in the main program's clean.db (its installation folder
// is KESTRUNE_APP_DIR, else "C:\Program Files\Kestrune" of the machine), as
// a one-click scan would, so the program starts with real figures.
// The suite itself is installed in "C:\Program Files\Kestrune" (the programs
// built beside this tool, and Install.ini for the first start).
// make-demo-machine <root> --start-system: what the system does at its next
// start on an existing machine (the deletions put off until then, then the
// automatic services of their own process).
#include "demomachine.h"

#include "resources/resources.h"
#include "store/datamanager.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/services.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

const char* const kUsage =
    "usage: make-demo-machine <machine-root> [--reset] [--scan-junk]\n"
    "       make-demo-machine <machine-root> --start-system\n"
    "\n"
    "Creates a demo machine for the suite in <machine-root>.\n"
    "  --reset          empty an existing machine first\n"
    "  --scan-junk      then store the junk cleaner's first scan in clean.db\n"
    "  --start-system   carry out what the system does at its next start\n"
    "  -h, --help       show this text\n";

// Options the tool knows; anything else starting with "-" is refused before
// a file is made.
const QStringList& knownOptions()
{
    static const QStringList options = {QStringLiteral("--reset"), QStringLiteral("--start-system"),
                                        QStringLiteral("--scan-junk")};
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    for (const QString& a : args) {
        if (a.startsWith(QLatin1Char('-')) && !knownOptions().contains(a)) {
            std::fprintf(stderr, "make-demo-machine: unknown option %s\n\n%s", qPrintable(a), kUsage);
            return 2;
        }
    }
    demo::Options o;
    o.reset = args.removeAll(QStringLiteral("--reset")) > 0;
    const bool startSystem = args.removeAll(QStringLiteral("--start-system")) > 0;
    const bool scanJunk = args.removeAll(QStringLiteral("--scan-junk")) > 0;
    if (args.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    o.root = QDir(args.first()).absolutePath();
    if (startSystem) {
        qputenv("KESTRUNE_MACHINE_ROOT", QFile::encodeName(o.root));
        kplat::Machine::reload();
        for (const QString& stayed : kplat::runPendingRebootDeletes())
            std::fprintf(stderr, "make-demo-machine: not deleted at start: %s\n", qPrintable(stayed));
        for (const QString& failed : kplat::services::startAutomaticServices())
            std::fprintf(stderr, "make-demo-machine: service not started: %s\n", qPrintable(failed));
        return 0;
    }
    QString error;
    const QString installDir = qEnvironmentVariableIsEmpty("KESTRUNE_APP_DIR")
                                   ? demo::suiteInstallFolder(o.root)
                                   : qEnvironmentVariable("KESTRUNE_APP_DIR");
    if (!demo::makeDemoMachine(o, &error) || !demo::addMoveHistory(&error)
        || !demo::installSuite(o.root, QCoreApplication::applicationDirPath(), &error)
        || !demo::installUpdater(installDir, &error)) {
        std::fprintf(stderr, "make-demo-machine: %s\n", qPrintable(error));
        return 1;
    }
    // The installer as a user downloads it: setup.exe with its window's
    // resources (ui\) and the install core (support\KestruneCore.exe) in the
    // demo user's Downloads folder.
    {
        qputenv("KESTRUNE_MACHINE_ROOT", QFile::encodeName(o.root));
        kplat::Machine::reload();
        const QString bin = QCoreApplication::applicationDirPath();
        const QString downloads = kplat::knownFolderPath(kplat::KnownFolder::Downloads);
        auto place = [&](const QString& from, const QString& to) {
            if (!QFileInfo::exists(from))
                return;
            QDir().mkpath(QFileInfo(to).absolutePath());
            QFile::remove(to);
            if (!QFile::copy(from, to))
                std::fprintf(stderr, "make-demo-machine: could not place %s\n", qPrintable(to));
        };
        place(bin + QStringLiteral("/setup.exe"), downloads + QStringLiteral("/setup.exe"));
        place(bin + QStringLiteral("/KestruneCore.exe"), downloads + QStringLiteral("/support/KestruneCore.exe"));
        const QDir ui(bin + QStringLiteral("/ui"));
        for (const QString& f : ui.entryList(QDir::Files))
            place(ui.filePath(f), downloads + QStringLiteral("/ui/") + f);
    }
    // The drives' free bytes follow what happens on them from here on.
    if (!kplat::Machine::recordDriveFigures(o.root, &error)) {
        std::fprintf(stderr, "make-demo-machine: %s\n", qPrintable(error));
        return 1;
    }
    if (scanJunk) {
        qputenv("KESTRUNE_MACHINE_ROOT", QFile::encodeName(o.root));
        if (qEnvironmentVariableIsEmpty("KESTRUNE_APP_DIR"))
            qputenv("KESTRUNE_APP_DIR", QFile::encodeName(QDir(o.root).filePath(QStringLiteral("C/Program Files/Kestrune"))));
        kplat::Machine::reload();
        kestruneInitResources();
        CDataManager* dm = CDataManager::instance();
        const CCleanScanResult result = dm->scanJunk();
        dm->setCleanScanResult(result, true);
        dm->flushBackgroundWrites();
        std::fprintf(stderr, "make-demo-machine: junk found: %lld bytes\n", static_cast<long long>(result.totalBytes));
    }
    std::printf("%s\n", qPrintable(o.root));
    return 0;
}
