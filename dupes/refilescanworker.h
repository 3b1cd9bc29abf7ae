#pragma once
// The duplicate scan as a worker object for a thread of its own: the page
// creates it without a parent, gives it the roots, moves it to the scan
// thread and starts run() from the thread's started signal.

#include "dupes/refilescan.h"

#include <QList>
#include <QObject>
#include <QString>

class ReFileScanWorker : public QObject {
    Q_OBJECT
public:
    explicit ReFileScanWorker(QObject* parent = nullptr);
    ~ReFileScanWorker() override;

    // Before the thread starts.
    void setRoots(const QList<ReFileScanRoot>& roots);
    // The final groups, after run().
    QList<ReFileGroup> result() const { return m_result; }

    // How often progress(path) is emitted at most: the latest accepted file
    // every so many milliseconds, not one queued signal per file.
    static constexpr int kProgressIntervalMs = 200;

public slots:
    void run();

signals:
    void progress(QString path);
    void progressGroups(QList<ReFileGroup> groups);
    void finished();

private:
    QList<ReFileScanRoot> m_roots;
    QList<ReFileGroup> m_result;
};
