// The clean engine's actions and probes: file deletion and its error texts,
// the recycle bins, the page-file move, hibernation, and the measurement of
// the page file, hibernation file and memory dump.

#include "junkclean/cleanengine.h"
#include "platform/commands.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"

#include <QFileInfo>
#include <QtTest>

#include <functional>

Q_DECLARE_METATYPE(kplat::RegValue)
using Tweak = std::function<void(kplat::MachineDescription&)>;
Q_DECLARE_METATYPE(Tweak)

namespace {

// The key comes from the engine's own constant, so the tests read, write and deny exactly the key
// the engine uses, and the expected reg arguments in movePageFile name the same text.
const QString kMem = QString::fromLatin1(kMemoryManagementKey);
// Denying writes under this key makes disableHibernation fail, and the successful run must leave
// HibernateEnabled at 0 here.
const QString kPower = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Power");
// A sentinel preset into the error string, so a test can prove that a successful call leaves the
// caller's text as it was instead of clearing or overwriting it.
const char kUntouched[] = "untouched";

// Builds one drive for a tweak's replacement drive list; the host root is the bare letter and only
// letter and type vary between rows.
kplat::Drive drive(char letter, kplat::DriveType type)
{
    kplat::Drive d;
    d.letter = QLatin1Char(letter);
    d.hostRoot = QString(QLatin1Char(letter));
    d.type = type;
    return d;
}


// Wraps a tweak into test machine options; the tweak receives the machine description to edit,
// such as its drives, environment or page counters.
ktest::TestMachineOptions options(const Tweak& tweak)
{
    ktest::TestMachineOptions o;
    o.tweak = tweak;
    return o;
}

} // namespace

// QtTest runs each private slot as a test, and each _data slot supplies the rows for the slot of
// the same name.
class TestCleanEngine : public QObject {
    Q_OBJECT
private slots:
    void deleteErrorText_data();
    void deleteErrorText();
    void deleteFilesSkipsMissingAndTellsInUse();
    void deleteFilesSchedulesAtReboot_data();
    void deleteFilesSchedulesAtReboot();
    void deleteFilesUnderNarrowerRoot();
    void deleteKeepsOnlyReadOnlyChange();

    void emptyRecycleBin();

    void pageFileTarget_data();
    void pageFileTarget();
    void movePageFile();

    void hibernation();

    void pagingEntries_data();
    void pagingEntries();
    void pageFileBytes_data();
    void pageFileBytes();
    void systemFileProbes();
};

// The in-use list outranks any failures. Otherwise only the first failed path is named, followed
// by the count of the rest: three failures give 3 − 1 = 2.
void TestCleanEngine::deleteErrorText_data()
{
    QTest::addColumn<int>("inUse");
    QTest::addColumn<QStringList>("failed");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing") << 0 << QStringList() << QString();
    QTest::newRow("one failed") << 0 << QStringList{"C:/a"} << QStringLiteral("文件删除失败：C:/a");
    QTest::newRow("three failed") << 0 << QStringList{"C:/a", "C:/b", "C:/c"}
                                  << QStringLiteral("文件删除失败：C:/a，其余失败 2 个");
    QTest::newRow("in use wins") << 2 << QStringList{"C:/a"} << QStringLiteral("__SYSTEM_IN_USE__");
}

// Only the number of in-use paths matters here, because any in-use path yields the marker, so
// placeholder names are generated.
void TestCleanEngine::deleteErrorText()
{
    QFETCH(int, inUse);
    QFETCH(QStringList, failed);
    QFETCH(QString, text);
    QStringList used;
    for (int i = 0; i < inUse; ++i)
        used << QStringLiteral("C:/u%1").arg(i);
    QCOMPARE(::deleteErrorText(used, failed), text);
}

