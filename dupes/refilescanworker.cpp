#include "refilescanworker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaType>

ReFileScanWorker::ReFileScanWorker(QObject* parent)
    : QObject(parent)
{
    qRegisterMetaType<ReFileGroup>("ReFileGroup");
    qRegisterMetaType<QList<ReFileGroup>>("QList<ReFileGroup>");
}

ReFileScanWorker::~ReFileScanWorker() = default;

void ReFileScanWorker::setRoots(const QList<ReFileScanRoot>& roots)
{
    m_roots = roots;
}

void ReFileScanWorker::run()
{
    // The install folders are read anew for every scan: programs come and go.
    const QSet<QString> excluded = installedAppDirs();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    bool first = true;
    m_result = findDuplicateFiles(
        m_roots, excluded,
        [&](const QString& path) {
            if (first || sinceProgress.elapsed() >= kProgressIntervalMs) {
                first = false;
                sinceProgress.restart();
                emit progress(path);
            }
        },
        [&](const QList<ReFileGroup>& groups) { emit progressGroups(groups); });
    // The page reads result() when the queued finished() arrives, and deletes
    // this object once the thread has ended. Living in the application's
    // thread from here on, the deletion is queued behind that reading instead
    // of running on the ending scan thread before it.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
    emit finished();
}
