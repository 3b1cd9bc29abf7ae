#pragma once
// Answers the modal windows a page opens while a test drives it: the handler
// runs for every new modal window (checked every 10 ms) and closes it. For
// code that opens several dialogs in a row (a question, a progress overlay, a
// report).

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace ktest {

class ModalHand {
public:
    explicit ModalHand(std::function<void(QWidget*)> handler)
        : m_handler(std::move(handler))
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w == m_last)
                return;
            m_last = w;
            ++m_count;
            m_handler(w);
        });
        m_timer.start();
    }
    // How many modal windows the handler saw.
    int count() const { return m_count; }

private:
    std::function<void(QWidget*)> m_handler;
    QTimer m_timer;
    QPointer<QWidget> m_last;
    int m_count = 0;
};

// Clicks the push button with the text among the dialog's children.
inline void pressButton(QWidget* dialog, const QString& text)
{
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text) {
            b->click();
            return;
        }
}

} // namespace ktest
