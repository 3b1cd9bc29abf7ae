// The server client against the HTTPS test server: the envelope of every
// request as the server decrypts it, the reply check, usage events and
// identifiers, the start-up data with its tips, and the sign-in requests.

#include "servertest.h"

#include "server/systeminfo.h"
#include "store/cleandb.h"
#include "tests/support/joinedthread.h"
#include "tests/support/logcapture.h"

#include <QRegularExpression>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace servertest;
using ktest::ServerReply;

Q_DECLARE_METATYPE(ktest::ServerReply)

namespace {

// Rows of a clean.db table, read through a connection of the test's own.
QList<QVariantList> dbRows(const QString& sql, int columns)
{
    QList<QVariantList> out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(cleanDbPath());
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql))
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < columns; ++i)
                        row << q.value(i);
                    out << row;
                }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return out;
}

bool dbExec(const QString& sql)
{
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(cleanDbPath());
        ok = db.open() && QSqlQuery(db).exec(sql);
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return ok;
}

QJsonObject fullMainReply()
{
    return QJsonObject{
        {"nickname", QStringLiteral("小明")},
        {"customerUrl", "https://kf.example/chat"},
        {"deviceName", QStringLiteral("办公电脑")},
        {"latestVersionNo", "1.0.7"},
        {"memberUrl", "https://m.example/privacy"},
        {"protocolUrl", "https://m.example/terms"},
        {"remoteUrl", "https://dl.example/kestrune/"},
        {"leftBottomSwitch", "1"},
        {"tipInterval", 30},
        {"tips", QJsonArray{QJsonObject{{"title", "A"}, {"desc", "a"}, {"nid", 3}, {"id", 5}},
                            QJsonObject{},
                            42,
                            QJsonObject{{"title", "B"}, {"desc", "b"}, {"id", 5}},
                            QJsonObject{{"title", "C"}, {"desc", "c"}}}},
    };
}

} // namespace

class TestHttpManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void envelopeOfEveryRequest_data();
    void envelopeOfEveryRequest();
    void machineTextCannotAddHeaders();
    void replyCheck_data();
    void replyCheck();
    void deadlinesBoundABlockingRequest_data();
    void deadlinesBoundABlockingRequest();
    void aClosedConnectionIsNotSentAgain();
    void eventWaitsOutABusyThread();
    void eventsCarryIdentifiers();
    void eventCountsAreSixteenBits();
    void eventsFromAnotherThreadAndWithoutNetwork();
    void nothingIsSentWithoutTlsOrConfiguration();
    void startUpDataAndTips();
    void startUpDataFieldRules();
    void failedStartUpDataChangesNothing();
    void aFloodIsCutOffAtTheLimit();
    void tipsAreCapped();
    void signInSequence();
    void signInNeedsAToken();
    void logout();
    void repliesAreNotLogged();
    void recordsAreReadWhileWritten();

private:
    Fixture f;
};

void TestHttpManager::initTestCase()
{
    QString error;
    QVERIFY2(f.startServer(&error), qPrintable(error));
}

void TestHttpManager::init()
{
    f.fresh();
}

void TestHttpManager::envelopeOfEveryRequest_data()
{
    // Each row: the path, what sends it, and the request's own keys with the
    // JSON type the server must see.
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("op");
    QTest::addColumn<QVariantMap>("keys");
    auto types = [](std::initializer_list<std::pair<const char*, int>> l) {
        QVariantMap m;
        for (const auto& p : l)
            m.insert(QLatin1String(p.first), p.second);
        return m;
    };
    const int S = int(QJsonValue::String), N = int(QJsonValue::Double);
    QTest::newRow("usage event") << kPoint << 0
                                 << types({{"eventId", S}, {"installId", S}, {"sessionId", S}, {"module", S},
                                           {"eventCode", S}, {"page", S}, {"result", S}, {"scanSizeBytes", N},
                                           {"scanItemCount", N}, {"cleanSizeBytes", N}, {"cleanItemCount", N}});
    QTest::newRow("start-up data") << kMain << 1 << types({{"accessToken", S}});
    QTest::newRow("QR code") << kWxQr << 2 << types({});
    QTest::newRow("poll") << kWxPoll << 3 << types({{"sceneId", S}});
    QTest::newRow("logout") << kLogout << 4 << types({{"accessToken", S}});
}

