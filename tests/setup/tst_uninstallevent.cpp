/*
 * Tests the uninstall-event reporting path: ReportSession builds a JSON event from ids read out of
 * a clean.db in the install folder plus a device code derived from a simulated machine, and
 * postEncrypted sends it encrypted to a local test server that decrypts and records each request.
 * For every test except the three text-helper ones, init builds a fresh TestMachine with seeded
 * registry values, a fixture database and a running server whose base URL is passed through
 * KESTRUNE_SERVER_BASE. cleanup clears the environment variables and the device-code and session
 * caches so no state carries into the next test. Assertions check both what the server received
 * and the lines written to installer.log in the machine's app directory.
 */
#include "cleandbfixture.h"

#include "setup/setupdevice.h"
#include "setup/uninstallevent.h"

#include "tests/support/opensslcipher.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>


using namespace ksetup;
using kplat::RegValue;

namespace {

// The second of the two install ids put in the fixture database; the tests expect this one, not
// the first entry, to appear in the event.
const QString kInstallId = QStringLiteral("ins_1717400000123");
const QString kSessionId = QStringLiteral("3f2b8c1e-9a4d-4e6b-b7c2-5d1e8f0a9b3c");


// The messages of installer.log, each checked for its time stamp and CR LF.
QStringList logMessages(const QString& dir)
{
    // A missing or unreadable log gives an empty list rather than failing here.
    QFile f(dir + QStringLiteral("/installer.log"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // Each line must start with "[http YYYY-MM-DD HH:MM:SS] " and end with a CR; only the message
    // after the stamp is captured.
    static const QRegularExpression line(QStringLiteral("^\\[http \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] (.*)\r$"));
    QStringList out;
    // Splitting on LF alone leaves the CR on each line for the pattern to check; the empty piece
    // after the final newline is skipped below.
    for (const QByteArray& raw : f.readAll().split('\n')) {
        if (raw.isEmpty())
            continue;
        const auto m = line.match(QString::fromUtf8(raw));
        // Lines that fail the pattern are kept with a "<malformed> " prefix instead of dropped, so
        // a count or comparison in a test fails and shows the raw line.
        out << (m.hasMatch() ? m.captured(1) : QStringLiteral("<malformed> ") + QString::fromUtf8(raw));
    }
    return out;
}

// A loopback port with nothing listening on it.
quint16 unusedPort()
{
    // Listening on port 0 lets the system pick a free loopback port; closing right after leaves
    // nothing listening there, which closedPort relies on to get a refused connection.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace

// Registering ServerReply lets it be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(ktest::ServerReply)

class TestUninstallEvent : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eventAsTheServerSeesIt();
    void machineTextCannotAddHeaders();
    void idsReadBeforeTheCoreAreKept();
    void missingDatabaseSendsEmptyIds();
    void noDeviceCodeSendsNothing();
    void refusedConfigurationSendsNothing();
    void answersAndFailuresInTheLog_data();
    void answersAndFailuresInTheLog();
    void closedPort();
    void trickleEndsAtTheDeadline();
    void oversizedAnswerIsNotKept();
    void emptyBodyAndBadPaths();
    void jsonEscape_data();
    void jsonEscape();
    void splitUrl_data();
    void splitUrl();
    void eventIds();

private:
    void seedMachine();
    // Recreated in init for each machine-based test and released in cleanup, so its registry,
    // files and log start fresh every time.
    std::unique_ptr<ktest::TestMachine> m_machine;
    std::unique_ptr<ktest::TestServer> m_server;
    // The host-side path that the machine maps the Windows install folder to; clean.db lives under
    // it.
    QString m_installFolder;
};

void TestUninstallEvent::initTestCase()
{
    QString error;
    // Certificates are prepared and their authority trusted once for the whole run, before any
    // test starts a server.
    QVERIFY2(ktest::ensureTestCertificates(&error), qPrintable(error));
    QVERIFY(ktest::trustTestCertificateAuthority());
}

// Writes the registry values the report reads: the CPU name, board maker and board product
// reappear in the device-code input checked in eventAsTheServerSeesIt, and the product name,
// major, minor and build numbers form the "Windows 10 Pro 10.0.19045" part of the User-Agent.
void TestUninstallEvent::seedMachine()
{
    const QString cpu = QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");
    const QString bios = QStringLiteral("HKLM\\HARDWARE\\DESCRIPTION\\System\\BIOS");
    const QString cv = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    QVERIFY(m_machine->setReg(cpu, QStringLiteral("ProcessorNameString"), RegValue::sz(QStringLiteral("Example CPU 3.0GHz"))));
    QVERIFY(m_machine->setReg(bios, QStringLiteral("BaseBoardManufacturer"), RegValue::sz(QStringLiteral("ExampleBoard"))));
    QVERIFY(m_machine->setReg(bios, QStringLiteral("BaseBoardProduct"), RegValue::sz(QStringLiteral("X100"))));
    QVERIFY(m_machine->setReg(cv, QStringLiteral("ProductName"), RegValue::sz(QStringLiteral("Windows 10 Pro"))));
    QVERIFY(m_machine->setReg(cv, QStringLiteral("CurrentBuildNumber"), RegValue::sz(QStringLiteral("19045"))));
    QVERIFY(m_machine->setReg(cv, QStringLiteral("CurrentMajorVersionNumber"), RegValue::dword(10)));
    QVERIFY(m_machine->setReg(cv, QStringLiteral("CurrentMinorVersionNumber"), RegValue::dword(0)));
}

void TestUninstallEvent::init()
{
    // The text helpers need neither a machine nor a server.
    static const QSet<QByteArray> textOnly{"jsonEscape", "splitUrl", "eventIds"};
    // The three text tests skip all setup, so m_machine and m_server stay null for them.
    if (textOnly.contains(QTest::currentTestFunction()))
        return;
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    seedMachine();
    // Both caches are cleared so the device code is computed from this machine and no ids from an
    // earlier test are reused.
    resetDeviceCodeCache();
    ReportSession::instance().reset();
    m_installFolder = m_machine->path(QStringLiteral("C:\\Program Files\\Orvelle"));
    cleandbfixture::Content c;
    c.installIds = QStringList{QStringLiteral("ins_1700000000001"), kInstallId};
    c.sessionIds = QStringList{kSessionId};
    // The database holds two install ids and one session id, the values reportUninstallEvent reads
    // when it builds the event.
    QVERIFY(cleandbfixture::makeWithStore(m_installFolder + QStringLiteral("/Data/clean.db"), c));

    m_server = std::make_unique<ktest::TestServer>();
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    // Default answer for the event path; tests that need another reply replace it with setReply.
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({{QStringLiteral("accepted"), true}}));
    // Points the code under test at this test server instead of any other base.
    qputenv("KESTRUNE_SERVER_BASE", m_server->baseUrl().toUtf8());
}

void TestUninstallEvent::cleanup()
{
    // Undoes both variables a test may set, so a short payload key or closed-port base cannot leak
    // into later tests.
    qunsetenv("KESTRUNE_SERVER_BASE");
    qunsetenv("KESTRUNE_PAYLOAD_KEY");
    m_server.reset();
    m_machine.reset();
    resetDeviceCodeCache();
    ReportSession::instance().reset();
}

void TestUninstallEvent::eventAsTheServerSeesIt()
{
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    const QList<ktest::RecordedRequest> got = m_server->requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(got.size(), 1);
    const ktest::RecordedRequest& r = got.first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
    QCOMPARE(r.header("Accept"), QByteArray("application/json"));
    // "0" marks the body as encrypted; r.decrypted below confirms the server could actually
    // decrypt it.
    QCOMPARE(r.header("isNotEncrypt"), QByteArray("0"));
    // The version part joins major, minor and build from the seeded registry: 10, 0 and 19045 give
    // "10.0.19045".
    QCOMPARE(r.header("User-Agent"), QByteArray("ORBWELL/Windows 10 Pro 10.0.19045/V1.0.5"));
    // The three envelope headers go out in this order.
    QStringList order;
    for (const auto& h : r.headers) {
        // Names are lowered before matching so the order check does not depend on header case.
        const QByteArray name = h.first.toLower();
        if (name == "content-type" || name == "accept" || name == "isnotencrypt")
            order << QString::fromLatin1(name);
    }
    QCOMPARE(order, (QStringList{"content-type", "accept", "isnotencrypt"}));
    // Decrypted by the server with OpenSSL: the exact text, keys in order.
    QVERIFY(r.decrypted);
    // The expected device code is computed independently with OpenSSL as the MD5 hex of the
    // pipe-joined parts, so it does not reuse the code under test.
    const QString device = ktest::opensslMd5Hex("1a2b3c4d|Example CPU 3.0GHz|ExampleBoard|X100");
    // Anchored at both ends, so any extra, missing or reordered key fails; eventId must be a
    // lowercase 8-4-4-4-12 hex id and the four counters must be zero.
    const QRegularExpression body(QStringLiteral(
        "^\\{\"eventId\":\"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\","
        "\"channel\":\"galemark\",\"deviceCode\":\"%1\",\"installId\":\"%2\",\"sessionId\":\"%3\","
        "\"module\":\"lifecycle\",\"eventCode\":\"app_uninstall\",\"page\":\"uninstall\",\"result\":\"success\","
        "\"scanSizeBytes\":0,\"scanItemCount\":0,\"cleanSizeBytes\":0,\"cleanItemCount\":0\\}$")
                                     .arg(device, kInstallId, kSessionId));
    QVERIFY2(body.match(QString::fromUtf8(r.plain)).hasMatch(), r.plain.constData());

    const QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 2);
    // The base URL is replaced by "[server]" in the log, and body_size must equal the size of the
    // encrypted body the server received.
    QCOMPARE(log[0], QStringLiteral("postEncrypted url=[server]/v1/appar/point body_size=%1").arg(r.body.size()));
    QVERIFY2(log[1].startsWith(QStringLiteral("postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 "
                                              "status_code=200 response={")),
             qPrintable(log[1]));
    // Neither the server's address nor the key reaches the log.
    QFile raw(m_machine->appDir() + QStringLiteral("/installer.log"));
    QVERIFY(raw.open(QIODevice::ReadOnly));
    const QByteArray all = raw.readAll();
    QVERIFY(!all.contains(m_server->baseUrl().toUtf8()));
    QVERIFY(!all.contains("127.0.0.1"));
    QVERIFY(!all.contains(m_server->payloadKey()));
}

void TestUninstallEvent::machineTextCannotAddHeaders()
{
    // The system's name goes into the User-Agent: a line break in it must not
    // end that header and start another.
    const QString cv = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // The product name carries CR LF and a tab, all read from the registry into the User-Agent.
    QVERIFY(m_machine->setReg(cv, QStringLiteral("ProductName"),
                              RegValue::sz(QStringLiteral("Windows 10 Pro\r\nX-Planted: 1\tx"))));
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    const QList<ktest::RecordedRequest> got = m_server->requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(got.size(), 1);
    const ktest::RecordedRequest& r = got.first();
    QVERIFY(r.header("X-Planted").isEmpty());
    // CR and LF each become a space, hence the two spaces before "X-Planted", and the tab becomes
    // a space, so the planted text stays inside the User-Agent value.
    QCOMPARE(r.header("User-Agent"), QByteArray("ORBWELL/Windows 10 Pro  X-Planted: 1 x 10.0.19045/V1.0.5"));
    QVERIFY(r.decrypted);
}

void TestUninstallEvent::idsReadBeforeTheCoreAreKept()
{
    // The worker read the ids before the core removed the program files.
    ReportSession& s = ReportSession::instance();
    // fillMissingIds reads both ids from clean.db into the session; once the folder is removed,
    // the report must use these kept values instead of reading again.
    s.fillMissingIds(m_installFolder);
    QCOMPARE(s.installId, kInstallId);
    QCOMPARE(s.sessionId, kSessionId);
    QVERIFY(QDir(m_installFolder).removeRecursively());
    s.reportUninstallEvent(m_installFolder);
    const auto got = m_server->requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got[0].json.value(QStringLiteral("installId")).toString(), kInstallId);
    QCOMPARE(got[0].json.value(QStringLiteral("sessionId")).toString(), kSessionId);
}

