// Runs cut off while replacing files: a child run killed (SIGKILL) just
// before each of its moves in turn, then the next run's start must bring back
// the previous installation byte for byte, and a whole run the new one.

#include "updatefixture.h"

#include "updater/replacejournal.h"
#include "updater/workthread.h"

#include "kit/installfolder.h"
#include "platform/files.h"

#include "tests/support/testmachine.h"

#include <QDirIterator>
#include <QMap>
#include <QRandomGenerator>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

using namespace ktest;
using kupdate::WorkThread;

namespace {

using Snapshot = QMap<QString, QByteArray>;

Snapshot expected(const QString& id, const QList<ManifestFile>& files)
{
    Snapshot s;
    for (const ManifestFile& f : files)
        s.insert(relativeOf(f), f.content);
    s.insert(QStringLiteral("filelists.xml"), manifestXml(id, files));
    return s;
}

struct ChildRun {
    bool killed = false;
    bool finished = false;
    QStringList steps;         // the paths, in order
    QString last;              // the last line
    QList<qint64> forked;      // the children it started
};

// How a child run is cut off.
struct Cut {
    int atStep = 0;            // killed by itself just before this step
    int atFork = 0;            // killed right after this fork, before its child runs its program
    int afterStep = 0;         // killed from outside once it reported this step ...
    int extraMicroseconds = 0; // ... and this much later
};

// A process that still runs (a zombie no longer does).
bool isRunning(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

} // namespace

class TestUpdateJournal : public QObject {
    Q_OBJECT

    std::unique_ptr<TestMachine> m_machine;
    std::unique_ptr<TestServer> m_server;
    QString m_dir;
    bool m_packagesServed = false;
    // Four files change, one is new, one stays; the main program can be run.
    const QList<ManifestFile> m_old{file("Kestrune.exe", "old main " + QByteArray(3000, 'k')),
                                    file("Tamsel.exe", "old tray"), file("a.dll", "old lib", "plugins\\"),
                                    file("keep.txt", "same"), file("b.dat", "old res", "res\\")};
    const QList<ManifestFile> m_new{file("Kestrune.exe", "new main " + QByteArray(5000, 'n')),
                                    file("Tamsel.exe", "new tray"), file("a.dll", "new lib", "plugins\\"),
                                    file("keep.txt", "same"), file("b.dat", "new res", "res\\"),
                                    file("c.dll", "added", "plugins\\")};

    QString base() const { return m_server->baseUrl() + QStringLiteral("/update/"); }
    QString at(const QString& rel) const { return QDir(m_dir).filePath(rel); }

    // Every file of the program folder, the run's own folders and the
    // install folder's record left out (a run adds to the record and never
    // takes back).
    Snapshot programFiles() const
    {
        Snapshot s;
        QDirIterator it(m_dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString rel = QDir(m_dir).relativeFilePath(path);
            if (!kupdate::isWorkFolderPath(rel) && rel != QLatin1String(kinstall::kRecordName))
                s.insert(rel, readBytes(path));
        }
        return s;
    }

    // The files of the new version in their place now, whether put there or
    // not yet taken back, that the install folder's record does not name as
    // the suite's: the uninstaller would take them for the user's.
    QStringList placedButNotOnRecord() const
    {
        const Snapshot oldFiles = expected("1.0.5", m_old);
        const auto record = kinstall::readInstallRecord(m_dir);
        QStringList out;
        for (const ManifestFile& f : m_new) {
            const QString rel = relativeOf(f);
            if (oldFiles.value(rel) != f.content && readBytes(at(rel)) == f.content
                && !(record && record->installed(rel)))
                out << rel;
        }
        return out;
    }

    // Only the tool is left beside Update.exe.
    bool onlyTheToolInUpdateTools() const
    {
        return QDir(QFileInfo(kupdate::unzipToolPath()).absolutePath())
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
               == QStringList{QStringLiteral("unzip.exe")};
    }

    // Folders of the user's with the work folders' names, there before the
    // suite was, and what they hold.
    const Snapshot m_usersItems{{QStringLiteral("Update/readme.txt"), "the user's"},
                                {QStringLiteral("Update/plugins/list.txt"), "beside the packages"},
                                {QStringLiteral("BackUp/photos/a.jpg"), "a photo"},
                                {QStringLiteral("BackUp/plugins/mine.txt"), "beside the backups"}};

