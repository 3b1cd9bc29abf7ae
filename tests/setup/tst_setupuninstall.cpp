// The built installer and uninstaller as a user runs them, with the demo
// machine's install and uninstall cores: what an uninstall leaves of a folder
// that holds the user's own files, the install folder's one spelling, and an
// uninstaller killed at random moments, after which the machine can always
// be uninstalled again and the uninstall core's copies go with the next run.

#include "setupfixture.h"

#include "setup/setupconfig.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/processes.h"

#include "tests/support/kestruneprocess.h"
#include "tests/support/testmachine.h"
#include "tests/support/testserver.h"
#include "tests/support/updaterwork.h"
#include "tests/updater/updatefixture.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace setupfixture;

namespace {

// The programs and files the install core lays, from a payload folder of
// this test: stand-ins for the suite's programs, the real uninstaller, its
// core and its window's skin, and the update manifest. The manifest also
// lists a plug-in that only an update would have put there.
const QStringList kStandIns = {QStringLiteral("Kestrune.exe"), QStringLiteral("Tamsel.exe"),
                               QStringLiteral("Pellorin.exe"), QStringLiteral("Update.exe")};
const QByteArray kManifest = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<filelist ID=\"1.0.5\">\n"
                             "  <file MD5=\"0\" localpath=\"\" name=\"filelists.xml\" remotepath=\"\" version=\"5\"/>\n"
                             "  <file MD5=\"0\" localpath=\"\" name=\"Kestrune.exe\" remotepath=\"\" version=\"5\"/>\n"
                             "  <file MD5=\"0\" localpath=\"\\plugins\\\" name=\"extra.dll\" remotepath=\"\" version=\"5\"/>\n"
                             "  <file MD5=\"0\" localpath=\"..\" name=\"outside.txt\" remotepath=\"\" version=\"5\"/>\n"
                             "</filelist>\n";

// The suite's files in an installed folder (relative, "/"): when any of
// these is there, the uninstaller must be there to remove it.
const QStringList kSuiteFiles = {QStringLiteral("Kestrune.exe"), QStringLiteral("Tamsel.exe"),
                                 QStringLiteral("Pellorin.exe"), QStringLiteral("Update.exe"),
                                 QStringLiteral("filelists.xml"), QStringLiteral("plugins/extra.dll"),
                                 QStringLiteral("Install.ini"), QStringLiteral("Data/clean.db"),
                                 QStringLiteral("dump/Kestrune_1_2.dmp"), QStringLiteral("Update/extract/a.bin")};
// What the suite's programs write while they are used: the database and its
// journal, a minidump by the crash handler's naming, the updater's work
// files and tool, the WeChat cleaner's cache file.
const QStringList kSuiteData = {QStringLiteral("Data\\clean.db"), QStringLiteral("Data\\clean.db-journal"),
                                QStringLiteral("dump\\Kestrune_20240301_101500_123_4242.dmp"),
                                QStringLiteral("Update\\filelists.xml"), QStringLiteral("Update\\Kestrune.exe.zip"),
                                QStringLiteral("Update\\extract\\Kestrune.exe"), QStringLiteral("BackUp\\Kestrune.exe"),
                                QStringLiteral("UpdateTools\\unzip.exe"), QStringLiteral("scan_cache.ini"),
                                // writes cut short by a kill: the layer's copies beside their files
                                QStringLiteral("scan_cache.ini.kestrune-part"),
                                QStringLiteral("UpdateTools\\unzip.exe.kestrune-part1")};
// The names the suite gives its own folders and files in the install folder.
const QStringList kSuiteNames = {QStringLiteral("Data"), QStringLiteral("dump"), QStringLiteral("Update"),
                                 QStringLiteral("BackUp"), QStringLiteral("UpdateTools"), QStringLiteral("installer.log"),
                                 QStringLiteral("scan_cache.ini")};
// What running the uninstaller again needs.
const QStringList kUninstaller = {QStringLiteral("uninst.exe"), QStringLiteral("Dunmere.exe"),
                                  QStringLiteral("installer-ui/uninstaller.xml")};

// What differs between two listings of contentsBelow, for a failure's message.
QString differences(const QMap<QString, QByteArray>& actual, const QMap<QString, QByteArray>& expected)
{
    QStringList out;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!actual.contains(it.key()))
            out << QStringLiteral("missing ") + it.key();
        else if (actual.value(it.key()) != it.value())
            out << QStringLiteral("changed ") + it.key() + QStringLiteral(": ") + QString::fromUtf8(actual.value(it.key()));
    }
    for (auto it = actual.constBegin(); it != actual.constEnd(); ++it) {
        if (!expected.contains(it.key()))
            out << QStringLiteral("left ") + it.key();
    }
    return out.join(QStringLiteral("; "));
}

struct Run {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QString stderrText;
};

} // namespace

class TestSetupUninstall : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void userFilesSurvive_data();
    void userFilesSurvive();
    void trailingBlanksMakeOneFolder();
    void uninstallerWithoutItsWholeWindowEndsTheJob();
    void installStraightIntoAUsersFolder();
    void usersItemsUnderTheSuitesNamesStay_data();
    void usersItemsUnderTheSuitesNamesStay();
    void installedStraightIntoItsOwnProjectFolder();
    void reinstallKeepsTheSuitesFilesTheSuites_data();
    void reinstallKeepsTheSuitesFilesTheSuites();
    void withoutARecordOnlyTheSuitesFilesGo_data();
    void withoutARecordOnlyTheSuitesFilesGo();
    void usersFilesInTheSuitesFoldersStay_data();
    void usersFilesInTheSuitesFoldersStay();
    void installIniOfTheUsersIsNeverWritten_data();
    void installIniOfTheUsersIsNeverWritten();
    void installFolderThatIsALinkIsRefused();
    void linksOnTheWayAreNeverWrittenThrough_data();
    void linksOnTheWayAreNeverWrittenThrough();
    void uninstallerLeftWithoutItsWindowEndsTheJob();
    void uninstallWithoutStagingLogsElsewhere();
    void unfinishedUninstallSaysSoAndRunsAgain();
    void updatedAndUsedInstallLeavesNothing();
    void usersFilesInTheUpdatersFoldersOutliveAnUpdate_data();
    void usersFilesInTheUpdatersFoldersOutliveAnUpdate();
    void installerKilledDuringItsCore();
    void failedInstallLeavesTheFolderAsItWas_data();
    void failedInstallLeavesTheFolderAsItWas();
    void killedUninstallCanAlwaysBeRunAgain();
    void installerAndUninstallerEndByThemselves();
    void cleanupLeavesAnotherTestsPrograms();

private:
    bool makePayload();
    bool placeSetup();
    QProcessEnvironment environment() const;
    Run runProgram(const QString& windowsExe, const QStringList& args);
    bool install(const QString& folder);
    bool addSuiteData(const QString& folder);
    bool addSuiteDataAround(const QString& folder);
    bool writeRunWork(const QString& folder, const QStringList& items);
    bool writeItems(const QString& folder, const QStringList& items);
    QMap<QString, QByteArray> contentsBelow(const QString& windowsFolder) const;
    bool installWithSetup(const QString& folder, const QStringList& extra = QStringList());
    QString useThenUninstall(const QString& folder, const QMap<QString, QByteArray>& expected,
                             const QStringList& extra = QStringList());
    QStringList filesBelow(const QString& windowsFolder) const;
    QStringList coreCopies() const;
    QList<qint64> coresRunning() const;
    QStringList programsRunning() const;
    struct UpdateOutcome {
        bool finished = false;
        bool ok = false;
        QString message;
    };
    UpdateOutcome runUpdateTo(const QString& folder, const QString& version);
    bool runUpdate(const QString& folder, const QString& version);

    std::unique_ptr<ktest::TestMachine> m_machine;
    std::unique_ptr<ktest::TestServer> m_server;
    QTemporaryDir m_payload;
};

void TestSetupUninstall::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
    QVERIFY(m_payload.isValid());
    QVERIFY(makePayload());
}

void TestSetupUninstall::init()
{
    m_machine.reset();
    m_machine = std::make_unique<ktest::TestMachine>();
    QVERIFY(m_machine->isValid());
    ktest::TestServer::Options options;
    options.https = false;
    m_server = std::make_unique<ktest::TestServer>(options);
    QString error;
    QVERIFY2(m_server->start(&error), qPrintable(error));
    m_server->setReply(QStringLiteral("/v1/appar/point"), ktest::ServerReply::ok({{QStringLiteral("accepted"), true}}));
}

void TestSetupUninstall::cleanup()
{
    endProgramsOnTestMachines();
    m_server.reset();
}

bool TestSetupUninstall::makePayload()
{
    const QDir payload(m_payload.path());
    for (const QString& name : kStandIns) {
        QFile f(payload.filePath(name));
        // Programs, runnable as installed ones are: an update keeps that.
        if (!f.open(QIODevice::WriteOnly) || f.write("MZ stand-in of " + name.toLatin1()) <= 0
            || !f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
            return false;
    }
    for (const QString& name : {QStringLiteral("uninst.exe"), QStringLiteral("Dunmere.exe")}) {
        const QString to = payload.filePath(name);
        if (!QFile::copy(QDir(binDir()).filePath(name), to)
            || !QFile::setPermissions(to, QFile::permissions(QDir(binDir()).filePath(name))))
            return false;
    }
    QFile manifest(payload.filePath(QStringLiteral("filelists.xml")));
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write(kManifest) != kManifest.size())
        return false;
    manifest.close();
    const QDir skin(QDir(binDir()).filePath(QStringLiteral("installer-ui")));
    payload.mkpath(QStringLiteral("installer-ui"));
    for (const QString& f : skin.entryList(QDir::Files)) {
        if (!QFile::copy(skin.filePath(f), payload.filePath(QStringLiteral("installer-ui/") + f)))
            return false;
    }
    return true;
}

