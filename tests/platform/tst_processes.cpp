#include "platform/processes.h"
#include "tests/support/testmachine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <pthread.h>

using namespace kplat;

class TestProcesses : public QObject {
    Q_OBJECT
private slots:
    void findsAChildByItsFullFileName();
    void ownProcessIsListed();
    void waitingForAChildLeavesItsEndToItsOwner();
};

void TestProcesses::findsAChildByItsFullFileName()
{
    // A copy of sleep under a target-system name longer than the 15 characters
    // the kernel keeps in "comm".
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("KestruneLongProcessName.exe"));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), exe));
    QVERIFY(QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner));

    QProcess child;
    child.start(exe, {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();

    const QList<qint64> found = findProcesses(QStringLiteral("kestrunelongprocessname.EXE"));
    QVERIFY2(found.contains(pid), "the child is found by its image file name, ignoring case");
    const auto info = processInfo(pid);
    QVERIFY(info);
    QCOMPARE(info->exeName, QStringLiteral("KestruneLongProcessName.exe"));
    QCOMPARE(info->imagePath, QFileInfo(exe).canonicalFilePath());
    QCOMPARE(info->parentPid, currentProcessId());
    QVERIFY(isProcessRunning(pid));

    QVERIFY(!waitForProcessExit(pid, 50));
    QVERIFY(terminateProcess(pid));
    QVERIFY(child.waitForFinished(3000));
    QVERIFY(waitForProcessExit(pid, 3000));
    QVERIFY(!findProcesses(QStringLiteral("KestruneLongProcessName.exe")).contains(pid));
}

void TestProcesses::ownProcessIsListed()
{
    const auto self = processInfo(currentProcessId());
    QVERIFY(self);
    QCOMPARE(self->exeName, QStringLiteral("tst_processes"));
    QVERIFY(!isProcessRunning(0));
    QVERIFY(!terminateProcess(0));
}

// A child that another part of the program started and waits for (here a
// QProcess): waiting for its end must not take its exit status from its
// owner. The owner hears of the end only after the wait (SIGCHLD is held
// back meanwhile), the order a busy machine can bring about.
void TestProcesses::waitingForAChildLeavesItsEndToItsOwner()
{
    sigset_t childSignal;
    sigset_t before;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    QVERIFY(pthread_sigmask(SIG_BLOCK, &childSignal, &before) == 0);
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
    const bool started = child.waitForStarted();
    const bool ended = started && waitForProcessExit(child.processId(), 10000);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    QVERIFY(started);
    QVERIFY(ended);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 3);
}

QTEST_GUILESS_MAIN(TestProcesses)
#include "tst_processes.moc"
