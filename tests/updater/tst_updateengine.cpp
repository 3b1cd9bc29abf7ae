// The update run against a local server: packages zipped at test time, real
// unzip, the program folder on a test machine.

#include "updatefixture.h"

#include "updater/filelist.h"
#include "updater/updatehttp.h"
#include "updater/workthread.h"

#include "kit/installfolder.h"
#include "platform/files.h"
#include "tests/support/queuedspy.h"
#include "updater/resources/updaterresources.h"
#include "tests/support/testmachine.h"

#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <sys/types.h>

using namespace ktest;
using kupdate::WorkThread;

namespace {

struct RunResult {
    bool ok = false;
    QString message;
    bool needRestart = false;
    QList<int> progress;
    QStringList texts;
};

// The archive with every size its headers give for its one entry set to
// claimed: a directory that understates what the data inflates to.
QByteArray withClaimedSize(QByteArray zip, quint32 claimed)
{
    auto put = [&zip](int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            zip[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    if (!zip.startsWith("PK\x03\x04"))
        return QByteArray();
    put(22, claimed);
    const int central = zip.indexOf("PK\x01\x02");
    if (central < 0)
        return QByteArray();
    put(central + 24, claimed);
    return zip;
}

// The extractor the updater carries, as it writes it beside Update.exe.
QByteArray carriedTool()
{
    kupdateInitToolResources();
    QFile resource(QStringLiteral(":/tools/unzip.exe"));
    return resource.open(QIODevice::ReadOnly) ? resource.readAll() : QByteArray();
}

int packageRequests(const TestServer& server)
{
    int n = 0;
    for (const RecordedRequest& r : server.requests())
        n += r.path.endsWith(QLatin1String(".zip")) ? 1 : 0;
    return n;
}

} // namespace

class TestUpdateEngine : public QObject {
    Q_OBJECT

    std::unique_ptr<TestMachine> m_machine;
    std::unique_ptr<TestServer> m_server;
    QString m_dir;

    RunResult run(const QString& base = QString(), int runTimeLimitMs = 0)
    {
        WorkThread worker;
        worker.setParameters(QUrl(base.isNull() ? m_server->baseUrl() + QStringLiteral("/update/") : base), m_dir,
                             QStringLiteral("v1.0.5"));
        if (runTimeLimitMs > 0)
            worker.setRunTimeLimitMs(runTimeLimitMs);
        RunResult r;
        connect(&worker, &WorkThread::progressChanged, this, [&r](int v, const QString& t) {
            r.progress << v;
            r.texts << t;
        });
        r.ok = worker.performUpdate(&r.message, &r.needRestart);
        return r;
    }

    QString at(const QString& rel) const { return QDir(m_dir).filePath(rel); }

private slots:
    void init()
    {
        m_machine = std::make_unique<TestMachine>();
        QVERIFY(m_machine->isValid());
        m_dir = m_machine->appDir();
        m_server = std::make_unique<TestServer>(plainHttp());
        QVERIFY(m_server->start());
        kupdate::CHttpManager::instance()->setTransferTimeout(kupdate::CHttpManager::kDefaultTransferTimeoutMs);
    }

    void cleanup()
    {
        m_server.reset();
        m_machine.reset();
    }

    void noInstalledManifestInstallsEverything()
    {
        const QList<ManifestFile> files{file("Kestrune.exe", "new main"), file("a.dll", "lib", "plugins\\")};
        serveUpdate(*m_server, "1.0.6", files);
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new main"));
        QCOMPARE(readBytes(at("plugins/a.dll")), QByteArray("lib"));
        QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.6", files));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QCOMPARE(r.progress.last(), 100);
        QCOMPARE(r.texts.last(), QStringLiteral("更新完成"));
    }

    void changedEntriesReplacedWithRestart()
    {
        QList<ManifestFile> installed{file("Kestrune.exe", "old main"), file("Tamsel.exe", "old tray"),
                                      file("keep.txt", "same")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        QVERIFY(QFile::setPermissions(at("Kestrune.exe"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QList<ManifestFile> remote{file("Kestrune.exe", "new main", QString(), 1), file("Tamsel.exe", "new tray"),
                                   file("keep.txt", "same")};
        serveUpdate(*m_server, "1.0.6", remote);
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(r.needRestart);
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new main"));
        QCOMPARE(readBytes(at("Tamsel.exe")), QByteArray("new tray"));
        // The replaced program can still be run.
        QVERIFY(QFileInfo(at("Kestrune.exe")).isExecutable());
        QVERIFY(!QFileInfo(at("Tamsel.exe")).isExecutable());
        QCOMPARE(readBytes(at("keep.txt")), QByteArray("same"));
        QCOMPARE(packageRequests(*m_server), 2);
        QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.6", remote));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        QVERIFY(!QFileInfo::exists(at("Update")));
    }

    void equalManifestsFetchNoPackage()
    {
        const QList<ManifestFile> files{file("Kestrune.exe", "main")};
        QVERIFY(installFiles(m_dir, "1.0.5", files));
        const QByteArray before = readBytes(at("filelists.xml"));
        serveUpdate(*m_server, "1.0.5b", files);
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(!r.needRestart);
        QCOMPARE(packageRequests(*m_server), 0);
        QCOMPARE(r.progress.last(), 100);
        QCOMPARE(r.texts.last(), QStringLiteral("已经是最新版本"));
        QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.5b", files));
        // The previous manifest was only kept while the new one went in.
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(readBytes(at("filelists.xml")) != before);
    }

    void httpsServer()
    {
        TestServer secure;
        QVERIFY(secure.start());
        QVERIFY(trustTestCertificateAuthority());
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        serveUpdate(secure, "1.0.6", {file("Kestrune.exe", "new")});
        const RunResult r = run(secure.baseUrl() + QStringLiteral("/update"));
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new"));
    }

    void progressOfOneChangedFile()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        serveUpdate(*m_server, "1.0.6", {file("Kestrune.exe", "new")});
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.progress, (QList<int>{0, 5, 10, 20, 30, 75, 85, 90, 100}));
    }

    void failedDownloadRestoresEverything()
    {
        QList<ManifestFile> installed;
        QList<ManifestFile> remote;
        for (int i = 0; i < 5; ++i) {
            installed << file(QStringLiteral("f%1.bin").arg(i), QByteArray("old ") + QByteArray::number(i), "bin");
            remote << file(QStringLiteral("f%1.bin").arg(i), QByteArray("new ") + QByteArray::number(i), "bin");
        }
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QByteArray manifestBefore = readBytes(at("filelists.xml"));
        serveUpdate(*m_server, "1.0.6", remote);
        m_server->setReply(packagePath(remote.at(2)), ServerReply::httpError(404, "gone"));
        const RunResult r = run();
        QVERIFY(!r.ok);
        for (int i = 0; i < 5; ++i)
            QCOMPARE(readBytes(at(QStringLiteral("bin/f%1.bin").arg(i))), QByteArray("old ") + QByteArray::number(i));
        QCOMPARE(packageRequests(*m_server), 3);
        QCOMPARE(readBytes(at("filelists.xml")), manifestBefore);
        // Every file is back: nothing downloaded, unpacked or backed up stays.
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
    }

    void manifestReplies()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        const QByteArray before = readBytes(at("filelists.xml"));

        // An empty answer: a failure without a text.
        m_server->setReply("/update/filelists.xml", ServerReply::raw(QByteArray()));
        RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QString());

        // An error page: the reply's error and the page.
        m_server->setReply("/update/filelists.xml", ServerReply::httpError(404, "<html>not here</html>"));
        r = run();
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral(" | <html>not here</html>")), qPrintable(r.message));

        // A stall ends with the transfer limit.
        kupdate::CHttpManager::instance()->setTransferTimeout(400);
        m_server->setReply("/update/filelists.xml", ServerReply::stall());
        r = run();
        QVERIFY(!r.ok);
        QVERIFY(!r.message.isEmpty());

        // A dropped connection.
        m_server->setReply("/update/filelists.xml", ServerReply::drop());
        r = run();
        QVERIFY(!r.ok);
        QVERIFY(!r.message.isEmpty());

        QCOMPARE(readBytes(at("filelists.xml")), before);
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old"));
    }

