#pragma once
// The records the server client fills from the server's replies. CHttpManager
// hands out copies; they are never shared between threads.

#include "store/tipitem.h"

#include <QList>
#include <QString>

// The start-up data of "/v1/appar/main".
struct MainInfo {
    QString customerUrl;        // customer-service page
    QString deviceName;         // shown by the title bar when there is no nickname
    QString latestVersionNo;    // newest version known to the server
    QString memberUrl;          // "隐私政策" link of the sign-in dialog
    QString protocolUrl;        // "用户协议" link of the sign-in dialog
    QString remoteUrl;          // download base of the updater
    int leftBottomSwitch = 0;   // 0 hides the main window's customer-service button
    qint64 tipInterval = 60;    // minutes between tray tips
    QList<TipItem> tips;        // in reply order
};

// The signed-in user; an empty access token means nobody is signed in.
struct UserInfo {
    QString nickname;
    QString accessToken;

    bool isSignedIn() const { return !accessToken.trimmed().isEmpty(); }
};
