// Windows and their messages between the suite's processes (winmsg.h).
//
// A registered window is a descriptor file "<key>-<pid>-<n>.json" in the
// machine's "state/windows" folder ({id, pid, title, visible, owned,
// socket}) and a local socket of the same name in "kestrune-<uid>" below the
// host's temp folder; both folders are the user's own (mode 0700, checked).
//
// One message, one connection. Request: "KWM1", kind (1 WM_COPYDATA, 2
// WM_CLOSE, 3 activate), dwData (8 bytes), payload length in bytes (4),
// payload (UTF-16, little-endian), all little-endian. Answer: 'A' and the
// 32-bit result, or 'D' when the peer was refused.

#include "winmsg.h"

#include "environment.h"
#include "machine.h"
#include "processes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <atomic>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace kplat {

namespace {

// Every request starts with these four bytes; a receiver answers anything else with 'A' and result
// 0, without running a handler.
constexpr char kMagic[4] = {'K', 'W', 'M', '1'};
// Seventeen header bytes: magic 4, kind 1 (offset 4), dwData 8 (offset 5), payload length 4
// (offset 13); the receiver reads the fields at exactly these offsets.
constexpr int kHeaderSize = 4 + 1 + 8 + 4;
// Counted in bytes, so at most 32768 UTF-16 code units; the sender checks it before connecting and
// the receiver checks it again from the header.
constexpr quint32 kMaxPayload = 64 * 1024;
// The timer starts when the connection is accepted, so header and payload together must arrive
// within these 2000 ms.
constexpr int kReceiveLimitMs = 2000;   // a peer that does not finish its message in time is dropped
// The kind is the byte at offset 4; a receiver answers an unknown kind with 'A' and result 0.
enum Kind : quint8 { CopyData = 1, Close = 2, Activate = 3 };

// Shared by every receiver of the process and incremented before use, so the first window gets n =
// 1; n goes into the descriptor name and the low 16 bits of the id.
std::atomic<int> g_windowCounter{0};

// A folder only this user may enter: created with mode 0700, or, when it
// exists, accepted only as a real folder of this user that nobody else can
// enter.
bool ensurePrivateDir(const QString& path)
{
    // mkdir fails with an error other than EEXIST when a parent folder is missing; the parents are
    // then created and mkdir is tried once more.
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
        QDir().mkpath(QFileInfo(path).path());
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat st;
    // lstat rather than stat, so a symbolic link to a folder fails S_ISDIR and is refused, as is a
    // folder owned by another uid.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    // Any group or other bit (e.g. mode 0755) is cleared by chmod to 0700; a failed chmod refuses
    // the folder.
    if ((st.st_mode & 077) != 0 && ::chmod(p.constData(), 0700) != 0)
        return false;
    return true;
}

QString descriptorDir()
{
    return QDir(Machine::current()->stateDir()).filePath(QStringLiteral("windows"));
}

QString socketDir()
{
    // One folder per uid, e.g. "kestrune-1000" for uid 1000, so users never share socket names.
    return QDir(QDir::tempPath()).filePath(QStringLiteral("kestrune-%1").arg(::getuid()));
}

QString programKey()
{
    // The base name, or "program" when it is empty, joined with programPathKey by an underscore;
    // programs with the same name in different paths get different keys.
    const QString file = applicationFilePath();
    QString name = QFileInfo(file).completeBaseName();
    if (name.isEmpty())
        name = QStringLiteral("program");
    return QStringLiteral("%1_%2").arg(name, programPathKey(file));
}

// A window as read back: its info, the socket to connect to, and the descriptor's own path so a
// stale one can be removed.
struct Descriptor {
    WindowInfo info;
    QString socket;
    QString file;
};

QList<Descriptor> readDescriptors()
{
    QList<Descriptor> out;
    const QDir dir(descriptorDir());
    // Sorted by file name, which is the order callers see; the ".new" files of writeDescriptor do
    // not match "*.json" and are never read.
    const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QFileInfo& fi : files) {
        QFile f(fi.absoluteFilePath());
        // A file above 4096 bytes is skipped unread; a file that is not a JSON object yields an
        // empty object, hence id 0, and is skipped below.
        if (!f.open(QIODevice::ReadOnly) || f.size() > 4096)
            continue;
        const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
        Descriptor d;
        // Ids and pids are stored as JSON numbers (doubles), which hold integers exactly up to
        // 2^53.
        d.info.id = WindowId(o.value(QStringLiteral("id")).toDouble());
        d.info.pid = qint64(o.value(QStringLiteral("pid")).toDouble());
        d.info.visible = o.value(QStringLiteral("visible")).toBool();
        d.info.owned = o.value(QStringLiteral("owned")).toBool();
        d.info.title = o.value(QStringLiteral("title")).toString();
        d.socket = o.value(QStringLiteral("socket")).toString();
        d.file = fi.absoluteFilePath();
        if (d.info.id == 0 || d.info.pid <= 0 || d.socket.isEmpty())
            continue;
        // Each read also cleans up: a descriptor whose pid no longer runs is deleted instead of
        // returned.
        if (!isProcessRunning(d.info.pid)) {
            QFile::remove(d.file);   // left behind by a process that ended without cleaning up
            continue;
        }
        out.append(d);
    }
    return out;
}

