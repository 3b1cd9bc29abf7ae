// A program that used the store's threads ends cleanly: the readers' pools,
// the history readers and the background writer, each used many times, with
// reads still running and writes still queued when the program quits. The
// program is this test's own executable, started as a child process again and
// again; each must end by itself, normally, with its last writes landed.

#include "storetest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace storetest;

namespace {

constexpr const char* kChildVariable = "KESTRUNE_STORE_EXIT_CHILD";

QList<DirMoveEntry> folders(int count)
{
    QList<DirMoveEntry> out;
    for (int i = 0; i < count; ++i)
        out << DirMoveEntry{QStringLiteral("k%1").arg(i), QStringLiteral("t%1").arg(i),
                            QStringLiteral("/c/f%1").arg(i), 1};
    return out;
}

} // namespace

class TestStoreExit : public QObject {
    Q_OBJECT
private slots:
    void programsThatUsedEveryPoolEndCleanly_data();
    void programsThatUsedEveryPoolEndCleanly();
};

void TestStoreExit::programsThatUsedEveryPoolEndCleanly_data()
{
    QTest::addColumn<QString>("mode");
    // The event loop is left (quit), or the program returns from main without
    // one while reads run and writes wait.
    QTest::newRow("application quits") << "quit";
    QTest::newRow("main returns") << "return";
}

void TestStoreExit::programsThatUsedEveryPoolEndCleanly()
{
    QFETCH(QString, mode);
    constexpr int kRuns = 100;      // per mode; both modes make 200 program runs
    constexpr int kAtOnce = 4;      // children running at the same time
    constexpr int kRounds = 4;      // uses of every pool in each child
    constexpr int kChildLimitMs = 120000;
    // The children's machine; each has a program folder of its own.
    ktest::TestMachine machine;
    QVERIFY(machine.isValid());

    struct Child {
        std::unique_ptr<QProcess> process;
        std::unique_ptr<QTemporaryDir> programDir;
        QElapsedTimer clock;
    };
    std::vector<Child> running;
    int started = 0;
    int ended = 0;
    QStringList failures;

    auto startOne = [&] {
        Child c;
        c.programDir = std::make_unique<QTemporaryDir>();
        QVERIFY(c.programDir->isValid());
        c.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each child's clean.db is its own: the children meet nothing but
        // their own threads.
        env.insert(QStringLiteral("KESTRUNE_APP_DIR"), c.programDir->path());
        env.insert(QLatin1String(kChildVariable), mode);
        env.insert(QStringLiteral("KESTRUNE_STORE_EXIT_ROUNDS"), QString::number(kRounds));
        c.process->setProcessEnvironment(env);
        c.process->setProcessChannelMode(QProcess::MergedChannels);
        c.process->start(QCoreApplication::applicationFilePath(), QStringList());
        c.clock.start();
        running.push_back(std::move(c));
        ++started;
    };

    while (ended < kRuns) {
        while (started < kRuns && int(running.size()) < kAtOnce) {
            startOne();
            if (QTest::currentTestFailed())
                return;
        }
        // Waits for any child to end: each is given a generous limit, and one
        // that has not ended by then has hung in its exit.
        QVERIFY(QTest::qWaitFor([&] {
            for (const Child& c : running)
                if (c.process->state() == QProcess::NotRunning || c.clock.elapsed() > kChildLimitMs)
                    return true;
            return false;
        }, kChildLimitMs + 30000));
        for (auto it = running.begin(); it != running.end();) {
            QProcess& p = *it->process;
            if (p.state() != QProcess::NotRunning && it->clock.elapsed() <= kChildLimitMs) {
                ++it;
                continue;
            }
            QString failure;
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(30000);
                failure = QStringLiteral("did not end within %1 s").arg(kChildLimitMs / 1000);
            } else if (p.exitStatus() != QProcess::NormalExit) {
                failure = QStringLiteral("crashed (signal %1)").arg(p.exitCode());
            } else if (p.exitCode() != 0) {
                failure = QStringLiteral("ended with %1").arg(p.exitCode());
            } else {
                // What the child queued last, while reads still ran, landed.
                Inspect in(QDir(it->programDir->path()).filePath(QStringLiteral("Data/clean.db")));
                const int rows = in.count(QStringLiteral("CacheDirMove"));
                if (rows != kRounds)
                    failure = QStringLiteral("left %1 of its %2 last rows").arg(rows).arg(kRounds);
            }
            if (!failure.isEmpty()) {
                failures << QStringLiteral("run %1: %2 %3")
                                .arg(ended + 1)
                                .arg(failure, QString::fromLocal8Bit(p.readAll()).right(400));
            }
            ++ended;
            it = running.erase(it);
        }
    }
    if (!failures.isEmpty())
        QFAIL(qPrintable(QStringLiteral("%1 of %2 runs did not end cleanly:\n%3")
                             .arg(failures.size())
                             .arg(kRuns)
                             .arg(failures.join(QLatin1Char('\n')))));
}

