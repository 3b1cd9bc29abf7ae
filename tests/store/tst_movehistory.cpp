/*
 * Tests the move histories in the clean database: the file, folder and program move records,
 * restoring a moved file to where it came from, migrating and reading older or damaged databases,
 * and write ordering under concurrency. Each test gets a newly made test machine whose simulated C
 * and D drives hold the files, while records go through the CDataManager singleton and are checked
 * with Inspect. moveFile puts content only at the moved location and adds its record, so a restore
 * finds the file where the record says. Several tests bend the platform layer through
 * kplat::faults, hooks, links or locks, and then check that every file ends up exactly once and
 * that paths outside the user's folders are left as they were.
 */
#include "storetest.h"

#include "store/cachetables.h"
#include "store/movehistory.h"
#include "setup/cleandbreader.h"
#include "platform/environment.h"
#include "tests/support/joinedthread.h"
#include "tests/support/linkswapper.h"

#include "platform/files.h"

#include <QDir>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace storetest;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so a missing file compares equal to an
    // empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir)
{
    // Hidden and system files are included and the names are sorted, so any leftover temporary
    // copy shows up in comparisons.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

qint64 lastId()
{
    Inspect in;
    // Ids autoincrement, so the largest id is the row just added; an empty table gives NULL, which
    // converts to 0.
    return in.value(QStringLiteral("SELECT MAX(id) FROM FileMoveHis")).toLongLong();
}

} // namespace

class TestMoveHistory : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_machine = freshMachine();
        // The default file sits in the simulated user's Downloads folder on C, and its moved copy
        // sits in the large-file mover folder on D.
        m_source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\report.pdf"));
        m_moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/report.pdf");
    }
    void cleanup() { m_machine.reset(); }

    void fileRecordStoresItsColumns();
    void fileRecordsOfTheLastDays();
    void restoreRefusals_data();
    void restoreRefusals();
    void restoreMovesTheFileBack_data();
    void restoreMovesTheFileBack();
    void restoreFromEveryMoverFolder_data();
    void restoreFromEveryMoverFolder();
    void restoreBesideAnExistingFile_data();
    void restoreBesideAnExistingFile();
    void failingRemovalLeavesOneCopy();
    void folderRecords();
    void programRecords();
    void olderFolderHistoryIsMigrated();
    void unreadableHistoriesAreReportedAndKept_data();
    void unreadableHistoriesAreReportedAndKept();
    void recordsFromManyThreads();
    void historyGoesFirstDuringALargeCacheWrite();
    void historyWriteOutlastsABusyDatabase();
    void historyWriteReportsWhatStoppedIt_data();
    void historyWriteReportsWhatStoppedIt();
    void restoreWhoseRecordCannotBeClosedPutsTheFileBack();
    void restoreThroughAFolderSwappedAtTheLastMoment_data();
    void restoreThroughAFolderSwappedAtTheLastMoment();
    void restoresWhileFoldersAreSwapped();
    void journalKeepsTheHistoryTablesAsTheyAre();
    void noReadForAPageGoneBeforeItsTurn();

private:
    // A moved file with its record, as the large-file mover leaves them.
    qint64 moveFile(const QString& source, const QString& moved, const QByteArray& content = "payload")
    {
        // Only the moved location gets the content; the source stays absent, as after a real move.
        if (!m_machine->writeFile(moved, content))
            return 0;
        if (!CDataManager::instance()->addFileMoveRecord(source, moved, content.size()))
            return 0;
        // Either failure returns 0, which callers reject through QVERIFY(id > 0) or
        // QVERIFY(moveFile(...)).
        return lastId();
    }

    std::unique_ptr<ktest::TestMachine> m_machine;
    QString m_source;
    QString m_moved;
};

void TestMoveHistory::fileRecordStoresItsColumns()
{
    // The size is passed through as given (12345) and is not read from disk.
    QVERIFY(CDataManager::instance()->addFileMoveRecord(m_source, m_moved, 12345));
    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral(
        "SELECT file_name, move_date, source_dir, target_dir, source_path, target_path, size_bytes, restored, "
        "restore_date IS NULL FROM FileMoveHis"));
    QCOMPARE(rows.size(), 1);
    // The file name and both folders are derived from the two paths, move_date is today, restored
    // is 0, and restore_date is NULL (the IS NULL column gives 1).
    QCOMPARE(rows[0], (QVariantList{QStringLiteral("report.pdf"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                    QFileInfo(m_source).absolutePath(), QFileInfo(m_moved).absolutePath(), m_source,
                                    m_moved, 12345, 0, 1}));
}

void TestMoveHistory::fileRecordsOfTheLastDays()
{
    CDataManager* dm = CDataManager::instance();
    // Nothing to list: the database is not even opened.
    QVERIFY(dm->fileMoveRecords(0).isEmpty());
    // A negative day count lists nothing either, the same as zero.
    QVERIFY(dm->fileMoveRecords(-3).isEmpty());
    QVERIFY(!QFileInfo::exists(cleanDbPath()));

    const QDate today = QDate::currentDate();
    // Record i+1 is moved ages[i] days ago, so ids 1 to 6 get ages 30, 0, 31, 0, 5, 0.
    const QList<int> ages = {30, 0, 31, 0, 5, 0};
    for (int i = 0; i < ages.size(); ++i)
        QVERIFY(dm->addFileMoveRecord(QStringLiteral("/c/f%1.bin").arg(i), QStringLiteral("/d/f%1.bin").arg(i), i));
    {
        Inspect in;
        for (int i = 0; i < ages.size(); ++i)
            QVERIFY(in.exec(QStringLiteral("UPDATE FileMoveHis SET move_date = '%1' WHERE id = %2")
                                .arg(today.addDays(-ages[i]).toString(QStringLiteral("yyyy-MM-dd")))
                                .arg(i + 1)));
        // A restored record is never listed again.
        QVERIFY(in.exec(QStringLiteral("UPDATE FileMoveHis SET restored = 1 WHERE id = 6")));
    }
    const QList<FileMoveRecord> list = dm->fileMoveRecords(30);
    QList<qint64> ids;
    for (const FileMoveRecord& r : list)
        ids << r.id;
    // For 30 days: row 3 (31 days old) and row 6 (restored) drop out; newest date first and higher
    // id first on equal dates gives 4, 2 (today), then 5 (5 days), then 1 (30 days).
    QCOMPARE(ids, (QList<qint64>{4, 2, 5, 1}));
    QCOMPARE(list[3].moveDate, today.addDays(-30).toString(QStringLiteral("yyyy-MM-dd")));
    // moveTime is the move date at midnight.
    QCOMPARE(list[3].moveTime, QDateTime(today.addDays(-30), QTime(0, 0, 0)));
    // Row 4 was added with i = 3, so its name is f3.bin, its size is 3 and its target folder is
    // /d.
    QCOMPARE(list[0].fileName, QStringLiteral("f3.bin"));
    QCOMPARE(list[0].sourcePath, QStringLiteral("/c/f3.bin"));
    QCOMPARE(list[0].targetDir, QStringLiteral("/d"));
    QCOMPARE(list[0].sizeBytes, qint64(3));
    // Widening the window to 31 days brings row 3 back, giving 5; the restored row 6 stays out.
    QCOMPARE(dm->fileMoveRecords(31).size(), 5);
}

