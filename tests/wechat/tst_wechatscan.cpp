// The WeChat data scan and the data manager's deletion of WeChat files:
// classification, the root search with its remembered root, the worker's
// batches, and deletions confined to the data root.

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/datamanager.h"
#include "tests/support/joinedthread.h"
#include "tests/support/testmachine.h"
#include "wechat/wechatscan.h"
#include "wechattest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace wechattest;

namespace {

// Checks the WeChat root search, the scan worker and CDataManager's deletion against a simulated
// machine: each test builds a ktest::TestMachine, lays out folders and files on its drives, calls
// the code under test and inspects what comes back. m.path turns a Windows-style path on the
// simulated machine into the path the test's own file calls use. The remembered root is the
// WeChat/rootPath key in the ini at scanCacheIniPath(); the local helpers read and write it
// directly, so a test can plant a wrong or empty value before a search and see what the search
// stores back. Scans go through runWorker, which keeps every signal, so the number of emissions
// can be checked.
const QString kDocs = QStringLiteral("C:\\Users\\tester\\Documents");

// Reads the key straight from the ini rather than through readCachedWeChatRoot, so checks see what
// is really stored; a missing key gives an empty string.
QString rememberedRoot()
{
    QSettings s(scanCacheIniPath(), QSettings::IniFormat);
    return s.value(QStringLiteral("WeChat/rootPath")).toString();
}

// Writes the key without the checks saveCachedWeChatRoot applies, so a test can plant a folder of
// the wrong name or an empty value; sync() puts it on disk before the code under test opens the
// file.
void remember(const QString& path)
{
    QSettings s(scanCacheIniPath(), QSettings::IniFormat);
    s.setValue(QStringLiteral("WeChat/rootPath"), path);
    s.sync();
}

// Runs a worker on this thread until it finishes.
struct ScanRun {
    // Every progress signal in the order it arrived; the batch test checks how many there were and
    // what each held.
    QList<WeChatCleanScanProgress> progress;
    // A completed run holds exactly one result here; an empty list means the wait in runWorker ran
    // out.
    QList<WeChatCleanScanResult> finished;
};

// Connects both signals before startScan so none is missed, then pumps this thread's events in 20
// ms slices until finished arrives or 20 s pass. The lambdas capture run by reference, which holds
// only because worker is a local that dies before run is returned.
ScanRun runWorker()
{
    ScanRun run;
    WeChatScanWorker worker;
    QObject::connect(&worker, &WeChatScanWorker::progress, [&](const WeChatCleanScanProgress& p) { run.progress << p; });
    QObject::connect(&worker, &WeChatScanWorker::finished, [&](const WeChatCleanScanResult& r) { run.finished << r; });
    worker.startScan();
    QElapsedTimer t;
    t.start();
    while (run.finished.isEmpty() && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return run;
}

// Sums fileCount rather than files.size(), so it also counts progress snapshots, whose file lists
// are empty.
int totalFiles(const QList<WeChatCategory>& categories)
{
    int n = 0;
    for (const WeChatCategory& c : categories)
        n += c.fileCount;
    return n;
}

} // namespace

// Each private slot is one QtTest case; classification_data feeds its rows to classification,
// which runs once per row.
class TestWeChatScan : public QObject {
    Q_OBJECT

private slots:
    void classification_data();
    void classification();
    void documentsRootIsFoundAndRemembered();
    void rememberedRootMustBeAWeChatFolder();
    void rememberedRootIsWrittenWhole();
    void driveSearchPrefersNewNameAndSkipsSystemFolders();
    void depthLimitedSearchOfOtherDrives();
    void cancelledSearchFindsNothing();
    void batchesOfEightyNonEmptyFiles();
    void resultIsSortedAndClassifiedBelowTheRoot();
    void noRootGivesSixEmptyCategories();
    void deleteReportsInUseAndKeepsWhatWasDeleted();
    void deleteRefusesPathsOutsideTheDataRoot();
    void pruneKeepsWhatWasNotDeleted();
};

void TestWeChatScan::classification_data()
{
    // The three columns are the file path, the data root it is classified against, and the
    // expected category key.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("key");
    // Rows below this root show the order of checks: moments names beat log, log beats cache,
    // cache beats an image suffix, MsgAttach and File beat the suffix, and an unlisted suffix or
    // none falls back to recv_files.
    const QString r = QStringLiteral("C:/Users/u/Documents/WeChat Files");
    auto row = [&](const char* name, const QString& path, const QString& root, const char* key) {
        QTest::newRow(name) << path << root << QString::fromLatin1(key);
    };
    row("sns", r + "/wxid/FileStorage/Sns/Cache/a.jpg", r, "moments_privacy");
    row("moments before log", r + "/wxid/Moments/log/a.txt", r, "moments_privacy");
    row("favorite", r + "/wxid/FileStorage/Favorite/x.mp4", r, "moments_privacy");
    row("xlog", r + "/wxid/xlog/1.xlog", r, "log_files");
    row("log before cache", r + "/wxid/Cache/log/a.png", r, "log_files");
    row("jpeg in Cache", r + "/wxid/FileStorage/Cache/2026-11/a.jpg", r, "cache_files");
    row("temp", r + "/wxid/temp/b.dat", r, "cache_files");
    row("below MsgAttach", r + "/wxid/FileStorage/MsgAttach/9f/Image/a.jpg", r, "recv_files");
    row("File folder", r + "/wxid/FileStorage/File/2026-11/a.pdf", r, "recv_files");
    // Suffixes match without regard to case, so .PNG and, below, .MP4 classify like their
    // lower-case forms.
    row("image", r + "/wxid/FileStorage/Image/2026-11/a.PNG", r, "chat_images");
    row("heic", r + "/wxid/FileStorage/Image/a.heic", r, "chat_images");
    row("upper-case MP4", r + "/wxid/FileStorage/Video/2026-11/b.MP4", r, "video_files");
    // The Image folder alone does not make a chat image: a .dat file there falls back to
    // recv_files.
    row("unlisted suffix", r + "/wxid/FileStorage/Image/2026-11/c.dat", r, "recv_files");
    row("no suffix", r + "/wxid/config/AccInfo", r, "recv_files");
    // Folders above the data root say nothing about its files.
    const QString inTemp = QStringLiteral("D:/Temp/WeChat Files");
    // Only the part of the path below inTemp is examined, so the Temp folder above the root does
    // not turn these into cache files, while a log folder below the root still counts as logs.
    row("root below Temp: image", inTemp + "/wxid/FileStorage/Image/a.jpg", inTemp, "chat_images");
    row("root below Temp: other", inTemp + "/wxid/config/a.ini", inTemp, "recv_files");
    row("root below Temp: its own log", inTemp + "/wxid/log/a.txt", inTemp, "log_files");
    const QString inFiles = QStringLiteral("E:/files/logs/xwechat_files");
    // The files and logs folders above this root are ignored likewise; a .mov below msg/video is a
    // video.
    row("root below files and logs", inFiles + "/wxid/msg/video/v.mov", inFiles, "video_files");
    // Without a root the whole path counts.
    row("no root: Temp above", inTemp + "/wxid/FileStorage/Image/a.jpg", QString(), "cache_files");
    // Backslash separators are read like slashes, so the Sns folder is still recognised.
    row("backslashes", QStringLiteral("C:\\x\\WeChat Files\\wxid\\Sns\\a.jpg"), QString(), "moments_privacy");
}

void TestWeChatScan::classification()
{
    QFETCH(QString, path);
    QFETCH(QString, root);
    QFETCH(QString, key);
    // classifyWeChatFile returns the category key as a string, compared here with the row's
    // expected key.
    QCOMPARE(classifyWeChatFile(path, root), key);
}

void TestWeChatScan::documentsRootIsFoundAndRemembered()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(kDocs + QStringLiteral("\\WeChat Files"));
    QVERIFY(m.makeDir(root));
    // The Documents folder wins over a remembered root (ini not consulted).
    const QString other = m.path(QStringLiteral("D:\\Data\\xwechat_files"));
    QVERIFY(m.makeDir(other));
    remember(other);
    // The search returns the Documents root and stores it over other in the ini;
    // knownWeChatRootPath then reports the same folder.
    QCOMPARE(findWeChatRootPath(), root);
    QCOMPARE(rememberedRoot(), root);
    QCOMPARE(knownWeChatRootPath(), root);

