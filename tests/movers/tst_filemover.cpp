// The large-file mover's disk work: moving chosen files into the target
// folder with a history row each under injected faults (a source that cannot
// be removed, a failing copy, a refused history insert), the stamped names of
// clashes, the files that must stay, and restoring from the history.

#include "movers/filemover.h"
#include "movers/largefilescan.h"
#include "platform/files.h"
#include "store/movehistory.h"
#include "tests/store/storetest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRegularExpression>
#include <QtTest>

using namespace storetest;

namespace {

// Builds deterministic test content where byte i is (i*31 + seed*7) & 0xff, so seed 1 starts 7,
// 38, 69, and files with different seeds can be told apart after a move.
QByteArray contentFor(int seed, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7) & 0xff);
    return b;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, so checking a missing file against
    // non-empty content fails instead of passing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList namesIn(const QString& dir)
{
    // Hidden and system entries are included so a leftover temporary or partial file would show
    // up. Name order keeps list comparisons deterministic.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Collects the roots of every rule from buildLargeFileRules into one list for moveLargeFiles,
// keeping any duplicates. Only files under these roots may be moved.
QStringList allowedRoots()
{
    QStringList roots;
    for (const LargeFileRule& r : buildLargeFileRules())
        roots << r.roots;
    return roots;
}

} // namespace

class TestFileMover : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void movesAndRecordsWhatLeft();
    void clashesGetStampedNames();
    void stampedNameTable_data();
    void stampedNameTable();
    void filesThatStay();
    void refusedHistoryMovesTheFileBack();
    void failingCopyLeavesNothing();
    void restoresAndReportsFailures();
    void oldRecordsStayListed();

private:
    QString write(const QString& name, int seed, int size);

    // Owns the test machine for one test. init rebuilds it and cleanup resets it.
    std::unique_ptr<ktest::TestMachine> m_machine;
    QString m_downloads;
    QString m_target;
};

void TestFileMover::init()
{
    // Held results are cleared before and after the machine is built, and again in cleanup, so
    // each test reads only its own history rows.
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    m_downloads = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    // The target lies on drive D while sources lie under C, which failingCopyLeavesNothing depends
    // on.
    m_target = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/大文件搬家目录");
    QVERIFY(QDir().mkpath(m_target));
    // The history table must exist before any move, because each moved file needs a row.
    QVERIFY(ensureFileMoveHisTable());
}

void TestFileMover::cleanup()
{
    // Injected faults are cleared so a failing delete or write cannot spill into the next test.
    kplat::faults::reset();
    CDataManager::instance()->forgetHeldResults();
    m_machine.reset();
}

QString TestFileMover::write(const QString& name, int seed, int size)
{
    // Sources go under Downloads, which the tests treat as a movable place. An empty path is
    // returned if the write fails.
    const QString path = m_downloads + QLatin1Char('/') + name;
    if (!m_machine->writeFile(path, contentFor(seed, size)))
        return QString();
    return path;
}

