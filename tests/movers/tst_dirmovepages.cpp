// The folder mover's pages, offscreen, with the real engine on a machine
// whose D: is another file system: the result page's rows, checks and texts;
// the page's scan, one-click move with a folder that cannot be moved, single
// moves and restores, a target the user picked, the cached result with moved
// rows, and the working dialog that stays until its task has ended.

#include "kit/sizetext.h"
#include "movers/dirmoveengine.h"
#include "movers/moverhelpers.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "movers/ui/moverdialogs.h"
#include "platform/files.h"
#include "resources/resources.h"
#include "store/datamanager.h"
#include "store/movehistory.h"
#include "tests/movers/moverpagestest.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

#include <atomic>
#include <thread>

using moverstest::Dialogs;
using moverstest::waitUntil;

namespace {

// Maps every file under dir, searching subfolders and including hidden files, to the SHA-256 of
// its bytes. The key is the path relative to dir: mid(dir.size() + 1) drops the folder and its
// separator. Two folders with the same files therefore compare equal wherever they lie. A folder
// that is empty, or does not exist, gives an empty map, and the tests read that as "everything
// left".
QMap<QString, QByteArray> contentOf(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        QFile f(p);
        // An open that fails reads nothing, so that file is recorded with the hash of empty bytes
        // rather than being skipped.
        f.open(QIODevice::ReadOnly);
        out.insert(p.mid(dir.size() + 1), QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
    }
    return out;
}

// Gives the built-in entries distinct sizes. The compound assignment adds before it stores, so the
// first entry gets 6000, the second 7000, and so on in steps of 1000. For the five rows the tests
// expect, the total is 40000, and "pictures" (index 1) has 7000.
QList<DirMoveEntry> fiveEntries()
{
    QList<DirMoveEntry> list = buildDirMoveEntries();
    qint64 size = 5000;
    for (DirMoveEntry& e : list)
        e.size = size += 1000;
    return list;
}

} // namespace

// Each test gets a fresh machine from init(), whose D: is a separate file system. The server is
// started once for the whole class and answers the usage-event endpoint.
class TestDirMovePages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void newResultPage();
    void rowsChecksAndSummary();
    void rowClicksAndTexts();
    void oneClickMoveSkipsAFolderInUse();
    void oneClickMoveOfEmptyFoldersIsDone();
    void movedFolderRestoresFromItsRow();
    void moveToAPickedFolderAndBack();
    void cachedResultKeepsMovedRows();
    void workingDialogStaysUntilTheTaskEnds();

private:
    // Writes files into a standard folder; returns their bytes.
    qint64 fill(const QString& folder, int files, int seed);
    // Turns a folder name under the tester's Windows profile into its real path on the test
    // machine. Files are written there, and the scan looks there.
    QString folder(const QString& name) const;
    // The page shown with a finished scan.
    void scanned(DirMoveWidget& page);

    // Started in initTestCase and kept for all tests. Tests compare its request count before and
    // after a scan to see the usage event.
    ktest::TestServer m_server;
    // Recreated in every init() and destroyed in cleanup(), so no test sees another test's files
    // or drives.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

// The endpoint is given an OK reply up front, so the usage event sent after each scan succeeds.
void TestDirMovePages::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
    m_server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({}));
}

// Held results are dropped both before and after the machine is built. A cached scan or history
// from the previous test, or anything loaded while the machine was set up, cannot then leak into
// this test. The history table must exist before any page reads from it.
void TestDirMovePages::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    QVERIFY(ensureDirMoveHisTable());
}

// Order matters here. Injected faults are cleared first, and queued store writes are flushed while
// the machine still exists. Only then are the held results dropped and the machine torn down.
void TestDirMovePages::cleanup()
{
    kplat::faults::reset();
    CDataManager::instance()->flushBackgroundWrites();
    CDataManager::instance()->forgetHeldResults();
    m_machine.reset();
}

QString TestDirMovePages::folder(const QString& name) const
{
    return m_machine->path(QStringLiteral("C:\\Users\\tester\\") + name);
}

