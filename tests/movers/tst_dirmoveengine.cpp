// The folder-move engine: its primitives, the move and restore of a standard
// folder across file systems under injected faults (copies, removals, a device
// that fills, the history), the refusals, and the move state against the
// history and the cache.

#include "movers/dirmoveengine.h"
#include "movers/moverhelpers.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "store/movehistory.h"
#include "tests/support/joinedthread.h"
#include "tests/support/queuedspy.h"
#include "tests/store/storetest.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QtTest>

#include <unistd.h>

using namespace storetest;

namespace {

// The key Downloads is stored under in history rows, engine state, the page's moved flags and the
// cache.
const QString kKey = QStringLiteral("downloads");

QByteArray pattern(int seed, int size)
{
    QByteArray b(size, Qt::Uninitialized);
    // Xorshift32 seeded with 2654435761·(seed + 1). The +1 keeps seed 0 from starting at x = 0,
    // where xorshift would only give zero bytes. Different seeds give different bytes, so files of
    // equal size still hash differently.
    quint32 x = 2654435761u * quint32(seed + 1);
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x);
    }
    return b;
}

// What a folder holds: relative path -> a fingerprint of the entry (the
// content hash of a file, the target text of a link, "dir" for a folder).
using Content = QMap<QString, QByteArray>;

Content contentOf(const QString& dir)
{
    Content out;
    // A missing folder gives an empty map, which the tests read as nothing there.
    if (!kplat::isDirectory(dir))
        return out;
    // The iterator does not follow links into folders, and links are tested first below, so
    // sub/dirlink is recorded by its target text and the folder it points to is never included.
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // The key drops dir and its separator, so "<dir>/sub/b.bin" becomes "sub/b.bin".
        const QString rel = p.mid(dir.size() + 1);
        const QFileInfo fi(p);
        if (fi.isSymLink()) {
            QByteArray text(4096, 0);
            const ssize_t n = ::readlink(QFile::encodeName(p).constData(), text.data(), size_t(text.size()));
            // readlink may fail (-1) or return fewer than 4096 bytes; only the returned length is
            // kept, after the "link:" prefix.
            out.insert(rel, "link:" + text.left(int(qMax<ssize_t>(n, 0))));
        } else if (fi.isDir()) {
            out.insert(rel, "dir");
        } else {
            QFile f(p);
            f.open(QIODevice::ReadOnly);
            // Files get raw SHA-256 bytes, so a file replaced by a folder or a link gets a
            // different fingerprint.
            out.insert(rel, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
        }
    }
    return out;
}

// The machine's files without the two databases, which the store writes in
// the background at its own time.
Content machineFiles(const QString& root)
{
    // Any path containing either database name is dropped, including files named after them, so
    // before-and-after comparisons of the whole machine show only what the engine moved or made.
    Content c = contentOf(root);
    for (const QString& k : c.keys())
        if (k.contains(QLatin1String("clean.db")) || k.contains(QLatin1String("registry.db")))
            c.remove(k);
    return c;
}

// Per-test state, replaced whole in init. fileBytes is the byte total of the regular files
// fillSource wrote (links excluded); pageMoved keeps the last flag each setItemMoved call gave.
struct Fixture {
    std::unique_ptr<ktest::TestMachine> machine;
    QString source;      // the standard folder
    QString root;        // the target root on D:
    Content original;    // what the standard folder held at the start
    qint64 fileBytes = 0;
    QHash<QString, bool> pageMoved;   // what the page was told, per key
    QList<DirMoveEntry> pageEntries;
    std::unique_ptr<DirMoveEntry> entry;
};

} // namespace

// Each slot runs between init and cleanup on a fresh test machine. The cases that need copying
// skip when C: and D: share a file system.
class TestDirMoveEngine : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void moveAndRestoreAcrossDrives();
    void faultMatrix_data();
    void faultMatrix();
    void swappedFolderNeverLeadsElsewhere_data();
    void swappedFolderNeverLeadsElsewhere();
    void uniqueTargetNames();
    void restoreStopsAtANameClash();
    void restoreDropsACopyAlreadyBack();
    void sameDriveRenamesReportOnlyFiles();
    void refusals_data();
    void refusals();
    void newestHistoryRowWins();
    void otherMovesAreNeverCarriedAlong();
    void storedPathsAreChecked_data();
    void storedPathsAreChecked();
    void effectsReachTheGuiThreadInOrder();
    void scanWorkerSizesAndStops();
    void fileAndCopyPrimitives();

private:
    // A standard folder full of files, links, hidden and empty entries.
    void fillSource();
    DirMoveEntry entry() const;
    void wire(DirMoveEngine& engine);
    // fillSource and wire; the standard folder's entry.
    DirMoveEntry prepare(DirMoveEngine& engine);
    // Every original entry is in exactly one place: the standard folder, or the
    // folder the open history row names; the history, the engine's state, the
    // page and the cache tell the same story.
    void checkEveryFileOnce(const DirMoveEngine& engine);
    void checkAllBack(const DirMoveEngine& engine);
    bool requireTwoFileSystems();

    Fixture f;
};

void TestDirMoveEngine::init()
{
    f = Fixture();
    // Held results are dropped before the new machine is built and again after it, so this test
    // never reads a result held from the previous machine or from the building of this one.
    CDataManager::instance()->forgetHeldResults();
    f.machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    f.source = f.machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    // The moved folder is expected at this root + "/Downloads".
    f.root = f.machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹");
    // The move-history table must exist before any record is read or written.
    QVERIFY(ensureDirMoveHisTable());
}

void TestDirMoveEngine::cleanup()
{
    // Results are dropped before the machine they refer to is destroyed.
    CDataManager::instance()->forgetHeldResults();
    f.machine.reset();
}

bool TestDirMoveEngine::requireTwoFileSystems()
{
    // True when C: and D: lie on different file systems. Only then does a move copy files, which
    // the byte counts and the copy and device faults rely on.
    return !kplat::sameFileSystem(f.machine->driveRoot(QLatin1Char('C')), f.machine->driveRoot(QLatin1Char('D')));
}