// The child: uses every thread of the store, round after round, then leaves
// while the last round's reads run and its writes are queued: from its event
// loop ("quit"), or after the loop, from main without one ("return"; no
// aboutToQuit drains the writer then).
static int exitChild(int argc, char** argv, const QByteArray& mode)
{
    QCoreApplication app(argc, argv);
    CDataManager* dm = CDataManager::instance();
    const int rounds = qMax(2, qEnvironmentVariableIntValue("KESTRUNE_STORE_EXIT_ROUNDS"));
    using Load = void (CDataManager::*)(QObject*, CDataManager::CacheLoadDone);
    const Load loads[] = {
        &CDataManager::loadCleanScanResultAsync,  &CDataManager::loadWeChatCleanCacheAsync,
        &CDataManager::loadFileMoveCacheAsync,    &CDataManager::loadDirMoveCacheAsync,
        &CDataManager::loadSoftwareMoveCacheAsync, &CDataManager::loadReFileCacheAsync,
        &CDataManager::loadStartupCacheAsync,     &CDataManager::loadOptimizeCacheAsync,
        &CDataManager::loadInstalledAppsCacheAsync,
    };
    int answersDue = 0;
    int round = 0;
    std::function<void()> next;
    // One round: queue writes, write a history row on this thread, and read
    // every cache, the histories and the stored figures on the readers.
    auto useEveryThread = [&] {
        ++round;
        dm->setDirMoveCache(folders(round), true);
        dm->addFileMoveRecord(QStringLiteral("/c/a%1.bin").arg(round),
                              QStringLiteral("/d/大文件搬家目录/a%1.bin").arg(round), 1);
        // What is held is forgotten, so each load reads clean.db.
        dm->forgetHeldResults();
        answersDue = int(std::size(loads)) + 1;
        for (Load load : loads)
            (dm->*load)(&app, [&](bool) {
                if (--answersDue == 0)
                    QTimer::singleShot(0, &app, next);
            });
        dm->loadMoveHistoriesAsync(&app, [&](const MoveHistories&) {
            if (--answersDue == 0)
                QTimer::singleShot(0, &app, next);
        });
        for (const QString& key : moduleKeys())
            dm->cacheSummary(key);
    };
    next = [&] {
        if (round == rounds - 1) {
            if (mode == "quit") {
                useEveryThread();
                app.quit();
            } else {
                app.exit();
            }
            return;
        }
        useEveryThread();
    };
    QTimer::singleShot(0, &app, next);
    app.exec();
    if (mode != "quit")
        useEveryThread();
    if (round != rounds)
        return 2;
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet(kChildVariable))
        return exitChild(argc, argv, qgetenv(kChildVariable));
    QCoreApplication app(argc, argv);
    TestStoreExit t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "tst_storeexit.moc"
