#pragma once
// The uninstaller's access to the main program's clean.db: where the file is,
// reading it whole, and the install and session ids in it. Read-only: no lock,
// no journal, no error text; every failure gives an empty result.

#include <QByteArray>
#include <QString>

namespace ksetup {

// The first of folder/clean.db, folder/Data/clean.db and
// folder/bin/release/Data/clean.db that exists and is no folder; else the
// Data candidate (the program's usual place), whose read then fails. Empty
// for an empty folder.
QString findCleanDbPath(const QString& folder);
// The whole file, when it holds 1 byte to kMaxCleanDbBytes.
bool readFileBytes(const QString& path, QByteArray* bytes);
// newestRowText of the file at dbPath.
bool readNewestRowText(const QString& dbPath, const QByteArray& table, QString* text);

// The id stored by the main program below the install folder: prefix "ins_"
// for the install id, "ses_" for the session id; empty when it cannot be read.
QString readCleanDbId(const QString& folder, const QByteArray& prefix);
QString readInstallId(const QString& folder);
QString readSessionId(const QString& folder);

} // namespace ksetup
