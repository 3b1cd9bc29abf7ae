/*
 * Builds the updater's arguments from a copy of the server's start-up data, with its base address
 * checked and the frame of the host window added.
 */
#include "hostwindow.h"

#include "app/updatecheck.h"
#include "server/serverurl.h"

#include <QApplication>
#include <QWidget>

std::optional<QRect> hostWindowFrame(QWidget* widget)
{
    QWidget* host = widget ? widget->window() : QApplication::activeWindow();
    if (!host)
        return std::nullopt;
    return host->frameGeometry();
}

QString updaterBaseUrl(const MainInfo& info)
{
    // openableServerUrl decides whether the address counts; the address passed on is the original,
    // trimmed.
    return openableServerUrl(info.remoteUrl).isEmpty() ? QString() : info.remoteUrl.trimmed();
}

QStringList serverUpdaterArguments(const MainInfo& info, const QString& startSwitch, QWidget* widget)
{
    MainInfo checked = info;
    checked.remoteUrl = updaterBaseUrl(info);
    return updaterArguments(checked, startSwitch, hostWindowFrame(widget));
}
