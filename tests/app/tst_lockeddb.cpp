// The main window while another program holds clean.db (a real sqlite3
// process in an exclusive transaction): the window is built and shown, the
// pages are pre-scanned, and the window's thread never opens the file. The
// figures read unknown ("--") until the file answers, then fill in; the
// folder mover's history arrives the same way.

#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "app/window/pagefactory.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "resources/resources.h"
#include "server/httpmanager.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QDeadlineTimer>
#include <QLabel>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A sqlite3 process that holds clean.db in an exclusive transaction until
// released (or destroyed).
class Holder {
public:
    // True once the transaction holds the file. A read of ours may still be
    // under way when it asks (one left over from a page already gone): the
    // transaction waits for it rather than fail, and a transaction that
    // failed all the same ends the process before it says "held".
    bool take()
    {
        m_process.start(QStringLiteral("sqlite3"), {cleanDbPath()});
        if (!m_process.waitForStarted(10000))
            return false;
        m_process.write(".bail on\n.timeout 20000\nBEGIN EXCLUSIVE;\nSELECT 'held';\n");
        QByteArray said;
        QDeadlineTimer limit(30000);
        while (!said.contains("held") && !limit.hasExpired()
               && m_process.waitForReadyRead(int(qMax<qint64>(1, limit.remainingTime()))))
            said += m_process.readAllStandardOutput();
        return said.contains("held");
    }
    // What sqlite3 said on its error channel (why take() failed).
    QByteArray errors() { return m_process.readAllStandardError(); }
    bool release()
    {
        m_process.write("COMMIT;\n.quit\n");
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000);
    }
    ~Holder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// A read of this program's that is under way on a thread of its own, inside
// a read transaction, when the other program asks for the file (as a history
// read still running for a page already gone may be). It lets go after
// kReadMs, or sooner when released.
class ReadUnderWay {
public:
    static constexpr int kReadMs = 2000;

    explicit ReadUnderWay(const QString& path)
        : m_thread([this, path] { run(path); })
    {
    }
    ~ReadUnderWay()
    {
        release();
        m_thread.join();
    }
    // Whether the read holds the file (waits until it does or failed).
    bool holds()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_state != State::Starting; });
        return m_state == State::Holding;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    enum class State { Starting, Holding, Failed };

    void run(const QString& path)
    {
        const QString name = QStringLiteral("read_under_way");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            bool holding = db.open();
            QSqlQuery q(db);
            holding = holding && q.exec(QStringLiteral("BEGIN")) && q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))
                && q.next();
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_state = holding ? State::Holding : State::Failed;
                m_changed.notify_all();
                if (holding)
                    m_changed.wait_for(lock, std::chrono::milliseconds(kReadMs), [this] { return m_released; });
            }
            q.finish();
            q.exec(QStringLiteral("COMMIT"));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Starting;
    bool m_released = false;
    std::thread m_thread;
};

QLabel* junkCardFigure(MainWindow& w)
{
    for (QLabel* label : w.homePage()->cardFigureLabels())
        if (label->property("type").toInt() == 0)
            return label;
    return nullptr;
}

// Whether the pre-scan queue has reached every row it pre-scans.
bool preScannedPagesExist(const MainWindow& w)
{
    for (int row = 2; row < pages::kRowCount; ++row)
        if (!pages::pageEntry(row).plain && !w.existingPage(row))
            return false;
    return true;
}

} // namespace

class TestLockedDb : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowNeverWaitsForAHeldFile();
    void moverPageSaysTheFileIsHeldAndAsksAgain_data();
    void moverPageSaysTheFileIsHeldAndAsksAgain();

private:
    ktest::TestServer m_server{ktest::TestServer::Options{false, QByteArray(), QHostAddress::LocalHost, 0}};
    std::unique_ptr<ktest::TestMachine> m_machine;
    int m_deadlineMs = 0;
};

void TestLockedDb::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
    m_deadlineMs = urgentWriteDeadlineMs();
}

void TestLockedDb::init()
{
    CDataManager::instance()->forgetHeldResults();
    m_machine = std::make_unique<ktest::TestMachine>();
    CDataManager::instance()->forgetHeldResults();
    qputenv("KESTRUNE_SERVER_BASE", m_server.baseUrl().toUtf8());
    CHttpManager::instance()->resetForTesting();
}

void TestLockedDb::cleanup()
{
    setUrgentWriteDeadlineMs(m_deadlineMs);
    CDataManager::instance()->flushBackgroundWrites();
    m_machine.reset();
}

