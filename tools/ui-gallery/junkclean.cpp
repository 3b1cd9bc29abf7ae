// The junk cleaner's pages, from a real scan of a demo machine: the run page
// while scanning and with its result, the detail dialog of a card, the
// progress ring and the two dialogs after a clean.

#include "gallery.h"

#include "fakemachine.h"

#include "kit/ui/overlaydialog.h"
#include "junkclean/junkscan.h"
#include "junkclean/junkselection.h"
#include "junkclean/ui/ccleanrunwidget.h"
#include "junkclean/ui/cleandetaildialog.h"
#include "junkclean/ui/junkcleandialogs.h"
#include "platform/machine.h"
#include "store/datamanager.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Takes the picture of the modal dialog that the next call opens, then
// presses its button of the given object name (or rejects it).
void captureNextModal(QWidget* window, QImage* shot, const char* button)
{
    QTimer::singleShot(50, window, [=] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *shot = GalleryContext::windowWithDialog(window, dialog);
        if (auto* b = button ? dialog->findChild<QPushButton*>(QLatin1String(button)) : nullptr)
            b->click();
        else
            dialog->reject();
    });
}

const CCleanItem* detailSample(const CCleanScanResult& r)
{
    const CCleanItem* best = nullptr;
    for (const CCleanItem& i : r.softwareItems) {
        if (!i.expandable || i.subItems.isEmpty())
            continue;
        if (i.name == QStringLiteral("临时文件"))
            return &i;
        if (!best || i.subItems.size() > best->subItems.size())
            best = &i;
    }
    return best;
}

void junkCleanPages(GalleryContext& w)
{
    DemoMachine machine;
    if (!machine.ok())
        return;
    const CCleanScanResult result = CDataManager::instance()->scanJunk();
    // Scanned again with a clock that runs 1 s per reading, so that the scan
    // reports at every file: the snapshot shown is the first that holds
    // about half of the software junk.
    qint64 fakeMs = 0;
    junkscantest::setClock([&fakeMs] { return fakeMs += 1000; });
    const qint64 half = totalBytesOf(result.softwareItems) / 2;
    CCleanScanResult snapshot;
    CDataManager::instance()->scanJunk([&snapshot, half](const CCleanScanResult& s, const QString&) {
        if (totalBytesOf(snapshot.softwareItems) < half)
            snapshot = s;
    });
    junkscantest::setClock({});

    {
        auto* page = new CCleanRunWidget;
        QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 1));
        window->show();
        page->updateScanProgress(snapshot, snapshot.currentPath);
        w.save(QStringLiteral("junkclean-scanning"), window.data());
    }

    auto* page = new CCleanRunWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 1));
    window->show();
    page->setScanResult(result);
    w.save(QStringLiteral("junkclean-run"), window.data());
    // The whole scrolled content: every card of both categories.
    if (auto* scroll = page->findChild<QScrollArea*>())
        w.save(QStringLiteral("junkclean-run-cards"), scroll->widget());

    // The detail dialog of a software card.
    if (const CCleanItem* sample = detailSample(page->result())) {
        CCleanDetailDialog dialog(*sample, page);
        dialog.show();
        // The first row with folders, opened.
        for (const DetailRow& row : dialog.rows()) {
            if (!row.children.isEmpty() && row.expandButton) {
                row.expandButton->click();
                break;
            }
        }
        QCoreApplication::processEvents();
        w.save(QStringLiteral("junkclean-detail"), &dialog);
    }

    // The progress ring part-way, over the window.
    {
        QDialog* dialog = createJunkCleanDialog(page);
        JunkCleanRing* ring = JunkCleanRing::of(dialog);
        for (int i = 0; i < 40; ++i)
            ring->tick();
        openWithDimMask(dialog, page);
        QCoreApplication::processEvents();
        w.save(QStringLiteral("junkclean-ring"), GalleryContext::windowWithDialog(window.data(), dialog));
        dialog->setProperty("cleanupFinished", true);
        dialog->accept();
        delete dialog;
    }

    QImage done;
    captureNextModal(window.data(), &done, "acceptButton");
    showJunkCleanDoneDialog(page, 2.37);
    w.save(QStringLiteral("junkclean-done"), done);

    QImage remaining;
    captureNextModal(window.data(), &remaining, "rejectButton");
    showRemainingSpaceDialog(page, result.totalBytes / 1073741824.0);
    w.save(QStringLiteral("junkclean-remaining"), remaining);
}

} // namespace

KESTRUNE_GALLERY_PAGE("junk cleaner", junkCleanPages)
