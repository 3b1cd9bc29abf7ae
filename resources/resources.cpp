#include "resources.h"

#include <QtGlobal>

#include <mutex>

// One Q_INIT_RESOURCE per .qrc file of this folder (the name is the file's base name).
static void initAll()
{
    Q_INIT_RESOURCE(data);
    Q_INIT_RESOURCE(pictures);   // generated from pictures.txt at build time
}

void kestruneInitResources()
{
    static std::once_flag once;
    std::call_once(once, initAll);
}
