#pragma once
// The uninstall page's view of the installed-programs list: the tab a record
// belongs to, the orders of the date and size columns, and the texts of the
// rows and headers. Plain functions over records, without widgets.

#include "systools/installedapp.h"

#include <QList>
#include <QString>

// The tab of a record (the ids of the page's tab buttons).
enum UninstallCategory {
    RegularAppCategory = 0,    // "常规软件"
    LeftoverAppCategory = 1,   // no uninstall command, or neither folder nor icon: never shown
    SystemAppCategory = 2,     // "系统应用"
    PackageAppCategory = 3,    // "安装包清理" (its tab is never shown)
};

enum UninstallSortMode {
    SortDateNewestFirst = 0,
    SortDateOldestFirst = 1,
    SortSizeLargestFirst = 2,
    SortSizeSmallestFirst = 3,
};

// A record the page cannot act on: blank uninstall command, or both folder
// and icon blank.
bool isLeftoverRecord(const InstalledApp& app);
// Installer package, then leftover, then system application when name,
// folder or uninstall command mention "microsoft", "windows" or
// "program files/windowsapps" in any letter case, else regular.
int appCategory(const InstalledApp& app);

// Whether a goes before b in a sort mode. Sizes: larger (or smaller) first,
// equal sizes by name. Dates ("yyyy-MM-dd"): newer (or older) first, a record
// without a valid date after every dated one, equal dates by name. Names
// compare as the user's locale orders them.
bool compareApps(const InstalledApp& a, const InstalledApp& b, int sortMode);
// The records of one tab in a sort mode.
QList<InstalledApp> visibleAppsOf(const QList<InstalledApp>& records, int category, int sortMode);

// The date column: the date again as "yyyy-MM-dd", or "未知".
QString displayDateText(const QString& installDate);
// The size badge: the size text upper-cased ("1.25gb" -> "1.25GB") when it is
// a number joined to GB, MB, KB or B; else "未知".
QString displaySizeText(const QString& sizeText);
// The column headers with the arrow of the sort mode they stand for.
QString dateHeaderText(int sortMode);
QString sizeHeaderText(int sortMode);
// Total bytes of the records' size texts.
qint64 installedAppsBytes(const QList<InstalledApp>& apps);
// The page title (rich text) for a count of programs and their bytes, while
// scanning or after.
QString uninstallTitleText(int count, qint64 bytes, bool scanning);
