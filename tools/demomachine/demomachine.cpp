/*
 * Builds a simulated Windows machine under opt.root: makeDemoMachine describes its memory and
 * drives through kplat::Machine::create, points KESTRUNE_MACHINE_ROOT at the root and reloads,
 * then fills the registry and files through kplat calls and the Writer helper. Writer maps Windows
 * paths to host paths and writes random or filled files, sparse above 64 KiB when asked. It also
 * writes program executables with icons from demoexe.h and per-program uninstaller copies. Its one
 * fixed-seed generator makes the content repeat from run to run. File steps are chained through
 * ok, and the first Writer error becomes the reported failure; writePictures paints gradient
 * images.
 */
#include "demomachine.h"
#include "demoexe.h"

#include "platform/commands.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/shelllinks.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>

#include <unistd.h>

namespace demo {

namespace {

using kplat::RegValue;

// Collects the first error message, the sparse mode and one random generator that every helper
// shares. Calling the helpers in the same order gives the same bytes each run, and reordering
// calls changes every later file's content.
struct Writer {
    QString error;
    bool sparse = true;
    QRandomGenerator rng{20261213};

    // Maps a Windows path such as C:\Users\… to its file on the host through kplat::hostPath.
    QString host(const QString& w) const { return kplat::hostPath(w); }

    // Writes a file of exactly size bytes, making its folder first, and dates its modification
    // time ageDays back; fill 0 means random bytes.
    bool file(const QString& windowsPath, qint64 size, char fill = 0, int ageDays = 3)
    {
        const QString p = host(windowsPath);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = f.errorString() + QStringLiteral(": ") + p;
            return false;
        }
        // Above 64 KiB in sparse mode, only 4096 random bytes are written and resize sets the
        // length: a 2048 MB file costs 4 KiB of data.
        if (sparse && size > (64 << 10)) {
            // Larger files are sparse past a unique head: the size is real, the
            // disk space is hardly used, and no two files look like duplicates.
            QByteArray head(4096, 0);
            for (char& c : head)
                c = char(rng.bounded(256));
            if (f.write(head) != head.size() || !f.resize(size)) {
                error = f.errorString();
                return false;
            }
        } else {
            // One chunk of at most 64 KiB is written repeatedly, so in non-sparse mode a large
            // file repeats the same 64 KiB.
            QByteArray chunk(int(qMin<qint64>(size, 1 << 16)), fill);
            if (fill == 0)
                for (char& c : chunk)
                    c = char(rng.bounded(256));
            // For example, 150000 bytes are written as 65536, 65536 and 18928.
            qint64 left = size;
            while (left > 0) {
                const qint64 n = qMin<qint64>(left, chunk.size());
                f.write(chunk.constData(), n);
                left -= n;
            }
        }
        f.close();
        // The file is reopened because setting a file time in Qt needs an open file; the write
        // above had to be closed first.
        const QDateTime t = QDateTime::currentDateTime().addDays(-ageDays);
        f.open(QIODevice::ReadWrite);
        f.setFileTime(t, QFileDevice::FileModificationTime);
        return true;
    }

    // A program of the machine: a small valid executable with its own icon.
    bool program(const QString& windowsPath, const char* artwork, qint64 size)
    {
        // The executable grows to size bytes, so the listed program size looks real while the head
        // is a working program.
        const QString p = host(windowsPath);
        QDir().mkpath(QFileInfo(p).absolutePath());
        return demo::writeProgram(p, QString::fromLatin1(artwork), size, &error);
    }

    // The program's own uninstaller (a copy of the demo uninstaller with the
    // run bit) as "uninst.exe" in its folder, with its settings beside it.
    bool uninstaller(const QString& program, const QString& folder, const QString& key, const QString& machineRoot,
                     int seconds)
    {
        // An earlier copy is removed first, because QFile::copy does not overwrite an existing
        // file.
        const QString target = host(folder + QStringLiteral("\\uninst.exe"));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::remove(target);
        if (!QFile::copy(program, target)
            || !QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther)) {
            error = QStringLiteral("cannot copy the uninstaller to ") + target;
            return false;
        }
        // uninst.ini beside the copy records the canonical uninstall key, the folder, the machine
        // root and a number of seconds; the step succeeds only if writing the settings reported no
        // error.
        QSettings ini(host(folder + QStringLiteral("\\uninst.ini")), QSettings::IniFormat);
        ini.beginGroup(QStringLiteral("Uninstall"));
        ini.setValue(QStringLiteral("Key"), kplat::Registry::canonicalKey(key));
        ini.setValue(QStringLiteral("Folder"), folder);
        ini.setValue(QStringLiteral("MachineRoot"), machineRoot);
        ini.setValue(QStringLiteral("Seconds"), seconds);
        ini.endGroup();
        ini.sync();
        return ini.status() == QSettings::NoError;
    }

