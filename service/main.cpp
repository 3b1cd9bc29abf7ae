// Pellorin, the keep-alive service of the suite: keeps the tray program of
// its folder running in the console user's session.

#include "service/keepalive.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return keepalive::runKeepAliveService(keepalive::checkIntervalMs(QCoreApplication::arguments()));
}
