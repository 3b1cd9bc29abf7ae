#pragma once
// Which copy of a duplicate group is kept when the others are offered for
// deletion. One rule, whatever order the walk or the scan cache hands the
// files over in, so the kept copy never changes between a scan and a restart:
//
//   1. the newest copy, by its modification time in whole seconds (the
//      precision the scan cache keeps, so a group read back from it keeps
//      the same copy);
//   2. among equal times, the name that sorts first: its base name before
//      its suffix, so "安装包.zip" comes before "安装包 (2).zip" (a copy the
//      browser or the file manager made) and before "安装包.zip.bak";
//   3. then the full path, as plain text.

#include "dupes/refilegroup.h"

#include <QList>
#include <QVector>

// True when a is kept in preference to b.
bool keepsBefore(const ReFileEntry& a, const ReFileEntry& b);
// Index of the kept copy; -1 for an empty list.
int keptCopyIndex(const QList<ReFileEntry>& files);
// Every index, the kept copy first, then in the order the rule prefers.
QVector<int> keepOrder(const QList<ReFileEntry>& files);