void TestHttpManager::envelopeOfEveryRequest()
{
    QFETCH(QString, path);
    QFETCH(int, op);
    QFETCH(QVariantMap, keys);
    f.server.setReply(path, ServerReply::ok({{"x", 1}}));
    CHttpManager* c = Fixture::client();
    switch (op) {
    case 0: QVERIFY(c->reportEvent(UsageEvent::scanResult(QStringLiteral("c_disk_slim"), 1234, 5))); break;
    case 1: c->requestMain(); break;
    case 2: c->requestWxQr(); break;
    case 3: c->requestWxPoll(); break;
    case 4: c->requestLogout(); break;
    }
    QVERIFY(f.server.waitForRequests(path, 1));
    const ktest::RecordedRequest r = f.server.requests(path).first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.header("User-Agent"), QStringLiteral("ORBWELL/%1/V1.0.5").arg(osVersionText()).toUtf8());
    QCOMPARE(r.header("isNotEncrypt"), QByteArray("0"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    QVERIFY2(r.decrypted, r.body.constData());
    // Compact JSON: not one blank outside the values.
    QVERIFY(!r.plain.startsWith("{ ") && !r.plain.contains("\": "));
    QCOMPARE(r.json.value("deviceCode").toString(), deviceCode(deviceCodeHolder()));
    QCOMPARE(r.json.value("deviceCode").toString().size(), 32);
    QCOMPARE(r.json.value("channel").toString(), QStringLiteral("galemark"));
    QCOMPARE(r.json.size(), keys.size() + 2);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        QVERIFY2(int(r.json.value(it.key()).type()) == it.value().toInt(), qPrintable(it.key()));
}

void TestHttpManager::machineTextCannotAddHeaders()
{
    // The system's name goes into the User-Agent: a line break in it must not
    // end that header and start another.
    QVERIFY(f.machine->setReg(QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
                              QStringLiteral("ProductName"),
                              kplat::RegValue::sz(QStringLiteral("Windows 10 Pro\r\nX-Planted: 1\tx"))));
    f.server.setReply(kMain, ServerReply::ok({{"x", 1}}));
    QVERIFY(Fixture::client()->requestMain());
    QVERIFY(f.server.waitForRequests(kMain, 1));
    const ktest::RecordedRequest r = f.server.requests(kMain).first();
    QVERIFY(r.header("X-Planted").isEmpty());
    QVERIFY2(r.header("User-Agent").startsWith("ORBWELL/Windows 10 Pro  X-Planted: 1 x "), r.header("User-Agent").constData());
    QVERIFY(r.decrypted);
}

void TestHttpManager::replyCheck_data()
{
    QTest::addColumn<ServerReply>("reply");
    QTest::addColumn<bool>("accepted");
    const QJsonObject data{{"nickname", "n"}};
    const ServerReply good = ServerReply::ok(data);
    QTest::newRow("success true") << good << true;
    QTest::newRow("success 1") << ServerReply::withSuccess(1, data) << true;
    QTest::newRow("success 2") << ServerReply::withSuccess(2, data) << true;
    QTest::newRow("success 0") << ServerReply::withSuccess(0, data) << false;
    QTest::newRow("success 0.5") << ServerReply::withSuccess(0.5, data) << false;
    QTest::newRow("success false") << ServerReply::withSuccess(false, data) << false;
    QTest::newRow("success \"true\"") << ServerReply::withSuccess(QStringLiteral("true"), data) << false;
    QTest::newRow("success missing") << ServerReply::withSuccess(QJsonValue(QJsonValue::Undefined), data) << false;
    QTest::newRow("data missing") << ServerReply::withData(true, QJsonValue(QJsonValue::Undefined)) << false;
    QTest::newRow("data empty") << ServerReply::withData(true, QString()) << false;
    QTest::newRow("data a number") << ServerReply::withData(true, 12) << false;
    QTest::newRow("data an object") << ServerReply::withData(true, QJsonObject{{"nickname", "n"}}) << false;
    QTest::newRow("data not Base64") << ServerReply::withData(true, QStringLiteral("%%%not-base64%%%")) << false;
    QTest::newRow("data unencrypted JSON in Base64")
        << ServerReply::withData(true, QString::fromLatin1(QByteArray(R"({"nickname":"plain text body!"})").toBase64())) << false;
    QTest::newRow("wrong key") << ServerReply::sealedWithKey(data, "0123456789abcdef") << false;
    QTest::newRow("white space only") << ServerReply::sealedText(" \n\t ") << false;
    QTest::newRow("an array") << ServerReply::sealedText("[1,2]") << false;
    QTest::newRow("not JSON") << ServerReply::sealedText("nickname=n") << false;
    QTest::newRow("padded with blanks") << ServerReply::sealedText("  {\"nickname\":\"n\"}\n") << true;
    QTest::newRow("reply not JSON") << ServerReply::raw("<html>busy</html>") << false;
    QTest::newRow("reply an array") << ServerReply::raw("[]") << false;
    QTest::newRow("empty reply") << ServerReply::raw("") << false;
    ServerReply error500 = good;
    error500.status = 500;
    QTest::newRow("HTTP 500 with a good body") << error500 << false;
    QTest::newRow("dropped connection") << ServerReply::drop() << false;
}

void TestHttpManager::replyCheck()
{
    QFETCH(ServerReply, reply);
    QFETCH(bool, accepted);
    f.server.setReply(kMain, reply);
    QSignalSpy updated(Fixture::client(), &CHttpManager::signMainInfoUpdated);
    QCOMPARE(Fixture::client()->requestMain(), accepted);
    QCOMPARE(updated.count(), accepted ? 1 : 0);
    QCOMPARE(Fixture::client()->userInfo().nickname, accepted ? QStringLiteral("n") : QString());
}

void TestHttpManager::deadlinesBoundABlockingRequest_data()
{
    QTest::addColumn<ServerReply>("reply");
    QTest::addColumn<bool>("accepted");
    const ServerReply good = ServerReply::ok({{"nickname", "n"}});
    QTest::newRow("stall") << ServerReply::stall() << false;
    // Never silent long enough for the inactivity limit, but far longer in all
    // than the overall deadline.
    QTest::newRow("endless trickle") << ServerReply(good).trickle(1, 100) << false;
    QTest::newRow("short trickle") << ServerReply(good).trickle(64, 20) << true;
    QTest::newRow("slow but within the deadline") << ServerReply(good).after(300) << true;
}

void TestHttpManager::deadlinesBoundABlockingRequest()
{
    QFETCH(ServerReply, reply);
    QFETCH(bool, accepted);
    Fixture::client()->setRequestTimeouts(1000, 2000);
    f.server.setReply(kMain, reply);
    // A good answer that comes too slowly is refused: the deadline ended the
    // request, not the end of the answer (the endless ones would never end).
    QCOMPARE(Fixture::client()->requestMain(), accepted);
    // A request given up lets go of its connection while the server would
    // still be answering.
    if (!accepted)
        QTRY_COMPARE_WITH_TIMEOUT(f.server.openConnections(), 0, 30000);
}

void TestHttpManager::aClosedConnectionIsNotSentAgain()
{
    // Qt Network sends a request again when the connection closes before any
    // answer; the server must see every request once.
    CHttpManager* c = Fixture::client();
    f.server.setReply(kMain, ServerReply::drop());
    QVERIFY(!c->requestMain());
    QCOMPARE(f.server.count(kMain), 1);

    f.server.setReply(kPoint, ServerReply::drop());
    CHttpManager::Envelope env;
    QVERIFY(c->prepareRequest(kPoint, true, &env));
    // The answer is kept by the callback itself: one that came after this
    // function had given up would otherwise write into its gone frame.
    struct Answer {
        bool done = false;
        QString text;
    };
    const auto answer = std::make_shared<Answer>();
    c->postAsync(env.request, [answer](const QString& t) { answer->done = true; answer->text = t; },
                 CHttpManager::sealPayload({{"module", "lifecycle"}}, env.payloadKey));
    QTRY_VERIFY_WITH_TIMEOUT(answer->done, 180000);
    QVERIFY(!CHttpManager::checkReply(answer->text, env.payloadKey, nullptr));
    QCOMPARE(f.server.count(kPoint), 1);

    // The next request goes through as usual.
    f.server.setReply(kMain, ServerReply::ok({{"nickname", "n"}}));
    QVERIFY(c->requestMain());
    QCOMPARE(f.server.count(kMain), 2);
}

void TestHttpManager::eventWaitsOutABusyThread()
{
    // The first-run report sends its event and then holds its thread with
    // the service work: the event goes out when the thread's loop turns
    // again, and its deadline counts from then.
    Fixture::client()->setRequestTimeouts(1000, 1000);
    QVERIFY(Fixture::client()->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("device_register"))));
    QThread::msleep(1300);
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    QCOMPARE(f.server.requests(kPoint).first().json.value("eventCode").toString(), QStringLiteral("device_register"));
}