void TestMoveHistory::restoreRefusals_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
    // Each row pairs a scenario with the exact error text that restore must report for it.
    QTest::newRow("id zero") << "id0" << "记录ID无效。";
    QTest::newRow("unknown id") << "unknown" << "未找到可还原记录。";
    QTest::newRow("already restored") << "restored" << "未找到可还原记录。";
    QTest::newRow("moved file gone") << "gone" << "搬家目录中的源文件不存在。";
    QTest::newRow("source folder cannot be made") << "blocked" << "无法创建原始目录。";
    QTest::newRow("file in a drive's root") << "driveroot" << "文件还原失败。";
    QTest::newRow("file in the Windows folder") << "windows" << "文件还原失败。";
    QTest::newRow("file in Program Files") << "programfiles" << "文件还原失败。";
    QTest::newRow("file in ProgramData") << "programdata" << "文件还原失败。";
    QTest::newRow("file in the Users folder") << "users" << "文件还原失败。";
    QTest::newRow("file in the profile itself") << "profile" << "文件还原失败。";
    QTest::newRow("out of the folder with .. into a drive's root") << "dotdot" << "文件还原失败。";
    QTest::newRow("not on a drive of the machine") << "nodrive" << "文件还原失败。";
    QTest::newRow("link below the movers' folder") << "targetlink" << "文件还原失败。";
    QTest::newRow("link in the source path") << "sourcelink" << "文件还原失败。";
    QTest::newRow("moved file is a link") << "movedlink" << "文件还原失败。";
}

void TestMoveHistory::restoreRefusals()
{
    QFETCH(QString, scenario);
    QFETCH(QString, error);
    CDataManager* dm = CDataManager::instance();
    const QString d = m_machine->driveRoot(QLatin1Char('D'));
    // A file on D outside every mover folder; several scenarios aim a record at it, and restore
    // must leave it as it is.
    const QString secret = d + QStringLiteral("/private/secret.txt");
    QVERIFY(m_machine->writeFile(secret, "secret"));
    QString source = m_source;
    QString moved = m_moved;
    qint64 id = 0;

    if (scenario == QLatin1String("id0")) {
        id = 0;
    } else if (scenario == QLatin1String("unknown")) {
        QVERIFY(moveFile(source, moved));
        // A real record exists, but no record has id 99.
        id = 99;
    } else if (scenario == QLatin1String("restored")) {
        id = moveFile(source, moved);
        QVERIFY(dm->restoreFileMoveRecord(id, nullptr, nullptr));
        // After the first successful restore, the later checks look at the file that came back and
        // must find it unchanged.
        moved = source;   // the file is back now and must stay there
    } else if (scenario == QLatin1String("gone")) {
        id = moveFile(source, moved);
        // The record stays open but the moved file is gone.
        QVERIFY(QFile::remove(moved));
    } else if (scenario == QLatin1String("blocked")) {
        // A plain file named Blocker occupies the spot where the source's parent folder would have
        // to be created, so creating that folder fails.
        QVERIFY(m_machine->writeFile(m_machine->path(QStringLiteral("C:\\Users\\tester\\Blocker")), "file"));
        source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Blocker\\sub\\report.pdf"));
        id = moveFile(source, moved);
    } else if (scenario == QLatin1String("driveroot")) {
        // The record points at a file directly in the root of D.
        moved = d + QStringLiteral("/secret.txt");
        id = moveFile(source, moved, "secret");
    } else if (scenario == QLatin1String("windows") || scenario == QLatin1String("programfiles")
               || scenario == QLatin1String("programdata") || scenario == QLatin1String("users")
               || scenario == QLatin1String("profile")) {
        // Each system folder gets its own row; the capitalised spelling of Program Files must be
        // refused all the same.
        const QString folder = scenario == QLatin1String("windows")        ? QStringLiteral("C:\\Windows")
                             : scenario == QLatin1String("programfiles")   ? QStringLiteral("C:\\PROGRAM FILES")
                             : scenario == QLatin1String("programdata")    ? QStringLiteral("C:\\ProgramData")
                             : scenario == QLatin1String("users")          ? QStringLiteral("C:\\Users")
                                                                           : QStringLiteral("C:\\Users\\tester");
        moved = m_machine->path(folder + QStringLiteral("\\notepad.exe"));
        id = moveFile(source, moved, "system file");
    } else if (scenario == QLatin1String("dotdot")) {
        QVERIFY(m_machine->writeFile(d + QStringLiteral("/secret2.txt"), "secret"));
        // The stored target climbs out of the mover folder with .. to a file in the root of D;
        // moved names that real file, so its content can be compared.
        QVERIFY(dm->addFileMoveRecord(source, d + QStringLiteral("/大文件搬家目录/../secret2.txt"), 6));
        id = lastId();
        moved = d + QStringLiteral("/secret2.txt");
    } else if (scenario == QLatin1String("nodrive")) {
        // The target lies under the machine's root but on none of its simulated drives.
        moved = m_machine->root() + QStringLiteral("/outside/secret.txt");
        id = moveFile(source, moved, "secret");
    } else if (scenario == QLatin1String("targetlink")) {
        QVERIFY(m_machine->makeDir(d + QStringLiteral("/大文件搬家目录")));
        // A link inside the mover folder leads to D's private folder, so the stored target reaches
        // the secret file through it.
        QVERIFY(QFile::link(d + QStringLiteral("/private"), d + QStringLiteral("/大文件搬家目录/lnk")));
        QVERIFY(dm->addFileMoveRecord(source, d + QStringLiteral("/大文件搬家目录/lnk/secret.txt"), 6));
        id = lastId();
        moved = secret;
    } else if (scenario == QLatin1String("sourcelink")) {
        const QString elsewhere = m_machine->root() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(m_machine->makeDir(QStringLiteral("C:\\Users\\tester")));
        // Docs is a link to a folder outside the drives, so restoring to the source would write
        // through it; that folder is confirmed empty first.
        QVERIFY(QFile::link(elsewhere, m_machine->path(QStringLiteral("C:\\Users\\tester\\Docs"))));
        source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Docs\\report.pdf"));
        id = moveFile(source, moved);
        QVERIFY(filesIn(elsewhere).isEmpty());
    } else if (scenario == QLatin1String("movedlink")) {
        QVERIFY(m_machine->makeDir(d + QStringLiteral("/大文件搬家目录")));
        // The moved path itself is a link to the secret file.
        QVERIFY(QFile::link(secret, m_moved));
        QVERIFY(dm->addFileMoveRecord(source, m_moved, 6));
        id = lastId();
        moved = secret;
    }

    // The content is captured before the restore attempt, to show afterwards that the refused
    // restore changed nothing there.
    const QByteArray before = readAll(moved);
    QString text;
    QString restored = QStringLiteral("untouched");
    QVERIFY(!dm->restoreFileMoveRecord(id, &text, &restored));
    QCOMPARE(text, error);
    // On failure the restored-path output keeps its old value.
    QCOMPARE(restored, QStringLiteral("untouched"));
    // Whatever was at the stored target is still there, unchanged.
    QCOMPARE(readAll(moved), before);
    // In the restored scenario the file is rightly back at the source, so that scenario skips this
    // check.
    if (scenario != QLatin1String("restored"))
        QVERIFY(!QFileInfo::exists(source));
    QVERIFY(!dm->restoreFileMoveRecord(id, nullptr, nullptr));   // a null error output is fine
}

