#pragma once
// The installer's record of what the install folder held before the suite
// came, kept in that folder as uninst-record.json: the folder's entries, and
// everything inside those of them that are folders the suite also writes
// into (Data, dump, the updater's work folders, the window description's).
// It is written whole (beside its place, then renamed over it) before the
// install core runs, so an install cut short at any moment leaves it behind.
// The uninstall removes nothing the record names and removes the record
// last, with the uninstaller, so an uninstall cut short runs again by it.
//
// An install made without a record (by an installer before it kept one)
// falls back on what its entries hold: an entry under one of the suite's
// names is the suite's only when everything in it is something the suite
// writes (suitefiles.h).

#include "setup/suitefiles.h"

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace ksetup {

class InstallRecord {
public:
    // An entry of the folder (a name) that was there before the install.
    bool had(const QString& name) const;
    // Below such an entry that is a folder the suite writes into, the
    // relative path ("/", a folder ending in "/") was there before.
    bool hadIn(const QString& folder, const QString& relative) const;
    void add(const QString& name);
    void addIn(const QString& folder, const QString& relative);
    QStringList entries() const { return m_entries; }
    QStringList entriesIn(const QString& folder) const;

    QByteArray encode() const;
    // Nothing for anything this installer never writes.
    static std::optional<InstallRecord> decode(const QByteArray& data);

private:
    QStringList m_entries;
    QMap<QString, QStringList> m_inside;   // by the folder's name as it was
    QSet<QString> m_entryKeys;             // case-folded
    QHash<QString, QSet<QString>> m_insideKeys;
};

// The folders whose insides the record keeps: those the suite writes into.
bool recordsInside(const QString& name);
// The entries below a folder (a host path) as relative paths, folders ending
// in "/", in sorted order; links are listed, never entered.
QStringList entriesBelow(const QString& folderHost);

// The record of the folder (Windows form); nothing when there is none or when
// what lies under its name is no record of this installer's.
std::optional<InstallRecord> readInstallRecord(const QString& runDir);

// What taking the record before an install did.
struct InstallRecordTaken {
    quint32 error = 0;         // the system's error code: no record, and the install must not go on
    bool written = false;      // the record is in the folder
    bool madeFolder = false;   // the folder did not exist; it was made for the record
    InstallRecord record;
};

// Takes the record of what the folder (Windows form) holds before an
// install and writes it there, making the folder when it does not exist.
// Over an earlier install the entries an earlier record names stay the
// user's; the rest of the earlier install, and everything of one made
// without a record, is the suite's when it is wholly something the suite
// writes. A file under the record's name that is no record of this
// installer's is left alone and fails the install (183, already exists).
InstallRecordTaken takeInstallRecord(const QString& runDir);
// After an install whose core failed: when the folder holds nothing beyond
// what was there before, the record goes again, and the folder with it when
// the record made it.
void dropUnusedInstallRecord(const QString& runDir, const InstallRecordTaken& taken);

// Which entries of an installed folder are the user's, by its record or,
// without one, by what they hold.
class FolderOwnership {
public:
    static FolderOwnership of(const QString& runDir);

    bool hasRecord() const { return m_record.has_value(); }
    // The entry (a name in the folder) is not the suite's to remove.
    bool isUsers(const QString& name) const;
    // Below a folder of the user's, the relative path was there before the
    // suite came; without a record everything in such a folder counts so.
    bool wasThereIn(const QString& folder, const QString& relative) const;
    const SuiteFiles& suite() const { return m_suite; }

private:
    QString m_runHost;
    SuiteFiles m_suite;
    std::optional<InstallRecord> m_record;
};

} // namespace ksetup