// File i gets 3000 + 1111·i + seed bytes, filled with one letter, and alternates between sub0 and
// sub1. For example, 6 files with seed 1 give 3001, 4112, 5223, 6334, 7445 and 8556, 34671 bytes
// in all. With 5 files, file3 lands in sub1, the file one test marks as in use.
qint64 TestDirMovePages::fill(const QString& dir, int files, int seed)
{
    qint64 bytes = 0;
    for (int i = 0; i < files; ++i) {
        const int size = 3000 + 1111 * i + seed;
        m_machine->writeFile(dir + QStringLiteral("/sub%1/file%2.bin").arg(i % 2).arg(i),
                             QByteArray(size, char('a' + (seed + i) % 26)));
        bytes += size;
    }
    return bytes;
}

// Shows the page at a fixed size, starts its scan, and waits for the scan, any cache restore and
// the history read to finish. Then it checks that the result page is current. A failed check here
// returns only from this helper, and the calling test carries on.
void TestDirMovePages::scanned(DirMoveWidget& page)
{
    page.resize(900, 560);
    page.show();
    page.startScan();
    // The histories are read off the GUI thread, beside the scan.
    QVERIFY(waitUntil([&] { return !page.isScanning() && !page.isRestoring() && page.isHistoryKnown(); }));
    QCOMPARE(page.stack()->currentWidget(), page.runPage());
    QVERIFY(!page.runPage()->isScanning());
}