std::optional<Descriptor> findDescriptor(WindowId w)
{
    // Reads every descriptor on each call and returns the first with the id; nullopt becomes
    // NoWindow in exchange.
    for (const Descriptor& d : readDescriptors()) {
        if (d.info.id == w)
            return d;
    }
    return std::nullopt;
}

QByteArray encodeRequest(Kind kind, quint64 dwData, const QString& text)
{
    // One UTF-16 unit per QChar, so a surrogate pair stays two units; e.g. "ab" gives a 4-byte
    // payload and a 21-byte request.
    QByteArray payload(text.size() * 2, Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), payload.data() + 2 * i);
    QByteArray out;
    out.append(kMagic, 4);
    out.append(char(kind));
    char buf[8];
    qToLittleEndian<quint64>(dwData, buf);
    out.append(buf, 8);
    qToLittleEndian<quint32>(quint32(payload.size()), buf);
    out.append(buf, 4);
    out.append(payload);
    return out;
}

// Sends one request and waits for the answer within timeoutMs.
SendStatus exchange(WindowId w, Kind kind, quint64 dwData, const QString& text, int timeoutMs, int* result)
{
    // Zeroed first so every early return leaves 0 in result.
    if (result)
        *result = 0;
    const auto d = findDescriptor(w);
    if (!d)
        return SendStatus::NoWindow;
    const QByteArray request = encodeRequest(kind, dwData, text);
    // An oversized payload is reported as NotHandled before any connection is made.
    if (request.size() - kHeaderSize > int(kMaxPayload))
        return SendStatus::NotHandled;
    QElapsedTimer clock;
    clock.start();
    // The remaining budget, never below 1 ms: Qt's wait calls treat -1 as no time limit, so a
    // spent budget must not turn into an endless wait.
    auto left = [&] { return qMax(1, timeoutMs - int(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(d->socket);
    if (!socket.waitForConnected(left()))
        return socket.error() == QLocalSocket::SocketTimeoutError ? SendStatus::TimedOut : SendStatus::NoWindow;
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (clock.elapsed() >= timeoutMs || !socket.waitForBytesWritten(left()))
            return clock.elapsed() >= timeoutMs ? SendStatus::TimedOut : SendStatus::NoWindow;
    }
    QByteArray answer;
    // Reads the 5-byte answer in pieces; a 'D' first byte ends the wait at once, and a peer that
    // closes with nothing sent counts as NotHandled.
    while (answer.size() < 5) {
        if (answer.size() >= 1 && answer.at(0) == 'D')
            return SendStatus::AccessDenied;
        if (socket.bytesAvailable() == 0) {
            if (clock.elapsed() >= timeoutMs)
                return SendStatus::TimedOut;
            if (!socket.waitForReadyRead(left())) {
                if (socket.state() != QLocalSocket::ConnectedState && socket.bytesAvailable() == 0)
                    return answer.startsWith('D') ? SendStatus::AccessDenied : SendStatus::NotHandled;
                continue;
            }
        }
        answer.append(socket.read(5 - answer.size()));
    }
    // Any first byte other than 'A' is treated as a refusal.
    if (answer.at(0) != 'A')
        return SendStatus::AccessDenied;
    const qint32 value = qFromLittleEndian<qint32>(answer.constData() + 1);
    if (result)
        *result = value;
    // E.g. 'A' 01 00 00 00 gives result 1 and Accepted; 'A' with 0 gives NotHandled, as does a
    // handler answering 0.
    return value != 0 ? SendStatus::Accepted : SendStatus::NotHandled;
}

} // namespace

QList<WindowInfo> topLevelWindows(qint64 pid)
{
    QList<WindowInfo> out;
    for (const Descriptor& d : readDescriptors()) {
        // Matches only the pid field of each live descriptor; an unknown pid yields an empty list.
        if (d.info.pid == pid)
            out.append(d.info);
    }
    return out;
}

bool activateWindow(WindowId w)
{
    int result = 0;
    // A fixed 3000 ms limit; the receiver answers 1 once it has queued activateRequested, so true
    // means the request arrived, not that a window came forward.
    return exchange(w, Activate, 0, QString(), 3000, &result) == SendStatus::Accepted;
}

bool postCloseMessage(WindowId w)
{
    int result = 0;
    // As with activation, true means closeRequested was queued on the receiver.
    return exchange(w, Close, 0, QString(), 3000, &result) == SendStatus::Accepted;
}

SendStatus sendCopyData(WindowId w, quint64 dwData, const QString& text, int timeoutMs)
{
    int result = 0;
    return exchange(w, CopyData, dwData, text, timeoutMs, &result);
}

// ---- receiving side -------------------------------------------------------------

struct CopyDataReceiver::Private {
    // Created by registerWindow; its existence marks the receiver as registered and blocks a
    // second registration.
    QLocalServer* server = nullptr;
    std::function<int(quint64, const QString&)> handler;
    bool deniesCopyData = false;
    QString descriptorFile;
    QString socketPath;
    WindowInfo info;
};

namespace {

bool peerIsThisUser(QLocalSocket* socket)
{
    // SO_PEERCRED gives the credentials of the connecting process; a socket without a descriptor
    // or a failed query counts as another user.
    struct ucred cred;
    socklen_t len = sizeof(cred);
    const int fd = int(socket->socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

// A program running elevated refuses WM_COPYDATA from programs with fewer
// rights, which are all our senders; tests and the demo make a receiver
// behave so with KESTRUNE_TEST_ELEVATED_RECEIVER=1 in its environment.
bool refusesLowerRightsSenders()
{
    // Read once per process; later changes to the environment are not seen.
    static const bool refuses = qEnvironmentVariable("KESTRUNE_TEST_ELEVATED_RECEIVER") == QLatin1String("1");
    return refuses;
}

// Status byte and little-endian result, then disconnect; the disconnected signal connected at
// accept time then deletes the socket.
void writeAnswer(QLocalSocket* socket, char status, qint32 value)
{
    char buf[5];
    buf[0] = status;
    qToLittleEndian<qint32>(value, buf + 1);
    socket->write(buf, 5);
    socket->flush();
    socket->disconnectFromServer();
}

bool writeDescriptor(const QString& file, const WindowInfo& info, const QString& socketPath)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), double(info.id));
    o.insert(QStringLiteral("pid"), double(info.pid));
    o.insert(QStringLiteral("title"), info.title);
    o.insert(QStringLiteral("visible"), info.visible);
    o.insert(QStringLiteral("owned"), info.owned);
    o.insert(QStringLiteral("socket"), socketPath);
    // Written beside and renamed over the old one, so a reader sees one
    // whole descriptor or the other; never synced to the disk: it describes
    // a running process and means nothing after a crash of the machine (a
    // descriptor whose process is gone is removed by its next reader), and a
    // sync would hold the window's thread on the disk at every show and hide.
    const QByteArray data = QJsonDocument(o).toJson(QJsonDocument::Compact);
    // A ".new" file beside the target, renamed over it; on a failed write or rename the temp file
    // is removed and the old descriptor stays.
    const QString temp = file + QStringLiteral(".new");
    QFile f(temp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = f.write(data) == data.size();
    f.close();
    if (!written || ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(file).constData()) != 0) {
        QFile::remove(temp);
        return false;
    }
    return true;
}

} // namespace