void TestLockedDb::windowNeverWaitsForAHeldFile()
{
    CDataManager* dm = CDataManager::instance();
    // What an earlier run stored: a junk result of 5 MiB and a moved folder.
    CCleanScanResult junk;
    CCleanItem item;
    item.name = QStringLiteral("浏览器缓存");
    item.size = 5 * 1024 * 1024;
    junk.softwareItems << item;
    junk.totalBytes = 5 * 1024 * 1024;
    dm->setCleanScanResult(junk, true);
    QVERIFY(dm->addDirMoveRecord(DirMoveEntry{QStringLiteral("downloads"), QStringLiteral("下载"), {}, 10},
                                 m_machine->path(QStringLiteral("C:\\Users\\tester\\Downloads")),
                                 m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹/Downloads")));
    dm->flushBackgroundWrites();
    dm->forgetHeldResults();

    // Another program takes the file and keeps it.
    Holder holder;
    QVERIFY2(holder.take(), ("sqlite3 holds the file (scripts/deps.sh installs it): " + holder.errors()).constData());

    // The history read gives up on a held file after a second here.
    setUrgentWriteDeadlineMs(1000);
    const int windowOpens = cleanDbOpensOnAppThread();
    auto w = std::make_unique<MainWindow>();
    w->show();
    QLabel* figure = junkCardFigure(*w);
    QVERIFY(figure);
    QVERIFY2(figure->text().contains(QStringLiteral("--")), qPrintable(figure->text()));
    // The pre-scan queue creates every page, and each asks for its cache and
    // the histories; the folder mover's read gives up on the held file.
    QTRY_VERIFY_WITH_TIMEOUT(preScannedPagesExist(*w), 60000);
    auto* folders = qobject_cast<DirMoveWidget*>(w->existingPage(4));
    QVERIFY(folders);
    QTRY_VERIFY_WITH_TIMEOUT(folders->isHistoryKnown(), 30000);
    QCOMPARE(folders->runPage()->historyError(), QStringLiteral("搬家记录读取失败：数据库被其他程序占用。"));
    QVERIFY(!folders->engine()->isMoved(QStringLiteral("downloads")));
    QVERIFY2(figure->text().contains(QStringLiteral("--")), qPrintable(figure->text()));
    // Every one of those reads ran beside the window, never on its thread.
    QCOMPARE(cleanDbOpensOnAppThread(), windowOpens);

    // The file answers again: the figure and the history arrive.
    QVERIFY(holder.release());
    QTRY_VERIFY2_WITH_TIMEOUT(figure->text().contains(QStringLiteral("5.00MB")), qPrintable(figure->text()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(folders->engine()->isMoved(QStringLiteral("downloads")), 20000);
    QVERIFY(folders->runPage()->historyError().isEmpty());
    QCOMPARE(cleanDbOpensOnAppThread(), windowOpens);
    // Destroyed, not closed: closing quits the program.
    w.reset();
}

void TestLockedDb::moverPageSaysTheFileIsHeldAndAsksAgain_data()
{
    QTest::addColumn<bool>("readUnderWay");
    QTest::newRow("nothing reading") << false;
    // The other program waits for the read before it holds the file.
    QTest::newRow("a read under way") << true;
}

void TestLockedDb::moverPageSaysTheFileIsHeldAndAsksAgain()
{
    QFETCH(bool, readUnderWay);
    CDataManager* dm = CDataManager::instance();
    QVERIFY(dm->addDirMoveRecord(DirMoveEntry{QStringLiteral("music"), QStringLiteral("音乐"), {}, 10},
                                 m_machine->path(QStringLiteral("C:\\Users\\tester\\Music")),
                                 m_machine->driveRoot(QLatin1Char('D')) + QStringLiteral("/目录迁移文件夹/Music")));
    // The history read gives up on a held file after a second here.
    setUrgentWriteDeadlineMs(1000);
    std::unique_ptr<ReadUnderWay> read;
    if (readUnderWay) {
        read = std::make_unique<ReadUnderWay>(cleanDbPath());
        QVERIFY(read->holds());
    }
    Holder holder;
    QVERIFY2(holder.take(), holder.errors().constData());
    if (read)
        read->release();
    const int pageOpens = cleanDbOpensOnAppThread();
    {
        DirMoveWidget page;
        page.startScan();
        // Held longer than the read waits: the page says so and offers no move.
        QTRY_VERIFY_WITH_TIMEOUT(page.isHistoryKnown(), 20000);
        QCOMPARE(page.runPage()->historyError(), QStringLiteral("搬家记录读取失败：数据库被其他程序占用。"));
        QVERIFY(!page.engine()->isMoved(QStringLiteral("music")));
        // Released: the page asks again by itself and the moved folder appears.
        QVERIFY(holder.release());
        QTRY_VERIFY_WITH_TIMEOUT(page.runPage()->historyError().isEmpty(), 20000);
        QVERIFY(page.engine()->isMoved(QStringLiteral("music")));
        QCOMPARE(cleanDbOpensOnAppThread(), pageOpens);
    }
}

QTEST_MAIN(TestLockedDb)
#include "tst_lockeddb.moc"
