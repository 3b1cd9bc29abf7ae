// The duplicate scan on large sets of same-size files: whatever the probes
// and the side-by-side reading decide, the groups must be exactly those of a
// plain SHA-256 of every file, also for sets of far more than 64 files whose
// first and last blocks are all alike, deep in folders with unusual names.

#include "dupes/refilescan.h"
#include "platform/files.h"
#include "tests/support/testmachine.h"
#include "dupestest.h"

#include <QCryptographicHash>
#include <QtTest>

#include <tuple>
#include <unistd.h>

using namespace dupestest;

namespace {

using Groups = QSet<QStringList>;

// Bytes of one size whose first and last 4 KiB are the same for every id;
// the middle is the id's own.
QByteArray sameEnds(qint64 size, quint32 id)
{
    QByteArray b = content(7, size);
    const QByteArray middle = content(1000 + id, 64);
    b.replace(int(size / 2), middle.size(), middle);
    return b;
}

Groups groupsOf(const QList<ReFileGroup>& groups)
{
    Groups out;
    for (const ReFileGroup& g : groups) {
        QStringList paths;
        for (const ReFileEntry& e : g.files)
            paths << e.absoluteFilePath;
        paths.sort();
        out.insert(paths);
    }
    return out;
}

// The groups a plain hash of every file gives.
Groups plainGroups(const QStringList& paths)
{
    QHash<QString, QStringList> byKey;
    for (const QString& p : paths) {
        QFile f(p);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = f.readAll();
        byKey[QString::number(data.size()) + QLatin1Char('|')
              + QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())] << p;
    }
    Groups out;
    for (QStringList g : qAsConst(byKey)) {
        if (g.size() < 2)
            continue;
        g.sort();
        out.insert(g);
    }
    return out;
}

} // namespace

class TestReFileSets : public QObject {
    Q_OBJECT
private slots:
    void largeSetsGroupAsAPlainHashDoes_data();
    void largeSetsGroupAsAPlainHashDoes();
    void equalGroupsComeInSizeThenHashOrder();
};

void TestReFileSets::largeSetsGroupAsAPlainHashDoes_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("files");
    QTest::newRow("6000 bytes, read whole by the probe") << qint64(6000) << 150;
    QTest::newRow("20000 bytes, same ends") << qint64(20000) << 150;
    QTest::newRow("200 KiB + 3, same ends") << qint64(200 * 1024 + 3) << 90;
}

void TestReFileSets::largeSetsGroupAsAPlainHashDoes()
{
    QFETCH(qint64, size);
    QFETCH(int, files);
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    // Copies of a few contents among files that differ only in the middle
    // (or, at 6000 bytes, everywhere but the ends): groups of 2, 3 and 70,
    // the last larger than a set read side by side.
    const QList<int> copiesOf{70, 3, 2};
    QStringList all;
    int n = 0;
    auto place = [&](const QByteArray& data) {
        const QString rel = QStringLiteral("相册 %1/深 %2/a/b/c/f%3.bin").arg(n % 3).arg(n % 5).arg(n);
        const QString p = n % 2 ? docs(rel) : (n % 3 ? downloads(rel) : music(rel));
        ++n;
        if (write(p, data))
            all << p;
    };
    for (int k = 0; k < copiesOf.size(); ++k)
        for (int c = 0; c < copiesOf.at(k); ++c)
            place(sameEnds(size, quint32(k)));
    while (n < files)
        place(sameEnds(size, quint32(100 + n)));
    QCOMPARE(all.size(), files);

    // A second name of a unique file is the same file, never its twin.
    const QString lone = all.last();
    const QString second = pictures(QStringLiteral("second name.bin"));
    QVERIFY(QDir().mkpath(pictures(QString())));
    QVERIFY(::link(QFile::encodeName(lone).constData(), QFile::encodeName(second).constData()) == 0);
    // A copy that cannot be read is left out of its group.
    const QString unreadable = all.at(5);
    kplat::faults::markUnreadable(unreadable);

    QStringList readable = all;
    readable.removeAll(unreadable);
    const Groups want = plainGroups(readable);
    QCOMPARE(want.size(), 3);
    const QList<ReFileGroup> groups = findDuplicateFiles(defaultScanRoots(), {});
    QCOMPARE(groupsOf(groups), want);
    for (const ReFileGroup& g : groups) {
        QFile f(g.files.first().absoluteFilePath);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(g.hash, QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(g.reclaimableBytes, qint64(g.files.size() - 1) * size);
    }
    // The largest group first.
    QCOMPARE(groups.first().files.size(), 69);
}

// Groups that free the same bytes come in one order on every scan: smaller
// files first, then by hash; every other field is what the files say.
void TestReFileSets::equalGroupsComeInSizeThenHashOrder()
{
    ktest::TestMachine m;
    QVERIFY(m.isValid());
    struct Want {
        qint64 size;
        int copies;
        quint32 seed;
    };
    // 24,000 bytes freed by three kinds of group, six groups of 9,000 bytes
    // of one size, and one larger group ahead of them all.
    const QList<Want> wants{{12000, 3, 1}, {24000, 2, 2}, {8000, 4, 3},  {9000, 2, 4},  {9000, 2, 5},
                            {9000, 2, 6},  {9000, 2, 7},  {9000, 2, 8},  {9000, 2, 9},  {50000, 2, 10}};
    for (int w = 0; w < wants.size(); ++w) {
        const QByteArray data = content(wants[w].seed, wants[w].size);
        // The first copy (in the first root) names the category.
        QVERIFY(write(docs(QStringLiteral("组 %1/原件.png").arg(w)), data));
        for (int c = 1; c < wants[w].copies; ++c)
            QVERIFY(write(music(QStringLiteral("组 %1/copy %2.zip").arg(w).arg(c)), data));
    }
    const QList<ReFileGroup> groups = findDuplicateFiles(defaultScanRoots(), {});
    QCOMPARE(groups.size(), wants.size());

    QList<std::tuple<qint64, qint64, QString>> order;   // freed (largest first), size, hash
    for (int i = 0; i < groups.size(); ++i) {
        const ReFileGroup& g = groups[i];
        QCOMPARE(g.title, QStringLiteral("汇总%1").arg(i + 1));
        QCOMPARE(g.category, QStringLiteral("image"));
        QStringList paths;
        for (const ReFileEntry& e : g.files) {
            const QFileInfo info(e.absoluteFilePath);
            QVERIFY2(info.isFile(), qPrintable(e.absoluteFilePath));
            QCOMPARE(e.fileName, info.fileName());
            QCOMPARE(e.size, info.size());
            QCOMPARE(e.lastModified, info.lastModified());
            paths << e.absoluteFilePath;
        }
        QStringList sorted = paths;
        sorted.sort();
        QCOMPARE(paths, sorted);
        QFile f(paths.first());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(g.hash, QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
        QCOMPARE(g.reclaimableBytes, qint64(g.files.size() - 1) * g.files.first().size);
        order << std::make_tuple(-g.reclaimableBytes, g.files.first().size, g.hash);
    }
    auto sortedOrder = order;
    std::sort(sortedOrder.begin(), sortedOrder.end());
    QCOMPARE(order, sortedOrder);
    // And the same again.
    const QList<ReFileGroup> again = findDuplicateFiles(defaultScanRoots(), {});
    QCOMPARE(again.size(), groups.size());
    for (int i = 0; i < groups.size(); ++i)
        QCOMPARE(again[i].hash, groups[i].hash);
}

QTEST_GUILESS_MAIN(TestReFileSets)
#include "tst_refilesets.moc"
