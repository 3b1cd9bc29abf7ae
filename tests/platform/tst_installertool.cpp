// The Windows Installer's tool and the detached start of system tools: the
// removal of a product (its folder, then its entry), the command lines it
// accepts and refuses, folders it must not touch, and the emulated process a
// detached tool runs as (id, running state, exit code, waiting).

#include "platform/commands.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "tests/support/testmachine.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QtTest>

using namespace kplat;

namespace {

const QString kCode = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString kHklm = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");
const QString kHkcu = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\");

// An installed product with a folder of two files.
bool addProduct(ktest::TestMachine& m, const QString& root, const QString& code, const QString& folder,
                bool installer = true)
{
    const QString key = root + code;
    return m.setReg(key, QStringLiteral("DisplayName"), RegValue::sz(QStringLiteral("Product")))
        && m.setReg(key, QStringLiteral("UninstallString"), RegValue::sz(QStringLiteral("MsiExec.exe /X") + code))
        && (!installer || m.setReg(key, QStringLiteral("WindowsInstaller"), RegValue::dword(1)))
        && (folder.isEmpty()
            || (m.setReg(key, QStringLiteral("InstallLocation"), RegValue::sz(folder))
                && m.writeFile(folder + QStringLiteral("\\app.exe"), "MZ")
                && m.writeFile(folder + QStringLiteral("\\data\\a.dat"), "data")));
}

int msiexec(const QStringList& args)
{
    const ToolResult r = runSystemTool(QStringLiteral("msiexec"), args);
    return r.started ? r.exitCode : -1;
}

} // namespace

class TestInstallerTool : public QObject {
    Q_OBJECT
private slots:
    void removesTheProductsFolderThenItsEntry();
    void commandLines_data();
    void commandLines();
    void sharedFolderAndFailedDeletionLeaveTheProduct();
    void detachedToolRunsAsAnEmulatedProcess();
};

void TestInstallerTool::removesTheProductsFolderThenItsEntry()
{
    ktest::TestMachine m;
    const QString folder = QStringLiteral("C:\\Program Files\\Product");
    QVERIFY(addProduct(m, kHkcu, kCode, folder));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Other\\keep.dat"), "keep"));

    // The code in another letter case, the switch joined to it, quiet switches.
    QCOMPARE(msiexec({QStringLiteral("/X") + kCode.toLower(), QStringLiteral("/qn"), QStringLiteral("/norestart")}), 0);
    QVERIFY(!Registry::keyExists(kHkcu + kCode));
    QVERIFY(!QFileInfo::exists(m.path(folder)));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Other\\keep.dat"))));
    QCOMPARE(tooltest::calls().last().program, m.path(QStringLiteral("C:\\Windows\\System32\\msiexec.exe")));
    // Gone now.
    QCOMPARE(msiexec({QStringLiteral("/x"), kCode}), 1605);

    // A product without a folder of its own loses only its entry.
    QVERIFY(addProduct(m, kHklm, kCode, QString()));
    QCOMPARE(msiexec({QStringLiteral("/uninstall"), kCode}), 0);
    QVERIFY(!Registry::keyExists(kHklm + kCode));
}

void TestInstallerTool::commandLines_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("no action") << QStringList{QStringLiteral("/qn")} << 1639;
    QTest::newRow("nothing") << QStringList{} << 1639;
    QTest::newRow("switch without code") << QStringList{QStringLiteral("/x")} << 1639;
    QTest::newRow("install is not emulated") << QStringList{QStringLiteral("/i"), kCode} << 1639;
    QTest::newRow("package path") << QStringList{QStringLiteral("/x"), QStringLiteral("C:\\a.msi")} << 1619;
    QTest::newRow("bare word") << QStringList{kCode} << 1639;
    QTest::newRow("not an installer product") << QStringList{QStringLiteral("/x"), QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}")} << 1605;
}

void TestInstallerTool::commandLines()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    ktest::TestMachine m;
    const QString folder = QStringLiteral("C:\\Program Files\\Product");
    QVERIFY(addProduct(m, kHklm, kCode, folder));
    // An entry of the same shape that the Installer did not make.
    QVERIFY(addProduct(m, kHklm, QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}"),
                       QStringLiteral("C:\\Program Files\\NotMsi"), false));
    QCOMPARE(msiexec(args), exitCode);
    QVERIFY(Registry::keyExists(kHklm + kCode));
    QVERIFY(QFileInfo::exists(m.path(folder + QStringLiteral("\\app.exe"))));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\NotMsi\\app.exe"))));
}

