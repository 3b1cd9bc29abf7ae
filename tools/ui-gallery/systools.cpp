// The startup page and the tweak page, from real scans and checks of entries
// and tweak values written into the gallery's machine.

#include "gallery.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "systools/ui/accelerate.h"
#include "systools/ui/optimizewidget.h"
#include "systools/ui/startupitemcard.h"
#include "systools/ui/startupmodulewidget.h"
#include "systools/ui/toggleswitch.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QScopedPointer>
#include <QTimer>

#include <functional>

using kplat::Registry;
using kplat::RegValue;

namespace {

// Per-user Run key. The loop in seedRunEntries writes seven values under it, so these make up the
// per-user half of what the page scans.
const QString kRunCu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
// Machine-wide Run key. Only two values are written here, and the last step of startupPages
// unchecks their cards before the clean-up runs.
const QString kRunLm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

// Writes nine Run values and the program files behind most of them. The command lines cover
// several forms: a quoted path with arguments, an unquoted path with an argument, a bare file
// name, and a value name with a [DISABLED]_ prefix. One value, OldUpdater, points into a folder
// for which no file is ever written.
void seedRunEntries()
{
    // Name and command-line pairs, written in this order as REG_SZ values.
    const QList<QPair<QString, QString>> cu = {
        {QStringLiteral("WeChat"), QStringLiteral("\"C:\\Program Files (x86)\\Tencent\\WeChat\\WeChat.exe\" --autostart")},
        {QStringLiteral("CloudMusic"), QStringLiteral("\"C:\\Program Files (x86)\\Netease\\CloudMusic\\cloudmusic.exe\" --silent")},
        {QStringLiteral("OneDrive"), QStringLiteral("C:\\Users\\gallery\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe /background")},
        {QStringLiteral("BaiduNetdiskUpdateService"), QStringLiteral("\"C:\\Program Files\\Baidu\\updater.exe\"")},
        {QStringLiteral("[DISABLED]_Thunder"), QStringLiteral("\"C:\\Program Files (x86)\\Thunder\\Thunder.exe\" -StartType:Boot")},
        {QStringLiteral("ctfmon"), QStringLiteral("ctfmon.exe")},
        {QStringLiteral("OldUpdater"), QStringLiteral("\"C:\\Program Files\\Gone\\updater.exe\" /background")},
    };
    for (const auto& e : cu)
        Registry::setValue(kRunCu, e.first, RegValue::sz(e.second));
    // Stored with expandSz, so the value keeps %windir% unexpanded rather than a fixed path.
    Registry::setValue(kRunLm, QStringLiteral("SecurityHealth"),
                       RegValue::expandSz(QStringLiteral("%windir%\\system32\\SecurityHealthSystray.exe")));
    Registry::setValue(kRunLm, QStringLiteral("QQ"), RegValue::sz(QStringLiteral("\"C:\\Program Files (x86)\\Tencent\\QQNT\\QQ.exe\" /background")));
    // Writes a file at each target path. Nothing is written under the Gone folder, so OldUpdater's
    // command line names a missing file. The bare ctfmon.exe value has its file only in System32.
    for (const char* f : {"C:\\Program Files (x86)\\Tencent\\WeChat\\WeChat.exe",
                          "C:\\Program Files (x86)\\Netease\\CloudMusic\\cloudmusic.exe",
                          "C:\\Users\\gallery\\AppData\\Local\\Microsoft\\OneDrive\\OneDrive.exe",
                          "C:\\Program Files (x86)\\Thunder\\Thunder.exe", "C:\\Windows\\System32\\ctfmon.exe",
                          "C:\\Windows\\System32\\SecurityHealthSystray.exe",
                          "C:\\Program Files (x86)\\Tencent\\QQNT\\QQ.exe", "C:\\Program Files\\Baidu\\BaiduNetdisk.exe"})
        writeGalleryFile(QString::fromUtf8(f));
    // An updater without an icon of its own, beside its program: its card
    // shows the program's icon.
    writeGalleryFile(QStringLiteral("C:\\Program Files\\Baidu\\updater.exe"), QByteArrayLiteral("MZ without an icon"));
}

// Runs in a fixed order: seed the registry, clear the startup cache, build and show the page, then
// start the scan. The first shot is taken before waiting, so it catches the scanning state. Later
// shots change checkboxes and then run the clean-up on the same page.
void startupPages(GalleryContext& w)
{
    seedRunEntries();
    // Cleared after seeding and before the page is built, so the page starts with no startup cache
    // from an earlier run.
    CDataManager::instance()->clearStartupCache();
    auto* page = new Accelerate;
    // The scoped pointer deletes the window when the function returns. The page itself is never
    // deleted here.
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 7));
    window->show();
    // Started only after show(), and saved at once without waiting, which is what makes the next
    // shot a scanning one.
    page->preScan();
    w.save(QStringLiteral("startup-scanning"), window.data());
    GalleryContext::waitFor([page] { return !page->isScanning(); });
    w.save(QStringLiteral("startup-result"), window.data());

    // Two cards unchecked: fewer seconds, the same number of entries.
    const QList<StartupItemCard*> cards = page->currentUserSection()->cards();
    // The loop is bounded by cards.size(). With fewer than two cards it unchecks what there is,
    // and with none it does nothing.
    for (int i = 0; i < 2 && i < cards.size(); ++i)
        cards.at(i)->checkBox()->setChecked(false);
    w.save(QStringLiteral("startup-partly-checked"), window.data());

    // The details dialog needs a card. It uses the last per-user card, which the loop above left
    // checked whenever there are three or more cards.
    if (!cards.isEmpty()) {
        // exec() runs its modal loop inside grabModal. The scoped pointer frees the dialog once
        // the grab is done.
        QScopedPointer<QDialog> details(createStartupDetailsDialog(cards.last()->item(), page->currentUserSection()));
        w.save(QStringLiteral("startup-details"), GalleryContext::grabModal(window.data(), [&] { details->exec(); }));
    }

    // "一键加速" with the all-users entries left alone.
    for (StartupItemCard* c : page->allUsersSection()->cards())
        c->checkBox()->setChecked(false);
    // Called directly instead of through a button click. By now every all-users card and the first
    // two per-user cards are unchecked.
    page->onCleanupClicked();
    w.save(QStringLiteral("startup-after-accelerate"), window.data());
}