void TestMoveHistory::restoreMovesTheFileBack_data()
{
    QTest::addColumn<bool>("otherFileSystem");
    QTest::newRow("rename on one file system") << false;
    QTest::newRow("copy and remove across file systems") << true;
}

void TestMoveHistory::restoreMovesTheFileBack()
{
    QFETCH(bool, otherFileSystem);
    ktest::TestMachineOptions opt;
    // The machine is rebuilt so that D can sit on another file system, where restore has to copy
    // and remove instead of renaming.
    opt.driveDOnOtherFileSystem = otherFileSystem;
    m_machine.reset();
    m_machine = std::make_unique<ktest::TestMachine>(opt);
    m_source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\report.pdf"));
    m_moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/report.pdf");
    if (otherFileSystem && kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        QSKIP("no second file system here");

    CDataManager* dm = CDataManager::instance();
    // A 100000-byte file, so the content must come across whole whichever way the file is moved.
    const qint64 id = moveFile(m_source, m_moved, QByteArray(100000, 'r'));
    QVERIFY(id > 0);
    QString error;
    QString restored;
    QVERIFY(dm->restoreFileMoveRecord(id, &error, &restored));
    QCOMPARE(restored, m_source);
    QCOMPARE(readAll(m_source), QByteArray(100000, 'r'));
    QVERIFY(!QFileInfo::exists(m_moved));
    // The mover folder must hold nothing afterwards: neither the file nor any temporary copy.
    QCOMPARE(filesIn(QFileInfo(m_moved).absolutePath()), QStringList());

    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral("SELECT restored, restore_date FROM FileMoveHis"));
    QCOMPARE(rows[0][0].toInt(), 1);
    // restore_date holds date and time, unlike move_date, which holds only the date.
    QVERIFY(QDateTime::fromString(rows[0][1].toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
    // A closed record is no longer listed and cannot be restored a second time.
    QVERIFY(dm->fileMoveRecords(30).isEmpty());
    QVERIFY(!dm->restoreFileMoveRecord(id, &error, nullptr));
    QCOMPARE(error, QStringLiteral("未找到可还原记录。"));
}

void TestMoveHistory::restoreFromEveryMoverFolder_data()
{
    // The default targets, the result pages' first targets, and any folder the
    // user picked instead: every move must come back.
    QTest::addColumn<QString>("folder");
    QTest::newRow("large-file default") << "D:\\大文件搬家目录";
    QTest::newRow("large-file first target") << "D:\\大文件搬家";
    QTest::newRow("folder default") << "D:\\目录迁移文件夹";
    QTest::newRow("program first target") << "D:\\软件搬家";
    QTest::newRow("a folder the user picked") << "D:\\备份\\2024";
    QTest::newRow("a picked folder on the system drive") << "C:\\Archive";
    QTest::newRow("a picked folder in the profile") << "C:\\Users\\tester\\Videos\\Old";
}

void TestMoveHistory::restoreFromEveryMoverFolder()
{
    QFETCH(QString, folder);
    // path maps a drive-letter path into the simulated machine, so every listed folder works as a
    // restore origin.
    const QString moved = m_machine->path(folder + QStringLiteral("\\report.pdf"));
    const qint64 id = moveFile(m_source, moved, "back home");
    QVERIFY(id > 0);
    QString error;
    QString restored;
    QVERIFY2(CDataManager::instance()->restoreFileMoveRecord(id, &error, &restored), qPrintable(error));
    QCOMPARE(restored, m_source);
    QCOMPARE(readAll(m_source), QByteArray("back home"));
    QVERIFY(!QFileInfo::exists(moved));
}

void TestMoveHistory::restoreBesideAnExistingFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    // The timestamp goes between the base name and the last suffix: README becomes README_ plus 14
    // digits, and data.tar.gz becomes data.tar_ plus 14 digits plus .gz.
    QTest::newRow("with suffix") << "report.pdf" << "^report_\\d{14}\\.pdf$";
    QTest::newRow("without suffix") << "README" << "^README_\\d{14}$";
    QTest::newRow("two dots") << "data.tar.gz" << "^data\\.tar_\\d{14}\\.gz$";
}

void TestMoveHistory::restoreBesideAnExistingFile()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    const QString dir = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    const QString source = dir + QLatin1Char('/') + name;
    const QString moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/") + name;
    const qint64 id = moveFile(source, moved, "moved back");
    // A file already sits at the source, so restore must pick another name beside it and leave
    // that file alone.
    QVERIFY(m_machine->writeFile(source, "already here"));

    // timestampedPath is checked on its own first, then the name restore actually used.
    QVERIFY(QRegularExpression(pattern).match(QFileInfo(timestampedPath(source)).fileName()).hasMatch());
    QCOMPARE(QFileInfo(timestampedPath(source)).absolutePath(), dir);

    QString restored;
    QVERIFY(CDataManager::instance()->restoreFileMoveRecord(id, nullptr, &restored));
    QCOMPARE(QFileInfo(restored).absolutePath(), dir);
    QVERIFY2(QRegularExpression(pattern).match(QFileInfo(restored).fileName()).hasMatch(), qPrintable(restored));
    QCOMPARE(readAll(restored), QByteArray("moved back"));
    QCOMPARE(readAll(source), QByteArray("already here"));
    QVERIFY(!QFileInfo::exists(moved));
}

