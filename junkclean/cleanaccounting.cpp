/*
 * Turns a junk clean into an updated scan result. Before the clean, measureCleanSelection records
 * the size of each selected regular file of the checked items. Afterwards accountForClean copies
 * the cleaned result and picks one of three ways to shrink each checked item: a probe figure for
 * the probe-sized system items, the later scan's sizes matched by name for items restored from the
 * cache without paths, or the ledger for files that no longer exist. settleFlags then unchecks
 * emptied parts, and recomputeTotals refreshes the totals, so the ledger must be taken before any
 * deletion runs.
 */
#include "cleanaccounting.h"

#include "junkselection.h"

#include <QFileInfo>
#include <QSet>

namespace {

QString u8(const char* s)
{
    return QString::fromUtf8(s);
}

// A system item sized by a probe rather than by its files.
bool isProbeItem(const CCleanItem& it, qint64 JunkProbes::** probe)
{
    struct Row {
        const char* name;
        const char* source;
        qint64 JunkProbes::*field;
    };
    // Each row matches either by name or by source, and a null member is skipped. The first three
    // rows match only the item's source; the memory dump row matches only its name.
    static const Row rows[] = {
        {nullptr, junkitems::kRecycleBinSource, &JunkProbes::recycleBin},
        {nullptr, junkitems::kVirtualMemorySource, &JunkProbes::pageFile},
        {nullptr, junkitems::kHibernateFileSource, &JunkProbes::hibernation},
        {junkitems::kMemoryDump, nullptr, &JunkProbes::memoryDump},
    };
    for (const Row& r : rows) {
        if ((r.name && it.name == u8(r.name)) || (r.source && it.source == u8(r.source))) {
            // probe is null when the caller only asks whether the item is probe-sized. Otherwise
            // it receives the member pointer that accountForClean reads from the after-clean
            // probes.
            if (probe)
                *probe = r.field;
            return true;
        }
    }
    return false;
}

bool isRestoredItem(const CCleanItem& it, bool system)
{
    // A checked item with a size but no paths came from the cache. Probe items are excluded for
    // system items because they are always sized by their probe, not by files.
    return it.checked && it.paths.isEmpty() && it.size > 0 && !(system && isProbeItem(it, nullptr));
}

bool stillThere(const QString& path)
{
    const QFileInfo fi(path);
    // A dangling link reports that it does not exist, so isSymLink keeps a link whose target
    // vanished counted as still there.
    return fi.exists() || fi.isSymLink();
}

class Remover {
public:
    // Holds references only, so both sets must outlive the Remover; accountFiles keeps it on its
    // own stack.
    Remover(const QSet<QString>& gone, const JunkCleanLedger& ledger) : m_gone(gone), m_ledger(ledger) {}

