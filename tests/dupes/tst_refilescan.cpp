// The duplicate scan: what counts as a duplicate (size and full content),
// what is never listed (small, hidden, linked, excluded files), the group
// records, and the worker on its thread with interruption.

#include "dupes/refilescan.h"
#include "dupes/refilescanworker.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/support/joinedthread.h"
#include "tests/support/queuedspy.h"
#include "tests/support/testmachine.h"
#include "dupestest.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QThread>
#include <QtTest>

#include <unistd.h>

using namespace dupestest;

namespace {

const qint64 MiB = 1024 * 1024;

QList<ReFileGroup> scanDefault(QStringList* listed = nullptr)
{
    return findDuplicateFiles(defaultScanRoots(), installedAppDirs(), [listed](const QString& p) {
        if (listed)
            *listed << p;
    });
}

QStringList pathsOf(const ReFileGroup& g)
{
    QStringList out;
    for (const ReFileEntry& e : g.files)
        out << e.absoluteFilePath;
    return out;
}

QString sha256sum(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

void setUninstallLocation(const QString& id, const QString& location)
{
    const QString key = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + id;
    kplat::Registry::setValue(key, QStringLiteral("DisplayName"), kplat::RegValue::sz(id));
    kplat::Registry::setValue(key, QStringLiteral("InstallLocation"), kplat::RegValue::sz(location));
}

} // namespace

class TestReFileScan : public QObject {
    Q_OBJECT
private slots:
    void sizeThreshold_data();
    void sizeThreshold();
    void fourCopiesMakeOneGroup_data();
    void fourCopiesMakeOneGroup();
    void decoysAreNotGrouped_data();
    void decoysAreNotGrouped();
    void twinsOfTwinsSplitIntoTwoGroups();
    void unreadableFirstFileLeavesAGroupOfTwo();
    void hiddenFilesAndFoldersNeverAppear();
    void linksNeverFormAGroup();
    void nestedRootsListAFileOnce();
    void installFoldersAreExcluded();
    void groupListOrderAndTitles();
    void textHelpers();
    void workerStreamsAndFinishes();
    void interruptionStopsBetweenFiles();
};

void TestReFileScan::sizeThreshold_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("grouped");
    QTest::newRow("5120 bytes") << qint64(5120) << true;
    QTest::newRow("5119 bytes") << qint64(5119) << false;
    QTest::newRow("64 KiB, read whole") << qint64(64 * 1024) << true;
    QTest::newRow("64 KiB + 1, probed first") << qint64(64 * 1024 + 1) << true;
    QTest::newRow("3 MiB + 7, several blocks") << qint64(3 * MiB + 7) << true;
}

void TestReFileScan::sizeThreshold()
{
    QFETCH(qint64, size);
    QFETCH(bool, grouped);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(1, size);
    QVERIFY(write(docs(QStringLiteral("a.bin")), data));
    QVERIFY(write(downloads(QStringLiteral("b.bin")), data));
    QStringList listed;
    const QList<ReFileGroup> groups = scanDefault(&listed);
    QCOMPARE(groups.size(), grouped ? 1 : 0);
    // Smaller files are not even listed.
    QCOMPARE(listed.size(), grouped ? 2 : 0);
    if (grouped) {
        QCOMPARE(groups[0].reclaimableBytes, size);
        QCOMPARE(groups[0].hash, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
    }
}

void TestReFileScan::fourCopiesMakeOneGroup_data()
{
    QTest::addColumn<QString>("firstName");
    QTest::addColumn<QString>("category");
    QTest::newRow("upper-case JPG") << "A.JPG" << "image";
    QTest::newRow("only the last suffix") << "backup.tar.gz" << "archive";
    QTest::newRow("no dot") << "README" << "doc";
    QTest::newRow("video") << "clip.mkv" << "video";
}

void TestReFileScan::fourCopiesMakeOneGroup()
{
    QFETCH(QString, firstName);
    QFETCH(QString, category);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(7, MiB);
    // Documents is walked first, so its copy is the one found first.
    const QString first = docs(firstName);
    QVERIFY(write(first, data));
    QVERIFY(write(downloads(QStringLiteral("copy1.dat")), data));
    QVERIFY(write(downloads(QStringLiteral("sub/copy2.txt")), data));
    QVERIFY(write(music(QStringLiteral("copy3")), data));

    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 1);
    const ReFileGroup& g = groups[0];
    QCOMPARE(g.files.size(), 4);
    QCOMPARE(g.reclaimableBytes, qint64(3145728));
    QCOMPARE(g.category, category);
    QCOMPARE(g.title, QStringLiteral("汇总1"));
    QCOMPARE(g.hash, sha256sum(first));
    QCOMPARE(g.hash.size(), 64);
    QStringList sorted = pathsOf(g);
    sorted.sort();
    QCOMPARE(pathsOf(g), sorted);
    const ReFileEntry& e = g.files[pathsOf(g).indexOf(first)];
    QCOMPARE(e.fileName, firstName);
    QCOMPARE(e.size, MiB);
    QCOMPARE(e.lastModified, QFileInfo(first).lastModified());
}

