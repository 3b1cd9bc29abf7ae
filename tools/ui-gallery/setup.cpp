// The setup front-end's window in both builds, with the real skins: the
// start, progress and done pages (an unfinished uninstall's too), and the message boxes of a real run (the
// agreement, a core that cannot start, the close question, the uninstall
// question).

#include "gallery.h"

#include "setup/setupconfig.h"
#include "setup/ui/setupwindow.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>

#ifndef KESTRUNE_PROGRAM_DIR
#define KESTRUNE_PROGRAM_DIR ""
#endif

namespace {

ksetup::SetupConfig galleryConfig(bool uninstall)
{
    ksetup::SetupConfig c;
    c.uninstall = uninstall;
    c.baseDir = QStringLiteral("C:\\Users\\gallery\\Downloads");
    c.installDir = uninstall ? QStringLiteral("D:\\Program Files\\Kestrune") : QStringLiteral("D:\\Program Files\\Kestrune");
    c.installerName = QStringLiteral("setup.exe");
    c.appDisplayName = QStringLiteral("Orvelle");
    c.projectDirName = QStringLiteral("Kestrune");
    return c;
}

std::unique_ptr<ksetup::MainWindow> openWindow(bool uninstall)
{
    auto w = std::make_unique<ksetup::MainWindow>(galleryConfig(uninstall));
    w->exitHook = [](int) {};
    const QString folder = QStringLiteral(KESTRUNE_PROGRAM_DIR) + (uninstall ? QStringLiteral("/installer-ui")
                                                                             : QStringLiteral("/ui"));
    if (!w->create(folder, ksetup::setupCaption(uninstall)))
        return nullptr;
    return w;
}

// The progress page as a run shows it part way.
void showProgress(ksetup::MainWindow* w, const QString& title, const QString& detail, int value)
{
    w->tabLayout(QStringLiteral("pages"))->setCurrentIndex(1);
    w->label(QStringLiteral("progress_title"))->setText(title);
    w->label(QStringLiteral("progress_detail"))->setText(detail);
    w->progress(QStringLiteral("progress_bar"))->setValue(value);
    w->label(QStringLiteral("progress_percent"))->setText(QStringLiteral("已完成 %1%").arg(value));
}

void installPages(GalleryContext& ctx)
{
    auto w = openWindow(false);
    if (!w) {
        ctx.save(QStringLiteral("setup-install-start"), QImage());
        return;
    }
    ctx.save(QStringLiteral("setup-install-start"), w.get());
    // Every option unticked: each still shows its box.
    for (const char* name : {"agree_check", "desktop_check", "startup_check"})
        w->option(QString::fromLatin1(name))->setChecked(false);
    ctx.save(QStringLiteral("setup-install-unticked"), w.get());
    for (const char* name : {"desktop_check", "startup_check"})
        w->option(QString::fromLatin1(name))->setChecked(true);
    ctx.save(QStringLiteral("setup-install-agreement"),
             grabMessageBox([&] { w->button(QStringLiteral("install_btn"))->click(); }, QMessageBox::Ok));
    w->option(QStringLiteral("agree_check"))->setChecked(true);
    ctx.save(QStringLiteral("setup-install-close"),
             grabMessageBox([&] { w->button(QStringLiteral("closebtn"))->click(); }, QMessageBox::No));
    // A real run whose core is not there: the system's code in the box.
    QImage failed;
    onNextModal([&failed](QWidget* d) {
        failed = GalleryContext::grabImage(d);
        if (auto* box = qobject_cast<QMessageBox*>(d))
            box->button(QMessageBox::Ok)->click();
    });
    w->button(QStringLiteral("install_btn"))->click();
    GalleryContext::waitFor([&] { return !failed.isNull(); }, 15000);
    ctx.save(QStringLiteral("setup-install-failed"), failed);
    showProgress(w.get(), QStringLiteral("正在安装中，请稍后"), QStringLiteral("一键智能瘦身，安全释放C盘空间，让系统重获新生！"),
                 37);
    ctx.save(QStringLiteral("setup-install-progress"), w.get());
    w->tabLayout(QStringLiteral("pages"))->setCurrentIndex(2);
    ctx.save(QStringLiteral("setup-install-done"), w.get());
}

void uninstallPages(GalleryContext& ctx)
{
    auto w = openWindow(true);
    if (!w) {
        ctx.save(QStringLiteral("setup-uninstall-start"), QImage());
        return;
    }
    ctx.save(QStringLiteral("setup-uninstall-start"), w.get());
    ctx.save(QStringLiteral("setup-uninstall-question"),
             grabMessageBox([&] { w->button(QStringLiteral("uninstall_btn"))->click(); }, QMessageBox::No));
    showProgress(w.get(), QStringLiteral("正在卸载中，请稍后"), QStringLiteral("正在关闭相关进程并清理组件，请稍候..."), 62);
    ctx.save(QStringLiteral("setup-uninstall-progress"), w.get());
    w->tabLayout(QStringLiteral("pages"))->setCurrentIndex(2);
    ctx.save(QStringLiteral("setup-uninstall-done"), w.get());
    // An uninstall that could not remove every file of the suite, in a folder
    // whose paths are wider than the page.
    const QString folder =
        QStringLiteral("D:\\常用软件安装目录\\工具软件\\系统清理与优化工具集合\\第二层很长的文件夹名称用于测试换行显示");
    w->showUnfinishedUninstall({folder + QStringLiteral("\\Data\\clean.db"),
                                folder + QStringLiteral("\\Data\\clean.db-journal"),
                                folder + QStringLiteral("\\scan_cache.ini")},
                               folder + QStringLiteral("\\uninst.exe"));
    ctx.save(QStringLiteral("setup-uninstall-incomplete"), w.get());
}

} // namespace

KESTRUNE_GALLERY_PAGE("setup-install", installPages)
KESTRUNE_GALLERY_PAGE("setup-uninstall", uninstallPages)
