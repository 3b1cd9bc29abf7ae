#pragma once
// Helpers of the movers' page tests: the dialogs a page opens, answered and
// remembered, and waits on the event loop.

#include "tests/support/modalhand.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include <functional>

namespace moverstest {

// What a page's dialogs showed: the working dialog's message (and whether
// the page counted as busy while it was up), the done card's title and
// detail, the message boxes' texts. Answers "关闭" in the done card and OK
// (or the default) in message boxes; the working dialog is left to close by
// itself, unless `cancelAnimation` asks to close the large-file animation.
struct Dialogs {
    QStringList working;
    QStringList doneTitles;
    QStringList doneDetails;
    QStringList messages;
    QList<bool> busyWhileWorking;
    std::function<bool()> busy;
    bool cancelAnimation = false;
    std::function<void(QWidget*)> other;   // any other modal window

    ktest::ModalHand hand{[this](QWidget* w) {
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            messages << box->text();
            QAbstractButton* ok = box->button(QMessageBox::Ok);
            (ok ? ok : box->defaultButton())->click();
            return;
        }
        if (auto* title = w->findChild<QLabel*>(QStringLiteral("doneTitle"))) {
            doneTitles << title->text();
            doneDetails << w->findChild<QLabel*>(QStringLiteral("cleanDoneFreed"))->text();
            ktest::pressButton(w, QStringLiteral("关闭"));
            return;
        }
        if (auto* message = w->findChild<QLabel*>(QStringLiteral("progressMessage"))) {
            working << message->text();
            if (busy)
                busyWhileWorking << busy();
            if (cancelAnimation)
                ktest::pressButton(w, QStringLiteral("×"));
            return;
        }
        if (other)
            other(w);
    }};
};

// Runs the event loop until done() holds (at most ms milliseconds).
inline bool waitUntil(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

} // namespace moverstest
