#pragma once
// The progress ring of the clean and move dialogs: a light grey ring with a
// green arc that starts at the top and grows clockwise with the percentage.

#include <QPixmap>
#include <QSize>

class QWidget;

// A ring of the given logical size at the widget's device pixel ratio (1
// without a widget); the percentage is bounded to 0 … 100, 100 draws a full
// green ring. An empty size gives a null pixmap.
QPixmap renderProgressRing(int percent, const QSize& size, QWidget* widget = nullptr);
