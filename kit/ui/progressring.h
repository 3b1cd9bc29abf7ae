#pragma once
// The progress ring of the clean and move dialogs: a light grey ring with a
// green arc that starts at the top and grows clockwise with the percentage.

#include <QPixmap>
#include <QSize>

class QWidget;

// The ring at percent (bounded to 0 … 100) for a label of the given logical
// size: an 8 px grey band 4 px inside the edge, green over the share done
// clockwise from twelve o'clock with round ends, all green above 99. Drawn
// three times finer than the device pixel ratio of the widget's window (the
// application's without a widget) and shown at the logical size.
QPixmap renderProgressRing(int percent, const QSize& size, QWidget* widget = nullptr);
