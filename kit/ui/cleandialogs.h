#pragma once
// The dialog side of a delete operation, shared by the duplicate finder and
// the WeChat cleaner: confirm, run the delete with a progress ring, then show
// the space freed.
//
//   if (!askYesNo(this, title, text)) return;
//   auto out = std::make_shared<Outcome>();          // owned by the task too
//   bool ended = false;
//   CleanRunOptions opt;
//   opt.finishedAfterClose = [this, out](bool) { apply(*out); };
//   runCleanWithProgressDialog(this, message, qMax<qint64>(bytes, 1),
//       [out](const CleanProgressReporter& report) { return work(out.get(), report); }, opt, &ended);
//   if (ended) apply(*out);       // else finishedAfterClose runs once the task ends
//
// The task runs on a detached thread. Everything it writes must be owned by
// the task itself (captured shared pointers), never by the caller's stack: the
// user may close the dialog while the task still runs, and the call then
// returns at once.

#include <QMessageBox>
#include <QString>

#include <functional>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

using CleanProgressReporter = std::function<void(qint64 freedSoFar)>;
// Receives a reporter of the running total of freed bytes; true for success.
using CleanTask = std::function<bool(const CleanProgressReporter& report)>;

// A question box with Yes and No, No the default; true only for Yes.
bool askYesNo(QWidget* parent, const QString& title, const QString& text);

// A message box with an OK button whose text is shown as written: file names
// and paths in it are never read as markup.
void showPlainTextMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

struct CleanRunOptions {
    // Show the dialog only when the task still runs after this many
    // milliseconds (0: at once); a quicker task shows nothing at all.
    int showAfterMs = 0;
    // Called on the GUI thread with the task's result when the task ends
    // after the user closed the dialog; dropped when the parent is gone.
    std::function<void(bool success)> finishedAfterClose;
    // False: nothing closes the dialog before the task has ended (its
    // buttons, Escape, the window's close), for work the user must see through.
    bool closableBeforeEnd = true;
    // Above 0: the ring moves this many points each second, up to 90 %, for a
    // task that cannot tell how far it is (it reports nothing).
    int pacePointsPerSecond = 0;
    // Non-empty: a button of this text under the message, closing like the cross.
    QString buttonText;
    QString buttonStyle;    // empty: the done dialog's button style
    QString messageStyle;   // empty: the cleaners' message style
};

// True while a task that runCleanWithProgressDialog started with w, or with
// what was then a descendant of w, as parent still runs, also after its dialog was closed: the
// page's busy query for the quit path, and its guard against a second clean
// over the same files. GUI thread only.
bool cleanTaskRunningWithin(const QWidget* w);

// The progress card of runCleanWithProgressDialog, for dialogs that drive the
// ring themselves (an animation): a dialog from createOverlayDialog with the
// cross, the ring at 0 %, the message and, when options.buttonText is set,
// the button under it (options' styles as above). Neither button is connected.
struct ProgressCard {
    QDialog* dialog = nullptr;
    QPushButton* cross = nullptr;
    QPushButton* button = nullptr;   // null without options.buttonText
    QLabel* ring = nullptr;
    QLabel* percent = nullptr;
    void show(int percent) const;    // the ring and "N%" at percent
};
ProgressCard createProgressCard(QWidget* parent, const QString& message, const CleanRunOptions& options);

// Runs the task on a detached thread behind a modal overlay with a progress
// ring (bytes reported ÷ totalBytes, at most 99 % until the task returns,
// then 100 % for 250 ms). True when the task returned true before the dialog
// closed (also when the user closed it in those 250 ms); false when it
// returned false or the user closed the dialog first. taskEnded (may be
// null) tells whether the task had returned when the call returned: only then
// may the caller read what it wrote. With closableBeforeEnd false the call
// always returns after the task, even when the window went first.
bool runCleanWithProgressDialog(QWidget* parent, const QString& message, qint64 totalBytes, const CleanTask& task,
                                const CleanRunOptions& options = CleanRunOptions(), bool* taskEnded = nullptr);

// "本次清理完成" with the freed size; 1 for "关闭", 0 for the close cross.
int showCleanDoneDialog(QWidget* parent, qint64 freedBytes);
// The same dialog with its own title and detail line (the detail's label is
// named "cleanDoneFreed"); buttonStyle empty for the cleaners' button.
int showDoneDialog(QWidget* parent, const QString& title, const QString& detail,
                   const QString& buttonStyle = QString());

// The progress ring's percentage for a reported total: 0 … 99.
int cleanProgressPercent(qint64 reported, qint64 totalBytes);
