#pragma once
// The WeChat data scan: where the desktop client keeps its data (the "data
// root"), how a file of it is classified, and the worker that walks the root
// on a thread of its own in small timer-driven batches.
//
// The root is looked for in the user's Documents folder first, then at the
// place remembered in scan_cache.ini beside the program, then on the fixed
// drives (without depth limit) and finally on every drive down to four
// levels. A root found anywhere is remembered, so the slow searches run once.

#include "wechat/wechatcleanscanresult.h"

#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kplat {
class WalkStream;
}
class QTimer;

// Answers true when the search should give up.
using WeChatCancelCheck = std::function<bool()>;

// The six category keys in display order.
QStringList weChatCategoryOrder();
// A category of the table with its key, label and icon, totals 0, no files,
// not selected. An unknown key keeps only the key.
WeChatCategory makeWeChatCategory(const QString& key);

// The category of a file. With a root, only the part of the path below the
// root is looked at, so folders above the data root (a "Temp" or "Files"
// folder holding it) never change the answer; without a root, the whole path.
QString classifyWeChatFile(const QString& path, const QString& root = QString());

bool isSkippedSystemDir(const QString& path);
// A real folder (not a link) named "WeChat Files" or "xwechat_files".
bool isWeChatRootDir(const QString& path);
// The root folder of a fixed drive of the machine.
bool isFixedDrive(const QString& path);
// The roots of the machine's fixed drives that are ready, in letter order.
QList<QFileInfo> fixedDrives();
// The roots of every ready drive of the machine (removable ones included).
QList<QFileInfo> allDrives();

QString scanCacheIniPath();
QString readCachedWeChatRoot();
// Remembers the root; nothing unless isWeChatRootDir accepts it.
void saveCachedWeChatRoot(const QString& path);

QString findDirByNameRecursive(const QStringList& names, const QList<QFileInfo>& drives,
                               const WeChatCancelCheck& cancelled);
QString findDirByNameDepthLimited(const QStringList& names, const QList<QFileInfo>& drives, int depthLimit,
                                  const WeChatCancelCheck& cancelled);
QString searchFixedDrivesForDir(const QStringList& names, const WeChatCancelCheck& cancelled);
QString searchAllDrivesForDir(const QStringList& names, const WeChatCancelCheck& cancelled);

// The data root as the scan finds it (empty when there is none). Writes what
// it finds to scan_cache.ini.
QString findWeChatRootPath(const WeChatCancelCheck& cancelled = WeChatCancelCheck());
// The data root as far as it is known without searching the drives: the
// Documents locations, then the remembered root. Writes nothing. The clean
// confines its deletions to this folder.
QString knownWeChatRootPath();

WeChatCleanScanResult progressToResult(const WeChatCleanScanProgress& progress);
// The result with all six categories in table order: those it lacks (a
// result read back from clean.db holds only categories with files) are added
// empty; its own are kept as they are.
WeChatCleanScanResult withAllWeChatCategories(const WeChatCleanScanResult& result);
// The result without the files in deletedPaths: every category keeps its
// other files, its figures and selection follow from them, and the result's
// totals from the categories.
WeChatCleanScanResult pruneWeChatResult(const WeChatCleanScanResult& result, const QStringList& deletedPaths);

class WeChatScanWorker : public QObject {
    Q_OBJECT
public:
    // At most this many non-empty files are taken per batch.
    static constexpr int kBatchFiles = 80;

    WeChatScanWorker();
    ~WeChatScanWorker() override;

    // The root the running or last scan walks (empty before a scan or
    // without one).
    QString rootPath() const { return m_root; }

signals:
    void progress(WeChatCleanScanProgress progress);
    void finished(WeChatCleanScanResult result);

public slots:
    void startScan();
    // Stops the batches; emits nothing.
    void cancel();
    void processBatch();

private:
    void initCategories();
    QString findRootPath();
    // The categories in table order, without their files.
    WeChatCleanScanResult collect() const;
    // The same with their files (largest first); hands the files found over.
    WeChatCleanScanResult buildResult();
    WeChatCleanScanProgress buildProgress() const;
    void finishScan();
    bool isCancelled() const;

    // The files found so far: the walk's chunks with the category of each
    // file kept, whose entries a few threads make while the walk goes on.
    struct Found;

    QTimer* m_batchTimer = nullptr;
    std::unique_ptr<kplat::WalkStream> m_walk;
    std::unique_ptr<Found> m_found;
    QHash<QString, WeChatCategory> m_categories;
    QString m_root;
    bool m_cancelled = false;
};
