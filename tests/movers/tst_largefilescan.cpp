// The large-file scan: the six rules, what the walk admits, progress, stopping,
// and putting restored files back into a result.

#include "movers/largefilescan.h"
#include "movers/moverhelpers.h"
#include "platform/environment.h"
#include "store/cachetables.h"
#include "tests/support/joinedthread.h"
#include "tests/support/queuedspy.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

namespace {

// One mebibyte, 1048576 bytes. The limits and sizes below are written as multiples of it.
const qint64 kMiB = 1024 * 1024;

// A file of the size without writing its bytes: the scan reads sizes only.
bool sparse(const QString& path, qint64 size)
{
    // The parent folders are created first because opening fails in a missing folder. resize then
    // sets the length without writing any content.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(size);
}

// Returns the first group with exactly this category, or null. namesIn turns null into an empty
// list.
const FileMoveGroup* groupOf(const QList<FileMoveGroup>& groups, const QString& category)
{
    for (const FileMoveGroup& g : groups)
        if (g.category == category)
            return &g;
    return nullptr;
}

// File names of a group, in the group's order.
QStringList namesIn(const QList<FileMoveGroup>& groups, const QString& category)
{
    QStringList out;
    if (const FileMoveGroup* g = groupOf(groups, category))
        for (const FileItem& f : g->files)
            out << f.name;
    return out;
}

// Builds a record whose name is the last part of the path. The fields not set here keep their
// defaults.
FileItem item(const QString& path, qint64 size)
{
    FileItem f;
    f.name = QFileInfo(path).fileName();
    f.path = path;
    f.size = size;
    return f;
}

} // namespace

class TestLargeFileScan : public QObject {
    Q_OBJECT
private slots:
    void init() { m_machine = std::make_unique<ktest::TestMachine>(); }
    void cleanup() { m_machine.reset(); }

    void ruleTable();
    void sizeLimitsAndSuffixes();
    void hiddenAndLinkedEntriesAreNeverListed();
    void tempInsideLocalAppDataListsOnce();
    void rootsDifferingInSpellingAreWalkedOnce();
    void nestedRootsShareOneWalk();
    void nothingExisting();
    void interruptionStopsTheWalk();
    void workerOnItsThread();
    void classify_data();
    void classify();
    void insertRestoredFile();
    void restoredFileListedAsAScanListsIt();
    void normalizeOrdersEverything();

private:
    // Maps a Windows-style path to where the test machine keeps it.
    QString path(const QString& windowsText) const { return m_machine->path(windowsText); }
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestLargeFileScan::ruleTable()
{
    // Each of the six rules is compared with the table below in order. Each name must also equal
    // the category-order entry at the same index, which other tests use to index groups.
    const QList<LargeFileRule> rules = buildLargeFileRules();
    QCOMPARE(rules.size(), 6);
    const QString home = QStringLiteral("C:\\Users\\tester\\");
    struct Expect {
        const char* name;
        QStringList roots;
        QStringList extensions;
        qint64 minSize;
    };
    const QString local = path(home + QStringLiteral("AppData\\Local"));
    const QString roaming = path(home + QStringLiteral("AppData\\Roaming"));
    const QString temp = path(home + QStringLiteral("AppData\\Local\\Temp"));
    const QString documents = path(home + QStringLiteral("Documents"));
    const QString downloads = path(home + QStringLiteral("Downloads"));
    // For example, the first rule covers Downloads alone, with any suffix, from 20 MiB. The log
    // rule covers the temp, local and roaming folders for log and xlog files from 1 MiB.
    const Expect expected[] = {
        {"下载目录", {downloads}, {}, 20 * kMiB},
        {"压缩包", {downloads, path(home + QStringLiteral("Desktop")), documents},
         {QStringLiteral("zip"), QStringLiteral("rar"), QStringLiteral("7z"), QStringLiteral("tar"), QStringLiteral("gz"),
          QStringLiteral("iso")},
         5 * kMiB},
        {"微信小程序目录", {documents + QStringLiteral("/WeChat Files"), documents + QStringLiteral("/xwechat_files")}, {},
         20 * kMiB},
        {"企业微信更新目录",
         {local + QStringLiteral("/Tencent/WeChatWork"), roaming + QStringLiteral("/Tencent/WeChatWork")}, {}, 20 * kMiB},
        {"临时文件", {temp}, {}, 5 * kMiB},
        {"日志文件", {temp, local, roaming}, {QStringLiteral("log"), QStringLiteral("xlog")}, kMiB},
    };
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(rules[i].name, QString::fromUtf8(expected[i].name));
        QCOMPARE(rules[i].roots, expected[i].roots);
        QCOMPARE(rules[i].extensions, expected[i].extensions);
        QCOMPARE(rules[i].minSize, expected[i].minSize);
        QVERIFY(rules[i].recursive);
        QCOMPARE(rules[i].name, largeFileCategoryOrder().at(i));
    }
}

