// The suite's file lock: one holder per file, in the process as between
// processes, and never held by a child process, not even by one killed
// or stuck between its start and its program, nor after its parent was
// killed there.

#include "platform/filelock.h"
#include "tests/support/joinedthread.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include <sys/types.h>

namespace {

QString holderProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/kfilelockholder");
}

// What another process finds: "free" or "held".
QString probe(const QString& path)
{
    QProcess p;
    p.start(holderProgram(), {path, QStringLiteral("probe")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("probe failed");
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

bool alive(qint64 pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
}

} // namespace

class TestFileLock : public QObject {
    Q_OBJECT
private slots:
    void oneHolderInTheProcess()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("sub/a.lock"));
        kplat::FileLock first(path);
        QVERIFY(!kplat::isFileLockHeld(path));
        QVERIFY(first.tryLock());
        QVERIFY(first.isLocked());
        QVERIFY(kplat::isFileLockHeld(path));

        // A second holder here is refused, and its failed attempts leave the
        // first one's lock in place for every other process.
        kplat::FileLock second(path);
        QVERIFY(!second.tryLock(0));
        QVERIFY(!second.tryLock(50, kplat::FileLock::Mode::Shared));
        QCOMPARE(probe(path), QStringLiteral("held"));
        QVERIFY(kplat::isFileLockHeld(path));
        QCOMPARE(probe(path), QStringLiteral("held"));

        // A waiter on another thread gets it as soon as it is let go.
        {
            ktest::JoinedThread waiter([&] { second.lock(); });
            // A failed check still lets the waiter through before it is
            // waited for.
            const auto letGo = qScopeGuard([&] { first.unlock(); });
            QVERIFY(!waiter.wait(100));
            first.unlock();
            QVERIFY(waiter.wait(60000));
        }
        QVERIFY(second.isLocked());
        QVERIFY(!first.tryLock(0));
        QCOMPARE(probe(path), QStringLiteral("held"));
        second.unlock();
        QVERIFY(!kplat::isFileLockHeld(path));
        QCOMPARE(probe(path), QStringLiteral("free"));

        // Shared holders share; an exclusive one waits for the last of them.
        kplat::FileLock a(path);
        kplat::FileLock b(path);
        QVERIFY(a.tryLock(0, kplat::FileLock::Mode::Shared));
        QVERIFY(b.tryLock(0, kplat::FileLock::Mode::Shared));
        QVERIFY(!first.tryLock(0));
        a.unlock();
        QVERIFY(!first.tryLock(0));
        QCOMPARE(probe(path), QStringLiteral("held"));
        b.unlock();
        QVERIFY(first.tryLock(0));
        QCOMPARE(probe(path), QStringLiteral("held"));
    }

    void noChildEverHoldsIt_data()
    {
        QTest::addColumn<QString>("child");
        QTest::newRow("stuck before its program") << QStringLiteral("stuck-child");
        QTest::newRow("running its program") << QStringLiteral("running-child");
    }

    void noChildEverHoldsIt()
    {
        QFETCH(QString, child);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Update_0123.lock"));

        QProcess holder;
        qint64 childPid = 0;
        // The child goes however the test ends.
        struct EndChild {
            const qint64& pid;
            ~EndChild()
            {
                if (pid > 0)
                    ::kill(pid_t(pid), SIGKILL);
            }
        } endChild{childPid};
        holder.start(holderProgram(), {path, child});
        QVERIFY(holder.waitForStarted(60000));
        QByteArray out;
        while (childPid == 0) {
            QVERIFY2(holder.state() == QProcess::Running || holder.bytesAvailable() > 0,
                     qPrintable(QString::fromLatin1(out + holder.readAllStandardError())));
            holder.waitForReadyRead(1000);
            out += holder.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n')) {
                if (line.startsWith("child "))
                    childPid = line.mid(6).trimmed().toLongLong();
            }
            QVERIFY2(holder.state() == QProcess::Running || childPid != 0, out.constData());
        }
        QVERIFY(out.startsWith("locked\n"));
        QVERIFY(alive(childPid));
        QVERIFY(kplat::isFileLockHeld(path));
        QCOMPARE(probe(path), QStringLiteral("held"));

        // The holder is killed while its child is where it is.
        holder.kill();
        QVERIFY(holder.waitForFinished(60000));
        QVERIFY2(alive(childPid), "the child must outlive its parent for this to mean anything");

        QVERIFY(!kplat::isFileLockHeld(path));
        QCOMPARE(probe(path), QStringLiteral("free"));
        kplat::FileLock next(path);
        QVERIFY(next.tryLock(0));
    }
};

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_filelock.moc"