void TestMoveHistory::failingRemovalLeavesOneCopy()
{
    if (kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        kplat::faults::failRenameAfter(0);   // force the copy path
    CDataManager* dm = CDataManager::instance();
    const qint64 id = moveFile(m_source, m_moved, "only one copy");
    const QString sourceDir = QFileInfo(m_source).absolutePath();

    // The moved file cannot be removed: the fresh copy goes again, every time.
    kplat::faults::markInUse(m_moved);
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString error;
        QVERIFY(!dm->restoreFileMoveRecord(id, &error, nullptr));
        QCOMPARE(error, QStringLiteral("文件还原失败。"));
        QCOMPARE(readAll(m_moved), QByteArray("only one copy"));
        QCOMPARE(filesIn(sourceDir), QStringList());
    }
    QCOMPARE(dm->fileMoveRecords(30).size(), 1);

    // A copy that fails leaves nothing behind either.
    kplat::faults::reset();
    if (kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        kplat::faults::failRenameAfter(0);
    // A copy that fails part way must leave nothing in the source folder either.
    kplat::faults::failCopyAfterFiles(0);
    QVERIFY(!dm->restoreFileMoveRecord(id, nullptr, nullptr));
    QCOMPARE(filesIn(sourceDir), QStringList());

    kplat::faults::reset();
    QString restored;
    // With the faults cleared, the same record restores normally to the original path.
    QVERIFY(dm->restoreFileMoveRecord(id, nullptr, &restored));
    QCOMPARE(restored, m_source);
    QCOMPARE(filesIn(sourceDir), QStringList{QStringLiteral("report.pdf")});
    QVERIFY(!QFileInfo::exists(m_moved));
}

void TestMoveHistory::folderRecords()
{
    CDataManager* dm = CDataManager::instance();
    // A DirMoveEntry is built from key, display name, path and size.
    const DirMoveEntry music{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/c/Users/tester/Music"), 2048};
    const DirMoveEntry pics{QStringLiteral("pictures"), QStringLiteral("图片"), QStringLiteral("/c/Users/tester/Pictures"), 7};
    const QString target = QStringLiteral("/d/目录迁移文件夹/Music");
    QVERIFY(dm->addDirMoveRecord(music, music.path, target));
    QVERIFY(dm->addDirMoveRecord(pics, pics.path, QStringLiteral("/d/目录迁移文件夹/Pictures")));
    // The same key and target added twice give two open rows; they are not merged.
    QVERIFY(dm->addDirMoveRecord(music, music.path, target));

    QList<DirMoveRecord> list = dm->dirMoveRecords();
    QCOMPARE(list.size(), 3);
    // Newest first: the repeated music row (id 3) comes first, and pictures (id 2) comes second.
    QCOMPARE(list[0].id, qint64(3));
    QCOMPARE(list[1].itemKey, QStringLiteral("pictures"));
    QCOMPARE(list[1].itemName, QStringLiteral("图片"));
    QCOMPARE(list[1].sourcePath, pics.path);
    QCOMPARE(list[1].targetPath, QStringLiteral("/d/目录迁移文件夹/Pictures"));
    QCOMPARE(list[1].sizeBytes, qint64(7));
    // The record time is stamped at insert and must lie within an hour of now.
    QVERIFY(qAbs(list[1].time.secsTo(QDateTime::currentDateTime())) < 3600);

    // No open record of that key and path: it runs and changes nothing.
    QVERIFY(dm->markDirMoveRestored(QStringLiteral("videos"), target));
    QCOMPARE(dm->dirMoveRecords().size(), 3);
    // Both open records of that key and path are closed.
    QVERIFY(dm->markDirMoveRestored(QStringLiteral("music"), target));
    list = dm->dirMoveRecords();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].itemKey, QStringLiteral("pictures"));
    Inspect in;
    // Both closed music rows have restored set and a restore_time filled in.
    QCOMPARE(in.value(QStringLiteral("SELECT COUNT(*) FROM DirMoveHis WHERE restored = 1 AND restore_time IS NOT NULL")).toInt(), 2);
}

void TestMoveHistory::programRecords()
{
    CDataManager* dm = CDataManager::instance();
    SoftwareMoveItem p;
    p.name = QStringLiteral("Tool");
    p.icon = QStringLiteral("C:\\Program Files\\Tool\\tool.exe,0");
    p.size = 99;
    p.registryRootPath = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall");
    p.registrySubKey = QStringLiteral("Tool");
    p.isWindowsInstaller = true;
    QVERIFY(dm->addSoftwareMoveRecord(p, QStringLiteral("/c/Program Files/Tool"), QStringLiteral("/d/软件搬家文件夹/Tool")));
    p.name = QStringLiteral("Second");
    p.isWindowsInstaller = false;
    // The same item is reused with a new name and the opposite installer flag, to tell the rows
    // apart.
    QVERIFY(dm->addSoftwareMoveRecord(p, QStringLiteral("/c/Program Files/Second"), QStringLiteral("/d/软件搬家文件夹/Second")));

    QList<SoftwareMoveRecord> list = dm->softwareMoveRecords();
    QCOMPARE(list.size(), 2);
    // Newest first, so Second precedes Tool.
    QCOMPARE(list[0].name, QStringLiteral("Second"));
    QCOMPARE(list[1].name, QStringLiteral("Tool"));
    QCOMPARE(list[1].sourcePath, QStringLiteral("/c/Program Files/Tool"));
    QCOMPARE(list[1].targetPath, QStringLiteral("/d/软件搬家文件夹/Tool"));
    QCOMPARE(list[1].iconPath, p.icon);
    QCOMPARE(list[1].sizeBytes, qint64(99));
    QCOMPARE(list[1].registryRootPath, p.registryRootPath);
    QCOMPARE(list[1].registrySubKey, p.registrySubKey);
    QVERIFY(list[1].isWindowsInstaller);
    QVERIFY(!list[0].isWindowsInstaller);
    QVERIFY(list[1].moveDate.isValid());

    // A program record is closed by its source and target paths together.
    QVERIFY(dm->markSoftwareMoveRestored(QStringLiteral("/c/Program Files/Tool"), QStringLiteral("/d/软件搬家文件夹/Tool")));
    list = dm->softwareMoveRecords();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].name, QStringLiteral("Second"));
}

void TestMoveHistory::olderFolderHistoryIsMigrated()
{
    {
        Inspect in;
        // An older DirMoveHis layout without NOT NULL constraints, restore_time or TargetPath
        // capitals, created before CDataManager first opens the file.
        QVERIFY(in.exec(QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT,"
                                       "item_name TEXT,time TEXT,sourcepath TEXT,targetpath TEXT,size_bytes INTEGER,"
                                       "restored INTEGER)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO DirMoveHis VALUES (4, 'downloads', '下载', '2024-05-01 08:30:00', "
                                       "'/c/Users/tester/Downloads', '/d/目录迁移文件夹/Downloads', 100, 0)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO DirMoveHis VALUES (7, 'music', NULL, '2024-05-02 09:00:00', "
                                       "'/c/Users/tester/Music', '/d/目录迁移文件夹/Music', NULL, 0)")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO DirMoveHis VALUES (9, 'videos', '视频', '2024-05-03 10:00:00', "
                                       "'/c/v', '/d/v', 1, 1)")));
    }
    CDataManager* dm = CDataManager::instance();
    const QList<DirMoveRecord> list = dm->dirMoveRecords();
    // Row 9 is already restored and drops out; the rest are ordered by id descending, and the NULL
    // item_name in row 7 reads back as an empty string.
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id, qint64(7));
    QCOMPARE(list[0].itemKey, QStringLiteral("music"));
    QCOMPARE(list[0].itemName, QString());
    QCOMPARE(list[0].targetPath, QStringLiteral("/d/目录迁移文件夹/Music"));
    QCOMPARE(list[1].id, qint64(4));
    QCOMPARE(list[1].sizeBytes, qint64(100));
    // The old text time is parsed as local date and time.
    QCOMPARE(list[1].time, QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0)));

    Inspect in;
    // After migration the table has the current layout, keeps all three old rows (the restored one
    // included), and leaves no renamed copy behind.
    QCOMPARE(in.schema(QStringLiteral("DirMoveHis")),
             QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,"
                            "item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,"
                            "size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)"));
    QCOMPARE(in.count(QStringLiteral("DirMoveHis")), 3);
    QCOMPARE(in.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'DirMoveHis_old%'")).toInt(), 0);
    // New rows continue after the old ids, and marking works on the new layout.
    QVERIFY(dm->addDirMoveRecord(DirMoveEntry{QStringLiteral("pictures"), QStringLiteral("图片"), {}, 1},
                                 QStringLiteral("/c/p"), QStringLiteral("/d/p")));
    // The autoincrement sequence continues past the old highest id 9, so the new row gets 10.
    QCOMPARE(dm->dirMoveRecords().first().id, qint64(10));
    QVERIFY(dm->markDirMoveRestored(QStringLiteral("music"), QStringLiteral("/d/目录迁移文件夹/Music")));
    QCOMPARE(dm->dirMoveRecords().size(), 2);
}