void TestInstallerTool::sharedFolderAndFailedDeletionLeaveTheProduct()
{
    ktest::TestMachine m;
    // A broken entry naming Program Files itself as the product's folder.
    QVERIFY(addProduct(m, kHklm, kCode, QString()));
    QVERIFY(m.setReg(kHklm + kCode, QStringLiteral("InstallLocation"), RegValue::sz(QStringLiteral("C:\\Program Files"))));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Program Files\\Other\\keep.dat"), "keep"));
    QCOMPARE(msiexec({QStringLiteral("/x"), kCode}), 1603);
    QVERIFY(Registry::keyExists(kHklm + kCode));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Program Files\\Other\\keep.dat"))));

    // An entry naming the user's Documents: the user's files are never a
    // product's, so nothing goes and the entry stays.
    const QString code3 = QStringLiteral("{33333333-2222-3333-4444-555555555555}");
    QVERIFY(addProduct(m, kHklm, code3, QStringLiteral("C:\\Users\\tester\\Documents")));
    QVERIFY(m.writeFile(QStringLiteral("C:\\Users\\tester\\Documents\\report.docx"), "mine"));
    QCOMPARE(msiexec({QStringLiteral("/x"), code3}), 1603);
    QVERIFY(Registry::keyExists(kHklm + code3));
    QVERIFY(QFileInfo::exists(m.path(QStringLiteral("C:\\Users\\tester\\Documents\\report.docx"))));

    // A file that cannot go: the entry stays, so the program is still listed.
    const QString code2 = QStringLiteral("{22222222-2222-3333-4444-555555555555}");
    const QString folder = QStringLiteral("C:\\Program Files\\Busy");
    QVERIFY(addProduct(m, kHklm, code2, folder));
    faults::failDeletesAfter(0, DeleteStatus::InUse, 1);
    QCOMPARE(msiexec({QStringLiteral("/x"), code2}), 1603);
    QVERIFY(Registry::keyExists(kHklm + code2));
}

void TestInstallerTool::detachedToolRunsAsAnEmulatedProcess()
{
    ktest::TestMachine m;
    QVERIFY(addProduct(m, kHklm, kCode, QStringLiteral("C:\\Program Files\\Product")));

    // The real tool, detached: its process ends with the Installer's code.
    qint64 pid = 0;
    QVERIFY(startSystemToolDetached(QStringLiteral("msiexec"), {QStringLiteral("/x"), kCode}, &pid));
    QVERIFY(pid > 0);
    QVERIFY(waitForProcessExit(pid, 10000));
    QCOMPARE(emulatedProcessExitCode(pid), std::optional<int>(0));
    QVERIFY(!Registry::keyExists(kHklm + kCode));

    // A tool held running: seen in the process table until it returns, and
    // never terminated by id.
    QSemaphore release;
    QSemaphore entered;
    tooltest::override(QStringLiteral("msiexec"), [&](const QStringList&) {
        entered.release();
        release.acquire();
        ToolResult r;
        r.started = true;
        r.exitCode = 1602;
        return r;
    });
    QVERIFY(startSystemToolDetached(m.path(QStringLiteral("C:\\Windows\\System32\\msiexec.exe")),
                                    {QStringLiteral("/x"), kCode}, &pid));
    QVERIFY(entered.tryAcquire(1, 10000));
    QVERIFY(isProcessRunning(pid));
    QVERIFY(!waitForProcessExit(pid, 50));
    QVERIFY(!terminateProcess(pid));
    QVERIFY(findProcesses(QStringLiteral("MSIEXEC.EXE")).contains(pid));
    QCOMPARE(processInfo(pid)->imagePath, m.path(QStringLiteral("C:\\Windows\\System32\\msiexec.exe")));
    QVERIFY(!emulatedProcessExitCode(pid));
    release.release();
    QVERIFY(waitForProcessExit(pid, 10000));
    QCOMPARE(emulatedProcessExitCode(pid), std::optional<int>(1602));
    QVERIFY(!processInfo(pid));

    // Only tools of the system folder, and only emulated ones, start.
    QVERIFY(m.writeFile(QStringLiteral("C:\\Users\\tester\\msiexec.exe"), "MZ"));
    QVERIFY(!startSystemToolDetached(m.path(QStringLiteral("C:\\Users\\tester\\msiexec.exe")), {}, &pid));
    QVERIFY(!startSystemToolDetached(QStringLiteral("notepad"), {}, &pid));
    // Ids of real processes are untouched by the emulated table.
    QVERIFY(!emulatedProcessExitCode(currentProcessId()));
    QVERIFY(isProcessRunning(currentProcessId()));
}

QTEST_GUILESS_MAIN(TestInstallerTool)
#include "tst_installertool.moc"
