#include "junkcleaner.h"

#include "cleanengine.h"

#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// The page that started the clean is going away: the clean ends between two
// files, so no file is ever left half done.
bool stopRequested()
{
    const QThread* t = QThread::currentThread();
    return t && t->isInterruptionRequested();
}

// Deletes files found below an item's folders, each confined under the
// folder it lies in: the layer reaches it from the drive's folder without
// following a link and removes it relative to its opened folder, so a folder
// swapped for a link at any moment makes that file fail, never reach further.
class RootedDeleter {
public:
    explicit RootedDeleter(const QStringList& roots)
    {
        const auto machine = kplat::Machine::current();
        for (const QString& r : roots) {
            const QString c = QDir::cleanPath(r);
            // Junk lies on the system drive only.
            if (!c.isEmpty() && machine->isOnSystemDrive(c) && !m_roots.contains(c))
                m_roots.append(c);
        }
    }

    bool run(const QStringList& paths, QString* errorText, qint64* freedBytes)
    {
        DeleteTally tally;
        for (const QString& path : paths) {
            if (stopRequested())
                break;
            // Checked and deleted as cleaned text: a ".." after a link would
            // otherwise lead the system somewhere the checks never looked.
            // Cleaned as the host path it is: a backslash in a found name is
            // part of that name, never a step into another folder.
            const QString clean = QDir::cleanPath(path);
            if (isOwnLockFile(clean))
                continue;   // the suite's own files are never junk
            const QString root = rootOf(clean);
            if (!root.isEmpty()) {
                tally.deleteFile(clean, root, path);   // a folder stays: the system refuses it
            } else if (QFileInfo::exists(clean) || kplat::isSymLink(clean)) {
                tally.failed.append(path);   // never offered for this item
            }
        }
        if (freedBytes)
            *freedBytes += tally.freedBytes;
        return tally.finish(errorText);
    }

private:
    // The item folder (or single file) that holds path, spelled as the path
    // spells it: roots match ignoring letter case, like the target system.
    QString rootOf(const QString& path) const
    {
        for (const QString& root : m_roots)
            if (kplat::isSameOrUnderHost(path, root))
                return path.left(root.size());
        return QString();
    }

    QStringList m_roots;
};

const CCleanItem* findItem(const QList<CCleanItem>& items, const QString& name)
{
    for (const CCleanItem& it : items)
        if (it.name == name)
            return &it;
    return nullptr;
}

bool isWalkedSystemItem(const CCleanItem& it)
{
    return it.name == u8(junkitems::kThumbnailCache) || it.name == u8(junkitems::kWindowsUpdate);
}

// A checked item that was restored from the cache: it has bytes but no paths.
bool needsRescan(const CCleanItem& it, bool system)
{
    if (!it.checked || !it.paths.isEmpty() || it.size <= 0)
        return false;
    return !system || isWalkedSystemItem(it);
}

} // namespace

QStringList selectionFromFreshItem(const CCleanItem& restored, const CCleanItem& fresh)
{
    if (fresh.subItems.isEmpty())
        return fresh.paths;
    if (restored.subItems.isEmpty())
        return fresh.selectedPaths;
    QStringList out;
    for (const CCleanSubItem& fs : fresh.subItems) {
        const CCleanSubItem* cs = nullptr;
        for (const CCleanSubItem& s : restored.subItems) {
            if (s.name == fs.name) {
                cs = &s;
                break;
            }
        }
        if (!cs)
            continue;   // a row the user never saw is not cleaned
        if (!fs.children.isEmpty() && !cs->children.isEmpty()) {
            for (const CCleanChildItem& fc : fs.children) {
                for (const CCleanChildItem& cc : cs->children) {
                    if (cc.name == fc.name) {
                        if (cc.checked)
                            out += fc.paths;
                        break;
                    }
                }
            }
        } else if (cs->checked) {
            out += fs.paths;
        }
    }
    out.removeDuplicates();
    return out;
}

bool deleteUnderRoots(const QStringList& paths, const QStringList& roots, QString* errorText, qint64* freedBytes)
{
    RootedDeleter d(roots);
    return d.run(paths, errorText, freedBytes);
}

bool runJunkClean(const CCleanScanResult& result, const QList<InstalledApp>& installed, const JunkRules& rules,
                  QStringList* messages, qint64* freedBytes)
{
    qint64 freed = 0;
    bool allOk = true;

    bool rescan = false;
    for (const CCleanItem& it : result.softwareItems)
        rescan = rescan || needsRescan(it, false);
    for (const CCleanItem& it : result.systemItems)
        rescan = rescan || needsRescan(it, true);

    const JunkPlan plan = planJunkTargets(installed, rules);
    CCleanScanResult fresh;
    if (rescan)
        fresh = runJunkScan(installed, rules, JunkScanProgress(), JunkProbes());

    auto pathsOf = [&](const CCleanItem& it, bool system) {
        if (!needsRescan(it, system))
            return it.selectedPaths;
        const CCleanItem* f = findItem(system ? fresh.systemItems : fresh.softwareItems, it.name);
        return f ? selectionFromFreshItem(it, *f) : QStringList();
    };
    auto report = [&](bool ok, const QString& success, const QString& error) {
        if (!ok)
            allOk = false;
        if (messages)
            messages->append(ok ? success : error);
    };

    for (const CCleanItem& it : result.softwareItems) {
        if (!it.checked || stopRequested())
            continue;
        QString err;
        const bool ok = deleteUnderRoots(pathsOf(it, false), plan.rootsOf(it.name, false), &err, &freed);
        report(ok, QStringLiteral("已清理软件缓存：%1").arg(it.name), err);
    }

    for (const CCleanItem& it : result.systemItems) {
        if (!it.checked || stopRequested())
            continue;
        QString err;
        if (isWalkedSystemItem(it)) {
            const bool ok = deleteUnderRoots(pathsOf(it, true), plan.rootsOf(it.name, true), &err, &freed);
            report(ok, QStringLiteral("系统缓存已清理"), err);
        } else if (it.source == u8(junkitems::kRecycleBinSource)) {
            // Every drive's bin is emptied; what the clean freed is counted
            // on the system drive only, the drive its figure speaks of.
            const qint64 before = systemDriveRecycleBinBytes();
            const bool ok = emptyRecycleBin(&err);
            freed += qMax<qint64>(0, before - systemDriveRecycleBinBytes());
            report(ok, QStringLiteral("回收站已清空"), err);
        } else if (it.source == u8(junkitems::kVirtualMemorySource)) {
            // Nothing is freed before the next start of the system.
            const bool ok = movePageFileToOtherDrive(&err);
            report(ok, QStringLiteral("虚拟内存已迁移到非 C 盘，重启电脑后生效"), err);
        } else if (it.source == u8(junkitems::kHibernateFileSource)) {
            const qint64 before = hibernationFileBytes();
            const bool ok = disableHibernation(&err);
            freed += qMax<qint64>(0, before - hibernationFileBytes());
            report(ok, QStringLiteral("休眠文件已关闭并释放，立即生效。"), err);
        } else if (it.name == u8(junkitems::kMemoryDump)) {
            QStringList paths = it.selectedPaths;
            if (paths.isEmpty() && !it.source.isEmpty())
                paths.append(it.source);
            const bool ok = deleteUnderRoots(paths, plan.rootsOf(it.name, true), &err, &freed);
            report(ok, QStringLiteral("内存转储文件已清理。"), err);
        }
    }

    if (freedBytes)
        *freedBytes = freed;
    return allOk && !stopRequested();
}