void TestLargeFileScan::sizeLimitsAndSuffixes()
{
    const QString dl = path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    const QString desk = path(QStringLiteral("C:\\Users\\tester\\Desktop"));
    // 20971520 is exactly 20 * kMiB, the Downloads limit, so exact.bin is listed. short.bin, one
    // byte smaller, is not.
    QVERIFY(sparse(dl + QStringLiteral("/exact.bin"), 20971520));
    QVERIFY(sparse(dl + QStringLiteral("/short.bin"), 20971519));
    // One byte below 20 MiB keeps short.zip out of the Downloads group, but it is far above the
    // archive rule's 5 MiB.
    QVERIFY(sparse(dl + QStringLiteral("/short.zip"), 20971519));
    QVERIFY(sparse(dl + QStringLiteral("/sub/deeper/big.zip"), 30 * kMiB));
    // Report.ZIP and setup.7Z test upper-case suffixes, and backup.tar.gz is matched by its last
    // suffix. tiny.rar sits one byte below 5 MiB, README has no suffix, and movie.mp4 is neither
    // an archive nor under Downloads.
    QVERIFY(sparse(desk + QStringLiteral("/Report.ZIP"), 6 * kMiB));
    QVERIFY(sparse(desk + QStringLiteral("/backup.tar.gz"), 7 * kMiB));
    QVERIFY(sparse(desk + QStringLiteral("/setup.7Z"), 5 * kMiB));
    QVERIFY(sparse(desk + QStringLiteral("/tiny.rar"), 5 * kMiB - 1));
    QVERIFY(sparse(desk + QStringLiteral("/README"), 9 * kMiB));
    QVERIFY(sparse(desk + QStringLiteral("/movie.mp4"), 90 * kMiB));

    const QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules());
    QCOMPARE(groups.size(), 6);
    // big.zip at 30 MiB, found two folders down, comes before exact.bin at 20 MiB. The group total
    // is 30 MiB + 20971520.
    QCOMPARE(namesIn(groups, QStringLiteral("下载目录")), (QStringList{QStringLiteral("big.zip"), QStringLiteral("exact.bin")}));
    // Largest first; one zip is in both groups, as two records.
    QCOMPARE(namesIn(groups, QStringLiteral("压缩包")),
             (QStringList{QStringLiteral("big.zip"), QStringLiteral("short.zip"), QStringLiteral("backup.tar.gz"),
                          QStringLiteral("Report.ZIP"), QStringLiteral("setup.7Z")}));
    const FileMoveGroup* downloads = groupOf(groups, QStringLiteral("下载目录"));
    QCOMPARE(downloads->totalSize, 30 * kMiB + 20971520);
    QCOMPARE(downloads->roots, QStringList{dl});
    QCOMPARE(downloads->files[0].path, dl + QStringLiteral("/sub/deeper/big.zip"));
    // Scanned files start unchecked, with a modification time within an hour of now.
    QVERIFY(!downloads->files[0].checked);
    QVERIFY(qAbs(downloads->files[0].modified.secsTo(QDateTime::currentDateTime())) < 3600);
    const FileMoveGroup* archives = groupOf(groups, QStringLiteral("压缩包"));
    // Only roots that exist are reported, so Documents is missing from the archive rule's list.
    QCOMPARE(archives->roots, (QStringList{dl, desk}));   // Documents does not exist
}

