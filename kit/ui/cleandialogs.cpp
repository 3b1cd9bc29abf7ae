/*
 * Builds the overlay dialogs of a delete: a progress card with a ring and percentage, a done
 * dialog, and yes/no and plain message boxes. runCleanWithProgressDialog runs the task on a
 * detached thread that shares a RunState with the GUI thread through a shared_ptr. It records the
 * task and its parent chain in a static list read by cleanTaskRunningWithin, and may wait briefly
 * before showing anything. It then runs a modal dialog whose two timers poll the shared state: one
 * moves the ring by reported bytes or at a fixed pace, the other shows 100 % and closes the
 * dialog. Afterwards the call may wait for the task, or leave a timer on the parent that hands a
 * late result to finishedAfterClose.
 */
#include "cleandialogs.h"

#include "messagebox.h"

#include "kit/sizetext.h"
#include "kit/ui/overlaydialog.h"
#include "kit/ui/progressring.h"
#include "kit/ui/uihelpers.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const QSize kPanelSize(320, 360);
const QSize kRingSize(120, 120);
const char kCloseStyle[] = "QPushButton{border:none;background:transparent;color:#A7B6A8;font-size:20px;} "
                           "QPushButton:hover{color:#7F8D80;}";
const char kMessageStyle[] = "font-size:18px; color:#000000; font-weight:500;";
const char kDoneButtonStyle[] =
    "QPushButton{background:qlineargradient(x1:0,y1:0,x2:1,y2:0, stop:0 #6EFD9E, stop:1 #35B15E);border:none;"
    "border-radius:20px;color:#FFFFFF;font-size:18px;font-weight:500;}QPushButton:hover{opacity:0.92;}";
// Pace of a task that reports nothing: the ring stops here until the end.
constexpr int kPaceCeiling = 90;

// What the dialog and the task's thread share. Owned by both, so either may
// end first.
struct RunState {
    // done is written under the mutex, so a waiter testing it before sleeping on ended cannot miss
    // the notification.
    std::atomic_bool done{false};
    std::atomic_bool success{false};
    // The latest freed-byte total, stored by the reporter on the task's thread and read by the
    // progress timer.
    std::atomic<qint64> progress{0};
    std::mutex mutex;
    std::condition_variable ended;
};

// The tasks started so far, each with its parent and the parent's ancestors
// at the start (a row widget may go while its delete runs; the page stays
// busy). GUI thread only; ended ones are dropped on the next look.
struct StartedTask {
    // Each pointer turns null when its widget is destroyed, so a destroyed owner can no longer
    // match.
    QList<QPointer<QWidget>> owners;
    // Weak, so the list never keeps a run alive; it expires once both the dialog side and the
    // thread have let go.
    std::weak_ptr<RunState> state;
};

std::vector<StartedTask>& runningTasks()
{
    static std::vector<StartedTask> tasks;
    return tasks;
}

QPushButton* closeCross(QWidget* parent)
{
    auto* close = new QPushButton(QStringLiteral("×"), parent);
    close->setFixedSize(20, 20);
    close->setStyleSheet(QString::fromLatin1(kCloseStyle));
    close->setCursor(Qt::PointingHandCursor);
    return close;
}

QPushButton* wideButton(const QString& text, const QString& style, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setFixedSize(120, 40);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(style.isEmpty() ? QString::fromLatin1(kDoneButtonStyle) : style);
    return b;
}

// Keeps Escape and the window's close from ending a dialog until allowed.
class CloseGuard : public QObject {
public:
    CloseGuard(QObject* parent, std::function<bool()> allowed)
        : QObject(parent)
        , m_allowed(std::move(allowed))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Once the predicate allows closing, every event passes through untouched.
        if (!m_allowed()) {
            if (event->type() == QEvent::Close) {
                // Ignoring and consuming the Close event keeps the window open; a consumed Escape
                // press never reaches the dialog's reject.
                event->ignore();
                return true;
            }
            if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_allowed;
};

} // namespace

// Missing labels are skipped, so a partly built card can still be updated.
void ProgressCard::show(int pct) const
{
    if (ring)
        ring->setPixmap(renderProgressRing(pct, kRingSize, ring));
    if (percent)
        percent->setText(QStringLiteral("%1%").arg(pct));
}