void TestUninstallEvent::missingDatabaseSendsEmptyIds()
{
    // With the folder and database gone, the event is still sent.
    QVERIFY(QDir(m_installFolder).removeRecursively());
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    const auto got = m_server->requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].json.contains(QStringLiteral("installId")));
    // The "absent" default would be returned if the key were missing or not a string, so comparing
    // with an empty QString proves an empty string was sent.
    QCOMPARE(got[0].json.value(QStringLiteral("installId")).toString(QStringLiteral("absent")), QString());
    QCOMPARE(got[0].json.value(QStringLiteral("sessionId")).toString(QStringLiteral("absent")), QString());
}

void TestUninstallEvent::noDeviceCodeSendsNothing()
{
    ktest::TestMachineOptions o;
    // The tweak moves SystemDrive to Q:; the test expects no device code to result, so the payload
    // is empty and nothing is posted.
    o.tweak = [](kplat::MachineDescription& d) { d.env.insert(QStringLiteral("SystemDrive"), QStringLiteral("Q:")); };
    m_machine = std::make_unique<ktest::TestMachine>(o);
    // Cleared again so the new machine's missing code is not masked by a cached one.
    resetDeviceCodeCache();
    QVERIFY(ReportSession::instance().buildEventPayload(m_installFolder).isEmpty());
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    QCOMPARE(m_server->requests().size(), 0);
    // Without a send there is no log line either, so the log file is never created.
    QVERIFY(!QFile::exists(m_machine->appDir() + QStringLiteral("/installer.log")));
}