    // A folder spelled in another case is the same folder on the target
    // system, and a link in its place is no data folder.
    QVERIFY(QDir(root).removeRecursively());
    QVERIFY(m.makeDir(m.path(kDocs + QStringLiteral("\\wechat files"))));
    // Only the file name is compared: the returned path carries the lower-case spelling found on
    // disk.
    QCOMPARE(QFileInfo(findWeChatRootPath()).fileName(), QStringLiteral("wechat files"));
    QVERIFY(QDir(m.path(kDocs + QStringLiteral("\\wechat files"))).removeRecursively());
    QVERIFY(QFile::link(other, m.path(kDocs + QStringLiteral("\\xwechat_files"))));
    // Clearing the remembered root forces the next call to search instead of reading the ini.
    remember(QString());
    // The link exists under the right name but is refused as a data folder, so the search must go
    // on to the drives.
    QVERIFY(!isWeChatRootDir(m.path(kDocs + QStringLiteral("\\xwechat_files"))));
    QCOMPARE(findWeChatRootPath(), other);   // found on D: by the drive search
}

void TestWeChatScan::rememberedRootMustBeAWeChatFolder()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString good = m.path(QStringLiteral("D:\\Backup\\xwechat_files"));
    QVERIFY(m.makeDir(good));
    const QString wrong = m.path(QStringLiteral("D:\\Backup\\MyChats"));
    QVERIFY(m.makeDir(wrong));

    remember(wrong);
    // readCachedWeChatRoot returns the stored value as is; the name check is applied by
    // isWeChatRootDir, which rejects MyChats although it exists.
    QCOMPARE(readCachedWeChatRoot(), wrong);
    QVERIFY(!isWeChatRootDir(wrong));
    saveCachedWeChatRoot(m.path(QStringLiteral("D:\\Backup")));   // never written
    QCOMPARE(rememberedRoot(), wrong);
    // The wrong remembered root is passed over; the search finds the real one.
    QCOMPARE(findWeChatRootPath(), good);
    // The search writes back what it found, replacing the wrong value.
    QCOMPARE(rememberedRoot(), good);
    // Once remembered, no search runs: a cancel check that always answers
    // "stop" changes nothing.
    QCOMPARE(findWeChatRootPath([] { return true; }), good);
    // knownWeChatRootPath returns the remembered root only while it is still an existing data
    // folder, as the next step shows.
    QCOMPARE(knownWeChatRootPath(), good);

    // A remembered folder of the right name that no longer exists is unknown.
    QVERIFY(QDir(good).removeRecursively());
    QCOMPARE(knownWeChatRootPath(), QString());
}