bool TestSetupUninstall::placeSetup()
{
    if (!placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("setup.exe")), QStringLiteral("C:\\dl\\setup.exe"))
        || !placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("KestruneCore.exe")),
                         QStringLiteral("C:\\dl\\support\\KestruneCore.exe")))
        return false;
    for (const QString& f : QDir(binDir() + QStringLiteral("/ui")).entryList(QDir::Files)) {
        if (!placeProgram(*m_machine, binDir() + QStringLiteral("/ui/") + f, QStringLiteral("C:\\dl\\ui\\") + f))
            return false;
    }
    return true;
}

QProcessEnvironment TestSetupUninstall::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KESTRUNE_APP_DIR"));   // each program's own folder is where it lies
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("KESTRUNE_SETUP_TEST_ANSWER"), QStringLiteral("yes"));
    env.insert(QStringLiteral("KESTRUNE_SERVER_BASE"), m_server->baseUrl());
    env.insert(QStringLiteral("KESTRUNE_DEMO_PAYLOAD_DIR"), m_payload.path());
    return env;
}

Run TestSetupUninstall::runProgram(const QString& windowsExe, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(m_machine->path(windowsExe), args);
    Run r;
    r.finished = p.waitForStarted(60000) && p.waitForFinished(300000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(30000);
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.stderrText = QString::fromUtf8(p.readAllStandardError())
        + QStringLiteral("\n[%1, code %2]").arg(p.exitStatus() == QProcess::CrashExit ? QStringLiteral("ended by a signal")
                                                                                   : QStringLiteral("ended"))
              .arg(r.exitCode);
    return r;
}

// The install core run directly, as the installer runs it, and the
// installer's Install.ini.
bool TestSetupUninstall::install(const QString& folder)
{
    if (!placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("KestruneCore.exe")),
                      QStringLiteral("C:\\dl\\support\\KestruneCore.exe")))
        return false;
    QProcess core;
    core.setProcessEnvironment(environment());
    core.start(m_machine->path(QStringLiteral("C:\\dl\\support\\KestruneCore.exe")),
               {QStringLiteral("/S"), QStringLiteral("/D=") + folder});
    // A busy machine can take long over the copy; the limit only ends a hang.
    if (!core.waitForFinished(300000)) {
        qWarning("the install core was still running after 5 minutes");
        core.kill();
        core.waitForFinished(30000);
        return false;
    }
    if (core.exitStatus() != QProcess::NormalExit || core.exitCode() != 0) {
        qWarning("the install core ended with %d: %s", core.exitCode(), core.readAllStandardError().constData());
        return false;
    }
    return m_machine->writeFile(folder + QStringLiteral("\\Install.ini"), "[Install]\r\r\nfilename=setup.exe\r\r\n");
}

// What the suite's programs make in their folder while they are used.
bool TestSetupUninstall::addSuiteData(const QString& folder)
{
    for (const QString& f : {QStringLiteral("plugins\\extra.dll"), QStringLiteral("Data\\clean.db"),
                             QStringLiteral("dump\\Kestrune_1_2.dmp"), QStringLiteral("scan_cache.ini")}) {
        if (!m_machine->writeFile(folder + QLatin1Char('\\') + f, "the suite's"))
            return false;
    }
    return writeRunWork(folder, {QStringLiteral("Update\\extract\\a.bin"), QStringLiteral("BackUp\\Kestrune.exe")});
}

// What a run of the updater cut off left in its work folders (Windows
// relative paths in Update and BackUp), each on the install folder's record
// before it is written, as the updater puts it: the files, the folders it
// made for them, and the folder it unpacks into (Update\extract, or where
// the user has a folder of that name, a new one beside it).
bool TestSetupUninstall::writeRunWork(const QString& folder, const QStringList& items)
{
    const QString host = m_machine->path(folder);
    const QString extract = QFileInfo::exists(host + QStringLiteral("/Update/extract")) ? QStringLiteral("extract-1")
                                                                                       : QStringLiteral("extract");
    QStringList files;
    QStringList made;
    QStringList trees;
    QStringList placed;
    for (QString f : items) {
        f.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (f.startsWith(QLatin1String("Update/extract/")))
            f = QStringLiteral("Update/") + extract + f.mid(int(qstrlen("Update/extract")));
        const QStringList parts = f.split(QLatin1Char('/'));
        for (int i = 1; i < parts.size(); ++i) {
            const QString way = parts.mid(0, i).join(QLatin1Char('/'));
            if (i == 2 && parts.at(0) == QLatin1String("Update") && parts.at(1) == extract) {
                if (!trees.contains(way))
                    trees << way;
                break;
            }
            if (!QFileInfo::exists(host + QLatin1Char('/') + way) && !made.contains(way))
                made << way;
        }
        if (!f.startsWith(QStringLiteral("Update/") + extract + QLatin1Char('/')))
            files << f;
        placed << f;
    }
    if (!ktest::recordRunWork(host, files, made, trees))
        return false;
    for (const QString& f : qAsConst(placed)) {
        if (!m_machine->writeFile(folder + QLatin1Char('\\') + QString(f).replace(QLatin1Char('/'), QLatin1Char('\\')),
                                  "the suite's"))
            return false;
    }
    return true;
}

// What the suite's programs write into their folder while they are used,
// each where nothing of the user's is in its way (a plain file of the user's
// under a folder's name, or the user's own file at that path).
bool TestSetupUninstall::addSuiteDataAround(const QString& folder)
{
    QStringList work;
    for (const QString& f : kSuiteData) {
        QString blocked;
        const QStringList parts = f.split(QLatin1Char('\\'));
        for (int i = 1; i <= parts.size() && blocked.isEmpty(); ++i) {
            const QString host = m_machine->path(folder + QLatin1Char('\\') + parts.mid(0, i).join(QLatin1Char('\\')));
            if (i < parts.size() ? QFileInfo(host).isFile() : QFileInfo::exists(host))
                blocked = host;
        }
        if (!blocked.isEmpty())
            continue;
        if (parts.first() == QLatin1String("Update") || parts.first() == QLatin1String("BackUp"))
            work << f;
        else if (!m_machine->writeFile(folder + QLatin1Char('\\') + f, "the suite's"))
            return false;
    }
    return work.isEmpty() || writeRunWork(folder, work);
}

// The user's files, each holding its own path as its content.
bool TestSetupUninstall::writeItems(const QString& folder, const QStringList& items)
{
    for (const QString& f : items) {
        if (!m_machine->writeFile(folder + QLatin1Char('\\') + f, f.toUtf8()))
            return false;
    }
    return true;
}

// Every entry below the folder ("/", folders ending in "/") with a file's content.
QMap<QString, QByteArray> TestSetupUninstall::contentsBelow(const QString& windowsFolder) const
{
    QMap<QString, QByteArray> out;
    const QString root = m_machine->path(windowsFolder);
    for (const QString& entry : filesBelow(windowsFolder))
        out.insert(entry, entry.endsWith(QLatin1Char('/')) ? QByteArray() : readAll(root + QLatin1Char('/') + entry));
    return out;
}

// A silent install by the built installer into the folder.
bool TestSetupUninstall::installWithSetup(const QString& folder, const QStringList& extra)
{
    if (!placeSetup())
        return false;
    const Run r = runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                             QStringList{QStringLiteral("--silent"), QStringLiteral("--install-dir=") + folder} + extra);
    if (!r.finished || r.exitCode != 0) {
        qWarning("the installer failed: %s", qPrintable(r.stderrText));
        return false;
    }
    return true;
}

