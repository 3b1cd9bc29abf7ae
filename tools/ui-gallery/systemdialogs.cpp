// The system's dialogs and the suite's message boxes as a user meets them:
// the folder chooser of "选择位置" over the demo machine, the question,
// warning and information boxes over the main window, the box of a link that
// cannot be opened, and an overlay dialog on a display without a compositor.

#include "gallery.h"
#include "fakemachine.h"

#include "kit/ui/messagebox.h"
#include "kit/ui/overlaydialog.h"
#include "app/window/mainwindow.h"
#include "platform/display.h"
#include "platform/folderchooser.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "server/ui/serverpictures.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

MainWindowOptions quietWindow()
{
    MainWindowOptions o;
    o.startBackgroundWork = false;
    return o;
}

void systemDialogs(GalleryContext& g)
{
    DemoMachine demo;
    if (!demo.ok())
        return;
    QDir().mkpath(kplat::hostPath(QStringLiteral("D:\\新目标")));
    MainWindow window(nullptr, quietWindow());
    window.resize(900, 600);
    window.show();

    // The folder chooser, opened at the large-file mover's target with D:
    // unfolded.
    g.save(QStringLiteral("system-folder-chooser"), GalleryContext::grabModal(&window, [&] {
        QTimer::singleShot(0, &window, [] {
            if (auto* chooser = qobject_cast<kplat::FolderChooserDialog*>(QApplication::activeModalWidget()))
                if (QTreeWidgetItem* item = chooser->revealFolder(QStringLiteral("D:\\新目标")))
                    chooser->tree()->setCurrentItem(item);
        });
        kplat::chooseFolder(&window, QStringLiteral("选择搬家目标文件夹"), QStringLiteral("D:\\"));
    }));

    g.save(QStringLiteral("message-question"), GalleryContext::grabModal(&window, [&] {
        askQuestion(&window, QStringLiteral("重复文件"),
                    QStringLiteral("确定删除选中的 12 个重复文件吗？每组至少保留一个文件，删除后无法恢复。"),
                    QStringLiteral("删除"), QStringLiteral("取消"));
    }));
    g.save(QStringLiteral("message-warning"), GalleryContext::grabModal(&window, [&] {
        showWarning(&window, QStringLiteral("提示"),
                    QStringLiteral("以下文件未能删除：\nC:\\Users\\Demo\\Documents\\WeChat Files\\wxid_demo2026\\FileStorage\\"
                                   "Video\\2026-11\\3.mp4（文件正在被使用）"));
    }));
    g.save(QStringLiteral("message-information"), GalleryContext::grabModal(&window, [&] {
        showInformation(&window, QStringLiteral("提示"), QStringLiteral("请选择要删除的文件！"));
    }));

    // A link the machine cannot open: its Explorer log cannot be written.
    QDir().mkpath(kplat::revealLogPath());
    g.save(QStringLiteral("message-link-cannot-open"), GalleryContext::grabModal(&window, [&] {
        openServerUrlOrTell(&window, QStringLiteral("https://kf.orvelle.example/chat?from=menu"));
    }));
    QDir(kplat::revealLogPath()).removeRecursively();

    // An overlay dialog as the display shows it without a compositor: the
    // dialog window itself, its card over the darkened window.
    kplat::faults::setDisplayComposites(0);
    QDialog* dialog = createOverlayDialog(&window, QSize(320, 200));
    auto* v = new QVBoxLayout(overlayPanel(dialog));
    auto* label = new QLabel(QStringLiteral("正在清理，请稍候"), overlayPanel(dialog));
    label->setAlignment(Qt::AlignCenter);
    v->addWidget(label);
    QImage shot;
    onNextModal([&shot](QWidget* d) {
        shot = GalleryContext::grabImage(d);
        if (auto* dd = qobject_cast<QDialog*>(d))
            dd->accept();
    });
    execWithDimMask(dialog, &window);
    delete dialog;
    kplat::faults::setDisplayComposites(1);
    g.save(QStringLiteral("overlay-without-compositor"), shot);
}

} // namespace

KESTRUNE_GALLERY_PAGE("system dialogs", systemDialogs)