    // Drops the gone files from a list; returns their bytes.
    qint64 drop(QStringList& list) const
    {
        qint64 bytes = 0;
        // Rebuilding into keep preserves the order of the files that stay. gone holds only ledger
        // paths, so each dropped file's bytes are known.
        QStringList keep;
        keep.reserve(list.size());
        for (const QString& p : qAsConst(list)) {
            if (m_gone.contains(p))
                bytes += m_ledger.fileSizes.value(p);
            else
                keep.append(p);
        }
        list = keep;
        return bytes;
    }

private:
    const QSet<QString>& m_gone;
    const JunkCleanLedger& m_ledger;
};

void shrink(qint64& size, qint64 by)
{
    // Clamps at 0, so a ledger figure larger than the stored size never leaves a negative size:
    // size 100 shrunk by 150 gives 0.
    size = qMax<qint64>(0, size - by);
}

void accountFiles(CCleanItem& it, const JunkCleanLedger& ledger)
{
    QSet<QString> gone;
    auto look = [&](const QStringList& paths) {
        for (const QString& p : paths)
            if (ledger.fileSizes.contains(p) && !gone.contains(p) && !stillThere(p))
                gone.insert(p);
    };
    look(it.selectedPaths);
    // Nothing gone: the item keeps all its sizes, and settleFlags still runs afterwards.
    if (gone.isEmpty())
        return;
    const Remover r(gone, ledger);
    // Example: paths [a,b,c] with a and b gone at 10 and 20 bytes leave [c], and size drops by 30.
    // selectedPaths is pruned without shrinking the size a second time.
    shrink(it.size, r.drop(it.paths));
    r.drop(it.selectedPaths);
    for (CCleanSubItem& s : it.subItems) {
        shrink(s.size, r.drop(s.paths));
        r.drop(s.selectedPaths);
        for (CCleanChildItem& c : s.children) {
            shrink(c.size, r.drop(c.paths));
            r.drop(c.selectedPaths);
        }
    }
}

void accountFromScan(CCleanItem& it, const CCleanItem* fresh)
{
    // Sizes are replaced, not reduced. An item or part missing from the later scan (no match by
    // name) becomes 0, and settleFlags unchecks it; paths stay empty.
    it.size = fresh ? fresh->size : 0;
    for (CCleanSubItem& s : it.subItems) {
        const CCleanSubItem* fs = nullptr;
        if (fresh)
            for (const CCleanSubItem& x : fresh->subItems)
                if (x.name == s.name) {
                    fs = &x;
                    break;
                }
        s.size = fs ? fs->size : 0;
        for (CCleanChildItem& c : s.children) {
            const CCleanChildItem* fc = nullptr;
            if (fs)
                for (const CCleanChildItem& x : fs->children)
                    if (x.name == c.name) {
                        fc = &x;
                        break;
                    }
            c.size = fc ? fc->size : 0;
        }
    }
}

// Parts left with nothing are no longer selected; the item is checked while
// something of it is still selected.
void settleFlags(CCleanItem& it)
{
    for (CCleanSubItem& s : it.subItems) {
        for (CCleanChildItem& c : s.children)
            if (c.size <= 0) {
                c.checked = false;
                c.selectedPaths.clear();
            }
        // A sub-item with children is checked exactly while one of its children still is. One
        // without children keeps its flag unless its size is 0.
        if (!s.children.isEmpty()) {
            bool any = false;
            for (const CCleanChildItem& c : qAsConst(s.children))
                any = any || c.checked;
            s.checked = any;
        }
        if (s.size <= 0) {
            s.checked = false;
            s.selectedPaths.clear();
        }
    }
    if (it.size <= 0) {
        it.checked = false;
        it.selectedPaths.clear();
    } else if (!it.subItems.isEmpty()) {
        // With sub-items, the item's check follows the bytes still selected in them, not its own
        // size.
        it.checked = selectedGroupBytes(it) > 0;
        if (!it.checked)
            it.selectedPaths.clear();
    }
}

const CCleanItem* byName(const QList<CCleanItem>& items, const QString& name)
{
    for (const CCleanItem& i : items)
        if (i.name == name)
            return &i;
    return nullptr;
}

} // namespace

JunkCleanLedger measureCleanSelection(const CCleanScanResult& result)
{
    JunkCleanLedger l;
    // Only checked items are measured. A path shared by items is measured once, and links and
    // folders are left out, so they never enter the ledger.
    for (const QList<CCleanItem>* list : {&result.softwareItems, &result.systemItems}) {
        for (const CCleanItem& it : *list) {
            if (!it.checked)
                continue;
            for (const QString& p : it.selectedPaths) {
                if (l.fileSizes.contains(p))
                    continue;
                const QFileInfo fi(p);
                if (!fi.isSymLink() && fi.isFile())
                    l.fileSizes.insert(p, fi.size());
            }
        }
    }
    return l;
}

bool cleanNeedsRescan(const CCleanScanResult& result)
{
    for (const CCleanItem& it : result.softwareItems)
        if (isRestoredItem(it, false))
            return true;
    for (const CCleanItem& it : result.systemItems)
        if (isRestoredItem(it, true))
            return true;
    return false;
}

CCleanScanResult accountForClean(const CCleanScanResult& cleaned, const JunkCleanLedger& ledger,
                                 const JunkProbes& probesAfter, const CCleanScanResult* scannedAfter)
{
    // currentPath holds only progress, so it is cleared before the result can be cached.
    CCleanScanResult out = cleaned;
    out.currentPath.clear();
    auto account = [&](QList<CCleanItem>& items, bool system) {
        for (CCleanItem& it : items) {
            if (!it.checked)
                continue;
            qint64 JunkProbes::*probe = nullptr;
            if (system && isProbeItem(it, &probe)) {
                // The probe's new figure replaces the size, clamped at 0; with nothing left,
                // selectedPaths is cleared.
                it.size = qMax<qint64>(0, probesAfter.*probe);
                if (it.size <= 0)
                    it.selectedPaths.clear();
            } else if (isRestoredItem(it, system)) {
                if (!scannedAfter)
                    continue;   // not measured: keep what is known
                accountFromScan(it, byName(system ? scannedAfter->systemItems : scannedAfter->softwareItems, it.name));
            } else {
                accountFiles(it, ledger);
            }
            settleFlags(it);
        }
    };
    account(out.softwareItems, false);
    account(out.systemItems, true);
    recomputeTotals(&out);
    return out;
}