void TestCleanEngine::deleteFilesSkipsMissingAndTellsInUse()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // The singleton member and the free deleteFileList are both exercised, and they must agree on
    // results and error texts.
    CDataManager* dm = CDataManager::instance();
    const QString a = m.path(QStringLiteral("C:\\w\\a.bin"));
    const QString b = m.path(QStringLiteral("C:\\w\\b.bin"));
    const QString c = m.path(QStringLiteral("C:\\w\\c.bin"));
    const QString folder = m.path(QStringLiteral("C:\\w\\folder"));
    QVERIFY(m.writeFileOfSize(a, 100) && m.writeFileOfSize(b, 200) && m.writeFileOfSize(c, 300) && m.makeDir(folder));

    // Paths that are gone are skipped without a word.
    QString err = QString::fromLatin1(kUntouched);
    // Paths that no longer exist count as done: the call succeeds and the sentinel stays in err.
    QVERIFY(dm->deleteFiles({m.path(QStringLiteral("C:\\w\\gone1")), m.path(QStringLiteral("C:\\w\\gone2"))}, &err));
    QCOMPARE(err, QString::fromLatin1(kUntouched));
    // An empty list with a null error pointer also succeeds.
    QVERIFY(dm->deleteFiles({}, nullptr));

    // Two files in use and a folder: the in-use marker, the rest deleted.
    kplat::faults::markInUse(a);
    kplat::faults::markInUse(b);
    qint64 freed = 0;
    // The folder is neither deleted nor reported, the in-use marker outranks everything, and freed
    // counts only c's 300 bytes, not the 100 and 200 of the busy files.
    QVERIFY(!deleteFileList({a, folder, b, c}, &err, &freed));
    QCOMPARE(err, QStringLiteral("__SYSTEM_IN_USE__"));
    QCOMPARE(freed, qint64(300));
    QVERIFY(QFileInfo::exists(a) && QFileInfo::exists(b) && QFileInfo(folder).isDir());
    QVERIFY(!QFileInfo::exists(c));

    // The member gives the same answer, with a null error pointer too.
    QVERIFY(!dm->deleteFiles({a}, nullptr));
    // Clearing the faults frees a and b, so the next call deletes both.
    kplat::faults::reset();
    QVERIFY(dm->deleteFiles({a, b}, &err));
    QVERIFY(!QFileInfo::exists(a) && !QFileInfo::exists(b));
}

void TestCleanEngine::deleteFilesSchedulesAtReboot_data()
{
    QTest::addColumn<bool>("schedule");
    QTest::addColumn<bool>("denyRegistry");
    QTest::addColumn<bool>("withFolder");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("locked");
    QTest::addColumn<int>("pending");
    const QString scheduled = QStringLiteral("部分文件正在被系统占用，已安排重启后删除");
    const QString marker = QStringLiteral("__SYSTEM_IN_USE__");
    // Columns: locked is how many paths get appended to lockedPaths, pending is how many reboot
    // deletes get scheduled. A folder is reported as locked while the two busy files are still
    // scheduled, so the call fails with the marker.
    QTest::newRow("in use, scheduled") << true << false << false << true << scheduled << 0 << 2;
    QTest::newRow("in use, not scheduled") << false << false << false << false << marker << 2 << 0;
    QTest::newRow("schedule refused") << true << true << false << false << marker << 2 << 0;
    QTest::newRow("a folder cannot be scheduled") << true << false << true << false << marker << 1 << 2;
}

void TestCleanEngine::deleteFilesSchedulesAtReboot()
{
    QFETCH(bool, schedule);
    QFETCH(bool, denyRegistry);
    QFETCH(bool, withFolder);
    QFETCH(bool, result);
    QFETCH(QString, text);
    QFETCH(int, locked);
    QFETCH(int, pending);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString a = m.path(QStringLiteral("C:\\w\\a.bin"));
    const QString b = m.path(QStringLiteral("C:\\w\\b.bin"));
    const QString c = m.path(QStringLiteral("C:\\w\\c.bin"));
    const QString folder = m.path(QStringLiteral("C:\\w\\folder"));
    QVERIFY(m.writeFileOfSize(a, 10) && m.writeFileOfSize(b, 10) && m.writeFileOfSize(c, 10) && m.makeDir(folder));
    kplat::faults::markInUse(a);
    kplat::faults::markInUse(b);
    // Denying writes under this key refuses the reboot schedule, so the busy files fall back to
    // the locked list and the marker.
    const QString session = QStringLiteral("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager");
    if (denyRegistry)
        kplat::Registry::denyWrites(session);

    // A missing path sits among the others to show it is skipped without affecting the counts.
    QStringList paths{a, m.path(QStringLiteral("C:\\w\\gone")), b, c};
    if (withFolder)
        paths << folder;
    QString err = QString::fromLatin1(kUntouched);
    // Preloaded with one entry so the comparison below proves the engine appends to the caller's
    // list rather than replacing it.
    QStringList lockedPaths{QStringLiteral("kept")};
    QCOMPARE(CDataManager::instance()->deleteFiles(paths, &err, schedule, &lockedPaths), result);
    // Writes are restored right after the call, so the rest of this test runs with the registry
    // writable.
    kplat::Registry::allowAllWrites();
    QCOMPARE(err, text);
    QCOMPARE(lockedPaths.size(), 1 + locked);   // appended to what the caller had
    if (withFolder)
        QCOMPARE(lockedPaths.last(), folder);
    else if (locked)
        QCOMPARE(lockedPaths.mid(1), (QStringList{a, b}));
    // The free file c is deleted in every row, whatever happens to the busy ones.
    QVERIFY(!QFileInfo::exists(c));
    QCOMPARE(kplat::pendingRebootDeletes().size(), pending);

    // The emulated start of the system honours the list.
    kplat::faults::reset();
    // The emulated start returns an empty list here; a and b survive only in rows where nothing
    // was scheduled.
    QVERIFY(kplat::runPendingRebootDeletes().isEmpty());
    QCOMPARE(QFileInfo::exists(a), pending == 0);
    QCOMPARE(QFileInfo::exists(b), pending == 0);
}

