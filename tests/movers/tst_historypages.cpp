// The three mover pages over a clean.db whose move histories cannot be read
// (damaged or another program's tables): each says so with the database's
// words, offers no move or restore, and moves nothing when asked anyway;
// the damaged file is left as it was.

#include "movers/dirmoveengine.h"
#include "movers/filemover.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "movers/ui/filemoverunwidget.h"
#include "movers/ui/filemovewidget.h"
#include "movers/ui/softwaremoverunwidget.h"
#include "movers/ui/softwaremovewidget.h"
#include "resources/resources.h"
#include "store/datamanager.h"
#include "tests/movers/moverpagestest.h"
#include "tests/store/storetest.h"
#include "tests/support/testserver.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

using namespace moverstest;

namespace {

// Every history-read failure that the pages and engines show is expected to begin with this text.
// The checks below also require the database's own message after it.
const QString kPrefix = QStringLiteral("搬家记录读取失败：");

// Passes only when the text starts with kPrefix and has at least one more character. For example,
// kPrefix followed by the database's reason passes, but kPrefix alone fails.
bool saysUnreadable(const QString& text)
{
    return text.startsWith(kPrefix) && text.size() > kPrefix.size();
}

// Returns the whole file, or an empty array when the file cannot be opened, so a missing file
// makes a byte comparison fail instead of stopping the test.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHistoryPages : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pagesRefuseMovesWithoutTheirHistory_data();
    void pagesRefuseMovesWithoutTheirHistory();
    void enginesRefuseMovesWithoutTheirHistory();
    void readableHistoryLeavesThePagesAsTheyWere();

private:
    // Started once in initTestCase and shared by every test function.
    ktest::TestServer m_server;
    // Replaced by a fresh machine before each test function and dropped after it.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestHistoryPages::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(ktest::startAsProgramServer(m_server, &error), qPrintable(error));
    // Every request to this path gets an OK reply with an empty body, for all test functions.
    m_server.setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({}));
}

void TestHistoryPages::init()
{
    m_machine = storetest::freshMachine();
}

void TestHistoryPages::cleanup()
{
    // Pending background writes are flushed and held results dropped while the machine still
    // exists. This keeps anything written or cached in one test out of the next test's fresh
    // machine.
    CDataManager::instance()->flushBackgroundWrites();
    CDataManager::instance()->forgetHeldResults();
    m_machine.reset();
}

void TestHistoryPages::pagesRefuseMovesWithoutTheirHistory_data()
{
    // Each row names a kind of damage that writeEarlierCleanDb gives clean.db: cut short, garbled
    // pages, or another program's tables.
    QTest::addColumn<QString>("damage");
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("garbled pages") << "garbled";
    QTest::newRow("foreign schema") << "foreign";
}

void TestHistoryPages::pagesRefuseMovesWithoutTheirHistory()
{
    QFETCH(QString, damage);
    // The written bytes are kept so the end of the test can show the damaged file was left as it
    // was. An empty result would make that comparison prove nothing, hence the check.
    const QByteArray bytes = storetest::writeEarlierCleanDb(damage);
    QVERIFY(!bytes.isEmpty());
    const QString downloads = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    QVERIFY(m_machine->writeFile(downloads + QStringLiteral("/keep.bin"), QByteArray(5000, 'k')));
    const QString program = m_machine->path(QStringLiteral("C:\\Program Files\\Foo"));
    QVERIFY(m_machine->writeFile(program + QStringLiteral("/foo.exe"), QByteArray(3000, 'f')));
    // Records the messages and working dialogs the pages raise, so each refused move can be
    // checked for exactly what it showed.
    Dialogs dialogs;

    // The folder mover.
    {
        DirMoveWidget page;
        page.resize(900, 560);
        page.show();
        page.startScan();
        // Waits until the history is known and neither scan nor restore is running, so the label,
        // button and rows checked next no longer change.
        QVERIFY(waitUntil([&] { return page.isHistoryKnown() && !page.isScanning() && !page.isRestoring(); }));
        DirMoveRunWidget* run = page.runPage();
        QVERIFY2(saysUnreadable(run->historyError()), qPrintable(run->historyError()));
        QVERIFY(run->historyErrorLabel()->isVisibleTo(&page));
        QCOMPARE(run->historyErrorLabel()->text(), run->historyError());
        QVERIFY(!run->moveButton()->isEnabled());
        QVERIFY(run->tree()->topLevelItemCount() > 0);
        // Every row is checked, so a single row with text in its fourth column fails the test.
        for (int i = 0; i < run->tree()->topLevelItemCount(); ++i)
            QCOMPARE(run->tree()->topLevelItem(i)->text(3), QString());
        // Asked all the same, it says why and moves nothing.
        emit run->moveItemClicked(QStringLiteral("downloads"));
        // Exactly one message, equal to the label's text, and no working dialog mean the click was
        // refused before any move began. The file's bytes confirm it.
        QCOMPARE(dialogs.messages, QStringList{run->historyError()});
        QVERIFY(dialogs.working.isEmpty());
        QCOMPARE(fileBytes(downloads + QStringLiteral("/keep.bin")), QByteArray(5000, 'k'));
    }

    // The program mover.
    {
        dialogs.messages.clear();
        SoftwareMoveItem foo;
        foo.name = QStringLiteral("Foo");
        foo.path = QStringLiteral("C:/Program Files/Foo");
        foo.size = 3000;
        // Seeds the program list with Foo alone, so the page has a single row to refuse. The
        // row-count wait below relies on this.
        CDataManager::instance()->setSoftwareMoveCache({foo}, false);
        SoftwareMoveWidget page;
        page.startScan();
        QVERIFY(waitUntil([&] { return page.isHistoryKnown() && !page.isLoading() && !page.isScanning(); }));
        SoftwareMoveRunWidget* run = page.runPage();
        QVERIFY2(saysUnreadable(run->historyError()), qPrintable(run->historyError()));
        // Rows can appear after the history is known, hence this second wait.
        QVERIFY(waitUntil([&] { return run->tree()->topLevelItemCount() == 1; }));
        QCOMPARE(run->tree()->topLevelItem(0)->text(3), QString());
        emit run->moveItemClicked(0);
        QCOMPARE(dialogs.messages, QStringList{run->historyError()});
        QVERIFY(dialogs.working.isEmpty());
        QCOMPARE(fileBytes(program + QStringLiteral("/foo.exe")), QByteArray(3000, 'f'));
    }

    // The large-file mover.
    {
        FileMoveWidget page;
        page.startScan();
        QVERIFY(waitUntil([&] { return page.isHistoryKnown() && !page.isScanning() && !page.isRestoring(); }));
        QVERIFY2(saysUnreadable(page.runPage()->historyError()), qPrintable(page.runPage()->historyError()));
        QVERIFY(!page.runPage()->moveButton()->isEnabled());
    }

    // The damaged file is kept byte for byte; another program's tables too.
    if (damage == QLatin1String("foreign")) {
        storetest::Inspect in;
        QCOMPARE(in.rows(QStringLiteral("SELECT * FROM DirMoveHis")),
                 (QList<QVariantList>{{QVariant(3), QVariant(QStringLiteral("/c/dl")), QVariant(QStringLiteral("/d/dl"))}}));
    } else {
        QCOMPARE(fileBytes(cleanDbPath()), bytes);
    }
}