// The suite's programs at work in an installed folder, then a silent
// uninstall: what differs afterwards from the expected listing, or why the
// run failed; empty when all is as expected.
QString TestSetupUninstall::useThenUninstall(const QString& folder, const QMap<QString, QByteArray>& expected,
                                             const QStringList& extra)
{
    if (!QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\uninst.exe"))))
        return QStringLiteral("no uninstaller in ") + folder;
    if (!addSuiteDataAround(folder))
        return QStringLiteral("the suite's data could not be written");
    const Run r = runProgram(folder + QStringLiteral("\\uninst.exe"), QStringList{QStringLiteral("--silent")} + extra);
    if (!r.finished || r.exitCode != 0)
        return r.stderrText;
    return differences(contentsBelow(folder), expected);
}

QStringList TestSetupUninstall::filesBelow(const QString& windowsFolder) const
{
    const QString root = m_machine->path(windowsFolder);
    QStringList files;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << path.mid(root.size() + 1) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    files.sort();
    return files;
}

QStringList TestSetupUninstall::coreCopies() const
{
    const QDir temp(m_machine->path(kplat::windowsPath(kplat::tempPath()) + QStringLiteral("\\KestruneTemp")));
    return temp.entryList({QStringLiteral("run-*"), QStringLiteral("Dunmere.exe")},
                          QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
}

QList<qint64> TestSetupUninstall::coresRunning() const
{
    QList<qint64> cores;
    for (const kplat::ProcessInfo& p : kplat::listProcesses()) {
        if (p.exeName == QLatin1String("Dunmere.exe") && p.imagePath.startsWith(m_machine->root()))
            cores << p.pid;
    }
    return cores;
}

// Every program of the suite's setup that runs from this test's machine
// (by its image path), with its pid.
QStringList TestSetupUninstall::programsRunning() const
{
    QStringList out;
    for (const kplat::ProcessInfo& p : kplat::listProcesses()) {
        if (p.imagePath.startsWith(m_machine->root() + QLatin1Char('/')))
            out << QStringLiteral("%1 (%2)").arg(p.exeName).arg(p.pid);
    }
    return out;
}

void TestSetupUninstall::userFilesSurvive_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");
    QTest::newRow("a folder of the user's before the install") << "D:\\Kestrune" << true << false;
    QTest::newRow("files added after the install") << "D:\\Apps\\Kestrune" << false << true;
    QTest::newRow("both, in Documents") << "C:\\Users\\tester\\Documents\\Kestrune" << true << true;
}

// The suite's files go, every file of the user's stays where it was.
void TestSetupUninstall::userFilesSurvive()
{
    QFETCH(QString, folder);
    QFETCH(bool, before);
    QFETCH(bool, after);
    const QStringList mine = {QStringLiteral("我的笔记.txt"), QStringLiteral("照片\\2024\\a.jpg"), QStringLiteral("setup.cfg"),
                              QStringLiteral("plugins\\mine.ini"), QStringLiteral("Data2\\notes.md")};
    if (before) {
        for (const QString& f : mine)
            QVERIFY(m_machine->writeFile(folder + QLatin1Char('\\') + f, f.toUtf8()));
    }
    QVERIFY(install(folder));
    QVERIFY(addSuiteData(folder));
    if (after) {
        for (const QString& f : mine)
            QVERIFY(m_machine->writeFile(folder + QLatin1Char('\\') + f, f.toUtf8()));
    }
    const Run r = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.stderrText));
    QStringList expected;
    for (QString f : mine) {
        f.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QCOMPARE(readText(m_machine->path(folder + QLatin1Char('\\') + f)), QString(f).replace(QLatin1Char('/'), QLatin1Char('\\')));
        expected << f;
    }
    expected << QStringLiteral("Data2/") << QStringLiteral("plugins/") << QStringLiteral("照片/") << QStringLiteral("照片/2024/");
    expected.sort();
    QCOMPARE(filesBelow(folder), expected);
    // The manifest's entry that reaches outside the folder named nothing.
    QVERIFY(QFileInfo::exists(m_machine->path(folder)));
    // installer.log tells what stayed.
    const QString staged = kplat::windowsPath(kplat::tempPath()) + QStringLiteral("\\KestruneUninstallUI\\Resources");
    const QString log = readText(m_machine->path(staged + QStringLiteral("\\installer.log")));
    QVERIFY2(log.contains(QStringLiteral("remove_install_dir kept_entry path=") + folder + QStringLiteral("\\setup.cfg\r\r\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("remove_install_dir kept dir=") + folder + QStringLiteral("\r\r\n")));
    QVERIFY(coreCopies().isEmpty());

    // Without anything of the user's, the folder goes too.
    QVERIFY(install(QStringLiteral("D:\\Clean\\Kestrune")));
    QVERIFY(addSuiteData(QStringLiteral("D:\\Clean\\Kestrune")));
    const Run clean = runProgram(QStringLiteral("D:\\Clean\\Kestrune\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(clean.finished && clean.exitCode == 0, qPrintable(clean.stderrText));
    QVERIFY(!QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Clean\\Kestrune"))));
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Clean"))));
}

// "--install-dir=" with trailing blanks: the core, Install.ini and the
// uninstaller all use the one folder the system would make of it.
void TestSetupUninstall::trailingBlanksMakeOneFolder()
{
    QVERIFY(placeSetup());
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Apps\\readme.txt"), "mine"));
    const Run r = runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                             {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\Apps   ")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.stderrText));
    QCOMPARE(QDir(m_machine->driveRoot(QLatin1Char('D'))).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("Apps")});
    QCOMPARE(QDir(m_machine->path(QStringLiteral("D:\\Apps"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("Kestrune"), QStringLiteral("readme.txt")}));
    for (const QString& f : {QStringLiteral("Install.ini"), QStringLiteral("Kestrune.exe"), QStringLiteral("uninst.exe")})
        QVERIFY2(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Apps\\Kestrune\\") + f)), qPrintable(f));
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))
                .contains(QStringLiteral("install_dir=D:\\Apps\\Kestrune\r\r\n")));

    // The name of the product's folder with a dot: the default stands.
    const Run dot = runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                               {QStringLiteral("--silent"), QStringLiteral("--allow-reentry"),
                                QStringLiteral("--install-dir=D:\\资料"), QStringLiteral("--project-dir-name=.")});
    QVERIFY2(dot.finished && dot.exitCode == 0, qPrintable(dot.stderrText));
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\资料\\Kestrune\\uninst.exe"))));
    QVERIFY(!QFileInfo::exists(m_machine->path(QStringLiteral("D:\\资料\\uninst.exe"))));
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))
                .contains(QStringLiteral("project_dir_name=Kestrune\r\r\nproject_dir_name_refused=.\r\r\n")));

    const Run gone = runProgram(QStringLiteral("D:\\Apps\\Kestrune\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(gone.finished && gone.exitCode == 0, qPrintable(gone.stderrText));
    QCOMPARE(filesBelow(QStringLiteral("D:\\Apps")), QStringList{QStringLiteral("readme.txt")});
}

// An installation that an earlier installer put straight into a folder of
// the user's (D:\资料, as "--project-dir-name=." did): the same switch on the
// uninstaller names no folder, so nothing is touched; named as a product
// folder, only the suite's files go and the user's photos stay.
void TestSetupUninstall::installStraightIntoAUsersFolder()
{
    const QString folder = QStringLiteral("D:\\资料");
    QStringList photos;
    for (int i = 0; i < 17; ++i) {
        photos << QStringLiteral("照片/%1.jpg").arg(i);
        QVERIFY(m_machine->writeFile(folder + QStringLiteral("\\照片\\%1.jpg").arg(i), QByteArray::number(i)));
    }
    QVERIFY(install(folder));
    QVERIFY(addSuiteData(folder));
    const QStringList installed = filesBelow(folder);
    const Run dot = runProgram(folder + QStringLiteral("\\uninst.exe"),
                               {QStringLiteral("--silent"), QStringLiteral("--project-dir-name=.")});
    QVERIFY(dot.finished);
    QCOMPARE(dot.exitCode, 2);   // the system's "file not found": no D:\资料\Kestrune\Dunmere.exe
    // Its log went beside it, as nothing could be staged from a folder
    // that does not exist.
    QStringList after = filesBelow(folder);
    after.removeAll(QStringLiteral("installer.log"));
    QCOMPARE(after, installed);

    const Run named = runProgram(folder + QStringLiteral("\\uninst.exe"),
                                 {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\"),
                                  QStringLiteral("--project-dir-name=资料")});
    QVERIFY2(named.finished && named.exitCode == 0, qPrintable(named.stderrText));
    QStringList expected = photos;
    expected << QStringLiteral("照片/");
    expected.sort();
    QCOMPARE(filesBelow(folder), expected);
    for (int i = 0; i < 17; ++i)
        QCOMPARE(readText(m_machine->path(folder + QStringLiteral("\\照片\\%1.jpg").arg(i))), QString::number(i));
}

void TestSetupUninstall::usersItemsUnderTheSuitesNamesStay_data()
{
    QTest::addColumn<QStringList>("mine");
    // In each folder a file of the user's, and one under a name the suite
    // itself writes there.
    const QMap<QString, QString> alike = {{QStringLiteral("Data"), QStringLiteral("clean.db")},
                                          {QStringLiteral("dump"), QStringLiteral("Kestrune_20230101_080000_000_7.dmp")},
                                          {QStringLiteral("Update"), QStringLiteral("extract\\old.bin")},
                                          {QStringLiteral("BackUp"), QStringLiteral("Kestrune.exe")},
                                          {QStringLiteral("UpdateTools"), QStringLiteral("unzip.exe")},
                                          {QStringLiteral("installer.log"), QStringLiteral("2023.log")},
                                          {QStringLiteral("scan_cache.ini"), QStringLiteral("wechat.ini")}};
    QStringList all;
    for (const QString& name : kSuiteNames) {
        const QStringList folder = {name + QStringLiteral("\\我的.txt"), name + QLatin1Char('\\') + alike.value(name)};
        QTest::addRow("%s as a folder of the user's", qPrintable(name)) << folder;
        QTest::addRow("%s as a file of the user's", qPrintable(name)) << QStringList{name};
        all << folder;
    }
    QTest::newRow("all seven as folders of the user's") << all;
}

// Items of the user's under the names of the suite's folders and files,
// there before a silent install: the uninstall removes what the suite wrote
// beside and into them and leaves every one of them as it was.
void TestSetupUninstall::usersItemsUnderTheSuitesNamesStay()
{
    QFETCH(QStringList, mine);
    const QString folder = QStringLiteral("D:\\Kestrune");
    QVERIFY(writeItems(folder, mine));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    QVERIFY(installWithSetup(folder));
    const QString fault = useThenUninstall(folder, before);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// An installer told to install straight into a folder of the user's
// (D:\资料 named as its own project folder) and its uninstaller with the
// same switch: the user's Data\mine.db and every other entry of theirs
// stay, the folder stays, and installer.log names it as it is.
void TestSetupUninstall::installedStraightIntoItsOwnProjectFolder()
{
    const QString folder = QStringLiteral("D:\\资料");
    QVERIFY(writeItems(folder, {QStringLiteral("Data\\mine.db"), QStringLiteral("照片\\a.jpg"),
                                QStringLiteral("installer.log"), QStringLiteral("笔记.txt")}));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    QVERIFY(installWithSetup(folder, {QStringLiteral("--project-dir-name=资料")}));
    QVERIFY(!QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\资料"))));
    const QString fault = useThenUninstall(folder, before, {QStringLiteral("--project-dir-name=资料")});
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString staged = kplat::windowsPath(kplat::tempPath()) + QStringLiteral("\\KestruneUninstallUI\\Resources");
    const QString log = readText(m_machine->path(staged + QStringLiteral("\\installer.log")));
    QVERIFY2(log.contains(QStringLiteral("remove_install_dir kept_entry path=D:\\资料\\Data\r\r\n")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("remove_install_dir kept dir=D:\\资料\r\r\n")), qPrintable(log));
    // The uninstall event's lines went to the setup's own log, not into the
    // user's installer.log.
    QVERIFY2(log.contains(QStringLiteral("] postEncrypted ok=1 ")), qPrintable(log));
}

void TestSetupUninstall::reinstallKeepsTheSuitesFilesTheSuites_data()
{
    QTest::addColumn<bool>("firstBySetup");
    QTest::addColumn<QStringList>("mine");
    QTest::addColumn<QStringList>("mineAfter");   // put there between the two installs
    QTest::addColumn<QStringList>("suiteLeft");
    QTest::newRow("over an install of this installer")
        << true << QStringList{QStringLiteral("笔记.txt"), QStringLiteral("Data\\mine.db"), QStringLiteral("installer.log")}
        << QStringList() << QStringList();
    // A new folder, used, and a file of the user's among the suite's data:
    // the second install's record takes nothing the suite wrote for theirs.
    QTest::newRow("into a new folder, the user's file added in Data")
        << true << QStringList() << QStringList{QStringLiteral("Data\\my.txt")} << QStringList();
    // Without a record of its own, nothing is known of what was there
    // before the earlier install: the suite's files go, in a Data that also
    // holds the user's database too, and the user's stay.
    QTest::newRow("over an install made without a record")
        << false << QStringList{QStringLiteral("笔记.txt"), QStringLiteral("Data\\mine.db")} << QStringList()
        << QStringList();
}

// An install over an earlier one, then an uninstall: what the earlier
// install and its programs wrote is still the suite's and goes; the user's
// items stay.
void TestSetupUninstall::reinstallKeepsTheSuitesFilesTheSuites()
{
    QFETCH(bool, firstBySetup);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, mineAfter);
    QFETCH(QStringList, suiteLeft);
    const QString folder = QStringLiteral("D:\\Kestrune");
    QVERIFY(writeItems(folder, mine));
    QMap<QString, QByteArray> expected = contentsBelow(folder);
    QVERIFY(firstBySetup ? installWithSetup(folder) : install(folder));
    QVERIFY(addSuiteDataAround(folder));
    QVERIFY(writeItems(folder, mineAfter));
    for (QString f : mineAfter) {
        expected.insert(f.replace(QLatin1Char('\\'), QLatin1Char('/')), QString(f).replace(QLatin1Char('/'), QLatin1Char('\\')).toUtf8());
        for (int slash = f.lastIndexOf(QLatin1Char('/')); slash > 0; slash = f.lastIndexOf(QLatin1Char('/'), slash - 1))
            expected.insert(f.left(slash + 1), QByteArray());
    }
    QVERIFY(installWithSetup(folder));
    QVERIFY(m_machine->writeFile(folder + QStringLiteral("\\dump\\Kestrune_20240302_090000_001_77.dmp"), "the suite's"));
    for (const QString& f : suiteLeft)
        expected.insert(f, "the suite's");
    const QString fault = useThenUninstall(folder, expected);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestSetupUninstall::withoutARecordOnlyTheSuitesFilesGo_data()
{
    QTest::addColumn<QStringList>("suite");   // written by the suite's programs
    QTest::addColumn<QStringList>("mine");    // put there by the user
    QTest::addColumn<QStringList>("stays");   // entries left below the folder
    const QString dmp = QStringLiteral("Kestrune_20240301_101500_123_4242.dmp");
    QTest::newRow("Data holding only clean.db and its journal")
        << QStringList{QStringLiteral("Data\\clean.db"), QStringLiteral("Data\\clean.db-journal")} << QStringList()
        << QStringList();
    QTest::newRow("Data holding the user's database too")
        << QStringList{QStringLiteral("Data\\clean.db")} << QStringList{QStringLiteral("Data\\mine.db")}
        << QStringList{QStringLiteral("Data/"), QStringLiteral("Data/mine.db")};
    QTest::newRow("data, in other letters, holding the user's database")
        << QStringList() << QStringList{QStringLiteral("data\\mine.db")}
        << QStringList{QStringLiteral("data/"), QStringLiteral("data/mine.db")};
    QTest::newRow("dump holding only the crash handler's dumps")
        << QStringList{QStringLiteral("dump\\") + dmp} << QStringList() << QStringList();
    QTest::newRow("dump holding another program's dump")
        << QStringList{QStringLiteral("dump\\") + dmp} << QStringList{QStringLiteral("dump\\other_1.dmp")}
        << QStringList{QStringLiteral("dump/"), QStringLiteral("dump/other_1.dmp")};
    // In the updater's folders only what the record says a run wrote is
    // the suite's: without a record, a zip, a manifest or a backup there may
    // as well be the user's, and stays.
    QTest::newRow("Update holding files of the updater's names")
        << QStringList() << QStringList{QStringLiteral("Update\\filelists.xml"), QStringLiteral("Update\\Kestrune.exe.zip"),
                                        QStringLiteral("Update\\extract\\Kestrune.exe")}
        << QStringList{QStringLiteral("Update/"), QStringLiteral("Update/Kestrune.exe.zip"), QStringLiteral("Update/extract/"),
                       QStringLiteral("Update/extract/Kestrune.exe"), QStringLiteral("Update/filelists.xml")};
    QTest::newRow("BackUp holding files of the programs' names")
        << QStringList() << QStringList{QStringLiteral("BackUp\\Kestrune.exe"), QStringLiteral("BackUp\\filelists.xml")}
        << QStringList{QStringLiteral("BackUp/"), QStringLiteral("BackUp/Kestrune.exe"), QStringLiteral("BackUp/filelists.xml")};
    QTest::newRow("UpdateTools holding a tool of the user's")
        << QStringList{QStringLiteral("UpdateTools\\unzip.exe")} << QStringList{QStringLiteral("UpdateTools\\7z.exe")}
        << QStringList{QStringLiteral("UpdateTools/"), QStringLiteral("UpdateTools/7z.exe")};
    QTest::newRow("a file named Data") << QStringList() << QStringList{QStringLiteral("Data")}
                                       << QStringList{QStringLiteral("Data")};
    QTest::newRow("a folder named installer.log")
        << QStringList() << QStringList{QStringLiteral("installer.log\\a.txt")}
        << QStringList{QStringLiteral("installer.log/"), QStringLiteral("installer.log/a.txt")};
}

// An install made before the installer kept a record (the core run by
// itself): nothing is known to have been there before, so what the suite
// writes goes wherever it is, and everything else stays.
void TestSetupUninstall::withoutARecordOnlyTheSuitesFilesGo()
{
    QFETCH(QStringList, suite);
    QFETCH(QStringList, mine);
    QFETCH(QStringList, stays);
    const QString folder = QStringLiteral("D:\\Kestrune");
    QVERIFY(install(folder));
    for (const QString& f : suite)
        QVERIFY(m_machine->writeFile(folder + QLatin1Char('\\') + f, "the suite's"));
    QVERIFY(writeItems(folder, mine));
    const Run r = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.stderrText));
    if (stays.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(m_machine->path(folder)), qPrintable(filesBelow(folder).join(QLatin1Char(' '))));
        return;
    }
    QCOMPARE(filesBelow(folder), stays);
    for (const QString& f : mine)
        QCOMPARE(readText(m_machine->path(folder + QLatin1Char('\\') + f)), f);
}

void TestSetupUninstall::usersFilesInTheSuitesFoldersStay_data()
{
    QTest::addColumn<QString>("mine");    // empty: nothing of the user's
    QTest::addColumn<bool>("record");
    // In each of the suite's folders, in the window description's (also
    // below it), and under names that only look like a save of the suite's
    // cut short.
    for (const char* f : {"Data\\my.txt", "dump\\notes.txt", "Update\\x", "BackUp\\y", "UpdateTools\\z",
                          "installer-ui\\mine.txt", "installer-ui\\sub\\mine2.txt", "scan_cache.ini.backup",
                          "uninst-record.json.backup", "UpdateTools\\unzip.exe.backup", "Update\\filelists.xml.backup",
                          ""}) {
        for (const bool record : {true, false}) {
            QTest::addRow("%s, %s", *f ? f : "nothing of the user's", record ? "with the record" : "record removed")
                << QString::fromLatin1(f) << record;
        }
    }
}

// A new folder, installed and used (the suite's data in every one of its
// folders), then a file of the user's put into one of those folders: the
// uninstall removes every file the suite wrote and every folder it made,
// and leaves the user's file where it is, with or without the installer's
// record.
void TestSetupUninstall::usersFilesInTheSuitesFoldersStay()
{
    QFETCH(QString, mine);
    QFETCH(bool, record);
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(installWithSetup(folder));
    QVERIFY(QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\uninst-record.json"))));
    QVERIFY(addSuiteDataAround(folder));
    QMap<QString, QByteArray> expected;
    if (!mine.isEmpty()) {
        QVERIFY(writeItems(folder, {mine, QStringLiteral("mine.txt")}));
        const QString rel = QString(mine).replace(QLatin1Char('\\'), QLatin1Char('/'));
        expected.insert(rel, mine.toUtf8());
        for (int slash = rel.indexOf(QLatin1Char('/')); slash > 0; slash = rel.indexOf(QLatin1Char('/'), slash + 1))
            expected.insert(rel.left(slash + 1), QByteArray());
        expected.insert(QStringLiteral("mine.txt"), "mine.txt");
    }
    if (!record) {
        QVERIFY(QFile::remove(m_machine->path(folder + QStringLiteral("\\uninst-record.json"))));
        // With the record gone, nothing says what in the updater's folders
        // a run of it wrote: all there stays.
        const QMap<QString, QByteArray> now = contentsBelow(folder);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (it.key().startsWith(QLatin1String("Update/")) || it.key().startsWith(QLatin1String("BackUp/")))
                expected.insert(it.key(), it.value());
        }
    }
    const QString fault = useThenUninstall(folder, expected);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    if (mine.isEmpty() && record)
        QVERIFY2(!QFileInfo::exists(m_machine->path(folder)), qPrintable(filesBelow(folder).join(QLatin1Char(' '))));
    QVERIFY(QFileInfo::exists(m_machine->path(QStringLiteral("D:\\Apps"))));
}

void TestSetupUninstall::installIniOfTheUsersIsNeverWritten_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("link");
    const QByteArray mine = "[Install]\r\nfilename=my-own-tool.exe\r\ntheme=dark\r\n";
    QTest::newRow("a file of the user's") << "Install.ini" << mine << false;
    QTest::newRow("a link to a file elsewhere") << "Install.ini" << mine << true;
    QTest::newRow("a file of the user's in other letters") << "install.ini" << mine << false;
    // Shaped as a hand-over, there before the suite came: the record says
    // it is the user's.
    QTest::newRow("another installer's hand-over") << "Install.ini" << QByteArray("[Install]\r\nfilename=Other.exe\r\n")
                                                   << false;
}

