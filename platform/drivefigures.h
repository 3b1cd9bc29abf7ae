#pragma once
// The bytes a drive with recorded figures uses now (Machine::freeBytes and
// volumeFreeBytes follow from them), measured without ever walking a drive
// on the thread of a program's windows.
//
// A measurement is a walk of the drive's folder. Between two of them the
// layer's confined calls keep a running count per drive: each file they
// remove, put in place, replace or rename onto another drive is told here
// with its bytes, so a figure asked right after a clean or a move already
// holds it. Files changed by other means (another program, a plain write)
// show with the next measurement: on a worker thread a caller measures
// itself when the last measurement is over 2 s old or a confined call ran
// since (as before); on the window thread (a program with windows) the
// answer is the last measurement plus the running count at once, and when
// that measurement is over 2 s old (or there is none yet: the recorded
// figure stands in) a new one is made on a thread of the layer's own, after
// which DriveFigures::changed() tells the pages to show the figures again.

#include <QObject>
#include <QString>

namespace kplat {

// Emits changed() when the figures of a drive changed: from the measuring
// thread when a measurement made in the background gave a drive other bytes
// than the figures answered so far, and on the application's thread shortly
// after confined calls changed a running count (once for a burst of them);
// connect with the default connection from an object of the window thread.
class DriveFigures : public QObject {
    Q_OBJECT
public:
    static DriveFigures* instance();

signals:
    void changed();

private:
    DriveFigures() = default;
};

// For the layer's confined calls: bytes added (positive) or removed
// (negative) on the drive that holds hostPath.
void noteDriveBytes(const QString& hostPath, qint64 delta);

// A change of a drive's files whose bytes noteDriveBytes tells: made right
// before the change on disk, ended once its bytes were told (or it failed).
// A walk may see the change on disk before its bytes are told; such a walk
// would count it twice, so a measurement is only kept when no change was
// under way when it began and none began before it ended.
class DriveChange {
public:
    DriveChange();
    ~DriveChange();
    DriveChange(const DriveChange&) = delete;
    DriveChange& operator=(const DriveChange&) = delete;
};

namespace detail {
// The rule above for the drive whose folder is hostRoot; figuresUsedBytes
// stands in before the first measurement (it was the drive's use when its
// figures were recorded).
qint64 driveUsedBytes(const QString& hostRoot, qint64 figuresUsedBytes);
// The figures were recorded now: measurements and running counts start over.
void forgetDriveMeasures();
// Runs the test hook faults::beforeDriveWalk (files.h) on the walking thread.
void runDriveWalkHook(const QString& hostRoot);
} // namespace detail

} // namespace kplat
