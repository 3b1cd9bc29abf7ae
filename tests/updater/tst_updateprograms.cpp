// Ending the installation's programs before an update: only the images of
// the program folder, the main program asked first, a program that answered
// given its time.

#include "updater/programclose.h"

#include "platform/processes.h"
#include "tests/support/testmachine.h"

#include <QProcess>
#include <QtTest>

namespace {

// Builds the path of the helper program that sits next to this test binary; each StandIn copies it
// into a folder under the name it must run as.
QString standInPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kupdatestandin");
}

// Runs a copy of the helper from a given folder under a given name, so the code under test can
// find it by image path. ok() is true only once the copy started and its ".ready" file exists.
class StandIn {
public:
    StandIn(const QString& folder, const QString& name, const QStringList& args)
    {
        QDir().mkpath(folder);
        m_path = QDir(folder).filePath(name);
        // QFile::copy fails when the target exists, and an old ".ready" would make a fresh start
        // look ready at once, so both are removed first.
        QFile::remove(m_path);
        QFile::remove(m_path + QStringLiteral(".ready"));
        m_ok = QFile::copy(standInPath(), m_path)
            && QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (!m_ok)
            return;
        m_process.setProgram(m_path);
        m_process.setArguments(args);
        // The helper's output goes straight to the test's own output.
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start();
        m_ok = m_process.waitForStarted(10000);
        QElapsedTimer t;
        t.start();
        // Polls every 20 ms for up to 10 s, so a test acts only on a helper that has already
        // written its marker.
        while (m_ok && !QFileInfo::exists(m_path + QStringLiteral(".ready")) && t.elapsed() < 10000)
            QThread::msleep(20);
        m_ok = m_ok && QFileInfo::exists(m_path + QStringLiteral(".ready"));
    }
    // Kills any helper still running, so a failed check leaves no process behind in the test
    // folders.
    ~StandIn()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ok() const { return m_ok; }
    // waitForFinished(0) lets QProcess register an exit that has already happened before the state
    // is read.
    bool running() { return !m_process.waitForFinished(0) && m_process.state() != QProcess::NotRunning; }
    // Returns at once if the process has already ended, otherwise waits up to ms.
    bool endedWithin(int ms) { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(ms); }
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    qint64 pid() const { return m_process.processId(); }

private:
    QString m_path;
    QProcess m_process;
    bool m_ok = false;
};

} // namespace

class TestUpdatePrograms : public QObject {
    Q_OBJECT
private slots:
    void endsOnlyTheFoldersPrograms()
    {
        ktest::TestMachine machine;
        const QString dir = machine.appDir();
        const QString elsewhere = machine.path(QStringLiteral("D:\\Other\\Kestrune"));
        // Each name runs both in the program folder and elsewhere; only the folder's tray and main
        // program may end, while the folder's Update.exe is spared.
        StandIn tray(dir, "Tamsel.exe", {});
        StandIn main(dir, "Kestrune.exe", {"--window"});
        StandIn updater(dir, "Update.exe", {"--window"});
        StandIn otherMain(elsewhere, "Kestrune.exe", {"--window"});
        StandIn otherTray(elsewhere, "Tamsel.exe", {});
        QVERIFY(tray.ok() && main.ok() && updater.ok() && otherMain.ok() && otherTray.ok());

        QList<qint64> pids;
        // The lookup is by full image path, so the Kestrune.exe under elsewhere must not show up.
        QVERIFY(kupdate::findProcessesByImage(QDir(dir).filePath("Kestrune.exe"), &pids));
        QCOMPARE(pids, QList<qint64>{main.pid()});

        QString error;
        QVERIFY2(kupdate::closeRunningPrograms(dir, &error), qPrintable(error));
        QVERIFY(tray.endedWithin(5000));
        QVERIFY(main.endedWithin(5000));
        // The main program was asked, not killed: its quit ran.
        QCOMPARE(main.exitStatus(), QProcess::NormalExit);
        QVERIFY(updater.running());
        QVERIFY(otherMain.running());
        QVERIFY(otherTray.running());
    }

    void updaterNeverEndsItself()
    {
        QList<qint64> pids;
        // Searches for this test binary's own image; its own pid must never be in the result.
        QVERIFY(kupdate::findProcessesByImage(QCoreApplication::applicationFilePath(), &pids));
        QVERIFY(!pids.contains(QCoreApplication::applicationPid()));
    }

    void mainWithoutWindowIsEnded()
    {
        ktest::TestMachine machine;
        StandIn main(machine.appDir(), "Kestrune.exe", {});
        QVERIFY(main.ok());
        QString error;
        QVERIFY2(kupdate::closeRunningPrograms(machine.appDir(), &error), qPrintable(error));
        QVERIFY(main.endedWithin(5000));
        // Without "--window", the program is ended by force, which QProcess reports as CrashExit.
        QCOMPARE(main.exitStatus(), QProcess::CrashExit);
    }

    // A main program whose window is already gone (at the end of its quit)
    // is left to end by itself.
    void quittingMainIsNotCutShort()
    {
        ktest::TestMachine machine;
        StandIn main(machine.appDir(), "Kestrune.exe", {"--exit-after=700"});
        QVERIFY(main.ok());
        QString error;
        QVERIFY2(kupdate::closeRunningPrograms(machine.appDir(), &error), qPrintable(error));
        QVERIFY(main.endedWithin(5000));
        // NormalExit shows that closeRunningPrograms waited for the program to finish rather than
        // ending it.
        QCOMPARE(main.exitStatus(), QProcess::NormalExit);
    }

    // A main program that took the request but does not end is not cut
    // short: the run stops with the timeout and nothing is ended by force.
    void answeredButStillRunningTimesOut()
    {
        ktest::TestMachine machine;
        StandIn main(machine.appDir(), "Kestrune.exe", {"--ignore-close"});
        QVERIFY(main.ok());
        kupdate::CloseOptions options;
        // The wait is shortened to 800 ms so the timeout path finishes quickly.
        options.closeWaitMs = 800;
        QString error;
        QVERIFY(!kupdate::closeRunningPrograms(machine.appDir(), &error, options));
        QCOMPARE(error, QStringLiteral("等待进程退出超时：Kestrune.exe"));
        QVERIFY(main.running());
    }

    void unreadableProcessTableFails()
    {
        ktest::TestMachine machine;
        kplat::processtest::failSnapshots(true);
        QString error;
        const bool ok = kupdate::closeRunningPrograms(machine.appDir(), &error);
        // Failing snapshots are switched off again before any check, so a failing QVERIFY cannot
        // leave them on for later tests.
        kplat::processtest::failSnapshots(false);
        QVERIFY(!ok);
        QCOMPARE(error, QStringLiteral("结束进程失败：Tamsel.exe"));
    }
};

QTEST_GUILESS_MAIN(TestUpdatePrograms)
#include "tst_updateprograms.moc"