ProgressCard createProgressCard(QWidget* parent, const QString& message, const CleanRunOptions& options)
{
    ProgressCard card;
    card.dialog = createOverlayDialog(parent, kPanelSize);
    QWidget* panel = overlayPanel(card.dialog);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(16, 0, 16, 28);
    v->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 8, 0, 0);
    top->addStretch();
    card.cross = closeCross(panel);
    top->addWidget(card.cross);
    v->addLayout(top);
    v->addSpacing(40);
    auto* holder = new QWidget(panel);
    holder->setFixedSize(kRingSize);
    card.ring = new QLabel(holder);
    card.ring->setGeometry(QRect(QPoint(0, 0), kRingSize));
    card.ring->setAlignment(Qt::AlignCenter);
    card.ring->setStyleSheet(QStringLiteral("background: transparent;"));
    card.percent = new QLabel(holder);
    card.percent->setObjectName(QStringLiteral("cleanProgressPercent"));
    card.percent->setGeometry(QRect(QPoint(0, 0), kRingSize));
    card.percent->setAlignment(Qt::AlignCenter);
    card.percent->setStyleSheet(
        QStringLiteral("background: transparent; color:#35B15E; font-size:20px; font-weight:700;"));
    // The ring and the percentage share the holder's full rectangle; raising the percentage keeps
    // its text on top of the ring.
    card.percent->raise();
    card.show(0);
    v->addWidget(holder, 0, Qt::AlignHCenter);
    v->addSpacing(22);
    auto* text = new QLabel(message, panel);
    text->setObjectName(QStringLiteral("progressMessage"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(options.messageStyle.isEmpty() ? QString::fromLatin1(kMessageStyle) : options.messageStyle);
    v->addWidget(text);
    v->addStretch();
    if (!options.buttonText.isEmpty()) {
        card.button = wideButton(options.buttonText, options.buttonStyle, panel);
        v->addWidget(card.button, 0, Qt::AlignHCenter);
    }
    return card;
}

// Example: 750 of 1000 bytes gives 75; 1000 of 1000 gives 100, clamped to 99, so 100 appears only
// once the task has ended. A negative report is clamped to 0.
int cleanProgressPercent(qint64 reported, qint64 totalBytes)
{
    // A zero or negative total gives 0 instead of dividing by it.
    if (totalBytes <= 0)
        return 0;
    // Bytes times 100 fits easily: byte counts stay far below 2^56.
    return int(std::clamp<qint64>(reported * 100 / totalBytes, 0, 99));
}

bool askYesNo(QWidget* parent, const QString& title, const QString& text)
{
    // No is the default button, so only an explicit Yes returns true.
    return showMessage(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No)
        == QMessageBox::Yes;
}

void showPlainTextMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    showMessage(parent, icon, title, text, QMessageBox::Ok);
}

bool runCleanWithProgressDialog(QWidget* parent, const QString& message, qint64 totalBytes, const CleanTask& task,
                                const CleanRunOptions& options, bool* taskEnded)
{
    auto state = std::make_shared<RunState>();
    // The thread holds its own copies of the shared state and the task, so nothing it touches
    // lives in this call's frame.
    std::thread([state, task] {
        // A null task counts as a failure. The reporter keeps only the most recent total.
        const bool ok = task ? task([state](qint64 freed) { state->progress.store(freed); }) : false;
        state->success.store(ok);
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // done is set under the lock before notify_all, so neither waiter below can check the
            // predicate and then sleep past the notification.
            state->done.store(true);
        }
        state->ended.notify_all();
    }).detach();
    {
        StartedTask started;
        // Records the parent and every ancestor as they are now, so the task is still found
        // through an ancestor after the parent itself is gone.
        for (QWidget* w = parent; w; w = w->parentWidget())
            started.owners << QPointer<QWidget>(w);
        started.state = state;
        runningTasks().push_back(std::move(started));
    }

    if (options.showAfterMs > 0) {
        // A short blocking wait: most single deletions end well within it,
        // and a dialog flashing up for them would only disturb.
        std::unique_lock<std::mutex> lock(state->mutex);
        // When the task ends within the wait, no dialog is built at all and its result is returned
        // directly.
        if (state->ended.wait_for(lock, std::chrono::milliseconds(options.showAfterMs),
                                  [&] { return state->done.load(); })) {
            if (taskEnded)
                *taskEnded = true;
            return state->success.load();
        }
    }

    const ProgressCard card = createProgressCard(parent, message, options);
    QDialog* dialog = card.dialog;
    QList<QPushButton*> closers{card.cross};
    if (card.button)
        closers << card.button;
    const bool closable = options.closableBeforeEnd;
    for (QPushButton* b : closers)
        QObject::connect(b, &QPushButton::clicked, dialog, [dialog, state, closable] {
            // Before the task ends, a click closes only when the options allow it; otherwise it is
            // ignored.
            if (closable || state->done.load())
                dialog->reject();
        });
    if (!closable)
        dialog->installEventFilter(new CloseGuard(dialog, [state] { return state->done.load(); }));

    auto show = [card](int pct) { card.show(pct); };
    auto* progressTimer = new QTimer(dialog);
    const int pace = options.pacePointsPerSecond;
    // Paced mode ticks once a second and adds pace points; byte mode polls every 100 ms. Example:
    // pace 20 shows 20, 40, 60, 80, then 90, and stays there.
    progressTimer->setInterval(pace > 0 ? 1000 : 100);
    // Shared so the counter persists across timer calls made through copies of the lambda.
    auto paced = std::make_shared<int>(0);
    QObject::connect(progressTimer, &QTimer::timeout, dialog, [state, totalBytes, show, pace, paced] {
        if (pace <= 0) {
            show(cleanProgressPercent(state->progress.load(), totalBytes));
        } else if (*paced < kPaceCeiling) {
            *paced = std::min(*paced + pace, kPaceCeiling);
            show(*paced);
        }
    });
    auto* doneTimer = new QTimer(dialog);
    doneTimer->setInterval(30);
    // Polls every 30 ms. When the task is done it stops both timers, shows 100 %, and 250 ms later
    // ends the dialog as Accepted or Rejected by the task's result.
    QObject::connect(doneTimer, &QTimer::timeout, dialog, [state, progressTimer, doneTimer, dialog, show] {
        if (!state->done.load())
            return;
        progressTimer->stop();
        doneTimer->stop();
        show(100);
        // With the dialog as context, the single shot is dropped if the dialog is destroyed first.
        QTimer::singleShot(250, dialog, [state, dialog] {
            dialog->done(state->success.load() ? QDialog::Accepted : QDialog::Rejected);
        });
    });
    progressTimer->start();
    doneTimer->start();
    const int result = execOverlayDialog(dialog, parent);

    // A dialog that may not close early can still end through its window; the call then blocks
    // until the task is done.
    if (!options.closableBeforeEnd && !state->done.load()) {
        // Only the window's end returns early: the caller still learns the
        // outcome, so the task is waited for.
        std::unique_lock<std::mutex> lock(state->mutex);
        state->ended.wait(lock, [&] { return state->done.load(); });
    }
    // done is read once here, so taskEnded and the return value always agree.
    const bool ended = state->done.load();
    if (taskEnded)
        *taskEnded = ended;
    if (!ended && options.finishedAfterClose) {
        // The task goes on; its result reaches the caller once it returns,
        // unless the parent is gone by then (the timer goes with it).
        auto* watch = new QTimer(parent);
        watch->setInterval(100);
        const auto after = options.finishedAfterClose;
        QObject::connect(watch, &QTimer::timeout, watch, [state, watch, after] {
            if (!state->done.load())
                return;
            watch->stop();
            watch->deleteLater();
            after(state->success.load());
        });
        watch->start();
    }
    // Once the task has ended its result stands, however the dialog closed.
    Q_UNUSED(result);
    // A task still running when the dialog closed gives false here, even if it later succeeds;
    // only finishedAfterClose sees that result.
    return ended && state->success.load();
}

