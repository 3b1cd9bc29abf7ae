#pragma once
// The frame of the window the updater is placed over.

#include <QRect>

#include <optional>

class QWidget;

// The frame of the widget's top-level window, or of the application's active
// window without a widget; none when there is no window.
std::optional<QRect> hostWindowFrame(QWidget* widget);