// An Install.ini already in the folder is not the installer's: the install
// leaves it as it is (and never writes through a link under that name, nor
// beside it under the same name in other letters), the uninstall leaves it
// too. The main program is handed the installer's name on its command line
// all the same.
void TestSetupUninstall::installIniOfTheUsersIsNeverWritten()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    QFETCH(bool, link);
    const QString folder = QStringLiteral("D:\\Kestrune");
    const QString precious = m_machine->path(QStringLiteral("D:\\Precious\\important.txt"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Precious\\important.txt"), content));
    QVERIFY(m_machine->makeDir(folder));
    const QString ini = m_machine->path(folder) + QLatin1Char('/') + name;
    if (link)
        QVERIFY(QFile::link(precious, ini));
    else
        QVERIFY(m_machine->writeFile(ini, content));
    QVERIFY(installWithSetup(folder));
    QCOMPARE(readAll(precious), content);
    QCOMPARE(QFileInfo(ini).isSymLink(), link);
    QCOMPARE(readAll(ini), content);
    QCOMPARE(QDir(m_machine->path(folder)).entryList({QStringLiteral("*.ini")}, QDir::Files | QDir::System),
             QStringList{name});
    QVERIFY2(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))
                 .contains(QStringLiteral("install_ini_not_written dir=D:\\Kestrune\r\r\n")),
             qPrintable(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))));

    QMap<QString, QByteArray> expected{{name, content}};
    const QString fault = useThenUninstall(folder, expected);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(QFileInfo(ini).isSymLink(), link);
    QCOMPARE(readAll(precious), content);
}

