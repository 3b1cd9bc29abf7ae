#pragma once
// The program mover's working and finish dialogs.

#include <QString>

#include <functional>

class QWidget;

// Points the ring of a move's working dialog advances each second: 9 for up
// to 1 MiB, 5 up to 2 MiB, 3 up to 4 MiB, 2 up to 8 MiB, else 1, so that it
// reaches 90 % after 10 to 90 seconds.
int moveProgressStep(qint64 totalBytes);

// Runs work on a detached thread behind the modal working dialog ("正在搬家中，
// 请稍后" or "正在还原中，请稍后") whose ring advances at moveProgressStep, and
// returns once the work has ended and the dialog has closed: nothing closes
// it before (its buttons, Escape and the window's close stay inert). Returns
// the work's result. Whatever the work writes must be owned by the work
// itself (captured shared pointers).
bool runMoveWithProgressDialog(QWidget* parent, qint64 totalBytes, bool restoring, const std::function<bool()>& work);

// "搬家完成" / "还原完成" with the space moved; 1 for "关闭", 0 for "×".
int showFinishDialog(QWidget* parent, qint64 bytes, bool restoring);