void TestDirMoveEngine::fillSource()
{
    // The ten named files use seeds 0–9. big.bin is 300000 bytes and the rest are 1000 + 917·seed
    // (a.txt 1000, .hidden 1917, the shortcut 8336), 348431 bytes together. The 24 files under
    // many/ add 1 + 613·i each, 169212 together, so fileBytes ends at 517643.
    const QStringList names = {QStringLiteral("a.txt"), QStringLiteral(".hidden"), QStringLiteral("big.bin"),
                               QStringLiteral("sub/b.bin"), QStringLiteral("sub/c.bin"),
                               QStringLiteral("sub/deep/d.bin"), QStringLiteral("sub/deep/.e"),
                               QStringLiteral(".hiddendir/f.txt"), QStringLiteral("快捷方式.lnk"),
                               QStringLiteral("中文 目录/文件.doc")};
    int seed = 0;
    for (const QString& n : names) {
        const int size = n == QLatin1String("big.bin") ? 300000 : 1000 + 917 * seed;
        QVERIFY(f.machine->writeFile(f.source + QLatin1Char('/') + n, pattern(seed++, size)));
        f.fileBytes += size;
    }
    for (int i = 0; i < 24; ++i) {
        const int size = 1 + 613 * i;
        QVERIFY(f.machine->writeFile(f.source + QStringLiteral("/many/m%1.dat").arg(i), pattern(seed++, size)));
        f.fileBytes += size;
    }
    QVERIFY(QDir().mkpath(f.source + QStringLiteral("/empty")));
    // A relative link to a file inside the folder, which must arrive as a link with the same text.
    QVERIFY(QFile::link(QStringLiteral("a.txt"), f.source + QStringLiteral("/link-to-a")));
    const QString elsewhere = f.machine->root() + QStringLiteral("/elsewhere");
    QVERIFY(f.machine->writeFile(elsewhere + QStringLiteral("/not mine.txt"), "outside"));
    // sub/dirlink points outside the folder. Its target holds one file that no move or restore may
    // carry away or delete, which checkAllBack checks.
    QVERIFY(QFile::link(elsewhere, f.source + QStringLiteral("/sub/dirlink")));
    f.original = contentOf(f.source);
    // 42 entries: 34 files, 6 folders (sub, sub/deep, .hiddendir, 中文 目录, many, empty) and 2 links.
    QCOMPARE(f.original.size(), 42);
}

DirMoveEntry TestDirMoveEngine::entry() const
{
    DirMoveEntry e;
    e.key = kKey;
    e.title = QStringLiteral("下载");
    e.path = f.source;
    // Measured at call time by calcDirSize, which counts neither the shortcut nor links; after
    // fillSource this is fileBytes − 8336.
    e.size = calcDirSize(f.source);
    return e;
}

void TestDirMoveEngine::wire(DirMoveEngine& engine)
{
    // setItemMoved checks that the engine calls it on the GUI thread. entries hands back the
    // page's rows with their scanned sizes, the same list that goes into the cache and into
    // setSourcePaths.
    DirMoveEngine::PageHooks hooks;
    hooks.entries = [this] { return f.pageEntries; };
    hooks.setItemMoved = [this](const QString& key, bool moved) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        f.pageMoved[key] = moved;
    };
    engine.setPageHooks(hooks);
    f.pageEntries = buildDirMoveEntries();
    for (DirMoveEntry& e : f.pageEntries)
        e.size = calcDirSize(e.path);
    CDataManager::instance()->setDirMoveCache(f.pageEntries, true);
    engine.setSourcePaths(f.pageEntries);
}

DirMoveEntry TestDirMoveEngine::prepare(DirMoveEngine& engine)
{
    fillSource();
    wire(engine);
    return entry();
}

