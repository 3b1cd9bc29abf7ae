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
    const int slash = t.lastIndexOf(QLatin1Char('/'));
    if (slash > 0)
        out << t.left(slash);
}

} // namespace

QStringList movedDataFolders()
{
    CDataManager* dm = CDataManager::instance();
    QStringList out;
    for (const DirMoveRecord& r : dm->dirMoveRecords())
        addTarget(out, r.targetPath);
    for (const FileMoveRecord& r : dm->openFileMoveRecords()) {
        addTarget(out, r.targetPath);
        if (!r.targetDir.trimmed().isEmpty())
            out << QDir::fromNativeSeparators(r.targetDir.trimmed());
    }
    for (const SoftwareMoveRecord& r : dm->softwareMoveRecords())
        addTarget(out, r.targetPath);
    out.removeDuplicates();
    return out;
}