void TestReFileScan::decoysAreNotGrouped_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("offset");
    // Small files are hashed whole; larger ones are probed at both ends first.
    QTest::newRow("small, first byte") << qint64(20000) << qint64(0);
    QTest::newRow("small, last byte") << qint64(20000) << qint64(19999);
    QTest::newRow("large, first byte") << qint64(2 * MiB + 3) << qint64(0);
    QTest::newRow("large, middle byte") << qint64(2 * MiB + 3) << qint64(MiB + 1);
    QTest::newRow("large, last byte") << qint64(2 * MiB + 3) << qint64(2 * MiB + 2);
    QTest::newRow("large, just before the tail block") << qint64(2 * MiB + 3) << qint64(2 * MiB + 3 - 4097);
}

void TestReFileScan::decoysAreNotGrouped()
{
    QFETCH(qint64, size);
    QFETCH(qint64, offset);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(3, size);
    QByteArray decoy = data;
    decoy[int(offset)] = char(decoy[int(offset)] ^ 0x5a);
    QVERIFY(write(docs(QStringLiteral("orig.bin")), data));
    QVERIFY(write(downloads(QStringLiteral("copy.bin")), data));
    QVERIFY(write(pictures(QStringLiteral("decoy.bin")), decoy));
    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(pathsOf(groups[0]), (QStringList{docs(QStringLiteral("orig.bin")), downloads(QStringLiteral("copy.bin"))}));
}

void TestReFileScan::twinsOfTwinsSplitIntoTwoGroups()
{
    // Four files alike at both ends; two pairs differ in the third MiB. Read
    // side by side, the one set splits into two groups with their own hashes.
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const qint64 size = 5 * MiB + 3;
    const QByteArray a = content(31, size);
    QByteArray b = a;
    b[int(2 * MiB + 17)] = char(b[int(2 * MiB + 17)] ^ 0x80);
    QVERIFY(write(docs(QStringLiteral("a1")), a));
    QVERIFY(write(downloads(QStringLiteral("b1")), b));
    QVERIFY(write(pictures(QStringLiteral("a2")), a));
    QVERIFY(write(music(QStringLiteral("b2")), b));
    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 2);
    QSet<QString> hashes;
    for (const ReFileGroup& g : groups) {
        QCOMPARE(g.files.size(), 2);
        const QByteArray& data = g.files[0].fileName.startsWith(QLatin1Char('a')) ? a : b;
        QCOMPARE(g.hash, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(g.files[0].fileName.left(1), g.files[1].fileName.left(1));
        hashes << g.hash;
    }
    QCOMPARE(hashes.size(), 2);
}