void TestDirMoveEngine::checkEveryFileOnce(const DirMoveEngine& engine)
{
    // Lets hook calls queued to the GUI thread arrive before the page state is checked.
    QCoreApplication::processEvents();
    QList<DirMoveRecord> rows;
    for (const DirMoveRecord& r : CDataManager::instance()->dirMoveRecords())
        if (r.itemKey == kKey)
            rows << r;
    // At most one open row per key may exist. With none, the folder counts as not moved and the
    // expected target is empty.
    QVERIFY(rows.size() <= 1);
    const QString target = rows.isEmpty() ? QString() : normalizePath(rows.first().targetPath);
    QCOMPARE(engine.isMoved(kKey), !rows.isEmpty());
    QCOMPARE(engine.movedTarget(kKey), target);
    QCOMPARE(f.pageMoved.value(kKey, false), !rows.isEmpty());
    if (!rows.isEmpty())
        QCOMPARE(normalizePath(rows.first().sourcePath), f.source);
    // The cached row: size 0 while moved, the page's scanned size otherwise.
    for (const DirMoveEntry& e : CDataManager::instance()->dirMoveItems())
        if (e.key == kKey)
            QCOMPARE(e.size, rows.isEmpty() ? f.pageEntries.first().size : qint64(0));

    const Content here = contentOf(f.source);
    const Content there = target.isEmpty() ? Content() : contentOf(target);
    for (auto it = f.original.cbegin(); it != f.original.cend(); ++it) {
        // Each original file must match on exactly one side; a file found on both sides or on
        // neither breaks the rule that even a failed step keeps a single copy.
        const int copies = int(here.value(it.key()) == it.value()) + int(there.value(it.key()) == it.value());
        // A folder may stand on both sides while its files are split.
        if (it.value() == "dir")
            QVERIFY2(copies >= 1, qPrintable(it.key()));
        else
            QVERIFY2(copies == 1, qPrintable(QStringLiteral("%1 is in %2 places").arg(it.key()).arg(copies)));
    }
    // Any name not in the original listing, on either side, is a stray.
    for (const QString& name : here.keys())
        QVERIFY2(f.original.contains(name), qPrintable(QStringLiteral("stray ") + name));
    for (const QString& name : there.keys())
        QVERIFY2(f.original.contains(name), qPrintable(QStringLiteral("stray at target ") + name));
    // Nothing outside the recorded folder holds anything of the move.
    for (const QString& name : QDir(f.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        QVERIFY2(f.root + QLatin1Char('/') + name == target, qPrintable(QStringLiteral("unrecorded ") + name));
}

void TestDirMoveEngine::checkAllBack(const DirMoveEngine& engine)
{
    QCoreApplication::processEvents();
    QVERIFY(!engine.isMoved(kKey));
    // Must equal the starting listing exactly: same entries, same fingerprints, links as links.
    QCOMPARE(contentOf(f.source), f.original);
    // The target root may remain, but it must be empty.
    QCOMPARE(QDir(f.root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    for (const DirMoveRecord& r : CDataManager::instance()->dirMoveRecords())
        QVERIFY(r.itemKey != kKey);
    QCOMPARE(f.pageMoved.value(kKey, false), false);
    // What lies outside was never touched.
    QCOMPARE(contentOf(f.machine->root() + QStringLiteral("/elsewhere")).size(), 1);
}

void TestDirMoveEngine::moveAndRestoreAcrossDrives()
{
    if (!requireTwoFileSystems())
        QSKIP("no second file system here");
    DirMoveEngine engine;
    const DirMoveEntry e = prepare(engine);
    qint64 progressed = 0;
    QString error;
    // The callback sums the bytes reported. Across drives they must total fileBytes, shortcut
    // included, even though the recorded size leaves the shortcut out.
    QVERIFY2(engine.moveDirEntry(e, f.root, &error, [&](qint64 b) { progressed += b; }), qPrintable(error));
    QCoreApplication::processEvents();

    // The target is the root plus the standard folder's own name.
    const QString target = f.root + QStringLiteral("/Downloads");
    QCOMPARE(engine.movedTarget(kKey), target);
    QCOMPARE(engine.sourcePath(kKey), f.source);
    QCOMPARE(progressed, f.fileBytes);              // every copied file, hidden ones too
    QCOMPARE(contentOf(target), f.original);       // links came as links
    QVERIFY(kplat::isDirectory(f.source));         // the standard folder stays, empty
    QVERIFY(contentOf(f.source).isEmpty());
    QVERIFY(f.pageMoved.value(kKey));
    const QList<DirMoveRecord> rows = CDataManager::instance()->dirMoveRecords();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].itemKey, kKey);
    QCOMPARE(rows[0].itemName, QStringLiteral("下载"));
    QCOMPARE(rows[0].sourcePath, f.source);
    QCOMPARE(rows[0].targetPath, target);
    QCOMPARE(rows[0].sizeBytes, e.size);
    // The shortcut is 8336 bytes (seed 8), so e.size is 517643 − 8336 = 509307.
    QCOMPARE(e.size, f.fileBytes - QFileInfo(target + QStringLiteral("/快捷方式.lnk")).size());   // shortcuts count nothing
    // The cache shows size 0 for a moved item.
    QCOMPARE(CDataManager::instance()->dirMoveItems().first().size, qint64(0));
    checkEveryFileOnce(engine);

    // A new engine (the next start of the program) finds the move in the history.
    DirMoveEngine later;
    // A second engine, wired like the first, learns of the move only from the history table.
    wire(later);
    f.pageMoved.clear();
    later.loadDirMoveHistory();
    QCoreApplication::processEvents();
    QVERIFY(f.pageMoved.value(kKey));
    QCOMPARE(later.movedTarget(kKey), target);

    progressed = 0;
    // The restore must report the same bytes coming back.
    QVERIFY2(later.restoreDirEntry(kKey, &error, [&](qint64 b) { progressed += b; }), qPrintable(error));
    QCOMPARE(progressed, f.fileBytes);
    checkAllBack(later);
    QVERIFY(!QFileInfo::exists(target));
    // The cached row has the page's scanned size and the standard folder again.
    const DirMoveEntry cached = CDataManager::instance()->dirMoveItems().first();
    QCOMPARE(cached.size, f.pageEntries.first().size);
    QCOMPARE(cached.path, f.source);
    Inspect in;
    // The restored row is kept and marked, with its restore time set, not deleted.
    QCOMPARE(in.value(QStringLiteral("SELECT COUNT(*) FROM DirMoveHis WHERE restored = 1 AND restore_time IS NOT NULL")).toInt(), 1);
    QString again;
    // A second restore of the same key is refused with the not-moved message.
    QVERIFY(!later.restoreDirEntry(kKey, &again));
    QCOMPARE(again, QStringLiteral("当前目录未迁移，无需还原"));
}

void TestDirMoveEngine::faultMatrix_data()
{
    QTest::addColumn<QString>("phase");         // "move" or "restore": where the fault strikes
    QTest::addColumn<QString>("fault");
    // n counts files for copy, indexes the sorted file list for inuse, counts deletions for
    // deletes and deletes-all, and counts bytes for device. leftMoved says whether the failed step
    // must leave the folder recorded as moved.
    QTest::addColumn<int>("n");
    QTest::addColumn<QStringList>("errors");    // the texts the failed step may give
    QTest::addColumn<bool>("leftMoved");        // something stays away, covered by the history
    const QStringList copyFailed = {QStringLiteral("文件迁移失败")};
    const QStringList removalFailed = {QStringLiteral("无法删除源文件"), QStringLiteral("无法删除源子目录"),
                                       QStringLiteral("文件迁移失败")};
    QTest::newRow("move: copy fails at once") << "move" << "copy" << 0 << copyFailed << false;
    // After 3 copied files the move back also fails, so the copied part stays away and the history
    // must record it.
    QTest::newRow("move: copy fails after 3 files (move back fails too)") << "move" << "copy" << 3 << copyFailed << true;
    QTest::newRow("move: copy fails after 25 files") << "move" << "copy" << 25 << copyFailed << true;
    QTest::newRow("move: a file in use at the top") << "move" << "inuse" << 0
                                                     << QStringList{QStringLiteral("无法删除源文件")} << false;
    QTest::newRow("move: a file in use in a sub-folder") << "move" << "inuse" << 20
                                                          << QStringList{QStringLiteral("无法删除源子目录")} << false;
    QTest::newRow("move: removal fails after 12 deletions") << "move" << "deletes" << 12 << removalFailed << false;
    QTest::newRow("move: every removal fails after 5 deletions") << "move" << "deletes-all" << 5 << removalFailed
                                                                  << true;
    QTest::newRow("move: device fills at once") << "move" << "device" << 1 << copyFailed << false;
    QTest::newRow("move: device fills after 200 KB") << "move" << "device" << 200000 << copyFailed << false;
    QTest::newRow("move: history write fails") << "move" << "insert" << 0
                                               << QStringList{QStringLiteral("迁移记录写入失败，未迁移任何文件")} << false;
    // The device+update row fills the target after 50000 bytes and also blocks history updates;
    // both the device and the update branches below match it.
    QTest::newRow("move: history close fails after the move back") << "move" << "device+update" << 50000 << copyFailed
                                                                    << true;
    QTest::newRow("restore: copy fails after 4 files") << "restore" << "copy" << 4 << copyFailed << true;
    QTest::newRow("restore: a file in use at the target") << "restore" << "inuse" << 10 << removalFailed << true;
    QTest::newRow("restore: removal fails after 7 deletions") << "restore" << "deletes" << 7 << removalFailed << true;
    QTest::newRow("restore: system drive fills") << "restore" << "device" << 100000 << copyFailed << true;
    QTest::newRow("restore: history close fails") << "restore" << "update" << 0
                                                  << QStringList{QStringLiteral("还原记录更新失败")} << true;
}

void TestDirMoveEngine::faultMatrix()
{
    QFETCH(QString, phase);
    QFETCH(QString, fault);
    QFETCH(int, n);
    QFETCH(QStringList, errors);
    QFETCH(bool, leftMoved);
    if (!requireTwoFileSystems())
        QSKIP("no second file system here");
    DirMoveEngine engine;
    const DirMoveEntry e = prepare(engine);
    const bool restoring = phase == QLatin1String("restore");
    const QString target = f.root + QStringLiteral("/Downloads");
    // A restore case first makes a clean move, so the fault strikes only in the restore.
    if (restoring) {
        QVERIFY(engine.moveDirEntry(e, f.root, nullptr));
        checkEveryFileOnce(engine);
    } else {
        QVERIFY(QDir().mkpath(f.root));
    }

    // The n-th file in the order the move visits is the one that stays in use.
    auto nthFile = [](const QString& dir, int index) {
        QStringList files;
        kplat::walkFiles(dir, [&](const kplat::FileEntry& fe) {
            files << fe.path;
            return true;
        });
        std::sort(files.begin(), files.end());
        return files.value(qMin(index, files.size() - 1));
    };
    Inspect in;
    if (fault == QLatin1String("copy"))
        kplat::faults::failCopyAfterFiles(n);
    if (fault == QLatin1String("inuse"))
        kplat::faults::markInUse(nthFile(restoring ? target : f.source, n));
    if (fault == QLatin1String("deletes"))
        kplat::faults::failDeletesAfter(n, kplat::DeleteStatus::Failed, 1);
    if (fault == QLatin1String("deletes-all"))
        kplat::faults::failDeletesAfter(n, kplat::DeleteStatus::Failed, -1);
    // Fills whichever side is being written: the target root when moving, the standard folder when
    // restoring.
    if (fault.startsWith(QLatin1String("device")))
        kplat::faults::failWritesAfterBytes(restoring ? f.source : f.root, n);
    // The SQLite trigger aborts every insert into DirMoveHis (the next one does the same for
    // updates), so the history write fails.
    if (fault == QLatin1String("insert"))
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER no_insert BEFORE INSERT ON DirMoveHis BEGIN "
                                       "SELECT RAISE(ABORT, 'injected'); END")));
    if (fault.endsWith(QLatin1String("update")))
        QVERIFY(in.exec(QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON DirMoveHis BEGIN "
                                       "SELECT RAISE(ABORT, 'injected'); END")));

    QString text;
    const bool ok = restoring ? engine.restoreDirEntry(kKey, &text) : engine.moveDirEntry(e, f.root, &text);
    // The failed step must give one of the allowed texts, leave the state that leftMoved names,
    // and keep every file in one place.
    QVERIFY(!ok);
    QVERIFY2(errors.contains(text), qPrintable(text));
    QCOMPARE(engine.isMoved(kKey), leftMoved);
    checkEveryFileOnce(engine);
    // The database must still answer a query after the aborted writes.
    QVERIFY(in.value(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).isValid());
    // No temporary copy is left behind anywhere.
    QStringList partial;
    // walkFiles skips temporary copies unless asked; here it is asked, so any .kestrune-part file
    // left in either tree is found.
    kplat::WalkOptions withCopies;
    withCopies.includeTemporaryCopies = true;
    for (const QString& dir : {f.source, f.root}) {
        kplat::walkFiles(dir, [&](const kplat::FileEntry& fe) {
            if (fe.path.contains(QLatin1String(".kestrune-part")))
                partial << fe.path;
            return true;
        }, withCopies);
    }
    QCOMPARE(partial, QStringList());

    // The fault passes: whatever is still away comes back with one restore.
    kplat::faults::reset();
    QVERIFY(in.exec(QStringLiteral("DROP TRIGGER IF EXISTS no_insert")));
    QVERIFY(in.exec(QStringLiteral("DROP TRIGGER IF EXISTS no_update")));
    if (engine.isMoved(kKey)) {
        QString restoreError;
        QVERIFY2(engine.restoreDirEntry(kKey, &restoreError), qPrintable(restoreError));
    }
    checkAllBack(engine);
}

