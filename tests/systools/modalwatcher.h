#pragma once
// Answers the next modal dialog a page opens (a message box or a dialog run
// with exec()), remembering what it showed, so a test can run the code that
// opens it without blocking.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <functional>

class ModalWatcher {
public:
    // Polls for up to about five seconds; onShown runs while the dialog is
    // open (before it is closed by the watcher).
    void arm(std::function<void(QDialog*)> onShown = {})
    {
        m_onShown = std::move(onShown);
        m_seen = false;
        m_tries = 0;
        QTimer::singleShot(0, &m_timers, [this] { poll(); });
    }

    bool seen() const { return m_seen; }
    QString title() const { return m_title; }
    QString text() const { return m_text; }
    QMessageBox::Icon icon() const { return m_icon; }
    QWidget* parent() const { return m_parent; }

private:
    void poll()
    {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (++m_tries < 500)
                QTimer::singleShot(10, &m_timers, [this] { poll(); });
            return;
        }
        m_seen = true;
        m_title = dialog->windowTitle();
        m_parent = dialog->parentWidget();
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            m_text = box->text();
            m_icon = box->icon();
        }
        if (m_onShown)
            m_onShown(dialog);
        QPointer<QDialog> alive(dialog);
        if (alive)
            alive->done(QDialog::Accepted);
    }

    // The polls go with the watcher: one armed in a test that ended without
    // a dialog never runs on a watcher that is gone.
    QObject m_timers;
    std::function<void(QDialog*)> m_onShown;
    bool m_seen = false;
    int m_tries = 0;
    QString m_title;
    QString m_text;
    QMessageBox::Icon m_icon = QMessageBox::NoIcon;
    QPointer<QWidget> m_parent;
};
