// The parallel walk against the sequential one: the same entries, in the same
// order, with the same rules, over trees wide and deep enough that the pool
// reads ahead and hits its limits.

#include "platform/files.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <sys/stat.h>
#include <unistd.h>

using namespace kplat;

namespace {

// Joins path, size, modification time, folder flag, hidden flag and inode into one '|'-separated
// string, so two walks can be compared as plain string lists and a difference in any of these
// fields shows up as a differing string.
QString describe(const FileEntry& e)
{
    return QStringLiteral("%1|%2|%3|%4|%5|%6")
        .arg(e.path)
        .arg(e.size)
        .arg(e.mtimeMs)
        .arg(e.isDir ? 1 : 0)
        .arg(e.hidden ? 1 : 0)
        .arg(e.inode);
}

// Copies a parallel walk item into a FileEntry so both walks go through the same formatting; a
// folder's size is written as 0 whatever it.size holds.
QString describe(const WalkItem& it)
{
    FileEntry e;
    e.path = it.path();
    e.size = it.isDir ? 0 : it.size;
    e.mtimeMs = it.mtimeMs;
    e.isDir = it.isDir;
    e.hidden = it.hidden;
    e.inode = it.inode;
    return describe(e);
}

// Walks each root in turn with walkFiles and appends every entry in visit order; the visitor
// always returns true, so nothing stops early and the result is the roots' walks concatenated in
// the given order.
QStringList sequential(const QStringList& roots, const WalkOptions& opt)
{
    QStringList out;
    for (const QString& r : roots)
        walkFiles(r, [&](const FileEntry& e) {
            out << describe(e);
            return true;
        }, opt);
    return out;
}

// Gives the parallel walk's entries in the same form as sequential(); the optional look callback
// sees each raw item before it is described, which lets a test count items that carry a made path.
QStringList parallel(ParallelWalker& w, const QStringList& roots, const WalkOptions& opt,
                     const std::function<void(const WalkItem&)>& look = {})
{
    QStringList out;
    std::function<bool(int, const QString&)> enterDir;
    // The options' one-argument folder filter is wrapped into the walker's two-argument form,
    // ignoring the int; with no filter the wrapper stays empty.
    if (opt.enterDir)
        enterDir = [&](int, const QString& d) { return opt.enterDir(d); };
    // The empty fourth argument sets no root filter, so every root is walked.
    w.walk(roots, [&](const WalkItem& it) {
        if (look)
            look(it);
        out << describe(it);
        return true;
    }, opt, {}, enterDir);
    return out;
}

// Removes the file whose name Qt cannot spell (the machine's own clean-up
// cannot) before the machine goes.
struct OddNames {
    QList<QByteArray> paths;
    // Tests declare their OddNames after the TestMachine, so C++ destroys it first and the
    // non-UTF-8 file is gone before the machine clears its folder; unlink failures are ignored.
    ~OddNames()
    {
        for (const QByteArray& p : paths)
            ::unlink(p.constData());
    }
};

// A tree of about 900 folders and 4,000 files: wide folders, a deep chain,
// hidden files and folders, links, a pipe and a name that is not UTF-8.
QString makeTree(ktest::TestMachine& tm, const QString& name, OddNames& oddNames)
{
    const QString base = tm.path(QStringLiteral("C:\\") + name);
    int n = 0;
    // 12 folders a0..a11 with 70 subfolders each, 840 in all; folder bN gets N % 7 files, so b0,
    // b7, b14 and so on are empty and each a-folder holds 210 such files.
    for (int a = 0; a < 12; ++a) {
        for (int b = 0; b < 70; ++b) {
            const QString dir = QStringLiteral("%1/a%2/b%3").arg(base).arg(a).arg(b);
            QDir().mkpath(dir);
            // Sizes run (n * 37) % 300, between 0 and 299 bytes, so a minimum of 150 leaves some
            // files out; for example the sixth file, n = 5, gets 185 bytes and is kept.
            for (int f = 0; f < (b % 7); ++f)
                tm.writeFileOfSize(QStringLiteral("%1/f%2.dat").arg(dir).arg(f), (n++ * 37) % 300);
        }
        // a0's top.bin gets 0 bytes.
        tm.writeFileOfSize(QStringLiteral("%1/a%2/top.bin").arg(base).arg(a), a * 10);
        // A copy the layer left half-made: passed over unless asked for.
        tm.writeFileOfSize(QStringLiteral("%1/a%2/top.bin.kestrune-part%3").arg(base).arg(a).arg(a * 7), 200);
        tm.writeFileOfSize(QStringLiteral("%1/a%2/.hid.bin").arg(base).arg(a), 5);
        QDir().mkpath(QStringLiteral("%1/a%2/.hidden/x").arg(base).arg(a));
        tm.writeFileOfSize(QStringLiteral("%1/a%2/.hidden/x/in.bin").arg(base).arg(a), 7);
    }
    // A chain 40 folders deep, l0 inside l1 inside l2 and so on, each level with one file sized by
    // its depth plus one.
    QString deep = base + QStringLiteral("/deep");
    for (int d = 0; d < 40; ++d) {
        deep += QStringLiteral("/l%1").arg(d);
        tm.writeFileOfSize(deep + QStringLiteral("/f.bin"), d + 1);
    }
    // A link back to the sibling a1 and a link to a file; both walks must treat them alike,
    // whatever rule they follow for links.
    QFile::link(base + QStringLiteral("/a1"), base + QStringLiteral("/a0/link-to-dir"));
    QFile::link(base + QStringLiteral("/a1/top.bin"), base + QStringLiteral("/a0/link-to-file"));
    ::mkfifo(QFile::encodeName(base + QStringLiteral("/a2/pipe")).constData(), 0600);
    // The name is built from raw bytes and written with fopen because a QString path cannot carry
    // it; the path is recorded even if fopen fails.
    const QByteArray odd = QFile::encodeName(base + QStringLiteral("/a3/")) + QByteArray("bad\xff\xfe.bin");
    FILE* raw = ::fopen(odd.constData(), "w");
    oddNames.paths << odd;
    if (raw) {
        ::fputs("odd", raw);
        ::fclose(raw);
    }
    return base;
}

} // namespace