void TestDirMoveEngine::swappedFolderNeverLeadsElsewhere_data()
{
    QTest::addColumn<bool>("restoring");
    QTest::newRow("during the move") << false;
    QTest::newRow("during the restore") << true;
}

void TestDirMoveEngine::swappedFolderNeverLeadsElsewhere()
{
    // Another program swaps a folder being moved for a link to the user's
    // documents at the worst moment: nothing of the documents moves or goes.
    QFETCH(bool, restoring);
    fillSource();
    const QString victim = f.machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
    QVERIFY(f.machine->writeFile(victim + QStringLiteral("/thesis.doc"), "precious"));
    QVERIFY(f.machine->writeFile(victim + QStringLiteral("/deep/notes.txt"), "precious too"));
    const Content documents = contentOf(victim);
    DirMoveEngine engine;
    wire(engine);
    const QString target = f.root + QStringLiteral("/Downloads");
    if (restoring)
        QVERIFY(engine.moveDirEntry(entry(), f.root, nullptr));
    const QString swapped = (restoring ? target : f.source) + QStringLiteral("/sub/deep");
    const QString aside = f.machine->root() + QStringLiteral("/aside");
    bool done = false;
    // The hook runs before each confined action, with its path. The first time that path lies
    // inside sub/deep, the folder is moved aside and a link to Documents takes its place, so the
    // next action meets a path that leads elsewhere.
    kplat::faults::beforeConfinedAction([&](const QString& path) {
        if (done || !path.startsWith(swapped + QLatin1Char('/')))
            return;
        // done limits the swap to a single time.
        done = true;
        QDir().rename(swapped, aside);
        QFile::link(victim, swapped);
    });
    // The result is not checked; only where the files end up matters.
    if (restoring)
        engine.restoreDirEntry(kKey, nullptr);
    else
        engine.moveDirEntry(entry(), f.root, nullptr);
    // The hook is cleared so later work runs without it.
    kplat::faults::beforeConfinedAction({});
    QVERIFY(done);
    // Documents must be byte-for-byte unchanged.
    QCOMPARE(contentOf(victim), documents);
    // Whatever was in the swapped folder is where the swap put it, the rest
    // is in one place; the link left behind points nowhere new.
    const Content away = contentOf(aside);
    const Content here = contentOf(f.source);
    const Content there = contentOf(target);
    for (auto it = f.original.cbegin(); it != f.original.cend(); ++it) {
        if (it.value() == "dir")
            continue;
        // The swap carried sub/deep's files aside under their path without the 9-character prefix
        // "sub/deep/", so "sub/deep/d.bin" is looked for as "d.bin" in aside.
        const QString rest = it.key().startsWith(QLatin1String("sub/deep/")) ? it.key().mid(9) : QString();
        const int copies = int(here.value(it.key()) == it.value()) + int(there.value(it.key()) == it.value())
            + int(!rest.isEmpty() && away.value(rest) == it.value());
        // At least one copy rather than exactly one, because after the swap a file may stand aside
        // as well as on one side.
        QVERIFY2(copies >= 1, qPrintable(it.key()));
    }
    // Only sub/deep may hold new names at the target, where the swapped link lay.
    for (const QString& name : there.keys())
        QVERIFY2(f.original.contains(name) || name.startsWith(QLatin1String("sub/deep")), qPrintable(name));
    // thesis.doc under sub/deep on either side would mean the engine followed the link into
    // Documents.
    QVERIFY(!there.contains(QStringLiteral("sub/deep/thesis.doc")));
    QVERIFY(!here.contains(QStringLiteral("sub/deep/thesis.doc")));
}

