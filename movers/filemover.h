#pragma once
// The large-file mover's work on the disk: moving chosen files into the
// target folder with a history row for each, and moving them back from the
// history. Runs on any thread (a page runs it on a task thread behind its
// working dialog); no widgets.
//
// The rule over both: a file is complete in exactly one place after any
// failure, and a file away from its folder always has an open history row.

#include "store/moverecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Bytes dealt with so far in the current run (moved, or tried and left), after
// each piece copied; it only grows.
using LargeFileProgress = std::function<void(qint64 bytesDone)>;

struct LargeFileFailure {
    QString path;     // the file (for a restore, where it was moved to)
    QString reason;   // a text for the user
};

struct LargeFileMoveOutcome {
    QStringList movedPaths;   // the sources that left, as given
    qint64 movedBytes = 0;
    QList<LargeFileFailure> failures;
};

// The name a moved file takes in the target folder when its own name is
// taken: base name, "_", the time as "yyyyMMddHHmmsszzz" and the suffix
// ("a.tar.gz" -> "a.tar_20250101120000123.gz", "README" -> "README_2025...").
QString stampedFileName(const QString& fileName, const QDateTime& time);

// Moves each file into targetFolder (which must exist), in order. A path
// listed twice is moved once. Each source must lie in one of allowedRoots
// (the scan's folders: paths from a cache are never trusted further); it is
// moved confined to that root and the target folder. A name already taken in
// the target gets the stamped name; nothing is replaced. Before each move its
// history row is written open and journalled (a file whose row cannot be
// written is not moved); a move that fails closes it again. Skipped
// with a reason: a file that is gone or not a plain file, one already in the
// target folder, one outside the allowed roots, one in use or that cannot be
// copied (its copy is removed again: the layer's move leaves the source
// intact or gone).
LargeFileMoveOutcome moveLargeFiles(const QStringList& paths, const QString& targetFolder,
                                    const QStringList& allowedRoots,
                                    const LargeFileProgress& progress = LargeFileProgress());

struct LargeFileRestoreOutcome {
    struct Restored {
        qint64 id = 0;
        QString path;   // where the file is now
    };
    QList<Restored> restored;
    QList<LargeFileFailure> failures;   // path: the record's file name
};

// Moves the files of the history records back, in order (the store's
// restore: a taken name gets a stamped one, the record is closed or the file
// goes back). records gives what is known of each id (its file name for the
// failure list, its size for the progress, a running total after each file).
LargeFileRestoreOutcome restoreLargeFiles(const QList<qint64>& ids, const QHash<qint64, FileMoveRecord>& records,
                                          const LargeFileProgress& progress = LargeFileProgress());
