#pragma once
// The startup entries of the two Run keys: where they live, how a command line
// names its program, and whether that program exists on the machine. The
// list operations themselves are CDataManager members
// (systools/datamanager_startup.cpp).

#include "systools/startupitem.h"

#include <QList>
#include <QString>

// The prefix under which a switched-off entry keeps its command.
extern const QString kDisabledStartupPrefix;   // "[DISABLED]_"
// The name an entry had before it was switched off: the value name without
// the prefix (once; an entry switched off twice by an older version keeps
// the rest). The name itself for an entry that is on.
QString startupPlainName(const QString& valueName);

// How many entries "一键加速" can still act on: those not switched off. An
// entry whose program is missing stands under its key and under "无效启动项",
// and counts in both. The figure of the page's summary, of its scan's usage
// event and of the navigation badge.
int startupItemsToOptimize(const QList<StartupItem>& currentUser, const QList<StartupItem>& allUsers,
                           const QList<StartupItem>& invalid);

// The Run key of a key type: "current_user" -> HKEY_CURRENT_USER\...\Run,
// "all_users" -> HKEY_LOCAL_MACHINE\...\Run; empty for any other text.
QString startupRunKey(const QString& type);

// The program a Run command starts, for its picture: the quoted part, else
// the text up to and including the first ".exe", else the text before the
// first blank; %VARIABLES% expanded with the machine's environment; "/"
// separators, cleaned. Windows-form text; empty for an empty command.
QString startupIconPath(const QString& command);

// The host path of the existing program file a Run command starts, or empty
// when there is none. Resolved as the system starts it: startupIconPath,
// then, for a bare program name, the system folder, the Windows folder and
// the folders of %PATH%; a name without an extension is also tried with
// ".exe". A program on a network path cannot be checked here and counts as
// present (its host path is then the text itself).
QString startupProgramPath(const QString& command);
