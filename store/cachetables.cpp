#include "cachetables.h"

#include "cleandb.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

const QString kSoftwareListLabel = QStringLiteral("软件专清");
const QString kSystemListLabel = QStringLiteral("系统瘦身");
const QString kCurrentUserLabel = QStringLiteral("当前启动项");
const QString kAllUsersLabel = QStringLiteral("所有用户启动项");
const QString kInvalidLabel = QStringLiteral("无效启动项");

struct WeChatCategoryInfo {
    const char* key;
    const char* label;
    const char* icon;
};

const WeChatCategoryInfo kWeChatCategories[] = {
    {"chat_images", "聊天图片", ":/images/chat_img.svg"},
    {"video_files", "视频文件", ":/images/video.svg"},
    {"moments_privacy", "朋友圈隐私", ":/images/pyq.svg"},
    {"cache_files", "缓存文件", ":/images/cache.svg"},
    {"recv_files", "接收文件", ":/images/receive.svg"},
    {"log_files", "日志文件", ":/images/log.svg"},
};

struct TweakInfo {
    const char* key;
    const char* title;
    const char* description;
    const char* glyph;
    const char* color;
};

const TweakInfo kTweaks[] = {
    {"disable_windows_update", "关闭Windows更新", "电脑老是自动重启", "更", "#48C6B6"},
    {"hide_shortcut_arrow", "隐藏快捷方式小箭头", "快捷方式小箭头看着不舒服", "箭", "#F6AE2D"},
    {"disable_taskbar_news", "关闭任务栏咨询和兴趣", "Windows推送的新闻和天气", "新", "#FF6A5C"},
    {"disable_uac", "关闭用户账户控制(UAC)", "打开软件再也不弹窗阻止了", "户", "#9BC53D"},
    {"hide_shield_icon", "隐藏图标小盾牌", "一键隐藏图标小盾牌", "盾", "#58CC7A"},
    {"show_file_extensions", "显示所有文件扩展名", "看不见文件的拓展名", "扩", "#40A9FF"},
    {"show_hidden_files", "显示所有隐藏文件", "文件找不到了", "隐", "#8D7DFF"},
    {"taskbar_seconds", "任务栏时间显示到秒", "电脑上面也可以看到秒了", "秒", "#FFA15A"},
    {"show_this_pc", "在桌面显示“此电脑”", "桌面“此电脑”图标不见了", "电", "#13C2C2"},
    {"show_recycle_bin", "在桌面显示回收站", "回收站图标不见了", "回", "#4D96FF"},
    {"show_control_panel", "在桌面显示控制面板", "控制面板入口不见了", "控", "#7A9E9F"},
    {"show_network", "在桌面显示网络", "网络图标不见了", "网", "#6C63FF"},
    {"hide_taskbar_search", "隐藏任务栏搜索框", "减少任务栏占用空间", "搜", "#5C7CFA"},
};

const TweakInfo* findTweak(const QString& key)
{
    for (const TweakInfo& t : kTweaks) {
        if (key == QLatin1String(t.key))
            return &t;
    }
    return nullptr;
}

// Binds the values of one row and runs the prepared insert; false stops the
// write.
using RowInserter = std::function<bool(QSqlQuery& insert, int* rows)>;

// The common shape of every writer: one transaction that empties the table,
// writes the summary row, inserts the rows with one prepared statement and
// stamps the final row count. Anything that fails rolls the whole write back,
// so the table and its summary keep what the last successful write left.
bool replaceCacheTable(const QString& moduleKey, const QString& insertSql, qint64 totalSize,
                       qint64 checkedSize, const QDateTime& cacheTime, const RowInserter& insertRows)
{
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return false;
    // Without a transaction of our own the delete below would take effect
    // alone; the old cache must then stay as it is.
    if (!beginWriteTransaction(db))
        return false;
    bool ok;
    {
        QSqlQuery del(db);
        ok = del.exec(QStringLiteral("DELETE FROM %1").arg(moduleCacheTable(moduleKey)));
    }
    ok = ok && writeScanCacheSummary(db, moduleKey, totalSize, checkedSize, 0, cacheTime);
    int rows = 0;
    if (ok) {
        QSqlQuery insert(db);
        ok = insert.prepare(insertSql) && insertRows(insert, &rows);
    }
    ok = ok && writeScanCacheSummary(db, moduleKey, totalSize, checkedSize, rows, cacheTime);
    if (ok && db.commit())
        return true;
    db.rollback();
    return false;
}

