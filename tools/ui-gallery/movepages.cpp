// The folder mover's and the large-file mover's pages and dialogs, from real
// scans of a demo machine on which a folder and a large file were already
// moved by the movers' engines.

#include "gallery.h"

#include "fakemachine.h"

#include "movers/dirmoverecords.h"
#include "movers/largefilescan.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "movers/ui/filemoverestorewidget.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/filemovewidget.h"
#include "movers/ui/moverdialogs.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "store/cachetables.h"
#include "store/datamanager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// The window with its mask and an overlay dialog (as large as the window).
QImage overlayShot(QWidget* window, QWidget* dialog)
{
    QImage shot = GalleryContext::grabImage(window);
    const QImage over = GalleryContext::grabImage(dialog);
    QPainter p(&shot);
    p.drawImage(QRectF(QPointF(0, 0), QSizeF(over.size()) / over.devicePixelRatio()), over);
    return shot;
}

// A working dialog held at about half way while its picture is taken.
QImage workingShot(QWidget* window, QWidget* page, bool restoring)
{
    auto release = std::make_shared<std::atomic_bool>(false);
    QImage shot;
    onNextModal([&](QWidget* d) {
        shot = overlayShot(window, d);
        release->store(true);
    });
    runDirMoveDialog(page, 1000, restoring, [release](const MoveProgressCallback& progress) {
        progress(450);
        while (!release->load())
            QThread::msleep(5);
        return true;
    });
    return shot;
}

QImage doneShot(QWidget* window, const std::function<void()>& open)
{
    QImage shot;
    onNextModal([&](QWidget* d) {
        shot = overlayShot(window, d);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("关闭"))
                b->click();
    });
    open();
    return shot;
}

void dirMovePages(GalleryContext& w)
{
    DemoMachine machine(true);
    if (!machine.ok())
        return;
    auto* page = new DirMoveWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 4));
    window->show();
    w.save(QStringLiteral("dirmove-landing"), window.data());

    // A scan under way, from the snapshot the worker gives after the first
    // two folders.
    DirMoveRunWidget* run = page->runPage();
    page->stack()->setCurrentWidget(run);
    QList<DirMoveEntry> entries = buildDirMoveEntries();
    DirMoveScanWorker sizing;
    sizing.setEntries(entries.mid(0, 2));
    sizing.run();
    DirMoveScanProgress snapshot;
    snapshot.items = entries;
    for (int i = 0; i < 2; ++i) {
        snapshot.items[i] = sizing.entries().at(i);
        snapshot.totalBytes += snapshot.items[i].size;
    }
    run->startScanning(entries);
    run->updateScanProgress(snapshot);
    w.save(QStringLiteral("dirmove-scanning"), window.data());

    // The real scan; the favorites were moved before: "还原".
    page->startScan();
    GalleryContext::waitFor([page] { return !page->isScanning() && !page->isRestoring() && page->isHistoryKnown(); });
    run->rowForKey(QStringLiteral("downloads"))->setCheckState(0, Qt::Checked);
    run->rowForKey(QStringLiteral("pictures"))->setCheckState(0, Qt::Checked);
    w.save(QStringLiteral("dirmove-result"), window.data());

    w.save(QStringLiteral("dialog-dirmove-working"), workingShot(window.data(), page, false));
    w.save(QStringLiteral("dialog-dirmove-restoring"), workingShot(window.data(), page, true));
    w.save(QStringLiteral("dialog-dirmove-done"), doneShot(window.data(), [page, run] {
        showDirMoveDoneDialog(page, run->sizeForKey(QStringLiteral("downloads")), false);
    }));
    w.save(QStringLiteral("dialog-dirmove-restored"), doneShot(window.data(), [page] {
        showDirMoveDoneDialog(page, 5 * 1024 + 120, true);
    }));
    for (int i = 0; i < run->tree()->topLevelItemCount(); ++i)
        run->tree()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    w.save(QStringLiteral("dialog-dirmove-none-chosen"),
           grabMessageBox([run] { run->moveButton()->click(); }, QMessageBox::Ok));

    // A one-click move of a folder with a song in use: the move is undone
    // and the page says why.
    kplat::faults::markInUse(kplat::knownFolderPath(kplat::KnownFolder::Music) + QStringLiteral("/夜曲.mp3"));
    run->rowForKey(QStringLiteral("music"))->setCheckState(0, Qt::Checked);
    QImage failed;
    auto* watch = new QTimer(page);
    watch->setInterval(20);
    QObject::connect(watch, &QTimer::timeout, watch, [&failed, watch] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        watch->stop();
        failed = GalleryContext::grabImage(box);
        box->button(QMessageBox::Ok)->click();
    });
    watch->start();
    run->moveButton()->click();
    delete watch;
    kplat::faults::reset();
    w.save(QStringLiteral("dialog-dirmove-failed"), failed);

    // The histories could not be read (SQLite's words for a damaged file):
    // the page says so and offers no move.
    run->setHistoryError(QStringLiteral("搬家记录读取失败：database disk image is malformed"));
    w.save(QStringLiteral("dirmove-history-unreadable"), window.data());
    run->setHistoryError(QString());
}

