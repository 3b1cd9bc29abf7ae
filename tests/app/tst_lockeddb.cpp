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

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>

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
// GUI thread for the file is at least that long. A busy machine's longest
// ordinary stall stays well below.
constexpr qint64 kLongestGapMs = 1500;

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

private:
    ktest::TestServer m_server{ktest::TestServer::Options{false, QByteArray(), QHostAddress::LocalHost, 0}};
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestLockedDb::initTestCase()
{
    kestruneInitResources();
    QString error;
    QVERIFY2(m_server.start(&error), qPrintable(error));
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
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {cleanDbPath()});
    QVERIFY2(holder.waitForStarted(10000), "sqlite3 is needed (scripts/deps.sh)");
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
    QByteArray said;
    while (!said.contains("held") && holder.waitForReadyRead(10000))
        said += holder.readAllStandardOutput();
    QVERIFY2(said.contains("held"), said.constData());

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
    holder.write("COMMIT;\n.quit\n");
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QTRY_VERIFY2_WITH_TIMEOUT(figure->text().contains(QStringLiteral("5.00MB")), qPrintable(figure->text()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(folders->engine()->isMoved(QStringLiteral("downloads")), 20000);
    QVERIFY(folders->runPage()->historyError().isEmpty());
    QVERIFY2(beat.longestGapMs() < kLongestGapMs, qPrintable(QString::number(beat.longestGapMs())));
    w->close();
}

QTEST_MAIN(TestLockedDb)
#include "tst_lockeddb.moc"
