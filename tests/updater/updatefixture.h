#pragma once
// Shared pieces of the updater's tests: manifests, packages zipped at test
// time with the zip tool, and a plain-HTTP update server on loopback.

#include "tests/support/testserver.h"
#include "tests/support/updaterwork.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ktest {

struct ManifestFile {
    QString name;
    QString localPath;
    QByteArray content;     // what the file holds (its MD5 goes into the manifest)
    int restart = 0;
    int version = 1;
    QString remotePath;     // default: the local path
    QString md5Override;    // set: this MD5 instead of the content's
};

// A manifest file with its usual fields; the rest take their defaults.
inline ManifestFile file(const QString& name, const QByteArray& content, const QString& localPath = QString(),
                         int restart = 0)
{
    ManifestFile f;
    f.name = name;
    f.content = content;
    f.localPath = localPath;
    f.restart = restart;
    return f;
}

// Where a manifest file lies below the program folder, with '/' separators.
inline QString relativeOf(const ManifestFile& f)
{
    QString rel = f.localPath;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(rel.isEmpty() ? f.name : rel + QLatin1Char('/') + f.name);
}

inline QString md5Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QString xmlEscape(const QString& s)
{
    return s.toHtmlEscaped();
}

// A manifest rooted in "filelist" with the given ID, its own entry first.
inline QByteArray manifestXml(const QString& id, const QList<ManifestFile>& files, bool withSelfEntry = true)
{
    QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filelist ID=\"%1\">\n").arg(id);
    if (withSelfEntry)
        xml += QStringLiteral("  <file MD5=\"00000000000000000000000000000000\" localpath=\"\" name=\"filelists.xml\" "
                              "remotepath=\"\" restart=\"0\" version=\"1\"/>\n");
    for (const ManifestFile& f : files) {
        xml += QStringLiteral("  <file MD5=\"%1\" localpath=\"%2\" name=\"%3\" remotepath=\"%4\" restart=\"%5\" "
                              "version=\"%6\"/>\n")
                   .arg(f.md5Override.isEmpty() ? md5Hex(f.content) : f.md5Override, xmlEscape(f.localPath),
                        xmlEscape(f.name), xmlEscape(f.remotePath.isNull() ? f.localPath : f.remotePath))
                   .arg(f.restart)
                   .arg(f.version);
    }
    xml += QStringLiteral("</filelist>\n");
    return xml.toUtf8();
}

// Zips files (path inside the archive → content) with the zip tool; empty
// on failure.
inline QByteArray zipBytes(const QList<QPair<QString, QByteArray>>& files)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return QByteArray();
    QStringList names;
    for (const auto& f : files) {
        const QString p = dir.filePath(QStringLiteral("in/") + f.first);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile out(p);
        if (!out.open(QIODevice::WriteOnly) || out.write(f.second) != f.second.size())
            return QByteArray();
        names << f.first;
    }
    QProcess zip;
    zip.setWorkingDirectory(dir.filePath(QStringLiteral("in")));
    zip.start(QStringLiteral("zip"), QStringList{QStringLiteral("-q"), QStringLiteral("-X"), dir.filePath(QStringLiteral("p.zip"))} + names);
    // A large program takes long to pack on a busy machine: the limit is
    // only for a tool that hangs.
    if (!zip.waitForFinished(600000)) {
        zip.kill();
        zip.waitForFinished(30000);
        return QByteArray();
    }
    if (zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0)
        return QByteArray();
    QFile in(dir.filePath(QStringLiteral("p.zip")));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

inline QByteArray readBytes(const QString& path);

// One entry of a zip archive made by hand: its name, its stored bytes (a
// link's target text for a link) and the Unix mode zip would record for it.
struct ZipEntry {
    QString name;
    QByteArray data;
    quint32 unixMode = 0100644;
};