void TestMoveHistory::unreadableHistoriesAreReportedAndKept_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("garbled pages") << "garbled";
    QTest::newRow("not a database") << "header";
    QTest::newRow("foreign schema") << "foreign";
}

void TestMoveHistory::unreadableHistoriesAreReportedAndKept()
{
    QFETCH(QString, damage);
    // The file an earlier run left, damaged since, before this run opens it.
    const QByteArray bytes = writeEarlierCleanDb(damage);
    QVERIFY(!bytes.isEmpty());
    Inspect before;
    // Only for the foreign schema: the other program's table definitions are captured for
    // comparison afterwards.
    const QList<QVariantList> foreignRows = damage == QLatin1String("foreign")
        ? before.rows(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE name LIKE '%MoveHis' ORDER BY name"))
        : QList<QVariantList>();

    CDataManager* dm = CDataManager::instance();
    // The histories say they cannot be read, with SQLite's words, instead of
    // reading as "nothing was moved".
    const MoveHistories h = dm->readMoveHistories();
    QVERIFY(!h.ok);
    const QString prefix = QStringLiteral("搬家记录读取失败：");
    // The error text is the prefix followed by a non-empty database message.
    QVERIFY2(h.errorText.startsWith(prefix) && h.errorText.size() > prefix.size(), qPrintable(h.errorText));
    QList<DirMoveRecord> folders;
    QString error;
    QVERIFY(!dm->readDirMoveRecords(&folders, &error));
    QVERIFY2(error.startsWith(prefix), qPrintable(error));

    // Nothing is written into it: no history row, no cache, no identifier.
    QString writeError;
    // Each kind of write must fail or do nothing against the damaged file: history rows, marks,
    // the folder cache and the install id.
    QVERIFY(!dm->addDirMoveRecord(DirMoveEntry{QStringLiteral("music"), QStringLiteral("音乐"), {}, 1},
                                  QStringLiteral("/c/m"), QStringLiteral("/d/m"), &writeError));
    QVERIFY(!writeError.isEmpty());
    QVERIFY(!dm->addFileMoveRecord(QStringLiteral("/c/x"), QStringLiteral("/d/x"), 1, &writeError));
    QVERIFY(!dm->addSoftwareMoveRecord(SoftwareMoveItem(), QStringLiteral("/c/p"), QStringLiteral("/d/p"), &writeError));
    QVERIFY(!dm->markDirMoveRestored(QStringLiteral("downloads"), QStringLiteral("/d/dl"), &writeError));
    dm->setDirMoveCache({DirMoveEntry{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/x"), 1}}, true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    dm->loadDirMoveCache();
    dm->saveInstallId(QStringLiteral("ins_1"));
    // The figures do not stay unknown: a damaged file has none to give.
    QTRY_VERIFY(dm->cacheSummary(QStringLiteral("refile")).known);
    QVERIFY(!dm->cacheSummary(QStringLiteral("refile")).fresh);

    if (damage == QLatin1String("foreign")) {
        // Another program's tables stay as they are, rows and all.
        Inspect after;
        QCOMPARE(after.rows(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE name LIKE '%MoveHis' ORDER BY name")),
                 foreignRows);
        QCOMPARE(after.rows(QStringLiteral("SELECT * FROM DirMoveHis")),
                 (QList<QVariantList>{{QVariant(3), QVariant(QStringLiteral("/c/dl")), QVariant(QStringLiteral("/d/dl"))}}));
        QCOMPARE(after.count(QStringLiteral("FileMoveHis")), 1);
        QCOMPARE(after.count(QStringLiteral("SoftwareMoveHis")), 1);
    } else {
        // A damage report is recorded, and the file is byte for byte what was written.
        QVERIFY2(!cleanDbDamage().isEmpty(), qPrintable(damage));
        QCOMPARE(readAll(cleanDbPath()), bytes);
    }
}

void TestMoveHistory::recordsFromManyThreads()
{
    // The movers record from their own threads; every thread's insert lands.
    QVERIFY(ensureFileMoveHisTable());
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 50; ++i) {
        threads.emplace_back([i, &ok] {
            if (CDataManager::instance()->addFileMoveRecord(QStringLiteral("/c/t%1").arg(i),
                                                            QStringLiteral("/d/t%1").arg(i), i))
                ++ok;
        });
    }
    for (std::thread& t : threads)
        t.join();
    // All 50 inserts report success and all 50 are listed as today's moves.
    QCOMPARE(ok.load(), 50);
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 50);
}

// The summary row of the large-file cache as (rowcount, time), empty when
// there is none; waits for a commit under way rather than failing.
QVariantList fileMoveSummary()
{
    Inspect in;
    // The busy timeout lets this read wait for a commit in progress instead of failing.
    in.exec(QStringLiteral("PRAGMA busy_timeout = 10000"));
    const QList<QVariantList> rows =
        in.rows(QStringLiteral("SELECT rowcount, time FROM ScanCacheSummary WHERE type = '大文件搬家'"));
    return rows.isEmpty() ? QVariantList() : rows.first();
}

void TestMoveHistory::historyGoesFirstDuringALargeCacheWrite()
{
    CDataManager* dm = CDataManager::instance();
    // A 400000-row cache write is started and runs in the background while the test goes on.
    dm->setFileMoveCache(manyLargeFiles(400000), true);

    // A reader that asks meanwhile finds nothing cached or all of it, never a
    // part of the rows. It reads on a thread of its own: a cache write holds
    // the table and then waits for its turn, so a reader that held the turn
    // itself would wait for the table for ever.
    bool cached = false;
    int seenFiles = -1;
    std::unique_ptr<ktest::JoinedThread> reader;
    {
        // An urgent write of this thread: it gets its turn at the writer's
        // next row, long before the cache write is done.
        CleanDbWriteTurn urgent(CleanDbWriteTurn::Urgent);
        const QVariantList during = fileMoveSummary();
        // No summary, or a row count of 0, means the large cache is not committed yet when the
        // history write gets its turn.
        QVERIFY2(during.isEmpty() || during[0].toInt() == 0, "the cache write finished before the history write");
        for (int i = 0; i < 3; ++i)
            QVERIFY(dm->addFileMoveRecord(QStringLiteral("/c/a%1.bin").arg(i), QStringLiteral("/d/大文件搬家目录/a%1.bin").arg(i), i));
        // All three history rows landed while the cache write was still going.
        QCOMPARE(lastId(), qint64(3));
        // The reader starts while the urgent turn is still held, and that turn ends when this
        // block closes.
        reader = std::make_unique<ktest::JoinedThread>([&] {
            QList<FileMoveGroup> seen;
            QDateTime time;
            cached = readCacheFileMoveTable(&seen, &time);
            seenFiles = 0;
            for (const FileMoveGroup& g : qAsConst(seen))
                seenFiles += g.files.size();
        });
    }
    QVERIFY(reader->wait(120000));
    // All or nothing: either all 400000 cached files are seen, or none of them.
    QVERIFY2(cached ? seenFiles == 400000 : seenFiles == 0, qPrintable(QString::number(seenFiles)));
    dm->flushBackgroundWrites();
    // Once the background writes are flushed, the summary counts every cached row.
    QCOMPARE(fileMoveSummary().value(0).toInt(), 400000);
    QCOMPARE(dm->fileMoveRecords(1).size(), 3);
}

void TestMoveHistory::historyWriteOutlastsABusyDatabase()
{
    // Another program keeps the file locked longer than SQLite itself waits.
    CDataManager* dm = CDataManager::instance();
    QVERIFY(ensureFileMoveHisTable());
    Inspect holder;
    // The holder takes an exclusive lock, so the mover's insert cannot proceed until it commits.
    QVERIFY(holder.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    bool landed = false;
    QString error;
    ktest::JoinedThread mover([&] { landed = dm->addFileMoveRecord(m_source, m_moved, 7, &error); });
    // Whatever fails below, the lock is let go before the mover is waited
    // for (this goes first), so that its write ends.
    struct Release {
        Inspect& holder;
        bool done = false;
        ~Release()
        {
            if (!done)
                holder.exec(QStringLiteral("ROLLBACK"));
        }
    } release{holder};
    // Still waiting after 3.5 seconds, longer than the database's own busy wait; the lock is then
    // committed away.
    QVERIFY(!mover.wait(3500));
    QVERIFY(holder.exec(QStringLiteral("COMMIT")));
    release.done = true;
    // Once the lock is gone, the waiting insert finishes and reports success.
    QVERIFY(mover.wait(60000));
    QVERIFY2(landed, qPrintable(error));
    QCOMPARE(dm->fileMoveRecords(1).size(), 1);
}

void TestMoveHistory::historyWriteReportsWhatStoppedIt_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<QString>("write");
    QTest::newRow("busy past the deadline, large file") << "busy" << "file";
    QTest::newRow("refused, folder") << "refused" << "dir";
    QTest::newRow("refused, folder restored") << "refused" << "dirmark";
    QTest::newRow("refused, program") << "refused" << "software";
    QTest::newRow("refused, program restored") << "refused" << "softwaremark";
}

void TestMoveHistory::historyWriteReportsWhatStoppedIt()
{
    QFETCH(QString, cause);
    QFETCH(QString, write);
    CDataManager* dm = CDataManager::instance();
    const DirMoveEntry entry{QStringLiteral("downloads"), QStringLiteral("下载"), QStringLiteral("/c/dl"), 3};
    // A program item with only its name and size 9 set.
    const SoftwareMoveItem program{QStringLiteral("Tool"), {}, {}, 9, {}, {}, false, {}, false};
    QVERIFY(dm->addDirMoveRecord(entry, QStringLiteral("/c/dl"), QStringLiteral("/d/目录迁移文件夹/dl")));
    QVERIFY(dm->addSoftwareMoveRecord(program, QStringLiteral("/c/Tool"), QStringLiteral("/d/软件搬家文件夹/Tool")));
    QVERIFY(ensureFileMoveHisTable());
    // The folder rows get a trailing 0, so both histories fit one column list and can be compared
    // in one query.
    const QString dump = QStringLiteral("SELECT * FROM FileMoveHis UNION ALL SELECT id, item_key, item_name, time, "
                                        "sourcepath, TargetPath, size_bytes, restored, restore_time, 0 FROM DirMoveHis");
    Inspect in;
    // SoftwareMoveHis is copied aside so its row count can be compared afterwards.
    QVERIFY(in.exec(QStringLiteral("CREATE TABLE before AS SELECT * FROM SoftwareMoveHis")));
    const QList<QVariantList> rowsBefore = in.rows(dump);

    // The deadline is saved here and put back after the write, so later tests keep the usual
    // value.
    const int deadline = urgentWriteDeadlineMs();
    if (cause == QLatin1String("busy")) {
        // Busy: the deadline drops to 300 ms while an exclusive lock is held, so the write gives
        // up.
        setUrgentWriteDeadlineMs(300);
        QVERIFY(in.exec(QStringLiteral("BEGIN EXCLUSIVE")));
    } else {
        // Refused: triggers abort every insert and update on the three history tables with a
        // recognisable message.
        for (const QString& table : {QStringLiteral("FileMoveHis"), QStringLiteral("DirMoveHis"), QStringLiteral("SoftwareMoveHis")}) {
            QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse_%1_insert BEFORE INSERT ON %1 "
                                           "BEGIN SELECT RAISE(ABORT, 'disk says no'); END").arg(table)));
            QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse_%1_update BEFORE UPDATE ON %1 "
                                           "BEGIN SELECT RAISE(ABORT, 'disk says no'); END").arg(table)));
        }
    }
    QString error;
    bool ok = true;
    if (write == QLatin1String("file"))
        ok = dm->addFileMoveRecord(m_source, m_moved, 1, &error);
    else if (write == QLatin1String("dir"))
        ok = dm->addDirMoveRecord(entry, QStringLiteral("/c/dl"), QStringLiteral("/d/目录迁移/dl"), &error);
    else if (write == QLatin1String("dirmark"))
        ok = dm->markDirMoveRestored(entry.key, QStringLiteral("/d/目录迁移文件夹/dl"), &error);
    else if (write == QLatin1String("software"))
        ok = dm->addSoftwareMoveRecord(program, QStringLiteral("/c/Tool2"), QStringLiteral("/d/软件搬家/Tool2"), &error);
    else
        ok = dm->markSoftwareMoveRestored(QStringLiteral("/c/Tool"), QStringLiteral("/d/软件搬家文件夹/Tool"), &error);
    if (cause == QLatin1String("busy"))
        QVERIFY(in.exec(QStringLiteral("ROLLBACK")));
    setUrgentWriteDeadlineMs(deadline);

    QVERIFY(!ok);
    if (cause == QLatin1String("busy"))
        QCOMPARE(error, QStringLiteral("搬家记录写入失败：数据库被其他程序占用。"));
    else
        QVERIFY2(error.startsWith(QStringLiteral("搬家记录写入失败：")) && error.contains(QStringLiteral("disk says no")),
                 qPrintable(error));
    // Nothing was written.
    QCOMPARE(in.rows(dump), rowsBefore);
    QCOMPARE(in.count(QStringLiteral("SoftwareMoveHis")), in.count(QStringLiteral("before")));
    // Marking the program restored did not close its row either.
    QCOMPARE(in.value(QStringLiteral("SELECT COUNT(*) FROM SoftwareMoveHis WHERE restored = 1")).toInt(), 0);
}

