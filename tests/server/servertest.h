#pragma once
// The fixture of the server client's tests: one HTTPS test server for the
// whole test program, trusted by it and named by KESTRUNE_SERVER_BASE; each
// test gets a fresh machine, an empty script and the client as at the start
// of a run.

#include "server/httpmanager.h"
#include "store/datamanager.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"

#include <QJsonDocument>

#include <memory>

namespace servertest {

inline const QString kPoint = QStringLiteral("/v1/appar/point");
inline const QString kConfig = QStringLiteral("/v1/appar/config");
inline const QString kMain = QStringLiteral("/v1/appar/main");
inline const QString kWxQr = QStringLiteral("/v1/user/wxqr");
inline const QString kWxPoll = QStringLiteral("/v1/user/wxpoll");
inline const QString kLogout = QStringLiteral("/v1/user/logout");

class Fixture {
public:
    // Call from initTestCase.
    bool startServer(QString* error)
    {
        return ktest::startAsProgramServer(server, error);
    }

    // Call from init.
    void fresh(const ktest::TestMachineOptions& options = ktest::TestMachineOptions())
    {
        CDataManager::instance()->forgetHeldResults();
        machine.reset();
        machine = std::make_unique<ktest::TestMachine>(options);
        CDataManager::instance()->forgetHeldResults();
        client()->resetForTesting();
        // Generous: a sanitizer build on a busy machine takes many seconds over
        // a large reply. The tests of the deadlines set their own.
        client()->setRequestTimeouts(60000, 120000);
        CHttpManager::setTlsUnavailableForTesting(false);
        qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
        qunsetenv("KESTRUNE_PAYLOAD_KEY");
        server.clearScript();
        server.clearRecords();
    }

    static CHttpManager* client() { return CHttpManager::instance(); }

    // The envelope text a server sends around an object sealed with its key.
    QString envelope(const QJsonObject& object, const QJsonValue& success = true) const
    {
        QJsonObject o;
        o.insert(QStringLiteral("success"), success);
        o.insert(QStringLiteral("data"), QString::fromLatin1(server.seal(object)));
        return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }

    ktest::TestServer server;
    std::unique_ptr<ktest::TestMachine> machine;
};

} // namespace servertest
