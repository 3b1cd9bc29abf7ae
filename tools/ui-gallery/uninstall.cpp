// The uninstall page, from a real scan of Uninstall entries written into the
// gallery's machine: the list while scanning and after, both tabs, both sort
// columns, the question before a program's folder is removed, a refused
// folder, and a product of the Windows Installer removed by its tool.

#include "gallery.h"

#include "platform/paths.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "systools/ui/uninstallwidget.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopedPointer>
#include <QStackedWidget>
#include <QTreeWidget>

using kplat::Registry;
using kplat::RegValue;

namespace {

// Seed data for one Uninstall entry and the files behind it. seedPrograms turns each row into
// registry values plus files in the folder.
struct GalleryApp {
    // Subkey name under kUninstallRoot. For an Installer product it is also appended to
    // "MsiExec.exe /I".
    const char* key;
    // Written as DisplayName. rowNamed later matches this text against column 0 of the tree.
    const char* name;
    const char* folder;      // Windows form
    const char* uninstaller; // file name in the folder; empty: the Installer's product
    const char* program;     // the program itself, in the folder; empty: none
    // Written as the DWORD EstimatedSize.
    quint32 kb;
    // Written as InstallDate. An empty string writes no value at all.
    const char* date;
    // When false, UninstallString still names the file, but the file is not written.
    bool writeUninstaller;
};

// The rows cover these cases: an empty program, which leaves the folder holding only app.dat and
// any uninstaller; an empty date; an unwritten uninstaller; an empty uninstaller, meaning an
// Installer product; and the OldTool row. OldTool's folder is Program Files (x86) itself, and its
// uninstaller is a relative path inside a subfolder.
const GalleryApp kApps[] = {
    {"WeChat", "微信", "C:\\Program Files (x86)\\Tencent\\WeChat", "uninst.exe", "WeChat.exe", 520000, "20260912", true},
    {"QQ", "腾讯QQ", "C:\\Program Files (x86)\\Tencent\\QQNT", "uninst.exe", "QQ.exe", 780000, "20260601", true},
    {"DingTalk", "钉钉", "C:\\Program Files (x86)\\DingDing", "uninst.exe", "", 690000, "20251103", true},
    {"Kingsoft Office", "WPS Office", "C:\\Program Files (x86)\\Kingsoft\\WPS Office", "uninst.exe", "ksolaunch.exe", 1200000,
     "20250815", true},
    {"CloudMusic", "网易云音乐", "C:\\Program Files (x86)\\Netease\\CloudMusic", "uninst.exe", "cloudmusic.exe", 380000, "20260305",
     true},
    {"BaiduNetdisk", "百度网盘", "C:\\Program Files (x86)\\BaiduNetdisk", "uninst.exe", "BaiduNetdisk.exe", 410000, "20251012", true},
    {"Google Chrome", "Google Chrome", "C:\\Program Files\\Google\\Chrome\\Application", "setup.exe", "chrome.exe", 410000,
     "20261101", true},
    {"7-Zip", "7-Zip 23.01 (x64)", "C:\\Program Files\\7-Zip", "Uninstall.exe", "7zFM.exe", 5800, "20240110", true},
    {"SogouPinyin", "搜狗输入法 13.2正式版（含云输入、智能纠错与皮肤中心）", "C:\\Program Files (x86)\\SogouInput",
     "uninst.exe", "", 150000, "20260420", true},
    {"TencentVideo", "腾讯视频", "C:\\Program Files (x86)\\Tencent\\QQLive", "uninst.exe", "QQLive.exe", 640000, "", false},
    {"{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}", "Python 3.12.1 (64-bit)", "C:\\Program Files\\Python312", "", "python.exe", 110000,
     "20260120", true},
    {"Microsoft Edge", "Microsoft Edge", "C:\\Program Files (x86)\\Microsoft\\Edge\\Application", "setup.exe", "msedge.exe",
     560000, "20261120", true},
    {"OneDriveSetup.exe", "Microsoft OneDrive", "C:\\Users\\gallery\\AppData\\Local\\Microsoft\\OneDrive",
     "OneDriveSetup.exe", "OneDrive.exe", 290000, "20260102", true},
    {"Realtek Audio", "Realtek High Definition Audio Driver (Windows 10)", "C:\\Program Files\\Realtek\\Audio",
     "uninstall.exe", "", 96000, "20231201", true},
    // Registered with the shared Program Files folder as its own, without an uninstaller.
    {"OldTool", "旧版工具箱", "C:\\Program Files (x86)", "OldTool\\uninst.exe", "", 2048, "20220707", false},
};

// The Wow6432Node view of the machine-wide Uninstall key. Every entry in kApps is written under
// it.
const QString kUninstallRoot =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall");

// For each row it writes DisplayName, InstallLocation, EstimatedSize and an optional InstallDate.
// It then writes app.dat and the optional program file. Finally it writes either the Installer
// form or a quoted uninstaller path.
void seedPrograms()
{
    for (const GalleryApp& a : kApps) {
        const QString folder = QString::fromUtf8(a.folder);
        const QString key = kUninstallRoot + QLatin1Char('\\') + QString::fromUtf8(a.key);
        Registry::setValue(key, QStringLiteral("DisplayName"), RegValue::sz(QString::fromUtf8(a.name)));
        Registry::setValue(key, QStringLiteral("InstallLocation"), RegValue::sz(folder));
        Registry::setValue(key, QStringLiteral("EstimatedSize"), RegValue::dword(a.kb));
        // a.date[0] is zero only for an empty string. That is how the row without a date gets no
        // InstallDate value.
        if (a.date[0])
            Registry::setValue(key, QStringLiteral("InstallDate"), RegValue::sz(QString::fromLatin1(a.date)));
        // Every InstallLocation gets at least one file, so the folder exists on disk. For OldTool,
        // app.dat lands directly in the shared Program Files (x86).
        writeGalleryFile(folder + QStringLiteral("\\app.dat"));
        if (a.program[0])
            writeGalleryFile(folder + QLatin1Char('\\') + QString::fromUtf8(a.program));
        // With no uninstaller, the row becomes an Installer product: UninstallString is
        // "MsiExec.exe /I" followed by the key with no space, and WindowsInstaller is 1. The
        // continue skips the quoted path and its file.
        if (!a.uninstaller[0]) {
            Registry::setValue(key, QStringLiteral("UninstallString"),
                               RegValue::sz(QStringLiteral("MsiExec.exe /I") + QString::fromUtf8(a.key)));
            Registry::setValue(key, QStringLiteral("WindowsInstaller"), RegValue::dword(1));
            continue;
        }
        const QString uninstaller = folder + QLatin1Char('\\') + QString::fromUtf8(a.uninstaller);
        Registry::setValue(key, QStringLiteral("UninstallString"), RegValue::sz(QLatin1Char('"') + uninstaller + QLatin1Char('"')));
        if (a.writeUninstaller)
            writeGalleryFile(uninstaller);
    }
}

// Searches top-level rows in order and compares column 0 exactly. It returns the first match, or
// nullptr when no row matches, and each caller then skips its shot.
QTreeWidgetItem* rowNamed(QTreeWidget* tree, const QString& name)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name)
            return tree->topLevelItem(i);
    return nullptr;
}

