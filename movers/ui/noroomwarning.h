#pragma once
// The mover pages' warning that no drive has room for what the page lists
// ("空间不足"): said at once to a user who looks at the list. Found while the
// list is not on screen (the start-up pre-scan behind another page), it is
// kept for the moment the list is shown; the drives are asked again then,
// for the user may have made room meanwhile.

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

class NoRoomWarning : public QObject {
public:
    // page: the page the warning is said over; onScreen: the widget whose
    // showing puts the list before the user (the page, or its result page);
    // recheck: asks the drives again, takes a drive with room as the target
    // and answers true when there is still none for a list that needs room;
    // busy: true while a scan, a cache read or a move runs (their end
    // decides then).
    NoRoomWarning(QWidget* page, QWidget* onScreen, const QString& text, std::function<bool()> recheck,
                  std::function<bool()> busy);

    // No drive has room: said now when the list is on screen, else when it
    // is next shown.
    void found();
    // Nothing to say any more (a target was found, a new scan starts).
    void clear() { m_due = false; }
    bool isDue() const { return m_due; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tell();

    QWidget* m_page;
    QWidget* m_onScreen;
    QString m_text;
    std::function<bool()> m_recheck;
    std::function<bool()> m_busy;
    bool m_due = false;
};
