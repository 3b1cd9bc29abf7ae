#include "workthread.h"

#include "updatehttp.h"
#include "updater/resources/updaterresources.h"

#include "kit/installfolder.h"
#include "kit/pathtext.h"
#include "platform/environment.h"
#include "platform/filelock.h"
#include "platform/files.h"
#include "platform/machine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStorageInfo>
#include <QTextCodec>
#include <QtEndian>

#include <algorithm>
#include <csignal>
#include <limits>
#include <optional>

#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kupdate {

namespace {

QString joinPath(const QString& dir, const QString& rel)
{
    return QDir(dir).filePath(rel);
}

bool pathExists(const QString& path)
{
    return QFileInfo::exists(path) || kplat::isSymLink(path);
}

// A child of runProcess ends with the thread that started it, from the
// first moment after the fork on: a run killed while the child is still
// waiting to be let go (Qt's start hands it its turn after the fork) or
// while unzip writes leaves no copy of itself behind and nothing writing
// into its work folder. Only the forks of runProcess's own thread, while it
// starts its child, are marked so.
thread_local bool t_childEndsWithThread = false;
thread_local pid_t t_startingProcess = 0;

void endChildWithItsParent()
{
    if (!t_childEndsWithThread)
        return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the request was made.
    if (::getppid() != t_startingProcess)
        ::_exit(127);
}

struct ChildEndMark {
    ChildEndMark()
    {
        static const int registered = ::pthread_atfork(nullptr, nullptr, &endChildWithItsParent);
        Q_UNUSED(registered);
        t_startingProcess = ::getpid();
        t_childEndsWithThread = true;
    }
    ~ChildEndMark() { t_childEndsWithThread = false; }
};

// A child that can never wait for an answer on a terminal: it runs in a
// session of its own (no controlling terminal, so unzip's password prompt
// and its "replace?" question cannot read one) with its input closed, and
// it may write no file larger than maxFileBytes (when >= 0).
class DetachedTtyProcess : public QProcess {
public:
    explicit DetachedTtyProcess(qint64 maxFileBytes) : m_maxFileBytes(maxFileBytes) {}

protected:
    void setupChildProcess() override
    {
        ::setsid();
        if (m_maxFileBytes >= 0) {
            struct rlimit limit {};
            limit.rlim_cur = rlim_t(m_maxFileBytes);
            limit.rlim_max = rlim_t(m_maxFileBytes);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                ::_exit(127);
        }
    }

private:
    const qint64 m_maxFileBytes;
};

// The space a file below hostPath may still take: the smaller of the
// machine's figure for its drive and the host's own, -1 when neither is known.
qint64 freeBytesAt(const QString& hostPath)
{
    qint64 best = -1;
    auto take = [&best](qint64 v) {
        if (v >= 0)
            best = best < 0 ? v : qMin(best, v);
    };
    const auto machine = kplat::Machine::current();
    if (const auto drive = machine->driveOf(hostPath))
        take(machine->freeBytes(drive->letter));
    const QStorageInfo storage(hostPath);
    if (storage.isValid() && storage.isReady())
        take(storage.bytesAvailable());
    return best;
}

quint16 le16(const char* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const char* p)
{
    return qFromLittleEndian<quint32>(p);
}

quint64 le64(const char* p)
{
    return qFromLittleEndian<quint64>(p);
}

bool readAt(QFile& file, qint64 offset, qint64 size, QByteArray* out)
{
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        return false;
    *out = file.read(size);
    return out->size() == size;
}

QString localText(const QByteArray& bytes)
{
    return QTextCodec::codecForLocale()->toUnicode(bytes).trimmed();
}

// Something that is no work of a run holds a name a run needs.
QString workConflictText(const QString& path)
{
    return QStringLiteral("更新工作目录中已有同名的其他文件，未作更改：%1").arg(shownPath(path));
}

bool isBelow(const QString& relative, const QString& folder)
{
    return relative.startsWith(folder + QLatin1Char('/'), Qt::CaseInsensitive);
}

// A path as the unzip tool is given it; the user reads paths through
// shownPath instead.
QString withSeparators(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// ---- steps -----------------------------------------------------------------------

bool readZipContents(const QString& path, ZipContents* contents)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // The end record is in the last 22 bytes plus a comment of at most 64 KiB.
    const qint64 tail = qMin<qint64>(size, 22 + 0xFFFF);
    QByteArray end;
    if (tail < 22 || !readAt(file, size - tail, tail, &end))
        return false;
    int at = -1;
    for (int i = end.size() - 22; i >= 0; --i) {
        if (le32(end.constData() + i) == 0x06054b50u && i + 22 + le16(end.constData() + i + 20) <= end.size()) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return false;
    const char* e = end.constData() + at;
    quint64 count = le16(e + 10);
    quint64 directorySize = le32(e + 12);
    quint64 directoryOffset = le32(e + 16);
    if (count == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        // ZIP64: the locator stands just before the end record.
        const qint64 endAt = size - tail + at;
        QByteArray locator;
        QByteArray end64;
        if (!readAt(file, endAt - 20, 20, &locator) || le32(locator.constData()) != 0x07064b50u)
            return false;
        const quint64 end64At = le64(locator.constData() + 8);
        if (end64At > quint64(size) || !readAt(file, qint64(end64At), 56, &end64)
            || le32(end64.constData()) != 0x06064b50u)
            return false;
        count = le64(end64.constData() + 32);
        directorySize = le64(end64.constData() + 40);
        directoryOffset = le64(end64.constData() + 48);
    }
    // Every entry takes at least 46 bytes of the directory, which lies
    // within the file.
    if (directorySize > quint64(size) || directoryOffset > quint64(size) || count > directorySize / 46)
        return false;
    QByteArray directory;
    if (!readAt(file, qint64(directoryOffset), qint64(directorySize), &directory))
        return false;
    ZipContents out;
    qint64 pos = 0;
    for (quint64 n = 0; n < count; ++n) {
        if (pos + 46 > directory.size() || le32(directory.constData() + pos) != 0x02014b50u)
            return false;
        const char* h = directory.constData() + pos;
        quint64 unpacked = le32(h + 24);
        const qint64 nameLength = le16(h + 28);
        const qint64 extraLength = le16(h + 30);
        const qint64 commentLength = le16(h + 32);
        const qint64 next = pos + 46 + nameLength + extraLength + commentLength;
        if (next > directory.size())
            return false;
        // unzip gives an entry the Unix mode in the high half of its
        // external attributes, for archives made on Unix and on several
        // other systems alike: any entry marked a link there is one.
        if (((le32(h + 38) >> 16) & S_IFMT) == S_IFLNK)
            ++out.links;
        if (unpacked == 0xFFFFFFFFu) {
            // The real size is the first field of the ZIP64 extra block.
            bool found = false;
            qint64 x = pos + 46 + nameLength;
            const qint64 extraEnd = x + extraLength;
            while (x + 4 <= extraEnd) {
                const quint16 id = le16(directory.constData() + x);
                const quint16 length = le16(directory.constData() + x + 2);
                if (x + 4 + length > extraEnd)
                    return false;
                if (id == 0x0001 && length >= 8) {
                    unpacked = le64(directory.constData() + x + 4);
                    found = true;
                    break;
                }
                x += 4 + length;
            }
            if (!found)
                return false;
        }
        if (unpacked > quint64(std::numeric_limits<qint64>::max()))
            return false;
        const qint64 bytes = qint64(unpacked);
        out.totalBytes = bytes > std::numeric_limits<qint64>::max() - out.totalBytes
                             ? std::numeric_limits<qint64>::max()
                             : out.totalBytes + bytes;
        out.largestBytes = qMax(out.largestBytes, bytes);
        ++out.entries;
        pos = next;
    }
    if (contents)
        *contents = out;
    return true;
}

QString unzipToolPath()
{
    return QDir(kplat::applicationDirPath()).filePath(QStringLiteral("UpdateTools/unzip.exe"));
}

bool prepareUnzipTool(QString* toolPath, QString* error)
{
    const QString path = unzipToolPath();
    if (toolPath)
        *toolPath = path;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    kupdateInitToolResources();
    QFile resource(QStringLiteral(":/tools/unzip.exe"));
    if (!resource.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("无法读取内置 unzip 工具"));
    const QByteArray carried = resource.readAll();
    if (carried.isEmpty())
        return fail(QStringLiteral("无法读取内置 unzip 工具"));

    // The folder beside Update.exe may be writable by others: it is reached,
    // and the tool written, only through the layer's confined calls, so a
    // link there (at the tool's name, or the folder itself) is never written
    // through, nor its target made runnable.
    const QString programDir = QDir::cleanPath(kplat::applicationDirPath());
    const QString toolsDir = QFileInfo(path).absolutePath();
    if (!kplat::makeDirsUnder(toolsDir, programDir))
        return fail(QStringLiteral("无法写入 unzip 工具：%1").arg(shownPath(path)));
    // A write of the tool cut off left its temporary copy beside it.
    kplat::removeTemporaryCopiesOf(path, programDir);
    // Only the carried program is ever run: a file left there by anything
    // else (changed, cut short, not runnable, a link) is written again.
    const std::optional<QByteArray> present = kplat::readSmallFile(path, carried.size() + 1);
    if (present && *present == carried && kplat::isRegularFile(path) && QFileInfo(path).isExecutable())
        return true;
    if (kplat::writeFileUnder(path, carried, kplat::WriteMode::Replace, programDir, nullptr, true)
        != kplat::WriteResult::Written)
        return fail(QStringLiteral("写入 unzip 工具失败：%1").arg(shownPath(path)));
    return true;
}

bool runProcess(const QString& program, const QStringList& args, QString* standardOutput, QString* standardError,
                int timeoutMs, qint64 maxFileBytes)
{
    DetachedTtyProcess process(maxFileBytes);
    process.setProgram(program);
    process.setArguments(args);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    {
        ChildEndMark mark;
        process.start(QIODevice::ReadWrite);
    }
    if (!process.waitForStarted(30000)) {
        if (standardError)
            *standardError = process.errorString();
        return false;
    }
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        const QString why = process.errorString();
        process.kill();
        process.waitForFinished(5000);
        if (standardError)
            *standardError = why;
        return false;
    }
    if (standardOutput)
        *standardOutput = localText(process.readAllStandardOutput());
    if (standardError)
        *standardError = localText(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString findExtractedFile(const UpdateFileEntry& entry, const QString& extractDir)
{
    const QStringList direct{joinPath(extractDir, entryRelativePath(entry)), joinPath(extractDir, entry.name)};
    for (const QString& p : direct) {
        if (kplat::isRegularFile(p) && !kplat::hasLinkBelow(extractDir, p))
            return p;
    }
    QString found;
    kplat::walkFiles(extractDir, [&](const kplat::FileEntry& f) {
        if (!f.isDir && QFileInfo(f.path).fileName().compare(entry.name, Qt::CaseInsensitive) == 0) {
            found = f.path;
            return false;
        }
        return true;
    });
    return found;
}

QString fileMd5(const QString& path)
{
    const int fd = kplat::openFileForReading(path);
    if (fd < 0)
        return QString();
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return QString();
    }
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// The first folder of a relative path as the target system resolves it:
// letter case, and trailing spaces and dots, do not tell two names apart.
bool firstPartIsOneOf(const QString& relativePath, std::initializer_list<const char*> names)
{
    QString first = relativePath.section(QLatin1Char('/'), 0, 0);
    while (first.endsWith(QLatin1Char(' ')) || first.endsWith(QLatin1Char('.')))
        first.chop(1);
    for (const char* name : names) {
        if (first.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

bool isWorkFolderPath(const QString& relativePath)
{
    return firstPartIsOneOf(relativePath, {"Update", "BackUp", "UpdateTools"});
}

bool isUserDataPath(const QString& relativePath)
{
    return firstPartIsOneOf(relativePath, {"Data", "dump"});
}

// ---- WorkThread ------------------------------------------------------------------

WorkThread::WorkThread(QObject* parent) : QThread(parent)
{
}

WorkThread::~WorkThread()
{
    // The run is never cut short: files may be half replaced.
    wait();
}

void WorkThread::setParameters(const QUrl& baseUrl, const QString& workDir, const QString& currentVersion)
{
    m_baseUrl = baseUrl;
    m_workDir = QDir::cleanPath(QDir::fromNativeSeparators(workDir));
    m_currentVersion = currentVersion;
}

QString WorkThread::updateDir() const
{
    return joinPath(m_workDir, QStringLiteral("Update"));
}

QString WorkThread::downloadedFileListPath() const
{
    return joinPath(updateDir(), kFileListName);
}

QString WorkThread::localFileListPath() const
{
    return joinPath(m_workDir, kFileListName);
}

QString WorkThread::backupDir() const
{
    return joinPath(m_workDir, QStringLiteral("BackUp"));
}

QString WorkThread::journalPath() const
{
    return joinPath(updateDir(), QLatin1String(kReplaceJournalName));
}

QString WorkThread::installRecordPath() const
{
    return joinPath(m_workDir, QLatin1String(kinstall::kRecordName));
}

QUrl WorkThread::fileListUrl() const
{
    QUrl url = m_baseUrl;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + kFileListName, QUrl::DecodedMode);
    return url;
}

QUrl WorkThread::packageUrl(const UpdateFileEntry& entry) const
{
    QString remote = entry.remotePath.trimmed();
    remote.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (remote.startsWith(QLatin1Char('/')))
        remote.remove(0, 1);
    if (!remote.isEmpty() && !remote.endsWith(QLatin1Char('/')))
        remote += QLatin1Char('/');
    QUrl url = m_baseUrl;
    QString path = url.path(QUrl::FullyDecoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + remote + entry.name + QStringLiteral(".zip"), QUrl::DecodedMode);
    return url;
}

void WorkThread::report(int value, const QString& message)
{
    emit progressChanged(value, message);
}

void WorkThread::run()
{
    QString message;
    bool needRestart = false;
    const bool ok = performUpdate(&message, &needRestart);
    emit updateFinished(ok, ok ? QString() : message, needRestart);
}

bool WorkThread::performUpdate(QString* error, bool* needRestart)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Two runs on one folder would overwrite each other's backups. The lock
    // is this process's alone: unzip, or a child cut off before it runs
    // unzip, never keeps it after this run was killed.
    kplat::FileLock runLock(kplat::programLockFilePath(QStringLiteral("Update"), localFileListPath()));
    if (!runLock.tryLock(0))
        return fail(QStringLiteral("另一个更新正在进行，请稍后重试"));
    m_deadline = QDeadlineTimer(qint64(m_runTimeLimitMs));
    m_extractRoot.clear();
    m_recordMadeByRun = false;
    const bool ok = runLocked(error, needRestart);
    if (!ok)
        clearFailedRunLeftovers();
    dropRecordMadeByRun();
    return ok;
}

bool WorkThread::runLocked(QString* error, bool* needRestart)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    report(0, QStringLiteral("开始检查更新"));
    report(5, QStringLiteral("正在关闭运行中的程序"));
    QString text;
    if (!closeRunningPrograms(m_workDir, &text, m_closeOptions))
        return fail(text);
    // A run cut off while replacing files left a mix of versions: the
    // previous files go back first, before this run's backups could
    // overwrite them.
    if (!recoverInterruptedRun(&text))
        return fail(text);
    // Without a record of an unfinished replacement, whatever an earlier
    // run left in the work folders (a package, an unpacked file, a download
    // cut short, backups) is of no use to this one.
    QString stayedIn;
    if (!clearWorkItems(false, &stayedIn))
        return fail(QStringLiteral("无法清理目录：%1").arg(shownPath(stayedIn)));
    if (!downloadFileList(&text))
        return fail(text);
    QList<UpdateFileEntry> remote;
    QString remoteVersion;
    if (!parseFileList(downloadedFileListPath(), &remote, &remoteVersion, &text))
        return fail(text);
    // Nothing the server names may reach outside the program folder, nor
    // into the run's own folders: the whole list is checked before anything
    // is fetched.
    for (const UpdateFileEntry& e : remote) {
        if (!isSafeEntry(e, &text))
            return fail(text);
        if (e.name.compare(kFileListName, Qt::CaseInsensitive) == 0)
            continue;
        if (isWorkFolderPath(entryRelativePath(e)))
            return fail(QStringLiteral("更新列表中的路径无效（位于更新工作目录）：%1").arg(entryRelativePath(e)));
        // The user's database, its backups and the crash dumps are the
        // user's: an update never replaces them.
        if (isUserDataPath(entryRelativePath(e)))
            return fail(QStringLiteral("更新列表中的路径无效（位于用户数据目录）：%1").arg(entryRelativePath(e)));
    }
    QList<UpdateFileEntry> local;
    if (pathExists(localFileListPath()) && !parseFileList(localFileListPath(), &local, nullptr, &text))
        return fail(text);
    m_localFiles.clear();
    for (const UpdateFileEntry& e : qAsConst(local))
        m_localFiles.insert(entryRelativePath(e).toLower());
    emit versionDetected(m_currentVersion, remoteVersion);

    QList<UpdateFileEntry> changed;
    bool restart = false;
    diffFileLists(local, remote, &changed, &restart, &text);

    if (changed.isEmpty()) {
        QList<UpdateBackupRecord> records{planRecord(kFileListName)};
        if (records.first().existed
            && !claimWorkItems({workItemRelative(records.first().backupPath)}, QString(), &text))
            return fail(text);
        if (!writeJournal(records, &text))
            return fail(text);
        bool replaced = replaceFile(&records, 0, downloadedFileListPath(), &text);
        if (replaced && !removeJournal()) {
            replaced = false;
            text = QStringLiteral("无法删除更新记录：%1").arg(shownPath(journalPath()));
        }
        if (!replaced) {
            // The installed manifest may already be in BackUp: put it back.
            rollback(records);
            return fail(text);
        }
        // The previous manifest was kept only while the new one went in.
        clearWorkItems(false);
        if (needRestart)
            *needRestart = false;
        report(100, QStringLiteral("已经是最新版本"));
        return true;
    }
    if (!applyDiffFiles(changed, &restart, &text))
        return fail(text);
    if (needRestart)
        *needRestart = restart;
    report(100, QStringLiteral("更新完成"));
    return true;
}

bool WorkThread::downloadFileList(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString scheme = m_baseUrl.scheme().toLower();
    // Only a web server is an update server: a file: or qrc: base would read
    // a "manifest" from this machine.
    if (!m_baseUrl.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        || m_baseUrl.host().isEmpty())
        return fail(QStringLiteral("更新根地址无效"));
    QString text;
    // Every run writes its manifest and its journal into Update.
    if (!claimWorkItems({workItemRelative(downloadedFileListPath()), workItemRelative(journalPath())}, QString(), &text))
        return fail(text);
    if (!kplat::makeDirsUnder(updateDir(), m_workDir, &text))
        return fail(QStringLiteral("无法创建目录：%1").arg(shownPath(updateDir())));
    report(10, QStringLiteral("正在下载更新列表"));
    QString httpError = error ? *error : QString();
    const QByteArray body = CHttpManager::instance()->get(fileListUrl(), &httpError, m_deadline);
    if (body.isEmpty())
        return fail(httpError);
    // A page that is no manifest changes nothing, not even the downloaded copy.
    if (!parseFileListData(body, nullptr, nullptr, &text))
        return fail(text);
    // A link at its name is replaced itself; one on the way fails the write.
    const QString path = downloadedFileListPath();
    if (kplat::writeFileUnder(path, body, kplat::WriteMode::Replace, m_workDir) != kplat::WriteResult::Written)
        return fail(QStringLiteral("无法写入更新列表：%1").arg(shownPath(path)));
    return true;
}

bool WorkThread::diffFileLists(const QList<UpdateFileEntry>& local, const QList<UpdateFileEntry>& remote,
                               QList<UpdateFileEntry>* changed, bool* restart, QString*)
{
    QHash<QString, UpdateFileEntry> byKey;
    for (const UpdateFileEntry& e : local)
        byKey.insert(entryDiffKey(e), e);
    QList<UpdateFileEntry> out;
    bool needRestart = false;
    const int n = remote.size();
    for (int i = 0; i < n; ++i) {
        const UpdateFileEntry& e = remote.at(i);
        if (e.name.compare(kFileListName, Qt::CaseInsensitive) != 0) {
            const auto it = byKey.constFind(entryDiffKey(e));
            if (it == byKey.constEnd() || it->md5.compare(e.md5, Qt::CaseInsensitive) != 0) {
                out.append(e);
                if (e.restart == 1)
                    needRestart = true;
            }
        }
        report(10 + (20 * (i + 1)) / qMax(1, n), QStringLiteral("正在比对更新文件"));
    }
    if (changed)
        *changed = out;
    if (restart)
        *restart = needRestart;
    return true;
}

bool WorkThread::applyDiffFiles(const QList<UpdateFileEntry>& changed, bool* restart, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString text;
    // The whole replacement is on record before the program folder is
    // touched: every target, its backup, and whether there was an old file.
    QList<UpdateBackupRecord> records;
    QStringList placed;
    QSet<QString> targets{QString(kFileListName).toLower()};
    QSet<QString> firstFolders;
    const std::optional<kinstall::InstallRecord> folderRecord = kinstall::readInstallRecord(m_workDir);
    for (const UpdateFileEntry& e : changed) {
        const QString rel = entryRelativePath(e);
        // A second entry for one file would move the first one's new file
        // over the backup of the old one.
        if (targets.contains(rel.toLower()))
            return fail(QStringLiteral("更新列表中的路径重复：%1").arg(rel));
        targets.insert(rel.toLower());
        firstFolders.insert(rel.section(QLatin1Char('/'), 0, 0).toCaseFolded());
        records.append(planRecord(rel));
        // A file the install folder held before the suite came, and that is
        // no file of the suite's since, is the user's: an update never
        // replaces it (its backup would go with the run's other backups).
        if (records.last().existed && folderRecord && folderRecord->wasThere(rel, false)
            && !folderRecord->installed(rel) && !m_localFiles.contains(rel.toLower()))
            return fail(QStringLiteral("更新文件与安装前已有的文件同名，未作更改：%1").arg(shownPath(records.last().targetPath)));
        placed.append(rel);
    }
    records.append(planRecord(kFileListName));
    // The run unpacks into a folder it makes new, so that all in it is its
    // own: "extract", unless something of the user's is there already (or a
    // package lies in a folder of that name), then the first free
    // "extract-<n>".
    m_extractRoot.clear();
    for (int n = 0; m_extractRoot.isEmpty(); ++n) {
        const QString name = n == 0 ? QStringLiteral("extract") : QStringLiteral("extract-%1").arg(n);
        const QString candidate = workItemRelative(joinPath(updateDir(), name));
        if (!pathExists(workItemPath(candidate)) && !firstFolders.contains(name.toCaseFolded()))
            m_extractRoot = candidate;
    }
    // What the run writes into its work folders, each on record as the
    // run's before it is written: a package per entry, a backup per file
    // that is there now (the manifest's included).
    QStringList work;
    for (const UpdateBackupRecord& r : qAsConst(records)) {
        if (r.relativePath != kFileListName)
            work << workItemRelative(joinPath(updateDir(), r.relativePath + QStringLiteral(".zip")));
        if (r.existed)
            work << workItemRelative(r.backupPath);
    }
    // Every file the run may place is the suite's on the install folder's
    // record before anything moves, so a run cut off at any step leaves none
    // that the uninstaller would take for the user's, whatever a later
    // manifest lists. It goes on record before the journal is first written:
    // a record that cannot be written (another's file at its name, a full
    // disk) then stops the run with nothing of it to undo, and from the
    // journal's first write on every target it names is already on record.
    // What this run newly put on record comes off again when it rolls
    // itself back whole: the folder is then as it was before the run, and a
    // file under such a name, now or later, is whoever's it was. A run cut
    // off leaves the names listed.
    QStringList addedToRecord;
    if (!claimWorkItems(work, m_extractRoot, &text, placed, &addedToRecord))
        return fail(text);
    // BackUp is made (on record) only for a run that has something to back up.
    const bool backsUp = std::any_of(records.cbegin(), records.cend(), [](const UpdateBackupRecord& r) { return r.existed; });
    if (backsUp && !kplat::makeDirsUnder(backupDir(), m_workDir, &text))
        return fail(QStringLiteral("无法创建目录：%1").arg(shownPath(backupDir())));
    if (!kplat::makeDirsUnder(updateDir(), m_workDir, &text))
        return fail(QStringLiteral("无法创建目录：%1").arg(shownPath(updateDir())));
    if (!writeJournal(records, &text))
        return fail(text);
    bool needRestart = false;
    const int n = changed.size();
    auto abort = [&](const QString& why) {
        if (rollback(records))
            kinstall::forgetInstalledFiles(m_workDir, addedToRecord);
        return fail(why);
    };
    for (int i = 0; i < n; ++i) {
        const UpdateFileEntry& e = changed.at(i);
        const QString rel = entryRelativePath(e);
        const QString package = joinPath(updateDir(), rel + QStringLiteral(".zip"));
        const QString extractDir = extractDirOf(rel);
        report(30 + (45 * (i + 1)) / n, QStringLiteral("正在下载更新文件"));
        if (!kplat::makeDirsUnder(QFileInfo(package).absolutePath(), m_workDir, &text))
            return abort(QStringLiteral("无法创建目录：%1").arg(shownPath(QFileInfo(package).absolutePath())));
        text.clear();
        const qint64 room = freeBytesAt(updateDir());
        const qint64 maxBytes = room < 0 ? kMaxPackageBytes : qMin(kMaxPackageBytes, room);
        if (!CHttpManager::instance()->downloadToFile(packageUrl(e), package, &text, maxBytes, m_deadline, m_workDir))
            return abort(text);
        if (!extractZip(package, extractDir, &text))
            return abort(text);
        const QString found = findExtractedFile(e, extractDir);
        if (found.isEmpty() || !kplat::isRegularFile(found))
            return abort(QStringLiteral("解压后的文件不存在：%1").arg(rel));
        // What goes into the program folder is exactly the file the manifest
        // describes, or nothing.
        if (e.md5.isEmpty() || fileMd5(found) != e.md5)
            return abort(QStringLiteral("更新文件校验失败：%1").arg(rel));
        report(75 + (10 * (i + 1)) / n, QStringLiteral("正在备份旧文件"));
        if (!replaceFile(&records, i, found, &text))
            return abort(text);
        if (e.restart == 1)
            needRestart = true;
        report(85 + (5 * (i + 1)) / n, QStringLiteral("正在替换新文件"));
    }
    if (!replaceFile(&records, n, downloadedFileListPath(), &text))
        return abort(text);
    // The run is complete once its record is gone; until then the next run
    // would roll it back, so the backups stay while the record does.
    if (!removeJournal())
        return abort(QStringLiteral("无法删除更新记录：%1").arg(shownPath(journalPath())));
    clearWorkItems(false);
    if (restart)
        *restart = needRestart;
    return true;
}

UpdateBackupRecord WorkThread::planRecord(const QString& relativePath) const
{
    UpdateBackupRecord record;
    record.relativePath = relativePath;
    record.targetPath = joinPath(m_workDir, relativePath);
    record.backupPath = joinPath(backupDir(), relativePath);
    record.existed = pathExists(record.targetPath);
    return record;
}

bool WorkThread::replaceFile(QList<UpdateBackupRecord>* records, int index, const QString& newFilePath,
                             QString* error)
{
    UpdateBackupRecord& record = (*records)[index];
    // The new file takes the place of the old one as the system sees it:
    // a program that could be run still can. It takes the old one's mode
    // while it is still in the run's own folder, on the file itself as
    // opened (never through a link at its name), before it moves; once in
    // the program folder nothing is done to it by its name.
    struct stat old {};
    if (::lstat(QFile::encodeName(record.targetPath).constData(), &old) == 0 && S_ISREG(old.st_mode)) {
        const int fd = kplat::openFileForReading(newFilePath);
        if (fd >= 0) {
            ::fchmod(fd, old.st_mode & 07777);
            ::close(fd);
        }
    }
    // Each move is on record before it happens, so that a run cut off
    // between any two steps is rolled back from what is on disk.
    if (record.existed) {
        record.state = UpdateBackupRecord::State::MovingAside;
        if (!writeJournal(*records, error) || !moveFile(record.targetPath, record.backupPath, error))
            return false;
    }
    record.state = UpdateBackupRecord::State::PuttingInPlace;
    if (!writeJournal(*records, error) || !moveFile(newFilePath, record.targetPath, error))
        return false;
    return true;
}

bool WorkThread::writeJournal(const QList<UpdateBackupRecord>& records, QString* error)
{
    const QString path = journalPath();
    const QByteArray data = encodeReplaceJournal(records);
    // Written beside its place and renamed over it once on disk: the record
    // is always either the previous one or this one, whole. A link at its
    // name is replaced itself, never written through.
    if (kplat::makeDirsUnder(updateDir(), m_workDir)
        && kplat::writeFileUnder(path, data, kplat::WriteMode::Replace, m_workDir) == kplat::WriteResult::Written)
        return true;
    if (error)
        *error = QStringLiteral("无法写入更新记录：%1").arg(shownPath(path));
    return false;
}

bool WorkThread::removeJournal()
{
    const QString path = journalPath();
    return !pathExists(path) || kplat::deleteFileUnder(path, m_workDir) == kplat::DeleteStatus::Deleted;
}

bool WorkThread::recoverInterruptedRun(QString* error)
{
    const QString path = journalPath();
    if (!pathExists(path))
        return true;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    // Only a journal a run put on record is one: a file of that name of
    // anyone else's is neither read nor acted on.
    const std::optional<kinstall::InstallRecord> record = kinstall::readInstallRecord(m_workDir);
    if (!record || !record->work().wroteFile(workItemRelative(path)))
        return fail(workConflictText(path));
    const std::optional<QByteArray> data = kplat::readSmallFile(path, 4 * 1024 * 1024);
    QList<UpdateBackupRecord> records;
    QString why;
    if (!data || !decodeReplaceJournal(*data, m_workDir, &records, &why))
        return fail(QStringLiteral("上次未完成的更新记录无法读取：%1").arg(shownPath(path)));
    if (!rollback(records))
        return fail(QStringLiteral("无法还原上次未完成的更新，旧文件保留在：%1").arg(shownPath(backupDir())));
    return true;
}

bool WorkThread::restoreRecord(const UpdateBackupRecord& r)
{
    // Each case reads what is on disk, so a rollback cut off in turn is
    // finished by the next one.
    switch (r.state) {
    case UpdateBackupRecord::State::Pending:
        return true;
    case UpdateBackupRecord::State::MovingAside:
        // The target still there: it never moved (a backup of that name is
        // an older run's leftover and stays out of it).
        if (!r.existed || pathExists(r.targetPath))
            return true;
        return pathExists(r.backupPath) && moveFile(r.backupPath, r.targetPath, nullptr);
    case UpdateBackupRecord::State::PuttingInPlace:
        if (!r.existed)
            return !pathExists(r.targetPath)
                   || kplat::deleteFileUnder(r.targetPath, m_workDir) == kplat::DeleteStatus::Deleted;
        // Without the backup the previous file is already back.
        if (!pathExists(r.backupPath))
            return pathExists(r.targetPath);
        return moveFile(r.backupPath, r.targetPath, nullptr);
    }
    return false;
}

bool WorkThread::moveFile(const QString& source, const QString& destination, QString* error)
{
    const QString failed = QStringLiteral("文件移动失败：%1 -> %2").arg(shownPath(source), shownPath(destination));
    auto fail = [&] {
        if (error)
            *error = failed;
        return false;
    };
    if (!kplat::makeDirsUnder(QFileInfo(destination).absolutePath(), m_workDir))
        return fail();
    if (pathExists(destination) && kplat::deleteFileUnder(destination, m_workDir) != kplat::DeleteStatus::Deleted)
        return fail();
    kplat::MoveOptions opt;
    opt.srcRoot = m_workDir;
    opt.dstRoot = m_workDir;
    if (kplat::renameUnder(source, destination, opt) != kplat::MoveStatus::Moved)
        return fail();
    return true;
}

bool WorkThread::rollback(const QList<UpdateBackupRecord>& records)
{
    bool allBack = true;
    for (int i = records.size() - 1; i >= 0; --i)
        allBack = restoreRecord(records.at(i)) && allBack;
    return allBack && removeJournal();
}

void WorkThread::clearFailedRunLeftovers()
{
    // Once every file went back the backups are of no further use; until
    // then the record and the backups stay for the next run.
    clearWorkItems(pathExists(journalPath()));
}

QString WorkThread::extractDirOf(const QString& relativePath) const
{
    const QString relDir = QFileInfo(relativePath).path();
    const QString root = m_extractRoot.isEmpty() ? joinPath(updateDir(), QStringLiteral("extract"))
                                                 : workItemPath(m_extractRoot);
    return relDir == QLatin1String(".") ? root : joinPath(root, relDir);
}

QString WorkThread::workItemRelative(const QString& path) const
{
    return QDir(m_workDir).relativeFilePath(path);
}

QString WorkThread::workItemPath(const QString& relative) const
{
    return joinPath(m_workDir, relative);
}

bool WorkThread::claimWorkItems(const QStringList& files, const QString& tree, QString* error,
                                const QStringList& installed, QStringList* addedInstalled)
{
    using Kind = kinstall::UpdaterWork::Kind;
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QString conflict;
    QStringList fresh;
    bool changed = false;
    bool existed = false;
    const bool written = kinstall::changeInstallRecord(m_workDir, [&](kinstall::InstallRecord& r) {
        kinstall::UpdaterWork& work = r.work();
        QStringList folders;
        // Each folder on the way from the work folder: a real folder, or
        // none yet (then the run makes it, and says so first).
        auto claimWay = [&](const QString& relative) {
            const QStringList parts = relative.split(QLatin1Char('/'));
            for (int i = 1; i < parts.size(); ++i) {
                const QString folder = parts.mid(0, i).join(QLatin1Char('/'));
                const QString host = workItemPath(folder);
                if (kplat::isSymLink(host) || (QFileInfo::exists(host) && !kplat::isDirectory(host))) {
                    conflict = workConflictText(host);
                    return false;
                }
                if (!QFileInfo::exists(host) && !folders.contains(folder, Qt::CaseInsensitive))
                    folders << folder;
            }
            return true;
        };
        for (const QString& rel : files) {
            if (!claimWay(rel))
                return false;
            if (pathExists(workItemPath(rel)) && !work.wroteFile(rel)) {
                conflict = workConflictText(workItemPath(rel));
                return false;
            }
        }
        if (!tree.isEmpty()) {
            if (!claimWay(tree))
                return false;
            if (pathExists(workItemPath(tree)) && !work.has(Kind::Tree, tree)) {
                conflict = workConflictText(workItemPath(tree));
                return false;
            }
        }
        for (const QString& f : qAsConst(folders))
            changed = work.add(Kind::Folder, f) || changed;
        for (const QString& f : files)
            changed = work.add(Kind::File, f) || changed;
        if (!tree.isEmpty())
            changed = work.add(Kind::Tree, tree) || changed;
        for (const QString& rel : installed) {
            if (!r.installed(rel)) {
                r.addInstalled(rel);
                fresh << rel;
                changed = true;
            }
        }
        return changed;
    }, nullptr, &existed);
    if (!conflict.isEmpty())
        return fail(conflict);
    if (!written)
        return fail(QStringLiteral("无法写入安装记录：%1").arg(shownPath(installRecordPath())));
    if (!existed && changed)
        m_recordMadeByRun = true;
    if (addedInstalled)
        *addedInstalled = fresh;
    return true;
}

bool WorkThread::clearWorkItems(bool keepJournal, QString* stayedIn)
{
    using Kind = kinstall::UpdaterWork::Kind;
    // The kit writes the install folder's record beside its place, for the
    // run; the temporary copy a run cut off there left in the program folder
    // is nobody's file. It goes when it can, and holds up nothing of the run
    // when it cannot.
    kplat::removeTemporaryCopiesOf(installRecordPath(), m_workDir);
    if (stayedIn)
        stayedIn->clear();
    // Only what the record names as the runs' work is theirs to remove.
    const std::optional<kinstall::InstallRecord> record = kinstall::readInstallRecord(m_workDir);
    if (!record || record->work().isEmpty())
        return true;
    const kinstall::UpdaterWork& work = record->work();
    const QString journal = workItemRelative(journalPath());
    const QString backups = workItemRelative(backupDir());
    auto kept = [&](const QString& rel) {
        return keepJournal && (rel.compare(journal, Qt::CaseInsensitive) == 0 || isBelow(rel, backups));
    };
    QString stayed;
    auto noteStayed = [&](const QString& rel) {
        if (stayed.isEmpty())
            stayed = isBelow(rel, backups) ? backupDir() : updateDir();
    };
    QList<QPair<Kind, QString>> gone;
    for (const QString& rel : work.items(Kind::File)) {
        if (kept(rel))
            continue;
        const QString path = workItemPath(rel);
        // A file written beside its place and renamed in may have left its
        // temporary copy when the run was cut off.
        const QString folder = QFileInfo(path).absolutePath();
        if (kplat::isDirectory(folder) && !kplat::hasLinkBelow(m_workDir, folder))
            kplat::removeTemporaryCopiesOf(path, m_workDir);
        // A folder under a file's name is nothing a run wrote.
        if (!pathExists(path) || kplat::isDirectory(path)
            || kplat::deleteFileUnder(path, m_workDir) == kplat::DeleteStatus::Deleted)
            gone.append({Kind::File, rel});
        else
            noteStayed(rel);
    }
    for (const QString& rel : work.items(Kind::Tree)) {
        if (removeTree(workItemPath(rel)))
            gone.append({Kind::Tree, rel});
        else
            noteStayed(rel);
    }
    // Then the folders the runs made, deepest first, each only once empty: a
    // folder of the user's is never among them.
    QStringList folders;
    for (const QString& rel : work.items(Kind::Folder))
        folders << workItemPath(rel);
    kplat::removeEmptyDirsUnder(folders, m_workDir);
    for (const QString& rel : work.items(Kind::Folder)) {
        if (!pathExists(workItemPath(rel)))
            gone.append({Kind::Folder, rel});
    }
    // Off the record once gone; a run cut off before this finds them gone.
    if (!gone.isEmpty()) {
        kinstall::changeInstallRecord(m_workDir, [&](kinstall::InstallRecord& r) {
            for (const auto& g : qAsConst(gone))
                r.work().remove(g.first, g.second);
            return true;
        });
    }
    if (stayedIn)
        *stayedIn = stayed;
    return stayed.isEmpty();
}

void WorkThread::dropRecordMadeByRun()
{
    if (!m_recordMadeByRun)
        return;
    m_recordMadeByRun = false;
    const std::optional<kinstall::InstallRecord> record = kinstall::readInstallRecord(m_workDir);
    if (record && record->isEmpty())
        kplat::deleteFileUnder(installRecordPath(), m_workDir);
}

bool WorkThread::removeTree(const QString& path)
{
    if (!pathExists(path))
        return true;
    return kplat::deleteTreeUnder(path, m_workDir) == kplat::DeleteStatus::Deleted;
}

bool WorkThread::extractZip(const QString& packagePath, const QString& extractDir, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    if (!removeTree(extractDir) || !kplat::makeDirsUnder(extractDir, m_workDir))
        return fail(QStringLiteral("无法创建解压目录：%1").arg(shownPath(extractDir)));
    // What the archive unpacks to is known from its own directory before
    // anything is written; unzip is held to the largest file it names.
    ZipContents contents;
    if (!readZipContents(packagePath, &contents))
        return fail(QStringLiteral("压缩包解压失败"));
    // unzip makes a link entry a link, and an entry after it below that link
    // would be written wherever it points: a package of the suite's holds
    // none.
    if (contents.links > 0)
        return fail(QStringLiteral("更新包含有链接，已拒绝：%1").arg(shownPath(packagePath)));
    const qint64 room = freeBytesAt(extractDir);
    const qint64 maxBytes = room < 0 ? kMaxUnpackedBytes : qMin(kMaxUnpackedBytes, room);
    if (contents.totalBytes > maxBytes)
        return fail(QStringLiteral("更新包解压后过大：%1").arg(shownPath(packagePath)));
    QString tool;
    QString text;
    if (!prepareUnzipTool(&tool, &text))
        return fail(text.isEmpty() ? QStringLiteral("无法准备 unzip 工具") : text);
    QString out;
    QString err;
    const bool ran = runProcess(tool, {QStringLiteral("-o"), withSeparators(packagePath), QStringLiteral("-d"),
                                       withSeparators(extractDir)},
                                &out, &err, m_unzipTimeoutMs, contents.largestBytes);
    bool anyFile = false;
    if (ran) {
        kplat::walkFiles(extractDir, [&](const kplat::FileEntry& f) {
            anyFile = !f.isDir;
            return !anyFile;
        });
    }
    // The tool names the paths it was given: the user reads them as the
    // machine's, never as the host folders that hold its drives.
    if (!ran || !anyFile)
        return fail(err.isEmpty() ? QStringLiteral("压缩包解压失败") : err.replace(m_workDir, shownPath(m_workDir)));
    return true;
}

} // namespace kupdate
