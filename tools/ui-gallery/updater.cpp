// Update's window in its states, each from a real run of the engine
// against a local update server on the gallery's machine.

#include "fakemachine.h"
#include "gallery.h"

#include "tests/updater/updatefixture.h"
#include "updater/ui/updatewindow.h"
#include "updater/updatehttp.h"

#include "platform/environment.h"

#include <cstdio>

namespace {

// Builds the updater's argument list. For example, start "1", base B, current "v1.0.5" and latest
// "1.0.6" give Update.exe, -start=1, --base-url=B, --latest-version=1.0.6,
// --current-version=v1.0.5. An empty start or base drops that argument.
QStringList updaterArgs(const QString& start, const QString& base, const QString& current, const QString& latest)
{
    QStringList args{QStringLiteral("Update.exe")};
    if (!start.isEmpty())
        args << QStringLiteral("-start=") + start;
    if (!base.isEmpty())
        args << QStringLiteral("--base-url=") + base;
    args << QStringLiteral("--latest-version=") + latest << QStringLiteral("--current-version=") + current;
    return args;
}

void updaterStates(GalleryContext& w)
{
    using kupdate::UpdateWindow;
    // Lives until the function returns, so it covers every window built below.
    FakeMachine machine(237.9, 152.3);
    ktest::TestServer server(ktest::plainHttp());
    // Without the server no state can be produced, so the function reports to stderr and saves
    // nothing.
    if (!server.start()) {
        std::fprintf(stderr, "ui-gallery: the update server does not start\n");
        return;
    }
    const QString dir = kplat::applicationDirPath();
    // The trailing /update/ makes the /update/filelists.xml path used in the replies fall under
    // the base URL.
    const QString base = server.baseUrl() + QStringLiteral("/update/");
    ktest::ManifestFile main;
    main.name = QStringLiteral("Kestrune.exe");
    main.content = "Kestrune 1.0.5";
    main.restart = 1;
    // Installs Kestrune.exe at 1.0.5 into the application folder. The next line reuses main with
    // new content for what the server will offer.
    ktest::installFiles(dir, QStringLiteral("1.0.5"), {main});
    main.content = "Kestrune 1.0.6";
    // A shared instance: the running block lowers its transfer timeout and then restores it.
    kupdate::CHttpManager* http = kupdate::CHttpManager::instance();

    {
        // No -start, and current matches latest. The window is saved without show().
        UpdateWindow u(updaterArgs(QString(), base, QStringLiteral("v1.0.6"), QStringLiteral("1.0.6")));
        w.save(QStringLiteral("update-latest"), &u);
    }
    {
        // -start=0 with an older current version.
        UpdateWindow u(updaterArgs(QStringLiteral("0"), base, QStringLiteral("v1.0.5"), QStringLiteral("1.0.6")));
        w.save(QStringLiteral("update-new"), &u);
    }
    {
        // A run waiting for the manifest.
        server.setReply(QStringLiteral("/update/filelists.xml"), ktest::ServerReply::stall());
        http->setTransferTimeout(1500);
        UpdateWindow u(updaterArgs(QStringLiteral("1"), base, QStringLiteral("v1.0.5"), QStringLiteral("1.0.6")));
        u.show();
        // Waits for the text that is current while the manifest is still awaited.
        GalleryContext::waitFor([&] { return u.progressText() == QStringLiteral("已完成 10%"); });
        w.save(QStringLiteral("update-running"), &u);
        // The window is left to be destroyed only after its run has stopped. Then the default
        // timeout is put back for the blocks that follow.
        GalleryContext::waitFor([&] { return !u.isRunning(); });
        http->setTransferTimeout(kupdate::CHttpManager::kDefaultTransferTimeoutMs);
    }
    {
        // The manifest now answers with a 404 and an HTML body, so the run ends in Failed.
        server.setReply(QStringLiteral("/update/filelists.xml"),
                        ktest::ServerReply::httpError(404, "<html><body><h1>404 Not Found</h1></body></html>"));
        UpdateWindow u(updaterArgs(QStringLiteral("1"), base, QStringLiteral("v1.0.5"), QStringLiteral("1.0.6")));
        u.show();
        GalleryContext::waitFor([&] { return u.state() == UpdateWindow::State::Failed; });
        w.save(QStringLiteral("update-failed"), &u);
    }
    {
        // A file of the user's where the run would put its download: it
        // stops before it changes anything and says which file.
        const QString mine = dir + QStringLiteral("/Update/filelists.xml");
        // Puts a file at the path the run downloads its manifest to. After the shot it is removed
        // along with the Update folder; rmdir only succeeds on an empty folder, so the last block
        // starts without it.
        ktest::writeBytes(mine, "the user's");
        // Serves version 1.0.6 with the new Kestrune.exe content in place of the 404 reply.
        ktest::serveUpdate(server, QStringLiteral("1.0.6"), {main});
        UpdateWindow u(updaterArgs(QStringLiteral("1"), base, QStringLiteral("v1.0.5"), QStringLiteral("1.0.6")));
        u.show();
        GalleryContext::waitFor([&] { return u.state() == UpdateWindow::State::Failed; }, 30000);
        w.save(QStringLiteral("update-refused"), &u);
        QFile::remove(mine);
        QDir().rmdir(dir + QStringLiteral("/Update"));
    }
    {
        // Served again, with the blocking file now gone, so this run can reach Succeeded within 30
        // s.
        ktest::serveUpdate(server, QStringLiteral("1.0.6"), {main});
        UpdateWindow u(updaterArgs(QStringLiteral("1"), base, QStringLiteral("v1.0.5"), QStringLiteral("1.0.6")));
        u.show();
        GalleryContext::waitFor([&] { return u.state() == UpdateWindow::State::Succeeded; }, 30000);
        w.save(QStringLiteral("update-succeeded"), &u);
    }
}

// Registers updaterStates under this label.
KESTRUNE_GALLERY_PAGE("updater", updaterStates)

} // namespace
