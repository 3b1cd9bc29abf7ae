// Where the server is and which key seals its bodies: built-in values,
// server.ini beside the program, then the environment; and the checks that
// keep an unusable value from ever reaching a request or a log.

#include "server/config/serverconfig.h"
#include "tests/support/logcapture.h"
#include "tests/support/testmachine.h"

#include <QtTest>

using kserver::ServerConfig;

namespace {

// Tests how the server address and payload key are resolved and checked. The built-in values come
// first, a [server] section of server.ini in the folder given by machine.appDir() overrides them,
// and non-empty environment variables override both. EnvGuard unsets the two variables when it is
// built and when it is destroyed, so each test starts and ends without them. Data-driven cases pin
// down which keys and bases pass validation. The last test checks that a refusal is logged without
// the rejected values.
class EnvGuard {
public:
    EnvGuard() { clear(); }
    ~EnvGuard() { clear(); }
    static void clear()
    {
        qunsetenv("KESTRUNE_SERVER_BASE");
        qunsetenv("KESTRUNE_PAYLOAD_KEY");
    }
};

} // namespace

class TestServerConfig : public QObject {
    Q_OBJECT
private slots:
    void builtInValuesAreUsable();
    void laterSourcesWin();
    void iniValuesAreTakenAsWritten();
    void payloadKeyRule_data();
    void payloadKeyRule();
    void baseRule_data();
    void baseRule();
    void refusalNamesTheSettingNotTheValue();
};

void TestServerConfig::builtInValuesAreUsable()
{
    // The defaults must pass the same rules as configured values, so a machine with no ini file
    // and no variables still gets a usable configuration.
    QVERIFY(kserver::isValidPayloadKey(kserver::builtInPayloadKey()));
    QVERIFY(kserver::isValidServerBase(kserver::builtInServerBase()));
    QVERIFY(kserver::checkServerConfig({kserver::builtInServerBase(), kserver::builtInPayloadKey()}));
}

void TestServerConfig::laterSourcesWin()
{
    ktest::TestMachine machine;
    EnvGuard env;
    ServerConfig c = kserver::serverConfig();
    // The built-in base is compared after normalizedServerBase, so serverConfig normalizes even
    // the default. The ini base below, written with a trailing slash, comes back without it.
    QCOMPARE(c.base, kserver::normalizedServerBase(kserver::builtInServerBase()));
    QCOMPARE(c.payloadKey, kserver::builtInPayloadKey());

    // The base under [other] must be ignored, so only the [server] section counts; the blanks
    // around '=' in the base line are dropped.
    QVERIFY(machine.writeFile(machine.appDir() + "/server.ini",
                              "[other]\nbase=https://wrong.example\n"
                              "[server]\nbase = https://ini.example:8443/\npayloadKey=IniKey0123456789\n"));
    c = kserver::serverConfig();
    QCOMPARE(c.base, QStringLiteral("https://ini.example:8443"));
    QCOMPARE(c.payloadKey, QByteArray("IniKey0123456789"));

    // An empty variable keeps what the file says; a set one wins.
    qputenv("KESTRUNE_SERVER_BASE", "");
    QCOMPARE(kserver::serverConfig().base, QStringLiteral("https://ini.example:8443"));
    qputenv("KESTRUNE_SERVER_BASE", "http://127.0.0.1:5555");
    qputenv("KESTRUNE_PAYLOAD_KEY", "EnvKey0123456789");
    c = kserver::serverConfig();
    QCOMPARE(c.base, QStringLiteral("http://127.0.0.1:5555"));
    QCOMPARE(c.payloadKey, QByteArray("EnvKey0123456789"));

    // Another program folder reads its own file.
    EnvGuard::clear();
    QCOMPARE(kserver::serverConfig(machine.root()).payloadKey, kserver::builtInPayloadKey());
}

void TestServerConfig::iniValuesAreTakenAsWritten()
{
    ktest::TestMachine machine;
    EnvGuard env;
    // Commas, semicolons, quotes and backslashes are key characters, not syntax.
    QVERIFY(machine.writeFile(machine.appDir() + "/server.ini",
                              "\xEF\xBB\xBF; a comment\r\n[Server]\r\nPayloadKey=\"a,b;c\\\"d= 12345 \"\r\n"));
    QCOMPARE(kserver::serverConfig().payloadKey, QByteArray("a,b;c\\\"d= 12345 "));
    QVERIFY(kserver::isValidPayloadKey(kserver::serverConfig().payloadKey));
}