void TestMoveHistory::restoreWhoseRecordCannotBeClosedPutsTheFileBack()
{
    CDataManager* dm = CDataManager::instance();
    const qint64 id = moveFile(m_source, m_moved, "keep me");
    {
        Inspect in;
        // Closing the record is refused after the file has been moved, so restore must move it
        // back.
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON FileMoveHis "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    QString error;
    QString restored = QStringLiteral("untouched");
    QVERIFY(!dm->restoreFileMoveRecord(id, &error, &restored));
    QCOMPARE(error, QStringLiteral("记录状态更新失败。"));
    QCOMPARE(restored, QStringLiteral("untouched"));
    // The file and its open record agree: it is where the record says.
    QCOMPARE(readAll(m_moved), QByteArray("keep me"));
    // The file is back at the stored target and the record is still open.
    QVERIFY(!QFileInfo::exists(m_source));
    QCOMPARE(dm->fileMoveRecords(30).size(), 1);

    {
        Inspect in;
        QVERIFY(in.exec(QStringLiteral("DROP TRIGGER refuse")));
    }
    // With the trigger dropped, the same record restores and closes.
    QVERIFY(dm->restoreFileMoveRecord(id, &error, &restored));
    QCOMPARE(readAll(m_source), QByteArray("keep me"));
    QVERIFY(dm->fileMoveRecords(30).isEmpty());
}

namespace {

// The files below folders (links neither followed nor listed) by content.
QMap<QByteArray, int> contentsBelow(const QStringList& dirs)
{
    QMap<QByteArray, int> out;
    for (const QString& dir : dirs) {
        kplat::walkFiles(dir, [&out](const kplat::FileEntry& e) {
            // Files with equal content are counted under one key, so a duplicate shows as a count
            // above 1.
            ++out[readAll(e.path)];
            return true;
        });
    }
    return out;
}

} // namespace

void TestMoveHistory::restoreThroughAFolderSwappedAtTheLastMoment_data()
{
    QTest::addColumn<QString>("swapped");
    QTest::addColumn<bool>("otherFileSystem");
    // Each folder is swapped in turn, once with rename and once with copy across file systems.
    QTest::newRow("source folder, rename") << "source" << false;
    QTest::newRow("source folder, copy") << "source" << true;
    QTest::newRow("movers' folder, rename") << "target" << false;
    QTest::newRow("movers' folder, copy") << "target" << true;
}

void TestMoveHistory::restoreThroughAFolderSwappedAtTheLastMoment()
{
    QFETCH(QString, swapped);
    QFETCH(bool, otherFileSystem);
    ktest::TestMachineOptions opt;
    opt.driveDOnOtherFileSystem = otherFileSystem;
    m_machine.reset();
    m_machine = std::make_unique<ktest::TestMachine>(opt);
    m_source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\report.pdf"));
    m_moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/report.pdf");
    if (otherFileSystem && kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        QSKIP("no second file system here");

    // Elsewhere: what a link would lead to, with a file of the same name.
    const QString elsewhere = m_machine->root() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));
    QVERIFY(m_machine->writeFile(elsewhere + QStringLiteral("/report.pdf"), "victim"));
    // The source folder must exist so that the hook can rename it away.
    QVERIFY(m_machine->makeDir(QFileInfo(m_source).absolutePath()));
    const qint64 id = moveFile(m_source, m_moved, "moved file");

    // The moment the folders are open, a hostile program swaps one for a link.
    const QString folder = QFileInfo(swapped == QLatin1String("source") ? m_source : m_moved).absolutePath();
    bool done = false;
    // The hook swaps only once: the first time a confined action is about to run, the folder is
    // renamed aside to .real and a link to elsewhere takes its place.
    kplat::faults::beforeConfinedAction([&](const QString&) {
        if (done)
            return;
        done = true;
        QVERIFY(QFile::rename(folder, folder + QStringLiteral(".real")));
        QVERIFY(QFile::link(elsewhere, folder));
    });
    // The outcome is not checked: moving the file back and leaving it where it was are both
    // acceptable, and only the effects on disk count.
    CDataManager::instance()->restoreFileMoveRecord(id, nullptr, nullptr);
    kplat::faults::beforeConfinedAction(nullptr);
    QVERIFY(done);

    // Elsewhere is untouched, and the file is once in the user's folders
    // (moved back, or left where it was).
    QCOMPARE(contentsBelow({elsewhere}), (QMap<QByteArray, int>{{"victim", 1}}));
    const QMap<QByteArray, int> mine =
        contentsBelow({m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))});
    // The moved file appears exactly once across C and D (the .real folder included), and nothing
    // from elsewhere was copied in.
    QCOMPARE(mine.value("moved file"), 1);
    QVERIFY(!mine.contains("victim"));
}

