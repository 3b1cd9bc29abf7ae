// The duplicate finder's pages and the cleaners' dialogs, from a real scan of
// files written into the gallery's machine.

#include "gallery.h"

#include "kit/ui/cleandialogs.h"
#include "dupes/refilescan.h"
#include "dupes/ui/refilegroupwidget.h"
#include "dupes/ui/refilehomewidget.h"
#include "dupes/ui/refilerunwidget.h"
#include "dupes/ui/refilewidget.h"
#include "platform/environment.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Copies of a few files across the user's folders, with modification times
// spread over the last months.
bool writeSampleFiles()
{
    using kplat::KnownFolder;
    // Each sample's bytes go to every one of its paths, so each sample yields one group of
    // identical files. Sizes differ from sample to sample, so no two groups match.
    const QString docs = kplat::knownFolderPath(KnownFolder::Documents);
    const QString down = kplat::knownFolderPath(KnownFolder::Downloads);
    const QString pics = kplat::knownFolderPath(KnownFolder::Pictures);
    const QString vids = kplat::knownFolderPath(KnownFolder::Videos);
    const QString music = kplat::knownFolderPath(KnownFolder::Music);
    struct Sample {
        qint64 size;
        QStringList paths;
    };
    const QList<Sample> samples = {
        {3 * 1024 * 1024 + 512, {pics + "/旅行/海边日落.jpg", pics + "/备份/海边日落 (1).jpg", down + "/海边日落.jpg"}},
        {12 * 1024 * 1024 + 9, {vids + "/毕业旅行vlog.mp4", down + "/毕业旅行vlog(1).mp4"}},
        {2 * 1024 * 1024 + 77, {down + "/项目资料.zip", docs + "/归档/项目资料.zip"}},
        {700 * 1024, {docs + "/季度报告.docx", down + "/季度报告(1).docx", docs + "/旧版/季度报告 - 副本.docx"}},
        {4 * 1024 * 1024 + 3, {music + "/夜曲.mp3", down + "/夜曲.mp3"}},
        {640 * 1024 + 1, {pics + "/证件照.png", docs + "/证件照(1).png"}},
        {96 * 1024, {docs + "/一个名字很长很长的会议纪要文件需要在列表中被截断显示.pdf", down + "/会议纪要.pdf"}},
    };
    // A fixed seed gives the same contents on every run.
    QRandomGenerator rng(42);
    int age = 3;
    for (const Sample& s : samples) {
        QByteArray data(int(s.size), Qt::Uninitialized);
        for (char& c : data)
            c = char(rng.bounded(256));
        for (const QString& p : s.paths) {
            QDir().mkpath(QFileInfo(p).absolutePath());
            QFile f(p);
            if (!f.open(QIODevice::ReadWrite | QIODevice::Truncate) || f.write(data) != data.size())
                return false;
            // Each file's time is age days and age hours back, and age grows by 7 per file: 3 days
            // 3 hours, then 10 days 10 hours, and so on.
            f.setFileTime(QDateTime::currentDateTime().addDays(-age).addSecs(-age * 3600),
                          QFileDevice::FileModificationTime);
            age += 7;
        }
    }
    return true;
}

// Waits up to 3 s while the run page is still building its list, serving events in 20 ms slices. A
// final pass lets the last layout be painted before a grab.
void settle(ReFileRunWidget* run)
{
    QElapsedTimer t;
    t.start();
    while (run->isBuilding() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

// The window with its mask, and the dialog laid over it.
QImage overlayShot(QWidget* window, QDialog* dialog)
{
    // The dialog is laid at the window's top-left corner at its logical size, while
    // GalleryContext::windowWithDialog centres it.
    QImage shot = GalleryContext::grabImage(window);
    const QImage over = GalleryContext::grabImage(dialog);
    QPainter p(&shot);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(over.size()) / over.devicePixelRatio()), over);
    return shot;
}