// The common start of every reader: the summary must exist with a valid time
// and at least one row, and the SELECT must run.
bool openCacheRows(const QString& moduleKey, const QString& selectSql, QSqlQuery* rows,
                   qint64* totalSize, qint64* checkedSize, QDateTime* cacheTime)
{
    QSqlDatabase db;
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db))
        return false;
    int rowCount = 0;
    if (!selectScanCacheSummary(db, moduleKey, totalSize, checkedSize, cacheTime, &rowCount) || rowCount <= 0)
        return false;
    *rows = QSqlQuery(db);
    rows->setForwardOnly(true);
    return rows->exec(selectSql);
}

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

} // namespace

// ---------------------------------------------------------------- cclean

bool saveCleanScanResultRows(const CCleanScanResult& result, const QDateTime& cacheTime)
{
    return replaceCacheTable(
        QStringLiteral("cclean"),
        QStringLiteral("INSERT INTO CacheCClean (type, name, subname, icon, canextern, childname, risk, ischeck, size, source) "
                       "VALUES (:type, :name, :subname, :icon, :canextern, :childname, :risk, :ischeck, :size, :source)"),
        result.totalBytes, result.selectedBytes, cacheTime, [&](QSqlQuery& q, int* rows) {
            auto insert = [&](const QString& label, const CCleanItem& item, const QString& subname,
                              const QString& childname, bool checked, qint64 size) {
                q.bindValue(QStringLiteral(":type"), sqlText(label));
                q.bindValue(QStringLiteral(":name"), sqlText(item.name));
                q.bindValue(QStringLiteral(":subname"), sqlText(subname));
                q.bindValue(QStringLiteral(":icon"), sqlText(item.icon));
                q.bindValue(QStringLiteral(":canextern"), item.expandable ? 1 : 0);
                q.bindValue(QStringLiteral(":childname"), sqlText(childname));
                q.bindValue(QStringLiteral(":risk"), item.safe ? 0 : 1);
                q.bindValue(QStringLiteral(":ischeck"), checked ? 1 : 0);
                q.bindValue(QStringLiteral(":size"), size);
                q.bindValue(QStringLiteral(":source"), sqlText(item.source));
                if (!q.exec())
                    return false;
                ++*rows;
                return true;
            };
            const QList<QPair<QString, const QList<CCleanItem>*>> lists = {
                {kSoftwareListLabel, &result.softwareItems}, {kSystemListLabel, &result.systemItems}};
            for (const auto& list : lists) {
                for (const CCleanItem& item : *list.second) {
                    if (item.subItems.isEmpty()) {
                        const QString child = item.source.isEmpty() ? item.name : item.source;
                        if (!insert(list.first, item, item.name, child, item.checked, item.size))
                            return false;
                        continue;
                    }
                    for (const CCleanSubItem& sub : item.subItems) {
                        if (sub.children.isEmpty()) {
                            const QString child = sub.selectedPaths.isEmpty() ? sub.name : sub.selectedPaths.first();
                            if (!insert(list.first, item, sub.name, child, sub.checked, sub.size))
                                return false;
                            continue;
                        }
                        for (const CCleanChildItem& c : sub.children) {
                            if (!insert(list.first, item, sub.name, c.name, c.checked, c.size))
                                return false;
                        }
                    }
                }
            }
            return true;
        });
}