// The landing shot is taken before preScan. Then come the scanning and list shots, a tab switch
// and two header clicks. Last are three actions on rows found by name: two that open a box, and
// one that starts the Installer and waits for the rescan.
void uninstallPages(GalleryContext& w)
{
    seedPrograms();
    CDataManager::instance()->clearInstalledAppsCache();
    auto* page = new UninstallWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 9));
    window->show();
    w.save(QStringLiteral("uninstall-landing"), window.data());

    // Fetched before the scan starts, so the waits below can poll it.
    UninstallRunWidget* run = page->runPage();
    page->preScan();
    w.save(QStringLiteral("uninstall-scanning"), window.data());
    GalleryContext::waitFor([run] { return !run->isScanning(); });
    w.save(QStringLiteral("uninstall-list"), window.data());

    // Switches to tab 2 for one shot, then back to tab 0, so both sort shots are taken on the
    // first tab.
    run->tabButton(2)->click();
    w.save(QStringLiteral("uninstall-system-tab"), window.data());
    run->tabButton(0)->click();
    // Each header is clicked once, and the list is saved after each click.
    run->dateHeaderButton()->click();
    w.save(QStringLiteral("uninstall-date-oldest"), window.data());
    run->sizeHeaderButton()->click();
    w.save(QStringLiteral("uninstall-size-largest"), window.data());

    // No uninstaller: the question before the folder goes (answered "no").
    if (QTreeWidgetItem* item = rowNamed(run->tree(), QStringLiteral("腾讯视频")))
        w.save(QStringLiteral("uninstall-ask-folder"),
               GalleryContext::grabModal(window.data(), [&] {
                   // Acts as a click in column 3 on that row. The wait stays inside the callback,
                   // so events keep running until the folder check ends and its box is up for
                   // grabModal.
                   run->onTreeItemClicked(item, 3);
                   // The folder is checked on a thread; the box follows.
                   GalleryContext::waitFor([run] { return !run->isRemovingFolder(); });
               }));
    // No uninstaller, and the folder is the shared Program Files folder.
    if (QTreeWidgetItem* item = rowNamed(run->tree(), QStringLiteral("旧版工具箱")))
        w.save(QStringLiteral("uninstall-refused-folder"),
               GalleryContext::grabModal(window.data(), [&] {
                   // The same click on the row whose InstallLocation is the shared Program Files
                   // (x86) folder.
                   run->onTreeItemClicked(item, 3);
                   // The folder is checked on a thread; the box follows.
                   GalleryContext::waitFor([run] { return !run->isRemovingFolder(); });
               }));

    // The Installer removes its product; the list follows after the rescan.
    if (QTreeWidgetItem* item = rowNamed(run->tree(), QStringLiteral("Python 3.12.1 (64-bit)"))) {
        // Run outside grabModal, so no box is captured for this row. The process id is read right
        // after the click, then polled until that process has stopped.
        run->onTreeItemClicked(item, 3);
        const qint64 pid = run->watchedProcessId();
        GalleryContext::waitFor([pid] { return !kplat::isProcessRunning(pid); });
        // Called directly once the process has ended. The rescan it leads to is then waited out
        // before the shot.
        run->onPostActionRefreshTimeout();
        GalleryContext::waitFor([run] { return !run->isScanning(); });
        w.save(QStringLiteral("uninstall-after-installer"), window.data());
    }
}

} // namespace

// Registers uninstallPages under this label.
KESTRUNE_GALLERY_PAGE("uninstall page", uninstallPages)