void TestDirMoveEngine::uniqueTargetNames()
{
    // A blank name becomes DirMoveItem, and the root's surrounding spaces and trailing slash are
    // dropped.
    QCOMPARE(makeUniquePath(QStringLiteral(" /x/y/ "), QStringLiteral("  ")), QStringLiteral("/x/y/DirMoveItem"));
    fillSource();
    QVERIFY(QDir().mkpath(f.root + QStringLiteral("/Downloads")));
    QVERIFY(f.machine->writeFile(f.root + QStringLiteral("/Downloads_1"), "a file takes the name too"));
    // Downloads is a folder and Downloads_1 is a file; both take their names, so the first free
    // one is Downloads_2.
    QCOMPARE(makeUniquePath(f.root, QStringLiteral("Downloads")), f.root + QStringLiteral("/Downloads_2"));
    DirMoveEngine engine;
    wire(engine);
    // A trailing slash on the root leads to the same unique name.
    QVERIFY(engine.moveDirEntry(entry(), f.root + QStringLiteral("/"), nullptr));
    QCOMPARE(engine.movedTarget(kKey), f.root + QStringLiteral("/Downloads_2"));
    QCOMPARE(contentOf(f.root + QStringLiteral("/Downloads_2")), f.original);
    // The existing Downloads folder is left as it was, empty.
    QVERIFY(contentOf(f.root + QStringLiteral("/Downloads")).isEmpty());
}

void TestDirMoveEngine::restoreStopsAtANameClash()
{
    fillSource();
    DirMoveEngine engine;
    wire(engine);
    QVERIFY(engine.moveDirEntry(entry(), f.root, nullptr));
    // The user saved a new file of a moved name into the standard folder.
    QVERIFY(f.machine->writeFile(f.source + QStringLiteral("/sub/deep/d.bin"), "new download"));
    QString error;
    QVERIFY(!engine.restoreDirEntry(kKey, &error));
    QCOMPARE(error, QStringLiteral("目标目录中存在同名文件或目录"));
    // The folder stays moved; whatever came back is back, the rest is away.
    const QByteArray movedD = contentOf(f.root + QStringLiteral("/Downloads")).value(QStringLiteral("sub/deep/d.bin"));
    // The moved d.bin is still at the target.
    QVERIFY(!movedD.isEmpty());
    checkEveryFileOnce(engine);

    // Once the user renamed the new file, a second restore finishes.
    QVERIFY(QFile::rename(f.source + QStringLiteral("/sub/deep/d.bin"), f.source + QStringLiteral("/sub/deep/d (2).bin")));
    QVERIFY2(engine.restoreDirEntry(kKey, &error), qPrintable(error));
    const Content back = contentOf(f.source);
    QCOMPARE(back.value(QStringLiteral("sub/deep/d.bin")), movedD);
    QVERIFY(back.contains(QStringLiteral("sub/deep/d (2).bin")));
    QVERIFY(!engine.isMoved(kKey));
}

// A run killed between the copy of a file and the removal of its source
// leaves it on both sides, and another killed while writing a copy leaves
// the layer's temporary file: the restore drops the moved copy that is the
// same byte for byte and never brings a temporary copy along.
void TestDirMoveEngine::restoreDropsACopyAlreadyBack()
{
    fillSource();
    DirMoveEngine engine;
    wire(engine);
    QVERIFY(engine.moveDirEntry(entry(), f.root, nullptr));
    const QString moved = f.root + QStringLiteral("/Downloads");
    // Both copies are identical to the moved ones, as if a run had stopped after copying but
    // before removing the source.
    QVERIFY(QDir().mkpath(f.source + QStringLiteral("/sub/deep")));
    QVERIFY(QFile::copy(moved + QStringLiteral("/sub/deep/d.bin"), f.source + QStringLiteral("/sub/deep/d.bin")));
    QVERIFY(QFile::copy(moved + QStringLiteral("/big.bin"), f.source + QStringLiteral("/big.bin")));
    // Temporary files with the layer's suffix lie on both sides. The source matching the original
    // afterwards shows that the source one is gone too, and the moved folder must be removed
    // whole.
    QVERIFY(f.machine->writeFile(moved + QStringLiteral("/video.mp4.kestrune-part"), "half a video"));
    QVERIFY(f.machine->writeFile(f.source + QStringLiteral("/big.bin.kestrune-part1"), "half a copy"));
    QString error;
    QVERIFY2(engine.restoreDirEntry(kKey, &error), qPrintable(error));
    QCOMPARE(contentOf(f.source), f.original);
    QVERIFY(!QFileInfo::exists(moved));
    QVERIFY(!engine.isMoved(kKey));

    // A file that differs still stops the restore, and both stay.
    QVERIFY(engine.moveDirEntry(entry(), f.root, nullptr));
    // A big.bin that differs from the moved copy blocks the restore, and both versions remain.
    QVERIFY(f.machine->writeFile(f.source + QStringLiteral("/big.bin"), "not the same"));
    QVERIFY(!engine.restoreDirEntry(kKey, &error));
    QCOMPARE(error, QStringLiteral("目标目录中存在同名文件或目录"));
    QCOMPARE(contentOf(moved).value(QStringLiteral("big.bin")), f.original.value(QStringLiteral("big.bin")));
    QCOMPARE(contentOf(f.source).value(QStringLiteral("big.bin")),
             QCryptographicHash::hash("not the same", QCryptographicHash::Sha256));
    QVERIFY(engine.isMoved(kKey));
}

void TestDirMoveEngine::sameDriveRenamesReportOnlyFiles()
{
    // D: is put on the same file system as C:, so the move renames. The machine is rebuilt, and
    // source and root are recomputed for it.
    ktest::TestMachineOptions opt;
    opt.driveDOnOtherFileSystem = false;
    f.machine.reset();
    f.machine = std::make_unique<ktest::TestMachine>(opt);
    f.source = f.machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    f.root = f.machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹");
    fillSource();
    DirMoveEngine engine;
    wire(engine);
    qint64 progressed = 0;
    QVERIFY(engine.moveDirEntry(entry(), f.root, nullptr, [&](qint64 b) { progressed += b; }));
    // Folders went by rename (nothing reported); top-level files report their size.
    qint64 topFiles = 0;
    // The four top-level regular files total 1000 + 1917 + 300000 + 8336 = 311253 bytes. link-to-a
    // reports nothing, and the folders move by rename without progress.
    for (const char* name : {"a.txt", ".hidden", "big.bin", "快捷方式.lnk"})
        topFiles += QFileInfo(f.root + QStringLiteral("/Downloads/") + QString::fromUtf8(name)).size();
    QCOMPARE(progressed, topFiles);
    checkEveryFileOnce(engine);
    QVERIFY(engine.restoreDirEntry(kKey, nullptr));
    checkAllBack(engine);
}

