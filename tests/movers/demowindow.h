#pragma once
// The main window over the demo machine with one feature row real and the
// others plain stand-ins, as the movers' window tests drive it. Lives for
// one test: the machine, the program's folder and the rows are put back when
// it ends.

#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "tools/demomachine/demomachine.h"

#include <QDir>
#include <QTemporaryDir>

namespace moverstest {

class DemoWindowMachine {
public:
    // Makes the demo machine (error set when it could not be made) with only
    // realRow's page real.
    DemoWindowMachine(int realRow, QString* error)
    {
        CDataManager::instance()->forgetHeldResults();
        demo::Options o;
        o.root = m_dir.filePath(QStringLiteral("m"));
        o.uninstallerProgram = qEnvironmentVariable("KESTRUNE_TEST_BIN") + QStringLiteral("/demo-uninstaller");
        m_ok = demo::makeDemoMachine(o, error);
        if (!m_ok)
            return;
        const QString appDir = kplat::hostPath(QStringLiteral("C:\\Program Files\\Kestrune"));
        QDir().mkpath(appDir);
        qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
        CDataManager::instance()->forgetHeldResults();
        for (int row = 1; row < pages::kRowCount; ++row)
            if (row != realRow)
                pages::setPageEntryForTesting(row, [row] {
                    pages::PageEntry e;
                    e.create = [row] { return pages::createPlainPage(row); };
                    return e;
                });
    }

    ~DemoWindowMachine()
    {
        for (int row = 1; row < pages::kRowCount; ++row)
            pages::setPageEntryForTesting(row, nullptr);
        CDataManager::instance()->flushBackgroundWrites();
        qunsetenv("KESTRUNE_MACHINE_ROOT");
        qunsetenv("KESTRUNE_APP_DIR");
        kplat::Machine::reload();
    }

    bool ok() const { return m_ok; }

    // The window's options for a test: no start-up work of its own.
    static MainWindowOptions quiet()
    {
        MainWindowOptions o;
        o.startBackgroundWork = false;
        return o;
    }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

} // namespace moverstest
