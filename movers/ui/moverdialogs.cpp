#include "moverdialogs.h"

#include "app/sizetext.h"
#include "app/ui/cleandialogs.h"
#include "app/ui/overlaydialog.h"

#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <memory>

bool runMoverWorkDialog(QWidget* parent, const QString& message, qint64 totalBytes, const MoverTask& task,
                        bool increments, int showAfterMs)
{
    CleanRunOptions options;
    options.look = OverlayCardLook::Mover;
    options.lockedWhileRunning = true;
    options.showAfterMs = showAfterMs;
    bool ended = false;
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
    return showDoneDialog(parent, title, detail, OverlayCardLook::Mover);
}

bool runDirMoveDialog(QWidget* parent, qint64 totalBytes, bool restoring, const DirMoveTask& task)
{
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
    const ProgressCard card = createProgressCard(host, QStringLiteral("正在搬家中，请稍后"), OverlayCardLook::Mover);
    QDialog* dialog = card.dialog;
    QObject::connect(card.cross, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(card.closeButton, &QPushButton::clicked, dialog, &QDialog::reject);
    auto* timer = new QTimer(dialog);
    timer->setInterval(25);
    auto percent = std::make_shared<int>(0);
    auto closing = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, dialog, [card, dialog, timer, percent, closing] {
        *percent = qMin(*percent + 2, 100);
        card.show(*percent);
        if (*percent >= 100 && !*closing) {
            *closing = true;
            timer->stop();
            QTimer::singleShot(450, dialog, &QDialog::accept);
        }
    });
    timer->start();
    QPointer<QDialog> alive(dialog);
    const int result = execWithDimMask(dialog, host);
    if (alive)
        alive->deleteLater();
    return result;
}

int showFileMoveDoneDialog(QWidget* host, qint64 movedBytes)
{
    return showMoverDoneDialog(host, QStringLiteral("搬家完成"),
                               QStringLiteral("本次搬家为您搬移空间%1").arg(formatSizeCompact(movedBytes)));
}