void TestReFileScan::unreadableFirstFileLeavesAGroupOfTwo()
{
    for (qint64 size : {qint64(9000), qint64(MiB + 11)}) {
        ktest::TestMachine m;
        QVERIFY(m.isValid());
        const QByteArray data = content(5, size);
        const QString first = docs(QStringLiteral("first.bin"));
        QVERIFY(write(first, data));
        QVERIFY(write(downloads(QStringLiteral("second.bin")), data));
        QVERIFY(write(music(QStringLiteral("third.bin")), data));
        kplat::faults::markUnreadable(first);
        const QList<ReFileGroup> groups = scanDefault();
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].files.size(), 2);
        QVERIFY(!pathsOf(groups[0]).contains(first));
        QCOMPARE(groups[0].reclaimableBytes, size);
        QCOMPARE(hashFileSha256(first), QString());
    }
}

void TestReFileScan::hiddenFilesAndFoldersNeverAppear()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(9, 10000);
    QVERIFY(write(docs(QStringLiteral(".hidden.jpg")), data));
    QVERIFY(write(docs(QStringLiteral(".secret/visible.jpg")), data));
    QVERIFY(write(downloads(QStringLiteral("shown.jpg")), data));
    QStringList listed;
    QCOMPARE(scanDefault(&listed).size(), 0);
    QCOMPARE(listed, QStringList{downloads(QStringLiteral("shown.jpg"))});

    // With a visible copy beside them, the group holds only the visible ones.
    QVERIFY(write(music(QStringLiteral("shown2.jpg")), data));
    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].files.size(), 2);
}

void TestReFileScan::linksNeverFormAGroup()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(11, 50000);
    const QString target = docs(QStringLiteral("photo.jpg"));
    QVERIFY(write(target, data));
    QVERIFY(QDir().mkpath(folder(kplat::KnownFolder::Downloads)));
    QVERIFY(QDir().mkpath(folder(kplat::KnownFolder::Pictures)));
    QVERIFY(QDir().mkpath(folder(kplat::KnownFolder::Music)));
    QVERIFY(QFile::link(target, downloads(QStringLiteral("link.jpg"))));
    QVERIFY(QFile::link(folder(kplat::KnownFolder::Documents), pictures(QStringLiteral("docs-link"))));
    QCOMPARE(::link(QFile::encodeName(target).constData(),
                    QFile::encodeName(music(QStringLiteral("hard.jpg"))).constData()), 0);
    QStringList listed;
    QCOMPARE(scanDefault(&listed).size(), 0);
    QCOMPARE(listed, QStringList{target});

    // A real copy beside them: a group of the file and the copy only.
    const QString copy = pictures(QStringLiteral("copy.jpg"));
    QVERIFY(write(copy, data));
    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(pathsOf(groups[0]), (QStringList{target, copy}));
}

void TestReFileScan::nestedRootsListAFileOnce()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(13, 8000);
    QVERIFY(write(docs(QStringLiteral("inner/a.doc")), data));
    QVERIFY(write(downloads(QStringLiteral("b.doc")), data));
    QList<ReFileScanRoot> roots = defaultScanRoots();
    ReFileScanRoot inner;
    inner.title = QStringLiteral("inner");
    inner.folders << docs(QStringLiteral("inner"));
    roots.prepend(inner);
    QStringList listed;
    const QList<ReFileGroup> groups =
        findDuplicateFiles(roots, {}, [&](const QString& p) { listed << p; });
    QCOMPARE(listed.size(), 2);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups[0].files.size(), 2);

    // A root without sub-folders and one with an extension set.
    ReFileScanRoot flat;
    flat.folders << folder(kplat::KnownFolder::Documents);
    flat.recursive = false;
    ReFileScanRoot onlyDoc;
    onlyDoc.folders << folder(kplat::KnownFolder::Downloads);
    onlyDoc.extensions = {QStringLiteral("doc")};
    listed.clear();
    QCOMPARE(findDuplicateFiles({flat, onlyDoc}, {}, [&](const QString& p) { listed << p; }).size(), 0);
    QCOMPARE(listed, QStringList{downloads(QStringLiteral("b.doc"))});
}

