#pragma once
// The frame of the window the updater is placed over, and the updater's
// arguments from the server's start-up data.

#include "server/serverrecords.h"

#include <QRect>
#include <QStringList>

#include <optional>

class QWidget;

// The frame of the widget's top-level window, or of the application's active
// window without a widget; none when there is no window.
std::optional<QRect> hostWindowFrame(QWidget* widget);

// updaterArguments (app/updatecheck.h) with the frame of the widget's window.
// The updater downloads from the server's base address: one that is no web
// address (http or https) is left out, as an empty one is.
QStringList serverUpdaterArguments(const MainInfo& info, const QString& startSwitch, QWidget* widget);
// The server's base address when it is a web address; empty otherwise.
QString updaterBaseUrl(const MainInfo& info);