void TestLargeFileScan::hiddenAndLinkedEntriesAreNeverListed()
{
    const QString dl = path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    // A folder outside Downloads that can be reached from inside it only through the two links
    // below.
    const QString elsewhere = m_machine->root() + QStringLiteral("/elsewhere");
    QVERIFY(sparse(dl + QStringLiteral("/.hidden.bin"), 30 * kMiB));
    QVERIFY(sparse(dl + QStringLiteral("/.cache/inside.bin"), 30 * kMiB));
    QVERIFY(sparse(elsewhere + QStringLiteral("/target.bin"), 30 * kMiB));
    QVERIFY(QFile::link(elsewhere + QStringLiteral("/target.bin"), dl + QStringLiteral("/link.bin")));
    QVERIFY(QFile::link(elsewhere, dl + QStringLiteral("/linked folder")));
    QVERIFY(sparse(dl + QStringLiteral("/visible.bin"), 30 * kMiB));

    const QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules());
    // All five entries are 30 MiB, yet only visible.bin is listed. Dot-named files, anything under
    // a dot-named folder, a link to a file and a link to a folder are all left out.
    QCOMPARE(namesIn(groups, QStringLiteral("下载目录")), QStringList{QStringLiteral("visible.bin")});
}

// TEMP lies inside LOCALAPPDATA, both roots of the log rule: a log file there
// is still one row of its category (and one of every other that admits it).
void TestLargeFileScan::tempInsideLocalAppDataListsOnce()
{
    // The test relies on the machine placing TEMP inside LOCALAPPDATA, so that two roots of the
    // log rule overlap.
    const QString temp = kplat::envPath(QStringLiteral("TEMP"));
    QVERIFY(temp.startsWith(kplat::envPath(QStringLiteral("LOCALAPPDATA")) + QLatin1Char('/')));
    QVERIFY(sparse(temp + QStringLiteral("/small.log"), 2 * kMiB));
    QVERIFY(sparse(temp + QStringLiteral("/big.log"), 6 * kMiB));
    QVERIFY(sparse(temp + QStringLiteral("/trace.XLOG"), kMiB));
    QVERIFY(sparse(temp + QStringLiteral("/below.log"), kMiB - 1));

    const QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules());
    // The temp rule's 5 MiB limit admits only big.log at 6 MiB. The log rule at 1 MiB takes
    // big.log, small.log at 2 MiB and trace.XLOG at exactly 1 MiB, and drops below.log. That gives
    // 6 + 2 + 1 = 9 MiB, each file counted once.
    QCOMPARE(namesIn(groups, QStringLiteral("临时文件")), QStringList{QStringLiteral("big.log")});
    QStringList logs = namesIn(groups, QStringLiteral("日志文件"));
    QCOMPARE(logs.count(QStringLiteral("big.log")), 1);
    QCOMPARE(logs.count(QStringLiteral("small.log")), 1);
    QCOMPARE(logs.count(QStringLiteral("trace.XLOG")), 1);
    QCOMPARE(logs.size(), 3);
    QCOMPARE(groupOf(groups, QStringLiteral("日志文件"))->totalSize, 9 * kMiB);
}

