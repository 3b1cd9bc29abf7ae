#pragma once
// Small actions of the main window and its title bar that reach outside the
// program: opening an address the server supplied, and the frame of the
// window the updater is placed over.

#include <QRect>
#include <QString>

#include <optional>

class QWidget;

// Opens a server-supplied address with the desktop's default handler, only
// when it is an http or https address with a host (the program runs with
// raised rights). False when nothing was opened.
bool openServerAddress(const QString& text);

// The frame of the widget's top-level window, or of the application's active
// window without a widget; none when there is no window.
std::optional<QRect> hostWindowFrame(QWidget* widget);
