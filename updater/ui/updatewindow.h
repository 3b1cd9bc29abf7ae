#pragma once
// Update's one window: a frameless 332 × 372 dialog centred on the main
// program's window, showing the installed and the latest version, running
// the update on its worker thread with its progress, and starting the main
// program again once its single-instance lock is free.

#include <QPoint>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;

namespace kupdate {

class WorkThread;

// The action button's style for a radius and a font size (pixels).
QString actionButtonStyleSheet(int radius, int fontSize);
// The rectangle with every length multiplied by scale, rounded half up.
QRect scaledRect(const QRect& rect, double scale);
// A run's failure text as the title shows it: plain text (an HTML error page
// reduced to its words), white space collapsed, at most maxChars long.
QString plainFailureText(const QString& message, int maxChars = 120);

class UpdateWindow : public QWidget {
    Q_OBJECT
public:
    enum class State { Latest, NewVersion, Running, Succeeded, Failed };

    // arguments: the command line, the program path first.
    explicit UpdateWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~UpdateWindow() override;

    // Read by the constructor and again at each start of a run; true when
    // both the base address and the work folder are known.
    bool parseArguments();
    bool isAlreadyLatest() const;
    double scaleFactor() const;
    State state() const;

    void startUpdate();
    void onActionClicked();
    void onUpdateFinished(bool success, const QString& message, bool needRestart);
    void launchMainProgram();

    // What the window shows, for tests and the gallery.
    QString titleText() const;
    QString actionText() const;
    bool actionVisible() const;
    bool actionEnabled() const;
    bool progressVisible() const;
    QString progressText() const;
    int progressBarValue() const;
    int stackPage() const;
    QString currentVersionText() const;
    QString latestVersionText() const;
    QRect hostRect() const { return m_hostRect; }
    QPoint hostCenter() const { return m_hostCenter; }
    bool hasHostCenter() const { return m_hasHostCenter; }
    bool startedByMain() const { return m_startedByMain; }
    QString workDir() const { return m_workDir; }
    QString baseUrl() const { return m_baseUrl; }
    bool isRunning() const { return m_running; }
    // The gallery: a state as a finished run leaves it.
    void showFinishedForPreview(bool success, const QString& message, int progressValue);
    void showRunningForPreview(int progressValue);

    // Tests: how the main program is started, and how long its lock is
    // waited for.
    using ProgramStarter = std::function<bool(const QString& program, const QString& workingDir)>;
    void setProgramStarterForTesting(ProgramStarter starter) { m_starter = std::move(starter); }
    void setLockWaitMsForTesting(int ms) { m_lockWaitMs = ms; }

protected:
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void buildWidgets();
    void refreshState();
    void applyScale();
    void updateStackGeometry();
    void updateProgressText();
    void setTitle(const QString& text);
    void finishLockWait(bool free);
    int px(double v) const;

    QStringList m_arguments;
    QString m_baseUrl;
    QString m_workDir;
    QRect m_hostRect;
    QPoint m_hostCenter;
    bool m_hasHostCenter = false;
    bool m_startedByMain = false;
    QString m_currentVersion = QStringLiteral("V1.0.1");
    QString m_latestVersion = QStringLiteral("--");
    int m_progressValue = 60;
    double m_scale = 1.0;
    bool m_dragging = false;
    QPoint m_dragOffset;
    bool m_running = false;
    bool m_succeeded = false;
    bool m_failed = false;
    bool m_waitingForLock = false;
    bool m_screenConnected = false;
    WorkThread* m_worker = nullptr;
    QString m_title;

    QWidget* m_panel = nullptr;
    QPushButton* m_closeButton = nullptr;
    QLabel* m_titleLabel = nullptr;
    QWidget* m_versionBlock = nullptr;
    QLabel* m_currentCaption = nullptr;
    QLabel* m_currentLabel = nullptr;
    QLabel* m_latestCaption = nullptr;
    QLabel* m_latestLabel = nullptr;
    QWidget* m_stackHost = nullptr;
    QStackedLayout* m_stack = nullptr;
    QPushButton* m_actionButton = nullptr;
    QProgressBar* m_progressBar = nullptr;

    ProgramStarter m_starter;
    int m_lockWaitMs = 15000;
};

} // namespace kupdate