bool loadCleanScanResultRows(CCleanScanResult* result, QDateTime* cacheTime)
{
    if (!result || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("cclean"),
                       QStringLiteral("SELECT type, name, subname, icon, canextern, childname, risk, ischeck, size, source "
                                      "FROM CacheCClean ORDER BY id"),
                       &q, &total, &checked, &time))
        return false;

    CCleanScanResult out;
    QHash<QString, int> softwareIndex;
    QHash<QString, int> systemIndex;
    while (q.next()) {
        const QString type = q.value(0).toString();
        const QString name = q.value(1).toString();
        const QString subname = q.value(2).toString();
        const QString icon = q.value(3).toString();
        const bool expandable = q.value(4).toLongLong() != 0;
        const QString childname = q.value(5).toString();
        const bool safe = q.value(6).toLongLong() == 0;
        const bool isChecked = q.value(7).toLongLong() != 0;
        const qint64 size = q.value(8).toLongLong();
        const QString source = q.value(9).toString();

        const bool software = type == kSoftwareListLabel;
        QList<CCleanItem>& list = software ? out.softwareItems : out.systemItems;
        QHash<QString, int>& index = software ? softwareIndex : systemIndex;
        auto it = index.constFind(name);
        int at;
        if (it == index.constEnd()) {
            CCleanItem item;
            item.name = name;
            item.icon = icon;
            item.expandable = expandable;
            item.safe = safe;
            item.source = source;
            item.checked = false;
            at = list.size();
            list.append(item);
            index.insert(name, at);
        } else {
            at = it.value();
        }
        CCleanItem& item = list[at];
        item.icon = icon;
        item.expandable = expandable;
        item.safe = safe;
        if (item.source.isEmpty())
            item.source = source;
        item.size += size;
        if (isChecked)
            item.checked = true;

        const bool itemRow = subname == name
            && ((!source.isEmpty() && childname == source) || childname == name);
        if (itemRow)
            continue;

        int subAt = -1;
        for (int i = 0; i < item.subItems.size(); ++i) {
            if (item.subItems.at(i).name == subname) {
                subAt = i;
                break;
            }
        }
        if (subAt < 0) {
            CCleanSubItem sub;
            sub.name = subname;
            sub.checked = false;
            subAt = item.subItems.size();
            item.subItems.append(sub);
        }
        CCleanSubItem& sub = item.subItems[subAt];
        sub.size += size;
        if (isChecked)
            sub.checked = true;
        if (childname.isEmpty() || childname == subname) {
            if (isChecked)
                sub.selectedPaths.append(childname.isEmpty() ? subname : childname);
        } else {
            CCleanChildItem child;
            child.name = childname;
            child.size = size;
            child.checked = isChecked;
            sub.children.append(child);
        }
    }
    out.totalBytes = total;
    out.selectedBytes = checked;
    *result = out;
    *cacheTime = time;
    return !out.softwareItems.isEmpty() || !out.systemItems.isEmpty();
}

void clearCacheCCleanTable()
{
    clearCacheTable(QStringLiteral("cclean"));
}

// ---------------------------------------------------------------- wechat_clean

bool writeCacheWeChatCleanTable(const WeChatCleanScanResult& result, const QDateTime& cacheTime)
{
    return replaceCacheTable(
        QStringLiteral("wechat_clean"),
        QStringLiteral("INSERT INTO CacheWeChatClean (type, file, size, ischeck) VALUES (:type, :file, :size, :ischeck)"),
        result.totalBytes, result.selectedBytes, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const WeChatCategory& c : result.categories) {
                for (const WeChatFileEntry& f : c.files) {
                    q.bindValue(QStringLiteral(":type"), sqlText(c.label));
                    q.bindValue(QStringLiteral(":file"), sqlText(f.absolutePath));
                    q.bindValue(QStringLiteral(":size"), f.size);
                    q.bindValue(QStringLiteral(":ischeck"), f.selected ? 1 : 0);
                    if (!q.exec())
                        return false;
                    ++*rows;
                }
            }
            return true;
        });
}

bool readCacheWeChatCleanTable(WeChatCleanScanResult* result, QDateTime* cacheTime)
{
    if (!result || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("wechat_clean"),
                       QStringLiteral("SELECT type, file, size, ischeck FROM CacheWeChatClean ORDER BY id"), &q,
                       &total, &checked, &time))
        return false;

    QList<WeChatCategory> seen;   // in order of first appearance
    QHash<QString, int> byType;
    while (q.next()) {
        const QString type = q.value(0).toString();
        auto it = byType.constFind(type);
        int at;
        if (it == byType.constEnd()) {
            WeChatCategory c;
            c.key = type;
            c.label = type;
            c.selected = false;
            normalizeWeChatCategory(c);
            at = seen.size();
            seen.append(c);
            byType.insert(type, at);
        } else {
            at = it.value();
        }
        WeChatCategory& c = seen[at];
        WeChatFileEntry f;
        f.absolutePath = q.value(1).toString();
        f.fileName = fileNameOf(f.absolutePath);
        f.size = q.value(2).toLongLong();
        f.selected = q.value(3).toLongLong() != 0;
        c.files.append(f);
        c.totalBytes += f.size;
        c.fileCount = c.files.size();
        if (f.selected)
            c.selected = true;
        normalizeWeChatCategory(c);
    }

    WeChatCleanScanResult out;
    for (const QString& key : weChatCategoryKeys()) {
        for (const WeChatCategory& c : qAsConst(seen)) {
            if (c.key == key) {
                out.categories.append(c);
                break;
            }
        }
    }
    out.totalBytes = total;
    out.selectedBytes = checked;
    *result = out;
    *cacheTime = time;
    return !out.categories.isEmpty();
}

