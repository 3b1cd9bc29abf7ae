// The main window: the home page in its three states with figures in the
// caches, a feature row's plain page, the title menu and the personal centre
// over the shaded window.

#include "gallery.h"

#include "app/window/apptitlebarwidget.h"
#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "server/ui/personalcenterdialog.h"
#include "store/datamanager.h"

#include <QApplication>
#include <QFrame>
#include <QPainter>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr qint64 MiB = 1048576;
constexpr qint64 GiB = 1073741824;

MainWindowOptions pictureOptions()
{
    MainWindowOptions o;
    o.startBackgroundWork = false;
    return o;
}

// Figures as the features leave them after their scans.
void fillCaches()
{
    CDataManager* dm = CDataManager::instance();
    CCleanScanResult junk;
    junk.totalBytes = 2 * GiB + 358 * MiB;
    junk.selectedBytes = 1 * GiB + 912 * MiB;
    dm->setCleanScanResult(junk, false);
    FileMoveGroup big;
    big.category = QStringLiteral("视频");
    big.totalSize = 6 * GiB + 420 * MiB;
    dm->setFileMoveCache({big}, false);
    DirMoveEntry downloads{QStringLiteral("downloads"), QStringLiteral("下载"), QString(), 3 * GiB + 77 * MiB};
    dm->setDirMoveCache({downloads}, false);
    ReFileGroup dupes;
    dupes.reclaimableBytes = 128 * MiB;
    dm->setReFileCache({dupes}, false);
    StartupItem item;
    item.name = QStringLiteral("Updater");
    dm->setStartupItems({item, item, item}, {item}, {}, false);
}

void clearCaches()
{
    CDataManager::instance()->clearAllCaches();
    CDataManager::instance()->flushBackgroundWrites();
}

// The window's picture with a top-level popup or dialog drawn at its place.
QImage withOverlay(QWidget* window, QWidget* overlay)
{
    QImage shot = GalleryContext::grabImage(window);
    const QImage over = GalleryContext::grabImage(overlay);
    QPainter p(&shot);
    const QPoint at = overlay->frameGeometry().topLeft() - window->frameGeometry().topLeft();
    p.drawImage(QRectF(at, QSizeF(overlay->size())), over);
    return shot;
}

void mainWindowPages(GalleryContext& g)
{
    fillCaches();
    {
        MainWindow window(nullptr, pictureOptions());
        window.titleBar()->setUserName(QStringLiteral("小明的电脑"));
        window.refreshMenuBadges();
        window.refreshMenuBadges();   // stable figures open the rows
        window.show();
        g.save(QStringLiteral("mainwindow-home-found"), &window);

        // Scanning: a scan that waits until the picture is taken.
        std::atomic<bool> release{false};
        window.homePage()->setScanFunction([&release](const CDataManager::JunkScanProgress&) {
            while (!release.load() && !QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(5);
            return CCleanScanResult();
        });
        window.homePage()->startOneClickScan();
        window.refreshMenuBadges();
        QApplication::processEvents();
        g.save(QStringLiteral("mainwindow-home-scanning"), &window);
        release = true;
        while (window.homePage()->isScanRunning())
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    clearCaches();
    {
        MainWindow window(nullptr, pictureOptions());
        window.show();
        g.save(QStringLiteral("mainwindow-home-idle"), &window);

        window.titleBar()->showTitleMenu();
        QFrame* menu = window.titleBar()->titleMenuPopup();
        g.save(QStringLiteral("title-menu"), withOverlay(&window, menu));
        menu->hide();
    }
    {
        // A row whose feature page is not built yet.
        MainWindow window(nullptr, pictureOptions());
        window.show();
        window.selectRow(2);
        g.save(QStringLiteral("mainwindow-plain-row"), &window);
    }
    {
        // The personal centre over the shaded window, as the avatar opens it.
        MainWindow window(nullptr, pictureOptions());
        window.titleBar()->setUserName(QStringLiteral("小明的电脑"));
        window.show();
        auto* shade = new QWidget(&window);
        shade->setAttribute(Qt::WA_StyledBackground);
        shade->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, 88);"));
        shade->setGeometry(window.rect());
        shade->show();
        auto* dialog = new PersonalCenterDialog(&window);
        dialog->show();
        const QRect r = dialog->frameGeometry();
        dialog->move(window.frameGeometry().center() - QPoint(r.width() / 2, r.height() / 2));
        g.save(QStringLiteral("personal-centre-over-window"), withOverlay(&window, dialog));
        dialog->hide();
    }
}

} // namespace

QWidget* buildMainWindowWithPage(QWidget* page, int navigationRow)
{
    auto* window = new MainWindow(nullptr, pictureOptions());
    window->refreshMenuBadges();
    window->refreshMenuBadges();
    window->setPageForRow(navigationRow, page);
    window->selectRow(navigationRow);
    return window;
}

KESTRUNE_GALLERY_PAGE("main window", mainWindowPages)
