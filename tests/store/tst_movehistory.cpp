#include "storetest.h"

#include "store/movehistory.h"

#include "platform/files.h"

#include <QDir>
#include <QRegularExpression>
#include <QtTest>

#include <thread>
#include <unistd.h>
#include <vector>

using namespace storetest;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

qint64 lastId()
{
    Inspect in;
    return in.value(QStringLiteral("SELECT MAX(id) FROM FileMoveHis")).toLongLong();
}

} // namespace

class TestMoveHistory : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_machine = freshMachine();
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
    void recordsFromManyThreads();

private:
    // A moved file with its record, as the large-file mover leaves them.
    qint64 moveFile(const QString& source, const QString& moved, const QByteArray& content = "payload")
    {
        if (!m_machine->writeFile(moved, content))
            return 0;
        if (!CDataManager::instance()->addFileMoveRecord(source, moved, content.size()))
            return 0;
        return lastId();
    }

    std::unique_ptr<ktest::TestMachine> m_machine;
    QString m_source;
    QString m_moved;
};

void TestMoveHistory::fileRecordStoresItsColumns()
{
    QVERIFY(CDataManager::instance()->addFileMoveRecord(m_source, m_moved, 12345));
    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral(
        "SELECT file_name, move_date, source_dir, target_dir, source_path, target_path, size_bytes, restored, "
        "restore_date IS NULL FROM FileMoveHis"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0], (QVariantList{QStringLiteral("report.pdf"), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")),
                                    QFileInfo(m_source).absolutePath(), QFileInfo(m_moved).absolutePath(), m_source,
                                    m_moved, 12345, 0, 1}));
}

void TestMoveHistory::fileRecordsOfTheLastDays()
{
    CDataManager* dm = CDataManager::instance();
    // Nothing to list: the database is not even opened.
    QVERIFY(dm->fileMoveRecords(0).isEmpty());
    QVERIFY(dm->fileMoveRecords(-3).isEmpty());
    QVERIFY(!QFileInfo::exists(cleanDbPath()));

    const QDate today = QDate::currentDate();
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
    QCOMPARE(ids, (QList<qint64>{4, 2, 5, 1}));
    QCOMPARE(list[3].moveDate, today.addDays(-30).toString(QStringLiteral("yyyy-MM-dd")));
    QCOMPARE(list[3].moveTime, QDateTime(today.addDays(-30), QTime(0, 0, 0)));
    QCOMPARE(list[0].fileName, QStringLiteral("f3.bin"));
    QCOMPARE(list[0].sourcePath, QStringLiteral("/c/f3.bin"));
    QCOMPARE(list[0].targetDir, QStringLiteral("/d"));
    QCOMPARE(list[0].sizeBytes, qint64(3));
    QCOMPARE(dm->fileMoveRecords(31).size(), 5);
}

