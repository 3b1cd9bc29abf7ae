/*
 * Finds and ends the processes that run one exact program image, so its files can be replaced.
 * findProcessesByImage filters a process snapshot first by file name and then by the resolved full
 * path. endProgram splits the matches into those that took a close message and those to end by
 * force, and waitAllGone polls each group until it is gone or its time limit passes.
 * closeRunningPrograms runs endProgram on two images in turn and stops at the first failure.
 */
#include "programclose.h"

#include "platform/processes.h"
#include "platform/winmsg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

namespace kupdate {

namespace {

// The image path as the process table gives it: links resolved.
QString comparableImage(const QString& path)
{
    // A path that no longer exists has no canonical form; the cleaned absolute path is used
    // instead, so comparison still works.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

// Polls about every 100 ms and asks the process table afresh each round. Returns true as soon as
// none of the pids still runs imagePath, and false once ms has passed; e.g. ms 3000 allows roughly
// 30 rounds.
bool waitAllGone(const QString& imagePath, const QList<qint64>& pids, int ms)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        bool running = false;
        for (qint64 pid : pids) {
            const std::optional<kplat::ProcessInfo> info = kplat::processInfo(pid);
            // A pid taken over by another program counts as ended.
            if (info && comparableImage(info->imagePath) == comparableImage(imagePath)) {
                running = true;
                break;
            }
        }
        if (!running)
            return true;
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(100);
    }
}

} // namespace

bool findProcessesByImage(const QString& imagePath, QList<qint64>* pids)
{
    const std::optional<QList<kplat::ProcessInfo>> table = kplat::processSnapshot();
    if (!table)
        return false;
    const QString wanted = comparableImage(imagePath);
    const qint64 self = kplat::currentProcessId();
    QList<qint64> found;
    for (const kplat::ProcessInfo& p : *table) {
        // The updater itself is skipped, and a process whose image cannot be read never matches.
        if (p.pid == self || p.imagePath.isEmpty())
            continue;
        // The cheap case-insensitive file-name test runs first, so only same-named processes have
        // their path resolved.
        if (QFileInfo(p.imagePath).fileName().compare(QFileInfo(wanted).fileName(), Qt::CaseInsensitive) != 0)
            continue;
        if (comparableImage(p.imagePath) == wanted)
            found.append(p.pid);
    }
    if (pids)
        *pids = found;
    return true;
}

bool endProgram(const QString& imagePath, bool closeFirst, const CloseOptions& options, QString* error)
{
    const QString name = QFileInfo(imagePath).fileName();
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    QList<qint64> pids;
    if (!findProcessesByImage(imagePath, &pids))
        return fail(QStringLiteral("结束进程失败：%1").arg(name));
    // Nothing running counts as success.
    if (pids.isEmpty())
        return true;

    QList<qint64> answered;
    QList<qint64> toKill;
    for (qint64 pid : pids) {
        bool asked = false;
        if (closeFirst) {
            for (const kplat::WindowInfo& w : kplat::topLevelWindows(pid)) {
                // Only unowned top-level windows are asked. The first one that accepts the message
                // marks the process as answered.
                if (!w.owned && kplat::postCloseMessage(w.id)) {
                    asked = true;
                    break;
                }
            }
        }
        (asked ? answered : toKill).append(pid);
    }
    // A program that took the request is finishing its work: it is given the
    // time to, never cut short, and nothing is replaced while it runs.
    if (!answered.isEmpty() && !waitAllGone(imagePath, answered, options.closeWaitMs))
        return fail(QStringLiteral("等待进程退出超时：%1").arg(name));
    // A process with no answering window gets quitGraceMs to end by itself; if all of them do,
    // none is forced. Without closeFirst they are ended at once.
    if (closeFirst && !toKill.isEmpty() && waitAllGone(imagePath, toKill, options.quitGraceMs))
        toKill.clear();
    for (qint64 pid : toKill) {
        // A failed terminate counts as an error only while the process still runs, so one that
        // ended by itself in the meantime passes.
        if (!kplat::terminateProcess(pid) && kplat::isProcessRunning(pid))
            return fail(QStringLiteral("结束进程失败：%1").arg(name));
    }
    if (!toKill.isEmpty() && !waitAllGone(imagePath, toKill, options.killWaitMs))
        return fail(QStringLiteral("等待进程退出超时：%1").arg(name));
    return true;
}

bool closeRunningPrograms(const QString& workDir, QString* error, const CloseOptions& options)
{
    const QDir dir(workDir);
    return endProgram(dir.filePath(QStringLiteral("Tamsel.exe")), false, options, error)
        && endProgram(dir.filePath(QStringLiteral("Kestrune.exe")), true, options, error);
}

} // namespace kupdate