// A freshly built result page starts in its scanning state, with no rows, a zero summary, the
// refresh button hidden and the default target on D:.
void TestDirMovePages::newResultPage()
{
    DirMoveRunWidget run;
    QVERIFY(run.isScanning());
    QCOMPARE(run.tree()->topLevelItemCount(), 0);
    QCOMPARE(run.summaryLabel()->text(), QStringLiteral("发现0项可优化，可释放<span style=\"color:#FF6767;\">0B</span>"));
    QCOMPARE(run.moveButton()->text(), QStringLiteral("扫描中"));
    QVERIFY(run.refreshButton()->isHidden());
    // targetPath() holds the machine's real path for D:, while the label shows it in the D:/ form
    // the user knows.
    QCOMPARE(run.targetPath(), m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移"));
    QCOMPARE(run.targetPathLabel()->text(), QStringLiteral("迁移到：D:/目录迁移"));
    QVERIFY(run.diskLabel()->text().endsWith(QStringLiteral("迁移目录不影响系统正常使用")));

    // One-click while scanning: nothing, no message.
    Dialogs dialogs;
    QSignalSpy clean(&run, &DirMoveRunWidget::cleanNowClicked);
    // The button says "扫描中" during the scan, and a click then neither emits nor shows any message.
    run.moveButton()->click();
    QCOMPARE(clean.count(), 0);
    QVERIFY(dialogs.messages.isEmpty());

    // Blanks, backslashes and a trailing separator.
    run.setTargetPath(QStringLiteral("  D:\\Apps\\备份\\ "));
    QCOMPARE(run.targetPath(), m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/Apps/备份"));
    QCOMPARE(run.targetPathLabel()->text(), QStringLiteral("迁移到：D:/Apps/备份"));
}

void TestDirMovePages::rowsChecksAndSummary()
{
    DirMoveRunWidget run;
    const QList<DirMoveEntry> entries = fiveEntries();
    qint64 total = 0;
    for (const DirMoveEntry& e : entries)
        total += e.size;
    // setEntries ends the scanning state. Rows start unchecked with "迁移" in the action column, and
    // the refresh button appears.
    run.setEntries(entries);
    QCOMPARE(run.tree()->topLevelItemCount(), 5);
    QCOMPARE(run.moveButton()->text(), QStringLiteral("一键迁移"));
    QVERIFY(!run.refreshButton()->isHidden());
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(run.tree()->topLevelItem(i)->checkState(0), Qt::Unchecked);
        QCOMPARE(run.tree()->topLevelItem(i)->text(3), QStringLiteral("迁移"));
    }
    // The summary gives the row count and the sum of the sizes, here 5 rows and 40000 bytes.
    const QString all = QStringLiteral("发现5项可优化，可释放<span style=\"color:#FF6767;\">%1</span>").arg(formatSizeNoSpace(total));
    QCOMPARE(run.summaryLabel()->text(), all);

    // Nothing checked: the one-click asks for a folder.
    {
        Dialogs dialogs;
        QSignalSpy clean(&run, &DirMoveRunWidget::cleanNowClicked);
        run.moveButton()->click();
        QCOMPARE(dialogs.messages, QStringList{QStringLiteral("请选择要迁移的目录！")});
        QCOMPARE(clean.count(), 0);
    }

    // A moved row: size 0, "还原", grey badge, never checked.
    run.setItemMoved(QStringLiteral("pictures"), true);
    QTreeWidgetItem* pictures = run.rowForKey(QStringLiteral("pictures"));
    QCOMPARE(pictures->text(3), QStringLiteral("还原"));
    QCOMPARE(pictures->data(2, DirMoveRunWidget::kShownSizeRole).toLongLong(), qint64(0));
    QCOMPARE(pictures->text(2), QStringLiteral("0B"));
    QCOMPARE(run.sizeForKey(QStringLiteral("pictures")), entries[1].size);
    pictures->setCheckState(0, Qt::Checked);
    QCOMPARE(pictures->checkState(0), Qt::Unchecked);
    // The summary counts what can still move, whatever is checked.
    QCOMPARE(run.summaryLabel()->text(), QStringLiteral("发现4项可优化，可释放<span style=\"color:#FF6767;\">%1</span>")
                                             .arg(formatSizeNoSpace(total - entries[1].size)));

    // Select-all leaves the moved row out; the selection is the others.
    run.selectAllCheckBox()->setChecked(true);
    QCOMPARE(pictures->checkState(0), Qt::Unchecked);
    QCOMPARE(run.selectedEntries().size(), 4);
    run.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    QVERIFY(!run.selectAllCheckBox()->isChecked());
    run.tree()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    QVERIFY(run.selectAllCheckBox()->isChecked());
    QSignalSpy clean(&run, &DirMoveRunWidget::cleanNowClicked);
    // With a non-empty selection the click emits cleanNowClicked once and shows no message.
    run.moveButton()->click();
    QCOMPARE(clean.count(), 1);

    // Back and forth.
    run.setItemMoved(QStringLiteral("pictures"), false);
    QCOMPARE(pictures->text(3), QStringLiteral("迁移"));
    QCOMPARE(pictures->data(2, DirMoveRunWidget::kShownSizeRole).toLongLong(), entries[1].size);
    QVERIFY(!run.selectAllCheckBox()->isChecked());   // the new row is not checked

    // Every row moved: nothing to offer.
    for (const DirMoveEntry& e : entries)
        run.setItemMoved(e.key, true);
    QCOMPARE(run.summaryLabel()->text(), QStringLiteral("发现0项可优化，可释放<span style=\"color:#FF6767;\">0B</span>"));
    QVERIFY(!run.selectAllCheckBox()->isChecked());
    QVERIFY(run.selectedEntries().isEmpty());
    // An unknown key changes no row, and sizeForKey answers 0 for it.
    run.setItemMoved(QStringLiteral("nothing"), true);   // no such row: only the texts
    QCOMPARE(run.sizeForKey(QStringLiteral("nothing")), qint64(0));
}

// During a scan, snapshots can carry more items than there are rows. Action clicks are ignored
// until setEntries ends the scan.
void TestDirMovePages::rowClicksAndTexts()
{
    DirMoveRunWidget run;
    const QList<DirMoveEntry> entries = fiveEntries();
    run.startScanning(entries);
    QSignalSpy clicked(&run, &DirMoveRunWidget::moveItemClicked);
    run.onTreeItemClicked(run.tree()->topLevelItem(0), 3);   // during the scan
    QCOMPARE(clicked.count(), 0);

    // A snapshot with more items than rows fills the rows; the summary
    // counts every item.
    DirMoveScanProgress p;
    p.items = entries;
    p.items.append(DirMoveEntry{QStringLiteral("extra"), QStringLiteral("额外"), QStringLiteral("/x"), 7});
    p.totalBytes = 123456;
    run.updateScanProgress(p);
    QCOMPARE(run.tree()->topLevelItemCount(), 5);
    QCOMPARE(run.tree()->topLevelItem(2)->text(2), formatSizeNoSpace(entries[2].size));
    QCOMPARE(run.summaryLabel()->text(), QStringLiteral("发现6项可优化，可释放<span style=\"color:#FF6767;\">120.56KB</span>"));
    // The path column shows the Windows form of the folder, not the machine's real path.
    QCOMPARE(run.tree()->topLevelItem(0)->text(1), QStringLiteral("C:/Users/tester/Downloads"));

    // setEntries leaves the scanning state, so a later snapshot is ignored and the summary stays
    // as it was.
    run.setEntries(entries);
    const QString before = run.summaryLabel()->text();
    run.updateScanProgress(p);   // not scanning: ignored
    QCOMPARE(run.summaryLabel()->text(), before);
    // Only column 3, the action column, emits moveItemClicked, carrying the row's key. A moved row
    // emits too, and the page turns that click into a restore.
    for (int column = 0; column < 3; ++column)
        run.onTreeItemClicked(run.tree()->topLevelItem(1), column);
    QCOMPARE(clicked.count(), 0);
    run.onTreeItemClicked(run.tree()->topLevelItem(1), 3);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(clicked[0][0].toString(), QStringLiteral("pictures"));
    run.setItemMoved(QStringLiteral("pictures"), true);   // a moved row's "还原" asks too
    run.onTreeItemClicked(run.tree()->topLevelItem(1), 3);
    QCOMPARE(clicked.count(), 2);
}

// Downloads gets 6 files (34671 bytes) and Music 5. Music's sub1/file3.bin is marked in use, so
// only Downloads can fully move. Both folders are hashed first so their contents can be compared
// afterwards.
void TestDirMovePages::oneClickMoveSkipsAFolderInUse()
{
    const QString downloads = folder(QStringLiteral("Downloads"));
    const QString music = folder(QStringLiteral("Music"));
    const qint64 downloadBytes = fill(downloads, 6, 1);
    fill(music, 5, 2);
    const auto musicBefore = contentOf(music);
    const auto downloadsBefore = contentOf(downloads);
    kplat::faults::markInUse(music + QStringLiteral("/sub1/file3.bin"));

    DirMoveWidget page;
    // The event count is taken before the scan, so the wait below looks for exactly one new usage
    // event.
    const int eventsBefore = m_server.requests(QStringLiteral("/v1/appar/point")).size();
    scanned(page);
    DirMoveRunWidget* run = page.runPage();
    QCOMPARE(run->sizeForKey(QStringLiteral("downloads")), downloadBytes);
    // After the scan, the page sets its own target, D:/目录迁移文件夹, in place of the result page's
    // default.
    const QString root = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹");
    QCOMPARE(run->targetPath(), root);
    // The scan's usage event.
    QVERIFY(m_server.waitForRequests(QStringLiteral("/v1/appar/point"), eventsBefore + 1));
    QCOMPARE(m_server.requests(QStringLiteral("/v1/appar/point")).last().json.value("module").toString(),
             QStringLiteral("dir_migrate"));

    run->rowForKey(QStringLiteral("downloads"))->setCheckState(0, Qt::Checked);
    run->rowForKey(QStringLiteral("music"))->setCheckState(0, Qt::Checked);
    Dialogs dialogs;
    // busy runs while the working dialog is up. It calls preScan as the start-up queue would,
    // records whether that started a scan or restore, and returns whether the page is still
    // moving; busyWhileWorking collects that value.
    bool loadedDuringMove = true;
    dialogs.busy = [&] {
        // The start-up queue reaching the page meanwhile waits for the move.
        page.preScan();
        loadedDuringMove = page.isScanning() || page.isRestoring();
        return page.isMoving();
    };
    QSignalSpy clean(&page, &DirMoveWidget::cleanNowClicked);
    run->moveButton()->click();
    // The preScan during the move was put off, not run.
    QVERIFY(!loadedDuringMove);

    QCOMPARE(dialogs.working, QStringList{QStringLiteral("目录正在迁移中，请稍后")});
    QCOMPARE(dialogs.busyWhileWorking, QList<bool>{true});
    QVERIFY(!page.isMoving());
    QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("目录迁移完成")});
    // The done text counts only the folder that moved, 34671 bytes. The folder that failed is
    // reported separately, by its display name and reason.
    QCOMPARE(dialogs.doneDetails, QStringList{QStringLiteral("本次迁移为您迁移空间%1").arg(formatSizeCompact(downloadBytes))});
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages[0], QStringLiteral("以下目录迁移失败：\n音乐：无法删除源子目录"));
    QCOMPARE(clean.count(), 1);

    // One history row, for the folder that moved; the other is untouched.
    const QList<DirMoveRecord> rows = CDataManager::instance()->dirMoveRecords();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].itemKey, QStringLiteral("downloads"));
    // The record's target holds the same relative paths and hashes that Downloads held. The source
    // is empty, and Music is byte for byte as before.
    QCOMPARE(contentOf(rows[0].targetPath), downloadsBefore);
    QVERIFY(contentOf(downloads).isEmpty());
    QCOMPARE(contentOf(music), musicBefore);
    QCOMPARE(run->rowForKey(QStringLiteral("downloads"))->text(3), QStringLiteral("还原"));
    QCOMPARE(run->rowForKey(QStringLiteral("music"))->text(3), QStringLiteral("迁移"));
    QVERIFY(page.engine()->isMoved(QStringLiteral("downloads")));
    QVERIFY(!page.engine()->isMoved(QStringLiteral("music")));
    // The load put off during the move shows the cached result, moved row
    // included, without a scan.
    QVERIFY(waitUntil([&] { return !page.isRestoring(); }));
    QTest::qWait(50);
    QVERIFY(waitUntil([&] { return !page.isRestoring() && !page.isScanning(); }));
    QCOMPARE(run->rowForKey(QStringLiteral("downloads"))->text(3), QStringLiteral("还原"));
    // The cache keeps all five entries, with the moved downloads folder first and at size 0.
    const QList<DirMoveEntry> cached = CDataManager::instance()->dirMoveItems();
    QCOMPARE(cached.size(), 5);
    QCOMPARE(cached.first().key, QStringLiteral("downloads"));
    QCOMPARE(cached.first().size, qint64(0));
}