void TestMoveHistory::restoresWhileFoldersAreSwapped()
{
    // A hostile program swaps the source folder and a movers' folder for
    // links to elsewhere, over and over, while files are restored.
    const QString elsewhere = m_machine->root() + QStringLiteral("/elsewhere");
    const QString downloads = QFileInfo(m_source).absolutePath();
    const QString batch = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/batch");
    constexpr int kFiles = 120;
    QList<qint64> ids;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("file%1.bin").arg(i);
        // Each file in elsewhere has the same name as a restore target, so a write through a
        // swapped link would land on it.
        QVERIFY(m_machine->writeFile(elsewhere + QLatin1Char('/') + name, "victim " + QByteArray::number(i)));
        ids << moveFile(downloads + QLatin1Char('/') + name, batch + QLatin1Char('/') + name, "mine " + QByteArray::number(i));
        QVERIFY(ids.last() > 0);
    }
    // Downloads exists from the start, so the swapper has a folder to replace.
    QVERIFY(m_machine->makeDir(downloads));
    const QMap<QByteArray, int> victims = contentsBelow({elsewhere});

    int restored = 0;
    int swaps = 0;
    {
        // The swapper keeps swapping both folders for links to elsewhere while the restores run,
        // until it is stopped.
        ktest::LinkSwapper swapper({downloads, batch}, elsewhere);
        for (qint64 id : ids) {
            if (CDataManager::instance()->restoreFileMoveRecord(id, nullptr, nullptr))
                ++restored;
        }
        swapper.stop();
        swaps = swapper.swaps();
    }
    qDebug("%d of %d restored while %d links stood in for a folder", restored, kFiles, swaps);
    // At least one swap happened, so the restores really ran against swapped folders.
    QVERIFY(swaps > 0);

    QCOMPARE(contentsBelow({elsewhere}), victims);
    const QMap<QByteArray, int> mine =
        contentsBelow({m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))});
    int ours = 0;
    for (auto it = mine.constBegin(); it != mine.constEnd(); ++it) {
        QVERIFY(!it.key().startsWith("victim"));
        if (it.key().startsWith("mine ")) {
            // Every file from this test is counted, and none was lost or duplicated.
            QCOMPARE(it.value(), 1);   // each file once: moved back or left where it was
            ++ours;
        }
    }
    QCOMPARE(ours, kFiles);
}