void TestDirMoveEngine::refusals_data()
{
    // An empty source keeps Downloads; an empty root is passed on as a null target.
    QTest::addColumn<QString>("source");    // Windows form; "" keeps Downloads
    QTest::addColumn<QString>("root");      // Windows form
    QTest::addColumn<QString>("error");
    const QString dl = QStringLiteral("C:\\Users\\tester\\Downloads");
    QTest::newRow("no target") << "" << "" << "目标目录为空";
    QTest::newRow("missing folder") << "C:\\Users\\tester\\Nowhere" << "D:\\目录迁移文件夹" << "源目录不存在";
    QTest::newRow("target inside the folder") << "" << dl + "\\sub" << "目标目录不能位于要迁移的目录之内";
    QTest::newRow("target is the folder") << "" << dl << "目标目录不能位于要迁移的目录之内";
    // C:\USERS differs from the real folder only in case, yet must still count as holding
    // Downloads.
    QTest::newRow("folder inside the target") << "" << "C:\\USERS" << "要迁移的目录不能位于目标目录之内";
    QTest::newRow("a drive's root") << "C:\\" << "D:\\目录迁移文件夹" << "该目录不能迁移：它是磁盘根目录或系统、用户目录";
    QTest::newRow("the profile") << "C:\\Users\\tester" << "D:\\t" << "该目录不能迁移：它是磁盘根目录或系统、用户目录";
    // The .. resolves to the Users folder.
    QTest::newRow("the Users folder") << "C:\\Users\\tester\\.." << "D:\\t" << "该目录不能迁移：它是磁盘根目录或系统、用户目录";
    // Media holds Pictures, per the User Shell Folders value that refusals sets.
    QTest::newRow("holds another folder") << "C:\\Users\\tester\\Media" << "D:\\t" << "该目录不能迁移：它包含其他待迁移的目录";
    QTest::newRow("holds the program's data") << "C:\\Program Files\\Kestrune" << "D:\\t" << "该目录不能迁移：它包含本程序的数据目录";
    // Linked is a link to real/, so this path reaches a Downloads folder through a link.
    QTest::newRow("link on the folder's path") << "C:\\Users\\tester\\Linked\\Downloads" << "D:\\t"
                                               << "该目录不能迁移：不在本机磁盘上或路径中包含链接";
    // D:\linked is a link to elsewhere-target.
    QTest::newRow("link on the target's path") << "" << "D:\\linked\\目标" << "目标目录无效：不在本机磁盘上或路径中包含链接";
}

