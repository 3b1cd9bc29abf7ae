/*
 * Builds the landing-page configuration of each feature from a headline, a list of bullet phrases,
 * an image resource path and the size it is shown at, and lists them all with their module keys.
 * Each function returns a new value on every call; nothing is shared or cached.
 */
#include "homepageconfigs.h"

namespace {

// Fills only these four fields; any other member of HomePageConfig keeps its default.
HomePageConfig make(const QString& title, const QStringList& bullets, const QString& image, QSize size)
{
    HomePageConfig c;
    c.title = title;
    c.bullets = bullets;
    c.image = image;
    c.imageSize = size;
    return c;
}

} // namespace

// This and optimizeHomeConfig are the only entries with an SVG image; the others point at PNG
// files in the resources.
HomePageConfig ccleanHomeConfig()
{
    return make(QStringLiteral("全面扫描，深度清理C盘垃圾"),
                {QStringLiteral("磁盘清理"), QStringLiteral("简单便捷"), QStringLiteral("系统优化"),
                 QStringLiteral("安全清理")},
                QStringLiteral(":/images/disk.svg"), QSize(189, 155));
}

// The tallest image of all, 227 px high against 152 px wide.
HomePageConfig accelerHomeConfig()
{
    return make(QStringLiteral("电脑加速，系统运行更畅快"),
                {QStringLiteral("开机加速"), QStringLiteral("系统加速"), QStringLiteral("运行加速")},
                QStringLiteral(":/images/homg_accer.png"), QSize(152, 227));
}

HomePageConfig dirMoveHomeConfig()
{
    return make(QStringLiteral("一键迁移，数据无忧"),
                {QStringLiteral("下载文件"), QStringLiteral("音频"), QStringLiteral("图片"),
                 QStringLiteral("收藏"), QStringLiteral("视频")},
                QStringLiteral(":/images/dirMove.png"), QSize(240, 179));
}

HomePageConfig fileMoveHomeConfig()
{
    return make(QStringLiteral("自动识别，批量搬家，节省用户空间"),
                {QStringLiteral("空间优化"), QStringLiteral("文件筛选"), QStringLiteral("安全搬家"),
                 QStringLiteral("详细日志"), QStringLiteral("批量处理")},
                QStringLiteral(":/images/fileMove.png"), QSize(240, 226));
}

HomePageConfig optimizeHomeConfig()
{
    return make(QStringLiteral("一键优化Windows，畅享流畅体验"),
                {QStringLiteral("系统更新"), QStringLiteral("图标不见了"), QStringLiteral("图标小盾牌"),
                 QStringLiteral("快捷方式小箭头"), QStringLiteral("开关机卡慢")},
                QStringLiteral(":/images/home_center.svg"), QSize(240, 187));
}

HomePageConfig reFileHomeConfig()
{
    return make(QStringLiteral("智能识别重复文件，释放磁盘空间"),
                {QStringLiteral("重复文档"), QStringLiteral("重复音频"), QStringLiteral("重复图片"),
                 QStringLiteral("重复压缩包"), QStringLiteral("重复视频")},
                QStringLiteral(":/images/refile.png"), QSize(220, 223));
}

// Only two bullets here, the fewest of any feature, and the widest image at 300 px.
HomePageConfig softwareMoveHomeConfig()
{
    return make(QStringLiteral("一键搬家，软件轻松迁移"),
                {QStringLiteral("C盘应用一键搬家"), QStringLiteral("不影响使用")},
                QStringLiteral(":/images/softwareMove.png"), QSize(300, 187));
}

HomePageConfig uninstallHomeConfig()
{
    return make(QStringLiteral("快速卸载，优化存储资源"),
                {QStringLiteral("简便操作"), QStringLiteral("安全卸载"), QStringLiteral("批量卸载")},
                QStringLiteral(":/images/home_soft_un.png"), QSize(240, 205));
}

// Six bullets, the most of any feature; the number of bullets differs from feature to feature.
HomePageConfig weChatHomeConfig()
{
    return make(QStringLiteral("微信专清，深度清理微信文件"),
                {QStringLiteral("聊天图片"), QStringLiteral("视频文件"), QStringLiteral("朋友圈缓存"),
                 QStringLiteral("公众号缓存"), QStringLiteral("接受发文件"), QStringLiteral("缓存和备份")},
                QStringLiteral(":/images/wechat.png"), QSize(200, 149));
}

// Nine entries, one per function above, each built anew. Keys do not always echo function names:
// startup pairs with accelerHomeConfig, installed_apps with uninstallHomeConfig and wechat_clean
// with weChatHomeConfig.
QList<NamedHomePageConfig> allHomePageConfigs()
{
    return {
        {QStringLiteral("cclean"), ccleanHomeConfig()},
        {QStringLiteral("wechat_clean"), weChatHomeConfig()},
        {QStringLiteral("file_move"), fileMoveHomeConfig()},
        {QStringLiteral("dir_move"), dirMoveHomeConfig()},
        {QStringLiteral("software_move"), softwareMoveHomeConfig()},
        {QStringLiteral("refile"), reFileHomeConfig()},
        {QStringLiteral("startup"), accelerHomeConfig()},
        {QStringLiteral("optimize"), optimizeHomeConfig()},
        {QStringLiteral("installed_apps"), uninstallHomeConfig()},
    };
}
