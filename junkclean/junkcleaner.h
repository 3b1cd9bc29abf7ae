#pragma once
// The clean of a reviewed junk-scan result: one action per checked item, one
// message per action, and the bytes that were really removed.
//
// Files are deleted only where the scan found them. The clean builds the same
// plan as the scan (catalogue, application rules, installed programs) and
// deletes an item's file only below one of the folders planned for that item
// (its roots) on the system drive, confined there by the platform layer: the
// file is reached from the drive's folder one folder at a time without
// following a link, and removed relative to its opened folder. A path outside
// the roots, or one that meets a link on the way, is left alone and counts as
// a failed file. The suite's own lock files are skipped.
//
// An item restored from the scan cache carries sizes and selections but no
// file paths. Before such an item is cleaned the whole scan runs again (so each
// file goes to the same item as in a scan), and the item's files are taken from
// the fresh scan with the selection the user made on the restored item
// (sub-items and folders by name).

#include "junkclean/ccleanscanresult.h"
#include "junkclean/junkscan.h"
#include "systools/installedapp.h"

#include <QList>
#include <QStringList>

// messages (may be null) receives one text per action performed; freedBytes
// (may be null) receives the bytes removed from the system drive (the other
// drives' recycle bins are emptied too, but free nothing there). True when every
// action succeeded. When the calling thread is asked to stop, the clean ends
// between two files, performs no further action and returns false.
bool runJunkClean(const CCleanScanResult& result, const QList<InstalledApp>& installed, const JunkRules& rules,
                  QStringList* messages, qint64* freedBytes);

// Deletes the files among paths that lie below one of roots (host folders or
// single files on the system drive), each confined under its root with
// kplat::deleteFileUnder: a path that leaves its root or passes through a
// symbolic link, at any moment, fails and nothing beyond it is touched. A
// folder is not deleted (it counts as in use); paths with nothing there are
// skipped. Error texts as deleteFileList.
bool deleteUnderRoots(const QStringList& paths, const QStringList& roots, QString* errorText,
                      qint64* freedBytes);

// The files to delete for a restored item (no paths), from the same item of a
// fresh scan and the restored item's choice of sub-items and folders.
QStringList selectionFromFreshItem(const CCleanItem& restored, const CCleanItem& fresh);
