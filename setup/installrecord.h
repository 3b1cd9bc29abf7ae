#pragma once
// The installer's record of what the install folder held before the suite
// came (kit/installfolder.h, kept in that folder as uninst-record.json): the
// folder's entries and everything inside those of them that are folders the
// suite writes into (Data, dump, the updater's, the window description's). It
// is written whole before the install core runs, so an install cut short at
// any moment leaves it behind. An install over an earlier one keeps what the
// earlier record said was there before the first install, never what the
// suite wrote since. The updater adds to it every file it installs.
//
// One rule decides what an uninstall removes (FolderOwnership): a file only
// when it is something the suite writes (suitefiles.h) and the record does
// not say it was there before; a folder only when the suite makes it, it was
// not there before, and it is empty then. Everything else is the user's and
// stays, wherever it is. Without a record nothing is known to have been there
// before; under a record that cannot be read, nothing is removed.

#include "setup/suitefiles.h"

#include "kit/installfolder.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace ksetup {

using kinstall::InstallRecord;

// The entries below a folder (a host path) as relative paths, folders ending
// in "/", in sorted order; links are listed, never entered.
QStringList entriesBelow(const QString& folderHost);

// The record of the folder (Windows form); nothing when there is none or when
// what lies under its name is no record of this suite's.
std::optional<InstallRecord> readInstallRecord(const QString& runDir);

// What taking the record before an install did.
struct InstallRecordTaken {
    quint32 error = 0;         // the system's error code: no record, and the install must not go on
    bool written = false;      // the record is in the folder
    bool madeFolder = false;   // the folder did not exist; it was made for the record
    InstallRecord record;
};

// Takes the record of what the folder (Windows form) holds before an
// install and writes it there, making the folder when it does not exist; a
// file or a link at the folder's place fails the install (267).
// Over an earlier install the earlier record's names of what is still there
// stay the user's, with what it says the updates installed; over one made
// without a record nothing is known of before. A file under the record's
// name that is no record of the suite's is left alone and fails the install
// (183, already exists).
InstallRecordTaken takeInstallRecord(const QString& runDir);
// After an install whose core failed: when the folder holds nothing beyond
// what was there before, the record goes again, and the folder with it when
// the record made it.
void dropUnusedInstallRecord(const QString& runDir, const InstallRecordTaken& taken);

// What of an installed folder is the suite's to remove.
class FolderOwnership {
public:
    static FolderOwnership of(const QString& runDir);

    bool hasRecord() const { return m_record.has_value(); }
    // Something other than a record of the suite's lies under the record's
    // name (another's file, a link, a folder, one this version cannot
    // read): what was there before is not known, and nothing is the
    // suite's to remove.
    bool recordUnreadable() const { return m_recordUnreadable; }
    // The entry at the relative path ("/", no trailing "/") was there before
    // the suite came.
    bool wasThere(const QString& relative, bool isFolder) const;
    // The rule: the suite's file (or link) to remove, the suite's folder to
    // remove once empty.
    bool removesFile(const QString& relative) const;
    bool removesFolder(const QString& relative) const;
    // The top-level entry of that name is there and the user's: nothing an
    // uninstall removes.
    bool isUsers(const QString& name) const;
    const SuiteFiles& suite() const { return m_suite; }

private:
    QString m_runHost;
    SuiteFiles m_suite;
    std::optional<InstallRecord> m_record;
    bool m_recordUnreadable = false;
};

} // namespace ksetup