    // Writes exactly the given bytes. On failure it returns false without setting error, so the
    // final message then falls back to the generic text.
    bool text(const QString& windowsPath, const QByteArray& content)
    {
        const QString p = host(windowsPath);
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        return f.write(content) == content.size();
    }

    // count files of about avg bytes each in a folder.
    bool spread(const QString& folder, int count, qint64 avg, const QString& pattern = QStringLiteral("cache_%1.tmp"))
    {
        // Each size is avg/2 plus a random value below avg, so it lies between avg/2 and about
        // 3·avg/2; for avg 3 MB, files fall between 1.5 MB and 4.5 MB. The index is padded to
        // three digits: i = 7 gives "007".
        for (int i = 0; i < count; ++i) {
            const qint64 size = qMax<qint64>(1, avg / 2 + qint64(rng.bounded(quint32(avg))));
            if (!file(folder + QLatin1Char('\\') + pattern.arg(i, 3, 10, QLatin1Char('0')), size))
                return false;
        }
        return true;
    }
};

// True only when the registry layer reports Ok.
bool reg(const QString& key, const QString& name, const RegValue& v)
{
    return kplat::Registry::setValue(key, name, v) == kplat::RegStatus::Ok;
}

// One installed program: its uninstall-key name, display name, publisher, folder, executable, size
// in KB and install date, with flags choosing the key's root and how it uninstalls.
struct App {
    const char* key;
    const char* name;
    const char* publisher;
    const char* folder;     // under Program Files (x86) or Program Files
    const char* exe;
    // Written as EstimatedSize only when above zero.
    qint64 kb;
    // An empty string leaves out InstallDate.
    const char* date;
    // Chooses Program Files (x86) and the Wow6432Node key, unless currentUser puts the key under
    // HKCU.
    bool x86;
    bool currentUser;
    bool installer;        // a product of the Windows Installer
    bool uninstallerGone;  // registered, but its uninstaller is missing
};

} // namespace

// Writes count 480×360 pictures numbered from 001, each with a random hue, five translucent
// circles and a dark ground band. Its own seed makes each call repeatable, independent of Writer's
// generator.
bool writePictures(const QString& folder, int count, const QString& pattern, quint32 seed, QString* error)
{
    QDir().mkpath(folder);
    QRandomGenerator rng(seed);
    for (int i = 0; i < count; ++i) {
        QImage img(480, 360, QImage::Format_RGB32);
        const int hue = int(rng.bounded(360u));
        QLinearGradient sky(0, 0, 0, img.height());
        sky.setColorAt(0, QColor::fromHsv(hue, 90, 250));
        // The lower gradient stop is 40° further round the hue circle, darker and more saturated.
        sky.setColorAt(1, QColor::fromHsv((hue + 40) % 360, 160, 170));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(img.rect(), sky);
        p.setPen(Qt::NoPen);
        for (int k = 0; k < 5; ++k) {
            p.setBrush(QColor::fromHsv((hue + 60 * k) % 360, 140, 230, 200));
            // Circle radii run from 30 to 99 pixels.
            const int r = 30 + int(rng.bounded(70u));
            p.drawEllipse(QPoint(int(rng.bounded(480u)), int(rng.bounded(360u))), r, r);
        }
        p.setBrush(QColor::fromHsv((hue + 180) % 360, 120, 90));
        p.drawRect(0, 280, 480, 80);
        p.end();
        const QString name = pattern.arg(i + 1, 3, 10, QLatin1Char('0'));
        QImageWriter writer(folder + QLatin1Char('/') + name);
        // Every third JPEG (the 3rd, 6th, …) is written with a 90° rotation recorded, so readers
        // must honour its orientation.
        if (name.endsWith(QLatin1String(".jpg")) && i % 3 == 2)
            writer.setTransformation(QImageIOHandler::TransformationRotate90);
        if (!writer.write(img)) {
            if (error)
                *error = writer.errorString() + QStringLiteral(": ") + name;
            return false;
        }
    }
    return true;
}

// The artwork of each demo program's icon.
static const char* artworkOfProgram(const char* exe)
{
    // Executables not listed here get the "notes" artwork.
    static const struct { const char* exe; const char* artwork; } map[] = {
        {"WeChat.exe", "wechat"}, {"QQ.exe", "qq"}, {"chrome.exe", "chrome"}, {"msedge.exe", "edge"},
        {"ksolaunch.exe", "wps"}, {"cloudmusic.exe", "music"}, {"QQLive.exe", "video"}, {"7zFM.exe", "zip"},
        {"python.exe", "python"}, {"BaiduNetdisk.exe", "netdisk"},
    };
    for (const auto& m : map)
        if (qstrcmp(m.exe, exe) == 0)
            return m.artwork;
    return "notes";
}

