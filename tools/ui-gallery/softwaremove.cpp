// The program mover's pages and dialogs, from a real listing of programs
// written into a machine of their own, one of them really moved to D:.

#include "fakemachine.h"
#include "gallery.h"

#include "tools/demomachine/demoexe.h"

#include "kit/ui/cleandialogs.h"
#include "movers/ui/softwaremovedialogs.h"
#include "movers/ui/softwaremoverunwidget.h"
#include "movers/ui/softwaremovewidget.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopedPointer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

using kplat::RegValue;

namespace {

// Registry root of the 64-bit uninstall entries; each sample's key name is appended to it or to
// the Wow6432Node root below.
const QString kUninstall = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString kUninstall32 =
    QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");

// A seeded program: key is the uninstall subkey and also the base of its icon program's name,
// estimatedKb of zero means no EstimatedSize value is written, and msi adds WindowsInstaller.
struct Sample {
    QString key;
    QString name;
    QString folder;
    quint32 estimatedKb;
    bool msi;
};

// Writes size bytes of 'x' at the host path that stands for the given Windows path, creating its
// folders first; if the file cannot be opened nothing is written and nothing is reported.
void writeFile(const QString& windowsPath, int size)
{
    const QString host = kplat::hostPath(windowsPath);
    QDir().mkpath(QFileInfo(host).path());
    QFile f(host);
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(size, 'x'));
}

void seedPrograms()
{
    // The samples mix 64-bit and (x86) folders, one installer-database entry, and one entry with
    // no size estimate, a name too long for its column and a deep folder.
    const QList<Sample> samples = {
        {QStringLiteral("WeChat"), QStringLiteral("微信"), QStringLiteral("C:\\Program Files (x86)\\Tencent\\WeChat"), 520000, false},
        {QStringLiteral("QQ"), QStringLiteral("腾讯QQ"), QStringLiteral("C:\\Program Files (x86)\\Tencent\\QQNT"), 780000, false},
        {QStringLiteral("Kingsoft Office"), QStringLiteral("WPS Office"), QStringLiteral("C:\\Program Files (x86)\\Kingsoft\\WPS Office"), 1200000, false},
        {QStringLiteral("CloudMusic"), QStringLiteral("网易云音乐"), QStringLiteral("C:\\Program Files (x86)\\Netease\\CloudMusic"), 380000, false},
        {QStringLiteral("7-Zip"), QStringLiteral("7-Zip 23.01 (x64)"), QStringLiteral("C:\\Program Files\\7-Zip"), 5800, false},
        {QStringLiteral("{7B1A9C44}"), QStringLiteral("Python 3.12.1 (64-bit)"), QStringLiteral("C:\\Program Files\\Python312"), 110000, true},
        {QStringLiteral("Notes"), QStringLiteral("墨记笔记（一个名字很长很长的笔记软件需要截断显示）"),
         QStringLiteral("C:\\Program Files\\MojiNotes\\一个很深的安装目录\\第二层\\第三层"), 0, false},
    };
    for (const Sample& s : samples) {
        // A folder containing "(x86)" selects the Wow6432Node root: WeChat is written under it,
        // 7-Zip under the 64-bit root.
        const QString key = (s.folder.contains(QStringLiteral("(x86)")) ? kUninstall32 : kUninstall) + s.key;
        kplat::Registry::setValue(key, QStringLiteral("DisplayName"), RegValue::sz(s.name));
        kplat::Registry::setValue(key, QStringLiteral("InstallLocation"), RegValue::sz(s.folder));
        if (s.estimatedKb)
            kplat::Registry::setValue(key, QStringLiteral("EstimatedSize"), RegValue::dword(s.estimatedKb));
        if (s.msi)
            kplat::Registry::setValue(key, QStringLiteral("WindowsInstaller"), RegValue::dword(1));
        // With an estimate, app.exe is 4096 bytes; the entry without one gets 3 MiB plus 512 bytes
        // (3146240), so its folder still has a real size on disk.
        writeFile(s.folder + QStringLiteral("\\app.exe"), s.estimatedKb ? 4096 : 3 * 1024 * 1024 + 512);
        // The program's own icon, as its entry names it.
        const QString exe = s.folder + QStringLiteral("\\") + s.key.toLower().remove(QLatin1Char(' ')) + QStringLiteral(".exe");
        // The icon program's name is the key lowercased with spaces removed, so "Kingsoft Office"
        // gives "kingsoftoffice.exe"; it is written at 64 KiB with the gallery's artwork for that
        // path.
        demo::writeProgram(kplat::hostPath(exe), galleryArtwork(exe), 64 * 1024, nullptr);
        // The ",0" suffix names the first icon inside that program.
        kplat::Registry::setValue(key, QStringLiteral("DisplayIcon"), RegValue::sz(exe + QStringLiteral(",0")));
    }
    // The one that is moved before the pictures are taken.
    const QString key = kUninstall + QStringLiteral("Foxglove");
    // This entry has no EstimatedSize and no DisplayIcon, and snap.exe of 2 MiB is the only file
    // in its folder.
    kplat::Registry::setValue(key, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("截图助手")));
    kplat::Registry::setValue(key, QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\Program Files\\Foxglove")));
    writeFile(QStringLiteral("C:\\Program Files\\Foxglove\\snap.exe"), 2 * 1024 * 1024);
}

