#pragma once
// The program mover's engine helpers. The listing, the move and the restore
// themselves are members of CDataManager (movers/datamanager_softwaremove.cpp);
// the reference rewrites are movers/referencerewrite.h.
//
// Path conventions: a program's folder is Windows-form text as its Uninstall
// entry gives it, normalised with "/" ("C:/Program Files/Foo"); that is the
// form the registry, shortcuts and tasks are matched and rewritten in. A
// target folder may also be given as a host path (a folder picked in a file
// dialog); it is turned into Windows form before anything is rewritten. The
// file work happens on host paths (kplat::hostPath).

#include "movers/softwaremoveitem.h"
#include "store/moverecords.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// True when a normalised path lies on the system drive ("c:/...", any case).
bool isOnDriveC(const QString& path);

// True when "name|publisher|folder", lower-cased, mentions "microsoft" or
// "driver" (which covers "driverstore" and "/drivers/").
bool isMicrosoftOrDriverEntry(const QString& name, const QString& publisher, const QString& folder);

// Bytes of the regular files below a folder (Windows form or host path):
// hidden and system files counted, links neither counted nor entered. The
// callback gets each file's host path and size. 0 for an empty or missing
// folder. Stops early, with what it counted, when the calling thread is asked
// to stop.
qint64 folderFileBytes(const QString& folder, const SoftwareSizeCallback& onBytes = SoftwareSizeCallback());

// estimatedKb × 1024 when positive (reported once, with the folder as its
// path); else folderFileBytes of the folder.
qint64 softwareSizeBytes(qint64 estimatedKb, const QString& folder,
                         const SoftwareSizeCallback& onBytes = SoftwareSizeCallback());

// The distinct executable names of the running processes whose image lies
// under folder (a plain prefix test, so "C:/Apps/Foo2/x.exe" counts for
// "C:/Apps/Foo"). Nothing when the process table cannot be read: the caller
// must then take the folder as in use.
std::optional<QStringList> findProcessesUnderDir(const QString& folder);

// Path texts, normalised ("/" separators, quotes gone, cleaned) before they
// are compared, ignoring letter case.
bool isSameOrSubPath(const QString& path, const QString& folder);
// path with oldRoot replaced by newRoot when it lies in oldRoot; else path,
// normalised.
QString rebasePath(const QString& path, const QString& oldRoot, const QString& newRoot);
// An icon location ("C:/a/x.exe,0") rebased with its index kept; a resource
// path (":/...") stays as it is.
QString rebaseIconLocation(const QString& iconLocation, const QString& oldRoot, const QString& newRoot);
// A command line whose program lies in oldRoot, with that program's path
// rebased in both separator forms; any other command line unchanged.
QString rebaseCommandLine(const QString& commandLine, const QString& oldRoot, const QString& newRoot);

// The same program: equal name, folder, Uninstall root and sub-key, each
// ignoring letter case.
bool isSameSoftwareItem(const SoftwareMoveItem& a, const SoftwareMoveItem& b);
// The rows of items, in order, that are not the same program as a row of remove.
QList<SoftwareMoveItem> softwareItemsWithout(const QList<SoftwareMoveItem>& items,
                                             const QList<SoftwareMoveItem>& remove);
// The rows of programs still in their listed place (moved ones left out):
// what the mover's cache keeps, and so what the navigation badge counts;
// the result page's header counts the same rows.
QList<SoftwareMoveItem> unmovedSoftware(const QList<SoftwareMoveItem>& items);
// The row of a moved program from its history record.
SoftwareMoveItem softwareItemFromRecord(const SoftwareMoveRecord& record);
// Larger first; equal sizes by the locale's order of the names.
bool softwareItemDisplayOrder(const SoftwareMoveItem& a, const SoftwareMoveItem& b);
