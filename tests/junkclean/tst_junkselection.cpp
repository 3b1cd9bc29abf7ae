// The selection inside a junk result (check states, whole-item selection that
// passes over the risky rows) and the bookkeeping after a clean: what a result
// still holds must be what is left on the disk, after a full clean, a clean
// that failed half-way and a clean of a result restored from the cache.

#include "junkclean/cleanaccounting.h"
#include "junkclean/junkselection.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"
#include "junkfixture.h"

#include <QFileInfo>
#include <QtTest>

using junkfixture::bytesOnDisk;
using junkfixture::chosenFiles;
using junkfixture::findMutable;

namespace {

QString u(const char* s)
{
    return QString::fromUtf8(s);
}



const CCleanSubItem* findSub(const CCleanItem& item, const QString& name)
{
    for (const CCleanSubItem& s : item.subItems)
        if (s.name == name)
            return &s;
    return nullptr;
}

// Every item of the result holds exactly the bytes of its files still on the
// disk, at every level.
void verifyMatchesDisk(const CCleanScanResult& r)
{
    for (const CCleanItem& i : r.softwareItems) {
        QCOMPARE(i.size, bytesOnDisk(i.paths));
        for (const CCleanSubItem& s : i.subItems) {
            QCOMPARE(s.size, bytesOnDisk(s.paths));
            for (const CCleanChildItem& c : s.children)
                QCOMPARE(c.size, bytesOnDisk(c.paths));
        }
    }
}

} // namespace

class TestJunkSelection : public QObject {
    Q_OBJECT
private slots:
    void init() { CDataManager::instance()->forgetHeldResults(); }
    void cleanup()
    {
        kplat::faults::reset();
        kplat::Registry::allowAllWrites();
        CDataManager::instance()->forgetHeldResults();
    }

    void checkState_data();
    void checkState();
    void wholeItemPassesOverRiskyRows();
    void fixedSystemEntriesMatchTheScan();
    void accountingAfterCleanThatFailedHalfWay();
    void accountingAfterCleanOfRestoredResult();
};

void TestJunkSelection::checkState_data()
{
    // Each sub-item: size and selected bytes ("s:b"); a sub-item with "c" has
    // two children of half its size, the first selected when b > 0.
    QTest::addColumn<QStringList>("subs");
    QTest::addColumn<bool>("itemChecked");
    QTest::addColumn<int>("state");
    QTest::newRow("no sub-items, checked") << QStringList() << true << int(Qt::Checked);
    QTest::newRow("no sub-items, unchecked") << QStringList() << false << int(Qt::Unchecked);
    QTest::newRow("all wholly selected") << QStringList{"10:10", "5:5"} << false << int(Qt::Checked);
    QTest::newRow("one selected, one not") << QStringList{"10:10", "5:0"} << true << int(Qt::PartiallyChecked);
    QTest::newRow("one partly selected") << QStringList{"10:10", "8:c"} << true << int(Qt::PartiallyChecked);
    QTest::newRow("none selected") << QStringList{"10:0", "5:0"} << true << int(Qt::Unchecked);
    QTest::newRow("empty rows do not count against") << QStringList{"10:10", "0:0", "0:0"} << true << int(Qt::Checked);
    QTest::newRow("only empty rows") << QStringList{"0:0", "0:0"} << true << int(Qt::Unchecked);
}

void TestJunkSelection::checkState()
{
    QFETCH(QStringList, subs);
    QFETCH(bool, itemChecked);
    QFETCH(int, state);
    CCleanItem item;
    item.checked = itemChecked;
    item.size = 7;
    for (const QString& d : subs) {
        const QStringList parts = d.split(QLatin1Char(':'));
        CCleanSubItem s;
        s.size = parts.at(0).toLongLong();
        if (parts.at(1) == QLatin1String("c")) {
            CCleanChildItem a, b;
            a.size = b.size = s.size / 2;
            a.checked = true;
            b.checked = false;
            s.children = {a, b};
        } else {
            s.checked = parts.at(1).toLongLong() > 0;
        }
        item.subItems.append(s);
    }
    QCOMPARE(int(itemCheckState(item)), state);
}