// The install folder's place holds a link to a folder elsewhere: nothing is
// laid through it, and the install fails with the system's code for a name
// that is no folder (267, of which a process's exit code carries 11).
void TestSetupUninstall::installFolderThatIsALinkIsRefused()
{
    QVERIFY(placeSetup());
    const QString elsewhere = m_machine->path(QStringLiteral("D:\\Elsewhere"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Elsewhere\\mine.txt"), "mine"));
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(QFile::link(elsewhere, m_machine->path(QStringLiteral("D:\\Apps\\Kestrune"))));
    const Run r = runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                             {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\Apps\\Kestrune")});
    QVERIFY(r.finished && !r.crashed);
    QCOMPARE(r.exitCode, 11);
    QCOMPARE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("mine.txt")});
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\installer.log")))
                .contains(QStringLiteral("install_record_failed error=267 dir=D:\\Apps\\Kestrune\r\r\n")));
}

void TestSetupUninstall::linksOnTheWayAreNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("link");     // made before the program runs
    QTest::addColumn<QString>("target");   // what it names, outside the suite's folder
    QTest::addColumn<bool>("install");     // the installer runs (else the uninstaller, after an install)
    QTest::addColumn<int>("exitCode");
    // The window description's folder is a link: the install fails with
    // ERROR_DIRECTORY (267, seen here as its low byte) having laid nothing.
    QTest::newRow("installer-ui, to a folder elsewhere")
        << "D:\\X\\Kestrune\\installer-ui" << "D:\\Out\\dir" << true << (267 & 0xFF);
    // A link under a program's name is replaced by the program itself.
    QTest::newRow("Kestrune.exe, to a file elsewhere")
        << "D:\\X\\Kestrune\\Kestrune.exe" << "D:\\Out\\dir\\logo.svg" << true << 0;
    // The uninstall core's copies go below a real folder of the temp folder.
    QTest::newRow("the temp folder's KestruneTemp, to a folder elsewhere")
        << "%TEMP%\\KestruneTemp" << "D:\\Out\\dir" << false << 0;
}

// Links in the way of what the installer, its install core and the
// uninstaller write: nothing a link names outside is written, made or
// replaced, and nothing is left there.
void TestSetupUninstall::linksOnTheWayAreNeverWrittenThrough()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, install);
    QFETCH(int, exitCode);
    const QString folder = QStringLiteral("D:\\X\\Kestrune");
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Out\\dir\\logo.svg"), "the user's logo"));
    QVERIFY(m_machine->writeFile(QStringLiteral("D:\\Out\\dir\\sub\\notes.txt"), "the user's notes"));
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\X")));
    const QString out = m_machine->path(QStringLiteral("D:\\Out"));
    const QMap<QString, QByteArray> outBefore = ktest::treeState(out);
    link.replace(QStringLiteral("%TEMP%"), kplat::windowsPath(kplat::tempPath()));
    auto plant = [&] {
        const QString at = m_machine->path(link);
        return QDir().mkpath(QFileInfo(at).absolutePath()) && QFile::link(m_machine->path(target), at);
    };
    if (install) {
        QVERIFY(placeSetup());
        QVERIFY(plant());
    } else {
        QVERIFY(installWithSetup(folder));
        QVERIFY(plant());
    }
    const QMap<QString, QByteArray> folderBefore = contentsBelow(folder);
    const Run r = install ? runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                                       {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\X")})
                          : runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(r.finished && !r.crashed, qPrintable(r.stderrText));
    QCOMPARE(r.exitCode, exitCode);
    QVERIFY2(ktest::treeState(out) == outBefore, qPrintable(ktest::treeDifference(outBefore, ktest::treeState(out))));
    if (install && exitCode != 0) {
        // Nothing of the suite was laid, and the folder is as it was.
        const QString diff = differences(contentsBelow(folder), folderBefore);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QVERIFY(kplat::isSymLink(m_machine->path(link)));
    } else if (install) {
        QVERIFY(kplat::isRegularFile(m_machine->path(link)));
        QVERIFY(QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\installer-ui\\uninstaller.xml"))));
    } else {
        QVERIFY2(!QFileInfo::exists(m_machine->path(folder)), qPrintable(filesBelow(folder).join(QLatin1Char(' '))));
        QVERIFY(!kplat::isSymLink(m_machine->path(link)));
    }
}

// What an uninstall leaves when it could not remove the uninstaller itself
// after its window description went (or was cut off right then): the
// uninstaller and its record, nothing else of the suite. Run again it
// cannot show its window, and still ends the job, writing nothing into the
// folder it clears.
void TestSetupUninstall::uninstallerLeftWithoutItsWindowEndsTheJob()
{
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(installWithSetup(folder));
    QVERIFY(m_machine->writeFile(folder + QStringLiteral("\\我的笔记.txt"), "mine"));
    const QString host = m_machine->path(folder);
    for (const QFileInfo& e : QDir(host).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (e.fileName() == QLatin1String("uninst.exe") || e.fileName() == QLatin1String("uninst-record.json")
            || e.fileName() == QStringLiteral("我的笔记.txt"))
            continue;
        QVERIFY(e.isDir() ? QDir(e.absoluteFilePath()).removeRecursively() : QFile::remove(e.absoluteFilePath()));
    }
    const Run again = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.stderrText));
    QCOMPARE(filesBelow(folder), QStringList{QStringLiteral("我的笔记.txt")});
}

// The window description cannot be staged into the temp folder (a file
// holds its place there): the uninstaller still runs, logs elsewhere than
// into the folder it clears, and leaves the user's own installer.log of
// before as it was.
void TestSetupUninstall::uninstallWithoutStagingLogsElsewhere()
{
    const QString folder = QStringLiteral("D:\\Kestrune");
    QVERIFY(writeItems(folder, {QStringLiteral("installer.log"), QStringLiteral("notes.txt")}));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    QVERIFY(installWithSetup(folder));
    const QString temp = kplat::windowsPath(kplat::tempPath());
    QVERIFY(m_machine->writeFile(temp + QStringLiteral("\\KestruneUninstallUI"), "in the way"));
    const QString fault = useThenUninstall(folder, before);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QString log = readText(m_machine->path(temp + QStringLiteral("\\KestruneUninstallLog\\installer.log")));
    QVERIFY2(log.contains(QStringLiteral("remove_install_dir kept dir=D:\\Kestrune\r\r\n")), qPrintable(log));
}

