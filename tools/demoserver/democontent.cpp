/*
 * Builds the demo server's scripted answers: fixed replies for the simple API paths, handlers that
 * build the start-up data and the QR sign-in for each request, small HTML pages for the links the
 * start-up data hands out, and a PNG drawn to resemble a QR code. The QR and poll handlers share
 * one counter object, so a scene id handed out by the QR route is the one the poll route later
 * counts against. The QR picture for each scene is drawn from its id.
 */
#include "democontent.h"

#include "tests/support/testserver.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QMutex>
#include <QPainter>

#include <memory>

namespace {

// Draws one finder pattern at module (x, y), with modules m pixels wide: a 7×7 black square, a 5×5
// white square inside it and a 3×3 black core, so each ring is one module thick.
void finder(QPainter& p, int x, int y, int m)
{
    p.fillRect(x * m, y * m, 7 * m, 7 * m, Qt::black);
    p.fillRect((x + 1) * m, (y + 1) * m, 5 * m, 5 * m, Qt::white);
    p.fillRect((x + 2) * m, (y + 2) * m, 3 * m, 3 * m, Qt::black);
}

// Wraps title and body in a minimal UTF-8 HTML page; %1 appears twice, so the title fills both the
// <title> element and the heading.
QByteArray page(const QString& title, const QString& body)
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body style=\"font-family:sans-serif;max-width:40em;margin:3em auto\"><h1>%1</h1><p>%2</p>"
                          "<p style=\"color:#888\">Orvelle 演示服务器</p></body></html>")
        .arg(title, body)
        .toUtf8();
}

} // namespace