bool makeDemoMachine(const Options& opt, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // With reset, the whole root is removed first; without it, files are rewritten in place and
    // other content stays.
    if (opt.reset && QFileInfo(opt.root).isDir()) {
        QString e;
        if (!kplat::removeTree(opt.root, &e))
            return fail(e);
    }
    kplat::MachineDescription d;
    d.userName = opt.userName;
    d.computerName = QStringLiteral("DEMO-PC");
    d.screenDpi = 96;
    d.commitLimitPages = 4194304;      // 16 GiB of commit
    d.physicalTotalPages = 2097152;    // 8 GiB of memory
    d.pageSize = 4096;
    kplat::Drive c;
    c.letter = QLatin1Char('C');
    c.hostRoot = QStringLiteral("C");
    c.serial = 0x7a3c19e2;
    c.label = QStringLiteral("系统");
    // The drive sizes are fixed figures handed to the machine description, not measured on the
    // host.
    c.fixedTotalBytes = 256LL * 1024 * 1024 * 1024;
    c.fixedFreeBytes = 38LL * 1024 * 1024 * 1024;
    kplat::Drive dd;
    dd.letter = QLatin1Char('D');
    dd.hostRoot = QStringLiteral("D");
    dd.serial = 0x1b22c0d4;
    dd.label = QStringLiteral("数据");
    dd.fixedTotalBytes = 1000LL * 1024 * 1024 * 1024;
    dd.fixedFreeBytes = 612LL * 1024 * 1024 * 1024;
    kplat::Drive e;
    e.letter = QLatin1Char('E');
    e.hostRoot = QStringLiteral("E");
    // E is removable and gets no sizes.
    e.type = kplat::DriveType::Removable;
    e.serial = 0x0c0ffee0;
    d.drives = {c, dd, e};
    QString err;
    if (!kplat::Machine::create(opt.root, d, &err))
        return fail(err);

    // Setting the variable and reloading must come before every registry write and host path
    // below, so that they resolve inside this root.
    qputenv("KESTRUNE_MACHINE_ROOT", opt.root.toUtf8());
    kplat::Machine::reload();

    Writer w;
    w.sparse = opt.sparseLargeFiles;
    const QString user = QStringLiteral("C:\\Users\\") + opt.userName;
    const QString local = user + QStringLiteral("\\AppData\\Local");
    const QString roaming = user + QStringLiteral("\\AppData\\Roaming");
    // MB is 64-bit, so products such as 4700 * MB do not overflow int.
    const qint64 MB = 1024 * 1024;

    // ---- system information
    const QString cv = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    reg(cv, QStringLiteral("ProductName"), RegValue::sz(QStringLiteral("Windows 10 Pro")));
    reg(cv, QStringLiteral("CurrentMajorVersionNumber"), RegValue::dword(10));
    reg(cv, QStringLiteral("CurrentMinorVersionNumber"), RegValue::dword(0));
    reg(cv, QStringLiteral("CurrentBuildNumber"), RegValue::sz(QStringLiteral("19045")));
    reg(QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0"), QStringLiteral("ProcessorNameString"),
        RegValue::sz(QStringLiteral("Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz")));
    reg(QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS"), QStringLiteral("BaseBoardManufacturer"),
        RegValue::sz(QStringLiteral("ASUSTeK COMPUTER INC.")));
    reg(QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS"), QStringLiteral("BaseBoardProduct"),
        RegValue::sz(QStringLiteral("PRIME B460M-A")));

    // ---- system items: page file, hibernation, memory dump, recycle bins
    reg(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management"),
        QStringLiteral("PagingFiles"), RegValue::multiSz({QStringLiteral("?:\\pagefile.sys")}));
    reg(QStringLiteral("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Power"), QStringLiteral("HibernateEnabled"), RegValue::dword(1));
    // The && chain stops at the first failed file step, so w.error keeps that first message.
    // Registry writes are not part of ok.
    bool ok = w.file(QStringLiteral("C:\\pagefile.sys"), 2048 * MB)
           && w.file(QStringLiteral("C:\\hiberfil.sys"), 3200 * MB)
           && w.file(QStringLiteral("C:\\Windows\\MEMORY.dmp"), 420 * MB)
           && w.spread(QStringLiteral("C:\\$Recycle.Bin\\S-1-5-21-1004\\"), 12, 3 * MB, QStringLiteral("$R%1.docx"))
           && w.spread(QStringLiteral("D:\\$Recycle.Bin\\S-1-5-21-1004\\"), 4, 20 * MB, QStringLiteral("$R%1.zip"));

    // ---- junk in the catalogue's folders
    struct Junk { QString folder; int count; qint64 avg; const char* pattern; };
    // Each row gives a folder, a file count, an average size and a name pattern for spread.
    const QList<Junk> junk = {
        {local + QStringLiteral("\\Temp"), 40, 600 * 1024, "tmp%1.tmp"},
        {local + QStringLiteral("\\Temp\\chrome_installer"), 6, 2 * MB, "setup_%1.log"},
        {QStringLiteral("C:\\Windows\\Temp"), 25, 900 * 1024, "MpCmdRun_%1.log"},
        {QStringLiteral("C:\\Windows\\Prefetch"), 60, 40 * 1024, "APP%1.pf"},
        {QStringLiteral("C:\\Windows\\Logs\\CBS"), 8, 3 * MB, "CbsPersist_%1.log"},
        {QStringLiteral("C:\\Windows\\Logs\\DISM"), 3, 2 * MB, "dism_%1.log"},
        {QStringLiteral("C:\\Windows\\SoftwareDistribution\\Download\\a1b2c3"), 14, 18 * MB, "windows10.0-kb50%1.cab"},
        {QStringLiteral("C:\\Windows\\SoftwareDistribution\\DataStore\\Logs"), 6, 1 * MB, "edb%1.log"},
        {QStringLiteral("C:\\Windows\\Minidump"), 3, 600 * 1024, "121326-%1.dmp"},
        {local + QStringLiteral("\\Microsoft\\Windows\\INetCache\\IE"), 80, 120 * 1024, "cache_%1.dat"},
        {local + QStringLiteral("\\Microsoft\\Windows\\WebCache"), 5, 4 * MB, "V01%1.log"},
        {local + QStringLiteral("\\D3DSCache\\6f3d"), 12, 900 * 1024, "shader_%1.idx"},
        {local + QStringLiteral("\\Google\\Chrome\\User Data\\Default\\Cache\\Cache_Data"), 120, 300 * 1024, "f_%1"},
        {local + QStringLiteral("\\Google\\Chrome\\User Data\\Default\\Code Cache\\js"), 40, 200 * 1024, "js_%1"},
        {local + QStringLiteral("\\Google\\Chrome\\User Data\\GrShaderCache"), 6, 1 * MB, "data_%1"},
        {local + QStringLiteral("\\Microsoft\\Edge\\User Data\\Default\\Cache\\Cache_Data"), 90, 250 * 1024, "f_%1"},
        {local + QStringLiteral("\\Microsoft\\EdgeUpdate\\Log"), 4, 512 * 1024, "MicrosoftEdgeUpdate%1.log"},
        {roaming + QStringLiteral("\\Tencent\\WeChat\\log"), 20, 700 * 1024, "log_%1.xlog"},
        {roaming + QStringLiteral("\\Tencent\\QQ\\Temp"), 15, 500 * 1024, "qqtmp_%1.tmp"},
        {roaming + QStringLiteral("\\kingsoft\\office6\\log"), 10, 200 * 1024, "wps_%1.log"},
        {roaming + QStringLiteral("\\kingsoft\\office6\\cache"), 25, 400 * 1024, "cache_%1.dat"},
        {roaming + QStringLiteral("\\NetEase\\CloudMusic\\Log"), 6, 1 * MB, "cloudmusic_%1.log"},
        {local + QStringLiteral("\\Netease\\CloudMusic\\Cache\\Cache"), 30, 3 * MB, "song_%1.uc"},
        {roaming + QStringLiteral("\\Microsoft\\Windows\\Recent"), 30, 2 * 1024, "recent_%1.lnk"},
        {user + QStringLiteral("\\AppData\\LocalLow\\Microsoft\\CryptnetUrlCache\\Content"), 20, 60 * 1024, "C%1"},
    };
    // Once ok is false, the remaining rows are skipped.
    for (const Junk& j : junk)
        ok = ok && w.spread(j.folder, j.count, j.avg, QString::fromLatin1(j.pattern));
    // Explorer's thumbnail and icon caches.
    for (const char* n : {"thumbcache_32.db", "thumbcache_96.db", "thumbcache_256.db", "thumbcache_1280.db", "iconcache_16.db", "iconcache_32.db"})
        ok = ok && w.file(local + QStringLiteral("\\Microsoft\\Windows\\Explorer\\") + QLatin1String(n), 6 * MB);

    // ---- standard folders: large files, duplicates
    ok = ok && w.file(user + QStringLiteral("\\Videos\\家庭聚会 2024.mp4"), 2300 * MB, 0, 200)
            && w.file(user + QStringLiteral("\\Videos\\毕业典礼.mkv"), 1500 * MB, 0, 400)
            && w.file(user + QStringLiteral("\\Downloads\\ubuntu-22.04-desktop-amd64.iso"), 4700 * MB, 0, 90)
            && w.file(user + QStringLiteral("\\Downloads\\WeChatSetup.exe"), 210 * MB, 0, 30)
            && w.file(user + QStringLiteral("\\Downloads\\项目资料.zip"), 860 * MB, 0, 60)
            && w.file(user + QStringLiteral("\\Documents\\年度报告.pptx"), 320 * MB, 0, 20)
            && w.file(user + QStringLiteral("\\Music\\live-concert.flac"), 640 * MB, 0, 120)
            && w.spread(user + QStringLiteral("\\Music"), 30, 6 * MB, QStringLiteral("歌曲_%1.mp3"))
            && w.spread(user + QStringLiteral("\\Pictures\\2024"), 40, 3 * MB, QStringLiteral("IMG_%1.jpg"))
            && w.spread(user + QStringLiteral("\\Favorites"), 5, 1024, QStringLiteral("link_%1.url"));
    // Duplicates: the same bytes in several places.
    QByteArray photo(2 * MB + 12345, 0);
    for (char& ch : photo)
        ch = char(w.rng.bounded(256));
    QByteArray report(700 * 1024, 0);
    for (char& ch : report)
        ch = char(w.rng.bounded(256));
    ok = ok && w.text(user + QStringLiteral("\\Pictures\\旅行\\海边.jpg"), photo)
            && w.text(user + QStringLiteral("\\Pictures\\备份\\海边 (1).jpg"), photo)
            && w.text(user + QStringLiteral("\\Desktop\\海边.jpg"), photo)
            && w.text(user + QStringLiteral("\\Documents\\季度报告.docx"), report)
            && w.text(user + QStringLiteral("\\Downloads\\季度报告(1).docx"), report);
    // More groups for the duplicate finder: a video in three places, an
    // archive downloaded twice, a song, an ID photo; and a link to a photo,
    // which is the same file and never a duplicate.
    auto randomBytes = [&w](int size) {
        QByteArray b(size, 0);
        for (char& ch : b)
            ch = char(w.rng.bounded(256));
        return b;
    };
    const QByteArray vlog = randomBytes(int(8 * MB + 777));
    const QByteArray setup = randomBytes(int(3 * MB + 4321));
    const QByteArray song = randomBytes(int(4 * MB + 99));
    const QByteArray idPhoto = randomBytes(600 * 1024 + 5);
    ok = ok && w.text(user + QStringLiteral("\\Videos\\旅行vlog.mp4"), vlog)
            && w.text(user + QStringLiteral("\\Downloads\\旅行vlog(1).mp4"), vlog)
            && w.text(user + QStringLiteral("\\Documents\\素材\\旅行vlog.mp4"), vlog)
            && w.text(user + QStringLiteral("\\Downloads\\安装包.zip"), setup)
            && w.text(user + QStringLiteral("\\Downloads\\安装包 (2).zip"), setup)
            && w.text(user + QStringLiteral("\\Music\\夜曲.mp3"), song)
            && w.text(user + QStringLiteral("\\Downloads\\夜曲.mp3"), song)
            && w.text(user + QStringLiteral("\\Pictures\\证件照.png"), idPhoto)
            && w.text(user + QStringLiteral("\\Documents\\证件照(1).png"), idPhoto);
    QFile::link(w.host(user + QStringLiteral("\\Pictures\\旅行\\海边.jpg")),
                w.host(user + QStringLiteral("\\Downloads\\海边 - 快捷方式.jpg")));

    // ---- WeChat data folder
    const QString wx = user + QStringLiteral("\\Documents\\WeChat Files\\wxid_demo2026\\FileStorage");
    // Spread files make up the sub-folders of the data folder.
    ok = ok && w.spread(wx + QStringLiteral("\\Image\\2026-11"), 60, 180 * 1024, QStringLiteral("%1.dat"))
            && w.spread(wx + QStringLiteral("\\Video\\2026-11"), 8, 24 * MB, QStringLiteral("%1.mp4"))
            && w.spread(wx + QStringLiteral("\\File\\2026-11"), 12, 2 * MB, QStringLiteral("资料_%1.pdf"))
            && w.spread(wx + QStringLiteral("\\Cache\\2026-11"), 40, 90 * 1024, QStringLiteral("%1.dat"))
            && w.spread(wx + QStringLiteral("\\Sns\\Cache"), 25, 120 * 1024, QStringLiteral("%1.dat"));
    w.text(user + QStringLiteral("\\Documents\\WeChat Files\\All Users\\config\\3ebffe94.ini"), "wxid_demo2026");
    // Pictures the cleaner shows as tiles (chat pictures and cached ones) and
    // the client's own logs.
    ok = ok && writePictures(w.host(wx + QStringLiteral("\\Image\\2026-12")), 26, QStringLiteral("IMG_202612%1.jpg"), 7, &w.error)
            && writePictures(w.host(wx + QStringLiteral("\\Image\\2026-12")), 4, QStringLiteral("Screenshot_%1.png"), 8, &w.error)
            && writePictures(w.host(wx + QStringLiteral("\\Temp\\ImageUtils")), 8, QStringLiteral("thumb_%1.jpg"), 9, &w.error)
            && w.spread(user + QStringLiteral("\\Documents\\WeChat Files\\wxid_demo2026\\xlog"), 12, 400 * 1024,
                        QStringLiteral("Weixin_20261%1.xlog"));

    // ---- installed programs
    const QList<App> apps = {
        {"WeChat", "微信", "腾讯科技(深圳)有限公司", "Tencent\\WeChat", "WeChat.exe", 520000, "20260912", true, false, false, false},
        {"QQ", "腾讯QQ", "腾讯科技(深圳)有限公司", "Tencent\\QQNT", "QQ.exe", 780000, "20260601", true, false, false, false},
        {"Google Chrome", "Google Chrome", "Google LLC", "Google\\Chrome\\Application", "chrome.exe", 410000, "20261101", false, false, false, false},
        {"Microsoft Edge", "Microsoft Edge", "Microsoft Corporation", "Microsoft\\Edge\\Application", "msedge.exe", 560000, "20261120", true, false, false, false},
        {"Kingsoft Office", "WPS Office", "Zhuhai Kingsoft Office Software Co.,Ltd", "Kingsoft\\WPS Office", "ksolaunch.exe", 1200000, "20250815", true, true, false, false},
        {"网易云音乐", "网易云音乐", "网易公司", "Netease\\CloudMusic", "cloudmusic.exe", 380000, "20260305", true, false, false, false},
        {"TencentVideo", "腾讯视频", "腾讯科技(深圳)有限公司", "Tencent\\QQLive", "QQLive.exe", 640000, "", true, false, false, true},
        {"7-Zip", "7-Zip 23.01 (x64)", "Igor Pavlov", "7-Zip", "7zFM.exe", 5800, "20240110", false, false, false, false},
        {"{7B1A9C44-3F9A-4E1E-9A5B-0D2C1B6E8F10}", "Python 3.12.1 (64-bit)", "Python Software Foundation", "Python312", "python.exe", 110000, "20260120", false, false, true, false},
        {"BaiduNetdisk", "百度网盘", "北京百度网讯科技有限公司", "BaiduNetdisk", "BaiduNetdisk.exe", 0, "20251012", true, true, false, false},
    };
    // Defaults to demo-uninstaller next to this tool; it must exist before any program gets its
    // copy.
    const QString uninstaller = opt.uninstallerProgram.isEmpty()
        ? QCoreApplication::applicationDirPath() + QStringLiteral("/demo-uninstaller")
        : opt.uninstallerProgram;
    if (!QFileInfo(uninstaller).isFile())
        return fail(QStringLiteral("the programs' uninstaller is missing: ") + uninstaller);
    // Each program gets its executable with its artwork, six resource packs, an uninstall key and,
    // depending on its flags, an uninstaller copy.
    for (const App& a : apps) {
        const QString pf = a.x86 ? QStringLiteral("C:\\Program Files (x86)\\") : QStringLiteral("C:\\Program Files\\");
        const QString dir = pf + QString::fromUtf8(a.folder);
        const QString exe = dir + QLatin1Char('\\') + QString::fromLatin1(a.exe);
        ok = ok && w.program(exe, artworkOfProgram(a.exe), 3 * MB) && w.spread(dir + QStringLiteral("\\resources"), 6, 4 * MB, QStringLiteral("res_%1.pak"));
        QString key;
        // currentUser wins over x86; otherwise x86 chooses the 32-bit view of HKLM.
        if (a.currentUser)
            key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        else if (a.x86)
            key = QStringLiteral("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        else
            key = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
        key += QString::fromUtf8(a.key);
        reg(key, QStringLiteral("DisplayName"), RegValue::sz(QString::fromUtf8(a.name)));
        reg(key, QStringLiteral("Publisher"), RegValue::sz(QString::fromUtf8(a.publisher)));
        // The icon is the executable's first icon, index 0.
        reg(key, QStringLiteral("DisplayIcon"), RegValue::sz(exe + QStringLiteral(",0")));
        reg(key, QStringLiteral("InstallLocation"), RegValue::sz(dir));
        if (a.kb > 0)
            reg(key, QStringLiteral("EstimatedSize"), RegValue::dword(quint32(a.kb)));
        if (a.date[0])
            reg(key, QStringLiteral("InstallDate"), RegValue::sz(QString::fromLatin1(a.date)));
        // Installer products get an MsiExec command and no uninst.exe, so the loop moves on.
        if (a.installer) {
            // A product of the Windows Installer, removed by its tool.
            reg(key, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("MsiExec.exe /I") + QString::fromUtf8(a.key)));
            reg(key, QStringLiteral("WindowsInstaller"), RegValue::dword(1));
            continue;
        }
        reg(key, QStringLiteral("UninstallString"), RegValue::sz(QLatin1Char('"') + dir + QStringLiteral("\\uninst.exe\"")));
        // The key still names uninst.exe, but no file is written there.
        if (a.uninstallerGone)
            continue;   // its folder stays, its uninstaller was deleted by hand
        ok = ok && w.uninstaller(uninstaller, dir, key, opt.root, opt.uninstallerSeconds);
    }
    // An update entry and a system component, which the uninstall list hides.
    reg(QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KB5034441"), QStringLiteral("DisplayName"),
        RegValue::sz(QStringLiteral("Security Update for Windows (KB5034441)")));
    reg(QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KB5034441"), QStringLiteral("ReleaseType"),
        RegValue::sz(QStringLiteral("Security Update")));
    reg(QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Connection Manager"), QStringLiteral("DisplayName"),
        RegValue::sz(QStringLiteral("Connection Manager")));
    reg(QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Connection Manager"), QStringLiteral("SystemComponent"),
        RegValue::dword(1));

    // ---- startup entries (one whose program is gone, one switched off)
    const QString runCu = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    const QString runLm = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    reg(runCu, QStringLiteral("WeChat"), RegValue::sz(QStringLiteral("\"C:\\Program Files (x86)\\Tencent\\WeChat\\WeChat.exe\" --autostart")));
    reg(runCu, QStringLiteral("CloudMusic"), RegValue::sz(QStringLiteral("\"C:\\Program Files (x86)\\Netease\\CloudMusic\\cloudmusic.exe\" --silent")));
    reg(runCu, QStringLiteral("OldUpdater"), RegValue::sz(QStringLiteral("\"C:\\Program Files\\Gone\\updater.exe\" /background")));
    reg(runCu, QStringLiteral("[DISABLED]_BaiduNetdisk"), RegValue::sz(QStringLiteral("\"C:\\Program Files (x86)\\BaiduNetdisk\\BaiduNetdisk.exe\" --autorun")));
    reg(runLm, QStringLiteral("SecurityHealth"), RegValue::expandSz(QStringLiteral("%windir%\\system32\\SecurityHealthSystray.exe")));
    reg(runLm, QStringLiteral("QQ"), RegValue::sz(QStringLiteral("\"C:\\Program Files (x86)\\Tencent\\QQNT\\QQ.exe\" /background")));
    // The file that the SecurityHealth value names, so that entry points at a real program.
    ok = ok && w.program(QStringLiteral("C:\\Windows\\System32\\SecurityHealthSystray.exe"), "shield", 90 * 1024);
    // Working programs written the ways the system accepts: unquoted with
    // arguments, and a bare name found in the system folder.
    reg(runCu, QStringLiteral("OneDrive"), RegValue::sz(local + QStringLiteral("\\Microsoft\\OneDrive\\OneDrive.exe /background")));
    reg(runCu, QStringLiteral("ctfmon"), RegValue::sz(QStringLiteral("ctfmon.exe")));
    ok = ok && w.program(local + QStringLiteral("\\Microsoft\\OneDrive\\OneDrive.exe"), "cloud", 200 * 1024)
            && w.program(QStringLiteral("C:\\Windows\\System32\\ctfmon.exe"), "keyboard", 40 * 1024);

    // ---- tweak settings as a fresh installation has them
    reg(QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System"), QStringLiteral("EnableLUA"), RegValue::dword(1));
    reg(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"), QStringLiteral("HideFileExt"), RegValue::dword(1));
    reg(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced"), QStringLiteral("Hidden"), RegValue::dword(2));
    reg(QStringLiteral("HKCR\\lnkfile"), QStringLiteral("IsShortcut"), RegValue::sz(QString()));
    // Windows Update: a running service of a shared process, started on
    // demand, and its scheduled task.
    kplat::ServiceConfig wu;
    wu.name = QStringLiteral("wuauserv");
    wu.displayName = QStringLiteral("Windows Update");
    wu.commandLine = QStringLiteral("%systemroot%\\system32\\svchost.exe -k netsvcs -p");
    wu.startType = kplat::ServiceStartType::Demand;
    wu.ownProcess = false;
    // It is created and then started, and the task must exit with code 0; a failure of any of
    // these makes ok false.
    ok = ok && kplat::services::create(wu) == kplat::services::kSuccess
            && kplat::services::start(wu.name) == kplat::services::kSuccess
            && kplat::runSystemTool(QStringLiteral("schtasks"),
                                    {QStringLiteral("/create"), QStringLiteral("/tn"),
                                     QStringLiteral("\\Microsoft\\Windows\\WindowsUpdate\\Automatic App Update"),
                                     QStringLiteral("/tr"), QStringLiteral("%windir%\\system32\\usoclient.exe StartScan"),
                                     QStringLiteral("/sc"), QStringLiteral("onlogon")})
                       .exitCode == 0;
    reg(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Search"), QStringLiteral("SearchboxTaskbarMode"), RegValue::dword(2));

    // ---- large files of every category of the large-file mover (the
    // downloads and archives above, WeChat's and WeCom's folders, temporary
    // files and logs)
    ok = ok && w.file(user + QStringLiteral("\\Desktop\\照片备份2023.7z"), 1200 * MB, 0, 75)
            && w.file(user + QStringLiteral("\\Documents\\归档\\旧项目.rar"), 450 * MB, 0, 140)
            && w.file(user + QStringLiteral("\\Downloads\\Windows7-备份.iso"), 3100 * MB, 0, 300)
            && w.file(wx + QStringLiteral("\\File\\2026-11\\课程录屏.mp4"), 380 * MB, 0, 25)
            && w.file(local + QStringLiteral("\\Tencent\\WeChatWork\\upgrade\\WeCom_4.1.20.exe"), 260 * MB, 0, 15)
            && w.file(roaming + QStringLiteral("\\Tencent\\WeChatWork\\Cache\\package_4.1.16.pkg"), 120 * MB, 0, 50)
            && w.file(local + QStringLiteral("\\Temp\\7zO4A2B1C\\大型安装包.exe"), 96 * MB, 0, 8)
            && w.file(local + QStringLiteral("\\Temp\\setup_payload.msi"), 150 * MB, 0, 12)
            && w.file(local + QStringLiteral("\\Temp\\dumps\\crash_report.log"), 24 * MB, 0, 5);

    // ---- a program the program mover can take to D: and back, with
    // everything that names its folder: shortcuts on the desktop and in the
    // Start menu, a Run entry, its service (not running) and a scheduled task.
    const QString notes = QStringLiteral("C:\\Program Files\\MojiNotes");
    const QString notesKey = QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\MojiNotes");
    ok = ok && w.program(notes + QStringLiteral("\\MojiNotes.exe"), "notes", 6 * MB) && w.program(notes + QStringLiteral("\\NotesSync.exe"), "sync", 2 * MB)
            && w.file(notes + QStringLiteral("\\uninst.exe"), 300 * 1024)
            && w.spread(notes + QStringLiteral("\\plugins"), 5, 3 * MB, QStringLiteral("plugin_%1.dll"))
            && w.text(notes + QStringLiteral("\\config\\notes.ini"), "[data]\r\nfolder=C:\\Program Files\\MojiNotes\\notebooks\r\n");
    reg(notesKey, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("墨记笔记")));
    reg(notesKey, QStringLiteral("Publisher"), RegValue::sz(QStringLiteral("墨记软件工作室")));
    reg(notesKey, QStringLiteral("DisplayIcon"), RegValue::sz(notes + QStringLiteral("\\MojiNotes.exe,0")));
    reg(notesKey, QStringLiteral("UninstallString"), RegValue::sz(QLatin1Char('"') + notes + QStringLiteral("\\uninst.exe\"")));
    reg(notesKey, QStringLiteral("InstallLocation"), RegValue::sz(notes));
    reg(notesKey, QStringLiteral("InstallDate"), RegValue::sz(QStringLiteral("20260418")));
    reg(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"), QStringLiteral("MojiNotes"),
        RegValue::sz(QLatin1Char('"') + notes + QStringLiteral("\\MojiNotes.exe\" --minimized")));
    // An empty value name sets the key's default value to the executable's path.
    reg(QStringLiteral("HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\MojiNotes.exe"), QString(),
        RegValue::sz(notes + QStringLiteral("\\MojiNotes.exe")));
    kplat::ServiceConfig sync;
    sync.name = QStringLiteral("MojiNotesSync");
    sync.displayName = QStringLiteral("墨记笔记同步服务");
    sync.description = QStringLiteral("在后台同步笔记");
    sync.commandLine = QLatin1Char('"') + notes + QStringLiteral("\\NotesSync.exe\" --service");
    // Created with demand start and, unlike Windows Update, not started.
    sync.startType = kplat::ServiceStartType::Demand;
    ok = ok && kplat::services::create(sync) == kplat::services::kSuccess
            && kplat::runSystemTool(QStringLiteral("schtasks"),
                                    {QStringLiteral("/create"), QStringLiteral("/tn"), QStringLiteral("\\MojiNotes\\每日备份"),
                                     QStringLiteral("/tr"), QLatin1Char('"') + notes + QStringLiteral("\\MojiNotes.exe\" --backup")})
                       .exitCode == 0;
    kplat::ShellLink notesLink;
    notesLink.targetPath = notes + QStringLiteral("\\MojiNotes.exe");
    notesLink.workingDirectory = notes;
    notesLink.iconLocation = notes + QStringLiteral("\\MojiNotes.exe");
    const QString programs = roaming + QStringLiteral("\\Microsoft\\Windows\\Start Menu\\Programs\\墨记笔记");
    // The parent folders are made first, so both shortcuts have a folder to land in.
    QDir().mkpath(w.host(user + QStringLiteral("\\Desktop")));
    QDir().mkpath(w.host(programs));
    ok = ok && kplat::saveShellLink(w.host(user + QStringLiteral("\\Desktop\\墨记笔记.lnk")), notesLink)
            && kplat::saveShellLink(w.host(programs + QStringLiteral("\\墨记笔记.lnk")), notesLink);

    // ---- the second drive
    ok = ok && w.spread(QStringLiteral("D:\\资料\\照片"), 20, 4 * MB, QStringLiteral("DSC_%1.jpg"))
            && w.file(QStringLiteral("D:\\Games\\setup.exe"), 90 * MB)
            && w.text(QStringLiteral("E:\\README.txt"), "U 盘\r\n");

    // The first recorded error, or the generic text when a failed step left none.
    if (!ok)
        return fail(w.error.isEmpty() ? QStringLiteral("could not write the demo files") : w.error);
    return true;
}

} // namespace demo
