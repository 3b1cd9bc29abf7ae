#pragma once
// The WeChat cleaner's result: six categories of files found in the WeChat
// data folder.

#include <QList>
#include <QMetaType>
#include <QString>

struct WeChatFileEntry {
    QString fileName;       // name without folder
    QString absolutePath;   // "/" separators
    qint64 size = 0;        // bytes
    bool selected = true;   // marked for deletion
};

struct WeChatCategory {
    QString key;            // "chat_images", "video_files", "moments_privacy", "cache_files", "recv_files", "log_files"
    QString label;          // Chinese display name of the key
    QString icon;           // resource path of its picture
    qint64 totalBytes = 0;  // sum of the files' sizes
    int fileCount = 0;
    bool selected = true;   // true when at least one file is selected
    QList<WeChatFileEntry> files;
};

struct WeChatCleanScanResult {
    QList<WeChatCategory> categories;   // in the fixed category order
    qint64 totalBytes = 0;
    qint64 selectedBytes = 0;
};

// A snapshot while the scan runs: the same figures, every category's file
// list empty (only totals and counts travel during a scan).
struct WeChatCleanScanProgress {
    QList<WeChatCategory> categories;
    qint64 totalBytes = 0;
    qint64 selectedBytes = 0;
};

Q_DECLARE_METATYPE(WeChatCleanScanResult)
Q_DECLARE_METATYPE(WeChatCleanScanProgress)