// Folders with nothing in them move too, and the user is told so.
void TestDirMovePages::oneClickMoveOfEmptyFoldersIsDone()
{
    // Only an empty Music folder exists, so its row scans at 0 bytes. It still moves, gets a
    // record and a done message with 0, and no failure.
    QVERIFY(QDir().mkpath(folder(QStringLiteral("Music"))));
    DirMoveWidget page;
    scanned(page);
    DirMoveRunWidget* run = page.runPage();
    QCOMPARE(run->sizeForKey(QStringLiteral("music")), qint64(0));
    run->rowForKey(QStringLiteral("music"))->setCheckState(0, Qt::Checked);
    Dialogs dialogs;
    run->moveButton()->click();
    QVERIFY(page.engine()->isMoved(QStringLiteral("music")));
    QCOMPARE(CDataManager::instance()->dirMoveRecords().size(), 1);
    QCOMPARE(dialogs.messages, QStringList());
    QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("目录迁移完成")});
    QCOMPARE(dialogs.doneDetails, QStringList{QStringLiteral("本次迁移为您迁移空间%1").arg(formatSizeCompact(0))});
}

// fill gives 3003 + 4114 + 5225 + 6336 = 18678 bytes. The move is made by a separate engine in its
// own scope, standing for an earlier run of the program.
void TestDirMovePages::movedFolderRestoresFromItsRow()
{
    const QString videos = folder(QStringLiteral("Videos"));
    const qint64 bytes = fill(videos, 4, 3);
    const auto before = contentOf(videos);
    {
        // A move made in an earlier run of the program.
        DirMoveEngine earlier;
        DirMoveEntry e;
        for (const DirMoveEntry& x : buildDirMoveEntries())
            if (x.key == QLatin1String("videos"))
                e = x;
        e.size = bytes;
        QString error;
        QVERIFY2(earlier.moveDirEntry(e, m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹"), &error),
                 qPrintable(error));
        // Queued events from that engine are handled before it goes out of scope.
        QCoreApplication::processEvents();
    }
    // Held results are dropped so the page has to read the move history back from the store.
    CDataManager::instance()->forgetHeldResults();
    QVERIFY(contentOf(videos).isEmpty());

    DirMoveWidget page;
    scanned(page);
    DirMoveRunWidget* run = page.runPage();
    QTreeWidgetItem* row = run->rowForKey(QStringLiteral("videos"));
    // Since the scan found the source empty, the row shows "还原" and 0B.
    QCOMPARE(row->text(3), QStringLiteral("还原"));
    QCOMPARE(row->text(2), QStringLiteral("0B"));

    Dialogs dialogs;
    // A click on a moved row's action restores it, using the working and done dialogs with restore
    // texts.
    run->onTreeItemClicked(row, 3);
    QCOMPARE(dialogs.working, QStringList{QStringLiteral("目录正在还原中，请稍后")});
    QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("目录还原完成")});
    // The folder was empty when scanned: the size the move recorded.
    QCOMPARE(dialogs.doneDetails, QStringList{QStringLiteral("本次还原为您还原空间%1").arg(formatSizeCompact(bytes))});
    QVERIFY(dialogs.messages.isEmpty());
    QCOMPARE(contentOf(videos), before);
    QVERIFY(CDataManager::instance()->dirMoveRecords().isEmpty());
    QCOMPARE(row->text(3), QStringLiteral("迁移"));
    QVERIFY(!page.engine()->isMoved(QStringLiteral("videos")));
}

