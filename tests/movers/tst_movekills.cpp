// The three movers killed at chosen moments. Each move or restore runs in a
// child process (this executable started again) that ends itself with
// _exit at the n-th file action of the layer (a removal, a rename, or a copy
// put in place); the test then settles what the child left, as the next
// start does, and checks: every file is in exactly one place by content, one
// history row tells where, no temporary copy is left, and one restore brings
// the machine back byte for byte. Drive D lies on another file system where
// the machine allows it, so the moves copy.

#include "movers/dirmoveengine.h"
#include "movers/dirmoverecords.h"
#include "movers/filemover.h"
#include "movers/movesettle.h"
#include "movers/softwaremove.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "store/movehistory.h"
#include "softwarefixture.h"
#include "tests/store/storetest.h"

#include <QtTest>

#include <cstdio>
#include <unistd.h>

using namespace swtest;

namespace {

// Its value is "<mode> <killAt>", built by startChild and split on the space in main. When it is
// set, main runs runChild instead of the test slots.
const char kChildVariable[] = "KESTRUNE_KILL_CHILD";
// Exit code the step hook ends with. startChild counts a run as killed only on a normal exit with
// this code, which keeps it apart from the 0 that runChild exits with after finishing.
const int kKilledExit = 77;
// Kills per loop, spread over the steps a whole run takes.
const int kKills = 20;

// The checks compare the history rows' path columns with kSource and kTarget as they are, so these
// must match what the mover stores. kTarget is kProgramRoot plus the source folder's last part.
const QString kSource = QStringLiteral("C:\\Program Files\\Foo");
const QString kProgramRoot = QStringLiteral("D:\\软件搬家文件夹");
const QString kTarget = QStringLiteral("D:\\软件搬家文件夹\\Foo");
// Both roots are passed through kplat::machinePath before use, so they name places inside the test
// machine.
const QString kFolderRoot = QStringLiteral("D:\\目录迁移文件夹");
const QString kFileRoot = QStringLiteral("D:\\大文件搬家目录");
const QString kDownloadsKey = QStringLiteral("downloads");

// Parent and child both build the program's item here, so a move started in either describes the
// same installed program; the icon points into the source folder.
SoftwareMoveItem fooItem()
{
    SoftwareMoveItem item;
    item.name = QStringLiteral("Foo");
    item.path = slashed(kSource);
    item.icon = kSource + QStringLiteral("\\foo.exe,0");
    item.size = 1024 * 1024;
    item.registryRootPath = kUninstall;
    item.registrySubKey = QStringLiteral("Foo");
    return item;
}

QString downloads()
{
    // Resolved through the known-folder lookup on each call, so it follows the test machine's
    // settings.
    return kplat::knownFolderPath(kplat::KnownFolder::Downloads);
}

// A default-constructed entry comes back when no entry has the downloads key.
DirMoveEntry downloadsEntry()
{
    for (const DirMoveEntry& e : buildDirMoveEntries())
        if (e.key == kDownloadsKey)
            return e;
    return DirMoveEntry();
}

// Only the folder's own files, hidden ones included, as full paths sorted by name; subfolders and
// their contents are left out.
QStringList filesIn(const QString& folder)
{
    QStringList out;
    for (const QString& n : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
        out << folder + QLatin1Char('/') + n;
    return out;
}

// ---------------------------------------------------------------- the child

int g_steps = 0;
// With 0, as in a whole run, the count is incremented before the compare and so never meets it:
// nothing is killed.
int g_killAt = 0;

// Runs before each file action. _exit ends the process at once, with no destructors or stdio
// flushing, so nothing after the chosen action happens, as with a real kill.
void step(const QString&)
{
    if (++g_steps == g_killAt)
        ::_exit(kKilledExit);
}

int runChild(const QString& mode, int killAt)
{
    g_killAt = killAt;
    // Both hooks share g_steps, so removals, renames and copies put in place are numbered in one
    // sequence.
    kplat::faults::beforeConfinedAction(step);
    kplat::faults::beforeCopyInPlace(step);
    CDataManager* dm = CDataManager::instance();
    QString error;
    bool ok = false;
    if (mode == QLatin1String("program-move")) {
        ok = dm->moveSoftware(fooItem(), kProgramRoot, &error);
    } else if (mode == QLatin1String("program-restore")) {
        const auto records = dm->softwareMoveRecords();
        // The first record is restored; with no records the run counts as failed and restore is
        // not called.
        ok = !records.isEmpty() && dm->restoreSoftware(softwareItemFromRecord(records.first()), &error);
    } else if (mode == QLatin1String("folder-move")) {
        DirMoveEngine engine;
        ok = engine.moveDirEntry(downloadsEntry(), kplat::machinePath(kFolderRoot), &error);
    } else if (mode == QLatin1String("folder-restore")) {
        DirMoveEngine engine;
        engine.setSourcePaths(buildDirMoveEntries());
        engine.loadDirMoveHistory();
        ok = engine.restoreDirEntry(kDownloadsKey, &error);
    } else if (mode == QLatin1String("file-move")) {
        const QStringList paths = filesIn(downloads());
        // Success means every listed file is reported moved.
        ok = moveLargeFiles(paths, kplat::machinePath(kFileRoot), {downloads()}).movedPaths.size() == paths.size();
    } else if (mode == QLatin1String("file-restore")) {
        QList<qint64> ids;
        for (const FileMoveRecord& r : dm->openFileMoveRecords())
            ids << r.id;
        // Every open record is restored in one call; no open record counts as failure.
        ok = !ids.isEmpty() && restoreLargeFiles(ids, {}).failures.isEmpty();
    }
    // The hooks are removed before printing, so nothing after the operation is counted.
    kplat::faults::beforeConfinedAction(nullptr);
    kplat::faults::beforeCopyInPlace(nullptr);
    // startChild splits this line on spaces: "steps 37 ok 1 ..." gives the step count at word 1
    // and the result at word 3. The error text follows and so shows in failure messages.
    std::printf("steps %d ok %d %s\n", g_steps, ok ? 1 : 0, error.toUtf8().constData());
    // Needed because _exit skips the stdio flush, and the line would otherwise be lost.
    std::fflush(stdout);
    ::_exit(0);
}

// ---------------------------------------------------------------- the parent

struct ChildRun {
    // Set only for a normal exit with kKilledExit.
    bool killed = false;
    // Stays -1 unless the child exited with 0 and printed its "steps" line.
    int steps = -1;
    bool ok = false;
    QString output;
};

// Starts this executable again with the child variable set and waits up to 60 s. On timeout the
// child is killed and a default run comes back (not killed, steps -1, not ok), which fails every
// caller's check.
ChildRun startChild(const QString& mode, int killAt)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("%1 %2").arg(mode).arg(killAt));
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
    ChildRun run;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    // stderr goes after stdout, so a printed "steps" line still comes first.
    run.output = QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
    run.killed = p.exitStatus() == QProcess::NormalExit && p.exitCode() == kKilledExit;
    const QStringList words = run.output.split(QLatin1Char(' '));
    // words.at(3) is tested with startsWith because, with an empty error, the output ends "1 \n"
    // and later words hold the rest.
    if (p.exitCode() == 0 && words.size() >= 4 && words.at(0) == QLatin1String("steps")) {
        run.steps = words.at(1).toInt();
        run.ok = words.at(3).startsWith(QLatin1Char('1'));
    }
    return run;
}