void TestFileMover::movesAndRecordsWhatLeft()
{
    const QString a = write(QStringLiteral("a.iso"), 1, 40000);
    const QString b = write(QStringLiteral("b.zip"), 2, 30000);
    const QString c = write(QStringLiteral("c.mkv"), 3, 20000);
    const QByteArray bBefore = readAll(b);
    // The second file is copied, but its source cannot be removed: in use.
    kplat::faults::failDeletesAfter(1, kplat::DeleteStatus::InUse, 1);
    qint64 lastProgress = 0;
    // The callback checks that reported progress never goes back.
    const LargeFileMoveOutcome out = moveLargeFiles({a, b, c}, m_target, allowedRoots(),
                                                    [&](qint64 done) {
                                                        QVERIFY(done >= lastProgress);
                                                        lastProgress = done;
                                                    });
    QCOMPARE(out.movedPaths, QStringList({a, c}));
    QCOMPARE(out.movedBytes, qint64(60000));
    // 40000 + 30000 + 20000 = 90000. The file that stayed still counts toward progress, although
    // only 60000 bytes moved.
    QCOMPARE(lastProgress, qint64(90000));   // every file dealt with
    QCOMPARE(out.failures.size(), 1);
    QCOMPARE(out.failures.first().path, b);
    QCOMPARE(out.failures.first().reason, QStringLiteral("文件正在被使用"));
    // The moved ones are at the target, complete; nothing else is there (no
    // copy of b, no temporary file).
    QCOMPARE(namesIn(m_target), QStringList({QStringLiteral("a.iso"), QStringLiteral("c.mkv")}));
    QCOMPARE(readAll(m_target + QStringLiteral("/a.iso")), contentFor(1, 40000));
    QCOMPARE(readAll(m_target + QStringLiteral("/c.mkv")), contentFor(3, 20000));
    QVERIFY(!QFileInfo::exists(a));
    QVERIFY(!QFileInfo::exists(c));
    QCOMPARE(readAll(b), bBefore);

    // Only the two moved files have rows. b has none because its source stayed.
    const QList<FileMoveRecord> rows = CDataManager::instance()->fileMoveRecords(1);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].sourcePath, c);                      // newest first
    QCOMPARE(rows[0].targetPath, m_target + QStringLiteral("/c.mkv"));
    QCOMPARE(rows[0].sizeBytes, qint64(20000));
    QCOMPARE(rows[1].sourcePath, a);
    QCOMPARE(rows[1].fileName, QStringLiteral("a.iso"));
}

void TestFileMover::clashesGetStampedNames()
{
    // These existing files must stay byte for byte. The incoming files of the same names get
    // stamped names instead.
    QVERIFY(m_machine->writeFile(m_target + QStringLiteral("/a.tar.gz"), "already here"));
    QVERIFY(m_machine->writeFile(m_target + QStringLiteral("/README"), "already here too"));
    const QString archive = write(QStringLiteral("a.tar.gz"), 4, 5000);
    const QString readme = write(QStringLiteral("README"), 5, 6000);
    // A second file of the same name in the same run gets a stamp as well.
    const QString other = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents\\a.tar.gz"));
    QVERIFY(m_machine->writeFile(other, contentFor(6, 7000)));

    // Moves the two files from Downloads and the one from Documents that all clash on name.
    const LargeFileMoveOutcome out = moveLargeFiles({archive, readme, other}, m_target, allowedRoots());
    QCOMPARE(out.movedPaths.size(), 3);
    QVERIFY(out.failures.isEmpty());
    QCOMPARE(readAll(m_target + QStringLiteral("/a.tar.gz")), QByteArray("already here"));
    QCOMPARE(readAll(m_target + QStringLiteral("/README")), QByteArray("already here too"));
    // The stamp goes before the last suffix: "a.tar", an underscore, 17 digits of time, and an
    // optional "_n" when two names clash in the same run, then ".gz".
    const QRegularExpression stampedArchive(QStringLiteral("^a\\.tar_\\d{17}(_\\d+)?\\.gz$"));
    const QRegularExpression stampedReadme(QStringLiteral("^README_\\d{17}$"));
    int archives = 0;
    int readmes = 0;
    for (const QString& name : namesIn(m_target)) {
        archives += stampedArchive.match(name).hasMatch();
        readmes += stampedReadme.match(name).hasMatch();
    }
    QCOMPARE(archives, 2);
    QCOMPARE(readmes, 1);
    // Five entries: the two old files, two stamped archives and one stamped README.
    QCOMPARE(namesIn(m_target).size(), 5);
    // The history names where each file went.
    for (const FileMoveRecord& r : CDataManager::instance()->fileMoveRecords(1))
        QVERIFY2(QFileInfo(r.targetPath).fileName() != QFileInfo(r.sourcePath).fileName(), qPrintable(r.targetPath));
}

void TestFileMover::stampedNameTable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("stamped");
    // Only the last dot splits the name, so "tar" stays in the stem. A name without a dot gets the
    // stamp at the end, and non-ASCII stems pass through unchanged.
    QTest::newRow("double suffix") << "a.tar.gz" << "a.tar_20250304050607089.gz";
    QTest::newRow("no suffix") << "README" << "README_20250304050607089";
    QTest::newRow("plain") << "电影.mkv" << "电影_20250304050607089.mkv";
}

