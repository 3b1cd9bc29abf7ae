// The tray program's tip popup, filled from a clean.db the main program's
// store wrote: a tip with its number filled in, and the junk headline.

#include "gallery.h"

#include "fakemachine.h"

#include "store/cleandb.h"
#include "store/datamanager.h"
#include "store/tipitem.h"
#include "tray/ui/notifywidget.h"
#include "tray/ui/traydaemon.h"

#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSqlDatabase>

namespace {

// The popup over a plain desktop colour, so its rounded corners show.
QImage onDesktop(BottomRightNotifyWidget& popup)
{
    const QImage shot = GalleryContext::grabImage(&popup);
    QImage out(shot.size(), QImage::Format_ARGB32);
    out.setDevicePixelRatio(shot.devicePixelRatio());
    out.fill(QColor(0x3A, 0x6E, 0xA5));
    QPainter p(&out);
    p.drawImage(QPoint(0, 0), shot);
    return out;
}

void trayPages(GalleryContext& w)
{
    FakeMachine machine(237.9, 152.3);
    QSqlDatabase db;
    const QDateTime now = QDateTime::currentDateTime();
    if (!openThreadCleanDb(&db) || !ensureCacheSchema(db)
        || !writeScanCacheSummary(db, QStringLiteral("cclean"), 13035747634LL, 0, 120, now)
        || !writeScanCacheSummary(db, QStringLiteral("wechat_clean"), 648324710LL, 0, 86, now))
        return;
    {
        BottomRightNotifyWidget popup(nullptr, nullptr);
        popup.reopen();   // no tips yet: the junk headline
        w.save(QStringLiteral("tray-popup-junk"), onDesktop(popup));
    }
    TipItem tip;
    tip.nid = 1;
    tip.title = QStringLiteral("C盘有%1G垃圾待清理");
    tip.desc = QStringLiteral("上次扫描发现%1G可清理文件，一键清理，释放C盘空间");
    if (!CDataManager::instance()->saveTips({tip}, 60))
        return;
    {
        BottomRightNotifyWidget popup(nullptr, nullptr);
        popup.reopen();
        w.save(QStringLiteral("tray-popup-tip"), onDesktop(popup));
    }

    // The daemon itself: its menu, and its popup after a click that could
    // not start the main program (the gallery's machine has none).
    TrayDaemon daemon;
    if (QMenu* menu = daemon.trayMenu()) {
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
        w.save(QStringLiteral("tray-menu"), menu);
    }
    if (BottomRightNotifyWidget* popup = daemon.popup()) {
        popup->reopen();
        popup->cleanButton()->click();
        w.save(QStringLiteral("tray-popup-cannot-open"), onDesktop(*popup));
        popup->hide();
    }
}

} // namespace

KESTRUNE_GALLERY_PAGE("tray popup", trayPages)