void TestHttpManager::eventsCarryIdentifiers()
{
    CHttpManager* c = Fixture::client();
    QVERIFY(c->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open"))));
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    // This run's session is stored at its first event; no install row yet.
    const QList<QVariantList> session = dbRows(QStringLiteral("SELECT sessionid FROM session"), 1);
    QCOMPARE(session.size(), 1);
    QCOMPARE(session.first().first().toString(), c->sessionId());
    QVERIFY(QUuid::fromString(c->sessionId()).version() == QUuid::Random);
    QCOMPARE(c->sessionId().size(), 36);

    // Later events use the held identifiers without touching clean.db.
    QVERIFY(dbExec(QStringLiteral("UPDATE session SET sessionid='changed-behind'")));
    QVERIFY(CDataManager::instance()->saveInstallId(QStringLiteral("ins_stored_later")));
    QVERIFY(c->reportEvent(UsageEvent::scanResult(QStringLiteral("one_click_scan"), 0, 0)));
    QVERIFY(f.server.waitForRequests(kPoint, 2));
    QCOMPARE(dbRows(QStringLiteral("SELECT sessionid FROM session"), 1).first().first().toString(),
             QStringLiteral("changed-behind"));

    const QList<ktest::RecordedRequest> r = f.server.requests(kPoint);
    QCOMPARE(r[0].json.value("installId").toString(), QString());
    QCOMPARE(r[1].json.value("installId").toString(), QString());
    QCOMPARE(r[0].json.value("sessionId").toString(), c->sessionId());
    QCOMPARE(r[1].json.value("sessionId").toString(), c->sessionId());
    QVERIFY(r[0].json.value("eventId").toString() != r[1].json.value("eventId").toString());
    QCOMPARE(r[0].json.value("eventId").toString().size(), 36);
    QCOMPARE(r[0].json.value("module").toString(), QStringLiteral("lifecycle"));
    QCOMPARE(r[0].json.value("eventCode").toString(), QStringLiteral("app_open"));
    QCOMPARE(r[0].json.value("page").toString(), QStringLiteral("main"));
    QCOMPARE(r[0].json.value("result").toString(), QStringLiteral("success"));
    // A zero result is still an event, with zeros.
    QCOMPARE(r[1].json.value("scanSizeBytes").toDouble(), 0.0);
    QCOMPARE(r[1].json.value("scanItemCount").toDouble(), 0.0);

    // A new run loads the stored installation identifier, trimmed, at its first event.
    c->resetForTesting();
    QVERIFY(dbExec(QStringLiteral("UPDATE install SET installid='  ins_123  '")));
    QVERIFY(c->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open"))));
    QVERIFY(f.server.waitForRequests(kPoint, 3));
    QCOMPARE(f.server.requests(kPoint).last().json.value("installId").toString(), QStringLiteral("ins_123"));
    QCOMPARE(c->installId(), QStringLiteral("ins_123"));
}

void TestHttpManager::eventCountsAreSixteenBits()
{
    struct Case { qint64 count; int sent; };
    const QList<Case> cases = {{70000, 4464}, {65536, 0}, {65535, 65535}, {12, 12}};
    for (const Case& k : cases)
        QVERIFY(Fixture::client()->reportEvent(UsageEvent::scanResult(QStringLiteral("large_file_move"),
                                                                      qint64(5) << 40, k.count)));
    QVERIFY(f.server.waitForRequests(kPoint, cases.size()));
    QList<int> sent;
    for (const auto& r : f.server.requests(kPoint)) {
        sent << r.json.value("scanItemCount").toInt();
        QCOMPARE(qint64(r.json.value("scanSizeBytes").toDouble()), qint64(5) << 40);
        QCOMPARE(r.json.value("module").toString(), QStringLiteral("large_file_move"));
        QCOMPARE(r.json.value("eventCode").toString(), QStringLiteral("scan_result"));
    }
    std::sort(sent.begin(), sent.end());
    QCOMPARE(sent, (QList<int>{0, 12, 4464, 65535}));
}

void TestHttpManager::eventsFromAnotherThreadAndWithoutNetwork()
{
    bool handed = false;
    {
        ktest::JoinedThread worker([&handed] {
            handed = Fixture::client()->reportEvent(UsageEvent::scanResult(QStringLiteral("wechat_clean"), 99));
        });
        QVERIFY(worker.wait(10000));
    }
    QVERIFY(handed);
    QVERIFY(f.server.waitForRequests(kPoint, 1));
    QCOMPARE(f.server.requests(kPoint).first().json.value("module").toString(), QStringLiteral("wechat_clean"));

    // Nobody listening: the sender still notices nothing.
    ktest::TestServer closed;
    QVERIFY(closed.start());
    const QString base = closed.baseUrl();
    closed.stop();
    qputenv("KESTRUNE_SERVER_BASE", base.toUtf8());
    QVERIFY(Fixture::client()->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open"))));
    QVERIFY(!Fixture::client()->requestMain());
}

void TestHttpManager::nothingIsSentWithoutTlsOrConfiguration()
{
    CHttpManager* c = Fixture::client();
    f.server.setReply(kMain, ServerReply::ok({}));
    f.server.setReply(kLogout, ServerReply::ok({}));
    // Without a TLS backend the four checked requests are refused unsent; the
    // start-up data and the logout try and reach the server.
    CHttpManager::setTlsUnavailableForTesting(true);
    QVERIFY(!c->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open"))));
    QVERIFY(!c->requestWxQr());
    QVERIFY(!c->requestWxPoll());
    c->requestMain();
    c->requestLogout();
    CHttpManager::setTlsUnavailableForTesting(false);
    QCOMPARE(f.server.count(kPoint), 0);
    QCOMPARE(f.server.count(kWxQr), 0);
    QCOMPARE(f.server.count(kWxPoll), 0);
    QCOMPARE(f.server.count(kMain), 1);
    QCOMPARE(f.server.count(kLogout), 1);

    // A base written in capitals is still subject to the check.
    qputenv("KESTRUNE_SERVER_BASE", f.server.baseUrl().toUpper().toUtf8());
    CHttpManager::setTlsUnavailableForTesting(true);
    QVERIFY(!c->requestWxQr());
    CHttpManager::setTlsUnavailableForTesting(false);
    qputenv("KESTRUNE_SERVER_BASE", f.server.baseUrl().toUtf8());

    // An unusable key or base sends nothing at all.
    f.server.clearRecords();
    qputenv("KESTRUNE_PAYLOAD_KEY", "fifteen-chars!!");
    QVERIFY(!c->reportEvent(UsageEvent::make(QStringLiteral("lifecycle"), QStringLiteral("app_open"))));
    QVERIFY(!c->requestMain());
    qunsetenv("KESTRUNE_PAYLOAD_KEY");
    qputenv("KESTRUNE_SERVER_BASE", "ftp://127.0.0.1:1");
    QVERIFY(!c->requestMain());
    qputenv("KESTRUNE_SERVER_BASE", f.server.baseUrl().toUtf8());
    QTest::qWait(50);
    QCOMPARE(f.server.requests().size(), 0);
}

void TestHttpManager::startUpDataAndTips()
{
    f.server.setReply(kMain, ServerReply::ok(fullMainReply()));
    CHttpManager* c = Fixture::client();
    QSignalSpy updated(c, &CHttpManager::signMainInfoUpdated);
    QVERIFY(c->requestMain());
    QCOMPARE(updated.count(), 1);
    // Signed out: the request carries an empty token.
    QCOMPARE(f.server.requests(kMain).first().json.value("accessToken").toString(), QString());

    const MainInfo m = c->mainInfo();
    QCOMPARE(m.customerUrl, QStringLiteral("https://kf.example/chat"));
    QCOMPARE(m.deviceName, QStringLiteral("办公电脑"));
    QCOMPARE(m.latestVersionNo, QStringLiteral("1.0.7"));
    QCOMPARE(m.memberUrl, QStringLiteral("https://m.example/privacy"));
    QCOMPARE(m.protocolUrl, QStringLiteral("https://m.example/terms"));
    QCOMPARE(m.remoteUrl, QStringLiteral("https://dl.example/kestrune/"));
    QCOMPARE(m.leftBottomSwitch, 1);
    QCOMPARE(m.tipInterval, qint64(30));
    QCOMPARE(c->userInfo().nickname, QStringLiteral("小明"));
    QVERIFY(!c->userInfo().isSignedIn());
    // Empty objects and non-objects are skipped; "nid" before "id", else 0.
    QCOMPARE(m.tips.size(), 3);
    const QList<QVariantList> rows = dbRows(QStringLiteral("SELECT strtitle, strdesc, nid, ntipInterval FROM tips ORDER BY rowid"), 4);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QVariantList{"A", "a", 3, 30}));
    QCOMPARE(rows[1], (QVariantList{"B", "b", 5, 30}));
    QCOMPARE(rows[2], (QVariantList{"C", "c", 0, 30}));

    // A reply without tips empties the table; without an interval the old one stays.
    QJsonObject next = fullMainReply();
    next.remove("tips");
    next.remove("tipInterval");
    f.server.setReply(kMain, ServerReply::ok(next));
    QVERIFY(c->requestMain());
    QCOMPARE(c->mainInfo().tipInterval, qint64(30));
    QVERIFY(c->mainInfo().tips.isEmpty());
    QCOMPARE(dbRows(QStringLiteral("SELECT COUNT(*) FROM tips"), 1).first().first().toInt(), 0);
}

void TestHttpManager::startUpDataFieldRules()
{
    struct Case {
        const char* name;
        QJsonValue leftBottomSwitch;
        int expected;
    };
    // The text form is the documented one; a number is read the same way.
    const QList<Case> cases = {{"text 1", "1", 1},       {"text 0", "0", 0},   {"number 1", 1, 1},
                               {"number 0", 0, 0},       {"not a number", "on", 0}, {"missing", QJsonValue(QJsonValue::Undefined), 0},
                               {"fraction", 1.5, 0}};
    for (const Case& k : cases) {
        QJsonObject reply{{"customerUrl", 5}, {"deviceName", QJsonValue::Null}};
        if (!k.leftBottomSwitch.isUndefined())
            reply.insert("leftBottomSwitch", k.leftBottomSwitch);
        f.server.setReply(kMain, ServerReply::ok(reply));
        QVERIFY2(Fixture::client()->requestMain(), k.name);
        const MainInfo m = Fixture::client()->mainInfo();
        QVERIFY2(m.leftBottomSwitch == k.expected, k.name);
        // Texts that are missing or not strings become empty; the interval keeps its first value.
        QVERIFY(m.customerUrl.isEmpty() && m.deviceName.isEmpty() && m.remoteUrl.isEmpty());
        QCOMPARE(m.tipInterval, qint64(60));
    }
}

void TestHttpManager::failedStartUpDataChangesNothing()
{
    CHttpManager* c = Fixture::client();
    f.server.setReply(kMain, ServerReply::ok(fullMainReply()));
    QVERIFY(c->requestMain());
    QSignalSpy updated(c, &CHttpManager::signMainInfoUpdated);
    f.server.setReply(kMain, ServerReply::withSuccess(false, QJsonObject{{"deviceName", "other"}, {"tips", QJsonArray()}}));
    QVERIFY(!c->requestMain());
    QCOMPARE(updated.count(), 0);
    QCOMPARE(c->mainInfo().deviceName, QStringLiteral("办公电脑"));
    QCOMPARE(dbRows(QStringLiteral("SELECT COUNT(*) FROM tips"), 1).first().first().toInt(), 3);
}

// A body that comes faster than any progress report is counted as it
// arrives: the client cuts it off once it has taken the limit and at most one
// read more, and the request fails.
void TestHttpManager::aFloodIsCutOffAtTheLimit()
{
    const qint64 limit = 16 * 1024 * 1024;
    CHttpManager* c = Fixture::client();
    f.server.setReply(kMain, ServerReply::ok(fullMainReply()));
    QVERIFY(c->requestMain());
    f.server.setReply(kMain, ServerReply::flood(qint64(2) << 30));
    const qint64 before = f.server.floodedBytes();
    QSignalSpy updated(c, &CHttpManager::signMainInfoUpdated);
    QString log;
    {
        ktest::LogCapture capture;
        QVERIFY(!c->requestMain());
        log = ktest::LogCapture::text();
    }
    const QRegularExpressionMatch cut =
        QRegularExpression(QStringLiteral("reply cut off after (\\d+) bytes")).match(log);
    QVERIFY2(cut.hasMatch(), qPrintable(log));
    const qint64 taken = cut.captured(1).toLongLong();
    QVERIFY2(taken > limit && taken <= limit + 256 * 1024, qPrintable(QString::number(taken)));
    const qint64 sent = f.server.floodedBytes() - before;
    qInfo("flood: %lld bytes written before the client let go", static_cast<long long>(sent));
    // The socket buffers on both ends hold a few MiB more, never the 2 GiB.
    QVERIFY2(sent >= taken && sent < limit + 64 * 1024 * 1024, qPrintable(QStringLiteral("%1 bytes went out").arg(sent)));
    QCOMPARE(updated.count(), 0);
    QCOMPARE(c->mainInfo().deviceName, QStringLiteral("办公电脑"));

    // A reply just below the limit still arrives whole, however long a busy
    // machine takes over its 10 MiB.
    c->setRequestTimeouts(120000, 120000);
    QJsonObject big = fullMainReply();
    big.insert(QStringLiteral("deviceName"), QString(10 * 1024 * 1024, QLatin1Char('x')));
    f.server.setReply(kMain, ServerReply::ok(big));
    QVERIFY(c->requestMain());
    QCOMPARE(c->mainInfo().deviceName.size(), 10 * 1024 * 1024);
}

// A reply with tens of thousands of tips keeps the first 100, in memory and
// in clean.db.
void TestHttpManager::tipsAreCapped()
{
    QJsonArray tips;
    for (int i = 0; i < 60000; ++i)
        tips.append(QJsonObject{{"title", QStringLiteral("T%1").arg(i)}, {"desc", "d"}, {"nid", 1}});
    QJsonObject reply = fullMainReply();
    reply.insert(QStringLiteral("tips"), tips);
    f.server.setReply(kMain, ServerReply::ok(reply));
    CHttpManager* c = Fixture::client();
    QVERIFY(c->requestMain());
    const QList<TipItem> kept = c->mainInfo().tips;
    QCOMPARE(kept.size(), 100);
    QCOMPARE(kept.first().title, QStringLiteral("T0"));
    QCOMPARE(kept.last().title, QStringLiteral("T99"));
    const QList<QVariantList> rows = dbRows(QStringLiteral("SELECT strtitle FROM tips ORDER BY rowid"), 1);
    QCOMPARE(rows.size(), 100);
    QCOMPARE(rows.last().first().toString(), QStringLiteral("T99"));
}

void TestHttpManager::signInSequence()
{
    CHttpManager* c = Fixture::client();
    f.server.setReply(kWxQr, ServerReply::ok({{"qrUrl", "data:image/png;base64,QUJD"}, {"sceneId", 4242}}));
    f.server.queueReplies(kWxPoll, {ServerReply::ok({{"isLogin", 0}}), ServerReply::ok({}),
                                    ServerReply::ok({{"isLogin", "1"}, {"accessToken", "tok"}}),
                                    ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "tok-1"}})});
    QVERIFY(c->requestWxQr());
    QCOMPARE(c->qrUrl(), QStringLiteral("data:image/png;base64,QUJD"));
    QCOMPARE(c->sceneId(), 4242);
    QVERIFY(!c->requestWxPoll());
    QVERIFY(!c->requestWxPoll());
    QVERIFY(!c->requestWxPoll());   // "isLogin" as a text is no number
    QVERIFY(!c->userInfo().isSignedIn());
    QVERIFY(c->requestWxPoll());
    QCOMPARE(c->userInfo().nickname, QStringLiteral("Wei"));
    QCOMPARE(c->userInfo().accessToken, QStringLiteral("tok-1"));
    for (const auto& r : f.server.requests(kWxPoll)) {
        QVERIFY(r.json.value("sceneId").isString());
        QCOMPARE(r.json.value("sceneId").toString(), QStringLiteral("4242"));
    }
    // The start-up data now goes out with the token.
    f.server.setReply(kMain, ServerReply::ok({}));
    QVERIFY(c->requestMain());
    QCOMPARE(f.server.requests(kMain).last().json.value("accessToken").toString(), QStringLiteral("tok-1"));

    // A QR reply with the scene as a text keeps the QR and polls scene 0;
    // a failed QR request keeps the last code.
    f.server.setReply(kWxQr, ServerReply::ok({{"qrUrl", "abc"}, {"sceneId", "77"}}));
    QVERIFY(c->requestWxQr());
    QCOMPARE(c->sceneId(), 0);
    f.server.setReply(kWxQr, ServerReply::httpError(500));
    QVERIFY(!c->requestWxQr());
    QCOMPARE(c->qrUrl(), QStringLiteral("abc"));
    c->requestWxPoll();
    QCOMPARE(f.server.requests(kWxPoll).last().json.value("sceneId").toString(), QStringLiteral("0"));
    c->clearQr();
    QVERIFY(c->qrUrl().isEmpty());
    QCOMPARE(c->sceneId(), 0);
}

