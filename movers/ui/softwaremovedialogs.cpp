/*
 * Builds the program mover's working and finish dialogs on top of the shared clean progress dialog
 * and the mover done dialog.
 */
#include "softwaremovedialogs.h"

#include "kit/sizetext.h"
#include "movers/ui/moverdialogs.h"

#include <QtMath>

#include <algorithm>

int moveProgressStep(qint64 totalBytes)
{
    // The size is rounded up to whole MiB, at least 1: 1 byte gives 1 and 1 MiB + 1 byte gives 2.
    // The step is then ceil(90 / (10 × MiB)), at least 1: 1 MiB gives 9, 3 MiB gives 3 and 10 MiB
    // gives 1.
    const qint64 mib = (std::max<qint64>(totalBytes, 1) + (1 << 20) - 1) >> 20;
    return std::max(1, int(std::ceil(90.0 / double(std::max<qint64>(1, 10 * mib)))));
}

bool runMoveWithProgressDialog(QWidget* parent, qint64 totalBytes, bool restoring, const std::function<bool()>& work)
{
    CleanRunOptions options = moverWorkOptions();
    options.pacePointsPerSecond = moveProgressStep(totalBytes);
    const std::function<bool()> task = work;
    return runCleanWithProgressDialog(parent,
                                      restoring ? QStringLiteral("正在还原中，请稍后") : QStringLiteral("正在搬家中，请稍后"),
                                      std::max<qint64>(totalBytes, 1),
                                      [task](const CleanProgressReporter&) { return task && task(); }, options);
}

int showFinishDialog(QWidget* parent, qint64 bytes, bool restoring)
{
    return showMoverDoneDialog(parent, restoring ? QStringLiteral("还原完成") : QStringLiteral("搬家完成"),
                               (restoring ? QStringLiteral("本次还原为您还原空间%1") : QStringLiteral("本次搬家为您搬移空间%1"))
                                   .arg(formatSizeCompact(bytes)));
}