// A page closed while its read of the histories waited for a reader has
// nothing read for it; the pages still open get theirs, each once.
void TestMoveHistory::noReadForAPageGoneBeforeItsTurn()
{
    CDataManager* dm = CDataManager::instance();
    // One record, so each answer reports one file.
    QVERIFY(dm->addFileMoveRecord(m_source, m_moved, 7));
    // Each read starts in the hook: the first two (one per reader) wait there
    // until the test lets them go.
    struct Gates {
        std::mutex mutex;
        std::condition_variable changed;
        int reads = 0;
        bool firstOpen = false;
        bool secondOpen = false;
    };
    // The hook and the helper lambdas share Gates through shared ownership, so it lives as long as
    // any of them holds it.
    auto gates = std::make_shared<Gates>();
    CDataManager::setHistoryReadHook([gates] {
        std::unique_lock<std::mutex> lock(gates->mutex);
        // Each read counts itself and wakes any waiter; the first two then block until their own
        // gate opens.
        const int n = ++gates->reads;
        gates->changed.notify_all();
        if (n == 1)
            gates->changed.wait(lock, [&] { return gates->firstOpen; });
        else if (n == 2)
            gates->changed.wait(lock, [&] { return gates->secondOpen; });
    });
    auto readsSoFar = [gates] {
        std::lock_guard<std::mutex> lock(gates->mutex);
        return gates->reads;
    };
    auto open = [gates](bool first) {
        std::lock_guard<std::mutex> lock(gates->mutex);
        (first ? gates->firstOpen : gates->secondOpen) = true;
        gates->changed.notify_all();
    };
    // page stands for an open page; loads are tied to it.
    QObject page;
    // Whatever happens below, the readers go on and the hook goes.
    struct Release {
        std::function<void()> run;
        ~Release() { run(); }
    } release{[&] {
        open(true);
        open(false);
        CDataManager::setHistoryReadHook(nullptr);
    }};

    QStringList answers;
    auto answer = [&](const QString& who) {
        // Each callback records its name and the number of file records it received.
        return [&answers, who](const MoveHistories& h) { answers << who + QLatin1Char(' ') + QString::number(h.files.size()); };
    };
    dm->loadMoveHistoriesAsync(&page, answer(QStringLiteral("first")));
    dm->loadMoveHistoriesAsync(&page, answer(QStringLiteral("second")));
    // Both readers are now inside the hook, so the next load has to wait in line.
    QTRY_COMPARE_WITH_TIMEOUT(readsSoFar(), 2, 30000);
    // Both readers are busy: this read waits, and its page closes meanwhile.
    auto* gone = new QObject;
    dm->loadMoveHistoriesAsync(gone, answer(QStringLiteral("gone")));
    // Its page is deleted while its load is still waiting.
    delete gone;
    dm->loadMoveHistoriesAsync(&page, answer(QStringLiteral("last")));
    // One reader goes on: the closed page's turn comes, then the last one's.
    open(false);
    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(QStringLiteral("last 1")), 30000);
    // Only three reads: the deleted page's load never reached the database.
    QCOMPARE(readsSoFar(), 3);
    // The first reader is released, so its answer can arrive.
    open(true);
    // Three answers and never a fourth: the deleted page gets none.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 3, 30000);
    QCOMPARE(readsSoFar(), 3);
    answers.sort();
    QCOMPARE(answers, (QStringList{QStringLiteral("first 1"), QStringLiteral("last 1"), QStringLiteral("second 1")}));
}

QTEST_MAIN(TestMoveHistory)
// The journal of moves under way lives in a table of its own: the three
// history tables keep the layout other programs read, a row and its entry
// are written together, a closed row takes its entry along, and the setup's
// own reader still finds the identifiers in the file.
void TestMoveHistory::journalKeepsTheHistoryTablesAsTheyAre()
{
    CDataManager* dm = CDataManager::instance();
    // The install id saved here is read back at the end through the setup's own reader.
    QVERIFY(dm->saveInstallId(QStringLiteral("ins_42")));
    SoftwareMoveItem item;
    item.name = QStringLiteral("Foo");
    DirMoveEntry entry{QStringLiteral("downloads"), QStringLiteral("下载"), {}, 5};
    const qint64 program = openSoftwareMoveRow(item, QStringLiteral("C:\\Program Files\\Foo"), QStringLiteral("D:\\Foo"));
    const qint64 file = openFileMoveRow(m_source, m_moved, 7);
    // Opening a row adds the history row and a journal entry in the moving state.
    const qint64 folder = openDirMoveRow(entry, QStringLiteral("/c/d"), QStringLiteral("/d/d"));
    QVERIFY(program > 0 && file > 0 && folder > 0);

    // Journal entries come back in the order they were opened: programs, files, then folders.
    QList<MoveJournalEntry> journal = moveJournal();
    QCOMPARE(journal.size(), 3);
    QCOMPARE(int(journal.at(0).history), int(MoveHistory::Programs));
    QCOMPARE(journal.at(0).rowId, program);
    QCOMPARE(journal.at(0).state, moveStateMoving());
    QCOMPARE(int(journal.at(1).history), int(MoveHistory::Files));
    QCOMPARE(int(journal.at(2).history), int(MoveHistory::Folders));
    // Open rows, listed as every open row is.
    QCOMPARE(dm->softwareMoveRecords().size(), 1);
    QCOMPARE(dm->fileMoveRecords(1).size(), 1);
    QCOMPARE(dm->dirMoveRecords().size(), 1);

    // The file's entry switches to restoring and records the path it is restored to.
    QVERIFY(beginMoveRestore(MoveHistory::Files, file, QStringLiteral("/c/back.pdf")));
    // Ending the program's entry leaves its history row open; it is still listed further down.
    QVERIFY(endMoveJournal(MoveHistory::Programs, program));
    journal = moveJournal();
    QCOMPARE(journal.size(), 2);
    QCOMPARE(journal.at(1).state, moveStateRestoring());
    QCOMPARE(journal.at(1).path, QStringLiteral("/c/back.pdf"));
    // Closing a row marks it restored and removes its journal entry.
    QVERIFY(closeMoveRow(MoveHistory::Files, file));
    QVERIFY(closeMoveRow(MoveHistory::Folders, folder));
    QVERIFY(moveJournal().isEmpty());
    FileMoveRecord r;
    bool restored = false;
    // The closed file row can still be read directly, with its source intact.
    QVERIFY(fileMoveRow(file, &r, &restored));
    QVERIFY(restored);
    QCOMPARE(r.sourcePath, m_source);
    QCOMPARE(dm->fileMoveRecords(1).size(), 0);
    QCOMPARE(dm->dirMoveRecords().size(), 0);
    QCOMPARE(dm->softwareMoveRecords().size(), 1);

    Inspect in;
    // The history tables keep their exact layout; the journal adds no columns to them.
    QCOMPARE(in.schema(QStringLiteral("SoftwareMoveHis")),
             QStringLiteral("CREATE TABLE SoftwareMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,name TEXT NOT NULL,"
                            "move_date TEXT NOT NULL,source_path TEXT NOT NULL,target_path TEXT NOT NULL,icon_path TEXT "
                            "NOT NULL DEFAULT '',size_bytes INTEGER NOT NULL DEFAULT 0,registry_root_path TEXT NOT NULL "
                            "DEFAULT '',registry_sub_key TEXT NOT NULL DEFAULT '',is_windows_installer INTEGER NOT NULL "
                            "DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_date TEXT)"));
    QCOMPARE(in.schema(QStringLiteral("FileMoveHis")),
             QStringLiteral("CREATE TABLE FileMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,file_name TEXT NOT NULL,"
                            "move_date TEXT NOT NULL,source_dir TEXT NOT NULL,target_dir TEXT NOT NULL,source_path TEXT "
                            "NOT NULL,target_path TEXT NOT NULL,size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT "
                            "NULL DEFAULT 0,restore_date TEXT)"));
    // The setup's reader still finds the install id in the same file.
    QCOMPARE(ksetup::readInstallId(kplat::applicationDirPath()), QStringLiteral("ins_42"));
}

#include "tst_movehistory.moc"
