/*
 * Locates clean.db under an install folder, loads it whole into memory, and passes the bytes to
 * the parsers newestRowText and cleanDbIdFromBytes; readInstallId and readSessionId differ only in
 * the id prefix they pass. Every step turns a failure into false or an empty string, so callers
 * cannot tell a missing file from a bad one.
 */
#include "cleandbreader.h"

#include "sqlitefilereader.h"

#include "platform/files.h"
#include "platform/paths.h"

#include <QFileInfo>


namespace ksetup {

QString findCleanDbPath(const QString& folder)
{
    if (folder.isEmpty())
        return QString();
    const QString candidates[] = {
        folder + QStringLiteral("/clean.db"),
        folder + QStringLiteral("/Data/clean.db"),
        folder + QStringLiteral("/bin/release/Data/clean.db"),
    };
    for (const QString& c : candidates) {
        // Names match ignoring case, as on the system the files come from.
        const QFileInfo info(kplat::resolveCase(c));
        if (info.exists() && !info.isDir())
            return info.filePath();
    }
    // When no candidate exists, the Data path is still returned, and reading it then fails.
    return candidates[1];
}

bool readFileBytes(const QString& path, QByteArray* bytes)
{
    if (!bytes || path.isEmpty())
        return false;
    // Only a regular file: a pipe at the name would otherwise hold the
    // uninstaller until a writer comes.
    auto data = kplat::readSmallFile(path, kMaxCleanDbBytes);
    // An empty file fails just like an unreadable or oversized one.
    if (!data || data->isEmpty())
        return false;
    *bytes = std::move(*data);
    return true;
}

bool readNewestRowText(const QString& dbPath, const QByteArray& table, QString* text)
{
    QByteArray file;
    // The parser runs only when the read succeeded.
    return readFileBytes(dbPath, &file) && newestRowText(file, table, text);
}

QString readCleanDbId(const QString& folder, const QByteArray& prefix)
{
    const QString path = findCleanDbPath(folder);
    QByteArray file;
    if (path.isEmpty() || !readFileBytes(path, &file))
        return QString();
    return cleanDbIdFromBytes(file, prefix);
}

QString readInstallId(const QString& folder)
{
    return readCleanDbId(folder, QByteArrayLiteral("ins_"));
}

QString readSessionId(const QString& folder)
{
    return readCleanDbId(folder, QByteArrayLiteral("ses_"));
}

} // namespace ksetup