// Up to kKills distinct steps, spread from the first to the last.
QList<int> killSteps(int steps)
{
    QList<int> out;
    for (int i = 0; i < kKills; ++i) {
        // The first value is always 1 and, for i = 19, the last is steps. For steps 39: 1 + 2i
        // gives 1, 3, …, 39, twenty values. For steps 10 the values run 1..10 with repeats
        // dropped, so only ten remain.
        const int s = 1 + int(qint64(i) * (steps - 1) / qMax(1, kKills - 1));
        if (!out.contains(s))
            out << s;
    }
    return out;
}

// Walks both drive roots with temporary copies included and keeps each file whose name the
// platform marks as a temporary copy. The callback returns true to keep walking.
QStringList temporaryCopies(const ktest::TestMachine& m)
{
    QStringList out;
    kplat::WalkOptions opt;
    opt.includeTemporaryCopies = true;
    for (QChar drive : {QLatin1Char('C'), QLatin1Char('D')}) {
        kplat::walkFiles(m.driveRoot(drive), [&](const kplat::FileEntry& e) {
            if (kplat::isTemporaryCopyName(QFileInfo(e.path).fileName()))
                out << e.path;
            return true;
        }, opt);
    }
    return out;
}

// The loops need moves that copy: D: on another file system.
bool drivesApart(const ktest::TestMachine& m)
{
    // Compares the two drive roots' file systems.
    return !kplat::sameFileSystem(m.driveRoot(QLatin1Char('C')), m.driveRoot(QLatin1Char('D')));
}

