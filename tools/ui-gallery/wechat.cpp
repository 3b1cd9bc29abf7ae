// The WeChat cleaner's pages, from a real scan of a WeChat data folder written
// into the gallery's machine: landing page, scanning, result, the picture
// grid and the file list, the empty result, a tile under the pointer, and the
// clean's question and failure report.

#include "gallery.h"

#include "kit/ui/cleandialogs.h"
#include "platform/environment.h"
#include "tools/demomachine/demomachine.h"
#include "wechat/ui/wechatcleanresultwidget.h"
#include "wechat/ui/wechatcleanwidget.h"
#include "wechat/ui/wechatthumbitemwidget.h"
#include "wechat/wechatscan.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QScopedPointer>
#include <QStackedWidget>

#include <cstdio>
#include <functional>

namespace {

// Creates the parent folders, then truncates or creates the file. It writes up to 4096 random
// bytes and resizes the file to the full size: for 86 MB that is 4096 random bytes, with the rest
// added by resize. It returns false if open, the write or the resize fails. The mkpath result is
// not checked; open fails instead.
bool writeFileOfSize(const QString& path, qint64 size, QRandomGenerator& rng)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // qMin keeps the size within int before the cast. The buffer is left uninitialised because the
    // loop overwrites every byte.
    QByteArray head(int(qMin<qint64>(size, 4096)), Qt::Uninitialized);
    for (char& c : head)
        c = char(rng.bounded(256));
    return f.write(head) == head.size() && f.resize(size);
}

// A WeChat data folder with something in every category.
bool writeSampleData(const QString& root)
{
    const QString fs = root + QStringLiteral("/wxid_gallery2026/FileStorage");
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator rng(2026);
    const qint64 MB = 1024 * 1024;
    // 22 pictures go under Image and 7 under Cache.
    bool ok = demo::writePictures(fs + QStringLiteral("/Image/2026-12"), 22, QStringLiteral("IMG_202612%1.jpg"), 11)
           && demo::writePictures(fs + QStringLiteral("/Cache/2026-12"), 7, QStringLiteral("%1.jpg"), 12);
    const QList<QPair<QString, qint64>> files = {
        {fs + QStringLiteral("/Video/2026-12/年会彩排.mp4"), 86 * MB},
        {fs + QStringLiteral("/Video/2026-12/宝宝第一次走路.mp4"), 41 * MB},
        {fs + QStringLiteral("/Video/2026-11/VID_20261130.mp4"), 12 * MB},
        {fs + QStringLiteral("/File/2026-12/2026年度预算表（最终版）.xlsx"), 3 * MB + 120000},
        {fs + QStringLiteral("/File/2026-12/项目周报-第49周.docx"), 860000},
        {fs + QStringLiteral("/File/2026-11/一份名字非常非常长的会议纪要文件需要在列表里完整显示出来吗.pdf"), 2 * MB},
        {fs + QStringLiteral("/File/2026-11/安装包.zip"), 64 * MB},
        {fs + QStringLiteral("/Sns/Cache/5f/1a2b3c.dat"), 420000},
        {fs + QStringLiteral("/Sns/Cache/5f/9e8d7c.dat"), 380000},
        {fs + QStringLiteral("/Sns/Cache/a0/77aa01.dat"), 250000},
        {root + QStringLiteral("/wxid_gallery2026/xlog/Weixin_20261212.xlog"), 6 * MB},
        {root + QStringLiteral("/wxid_gallery2026/xlog/Weixin_20261213.xlog"), 2 * MB},
    };
    // ok && short-circuits, so after the first failure no further file is written.
    for (const auto& f : files)
        ok = ok && writeFileOfSize(f.first, f.second, rng);
    return ok;
}

// Polls done() and runs events for up to 20 ms per pass, until done() is true or ms have passed
// (10 s by default). It gives no sign of a timeout. The final processEvents lets the last change
// paint before a shot.
template <typename Done>
void waitFor(Done done, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QApplication::processEvents();
}

// Done only when every thumbnail tile in body has its picture. A body with no tiles counts as done
// at once.
void waitForThumbnails(QWidget* body)
{
    waitFor([body] {
        for (WeChatThumbItemWidget* t : body->findChildren<WeChatThumbItemWidget*>())
            if (!t->hasPicture())
                return false;
        return true;
    });
}

// Returns the first checkbox under body whose text is exactly 全选, or nullptr if there is none.
QCheckBox* selectAllBox(QWidget* body)
{
    for (QCheckBox* b : body->findChildren<QCheckBox*>())
        if (b->text() == QStringLiteral("全选"))
            return b;
    return nullptr;
}