void TestCleanEngine::deleteFilesUnderNarrowerRoot()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // The data folder is passed as the narrower root, the last argument of deleteFiles; only paths
    // that really lie under it may be removed.
    const QString wechat = m.path(QStringLiteral("C:\\Users\\tester\\Documents\\WeChat Files"));
    const QString docs = m.path(QStringLiteral("C:\\Users\\tester\\Documents"));
    const QString img = wechat + QStringLiteral("/wxid_1/FileStorage/Image/a.dat");
    QVERIFY(m.writeFileOfSize(img, 100));
    QVERIFY(m.writeFileOfSize(docs + QStringLiteral("/report.docx"), 100));
    QVERIFY(m.writeFileOfSize(docs + QStringLiteral("/Private/x.dat"), 100));
    // A cached list that names files beside the data folder, and one through
    // a folder swapped for a link since the scan.
    QVERIFY(QFile::link(docs + QStringLiteral("/Private"), wechat + QStringLiteral("/wxid_1/Cache")));
    // Four paths: a file beside the root, the same file reached by climbing out with "..", a file
    // reached through the Cache link, and one real file inside. Only img qualifies, so three fail
    // and the message names the first with "2" for the rest.
    const QStringList paths{docs + QStringLiteral("/report.docx"), wechat + QStringLiteral("/../report.docx"),
                            wechat + QStringLiteral("/wxid_1/Cache/x.dat"), img};
    QString err;
    QVERIFY(!CDataManager::instance()->deleteFiles(paths, &err, false, nullptr, wechat));
    QCOMPARE(err, QStringLiteral("文件删除失败：C:/Users/tester/Documents/report.docx，其余失败 2 个"));
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/report.docx")));
    QVERIFY(QFileInfo::exists(docs + QStringLiteral("/Private/x.dat")));
    QVERIFY(!QFileInfo::exists(img));
}

void TestCleanEngine::deleteKeepsOnlyReadOnlyChange()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QString ro = m.path(QStringLiteral("C:\\w\\ro.bin"));
    const QString busy = m.path(QStringLiteral("C:\\w\\busy.bin"));
    QVERIFY(m.writeFileOfSize(ro, 10) && m.writeFileOfSize(busy, 10));
    QVERIFY(kplat::setReadOnly(ro, true) && kplat::setReadOnly(busy, true));
    // The permissions are captured before the failed delete, so the test can show that a failed
    // delete restores them exactly.
    const QFile::Permissions before = QFileInfo(busy).permissions();

    // A read-only file is still deleted.
    QCOMPARE(deleteOneFile(ro), FileDeleteStatus::Deleted);
    QVERIFY(!QFileInfo::exists(ro));

    // A file that stays keeps its attribute; nobody gains access to it.
    kplat::faults::markInUse(busy);
    QCOMPARE(deleteOneFile(busy), FileDeleteStatus::InUse);
    QVERIFY(kplat::isReadOnly(busy));
    QCOMPARE(QFileInfo(busy).permissions(), before);
    // Beyond matching the old permissions, no group or other write bit may be left on the file.
    QVERIFY(!(QFileInfo(busy).permissions() & (QFileDevice::WriteOther | QFileDevice::WriteGroup)));

    // A missing file is Failed for deleteOneFile, while the list functions skip such paths
    // silently.
    QCOMPARE(deleteOneFile(m.path(QStringLiteral("C:\\w\\missing"))), FileDeleteStatus::Failed);
}

