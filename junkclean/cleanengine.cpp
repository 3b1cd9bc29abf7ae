/*
 * Implements the junk cleaner's deletions, system actions and probes on top of the kplat platform
 * layer. Deletions run through DeleteTally: deleteFile sorts each path into freed bytes, put off,
 * in use or failed, and finish turns that tally into the return value and error text.
 * deleteFileList is that tally over a list. The system actions run system tools by full path, or
 * call the platform's recycle-bin function, and report failure text only through a non-null
 * pointer. The page-file probe reads the PagingFiles entries and keeps those on the system drive.
 * It falls back from the file's real size to the configured maximum, then to the commit limit
 * beyond physical memory.
 */
#include "cleanengine.h"

#include "kit/pathtext.h"
#include "platform/commands.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <limits>

const char kSystemInUseMarker[] = "__SYSTEM_IN_USE__";
const char kScheduledAtRebootText[] = "部分文件正在被系统占用，已安排重启后删除";
const char kMemoryManagementKey[] =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
const char kPagingFilesValue[] = "PagingFiles";

namespace {

// A tool run counts as success only when it started, ended in time and
// returned 0.
bool toolSucceeded(const kplat::ToolResult& r)
{
    return r.started && !r.timedOut && r.exitCode == 0;
}

// SystemDrive as the setting texts use it: trimmed, "C:" when unset.
QString systemDriveText()
{
    const QString v = kplat::envValue(QStringLiteral("SystemDrive"));
    // isNull, not isEmpty, is tested here. A variable set to an empty value is used as it stands
    // (trimmed to empty), and hibernationFilePath then gives up.
    return v.isNull() ? QStringLiteral("C:") : v.trimmed();
}

// Size of a regular file (not a link) named by a host path, letter case
// resolved like the target system; 0 when there is none.
qint64 regularFileSize(const QString& hostPath)
{
    if (hostPath.isEmpty())
        return 0;
    // The letter case is resolved before the file is examined, so a differently cased name on the
    // host still finds the file.
    const QString p = kplat::resolveCase(hostPath);
    const QFileInfo fi(p);
    // Links and folders give 0, so a probe never reports the size of a link's target.
    if (fi.isSymLink() || !fi.isFile())
        return 0;
    return fi.size();
}

} // namespace

// ---------------------------------------------------------------- deletion

FileDeleteStatus deleteOneFile(const QString& path)
{
    // The rootless overload is used and its status maps one to one. Anything outside the three
    // values falls through to Failed.
    switch (kplat::deleteFileUnder(path)) {
    case kplat::DeleteStatus::Deleted: return FileDeleteStatus::Deleted;
    case kplat::DeleteStatus::InUse: return FileDeleteStatus::InUse;
    case kplat::DeleteStatus::Failed: break;
    }
    return FileDeleteStatus::Failed;
}

QString deleteErrorText(const QStringList& inUse, const QStringList& failed)
{
    // In-use files take precedence: the marker replaces any failure text even when some files also
    // failed.
    if (!inUse.isEmpty())
        return QString::fromLatin1(kSystemInUseMarker);
    if (failed.isEmpty())
        return QString();
    // The user reads the machine's path, never the host folder of its drive.
    QString text = QStringLiteral("文件删除失败：%1").arg(shownPath(failed.first()));
    if (failed.size() > 1)
        text += QStringLiteral("，其余失败 %1 个").arg(failed.size() - 1);
    return text;
}

void DeleteTally::deleteFile(const QString& path, const QString& root, const QString& reportAs)
{
    kplat::ConfinedInfo info;
    switch (kplat::deleteFileUnder(path, root, &info)) {
    case kplat::DeleteStatus::Deleted:
        // info.bytes is filled by the confined delete; freed bytes grow only on Deleted.
        freedBytes += info.bytes;
        return;
    case kplat::DeleteStatus::InUse:
        // A file the system holds can go at its next start; a folder cannot
        // (the layer refuses to schedule one).
        if (scheduleAtReboot && kplat::scheduleDeleteAtReboot(path, root))
            ++scheduled;
        else
            inUse.append(reportAs);
        return;
    case kplat::DeleteStatus::Failed:
        if (!info.missing)   // gone already: nothing to do, nothing to report
            failed.append(reportAs);
        return;
    }
}

bool DeleteTally::finish(QString* errorText) const
{
    if (inUse.isEmpty() && failed.isEmpty()) {
        // Put-off files alone still count as success. The text is written only then, and errorText
        // is left untouched when nothing was scheduled.
        if (scheduled > 0 && errorText)
            *errorText = QString::fromUtf8(kScheduledAtRebootText);
        return true;
    }
    if (errorText)
        *errorText = deleteErrorText(inUse, failed);
    return false;
}

