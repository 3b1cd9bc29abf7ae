#pragma once
// The large-file mover's scan: six category rules over well-known folders of
// the system drive, the walk that collects what each rule admits, and the
// operations that put a file back into a result after it was restored from the
// move history.
//
// Use from a page: rules = buildLargeFileRules(); a FileMoveScanWorker without
// parent, setRules(rules), moved to a new QThread whose started() triggers
// run() (queued); progress() arrives at most every 200 ms, then finished();
// read groups() after finished(). A stop is requestInterruption() on the
// thread: the walk checks it between entries and returns promptly with what it
// found so far (finished() is still emitted), so the thread never needs to be
// terminated.

#include "movers/filemovegroup.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

struct LargeFileRule {
    QString name;              // category name, copied into its group
    QStringList roots;         // folders to walk, as built (not normalised)
    QStringList extensions;    // admitted suffixes, lower case, no dot; empty: any
    qint64 minSize = 0;        // smallest admitted size; exactly this size is admitted
    bool recursive = true;     // walk sub-folders too
};

struct LargeFileCategoryProgress {
    QString category;
    qint64 totalBytes = 0;
    int fileCount = 0;
};

struct LargeFileScanProgress {
    QList<LargeFileCategoryProgress> categories;   // one per rule, from the start
    qint64 totalBytes = 0;                          // over all rules, each file once
    QString currentPath;                            // the file visited last
};
Q_DECLARE_METATYPE(LargeFileScanProgress)

using LargeFileScanCallback = std::function<void(const LargeFileScanProgress& snapshot)>;

// The six rules, built afresh from the user's folders and the environment
// (TEMP, LOCALAPPDATA, APPDATA). A root built on an unset or empty variable is
// left empty, and so skipped.
QList<LargeFileRule> buildLargeFileRules();

// Walks every rule: one group per rule in rule order (empty ones included),
// files largest first. Hidden files and folders, links and other file systems
// are never entered or listed. The callback (may be empty) gets a snapshot
// right after an admission when 200 ms have passed since the last report, and
// once at the end. Stops between entries when the calling thread's
// interruption is requested; the groups then hold what was found so far.
QList<FileMoveGroup> scanLargeFiles(const QList<LargeFileRule>& rules,
                                    const LargeFileScanCallback& callback = LargeFileScanCallback());

class FileMoveScanWorker : public QObject {
    Q_OBJECT
public:
    explicit FileMoveScanWorker(QObject* parent = nullptr);
    ~FileMoveScanWorker() override;

    void setRules(const QList<LargeFileRule>& rules);
    QList<FileMoveGroup>& groups();   // the result of the last run; empty before

public slots:
    void run();

signals:
    void progress(LargeFileScanProgress progress);
    void finished();

private:
    QList<LargeFileRule> m_rules;
    QList<FileMoveGroup> m_groups;
};

// The category of a file coming back from the move history, from its path and
// suffix (tables of its own, not the rules').
QString classifyLargeFile(const QString& path);
// The groups with the file added unchecked to the categories a fresh scan
// would list it in (largeFileCategoriesOf; once each, none when no rule
// admits it), then normalised.
QList<FileMoveGroup> insertRestoredFile(const QList<FileMoveGroup>& groups, const QString& path, qint64 size);
// Files largest first (equal sizes by locale-aware path), totals recomputed,
// the six categories first in their order (empty ones added), other groups
// after them in their order; a repeated one of the six is dropped.
void normalizeFileMoveGroups(QList<FileMoveGroup>& groups);
// The categories whose rule admits a file of this size at this path, in rule
// order: below one of the rule's existing roots (no hidden folder or link on
// the way), at least its smallest size, one of its suffixes.
QStringList largeFileCategoriesOf(const QString& path, qint64 size, const QList<LargeFileRule>& rules);
QStringList largeFileCategoriesOf(const QString& path, qint64 size);   // with buildLargeFileRules()