void clearCacheWeChatCleanTable()
{
    clearCacheTable(QStringLiteral("wechat_clean"));
}

// ---------------------------------------------------------------- file_move

bool writeCacheFileMoveTable(const QList<FileMoveGroup>& groups, const QDateTime& cacheTime)
{
    qint64 checked = 0;
    for (const FileMoveGroup& g : groups) {
        for (const FileItem& f : g.files) {
            if (f.checked)
                checked += f.size;
        }
    }
    return replaceCacheTable(
        QStringLiteral("file_move"),
        QStringLiteral("INSERT INTO CacheFileMove (type, file, size, time, ischeck) VALUES (:type, :file, :size, :time, :ischeck)"),
        totalSize(groups), checked, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const FileMoveGroup& g : groups) {
                for (const FileItem& f : g.files) {
                    q.bindValue(QStringLiteral(":type"), sqlText(g.category));
                    q.bindValue(QStringLiteral(":file"), sqlText(f.path));
                    q.bindValue(QStringLiteral(":size"), f.size);
                    q.bindValue(QStringLiteral(":time"), sqlText(isoText(f.modified)));
                    q.bindValue(QStringLiteral(":ischeck"), f.checked ? 1 : 0);
                    if (!q.exec())
                        return false;
                    ++*rows;
                }
            }
            return true;
        });
}

bool readCacheFileMoveTable(QList<FileMoveGroup>* groups, QDateTime* cacheTime)
{
    if (!groups || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("file_move"),
                       QStringLiteral("SELECT type, file, size, time, ischeck FROM CacheFileMove ORDER BY id"), &q,
                       &total, &checked, &time))
        return false;

    QHash<QString, FileMoveGroup> byName;
    QStringList order;
    while (q.next()) {
        const QString type = q.value(0).toString();
        auto it = byName.find(type);
        if (it == byName.end()) {
            FileMoveGroup g;
            g.category = type;
            it = byName.insert(type, g);
            order.append(type);
        }
        FileItem f;
        f.path = q.value(1).toString();
        f.name = fileNameOf(f.path);
        f.size = q.value(2).toLongLong();
        f.modified = fromIsoText(q.value(3).toString());
        f.checked = q.value(4).toLongLong() != 0;
        it->files.append(f);
        it->totalSize += f.size;
    }

    QList<FileMoveGroup> out;
    const QStringList fixed = largeFileCategoryOrder();
    for (const QString& name : fixed) {
        if (byName.contains(name)) {
            out.append(byName.value(name));
        } else {
            FileMoveGroup g;
            g.category = name;
            out.append(g);
        }
    }
    for (const QString& name : qAsConst(order)) {
        if (!fixed.contains(name))
            out.append(byName.value(name));
    }
    *groups = out;
    *cacheTime = time;
    return true;
}

void clearCacheFileMoveTable()
{
    clearCacheTable(QStringLiteral("file_move"));
}

// ---------------------------------------------------------------- dir_move

bool writeCacheDirMoveTable(const QList<DirMoveEntry>& entries, const QDateTime& cacheTime)
{
    const qint64 total = totalSize(entries);
    return replaceCacheTable(
        QStringLiteral("dir_move"),
        QStringLiteral("INSERT INTO CacheDirMove (type, key, path, size, ischeck) VALUES (:type, :key, :path, :size, :ischeck)"),
        total, total, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const DirMoveEntry& e : entries) {
                q.bindValue(QStringLiteral(":type"), sqlText(e.title));
                q.bindValue(QStringLiteral(":key"), sqlText(e.key));
                q.bindValue(QStringLiteral(":path"), sqlText(e.path));
                q.bindValue(QStringLiteral(":size"), e.size);
                q.bindValue(QStringLiteral(":ischeck"), 1);
                if (!q.exec())
                    return false;
                ++*rows;
            }
            return true;
        });
}

bool readCacheDirMoveTable(QList<DirMoveEntry>* entries, QDateTime* cacheTime)
{
    if (!entries || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("dir_move"),
                       QStringLiteral("SELECT type, key, path, size FROM CacheDirMove ORDER BY id"), &q, &total,
                       &checked, &time))
        return false;
    QList<DirMoveEntry> out;
    while (q.next()) {
        DirMoveEntry e;
        e.title = q.value(0).toString();
        e.key = q.value(1).toString();
        e.path = q.value(2).toString();
        e.size = q.value(3).toLongLong();
        out.append(e);
    }
    *entries = out;
    *cacheTime = time;
    return !out.isEmpty();
}

