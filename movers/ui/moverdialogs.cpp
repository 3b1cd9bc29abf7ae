/*
 * Builds the movers' dialogs on top of the clean dialogs: moverWorkOptions gives them a common
 * look, and runMoverWorkDialog wraps a MoverTask so that its progress reaches the dialog's
 * reporter as a running total and its boolean result is kept in a shared atomic that the caller
 * reads once the dialog has ended. The folder-mover and completion helpers only pick texts and
 * call these two. runFileMoveDialog is separate: it runs no task, only a timed ring that closes
 * itself unless the user cancels first.
 */
#include "moverdialogs.h"

#include "kit/sizetext.h"
#include "kit/ui/overlaydialog.h"

#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

// The green gradient style for the "关闭" button, used by the working dialogs through
// moverWorkOptions and by the completion card through showMoverDoneDialog.
const char kMoverButtonStyle[] =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);color:#FFFFFF; "
    "border:none; border-radius:20px; font-size:20px; font-weight:600;}";

} // namespace

CleanRunOptions moverWorkOptions()
{
    CleanRunOptions options;
    // The dialog cannot be dismissed before its task ends, so when the call returns the task has
    // finished and its result has been stored.
    options.closableBeforeEnd = false;
    options.buttonText = QStringLiteral("关闭");
    options.buttonStyle = QString::fromLatin1(kMoverButtonStyle);
    options.messageStyle = QStringLiteral("font-size:18px; color:#666666; font-weight:500;");
    return options;
}

bool runMoverWorkDialog(QWidget* parent, const QString& message, qint64 totalBytes, const MoverTask& task,
                        bool increments, int showAfterMs)
{
    CleanRunOptions options = moverWorkOptions();
    options.showAfterMs = showAfterMs;
    // Set through the pointer given to runCleanWithProgressDialog; the call returns true only when
    // this is set and the task also reported success.
    bool ended = false;
    // Shared and atomic because the task lambda is copied into the dialog's runner and writes the
    // result from there, while this function reads it afterwards.
    auto result = std::make_shared<std::atomic_bool>(false);
    runCleanWithProgressDialog(
        parent, message, totalBytes,
        [task, increments, result](const CleanProgressReporter& report) {
            // The dialog's reporter takes a running total.
            auto sum = std::make_shared<qint64>(0);
            MoveProgressCallback progress;
            if (increments)
                progress = [report, sum](qint64 bytes) { report(*sum += bytes); };
            else
                progress = [report](qint64 done) { report(done); };
            // An empty task counts as a failure and is never called.
            const bool ok = task ? task(progress) : false;
            result->store(ok);
            return ok;
        },
        options, &ended);
    // A locked dialog returns after its task, whatever closed it.
    return ended && result->load();
}

int showMoverDoneDialog(QWidget* parent, const QString& title, const QString& detail)
{
    return showDoneDialog(parent, title, detail, QString::fromLatin1(kMoverButtonStyle));
}

bool runDirMoveDialog(QWidget* parent, qint64 totalBytes, bool restoring, const DirMoveTask& task)
{
    // Folder moves always report increments and pass showAfterMs 0, so the dialog shows at once.
    return runMoverWorkDialog(parent,
                              restoring ? QStringLiteral("目录正在还原中，请稍后") : QStringLiteral("目录正在迁移中，请稍后"),
                              totalBytes, task, true);
}

int showDirMoveDoneDialog(QWidget* parent, qint64 bytes, bool restored)
{
    const QString size = formatSizeCompact(bytes);
    if (restored)
        return showMoverDoneDialog(parent, QStringLiteral("目录还原完成"), QStringLiteral("本次还原为您还原空间%1").arg(size));
    return showMoverDoneDialog(parent, QStringLiteral("目录迁移完成"), QStringLiteral("本次迁移为您迁移空间%1").arg(size));
}

int runFileMoveDialog(QWidget* host)
{
    const ProgressCard card = createProgressCard(host, QStringLiteral("正在搬家中，请稍后"), moverWorkOptions());
    QDialog* dialog = card.dialog;
    QObject::connect(card.cross, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(card.button, &QPushButton::clicked, dialog, &QDialog::reject);
    // The timer is parented to the dialog, so it is destroyed with it.
    auto* timer = new QTimer(dialog);
    timer->setInterval(25);
    // Both pieces of state outlive each timeout call because the lambda is copied into the
    // connection; closing makes sure accept is scheduled only once.
    auto percent = std::make_shared<int>(0);
    auto closing = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, dialog, [card, dialog, timer, percent, closing] {
        *percent = qMin(*percent + 2, 100);
        card.show(*percent);
        if (*percent >= 100 && !*closing) {
            *closing = true;
            timer->stop();
            // Accepting 450 ms later keeps the full ring on screen before the dialog returns 1;
            // the cross or "关闭" rejects earlier and returns 0.
            QTimer::singleShot(450, dialog, &QDialog::accept);
        }
    });
    timer->start();
    return execOverlayDialog(dialog, host);
}

int showFileMoveDoneDialog(QWidget* host, qint64 movedBytes)
{
    return showMoverDoneDialog(host, QStringLiteral("搬家完成"),
                               QStringLiteral("本次搬家为您搬移空间%1").arg(formatSizeCompact(movedBytes)));
}
