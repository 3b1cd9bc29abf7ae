#pragma once
// The application-wide look of clickable widgets, message boxes and tool tips:
// buttons, menus and item views get the pointing-hand cursor, message boxes a
// white style with "确定" / "取消" buttons, and every tool tip the suite's
// white look whatever the rules of the page it is shown over, also for
// widgets created later (the filter runs on every show, polish, child-added
// and layout event, and on a tip's style change).

#include <QObject>

class QMessageBox;
class QWidget;

// The widget and all its descendants: QAbstractButton and QMenu get the
// pointing-hand cursor, a QAbstractItemView gets it on its viewport.
void applyPointingCursors(QWidget* widget);
// White background and fixed-size buttons; one button reads "确定"; of two,
// Ok, Save, Open, Yes, Retry, Ignore and Apply read "确定" and No, Abort,
// Close, Cancel and Discard "取消"; three or more keep their texts.
void styleMessageBox(QMessageBox* box);

// The application's event filter; never consumes an event.
class ClickableCursorFilter : public QObject {
public:
    explicit ClickableCursorFilter(QObject* parent = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The application style sheet of the main program (message boxes, tool tips).
QString applicationStyleSheet();