void clearCacheDirMoveTable()
{
    clearCacheTable(QStringLiteral("dir_move"));
}

// ---------------------------------------------------------------- software_move

bool writeCacheSoftwareMoveTable(const QList<SoftwareMoveItem>& items, const QDateTime& cacheTime)
{
    const qint64 total = totalSize(items);
    return replaceCacheTable(
        QStringLiteral("software_move"),
        QStringLiteral("INSERT INTO CacheSoftwareMove (name, path, size, icon, ischeck, registryRootPath, registrySubKey, "
                       "isWindowsInstaller) VALUES (:name, :path, :size, :icon, :ischeck, :registryRootPath, "
                       ":registrySubKey, :isWindowsInstaller)"),
        total, total, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const SoftwareMoveItem& s : items) {
                q.bindValue(QStringLiteral(":name"), sqlText(s.name));
                q.bindValue(QStringLiteral(":path"), sqlText(s.path));
                q.bindValue(QStringLiteral(":size"), s.size);
                q.bindValue(QStringLiteral(":icon"), sqlText(s.icon));
                q.bindValue(QStringLiteral(":ischeck"), 1);
                q.bindValue(QStringLiteral(":registryRootPath"), sqlText(s.registryRootPath));
                q.bindValue(QStringLiteral(":registrySubKey"), sqlText(s.registrySubKey));
                q.bindValue(QStringLiteral(":isWindowsInstaller"), s.isWindowsInstaller ? 1 : 0);
                if (!q.exec())
                    return false;
                ++*rows;
            }
            return true;
        });
}

bool readCacheSoftwareMoveTable(QList<SoftwareMoveItem>* items, QDateTime* cacheTime)
{
    if (!items || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("software_move"),
                       QStringLiteral("SELECT name, path, size, icon, registryRootPath, registrySubKey, isWindowsInstaller "
                                      "FROM CacheSoftwareMove ORDER BY id"),
                       &q, &total, &checked, &time))
        return false;
    QList<SoftwareMoveItem> out;
    while (q.next()) {
        SoftwareMoveItem s;
        s.name = q.value(0).toString();
        s.path = q.value(1).toString();
        s.size = q.value(2).toLongLong();
        s.icon = q.value(3).toString();
        s.registryRootPath = q.value(4).toString();
        s.registrySubKey = q.value(5).toString();
        s.isWindowsInstaller = q.value(6).toLongLong() != 0;
        out.append(s);
    }
    *items = out;
    *cacheTime = time;
    return !out.isEmpty();
}

void clearCacheSoftwareMoveTable()
{
    clearCacheTable(QStringLiteral("software_move"));
}

// ---------------------------------------------------------------- refile

bool writeCacheReFileTable(const QList<ReFileGroup>& groups, const QDateTime& cacheTime)
{
    const qint64 total = totalSize(groups);
    return replaceCacheTable(
        QStringLiteral("refile"),
        QStringLiteral("INSERT INTO CacheReFile (type, md5, file, time, size, ischeck) VALUES (:type, :md5, :file, :time, "
                       ":size, :ischeck)"),
        total, total, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const ReFileGroup& g : groups) {
                for (const ReFileEntry& f : g.files) {
                    q.bindValue(QStringLiteral(":type"), sqlText(g.category));
                    q.bindValue(QStringLiteral(":md5"), sqlText(g.hash));
                    q.bindValue(QStringLiteral(":file"), sqlText(f.absoluteFilePath));
                    q.bindValue(QStringLiteral(":time"), sqlText(isoText(f.lastModified)));
                    q.bindValue(QStringLiteral(":size"), f.size);
                    q.bindValue(QStringLiteral(":ischeck"), 1);
                    if (!q.exec())
                        return false;
                    ++*rows;
                }
            }
            return true;
        });
}