void TestHistoryPages::enginesRefuseMovesWithoutTheirHistory()
{
    // Asked directly, below the pages, the three movers move nothing either.
    const QByteArray bytes = storetest::writeEarlierCleanDb(QStringLiteral("garbled"));
    QVERIFY(!bytes.isEmpty());
    // The move target on drive D. It must not exist at the end, which shows that no engine started
    // writing there.
    const QString target = m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/搬家");
    const QString downloads = m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads"));
    QVERIFY(m_machine->writeFile(downloads + QStringLiteral("/keep.bin"), QByteArray(5000, 'k')));

    DirMoveEngine engine;
    QString error;
    QVERIFY(!engine.moveDirEntry(DirMoveEntry{QStringLiteral("downloads"), QStringLiteral("下载"), downloads, 5000}, target,
                                 &error));
    QVERIFY2(saysUnreadable(error), qPrintable(error));

    // The one file comes back as a single failure carrying the reason, and movedPaths stays empty.
    const LargeFileMoveOutcome files = moveLargeFiles({downloads + QStringLiteral("/keep.bin")}, target, {downloads});
    QVERIFY(files.movedPaths.isEmpty());
    QCOMPARE(files.failures.size(), 1);
    QVERIFY2(saysUnreadable(files.failures.first().reason), qPrintable(files.failures.first().reason));

    const QString program = m_machine->path(QStringLiteral("C:\\Program Files\\Foo"));
    QVERIFY(m_machine->writeFile(program + QStringLiteral("/foo.exe"), QByteArray(3000, 'f')));
    SoftwareMoveItem foo;
    foo.name = QStringLiteral("Foo");
    foo.path = QStringLiteral("C:/Program Files/Foo");
    error.clear();
    // Program moves go through the data manager and are refused the same way, with the reason in
    // error.
    QVERIFY(!CDataManager::instance()->moveSoftware(foo, target, &error));
    QVERIFY2(saysUnreadable(error), qPrintable(error));

    QCOMPARE(fileBytes(downloads + QStringLiteral("/keep.bin")), QByteArray(5000, 'k'));
    QCOMPARE(fileBytes(program + QStringLiteral("/foo.exe")), QByteArray(3000, 'f'));
    QVERIFY(!QFileInfo::exists(target));
    // After three refused moves, clean.db still holds exactly the garbled bytes it was given.
    QCOMPARE(fileBytes(cleanDbPath()), bytes);
}

void TestHistoryPages::readableHistoryLeavesThePagesAsTheyWere()
{
    // The same file undamaged: no word, the moved folder shows as moved.
    QVERIFY(!storetest::writeEarlierCleanDb(QStringLiteral("sound")).isEmpty());
    DirMoveWidget page;
    page.startScan();
    // With the "sound" file, the same wait ends with an empty error, a hidden label and an enabled
    // move button.
    QVERIFY(waitUntil([&] { return page.isHistoryKnown() && !page.isScanning() && !page.isRestoring(); }));
    QCOMPARE(page.runPage()->historyError(), QString());
    QVERIFY(!page.runPage()->historyErrorLabel()->isVisibleTo(&page));
    // The readable history marks the downloads entry as moved, so the page read it rather than
    // only skipping the error.
    QVERIFY(page.engine()->isMoved(QStringLiteral("downloads")));
    QVERIFY(page.runPage()->moveButton()->isEnabled());
}

QTEST_MAIN(TestHistoryPages)
#include "tst_historypages.moc"
