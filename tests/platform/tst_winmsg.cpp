// Windows and their messages between processes: registration, the
// synchronous answer within the sender's time limit, close and activate
// requests, stale registrations, oversized messages and other users.

#include "tests/support/testmachine.h"

#include "platform/environment.h"
#include "platform/machine.h"
#include "platform/processes.h"
#include "platform/winmsg.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QtTest>

#include <cstring>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using kplat::SendStatus;

namespace {

// Sends from another thread while this one runs the receiver's event loop.
SendStatus sendFromThread(kplat::WindowId w, quint64 dwData, const QString& text, int timeoutMs)
{
    // launch::async runs the send on its own thread. The receiver lives on this thread, so the
    // loop processes events in 5 ms slices until the future is ready; without it no answer could
    // be given and every send would time out.
    auto result = std::async(std::launch::async, [=] { return kplat::sendCopyData(w, dwData, text, timeoutMs); });
    while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return result.get();
}

QString descriptorDir()
{
    // Window descriptors live under "windows" in the current machine's state directory, which is
    // the test machine created in init.
    return QDir(kplat::Machine::current()->stateDir()).filePath(QStringLiteral("windows"));
}

QString socketOf(kplat::WindowId w)
{
    // Scans every .json descriptor and returns the socket path of the one whose id matches, or an
    // empty string if none does. The id is stored as a JSON number, read as a double and converted
    // back to a WindowId.
    for (const QFileInfo& fi : QDir(descriptorDir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile f(fi.absoluteFilePath());
        f.open(QIODevice::ReadOnly);
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        if (kplat::WindowId(o.value(QStringLiteral("id")).toDouble()) == w)
            return o.value(QStringLiteral("socket")).toString();
    }
    return QString();
}

// A registered window that accepts everything and counts what reached it.
struct CountingReceiver {
    CountingReceiver()
    {
        // The registration outcome is kept in registered so that each test can check it.
        registered = receiver.registerWindow(QStringLiteral("w"), true);
        // The handler accepts every message and counts it, so a nonzero calls after a refused
        // message means that message was delivered anyway.
        receiver.setHandler([this](quint64, const QString&) {
            ++calls;
            return 1;
        });
    }
    kplat::CopyDataReceiver receiver;
    bool registered = false;
    int calls = 0;
};

} // namespace

class TestWinMsg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void registeredWindowIsListedByProcess();
    void answerReachesTheSender();
    void slowReceiverTimesOut();
    void closeAndActivateRequests();
    void goneWindowsAreNoWindows();
    void oversizedAndMalformedMessagesAreRefused();
    void foldersArePrivate();
    void anotherUserCannotDeliver();

private:
    // Created in init and destroyed in cleanup, so each test starts on a fresh machine with its
    // own state directory.
    std::unique_ptr<ktest::TestMachine> m_machine;
};

void TestWinMsg::init()
{
    m_machine = std::make_unique<ktest::TestMachine>();
}

void TestWinMsg::cleanup()
{
    m_machine.reset();
}

void TestWinMsg::registeredWindowIsListedByProcess()
{
    const qint64 pid = QCoreApplication::applicationPid();
    // Before any receiver registers, this process lists no windows.
    QVERIFY(kplat::topLevelWindows(pid).isEmpty());
    kplat::CopyDataReceiver a, b;
    QVERIFY(a.registerWindow(QStringLiteral("Orvelle"), false));
    QVERIFY(b.registerWindow(QStringLiteral("Second"), true));
    // A receiver that is already registered refuses a second registration.
    QVERIFY(!a.registerWindow(QStringLiteral("again"), true));   // one registration per receiver
    const QList<kplat::WindowInfo> windows = kplat::topLevelWindows(pid);
    // Windows come back in registration order, and the second argument to registerWindow sets each
    // window's initial visible flag.
    QCOMPARE(windows.size(), 2);
    QCOMPARE(windows.at(0).id, a.windowId());
    QCOMPARE(windows.at(0).title, QStringLiteral("Orvelle"));
    QVERIFY(!windows.at(0).visible);
    QCOMPARE(windows.at(1).id, b.windowId());
    QVERIFY(windows.at(1).visible);
    QCOMPARE(windows.at(0).pid, pid);
    // setVisible changes what topLevelWindows reports for that window.
    a.setVisible(true);
    QVERIFY(kplat::topLevelWindows(pid).at(0).visible);
    // A pid with no registrations gives an empty list.
    QVERIFY(kplat::topLevelWindows(pid + 100000).isEmpty());

    // The socket's name carries the program's lock-file key.
    const QString socket = socketOf(a.windowId());
    QVERIFY(QFileInfo(socket).fileName().contains(kplat::programPathKey(kplat::applicationFilePath())));
}