void TestUninstallEvent::refusedConfigurationSendsNothing()
{
    // A payload key this short is refused before any request; the single log line names the
    // problem without echoing the key.
    qputenv("KESTRUNE_PAYLOAD_KEY", "too short");
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    QCOMPARE(m_server->requests().size(), 0);
    const QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(QLatin1String("payload key")), qPrintable(log[0]));
    QVERIFY(!log[0].contains(QLatin1String("too short")));
}

void TestUninstallEvent::answersAndFailuresInTheLog_data()
{
    QTest::addColumn<ktest::ServerReply>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("line");   // the outcome's line, as a pattern
    // A 500 still logs ok=1 with status_code=500 because the transport worked, but postEncrypted
    // returns false; braces are escaped since the column is a pattern.
    QTest::newRow("500") << ktest::ServerReply::httpError(500, "{\"success\":false}") << false
                         << "postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 status_code=500 "
                            "response=\\{\"success\":false\\}";
    QTest::newRow("404") << ktest::ServerReply::httpError(404, "gone") << false
                         << "postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 status_code=404 response=gone";
    // A 204 with no body counts as success and logs an empty response.
    QTest::newRow("204 without a body") << ktest::ServerReply::raw(QByteArray(), 204) << true
                                        << "postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 "
                                           "status_code=204 response=";
    // The invalid bytes 0xff and 0xfe each show as U+FFFD in the log, and the call still succeeds.
    QTest::newRow("not UTF-8") << ktest::ServerReply::raw("ok \xff\xfe end") << true
                               << "postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 status_code=200 "
                                  "response=ok \uFFFD\uFFFD end";
    // A connection closed after the request gives ok=0, no status and a receive error, and is not
    // retried.
    QTest::newRow("connection dropped after the request")
        << ktest::ServerReply::drop() << false
        << "postEncrypted ok=0 send_error=0 receive_error=12030 got_status=0 status_code=0 response=";
}

