#pragma once
// Helpers of the WeChat cleaner's tests: result entries made by hand and a
// category looked up by key.

#include "wechat/wechatcleanscanresult.h"

#include <QFileInfo>
#include <QString>

namespace wechattest {

inline WeChatFileEntry entry(const QString& path, qint64 size, bool selected = true)
{
    WeChatFileEntry f;
    f.absolutePath = path;
    f.fileName = QFileInfo(path).fileName();
    f.size = size;
    f.selected = selected;
    return f;
}

inline const WeChatCategory* category(const WeChatCleanScanResult& r, const QString& key)
{
    for (const WeChatCategory& c : r.categories)
        if (c.key == key)
            return &c;
    return nullptr;
}

} // namespace wechattest