void TestHttpManager::signInNeedsAToken()
{
    CHttpManager* c = Fixture::client();
    for (const QJsonValue& token : {QJsonValue(QJsonValue::Undefined), QJsonValue(""), QJsonValue("   "), QJsonValue(7)}) {
        QJsonObject reply{{"isLogin", 1}, {"nickname", "NoToken"}};
        if (!token.isUndefined())
            reply.insert("accessToken", token);
        f.server.setReply(kWxPoll, ServerReply::ok(reply));
        QVERIFY(!c->requestWxPoll());
        QCOMPARE(c->userInfo().nickname, QString());
        QVERIFY(!c->userInfo().isSignedIn());
    }
}

void TestHttpManager::logout()
{
    CHttpManager* c = Fixture::client();
    QSignalSpy updated(c, &CHttpManager::signMainInfoUpdated);
    // Signed out: still sent, with an empty token, and accepted.
    f.server.setReply(kLogout, ServerReply::ok({}));
    QVERIFY(c->requestLogout());
    QCOMPARE(f.server.requests(kLogout).first().json.value("accessToken").toString(), QString());
    QCOMPARE(updated.count(), 1);

    f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "tok-2"}}));
    QVERIFY(c->requestWxPoll());
    // Refused: the user stays signed in, no signal.
    f.server.setReply(kLogout, ServerReply::withSuccess(0, {}));
    QVERIFY(!c->requestLogout());
    QCOMPARE(c->userInfo().accessToken, QStringLiteral("tok-2"));
    QCOMPARE(updated.count(), 1);
    f.server.setReply(kLogout, ServerReply::ok({}));
    QVERIFY(c->requestLogout());
    QCOMPARE(f.server.requests(kLogout).last().json.value("accessToken").toString(), QStringLiteral("tok-2"));
    QVERIFY(!c->userInfo().isSignedIn());
    QVERIFY(c->userInfo().nickname.isEmpty());
    QCOMPARE(updated.count(), 2);
}

