#pragma once
// The move histories as a mover page holds them: read off the GUI thread
// (CDataManager::loadMoveHistoriesAsync), asked again a moment later while
// another program holds clean.db, and the rule that no move or restore is
// offered while they are unknown or cannot be read.

#include "store/moverecords.h"

#include <QString>

#include <functional>

class QWidget;

class PageHistories {
public:
    // applied runs on the GUI thread with each answer of the latest read,
    // after isKnown, errorText and held follow it; nothing runs once the
    // page is gone.
    using Applied = std::function<void(const MoveHistories& histories)>;
    PageHistories(QWidget* page, Applied applied);

    // Reads the three histories anew; an earlier read still under way is
    // then ignored.
    void refresh();
    // Read at least once (with or without success).
    bool isKnown() const { return m_known; }
    // Why they could not be read ("搬家记录读取失败：…"); empty once read.
    QString errorText() const { return m_held.ok ? QString() : m_held.errorText; }
    // The records of the last read, which the page may keep in step with
    // its own moves until the next read confirms them.
    MoveHistories& held() { return m_held; }
    const MoveHistories& held() const { return m_held; }
    // True when a move or restore may go ahead; otherwise the user is told
    // why (the error, or that the records are still being read) in a
    // message titled title, and false.
    bool allowsMoves(QWidget* parent, const QString& title) const;

private:
    QWidget* m_page;
    Applied m_applied;
    bool m_known = false;
    MoveHistories m_held;
    quint64 m_generation = 0;
};
