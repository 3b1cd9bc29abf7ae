/*
 * Collects the folders that hold moved data from the open rows of the three move histories. For
 * each target it takes the target itself and the folder above it, and for file moves also the
 * stored target folder. All paths use forward slashes, and exact duplicates are removed. A failed
 * read gives no list at all rather than an empty one.
 */
#include "moveddata.h"

#include "datamanager.h"

#include <QDir>

namespace {

// The target and the folder it was moved into.
void addTarget(QStringList& out, const QString& target)
{
    const QString t = QDir::fromNativeSeparators(target.trimmed());
    if (t.isEmpty())
        return;
    out << t;
    // "D:/Moved/a.txt" adds itself and "D:/Moved". For "/data" the slash is at 0, so no parent is
    // added, and a path without a slash adds only itself.
    const int slash = t.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        out << t.left(slash);
}

} // namespace

std::optional<QStringList> movedDataFolders()
{
    const MoveHistories histories = CDataManager::instance()->readMoveHistories();
    if (!histories.ok) {
        qWarning("kept folders: the move histories cannot be read: %s", qPrintable(histories.errorText));
        return std::nullopt;
    }
    QStringList out;
    for (const DirMoveRecord& r : histories.folders)
        addTarget(out, r.targetPath);
    for (const FileMoveRecord& r : histories.files) {
        addTarget(out, r.targetPath);
        if (!r.targetDir.trimmed().isEmpty())
            out << QDir::fromNativeSeparators(r.targetDir.trimmed());
    }
    for (const SoftwareMoveRecord& r : histories.programs)
        addTarget(out, r.targetPath);
    // Duplicates are removed only when they match exactly, including letter case.
    out.removeDuplicates();
    return out;
}