void TestWinMsg::answerReachesTheSender()
{
    kplat::CopyDataReceiver r;
    QVERIFY(r.registerWindow(QStringLiteral("w"), true));
    // Without a handler nothing is accepted.
    QCOMPARE(sendFromThread(r.windowId(), 1, QStringLiteral("tip-nid=1"), 3000), SendStatus::NotHandled);

    QList<QPair<quint64, QString>> received;
    r.setHandler([&](quint64 dwData, const QString& text) {
        received.append({dwData, text});
        // Only texts starting with "tip" get 1. The return value decides Accepted versus
        // NotHandled, but every message still reaches the handler, as the count of 3 below shows.
        return text.startsWith(QLatin1String("tip")) ? 1 : 0;
    });
    // The trailing NUL arrives as part of the text, so the message's length travels with it rather
    // than the text being cut at a zero.
    const QString withNul = QStringLiteral("tip-nid=3") + QChar(0);
    QCOMPARE(sendFromThread(r.windowId(), 1, withNul, 3000), SendStatus::Accepted);
    QCOMPARE(sendFromThread(r.windowId(), 7, QStringLiteral("中文 foo"), 3000), SendStatus::NotHandled);
    // An empty text with dwData 0 still reaches the handler.
    QCOMPARE(sendFromThread(r.windowId(), 0, QString(), 3000), SendStatus::NotHandled);
    QCOMPARE(received.size(), 3);
    QCOMPARE(received.at(0).first, quint64(1));
    QCOMPARE(received.at(0).second, withNul);
    QCOMPARE(received.at(1).first, quint64(7));
    QCOMPARE(received.at(1).second, QStringLiteral("中文 foo"));
    QCOMPARE(received.at(2).second, QString());
}

