#pragma once
// The movers' working and completion dialogs (320 x 360 cards over the
// darkened window, kit/ui/cleandialogs.h in the movers' look).
//
// A working dialog runs its task on a detached thread and cannot be closed
// while the task runs: the cross, "关闭", Escape and close requests do nothing
// until it has returned, so the call always returns after the task. The task
// owns what it writes (capture shared pointers); it runs while the window
// keeps handling events, so it reads its inputs before the call, never from
// the page while it runs.

#include "kit/ui/cleandialogs.h"
#include "movers/dirmoveengine.h"

#include <QString>

#include <functional>

class QWidget;

// The clean dialogs' options in the movers' look (a grey message, a larger
// "关闭" under it) for work that nothing may interrupt: neither button,
// Escape nor the window's close ends the dialog before its task has ended.
CleanRunOptions moverWorkOptions();

// A task of a working dialog: reports its bytes done (a running total or
// increments, as the dialog was told) and returns true for success.
using MoverTask = std::function<bool(const MoveProgressCallback& progress)>;

// The working dialog: the ring shows the reported bytes against totalBytes
// (at most 99 % until the task returns, then 100 % for 250 ms). With
// increments the task reports each piece (MoveProgressCallback's way), else
// its running total. showAfterMs > 0: nothing shows when the task ends
// sooner. Returns the task's result.
bool runMoverWorkDialog(QWidget* parent, const QString& message, qint64 totalBytes, const MoverTask& task,
                        bool increments, int showAfterMs = 0);

// The completion card: complite picture, title, detail, "关闭". 1 for "关闭",
// 0 for the cross.
int showMoverDoneDialog(QWidget* parent, const QString& title, const QString& detail);

// ---- folder mover

// A folder move or restore (the engine's moveDirEntry or restoreDirEntry with
// the dialog's callback).
using DirMoveTask = MoverTask;

// "目录正在迁移中，请稍后" or "目录正在还原中，请稍后" over the task. True when the
// task succeeded.
bool runDirMoveDialog(QWidget* parent, qint64 totalBytes, bool restoring, const DirMoveTask& task);
// "目录迁移完成" / "本次迁移为您迁移空间…", or the restore's texts.
int showDirMoveDoneDialog(QWidget* parent, qint64 bytes, bool restored);

// ---- large-file mover

// The short animation before a move: the ring runs to 100 % in 1250 ms and
// the dialog closes itself 450 ms later (1). The cross or "关闭" before that
// cancels (0): nothing is moved then.
int runFileMoveDialog(QWidget* host);
// "搬家完成" / "本次搬家为您搬移空间…".
int showFileMoveDoneDialog(QWidget* host, qint64 movedBytes);