void TestFileMover::stampedNameTable()
{
    QFETCH(QString, name);
    QFETCH(QString, stamped);
    // 2025-03-04 05:06:07.089 gives "20250304050607089": year, month, day, hour, minute, second
    // and three millisecond digits.
    const QDateTime time(QDate(2025, 3, 4), QTime(5, 6, 7, 89));
    QCOMPARE(stampedFileName(name, time), stamped);
}

void TestFileMover::filesThatStay()
{
    const QString inTarget = m_target + QStringLiteral("/already.bin");
    QVERIFY(m_machine->writeFile(inTarget, "x"));
    const QString system = m_machine->path(QStringLiteral("C:\\Windows\\System32\\drivers\\big.sys"));
    QVERIFY(m_machine->writeFile(system, "driver"));
    const QString twice = write(QStringLiteral("twice.iso"), 7, 9000);
    const QString gone = m_downloads + QStringLiteral("/gone.iso");
    QVERIFY(QDir().mkpath(m_downloads + QStringLiteral("/folder.iso")));

    // The list mixes a file already in the target, a system file, a path given twice, a missing
    // file and a directory.
    const LargeFileMoveOutcome out = moveLargeFiles(
        {inTarget, system, twice, gone, twice, m_downloads + QStringLiteral("/folder.iso")}, m_target, allowedRoots());
    QCOMPARE(out.movedPaths, QStringList({twice}));   // listed twice, moved once
    QHash<QString, QString> reasons;
    for (const LargeFileFailure& f : out.failures)
        reasons.insert(f.path, f.reason);
    // Four distinct failing paths, none of them the duplicate, so the second listing of twice is
    // skipped without a failure.
    QCOMPARE(reasons.size(), 4);
    QCOMPARE(reasons.value(inTarget), QStringLiteral("文件已在搬家目录中"));
    QCOMPARE(reasons.value(system), QStringLiteral("文件不在可搬家的目录中"));
    QCOMPARE(reasons.value(gone), QStringLiteral("文件不存在"));
    // A directory is refused with the same reason as a missing file.
    QCOMPARE(reasons.value(m_downloads + QStringLiteral("/folder.iso")), QStringLiteral("文件不存在"));
    QCOMPARE(readAll(inTarget), QByteArray("x"));
    QCOMPARE(readAll(system), QByteArray("driver"));
    // Only the one real move leaves a history row.
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 1);
}

void TestFileMover::refusedHistoryMovesTheFileBack()
{
    const QString file = write(QStringLiteral("kept.iso"), 8, 12000);
    {
        Inspect in;
        // The trigger aborts every insert into FileMoveHis, so the move cannot record its row. The
        // block ends before the move runs.
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON FileMoveHis "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    }
    const LargeFileMoveOutcome out = moveLargeFiles({file}, m_target, allowedRoots());
    QVERIFY(out.movedPaths.isEmpty());
    QCOMPARE(out.movedBytes, qint64(0));
    QCOMPARE(out.failures.size(), 1);
    QCOMPARE(out.failures.first().reason, QStringLiteral("搬家记录写入失败，文件未搬家"));
    // When the row cannot be written, the file is put back at its source intact and nothing is
    // left in the target.
    QCOMPARE(readAll(file), contentFor(8, 12000));
    QVERIFY(namesIn(m_target).isEmpty());
    Inspect in;
    QCOMPARE(in.count(QStringLiteral("FileMoveHis")), 0);
}

void TestFileMover::failingCopyLeavesNothing()
{
    // The write limit only bites when data is copied, so the test needs the two drives on
    // different file systems.
    if (kplat::sameFileSystem(m_machine->driveRoot(QLatin1Char('C')), m_machine->driveRoot(QLatin1Char('D'))))
        QSKIP("no second file system here");
    const QString first = write(QStringLiteral("first.iso"), 9, 50000);
    const QString second = write(QStringLiteral("second.iso"), 10, 50000);
    // The device fills up in the middle of the second file.
    kplat::faults::failWritesAfterBytes(m_target, 70000);
    const LargeFileMoveOutcome out = moveLargeFiles({first, second}, m_target, allowedRoots());
    QCOMPARE(out.movedPaths, QStringList({first}));
    QCOMPARE(out.failures.size(), 1);
    QCOMPARE(out.failures.first().reason, QStringLiteral("文件搬家失败"));
    QCOMPARE(readAll(second), contentFor(10, 50000));
    // No partial copy of the second file remains in the target.
    QCOMPARE(namesIn(m_target), QStringList({QStringLiteral("first.iso")}));
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 1);
}