void TestJunkSelection::wholeItemPassesOverRiskyRows()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const ktest::TestMachine& m = fx.m;
    CCleanScanResult r = CDataManager::instance()->scanJunk();
    CCleanItem* tmp = findMutable(r.softwareItems, u("临时文件"));
    QVERIFY(tmp);
    const QString download = m.path(QStringLiteral("C:\\Users\\tester\\Downloads\\big.iso"));
    QVERIFY(tmp->paths.contains(download));
    QVERIFY(isOptInSubItem(u("下载目录")));
    QVERIFY(!isOptInSubItem(u("系统临时文件")));   // medium risk: chosen with its item
    QVERIFY(!isOptInSubItem(u("用户临时文件")));

    setWholeItemSelected(tmp, false);
    QVERIFY(!tmp->checked);
    QVERIFY(tmp->selectedPaths.isEmpty());
    QCOMPARE(selectedGroupBytes(*tmp), qint64(0));
    QCOMPARE(itemCheckState(*tmp), Qt::Unchecked);

    setWholeItemSelected(tmp, true);
    QVERIFY(tmp->checked);
    QVERIFY(!tmp->selectedPaths.contains(download));
    QCOMPARE(bytesOnDisk(tmp->selectedPaths), tmp->size - 2000);
    QCOMPARE(selectedGroupBytes(*tmp), tmp->size - 2000);
    QVERIFY(!findSub(*tmp, u("下载目录"))->checked);
    QVERIFY(findSub(*tmp, u("系统临时文件"))->checked);
    // The Downloads folder holds bytes and is not chosen: the box says so.
    QCOMPARE(itemCheckState(*tmp), Qt::PartiallyChecked);

    // A restored item (no file lists) takes the same flags and no paths.
    CCleanItem restored = *tmp;
    restored.paths.clear();
    restored.selectedPaths.clear();
    for (CCleanSubItem& s : restored.subItems) {
        s.paths.clear();
        s.selectedPaths.clear();
        s.checked = false;
    }
    setWholeItemSelected(&restored, true);
    QVERIFY(restored.checked);
    QVERIFY(restored.selectedPaths.isEmpty());
    QVERIFY(!findSub(restored, u("下载目录"))->checked);
    QCOMPARE(selectedGroupBytes(restored), tmp->size - 2000);
}

void TestJunkSelection::fixedSystemEntriesMatchTheScan()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const QList<CCleanItem> fixed = fixedJunkSystemItems();
    QStringList names;
    for (const CCleanItem& i : fixed) {
        names << i.name;
        QCOMPARE(i.size, qint64(0));
        QVERIFY(!i.checked);
        QVERIFY(!i.icon.isEmpty());
    }
    QCOMPARE(names, QStringList({u("回收站"), u("虚拟内存"), u("休眠文件"), u("内存转储文件"), u("缩略图缓存"),
                                 u("Windows更新缓存")}));
    // Every system item of a scan replaces its fixed entry.
    const CCleanScanResult r = CDataManager::instance()->scanJunk();
    QCOMPARE(r.systemItems.size(), 6);
    for (const CCleanItem& i : r.systemItems)
        QVERIFY2(findJunkItem(fixed, i.name, i.source), qPrintable(i.name + QLatin1Char(' ') + i.source));
}