void TestLargeFileScan::rootsDifferingInSpellingAreWalkedOnce()
{
    const QString data = m_machine->root() + QStringLiteral("/C/Data");
    QVERIFY(sparse(data + QStringLiteral("/a.iso"), 6 * kMiB));
    // The three roots are one folder spelled with a trailing slash, with backslashes, and with
    // leading spaces plus a doubled slash and a dot.
    LargeFileRule rule{QStringLiteral("压缩包"), {data + QStringLiteral("/"), QString(data).replace(QLatin1Char('/'), QLatin1Char('\\')),
                                                  QStringLiteral("  ") + data + QStringLiteral("//.")},
                       {QStringLiteral("iso")}, 5 * kMiB, true};
    // Three spellings of one folder: walked once, listed once.
    const QList<FileMoveGroup> groups = scanLargeFiles({rule});
    QCOMPARE(groups.size(), 1);
    // The group reports the root in its cleaned form, once.
    QCOMPARE(groups[0].roots, QStringList{data});
    QCOMPARE(groups[0].files.size(), 1);
}

void TestLargeFileScan::nestedRootsShareOneWalk()
{
    // Rules over a folder and folders inside it, one of them reached only
    // through a hidden folder, one not walking its sub-folders.
    const QString x = m_machine->root() + QStringLiteral("/C/X");
    QVERIFY(sparse(x + QStringLiteral("/top.bin"), 6 * kMiB));
    QVERIFY(sparse(x + QStringLiteral("/in/mid.bin"), 7 * kMiB));
    QVERIFY(sparse(x + QStringLiteral("/in/deeper/low.bin"), 8 * kMiB));
    QVERIFY(sparse(x + QStringLiteral("/.hidden/inner/secret.bin"), 9 * kMiB));
    // The twice rule's 7 MiB limit drops top.bin at 6 MiB. low.bin and mid.bin lie under both of
    // its roots.
    const QList<LargeFileRule> rules = {
        {QStringLiteral("all"), {x}, {}, 5 * kMiB, true},
        {QStringLiteral("inner"), {x + QStringLiteral("/.hidden/inner"), x + QStringLiteral("/in")}, {}, 5 * kMiB, true},
        {QStringLiteral("flat"), {x + QStringLiteral("/in")}, {}, 5 * kMiB, false},
        {QStringLiteral("twice"), {x, x + QStringLiteral("/in")}, {QStringLiteral("bin")}, 7 * kMiB, true},
    };
    const QList<FileMoveGroup> groups = scanLargeFiles(rules);
    // Sorted largest first: low 8, mid 7, top 6 MiB. secret.bin is absent because the walk from x
    // does not enter .hidden.
    QCOMPARE(namesIn(groups, QStringLiteral("all")),
             (QStringList{QStringLiteral("low.bin"), QStringLiteral("mid.bin"), QStringLiteral("top.bin")}));
    // A root named inside a hidden folder is still walked, so secret.bin at 9 MiB leads this
    // group.
    QCOMPARE(namesIn(groups, QStringLiteral("inner")),
             (QStringList{QStringLiteral("secret.bin"), QStringLiteral("low.bin"), QStringLiteral("mid.bin")}));
    // Without recursion only the file lying directly in /in is seen; low.bin one folder deeper is
    // not.
    QCOMPARE(namesIn(groups, QStringLiteral("flat")), QStringList{QStringLiteral("mid.bin")});
    // A file under two roots of one rule is one row of it.
    QCOMPARE(namesIn(groups, QStringLiteral("twice")), (QStringList{QStringLiteral("low.bin"), QStringLiteral("mid.bin")}));
    // Roots are reported in the rule's order, including the one inside the hidden folder.
    QCOMPARE(groups[1].roots, (QStringList{x + QStringLiteral("/.hidden/inner"), x + QStringLiteral("/in")}));
}