qint64 lastId(const QString& table)
{
    storetest::Inspect in;
    // COALESCE gives 0 for an empty table, so rowsSince(table, …, 0) sees every row.
    return in.value(QStringLiteral("SELECT COALESCE(MAX(id), 0) FROM %1").arg(table)).toLongLong();
}

QList<QVariantList> rowsSince(const QString& table, const QString& columns, qint64 after)
{
    storetest::Inspect in;
    // Only rows with a higher id than after, in insertion order. Taking after just before a run
    // isolates the rows that run added.
    return in.rows(QStringLiteral("SELECT %1 FROM %2 WHERE id > %3 ORDER BY id").arg(columns, table).arg(after));
}

// Runs the child of mode once whole and then killed at up to kKills steps
// spread over all of its steps. Before each run prepare() sets the machine
// up; after each, the settling runs (a killed run must have left its journal
// entry: it is written before the first file action) and check(context)
// looks at the outcome and brings the machine back.
void killLoop(const ktest::TestMachine& m, const QString& mode, int minSteps, const std::function<void()>& prepare,
              const std::function<void(const QString& context)>& check)
{
    // The whole run (killAt 0) must succeed and supplies the step count the kill points are spread
    // over.
    prepare();
    const ChildRun whole = startChild(mode, 0);
    QVERIFY2(whole.ok && whole.steps >= minSteps, qPrintable(whole.output));
    // Settling after the whole run as well means check sees the same kind of state as after a
    // kill.
    settleUnfinishedMoves();
    check(QStringLiteral("whole run"));
    // A QVERIFY inside check leaves only the lambda, so the failure flag is read here to stop.
    if (QTest::currentTestFailed())
        return;
    const QList<int> kills = killSteps(whole.steps);
    // killSteps yields 20 distinct points only when the whole run took at least 20 steps (steps 20
    // gives 1..20).
    QVERIFY(kills.size() >= 20);
    for (int k : kills) {
        const QString context = QStringLiteral("killed at step %1 of %2").arg(k).arg(whole.steps);
        prepare();
        // prepare may have failed inside its lambda.
        if (QTest::currentTestFailed())
            return;
        const ChildRun run = startChild(mode, k);
        // The child must reach step k and die there; a child that finishes first fails here.
        QVERIFY2(run.killed, qPrintable(context + QLatin1Char(' ') + run.output));
        // The child must have left its journal entry, and settling must clear it.
        QVERIFY2(!moveJournal().isEmpty(), qPrintable(context));
        settleUnfinishedMoves();
        QVERIFY2(moveJournal().isEmpty(), qPrintable(context));
        // Joined into one string so any leftover names appear in the failure message.
        QCOMPARE(temporaryCopies(m).join(QLatin1Char(' ')), QString());
        check(context);
        if (QTest::currentTestFailed())
            return;
    }
}

} // namespace

// Each slot drives one mover's move or restore through killLoop, except the last, which checks the
// listings against the settler.
class TestMoveKills : public QObject {
    Q_OBJECT
private slots:
    void init();
    void programMoveKilled();
    void programRestoreKilled();
    void folderMoveKilled();
    void folderRestoreKilled();
    void largeFileMoveKilled();
    void largeFileRestoreKilled();
    void listsWaitForTheSettling();
};

void TestMoveKills::init()
{
    // Runs before each slot, so no held results carry over from the previous one.
    CDataManager::instance()->forgetHeldResults();
}