// Sets two Explorer Advanced values, then waits for the tweak page to list 13 items before the
// list shot. A failure box is grabbed over that page. The last shot is a separate white panel
// holding one unchecked and one checked ToggleSwitch.
void optimizePages(GalleryContext& w)
{
    const QString advanced = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced");
    // HideFileExt 0 means Explorer shows file extensions, and Hidden 2 means it does not show
    // hidden files.
    Registry::setValue(advanced, QStringLiteral("HideFileExt"), RegValue::dword(0));
    Registry::setValue(advanced, QStringLiteral("Hidden"), RegValue::dword(2));
    // Cleared after the values are written, so the page does not start from an earlier optimize
    // cache.
    CDataManager::instance()->clearOptimizeCache();
    auto* page = new OptimizeWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 8));
    window->show();
    page->preScan();
    // runPage() is tested for null before items() is called. The wait ends only when exactly 13
    // items are listed.
    GalleryContext::waitFor([page] { return page->runPage() && page->runPage()->items().size() == 13; });
    w.save(QStringLiteral("optimize-list"), window.data());

    // The box is modal, so it is opened inside grabModal's callback and captured from there.
    w.save(QStringLiteral("optimize-failure"), GalleryContext::grabModal(window.data(), [&] {
               showOptimizeFailure(page->runPage(), QMessageBox::Warning, QStringLiteral("提示"),
                                   QStringLiteral("处理失败，请重试。"));
           }));

    // The panel is a stack object that parents the layout and both switches, so all of them go
    // away with it at return.
    QWidget panel;
    panel.setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    auto* row = new QHBoxLayout(&panel);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(24);
    auto* off = new ToggleSwitch(&panel);
    auto* on = new ToggleSwitch(&panel);
    on->setChecked(true);
    row->addWidget(off);
    row->addWidget(on);
    panel.show();
    // setChecked(true) does not put offset() at 20 straight away, so the shot waits until the
    // checked switch reports 20.
    GalleryContext::waitFor([on] { return on->offset() == 20; });
    w.save(QStringLiteral("toggle-switch"), &panel);
}

} // namespace

// Registers startupPages under this label. The next line does the same for the tweak page.
KESTRUNE_GALLERY_PAGE("startup page", startupPages)
KESTRUNE_GALLERY_PAGE("tweak page", optimizePages)
