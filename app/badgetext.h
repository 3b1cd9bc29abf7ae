#pragma once
// The texts of the main window's navigation badges and the figures behind
// them: compact byte counts ("1.50KB", no space before the unit), the size
// texts of the installed-program list read back into bytes, and which
// programs the uninstall badge leaves out.

#include "systools/installedapp.h"

#include <QList>
#include <QString>

// Empty for 0 bytes or less; else "%1GB", "%1MB", "%1KB" with two decimals
// (units of 1024), or "%1B" below 1024.
QString formatBadgeSize(qint64 bytes);

// The badge of a row that counts (startup entries, tweaks): "%1项", empty
// for a count of 0 or less.
QString countBadgeText(qint64 count);

// "1.5 GB" -> 1610612736: a number with an optional fraction and the unit B,
// KB, MB or GB in any case, blanks allowed around and between them; anything
// else (TB, no number, no unit) gives 0. The product is truncated.
qint64 parseSizeText(const QString& sizeText);

// True when the program is left out of the uninstall badge: not an installer
// package, and either without both an install folder and an icon, or without
// an uninstall command.
bool lacksUninstallInfo(const InstalledApp& app);

// The uninstall badge's figure: the size texts of the counted programs.
qint64 uninstallBadgeBytes(const QList<InstalledApp>& apps);