CopyDataReceiver::CopyDataReceiver(QObject* parent)
    : QObject(parent)
    , d(new Private)
{
}

CopyDataReceiver::~CopyDataReceiver()
{
    // Removing the descriptor first makes readers stop listing the window before its socket
    // closes.
    if (!d->descriptorFile.isEmpty())
        QFile::remove(d->descriptorFile);
    if (d->server)
        d->server->close();
    delete d;
}

WindowId CopyDataReceiver::windowId() const
{
    return d->info.id;
}

void CopyDataReceiver::setHandler(std::function<int(quint64, const QString&)> handler)
{
    d->handler = std::move(handler);
}

void CopyDataReceiver::setDeniesCopyData(bool denies)
{
    d->deniesCopyData = denies;
}

void CopyDataReceiver::setVisible(bool visible)
{
    // Rewrites the descriptor only on a change and only once registered; before registerWindow the
    // value is just kept for later.
    if (d->info.visible == visible)
        return;
    d->info.visible = visible;
    if (!d->descriptorFile.isEmpty())
        writeDescriptor(d->descriptorFile, d->info, d->socketPath);
}

bool CopyDataReceiver::registerWindow(const QString& title, bool visible)
{
    if (d->server)
        return false;
    const QString descDir = descriptorDir();
    const QString sockDir = socketDir();
    if (!ensurePrivateDir(descDir) || !ensurePrivateDir(sockDir)) {
        qWarning("Window registration refused: its folder is not private to this user");
        return false;
    }
    // E.g. "foo_<key>-4242-1": key, pid and counter, used for both the socket and the descriptor
    // name.
    const int n = ++g_windowCounter;
    const qint64 pid = currentProcessId();
    const QString name = QStringLiteral("%1-%2-%3").arg(programKey()).arg(pid).arg(n);
    d->socketPath = QDir(sockDir).filePath(name);
    d->server = new QLocalServer(this);
    d->server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(d->socketPath);   // only a dead process of this pid can have left it
    if (!d->server->listen(d->socketPath)) {
        qWarning("Window registration failed: %s", qPrintable(d->server->errorString()));
        delete d->server;
        d->server = nullptr;
        return false;
    }
    // pid shifted 16 bits with n's low 16 bits: pid 4242, n 1 gives 4242 × 65536 + 1 = 278003713.
    d->info.id = (WindowId(pid) << 16) | WindowId(n & 0xffff);
    d->info.pid = pid;
    d->info.title = title;
    d->info.visible = visible;
    d->descriptorFile = QDir(descDir).filePath(name + QStringLiteral(".json"));
    // On failure the server is torn down again, so a later registerWindow may try anew.
    if (!writeDescriptor(d->descriptorFile, d->info, d->socketPath)) {
        d->server->close();
        delete d->server;
        d->server = nullptr;
        d->descriptorFile.clear();
        return false;
    }

    connect(d->server, &QLocalServer::newConnection, this, [this] {
        // Drains every pending connection; a peer of another user gets 'D' at once and no read
        // handler.
        while (QLocalSocket* socket = d->server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            if (!peerIsThisUser(socket)) {
                writeAnswer(socket, 'D', 0);
                continue;
            }
            QPointer<QLocalSocket> guard(socket);
            // The timer is a child of the socket and dies with it; on expiry it aborts any
            // connection whose message has not been handled.
            QTimer::singleShot(kReceiveLimitMs, socket, [guard] {
                if (guard && guard->property("kwmDone").toBool() == false)
                    guard->abort();
            });
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->property("kwmDone").toBool())
                    return;
                // readyRead may fire several times; peek leaves the bytes in place until the
                // header and the whole payload are there, so nothing is consumed from a partial
                // message.
                const QByteArray head = socket->peek(kHeaderSize);
                if (head.size() < kHeaderSize)
                    return;
                if (!head.startsWith(QByteArray(kMagic, 4))) {
                    socket->setProperty("kwmDone", true);
                    writeAnswer(socket, 'A', 0);
                    return;
                }
                const quint8 kind = quint8(head.at(4));
                const quint64 dwData = qFromLittleEndian<quint64>(head.constData() + 5);
                const quint32 length = qFromLittleEndian<quint32>(head.constData() + 13);
                // An odd length cannot be UTF-16; it and an oversized length are answered 'A' 0,
                // which the sender sees as NotHandled.
                if (length > kMaxPayload || (length % 2) != 0) {
                    socket->setProperty("kwmDone", true);
                    writeAnswer(socket, 'A', 0);
                    return;
                }
                if (socket->bytesAvailable() < kHeaderSize + qint64(length))
                    return;
                socket->read(kHeaderSize);
                const QByteArray payload = socket->read(length);
                // Marked done before the answer, so later readyRead calls and the receive timer
                // leave this connection alone.
                socket->setProperty("kwmDone", true);
                QString text(int(length / 2), Qt::Uninitialized);
                for (int i = 0; i < text.size(); ++i)
                    text[i] = QChar(qFromLittleEndian<quint16>(payload.constData() + 2 * i));
                int result = 0;
                // Checked before the environment switch and the handler, so a denying window never
                // runs the handler.
                if (kind == CopyData && d->deniesCopyData) {
                    writeAnswer(socket, 'D', 0);
                    return;
                }
                switch (kind) {
                case CopyData:
                    if (refusesLowerRightsSenders()) {
                        writeAnswer(socket, 'D', 0);
                        return;
                    }
                    // The handler runs synchronously in this slot and its return value becomes the
                    // answer.
                    result = d->handler ? d->handler(dwData, text) : 0;
                    break;
                case Close:
                    result = 1;
                    // Queued, so closeRequested is emitted after this slot has written the answer
                    // and returned.
                    QMetaObject::invokeMethod(this, &CopyDataReceiver::closeRequested, Qt::QueuedConnection);
                    break;
                case Activate:
                    result = 1;
                    QMetaObject::invokeMethod(this, &CopyDataReceiver::activateRequested, Qt::QueuedConnection);
                    break;
                default:
                    break;
                }
                writeAnswer(socket, 'A', result);
            });
        }
    });
    return true;
}

} // namespace kplat
