#pragma once
// The move-history tables of clean.db (FileMoveHis, DirMoveHis,
// SoftwareMoveHis) and the checks that guard moving something back along a
// stored path.

#include "store/moverecords.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Each opens the calling thread's connection and creates its table when
// missing. A DirMoveHis of an older layout is migrated with its rows.
bool ensureFileMoveHisTable();
bool ensureDirMoveHisTable();
bool ensureSoftwareMoveHisTable();

// The same folder and name with "_" and the current time "yyyyMMddHHmmss"
// before the suffix.
QString timestampedPath(const QString& path);

// The folders nothing is ever moved out of or back from as a whole: each
// drive's root, the Windows folder, Program Files (both), ProgramData, the
// Users folder and the user's profile (compared ignoring letter case).
bool isProtectedFolder(const QString& path);
// True when a file a mover moved may be moved back from path: it lies on a
// drive of the machine, no component below the drive's root is a symbolic
// link, and the folder that holds it is not a protected folder. Any target the
// user picked for a move passes, so every move stays restorable.
bool isRestorableMovedFile(const QString& path);
// True when path lies on a drive of the machine and no component of it below
// the drive's root is a symbolic link.
bool isOnDriveWithoutLinks(const QString& path);

// ---- moves under way ---------------------------------------------------------
// A move or restore is journalled in clean.db before its first file leaves:
// MoveJournal holds one entry per history row whose move ("moving") or
// restore ("restoring") has not ended, so that a run killed at any moment
// leaves a record of where the files may be. The three history tables keep
// their layout (other programs read the file); an entry goes when its move
// or restore has ended either way. A run that finds entries left by an
// earlier run settles them before any list is shown (settleUnfinishedMoves,
// movers/movesettle.h).

struct SoftwareMoveItem;
struct DirMoveEntry;

enum class MoveHistory { Files, Folders, Programs };

inline QString moveStateMoving() { return QStringLiteral("moving"); }
inline QString moveStateRestoring() { return QStringLiteral("restoring"); }

struct MoveJournalEntry {
    MoveHistory history = MoveHistory::Files;
    qint64 rowId = 0;   // the history row's id
    QString state;      // moveStateMoving() or moveStateRestoring()
    QString path;       // for a large file's restore: the path it goes back to
};

// The history row of a move, open, with its journal entry "moving", in one
// transaction: the row id, or 0 when nothing was written (errorText, when
// given, gets a text for the user).
qint64 openSoftwareMoveRow(const SoftwareMoveItem& item, const QString& sourcePath, const QString& targetPath,
                           QString* errorText = nullptr);
qint64 openFileMoveRow(const QString& sourcePath, const QString& targetPath, qint64 sizeBytes,
                       QString* errorText = nullptr);
qint64 openDirMoveRow(const DirMoveEntry& entry, const QString& sourcePath, const QString& targetPath,
                      QString* errorText = nullptr);
// The newest open SoftwareMoveHis row of these two paths (native separators
// or not); 0 when there is none.
qint64 openSoftwareMoveRowId(const QString& sourcePath, const QString& targetPath);
// Journals a restore of an open row; path: where its file goes (large files).
bool beginMoveRestore(MoveHistory history, qint64 rowId, const QString& path = QString());
// The move or restore of the row has ended with the row open (moved).
bool endMoveJournal(MoveHistory history, qint64 rowId);
// The row's item is back at its source: the row is closed (restored 1, with
// the time) and its journal entry goes, in one transaction.
bool closeMoveRow(MoveHistory history, qint64 rowId);
// Every journal entry, oldest first; empty when none (or the file cannot be
// read: nothing is then settled).
QList<MoveJournalEntry> moveJournal();
// One history row by id, whether open or closed (restored tells).
bool softwareMoveRow(qint64 id, SoftwareMoveRecord* out, bool* restored = nullptr);
bool fileMoveRow(qint64 id, FileMoveRecord* out, bool* restored = nullptr);
bool dirMoveRow(qint64 id, DirMoveRecord* out, bool* restored = nullptr);

// The settling of moves an earlier run left unfinished runs once per process,
// before any mover lists anything: the program registers it at start
// (setMoveSettler) and starts it on a thread of its own (startMoveSettling);
// the history lists, the program listing and the large-file scan wait for it
// (waitForMoveSettling), which runs it on the calling thread when it was not
// started. Without a registered settler nothing waits. Calls made by the
// settler itself never wait.
// The settler gets the flag stopMoveSettling sets: it then stops at its next
// file, where the journal still tells what is left, and the next start
// carries the work on. The thread startMoveSettling makes is joined, never
// left behind: the program stops it before its objects go.
using MoveSettler = std::function<void(const std::atomic_bool& stop)>;
void setMoveSettler(MoveSettler settle);
void startMoveSettling();
void waitForMoveSettling();
// Asks a settling under way to stop at its next file and waits until it has
// (waitMs, -1 without limit), then joins the thread startMoveSettling made.
// True when no settling runs any more (also when none was started). Any
// thread but the settler's; safe from several at once.
bool stopMoveSettling(int waitMs = -1);
