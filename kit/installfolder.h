#pragma once
// The suite's own records in its install folder, shared by the programs that
// write there: the installer's record of what the folder held before the
// suite came (uninst-record.json), to which the updater adds every file it
// installs and everything its runs write into their work folders, and the
// installer's hand-over file to the main program's first start
// (Install.ini).
//
// Folders here are host paths. Names and relative paths use "/" and compare
// without regard to letter case, as the target system's do. Everything is
// read without following a link at the record's name and written whole
// through the layer's confined calls, never through a link.

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kinstall {

constexpr const char* kRecordName = "uninst-record.json";
constexpr const char* kInstallIniName = "Install.ini";

// What the updater's runs wrote into their work folders (Update, BackUp):
// each item is on record before it is written, so that whatever a run cut
// off at any moment left there is known as the suite's, and nothing else
// there ever is. Relative paths below the install folder ("/").
class UpdaterWork {
public:
    enum class Kind {
        File,     // a file a run writes (a download, a backup, its journal)
        Folder,   // a folder a run made; it goes once empty
        Tree,     // a folder a run made new whose whole insides are its own (an unpacking)
    };
    bool isEmpty() const;
    bool has(Kind kind, const QString& relative) const;
    // False when it was on record already.
    bool add(Kind kind, const QString& relative);
    void remove(Kind kind, const QString& relative);
    QStringList items(Kind kind) const;
    // A file at the relative path is a run's: one it wrote, or anything
    // below a folder it made new with all its insides.
    bool wroteFile(const QString& relative) const;
    // A folder at the relative path is a run's: one it made, or one below a
    // folder it made new with all its insides.
    bool madeFolder(const QString& relative) const;

private:
    bool belowTree(const QString& relative) const;
    QStringList m_items[3];
    QSet<QString> m_keys[3];   // case-folded
};

class InstallRecord {
public:
    // An entry of the folder (a name) that was there before the install.
    bool had(const QString& name) const;
    // Below such an entry that is a folder, the relative path ("/", a
    // folder ending in "/") was there before.
    bool hadIn(const QString& folder, const QString& relative) const;
    void add(const QString& name);
    void addIn(const QString& folder, const QString& relative);
    // The entry at the relative path ("/", no trailing "/") was there before
    // the install: a top-level name the record names, or a path below one.
    // Below such a folder whose insides are not on record, every folder
    // counts as there before (none of them is ever taken for the suite's),
    // a file by what it is.
    bool wasThere(const QString& relative, bool isFolder) const;
    QStringList entries() const { return m_entries; }
    QStringList entriesIn(const QString& folder) const;
    // The folders whose insides are on record, as their names were.
    QStringList foldersInside() const { return m_inside.keys(); }

    // A file (relative path) the suite put into the folder since, beyond
    // what its installed manifest lists: an update installs files a later
    // manifest may no longer name, and they stay the suite's all the same.
    bool installed(const QString& relative) const;
    void addInstalled(const QString& relative);
    void removeInstalled(const QString& relative);
    QStringList installedFiles() const { return m_installed; }

    UpdaterWork& work() { return m_work; }
    const UpdaterWork& work() const { return m_work; }
    // Names nothing at all: no record at all says as much.
    bool isEmpty() const;

    QByteArray encode() const;
    // Nothing for anything this suite never writes: another format, a path
    // that could lead out of the folder.
    static std::optional<InstallRecord> decode(const QByteArray& data);

private:
    QStringList m_entries;
    QMap<QString, QStringList> m_inside;   // by the folder's name as it was
    QStringList m_installed;
    QSet<QString> m_entryKeys;             // case-folded
    QHash<QString, QString> m_insideNames; // case-folded folder name -> as stored
    QHash<QString, QSet<QString>> m_insideKeys;
    QSet<QString> m_installedKeys;
    UpdaterWork m_work;
};

// What lies at the record's name in a folder.
enum class RecordState {
    None,      // nothing
    Ours,      // a record of the suite's, read
    Foreign,   // anything else: another's file, a link, a folder, one unreadable
};

// The record of the folder (a host path).
std::optional<InstallRecord> readInstallRecord(const QString& folderHost, RecordState* state = nullptr);
// Writes the record whole into the folder (beside its place, then renamed
// over it), confined to the folder. False with the reason, and errno set,
// when it could not be written.
bool writeInstallRecord(const QString& folderHost, const InstallRecord& record, QString* error = nullptr);
// Reads the folder's record (one that names nothing of before when there is
// none), lets change edit it, and writes it back whole when change says it
// changed anything; existed tells whether there was a record. Something
// else under the record's name is left as it is: false, with errno EEXIST.
// False with the reason when it could not be written.
bool changeInstallRecord(const QString& folderHost, const std::function<bool(InstallRecord&)>& change,
                         QString* error = nullptr, bool* existed = nullptr);
// Adds the files (relative paths) to the folder's record of what the suite
// installed, making a record that names nothing of before when there is
// none; added gets those that were not on it yet. Something else under the
// record's name is left as it is: false.
bool recordInstalledFiles(const QString& folderHost, const QStringList& relatives, QString* error = nullptr,
                          QStringList* added = nullptr);
// Takes the files off that list again (a run that put none of them in place
// after all); false when the record could not be read or written.
bool forgetInstalledFiles(const QString& folderHost, const QStringList& relatives);

// Install.ini as the installer hands it to the main program's first start:
// "[Install]" CR CR LF "filename=<name>" CR CR LF, single-byte text.
QByteArray installIniContent(const QString& installerName);
// Whether the folder's file of that name (a host path to the folder) is the
// suite's hand-over: a regular file, never a link, holding exactly such a
// hand-over (its lines may also end in CR LF), which the folder's record
// does not say was there before the suite came. The only Install.ini the
// suite ever replaces or deletes.
bool holdsInstallIniHandOver(const QString& folderHost, const QString& name = QLatin1String(kInstallIniName));

} // namespace kinstall
