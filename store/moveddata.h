#pragma once
// Where the movers keep what they moved, for the layer's rule of folders that
// are never a program's own (kplat::keptFolderKind): the folder of every open
// move's target (the target folder the user chose) and the target itself.

#include <QStringList>

#include <optional>

// Paths as the histories store them (host paths or Windows text). Reads the
// three histories on the calling thread's connection (a file another program
// holds is waited for as every history read waits). Nothing when any of them
// could not be read: a damaged or held file is never taken for "no open
// move"; an empty list is histories read fine without one.
std::optional<QStringList> movedDataFolders();