// Spins the event loop while the run page is still filling its rows, giving up after about three
// seconds, then runs one more pass so the last rows are painted before a picture is taken.
void settle(SoftwareMoveRunWidget* run)
{
    QElapsedTimer t;
    t.start();
    while (run->isFilling() && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
}

// Clicks every push button whose text matches, not only the first one found.
void clickButton(QWidget* w, const QString& text)
{
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            b->click();
}

void softwareMovePages(GalleryContext& w)
{
    FakeMachine machine(237.9, 152.3);
    if (!machine.isValid()) {
        std::fprintf(stderr, "ui-gallery: cannot make the program mover's machine\n");
        return;
    }
    CDataManager* dm = CDataManager::instance();
    dm->forgetHeldResults();
    seedPrograms();
    QList<SoftwareMoveItem> items = dm->listMovableSoftware({});
    // Only the 截图助手 entry is moved, through the data manager itself; a failed move is printed and
    // the pictures are taken anyway.
    for (const SoftwareMoveItem& item : items) {
        if (item.name == QStringLiteral("截图助手")) {
            QString error;
            if (!dm->moveSoftware(item, QStringLiteral("D:\\软件搬家文件夹"), &error))
                std::fprintf(stderr, "ui-gallery: the sample move failed: %s\n", qPrintable(error));
        }
    }
    // The listing is read again so the moved program shows its state after the move.
    items = dm->listMovableSoftware({});

    {
        // The home page's window lives only inside this block, so it is destroyed before the mover
        // page's window is built.
        auto* home = new SoftwareMoveHomeWidget;
        QScopedPointer<QWidget> window(GalleryContext::windowWithPage(home, 5));
        window->show();
        w.save(QStringLiteral("software-move-landing"), window.data());
    }

    auto* page = new SoftwareMoveWidget;
    QScopedPointer<QWidget> window(GalleryContext::windowWithPage(page, 5));
    window->show();
    SoftwareMoveRunWidget* run = page->runPage();

    // A scan under way: the rows found so far, unsorted sizes still growing.
    SoftwareMoveScanProgress partial;
    // The partial snapshot holds the first three listed programs, and its total is the sum of
    // their sizes.
    partial.items = items.mid(0, 3);
    partial.total = 0;
    for (const SoftwareMoveItem& i : qAsConst(partial.items))
        partial.total += i.size;
    // The page's own scan is started and stopped at once, and the run page is then fed the partial
    // snapshot by hand.
    page->startScan();
    page->stopScan();
    run->startScanning();
    run->updateScanProgress(partial);
    settle(run);
    w.save(QStringLiteral("software-move-scanning"), window.data());

    // The full listing goes into the data manager's cache, and the page shows its result from
    // there.
    dm->setSoftwareMoveCache(items, false);
    page->showCachedResult();
    settle(run);
    w.save(QStringLiteral("software-move-result"), window.data());

    // An empty list shows the page's empty state; the cached result is then shown again so the
    // dialogs that follow sit over a filled page.
    run->setItems({});
    settle(run);
    w.save(QStringLiteral("software-move-empty"), window.data());
    page->showCachedResult();
    settle(run);

    // The working dialog of a move, then the finish dialogs.
    auto release = std::make_shared<std::atomic_bool>(false);
    QImage working;
    onNextModal([&](QWidget* d) {
        working = GalleryContext::windowWithDialog(window.data(), d);
        release->store(true);
    });
    // The work blocks until the modal dialog has been grabbed and the shared flag set, so the
    // picture shows the dialog while the move is still running.
    runMoveWithProgressDialog(page, 500 * 1024, false, [release] {
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    w.save(QStringLiteral("dialog-software-move-progress"), working);

    // Both finish dialogs, for a move and for a restore, are grabbed and closed through their 关闭
    // button.
    for (const bool restoring : {false, true}) {
        QImage done;
        onNextModal([&](QWidget* d) {
            done = GalleryContext::windowWithDialog(window.data(), d);
            clickButton(d, QStringLiteral("关闭"));
        });
        // The size given is 2 MiB plus 4 KiB, 2101248 bytes.
        showFinishDialog(page, 2 * 1024 * 1024 + 4096, restoring);
        w.save(restoring ? QStringLiteral("dialog-software-restore-done") : QStringLiteral("dialog-software-move-done"), done);
    }

    QImage warning;
    onNextModal([&](QWidget* d) {
        warning = GalleryContext::grabImage(d);
        qobject_cast<QMessageBox*>(d)->button(QMessageBox::Ok)->click();
    });
    showPlainTextMessage(page, QMessageBox::Warning, QStringLiteral("软件搬家"),
                         QStringLiteral("搬家后的目标目录校验失败。软件目前位于：D:/软件搬家文件夹/Foxglove"));
    w.save(QStringLiteral("dialog-software-move-failed"), warning);
    // The window is destroyed first, then the data manager's background writes are flushed and its
    // held results dropped, so the next page starts from a clean data manager.
    window.reset();
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
}

} // namespace

KESTRUNE_GALLERY_PAGE("program mover", softwareMovePages)
