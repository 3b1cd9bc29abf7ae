#pragma once
// The duplicate finder's result: groups of files with identical content.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

struct ReFileEntry {
    QString fileName;          // name without folder
    QString absoluteFilePath;  // "/" separators
    qint64 size = 0;           // bytes
    QDateTime lastModified;
};

struct ReFileGroup {
    QString title;                 // display title
    QString hash;                  // content hash, lower-case hexadecimal
    QString category;              // "image", "video", "archive" or "doc"
    qint64 reclaimableBytes = 0;   // bytes freed by deleting all copies but one
    QList<ReFileEntry> files;
};

Q_DECLARE_METATYPE(ReFileGroup)