void TestFileMover::restoresAndReportsFailures()
{
    const QString one = write(QStringLiteral("one.iso"), 11, 3000);
    const QString two = write(QStringLiteral("two.iso"), 12, 4000);
    QCOMPARE(moveLargeFiles({one, two}, m_target, allowedRoots()).movedPaths.size(), 2);
    QHash<qint64, FileMoveRecord> records;
    QList<qint64> ids;
    // The records come newest first, so prepending leaves ids oldest first: one, then two.
    for (const FileMoveRecord& r : CDataManager::instance()->fileMoveRecords(1)) {
        records.insert(r.id, r);
        ids.prepend(r.id);
    }
    // The second one's moved file went missing meanwhile.
    QVERIFY(QFile::remove(m_target + QStringLiteral("/two.iso")));
    QList<qint64> progress;
    // Each record is looked up by id in the hash passed along with the id list.
    const LargeFileRestoreOutcome out = restoreLargeFiles(ids, records, [&](qint64 d) { progress << d; });
    QCOMPARE(out.restored.size(), 1);
    QCOMPARE(out.restored.first().path, one);
    QCOMPARE(readAll(one), contentFor(11, 3000));
    QCOMPARE(out.failures.size(), 1);
    // A failed restore names the file by its file name, not its full source path.
    QCOMPARE(out.failures.first().path, QStringLiteral("two.iso"));
    QCOMPARE(out.failures.first().reason, QStringLiteral("搬家目录中的源文件不存在。"));
    // Progress is cumulative and counts the failed file too: 3000, then 3000 + 4000 = 7000.
    QCOMPARE(progress, QList<qint64>({3000, 7000}));
    // Only the failed record is still listed. The restored one no longer shows.
    QCOMPARE(CDataManager::instance()->fileMoveRecords(1).size(), 1);
}

void TestFileMover::oldRecordsStayListed()
{
    const QString file = write(QStringLiteral("old.iso"), 13, 2000);
    QCOMPARE(moveLargeFiles({file}, m_target, allowedRoots()).movedPaths.size(), 1);
    {
        Inspect in;
        // Ages the real row by 400 days, then adds a row whose date cannot be parsed.
        QVERIFY(in.exec(QStringLiteral("UPDATE FileMoveHis SET move_date = date('now', 'localtime', '-400 day')")));
        QVERIFY(in.exec(QStringLiteral("INSERT INTO FileMoveHis (file_name, move_date, source_dir, target_dir, "
                                       "source_path, target_path, size_bytes, restored) VALUES ('odd.bin', 'someday', "
                                       "'/c', '/d', '/c/odd.bin', '/d/odd.bin', 1, 0)")));
    }
    // Neither row falls inside the 30-day listing.
    QVERIFY(CDataManager::instance()->fileMoveRecords(30).isEmpty());
    // The open records list keeps both rows whatever their age.
    const QList<FileMoveRecord> all = CDataManager::instance()->openFileMoveRecords();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.first().fileName, QStringLiteral("old.iso"));   // a date that does not parse comes last
    QCOMPARE(all.last().fileName, QStringLiteral("odd.bin"));
    QHash<qint64, FileMoveRecord> records{{all.first().id, all.first()}};
    // Only the old row's id is passed, and no progress callback, yet the file still comes back.
    QCOMPARE(restoreLargeFiles({all.first().id}, records).restored.size(), 1);
    QCOMPARE(readAll(file), contentFor(13, 2000));
}

// The tests need no GUI, only an event loop.
QTEST_GUILESS_MAIN(TestFileMover)
#include "tst_filemover.moc"
