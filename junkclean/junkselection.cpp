/*
 * Sums the bytes found and selected across the item, sub-item and child levels of a scan result,
 * turns an item's selection into the state of its tri-state box, selects or clears a whole item,
 * finds items by name and source, and builds the fixed system entries. Selection is read from the
 * lowest level present: a sub-item with children counts only its checked children, and an item
 * with sub-items counts only its sub-items, so a parent's own flag stops mattering once it has
 * descendants. setWholeItemSelected changes only flags and paths; the result's totals change only
 * when recomputeTotals is called afterwards.
 */
#include "junkselection.h"

#include "cleanengine.h"
#include "cleanuprules.h"
#include "junkscan.h"

#include "platform/environment.h"
#include "platform/paths.h"

#include <QSet>

namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

qint64 selectedItemBytes(const CCleanSubItem& sub)
{
    if (sub.children.isEmpty())
        return sub.checked ? sub.size : 0;
    qint64 n = 0;
    for (const CCleanChildItem& c : sub.children)
        if (c.checked)
            n += c.size;
    return n;
}

qint64 selectedGroupBytes(const CCleanItem& item)
{
    if (item.subItems.isEmpty())
        return item.checked ? item.size : 0;
    qint64 n = 0;
    for (const CCleanSubItem& s : item.subItems)
        n += selectedItemBytes(s);
    return n;
}

Qt::CheckState itemCheckState(const CCleanItem& item)
{
    if (item.subItems.isEmpty())
        return item.checked ? Qt::Checked : Qt::Unchecked;
    // full records a sub-item that is wholly selected and none records one with nothing selected;
    // a single partly selected sub-item answers at once. Example: sub-items of 100 and 50 bytes,
    // the first fully selected and the second not, set both flags, so the box shows partly
    // checked.
    bool full = false;
    bool none = false;
    for (const CCleanSubItem& s : item.subItems) {
        if (s.size <= 0)
            continue;
        const qint64 b = selectedItemBytes(s);
        if (b > 0 && b < s.size)
            return Qt::PartiallyChecked;
        if (b > 0)
            full = true;
        else
            none = true;
    }
    // When every sub-item has size 0, neither flag is set and the item shows unchecked.
    if (full && none)
        return Qt::PartiallyChecked;
    return full ? Qt::Checked : Qt::Unchecked;
}

qint64 totalBytesOf(const QList<CCleanItem>& items)
{
    qint64 n = 0;
    for (const CCleanItem& i : items)
        n += i.size;
    return n;
}

qint64 selectedBytesOf(const QList<CCleanItem>& items)
{
    qint64 n = 0;
    for (const CCleanItem& i : items)
        n += selectedGroupBytes(i);
    return n;
}

void recomputeTotals(CCleanScanResult* result)
{
    result->totalBytes = totalBytesOf(result->softwareItems) + totalBytesOf(result->systemItems);
    result->selectedBytes = selectedBytesOf(result->softwareItems) + selectedBytesOf(result->systemItems);
}

bool isOptInSubItem(const QString& subItemName)
{
    // High-risk rows the catalogue leaves unchecked. Medium-risk rows that are
    // unchecked by default are still chosen with their item: some items have
    // nothing else, and their contents are caches the programs rebuild.
    static const QSet<QString> names = [] {
        // Built once, on the first call, from the shipped catalogue. Names are trimmed here and
        // again at lookup, so surrounding spaces on either side still match.
        QSet<QString> out;
        for (const CleanupCatalogItem& item : JunkRules::shipped().catalog)
            for (const CleanupSubRule& sub : item.subRules)
                if (!sub.defaultChecked && sub.highRisk)
                    out.insert(sub.name.trimmed());
        return out;
    }();
    return names.contains(subItemName.trimmed());
}

void setWholeItemSelected(CCleanItem* item, bool selected)
{
    if (!item)
        return;
    // An item without sub-items is a single row: its flag follows selected, and its selected paths
    // follow only when it has paths of its own.
    if (item->subItems.isEmpty()) {
        item->checked = selected;
        if (!item->paths.isEmpty())
            item->selectedPaths = selected ? item->paths : QStringList();
        return;
    }
    QStringList chosenPaths;
    bool any = false;
    for (CCleanSubItem& s : item->subItems) {
        // Opt-in rows stay unselected when selecting, and so do their children, because each child
        // copies its row's choice.
        const bool choose = selected && !isOptInSubItem(s.name);
        s.checked = choose;
        s.selectedPaths = choose ? s.paths : QStringList();
        for (CCleanChildItem& c : s.children) {
            c.checked = choose;
            c.selectedPaths = choose ? c.paths : QStringList();
        }
        if (choose) {
            any = true;
            chosenPaths += s.paths;
        }
    }
    // With paths, the item's selection becomes the deduplicated union of the chosen sub-items'
    // paths, which is empty when clearing. Without paths, as for an item restored from the cache,
    // its selected paths are emptied only when clearing.
    if (!item->paths.isEmpty()) {
        chosenPaths.removeDuplicates();
        item->selectedPaths = chosenPaths;
    } else if (!selected) {
        item->selectedPaths.clear();
    }
    // The flag comes from what was chosen, not from selected: selecting an item whose every
    // sub-item is opt-in leaves it unchecked.
    item->checked = any;
}

CCleanItem* findJunkItem(QList<CCleanItem>& items, const QString& name, const QString& source)
{
    // Linear search that returns the first match. Name and source must both match, so two items
    // with one name but different sources stay apart.
    for (CCleanItem& i : items)
        if (i.name == name && i.source == source)
            return &i;
    return nullptr;
}

const CCleanItem* findJunkItem(const QList<CCleanItem>& items, const QString& name, const QString& source)
{
    for (const CCleanItem& i : items)
        if (i.name == name && i.source == source)
            return &i;
    return nullptr;
}

QList<CCleanItem> fixedJunkSystemItems()
{
    const QString windows = kplat::envPath(QStringLiteral("WINDIR"));
    const QString local = kplat::envPath(QStringLiteral("LOCALAPPDATA"));
    auto under = [](const QString& folder, const char* rest) {
        // An unset variable gives an empty source instead of a path starting at the root.
        return folder.isEmpty() ? QString() : kplat::resolveCase(folder + QLatin1Char('/') + QLatin1String(rest));
    };
    auto make = [](const char* name, const QString& source, const char* icon) {
        CCleanItem i;
        i.name = u8(name);
        i.source = source;
        i.icon = resolveIconResource(QString::fromLatin1(icon));
        i.checked = false;
        return i;
    };
    return {
        make(junkitems::kRecycleBin, u8(junkitems::kRecycleBinSource), "image\\hsz.png"),
        make(junkitems::kVirtualMemory, u8(junkitems::kVirtualMemorySource), "image\\xnnc.png"),
        make(junkitems::kHibernateFile, u8(junkitems::kHibernateFileSource), "image\\xmwj.png"),
        make(junkitems::kMemoryDump, memoryDumpPath(), "image\\nczc.png"),
        make(junkitems::kThumbnailCache, under(local, "Microsoft/Windows/Explorer"), "image\\slthc.png"),
        make(junkitems::kWindowsUpdate, under(windows, "SoftwareDistribution/Download"), "image\\wupdate.png"),
    };
}