void dupesPages(GalleryContext& w)
{
    if (!writeSampleFiles()) {
        std::fprintf(stderr, "ui-gallery: cannot write the sample duplicates\n");
        return;
    }
    // A real scan of the sample files gives the groups that every shot below uses.
    const QList<ReFileGroup> groups = findDuplicateFiles(defaultScanRoots(), installedAppDirs());

    {
        auto* page = new ReFileHomeWidget;
        // Scoped so that the landing window is gone before the result window is made.
        QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 6));
        window->show();
        w.save(QStringLiteral("refile-landing"), window.data());
    }

    // The result, all types, then the pictures tab.
    auto* page = new ReFileWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 6));
    window->show();
    page->stack()->setCurrentWidget(page->runPage());
    ReFileRunWidget* run = page->runPage();
    run->setGroups(groups);
    settle(run);
    w.save(QStringLiteral("refile-result"), window.data());
    run->tabButton(QStringLiteral("image"))->click();
    settle(run);
    w.save(QStringLiteral("refile-result-images"), window.data());
    run->tabButton(QStringLiteral("video"))->click();
    settle(run);
    run->tabButton(QStringLiteral("all"))->click();
    run->dateSortButton()->click();
    settle(run);
    w.save(QStringLiteral("refile-result-by-date"), window.data());

    // A scan under way with the groups found so far.
    run->resetForScan();
    // The first two groups stand for what a scan has found so far.
    run->setPartialGroups(groups.mid(0, 2));
    settle(run);
    w.save(QStringLiteral("refile-scanning"), window.data());

    // Nothing found.
    run->setGroups({});
    settle(run);
    w.save(QStringLiteral("refile-empty"), window.data());

    // One group close up.
    if (!groups.isEmpty()) {
        ReFileGroupWidget group(groups.first());
        group.resize(665, group.sizeHint().height());
        group.show();
        w.save(QStringLiteral("refile-group"), &group);
    }

    // The cleaners' dialogs over the page.
    run->setGroups(groups);
    settle(run);
    // The worker reports 450 and then waits on this flag. The modal callback grabs the progress
    // dialog and then sets the flag, which lets the worker return true and
    // runCleanWithProgressDialog finish. The flag is held by a shared pointer, so the worker's
    // copy stays valid.
    auto release = std::make_shared<std::atomic_bool>(false);
    QImage progress;
    onNextModal([&](QWidget* d) {
        progress = overlayShot(window.data(), qobject_cast<QDialog*>(d));
        release->store(true);
    });
    runCleanWithProgressDialog(page, QStringLiteral("重复文件正在清理中，请稍后"), 1000,
                               [release](const CleanProgressReporter& report) {
                                   report(450);
                                   while (!release->load())
                                       QThread::msleep(5);
                                   return true;
                               });
    w.save(QStringLiteral("dialog-clean-progress"), progress);

    QImage done;
    // The shot is taken first, and then the dialog is closed through the button whose text matches
    // the literal.
    onNextModal([&](QWidget* d) {
        done = overlayShot(window.data(), qobject_cast<QDialog*>(d));
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("关闭"))
                b->click();
    });
    // 4 * 1024 * 1024 + 1536 = 4,195,840 bytes freed.
    showCleanDoneDialog(page, 4 * 1024 * 1024 + 1536);
    w.save(QStringLiteral("dialog-clean-done"), done);

    // The confirmation box is answered No once it has been grabbed.
    w.save(QStringLiteral("dialog-refile-confirm"), grabMessageBox([page] {
        askYesNo(page, QStringLiteral("重复文件"), QStringLiteral("是否确定要清理重复文件"));
    }, QMessageBox::No));
    w.save(QStringLiteral("dialog-refile-failures"), grabMessageBox([page] {
        // The text carries markup characters, so the shot shows how the plain-text message
        // presents them.
        showPlainTextMessage(page, QMessageBox::Warning, QStringLiteral("重复文件"),
                             QStringLiteral("以下文件清理失败：\nC:/Users/gallery/Downloads/<b>项目资料</b>.zip（文件正在被使用）\n"
                                            "C:/Users/gallery/Music/夜曲.mp3（最后一份副本，已保留）"));
    }, QMessageBox::Ok));
}

} // namespace

KESTRUNE_GALLERY_PAGE("duplicate finder", dupesPages)