bool cleanTaskRunningWithin(const QWidget* w)
{
    auto& tasks = runningTasks();
    // Expired or finished entries are removed on every call, even for a null widget.
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(),
                               [](const StartedTask& t) {
                                   const auto state = t.state.lock();
                                   return !state || state->done.load();
                               }),
                tasks.end());
    if (!w)
        return false;
    // A match against any recorded owner, whether the parent or one of its ancestors, counts as
    // busy.
    for (const StartedTask& t : tasks)
        for (const QPointer<QWidget>& owner : t.owners)
            if (owner.data() == w)
                return true;
    return false;
}

int showCleanDoneDialog(QWidget* parent, qint64 freedBytes)
{
    return showDoneDialog(parent, QStringLiteral("本次清理完成"),
                          QStringLiteral("本次清理为您节约空间%1").arg(formatSizeCompact(freedBytes)));
}

int showDoneDialog(QWidget* parent, const QString& titleText, const QString& detail, const QString& buttonStyle)
{
    QDialog* dialog = createOverlayDialog(parent, kPanelSize);
    QWidget* panel = overlayPanel(dialog);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(0, 0, 0, 28);
    v->setSpacing(0);
    QPushButton* cross = closeCross(panel);
    // The cross sits outside the layout, placed by hand at the panel's top right; it is raised
    // later so widgets the layout adds do not cover it.
    cross->move(panel->width() - cross->width() - 10, 10);
    v->addSpacing(67);
    auto* icon = new QLabel(panel);
    icon->setFixedSize(120, 120);
    icon->setAlignment(Qt::AlignCenter);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    icon->setPixmap(renderSvg(QStringLiteral(":/images/complite.svg"), icon->size(), icon));
    v->addWidget(icon, 0, Qt::AlignHCenter);
    v->addSpacing(21);
    auto* title = new QLabel(titleText, panel);
    title->setObjectName(QStringLiteral("doneTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QString::fromLatin1(kMessageStyle));
    v->addWidget(title);
    v->addSpacing(9);
    auto* freed = new QLabel(detail, panel);
    freed->setObjectName(QStringLiteral("cleanDoneFreed"));
    freed->setTextFormat(Qt::PlainText);
    freed->setAlignment(Qt::AlignCenter);
    freed->setStyleSheet(QStringLiteral("font-size:14px; color:#999999;"));
    v->addWidget(freed);
    v->addStretch();
    QPushButton* ok = wideButton(QStringLiteral("关闭"), buttonStyle, panel);
    v->addWidget(ok, 0, Qt::AlignHCenter);
    cross->raise();
    QObject::connect(cross, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // Accept returns QDialog::Accepted (1) and the cross's reject returns Rejected (0).
    const int result = execOverlayDialog(dialog, parent);
    return result;
}