void TestCleanEngine::emptyRecycleBin()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\$Recycle.Bin\\S-1\\$RA.txt"), 1000));
    QVERIFY(m.writeFileOfSize(QStringLiteral("D:\\$Recycle.Bin\\S-1\\$RB\\inner.txt"), 500));
    // The bins on both drives are summed, nested folders included: 1000 + 500 = 1500.
    QCOMPARE(recycleBinBytes(), qint64(1500));

    // A file in use in a bin: the system's code in the message.
    const QString busy = m.path(QStringLiteral("C:\\$Recycle.Bin\\S-1\\$RA.txt"));
    kplat::faults::markInUse(busy);
    QString err = QString::fromLatin1(kUntouched);
    QVERIFY(!::emptyRecycleBin(&err));
    // The message carries the system's error code.
    QCOMPARE(err, QStringLiteral("回收站清理失败，错误码：0x80070020"));
    // The empty is partial: D's 500 bytes are gone while C's busy 1000 bytes stay.
    QCOMPARE(recycleBinBytes(), qint64(1000));

    kplat::faults::reset();
    err = QString::fromLatin1(kUntouched);
    QVERIFY(::emptyRecycleBin(&err));
    QCOMPARE(err, QString::fromLatin1(kUntouched));
    QCOMPARE(recycleBinBytes(), qint64(0));
    // Emptying removes the contents but keeps the bin folder itself.
    QVERIFY(QFileInfo(m.path(QStringLiteral("C:\\$Recycle.Bin"))).isDir());
}

void TestCleanEngine::pageFileTarget_data()
{
    // Each tweak replaces the drive list; an empty target means no drive qualifies.
    QTest::addColumn<Tweak>("tweak");
    QTest::addColumn<QString>("target");
    using T = kplat::DriveType;
    // A removable drive is never a target.
    QTest::newRow("removable D only") << Tweak([](kplat::MachineDescription& d) {
        d.drives = {drive('C', T::Fixed), drive('D', T::Removable)};
    }) << QString();
    // Among fixed candidates the lower letter wins, E over F.
    QTest::newRow("fixed E and F") << Tweak([](kplat::MachineDescription& d) {
        d.drives = {drive('C', T::Fixed), drive('D', T::Removable), drive('E', T::Fixed), drive('F', T::Fixed)};
    }) << QStringLiteral("E:/pagefile.sys");
    // An absent drive is skipped, so G is chosen.
    QTest::newRow("absent E") << Tweak([](kplat::MachineDescription& d) {
        d.drives = {drive('C', T::Fixed), drive('E', T::Absent), drive('G', T::Fixed)};
    }) << QStringLiteral("G:/pagefile.sys");
    // A and B are excluded even when fixed.
    QTest::newRow("A and B never") << Tweak([](kplat::MachineDescription& d) {
        d.drives = {drive('A', T::Fixed), drive('B', T::Fixed), drive('C', T::Fixed)};
    }) << QString();
    // With the system on D, neither C nor D is chosen, even though C is fixed; E is.
    QTest::newRow("system on D") << Tweak([](kplat::MachineDescription& d) {
        d.drives = {drive('C', T::Fixed), drive('D', T::Fixed), drive('E', T::Fixed)};
        d.systemDrive = QLatin1Char('D');
    }) << QStringLiteral("E:/pagefile.sys");
}

void TestCleanEngine::pageFileTarget()
{
    QFETCH(Tweak, tweak);
    QFETCH(QString, target);
    ktest::TestMachine m(options(tweak));
    QVERIFY(m.isValid());
    QCOMPARE(pageFileTargetPath(), target);
    QString err;
    // With no target the move fails before anything else happens: no tool is started and
    // PagingFiles is never created.
    if (target.isEmpty()) {
        QVERIFY(!CDataManager::instance()->movePageFileOffSystemDrive(&err));
        QCOMPARE(err, QStringLiteral("未找到可用的非 C 盘固定磁盘。"));
        QVERIFY(kplat::tooltest::calls().isEmpty());
        QVERIFY(!kplat::Registry::value(kMem, QStringLiteral("PagingFiles")));
    }
}