void TestMoveHistory::restoreRefusals_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("error");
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
    const QString secret = d + QStringLiteral("/private/secret.txt");
    QVERIFY(m_machine->writeFile(secret, "secret"));
    QString source = m_source;
    QString moved = m_moved;
    qint64 id = 0;

    if (scenario == QLatin1String("id0")) {
        id = 0;
    } else if (scenario == QLatin1String("unknown")) {
        QVERIFY(moveFile(source, moved));
        id = 99;
    } else if (scenario == QLatin1String("restored")) {
        id = moveFile(source, moved);
        QVERIFY(dm->restoreFileMoveRecord(id, nullptr, nullptr));
        moved = source;   // the file is back now and must stay there
    } else if (scenario == QLatin1String("gone")) {
        id = moveFile(source, moved);
        QVERIFY(QFile::remove(moved));
    } else if (scenario == QLatin1String("blocked")) {
        QVERIFY(m_machine->writeFile(m_machine->path(QStringLiteral("C:\\Users\\tester\\Blocker")), "file"));
        source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Blocker\\sub\\report.pdf"));
        id = moveFile(source, moved);
    } else if (scenario == QLatin1String("driveroot")) {
        moved = d + QStringLiteral("/secret.txt");
        id = moveFile(source, moved, "secret");
    } else if (scenario == QLatin1String("windows") || scenario == QLatin1String("programfiles")
               || scenario == QLatin1String("programdata") || scenario == QLatin1String("users")
               || scenario == QLatin1String("profile")) {
        const QString folder = scenario == QLatin1String("windows")        ? QStringLiteral("C:\\Windows")
                             : scenario == QLatin1String("programfiles")   ? QStringLiteral("C:\\PROGRAM FILES")
                             : scenario == QLatin1String("programdata")    ? QStringLiteral("C:\\ProgramData")
                             : scenario == QLatin1String("users")          ? QStringLiteral("C:\\Users")
                                                                           : QStringLiteral("C:\\Users\\tester");
        moved = m_machine->path(folder + QStringLiteral("\\notepad.exe"));
        id = moveFile(source, moved, "system file");
    } else if (scenario == QLatin1String("dotdot")) {
        QVERIFY(m_machine->writeFile(d + QStringLiteral("/secret2.txt"), "secret"));
        QVERIFY(dm->addFileMoveRecord(source, d + QStringLiteral("/大文件搬家目录/../secret2.txt"), 6));
        id = lastId();
        moved = d + QStringLiteral("/secret2.txt");
    } else if (scenario == QLatin1String("nodrive")) {
        moved = m_machine->root() + QStringLiteral("/outside/secret.txt");
        id = moveFile(source, moved, "secret");
    } else if (scenario == QLatin1String("targetlink")) {
        QVERIFY(m_machine->makeDir(d + QStringLiteral("/大文件搬家目录")));
        QVERIFY(QFile::link(d + QStringLiteral("/private"), d + QStringLiteral("/大文件搬家目录/lnk")));
        QVERIFY(dm->addFileMoveRecord(source, d + QStringLiteral("/大文件搬家目录/lnk/secret.txt"), 6));
        id = lastId();
        moved = secret;
    } else if (scenario == QLatin1String("sourcelink")) {
        const QString elsewhere = m_machine->root() + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(m_machine->makeDir(QStringLiteral("C:\\Users\\tester")));
        QVERIFY(QFile::link(elsewhere, m_machine->path(QStringLiteral("C:\\Users\\tester\\Docs"))));
        source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Docs\\report.pdf"));
        id = moveFile(source, moved);
        QVERIFY(filesIn(elsewhere).isEmpty());
    } else if (scenario == QLatin1String("movedlink")) {
        QVERIFY(m_machine->makeDir(d + QStringLiteral("/大文件搬家目录")));
        QVERIFY(QFile::link(secret, m_moved));
        QVERIFY(dm->addFileMoveRecord(source, m_moved, 6));
        id = lastId();
        moved = secret;
    }

    const QByteArray before = readAll(moved);
    QString text;
    QString restored = QStringLiteral("untouched");
    QVERIFY(!dm->restoreFileMoveRecord(id, &text, &restored));
    QCOMPARE(text, error);
    QCOMPARE(restored, QStringLiteral("untouched"));
    // Whatever was at the stored target is still there, unchanged.
    QCOMPARE(readAll(moved), before);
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
    opt.driveDOnOtherFileSystem = otherFileSystem;
    m_machine.reset();
    m_machine = std::make_unique<ktest::TestMachine>(opt);
    m_source = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads\\report.pdf"));
    m_moved = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录/report.pdf");
    if (otherFileSystem && kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        QSKIP("no second file system here");

    CDataManager* dm = CDataManager::instance();
    const qint64 id = moveFile(m_source, m_moved, QByteArray(100000, 'r'));
    QVERIFY(id > 0);
    QString error;
    QString restored;
    QVERIFY(dm->restoreFileMoveRecord(id, &error, &restored));
    QCOMPARE(restored, m_source);
    QCOMPARE(readAll(m_source), QByteArray(100000, 'r'));
    QVERIFY(!QFileInfo::exists(m_moved));
    QCOMPARE(filesIn(QFileInfo(m_moved).absolutePath()), QStringList());

    Inspect in;
    const QList<QVariantList> rows = in.rows(QStringLiteral("SELECT restored, restore_date FROM FileMoveHis"));
    QCOMPARE(rows[0][0].toInt(), 1);
    QVERIFY(QDateTime::fromString(rows[0][1].toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid());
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
    QVERIFY(m_machine->writeFile(source, "already here"));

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
    kplat::faults::failCopyAfterFiles(0);
    QVERIFY(!dm->restoreFileMoveRecord(id, nullptr, nullptr));
    QCOMPARE(filesIn(sourceDir), QStringList());

    kplat::faults::reset();
    QString restored;
    QVERIFY(dm->restoreFileMoveRecord(id, nullptr, &restored));
    QCOMPARE(restored, m_source);
    QCOMPARE(filesIn(sourceDir), QStringList{QStringLiteral("report.pdf")});
    QVERIFY(!QFileInfo::exists(m_moved));
}

void TestMoveHistory::folderRecords()
{
    CDataManager* dm = CDataManager::instance();
    const DirMoveEntry music{QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("/c/Users/tester/Music"), 2048};
    const DirMoveEntry pics{QStringLiteral("pictures"), QStringLiteral("图片"), QStringLiteral("/c/Users/tester/Pictures"), 7};
    const QString target = QStringLiteral("/d/目录迁移文件夹/Music");
    QVERIFY(dm->addDirMoveRecord(music, music.path, target));
    QVERIFY(dm->addDirMoveRecord(pics, pics.path, QStringLiteral("/d/目录迁移文件夹/Pictures")));
    QVERIFY(dm->addDirMoveRecord(music, music.path, target));

    QList<DirMoveRecord> list = dm->dirMoveRecords();
    QCOMPARE(list.size(), 3);
    QCOMPARE(list[0].id, qint64(3));
    QCOMPARE(list[1].itemKey, QStringLiteral("pictures"));
    QCOMPARE(list[1].itemName, QStringLiteral("图片"));
    QCOMPARE(list[1].sourcePath, pics.path);
    QCOMPARE(list[1].targetPath, QStringLiteral("/d/目录迁移文件夹/Pictures"));
    QCOMPARE(list[1].sizeBytes, qint64(7));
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
    QVERIFY(dm->addSoftwareMoveRecord(p, QStringLiteral("/c/Program Files/Second"), QStringLiteral("/d/软件搬家文件夹/Second")));

    QList<SoftwareMoveRecord> list = dm->softwareMoveRecords();
    QCOMPARE(list.size(), 2);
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

    QVERIFY(dm->markSoftwareMoveRestored(QStringLiteral("/c/Program Files/Tool"), QStringLiteral("/d/软件搬家文件夹/Tool")));
    list = dm->softwareMoveRecords();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].name, QStringLiteral("Second"));
}