bool readCacheReFileTable(QList<ReFileGroup>* groups, QDateTime* cacheTime)
{
    if (!groups || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("refile"),
                       QStringLiteral("SELECT type, md5, file, time, size FROM CacheReFile ORDER BY id"), &q, &total,
                       &checked, &time))
        return false;
    QList<ReFileGroup> out;
    QHash<QString, int> byHash;
    while (q.next()) {
        const QString md5 = q.value(1).toString();
        auto it = byHash.constFind(md5);
        int at;
        if (it == byHash.constEnd()) {
            ReFileGroup g;
            g.hash = md5;
            g.category = q.value(0).toString();
            at = out.size();
            out.append(g);
            byHash.insert(md5, at);
        } else {
            at = it.value();
        }
        ReFileGroup& g = out[at];
        ReFileEntry f;
        f.absoluteFilePath = q.value(2).toString();
        f.fileName = fileNameOf(f.absoluteFilePath);
        f.lastModified = fromIsoText(q.value(3).toString());
        f.size = q.value(4).toLongLong();
        g.files.append(f);
        g.title = QStringLiteral("%1个重复文件").arg(g.files.size());
    }
    // What deleting all copies but one frees, as the scan counts it; the
    // stored rows carry only each file's own size.
    for (ReFileGroup& g : out)
        g.reclaimableBytes = qint64(g.files.size() - 1) * g.files.first().size;
    *groups = out;
    *cacheTime = time;
    return !out.isEmpty();
}

void clearCacheReFileTable()
{
    clearCacheTable(QStringLiteral("refile"));
}

// ---------------------------------------------------------------- startup

bool writeCacheStartupTable(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                            const QList<StartupItem>& invalid, const QDateTime& cacheTime)
{
    return replaceCacheTable(
        QStringLiteral("startup"),
        QStringLiteral("INSERT INTO CacheStartup (type, name, icon, second, path, enabled) VALUES (:type, :name, :icon, "
                       ":second, :path, :enabled)"),
        0, 0, cacheTime, [&](QSqlQuery& q, int* rows) {
            const QList<QPair<QString, const QList<StartupItem>*>> lists = {
                {kCurrentUserLabel, &currentUser}, {kAllUsersLabel, &allUsers}, {kInvalidLabel, &invalid}};
            for (const auto& list : lists) {
                for (const StartupItem& s : *list.second) {
                    q.bindValue(QStringLiteral(":type"), sqlText(list.first));
                    q.bindValue(QStringLiteral(":name"), sqlText(s.name));
                    q.bindValue(QStringLiteral(":icon"), sqlText(QString()));
                    q.bindValue(QStringLiteral(":second"), s.delayMs);
                    q.bindValue(QStringLiteral(":path"), sqlText(s.command));
                    q.bindValue(QStringLiteral(":enabled"), s.enabled ? 1 : 0);
                    if (!q.exec())
                        return false;
                    ++*rows;
                }
            }
            return true;
        });
}

bool readCacheStartupTable(QList<StartupItem>* currentUser, QList<StartupItem>* allUsers,
                           QList<StartupItem>* invalid, QDateTime* cacheTime)
{
    if (!currentUser || !allUsers || !invalid || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("startup"),
                       QStringLiteral("SELECT type, name, second, path, enabled FROM CacheStartup ORDER BY id"), &q,
                       &total, &checked, &time))
        return false;
    QList<StartupItem> cur, all, bad;
    while (q.next()) {
        const QString label = q.value(0).toString();
        StartupItem s;
        s.name = q.value(1).toString();
        s.delayMs = q.value(2).toInt();
        s.command = q.value(3).toString();
        s.enabled = q.value(4).toLongLong() != 0;
        if (label == kCurrentUserLabel) {
            s.type = QStringLiteral("current_user");
            cur.append(s);
        } else if (label == kAllUsersLabel) {
            s.type = QStringLiteral("all_users");
            all.append(s);
        } else {
            s.type = QStringLiteral("invalid");
            bad.append(s);
        }
    }
    // The table keeps list membership only; an invalid entry finds its Run key
    // again through its twin in the list of that key.
    for (StartupItem& s : bad) {
        const auto twin = [&s](const StartupItem& t) { return t.name == s.name && t.command == s.command; };
        if (std::any_of(cur.cbegin(), cur.cend(), twin))
            s.keyType = QStringLiteral("current_user");
        else if (std::any_of(all.cbegin(), all.cend(), twin))
            s.keyType = QStringLiteral("all_users");
    }
    for (StartupItem& s : cur)
        s.keyType = s.type;
    for (StartupItem& s : all)
        s.keyType = s.type;
    *currentUser = cur;
    *allUsers = all;
    *invalid = bad;
    *cacheTime = time;
    return !cur.isEmpty() || !all.isEmpty() || !bad.isEmpty();
}