bool deleteFileList(const QStringList& paths, QString* errorText, qint64* freedBytes, bool scheduleAtReboot,
                    QStringList* lockedPaths, const QString& root)
{
    DeleteTally tally;
    tally.scheduleAtReboot = scheduleAtReboot;
    // reportAs is the path itself here, so error texts name the same path that was given.
    for (const QString& path : paths)
        tally.deleteFile(path, root, path);
    if (freedBytes)
        *freedBytes += tally.freedBytes;
    if (lockedPaths)
        *lockedPaths += tally.inUse;
    return tally.finish(errorText);
}

// ---------------------------------------------------------------- system actions

bool emptyRecycleBin(QString* errorText)
{
    const quint32 code = kplat::emptyRecycleBins();
    // The code is read as a signed value. Non-negative means success; a code with its top bit set
    // fails and is shown in upper-case hex.
    if (qint32(code) >= 0)
        return true;
    if (errorText)
        *errorText = QStringLiteral("回收站清理失败，错误码：0x%1")
                         .arg(QString::number(code, 16).toUpper());
    return false;
}

bool disableHibernation(QString* errorText)
{
    // The tool is run by its full path, so a same-named program found elsewhere is not run.
    // Success needs a start, no timeout and exit code 0.
    const kplat::ToolResult r = kplat::runSystemTool(kplat::systemToolPath(QStringLiteral("powercfg")),
                                                     {QStringLiteral("-h"), QStringLiteral("off")});
    if (toolSucceeded(r))
        return true;
    if (errorText)
        *errorText = QStringLiteral("关闭休眠失败，请使用管理员权限运行。");
    return false;
}

QString pageFileTargetPath()
{
    const auto m = kplat::Machine::current();
    // Letters are compared in upper case. The loop starts at D, so A to C never qualify, even when
    // C is not the system drive.
    const QChar system = m->systemDriveLetter().toUpper();
    for (char c = 'D'; c <= 'Z'; ++c) {
        const QChar letter = QLatin1Char(c);
        // A page file "moved" onto the drive that holds the system frees
        // nothing there; that drive never qualifies.
        if (letter == system)
            continue;
        if (m->driveType(letter) == kplat::DriveType::Fixed && m->isReady(letter))
            return QStringLiteral("%1:/pagefile.sys").arg(letter);
    }
    return QString();
}

bool movePageFileToOtherDrive(QString* errorText)
{
    const QString target = pageFileTargetPath();
    if (target.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("未找到可用的非 C 盘固定磁盘。");
        return false;
    }
    QString native = target;
    native.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // reg add with /f overwrites the whole PagingFiles value with one entry: the path, then
    // initial and maximum size in megabytes.
    const QStringList args{QStringLiteral("add"),
                           QString::fromLatin1(kMemoryManagementKey),
                           QStringLiteral("/v"),
                           QString::fromLatin1(kPagingFilesValue),
                           QStringLiteral("/t"),
                           QStringLiteral("REG_MULTI_SZ"),
                           QStringLiteral("/d"),
                           QStringLiteral("%1 2048 4096").arg(native),
                           QStringLiteral("/f")};
    const kplat::ToolResult r = kplat::runSystemTool(kplat::systemToolPath(QStringLiteral("reg")), args);
    if (toolSucceeded(r))
        return true;
    if (errorText)
        *errorText = QStringLiteral("写入虚拟内存注册表失败，请使用管理员权限运行。");
    return false;
}

// ---------------------------------------------------------------- probes

qint64 recycleBinBytes()
{
    const qint64 n = kplat::recycleBinBytes();
    // A negative platform answer clamps to 0, as every probe gives 0 when it cannot measure.
    return n > 0 ? n : 0;
}

qint64 systemDriveRecycleBinBytes()
{
    const qint64 n = kplat::recycleBinBytes(kplat::Machine::current()->systemDriveLetter());
    return n > 0 ? n : 0;
}

QString memoryDumpPath()
{
    const QString win = kplat::envPath(QStringLiteral("WINDIR"));
    // With no Windows folder known there is no path, and memoryDumpBytes then gives 0.
    if (win.isEmpty())
        return QString();
    return kplat::resolveCase(win + QStringLiteral("/MEMORY.dmp"));
}

qint64 memoryDumpBytes()
{
    return regularFileSize(memoryDumpPath());
}

