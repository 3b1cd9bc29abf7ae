#pragma once
// The user's selection inside a junk-scan result: the bytes an item, a
// sub-item or a category has selected, the state an item's check box shows,
// selecting or clearing a whole item, and the fixed system entries every
// result is shown with. Shared by the run page, the detail dialog, the
// manager and the bookkeeping after a clean.

#include "junkclean/ccleanscanresult.h"

#include <QList>
#include <QString>
#include <Qt>

// A sub-item without children: its size when checked, else 0. With children:
// the sizes of its checked children (its own flag is then not read).
qint64 selectedItemBytes(const CCleanSubItem& sub);
// An item without sub-items: its size when checked, else 0. With sub-items:
// the sum of their selectedItemBytes (its own flag is then not read).
qint64 selectedGroupBytes(const CCleanItem& item);
// The state an item's box shows. Without sub-items: its flag. With sub-items:
// checked when every sub-item that holds bytes is wholly selected, unchecked
// when none of them has anything selected, partly checked otherwise.
// Sub-items of size 0 count neither way: they hold nothing to clean, and
// every row of the catalogue that found nothing on this machine is one, so
// counting them as unselected would show a card whose every byte is chosen
// as partly checked (and its click would then clear the whole card).
Qt::CheckState itemCheckState(const CCleanItem& item);

qint64 totalBytesOf(const QList<CCleanItem>& items);
qint64 selectedBytesOf(const QList<CCleanItem>& items);
// Sets totalBytes and selectedBytes from both lists.
void recomputeTotals(CCleanScanResult* result);

// Sub-items the catalogue leaves unselected because deleting them may lose
// the user's own files (for example the Downloads folder). Selecting a whole
// item passes them over; only the detail dialog selects them, one by one.
bool isOptInSubItem(const QString& subItemName);

// Selects or clears a whole item, as its card's box does: every sub-item and
// child but the opt-in ones (when selecting), with their selected paths. The
// item's own selected paths follow its sub-items; an item restored from the
// cache (no paths) keeps only the flags. The item is checked when anything
// was selected.
void setWholeItemSelected(CCleanItem* item, bool selected);

// The first item with this name and source, or null.
CCleanItem* findJunkItem(QList<CCleanItem>& items, const QString& name, const QString& source);
const CCleanItem* findJunkItem(const QList<CCleanItem>& items, const QString& name, const QString& source);

// The six system entries shown in every result, in display order (recycle
// bin, page file, hibernation file, memory dump, thumbnail cache, update
// cache), with the names and sources the scan gives its system items, size 0
// and unchecked.
QList<CCleanItem> fixedJunkSystemItems();
