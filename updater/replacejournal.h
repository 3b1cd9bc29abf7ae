#pragma once
// The record of a run that is replacing files in the program folder, kept as
// "Update/update-journal.json" in the work folder. It is written (atomically)
// before the first file is moved and again before every move, naming each
// target, its backup and how far its replacement got. A run that finishes, or
// rolls itself back, removes it; one that finds it at its start was cut off
// and puts every file back from BackUp first.

#include <QByteArray>
#include <QList>
#include <QString>

namespace kupdate {

struct UpdateBackupRecord {
    enum class State {
        Pending,          // nothing moved yet
        MovingAside,      // the installed file may have gone to its backup
        PuttingInPlace,   // the backup is made (if any); the new file may be in place
    };
    QString relativePath;   // below the program folder
    QString targetPath;     // the installed file
    QString backupPath;     // where the previous file goes
    bool existed = false;   // there was a previous file
    State state = State::Pending;
};

// The journal's file name inside the work folder's "Update" folder.
extern const char* const kReplaceJournalName;

QByteArray encodeReplaceJournal(const QList<UpdateBackupRecord>& records);
// Reads a journal back; targets and backups are rebuilt below workDir from the
// relative paths (a backup is always BackUp/<target>). False, with a reason,
// for anything this updater never writes: bad JSON, an unknown state, a path
// that is absolute or has "." or ".." parts.
bool decodeReplaceJournal(const QByteArray& data, const QString& workDir, QList<UpdateBackupRecord>* records,
                          QString* error);

} // namespace kupdate
