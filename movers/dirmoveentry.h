#pragma once
// One of the user's standard folders that the folder mover can move.

#include <QString>

struct DirMoveEntry {
    QString key;     // "downloads", "pictures", "videos", "music", "favorites"
    QString title;   // "下载", "图片", "视频", "音乐", "收藏"
    QString path;    // the folder, "/" separators, cleaned
    qint64 size = 0; // bytes of the regular files below it; 0 until measured
};
