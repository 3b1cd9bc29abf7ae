// The main window while another program holds clean.db (a real sqlite3
// process in an exclusive transaction): the window is built and shown, the
// pages are pre-scanned, and the event loop never stops for the file. The
// figures read unknown ("--") until the file answers, then fill in; the
// folder mover's history arrives the same way.

#include "app/window/homepage.h"
#include "app/window/mainwindow.h"
#include "movers/ui/dirmoverunwidget.h"
#include "movers/ui/dirmovewidget.h"
#include "resources/resources.h"
#include "server/httpmanager.h"
#include "store/cleandb.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Ticks every 10 ms on the GUI thread and keeps the longest time between two
// ticks: a GUI thread that waits for the file shows as a long gap.
class Heartbeat : public QObject {
public:
    Heartbeat()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            m_longest = qMax(m_longest, m_clock.restart());
        });
        m_clock.start();
        m_timer.start();
    }
    qint64 longestGapMs() const { return qMax(m_longest, m_clock.elapsed()); }
    void reset()
    {
        m_longest = 0;
        m_clock.restart();
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// SQLite itself waits 3 s for a lock before it gives up; any wait of the
// GUI thread for the file is at least that long. A machine running the whole
// suite at once can stall an offscreen GUI thread for over a second, so the
// bound sits between the two.
constexpr qint64 kLongestGapMs = 2500;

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

    Heartbeat beat;
    auto w = std::make_unique<MainWindow>();
    w->show();
    QLabel* figure = junkCardFigure(*w);
    QVERIFY(figure);
    QVERIFY2(figure->text().contains(QStringLiteral("--")), qPrintable(figure->text()));
    // Longer than SQLite's own wait: the pre-scan queue creates every page
    // meanwhile, and each asks for its cache and the histories.
    QTest::qWait(5000);
    QVERIFY2(beat.longestGapMs() < kLongestGapMs, qPrintable(QString::number(beat.longestGapMs())));
    QVERIFY2(figure->text().contains(QStringLiteral("--")), qPrintable(figure->text()));
    auto* folders = qobject_cast<DirMoveWidget*>(w->pageForRow(4));
    QVERIFY(folders);
    QVERIFY(!folders->engine()->isMoved(QStringLiteral("downloads")));

    // The file answers again: the figure and the history arrive.
    QVERIFY(holder.release());
    QTRY_VERIFY2_WITH_TIMEOUT(figure->text().contains(QStringLiteral("5.00MB")), qPrintable(figure->text()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(folders->engine()->isMoved(QStringLiteral("downloads")), 20000);
    QVERIFY(folders->runPage()->historyError().isEmpty());
    QVERIFY2(beat.longestGapMs() < kLongestGapMs, qPrintable(QString::number(beat.longestGapMs())));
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
    Heartbeat beat;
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
        QVERIFY2(beat.longestGapMs() < kLongestGapMs, qPrintable(QString::number(beat.longestGapMs())));
    }
}

QTEST_MAIN(TestLockedDb)
#include "tst_lockeddb.moc"