class TestParallelWalk : public QObject {
    Q_OBJECT
private slots:
    void sameEntriesInTheSameOrder_data();
    void sameEntriesInTheSameOrder();
    void severalRootsInTheirOrder();
    void stopsWhereTheSequentialWalkStops();
    void foldersAreNumberedInVisitOrder();
};

void TestParallelWalk::sameEntriesInTheSameOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("dirs");
    QTest::addColumn<bool>("unspellable");
    QTest::addColumn<qint64>("minSize");
    QTest::addColumn<bool>("skipSome");
    QTest::addColumn<bool>("partCopies");
    QTest::addColumn<bool>("makePaths");
    QTest::newRow("defaults, 8 threads") << 8 << true << false << false << qint64(0) << false << false << false;
    QTest::newRow("one thread") << 1 << true << false << false << qint64(0) << false << false << false;
    QTest::newRow("no hidden, folders too") << 3 << false << true << false << qint64(0) << false << false << false;
    QTest::newRow("spellable names only") << 8 << true << false << true << qint64(0) << false << false << false;
    QTest::newRow("large files only") << 8 << false << false << false << qint64(150) << false << false << false;
    QTest::newRow("folders passed over") << 8 << true << true << false << qint64(0) << true << false << false;
    QTest::newRow("temporary copies too") << 8 << true << false << false << qint64(0) << false << true << false;
    QTest::newRow("paths made by the pool") << 8 << true << true << false << qint64(0) << false << false << true;
    QTest::newRow("paths made, one thread") << 1 << true << false << false << qint64(0) << false << false << true;
    QTest::newRow("paths made, some passed over") << 3 << false << true << true << qint64(0) << true << false << true;
}

void TestParallelWalk::sameEntriesInTheSameOrder()
{
    QFETCH(int, threads);
    QFETCH(bool, hidden);
    QFETCH(bool, dirs);
    QFETCH(bool, unspellable);
    QFETCH(qint64, minSize);
    QFETCH(bool, skipSome);
    QFETCH(bool, partCopies);
    QFETCH(bool, makePaths);
    ktest::TestMachine tm;
    OddNames odd;
    const QString base = makeTree(tm, QStringLiteral("Tree"), odd);
    WalkOptions o;
    o.includeHidden = hidden;
    o.includeDirs = dirs;
    o.skipUnspellable = unspellable;
    o.minFileSize = minSize;
    o.includeTemporaryCopies = partCopies;
    o.makePaths = makePaths;
    if (skipSome)
        o.enterDir = [](const QString& d) { return !d.endsWith(QLatin1String("3")); };
    const QStringList want = sequential({base}, o);
    // Keeps the comparison from passing trivially on a tree that was not built.
    QVERIFY(want.size() > 1000);
    QCOMPARE(want.filter(QStringLiteral(".kestrune-part")).isEmpty(), !partCopies);
    ParallelWalker w(threads);
    // The same walker twice: nothing of the first walk may leak into the next.
    for (int round = 0; round < 2; ++round) {
        int made = 0, madeForFolders = 0;
        const QStringList got = parallel(w, {base}, o, [&](const WalkItem& it) {
            if (it.madePath)
                ++(it.isDir ? madeForFolders : made);
        });
        // Made paths appear only when asked for, and never on folder items even when folders are
        // listed.
        QCOMPARE(made > 1000, makePaths);
        QCOMPARE(madeForFolders, 0);
        QCOMPARE(got.size(), want.size());
        // Compared entry by entry so a failure names the first entry that differs.
        for (int i = 0; i < want.size(); ++i)
            QCOMPARE(got.at(i), want.at(i));
    }
    // The single-root convenience gives FileEntry records that agree too.
    QStringList viaEntries;
    walkFilesParallel(base, [&](const FileEntry& e) {
        viaEntries << describe(e);
        return true;
    }, o);
    QCOMPARE(viaEntries, want);
}