// The settings file beside the program is written whole: the user's other
// settings in it stay, and nothing but the file itself is left beside it (a
// name of six random letters there, or a lock file, could be taken for a
// file of the user's). A link at its name is replaced, never followed.
void TestWeChatScan::rememberedRootIsWrittenWhole()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(QStringLiteral("D:\\Chats\\xwechat_files"));
    QVERIFY(m.makeDir(root));
    // The settings file is seeded with an unrelated section, so a save that rewrote the file with
    // only its own key would lose theme=dark.
    const QString ini = scanCacheIniPath();
    const QString folder = QFileInfo(ini).absolutePath();
    QVERIFY(QDir().mkpath(folder));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.write("[Mine]\ntheme=dark\n") > 0);
    }
    // Hidden entries are listed too, so any temporary or lock file left beside the ini would make
    // the later comparison fail.
    const QStringList besideBefore = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    saveCachedWeChatRoot(root);
    QCOMPARE(rememberedRoot(), root);
    QCOMPARE(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Mine/theme")).toString(), QStringLiteral("dark"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), besideBefore);
    // Nothing matching the settings temp-file pattern may remain in the system temp folder either.
    QCOMPARE(QDir(kplat::tempPath()).entryList({QStringLiteral("kestrune-settings-*")}, QDir::AllEntries), QStringList());

    const QString elsewhere = m.path(QStringLiteral("D:\\Private\\notes.ini"));
    QVERIFY(m.writeFile(QStringLiteral("D:\\Private\\notes.ini"), "[Notes]\na=1\n"));
    QVERIFY(QFile::remove(ini));
    // The ini is now a link to a file outside the program's folder.
    QVERIFY(QFile::link(elsewhere, ini));
    saveCachedWeChatRoot(root);
    // The save puts a regular file where the link was instead of writing through it, so the linked
    // file keeps its bytes.
    QVERIFY(!QFileInfo(ini).isSymLink());
    QCOMPARE(rememberedRoot(), root);
    QFile kept(elsewhere);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("[Notes]\na=1\n"));
}