void TestServerConfig::payloadKeyRule_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("valid");
    // The rows imply the key is exactly 16 bytes, each from blank to tilde. The tab, newline and
    // non-ASCII rows are also 16 bytes long, so they fail on the characters and not on the length.
    QTest::newRow("16 printable") << QByteArray("Orv3lle#Pay1oad!") << true;
    QTest::newRow("blanks and tilde") << QByteArray("  ~~  ~~  ~~  ~~") << true;
    QTest::newRow("15") << QByteArray("Orv3lle#Pay1oad") << false;
    QTest::newRow("17") << QByteArray("Orv3lle#Pay1oad!!") << false;
    QTest::newRow("tab") << QByteArray("Orv3lle#Pay1oad\t") << false;
    QTest::newRow("newline") << QByteArray("Orv3lle#Pay1oa\n!") << false;
    QTest::newRow("non-ASCII") << QByteArray("Orv3lle#Pay1oa\xc3\xa9") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestServerConfig::payloadKeyRule()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, valid);
    QCOMPARE(kserver::isValidPayloadKey(key), valid);
}

void TestServerConfig::baseRule_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("valid");
    // The rows imply only http or https, in any case, with a host, an optional port and at most a
    // trailing slash. A path, a query, user info, a blank or another scheme is refused.
    QTest::newRow("https host") << "https://api.example.com" << true;
    QTest::newRow("capital scheme, port") << "HTTPS://127.0.0.1:8443" << true;
    QTest::newRow("http") << "http://127.0.0.1:80" << true;
    QTest::newRow("trailing slash") << "https://api.example.com/" << true;
    QTest::newRow("ftp") << "ftp://api.example.com" << false;
    QTest::newRow("path") << "https://api.example.com/v1" << false;
    QTest::newRow("query") << "https://api.example.com?x=1" << false;
    QTest::newRow("no host") << "https://" << false;
    QTest::newRow("no scheme") << "api.example.com" << false;
    QTest::newRow("user") << "https://me:pw@api.example.com" << false;
    QTest::newRow("blank") << "https://api example.com" << false;
    QTest::newRow("empty") << "" << false;
}

void TestServerConfig::baseRule()
{
    QFETCH(QString, base);
    QFETCH(bool, valid);
    QCOMPARE(kserver::isValidServerBase(base), valid);
}

void TestServerConfig::refusalNamesTheSettingNotTheValue()
{
    // The bad key is 17 bytes, so it breaks the length rule; the bad base breaks the scheme rule.
    const QByteArray badKey = "SecretKey1234567X";
    const QString badBase = QStringLiteral("ftp://secret-host.example");
    QString reason;
    QStringList messages;
    bool keyOk = true, baseOk = true;
    {
        // The capture lives in its own scope and its lines are read inside it. Exactly one line is
        // expected per refused call.
        ktest::LogCapture log;
        keyOk = kserver::checkServerConfig({QStringLiteral("https://good.example"), badKey}, &reason);
        // No reason pointer is passed here, so checkServerConfig must also work without one.
        baseOk = kserver::checkServerConfig({badBase, kserver::builtInPayloadKey()});
        messages = ktest::LogCapture::lines();
    }
    QVERIFY(!keyOk);
    QVERIFY(!baseOk);
    QVERIFY(reason.contains(QLatin1String("payload key")));
    QCOMPARE(messages.size(), 2);
    for (const QString& m : messages) {
        QVERIFY2(!m.contains(QLatin1String("SecretKey")), qPrintable(m));
        QVERIFY2(!m.contains(QLatin1String("secret-host")), qPrintable(m));
        // The valid key passed alongside the bad base must stay out of the log too, not only the
        // values that were refused.
        QVERIFY2(!m.contains(QString::fromLatin1(kserver::builtInPayloadKey())), qPrintable(m));
    }
}

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_serverconfig.moc"
