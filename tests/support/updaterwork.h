#pragma once
// The updater's work in its folders as a run puts it on the install folder's
// record before it writes it (kit/installfolder.h): for tests that lay out
// what a run left, as a run cut off would have.

#include "kit/installfolder.h"

#include <QString>
#include <QStringList>

namespace ktest {

// Files a run writes, folders it made, and folders it made new to unpack
// into, as relative paths below the install folder dir (a host path).
inline bool recordRunWork(const QString& dir, const QStringList& files, const QStringList& folders = QStringList(),
                          const QStringList& trees = QStringList())
{
    using Kind = kinstall::UpdaterWork::Kind;
    return kinstall::changeInstallRecord(dir, [&](kinstall::InstallRecord& record) {
        for (const QString& f : files)
            record.work().add(Kind::File, f);
        for (const QString& f : folders)
            record.work().add(Kind::Folder, f);
        for (const QString& f : trees)
            record.work().add(Kind::Tree, f);
        return true;
    });
}

} // namespace ktest