namespace {

// Marks a file immutable, so that nobody (root included) can delete it; or
// takes the mark off again. False where the file system or the process's
// rights do not allow it.
bool setImmutable(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

// A file of the suite the uninstall cannot remove: the uninstall says it is
// not done (installer.log, the exit code of a silent run), keeps the
// uninstaller, its core and the record, and a second run, once the file can
// go, finishes the job.
void TestSetupUninstall::unfinishedUninstallSaysSoAndRunsAgain()
{
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(installWithSetup(folder));
    QVERIFY(addSuiteDataAround(folder));
    QVERIFY(writeItems(folder, {QStringLiteral("Data\\my.txt")}));
    const QString db = m_machine->path(folder + QStringLiteral("\\Data\\clean.db"));
    if (!setImmutable(db, true))
        QSKIP("this file system or process cannot mark a file immutable");
    struct Unmark {
        QString path;
        ~Unmark() { setImmutable(path, false); }
    } unmark{db};

    const Run first = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY(first.finished && !first.crashed);
    QCOMPARE(first.exitCode, 3);
    // What a second run needs stays: the uninstaller, its core, the record,
    // and the manifest that names the suite's program files.
    QStringList expected = {QStringLiteral("Data/"), QStringLiteral("Data/clean.db"), QStringLiteral("Data/my.txt"),
                            QStringLiteral("Dunmere.exe"), QStringLiteral("Install.ini"), QStringLiteral("filelists.xml"),
                            QStringLiteral("uninst-record.json"), QStringLiteral("uninst.exe"),
                            QStringLiteral("installer-ui/")};
    for (const QString& f : QDir(binDir() + QStringLiteral("/installer-ui")).entryList(QDir::Files))
        expected << QStringLiteral("installer-ui/") + f;
    expected.sort();
    QCOMPARE(filesBelow(folder).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    const QString log = readText(m_machine->path(kplat::windowsPath(kplat::tempPath())
                                                 + QStringLiteral("\\KestruneUninstallUI\\Resources\\installer.log")));
    QVERIFY2(log.contains(QStringLiteral("remove_install_dir left_entry path=") + folder
                          + QStringLiteral("\\Data\\clean.db\r\r\n")),
             qPrintable(log));
    QVERIFY(log.contains(QStringLiteral("remove_install_dir incomplete dir=") + folder + QStringLiteral("\r\r\n")));

    QVERIFY(setImmutable(db, false));
    const Run second = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(second.finished && second.exitCode == 0, qPrintable(second.stderrText));
    QCOMPARE(filesBelow(folder), (QStringList{QStringLiteral("Data/"), QStringLiteral("Data/my.txt")}));
    QCOMPARE(readText(m_machine->path(folder + QStringLiteral("\\Data\\my.txt"))), QStringLiteral("Data\\my.txt"));
}

// Update.exe of the installed folder run as the main program starts it,
// against this test's server offering version, until its run has ended (it
// then waits for "立即启动"; it is ended here).
TestSetupUninstall::UpdateOutcome TestSetupUninstall::runUpdateTo(const QString& folder, const QString& version)
{
    UpdateOutcome outcome;
    QProcess update;
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("KESTRUNE_TEST_HOOKS"), QStringLiteral("1"));
    update.setProcessEnvironment(env);
    update.setReadChannel(QProcess::StandardError);
    update.start(m_machine->path(folder + QStringLiteral("\\Update.exe")),
                 {QStringLiteral("-start=1"), QStringLiteral("--base-url=") + m_server->baseUrl() + QStringLiteral("/update/"),
                  QStringLiteral("--current-version=v1.0.5"), QStringLiteral("--latest-version=") + version});
    if (!update.waitForStarted(60000))
        return outcome;
    const QByteArray mark = "update finished: ";
    QByteArray err;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 300000 && update.state() == QProcess::Running) {
        update.waitForReadyRead(200);
        err += update.readAllStandardError();
        const int at = err.indexOf(mark);
        if (at >= 0 && err.indexOf('\n', at) > at) {
            const QByteArray line = err.mid(at + mark.size(), err.indexOf('\n', at) - at - mark.size());
            outcome.finished = true;
            outcome.ok = line == "ok";
            outcome.message = outcome.ok ? QString() : QString::fromUtf8(line.mid(int(qstrlen("failed "))));
            break;
        }
    }
    if (!outcome.finished)
        qWarning("the update to %s did not finish: %s", qPrintable(version), err.constData());
    update.kill();
    update.waitForFinished(30000);
    return outcome;
}

// True once the update has put the version's manifest in place.
bool TestSetupUninstall::runUpdate(const QString& folder, const QString& version)
{
    const UpdateOutcome outcome = runUpdateTo(folder, version);
    if (outcome.finished && !outcome.ok)
        qWarning("the update to %s failed: %s", qPrintable(version), qPrintable(outcome.message));
    return outcome.ok
        && readAll(m_machine->path(folder + QStringLiteral("\\filelists.xml"))).contains(QByteArray("ID=\"") + version.toLatin1() + '"');
}

// A new folder, installed, updated twice (the first update adds a plug-in,
// the second one's manifest no longer lists it), the main program started
// and crashed once: the uninstall leaves nothing of the suite, not the
// plug-in either, and no folder the suite made.
void TestSetupUninstall::updatedAndUsedInstallLeavesNothing()
{
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(installWithSetup(folder));
    QVERIFY(placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("Update.exe")), folder + QStringLiteral("\\Update.exe")));

    const QByteArray program = readAll(ktest::KestruneProcess::builtProgram());
    QVERIFY(program.size() > 1000);
    ktest::ManifestFile main = ktest::file(QStringLiteral("Kestrune.exe"), program + "\n1.0.6\n", QString(), 1);
    const ktest::ManifestFile plugin = ktest::file(QStringLiteral("p.dll"), "a plug-in of 1.0.6", QStringLiteral("plugins"));
    QVERIFY(ktest::serveUpdate(*m_server, QStringLiteral("1.0.6"), {main, plugin}));
    QVERIFY(runUpdate(folder, QStringLiteral("1.0.6")));
    QCOMPARE(readAll(m_machine->path(folder + QStringLiteral("\\plugins\\p.dll"))), QByteArray("a plug-in of 1.0.6"));

    main.content = program + "\n1.0.7\n";
    QVERIFY(ktest::serveUpdate(*m_server, QStringLiteral("1.0.7"), {main}));
    QVERIFY(runUpdate(folder, QStringLiteral("1.0.7")));
    QCOMPARE(readAll(m_machine->path(folder + QStringLiteral("\\Kestrune.exe"))), main.content);
    QVERIFY(!readAll(m_machine->path(folder + QStringLiteral("\\filelists.xml"))).contains("p.dll"));
    QVERIFY(QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\plugins\\p.dll"))));

    // The main program started (its database), then a crash (its dump).
    ktest::KestruneProcess run(m_machine->path(folder), m_server->baseUrl());
    QVERIFY(run.start());
    QVERIFY2(run.waitForWindow(60000), qPrintable(run.errorOutput()));
    QVERIFY(run.close());
    run.setEnv(QStringLiteral("KESTRUNE_TEST_HOOKS"), QStringLiteral("1"));
    QVERIFY(run.start({QStringLiteral("--test-crash=main")}));
    QVERIFY(run.waitForFinished(60000));
    QVERIFY(QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\Data\\clean.db"))));
    QCOMPARE(QDir(m_machine->path(folder + QStringLiteral("\\dump"))).entryList(QDir::Files).size(), 1);
    // What the test's process wrapper kept of the program's error stream is
    // nothing of the suite's: it goes before the uninstall.
    for (const QString& log : QDir(m_machine->path(folder)).entryList({QStringLiteral("stderr-*.log")}, QDir::Files))
        QVERIFY(QFile::remove(m_machine->path(folder) + QLatin1Char('/') + log));

    const Run r = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.stderrText));
    QVERIFY2(!QFileInfo::exists(m_machine->path(folder)), qPrintable(filesBelow(folder).join(QLatin1Char(' '))));
    QCOMPARE(filesBelow(QStringLiteral("D:\\Apps")), QStringList());
}

void TestSetupUninstall::usersFilesInTheUpdatersFoldersOutliveAnUpdate_data()
{
    QTest::addColumn<QString>("mine");   // put into the installed folder by the user
    QTest::addColumn<bool>("updates");   // the update goes on beside it
    QTest::newRow("a zip of the user's in Update") << "Update\\photos.zip" << true;
    QTest::newRow("a folder of the user's named extract") << "Update\\extract\\keep.txt" << true;
    QTest::newRow("under a package's name") << "Update\\a.dll.zip" << false;
    QTest::newRow("under the downloaded manifest's name") << "Update\\filelists.xml" << false;
    QTest::newRow("under a backup's name") << "BackUp\\a.dll" << false;
    QTest::newRow("under a backup's name below a folder") << "BackUp\\plugins\\p.dll" << false;
}

