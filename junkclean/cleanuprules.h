#pragma once
// The junk cleaner's rules catalogue (":/data/windows_cache_rules.json") and the
// path and name helpers that go with it.
//
// Path conventions
// ----------------
// * Windows-form text: what the catalogue, the registry and command lines hold
//   ("C:\Windows\Temp", "%LOCALAPPDATA%\Foo", "\"C:\x\app.exe\",0"). The pure
//   text helpers (normalizeFsPath and iconLocationPath of kit/pathtext.h,
//   expandRulePath, isPathUnderAny, pathContainsAny below) apply Windows
//   rules to it on every platform: "\" and "/" both separate, the result uses
//   "/", the drive prefix ("C:") is kept as written, and nothing touches the
//   disk. They accept host
//   paths too (a host path is just a rooted "/" path to them).
//   expandRulePath gives Windows-form text with "/" separators, e.g.
//   "C:/Users/tester/AppData/Local/Temp".
// * Host path: a real path of this machine ("/…/C/Windows/Temp"), as
//   kplat::hostPath maps Windows-form text through the drive table.
//   expandPathPattern accepts a catalogue pattern (Windows form) or a host
//   path, and returns HOST paths of entries that exist, with the letter case
//   they have on disk (each component is matched case-insensitively, like the
//   target system does). It never returns a symbolic link nor walks through
//   one, and it never looks outside the drives of the machine: relative text
//   and rooted text that lies on no drive give nothing.
//
// All functions are stateless and thread-safe.

#include "kit/pathtext.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// One sub-item of a catalogue item.
struct CleanupSubRule {
    QString name;
    QStringList directories;   // patterns, duplicates removed
    bool defaultChecked = true;
    QString icon;              // resolved sub-item icon, else the item's icon
    bool lowRisk = false;
    bool highRisk = false;     // "delete_risk" is "high": may hold the user's own files
};

// One item of the cleanup catalogue.
struct CleanupCatalogItem {
    QString groupId;
    QString id;
    QString name;
    // Own patterns, duplicates removed; for an item without own patterns, the
    // patterns of its sub-items in sub-item order.
    QStringList directories;
    bool defaultChecked = true;
    QString icon;              // resolved item icon, else the group icon (may be empty)
    bool expandable = false;   // "extern"
    bool lowRisk = false;
    QList<CleanupSubRule> subRules;
};

// One rule of an application entry.
struct AppRuleEntry {
    QString type;              // "relative_dir", "dir_name" or "file_pattern"
    QStringList include;
    QStringList exclude;       // substrings (compared lower-cased) that exclude a path
    bool deleteSafe = false;   // only the JSON literal true
};

// One application entry of the catalogue.
struct AppCleanupRule {
    QString id;
    QString name;
    QStringList matchKeys;     // compared with the installed programs' keys
    QStringList paths;         // base folder patterns
    QStringList excludePaths;  // excluded folder patterns
    QList<AppRuleEntry> rules;
    bool defaultChecked = true;
    bool safe = false;
};

// Root object of the shipped catalogue, or an empty object when the resource
// is missing, unreadable, not JSON or not an object. Read afresh on each call.
QJsonObject loadCleanupRules();
// The same for any file (a resource path or a host path) and for raw bytes.
QJsonObject loadCleanupRules(const QString& filePath);
QJsonObject parseCleanupRules(const QByteArray& json);

// The catalogue items of the shipped catalogue, in file order.
QList<CleanupCatalogItem> readCleanupCatalog();
// The same for a given root object.
QList<CleanupCatalogItem> readCleanupCatalog(const QJsonObject& root);

// The application entries of the shipped catalogue, in file order.
QList<AppCleanupRule> readAppRules();
// The same for a given root object.
QList<AppCleanupRule> readAppRules(const QJsonObject& root);

// Lenient flag: booleans, "true"/"1"/"yes"/"false"/"0"/"no" (any case, trimmed),
// numbers (non-zero is true); anything else gives def.
bool jsonFlag(const QJsonValue& value, bool def);
// Appends a string (trimmed, when not empty) or each non-empty string of an
// array; anything else adds nothing. Does nothing when list is null.
void jsonStringOrList(const QJsonValue& value, QStringList* list);

// Replaces the catalogue's variables (%USERPROFILE%, %LOCALAPPDATA%, %APPDATA%,
// %TEMP%, %PROGRAMFILES%, %PROGRAMFILES(X86)%, {username}; any case) with the
// machine's values and normalises: Windows-form text with "/" separators.
QString expandRulePath(const QString& pattern);
// Existing entries a pattern denotes, as host paths (see the conventions
// above). "*" and "?" may stand in any segment; a wildcard segment matches
// folders only. Without wildcards: the entry itself when it exists.
QStringList expandPathPattern(const QString& pattern);

// Resource path of a catalogue icon ("image\\wrcp.png" -> ":/images/wrcp.png"),
// with the "@2x"/"@3x" variant when the screen is dense and the variant exists.
QString resolveIconResource(const QString& iconText);

// Keys under which a catalogue item is looked up among the installed programs.
QStringList appMatchKeys(const QString& id, const QString& name);

// True when the path equals one of the roots or lies below it (normalised,
// compared case-insensitively).
bool isPathUnderAny(const QString& path, const QStringList& roots);
// True when the lower-cased path contains one of the tokens (trimmed,
// lower-cased, non-empty).
bool pathContainsAny(const QString& path, const QStringList& tokens);
