// cipher_bench: the payload cipher's encryptString and decryptString against
// OpenSSL's EVP AES-128-CBC on the same 1 KiB and 1 MiB bodies, then the round
// trip of one request through the server client to the test server next to a
// bare network request to the same server.
//
// Everything runs in this process on bodies already in memory (a warm
// cache by construction). Ends with "ratio: X", ours / OpenSSL for the 1 MiB
// round trip of encryption and decryption (lower is better), in wall time
// and then in CPU time (this thread's).

#include "server/aes.h"
#include "server/httpmanager.h"
#include "tests/support/opensslcipher.h"
#include "tests/support/testserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace {

const QByteArray kKey = QByteArrayLiteral("Orv3lle#Pay1oad!");

double threadCpuSeconds()
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The CPU time (this thread's) per call of the run that was best in wall time.
double g_lastCpu = 0;

// Best time of several runs, in seconds per call.
double timeIt(const std::function<void()>& fn, int calls, int runs = 5)
{
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        const double cpu0 = threadCpuSeconds();
        t.start();
        for (int i = 0; i < calls; ++i)
            fn();
        const double wall = double(t.nsecsElapsed()) / 1e9 / calls;
        if (wall < best) {
            best = wall;
            g_lastCpu = (threadCpuSeconds() - cpu0) / calls;
        }
    }
    return best;
}

double g_cpuRatio = 0;

double cipherRow(const char* label, const QByteArray& plain, int calls)
{
    volatile int sink = 0;
    const QByteArray ours = encryptString(plain, kKey, kKey);
    const QByteArray theirs = ktest::opensslEncrypt(plain, kKey);
    if (ours != theirs || decryptString(ours, kKey, kKey) != plain) {
        std::fprintf(stderr, "cipher_bench: our cipher does not match OpenSSL\n");
        std::exit(1);
    }
    const double encOurs = timeIt([&] { sink += encryptString(plain, kKey, kKey).size(); }, calls);
    const double encOursCpu = g_lastCpu;
    const double decOurs = timeIt([&] { sink += decryptString(ours, kKey, kKey).size(); }, calls);
    const double decOursCpu = g_lastCpu;
    const double encSsl = timeIt([&] { sink += ktest::opensslEncrypt(plain, kKey).size(); }, calls);
    const double encSslCpu = g_lastCpu;
    const double decSsl = timeIt([&] { sink += ktest::opensslDecrypt(theirs, kKey).size(); }, calls);
    const double decSslCpu = g_lastCpu;
    g_cpuRatio = (encOursCpu + decOursCpu) / std::max(encSslCpu + decSslCpu, 1e-12);
    const double mb = plain.size() / 1048576.0;
    std::printf("%-6s encrypt: ours %8.1f MB/s  OpenSSL %8.1f MB/s\n", label, mb / encOurs, mb / encSsl);
    std::printf("%-6s decrypt: ours %8.1f MB/s  OpenSSL %8.1f MB/s\n", label, mb / decOurs, mb / decSsl);
    const double ratio = (encOurs + decOurs) / (encSsl + decSsl);
    std::printf("%-6s round trip: ratio %.2f, CPU ratio %.2f\n", label, ratio, g_cpuRatio);
    return ratio;
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator rng(1);
    for (int i = 0; i < n; ++i)
        b[i] = char(rng.bounded(256));
    return b;
}

void roundTrips()
{
    QTemporaryDir machine;
    qputenv("KESTRUNE_MACHINE_ROOT", machine.path().toUtf8());
    qputenv("KESTRUNE_APP_DIR", QDir(machine.path()).filePath(QStringLiteral("app")).toUtf8());
    ktest::TestServer server;
    QString error;
    if (!server.start(&error) || !ktest::trustTestCertificateAuthority()) {
        std::printf("round trip: no test server (%s)\n", qPrintable(error));
        return;
    }
    qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
    // The QR request: a blocking request that writes nothing to clean.db.
    server.setReply(QStringLiteral("/v1/user/wxqr"), ktest::ServerReply::ok({{"qrUrl", "x"}, {"sceneId", 1}}));
    CHttpManager* client = CHttpManager::instance();
    const int calls = 20;
    client->requestWxQr();   // warm up: device code, TLS library
    const double ours = timeIt([client] { client->requestWxQr(); }, calls, 1);

    CHttpManager::Envelope env;
    client->prepareRequest(QStringLiteral("/v1/user/wxqr"), false, &env);
    const QByteArray body = CHttpManager::sealPayload({{"deviceCode", "x"}, {"channel", "galemark"}}, env.payloadKey);
    const double bare = timeIt([&env, &body] {
        QNetworkAccessManager nam;
        QNetworkReply* reply = nam.post(env.request, body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished())
            loop.exec();
        delete reply;
    }, calls, 1);
    std::printf("round trip of one request over HTTPS: server client %.2f ms  bare QNetworkAccessManager %.2f ms\n",
                ours * 1000, bare * 1000);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    cipherRow("1 KiB", randomBytes(1024), 2000);
    const double ratio = cipherRow("1 MiB", randomBytes(1024 * 1024), 8);
    const double cpuRatio = g_cpuRatio;
    roundTrips();
    std::printf("cache: warm (every body is in memory before it is timed)\n");
    std::printf("ratio: %.2f\n", ratio);
    std::printf("ratio: %.2f cipher-cpu/openssl-cpu (for comparison)\n", cpuRatio);
    return 0;
}