    // A redirect or a document that is no manifest never reads as a list
    // without files: nothing changes, the installed manifest included.
    void noManifestChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("302") << 302 << QByteArray("<filelist ID=\"9\"></filelist>");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("other root") << 200
                                    << QByteArray("<html><body><filelist/><p>moved</p></body></html>");
        QTest::newRow("file at root") << 200 << QByteArray("<file name=\"x\"/>");
    }
    void noManifestChangesNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        const QList<ManifestFile> files{file("Kestrune.exe", "old")};
        QVERIFY(installFiles(m_dir, "1.0.5", files));
        const QByteArray before = readBytes(at("filelists.xml"));
        m_server->setReply("/update/filelists.xml", ServerReply::raw(body, status));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(readBytes(at("filelists.xml")), before);
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        QVERIFY(!QFileInfo::exists(at("Update/filelists.xml")));
    }

    // Paths from the server are checked before anything is fetched.
    void hostileEntriesFailBeforeFetching_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("name");
        QTest::newRow("dotdot folder") << "..\\..\\Windows" << "x.dll";
        QTest::newRow("dotdot inside") << "plugins\\..\\.." << "x.dll";
        QTest::newRow("dot folder") << "." << "x.dll";
        QTest::newRow("drive") << "C:\\Windows" << "x.dll";
        QTest::newRow("dotdot after a separator") << "/../etc" << "x.conf";
        QTest::newRow("dotdot after two separators") << "\\\\server\\..\\.." << "x.dll";
        QTest::newRow("drive after a separator") << "\\C:\\Windows" << "x.dll";
        QTest::newRow("stream in the folder") << "/plugins:evil/" << "x.dll";
        QTest::newRow("name with slash") << "" << "../x.dll";
        QTest::newRow("name with backslash") << "" << "a\\x.dll";
        QTest::newRow("name dotdot") << "plugins" << "..";
        QTest::newRow("stream") << "" << "x.dll:evil";
        QTest::newRow("work folder") << "BackUp" << "x.dll";
        QTest::newRow("work folder after a separator") << "\\Update\\" << "x.dll";
        // The user's data is never the server's to replace.
        QTest::newRow("database") << "Data" << "clean.db";
        QTest::newRow("database, other case") << "data\\" << "clean.db";
        QTest::newRow("database after a separator") << "\\Data" << "clean.db";
        QTest::newRow("database, trailing dot") << "Data." << "clean.db";
        QTest::newRow("database folder below") << "Data\\backup" << "clean.db";
        QTest::newRow("data folder itself") << "" << "Data";
        QTest::newRow("dumps") << "dump" << "Kestrune.dmp";
    }
    void hostileEntriesFailBeforeFetching()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, name);
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        const QByteArray before = readBytes(at("filelists.xml"));
        ManifestFile bad = file(name, "evil", localPath);
        bad.remotePath = QString();
        const QList<ManifestFile> remote{file("Kestrune.exe", "new"), bad};
        m_server->setReply("/update/filelists.xml", ServerReply::raw(manifestXml("1.0.6", remote)));
        m_server->setReply("/update/Kestrune.exe.zip", ServerReply::raw(packageOf(remote.at(0))));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral("路径无效")), qPrintable(r.message));
        QCOMPARE(packageRequests(*m_server), 0);
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old"));
        QCOMPARE(readBytes(at("filelists.xml")), before);
    }

    // A folder written with separators before or after it is the same folder
    // ("\\" alone is the program folder); the run installs there.
    void separatorsAroundTheFolderAreDropped_data()
    {
        QTest::addColumn<QString>("localPath");
        QTest::addColumn<QString>("installedAt");
        QTest::newRow("leading backslash") << "\\plugins" << "plugins/a.dll";
        QTest::newRow("leading slash") << "/plugins" << "plugins/a.dll";
        QTest::newRow("both ends") << "\\/plugins\\sub//" << "plugins/sub/a.dll";
        QTest::newRow("program folder") << "\\" << "a.dll";
        QTest::newRow("program folder, slashes") << "//\\" << "a.dll";
    }
    void separatorsAroundTheFolderAreDropped()
    {
        QFETCH(QString, localPath);
        QFETCH(QString, installedAt);
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        const QList<ManifestFile> remote{file("Kestrune.exe", "new"), file("a.dll", "lib", localPath)};
        serveUpdate(*m_server, "1.0.6", remote);
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(readBytes(at(installedAt)), QByteArray("lib"));
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new"));
        QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.6", remote));
    }

    // What a package may take on disk is bounded before it is written: its
    // download by the free space, what it unpacks to by its own directory
    // and the free space, each file unzip writes by what the directory says.
    // A failed run leaves no download and no unpacked file behind.
    void oversizedPackagesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("unpacks beyond the free space") << "zeros" << "更新包解压后过大";
        QTest::newRow("endless download") << "flood" << "下载的文件过大";
        QTest::newRow("announced larger than the free space") << "large" << "下载的文件过大";
        QTest::newRow("directory understates") << "understated" << "";
    }
    void oversizedPackagesAreRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        // The program folder's drive has 8 MiB free.
        m_machine.reset();
        TestMachineOptions options;
        options.tweak = [](kplat::MachineDescription& d) {
            for (kplat::Drive& drive : d.drives) {
                if (drive.letter == QLatin1Char('C')) {
                    drive.fixedTotalBytes = 100LL * 1024 * 1024;
                    drive.fixedFreeBytes = 8LL * 1024 * 1024;
                }
            }
        };
        m_machine = std::make_unique<TestMachine>(options);
        QVERIFY(m_machine->isValid());
        m_dir = m_machine->appDir();

        const QList<ManifestFile> installed{file("a.txt", "old a"), file("big.bin", "old big")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QByteArray before = readBytes(at("filelists.xml"));
        ManifestFile big = file("big.bin", QByteArray(20 * 1024 * 1024, '\0'));
        const QList<ManifestFile> remote{file("a.txt", "new a"), big};
        m_server->setReply("/update/filelists.xml", ServerReply::raw(manifestXml("1.0.6", remote)));
        m_server->setReply(packagePath(remote.at(0)), ServerReply::raw(packageOf(remote.at(0))));
        if (kind == QLatin1String("zeros")) {
            m_server->setReply(packagePath(big), ServerReply::raw(packageOf(big)));
        } else if (kind == QLatin1String("flood")) {
            m_server->setReply(packagePath(big), ServerReply::flood(512LL * 1024 * 1024));
        } else if (kind == QLatin1String("large")) {
            m_server->setReply(packagePath(big), ServerReply::raw(QByteArray(12 * 1024 * 1024, 'z')));
        } else {
            // 4 MiB that the directory calls 1 KiB: within every bound on
            // paper, so only unzip's own limit stops it.
            big.content = QByteArray(4 * 1024 * 1024, '\0');
            const QByteArray lying = withClaimedSize(packageOf(big), 1024);
            QVERIFY(!lying.isEmpty());
            m_server->setReply("/update/filelists.xml", ServerReply::raw(manifestXml("1.0.6", {remote.at(0), big})));
            m_server->setReply(packagePath(big), ServerReply::raw(lying));
        }
        const RunResult r = run();
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(text), qPrintable(r.message));
        // A package is named as the machine's file, never by the host's folders.
        if (kind == QLatin1String("zeros"))
            QVERIFY2(r.message.startsWith(text + QStringLiteral("：C:/Program Files/Kestrune/Update/")),
                     qPrintable(r.message));
        QVERIFY2(!r.message.contains(m_machine->root()), qPrintable(r.message));
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
        QCOMPARE(readBytes(at("big.bin")), QByteArray("old big"));
        QCOMPARE(readBytes(at("filelists.xml")), before);
        if (kind == QLatin1String("flood"))
            QVERIFY2(m_server->floodedBytes() < 256LL * 1024 * 1024,
                     qPrintable(QString::number(m_server->floodedBytes())));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
    }

    // A server that drips its answer cannot hold a run for ever.
    void slowDripHasATimeLimit()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("a.txt", "old a")}));
        const QByteArray before = readBytes(at("filelists.xml"));
        const ManifestFile a = file("a.txt", "new a");
        serveUpdate(*m_server, "1.0.6", {a});
        // One byte a second: the package would take minutes.
        m_server->setReply(packagePath(a), ServerReply::raw(packageOf(a)).trickle(1, 1000));
        const RunResult r = run(QString(), 3000);
        QVERIFY(!r.ok);
        QVERIFY2(r.message.contains(QStringLiteral("下载超时")), qPrintable(r.message));
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
        QCOMPARE(readBytes(at("filelists.xml")), before);
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
    }

    // One limit bounds the whole run: a manifest and a package that each
    // come well within it, dripped one after the other, together do not.
    // The run fails as a cut-off transfer does, and nothing changes.
    void runTimeLimitCoversManifestAndPackages()
    {
        TestServer secure;
        QVERIFY(secure.start());
        QVERIFY(trustTestCertificateAuthority());
        QVERIFY(installFiles(m_dir, "1.0.5", {file("a.txt", "old a")}));
        const QByteArray before = readBytes(at("filelists.xml"));
        const ManifestFile a = file("a.txt", "new a");
        const QByteArray manifest = manifestXml("1.0.6", {a});
        const QByteArray package = packageOf(a);
        QVERIFY(!package.isEmpty());
        // One piece every 100 ms, the answer's head (about 106 bytes)
        // included: the manifest takes about 6 s, the package about 8 s, the
        // run may take 10 s.
        auto dripped = [](const QByteArray& body, int pieces) {
            const int bytes = body.size() + 106;
            return ServerReply::raw(body).trickle((bytes + pieces - 1) / pieces, 100);
        };
        secure.setReply("/update/filelists.xml", dripped(manifest, 60));
        secure.setReply(packagePath(a), dripped(package, 80));

        WorkThread worker;
        worker.setParameters(QUrl(secure.baseUrl() + QStringLiteral("/update/")), m_dir, QStringLiteral("v1.0.5"));
        worker.setRunTimeLimitMs(10000);
        // Emitted on the run's own thread: recorded on this one.
        ktest::QueuedSpy finished(&worker, &WorkThread::updateFinished);
        QVERIFY(finished.isValid());
        worker.start();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 180000);
        QVERIFY(worker.wait(120000));
        const QVariantList end = finished.last();
        QVERIFY(!end.at(0).toBool());
        QVERIFY2(end.at(1).toString().contains(QStringLiteral("下载超时")), qPrintable(end.at(1).toString()));
        QCOMPARE(secure.count("/update/filelists.xml"), 1);
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
        QCOMPARE(readBytes(at("filelists.xml")), before);
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
    }

    // A folder of the user's with the name of one of the run's own, there
    // before the suite was: however the run ends, only what the runs write
    // there goes (a folder of theirs once empty), and the user's files stay.
    void usersFoldersOfTheWorkFolderNamesKeepTheirFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("files replaced") << "update";
        QTest::newRow("nothing new") << "same";
        QTest::newRow("a package missing, rolled back") << "rollback";
        QTest::newRow("no manifest") << "away";
        QTest::newRow("what a killed run left") << "leftovers";
    }
    void usersFoldersOfTheWorkFolderNamesKeepTheirFiles()
    {
        QFETCH(QString, kind);
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main"), file("a.dll", "old lib", "plugins\\")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("a.dll", "new lib", "plugins\\"),
                                         file("b.dll", "added", "plugins\\")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QByteArray before = readBytes(at("filelists.xml"));
        const QMap<QString, QByteArray> users{
            {"Update/readme.txt", "the user's"},
            {"Update/other/setup-1.2.zip", "another program's update"},
            {"Update/filelists.xml.bak", "a copy the user made"},
            {"Update/plugins/list.txt", "beside a package"},
            {"BackUp/notes.txt", "notes"},
            {"BackUp/photos/2019/a.jpg", "a photo"},
            {"BackUp/plugins/mine.txt", "beside a backup"},
        };
        for (auto it = users.cbegin(); it != users.cend(); ++it)
            QVERIFY(writeBytes(at(it.key()), it.value()));
        QVERIFY(QDir().mkpath(at("BackUp/empty")));

        if (kind == QLatin1String("same")) {
            serveUpdate(*m_server, "1.0.5b", installed);
        } else {
            serveUpdate(*m_server, "1.0.6", remote);
            if (kind == QLatin1String("rollback"))
                m_server->setReply(packagePath(remote.at(2)), ServerReply::httpError(404, "gone"));
            if (kind == QLatin1String("away") || kind == QLatin1String("leftovers"))
                m_server->setReply("/update/filelists.xml", ServerReply::httpError(404, "away"));
        }
        if (kind == QLatin1String("leftovers")) {
            // A run killed after its journal was gone, before it cleared up:
            // its manifest, packages (one cut short), unpacked files, backups
            // and a copy of its journal cut short, each on record as its work.
            QVERIFY(writeBytes(at("Update/filelists.xml"), manifestXml("1.0.6", remote)));
            QVERIFY(writeBytes(at("Update/Kestrune.exe.zip"), packageOf(remote.at(0))));
            QVERIFY(writeBytes(at("Update/plugins/a.dll.zip"), packageOf(remote.at(1))));
            QVERIFY(writeBytes(at("Update/plugins/b.dll.zip.kestrune-part"), "cut short"));
            QVERIFY(writeBytes(at("Update/extract/Kestrune.exe"), "new main"));
            QVERIFY(writeBytes(at("Update/extract/plugins/a.dll"), "new lib"));
            QVERIFY(writeBytes(at("Update/update-journal.json.kestrune-part3"), "{"));
            QVERIFY(writeBytes(at("BackUp/Kestrune.exe"), "older main"));
            QVERIFY(writeBytes(at("BackUp/plugins/a.dll"), "older lib"));
            QVERIFY(writeBytes(at("BackUp/filelists.xml"), before));
            QVERIFY(recordRunWork(m_dir,
                                  {"Update/filelists.xml", "Update/update-journal.json", "Update/Kestrune.exe.zip",
                                   "Update/plugins/a.dll.zip", "Update/plugins/b.dll.zip", "BackUp/Kestrune.exe",
                                   "BackUp/plugins/a.dll", "BackUp/filelists.xml"},
                                  {}, {"Update/extract"}));
        }
        const RunResult r = run();
        QCOMPARE(r.ok, kind == QLatin1String("update") || kind == QLatin1String("same"));

        if (kind == QLatin1String("update")) {
            QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new main"));
            QCOMPARE(readBytes(at("plugins/b.dll")), QByteArray("added"));
            QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.6", remote));
        } else {
            QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old main"));
            QCOMPARE(readBytes(at("plugins/a.dll")), QByteArray("old lib"));
            QVERIFY(!QFileInfo::exists(at("plugins/b.dll")));
            QCOMPARE(readBytes(at("filelists.xml")),
                     kind == QLatin1String("same") ? manifestXml("1.0.5b", installed) : before);
        }
        // Exactly the user's files are left in the two folders.
        const QMap<QString, QByteArray> left = filesBelow(m_dir, {"Update", "BackUp"});
        QVERIFY2(left == users, qPrintable(QStringList(left.keys()).join(' ')));
        QVERIFY(QFileInfo(at("BackUp/empty")).isDir());
        // The run's own folders went once empty.
        QVERIFY(!QFileInfo::exists(at("Update/extract")));
    }

    // A killed run's downloads and unpacked files are cleared by the next
    // run, whatever becomes of it.
    void leftoversOfAnEarlierRunAreCleared()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("a.txt", "old a")}));
        QVERIFY(writeBytes(at("Update/a.txt.zip"), QByteArray(1000, 'p')));
        QVERIFY(writeBytes(at("Update/a.txt.zip.kestrune-part2"), QByteArray(1000, 'p')));
        QVERIFY(writeBytes(at("Update/extract/a.txt"), QByteArray(1000, 'e')));
        QVERIFY(recordRunWork(m_dir, {"Update/a.txt.zip"}, {"Update"}, {"Update/extract"}));
        m_server->setReply("/update/filelists.xml", ServerReply::httpError(404, "away"));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QVERIFY(!QFileInfo::exists(at("Update")));
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
    }

    void zipDirectoryIsRead()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QString path = tmp.filePath("p.zip");
        QVERIFY(writeBytes(path, zipBytes({{"a.txt", QByteArray(1000, 'a')}, {"d/b.txt", QByteArray(70000, 'b')}})));
        kupdate::ZipContents c;
        QVERIFY(kupdate::readZipContents(path, &c));
        QCOMPARE(c.entries, qint64(2));
        QCOMPARE(c.totalBytes, qint64(71000));
        QCOMPARE(c.largestBytes, qint64(70000));
        for (const QByteArray& bad : {QByteArray(), QByteArray("not a zip at all"), QByteArray(100, 'P')}) {
            QVERIFY(writeBytes(path, bad));
            QVERIFY(!kupdate::readZipContents(path, &c));
        }
        QVERIFY(writeBytes(path, zipBytes({{"a.txt", "a"}}).left(40)));
        QVERIFY(!kupdate::readZipContents(path, &c));
    }

    void nulInAPathIsRefused()
    {
        kupdate::UpdateFileEntry e;
        e.name = QStringLiteral("a.dll");
        QVERIFY(kupdate::isSafeEntry(e, nullptr));
        e.name = QStringLiteral("a.dll") + QChar(0) + QStringLiteral(".txt");
        QVERIFY(!kupdate::isSafeEntry(e, nullptr));
        e.name = QStringLiteral("a.dll");
        e.localPath = QStringLiteral("plug") + QChar(0) + QStringLiteral("ins");
        QVERIFY(!kupdate::isSafeEntry(e, nullptr));
        e.localPath = QStringLiteral("\\plugins\\") + QChar(0);
        QVERIFY(!kupdate::isSafeEntry(e, nullptr));
        e.localPath = QStringLiteral("\\plugins\\");
        QVERIFY(kupdate::isSafeEntry(e, nullptr));
    }

    // The unpacked file goes in only as a regular file with the entry's MD5;
    // otherwise the run fails and the files replaced before it come back.
    void unpackedFileIsChecked_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("wrong md5") << "md5";
        QTest::newRow("link in archive") << "link";
        QTest::newRow("no md5") << "empty md5";
    }
    void unpackedFileIsChecked()
    {
        QFETCH(QString, kind);
        QVERIFY(installFiles(m_dir, "1.0.5", {file("a.txt", "old a"), file("b.txt", "old b")}));
        const QByteArray before = readBytes(at("filelists.xml"));
        ManifestFile a = file("a.txt", "new a");
        ManifestFile b = file("b.txt", "new b");
        if (kind == QLatin1String("md5"))
            b.md5Override = md5Hex("something else");
        if (kind == QLatin1String("empty md5"))
            b.md5Override = QStringLiteral(" ");
        serveUpdate(*m_server, "1.0.6", {a, b});
        if (kind == QLatin1String("link")) {
            // An archive whose b.txt is a link to a file outside the folder.
            QTemporaryDir tmp;
            QVERIFY(writeBytes(tmp.filePath("secret"), "new b"));
            QVERIFY(QDir().mkpath(tmp.filePath("in")));
            QVERIFY(QFile::link(tmp.filePath("secret"), tmp.filePath("in/b.txt")));
            QProcess zip;
            zip.setWorkingDirectory(tmp.filePath("in"));
            zip.start("zip", {"-q", "-y", tmp.filePath("p.zip"), "b.txt"});
            QVERIFY(zip.waitForFinished(30000) && zip.exitCode() == 0);
            m_server->setReply(packagePath(b), ServerReply::raw(readBytes(tmp.filePath("p.zip"))));
        }
        const RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
        QCOMPARE(readBytes(at("b.txt")), QByteArray("old b"));
        QVERIFY(!kplat::isSymLink(at("b.txt")));
        QCOMPARE(readBytes(at("filelists.xml")), before);
    }

    // Nothing a link in the program folder, or beside Update.exe, points to
    // is ever written, made or made runnable: a link at a name the run
    // writes is replaced itself, a link on the way fails the run, and a
    // package holding a link is refused before it is unpacked. A run that
    // fails puts every file back. The links come before the run, or while
    // the server answers the manifest or a package (after the run made its
    // folders).
    void linksAreNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("link");      // below the program folder
        QTest::addColumn<QString>("target");    // what it points to, or what the package holds
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("failure");   // empty: the run succeeds
        const QString folder = QStringLiteral("C:/Program Files/Kestrune/");
        const QString noTool = QStringLiteral("无法写入 unzip 工具：") + folder + QStringLiteral("UpdateTools/unzip.exe");
        const QString linkInPackage = QStringLiteral("更新包含有链接，已拒绝：") + folder + QStringLiteral("Update/a.txt.zip");
        QTest::newRow("the unzip tool's name") << "UpdateTools/unzip.exe" << "file" << "before" << QString();
        QTest::newRow("the tools folder") << "UpdateTools" << "folder" << "before" << noTool;
        QTest::newRow("the tools folder, a copy of the tool in it") << "UpdateTools" << "folder with the tool" << "before"
                                                                   << noTool;
        QTest::newRow("the journal's name") << "Update/update-journal.json" << "file" << "manifest" << QString();
        QTest::newRow("the downloaded manifest's name") << "Update/filelists.xml" << "file" << "manifest" << QString();
        QTest::newRow("the work folder, as the manifest comes")
            << "Update" << "folder" << "manifest"
            << QStringLiteral("无法写入更新列表：") + folder + QStringLiteral("Update/filelists.xml");
        // Planted at a name the run needs before the run put it on record as
        // its own: the link is another's, and stays as it is.
        QTest::newRow("a package's name") << "Update/plugins/new.dll.zip" << "file" << "manifest"
                                          << QStringLiteral("更新工作目录中已有同名的其他文件，未作更改：") + folder
                                                 + QStringLiteral("Update/plugins/new.dll.zip");
        QTest::newRow("a package's folder, as the package comes")
            << "Update/plugins" << "folder" << "package"
            << QStringLiteral("无法写入下载的文件：") + folder + QStringLiteral("Update/plugins/new.dll.zip");
        QTest::newRow("a link in a package") << "" << "link entry" << "" << linkInPackage;
        QTest::newRow("a file below a link in a package") << "" << "file below a link entry" << "" << linkInPackage;
    }
    void linksAreNeverWrittenThrough()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, when);
        QFETCH(QString, failure);
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main"), file("a.txt", "old a")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("a.txt", "new a"),
                                         file("new.dll", "new lib", "plugins\\")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QByteArray before = readBytes(at("filelists.xml"));
        const QByteArray tool = carriedTool();
        QVERIFY(!tool.isEmpty());
        // Another's folder on the same drive, with what a link would expose.
        const QString victim = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents\\victim"));
        QVERIFY(writeBytes(victim + QStringLiteral("/secret.txt"), "precious"));
        QVERIFY(writeBytes(victim + QStringLiteral("/sub/more.txt"), "more"));
        if (target == QLatin1String("folder with the tool")) {
            QVERIFY(writeBytes(victim + QStringLiteral("/unzip.exe"), tool));
            QVERIFY(QFile::setPermissions(victim + QStringLiteral("/unzip.exe"),
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser));
        }
        const QMap<QString, QByteArray> victimBefore = treeState(victim);
        QVERIFY(serveUpdate(*m_server, "1.0.6", remote));

        const QString linkPath = at(link);
        const QString linkTarget = target == QLatin1String("file") ? victim + QStringLiteral("/secret.txt") : victim;
        // An empty folder the run made gives way to the link.
        auto plant = [linkPath, linkTarget] {
            if (QFileInfo(linkPath).isDir() && !QDir().rmdir(linkPath))
                return false;
            return QDir().mkpath(QFileInfo(linkPath).absolutePath()) && QFile::link(linkTarget, linkPath);
        };
        // Set on the server's thread, read here once the run is over.
        const auto planted = std::make_shared<std::atomic_bool>(false);
        if (when == QLatin1String("before")) {
            QVERIFY(plant());
        } else if (when == QLatin1String("manifest")) {
            const QByteArray manifest = manifestXml("1.0.6", remote);
            m_server->setHandler("/update/filelists.xml", [plant, planted, manifest](const RecordedRequest&) {
                *planted = plant();
                return ServerReply::raw(manifest);
            });
        } else if (when == QLatin1String("package")) {
            const QByteArray package = packageOf(remote.at(2));
            m_server->setHandler(packagePath(remote.at(2)), [plant, planted, package](const RecordedRequest&) {
                *planted = plant();
                return ServerReply::raw(package);
            });
        } else if (target == QLatin1String("link entry")) {
            m_server->setReply(packagePath(remote.at(1)),
                               ServerReply::raw(storedZip({{"a.txt", "new a"},
                                                           {"evil", QFile::encodeName(victim + "/secret.txt"), 0120777}})));
        } else {
            m_server->setReply(packagePath(remote.at(1)),
                               ServerReply::raw(storedZip({{"d", QFile::encodeName(victim), 0120777},
                                                           {"d/planted.txt", "planted"},
                                                           {"a.txt", "new a"}})));
        }

        const RunResult r = run();
        if (when == QLatin1String("manifest") || when == QLatin1String("package"))
            QVERIFY(planted->load());
        QVERIFY2(treeState(victim) == victimBefore, qPrintable(treeDifference(victimBefore, treeState(victim))));
        if (failure.isEmpty()) {
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new main"));
            QCOMPARE(readBytes(at("a.txt")), QByteArray("new a"));
            QCOMPARE(readBytes(at("plugins/new.dll")), QByteArray("new lib"));
            QCOMPARE(readBytes(at("filelists.xml")), manifestXml("1.0.6", remote));
            QVERIFY(!QFileInfo::exists(at("Update")));
        } else {
            QVERIFY(!r.ok);
            QCOMPARE(r.message, failure);
            QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old main"));
            QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
            QVERIFY(!kplat::isSymLink(at("a.txt")));
            QVERIFY(!QFileInfo::exists(at("plugins/new.dll")));
            QCOMPARE(readBytes(at("filelists.xml")), before);
        }
        QVERIFY(!QFileInfo::exists(at("BackUp")));
        // A run that unpacked wrote the carried tool beside Update.exe, in
        // the place of a link at its name, runnable.
        const QString toolPath = kupdate::unzipToolPath();
        if (failure.isEmpty()) {
            QVERIFY(kplat::isRegularFile(toolPath));
            QCOMPARE(readBytes(toolPath), tool);
            QVERIFY(QFileInfo(toolPath).isExecutable());
        }
    }

    // Every file an update installs is the suite's on the install folder's
    // record before it is placed, beside what the installer recorded; a run
    // that places nothing new leaves the record saying what it said (the
    // run's work in its folders comes and goes).
    void installedFilesAreOnTheRecord_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no record yet") << "none";
        QTest::newRow("the installer's record") << "installer's";
        QTest::newRow("every file on record already") << "all listed";
        QTest::newRow("nothing new") << "same";
        QTest::newRow("nothing new, no record") << "same, none";
    }
    void installedFilesAreOnTheRecord()
    {
        QFETCH(QString, kind);
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main"), file("keep.txt", "same")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("keep.txt", "same"),
                                         file("p.dll", "plugin", "plugins\\"), file("b.dat", "res", "\\res\\deep\\")};
        const QStringList placed{"Kestrune.exe", "plugins/p.dll", "res/deep/b.dat"};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QString recordPath = at(QLatin1String(kinstall::kRecordName));
        kinstall::InstallRecord existing;
        existing.add("mine.txt");
        existing.addIn("plugins", "old.dll");
        existing.addInstalled("older/x.dll");
        if (kind == QLatin1String("all listed")) {
            for (const QString& rel : placed)
                existing.addInstalled(rel.toUpper());
        }
        if (!kind.endsWith(QLatin1String("none")))
            QVERIFY(kinstall::writeInstallRecord(m_dir, existing));
        const QByteArray recordBefore = readBytes(recordPath);
        if (kind.startsWith(QLatin1String("same")))
            QVERIFY(serveUpdate(*m_server, "1.0.5b", installed));
        else
            QVERIFY(serveUpdate(*m_server, "1.0.6", remote));

        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        if (kind == QLatin1String("same, none")) {
            QVERIFY(!QFileInfo::exists(recordPath));
            return;
        }
        if (kind == QLatin1String("all listed") || kind == QLatin1String("same")) {
            QCOMPARE(readBytes(recordPath), recordBefore);
            return;
        }
        QCOMPARE(readBytes(at("plugins/p.dll")), QByteArray("plugin"));
        kinstall::RecordState state = kinstall::RecordState::None;
        const auto record = kinstall::readInstallRecord(m_dir, &state);
        QVERIFY(record);
        QVERIFY(state == kinstall::RecordState::Ours);
        for (const QString& rel : placed)
            QVERIFY2(record->installed(rel), qPrintable(rel + ": " + record->installedFiles().join(' ')));
        QVERIFY(!record->installed("keep.txt"));
        if (kind == QLatin1String("installer's")) {
            QCOMPARE(record->entries(), existing.entries());
            QCOMPARE(record->entriesIn("plugins"), existing.entriesIn("plugins"));
            QVERIFY(record->installed("older/x.dll"));
            QCOMPARE(record->installedFiles().size(), placed.size() + 1);
        } else {
            QCOMPARE(record->entries(), QStringList());
            QCOMPARE(record->installedFiles().size(), placed.size());
        }
    }

    // Something that is no record of the suite's at the record's name is
    // left as it is, and the run stops before it fetches or places anything.
    void foreignRecordStopsTheRun_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another's file") << "file";
        QTest::newRow("a link to a record") << "link";
        QTest::newRow("a folder") << "folder";
    }
    void foreignRecordStopsTheRun()
    {
        QFETCH(QString, kind);
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("p.dll", "plugin", "plugins\\")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        const QByteArray before = readBytes(at("filelists.xml"));
        const QString recordPath = at(QLatin1String(kinstall::kRecordName));
        // Another's folder holding a record of the suite's (another
        // installation's): a link to it is no record of this folder.
        const QString docs = m_machine->path(QStringLiteral("C:\\Users\\tester\\Documents"));
        QVERIFY(QDir().mkpath(docs));
        QVERIFY(kinstall::writeInstallRecord(docs, kinstall::InstallRecord()));
        QVERIFY(writeBytes(docs + QStringLiteral("/secret.txt"), "precious"));
        if (kind == QLatin1String("file"))
            QVERIFY(writeBytes(recordPath, "the user's own notes"));
        else if (kind == QLatin1String("link"))
            QVERIFY(QFile::link(docs + QLatin1Char('/') + QLatin1String(kinstall::kRecordName), recordPath));
        else
            QVERIFY(writeBytes(recordPath + QStringLiteral("/inside.txt"), "inside"));
        const QMap<QString, QByteArray> docsBefore = treeState(docs);
        const QByteArray contentBefore = readBytes(recordPath);
        const QString linkBefore = QFileInfo(recordPath).symLinkTarget();
        QVERIFY(serveUpdate(*m_server, "1.0.6", remote));

        const RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("无法写入安装记录：C:/Program Files/Kestrune/uninst-record.json"));
        QCOMPARE(packageRequests(*m_server), 0);
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old main"));
        QVERIFY(!QFileInfo::exists(at("plugins")));
        QCOMPARE(readBytes(at("filelists.xml")), before);
        QCOMPARE(kplat::isSymLink(recordPath), kind == QLatin1String("link"));
        QCOMPARE(kplat::isDirectory(recordPath), kind == QLatin1String("folder"));
        QCOMPARE(readBytes(recordPath), contentBefore);
        QCOMPARE(QFileInfo(recordPath).symLinkTarget(), linkBefore);
        if (kind == QLatin1String("folder"))
            QCOMPARE(readBytes(recordPath + QStringLiteral("/inside.txt")), QByteArray("inside"));
        QVERIFY2(treeState(docs) == docsBefore, qPrintable(treeDifference(docsBefore, treeState(docs))));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QVERIFY(!QFileInfo::exists(at("BackUp")));
    }

    // An update names a file the install folder held before the suite came
    // (the installer's record says so, and no manifest of the suite's ever
    // listed it): the run replaces nothing, and the user's file stays.
    void usersFileOfBeforeIsNeverReplaced()
    {
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("readme.txt", "the suite's readme")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        QVERIFY(writeBytes(at("readme.txt"), "the user's own readme"));
        kinstall::InstallRecord record;
        record.add("readme.txt");
        QVERIFY(kinstall::writeInstallRecord(m_dir, record));
        const QByteArray recordBefore = readBytes(at(QLatin1String(kinstall::kRecordName)));
        QVERIFY(serveUpdate(*m_server, "1.0.6", remote));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("更新文件与安装前已有的文件同名，未作更改：C:/Program Files/Kestrune/readme.txt"));
        QCOMPARE(readBytes(at("readme.txt")), QByteArray("the user's own readme"));
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old main"));
        QCOMPARE(readBytes(at(QLatin1String(kinstall::kRecordName))), recordBefore);
        QCOMPARE(packageRequests(*m_server), 0);

        // Listed by the installed manifest, the same name is the suite's.
        QVERIFY(installFiles(m_dir, "1.0.5", QList<ManifestFile>{file("Kestrune.exe", "old main"),
                                                                  file("readme.txt", "the user's own readme")}));
        const RunResult again = run();
        QVERIFY2(again.ok, qPrintable(again.message));
        QCOMPARE(readBytes(at("readme.txt")), QByteArray("the suite's readme"));
    }

    // A run that fails and puts everything back takes the files it would
    // have added off the record again: a file the user puts under such a
    // name later is theirs. What was on record before stays.
    void rolledBackRunLeavesTheRecordAsItWas()
    {
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("p.dll", "plugin", "plugins\\"),
                                         file("q.dll", "other", "plugins\\")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        kinstall::InstallRecord record;
        record.addInstalled("older/x.dll");
        QVERIFY(kinstall::writeInstallRecord(m_dir, record));
        QVERIFY(serveUpdate(*m_server, "1.0.6", remote));
        m_server->setReply(packagePath(remote.at(2)), ServerReply::httpError(404, "gone"));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("old main"));
        QVERIFY(!QFileInfo::exists(at("plugins/p.dll")));
        const auto after = kinstall::readInstallRecord(m_dir);
        QVERIFY(after);
        QCOMPARE(after->installedFiles(), QStringList{"older/x.dll"});
    }

    // A run cut off while writing a file whole leaves its temporary copy
    // beside it: the next run clears those of the files the runs write (the
    // downloaded manifest, the journal, packages, the install record's, the
    // unzip tool's), whatever becomes of it, and nothing else of that look.
    void temporaryCopiesOfACutOffRunAreCleared_data()
    {
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("the next run updates") << true;
        QTest::newRow("the next run finds no server") << false;
    }
    void temporaryCopiesOfACutOffRunAreCleared()
    {
        QFETCH(bool, serverUp);
        const QList<ManifestFile> installed{file("Kestrune.exe", "old main"), file("a.dll", "old lib", "plugins\\")};
        const QList<ManifestFile> remote{file("Kestrune.exe", "new main"), file("a.dll", "new lib", "plugins\\")};
        QVERIFY(installFiles(m_dir, "1.0.5", installed));
        // The work a run cut off had put on record before it wrote.
        QVERIFY(recordRunWork(m_dir,
                              {"Update/filelists.xml", "Update/update-journal.json", "Update/Kestrune.exe.zip",
                               "Update/plugins/a.dll.zip"},
                              {"Update", "Update/plugins"}));
        const QStringList leftovers{"Update/filelists.xml.kestrune-part", "Update/update-journal.json.kestrune-part",
                                    "Update/update-journal.json.kestrune-part1", "Update/Kestrune.exe.zip.kestrune-part",
                                    "Update/plugins/a.dll.zip.kestrune-part", "uninst-record.json.kestrune-part",
                                    "uninst-record.json.kestrune-part2"};
        for (const QString& rel : leftovers)
            QVERIFY(writeBytes(at(rel), "cut short"));
        QVERIFY(writeBytes(kupdate::unzipToolPath() + QStringLiteral(".kestrune-part"), "cut short"));
        // Not the runs': a user's file of such a look, and one beside a file
        // the runs never write.
        QVERIFY(writeBytes(at("notes.txt.kestrune-part"), "the user's"));
        if (serverUp)
            QVERIFY(serveUpdate(*m_server, "1.0.6", remote));
        else
            m_server->setReply("/update/filelists.xml", ServerReply::httpError(404, "away"));
        const RunResult r = run();
        QCOMPARE(r.ok, serverUp);
        for (const QString& rel : leftovers)
            QVERIFY2(!QFileInfo::exists(at(rel)), qPrintable(rel));
        QVERIFY(!QFileInfo::exists(at("Update")));
        QCOMPARE(readBytes(at("notes.txt.kestrune-part")), QByteArray("the user's"));
        if (serverUp) {
            QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new main"));
            QCOMPARE(QDir(QFileInfo(kupdate::unzipToolPath()).absolutePath())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                     QStringList{"unzip.exe"});
        }
    }

    void corruptPackageFailsAndRollsBack()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("a.txt", "old a"), file("b.txt", "old b")}));
        const QList<ManifestFile> remote{file("a.txt", "new a"), file("b.txt", "new b")};
        serveUpdate(*m_server, "1.0.6", remote);
        QByteArray broken = packageOf(remote.at(1));
        broken.truncate(broken.size() / 2);
        m_server->setReply(packagePath(remote.at(1)), ServerReply::raw(broken));
        const RunResult r = run();
        QVERIFY(!r.ok);
        QVERIFY(!r.message.isEmpty());
        QCOMPARE(readBytes(at("a.txt")), QByteArray("old a"));
        QCOMPARE(readBytes(at("b.txt")), QByteArray("old b"));
    }

    void fileInArchiveSubFolderIsFound()
    {
        const ManifestFile f = file("Kestrune.exe", "deep");
        serveUpdate(*m_server, "1.0.6", {f});
        m_server->setReply(packagePath(f), ServerReply::raw(zipBytes({{"inner/dir/Kestrune.exe", "deep"}})));
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("deep"));
    }

    // Only the carried extractor is run: a planted one is written again.
    void plantedExtractorIsReplaced()
    {
        const QString tool = kupdate::unzipToolPath();
        const QString marker = at("planted-ran");
        QVERIFY(writeBytes(tool, QStringLiteral("#!/bin/sh\ntouch '%1'\nexit 0\n").arg(marker).toUtf8()));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        serveUpdate(*m_server, "1.0.6", {file("Kestrune.exe", "new")});
        const RunResult r = run();
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY(!QFileInfo::exists(marker));
        QFile resource(":/tools/unzip.exe");
        QVERIFY(resource.open(QIODevice::ReadOnly));
        QCOMPARE(readBytes(tool), resource.readAll());
        QCOMPARE(readBytes(at("Kestrune.exe")), QByteArray("new"));
    }

    // A run without changes whose second move fails keeps the installed
    // manifest where it was.
    void unchangedRunKeepsManifestWhenMoveFails()
    {
        const QList<ManifestFile> files{file("Kestrune.exe", "main")};
        QVERIFY(installFiles(m_dir, "1.0.5", files));
        const QByteArray before = readBytes(at("filelists.xml"));
        serveUpdate(*m_server, "1.0.5b", files);
        // The downloaded manifest cannot be moved into place (in use).
        kplat::faults::markInUse(at("Update/filelists.xml"));
        const RunResult r = run();
        kplat::faults::reset();
        QVERIFY(!r.ok);
        QCOMPARE(readBytes(at("filelists.xml")), before);
    }

    void onlyWebBasesAreFetched_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("file") << QStringLiteral("file:///etc/");
        QTest::newRow("qrc") << QStringLiteral("qrc:/tools/");
        QTest::newRow("no host") << QStringLiteral("http:///update/");
        QTest::newRow("garbage") << QStringLiteral("::not a url");
    }
    void onlyWebBasesAreFetched()
    {
        QFETCH(QString, base);
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        const QByteArray before = readBytes(at("filelists.xml"));
        const RunResult r = run(base);
        QVERIFY(!r.ok);
        QCOMPARE(r.message, QStringLiteral("更新根地址无效"));
        QCOMPARE(readBytes(at("filelists.xml")), before);
    }

    // One run per program folder: a second fails at once and leaves the
    // first one's work alone.
    void secondRunOnOneFolderFails()
    {
        QVERIFY(installFiles(m_dir, "1.0.5", {file("Kestrune.exe", "old")}));
        kupdate::CHttpManager::instance()->setTransferTimeout(3000);
        m_server->setReply("/update/filelists.xml", ServerReply::stall());
        WorkThread first;
        first.setParameters(QUrl(m_server->baseUrl() + "/update/"), m_dir, "v1.0.5");
        // Emitted on the run's own thread: recorded on this one.
        ktest::QueuedSpy finished(&first, &WorkThread::updateFinished);
        QVERIFY(finished.isValid());
        first.start();
        QVERIFY(m_server->waitForRequests("/update/filelists.xml", 1));
        const RunResult second = run();
        QVERIFY(!second.ok);
        QCOMPARE(second.message, QStringLiteral("另一个更新正在进行，请稍后重试"));
        QCOMPARE(m_server->count("/update/filelists.xml"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 120000);
        // Once the first has ended, a run may start again.
        serveUpdate(*m_server, "1.0.6", {file("Kestrune.exe", "new")});
        kupdate::CHttpManager::instance()->setTransferTimeout(kupdate::CHttpManager::kDefaultTransferTimeoutMs);
        const RunResult third = run();
        QVERIFY2(third.ok, qPrintable(third.message));
    }

    // The extractor cannot hang the run: it has no terminal to ask on, and a
    // time limit.
    void childProcessesAreBounded()
    {
        QString out;
        QString err;
        // A child that would work for 30 s is ended at the limit: it never
        // gets to the end of its work, and it does not outlive the call.
        const QString pidFile = at("child.pid");
        const QString late = at("child.late");
        QVERIFY(!kupdate::runProcess("sh", {"-c", "echo $$ > \"$1\"; sleep 30; echo late > \"$2\"", "sh", pidFile, late},
                                     &out, &err, 300));
        QVERIFY(!QFileInfo::exists(late));
        // On a busy machine it may be ended before it wrote its id.
        const qint64 pid = readBytes(pidFile).trimmed().toLongLong();
        if (pid > 0)
            QVERIFY(::kill(pid_t(pid), 0) != 0);
        QVERIFY(!kupdate::runProcess("sh", {"-c", "exec 3</dev/tty"}, &out, &err, 5000));
        QVERIFY(kupdate::runProcess("sh", {"-c", "read x; echo done"}, &out, &err, 5000));
        QCOMPARE(out, QStringLiteral("done"));
    }

    void downloadKeepsPreviousFileOnFailure()
    {
        const QString target = at("Update/pkg.zip");
        QVERIFY(writeBytes(target, "previous"));
        m_server->setReply("/x.zip", ServerReply::raw(QByteArray()));
        QString error = QStringLiteral("untouched");
        QVERIFY(!kupdate::CHttpManager::instance()->downloadToFile(QUrl(m_server->baseUrl() + "/x.zip"), target, &error));
        QCOMPARE(error, QStringLiteral("untouched"));
        QCOMPARE(readBytes(target), QByteArray("previous"));
        m_server->setReply("/x.zip", ServerReply::httpError(500, "<b>down</b>"));
        QVERIFY(!kupdate::CHttpManager::instance()->downloadToFile(QUrl(m_server->baseUrl() + "/x.zip"), target, &error));
        QVERIFY(error.endsWith(QStringLiteral(" | <b>down</b>")));
        QCOMPARE(readBytes(target), QByteArray("previous"));
        // A large body streams into a new folder.
        QByteArray big(3 * 1024 * 1024 + 7, 'x');
        m_server->setReply("/x.zip", ServerReply::raw(big));
        const QString fresh = at("Update/new/dir/pkg.zip");
        QVERIFY(kupdate::CHttpManager::instance()->downloadToFile(QUrl(m_server->baseUrl() + "/x.zip"), fresh, &error));
        QCOMPARE(readBytes(fresh), big);
    }
};

QTEST_GUILESS_MAIN(TestUpdateEngine)
#include "tst_updateengine.moc"
