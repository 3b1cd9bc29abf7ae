#pragma once
// Shell links (.lnk): load and save the fields a program move rewrites.
// Backend: arrives with the program mover; the emulated link file is a small
// text file of the same fields.

#include <QString>

namespace kplat {

struct ShellLink {
    QString targetPath;        // as stored, environment variables not expanded
    QString arguments;
    QString workingDirectory;
    QString iconLocation;
    int iconIndex = 0;
};

bool loadShellLink(const QString& path, ShellLink* out);
bool saveShellLink(const QString& path, const ShellLink& link);

} // namespace kplat