void clearCacheStartupTable()
{
    clearCacheTable(QStringLiteral("startup"));
}

// ---------------------------------------------------------------- optimize

bool writeCacheOptimizeTable(const QHash<QString, bool>& states, const QDateTime& cacheTime)
{
    return replaceCacheTable(
        QStringLiteral("optimize"),
        QStringLiteral("INSERT INTO CacheOptimize (itemid, name, desc, iconText, iconColor, bcheck) VALUES (:itemid, :name, "
                       ":desc, :iconText, :iconColor, :bcheck)"),
        0, 0, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (auto it = states.constBegin(); it != states.constEnd(); ++it) {
                q.bindValue(QStringLiteral(":itemid"), sqlText(it.key()));
                q.bindValue(QStringLiteral(":name"), sqlText(tweakTitle(it.key())));
                q.bindValue(QStringLiteral(":desc"), sqlText(tweakDescription(it.key())));
                q.bindValue(QStringLiteral(":iconText"), sqlText(tweakIconText(it.key())));
                q.bindValue(QStringLiteral(":iconColor"), sqlText(tweakIconColor(it.key())));
                q.bindValue(QStringLiteral(":bcheck"), it.value() ? 1 : 0);
                if (!q.exec())
                    return false;
                ++*rows;
            }
            return true;
        });
}

bool readCacheOptimizeTable(QHash<QString, bool>* states, QDateTime* cacheTime)
{
    if (!states || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("optimize"),
                       QStringLiteral("SELECT itemid, bcheck FROM CacheOptimize ORDER BY id"), &q, &total, &checked,
                       &time))
        return false;
    QHash<QString, bool> out;
    while (q.next())
        out.insert(q.value(0).toString(), q.value(1).toLongLong() != 0);
    *states = out;
    *cacheTime = time;
    return !out.isEmpty();
}

void clearCacheOptimizeTable()
{
    clearCacheTable(QStringLiteral("optimize"));
}

// ---------------------------------------------------------------- installed_apps

bool writeCacheInstalledAppsTable(const QList<InstalledApp>& apps, const QDateTime& cacheTime)
{
    qint64 total = 0;
    for (const InstalledApp& a : apps) {
        const qint64 bytes = sizeTextToBytes(a.sizeText);
        total = bytes > std::numeric_limits<qint64>::max() - total ? std::numeric_limits<qint64>::max() : total + bytes;
    }
    return replaceCacheTable(
        QStringLiteral("installed_apps"),
        QStringLiteral("INSERT INTO CacheInstalledApps (type, name, path, time, size, icon, uninstallString, productCode, "
                       "packagePath, isInstallerPackage) VALUES (:type, :name, :path, :time, :size, :icon, "
                       ":uninstallString, :productCode, :packagePath, :isInstallerPackage)"),
        total, 0, cacheTime, [&](QSqlQuery& q, int* rows) {
            for (const InstalledApp& a : apps) {
                if (a.isInstallerPackage)
                    continue;
                q.bindValue(QStringLiteral(":type"), sqlText(installedAppTypeLabel(a)));
                q.bindValue(QStringLiteral(":name"), sqlText(a.name));
                q.bindValue(QStringLiteral(":path"), sqlText(a.path));
                q.bindValue(QStringLiteral(":time"), sqlText(a.installDate));
                q.bindValue(QStringLiteral(":size"), sqlText(a.sizeText));
                q.bindValue(QStringLiteral(":icon"), sqlText(a.icon));
                q.bindValue(QStringLiteral(":uninstallString"), sqlText(a.uninstallString));
                q.bindValue(QStringLiteral(":productCode"), sqlText(a.productCode));
                q.bindValue(QStringLiteral(":packagePath"), sqlText(a.packagePath));
                q.bindValue(QStringLiteral(":isInstallerPackage"), 0);
                if (!q.exec())
                    return false;
                ++*rows;
            }
            return true;
        });
}