void TestCleanEngine::movePageFile()
{
    // The tweak appends a fixed E and makes the second listed drive, D, removable, leaving E as
    // the only target.
    ktest::TestMachine m(options([](kplat::MachineDescription& d) {
        d.drives.append(drive('E', kplat::DriveType::Fixed));
        d.drives[1].type = kplat::DriveType::Removable;   // D
    }));
    QVERIFY(m.isValid());
    CDataManager* dm = CDataManager::instance();
    const QStringList old{QStringLiteral("?:\\pagefile.sys 1024 2048")};
    QVERIFY(m.setReg(kMem, QStringLiteral("PagingFiles"), kplat::RegValue::multiSz(old)));

    // Refused by the registry: the old value stays, the message asks for rights.
    kplat::Registry::denyWrites(kMem);
    QString err;
    QVERIFY(!dm->movePageFileOffSystemDrive(&err));
    QCOMPARE(err, QStringLiteral("写入虚拟内存注册表失败，请使用管理员权限运行。"));
    // Once the write is refused, the old value is still in place.
    QCOMPARE(kplat::Registry::value(kMem, QStringLiteral("PagingFiles"))->toStringList(), old);
    kplat::Registry::allowAllWrites();

    // A tool that cannot be started fails the same way.
    kplat::tooltest::override(QStringLiteral("reg"), [](const QStringList&) { return kplat::ToolResult(); });
    err.clear();
    QVERIFY(!dm->movePageFileOffSystemDrive(&err));
    QCOMPARE(err, QStringLiteral("写入虚拟内存注册表失败，请使用管理员权限运行。"));
    kplat::tooltest::reset();

    err = QString::fromLatin1(kUntouched);
    // On success the sentinel stays in err, and PagingFiles becomes a REG_MULTI_SZ naming E with
    // the sizes shown.
    QVERIFY(dm->movePageFileOffSystemDrive(&err));
    QCOMPARE(err, QString::fromLatin1(kUntouched));
    const auto v = kplat::Registry::value(kMem, QStringLiteral("PagingFiles"));
    QVERIFY(v);
    QCOMPARE(v->type, kplat::RegType::MultiSz);
    QCOMPARE(v->toStringList(), QStringList{QStringLiteral("E:\\pagefile.sys 2048 4096")});

    const auto calls = kplat::tooltest::calls();
    // The engine makes exactly one tool call, reg add with /f. The tool path must resolve inside
    // the machine's own System32.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.first().program, kplat::systemToolPath(QStringLiteral("reg")));
    QVERIFY(kplat::isSameOrUnder(calls.first().program, m.path(QStringLiteral("C:\\Windows\\System32"))));
    QCOMPARE(calls.first().args,
             QStringList({"add", kMem, "/v", "PagingFiles", "/t", "REG_MULTI_SZ", "/d",
                          "E:\\pagefile.sys 2048 4096", "/f"}));
}

void TestCleanEngine::hibernation()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\hiberfil.sys"), 4096));
    QCOMPARE(hibernationFileBytes(), qint64(4096));
    QCOMPARE(hibernationFilePath(), m.path(QStringLiteral("C:\\hiberfil.sys")));

    // The tool fails (no rights): the file stays.
    kplat::tooltest::override(QStringLiteral("powercfg"), [](const QStringList&) {
        kplat::ToolResult r;
        r.started = true;
        r.exitCode = 1;
        return r;
    });
    QString err;
    QVERIFY(!disableHibernation(&err));
    QCOMPARE(err, QStringLiteral("关闭休眠失败，请使用管理员权限运行。"));
    kplat::tooltest::reset();

    // The setting refuses the change.
    kplat::Registry::denyWrites(kPower);
    err.clear();
    QVERIFY(!disableHibernation(&err));
    QCOMPARE(err, QStringLiteral("关闭休眠失败，请使用管理员权限运行。"));
    // After the refused setting the file is still there at its full size.
    QCOMPARE(hibernationFileBytes(), qint64(4096));
    kplat::Registry::allowAllWrites();

    err = QString::fromLatin1(kUntouched);
    // Success: err is untouched, the file's bytes drop to 0, HibernateEnabled is 0, and the last
    // tool call is powercfg -h off.
    QVERIFY(disableHibernation(&err));
    QCOMPARE(err, QString::fromLatin1(kUntouched));
    QCOMPARE(hibernationFileBytes(), qint64(0));
    QCOMPARE(kplat::Registry::value(kPower, QStringLiteral("HibernateEnabled"))->toUInt64(), quint64(0));
    const auto calls = kplat::tooltest::calls();
    QVERIFY(!calls.isEmpty());
    QCOMPARE(calls.last().program, kplat::systemToolPath(QStringLiteral("powercfg")));
    QCOMPARE(calls.last().args, QStringList({"-h", "off"}));
}

