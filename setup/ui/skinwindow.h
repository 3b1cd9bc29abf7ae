#pragma once
// The setup front-end's window kit: a window described by a skin file (our own
// XML, see skinloader.h) whose controls are found by name, with the hooks a
// window of the kit overrides: its class name, skin folder and file, the
// set-up once the skin is loaded, the end of the window, the default keys
// (Return, Escape), custom messages (timers and messages posted from any
// thread) and notifications ("click" with the sender's name).

#include <QString>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;

namespace ksetup {

// Message numbers of the kit.
constexpr int kMsgTimer = 0x0113;   // WM_TIMER, wParam the timer's id
constexpr int kMsgApp = 0x8000;     // WM_APP

class SkinWindow : public QWidget {
    Q_OBJECT
public:
    explicit SkinWindow(QWidget* parent = nullptr);
    ~SkinWindow() override;

    // Loads the skin from the resource folder (a host folder), builds the
    // controls and calls InitWindow. A skin that cannot be loaded goes to
    // skinLoadFailed, which by default shows an error box and ends the process
    // with exit code 1.
    bool create(const QString& resourceFolder, const QString& caption);
    static std::function<void(const QString& message)> skinLoadFailed;

    // Controls by name (nullptr when the skin has none of that kind).
    QStackedWidget* tabLayout(const QString& name) const;
    QLabel* label(const QString& name) const;
    QAbstractButton* button(const QString& name) const;
    QCheckBox* option(const QString& name) const;
    QLineEdit* editBox(const QString& name) const;
    QProgressBar* progress(const QString& name) const;
    // Shows another picture of the resource folder in the named Image (or
    // Label), at its size; false when there is no such control or picture.
    bool setPicture(const QString& name, const QString& file);

    // Timers and messages: both arrive in HandleCustomMessage on the
    // window's thread. postMessage may be called from any thread.
    void setTimer(int id, int msecs);
    void killTimer(int id);
    void killAllTimers();
    void postMessage(int msg, quintptr wParam, qintptr lParam);
    bool hasTimer(int id) const;

    // A control's notification ("click" from a button, "selectchanged" from
    // an option) with its name, as the kit hands it to Notify.
    Q_INVOKABLE void notifyFromControl(const QString& type, const QString& senderName) { Notify(type, senderName); }

protected:
    virtual QString GetWindowClassName() const = 0;
    virtual QString GetSkinFolder() const { return QStringLiteral("ui"); }
    virtual QString GetSkinFile() const = 0;
    virtual void InitWindow() {}
    // After the window is gone.
    virtual void OnFinalMessage() {}
    // Return and Escape; true when the window took the key. The kit's own
    // answer to Escape, when the window does not take it, closes the window.
    virtual bool ResponseDefaultKeyEvent(int key);
    virtual bool HandleCustomMessage(int msg, quintptr wParam, qintptr lParam);
    virtual void Notify(const QString& type, const QString& senderName);
    // A close from outside the skin (the system's close, Alt+F4): the window
    // answers it; by default the window closes.
    virtual void OnCloseRequest();

    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool event(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

    // The close that the window itself decided on (not routed through OnCloseRequest).
    void destroyWindow();

private:
    struct Private;
    Private* d;
};

} // namespace ksetup
