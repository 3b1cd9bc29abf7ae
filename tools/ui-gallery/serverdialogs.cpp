// The sign-in dialog and the personal centre, driven by the demo server's
// answers through the real server client.

#include "gallery.h"

#include "fakemachine.h"

#include "server/config/serverconfig.h"
#include "server/httpmanager.h"
#include "server/ui/personalcenterdialog.h"
#include "server/ui/wxlogindialog.h"
#include "tests/support/testserver.h"
#include "tools/demoserver/democontent.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

// True once the label holds a pixmap, which is how the sign-in dialog's QR picture is known to
// have arrived.
bool hasPicture(const QLabel* label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// The demo server speaks plain HTTP with the client's own payload key, and the client is pointed
// at it through an environment variable that is put back afterwards.
void serverDialogs(GalleryContext& w)
{
    using ktest::ServerReply;
    FakeMachine machine(237.9, 152.3);
    ktest::TestServer::Options options;
    options.https = false;
    options.payloadKey = kserver::serverConfig().payloadKey;
    ktest::TestServer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "ui-gallery: the demo server does not start\n");
        return;
    }
    scriptDemoServer(server);
    // The previous value is kept so that it can be restored, or the variable removed if there was
    // none, once the dialogs are done.
    const QByteArray oldBase = qgetenv("KESTRUNE_SERVER_BASE");
    qputenv("KESTRUNE_SERVER_BASE", server.baseUrl().toUtf8());
    CHttpManager* client = CHttpManager::instance();
    // The client is reset before its first request so that nothing held from earlier pages leaks
    // into these dialogs.
    client->resetForTesting();
    client->requestMain();

    const QString wxqr = QStringLiteral("/v1/user/wxqr");
    {
        // A stalled reply leaves the QR request pending, so the dialog is saved at once, still in
        // its loading state.
        server.queueReplies(wxqr, {ServerReply::stall()});
        WxLoginDialog d;
        w.save(QStringLiteral("signin-loading"), &d);
    }
    {
        WxLoginDialog d;
        GalleryContext::waitFor([&d] { return hasPicture(d.qrLabel()); });
        w.save(QStringLiteral("signin-qr"), &d);
    }
    {
        server.queueReplies(wxqr, {ServerReply::httpError(500)});
        WxLoginDialog d;
        GalleryContext::waitFor([&d] { return d.qrLabel()->text() == QStringLiteral("二维码获取失败"); });
        w.save(QStringLiteral("signin-fetch-failed"), &d);
    }
    {
        // The reply succeeds but its picture cannot be loaded, so the label shows the load failure
        // rather than the fetch failure.
        server.queueReplies(wxqr, {ServerReply::ok({{"qrUrl", "data:image/png;base64,AAAA"}, {"sceneId", 7}})});
        WxLoginDialog d;
        GalleryContext::waitFor([&d] { return d.qrLabel()->text() == QStringLiteral("二维码加载失败"); });
        w.save(QStringLiteral("signin-picture-failed"), &d);
    }
    {
        PersonalCenterDialog d;
        w.save(QStringLiteral("personal-centre-signed-out"), &d);
    }
    // One QR request and two polls walk the client through the demo server's scripted sign-in
    // before the second personal centre is opened.
    client->requestWxQr();
    client->requestWxPoll();
    client->requestWxPoll();
    {
        PersonalCenterDialog d;
        w.save(QStringLiteral("personal-centre-signed-in"), &d);
    }
    // The server stops before the client's reset, so no request of the reset client can reach it.
    server.stop();
    client->resetForTesting();
    if (oldBase.isEmpty())
        qunsetenv("KESTRUNE_SERVER_BASE");
    else
        qputenv("KESTRUNE_SERVER_BASE", oldBase);
    // Workers of closed dialogs finish now that the server is gone.
    GalleryContext::waitFor([] { return false; }, 300);
}

} // namespace

KESTRUNE_GALLERY_PAGE("server dialogs", serverDialogs)