QByteArray demoQrPng(const QString& seed, int modules, int moduleSize)
{
    // Two white modules of margin on each side; with the defaults, 29 + 4 = 33 modules of 6 pixels
    // give a 198×198 image.
    const int quiet = 2;
    const int side = modules + 2 * quiet;
    QImage img(side * moduleSize, side * moduleSize, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QByteArray bits;
    // Each SHA-256 round adds 32 bytes (256 bits) of pattern, and 29×29 = 841 bits need four
    // rounds. They hash the seed followed by 0, 1, 2 and 3, so one seed always gives the same
    // picture.
    for (int i = 0; bits.size() * 8 < modules * modules; ++i)
        bits += QCryptographicHash::hash((seed + QString::number(i)).toUtf8(), QCryptographicHash::Sha256);
    auto inFinder = [modules](int x, int y) {
        // A finder covers modules at to at+6; the range at-1 to at+7 also keeps one module around
        // it clear of random bits.
        auto near = [](int v, int at) { return v >= at - 1 && v <= at + 7; };
        return (near(x, 0) && near(y, 0)) || (near(x, modules - 7) && near(y, 0)) || (near(x, 0) && near(y, modules - 7));
    };
    for (int y = 0; y < modules; ++y)
        for (int x = 0; x < modules; ++x) {
            const int bit = y * modules + x;
            // Bits are read low bit first within each byte. Modules inside the three finder areas
            // stay white here, and finder() paints over them afterwards.
            if (!inFinder(x, y) && (bits[bit / 8] >> (bit % 8)) & 1)
                p.fillRect((x + quiet) * moduleSize, (y + quiet) * moduleSize, moduleSize, moduleSize, Qt::black);
        }
    finder(p, quiet, quiet, moduleSize);
    finder(p, quiet + modules - 7, quiet, moduleSize);
    finder(p, quiet, quiet + modules - 7, moduleSize);
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return png;
}

void scriptDemoServer(ktest::TestServer& server, const QString& latestVersion)
{
    using ktest::RecordedRequest;
    using ktest::ServerReply;
    // Captured so that every link in the start-up data points back at this same server.
    const QString base = server.baseUrl();

    server.setReply(QStringLiteral("/v1/appar/point"), ServerReply::ok({}));
    server.setReply(QStringLiteral("/v1/appar/config"), ServerReply::ok({{"registered", true}}));
    server.setReply(QStringLiteral("/v1/user/logout"), ServerReply::ok({}));

    // The start-up data names the user whether or not this run signed in.
    server.setHandler(QStringLiteral("/v1/appar/main"), [base, latestVersion](const RecordedRequest&) {
        auto tip = [](const QString& title, const QString& desc, int nid) {
            return QJsonObject{{"title", title}, {"desc", desc}, {"nid", nid}};
        };
        const QJsonArray tips{
            tip(QStringLiteral("C盘空间告急"), QStringLiteral("系统盘垃圾较多，一键清理可释放更多空间"), 1),
            tip(QStringLiteral("微信缓存占用较大"), QStringLiteral("清理微信图片、视频和文件缓存，手机电脑都轻松"), 2),
            tip(QStringLiteral("发现重复文件"), QStringLiteral("相同的文件只留一份，腾出磁盘空间"), 6),
            tip(QStringLiteral("开机变慢了？"), QStringLiteral("管理开机启动项，让电脑启动更快"), 7),
        };
        // latestVersion decides whether the client is offered an update; remoteUrl is the prefix
        // under which scriptDemoUpdate serves the manifest and the package.
        return ServerReply::ok({
            {"nickname", QStringLiteral("小鹿")},
            {"deviceName", QStringLiteral("演示电脑")},
            {"customerUrl", base + QStringLiteral("/service")},
            {"protocolUrl", base + QStringLiteral("/agreement")},
            {"memberUrl", base + QStringLiteral("/privacy")},
            {"remoteUrl", base + QStringLiteral("/update/")},
            {"latestVersionNo", latestVersion},
            {"leftBottomSwitch", "1"},
            {"tipInterval", 30},
            {"tips", tips},
        });
    });

    // Each QR code has its own scene; its second poll confirms the sign-in.
    struct Scenes {
        QMutex mutex;
        int next = 1001;
        QHash<QString, int> polls;
    };
    // Held by a shared pointer because both handlers copy it into their captures and outlive this
    // function; the mutex guards the counter and the poll map that they share.
    auto scenes = std::make_shared<Scenes>();
    server.setHandler(QStringLiteral("/v1/user/wxqr"), [scenes](const RecordedRequest&) {
        int scene = 0;
        {
            QMutexLocker l(&scenes->mutex);
            // Scene ids count up from 1001, one for each QR request.
            scene = scenes->next++;
        }
        const QByteArray png = demoQrPng(QStringLiteral("scene-%1").arg(scene));
        return ServerReply::ok({{"qrUrl", QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64())},
                                {"sceneId", scene}});
    });
    server.setHandler(QStringLiteral("/v1/user/wxpoll"), [scenes](const RecordedRequest& r) {
        const QString scene = r.json.value(QStringLiteral("sceneId")).toString();
        int polls = 0;
        {
            QMutexLocker l(&scenes->mutex);
            // Counts polls per sceneId string. An id that was never handed out starts counting
            // too, so it also confirms on its second poll.
            polls = ++scenes->polls[scene];
        }
        // The first poll answers not signed in; the second and every later poll answer signed in,
        // with a token built from the scene id.
        if (polls < 2)
            return ServerReply::ok({{"isLogin", 0}});
        return ServerReply::ok({{"isLogin", 1}, {"nickname", QStringLiteral("小鹿")},
                                {"accessToken", QStringLiteral("demo-token-") + scene}});
    });

    server.setReply(QStringLiteral("/service"),
                    ServerReply::page(page(QStringLiteral("在线客服"), QStringLiteral("您好，演示环境中客服不在线。"))));
    server.setReply(QStringLiteral("/agreement"),
                    ServerReply::page(page(QStringLiteral("用户协议"), QStringLiteral("这是演示用的用户协议。"))));
    server.setReply(QStringLiteral("/privacy"),
                    ServerReply::page(page(QStringLiteral("隐私政策"), QStringLiteral("这是演示用的隐私政策。"))));
}
