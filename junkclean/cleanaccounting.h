#pragma once
// The bookkeeping after a junk clean: what is left of each cleaned item on
// the disk. The clean itself reports only one figure (the bytes it freed);
// the result the pages show and the cache keeps must lose exactly the files
// that are gone, also when the clean failed half-way, so that a second clean
// never claims the same bytes again.

#include "junkclean/ccleanscanresult.h"
#include "junkclean/junkscan.h"

#include <QHash>
#include <QString>

// The selected files of the checked items with their sizes, taken before the
// clean runs (once gone, a file's size can no longer be read).
struct JunkCleanLedger {
    QHash<QString, qint64> fileSizes;
};
JunkCleanLedger measureCleanSelection(const CCleanScanResult& result);

// True when a checked item was restored from the cache (sizes, no files):
// what is left of it can only be measured by a new scan after the clean.
bool cleanNeedsRescan(const CCleanScanResult& result);

// The result after a clean of `cleaned`. For every checked item: files that
// are gone leave its paths, its sub-items and children and their sizes; a
// system item measured by a probe (recycle bin, page file, hibernation, memory
// dump) takes its probe's new figure; an item restored from the cache takes
// the sizes the later scan found for it, by name. Parts left with nothing
// are unchecked; an item stays checked only while something of it is still
// selected (files that could not be deleted). Unchecked items are unchanged.
// The totals are recomputed.
CCleanScanResult accountForClean(const CCleanScanResult& cleaned, const JunkCleanLedger& ledger,
                                 const JunkProbes& probesAfter, const CCleanScanResult* scannedAfter);
