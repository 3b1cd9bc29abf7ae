#pragma once
// The landing-page configuration of every feature. The features' landing
// pages hand these to BaseHomeWidget; the WeChat cleaner uses a plain
// BaseHomeWidget with its configuration.

#include "basehomewidget.h"

#include <QList>

HomePageConfig ccleanHomeConfig();        // junk cleaner
HomePageConfig accelerHomeConfig();       // startup items
HomePageConfig dirMoveHomeConfig();       // folder mover
HomePageConfig fileMoveHomeConfig();      // large-file mover
HomePageConfig optimizeHomeConfig();      // tweaks
HomePageConfig reFileHomeConfig();        // duplicate finder
HomePageConfig softwareMoveHomeConfig();  // program mover
HomePageConfig uninstallHomeConfig();     // uninstall manager
HomePageConfig weChatHomeConfig();        // WeChat cleaner

struct NamedHomePageConfig {
    QString key;   // the feature's module key
    HomePageConfig config;
};
// All of them, in navigation order.
QList<NamedHomePageConfig> allHomePageConfigs();
