#include "dupes/refilescan.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "store/cachetables.h"
#include "store/datamanager.h"
#include "tools/demomachine/demomachine.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The run command depends on the demo machine: it must give every feature
// something to find.
class TestDemoMachine : public QObject {
    Q_OBJECT
private slots:
    void demoMachineHasContentForEveryFeature();
    void firstJunkScanIsStoredForTheProgram();
};

void TestDemoMachine::firstJunkScanIsStoredForTheProgram()
{
    // The run command's tool, as it runs it: the program then starts with
    // the junk figures of the demo machine.
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("m"));
    const QString appDir = dir.filePath(QStringLiteral("m/C/Program Files/Kestrune"));
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KESTRUNE_APP_DIR"), appDir);
    tool.setProcessEnvironment(env);
    tool.start(QDir(qEnvironmentVariable("KESTRUNE_TEST_BIN")).filePath(QStringLiteral("make-demo-machine")),
               {root, QStringLiteral("--reset"), QStringLiteral("--scan-junk")});
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    qputenv("KESTRUNE_MACHINE_ROOT", root.toUtf8());
    qputenv("KESTRUNE_APP_DIR", appDir.toUtf8());
    kplat::Machine::reload();
    CCleanScanResult stored;
    QDateTime time;
    QVERIFY(loadCleanScanResultRows(&stored, &time));
    QVERIFY(stored.totalBytes > 0);
    QVERIFY(!stored.systemItems.isEmpty() || !stored.softwareItems.isEmpty());
    QVERIFY(CDataManager::isCacheFresh(time));
}

void TestDemoMachine::demoMachineHasContentForEveryFeature()
{
    QTemporaryDir dir;
    demo::Options o;
    o.root = dir.filePath(QStringLiteral("m"));
    QString error;
    QVERIFY2(demo::makeDemoMachine(o, &error), qPrintable(error));
    QCOMPARE(qEnvironmentVariable("KESTRUNE_MACHINE_ROOT"), o.root);
    const auto m = kplat::Machine::current();
    QCOMPARE(m->root(), o.root);
    QVERIFY(m->firstReadyNonSystemFixedDrive());
    QCOMPARE(m->firstReadyNonSystemFixedDrive()->letter, QLatin1Char('D'));
    QVERIFY(kplat::recycleBinBytes() > 0);
    QVERIFY(kplat::treeSize(kplat::envPath(QStringLiteral("TEMP"))) > 0);
    QVERIFY(QFileInfo(kplat::knownFolderPath(kplat::KnownFolder::Videos)).isDir());
    QVERIFY(kplat::Registry::subKeys(QStringLiteral("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall")).size() >= 4);
    QVERIFY(!kplat::Registry::valueNames(QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")).isEmpty());
    QCOMPARE(kplat::services::state(QStringLiteral("wuauserv")), std::optional<kplat::ServiceState>(kplat::ServiceState::Running));
    QVERIFY(QFileInfo(kplat::homePath() + QStringLiteral("/Documents/WeChat Files")).isDir());
    // The duplicate finder's groups: photo, report, video, archive, song, ID
    // photo; the link to the photo is none of them.
    const QList<ReFileGroup> dupes = findDuplicateFiles(defaultScanRoots(), installedAppDirs());
    QCOMPARE(dupes.size(), 6);
    QCOMPARE(dupes[0].category, QStringLiteral("video"));
    QCOMPARE(dupes[0].files.size(), 3);
    qunsetenv("KESTRUNE_MACHINE_ROOT");
    kplat::Machine::reload();
}

QTEST_GUILESS_MAIN(TestDemoMachine)
#include "tst_demomachine.moc"