void TestUninstallEvent::answersAndFailuresInTheLog()
{
    QFETCH(ktest::ServerReply, reply);
    QFETCH(bool, result);
    QFETCH(QString, line);
    m_server->setReply(QStringLiteral("/v1/appar/point"), reply);
    QByteArray response("left over");
    // "Zm9v" is four bytes, which is why the first log line expects body_size=4.
    QCOMPARE(postEncrypted(QStringLiteral("/v1/appar/point"), "Zm9v", &response), result);
    const QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 2);
    QCOMPARE(log[0], QStringLiteral("postEncrypted url=[server]/v1/appar/point body_size=4"));
    // The row's pattern is anchored at both ends so the whole outcome line must match.
    QVERIFY2(QRegularExpression(QLatin1Char('^') + line + QLatin1Char('$')).match(log[1]).hasMatch(), qPrintable(log[1]));
    // One send whatever the outcome: a connection closed before any answer
    // is not tried again.
    QCOMPARE(m_server->count(QStringLiteral("/v1/appar/point")), 1);
}

void TestUninstallEvent::closedPort()
{
    // With nothing listening, the send and receive steps both log the same error code and no
    // status is read.
    qputenv("KESTRUNE_SERVER_BASE", QStringLiteral("https://127.0.0.1:%1").arg(unusedPort()).toUtf8());
    ReportSession::instance().reportUninstallEvent(m_installFolder);
    const QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].startsWith(QLatin1String("postEncrypted url=[server]/v1/appar/point body_size=")));
    QCOMPARE(log[1], QStringLiteral("postEncrypted ok=0 send_error=12029 receive_error=12029 got_status=0 "
                                    "status_code=0 response="));
}