void TestDirMoveEngine::refusals()
{
    QFETCH(QString, source);
    QFETCH(QString, root);
    QFETCH(QString, error);
    fillSource();
    // Pictures kept inside a "Media" folder; the program's Data folder; links.
    QVERIFY(f.machine->setReg(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                                             "User Shell Folders"),
                              QStringLiteral("My Pictures"), kplat::RegValue::sz(QStringLiteral("C:\\Users\\tester\\Media\\Pics"))));
    QVERIFY(f.machine->writeFile(QStringLiteral("C:\\Users\\tester\\Media\\Pics\\p.jpg"), "p"));
    QVERIFY(f.machine->writeFile(f.machine->appDir() + QStringLiteral("/Data/clean.db.keep"), "x"));
    QVERIFY(f.machine->writeFile(f.machine->root() + QStringLiteral("/real/Downloads/r.txt"), "r"));
    QVERIFY(QFile::link(f.machine->root() + QStringLiteral("/real"), f.machine->path(QStringLiteral("C:\\Users\\tester\\Linked"))));
    QVERIFY(QDir().mkpath(f.machine->root() + QStringLiteral("/elsewhere-target")));
    QVERIFY(QFile::link(f.machine->root() + QStringLiteral("/elsewhere-target"),
                        f.machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/linked")));

    DirMoveEngine engine;
    wire(engine);
    DirMoveEntry e = entry();
    if (!source.isEmpty())
        e.path = f.machine->path(source);
    const QString rootPath = root.isEmpty() ? QString() : f.machine->path(root);
    // A snapshot of the whole machine without the databases; a refusal may change nothing in it.
    const Content before = machineFiles(f.machine->root());
    QString text;
    QVERIFY(!engine.moveDirEntry(e, rootPath, &text));
    QCOMPARE(text, error);
    QCOMPARE(machineFiles(f.machine->root()), before);   // nothing moved or made
    QVERIFY(CDataManager::instance()->dirMoveRecords().isEmpty());
    QVERIFY(!engine.isMoved(kKey));
}

void TestDirMoveEngine::newestHistoryRowWins()
{
    CDataManager* dm = CDataManager::instance();
    DirMoveEntry e = entry();
    const QString older = f.root + QStringLiteral("/Downloads");
    const QString newer = f.root + QStringLiteral("/Downloads_1");
    QVERIFY(f.machine->writeFile(older + QStringLiteral("/old.txt"), "old"));
    QVERIFY(f.machine->writeFile(newer + QStringLiteral("/new.txt"), "new"));
    // Two open rows for one key; the second is the newer.
    QVERIFY(dm->addDirMoveRecord(e, f.source, older));
    QVERIFY(dm->addDirMoveRecord(e, f.source, newer));

    DirMoveEngine engine;
    wire(engine);
    engine.loadDirMoveHistory();
    QCOMPARE(engine.movedTarget(kKey), newer);
    // Restoring the newest leaves the older move open and the folder moved.
    QVERIFY(engine.restoreDirEntry(kKey, nullptr));
    QCOMPARE(engine.movedTarget(kKey), older);
    QVERIFY(QFileInfo::exists(f.source + QStringLiteral("/new.txt")));
    QVERIFY(engine.restoreDirEntry(kKey, nullptr));
    QVERIFY(!engine.isMoved(kKey));
    QVERIFY(QFileInfo::exists(f.source + QStringLiteral("/old.txt")));
    // After both restores no open row remains, and both targets are gone.
    QVERIFY(dm->dirMoveRecords().isEmpty());
    QVERIFY(!QFileInfo::exists(older));
    QVERIFY(!QFileInfo::exists(newer));
}

void TestDirMoveEngine::otherMovesAreNeverCarriedAlong()
{
    // A folder that holds where another move keeps its files is neither moved
    // nor restored as a whole: that move's history would then name a place
    // that is gone, and its restore would fail with the files elsewhere.
    CDataManager* dm = CDataManager::instance();
    fillSource();
    const QString pictures = f.machine->path(QStringLiteral("C:\\Users\\tester\\Pictures"));
    QVERIFY(f.machine->writeFile(pictures + QStringLiteral("/p.jpg"), pattern(7, 5000)));
    DirMoveEngine engine;
    wire(engine);
    DirMoveEntry pics;
    for (const DirMoveEntry& e : f.pageEntries)
        if (e.key == QLatin1String("pictures"))
            pics = e;
    QCOMPARE(pics.path, pictures);
    QString text;

    // Downloads moved into a folder inside Pictures; Pictures then stays.
    const QString inPictures = pictures + QStringLiteral("/存放");
    // Downloads lands inside Pictures, so Pictures now holds another move's files.
    QVERIFY2(engine.moveDirEntry(entry(), inPictures, &text), qPrintable(text));
    Content before = machineFiles(f.machine->root());
    QVERIFY(!engine.moveDirEntry(pics, f.root, &text));
    QCOMPARE(text, QStringLiteral("该目录不能迁移：它包含其他已迁移目录的文件"));
    QCOMPARE(machineFiles(f.machine->root()), before);
    QVERIFY(!engine.isMoved(QStringLiteral("pictures")));
    QVERIFY2(engine.restoreDirEntry(kKey, &text), qPrintable(text));
    QCOMPARE(contentOf(f.source), f.original);

    // A large file moved into Downloads: Downloads stays.
    QVERIFY(dm->addFileMoveRecord(f.machine->path(QStringLiteral("C:\\big.iso")), f.source + QStringLiteral("/big.bin"),
                                  300000));
    before = machineFiles(f.machine->root());
    QVERIFY(!engine.moveDirEntry(entry(), f.root, &text));
    QCOMPARE(text, QStringLiteral("该目录不能迁移：它包含其他已迁移目录的文件"));
    QCOMPARE(machineFiles(f.machine->root()), before);
    // Marking the file move as restored lets Downloads move again.
    QVERIFY(Inspect().exec(QStringLiteral("UPDATE FileMoveHis SET restored = 1")));

    // Pictures into the moved Downloads: refused before anything moves.
    QVERIFY2(engine.moveDirEntry(entry(), f.root, &text), qPrintable(text));
    const QString movedDownloads = engine.movedTarget(kKey);
    before = machineFiles(f.machine->root());
    // A target inside an already moved folder is refused.
    QVERIFY(!engine.moveDirEntry(pics, movedDownloads, &text));
    QCOMPARE(text, QStringLiteral("目标目录不能位于其他已迁移的目录之内"));
    QCOMPARE(machineFiles(f.machine->root()), before);

    // Such a state from before (rows in the history): restoring the outer
    // folder waits for the inner one.
    const QString innerTarget = movedDownloads + QStringLiteral("/Pictures");
    // The nested state is written by hand, as if left from before: the file is placed at the inner
    // target, removed from Pictures, and a row is recorded for it.
    QVERIFY(f.machine->writeFile(innerTarget + QStringLiteral("/p.jpg"), pattern(7, 5000)));
    QVERIFY(QFile::remove(pictures + QStringLiteral("/p.jpg")));
    QVERIFY(dm->addDirMoveRecord(pics, pictures, innerTarget));
    // The history is reloaded so the engine sees the inner move.
    engine.loadDirMoveHistory();
    before = machineFiles(f.machine->root());
    QVERIFY(!engine.restoreDirEntry(kKey, &text));
    QCOMPARE(text, QStringLiteral("迁移后的目录中还有其他已迁移的文件，请先还原它们"));
    QCOMPARE(machineFiles(f.machine->root()), before);
    // Inner first, then outer: both succeed and every file returns.
    QVERIFY2(engine.restoreDirEntry(QStringLiteral("pictures"), &text), qPrintable(text));
    QVERIFY2(engine.restoreDirEntry(kKey, &text), qPrintable(text));
    QCOMPARE(contentOf(f.source), f.original);
    QVERIFY(QFileInfo::exists(pictures + QStringLiteral("/p.jpg")));
    QVERIFY(dm->dirMoveRecords().isEmpty());
}

void TestDirMoveEngine::storedPathsAreChecked_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    const QString dl = QStringLiteral("C:\\Users\\tester\\Downloads");
    QTest::newRow("moved folder is the Windows folder") << dl << "C:\\Windows" << "迁移后的目录位置无效，无法还原";
    QTest::newRow("moved folder is a drive's root") << dl << "D:\\" << "迁移后的目录位置无效，无法还原";
    QTest::newRow("moved folder holds the profile") << dl << "C:\\Users" << "迁移后的目录位置无效，无法还原";
    QTest::newRow("moved folder through a link") << dl << "D:\\linked\\Downloads" << "迁移后的目录位置无效，无法还原";
    QTest::newRow("standard folder is Program Files") << "C:\\Program Files" << "D:\\x" << "原始目录位置无效，无法还原";
    QTest::newRow("standard folder is the profile") << "C:\\Users\\tester" << "D:\\x" << "原始目录位置无效，无法还原";
    // A standard folder inside the moved one, or the reverse, is refused too.
    QTest::newRow("standard folder inside the moved one") << "D:\\x\\in" << "D:\\x" << "迁移后的目录位置无效，无法还原";
    QTest::newRow("moved folder inside the standard one") << dl << dl + "\\x" << "原始目录位置无效，无法还原";
}

void TestDirMoveEngine::storedPathsAreChecked()
{
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(QString, error);
    // clean.db can be edited: its paths never make a restore move system files.
    for (const QString& dir : {QStringLiteral("C:\\Windows"), QStringLiteral("D:\\x"), QStringLiteral("C:\\Users\\tester\\AppData")})
        QVERIFY(f.machine->writeFile(dir + QStringLiteral("\\keep.dat"), "keep"));
    // Together with the keep.dat files in C:\Windows, D:\x and AppData, a D:\linked link to a
    // folder holding Downloads makes any move of these places show in the snapshot.
    QVERIFY(QDir().mkpath(f.machine->root() + QStringLiteral("/elsewhere/Downloads")));
    QVERIFY(QFile::link(f.machine->root() + QStringLiteral("/elsewhere"),
                        f.machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/linked")));
    DirMoveEntry e = entry();
    // A crafted row written straight into the history, without passing through a move.
    QVERIFY(CDataManager::instance()->addDirMoveRecord(e, f.machine->path(source), f.machine->path(target)));
    const Content before = machineFiles(f.machine->root());
    DirMoveEngine engine;
    wire(engine);
    engine.loadDirMoveHistory();
    QString text;
    QVERIFY(!engine.restoreDirEntry(kKey, &text));
    QCOMPARE(text, error);
    QCOMPARE(machineFiles(f.machine->root()), before);
    // A refused restore leaves the row open and the folder moved.
    QVERIFY(engine.isMoved(kKey));
}

void TestDirMoveEngine::effectsReachTheGuiThreadInOrder()
{
    fillSource();
    DirMoveEngine engine;
    QStringList calls;
    DirMoveEngine::PageHooks hooks;
    hooks.entries = [this] { return f.pageEntries; };
    // Each call is recorded as key=flag with its thread checked; arg of a bool gives 1 or 0.
    hooks.setItemMoved = [&](const QString& key, bool moved) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        calls << QStringLiteral("%1=%2").arg(key).arg(moved);
    };
    engine.setPageHooks(hooks);
    f.pageEntries = {entry()};
    // The cache holds only Downloads, so first() is its row.
    CDataManager::instance()->setDirMoveCache(f.pageEntries, false);

    // The task thread of a working dialog; the GUI thread keeps its loop.
    bool moved = false;
    bool restored = false;
    // Move and restore run on another thread; QTRY_COMPARE keeps the GUI loop running so the
    // queued hook calls can arrive.
    ktest::JoinedThread task([&] {
        moved = engine.moveDirEntry(entry(), f.root, nullptr);
        restored = engine.restoreDirEntry(kKey, nullptr);
    });
    QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 2, 60000);
    QVERIFY(task.wait(60000));
    QVERIFY(moved && restored);
    // Moved first, restored second, each exactly once.
    QCOMPARE(calls, (QStringList{QStringLiteral("downloads=1"), QStringLiteral("downloads=0")}));
    // After the restore the cache carries the page's size again.
    QCOMPARE(CDataManager::instance()->dirMoveItems().first().size, f.pageEntries.first().size);
    QCOMPARE(contentOf(f.source), f.original);
}

