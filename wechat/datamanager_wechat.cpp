// The WeChat cleaner's deletion, a member of the data manager (its held
// result and cache are in store/).

#include "store/datamanager.h"

#include "junkclean/cleanengine.h"
#include "platform/paths.h"
#include "wechatscan.h"

#include <QDir>

namespace {

// A file strictly below the data root, by its cleaned path. The confined
// deletion enforces the same again at the moment of deleting.
bool liesBelow(const QString& path, const QString& root)
{
    if (root.isEmpty())
        return false;
    const QString p = QDir::cleanPath(path);
    const QString r = QDir::cleanPath(root);
    return p != r && p.startsWith(r + QLatin1Char('/'));
}

} // namespace

bool CDataManager::deleteWeChatFiles(const WeChatCleanScanResult& result, QStringList* messages,
                                     const WeChatDeleteProgress& progress, QStringList* deletedPaths)
{
    // The result may come from clean.db: whatever it names is only deleted
    // when it lies in the data folder found on this machine now.
    const QString root = knownWeChatRootPath();
    bool ok = true;
    qint64 freed = 0;
    for (const WeChatCategory& category : result.categories) {
        if (!category.selected)
            continue;
        bool any = false;
        for (const WeChatFileEntry& file : category.files) {
            if (!file.selected)
                continue;
            any = true;
            QString error;
            bool deleted;
            qint64 removed = 0;
            if (liesBelow(file.absolutePath, root)) {
                // The bytes really removed: a file already gone frees nothing,
                // and one that changed since the scan frees what it holds now.
                deleted = deleteFileList({file.absolutePath}, &error, &removed, false, nullptr, root);
            } else {
                deleted = false;
                error = deleteErrorText({}, {file.absolutePath});
            }
            if (!deleted) {
                ok = false;
                if (messages)
                    messages->append(error.isEmpty() ? QStringLiteral("微信专清失败：%1").arg(category.label) : error);
                continue;
            }
            if (deletedPaths)
                deletedPaths->append(file.absolutePath);
            if (removed > 0) {
                freed += removed;
                if (progress)
                    progress(freed);
            }
        }
        if (any && messages)
            messages->append(QStringLiteral("已清理微信文件：%1").arg(category.label));
    }
    return ok;
}