void TestUninstallEvent::trickleEndsAtTheDeadline()
{
    // A server that answers a byte at a time is stopped by the overall
    // deadline: the answer is never silent for the phase timeout, and would
    // take 400 s in all, so only the deadline can end it with a timeout.
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::raw(QByteArray(4000, 'x')).trickle(1, 100));
    HttpTimeouts t;
    // The phase timeout is set above the overall deadline so only the deadline can stop the first
    // exchange.
    t.phaseMs = 8000;
    t.overallMs = 1500;
    QVERIFY(!postEncrypted(QStringLiteral("/v1/appar/point"), "Zm9v", nullptr, t));
    QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 2);
    // The receive error is the timeout code and no status was read, so the call returns false.
    QCOMPARE(log[1], QStringLiteral("postEncrypted ok=0 send_error=0 receive_error=12002 got_status=0 "
                                    "status_code=0 response="));

    // The headers come in time, the body does not (4 s in all): the answer
    // counts as received and the cut read is logged.
    QVERIFY(QFile::remove(m_machine->appDir() + QStringLiteral("/installer.log")));
    // 100 bytes every 100 ms: headers arrive in time, but the 4000-byte body needs 40 chunks,
    // about 4 s.
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::raw(QByteArray(4000, 'x')).trickle(100, 100));
    QVERIFY(postEncrypted(QStringLiteral("/v1/appar/point"), "Zm9v", nullptr, t));
    log = logMessages(m_machine->appDir());
    // Three lines: the request, the stopped read, then the outcome.
    QCOMPARE(log.size(), 3);
    QVERIFY2(QRegularExpression(QStringLiteral("^postEncrypted WinHttpReadData stopped available=\\d+ error=12002 "
                                               "downloaded=0$")).match(log[1]).hasMatch(), qPrintable(log[1]));
    QVERIFY2(log[2].startsWith(QLatin1String("postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 "
                                             "status_code=200 response=x")), qPrintable(log[2]));
}

void TestUninstallEvent::oversizedAnswerIsNotKept()
{
    // A 17 MiB answer; the call logs a stopped read and keeps none of the body.
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::raw(QByteArray(17 * 1024 * 1024, 'x')));
    QByteArray response("left over");
    postEncrypted(QStringLiteral("/v1/appar/point"), "Zm9v", &response);
    // The "left over" text is gone too, so the buffer is cleared rather than left with old or
    // partial data.
    QVERIFY(response.isEmpty());
    const QStringList log = logMessages(m_machine->appDir());
    QCOMPARE(log.size(), 3);
    QVERIFY2(log[1].contains(QLatin1String("error=12017")), qPrintable(log[1]));
    // The exchange still counts as ok with status 200, only with an empty response.
    QCOMPARE(log[2], QStringLiteral("postEncrypted ok=1 send_error=0 receive_error=0 got_status=1 status_code=200 response="));
}

void TestUninstallEvent::emptyBodyAndBadPaths()
{
    // An empty body is still posted and logged as body_size=0.
    QVERIFY(postEncrypted(QStringLiteral("/v1/appar/point"), QByteArray(), nullptr));
    const auto got = m_server->requests(QStringLiteral("/v1/appar/point"));
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].body.isEmpty());
    QCOMPARE(logMessages(m_machine->appDir()).first(), QStringLiteral("postEncrypted url=[server]/v1/appar/point body_size=0"));

    // No path after the host: nothing is sent.
    QVERIFY(QFile::remove(m_machine->appDir() + QStringLiteral("/installer.log")));
    // An empty path leaves only "[server]" in the logged URL, and ":99999/x" makes the port out of
    // range; both fail URL parsing before any send.
    QVERIFY(!postEncrypted(QString(), "Zm9v", nullptr));
    QVERIFY(!postEncrypted(QStringLiteral(":99999/x"), "Zm9v", nullptr));
    QCOMPARE(logMessages(m_machine->appDir()),
             (QStringList{"postEncrypted url=[server] body_size=4", "postEncrypted ParseUrl failed",
                          "postEncrypted url=[server]:99999/x body_size=4", "postEncrypted ParseUrl failed"}));
    // Only the empty-body request from the first half reached the server.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestUninstallEvent::jsonEscape_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("plain") << QByteArray("ins_123") << QByteArray("ins_123");
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("a\\\"b\\\\c");
    // Backspace, tab, newline, form feed and CR get their short escapes.
    QTest::newRow("named controls") << QByteArray("\b\t\n\f\r") << QByteArray("\\b\\t\\n\\f\\r");
    QTest::newRow("other controls") << QByteArray("\x01\x1f", 2) << QByteArray("\\u0001\\u001f");
    // The explicit length keeps the NUL inside the array so it reaches jsonEscape.
    QTest::newRow("zero byte") << QByteArray("a\0b", 3) << QByteArray("a\\u0000b");
    // Slash and DEL pass through unchanged.
    QTest::newRow("slash and DEL kept") << QByteArray("/\x7f") << QByteArray("/\x7f");
    // Non-ASCII UTF-8 bytes pass through unescaped.
    QTest::newRow("UTF-8 kept") << QByteArray("卸载 é") << QByteArray("卸载 é");
}