void TestDirMoveEngine::scanWorkerSizesAndStops()
{
    fillSource();
    const QList<DirMoveEntry> entries = buildDirMoveEntries();
    // Made without a parent so it can move to the thread; it is deleted only after the thread has
    // stopped.
    auto* worker = new DirMoveScanWorker;
    worker->setEntries(entries);
    // The worker emits on its thread: the spies record on this one.
    ktest::QueuedSpy progress(worker, &DirMoveScanWorker::progress);
    ktest::QueuedSpy finished(worker, &DirMoveScanWorker::finished);
    QVERIFY(progress.isValid() && finished.isValid());
    ktest::JoinedThread thread;
    worker->moveToThread(thread.thread());
    connect(thread.thread(), &QThread::started, worker, &DirMoveScanWorker::run);
    thread.start();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
    // Links and shortcuts count nothing; hidden files count.
    const qint64 lnk = QFileInfo(f.source + QStringLiteral("/快捷方式.lnk")).size();
    // Downloads' size leaves out the 8336-byte shortcut: 509307 bytes.
    QCOMPARE(worker->entries().first().size, f.fileBytes - lnk);
    QVERIFY(progress.count() >= entries.size());   // one after each folder at least
    // The last progress carries the full total, one row per entry, and a path inside the scanned
    // folder.
    const auto last = progress.last().first().value<DirMoveScanProgress>();
    QCOMPARE(last.totalBytes, f.fileBytes - lnk);
    QCOMPARE(last.items.size(), entries.size());
    QVERIFY(last.currentPath.startsWith(f.source));
    thread.quit();
    QVERIFY(thread.wait(60000));
    delete worker;

    // Asked to stop, the walk ends before it counts anything.
    qint64 counted = -1;
    QThread* t = QThread::create([&] {
        // Interruption is requested before the walk, so calcDirSize returns 0 without counting.
        QThread::currentThread()->requestInterruption();
        counted = calcDirSize(f.source);
    });
    t->start();
    t->wait();
    delete t;
    QCOMPARE(counted, qint64(0));
    // A missing folder and an empty path both give 0.
    QCOMPARE(calcDirSize(f.source + QStringLiteral("/missing")), qint64(0));
    QCOMPARE(calcDirSize(QString()), qint64(0));
}

void TestDirMoveEngine::fileAndCopyPrimitives()
{
    fillSource();
    const QString d = f.machine->driveRoot(QLatin1Char('D'));
    QString error;
    // moveFileTo never replaces.
    QVERIFY(f.machine->writeFile(d + QStringLiteral("/a.txt"), "theirs"));
    // moveFileTo refuses an existing target and leaves it as it was.
    QVERIFY(!moveFileTo(f.source + QStringLiteral("/a.txt"), d + QStringLiteral("/a.txt"), &error));
    QCOMPARE(error, QStringLiteral("目标文件已存在，无法迁移"));
    QCOMPARE(contentOf(d).value(QStringLiteral("a.txt")), QCryptographicHash::hash("theirs", QCryptographicHash::Sha256));
    // A source that stays in use: the copy goes again.
    kplat::faults::failRenameAfter(0);
    kplat::faults::markInUse(f.source + QStringLiteral("/big.bin"));
    QVERIFY(!moveFileTo(f.source + QStringLiteral("/big.bin"), d + QStringLiteral("/big.bin"), &error));
    QCOMPARE(error, QStringLiteral("无法删除源文件"));
    QVERIFY(!QFileInfo::exists(d + QStringLiteral("/big.bin")));
    kplat::faults::reset();
    qint64 reported = 0;
    // With the faults cleared the move succeeds and reports big.bin's 300000 bytes.
    QVERIFY(moveFileTo(f.source + QStringLiteral("/big.bin"), d + QStringLiteral("/big.bin"), &error,
                       [&](qint64 b) { reported += b; }));
    QCOMPARE(reported, qint64(300000));

    // copyDirRecursively copies links as links and never replaces a file.
    const QString copy = d + QStringLiteral("/copy");
    QVERIFY(f.machine->writeFile(copy + QStringLiteral("/sub/c.bin"), "already there"));
    // copyDirRecursively refuses to replace an existing file and leaves it untouched.
    QVERIFY(!copyDirRecursively(f.source, copy, &error));
    QCOMPARE(error, QStringLiteral("目标文件已存在且无法覆盖"));
    QCOMPARE(contentOf(copy).value(QStringLiteral("sub/c.bin")),
             QCryptographicHash::hash("already there", QCryptographicHash::Sha256));
    QVERIFY(QFile::remove(copy + QStringLiteral("/sub/c.bin")));
    QVERIFY(kplat::removeTree(copy));
    // Into a fresh target the copy succeeds, and links arrive as links with the same text.
    QVERIFY2(copyDirRecursively(f.source, copy, &error), qPrintable(error));
    Content expected = f.original;
    // big.bin was already moved to D:, so neither tree has it.
    expected.remove(QStringLiteral("big.bin"));
    QCOMPARE(contentOf(copy), expected);
    QCOMPARE(contentOf(f.source), expected);   // the source is untouched
    QVERIFY(!copyDirRecursively(f.source + QStringLiteral("/none"), copy, &error));
    QCOMPARE(error, QStringLiteral("源目录不存在"));
    QVERIFY(!moveDirContents(f.source + QStringLiteral("/none"), copy, &error));
    QCOMPARE(error, QStringLiteral("源目录不存在"));
    // moveDirContents merges nothing.
    QVERIFY(!moveDirContents(f.source, copy, &error));
    QCOMPARE(error, QStringLiteral("目标目录中存在同名文件或目录"));
}

QTEST_MAIN(TestDirMoveEngine)
#include "tst_dirmoveengine.moc"
