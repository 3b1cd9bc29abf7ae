#pragma once
// Settling the moves and restores an earlier run left unfinished (a kill, a
// power cut): every entry of the move journal (store/movehistory.h) is looked
// at by content and brought to one place, the history row then telling where.
//
// - A program's move is finished when the new folder holds every file of the
//   old one (the old folder's remainder goes, the references are pointed at
//   the new folder); else, when the old folder holds every file of the new
//   one, the partial copy goes, the references point at the old folder and
//   the row is closed. A restore the same way round.
// - A large file's move or restore keeps the complete copy on the side it was
//   going to and drops the identical one it came from; a file that never left
//   closes its row.
// - A standard folder's move is carried on to its end (files already on both
//   sides byte for byte lose their source copy).
// - The layer's temporary copies at the places of every unfinished entry go.
// Entries whose files are in no such state (each side holding files the other
// lacks) stay as they are, journalled, and nothing of them is deleted.

#include <QString>
#include <QStringList>

#include <atomic>

struct MoveSettleReport {
    int settled = 0;        // entries brought to one place
    QStringList left;       // entries left as they were: a text each, for logs
    bool stopped = false;   // stop was set before every entry was looked at
};

// Runs on the calling thread; blocks until every entry was looked at, or
// until stop is set: then it ends at the next file of a folder's move (a
// copy under way is undone) or before the next entry, leaving the entries
// not finished in the journal for the next start.
MoveSettleReport settleUnfinishedMoves(const std::atomic_bool* stop = nullptr);