void TestReFileScan::installFoldersAreExcluded()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    setUninstallLocation(QStringLiteral("OnC"), QStringLiteral("c:\\USERS\\tester\\documents\\MyApp"));
    setUninstallLocation(QStringLiteral("OnD"), QStringLiteral("D:\\Games\\Thing"));
    setUninstallLocation(QStringLiteral("Empty"), QString());
    const QSet<QString> dirs = installedAppDirs();
    QCOMPARE(dirs, QSet<QString>{QStringLiteral("c:/users/tester/documents/myapp/")});

    const QByteArray data = content(17, 12000);
    QVERIFY(write(docs(QStringLiteral("MyApp/res/pack.dat")), data));
    QVERIFY(write(docs(QStringLiteral("MyAppData/pack.dat")), data));   // a neighbour, not inside
    QVERIFY(write(downloads(QStringLiteral("pack.dat")), data));
    const QList<ReFileGroup> groups = scanDefault();
    QCOMPARE(groups.size(), 1);
    QCOMPARE(pathsOf(groups[0]), (QStringList{docs(QStringLiteral("MyAppData/pack.dat")), downloads(QStringLiteral("pack.dat"))}));
    QCOMPARE(uninstallEntryDir(QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OnD")),
             QStringLiteral("D:/Games/Thing"));
}

void TestReFileScan::groupListOrderAndTitles()
{
    auto entry = [](const QString& path, qint64 size) {
        ReFileEntry e;
        e.absoluteFilePath = path;
        e.fileName = path.section(QLatin1Char('/'), -1);
        e.size = size;
        return e;
    };
    QHash<QString, QList<ReFileEntry>> byKey;
    byKey[QStringLiteral("100|aa")] = {entry(QStringLiteral("/z/b.png"), 100), entry(QStringLiteral("/a/c.zip"), 100)};
    byKey[QStringLiteral("50|bb")] = {entry(QStringLiteral("/x/1.mp4"), 50), entry(QStringLiteral("/x/2.mp4"), 50),
                                      entry(QStringLiteral("/x/0.mp4"), 50)};
    byKey[QStringLiteral("70|cc")] = {entry(QStringLiteral("/y/only"), 70)};   // one file: no group
    byKey[QStringLiteral("100|dd")] = {entry(QStringLiteral("/d/1"), 100), entry(QStringLiteral("/d/2"), 100)};
    const QList<ReFileGroup> groups = buildGroupList(byKey);
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0].reclaimableBytes, qint64(100));
    QCOMPARE(groups[1].reclaimableBytes, qint64(100));
    QCOMPARE(groups[2].reclaimableBytes, qint64(100));
    QStringList titles;
    for (const ReFileGroup& g : groups)
        titles << g.title;
    QCOMPARE(titles, (QStringList{QStringLiteral("汇总1"), QStringLiteral("汇总2"), QStringLiteral("汇总3")}));
    for (const ReFileGroup& g : groups) {
        if (g.hash == QLatin1String("aa")) {
            // Category of the file found first, files then sorted by path.
            QCOMPARE(g.category, QStringLiteral("image"));
            QCOMPARE(pathsOf(g), (QStringList{QStringLiteral("/a/c.zip"), QStringLiteral("/z/b.png")}));
        }
        if (g.hash == QLatin1String("bb"))
            QCOMPARE(g.category, QStringLiteral("video"));
    }
}