void TestDirMovePages::moveToAPickedFolderAndBack()
{
    // fill gives 3004 + 4115 + 5226 + 6337 + 7448 = 26130 bytes.
    const QString pictures = folder(QStringLiteral("Pictures"));
    const qint64 bytes = fill(pictures, 5, 4);
    const auto before = contentOf(pictures);
    DirMoveWidget page;
    scanned(page);
    DirMoveRunWidget* run = page.runPage();
    const QString picked = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/我的备份/图片");
    // A user-picked target with backslashes and a trailing separator is normalised like the
    // default.
    run->setTargetPath(QStringLiteral("D:\\我的备份\\图片\\"));
    QCOMPARE(run->targetPath(), picked);

    Dialogs dialogs;
    run->onTreeItemClicked(run->rowForKey(QStringLiteral("pictures")), 3);
    QCOMPARE(dialogs.doneTitles, QStringList{QStringLiteral("目录迁移完成")});
    QCOMPARE(dialogs.doneDetails, QStringList{QStringLiteral("本次迁移为您迁移空间%1").arg(formatSizeCompact(bytes))});
    const QList<DirMoveRecord> rows = CDataManager::instance()->dirMoveRecords();
    QCOMPARE(rows.size(), 1);
    // The folder moves into a subfolder with its own name under the picked target, not into the
    // target itself.
    QCOMPARE(rows[0].targetPath, picked + QStringLiteral("/Pictures"));
    QCOMPARE(contentOf(picked + QStringLiteral("/Pictures")), before);
    // The cache keeps the moved folder at size 0.
    for (const DirMoveEntry& e : CDataManager::instance()->dirMoveItems())
        if (e.key == QLatin1String("pictures"))
            QCOMPARE(e.size, qint64(0));

    // A second click on the same row restores it. The folder's contents come back, the target
    // subfolder is gone, and the record is removed.
    run->onTreeItemClicked(run->rowForKey(QStringLiteral("pictures")), 3);
    QCOMPARE(dialogs.doneTitles.last(), QStringLiteral("目录还原完成"));
    QCOMPARE(dialogs.doneDetails.last(), QStringLiteral("本次还原为您还原空间%1").arg(formatSizeCompact(bytes)));
    QCOMPARE(contentOf(pictures), before);
    QVERIFY(!QFileInfo::exists(picked + QStringLiteral("/Pictures")));
    QVERIFY(CDataManager::instance()->dirMoveRecords().isEmpty());
    QVERIFY(dialogs.messages.isEmpty());

    // A move that fails says why.
    run->setTargetPath(pictures + QStringLiteral("/inside"));
    run->onTreeItemClicked(run->rowForKey(QStringLiteral("pictures")), 3);
    QCOMPARE(dialogs.messages, QStringList{QStringLiteral("“图片”迁移失败：目标目录不能位于要迁移的目录之内")});
    QCOMPARE(dialogs.doneTitles.size(), 2);
    QCOMPARE(contentOf(pictures), before);
}