namespace {

// A test machine with the program installed, plus snapshots taken right after installation (file
// contents, its references, neighbouring references) that later checks compare against.
struct ProgramMachine {
    std::unique_ptr<ktest::TestMachine> machine;
    Program program;
    QMap<QString, QByteArray> files;
    QStringList references;
    QStringList neighbours;
};

// Returns null if installing files or references fails; callers QVERIFY the result.
std::unique_ptr<ProgramMachine> installProgram()
{
    auto p = std::make_unique<ProgramMachine>();
    p->machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    p->program.folder = kSource;
    if (!installFiles(*p->machine, &p->program) || !installReferences(*p->machine, p->program))
        return nullptr;
    p->files = tree(p->machine->path(kSource));
    p->references = references(*p->machine, p->program);
    p->neighbours = neighbourReferences(*p->machine);
    return p;
}

// After the settling: the program whole in one place, one row since `after`
// that says which, every reference there. True when it is at the target.
bool checkProgramSettled(const ProgramMachine& p, qint64 after, const QString& context)
{
    const ktest::TestMachine& m = *p.machine;
    const auto source = tree(m.path(kSource));
    const auto target = tree(m.path(kTarget));
    // Exactly one must be true. A half copy, or both folders present, leaves both false and fails
    // the next check.
    const bool atSource = source == p.files && !QFileInfo::exists(m.path(kTarget));
    const bool atTarget = target == p.files && !QFileInfo::exists(m.path(kSource));
    // QVERIFY returns from the enclosing function, so it is wrapped in a lambda called at once. A
    // failure leaves only the lambda, the bool is still returned, and killLoop sees the failure
    // through currentTestFailed.
    [&] { QVERIFY2(atSource != atTarget, qPrintable(context)); }();
    const auto rows = rowsSince(QStringLiteral("SoftwareMoveHis"), QStringLiteral("restored, source_path, target_path"),
                                after);
    [&] {
        QVERIFY2(rows.size() == 1, qPrintable(context));
        // restored is 0 while the program is at the target and 1 once it is back at the source.
        QCOMPARE(rows.at(0).at(0).toInt(), atTarget ? 0 : 1);
        QCOMPARE(rows.at(0).at(1).toString(), kSource);
        QCOMPARE(rows.at(0).at(2).toString(), kTarget);
        QVERIFY2(moveJournal().isEmpty(), qPrintable(context));
        // Every reference must point where the folder ended; references of other programs must be
        // untouched.
        QCOMPARE(references(m, p.program), referencesTo(atTarget ? kTarget : kSource));
        QCOMPARE(neighbourReferences(m), p.neighbours);
        QCOMPARE(temporaryCopies(m).join(QLatin1Char(' ')), QString());
    }();
    return atTarget;
}

// The machine exactly as after install. This includes no listed software records, although the
// settled row (restored 1) stays in the table.
void checkProgramAtSource(const ProgramMachine& p, const QString& context)
{
    const ktest::TestMachine& m = *p.machine;
    QVERIFY2(tree(m.path(kSource)) == p.files, qPrintable(context));
    QVERIFY2(!QFileInfo::exists(m.path(kTarget)), qPrintable(context));
    QCOMPARE(references(m, p.program), p.references);
    QCOMPARE(neighbourReferences(m), p.neighbours);
    QCOMPARE(CDataManager::instance()->softwareMoveRecords().size(), 0);
    QCOMPARE(temporaryCopies(m), QStringList());
}

// Expects exactly one record and restores it through the same call the child uses.
void restoreProgram()
{
    const auto records = CDataManager::instance()->softwareMoveRecords();
    QCOMPARE(records.size(), 1);
    QString error;
    QVERIFY2(CDataManager::instance()->restoreSoftware(softwareItemFromRecord(records.first()), &error),
             qPrintable(error));
}

} // namespace

void TestMoveKills::programMoveKilled()
{
    auto p = installProgram();
    QVERIFY(p);
    if (!drivesApart(*p->machine))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    // Reset in each prepare, so each check looks only at the row its own run added.
    qint64 before = 0;
    int atTarget = 0;
    int runs = 0;
    killLoop(*p->machine, QStringLiteral("program-move"), 10,
             [&] { before = lastId(QStringLiteral("SoftwareMoveHis")); },
             [&](const QString& context) {
                 ++runs;
                 if (checkProgramSettled(*p, before, context)) {
                     ++atTarget;
                     // Moves that ended at the target are restored so the next run starts at the
                     // source.
                     restoreProgram();
                 }
                 checkProgramAtSource(*p, context);
             });
    // Both ends were met: kills before the copy was whole and after.
    QVERIFY(atTarget > 1 && atTarget < runs);
}