void TestCleanEngine::pagingEntries_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("onSystem");
    QTest::addColumn<qint64>("maxBytes");
    const qint64 mb = 1024 * 1024;
    // "?:" stands for the system drive and resolves to C:/. Without sizes the maximum is 0.
    QTest::newRow("system drive mark") << "?:\\pagefile.sys" << "C:/pagefile.sys" << true << qint64(0);
    // The second number is the maximum in MiB: 4096 × 1048576 bytes.
    QTest::newRow("sizes") << "C:\\pagefile.sys 2048 4096" << "C:/pagefile.sys" << true << 4096 * mb;
    // Tabs and runs of blanks separate the fields, and the letter case of the path is kept.
    QTest::newRow("tabs and blanks") << "c:\\pagefile.sys\t16   32" << "c:/pagefile.sys" << true << 32 * mb;
    QTest::newRow("other drive") << "D:\\pagefile.sys 1 2" << "D:/pagefile.sys" << false << 2 * mb;
    // ".." segments are resolved before the drive check.
    QTest::newRow("dots") << "C:\\x\\..\\pagefile.sys" << "C:/pagefile.sys" << true << qint64(0);
    // A maximum that is not a number, or is negative, gives 0.
    QTest::newRow("not a number") << "C:\\p.sys 1 many" << "C:/p.sys" << true << qint64(0);
    QTest::newRow("negative") << "C:\\p.sys 1 -5" << "C:/p.sys" << true << qint64(0);
    // An overflowing maximum is clamped to the largest qint64.
    QTest::newRow("huge") << "C:\\p.sys 1 99999999999999999" << "C:/p.sys" << true
                          << std::numeric_limits<qint64>::max();
    // A leading blank yields an empty path that is not on the system drive.
    QTest::newRow("leading blank") << " C:\\p.sys" << "" << false << qint64(0);
    // Without a drive letter the path is returned as given and counts as off the system drive.
    QTest::newRow("no drive") << "pagefile.sys" << "pagefile.sys" << false << qint64(0);
}

void TestCleanEngine::pagingEntries()
{
    QFETCH(QString, entry);
    QFETCH(QString, path);
    QFETCH(bool, onSystem);
    QFETCH(qint64, maxBytes);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    QCOMPARE(pagingEntryPath(entry), path);
    QCOMPARE(pagingEntryOnSystemDrive(entry), onSystem);
    QCOMPARE(pagingEntryMaxBytes(entry), maxBytes);
}

