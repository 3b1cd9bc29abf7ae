#pragma once
// The figure of each navigation row from the data manager's cached results,
// as the badges and the home page's cards show them: bytes for rows 1 to 6
// and 9, a count for rows 7 (startup entries not switched off) and 8 (tweaks
// not in effect), from the data manager's summary figures
// (CDataManager::cacheSummary: the held result or the stored summary row,
// never a table). A row with nothing fresh held or stored has no figure; a
// row whose stored figures are still being read has an unknown one, and so
// have rows 7 and 8 until their result is held. GUI thread only; never waits
// for clean.db.

#include <QtGlobal>

class CDataManager;

struct CachedFigure {
    bool known = true;    // false while clean.db has not answered yet
    bool fresh = false;   // a fresh result is held or stored
    qint64 value = 0;     // 0 when not fresh
};

CachedFigure cachedRowFigure(CDataManager* dm, int row);
