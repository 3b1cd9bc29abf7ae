#pragma once
// The junk cleaner's two workers, each moved to a thread of its own by the
// junk-clean manager: the scan of the system drive and the clean of a
// reviewed result. They talk to the manager only by queued signals carrying
// copies. Both honour the thread's interruption request: a stopped scan
// reports nothing, so a partial result is never shown or stored.

#include "junkclean/ccleanscanresult.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class CCleanScanWorker : public QObject {
    Q_OBJECT
public:
    CCleanScanWorker();
    ~CCleanScanWorker() override;

public slots:
    // Scans; every snapshot goes out as progress, the final result as
    // progress and then finished.
    void run();

signals:
    void progress(CCleanScanResult result, QString filePath);
    void finished(CCleanScanResult result);
};

class CCleanCleanWorker : public QObject {
    Q_OBJECT
public:
    explicit CCleanCleanWorker(const CCleanScanResult& result);
    ~CCleanCleanWorker() override;

public slots:
    // Cleans the copy, then measures what is left (accountForClean) and
    // reports it with the bytes freed before finished.
    void run();

signals:
    void cleaned(CCleanScanResult remaining, qint64 freedBytes);
    void finished(bool success, QStringList messages);

private:
    CCleanScanResult m_result;
};

// The engine the workers call: the data manager's junk scan and clean.
struct JunkCleanEngine {
    std::function<CCleanScanResult(const std::function<void(const CCleanScanResult&, const QString&)>&)> scan;
    std::function<bool(const CCleanScanResult&, QStringList* messages, qint64* freedBytes)> clean;
    static JunkCleanEngine dataManager();
};

namespace cleanworkertest {
// Replaces the engine of the workers created afterwards; an engine with an
// empty function restores the data manager's for that function.
void setEngine(const JunkCleanEngine& engine);
void resetEngine();
} // namespace cleanworkertest