bool readCacheInstalledAppsTable(QList<InstalledApp>* apps, QDateTime* cacheTime)
{
    if (!apps || !cacheTime)
        return false;
    QSqlQuery q;
    qint64 total = 0, checked = 0;
    QDateTime time;
    if (!openCacheRows(QStringLiteral("installed_apps"),
                       QStringLiteral("SELECT name, path, time, size, icon, uninstallString, productCode, packagePath, "
                                      "isInstallerPackage FROM CacheInstalledApps ORDER BY id"),
                       &q, &total, &checked, &time))
        return false;
    QList<InstalledApp> out;
    while (q.next()) {
        if (q.value(8).toLongLong() != 0)
            continue;
        InstalledApp a;
        a.name = q.value(0).toString();
        a.path = q.value(1).toString();
        a.installDate = q.value(2).toString();
        a.sizeText = q.value(3).toString();
        a.icon = q.value(4).toString();
        a.uninstallString = q.value(5).toString();
        a.productCode = q.value(6).toString();
        a.packagePath = q.value(7).toString();
        a.isInstallerPackage = false;
        out.append(a);
    }
    *apps = out;
    *cacheTime = time;
    return !out.isEmpty();
}

void clearCacheInstalledAppsTable()
{
    clearCacheTable(QStringLiteral("installed_apps"));
}

// ---------------------------------------------------------------- support

qint64 sizeTextToBytes(const QString& sizeText)
{
    const QString text = sizeText.trimmed().toUpper();
    if (text.isEmpty())
        return 0;
    static const QRegularExpression re(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)\\s*(B|KB|MB|GB|TB)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return 0;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    const QString unit = m.captured(2);
    double multiplier = 1;
    if (unit == QLatin1String("KB"))
        multiplier = 1024.0;
    else if (unit == QLatin1String("MB"))
        multiplier = 1048576.0;
    else if (unit == QLatin1String("GB"))
        multiplier = 1073741824.0;
    else if (unit == QLatin1String("TB"))
        multiplier = 1099511627776.0;
    // A text beyond the 64-bit range (a broken registry value) gives the
    // largest count rather than an undefined conversion.
    const double bytes = value * multiplier;
    if (!(bytes < 9223372036854775807.0))
        return std::numeric_limits<qint64>::max();
    return static_cast<qint64>(bytes);
}

qint64 totalSize(const QList<FileMoveGroup>& groups)
{
    qint64 sum = 0;
    for (const FileMoveGroup& g : groups)
        sum += g.totalSize;
    return sum;
}

qint64 totalSize(const QList<DirMoveEntry>& entries)
{
    qint64 sum = 0;
    for (const DirMoveEntry& e : entries)
        sum += e.size;
    return sum;
}

qint64 totalSize(const QList<SoftwareMoveItem>& items)
{
    qint64 sum = 0;
    for (const SoftwareMoveItem& s : items)
        sum += s.size;
    return sum;
}

qint64 totalSize(const QList<ReFileGroup>& groups)
{
    qint64 sum = 0;
    for (const ReFileGroup& g : groups)
        sum += g.reclaimableBytes;
    return sum;
}

QString installedAppTypeLabel(const InstalledApp& app)
{
    const QString text = QStringList{app.name, app.path, app.uninstallString}.join(QLatin1Char('|')).toLower();
    if (text.contains(QLatin1String("microsoft")) || text.contains(QLatin1String("windows")))
        return QStringLiteral("系统应用");
    return QStringLiteral("常规软件");
}

void normalizeWeChatCategory(WeChatCategory& category)
{
    for (const WeChatCategoryInfo& info : kWeChatCategories) {
        const QString key = QString::fromUtf8(info.key);
        const QString label = QString::fromUtf8(info.label);
        if (category.key == key || category.label == label) {
            category.key = key;
            category.label = label;
            category.icon = QString::fromUtf8(info.icon);
            return;
        }
    }
}

QStringList weChatCategoryKeys()
{
    QStringList out;
    for (const WeChatCategoryInfo& info : kWeChatCategories)
        out << QString::fromUtf8(info.key);
    return out;
}

QStringList largeFileCategoryOrder()
{
    return {QStringLiteral("下载目录"), QStringLiteral("压缩包"), QStringLiteral("微信小程序目录"),
            QStringLiteral("企业微信更新目录"), QStringLiteral("临时文件"), QStringLiteral("日志文件")};
}

QString tweakTitle(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->title) : key;
}

QString tweakDescription(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->description) : QString();
}

QString tweakIconText(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->glyph) : QString();
}

QString tweakIconColor(const QString& key)
{
    const TweakInfo* t = findTweak(key);
    return t ? QString::fromUtf8(t->color) : QString();
}

QStringList tweakKeys()
{
    QStringList keys;
    for (const TweakInfo& t : kTweaks)
        keys.append(QLatin1String(t.key));
    return keys;
}