void fileMovePages(GalleryContext& w)
{
    DemoMachine machine(true);
    if (!machine.ok())
        return;
    auto* page = new FileMoveWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 3));
    window->show();
    w.save(QStringLiteral("filemove-landing"), window.data());

    // A scan under way: the real totals of the first three categories.
    const QList<LargeFileRule> rules = buildLargeFileRules();
    const QList<FileMoveGroup> found = scanLargeFiles(rules);
    FileMoveRunWidget* run = page->runPage();
    page->stack()->setCurrentWidget(run);
    run->startScanning(rules);
    LargeFileScanProgress progress;
    for (int i = 0; i < found.size(); ++i) {
        const qint64 bytes = i < 3 ? found.at(i).totalSize : 0;
        progress.categories.append({found.at(i).category, bytes, i < 3 ? int(found.at(i).files.size()) : 0});
    }
    progress.totalBytes = totalSize(found.mid(0, 3));   // a file in two of them once
    run->updateScanProgress(progress);
    w.save(QStringLiteral("filemove-scanning"), window.data());

    // The result of the page's own scan, the downloads open, two files chosen.
    page->startScan();
    GalleryContext::waitFor([page] { return !page->isScanning() && !page->isRestoring(); });
    run->toggleGroupExpanded(0);
    run->fileBox(0, 0)->click();
    run->fileBox(0, 2)->click();
    QApplication::processEvents();
    w.save(QStringLiteral("filemove-result"), window.data());
    run->toggleGroupExpanded(0);
    run->toggleGroupExpanded(1);
    run->toggleGroupExpanded(2);
    QApplication::processEvents();
    w.save(QStringLiteral("filemove-result-archives"), window.data());

    // The animation before a move, half way, then cancelled.
    QImage animation;
    onNextModal([&](QWidget* d) {
        animation = overlayShot(window.data(), d);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("×"))
                b->click();
    }, 620);
    runFileMoveDialog(page);
    w.save(QStringLiteral("dialog-filemove-animation"), animation);
    w.save(QStringLiteral("dialog-filemove-done"), doneShot(window.data(), [page] {
        showFileMoveDoneDialog(page, 5LL * 1024 * 1024 * 1024 + 300 * 1024 * 1024);
    }));

    // The history with the file moved earlier, and without any.
    QImage history;
    onNextModal([&](QWidget* d) {
        if (auto* dialog = qobject_cast<FileMoveRestoreWidget*>(d)) {
            history = GalleryContext::windowWithDialog(window.data(), dialog);
            dialog->reject();
        }
    });
    page->onHistoryClicked();
    w.save(QStringLiteral("dialog-filemove-history"), history);
    {
        FileMoveRestoreWidget empty(page);
        empty.setRecords({});
        empty.show();
        w.save(QStringLiteral("dialog-filemove-history-empty"), GalleryContext::windowWithDialog(window.data(), &empty));
    }
    for (int i = 0; i < 6; ++i)
        run->setGroupChecked(i, false);
    w.save(QStringLiteral("dialog-filemove-none-chosen"),
           grabMessageBox([run] { run->moveButton()->click(); }, QMessageBox::Ok));
}

} // namespace

KESTRUNE_GALLERY_PAGE("folder mover", dirMovePages)
KESTRUNE_GALLERY_PAGE("large-file mover", fileMovePages)
