#pragma once
// The update manifest "filelists.xml": one "file" element per installed file
// (its MD5, folder, name, the folder of its package on the server, whether
// replacing it calls for a restart, its version), rooted in "filelist" whose
// "ID" the main program reads as the installed version. The installed copy
// stands for the installed files.

#include <QList>
#include <QString>

namespace kupdate {

// The name under which the manifest lists itself; never fetched as a package.
inline const QString kFileListName = QStringLiteral("filelists.xml");

struct UpdateFileEntry {
    QString md5;          // trimmed, lower case
    QString localPath;    // trimmed
    QString name;         // trimmed
    QString remotePath;   // trimmed
    int restart = 0;
    int version = 0;
};

// Reads the manifest at path: every "file" element at any depth, in document
// order (those without a name are skipped). The list version is "V<n>" for
// the largest entry version, "未知" below 1. A file that cannot be read, that
// is no well-formed XML or whose root element is not "filelist" fails with
// a text saying so.
bool parseFileList(const QString& path, QList<UpdateFileEntry>* entries, QString* listVersion, QString* error);
// The same on bytes already read.
bool parseFileListData(const QByteArray& data, QList<UpdateFileEntry>* entries, QString* listVersion,
                       QString* error);

// Every "\" becomes "/", then all leading and trailing "/" are removed.
QString normalizeRelativeDir(const QString& dir);
// The entry's path below the program folder: the normalised folder, "/" and
// the name, or the name alone.
QString entryRelativePath(const UpdateFileEntry& entry);
// Lower-case folder and name as written, joined by "/": the key by which an
// installed entry and a server entry are the same file.
QString entryDiffKey(const UpdateFileEntry& entry);

// True when the entry's folder, normalised as for its relative path, and its
// name can only name a file below the program folder: no "." or ".." part,
// no drive or stream part, no separator in the name, no NUL anywhere. A server entry failing this
// fails the whole run before anything is fetched (error names the entry).
bool isSafeEntry(const UpdateFileEntry& entry, QString* error);

} // namespace kupdate