void TestWeChatScan::driveSearchPrefersNewNameAndSkipsSystemFolders()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Never taken: inside recycle bins and System Volume Information.
    QVERIFY(m.makeDir(m.path(QStringLiteral("C:\\$Recycle.Bin\\S-1-5\\WeChat Files"))));
    QVERIFY(m.makeDir(m.path(QStringLiteral("C:\\System Volume Information\\xwechat_files"))));
    QVERIFY(m.makeDir(m.path(QStringLiteral("C:\\Windows"))));
    // With only excluded places, both the direct drive search and the full root search find
    // nothing, and nothing is remembered.
    QCOMPARE(searchFixedDrivesForDir({QStringLiteral("xwechat_files"), QStringLiteral("WeChat Files")}, {}),
             QString());
    QCOMPARE(findWeChatRootPath(), QString());
    QCOMPARE(rememberedRoot(), QString());

    // Below the Windows folder is searched (only the folder itself is skipped).
    const QString underWindows = m.path(QStringLiteral("C:\\Windows\\Temp\\old\\WeChat Files"));
    QVERIFY(m.makeDir(underWindows));
    // A data folder four levels below C:\Windows is found, so the exclusion covers the folder name
    // at its own level only.
    QCOMPARE(searchFixedDrivesForDir({QStringLiteral("WeChat Files")}, {}), underWindows);

    // The new name wins on whatever drive it is.
    const QString newer = m.path(QStringLiteral("D:\\Apps\\Tencent\\xwechat_files"));
    QVERIFY(m.makeDir(newer));
    // Both names now exist, the old one on C: and the new one on D:, and D: wins: name order
    // outranks drive order.
    QCOMPARE(findWeChatRootPath(), newer);
    QCOMPARE(rememberedRoot(), newer);
    QVERIFY(isFixedDrive(m.driveRoot(QLatin1Char('C'))));
    // isFixedDrive is true for a drive root and false for a folder below it.
    QVERIFY(!isFixedDrive(m.path(QStringLiteral("C:\\Windows"))));
}

void TestWeChatScan::depthLimitedSearchOfOtherDrives()
{
    ktest::TestMachineOptions opt;
    // Adds a removable drive E to the default machine description before the machine is built.
    opt.tweak = [](kplat::MachineDescription& d) {
        kplat::Drive e;
        e.letter = QLatin1Char('E');
        e.hostRoot = QStringLiteral("E");
        e.type = kplat::DriveType::Removable;
        d.drives << e;
    };
    ktest::TestMachine m(opt);
    QVERIFY(m.isValid());
    QCOMPARE(fixedDrives().size(), 2);
    // fixedDrives leaves out the removable E, while allDrives counts it.
    QCOMPARE(allDrives().size(), 3);

    // Depth 5 below the drive: out of reach.
    const QString deep = m.path(QStringLiteral("E:\\a\\b\\c\\d\\WeChat Files"));
    QVERIFY(m.makeDir(deep));
    QCOMPARE(findWeChatRootPath(), QString());
    // Depth 4: found on the removable drive by the last search.
    const QString reachable = m.path(QStringLiteral("E:\\a\\b\\c\\WeChat Files"));
    QVERIFY(m.makeDir(reachable));
    // The remembered root now points to the removable drive.
    QCOMPARE(findWeChatRootPath(), reachable);
    QCOMPARE(rememberedRoot(), reachable);
    // Children are visited in descending name order.
    QVERIFY(m.makeDir(m.path(QStringLiteral("E:\\x\\WeChat Files"))));
    QCOMPARE(searchAllDrivesForDir({QStringLiteral("WeChat Files")}, {}),
             m.path(QStringLiteral("E:\\x\\WeChat Files")));
}