// A file of the user's in the updater's folders, then an update of a.dll and
// plugins\p.dll by the built Update.exe, then the built uninstaller: the
// update works around the file, or stops before it changes anything and
// names it; the uninstall takes everything of the suite and leaves the
// user's file where it was.
void TestSetupUninstall::usersFilesInTheUpdatersFoldersOutliveAnUpdate()
{
    QFETCH(QString, mine);
    QFETCH(bool, updates);
    const QString folder = QStringLiteral("D:\\X\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\X")));
    QVERIFY(installWithSetup(folder));
    QVERIFY(placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("Update.exe")), folder + QStringLiteral("\\Update.exe")));
    ktest::ManifestFile a = ktest::file(QStringLiteral("a.dll"), "a of 1.0.6");
    ktest::ManifestFile p = ktest::file(QStringLiteral("p.dll"), "p of 1.0.6", QStringLiteral("plugins"));
    QVERIFY(ktest::serveUpdate(*m_server, QStringLiteral("1.0.6"), {a, p}));
    QVERIFY(runUpdate(folder, QStringLiteral("1.0.6")));

    QVERIFY(writeItems(folder, {mine}));
    a.content = "a of 1.0.7";
    p.content = "p of 1.0.7";
    QVERIFY(ktest::serveUpdate(*m_server, QStringLiteral("1.0.7"), {a, p}));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    const UpdateOutcome outcome = runUpdateTo(folder, QStringLiteral("1.0.7"));
    QVERIFY(outcome.finished);
    QCOMPARE(readText(m_machine->path(folder + QLatin1Char('\\') + mine)), mine);
    if (updates) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QCOMPARE(readAll(m_machine->path(folder + QStringLiteral("\\a.dll"))), QByteArray("a of 1.0.7"));
        QCOMPARE(readAll(m_machine->path(folder + QStringLiteral("\\plugins\\p.dll"))), QByteArray("p of 1.0.7"));
    } else {
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("更新工作目录中已有同名的其他文件，未作更改：D:/X/Kestrune/")
                                      + QString(mine).replace(QLatin1Char('\\'), QLatin1Char('/')));
        const QString diff = differences(contentsBelow(folder), before);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
    }

    const Run r = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(r.finished && r.exitCode == 0, qPrintable(r.stderrText));
    QStringList expected;
    const QString rel = QString(mine).replace(QLatin1Char('\\'), QLatin1Char('/'));
    for (int slash = rel.indexOf(QLatin1Char('/')); slash > 0; slash = rel.indexOf(QLatin1Char('/'), slash + 1))
        expected << rel.left(slash + 1);
    expected << rel;
    expected.sort();
    QCOMPARE(filesBelow(folder).join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
    QCOMPARE(readText(m_machine->path(folder + QLatin1Char('\\') + mine)), mine);
}

// The installer killed while its core works: what was in the folder before
// is on record already, and the uninstall of what the core laid leaves it.
void TestSetupUninstall::installerKilledDuringItsCore()
{
    QVERIFY(placeSetup());
    const QString folder = QStringLiteral("D:\\Kestrune");
    // The installer's core: a stand-in that runs the demo machine's core and
    // then works on for a while.
    QVERIFY(placeProgram(*m_machine, QDir(binDir()).filePath(QStringLiteral("KestruneCore.exe")),
                         QStringLiteral("C:\\dl\\core\\KestruneCore.exe")));
    QVERIFY(placeHelper(*m_machine, QStringLiteral("C:\\dl\\support\\KestruneCore.exe")));
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.spawn"),
                                 "\"C:\\dl\\core\\KestruneCore.exe\" /S /D=" + folder.toUtf8()));
    QVERIFY(writeItems(folder, {QStringLiteral("installer.log"), QStringLiteral("scan_cache.ini"),
                                QStringLiteral("Data\\mine.db"), QStringLiteral("dump\\crash.txt")}));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    const QString started = m_machine->path(QStringLiteral("C:\\dl\\support\\started.log"));
    QProcess setup;
    setup.setProcessEnvironment(environment());
    setup.start(m_machine->path(QStringLiteral("C:\\dl\\setup.exe")),
                {QStringLiteral("--silent"), QStringLiteral("--install-dir=") + folder});
    QVERIFY(setup.waitForStarted(30000));
    // Killed as soon as its core has started: the core goes on by itself.
    QTRY_VERIFY_WITH_TIMEOUT(readText(started).contains(QStringLiteral("KestruneCore.exe /S")), 120000);
    ::kill(pid_t(setup.processId()), SIGKILL);
    QVERIFY(setup.waitForFinished(60000));
    QCOMPARE(setup.exitStatus(), QProcess::CrashExit);
    QTRY_VERIFY_WITH_TIMEOUT(readText(started).contains(QStringLiteral("KestruneCore.exe outlived")), 120000);
    const QString fault = useThenUninstall(folder, before);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestSetupUninstall::failedInstallLeavesTheFolderAsItWas_data()
{
    QTest::addColumn<QStringList>("mine");
    QTest::newRow("a new folder") << QStringList();
    QTest::newRow("a folder of the user's") << QStringList{QStringLiteral("笔记.txt"), QStringLiteral("Data\\mine.db")};
}

// An install whose core fails before it lays anything leaves the folder as
// it found it: nothing of the installer's is left in it, and a folder that
// was not there is not there afterwards.
void TestSetupUninstall::failedInstallLeavesTheFolderAsItWas()
{
    QFETCH(QStringList, mine);
    QVERIFY(placeSetup());
    QVERIFY(placeHelper(*m_machine, QStringLiteral("C:\\dl\\support\\KestruneCore.exe")));
    QVERIFY(m_machine->writeFile(QStringLiteral("C:\\dl\\support\\KestruneCore.exe.exitcode"), "5"));
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(m_machine->makeDir(QStringLiteral("D:\\Apps")));
    QVERIFY(writeItems(folder, mine));
    const QMap<QString, QByteArray> before = contentsBelow(folder);
    const Run r = runProgram(QStringLiteral("C:\\dl\\setup.exe"),
                             {QStringLiteral("--silent"), QStringLiteral("--install-dir=") + folder});
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 5);
    QVERIFY(readText(m_machine->path(QStringLiteral("C:\\dl\\support\\started.log"))).contains(QStringLiteral("KestruneCore.exe")));
    if (mine.isEmpty()) {
        QVERIFY2(!QFileInfo::exists(m_machine->path(folder)), qPrintable(filesBelow(folder).join(QLatin1Char(' '))));
        return;
    }
    const QString diff = differences(contentsBelow(folder), before);
    QVERIFY2(diff.isEmpty(), qPrintable(diff));
}