void TestMoveHistory::olderFolderHistoryIsMigrated()
{
    {
        Inspect in;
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
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id, qint64(7));
    QCOMPARE(list[0].itemKey, QStringLiteral("music"));
    QCOMPARE(list[0].itemName, QString());
    QCOMPARE(list[0].targetPath, QStringLiteral("/d/目录迁移文件夹/Music"));
    QCOMPARE(list[1].id, qint64(4));
    QCOMPARE(list[1].sizeBytes, qint64(100));
    QCOMPARE(list[1].time, QDateTime(QDate(2024, 5, 1), QTime(8, 30, 0)));

    Inspect in;
    QCOMPARE(in.schema(QStringLiteral("DirMoveHis")),
             QStringLiteral("CREATE TABLE DirMoveHis (id INTEGER PRIMARY KEY AUTOINCREMENT,item_key TEXT NOT NULL,"
                            "item_name TEXT NOT NULL,time TEXT NOT NULL,sourcepath TEXT NOT NULL,TargetPath TEXT NOT NULL,"
                            "size_bytes INTEGER NOT NULL DEFAULT 0,restored INTEGER NOT NULL DEFAULT 0,restore_time TEXT)"));
    QCOMPARE(in.count(QStringLiteral("DirMoveHis")), 3);
    QCOMPARE(in.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'DirMoveHis_old%'")).toInt(), 0);
    // New rows continue after the old ids, and marking works on the new layout.
    QVERIFY(dm->addDirMoveRecord(DirMoveEntry{QStringLiteral("pictures"), QStringLiteral("图片"), {}, 1},
                                 QStringLiteral("/c/p"), QStringLiteral("/d/p")));
    QCOMPARE(dm->dirMoveRecords().first().id, qint64(10));
    QVERIFY(dm->markDirMoveRestored(QStringLiteral("music"), QStringLiteral("/d/目录迁移文件夹/Music")));
    QCOMPARE(dm->dirMoveRecords().size(), 2);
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
    QCOMPARE(ok.load(), 50);
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 50);
}

QTEST_MAIN(TestMoveHistory)
#include "tst_movehistory.moc"
