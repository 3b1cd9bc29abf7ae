#pragma once
// Deleting copies of duplicate groups, permanently, without ever losing the
// content: a result may come from the scan cache and be up to 12 hours old,
// so nothing in it is trusted at delete time.
//
// For each group touched, a kept copy is chosen first: a file of the group
// that is not to be deleted, is a regular file (not a link) with the group's
// size, and whose SHA-256 is the group's hash. When no unchosen file passes,
// the first chosen one that passes is kept instead (and reported as kept):
// the last copy of a group is never deleted. A group with no passing copy
// loses nothing. A file to delete must still be a regular file of the
// group's size and hash and must not be the kept copy under another name.
//
// Each file is removed through the data manager's deletion, confined to the
// standard folder that the scan searched and that holds it: a path outside
// them (a stale cache, a moved folder) is refused, and no folder swapped for
// a link on the way is ever followed.
//
// All deletions of duplicates in the process run one after another, so two
// deletions (a batch still running after its dialog was closed, and a single
// delete) can never each keep the copy the other deletes.

#include "dupes/refilegroup.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

struct ReFileDeleteFailure {
    QString path;     // as given
    QString reason;   // a short Chinese text for the user
};

struct ReFileDeleteOutcome {
    QSet<QString> deleted;                  // removed files, paths cleaned
    QSet<QString> vanished;                 // already gone before the delete, paths cleaned
    QList<ReFileDeleteFailure> failures;    // files that stay, in the given order
    qint64 freedBytes = 0;
};

using ReFileDeleteProgress = std::function<void(qint64 freedSoFar)>;

// Deletes the given paths (in order) of the given groups; paths that belong
// to no group, or lie in none of the roots (host folders; empty: the folders
// of defaultScanRoots), are refused. progress gets the running total of freed
// bytes. True when at least one file was deleted.
bool deleteDuplicateFiles(const QList<ReFileGroup>& groups, const QStringList& paths, ReFileDeleteOutcome* outcome,
                          const ReFileDeleteProgress& progress = ReFileDeleteProgress(),
                          const QStringList& roots = QStringList());

// The one file system step: removes one file permanently (a read-only one as
// it stands), confined under root. False when the file stays, with the reason.
bool removeDuplicateFile(const QString& path, const QString& root, QString* reason);

// The groups without the removed files (exact paths): a group keeps its
// other files and frees (files - 1) x size; fewer than two files drop it.
QList<ReFileGroup> pruneReFileGroups(const QList<ReFileGroup>& groups, const QSet<QString>& removed);