void TestWeChatScan::cancelledSearchFindsNothing()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(m.makeDir(m.path(QStringLiteral("D:\\deep\\xwechat_files"))));
    int asked = 0;
    // stopAfter(n) builds a cancel check that answers false for the first n calls and true from
    // then on, counting in the shared asked; with n = 2 the third call stops the search, which is
    // why asked is reset between searches.
    const auto stopAfter = [&asked](int n) { return [&asked, n] { return ++asked > n; }; };
    // D:\deep\xwechat_files is only two levels down, yet the search stops before reaching it, so
    // cancellation is checked early and returns an empty path.
    QCOMPARE(searchFixedDrivesForDir({QStringLiteral("xwechat_files")}, stopAfter(2)), QString());
    asked = 0;
    QCOMPARE(searchAllDrivesForDir({QStringLiteral("xwechat_files")}, stopAfter(2)), QString());
    // An interruption request on the worker's thread reaches the root search.
    QString found = QStringLiteral("unset");
    ktest::JoinedThread thread;
    // The started handler runs on the new thread, so the interruption request and the scan both
    // belong to it.
    QObject::connect(thread.thread(), &QThread::started, [&] {
        // Interruption is requested before startScan, so the worker sees it from its first check:
        // zero files result and no root is remembered.
        QThread::currentThread()->requestInterruption();
        WeChatScanWorker w;
        QObject::connect(&w, &WeChatScanWorker::finished, [&](const WeChatCleanScanResult& r) {
            found = QString::number(totalFiles(r.categories));
        });
        w.startScan();
        // quit ends the thread's event loop so that wait can return.
        QThread::currentThread()->quit();
    });
    thread.start();
    QVERIFY(thread.wait(10000));
    QCOMPARE(found, QStringLiteral("0"));
    QCOMPARE(rememberedRoot(), QString());
}

void TestWeChatScan::batchesOfEightyNonEmptyFiles()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(kDocs + QStringLiteral("\\WeChat Files"));
    // 200 files in a received-files folder; the first 30 are empty and the rest hold 100 + i
    // bytes, giving 170 non-empty files.
    for (int i = 0; i < 200; ++i)
        QVERIFY(m.writeFileOfSize(root + QStringLiteral("/wxid_a/FileStorage/File/f%1.pdf").arg(i), i < 30 ? 0 : 100 + i));

    const ScanRun run = runWorker();
    QCOMPARE(run.finished.size(), 1);
    // 170 counted files give progress at 80 and 160 and a last one at 170, so a partial batch is
    // still reported; empty files are not counted.
    QCOMPARE(run.progress.size(), 3);
    QCOMPARE(totalFiles(run.progress[0].categories), 80);
    QCOMPARE(totalFiles(run.progress[1].categories), 160);
    QCOMPARE(totalFiles(run.progress[2].categories), 170);
    // Progress snapshots carry all six categories with counts but no file lists and nothing
    // selected.
    for (const WeChatCleanScanProgress& p : run.progress) {
        QCOMPARE(p.categories.size(), 6);
        for (const WeChatCategory& c : p.categories)
            QVERIFY(c.files.isEmpty());
        QCOMPARE(p.selectedBytes, 0);
    }
    const WeChatCleanScanResult& r = run.finished.first();
    QCOMPARE(totalFiles(r.categories), 170);
    const WeChatCategory* recv = category(r, QStringLiteral("recv_files"));
    QVERIFY(recv);
    QCOMPARE(recv->files.size(), 170);
    // Expected total is 170 × 100 plus 30 + … + 199 = 17000 + 19465 = 36465 bytes.
    qint64 expected = 0;
    for (int i = 30; i < 200; ++i)
        expected += 100 + i;
    QCOMPARE(recv->totalBytes, expected);
    QCOMPARE(r.totalBytes, expected);
    QCOMPARE(r.selectedBytes, 0);
    QCOMPARE(run.progress.last().totalBytes, expected);
}

