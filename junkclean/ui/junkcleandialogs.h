#pragma once
// The junk-clean manager's dialogs over the darkened window: the progress
// ring while a clean runs (drawn by kit/ui/progressring.h), the completion
// dialog with the freed space, the follow-up about the space on drive C:, and
// a plain message box for failures; with the drawn button captions.

#include <QColor>
#include <QMessageBox>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>

class QDialog;
class QLabel;
class QPushButton;
class QWidget;

// The ring's animation inside a progress dialog: +1 % per 25 ms tick up to
// 95 % while the clean runs, +2 % per tick once the dialog's property
// "cleanupFinished" is true, and the dialog accepted 450 ms after 100 %.
// While the clean runs the dialog ignores Escape and closing; its × and
// "关闭" close it only once the clean has finished.
class JunkCleanRing : public QObject {
    Q_OBJECT
public:
    static constexpr int kTickMs = 25;
    static constexpr int kCloseDelayMs = 450;

    JunkCleanRing(QDialog* dialog, QLabel* ring, QLabel* percent);
    ~JunkCleanRing() override;

    // The ring of a dialog made by createJunkCleanDialog.
    static JunkCleanRing* of(QDialog* dialog);

    void start();   // the 25 ms timer
    void tick();    // one step (the timer calls it; tests may call it directly)
    int progress() const { return m_progress; }
    bool finished() const;
    bool closeScheduled() const { return m_closeScheduled; }
    // Accepts the dialog now when the clean has finished (the close buttons).
    void closeIfFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDialog* m_dialog;
    QLabel* m_ring;
    QLabel* m_percent;
    QTimer m_timer;
    int m_progress = 0;
    bool m_closeScheduled = false;
};

// The progress dialog (320 x 360 card), not shown; its ring not started.
QDialog* createJunkCleanDialog(QWidget* parent);
// Runs the progress dialog modally: starter is called once with the dialog
// before it runs; it starts the work and arranges that the dialog's property
// "cleanupFinished" becomes true when the work is done. The dialog's result
// code (1 once the ring has completed).
int runJunkCleanDialog(QWidget* parent, const std::function<void(QDialog*)>& starter);

// "清理完成" with the freed gigabytes: 1 for "关闭", 0 for × or Escape.
int showJunkCleanDoneDialog(QWidget* parent, double cleanedGB);
// "C盘还有…GB空间未释放": true only for "继续清理".
bool showRemainingSpaceDialog(QWidget* parent, double gigabytes);
// A message box titled "温馨提示" with the single button "确定".
int showCleanMessageBox(QWidget* parent, QMessageBox::Icon icon, const QString& text);

// Gives a button a centred caption label that lets clicks through (the text
// itself is drawn by renderCaptionPixmap); the caption argument is not used.
void prepareCaptionButton(QPushButton* button, const QString& caption, const QString& style);
QPixmap renderCaptionPixmap(const QString& text, const QColor& color, const QSize& size, QWidget* widget = nullptr);