void TestJunkSelection::accountingAfterCleanThatFailedHalfWay()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const ktest::TestMachine& m = fx.m;
    const junkfixture::Expected& e = fx.e;
    CDataManager* dm = CDataManager::instance();
    const CCleanScanResult r = dm->scanJunk();
    const QString busy = m.path(QString::fromLatin1(junkfixture::local()) + "D3DSCache\\shader.bin");
    kplat::faults::markInUse(busy);

    const JunkCleanLedger ledger = measureCleanSelection(r);
    QVERIFY(ledger.fileSizes.contains(busy));
    QStringList messages;
    qint64 freed = 0;
    QVERIFY(!dm->cleanJunk(r, &messages, &freed));
    QVERIFY(!cleanNeedsRescan(r));
    const CCleanScanResult after = accountForClean(r, ledger, JunkProbes::measure(), nullptr);

    verifyMatchesDisk(after);
    // What was freed on C left the totals, and so did D's recycle bin
    // (emptied, freeing nothing on C) and the page file, which goes at the
    // next start of the system; the file in use stays, still chosen.
    QCOMPARE(r.totalBytes - after.totalBytes, freed + (e.recycleBin - e.recycleBinOnC) + e.pageFile);
    const CCleanItem* sys = junkfixture::findItem(after.softwareItems, u("系统缓存"));
    QVERIFY(sys && sys->checked);
    QCOMPARE(sys->selectedPaths, QStringList{busy});
    QCOMPARE(selectedGroupBytes(*sys), qint64(700));
    // Unchosen files are untouched and keep their place.
    const CCleanItem* tmp = junkfixture::findItem(after.softwareItems, u("临时文件"));
    QVERIFY(tmp && !tmp->checked);
    QCOMPARE(tmp->size, qint64(2000));
    QCOMPARE(findSub(*tmp, u("下载目录"))->size, qint64(2000));
    // The probe items take their new figures: emptied, moved, switched off.
    for (const CCleanItem& i : after.systemItems) {
        QCOMPARE(i.size, qint64(0));
        QVERIFY(!i.checked);
    }
    QCOMPARE(after.selectedBytes, qint64(700));

    // A second clean of the kept result claims only the file still there.
    kplat::faults::reset();
    const JunkCleanLedger again = measureCleanSelection(after);
    QVERIFY(dm->cleanJunk(after, &messages, &freed));
    QCOMPARE(freed, qint64(700));
    const CCleanScanResult last = accountForClean(after, again, JunkProbes::measure(), nullptr);
    QCOMPARE(last.selectedBytes, qint64(0));
    verifyMatchesDisk(last);
}

void TestJunkSelection::accountingAfterCleanOfRestoredResult()
{
    junkfixture::Machine fx;
    QVERIFY(fx.ok);
    const junkfixture::Expected& e = fx.e;
    CDataManager* dm = CDataManager::instance();
    dm->setCleanScanResult(dm->scanJunk(), true);
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();
    QVERIFY(dm->loadCleanScanResult());
    const CCleanScanResult restored = dm->cleanScanResult();
    QVERIFY(cleanNeedsRescan(restored));

    const JunkCleanLedger ledger = measureCleanSelection(restored);
    QVERIFY(ledger.fileSizes.isEmpty());
    QStringList messages;
    qint64 freed = 0;
    QVERIFY(dm->cleanJunk(restored, &messages, &freed));
    QVERIFY(freed > 0);
    const CCleanScanResult scanned = dm->scanJunk();
    const CCleanScanResult after = accountForClean(restored, ledger, JunkProbes::measure(), &scanned);

    QCOMPARE(restored.totalBytes - after.totalBytes, freed + (e.recycleBin - e.recycleBinOnC) + e.pageFile);
    for (const CCleanItem& i : after.softwareItems) {
        const CCleanItem* now = junkfixture::findItem(scanned.softwareItems, i.name);
        const CCleanItem* before = junkfixture::findItem(restored.softwareItems, i.name);
        QVERIFY(before);
        if (!before->checked) {
            QCOMPARE(i.size, before->size);   // not cleaned: as it was
            continue;
        }
        QCOMPARE(i.size, now ? now->size : 0);
        QCOMPARE(selectedGroupBytes(i), qint64(0));
    }
    QCOMPARE(after.selectedBytes, qint64(0));
}

QTEST_MAIN(TestJunkSelection)
#include "tst_junkselection.moc"