void TestWeChatScan::resultIsSortedAndClassifiedBelowTheRoot()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // The data root lies below a folder named Temp: remembered there.
    const QString root = m.path(QStringLiteral("D:\\Temp\\WeChat Files"));
    // Files go under a root below D:\Temp, so classification must look only below the root for the
    // cache rule not to catch every file.
    const QString fs = root + QStringLiteral("/wxid_b/FileStorage");
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Image/2026-11/small.jpg"), 10));
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Image/2026-11/large.jpg"), 3000));
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Image/2026-11/mid.png"), 500));
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Video/v.mp4"), 70));
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Sns/Cache/s.dat"), 40));
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Cache/c.jpg"), 30));
    QVERIFY(m.writeFileOfSize(root + QStringLiteral("/wxid_b/log/l.xlog"), 20));
    // A hidden file, a link to a file outside and a link to a folder outside are planted; none may
    // be counted.
    QVERIFY(m.writeFileOfSize(fs + QStringLiteral("/Image/.hidden.jpg"), 99));
    QVERIFY(m.writeFileOfSize(m.path(QStringLiteral("D:\\outside.jpg")), 99));
    QVERIFY(QFile::link(m.path(QStringLiteral("D:\\outside.jpg")), fs + QStringLiteral("/Image/link.jpg")));
    QVERIFY(m.makeDir(m.path(QStringLiteral("D:\\Elsewhere\\more"))));
    QVERIFY(m.writeFileOfSize(m.path(QStringLiteral("D:\\Elsewhere\\more\\x.jpg")), 99));
    QVERIFY(QFile::link(m.path(QStringLiteral("D:\\Elsewhere")), fs + QStringLiteral("/Image/linked")));
    // The root is remembered, so the worker uses it without a search.
    remember(root);

    const ScanRun run = runWorker();
    QCOMPARE(run.finished.size(), 1);
    const WeChatCleanScanResult& r = run.finished.first();
    QCOMPARE(r.categories.size(), 6);
    // The result lists categories in the fixed category order, with chat images first.
    QCOMPARE(r.categories.first().key, QStringLiteral("chat_images"));
    const WeChatCategory* images = category(r, QStringLiteral("chat_images"));
    QCOMPARE(images->label, QStringLiteral("聊天图片"));
    QCOMPARE(images->icon, QStringLiteral(":/images/chat_img.svg"));
    QCOMPARE(images->files.size(), 3);   // no hidden file, no link
    // Files within a category are sorted by size, largest first: 3000, 500, 10.
    QCOMPARE(images->files[0].fileName, QStringLiteral("large.jpg"));
    QCOMPARE(images->files[1].fileName, QStringLiteral("mid.png"));
    QCOMPARE(images->files[2].fileName, QStringLiteral("small.jpg"));
    QCOMPARE(images->files[0].absolutePath, fs + QStringLiteral("/Image/2026-11/large.jpg"));
    // Neither the category nor any file starts selected.
    QVERIFY(!images->selected && !images->files[0].selected);
    QCOMPARE(category(r, QStringLiteral("video_files"))->fileCount, 1);
    // Sns/Cache/s.dat counts as moments rather than cache, because the Sns check comes first.
    QCOMPARE(category(r, QStringLiteral("moments_privacy"))->fileCount, 1);
    QCOMPARE(category(r, QStringLiteral("cache_files"))->fileCount, 1);
    QCOMPARE(category(r, QStringLiteral("log_files"))->fileCount, 1);
    // 3670 bytes in all; the three 99-byte files, hidden or reached through links, are left out.
    QCOMPARE(r.totalBytes, 3000 + 500 + 10 + 70 + 40 + 30 + 20);
}

void TestWeChatScan::noRootGivesSixEmptyCategories()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const ScanRun run = runWorker();
    QCOMPARE(run.finished.size(), 1);
    // Without a root no batch runs, so no progress is sent, yet finished still arrives with six
    // empty categories.
    QCOMPARE(run.progress.size(), 0);
    const WeChatCleanScanResult& r = run.finished.first();
    QCOMPARE(r.categories.size(), 6);
    QCOMPARE(totalFiles(r.categories), 0);
    QCOMPARE(r.totalBytes, 0);
    QStringList keys;
    for (const WeChatCategory& c : r.categories)
        keys << c.key;
    QCOMPARE(keys, weChatCategoryOrder());
}

