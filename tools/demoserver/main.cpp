// The demo server: the maker's API as the test server speaks it, answering
// with plausible start-up data, tray tips and a WeChat sign-in that succeeds
// at the second poll, on a loopback port, without any outside network.
//
//   demo-server [--port N] [--https] [--quiet] [--update]
//
// With --update the start-up data announces version 1.0.6, and the server
// offers it below "/update/": its manifest and a package of the built
// Kestrune.exe beside this program, made at start.
//
// Prints "base: <address>" once it listens (the value for
// KESTRUNE_SERVER_BASE), then one line per request unless --quiet, and runs
// until it is ended. The payload key is the one the programs of the suite use
// (built in, server.ini beside this program, or KESTRUNE_PAYLOAD_KEY). With
// --https the certificate comes from a test CA made at start; only a process
// that trusts it can connect, so the demo uses plain http on loopback.

#include "democontent.h"

#include "server/config/serverconfig.h"
#include "tests/support/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Pictures are drawn offscreen; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    ktest::TestServer::Options options;
    options.https = args.contains(QStringLiteral("--https"));
    const int portAt = args.indexOf(QStringLiteral("--port"));
    if (portAt > 0 && portAt + 1 < args.size())
        options.port = quint16(args.at(portAt + 1).toUInt());
    const bool quiet = args.contains(QStringLiteral("--quiet"));
    const kserver::ServerConfig config = kserver::serverConfig(QCoreApplication::applicationDirPath());
    if (!kserver::checkServerConfig(config))
        return 2;
    options.payloadKey = config.payloadKey;

    ktest::TestServer server(options);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "demo-server: %s\n", qPrintable(error));
        return 1;
    }
    const bool update = args.contains(QStringLiteral("--update"));
    scriptDemoServer(server, update ? QStringLiteral("1.0.6") : QStringLiteral("1.0.5"));
    if (update && !scriptDemoUpdate(server, QCoreApplication::applicationDirPath() + QStringLiteral("/Kestrune.exe"),
                                    &error)) {
        std::fprintf(stderr, "demo-server: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("base: %s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);

    if (!quiet) {
        auto* timer = new QTimer(&app);
        auto shown = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, &app, [&server, shown] {
            const QList<ktest::RecordedRequest> all = server.requests();
            for (; *shown < all.size(); ++*shown) {
                const ktest::RecordedRequest& r = all.at(*shown);
                // A usage event names its code, so a reader of the log can
                // tell a first run from an uninstall.
                const QString event = r.json.value(QStringLiteral("eventCode")).toString();
                std::printf("%s %s%s%s\n", r.method.constData(), qPrintable(r.path),
                            r.decrypted ? "" : (r.body.isEmpty() ? "" : " (body not sealed with the key)"),
                            event.isEmpty() ? "" : qPrintable(QStringLiteral(" event=") + event));
            }
            std::fflush(stdout);
        });
        timer->start(200);
    }
    return app.exec();
}