void TestLargeFileScan::nothingExisting()
{
    // None of the rule roots exist on the fresh machine, so every group stays empty.
    int calls = 0;
    LargeFileScanProgress last;
    const QList<FileMoveGroup> groups = scanLargeFiles(buildLargeFileRules(), [&](const LargeFileScanProgress& p) {
        ++calls;
        last = p;
    });
    // Only the final report arrives. It lists all six categories at zero files, zero bytes and no
    // current path.
    QCOMPARE(calls, 1);
    QCOMPARE(groups.size(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(groups[i].category, largeFileCategoryOrder().at(i));
        QVERIFY(groups[i].files.isEmpty());
        QVERIFY(groups[i].roots.isEmpty());
        QCOMPARE(groups[i].totalSize, qint64(0));
        QCOMPARE(last.categories[i].category, largeFileCategoryOrder().at(i));
        QCOMPARE(last.categories[i].fileCount, 0);
    }
    QCOMPARE(last.totalBytes, qint64(0));
    QVERIFY(last.currentPath.isEmpty());
}

void TestLargeFileScan::interruptionStopsTheWalk()
{
    const QString dl = path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    // Creates ten folders, d0 to d9, with twenty files each; for example, i = 13 gives d3/f.bin13.
    // At 21 MiB each file passes the 20 MiB Downloads limit, which has no suffix filter, so all
    // 200 are listed.
    for (int i = 0; i < 200; ++i)
        QVERIFY(sparse(dl + QStringLiteral("/d%1/f.bin").arg(i % 10) + QString::number(i), 21 * kMiB));

    // The scan runs on its own thread so that an interruption request can be set on that thread
    // before scanning starts. The result holds the group count, file count and report count.
    auto run = [](bool interrupt) {
        QList<FileMoveGroup> groups;
        int reports = 0;
        QThread* t = QThread::create([&] {
            if (interrupt)
                QThread::currentThread()->requestInterruption();
            groups = scanLargeFiles(buildLargeFileRules(), [&](const LargeFileScanProgress&) { ++reports; });
        });
        t->start();
        // The thread is joined before it is deleted and before groups and reports, which it wrote
        // by reference, are read.
        t->wait();
        delete t;
        int files = 0;
        for (const FileMoveGroup& g : groups)
            files += g.files.size();
        return std::make_tuple(groups.size(), files, reports);
    };
    const auto full = run(false);
    QCOMPARE(std::get<0>(full), 6);
    QCOMPARE(std::get<1>(full), 200);
    const auto stopped = run(true);
    QCOMPARE(std::get<0>(stopped), 6);   // every group is still there
    QCOMPARE(std::get<1>(stopped), 0);   // the walk ended before its first file
    QCOMPARE(std::get<2>(stopped), 1);   // the final report only
}

void TestLargeFileScan::workerOnItsThread()
{
    const QString dl = path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    QVERIFY(sparse(dl + QStringLiteral("/one.bin"), 25 * kMiB));
    // The worker has no parent because it is moved to another thread. The deleteLater connection
    // below ends its life.
    auto* worker = new FileMoveScanWorker;
    worker->setRules(buildLargeFileRules());
    // The worker emits on its thread: the spies record on this one.
    ktest::QueuedSpy progress(worker, &FileMoveScanWorker::progress);
    ktest::QueuedSpy finished(worker, &FileMoveScanWorker::finished);
    QVERIFY(progress.isValid() && finished.isValid());
    ktest::JoinedThread thread;
    worker->moveToThread(thread.thread());
    // Queued, so run starts from the new thread's event loop once that thread has started.
    connect(thread.thread(), &QThread::started, worker, &FileMoveScanWorker::run, Qt::QueuedConnection);
    connect(thread.thread(), &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    QVERIFY(progress.count() >= 1);
    const auto last = progress.last().first().value<LargeFileScanProgress>();
    // The last report carries the one 25 MiB file as the current path and as the first category's
    // only file.
    QCOMPARE(last.totalBytes, 25 * kMiB);
    QCOMPARE(last.categories[0].fileCount, 1);
    QCOMPARE(last.currentPath, dl + QStringLiteral("/one.bin"));
    // The worker is read before quit, because the thread's finished signal deletes it.
    QCOMPARE(worker->groups().size(), 6);
    QCOMPARE(worker->groups()[0].files.size(), 1);
    thread.quit();
    QVERIFY(thread.wait(60000));
}

void TestLargeFileScan::classify_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("category");
    // The rows use both slash kinds and an upper-case suffix. A path that matches nothing else
    // falls into the Downloads category.
    QTest::newRow("applet") << "D:/Docs/WeChat Files/applet/a.wxapkg" << "微信小程序目录";
    QTest::newRow("wxwork update") << "E:\\x\\WXWork\\Update\\u.exe" << "企业微信更新目录";
    QTest::newRow("cab") << "E:/x/a.CAB" << "压缩包";
    QTest::newRow("dump") << "E:/x/crash.dmp" << "日志文件";
    QTest::newRow("log folder") << "E:/x/log/a.txt" << "日志文件";
    QTest::newRow("temp folder") << "E:/Temp/a.bin" << "临时文件";
    QTest::newRow("cache suffix") << "E:/x/a.cache" << "临时文件";
    QTest::newRow("anything else") << "E:/x/a.mp4" << "下载目录";
}

void TestLargeFileScan::classify()
{
    QFETCH(QString, path);
    QFETCH(QString, category);
    QCOMPARE(classifyLargeFile(path), category);
}

void TestLargeFileScan::insertRestoredFile()
{
    const QString restored = path(QStringLiteral("C:\\Users\\tester\\Downloads\\back.zip"));
    QVERIFY(sparse(restored, 8 * kMiB));
    FileMoveGroup other;
    other.category = QStringLiteral("其他");
    other.files = {item(QStringLiteral("/x/o"), 1)};
    FileMoveGroup archives;
    archives.category = QStringLiteral("压缩包");
    archives.files = {item(QStringLiteral("/x/small.zip"), 1), item(restored, 8 * kMiB)};

    // Already listed: only the order of groups and files changes.
    QList<FileMoveGroup> out = ::insertRestoredFile({other, archives}, restored, 8 * kMiB);
    // The result holds the six fixed categories first and the extra group after them, seven in
    // all. The archive group moves to index 1.
    QCOMPARE(out.size(), 7);
    QCOMPARE(out[1].category, QStringLiteral("压缩包"));
    // back.zip at 8 MiB now precedes small.zip at 1 byte, and the total is 8 MiB + 1.
    QCOMPARE(namesIn(out, QStringLiteral("压缩包")), (QStringList{QStringLiteral("back.zip"), QStringLiteral("small.zip")}));
    QCOMPARE(out[1].totalSize, 8 * kMiB + 1);
    QCOMPARE(out[6].category, QStringLiteral("其他"));

    // A category the list lacks is created in its place, the file unchecked.
    out = ::insertRestoredFile({other}, restored, 8 * kMiB);
    QCOMPARE(out.size(), 7);
    // The missing archive group is created at index 1 and holds only the restored file.
    QCOMPARE(out[1].files.size(), 1);
    QCOMPARE(out[1].files[0].path, restored);
    QVERIFY(!out[1].files[0].checked);
    QVERIFY(out[1].files[0].modified.isValid());
    // The extra group is kept, after the fixed six.
    QCOMPARE(out[6].files[0].path, QStringLiteral("/x/o"));
}

// A file back from the history is listed as a fresh scan lists it: in every
// category that admits it, once each, and nowhere when none does.
void TestLargeFileScan::restoredFileListedAsAScanListsIt()
{
    const QString downloads = path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    const QString temp = kplat::envPath(QStringLiteral("TEMP"));
    const QList<QPair<QString, qint64>> files = {
        {downloads + QStringLiteral("/big.zip"), 25 * kMiB},        // 下载目录 and 压缩包
        {temp + QStringLiteral("/crash_report.log"), 2 * kMiB},     // 日志文件, under two of its roots
        {temp + QStringLiteral("/cache.bin"), 6 * kMiB},            // 临时文件
        {downloads + QStringLiteral("/notes.txt"), 2 * kMiB},       // no rule
    };
    for (const auto& f : files)
        QVERIFY(sparse(f.first, f.second));
    const QList<FileMoveGroup> scanned = scanLargeFiles(buildLargeFileRules());

    QList<FileMoveGroup> restored;
    // Starts from a normalized empty list, the shape of a result in which nothing was found.
    normalizeFileMoveGroups(restored);
    for (const auto& f : files) {
        restored = ::insertRestoredFile(restored, f.first, f.second);
        restored = ::insertRestoredFile(restored, f.first, f.second);   // twice changes nothing
    }
    // Inserting each file twice must still give the scan's group count, with no duplicate rows.
    QCOMPARE(restored.size(), scanned.size());
    for (const FileMoveGroup& g : scanned) {
        QStringList scannedPaths, restoredPaths;
        for (const FileItem& f : g.files)
            scannedPaths << f.path;
        for (const FileItem& f : groupOf(restored, g.category)->files)
            restoredPaths << f.path;
        // Both path lists are sorted, so only membership and totals are compared here, not order.
        scannedPaths.sort();
        restoredPaths.sort();
        QCOMPARE(restoredPaths, scannedPaths);
        QCOMPARE(groupOf(restored, g.category)->totalSize, g.totalSize);
    }
    // notes.txt matches no rule, cache.bin only the temp rule, and crash_report.log, at 2 MiB, is
    // below the temp rule's 5 MiB but within the log rule.
    QCOMPARE(namesIn(restored, QStringLiteral("下载目录")), QStringList{QStringLiteral("big.zip")});
    QCOMPARE(namesIn(restored, QStringLiteral("压缩包")), QStringList{QStringLiteral("big.zip")});
    QCOMPARE(namesIn(restored, QStringLiteral("日志文件")), QStringList{QStringLiteral("crash_report.log")});
}

void TestLargeFileScan::normalizeOrdersEverything()
{
    FileMoveGroup logs;
    logs.category = QStringLiteral("日志文件");
    // Two files of equal size, 5 bytes each, test the order among equals.
    logs.files = {item(QStringLiteral("/b/z.log"), 5), item(QStringLiteral("/b/a.log"), 5), item(QStringLiteral("/a/big.log"), 9)};
    FileMoveGroup first;
    first.category = QStringLiteral("自定义");
    FileMoveGroup second = first;
    second.category = QStringLiteral("另一个");
    // repeated has the log category but no files. It comes after logs, so logs is the one kept.
    FileMoveGroup repeated = logs;
    repeated.files.clear();
    QList<FileMoveGroup> groups = {first, logs, second, repeated};
    normalizeFileMoveGroups(groups);
    // Six fixed categories plus two custom ones make 8 groups.
    QCOMPARE(groups.size(), 8);
    for (int i = 0; i < 6; ++i)
        QCOMPARE(groups[i].category, largeFileCategoryOrder().at(i));
    QCOMPARE(groups[5].files.size(), 3);   // the first of two groups of one name is kept
    // Files are ordered by size, largest first, and equal sizes by path: big.log at 9, then a.log
    // and z.log at 5.
    QCOMPARE(groups[5].files[0].path, QStringLiteral("/a/big.log"));
    QCOMPARE(groups[5].files[1].path, QStringLiteral("/b/a.log"));
    QCOMPARE(groups[5].files[2].path, QStringLiteral("/b/z.log"));
    QCOMPARE(groups[5].totalSize, qint64(19));
    // Custom groups follow the fixed six in their input order.
    QCOMPARE(groups[6].category, QStringLiteral("自定义"));
    QCOMPARE(groups[7].category, QStringLiteral("另一个"));
}

QTEST_MAIN(TestLargeFileScan)
#include "tst_largefilescan.moc"
