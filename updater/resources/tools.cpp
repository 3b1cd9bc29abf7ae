/*
 * Registers the updater's tool resources once per process, however many calls.
 */
#include "updaterresources.h"

#include <QtGlobal>

#include <mutex>

static void initTools()
{
    Q_INIT_RESOURCE(updatetools);
}

void kupdateInitToolResources()
{
    static std::once_flag once;
    std::call_once(once, initTools);
}