void TestWinMsg::slowReceiverTimesOut()
{
    kplat::CopyDataReceiver r;
    QVERIFY(r.registerWindow(QStringLiteral("w"), true));
    // The receiver answers only once the sender has come back: a sender that
    // waited for the answer would never come back.
    QSemaphore senderBack;
    // The handler blocks this thread until the sender thread has returned from sendCopyData and
    // released the semaphore. The slot can therefore only finish if the send gives up at its 250
    // ms limit.
    r.setHandler([&senderBack](quint64, const QString&) {
        senderBack.acquire();
        return 1;
    });
    auto sent = std::async(std::launch::async, [&] {
        const SendStatus status = kplat::sendCopyData(r.windowId(), 1, QStringLiteral("tip-nid=2"), 250);
        senderBack.release();
        return status;
    });
    while (sent.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The sender sees TimedOut. The handler then returns 1, and no one is waiting to read it.
    QCOMPARE(sent.get(), SendStatus::TimedOut);
    // The receiver is not harmed by the sender that left.
    r.setHandler([](quint64, const QString&) { return 1; });
    // A new send with a 3 s limit is accepted, so the late answer left the receiver able to serve
    // again.
    QCOMPARE(sendFromThread(r.windowId(), 1, QStringLiteral("tip-nid=2"), 3000), SendStatus::Accepted);
}

void TestWinMsg::closeAndActivateRequests()
{
    kplat::CopyDataReceiver r;
    QVERIFY(r.registerWindow(QStringLiteral("w"), true));
    QSignalSpy close(&r, &kplat::CopyDataReceiver::closeRequested);
    QSignalSpy activate(&r, &kplat::CopyDataReceiver::activateRequested);
    // postCloseMessage runs on another thread, while QTRY_COMPARE spins this thread's event loop
    // until closeRequested has been emitted.
    auto closed = std::async(std::launch::async, [&] { return kplat::postCloseMessage(r.windowId()); });
    QTRY_COMPARE(close.count(), 1);
    QVERIFY(closed.get());
    auto raised = std::async(std::launch::async, [&] { return kplat::activateWindow(r.windowId()); });
    QTRY_COMPARE(activate.count(), 1);
    QVERIFY(raised.get());
    // The activate request did not also count as a close.
    QCOMPARE(close.count(), 1);
}

void TestWinMsg::goneWindowsAreNoWindows()
{
    kplat::WindowId id = 0;
    {
        kplat::CopyDataReceiver r;
        QVERIFY(r.registerWindow(QStringLiteral("w"), true));
        id = r.windowId();
    }
    // Once its receiver is destroyed, the old id reaches nothing; an id that was never registered
    // gives the same NoWindow.
    QCOMPARE(kplat::sendCopyData(id, 1, QStringLiteral("tip-nid=1"), 1000), SendStatus::NoWindow);
    QCOMPARE(kplat::sendCopyData(12345, 1, QStringLiteral("tip-nid=1"), 1000), SendStatus::NoWindow);
    QVERIFY(!kplat::postCloseMessage(id));
    // Destroying the receiver also removed its listing.
    QVERIFY(kplat::topLevelWindows(QCoreApplication::applicationPid()).isEmpty());

    // A registration left by a process that ended is dropped.
    QDir().mkpath(descriptorDir());
    // A descriptor is written by hand for pid 999999, which is checked not to be running. Listing
    // that pid must return nothing and delete the file.
    QFile stale(QDir(descriptorDir()).filePath(QStringLiteral("Kestrune_x-999999-1.json")));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write(R"({"id":65536,"pid":999999,"title":"old","visible":true,"socket":"/nonexistent"})");
    stale.close();
    QVERIFY(!kplat::isProcessRunning(999999));
    QVERIFY(kplat::topLevelWindows(999999).isEmpty());
    QVERIFY(!stale.exists());
}

void TestWinMsg::oversizedAndMalformedMessagesAreRefused()
{
    CountingReceiver counting;
    QVERIFY(counting.registered);
    kplat::CopyDataReceiver& r = counting.receiver;
    const int& calls = counting.calls;
    // A 40000-character text is refused before it reaches the handler: the sender gets NotHandled
    // and calls stays 0.
    QCOMPARE(sendFromThread(r.windowId(), 1, QString(40000, QLatin1Char('x')), 3000), SendStatus::NotHandled);
    QCOMPARE(calls, 0);

    // A peer that claims more than 64 KiB, or speaks something else, gets 0.
    const QString socket = socketOf(r.windowId());
    // raw connects straight to the window's socket on its own thread, writes the bytes, and reads
    // until it has 5 bytes or 2 s pass with no data. If it cannot connect, it returns a marker
    // text that fails the comparison.
    auto raw = [&](const QByteArray& bytes) {
        return std::async(std::launch::async, [socket, bytes] {
            QLocalSocket s;
            s.connectToServer(socket);
            if (!s.waitForConnected(2000))
                return QByteArray("no connection");
            s.write(bytes);
            s.waitForBytesWritten(2000);
            QByteArray answer;
            while (answer.size() < 5 && s.waitForReadyRead(2000))
                answer += s.readAll();
            return answer;
        });
    };
    // Only the stated length is over the limit, and no payload follows it, so the refusal must
    // come from the header alone.
    QByteArray huge("KWM1");
    huge += char(1);
    huge += QByteArray(8, '\0');
    huge += QByteArray::fromHex("02000100");   // 65538 bytes, little-endian
    auto a = raw(huge);
    while (a.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // A refused peer gets "A" followed by four zero bytes. The answer is the same for an oversized
    // claim and for text that is not the protocol at all.
    QCOMPARE(a.get(), QByteArray("A\0\0\0\0", 5));
    auto b = raw(QByteArray("GET / HTTP/1.0\r\n\r\n"));
    while (b.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCOMPARE(b.get(), QByteArray("A\0\0\0\0", 5));
    // Neither raw peer reached the handler.
    QCOMPARE(calls, 0);
}

void TestWinMsg::foldersArePrivate()
{
    kplat::CopyDataReceiver r;
    QVERIFY(r.registerWindow(QStringLiteral("w"), true));
    struct stat st;
    QVERIFY(::stat(QFile::encodeName(descriptorDir()).constData(), &st) == 0);
    // Only the owner may read, write or enter the descriptor folder.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // The socket's folder must also be owner-only and owned by the current user.
    const QString socketDir = QFileInfo(socketOf(r.windowId())).absolutePath();
    QVERIFY(::stat(QFile::encodeName(socketDir).constData(), &st) == 0);
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(st.st_uid, ::getuid());

    // A descriptor folder that is a link to elsewhere is not used.
    kplat::CopyDataReceiver other;
    // The descriptor folder is replaced by a symlink to a temporary folder. Registration must then
    // fail and write nothing into the link's target.
    QDir(descriptorDir()).removeRecursively();
    QTemporaryDir elsewhere;
    QVERIFY(QFile::link(elsewhere.path(), descriptorDir()));
    QVERIFY(!other.registerWindow(QStringLiteral("x"), true));
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

void TestWinMsg::anotherUserCannotDeliver()
{
    // Only root can switch a child process to another uid, so other users skip this test.
    if (::getuid() != 0)
        QSKIP("needs to start a process as another user");
    CountingReceiver counting;
    QVERIFY(counting.registered);
    kplat::CopyDataReceiver& r = counting.receiver;
    const int& calls = counting.calls;
    const QByteArray path = QFile::encodeName(socketOf(r.windowId()));
    // sun_path has a fixed size, and the address is zeroed before memcpy copies size() bytes into
    // it, so the path plus its terminating zero must fit.
    QVERIFY(size_t(path.size()) < sizeof(sockaddr_un::sun_path));
    // The child switches to gid and uid 65534 and tries to connect. Exit 0 means the connection
    // was refused, 1 that it got through, and 3 that switching user failed. _exit keeps the child
    // from running the parent's Qt clean-up.
    const pid_t child = ::fork();
    if (child == 0) {
        // As "nobody": reach the socket and send a hand-over.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            ::_exit(0);   // refused: the folder is not this user's
        ::_exit(1);
    }
    int status = 0;
    // Polling with WNOHANG keeps this thread's event loop running, so a connection that did get
    // through could still reach the handler and be counted.
    while (::waitpid(child, &status, WNOHANG) == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    // Nothing arrived at the handler.
    QCOMPARE(calls, 0);
}

QTEST_GUILESS_MAIN(TestWinMsg)
#include "tst_winmsg.moc"