void TestDirMovePages::cachedResultKeepsMovedRows()
{
    // The cache is seeded with music at size 0, plus a history record for it, as if music had
    // already moved. The write is flushed and held results are dropped, so the page must load both
    // back from the store.
    QList<DirMoveEntry> entries = fiveEntries();
    entries[3].size = 0;   // music, moved
    CDataManager* dm = CDataManager::instance();
    dm->setDirMoveCache(entries, true);
    QVERIFY(dm->addDirMoveRecord(entries[3], entries[3].path,
                                 m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹/Music")));
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();

    DirMoveWidget page;
    // preScan finds the cached result, so no scan starts and the page stays on its home page; the
    // cached result is only held.
    page.preScan();   // the start-up queue: cache found, no scan, no page switch
    QVERIFY(waitUntil([&] { return !page.isRestoring() && page.isHistoryKnown(); }));
    QVERIFY(!page.isScanning());
    QCOMPARE(page.stack()->currentWidget(), page.homePage());
    QVERIFY(!page.runPage()->isScanning());

    // restoreCachedResult switches to the result page. The cached rows are shown there, music as
    // moved with 0B, and downloads keeps its cached size.
    page.restoreCachedResult();   // entering the row
    QVERIFY(waitUntil([&] { return page.stack()->currentWidget() == page.runPage(); }));
    DirMoveRunWidget* run = page.runPage();
    QCOMPARE(run->tree()->topLevelItemCount(), 5);
    QCOMPARE(run->rowForKey(QStringLiteral("music"))->text(3), QStringLiteral("还原"));
    QCOMPARE(run->rowForKey(QStringLiteral("music"))->text(2), QStringLiteral("0B"));
    QCOMPARE(run->sizeForKey(QStringLiteral("downloads")), entries[0].size);
    QVERIFY(!page.isScanning());
    QVERIFY(page.showCachedResult());
}

void TestDirMovePages::workingDialogStaysUntilTheTaskEnds()
{
    // The dialog needs a shown parent window to be placed over.
    QWidget host;
    host.resize(900, 600);
    host.show();
    // The release flag is an atomic owned jointly through a shared pointer. Both the timer lambda
    // and the task lambda hold it, and the task polls it while the GUI sets it.
    auto release = std::make_shared<std::atomic_bool>(false);
    bool stayedOpen = false;
    int seenDialogs = 0;
    // ModalHand sees every modal widget. Only the one with a progressMessage label is the working
    // dialog; any other widget is left alone.
    ktest::ModalHand hand([&](QWidget* w) {
        if (!w->findChild<QLabel*>(QStringLiteral("progressMessage")))
            return;
        ++seenDialogs;
        // Neither the cross, "关闭", Escape nor a close request ends it.
        ktest::pressButton(w, QStringLiteral("×"));
        ktest::pressButton(w, QStringLiteral("关闭"));
        QTest::keyClick(w, Qt::Key_Escape);
        w->close();
        // 300 ms after every way of closing has been tried, the timer records whether the dialog
        // is still visible and only then lets the task finish.
        QTimer::singleShot(300, w, [w, release, &stayedOpen] {
            stayedOpen = w->isVisible();
            release->store(true);
        });
    });
    // The task reports some progress and then waits for the release. Because the dialog cannot end
    // before the task returns, it is seen exactly once and is still open after the close attempts.
    const bool ok = runDirMoveDialog(&host, 1000, false, [release](const MoveProgressCallback& progress) {
        progress(400);
        while (!release->load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    QVERIFY(ok);
    QCOMPARE(seenDialogs, 1);
    QVERIFY(stayedOpen);

    // A task that fails: the call says so after the dialog ended itself.
    QVERIFY(!runDirMoveDialog(&host, 1000, true, [](const MoveProgressCallback&) { return false; }));
}

// Builds a QApplication-based main that runs every private slot of the class in order.
QTEST_MAIN(TestDirMovePages)
#include "tst_dirmovepages.moc"