void weChatPages(GalleryContext& w)
{
    const QString root =
        kplat::knownFolderPath(kplat::KnownFolder::Documents) + QStringLiteral("/WeChat Files");
    // Without the sample folder there is nothing to scan, so the function reports to stderr and
    // saves nothing.
    if (!writeSampleData(root)) {
        std::fprintf(stderr, "ui-gallery: cannot write the sample WeChat folder\n");
        return;
    }

    auto* page = new WeChatCleanWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 2));
    window->show();
    w.save(QStringLiteral("wechat-landing"), window.data());

    page->onStartScan();
    // The page asks for its cache first and scans after the answer: wait
    // for the result view to leave its scanning state.
    WeChatCleanResultWidget* view = page->resultView();
    // All three flags must clear, and the wait is allowed up to 30 s.
    waitFor([page, view] { return !page->isScanning() && !page->isRestoring() && !view->isScanning(); }, 30000);
    // Copied here because the scanning shot below rebuilds its progress from this result after the
    // view has moved on.
    const WeChatCleanScanResult result = view->result();
    w.save(QStringLiteral("wechat-result"), window.data());

    // The picture grid with a few ticks, and a tile under the pointer.
    view->toggleCategory(QStringLiteral("chat_images"));
    QWidget* images = view->categoryBody(QStringLiteral("chat_images"));
    if (images) {
        const auto tiles = images->findChildren<WeChatThumbItemWidget*>();
        // Ticks tiles 0, 1, 4 and 7, each only if it exists.
        for (int i : {0, 1, 4, 7})
            if (i < tiles.size())
                tiles.at(i)->checkBox()->setChecked(true);
        waitForThumbnails(images);
        // Tile 8 needs at least nine tiles. A synthetic Enter event gives it the hover look
        // without moving the pointer.
        if (tiles.size() > 8) {
            QEvent enter(QEvent::Enter);
            QApplication::sendEvent(tiles.at(8), &enter);
        }
    }
    w.save(QStringLiteral("wechat-result-images"), window.data());
    view->toggleCategory(QStringLiteral("chat_images"));

    // The file list, all ticked.
    view->toggleCategory(QStringLiteral("recv_files"));
    // Either a missing body or a missing 全选 box skips the tick, and the shot is still taken.
    if (QWidget* files = view->categoryBody(QStringLiteral("recv_files")))
        if (QCheckBox* all = selectAllBox(files))
            all->setChecked(true);
    w.save(QStringLiteral("wechat-result-files"), window.data());

    // The question before a clean and the report of one that failed.
    w.save(QStringLiteral("dialog-wechat-confirm"), grabMessageBox([page] {
        // askYesNo's box is grabbed with No as the button passed. The report box below gets Ok.
        askYesNo(page, QStringLiteral("微信专清"), QStringLiteral("是否确定要清理微信垃圾"));
    }, QMessageBox::No));
    w.save(QStringLiteral("dialog-wechat-failures"), grabMessageBox([page] {
        showPlainTextMessage(page, QMessageBox::Warning, QStringLiteral("微信专清"),
                             QStringLiteral("文件删除失败：C:\\Users\\gallery\\Documents\\WeChat Files\\wxid_gallery2026\\"
                                            "FileStorage\\File\\2026-11\\安装包.zip\n已清理微信文件：接收文件"));
    }, QMessageBox::Ok));

    // Scanning, with the figures of the first three categories found so far.
    view->beginScan();
    WeChatCleanScanProgress progress;
    for (int i = 0; i < result.categories.size(); ++i) {
        WeChatCategory c = result.categories.at(i);
        c.files.clear();
        if (i >= 3) {
            c.totalBytes = 0;
            c.fileCount = 0;
        }
        progress.totalBytes += c.totalBytes;
        progress.categories << c;
    }
    view->setScanningProgress(progress);
    w.save(QStringLiteral("wechat-scanning"), window.data());

    // Nothing found.
    WeChatCleanScanResult empty;
    for (const QString& key : weChatCategoryOrder())
        empty.categories << makeWeChatCategory(key);
    view->showResult(empty);
    w.save(QStringLiteral("wechat-empty"), window.data());

    // One tile close up, under the pointer and not.
    WeChatThumbItemWidget tile;
    tile.setCaption(QStringLiteral("126.43KB"));
    tile.setChecked(true);
    tile.loadThumbnail(root + QStringLiteral("/wxid_gallery2026/FileStorage/Image/2026-12/IMG_202612003.jpg"));
    tile.show();
    // Waits for the picture before the plain shot. Only then does it send Enter for the hover
    // shot.
    waitFor([&tile] { return tile.hasPicture(); });
    w.save(QStringLiteral("wechat-tile"), &tile);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&tile, &enter);
    w.save(QStringLiteral("wechat-tile-hover"), &tile);
}

} // namespace

// Registers weChatPages under this label.
KESTRUNE_GALLERY_PAGE("wechat cleaner", weChatPages)