void TestCleanEngine::pageFileBytes_data()
{
    QTest::addColumn<kplat::RegValue>("value");
    QTest::addColumn<QString>("file");      // Windows path of a page file to create
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<bool>("perf");         // commit limit 3000 pages over 1000 of 4096 bytes
    QTest::addColumn<qint64>("bytes");
    using V = kplat::RegValue;
    const qint64 mb = 1024 * 1024;
    // An existing page file on the system drive is measured by its real size.
    QTest::newRow("marked entry with file") << V::multiSz({"?:\\pagefile.sys"}) << "C:\\pagefile.sys" << qint64(4096)
                                            << false << qint64(4096);
    // The file is matched regardless of letter case, and its 77 bytes count despite the "0 0"
    // sizes.
    QTest::newRow("letter case of the file") << V::multiSz({"c:\\PAGEFILE.SYS 0 0"}) << "C:\\pagefile.sys"
                                             << qint64(77) << false << qint64(77);
    // An entry only on another drive gives 0, even when the commit counters would give more.
    QTest::newRow("other drive ignored") << V::multiSz({"D:\\pagefile.sys 100 200"}) << "D:\\pagefile.sys"
                                         << qint64(500) << true << qint64(0);
    // With no file, the configured maximum of 4096 MiB wins over the commit excess.
    QTest::newRow("configured maximum") << V::multiSz({"C:\\pagefile.sys 2048 4096"}) << QString() << qint64(0)
                                        << true << 4096 * mb;
    // The largest system-drive maximum is used: 300 MiB beats 100, and D's 900 is ignored.
    QTest::newRow("largest maximum") << V::multiSz({"C:\\a.sys 1 100", "D:\\b.sys 1 900", "C:\\c.sys 1 300"})
                                     << QString() << qint64(0) << false << 300 * mb;
    // With no file and no sizes, the commit excess is used: (3000 − 1000) pages × 4096 = 8,192,000
    // bytes.
    QTest::newRow("commit excess") << V::multiSz({"C:\\pagefile.sys"}) << QString() << qint64(0) << true
                                   << qint64(2000) * 4096;
    QTest::newRow("nothing known") << V::multiSz({"C:\\pagefile.sys"}) << QString() << qint64(0) << false
                                   << qint64(0);
    // A single REG_SZ string is parsed too, giving 5 MiB.
    QTest::newRow("single text") << V::sz("C:\\pagefile.sys 1 5") << QString() << qint64(0) << false << 5 * mb;
    // Blank entries name no system-drive file, so the result is 0 even with the commit counters
    // set.
    QTest::newRow("empty entries") << V::multiSz({"", "  "}) << QString() << qint64(0) << true << qint64(0);
}

void TestCleanEngine::pageFileBytes()
{
    QFETCH(kplat::RegValue, value);
    QFETCH(QString, file);
    QFETCH(qint64, fileSize);
    QFETCH(bool, perf);
    QFETCH(qint64, bytes);
    // Only the perf rows set the page counters; the other rows keep the machine's defaults.
    ktest::TestMachine m(options([perf](kplat::MachineDescription& d) {
        if (perf) {
            d.commitLimitPages = 3000;
            d.physicalTotalPages = 1000;
            d.pageSize = 4096;
        }
    }));
    QVERIFY(m.isValid());
    QVERIFY(m.setReg(kMem, QStringLiteral("PagingFiles"), value));
    if (!file.isEmpty())
        QVERIFY(m.writeFileOfSize(file, fileSize));
    QCOMPARE(::pageFileBytes(), bytes);
}

void TestCleanEngine::systemFileProbes()
{
    {
        ktest::TestMachine m;
        QVERIFY(m.isValid());
        // A fresh machine has nothing to measure for any of the three probes.
        QCOMPARE(memoryDumpBytes(), qint64(0));
        QCOMPARE(::pageFileBytes(), qint64(0));
        QCOMPARE(hibernationFileBytes(), qint64(0));
        // The dump is found in lower case, and its path comes back exactly as written.
        QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\Windows\\memory.dmp"), 321));
        QCOMPARE(memoryDumpBytes(), qint64(321));
        QCOMPARE(memoryDumpPath(), m.path(QStringLiteral("C:\\Windows\\memory.dmp")));
        // A folder of that name is not a dump.
        QVERIFY(m.makeDir(QStringLiteral("C:\\hiberfil.sys")));
        QCOMPARE(hibernationFileBytes(), qint64(0));
    }
    {
        // Without WINDIR or SystemDrive there is nothing to measure.
        ktest::TestMachine m(options([](kplat::MachineDescription& d) {
            d.unsetEnv << QStringLiteral("WINDIR");
            d.env.insert(QStringLiteral("SystemDrive"), QStringLiteral(""));
        }));
        QVERIFY(m.isValid());
        QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\Windows\\MEMORY.dmp"), 321));
        QVERIFY(m.writeFileOfSize(QStringLiteral("C:\\hiberfil.sys"), 321));
        QCOMPARE(memoryDumpBytes(), qint64(0));
        QCOMPARE(hibernationFileBytes(), qint64(0));
    }
}

QTEST_GUILESS_MAIN(TestCleanEngine)
#include "tst_cleanengine.moc"