inline quint32 crc32Of(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive of stored (uncompressed) entries as zip on Unix writes them:
// "made by" Unix, the mode in the high half of the external attributes. The
// zip tool cannot be told to put a file below a link it stores, this can.
inline QByteArray storedZip(const QList<ZipEntry>& entries)
{
    auto u16 = [](QByteArray& out, quint16 v) {
        out.append(char(v & 0xFF)).append(char(v >> 8));
    };
    auto u32 = [&u16](QByteArray& out, quint32 v) {
        u16(out, quint16(v & 0xFFFF));
        u16(out, quint16(v >> 16));
    };
    QByteArray local;
    QByteArray central;
    for (const ZipEntry& e : entries) {
        const QByteArray name = e.name.toUtf8();
        const quint32 crc = crc32Of(e.data);
        const quint32 offset = quint32(local.size());
        u32(local, 0x04034b50u);
        u16(local, 10);                  // version needed
        u16(local, 0);                   // flags
        u16(local, 0);                   // stored
        u32(local, 0);                   // time and date
        u32(local, crc);
        u32(local, quint32(e.data.size()));
        u32(local, quint32(e.data.size()));
        u16(local, quint16(name.size()));
        u16(local, 0);                   // extra
        local += name + e.data;
        u32(central, 0x02014b50u);
        u16(central, quint16((3 << 8) | 30));   // made by Unix
        u16(central, 10);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, crc);
        u32(central, quint32(e.data.size()));
        u32(central, quint32(e.data.size()));
        u16(central, quint16(name.size()));
        u16(central, 0);                 // extra
        u16(central, 0);                 // comment
        u16(central, 0);                 // disk
        u16(central, 0);                 // internal attributes
        u32(central, e.unixMode << 16);
        u32(central, offset);
        central += name;
    }
    QByteArray zip = local + central;
    u32(zip, 0x06054b50u);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, quint16(entries.size()));
    u16(zip, quint16(entries.size()));
    u32(zip, quint32(central.size()));
    u32(zip, quint32(local.size()));
    u16(zip, 0);
    return zip;
}

// Everything below a folder as it stands, never through a link: each entry's
// path relative to it with its kind, mode and content (a link's target), so
// two states compare equal only when nothing in the tree was written,
// created, removed or made runnable.
inline QMap<QString, QByteArray> treeState(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(dir).relativeFilePath(path);
        const QByteArray mode = QByteArray::number(int(info.permissions()), 16);
        if (info.isSymLink())
            out.insert(rel, "link -> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            out.insert(rel, "folder " + mode);
        else
            out.insert(rel, "file " + mode + " " + readBytes(path));
    }
    return out;
}

// What differs between two tree states, one entry a line (for messages).
inline QString treeDifference(const QMap<QString, QByteArray>& before, const QMap<QString, QByteArray>& now)
{
    QStringList lines;
    QStringList keys = before.keys() + now.keys();
    keys.removeDuplicates();
    for (const QString& k : qAsConst(keys)) {
        if (!now.contains(k))
            lines << QStringLiteral("gone: %1").arg(k);
        else if (!before.contains(k))
            lines << QStringLiteral("made: %1 (%2)").arg(k, QString::fromUtf8(now.value(k).left(40)));
        else if (before.value(k) != now.value(k))
            lines << QStringLiteral("changed: %1 (%2 -> %3)")
                         .arg(k, QString::fromUtf8(before.value(k).left(40)), QString::fromUtf8(now.value(k).left(40)));
    }
    return lines.join(QLatin1Char('\n'));
}

// The package of one manifest file: its content under its own name.
inline QByteArray packageOf(const ManifestFile& f)
{
    return zipBytes({{f.name, f.content}});
}

// The server path of a file's package below /update/.
inline QString packagePath(const ManifestFile& f)
{
    QString remote = (f.remotePath.isNull() ? f.localPath : f.remotePath);
    remote.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (remote.startsWith(QLatin1Char('/')))
        remote.remove(0, 1);
    if (!remote.isEmpty() && !remote.endsWith(QLatin1Char('/')))
        remote += QLatin1Char('/');
    return QStringLiteral("/update/") + remote + f.name + QStringLiteral(".zip");
}

// Serves the manifest and a package per file; false when a package could
// not be made (nothing useful is served then).
inline bool serveUpdate(TestServer& server, const QString& id, const QList<ManifestFile>& files)
{
    server.setReply(QStringLiteral("/update/filelists.xml"), ServerReply::raw(manifestXml(id, files)));
    bool packed = true;
    for (const ManifestFile& f : files) {
        const QByteArray package = packageOf(f);
        packed = packed && !package.isEmpty();
        server.setReply(packagePath(f), ServerReply::raw(package));
    }
    return packed;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below these folders of dir: its path relative to dir, with
// '/' separators, and its content.
inline QMap<QString, QByteArray> filesBelow(const QString& dir, const QStringList& folders)
{
    QMap<QString, QByteArray> files;
    for (const QString& folder : folders) {
        QDirIterator it(QDir(dir).filePath(folder), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files.insert(QDir(dir).relativeFilePath(path), readBytes(path));
        }
    }
    return files;
}

// Installs files and their manifest into folder.
inline bool installFiles(const QString& folder, const QString& id, const QList<ManifestFile>& files)
{
    for (const ManifestFile& f : files) {
        if (!writeBytes(QDir(folder).filePath(relativeOf(f)), f.content))
            return false;
    }
    return writeBytes(QDir(folder).filePath(QStringLiteral("filelists.xml")), manifestXml(id, files));
}

inline TestServer::Options plainHttp()
{
    TestServer::Options o;
    o.https = false;
    return o;
}

} // namespace ktest