    bool addUsersItems() const
    {
        for (auto it = m_usersItems.cbegin(); it != m_usersItems.cend(); ++it) {
            if (!writeBytes(at(it.key()), it.value()))
                return false;
        }
        return true;
    }

    // What lies in the work folders that is neither the user's nor on the
    // install folder's record as a run's work: the next run and the
    // uninstaller would have to take it for the user's and leave it.
    QStringList unknownWork(bool usersFolders) const
    {
        const auto record = kinstall::readInstallRecord(m_dir);
        const kinstall::UpdaterWork work = record ? record->work() : kinstall::UpdaterWork();
        QStringList out;
        for (const QString& top : {QStringLiteral("Update"), QStringLiteral("BackUp")}) {
            if (!QFileInfo::exists(at(top)))
                continue;
            QStringList entries{top};
            QDirIterator it(at(top), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << QDir(m_dir).relativeFilePath(it.next());
            for (const QString& rel : qAsConst(entries)) {
                bool users = false;
                for (auto u = m_usersItems.cbegin(); usersFolders && u != m_usersItems.cend(); ++u)
                    users = users || u.key() == rel || u.key().startsWith(rel + QLatin1Char('/'));
                if (users)
                    continue;
                const QString name = QFileInfo(rel).fileName();
                const QString copied = kplat::temporaryCopyTarget(name);
                const QString file = copied.isEmpty() ? rel : QFileInfo(rel).path() + QLatin1Char('/') + copied;
                if (QFileInfo(at(rel)).isDir() ? !work.madeFolder(rel) : !work.wroteFile(file))
                    out << rel;
            }
        }
        return out;
    }

    Snapshot workFolderFiles() const { return filesBelow(m_dir, {QStringLiteral("Update"), QStringLiteral("BackUp")}); }

    // Nothing of the runs is left in the work folders: the user's files
    // when the folders were the user's, else no folder at all.
    bool workFoldersAsBefore(bool usersFolders) const
    {
        if (usersFolders)
            return workFolderFiles() == m_usersItems && !QFileInfo::exists(at("Update/extract"));
        return !QFileInfo::exists(at("Update")) && !QFileInfo::exists(at("BackUp"));
    }

    static bool copyTree(const QString& from, const QString& to)
    {
        QProcess cp;
        cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from, to});
        return cp.waitForFinished(60000) && cp.exitStatus() == QProcess::NormalExit && cp.exitCode() == 0;
    }