void TestUninstallEvent::jsonEscape()
{
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(ksetup::jsonEscape(in), out);
    // jsonStringField must give "k":"value" with the same escaping as jsonEscape.
    QCOMPARE(jsonStringField("k", in), "\"k\":\"" + out + '"');
}

void TestUninstallEvent::splitUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("pathAndQuery");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("secure");
    QTest::newRow("https") << "https://api.example.com/v1/appar/point" << true << "api.example.com" << "/v1/appar/point"
                           << 443 << true;
    QTest::newRow("query kept") << "https://h/p/q?a=1&b=%20" << true << "h" << "/p/q?a=1&b=%20" << 443 << true;
    QTest::newRow("port") << "https://127.0.0.1:8443/x" << true << "127.0.0.1" << "/x" << 8443 << true;
    // The scheme is matched without regard to case; plain http gives port 80 and secure false.
    QTest::newRow("http") << "HTTP://h/x" << true << "h" << "/x" << 80 << false;
    // Failing rows expect empty host and path, port 443 and secure true, the values parts keeps
    // when splitUrl rejects the URL.
    QTest::newRow("no path") << "https://h" << false << "" << "" << 443 << true;
    QTest::newRow("no host") << "https:///x" << false << "" << "" << 443 << true;
    QTest::newRow("other scheme") << "ftp://h/x" << false << "" << "" << 443 << true;
    // 99999 exceeds the port range, so the URL is rejected.
    QTest::newRow("bad port") << "https://h:99999/x" << false << "" << "" << 443 << true;
}

void TestUninstallEvent::splitUrl()
{
    QFETCH(QString, url);
    QFETCH(bool, ok);
    QFETCH(QString, host);
    QFETCH(QString, pathAndQuery);
    QFETCH(int, port);
    QFETCH(bool, secure);
    UrlParts parts;
    QCOMPARE(ksetup::splitUrl(url, &parts), ok);
    QCOMPARE(parts.host, host);
    QCOMPARE(parts.pathAndQuery, pathAndQuery);
    QCOMPARE(int(parts.port), port);
    QCOMPARE(parts.secure, secure);
}

void TestUninstallEvent::eventIds()
{
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    // A hundred ids must all match the lowercase 8-4-4-4-12 form and all differ, as the set size
    // checks.
    for (int i = 0; i < 100; ++i) {
        const QString id = newEventId();
        QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
        seen.insert(id);
    }
    QCOMPARE(seen.size(), 100);
    // Ids with characters JSON must escape still give valid JSON.
    ReportSession& s = ReportSession::instance();
    // A quote, a backslash and a newline that eventJson must escape.
    s.installId = QStringLiteral("ins_\"1\\\n");
    s.sessionId = QStringLiteral("会话");
    const QByteArray json = s.eventJson(QStringLiteral("e"), QStringLiteral("d"));
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(o.value(QStringLiteral("installId")).toString(), s.installId);
    QCOMPARE(o.value(QStringLiteral("sessionId")).toString(), s.sessionId);
    QVERIFY(json.contains("\"sessionId\":\"\xe4\xbc\x9a\xe8\xaf\x9d\""));
}

// No GUI application is needed, since nothing here creates widgets.
QTEST_GUILESS_MAIN(TestUninstallEvent)
#include "tst_uninstallevent.moc"