void TestMoveKills::programRestoreKilled()
{
    // Here prepare moves the program in the parent first, so each child run is a restore.
    auto p = installProgram();
    QVERIFY(p);
    if (!drivesApart(*p->machine))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    qint64 before = 0;
    killLoop(*p->machine, QStringLiteral("program-restore"), 10,
             [&] {
                 before = lastId(QStringLiteral("SoftwareMoveHis"));
                 QString error;
                 QVERIFY2(CDataManager::instance()->moveSoftware(fooItem(), kProgramRoot, &error), qPrintable(error));
             },
             [&](const QString& context) {
                 if (checkProgramSettled(*p, before, context))
                     restoreProgram();
                 checkProgramAtSource(*p, context);
             });
}

namespace {

// Seven files in nested folders, a hidden file and an empty folder. The returned snapshot is what
// every later state is compared with.
QMap<QString, QByteArray> fillDownloads(const ktest::TestMachine& m)
{
    const QString d = downloads();
    m.writeFile(d + QStringLiteral("/movie.mp4"), pattern(900 * 1024, 'm'));
    m.writeFile(d + QStringLiteral("/setup.exe"), pattern(300 * 1024, 's'));
    m.writeFile(d + QStringLiteral("/.hidden"), "hidden");
    m.writeFile(d + QStringLiteral("/notes.txt"), "notes");
    m.writeFile(d + QStringLiteral("/album/one.jpg"), pattern(200 * 1024, '1'));
    m.writeFile(d + QStringLiteral("/album/two.jpg"), pattern(210 * 1024, '2'));
    m.writeFile(d + QStringLiteral("/album/deep/three.raw"), pattern(400 * 1024, '3'));
    m.makeDir(d + QStringLiteral("/empty"));
    return tree(d);
}

QString folderTarget()
{
    // Where the folder mover places Downloads under the folder root; rows and trees are checked at
    // this path.
    return kplat::machinePath(kFolderRoot) + QStringLiteral("/Downloads");
}

void restoreFolder()
{
    // A fresh engine must be given the entries and the history before isMoved or restore, as in
    // the child's folder-restore.
    DirMoveEngine engine;
    engine.setSourcePaths(buildDirMoveEntries());
    engine.loadDirMoveHistory();
    QVERIFY(engine.isMoved(kDownloadsKey));
    QString error;
    QVERIFY2(engine.restoreDirEntry(kDownloadsKey, &error), qPrintable(error));
}

void checkFolderBack(const ktest::TestMachine& m, const QMap<QString, QByteArray>& files, const QString& context)
{
    QVERIFY2(tree(downloads()) == files, qPrintable(context));
    QVERIFY2(!QFileInfo::exists(folderTarget()), qPrintable(context));
    QCOMPARE(CDataManager::instance()->dirMoveRecords().size(), 0);
    QVERIFY(moveJournal().isEmpty());
    QCOMPARE(temporaryCopies(m), QStringList());
}

} // namespace

void TestMoveKills::folderMoveKilled()
{
    ktest::TestMachine m;
    if (!drivesApart(m))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    const auto files = fillDownloads(m);
    // Seven files are written, so more than eight entries means folder entries are in the snapshot
    // too.
    QVERIFY(files.size() > 8);
    qint64 before = 0;
    killLoop(m, QStringLiteral("folder-move"), 10, [&] { before = lastId(QStringLiteral("DirMoveHis")); },
             [&](const QString& context) {
                 // An interrupted move is carried on to its end: everything in
                 // the moved folder, the standard folder empty, one open row.
                 QVERIFY2(tree(folderTarget()) == files, qPrintable(context));
                 QVERIFY2(tree(downloads()).isEmpty(), qPrintable(context));
                 const auto rows = rowsSince(QStringLiteral("DirMoveHis"), QStringLiteral("restored, TargetPath"), before);
                 QCOMPARE(rows.size(), 1);
                 QCOMPARE(rows.at(0).at(0).toInt(), 0);
                 // Separators are converted and the path cleaned before comparing with
                 // folderTarget().
                 QCOMPARE(QDir::cleanPath(QDir::fromNativeSeparators(rows.at(0).at(1).toString())), folderTarget());
                 restoreFolder();
                 checkFolderBack(m, files, context);
             });
}

