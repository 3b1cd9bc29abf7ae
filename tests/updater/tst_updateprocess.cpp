// The built programs from a test folder against a local server: the main
// program finds a newer version, starts Update.exe and quits; Update ends
// what runs from the folder, replaces Kestrune.exe and puts the new
// manifest in place, leaving no work folder behind.

#include "updatefixture.h"

#include "platform/processes.h"
#include "tests/support/kestruneprocess.h"
#include "tests/support/testmachine.h"

#include <QtTest>

class TestUpdateProcess : public QObject {
    Q_OBJECT
private slots:
    void mainProgramStartsTheUpdate()
    {
        ktest::TestMachine machine;
        const QString dir = machine.path(QStringLiteral("C:\\Program Files\\Orvelle"));
        ktest::TestServer server(ktest::plainHttp());
        QVERIFY(server.start());

        ktest::KestruneProcess main(dir, server.baseUrl());
        const QString bin = qEnvironmentVariable("KESTRUNE_TEST_BIN");
        QVERIFY(QFile::copy(QDir(bin).filePath("Update.exe"), QDir(dir).filePath("Update.exe")));
        QVERIFY(QFile::setPermissions(QDir(dir).filePath("Update.exe"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Installed: 1.0.5 with an older main program; offered: 1.0.6.
        ktest::ManifestFile program;
        program.name = "Kestrune.exe";
        program.restart = 1;
        program.md5Override = ktest::md5Hex("an older build");
        QVERIFY(ktest::writeBytes(QDir(dir).filePath("filelists.xml"), ktest::manifestXml("1.0.5", {program})));
        program.md5Override.clear();
        program.content = ktest::readBytes(ktest::KestruneProcess::builtProgram()) + QByteArray("\n1.0.6\n");
        QVERIFY(program.content.size() > 1000);
        QVERIFY(ktest::serveUpdate(server, "1.0.6", {program}));
        server.setReply("/v1/appar/main",
                        ktest::ServerReply::ok({{"remoteUrl", server.baseUrl() + "/update/"},
                                                {"latestVersionNo", "v1.0.6"},
                                                {"deviceName", "test"}}));

        QVERIFY(main.start());
        // The main program quits once the updater runs.
        QVERIFY2(main.waitForFinished(60000), qPrintable(main.errorOutput()));
        QVERIFY(server.waitForRequests("/update/filelists.xml", 1, 60000));
        const QString manifest = QDir(dir).filePath("filelists.xml");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 60000
               && (!ktest::readBytes(manifest).contains("ID=\"1.0.6\"") || QFileInfo::exists(QDir(dir).filePath("Update"))
                   || QFileInfo::exists(QDir(dir).filePath("BackUp"))))
            QTest::qWait(100);
        QCOMPARE(ktest::readBytes(manifest), ktest::manifestXml("1.0.6", {program}));
        QCOMPARE(ktest::readBytes(QDir(dir).filePath("Kestrune.exe")), program.content);
        QVERIFY(QFileInfo(QDir(dir).filePath("Kestrune.exe")).isExecutable());
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath("Update")));
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath("BackUp")));
        QVERIFY(QFileInfo(QDir(dir).filePath("UpdateTools/unzip.exe")).isExecutable());

        // The updater waits for "立即启动" (checked in process); end it here.
        const QList<qint64> updaters = kplat::findProcesses("Update.exe");
        bool found = false;
        for (qint64 pid : updaters) {
            const auto info = kplat::processInfo(pid);
            if (info && QFileInfo(info->imagePath).canonicalPath() == QFileInfo(dir).canonicalFilePath()) {
                found = true;
                kplat::terminateProcess(pid);
                kplat::waitForProcessExit(pid, 5000);
            }
        }
        QVERIFY(found);
    }
};

QTEST_GUILESS_MAIN(TestUpdateProcess)
#include "tst_updateprocess.moc"