void TestWeChatScan::deleteReportsInUseAndKeepsWhatWasDeleted()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString img = m.path(kDocs + QStringLiteral("\\WeChat Files\\wxid\\FileStorage\\Image"));
    const QString a = img + QStringLiteral("/a.jpg"), b = img + QStringLiteral("/b.jpg"), c = img + QStringLiteral("/c.jpg");
    const QString gone = img + QStringLiteral("/gone.jpg");
    const QString keep = img + QStringLiteral("/keep.jpg");
    const QString vid = m.path(kDocs + QStringLiteral("\\WeChat Files\\wxid\\FileStorage\\Video\\v.mp4"));
    for (const QString& p : {a, b, c, keep, vid})
        QVERIFY(m.writeFileOfSize(p, 100));
    // b is marked in use by the simulated platform, so its deletion fails with the in-use outcome.
    kplat::faults::markInUse(b);

    WeChatCleanScanResult r;
    WeChatCategory images = makeWeChatCategory(QStringLiteral("chat_images"));
    // c was recorded at 60 bytes but holds 100, gone was never written, and keep is unselected.
    images.files = {entry(a, 100), entry(b, 100), entry(c, 60), entry(gone, 7), entry(keep, 100, false)};
    images.selected = true;
    WeChatCategory videos = makeWeChatCategory(QStringLiteral("video_files"));
    videos.files = {entry(vid, 100)};
    videos.selected = false;   // the category flag decides
    r.categories = {images, videos};

    QStringList messages, deleted;
    QList<qint64> reports;
    // Returns false because a selected file could not be deleted; the lambda collects progress
    // reports of freed bytes.
    const bool ok = CDataManager::instance()->deleteWeChatFiles(
        r, &messages, [&](qint64 n) { reports << n; }, &deleted);
    QVERIFY(!ok);
    // A single in-use marker stands for b, followed by the summary naming the cleaned category by
    // its label.
    QCOMPARE(messages, (QStringList{QStringLiteral("__SYSTEM_IN_USE__"), QStringLiteral("已清理微信文件：聊天图片")}));
    // Deleted paths follow list order, and the already missing gone counts as deleted.
    QCOMPARE(deleted, (QStringList{a, c, gone}));
    // A file already gone leaves the view but frees nothing; one that changed
    // since the scan frees what it held.
    QCOMPARE(reports, (QList<qint64>{100, 200}));
    QVERIFY(!QFileInfo::exists(a) && !QFileInfo::exists(c));
    // b survives because it is in use, keep because it is unselected, vid because its category is
    // unselected.
    QVERIFY(QFileInfo::exists(b) && QFileInfo::exists(keep) && QFileInfo::exists(vid));

    // A plain failure names the file.
    kplat::faults::reset();
    // Faults are cleared, then every deletion is made to fail, so b now fails without the in-use
    // outcome.
    kplat::faults::failDeletesAfter(0);
    images.files = {entry(b, 100)};
    r.categories = {images};
    messages.clear();
    QVERIFY(!CDataManager::instance()->deleteWeChatFiles(r, &messages, {}));
    // The failure names b through windowsPath, and the summary is added even though nothing was
    // removed.
    QCOMPARE(messages, (QStringList{QStringLiteral("文件删除失败：%1").arg(kplat::windowsPath(b, true)),
                                    QStringLiteral("已清理微信文件：聊天图片")}));
    QVERIFY(messages[0].startsWith(QStringLiteral("文件删除失败：C:/Users/tester/")));
    // The same request then succeeds, and a null message list is accepted.
    QVERIFY(CDataManager::instance()->deleteWeChatFiles(r, nullptr, {}));
    QVERIFY(!QFileInfo::exists(b));
}