void TestMoveKills::folderRestoreKilled()
{
    ktest::TestMachine m;
    if (!drivesApart(m))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    const auto files = fillDownloads(m);
    killLoop(m, QStringLiteral("folder-restore"), 10,
             [&] {
                 // Each child run restores a folder this parent moved just before.
                 DirMoveEngine mover;
                 QString error;
                 QVERIFY2(mover.moveDirEntry(downloadsEntry(), kplat::machinePath(kFolderRoot), &error),
                          qPrintable(error));
             },
             [&](const QString& context) {
                 // Every file complete on one side at least; the row stays open
                 // while anything is still away.
                 const auto there = tree(folderTarget());
                 const auto back = tree(downloads());
                 for (auto it = files.cbegin(); it != files.cend(); ++it) {
                     // Keys ending in '/' are folder entries; only file contents must be whole on
                     // a side.
                     if (it.key().endsWith(QLatin1Char('/')))
                         continue;
                     QVERIFY2(there.value(it.key()) == it.value() || back.value(it.key()) == it.value(),
                              qPrintable(context + QLatin1Char(' ') + it.key()));
                 }
                 // One record exactly while the moved folder still exists, none once it is gone.
                 QCOMPARE(CDataManager::instance()->dirMoveRecords().size(), QFileInfo::exists(folderTarget()) ? 1 : 0);
                 if (QFileInfo::exists(folderTarget()))
                     restoreFolder();
                 checkFolderBack(m, files, context);
             });
}

namespace {

// Seven files, 150 KiB plus 4 KiB per index, each with its own fill, so sizes and contents differ.
// The file root is created so the target exists before any move.
QMap<QString, QByteArray> fillLargeFiles(const ktest::TestMachine& m)
{
    const QString d = downloads();
    for (int i = 0; i < 7; ++i)
        m.writeFile(d + QStringLiteral("/video%1.mp4").arg(i), pattern(150 * 1024 + i * 4096, char('a' + i)));
    QDir().mkpath(kplat::machinePath(kFileRoot));
    return tree(d);
}

// Every file in exactly one place; a file at the target has exactly one open
// row naming both places, a file back at its folder no open row.
void checkFilesSettled(const QMap<QString, QByteArray>& files, qint64 after, const QString& context)
{
    const QString target = kplat::machinePath(kFileRoot);
    const auto here = tree(downloads());
    const auto there = tree(target);
    const auto rows = rowsSince(QStringLiteral("FileMoveHis"), QStringLiteral("restored, source_path, target_path"), after);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const bool atSource = here.value(it.key()) == it.value();
        const bool atTarget = there.value(it.key()) == it.value();
        QVERIFY2(atSource != atTarget, qPrintable(context + QLatin1Char(' ') + it.key()));
        int open = 0;
        int closed = 0;
        for (const QVariantList& r : rows) {
            // Rows are matched to a file by source path; each match must name the same file name
            // under the file root.
            if (QDir::fromNativeSeparators(r.at(1).toString()) != downloads() + QLatin1Char('/') + it.key())
                continue;
            QCOMPARE(QDir::fromNativeSeparators(r.at(2).toString()), target + QLatin1Char('/') + it.key());
            (r.at(0).toInt() == 0 ? open : closed) += 1;
        }
        // At the target: one open row and no closed one. Back at the source: no open row and at
        // most one closed, or none if the row was never written.
        QVERIFY2(atTarget ? open == 1 && closed == 0 : open == 0 && closed <= 1,
                 qPrintable(context + QLatin1Char(' ') + it.key()));
    }
    // Since each file is in one place, any extra file on either side breaks this sum.
    QVERIFY2(here.size() + there.size() == files.size(), qPrintable(context));
}

void restoreAllFiles()
{
    QList<qint64> ids;
    for (const FileMoveRecord& r : CDataManager::instance()->openFileMoveRecords())
        ids << r.id;
    // With no open records, ids is empty.
    const LargeFileRestoreOutcome out = restoreLargeFiles(ids, {});
    QCOMPARE(out.failures.size(), 0);
}

void checkFilesBack(const ktest::TestMachine& m, const QMap<QString, QByteArray>& files, const QString& context)
{
    QVERIFY2(tree(downloads()) == files, qPrintable(context));
    QVERIFY2(tree(kplat::machinePath(kFileRoot)).isEmpty(), qPrintable(context));
    QCOMPARE(CDataManager::instance()->openFileMoveRecords().size(), 0);
    QVERIFY(moveJournal().isEmpty());
    QCOMPARE(temporaryCopies(m), QStringList());
}

} // namespace

