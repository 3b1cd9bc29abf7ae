/*
 * Registers the updater's picture resources once per process, however many calls.
 */
#include "updaterresources.h"

#include <QtGlobal>

#include <mutex>

static void initPictures()
{
    Q_INIT_RESOURCE(updatepictures);
}

void kupdateInitPictureResources()
{
    static std::once_flag once;
    std::call_once(once, initPictures);
}