void TestHttpManager::repliesAreNotLogged()
{
    CHttpManager* c = Fixture::client();
    f.server.setReply(kWxPoll, ServerReply::ok({{"isLogin", 1}, {"nickname", "Wei"}, {"accessToken", "TOKEN-SECRET-123"}}));
    QString all;
    {
        ktest::LogCapture log;
        QVERIFY(c->requestWxPoll());
        all = ktest::LogCapture::text();
    }
    QVERIFY(all.contains(QLatin1String("/v1/user/wxpoll")));
    QVERIFY(all.contains(QLatin1String("status 200")));
    QVERIFY(!all.contains(QLatin1String("TOKEN-SECRET")));
    QVERIFY(!all.contains(QLatin1String("data")));
    QVERIFY(!all.contains(f.server.baseUrl()));
    QVERIFY(!all.contains(QString::fromLatin1(f.server.payloadKey())));
}

void TestHttpManager::recordsAreReadWhileWritten()
{
    // Writers apply replies on a worker while the GUI side reads copies: a
    // copy never mixes two replies.
    CHttpManager* c = Fixture::client();
    QStringList replies;
    for (int i = 0; i < 2; ++i)
        replies << f.envelope({{"customerUrl", QStringLiteral("https://c%1.example").arg(i)},
                               {"deviceName", QStringLiteral("device-%1").arg(i)},
                               {"nickname", QStringLiteral("nick-%1").arg(i)}});
    std::atomic<bool> stop{false};
    // The writer begins once the reader has read: on a busy machine it could
    // otherwise be done before the reader's first look.
    std::atomic<bool> reading{false};
    ktest::JoinedThread writer([&] {
        while (!reading)
            QThread::yieldCurrentThread();
        for (int i = 0; i < 60; ++i)
            c->parseMainResponse(replies[i % 2], f.server.payloadKey());
        stop = true;
    });
    int reads = 0;
    while (!stop) {
        const MainInfo m = c->mainInfo();
        reading = true;
        if (!m.customerUrl.isEmpty()) {
            const QString n = m.customerUrl.mid(9, 1);
            QCOMPARE(m.deviceName, QStringLiteral("device-") + n);
        }
        ++reads;
    }
    QVERIFY(writer.wait(20000));
    QVERIFY(reads > 0);
    // The last reply written is the one kept.
    QCOMPARE(c->mainInfo().deviceName, QStringLiteral("device-1"));
}

QTEST_GUILESS_MAIN(TestHttpManager)
#include "tst_httpmanager.moc"
