#pragma once
// The large-file mover's result: one group per category with the files found
// in it. Plain values, passed in lists between the scan worker, the pages and
// the data manager.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

struct FileItem {
    QString name;         // last path component
    QString path;         // absolute path, "/" separators
    qint64 size = 0;      // bytes
    QDateTime modified;   // last modification
    bool checked = false; // chosen for moving
};

struct FileMoveGroup {
    QString category;      // rule name ("下载目录", "压缩包", ...)
    QStringList roots;     // folders walked for this category; not cached
    QList<FileItem> files; // largest first
    qint64 totalSize = 0;  // sum of the files' sizes
};

// The result page hands pointers to the items of its groups around.
Q_DECLARE_METATYPE(FileItem*)