QString hibernationFilePath()
{
    const QString drive = systemDriveText();
    // This is empty only when SystemDrive is set but blank; an unset variable already became "C:".
    if (drive.isEmpty())
        return QString();
    return kplat::resolveCase(kplat::hostPath(drive + QStringLiteral("/hiberfil.sys")));
}

qint64 hibernationFileBytes()
{
    return regularFileSize(hibernationFilePath());
}

QStringList readPagingFiles()
{
    const auto v = kplat::Registry::value(QString::fromLatin1(kMemoryManagementKey),
                                          QString::fromLatin1(kPagingFilesValue));
    if (!v)
        return {};
    QStringList entries;
    // A multi-string value gives a list, and any other type is read as one string. An empty
    // multi-string stays empty rather than falling back to the single-string reading.
    if (v->type == kplat::RegType::MultiSz) {
        entries = v->data.toStringList();
    }
    if (entries.isEmpty()) {
        const QString one = v->toString().trimmed();
        if (!one.isEmpty() && v->type != kplat::RegType::MultiSz)
            entries.append(one);
    }
    QStringList out;
    for (const QString& e : qAsConst(entries))
        if (!e.trimmed().isEmpty())
            out.append(e);
    return out;
}

QString pagingEntryPath(const QString& entry)
{
    // The same separators as the sizes that follow the path (any white space).
    static const QRegularExpression blank(QStringLiteral("\\s"));
    // Takes the first whitespace-separated field: "?:\pagefile.sys 0 0" gives "?:\pagefile.sys".
    // The "?:" then becomes the system drive's first two characters, "C:\pagefile.sys", before
    // cleanWindowsPath.
    QString path = entry.section(blank, 0, 0).trimmed();
    if (path.isEmpty())
        return QString();
    if (path.startsWith(QLatin1String("?:\\"))) {
        const QString drive = systemDriveText();
        if (!drive.isEmpty())
            path = drive.left(2) + path.mid(2);
    }
    return kplat::cleanWindowsPath(path);
}

bool pagingEntryOnSystemDrive(const QString& entry)
{
    const QString path = pagingEntryPath(entry);
    // An entry whose path has no drive letter never counts as being on the system drive.
    if (path.isEmpty() || !kplat::hasDriveLetter(path))
        return false;
    return kplat::Machine::current()->isOnSystemDrive(kplat::hostPath(path));
}

qint64 pagingEntryMaxBytes(const QString& entry)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList parts = entry.split(blanks, Qt::SkipEmptyParts);
    // The fields are path, initial size and maximum: "c:\pagefile.sys 2048 4096" gives 4096 MB,
    // which is 4294967296 bytes.
    if (parts.size() < 3)
        return 0;
    bool ok = false;
    const qint64 mb = parts.at(2).toLongLong(&ok, 10);
    if (!ok || mb <= 0)
        return 0;
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // The check comes before the multiplication, so a huge megabyte figure saturates at the qint64
    // maximum instead of overflowing.
    if (mb > kMax / (1024 * 1024))
        return kMax;
    return mb * 1024 * 1024;
}

qint64 commitExcessBytes()
{
    const auto info = kplat::performanceInfo();
    // No info, a zero page size, or a commit limit not above physical memory all give 0. This also
    // keeps the unsigned subtraction from wrapping.
    if (!info || info->pageSize == 0 || info->commitLimitPages <= info->physicalTotalPages)
        return 0;
    // Example: 1,500,000 commit pages over 1,000,000 physical pages at 4096 bytes gives
    // 2,048,000,000 bytes.
    const quint64 bytes = quint64(info->commitLimitPages - info->physicalTotalPages) * quint64(info->pageSize);
    return qint64(bytes);
}

qint64 pageFileBytes()
{
    const QStringList entries = readPagingFiles();
    if (entries.isEmpty())
        return 0;
    bool seen = false;
    qint64 largestMax = 0;
    for (const QString& e : entries) {
        // Only entries on the system drive are considered; the others are skipped without
        // affecting the result.
        if (!pagingEntryOnSystemDrive(e))
            continue;
        seen = true;
        const qint64 size = regularFileSize(kplat::hostPath(pagingEntryPath(e)));
        // The first system-drive entry whose file exists wins with its real size. Otherwise the
        // largest configured maximum among them is kept.
        if (size > 0)
            return size;
        largestMax = qMax(largestMax, pagingEntryMaxBytes(e));
    }
    if (!seen)
        return 0;
    // When system-drive entries exist but give neither a file size nor a maximum (such as "0 0"),
    // the commit excess is returned instead.
    return largestMax > 0 ? largestMax : commitExcessBytes();
}
