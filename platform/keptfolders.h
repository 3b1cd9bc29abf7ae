#pragma once
// Folders that are never one program's own, so that nothing that removes a
// program's folder (the uninstall page's folder removal, the Installer's
// removal of a product) ever takes them, whatever an Uninstall entry claims.
// One rule for every caller.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kplat {

enum class KeptFolder {
    None,        // may be a program's own folder
    System,      // the system's or shared by all programs: drive roots, the
                 // Windows folder and all below it, Program Files, ProgramData
                 // and ProgramData\Microsoft, the Users folder, every AppData
                 // folder with its Local, Roaming, LocalLow and Local\Programs
                 // and the Microsoft and Windows folders below them, the
                 // temporary folder, the recycle bins
    UserData,    // a profile (any user's, Public and Default too), one of its
                 // standard folders (Desktop, Documents, Downloads, …) or its
                 // OneDrive, or a folder that holds one of them
    Suite,       // this suite's own folder, what is in it, or a folder above it
    MovedData,   // a mover's target folder or a folder holding what an open
                 // move keeps there
    MovesUnread, // none of the above as far as is known, but the open moves
                 // could not be read (the source answered nothing): it may
                 // hold what a move keeps, so it is kept until they can be
};

// Which kind of kept folder a path (text for machinePath: Windows form or a
// host path) is. A folder counts when it is one of these or holds one; the
// system's and the suite's folders also with everything below them. A
// program's own folder below the shared ones ("AppData\Local\Foo",
// "Documents\Foo") is None. Text that names no place on the machine is None.
KeptFolder keptFolderKind(const QString& path);

// The folders where the suite's movers keep what they moved (their target
// folders and the targets of the open moves, host paths or Windows text),
// given by the data store, which knows the move histories. The source answers
// nothing (std::nullopt) when it could not read them; an empty list is a
// history read fine that holds no open move. Without a source only the
// movers' default target folders on every drive count. The source is asked
// only for a folder no other rule keeps, on the caller's thread.
using MovedDataSource = std::function<std::optional<QStringList>()>;
void setMovedDataSource(MovedDataSource source);
// The default target folders' names of the three movers, below a drive's root.
QStringList moverTargetFolderNames();

} // namespace kplat
