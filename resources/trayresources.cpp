/*
 * Registers the tray pictures' resource file once, whatever the number of calls.
 */
#include "trayresources.h"

#include <QtGlobal>

#include <mutex>

static void initTray()
{
    Q_INIT_RESOURCE(traypictures);
}

void kestruneInitTrayResources()
{
    static std::once_flag once;
    std::call_once(once, initTray);
}