void TestParallelWalk::severalRootsInTheirOrder()
{
    ktest::TestMachine tm;
    OddNames odd;
    const QString t1 = makeTree(tm, QStringLiteral("One"), odd);
    const QString t2 = makeTree(tm, QStringLiteral("Two"), odd);
    QVERIFY(tm.writeFileOfSize(tm.path(QStringLiteral("C:\\single.bin")), 42));
    QVERIFY(QFile::link(t1, tm.path(QStringLiteral("C:\\linkroot"))));
    // Roots in a deliberate order: a subfolder of t2 before t2 itself, a single file, a missing
    // path, a link to t1, and a5/b3, which lies inside the first root; the parallel result must
    // equal the sequential walks of each root concatenated in this order, repeats included.
    const QStringList roots{t2 + QStringLiteral("/a5"), tm.path(QStringLiteral("C:\\single.bin")),
                            tm.path(QStringLiteral("C:\\missing")), tm.path(QStringLiteral("C:\\linkroot")), t1,
                            t2 + QStringLiteral("/a5/b3"), t2};
    WalkOptions o;
    o.includeDirs = true;
    const QStringList all = sequential(roots, o);
    ParallelWalker w;
    QCOMPARE(parallel(w, roots, o), all);

    // Roots passed over by the caller are left out whole, whatever was read ahead.
    QStringList want;
    for (int i = 0; i < roots.size(); ++i)
        if (i % 2 == 0)
            want += sequential({roots.at(i)}, o);
    QStringList got;
    QList<int> asked;
    w.walk(roots, [&](const WalkItem& it) {
        got << describe(it);
        return true;
    }, o, [&](int root) {
        asked << root;
        return root % 2 == 0;
    });
    QCOMPARE(asked, (QList<int>{0, 1, 2, 3, 4, 5, 6}));
    QCOMPARE(got, want);
}

void TestParallelWalk::stopsWhereTheSequentialWalkStops()
{
    ktest::TestMachine tm;
    OddNames odd;
    const QString base = makeTree(tm, QStringLiteral("Stop"), odd);
    const QStringList want = sequential({base}, WalkOptions());
    ParallelWalker w;
    // The visitor returns false once got reaches the limit, so got holds exactly limit entries;
    // even at one less than the total, the walk reports that it did not finish.
    for (int limit : {1, 17, 1000, want.size() - 1}) {
        QStringList got;
        const bool finished = w.walk({base}, [&](const WalkItem& it) {
            got << describe(it);
            return got.size() < limit;
        });
        QVERIFY(!finished);
        QCOMPARE(got, want.mid(0, limit));
    }
    // The stop flag, raised from the visitor as another thread would.
    std::atomic_bool stop{false};
    WalkOptions o;
    o.stop = &stop;
    QStringList got;
    // The same tree twice, stopped at 300, well inside the first root's more than 1000 entries; no
    // entry may reach the visitor after the flag is raised.
    QVERIFY(!w.walk({base, base}, [&](const WalkItem& it) {
        got << describe(it);
        if (got.size() == 300)
            stop = true;
        return true;
    }, o));
    QCOMPARE(got, want.mid(0, 300));
    // And the walker still walks whole afterwards.
    QCOMPARE(parallel(w, {base}, WalkOptions()), want);
}

void TestParallelWalk::foldersAreNumberedInVisitOrder()
{
    ktest::TestMachine tm;
    OddNames odd;
    const QString base = makeTree(tm, QStringLiteral("Numbers"), odd);
    ParallelWalker w;
    // Folder path and parent index by folder index, kept from the first item seen in each folder.
    QMap<int, QString> folders;   // by index
    QMap<int, int> parents;
    int last = -1;
    bool consistent = true;
    WalkOptions o;
    o.includeDirs = true;   // so that every folder holding anything is seen
    w.walk({base}, [&](const WalkItem& it) {
        const WalkFolder& f = *it.folder;
        // A new folder index must be larger than every index seen before.
        if (!folders.contains(f.index)) {
            // First seen in increasing order: folders are numbered as visited.
            if (f.index <= last)
                consistent = false;
            last = f.index;
            folders.insert(f.index, f.path);
            parents.insert(f.index, f.parentIndex);
        }
        if (folders.value(f.index) != f.path)
            consistent = false;
        // Each item's path must be its folder's path, a slash and its file name.
        if (it.path() != f.path + QLatin1Char('/') + it.fileName())
            consistent = false;
        return true;
    }, o);
    QVERIFY(consistent);
    QVERIFY(folders.size() > 500);
    QCOMPARE(folders.value(0), base);
    QCOMPARE(parents.value(0), -1);
    // Each folder's parent has a smaller index and was seen; dropping the last path component
    // gives the parent's path, so base/a0/b1 must have base/a0 as parent.
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        if (it.key() == 0)
            continue;
        const int parent = parents.value(it.key());
        QVERIFY(parent >= 0 && parent < it.key());
        QVERIFY(folders.contains(parent));
        QCOMPARE(it.value().section(QLatin1Char('/'), 0, -2), folders.value(parent));
    }
}

QTEST_MAIN(TestParallelWalk)
#include "tst_parallelwalk.moc"