void TestWeChatScan::deleteRefusesPathsOutsideTheDataRoot()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString root = m.path(kDocs + QStringLiteral("\\WeChat Files"));
    const QString inside = root + QStringLiteral("/wxid/FileStorage/File/a.pdf");
    const QString report = m.path(kDocs + QStringLiteral("\\report.docx"));
    // Spelled with .. so the text begins with the root while the path leads outside it.
    const QString sneaky = root + QStringLiteral("/../report.docx");
    const QString privateFile = m.path(kDocs + QStringLiteral("\\Private\\x.dat"));
    for (const QString& p : {inside, report, privateFile})
        QVERIFY(m.writeFileOfSize(p, 50));
    // A folder of the data root swapped for a link since the scan.
    QVERIFY(QFile::link(m.path(kDocs + QStringLiteral("\\Private")), root + QStringLiteral("/wxid/Cache")));

    WeChatCleanScanResult r;
    WeChatCategory files = makeWeChatCategory(QStringLiteral("recv_files"));
    files.selected = true;
    // Five entries: a file outside, the .. path, a file reached through the linked Cache folder,
    // the root itself, and one true file inside.
    files.files = {entry(report, 50), entry(sneaky, 50), entry(root + QStringLiteral("/wxid/Cache/x.dat"), 50),
                   entry(root, 50), entry(inside, 50)};
    r.categories = {files};
    QStringList messages, deleted;
    QVERIFY(!CDataManager::instance()->deleteWeChatFiles(r, &messages, {}, &deleted));
    // Only the true inside file is deleted; the four others are refused.
    QCOMPARE(deleted, QStringList{inside});
    // Four refusals plus the summary make five messages.
    QCOMPARE(messages.size(), 5);
    // Named as the machine's files; the path spelled around the root is
    // named where it leads.
    QCOMPARE(messages[0], QStringLiteral("文件删除失败：C:/Users/tester/Documents/report.docx"));
    // The .. path is named by where it resolves, so its message equals the first.
    QCOMPARE(messages[1], messages[0]);
    QCOMPARE(messages[4], QStringLiteral("已清理微信文件：接收文件"));
    // The outside file, the file reached through the link and the root folder all remain.
    QVERIFY(QFileInfo::exists(report) && QFileInfo::exists(privateFile) && QFileInfo(root).isDir());
    QVERIFY(!QFileInfo::exists(inside));

    // Without a data root on this machine nothing from a cache is deleted.
    QVERIFY(QDir(root).removeRecursively());
    files.files = {entry(report, 50)};
    r.categories = {files};
    // With the root gone on this machine, the request fails and the file stays.
    QVERIFY(!CDataManager::instance()->deleteWeChatFiles(r, nullptr, {}));
    QVERIFY(QFileInfo::exists(report));
}

void TestWeChatScan::pruneKeepsWhatWasNotDeleted()
{
    WeChatCleanScanResult r;
    WeChatCategory a = makeWeChatCategory(QStringLiteral("chat_images"));
    a.files = {entry(QStringLiteral("/r/1.jpg"), 10), entry(QStringLiteral("/r/2.jpg"), 20),
               entry(QStringLiteral("/r/3.jpg"), 30, false)};
    WeChatCategory b = makeWeChatCategory(QStringLiteral("log_files"));
    b.files = {entry(QStringLiteral("/r/l.xlog"), 5)};
    r.categories = {a, b};
    // Removes the three listed paths, including both files of the logs category.
    const WeChatCleanScanResult p =
        pruneWeChatResult(r, {QStringLiteral("/r/1.jpg"), QStringLiteral("/r/2.jpg"), QStringLiteral("/r/l.xlog")});
    QCOMPARE(p.categories.size(), 2);
    // Only the unselected 3.jpg remains, worth 30 bytes.
    QCOMPARE(p.categories[0].fileCount, 1);
    QCOMPARE(p.categories[0].totalBytes, 30);
    QVERIFY(!p.categories[0].selected);
    // An emptied category stays in the result with zero files and bytes rather than being dropped.
    QCOMPARE(p.categories[1].fileCount, 0);
    QCOMPARE(p.categories[1].totalBytes, 0);
    QCOMPARE(p.totalBytes, 30);
    // selectedBytes is 0 because the only remaining file is unselected.
    QCOMPARE(p.selectedBytes, 0);
}

// Runs the tests with a QCoreApplication, which runWorker's event pumping needs; no GUI is
// created.
QTEST_GUILESS_MAIN(TestWeChatScan)
#include "tst_wechatscan.moc"
