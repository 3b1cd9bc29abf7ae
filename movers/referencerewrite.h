#pragma once
// After a program's folder has moved, the places where the system and other
// programs keep its path are pointed at the new folder: its Uninstall entries,
// shortcuts, Run and RunOnce entries, services, scheduled tasks, App Paths
// and the per-application keys of the file associations. A restore runs the
// same rewrites with the two folders exchanged.
//
// The folders are Windows-form text with "/" separators and no trailing
// separator ("C:/Program Files/Foo"); references are matched in both "\" and
// "/" form, ignoring letter case, and written back in the form they had. An
// occurrence counts only where the folder ends: at the end of the text or
// before "\", "/" or a double quote. Followed by anything else (white space,
// "'", ",", ";", "(" are all legal in folder names) it counts only when the
// text up to the next separator names nothing that exists beside the folder,
// and never when a letter or digit (or a dot and one) continues the name: so
// when "C:/Apps/Foo" moves, "C:/Apps/FooBar", "C:/Apps/Foo Bar",
// "C:/Apps/Foo's Tools" and "C:/Apps/Foo.bak" stay as they are, while
// "C:\Apps\Foo;C:\Apps\Foo\bin" and "C:\Apps\Foo -x" follow the folder.
//
// Every rewrite is best effort: what cannot be read or written stays as it
// was, and nothing here stops a move. Registry values keep their type
// (REG_EXPAND_SZ stays REG_EXPAND_SZ); every Uninstall root is read as its
// own branch, so the entries of 64-bit and 32-bit programs both follow.
// Everything runs on the calling (worker) thread.

#include <QString>
#include <QStringList>

// The characters before which a match always ends: "\", "/" and '"'.
QString pathMatchTerminators();

// What the text is: plain, or XML text (entities spelt out, "<" ends a path).
enum class TextKind { Plain, Xml };

// Replaces in text (ignoring letter case) every occurrence of find (a folder
// in one form) that ends where the folder's name ends, by repl; sets *changed
// when something was replaced.
void replaceAllIgnoringCase(QString& text, const QString& find, const QString& repl, bool* changed,
                            TextKind kind = TextKind::Plain);
// The folder in its "\" form, then in its "/" form. True when text changed.
bool replacePathInText(QString& text, const QString& oldFolder, const QString& newFolder,
                       TextKind kind = TextKind::Plain);
// True when text holds a bounded occurrence of the folder in either form.
bool mentionsFolder(const QString& text, const QString& folder);

// The six values of an Uninstall entry that hold paths.
QStringList uninstallPathValueNames();
// Rewrites one Uninstall entry (root key + "\" + sub-key). True when a value
// changed and every changed value was written.
bool rewriteUninstallEntry(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                           const QString& newFolder);
// The program's own entry, then every other entry that mentions the folder.
bool rewriteUninstallEntries(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                             const QString& newFolder);

// The folders searched for shortcuts (existing ones, none inside another).
QStringList shortcutFolders();
// Retargets one shortcut file: target, arguments, working folder and icon
// location. True when the shortcut was saved.
bool retargetShortcut(const QString& linkPath, const QString& oldFolder, const QString& newFolder);
bool rewriteShortcuts(const QString& oldFolder, const QString& newFolder);

bool rewriteRunEntries(const QString& oldFolder, const QString& newFolder);
bool rewriteServicePaths(const QString& oldFolder, const QString& newFolder);

// The tasks' full paths from the task tool's listing; empty when the tool
// fails or does not answer within 30 s.
QStringList listScheduledTaskNames();
bool rewriteScheduledTasks(const QString& oldFolder, const QString& newFolder);

bool rewriteAppPaths(const QString& oldFolder, const QString& newFolder);
bool rewriteApplicationsKeys(const QString& oldFolder, const QString& newFolder);
// Every value of a key and of all keys below it.
bool rewriteRegistryTree(const QString& key, const QString& oldFolder, const QString& newFolder);

// All of the above in their order: Uninstall entries, shortcuts, Run entries,
// services, tasks, App Paths, Applications.
void rewriteProgramReferences(const QString& rootPath, const QString& subKey, const QString& oldFolder,
                              const QString& newFolder);