void TestMoveKills::largeFileMoveKilled()
{
    ktest::TestMachine m;
    if (!drivesApart(m))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    const auto files = fillLargeFiles(m);
    qint64 before = 0;
    // minSteps 20 also meets the twenty kill points killLoop requires.
    killLoop(m, QStringLiteral("file-move"), 20, [&] { before = lastId(QStringLiteral("FileMoveHis")); },
             [&](const QString& context) {
                 checkFilesSettled(files, before, context);
                 restoreAllFiles();
                 checkFilesBack(m, files, context);
             });
}

void TestMoveKills::largeFileRestoreKilled()
{
    ktest::TestMachine m;
    if (!drivesApart(m))
        QSKIP("D: shares C:'s file system here: nothing is copied");
    const auto files = fillLargeFiles(m);
    qint64 before = 0;
    killLoop(m, QStringLiteral("file-restore"), 20,
             [&] {
                 before = lastId(QStringLiteral("FileMoveHis"));
                 const QStringList paths = filesIn(downloads());
                 // Each child run restores files the parent moved in this prepare.
                 QCOMPARE(moveLargeFiles(paths, kplat::machinePath(kFileRoot), {downloads()}).movedPaths.size(),
                          paths.size());
             },
             [&](const QString& context) {
                 checkFilesSettled(files, before, context);
                 restoreAllFiles();
                 checkFilesBack(m, files, context);
             });
}

// The history lists and the program listing wait for the settling the
// program registered at its start, and a program whose move is still open is
// not offered again.
void TestMoveKills::listsWaitForTheSettling()
{
    auto p = installProgram();
    QVERIFY(p);
    // A move killed once the copy was whole, before the old folder was emptied.
    const ChildRun whole = startChild(QStringLiteral("program-move"), 0);
    // The whole run supplies the step count; the restore puts the program back before the killed
    // run.
    QVERIFY(whole.ok);
    restoreProgram();
    const qint64 before = lastId(QStringLiteral("SoftwareMoveHis"));
    // Killing at half the steps must leave both folders present and one journal entry.
    const ChildRun run = startChild(QStringLiteral("program-move"), whole.steps / 2);
    QVERIFY(run.killed);
    QCOMPARE(moveJournal().size(), 1);
    QVERIFY(QFileInfo::exists(p->machine->path(kSource)));
    QVERIFY(QFileInfo::exists(p->machine->path(kTarget)));

    int settled = 0;
    // The registered settler counts its calls and passes the stop flag on. listMovableSoftware
    // must call it exactly once before listing.
    setMoveSettler([&](const std::atomic_bool& stop) {
        ++settled;
        settleUnfinishedMoves(&stop);
    });
    const QList<SoftwareMoveItem> listed = CDataManager::instance()->listMovableSoftware(SoftwareMoveProgressCallback());
    // Unregistered so later listings do not use this counter.
    setMoveSettler(nullptr);
    QCOMPARE(settled, 1);
    QVERIFY(moveJournal().isEmpty());
    for (const SoftwareMoveItem& item : listed)
        QVERIFY2(item.name != QLatin1String("Foo"), qPrintable(item.path));
    // True here means settling carried the half-done move on to the target.
    QVERIFY(checkProgramSettled(*p, before, QStringLiteral("listed")));

    // An open move whose files are in two places keeps the program off the list.
    restoreProgram();
    // Writes an open row for Foo without moving any file; a positive id is expected.
    QVERIFY(openSoftwareMoveRow(fooItem(), kSource, kTarget) > 0);
    for (const SoftwareMoveItem& item : CDataManager::instance()->listMovableSoftware(SoftwareMoveProgressCallback()))
        QVERIFY2(item.name != QLatin1String("Foo"), qPrintable(item.path));
}

int main(int argc, char* argv[])
{
    // One executable serves both roles; the child variable chooses which.
    const QByteArray child = qgetenv(kChildVariable);
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        const QList<QByteArray> parts = child.split(' ');
        // runChild does not return: it always ends with _exit.
        return runChild(QString::fromUtf8(parts.value(0)), parts.value(1).toInt());
    }
    QCoreApplication app(argc, argv);
    TestMoveKills test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_movekills.moc"