void TestReFileScan::textHelpers()
{
    QCOMPARE(normalizeDirKey(QStringLiteral("  C:\\Program Files\\App\\..\\Tool ")), QStringLiteral("c:/program files/tool/"));
    QCOMPARE(normalizeDirKey(QStringLiteral("C:/")), QStringLiteral("c:/"));
    const QSet<QString> ex{QStringLiteral("c:/apps/tool/")};
    QVERIFY(isUnderExcludedDir(QStringLiteral("C:\\Apps\\Tool\\x.dll"), ex));
    QVERIFY(isUnderExcludedDir(QStringLiteral("c:/apps/tool"), ex));
    QVERIFY(!isUnderExcludedDir(QStringLiteral("c:/apps/toolbox/x.dll"), ex));
    QVERIFY(!isUnderExcludedDir(QStringLiteral("c:/apps/tool/x"), {}));
    QCOMPARE(fileCategory(QStringLiteral("x.HEIC")), QStringLiteral("image"));
    QCOMPARE(fileCategory(QStringLiteral("x.m4v")), QStringLiteral("video"));
    QCOMPARE(fileCategory(QStringLiteral("x.7z")), QStringLiteral("archive"));
    QCOMPARE(fileCategory(QStringLiteral("x.jpg.txt")), QStringLiteral("doc"));
    QCOMPARE(fileCategory(QStringLiteral(".png")), QStringLiteral("image"));
}

void TestReFileScan::workerStreamsAndFinishes()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    for (int i = 0; i < 6; ++i) {
        const QByteArray data = content(100 + quint32(i), 6000 + i * 100000);
        QVERIFY(write(docs(QStringLiteral("f%1.bin").arg(i)), data));
        QVERIFY(write(downloads(QStringLiteral("f%1.bin").arg(i)), data));
    }
    auto* worker = new ReFileScanWorker;
    worker->setRoots(defaultScanRoots());
    // The worker emits on its thread: the spies record on this one.
    ktest::QueuedSpy progress(worker, &ReFileScanWorker::progress);
    ktest::QueuedSpy finished(worker, &ReFileScanWorker::finished);
    QVERIFY(progress.isValid() && finished.isValid());
    ktest::JoinedThread thread;
    worker->moveToThread(thread.thread());
    connect(thread.thread(), &QThread::started, worker, &ReFileScanWorker::run);
    connect(worker, &ReFileScanWorker::finished, thread.thread(), &QThread::quit);
    thread.start();
    // The thread's quit arrives by a queued call: the event loop must run.
    QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
    // Throttled: not one signal per file, but at least the first.
    QVERIFY(progress.count() >= 1);
    QVERIFY(progress.count() < 12);
    QCOMPARE(worker->result().size(), 6);
    QCOMPARE(worker->result()[0].reclaimableBytes, qint64(6000 + 5 * 100000));
    // The worker hands itself back to the application's thread before it
    // reports, so its deletion queues behind the reading of its result.
    QCOMPARE(worker->thread(), QCoreApplication::instance()->thread());
    delete worker;
}

void TestReFileScan::interruptionStopsBetweenFiles()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    const QByteArray data = content(21, 7000);
    // More copies than are read side by side: they are hashed one by one.
    for (int i = 0; i < 70; ++i)
        QVERIFY(write(docs(QStringLiteral("d/f%1.bin").arg(i)), data));
    int listed = -1;
    QList<ReFileGroup> groups;
    std::atomic_bool asked{false};
    {
        ktest::JoinedThread t([&] {
            while (!QThread::currentThread()->isInterruptionRequested())
                QThread::msleep(1);
            asked = true;
            int n = 0;
            groups = findDuplicateFiles(defaultScanRoots(), {}, [&](const QString&) { ++n; });
            listed = n;
        });
        t.requestInterruption();
        QVERIFY(t.wait(30000));
    }
    QVERIFY(asked);
    QCOMPARE(listed, 0);
    QVERIFY(groups.isEmpty());

    // Without a request, the same tree is one group of seventy.
    const QList<ReFileGroup> all = findDuplicateFiles(defaultScanRoots(), {});
    QCOMPARE(all.size(), 1);
    QCOMPARE(all[0].files.size(), 70);
    QCOMPARE(all[0].hash, QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex()));
}

QTEST_GUILESS_MAIN(TestReFileScan)
#include "tst_refilescan.moc"