// The uninstaller is killed at random moments (its core, a process of its
// own, runs on). Whatever the moment: the user's files are intact, and while
// Install.ini or a program file of the suite is left, the uninstaller is
// there to run again; that run finishes the uninstall and removes the core's
// copies the killed run left.
void TestSetupUninstall::killedUninstallCanAlwaysBeRunAgain()
{
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    const QStringList mine = {QStringLiteral("我的笔记.txt"), QStringLiteral("照片/a.jpg")};
    auto placeMine = [&] {
        for (const QString& f : mine) {
            if (!m_machine->writeFile(folder + QLatin1Char('\\') + QString(f).replace(QLatin1Char('/'), QLatin1Char('\\')),
                                      f.toUtf8()))
                return false;
        }
        return true;
    };
    // One whole run first: how long an uninstall takes here bounds the kill moments.
    QVERIFY(install(folder));
    QVERIFY(addSuiteData(folder));
    QElapsedTimer clock;
    clock.start();
    const Run whole = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    int span = int(qMax<qint64>(200, clock.elapsed() * 5 / 4));
    const QString log = m_machine->path(kplat::windowsPath(kplat::tempPath())
                                        + QStringLiteral("\\KestruneUninstallUI\\Resources\\installer.log"));
    QVERIFY2(whole.finished && whole.exitCode == 0, qPrintable(whole.stderrText));
    QVERIFY(!QFileInfo::exists(m_machine->path(folder)));

    const int rounds = 36;
    int beforeCore = 0;      // killed with every program file still there
    int duringCore = 0;      // some program files gone, some not
    int afterCore = 0;       // programs gone, the front-end's removal not begun
    int duringRemoval = 0;   // the front-end's removal of the suite's files cut short
    int finishedFirst = 0;   // the run ended before its kill
    QRandomGenerator random(20261214);
    for (int round = 0; round < rounds; ++round) {
        QVERIFY(placeMine());
        QVERIFY(install(folder));
        QVERIFY(addSuiteData(folder));
        QProcess p;
        p.setProcessEnvironment(environment());
        // Each run starts its own log (the staged folder is made anew); an
        // earlier run's is not this one's.
        QFile::remove(log);
        QElapsedTimer runClock;
        runClock.start();
        p.start(m_machine->path(folder + QStringLiteral("\\uninst.exe")), {QStringLiteral("--silent")});
        QVERIFY(p.waitForStarted(30000));
        QSignalSpy ended(&p, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        auto killNow = [&p] {
            if (p.state() != QProcess::NotRunning)
                ::kill(pid_t(p.processId()), SIGKILL);
        };
        // Two rounds in three at a random moment of the whole run; the third
        // as soon as installer.log says the removal of the suite's files
        // begins (a few milliseconds, which a random moment seldom meets).
        QTimer watch;
        if (round % 3 != 2) {
            QTimer::singleShot(int(random.bounded(span)), &p, killNow);
        } else {
            connect(&watch, &QTimer::timeout, &p, [&] {
                if (readText(log).contains(QStringLiteral("remove_install_dir begin"))) {
                    watch.stop();
                    killNow();
                }
            });
            watch.start(0);
        }
        // The event loop runs meanwhile, so the kill lands while it works.
        QVERIFY(ended.wait(120000));
        const bool killed = p.exitStatus() == QProcess::CrashExit;
        // A run that ended before its kill tells how long a run takes now.
        if (!killed)
            span = int(qMax<qint64>(200, runClock.elapsed() * 5 / 4));
        // The core of a killed run ends by itself; a machine busy with other
        // tests may take long to let it.
        QTRY_VERIFY_WITH_TIMEOUT(coresRunning().isEmpty(), 180000);

        for (const QString& f : mine)
            QCOMPARE(readText(m_machine->path(folder + QLatin1Char('\\') + QString(f).replace(QLatin1Char('/'), QLatin1Char('\\')))),
                     f);
        int suiteLeft = 0;
        QStringList suiteNames;
        for (const QString& f : kSuiteFiles) {
            if (QFileInfo::exists(m_machine->path(folder + QLatin1Char('\\') + QString(f).replace(QLatin1Char('/'), QLatin1Char('\\'))))) {
                ++suiteLeft;
                suiteNames << f;
            }
        }
        bool uninstallerWhole = true;
        for (const QString& f : kUninstaller)
            uninstallerWhole = uninstallerWhole
                && QFileInfo::exists(m_machine->path(folder + QLatin1Char('\\') + QString(f).replace(QLatin1Char('/'), QLatin1Char('\\'))));
        if (suiteLeft > 0)
            QVERIFY2(uninstallerWhole, qPrintable(QStringLiteral("round %1 left %2 without the uninstaller")
                                                      .arg(round)
                                                      .arg(suiteNames.join(QLatin1Char(' ')))));
        if (!killed)
            ++finishedFirst;
        else if (QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\Tamsel.exe"))) && suiteLeft == kSuiteFiles.size())
            ++beforeCore;
        else if (QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\Tamsel.exe"))))
            ++duringCore;
        else if (QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\Install.ini")))
                 && QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\dump"))))
            ++afterCore;
        else
            ++duringRemoval;

        // Run again when anything of the uninstaller is left: it ends the job.
        if (QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\uninst.exe")))) {
            const Run again = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
            QVERIFY2(again.finished && again.exitCode == 0,
                     qPrintable(QStringLiteral("round %1: %2").arg(round).arg(again.stderrText)));
            QVERIFY2(coreCopies().isEmpty(), qPrintable(coreCopies().join(QLatin1Char(' '))));
        }
        QStringList expected = {QStringLiteral("我的笔记.txt"), QStringLiteral("照片/"), QStringLiteral("照片/a.jpg")};
        expected.sort();
        QVERIFY2(filesBelow(folder) == expected,
                 qPrintable(QStringLiteral("round %1 (%2): %3")
                                .arg(round)
                                .arg(killed ? QStringLiteral("killed") : QStringLiteral("finished"))
                                .arg(filesBelow(folder).join(QLatin1Char(' ')))));
    }
    qInfo("kill rounds: %d, killed before the core %d, during the core %d, after it %d, during the removal %d, "
          "finished first %d",
          rounds, beforeCore, duringCore, afterCore, duringRemoval, finishedFirst);
    // A whole run after the last kill removes whatever copy a killed run left.
    QVERIFY(install(folder));
    const Run last = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(last.finished && last.exitCode == 0, qPrintable(last.stderrText));
    QVERIFY2(coreCopies().isEmpty(), qPrintable(coreCopies().join(QLatin1Char(' '))));
    QCOMPARE(filesBelow(folder).size(), 3);
}

// What a kill while the uninstaller removed its own window description
// leaves: the uninstaller and part of installer-ui, nothing else of the
// suite. Run again, it cannot show its window, and still ends the job.
void TestSetupUninstall::uninstallerWithoutItsWholeWindowEndsTheJob()
{
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    QVERIFY(install(folder));
    QVERIFY(m_machine->writeFile(folder + QStringLiteral("\\我的笔记.txt"), "我的笔记.txt"));
    const QString host = m_machine->path(folder);
    for (const QFileInfo& e : QDir(host).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (e.fileName() == QLatin1String("uninst.exe") || e.fileName() == QLatin1String("installer-ui")
            || e.fileName() == QStringLiteral("我的笔记.txt"))
            continue;
        QVERIFY(e.isDir() ? QDir(e.absoluteFilePath()).removeRecursively() : QFile::remove(e.absoluteFilePath()));
    }
    QVERIFY(QFile::remove(host + QStringLiteral("/installer-ui/farewell.svg")));
    const Run again = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
    QVERIFY2(again.finished && again.exitCode == 0, qPrintable(again.stderrText));
    QCOMPARE(filesBelow(folder), QStringList{QStringLiteral("我的笔记.txt")});
}

// The installer and the uninstaller end by themselves, normally and with
// exit code 0, run after run, and leave nothing running: a silent install
// (with a second copy started meanwhile, which ends at once through its
// main's return) and a silent uninstall. CI runs a few rounds;
// KESTRUNE_EXIT_LOOP_RUNS=<n> runs n.
void TestSetupUninstall::installerAndUninstallerEndByThemselves()
{
    bool ok = false;
    const int asked = qEnvironmentVariableIntValue("KESTRUNE_EXIT_LOOP_RUNS", &ok);
    const int rounds = ok && asked > 0 ? asked : 3;
    QVERIFY(placeSetup());
    const QString folder = QStringLiteral("D:\\Apps\\Kestrune");
    auto fault = [](const char* what, const Run& r) {
        if (!r.finished)
            return QStringLiteral("%1 did not end within its limit").arg(QLatin1String(what));
        if (r.crashed)
            return QStringLiteral("%1 crashed (signal %2)").arg(QLatin1String(what)).arg(r.exitCode);
        if (r.exitCode != 0)
            return QStringLiteral("%1 ended with %2").arg(QLatin1String(what)).arg(r.exitCode);
        if (r.stderrText.contains(QLatin1String("Sanitizer")) || r.stderrText.contains(QLatin1String("runtime error:")))
            return QStringLiteral("%1 reported: %2").arg(QLatin1String(what), r.stderrText.right(2000));
        return QString();
    };
    const QString log = m_machine->path(QStringLiteral("C:\\dl\\installer.log"));
    const QStringList args = {QStringLiteral("--silent"), QStringLiteral("--install-dir=D:\\Apps")};
    int met = 0;   // rounds in which the second copy found the first running
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(log);
        QProcess first;
        first.setProcessEnvironment(environment());
        first.start(m_machine->path(QStringLiteral("C:\\dl\\setup.exe")), args);
        QVERIFY(first.waitForStarted(30000));
        // The second starts once the first holds the one-copy mutex (its
        // log says so); a first that has ended by then leaves the second a
        // whole install of the same folder.
        QTRY_VERIFY_WITH_TIMEOUT(readText(log).contains(QStringLiteral("mutex_last_error=")), 60000);
        const Run second = runProgram(QStringLiteral("C:\\dl\\setup.exe"), args);
        Run install;
        install.finished = first.waitForFinished(120000);
        if (!install.finished) {
            first.kill();
            first.waitForFinished(30000);
        }
        install.crashed = first.exitStatus() == QProcess::CrashExit;
        install.exitCode = first.exitCode();
        install.stderrText = QString::fromUtf8(first.readAllStandardError());
        QVERIFY2(fault("the second installer", second).isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round + 1).arg(fault("the second installer", second))));
        QVERIFY2(fault("the installer", install).isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round + 1).arg(fault("the installer", install))));
        QVERIFY(QFileInfo::exists(m_machine->path(folder + QStringLiteral("\\uninst.exe"))));
        if (readText(log).count(QStringLiteral("startup")) == 1)
            ++met;

        const Run uninstall = runProgram(folder + QStringLiteral("\\uninst.exe"), {QStringLiteral("--silent")});
        QVERIFY2(fault("the uninstaller", uninstall).isEmpty(),
                 qPrintable(QStringLiteral("round %1: %2").arg(round + 1).arg(fault("the uninstaller", uninstall))));
        QVERIFY(!QFileInfo::exists(m_machine->path(folder)));
        // The uninstall core goes when its work is done.
        QTRY_VERIFY2_WITH_TIMEOUT(programsRunning().isEmpty(), qPrintable(programsRunning().join(QLatin1Char(' '))),
                                  60000);
        QVERIFY2(coreCopies().isEmpty(), qPrintable(coreCopies().join(QLatin1Char(' '))));
    }
    qInfo("install and uninstall rounds: %d, the second installer met the first in %d", rounds, met);
}

// The same test may run in another process beside this one, with machines
// of the same name pattern: the end of a test here ends only the programs on
// this process's own machines, never a program of the other's (which would
// see its installer killed in the middle of its run).
void TestSetupUninstall::cleanupLeavesAnotherTestsPrograms()
{
    QTemporaryDir others(QDir::tempPath() + QStringLiteral("/tst_setupuninstall-XXXXXX"));
    QVERIFY(others.isValid());
    const QString program = others.filePath(QStringLiteral("C/dl/setup.exe"));
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QProcess theirs;
    theirs.start(program, {QStringLiteral("600")});
    QVERIFY(theirs.waitForStarted(30000));
    const QString ours = m_machine->path(QStringLiteral("C:\\dl\\setup.exe"));
    QVERIFY(QDir().mkpath(QFileInfo(ours).path()));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), ours));
    QProcess mine;
    mine.start(ours, {QStringLiteral("600")});
    QVERIFY(mine.waitForStarted(30000));

    endProgramsOnTestMachines();
    QVERIFY(mine.waitForFinished(30000));
    QCOMPARE(theirs.state(), QProcess::Running);
    QVERIFY(!theirs.waitForFinished(0));
    theirs.kill();
    theirs.waitForFinished(30000);
}

QTEST_MAIN(TestSetupUninstall)
#include "tst_setupuninstall.moc"