    bool installOld()
    {
        QDir(m_dir).removeRecursively();
        if (!QDir().mkpath(m_dir) || !installFiles(m_dir, "1.0.5", m_old))
            return false;
        return QFile::setPermissions(at("Kestrune.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The packages are zipped once per server; afterwards only the manifest
    // comes back.
    void serveNew()
    {
        if (!m_packagesServed)
            serveUpdate(*m_server, "1.0.6", m_new);
        m_packagesServed = true;
        m_server->setReply(QStringLiteral("/update/filelists.xml"), ServerReply::raw(manifestXml("1.0.6", m_new)));
    }

    // The server is away: a run gets as far as its start, then fails.
    void serverAway()
    {
        m_server->setReply(QStringLiteral("/update/filelists.xml"), ServerReply::httpError(404, "away"));
    }

    bool runHere(QString* message = nullptr)
    {
        WorkThread worker;
        worker.setParameters(QUrl(base()), m_dir, QStringLiteral("v1.0.5"));
        QString text;
        bool restart = false;
        const bool ok = worker.performUpdate(&text, &restart);
        if (message)
            *message = text;
        return ok;
    }

    ChildRun runChild(int killAt)
    {
        Cut cut;
        cut.atStep = killAt;
        return runChild(cut);
    }

    ChildRun runChild(const Cut& cut)
    {
        ChildRun r;
        QProcess p;
        p.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/kupdatekillrun"));
        p.setArguments({base(), m_dir, QString::number(cut.atStep), QString::number(cut.atFork)});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KUPDATE_TEST_CA"), testCaFile());
        p.setProcessEnvironment(env);
        p.start();
        QByteArray out;
        auto parse = [&] {
            r.steps.clear();
            r.forked.clear();
            for (const QByteArray& line : out.split('\n')) {
                const QString text = QString::fromUtf8(line);
                if (text.startsWith(QLatin1String("step ")))
                    r.steps << text.section(QLatin1Char(' '), 2);
                else if (text.startsWith(QLatin1String("forked ")))
                    r.forked << text.mid(7).toLongLong();
                else if (!text.isEmpty())
                    r.last = text;
            }
        };
        if (cut.afterStep > 0) {
            QElapsedTimer limit;
            limit.start();
            while (p.state() != QProcess::NotRunning && r.steps.size() < cut.afterStep && limit.elapsed() < 60000) {
                p.waitForReadyRead(1000);
                out += p.readAllStandardOutput();
                parse();
            }
            if (cut.extraMicroseconds > 0)
                QThread::usleep(ulong(cut.extraMicroseconds));
            p.kill();
        }
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        out += p.readAllStandardOutput();
        parse();
        r.killed = p.exitStatus() == QProcess::CrashExit;
        r.finished = p.exitStatus() == QProcess::NormalExit;
        return r;
    }

private slots:
    void init()
    {
        m_machine = std::make_unique<TestMachine>();
        QVERIFY(m_machine->isValid());
        m_dir = m_machine->appDir();
        m_server = std::make_unique<TestServer>();
        QVERIFY(m_server->start());
        QVERIFY(trustTestCertificateAuthority());
        m_packagesServed = false;
    }

    void cleanup()
    {
        m_server.reset();
        m_machine.reset();
    }

    void killedRunIsRolledBackAtNextStart_data()
    {
        QTest::addColumn<bool>("usersFolders");
        QTest::newRow("work folders of the runs") << false;
        QTest::newRow("the user's folders of those names") << true;
    }
    void killedRunIsRolledBackAtNextStart()
    {
        QFETCH(bool, usersFolders);
        const Snapshot oldFiles = expected("1.0.5", m_old);
        const Snapshot newFiles = expected("1.0.6", m_new);

        // A whole run shows every step; the run is done once its record of
        // the replacement is gone (a kill after that finds the new version).
        QVERIFY(installOld());
        QVERIFY(!usersFolders || addUsersItems());
        QCOMPARE(programFiles(), oldFiles);
        serveNew();
        const ChildRun whole = runChild(0);
        QVERIFY2(whole.finished && whole.last == QLatin1String("ok"), qPrintable(whole.last));
        QCOMPARE(programFiles(), newFiles);
        QCOMPARE(placedButNotOnRecord(), QStringList());
        // The journal is written at many steps and removed at the last of
        // them; a kill at that step comes before the removal.
        int done = whole.steps.size();
        for (int i = 0; i < whole.steps.size(); ++i) {
            if (whole.steps.at(i).endsWith(QLatin1String("/Update/") + QLatin1String(kupdate::kReplaceJournalName)))
                done = i + 1;
        }
        QVERIFY2(done >= 12, qPrintable(whole.steps.join('\n')));
        // Every step up to the end of the replacement; of the clearing up
        // after it, the first, one in the middle and the last.
        QList<int> steps;
        for (int k = 1; k <= done; ++k)
            steps << k;
        for (int k : {done + 1, (done + 1 + whole.steps.size()) / 2, int(whole.steps.size())}) {
            if (k > steps.last() && k <= whole.steps.size())
                steps << k;
        }

        for (int k : qAsConst(steps)) {
            const QString where = QStringLiteral("killed at step %1 (%2)").arg(k).arg(whole.steps.at(k - 1));
            QVERIFY(installOld());
            QVERIFY(!usersFolders || addUsersItems());
            serveNew();
            const ChildRun cut = runChild(k);
            QVERIFY2(cut.killed && cut.steps.size() == k, qPrintable(where));
            // Whatever it left in its work folders is on record as its own.
            QVERIFY2(unknownWork(usersFolders).isEmpty(), qPrintable(where + ": " + unknownWork(usersFolders).join(' ')));
            // Whatever it placed is known as the suite's the moment it is there.
            QVERIFY2(placedButNotOnRecord().isEmpty(), qPrintable(where + ": " + placedButNotOnRecord().join(' ')));

            // The next run's start, before its manifest fails to arrive.
            serverAway();
            QString message;
            QVERIFY2(!runHere(&message), qPrintable(where));
            QVERIFY2(message.contains(QLatin1String("away")), qPrintable(where + ": " + message));
            QVERIFY2(!QFileInfo::exists(at("Update/") + QLatin1String(kupdate::kReplaceJournalName)),
                     qPrintable(where));
            const Snapshot now = programFiles();
            if (k <= done) {
                QVERIFY2(now == oldFiles, qPrintable(where + ": " + QStringList(now.keys()).join(' ')));
                QVERIFY2(QFileInfo(at("Kestrune.exe")).isExecutable(), qPrintable(where));
            } else {
                QVERIFY2(now == newFiles, qPrintable(where));
            }
            // Nothing unfinished is on record: nothing of the runs is kept.
            QVERIFY2(workFoldersAsBefore(usersFolders),
                     qPrintable(where + ": " + QStringList(workFolderFiles().keys()).join(' ')));

            // The whole run again, which finds nothing new when the cut-off
            // one got as far as finishing.
            serveNew();
            QVERIFY2(runHere(&message), qPrintable(where + ": " + message));
            QVERIFY2(programFiles() == newFiles, qPrintable(where + ": " + QStringList(programFiles().keys()).join(' ')));
            QVERIFY2(QFileInfo(at("Kestrune.exe")).isExecutable(), qPrintable(where));
            QVERIFY2(placedButNotOnRecord().isEmpty(), qPrintable(where));
            QVERIFY2(onlyTheToolInUpdateTools(), qPrintable(where));
            QVERIFY2(workFoldersAsBefore(usersFolders),
                     qPrintable(where + ": " + QStringList(workFolderFiles().keys()).join(' ')));
        }
    }

    // Runs killed at random moments: at a step of their moves, just as they
    // start unzip (the parent killed while its new child waits to be let
    // go), or from outside at any moment between. The next run, with the
    // server there or away, always ends with the old installation or the new
    // one whole, is never refused as a second run (nothing of the killed one
    // holds its lock), and no copy of the killed run lives on.
    void randomKillsNeverLeaveAMix()
    {
        const Snapshot oldFiles = expected("1.0.5", m_old);
        const Snapshot newFiles = expected("1.0.6", m_new);
        QVERIFY(installOld());
        serveNew();
        const ChildRun whole = runChild(0);
        QVERIFY2(whole.finished && whole.last == QLatin1String("ok"), qPrintable(whole.last));
        const int steps = whole.steps.size();
        const int forks = whole.forked.size();
        QVERIFY2(steps >= 12 && forks >= 5, qPrintable(QStringLiteral("%1 steps, %2 forks").arg(steps).arg(forks)));

        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        constexpr int kKills = 36;
        int killed = 0;
        int mixed = 0;
        int refused = 0;
        int survivors = 0;
        QStringList faults;
        QList<qint64> leftAlive;
        for (int i = 0; i < kKills; ++i) {
            Cut cut;
            QString how;
            switch (i % 3) {
            case 0:
                cut.atStep = 1 + random.bounded(steps);
                how = QStringLiteral("at step %1").arg(cut.atStep);
                break;
            case 1:
                cut.atFork = 1 + random.bounded(forks);
                how = QStringLiteral("at fork %1").arg(cut.atFork);
                break;
            default:
                cut.afterStep = random.bounded(steps);
                cut.extraMicroseconds = random.bounded(20000);
                how = QStringLiteral("from outside after step %1 + %2 us").arg(cut.afterStep).arg(cut.extraMicroseconds);
                break;
            }
            const bool serverUp = random.bounded(2) == 1;
            const QString where = QStringLiteral("kill %1 (%2), next run with the server %3")
                                      .arg(i + 1)
                                      .arg(how, serverUp ? QStringLiteral("up") : QStringLiteral("away"));
            QVERIFY2(installOld(), qPrintable(where));
            serveNew();
            const ChildRun cutRun = runChild(cut);
            killed += cutRun.killed ? 1 : 0;
            const QStringList unknown = unknownWork(false);

            if (serverUp)
                serveNew();
            else if (random.bounded(2) == 1)
                serverAway();
            else   // no answer at all
                m_server->setReply(QStringLiteral("/update/filelists.xml"), ServerReply::drop());
            const ChildRun next = runChild(0);
            const Snapshot now = programFiles();
            bool bad = !unknown.isEmpty();
            if (next.last.contains(QStringLiteral("另一个更新正在进行"))) {
                ++refused;
                bad = true;
            }
            if (now != oldFiles && now != newFiles) {
                ++mixed;
                bad = true;
            } else if (serverUp && (now != newFiles || next.last != QLatin1String("ok"))) {
                bad = true;
            } else if (QFileInfo::exists(at("Update")) || QFileInfo::exists(at("BackUp"))) {
                // Whether the next run updated, found nothing new or failed:
                // no unfinished record needs the work folders.
                bad = true;
            }
            // No copy of the killed run lives on (its children end with it).
            for (qint64 pid : cutRun.forked) {
                bool gone = false;
                for (int wait = 0; wait < 600 && !(gone = !isRunning(pid)); ++wait)
                    QTest::qWait(100);
                if (!gone) {
                    ++survivors;
                    bad = true;
                    leftAlive << pid;
                }
            }
            if (bad)
                faults << where + QStringLiteral(": ") + next.last + QStringLiteral(" ") + unknown.join(QLatin1Char(' '));
            // A copy left over would block every later run: ended here, so
            // each kill counts on its own.
            for (qint64 pid : qAsConst(leftAlive))
                ::kill(pid_t(pid), SIGKILL);
            leftAlive.clear();
        }
        qInfo("seed %u: %d runs cut off (%d killed), %d left mixed, %d next runs refused, %d copies outlived "
              "their run",
              seed, kKills, killed, mixed, refused, survivors);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
        QVERIFY2(killed >= kKills * 2 / 3, qPrintable(QString::number(killed)));
    }

    void killedRollbackIsFinishedByTheNextRun()
    {
        const Snapshot oldFiles = expected("1.0.5", m_old);
        // Cut off with every file replaced and the new manifest in place:
        // the rollback has the most to move back. It is cut off in turn at
        // each of its own steps.
        QVERIFY(installOld());
        serveNew();
        const ChildRun whole = runChild(0);
        QVERIFY(whole.finished);
        int journalRemoval = -1;
        for (int i = 0; i < whole.steps.size(); ++i) {
            if (whole.steps.at(i).endsWith(QLatin1String("/Update/") + QLatin1String(kupdate::kReplaceJournalName)))
                journalRemoval = i + 1;
        }
        QVERIFY(journalRemoval > 0);
        QVERIFY(installOld());
        QVERIFY(runChild(journalRemoval).killed);
        // The cut-off folder, whole (backups and record included), to start
        // each rollback from.
        const QString saved = m_machine->root() + QStringLiteral("/cut-off");
        QVERIFY(copyTree(m_dir, saved));
        serverAway();
        int rollbackSteps = 0;
        for (int j = 1;; ++j) {
            const QString where = QStringLiteral("rollback killed at step %1").arg(j);
            QDir(m_dir).removeRecursively();
            QVERIFY(copyTree(saved, m_dir));
            const ChildRun cut = runChild(j);
            if (cut.finished) {
                QVERIFY2(cut.last.contains(QLatin1String("away")), qPrintable(cut.last));
                QCOMPARE(programFiles(), oldFiles);
                break;
            }
            QVERIFY2(cut.killed, qPrintable(where));
            ++rollbackSteps;
            QVERIFY2(!runHere(), qPrintable(where));
            QVERIFY2(programFiles() == oldFiles, qPrintable(where));
            QVERIFY2(!QFileInfo::exists(at("Update/") + QLatin1String(kupdate::kReplaceJournalName)),
                     qPrintable(where));
        }
        // Six files and the manifest: each backup comes back or a new file goes.
        QVERIFY2(rollbackSteps >= 7, qPrintable(QString::number(rollbackSteps)));
        serveNew();
        QVERIFY(runHere());
        QCOMPARE(programFiles(), expected("1.0.6", m_new));
    }

    void finishedRunsLeaveNoRecord()
    {
        // A run without changes keeps nothing once the new manifest is in
        // place. A backup an older run left behind is no cut-off run, and
        // nothing is "restored" from it.
        QVERIFY(installOld());
        m_server->setReply(QStringLiteral("/update/filelists.xml"), ServerReply::raw(manifestXml("1.0.5", m_old)));
        QVERIFY(runHere());
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(writeBytes(at("BackUp/Kestrune.exe"), "an older main"));
        QVERIFY(!QFileInfo::exists(at("Update/") + QLatin1String(kupdate::kReplaceJournalName)));
        serverAway();
        QVERIFY(!runHere());
        QCOMPARE(programFiles(), expected("1.0.5", m_old));

        // A failed run rolls itself back and leaves no record either.
        serveNew();
        m_server->setReply(packagePath(m_new.at(2)), ServerReply::httpError(404, "gone"));
        QVERIFY(!runHere());
        QCOMPARE(programFiles(), expected("1.0.5", m_old));
        QVERIFY(!QFileInfo::exists(at("Update/") + QLatin1String(kupdate::kReplaceJournalName)));
        // A leftover backup of an older run is never taken for the installed file.
        serverAway();
        QVERIFY(!runHere());
        QCOMPARE(programFiles(), expected("1.0.5", m_old));
    }

    void oneFileNamedTwiceChangesNothing()
    {
        // Two entries for one file: the second would move the first one's new
        // file over the backup of the old one.
        QVERIFY(installOld());
        ManifestFile first = file("a.dll", "first new lib", "plugins");
        ManifestFile second = file("a.dll", "second new lib", "plugins\\");
        first.remotePath = "one";
        second.remotePath = "two";
        serveUpdate(*m_server, "1.0.6", {first, second});
        QString message;
        QVERIFY(!runHere(&message));
        QVERIFY2(message.contains(QStringLiteral("更新列表中的路径重复")), qPrintable(message));
        QCOMPARE(programFiles(), expected("1.0.5", m_old));
        for (const RecordedRequest& r : m_server->requests())
            QVERIFY2(!r.path.endsWith(QLatin1String(".zip")), qPrintable(r.path));
    }

    void unreadableRecordChangesNothing_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<bool>("runs");   // the runs' work on the install folder's record
        QTest::newRow("not json") << QByteArray("{\"files\": [") << true;
        QTest::newRow("escaping path")
            << QByteArray("{\"version\":1,\"files\":[{\"target\":\"../x\",\"backup\":\"BackUp/../x\","
                          "\"existed\":true,\"state\":\"putting-in-place\"}]}")
            << true;
        QTest::newRow("backup elsewhere")
            << QByteArray("{\"version\":1,\"files\":[{\"target\":\"Kestrune.exe\",\"backup\":\"keep.txt\","
                          "\"existed\":true,\"state\":\"putting-in-place\"}]}")
            << true;
        QTest::newRow("unknown state")
            << QByteArray("{\"version\":1,\"files\":[{\"target\":\"Kestrune.exe\",\"backup\":\"BackUp/Kestrune.exe\","
                          "\"existed\":true,\"state\":\"half\"}]}")
            << true;
        // A file of the journal's name that no run put there is never read
        // as one, let alone acted on.
        QTest::newRow("a journal of no run's")
            << QByteArray("{\"version\":1,\"files\":[{\"target\":\"Kestrune.exe\",\"backup\":\"BackUp/Kestrune.exe\","
                          "\"existed\":true,\"state\":\"putting-in-place\"}]}")
            << false;
    }

    void unreadableRecordChangesNothing()
    {
        QFETCH(QByteArray, record);
        QFETCH(bool, runs);
        QVERIFY(installOld());
        const QString journal = QStringLiteral("Update/") + QLatin1String(kupdate::kReplaceJournalName);
        QVERIFY(writeBytes(at("BackUp/Kestrune.exe"), "an older main"));
        QVERIFY(writeBytes(at(journal), record));
        if (runs)
            QVERIFY(recordRunWork(m_dir, {journal, QStringLiteral("BackUp/Kestrune.exe")}, {"Update", "BackUp"}));
        serveNew();
        QString message;
        QVERIFY(!runHere(&message));
        // The record is named as the machine's file, never by the host's folders.
        const QString named = QStringLiteral("C:/Program Files/Kestrune/") + journal;
        QVERIFY2(message == (runs ? QStringLiteral("上次未完成的更新记录无法读取：") : QStringLiteral("更新工作目录中已有同名的其他文件，未作更改："))
                     + named,
                 qPrintable(message));
        QCOMPARE(programFiles(), expected("1.0.5", m_old));
        QCOMPARE(readBytes(at("BackUp/Kestrune.exe")), QByteArray("an older main"));
        QCOMPARE(readBytes(at(journal)), record);
        QCOMPARE(m_server->requests().size(), 0);
    }
};

QTEST_MAIN(TestUpdateJournal)
#include "tst_updatejournal.moc"
