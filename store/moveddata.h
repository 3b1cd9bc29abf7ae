#pragma once
// Where the movers keep what they moved, for the layer's rule of folders that
// are never a program's own (kplat::keptFolderKind): the folder of every open
// move's target (the target folder the user chose) and the target itself.

#include <QStringList>

// Paths as the histories store them (host paths or Windows text). Reads the
// three histories on the calling thread's connection.
QStringList movedDataFolders();
